// Quantized pre-triggers: armed in the UI, mirrored into the engine's per-deck queue (which fires
// them on the beat) and dropped from the list as the engine's fired counter rises or their bar
// passes. The bass EQ restore never goes to the engine: the UI performs it on its bar.

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "copilot/assistance_copilot_service.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

namespace trigger_detail {
// Counts the list kept here, UI-only triggers included; arming one more drops the oldest.
constexpr std::size_t kMaxArmedPerDeck = 16;
constexpr double kEchoOutWet = 0.78;

// The engine's queue has one number per trigger and its meaning depends on the kind: loop length
// in beats (4 if unset), section start in seconds, or the echo's wet level. Other kinds send 0.
double queuedValue(const ArmedPreTrigger& t) {
  switch (t.kind) {
    case PreTriggerKind::engageLoop: return t.loopBeats.value_or(4);
    case PreTriggerKind::jumpSection: return t.sectionStartS.value_or(0);
    case PreTriggerKind::echoOut: return kEchoOutWet;
    default: return 0;
  }
}
}  // namespace trigger_detail
using namespace trigger_detail;

// Code 4 doubles as the code for a trigger with an explicit target beat, which
// _enqueueNativePreTrigger sends whatever the trigger's own boundary is.
int preTriggerBoundaryCode(PreTriggerBoundary boundary) {
  switch (boundary) {
    case PreTriggerBoundary::nextBar: return 1;
    case PreTriggerBoundary::next4Bars: return 2;
    case PreTriggerBoundary::next8Bars: return 3;
    case PreTriggerBoundary::nextSection: return 4;
  }
  // Reached just for a value outside the enum, which is treated as the next bar.
  return 1;
}

// Mute and unmute share code 6; the flag sent beside it tells them apart. No code means the
// trigger stays in the UI's list.
std::optional<int> preTriggerKindCode(PreTriggerKind kind) {
  switch (kind) {
    case PreTriggerKind::startDeck: return 0;
    case PreTriggerKind::engageLoop: return 4;
    case PreTriggerKind::exitLoop: return 5;
    case PreTriggerKind::stemMute:
    case PreTriggerKind::stemUnmute: return 6;
    case PreTriggerKind::restoreBassEq: return std::nullopt;
    case PreTriggerKind::echoOut: return 7;
    case PreTriggerKind::jumpSection: return 3;
  }
  return std::nullopt;
}

// Works the bar out from the engine's beat grid, corrected to the deck's shown position, and falls
// back to the deck's own bar index when telemetry cannot be used: no frame, no track, a load under
// way or a beat count that is not positive.
int AssistanceCoPilotService::deckBarAtPosition(KavrelDeckId deck) const {
  const KavrelDeckState& d = controller_.deck(deck);
  const int fallback = std::clamp(d.barIndex, 1, 9999);
  const int index = deckIndex(deck);
  const KavrelBindings& bindings = controller_.bindings();
  const std::shared_ptr<const TelemetryFrame>& frame = bindings.lastFrame();
  if (!frame || !d.track || bindings.pendingLoad(index).pending) return fallback;
  const DeckTelemetry& t = frame->decks[std::size_t(index)];
  // The grid's beat count at the reported playhead (bars of four beats, the beat in the bar and
  // its fraction); before the grid's first beat it reads 0 and says nothing of where the grid lies.
  const double beats = 4.0 * t.phraseBar + t.phraseBeat + t.phaseNorm;
  // The negated comparisons also reject NaN, which a plain "<= 0" test would let through.
  if (!t.loaded || !(t.bpm > 0) || !(beats > 0) || !std::isfinite(beats) || !std::isfinite(d.positionS)) return fallback;
  // Telemetry lags or leads the shown position, so the gap in seconds is added as beats. Beat
  // count 34.5 with the deck 1 s ahead at 120 BPM gives 36.5; divided by 4 and floored that is bar
  // 9.
  const double here = beats + (d.positionS - t.playheadS) * t.bpm / 60;
  return std::clamp(int(std::floor(std::max(here, 0.0) / 4)), 1, 9999);
}

// Resolves the target bar and, where one is known, the target beat, then stores the trigger and
// mirrors it to the engine. The beat always comes back through resolvedTargetBeat, even when the
// trigger keeps none, because the automatic loop exit is counted from it.
ArmedPreTrigger AssistanceCoPilotService::armOne(PreTriggerBoundary boundary, KavrelDeckId deck, const QString& label,
                                                 PreTriggerKind kind, const PreTriggerArming& options,
                                                 double& resolvedTargetBeat) {
  const KavrelDeckState& d = controller_.deck(deck);
  const int bar = deckBarAtPosition(deck);
  // The track's own tempo comes first, without the tempo ratio, since positions are seconds of the
  // track. The clamp keeps a missing or absurd tempo from giving zero or runaway beats.
  const double tempo = std::clamp(d.track ? d.track->bpm : d.bpm, 40.0, 260.0);
  const double beatsPerSecond = tempo / 60;
  const double beatNow = d.positionS * beatsPerSecond;

  // Stands when the next section is asked for but no usable tempo or later section is found.
  int targetBar = bar + 4;
  std::optional<double> targetBeat;
  // An explicit bar that is not ahead of the current one is ignored and the boundary decides
  // instead.
  if (options.explicitTargetBar && *options.explicitTargetBar > bar) {
    targetBar = *options.explicitTargetBar;
    // Without a given beat, the position inside the bar is kept: at beat 41.5 in bar 10, target
    // bar 14 gives beat 57.5.
    targetBeat = options.explicitTargetBeat.value_or((targetBar - bar) * 4 + beatNow);
  } else {
    switch (boundary) {
      case PreTriggerBoundary::nextSection: {
        const double liveBpm = d.bpm * d.tempoRatio;
        if (!d.track || !(liveBpm > 40)) break;
        for (const TrackSection& section : d.track->sections) {
          // Skips sections less than half a second ahead, too close to arm. The first match in
          // list order wins, so the sections need to be in time order.
          if (!(section.startS > d.positionS + 0.5)) continue;
          // Uses the live tempo, because the bars pass at the played speed: at 120 BPM a bar lasts
          // 2 s, so a section 16 s ahead is 8 bars away. A distance that rounds to 0 is raised to
          // 1.
          const int barsAhead = int(std::lround((section.startS - d.positionS) / (4 * 60 / liveBpm)));
          targetBar = bar + std::max(barsAhead, 1);
          targetBeat = options.explicitTargetBeat.value_or(section.startS * beatsPerSecond);
          // Leaves just the section loop; the break after it ends the case.
          break;
        }
        break;
      }
      case PreTriggerBoundary::nextBar: targetBar = bar + 1; break;
      // The next multiple of four strictly after the current bar: 9 gives 12, and 8 also gives 12.
      // The case below does the same with eight.
      case PreTriggerBoundary::next4Bars: targetBar = (bar / 4 + 1) * 4; break;
      case PreTriggerBoundary::next8Bars: targetBar = (bar / 8 + 1) * 8; break;
    }
  }
  if (targetBeat) {
    resolvedTargetBeat = *targetBeat;
  } else {
    // Only for the automatic loop exit; the trigger itself keeps no beat.
    const double b = beatNow + 0.000001;
    switch (boundary) {
      case PreTriggerBoundary::nextBar: resolvedTargetBeat = std::ceil(b / 4) * 4; break;
      case PreTriggerBoundary::next4Bars: resolvedTargetBeat = std::ceil(b / 16) * 16; break;
      case PreTriggerBoundary::next8Bars: resolvedTargetBeat = std::ceil(b / 32) * 32; break;
      case PreTriggerBoundary::nextSection: resolvedTargetBeat = beatNow + 16; break;
    }
  }

  ArmedPreTrigger trigger;
  trigger.deckId = deck;
  trigger.kind = kind;
  trigger.boundary = boundary;
  trigger.label = label;
  trigger.targetBar = targetBar;
  trigger.loopBeats = options.loopBeats;
  trigger.sectionStartS = options.sectionStartS;
  trigger.stemSlot = options.stemSlot;
  // An unmute is stored as false whatever the caller passed, as this flag is what separates it
  // from a mute.
  trigger.paramBool = kind == PreTriggerKind::stemUnmute ? false : options.paramBool;
  trigger.explicitTargetBeat = targetBeat;

  std::vector<ArmedPreTrigger>& list = armed_[std::size_t(deckIndex(deck))];
  if (list.size() >= kMaxArmedPerDeck) {
    // Makes room for exactly one: with 16 in the list, one goes. The engine still holds the
    // dropped trigger, so its queue is rebuilt from the list instead of being appended to.
    list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - kMaxArmedPerDeck + 1));
    list.push_back(trigger);
    _resyncNativePreTriggerQueue(deck);
  } else {
    list.push_back(trigger);
    _enqueueNativePreTrigger(trigger);
  }
  return trigger;
}

ArmedPreTrigger AssistanceCoPilotService::armPreTrigger(PreTriggerBoundary boundary, KavrelDeckId deck,
                                                        const QString& label, PreTriggerKind kind,
                                                        const PreTriggerArming& options) {
  double targetBeat = 0;
  const ArmedPreTrigger trigger = armOne(boundary, deck, label, kind, options, targetBeat);
  int cycles = std::max(options.loopCycles, 0);
  const double loopBeats = options.loopBeats.value_or(0);
  // A loop with a length but no cycle count plays once; a loop without a length gets no automatic
  // exit.
  if (kind == PreTriggerKind::engageLoop && cycles == 0 && loopBeats > 0) cycles = 1;
  if (kind == PreTriggerKind::engageLoop && cycles > 0 && loopBeats > 0) {
    const double total = cycles * loopBeats;
    PreTriggerArming exit;
    // Rounded up to whole bars and at least one, so the exit never shares the loop's own bar. Two
    // cycles of 8 beats make 16, four bars later; a half-beat loop still waits one bar.
    exit.explicitTargetBar = trigger.targetBar + std::max(int(std::ceil(total / 4)), 1);
    // Counted from the resolved beat rather than the bar, so the length is exact: a loop starting
    // at beat 64 with 16 beats in total ends at 80.
    exit.explicitTargetBeat = targetBeat + total;
    (void)armPreTrigger(PreTriggerBoundary::nextSection, deck,
                        QStringLiteral("Auto Exit Loop (") + QString::number(total, 'f', 0) + QStringLiteral("B)"),
                        PreTriggerKind::exitLoop, exit);
    // The nested call, whose kind is exitLoop and so does not nest again, has already announced
    // the change for both triggers.
    return trigger;
  }
  emit changed();
  return trigger;
}

void AssistanceCoPilotService::_enqueueNativePreTrigger(const ArmedPreTrigger& t) {
  const std::optional<int> code = preTriggerKindCode(t.kind);
  if (!code) return;
  // An explicit beat overrides the boundary. Otherwise the beat sent below is the target bar times
  // four, so bar 12 goes out as beat 48.
  const int boundary = t.explicitTargetBeat ? 4 : preTriggerBoundaryCode(t.boundary);
  const bool flag = t.kind == PreTriggerKind::stemUnmute ? false : t.paramBool;
  // False when the engine has no queue: the trigger then leaves the list on its bar only.
  (void)controller_.bindings().queuePreTrigger(deckIndex(t.deckId), boundary, *code, flag, t.stemSlot.value_or(0),
                                               queuedValue(t), t.explicitTargetBeat.value_or(t.targetBar * 4.0));
}

void AssistanceCoPilotService::_resyncNativePreTriggerQueue(KavrelDeckId deck) {
  // Cleared first, or the triggers the engine already holds would be queued twice. The refill
  // keeps list order, which the tick relies on when it matches fired counts to entries.
  controller_.bindings().clearPreTriggers(deckIndex(deck));
  for (const ArmedPreTrigger& t : armed_[std::size_t(deckIndex(deck))]) _enqueueNativePreTrigger(t);
}

int AssistanceCoPilotService::processQuantizedBoundaryTick(KavrelDeckId deck, int barIndex) {
  const std::size_t i = std::size_t(deckIndex(deck));
  std::vector<ArmedPreTrigger>& list = armed_[i];
  if (list.empty()) return 0;
  const std::int64_t fired = controller_.deck(deck).shadow.preTriggerFiredCount;
  // The first tick with armed triggers takes the current count as its baseline, so earlier firings
  // are not charged to them.
  const std::int64_t last = lastSeenFiredCount_[i].value_or(fired);
  // A counter that fell back, as after a restart, counts as nothing fired rather than a negative
  // number.
  std::int64_t engineFired = std::max<std::int64_t>(fired - last, 0);
  lastSeenFiredCount_[i] = fired;

  std::vector<ArmedPreTrigger> firing;
  std::vector<ArmedPreTrigger> kept;
  for (ArmedPreTrigger& t : list) {
    bool fires = false;
    if (t.kind == PreTriggerKind::restoreBassEq) {
      fires = barIndex >= t.targetBar;
    } else if (engineFired > 0) {
      // The engine reports how many fired, not which, so the oldest entries are taken first: a
      // count rising from 5 to 7 removes the first two that are not bass EQ restores.
      --engineFired;
      fires = true;
    } else {
      fires = barIndex >= t.targetBar;
    }
    (fires ? firing : kept).push_back(std::move(t));
  }
  // Stored before the effects below run, so code reached from the mixer or the signal sees the
  // settled list.
  list = std::move(kept);
  for (const ArmedPreTrigger& t : firing) {
    if (t.kind == PreTriggerKind::restoreBassEq) {
      controller_.mixer().setEq(deck, std::nullopt, std::nullopt, 0.0);
    } else if (t.kind == PreTriggerKind::jumpSection && !chains_[i].empty()) {
      // Each jump that leaves the list uses up one chain item, in the order they were queued.
      chains_[i].pop_front();
    }
  }
  if (!firing.empty()) emit changed();
  return int(firing.size());
}

void AssistanceCoPilotService::clearDeckPreTriggersOnTrackSwap(KavrelDeckId deck) {
  const std::size_t i = std::size_t(deckIndex(deck));
  // List, section chain and engine queue are emptied together; otherwise the engine could still
  // fire the old track's triggers on the new one.
  armed_[i].clear();
  chains_[i].clear();
  controller_.bindings().clearPreTriggers(deckIndex(deck));
  emit changed();
}

LiveSectionChainItem AssistanceCoPilotService::queueSectionChain(KavrelDeckId deck, const QString& label, double startS) {
  LiveSectionChainItem item{label, startS};
  // Added before arming, because arming announces the change and listeners should find the item
  // already in the chain. The jump trigger removes it again when it fires.
  chains_[std::size_t(deckIndex(deck))].push_back(item);
  PreTriggerArming options;
  options.sectionStartS = startS;
  (void)armPreTrigger(PreTriggerBoundary::nextBar, deck, label, PreTriggerKind::jumpSection, options);
  return item;
}

}  // namespace kavrel::app
