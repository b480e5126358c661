// The booth radar: the next section of the on-air track, where to start the incoming drop, the
// low-end and vocal clashes, the key nudge, a mix score, and the emergency dead-air loop.

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "state/mixer_controller.h"
#include "theme/camelot_wheel.h"

namespace kavrel::app {

namespace radar_detail {

// Reads two deck states and their tracks and sums them up as one snapshot for the booth: what
// comes next on air, how the loaded track would fit, and a score from 0 to 100. evaluateBoothRadar
// works from the on-air deck and the target deck, and leaves a field at its default when the deck,
// track or tempo it needs is missing. The clash results feed the score, so they are worked out
// before it. The dead-air step is the part that acts on a deck, and it also runs by itself from
// the frame step.
bool carriesVocals(const KavrelTrack* track) {
  if (!track) return false;
  if (!track->timedLyrics.empty()) return true;
  return std::any_of(track->sections.begin(), track->sections.end(),
                     [](const TrackSection& s) { return s.label.toUpper().contains(QStringLiteral("CHORUS")); });
}

// The order of the sections decides, not the order of the words: with OUTRO and BREAK asked for, a
// break at 90 s is returned ahead of an outro at 200 s. The pointer refers into the given track
// and lives no longer than its section list.
const TrackSection* firstSectionContaining(const KavrelTrack& track, std::initializer_list<const char*> words) {
  for (const TrackSection& s : track.sections) {
    const QString upper = s.label.toUpper();
    for (const char* w : words)
      if (upper.contains(QLatin1String(w))) return &s;
  }
  return nullptr;
}

}  // namespace radar_detail
using namespace radar_detail;

void AssistanceCoPilotService::runEmergencyDeadAirLoop() {
  if (mode != AssistanceMode::coPilot || !emergencyDeadAirLoopEnabled) return;
  const std::optional<KavrelDeckId> onAir = resolveOnAirDeckId();
  if (!onAir) return;
  const KavrelDeckState& d = controller_.deck(*onAir);
  if (!d.isPlaying || controller_.deck(resolveTargetDeckId(onAir)).isPlaying) return;
  const double bpm = effectiveBpmForDeck(*onAir);
  // Keeps a missing or absurd tempo out of the division below, and leaves tracks of 30 s or less
  // alone.
  if (bpm < 40 || !(d.durationS > 30)) return;
  const double beatsLeft = (d.durationS - d.positionS) / (60 / bpm);
  // At 120 BPM a beat lasts 0.5 s, so a 300 s track at 297 s has 6 beats left and gets the loop.
  // The call is a toggle: without the test for an active loop, the next frame would switch the
  // loop off again.
  if (beatsLeft > 0 && beatsLeft < 8 && !d.loop.active) {
    controller_.toggleLoop(*onAir, 16);
    emergencyLoopEngaged = true;
  }
}

BoothRadarSnapshot AssistanceCoPilotService::evaluateBoothRadar() {
  using theme::CamelotWheel;
  BoothRadarSnapshot out;
  const std::optional<KavrelDeckId> onAir = resolveOnAirDeckId();
  const KavrelDeckId target = resolveTargetDeckId(onAir);
  const KavrelDeckState& next = controller_.deck(target);
  const bool targetLoaded = next.isLoaded;
  out.onAirDeckId = onAir;
  if (targetLoaded) out.targetDeckId = target;

  const QString keyNow = onAir ? audibleKeyForDeck(*onAir) : QString();
  const QString keyNext = targetLoaded ? audibleKeyForDeck(target) : QString();
  const double bpm = onAir ? effectiveBpmForDeck(*onAir) : 0;
  const bool usableTempo = bpm >= 40;
  // Four beats to the bar, so 120 BPM gives 2 s. It is 0 without a usable tempo, hence the
  // usableTempo test around each division by it.
  const double barS = usableTempo ? 4 * 60 / bpm : 0;
  out.onAirKey = keyNow;
  out.onAirBpm = bpm;

  const KavrelDeckState* now = onAir ? &controller_.deck(*onAir) : nullptr;
  const KavrelTrack* nowTrack = now && now->track ? &*now->track : nullptr;
  const KavrelTrack* nextTrack = targetLoaded && next.track ? &*next.track : nullptr;

  // Next section.
  if (nowTrack && usableTempo) {
    const double pos = now->positionS;
    const TrackSection* ahead = nullptr;
    for (const TrackSection& s : nowTrack->sections)
      if (s.startS > pos + 0.25) {
        ahead = &s;
        break;
      }
    if (ahead) {
      out.nextSectionLabel = ahead->label.toUpper();
      out.barsToNextSection = std::clamp(int(std::ceil((ahead->startS - pos) / barS)), 1, 256);
    } else if (now->durationS > pos) {
      out.nextSectionLabel = QStringLiteral("END");
      out.barsToNextSection = std::clamp(int(std::ceil((now->durationS - pos) / barS)), 0, 256);
    }
  }

  // Play bar to drop.
  if (nowTrack && nextTrack && usableTempo) {
    const TrackSection* exit = firstSectionContaining(*nowTrack, {"OUTRO", "BREAK"});
    const TrackSection* drop = firstSectionContaining(*nextTrack, {"DROP"});
    if (exit && drop) {
      // Started this far into the outgoing track, the incoming one reaches its drop at the exit:
      // an exit at 200 s and a drop at 60 s leave 140 s, bar 70 at 120 BPM. A drop later than the
      // exit gives a lead of 0, shown as bar 1.
      const double lead = std::clamp(exit->startS - drop->startS, 0.0, std::max(now->durationS, 0.0));
      out.playBarToDrop = std::clamp(int(std::lround(lead / barS)), 1, 512);
    }
  }

  // Clashes.
  if (onAir && targetLoaded) {
    if (carriesVocals(nowTrack) && carriesVocals(nextTrack) && now->stemGains[0] > 0.35 && next.stemGains[0] > 0.35) {
      out.vocalClash = true;
      out.vocalClashBars = std::clamp(out.barsToNextSection.value_or(4), 1, 16);
    }
    const MixerChannelState& a = controller_.mixer().channel(*onAir).value();
    const MixerChannelState& b = controller_.mixer().channel(target).value();
    out.lowClash = now->isPlaying && next.isPlaying && a.eqLowDb > -6 && b.eqLowDb > -6 && a.fader > 0.25 && b.fader > 0.25;
  }

  // Key nudge.
  if (!keyNow.isEmpty() && !keyNext.isEmpty()) {
    out.keyNudgeSemitones = CamelotWheel::semitoneNudgeToLock(keyNext, keyNow);
    if (out.keyNudgeSemitones) out.keyNudgeTargetKey = CamelotWheel::displayCode(keyNow);
  }

  // Runs before the flag is copied, so a loop started by this very call already shows in the
  // snapshot.
  runEmergencyDeadAirLoop();
  out.emergencyLoopEngaged = emergencyLoopEngaged;

  // Mix score.
  int score = 88;
  if (onAir && targetLoaded) {
    switch (CamelotWheel::classifyRelation(keyNow, keyNext).kind) {
      case theme::HarmonicMatchKind::clash: score = 64; break;
      case theme::HarmonicMatchKind::exact:
      case theme::HarmonicMatchKind::lift: score = 96; break;
      default: score = 88; break;
    }
  }
  if (out.lowClash) score -= 18;
  if (out.vocalClash) score -= 12;
  // A missing track counts as -14, so an empty side is compared at that level instead of at 0.
  const double loudNow = nowTrack ? nowTrack->integratedLufs : -14;
  const double loudNext = nextTrack ? nextTrack->integratedLufs : -14;
  if (std::abs(loudNow - loudNext) > 4.5) score -= 10;
  out.mixScore = std::clamp(score, 0, 100);
  return out;
}

}  // namespace kavrel::app
