/*
 * Maps one telemetry frame onto four deck states, taking the meters from the channel of the same
 * index. The bindings supply each deck's load progress, which helps decide whether the deck is
 * skipped, copied with queued values in place of the engine's, or copied as it stands. Optional
 * readings that are absent leave the deck's earlier value in place.
 */
#include "state/telemetry/legacy_mirror.h"

#include <cmath>
#include <optional>

#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

double legacyAmplitude(double db) {
  if (std::isinf(db) && db < 0) return 0;
  return std::pow(10.0, db / 20);
}

namespace {
constexpr double kEngineDefaultBpm = 128;
}  // namespace

double mirroredDeckBpm(double telemetryBpm, const std::optional<KavrelTrack>& track) {
  const double trackBpm = track ? track->bpm : kEngineDefaultBpm;
  // A tempo the engine cannot state (zero, negative or not a number) shows the track's own.
  if (!(telemetryBpm > 0) || !std::isfinite(telemetryBpm)) return trackBpm;
  if (!track) return telemetryBpm;
  // An engine reading of 128 beside a track of 174 gives 174, while 130 beside the same track
  // stays 130.
  const bool engineDefault = std::abs(telemetryBpm - kEngineDefaultBpm) <= 1e-6;
  const bool trackKnowsOtherwise = std::abs(trackBpm - kEngineDefaultBpm) > 1e-6;
  return engineDefault && trackKnowsOtherwise ? trackBpm : telemetryBpm;
}

void mirrorLegacyTelemetry(const TelemetryFrame& frame, std::array<KavrelDeckState, 4>& decks,
                           const KavrelBindings& bindings) {
  for (int i = 0; i < 4; ++i) {
    const DeckTelemetry& t = frame.decks[static_cast<std::size_t>(i)];
    const ChannelMeters& c = frame.channels[static_cast<std::size_t>(i)];
    KavrelDeckState& s = decks[static_cast<std::size_t>(i)];
    const DeckPendingLoadSync& p = bindings.pendingLoad(i);
    // Set ahead of both skips below, so the loading flag follows the bindings even when the rest
    // of the deck is left alone.
    s.loading = p.pending;

    // No real telemetry yet: a track the UI has put on the deck stays as it is.
    if (frame.sequence == 0 && s.track && !t.loaded) continue;
    if (p.pending) continue;
    const std::optional<double> seekOverride = p.settling ? p.queuedSeekS : std::nullopt;
    const std::optional<bool> playOverride = p.settling ? p.queuedPlay : std::nullopt;
    // The first frames after the swap may still carry the ratio from before the replayed tempo.
    const std::optional<double> tempoOverride = p.settling ? p.queuedTempo : std::nullopt;

    s.isLoaded = t.loaded;
    s.isPlaying = playOverride.value_or(t.playing);
    if (t.transportState.hasValue()) {
      s.slipOn = t.transportState.value().slipEnabled;
      s.quantizeOn = t.transportState.value().quantizeBeats > 0;
    }
    s.positionS = seekOverride.value_or(t.playheadS);

    // A negative number from the bindings means there is nothing to take: the shadow playhead then
    // falls back on the slip position, and the two values read after it stay as they were.
    const double shadow = bindings.deckShadowPlayheadS(i);
    if (shadow >= 0)
      s.shadow.shadowPlayheadS = shadow;
    else if (t.slipPositionS.hasValue())
      s.shadow.shadowPlayheadS = t.slipPositionS.value();
    const double elapsed = bindings.deckPlaybackElapsedS(i);
    if (elapsed >= 0) s.shadow.playbackElapsedS = elapsed;
    const std::int64_t fired = bindings.deckPreTriggerFiredCount(i);
    if (fired >= 0) s.shadow.preTriggerFiredCount = fired;

    s.durationS = t.durationS > 0 ? t.durationS : (s.track ? s.track->durationS : 0.0);
    s.bpm = mirroredDeckBpm(t.bpm, s.track);
    // A queued tempo wins; otherwise a ratio that is zero, negative or NaN becomes 1.0.
    s.tempoRatio = tempoOverride.value_or(t.tempoRatio > 0 ? t.tempoRatio : 1.0);
    s.beatPhase = t.phaseNorm;
    s.barIndex = std::max(t.phraseBar, 1);
    s.remainingWarning = t.remainingWarning;
    s.levelLeft = legacyAmplitude(c.vu.left);
    s.levelRight = legacyAmplitude(c.vu.right);

    // An active loop whose end is not after its start changes nothing, and an inactive one resets
    // the region only if the stored one was active.
    if (t.loop.hasValue()) {
      const LoopState& loop = t.loop.value();
      if (loop.active && loop.endS > loop.startS)
        s.loop = KavrelLoopRegion{loop.startS, loop.endS, loop.beats, true};
      else if (!loop.active && s.loop.active)
        s.loop = KavrelLoopRegion{};
    }
  }
}

}  // namespace kavrel::app
