// Saved loops, memory cues and hot cue names of the deck performance service.

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/transport_bindings.h"
#include "performance/pro_dj_deck_fx_service.h"

namespace kavrel::app {

namespace {

// Lengths of one beat or more are rounded to a whole number and shorter ones keep two decimals, so
// 4 gives "4" and 0.25 gives "0.25".
QString beatsText(double beats) { return beats >= 1 ? QString::number(std::lround(beats)) : QString::number(beats, 'f', 2); }

}  // namespace

// Saves the running loop when there is one, otherwise a four-beat span from the play position, and
// returns without a change when the deck has no track.
void ProDjDeckFxService::saveLoop(KavrelDeckId deck, bool isActiveLoop) {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  double start = 0, end = 0, beats = 4;
  if (d.loop.active) {
    start = d.loop.startS;
    end = d.loop.endS;
    beats = d.loop.lengthBeats;
  } else {
    start = d.positionS;
    // A tempo of 20 or less counts as unknown and becomes 120, which also keeps the division below
    // away from zero. At 120 the span is 60 / 120 * 4 = 2 s, so a start of 10 s gives an end of 12
    // s, cut at the track's end.
    const double bpm = d.bpm > 20 ? d.bpm : 120;
    end = std::min(std::max(start + 60.0 / bpm * 4, start + 0.1), d.durationS);
  }
  // At the very end of a track the cut leaves end equal to start. The test comes before the map
  // lookup below, which would otherwise add an empty list for the track.
  if (!(end > start)) return;
  std::vector<TrackSavedLoop>& loops = savedLoops[_trackKey(*d.track)];
  if (isActiveLoop) {
    // Flags are cleared before the new loop is added, so it becomes the single active one of its
    // track.
    for (TrackSavedLoop& l : loops) l.isActiveLoop = false;
    _tryTransport([&](TransportBindings& t) { t.setActiveLoop(deckIndex(deck), start, end); });
  }
  TrackSavedLoop loop;
  loop.id = _timeId("lp_");
  loop.startS = start;
  loop.endS = end;
  loop.beats = beats;
  // The number is taken before the loop is added: with two loops stored, a four-beat one is named
  // "LOOP 3 (4B)".
  loop.name = QStringLiteral("LOOP %1 (%2B)").arg(loops.size() + 1).arg(beatsText(beats));
  loop.isActiveLoop = isActiveLoop;
  loop.colorSlot = 2;
  loops.push_back(loop);
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::recallSavedLoop(KavrelDeckId deck, const TrackSavedLoop& loop) {
  _tryTransport([&](TransportBindings& t) { t.recallLoop(deckIndex(deck), loop.startS, loop.endS); });
  emit changed();
}

// Flips the flag of the loop with this id and clears the others, then sets or clears the engine's
// active loop to match. An id that is not in the list clears all flags.
void ProDjDeckFxService::toggleSavedLoopActiveFlag(KavrelDeckId deck, const KavrelTrack& track, const QString& loopId) {
  const auto it = savedLoops.find(_trackKey(track));
  if (it == savedLoops.end()) return;
  // Points into the stored vector, which stays valid because nothing is added or removed before
  // its last use.
  const TrackSavedLoop* active = nullptr;
  for (TrackSavedLoop& l : it->second) {
    l.isActiveLoop = l.id == loopId ? !l.isActiveLoop : false;
    if (l.isActiveLoop) active = &l;
  }
  if (active)
    _tryTransport([&](TransportBindings& t) { t.setActiveLoop(deckIndex(deck), active->startS, active->endS); });
  else
    _tryTransport([&](TransportBindings& t) { t.clearActiveLoop(deckIndex(deck)); });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::adjustLoopEdge(KavrelDeckId deck, bool outEdge, double deltaS) {
  _tryTransport([&](TransportBindings& t) { t.adjustLoopEdge(deckIndex(deck), outEdge, deltaS); });
}

void ProDjDeckFxService::shiftLoop(KavrelDeckId deck, double deltaBeats) {
  _tryTransport([&](TransportBindings& t) { t.moveLoop(deckIndex(deck), deltaBeats); });
}

// Returns a sorted copy, so callers can keep or change it without touching the store.
std::vector<TrackMemoryCue> ProDjDeckFxService::memoryCuesFor(const KavrelTrack* track) const {
  if (!track) return {};
  const auto it = memoryCues.find(_trackKey(*track));
  if (it == memoryCues.end()) return {};
  std::vector<TrackMemoryCue> cues = it->second;
  std::stable_sort(cues.begin(), cues.end(), [](const TrackMemoryCue& a, const TrackMemoryCue& b) { return a.positionS < b.positionS; });
  return cues;
}

void ProDjDeckFxService::addMemoryCue(KavrelDeckId deck, const std::optional<QString>& name) {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  std::vector<TrackMemoryCue>& cues = memoryCues[_trackKey(*d.track)];
  TrackMemoryCue cue;
  cue.id = _timeId("mem_");
  cue.positionS = d.positionS;
  // The default name counts the cues already stored and does not follow the time order: a third
  // cue is "MEM 3" even if it sorts first.
  cue.name = name.value_or(QStringLiteral("MEM %1").arg(cues.size() + 1));
  cue.colorSlot = 0;
  cues.push_back(cue);
  std::stable_sort(cues.begin(), cues.end(), [](const TrackMemoryCue& a, const TrackMemoryCue& b) { return a.positionS < b.positionS; });
  emit changed();
  _savePersisted();
}

void ProDjDeckFxService::jumpMemoryCue(KavrelDeckId deck, bool forward) {
  const KavrelDeckState& d = controller_.deck(deck);
  const std::vector<TrackMemoryCue> cues = memoryCuesFor(d.track ? &*d.track : nullptr);
  if (cues.empty()) return;
  const double p = d.positionS;
  const TrackMemoryCue* target = nullptr;
  if (forward) {
    // With cues at 10, 20 and 30 s, a jump from 20.03 goes to 30, because the cue being stood on
    // lies within the 0.05 s margin. Past the last cue it wraps to the first.
    const auto it = std::find_if(cues.begin(), cues.end(), [p](const TrackMemoryCue& c) { return c.positionS > p + 0.05; });
    target = it == cues.end() ? &cues.front() : &*it;
  } else {
    // Searches from the end for the nearest earlier cue. From 20.1 the cue at 20 is too close and
    // 10 is chosen; from 20.2 it is 20 again. Before the first cue it wraps to the last.
    const auto it = std::find_if(cues.rbegin(), cues.rend(), [p](const TrackMemoryCue& c) { return c.positionS < p - 0.15; });
    target = it == cues.rend() ? &cues.back() : &*it;
  }
  controller_.seekDeck(deck, target->positionS);
}

// Sets the name of entry 0 of the track's hot cues; a name of nothing but spaces becomes "CUE 1".
void ProDjDeckFxService::updateHotCueMeta(const KavrelTrack& track, const QString& name) {
  const QString trimmed = name.trimmed();
  CustomHotCueMeta meta;
  meta.name = trimmed.isEmpty() ? QStringLiteral("CUE 1") : trimmed;
  meta.colorSlot = 0;
  hotCueMeta[_trackKey(track)][0] = meta;
  emit changed();
  _savePersisted();
}

}  // namespace kavrel::app
