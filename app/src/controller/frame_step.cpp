// The controller's per-frame work: the telemetry mirror, the frame step with its 33 ms and 112 ms
// cadences, and the two master-tempo actions that retempo every playing deck.
#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "ffi/binding_errors.h"
#include "state/telemetry/legacy_mirror.h"

namespace kavrel::app {

namespace {
constexpr std::int64_t kTapWindowMicros = 2400000;
}  // namespace

void KavrelController::mirrorTelemetry(const TelemetryFrame& frame) {
  if (disposed_) return;
  const std::optional<QString> before = statusNotice_;
  if (std::optional<StatusNotice> notice = transportSession().observe(frame)) {
    statusNotice_ = notice->text;
    notices_.post(*notice, NoticeHome::transport);
  }
  std::array<bool, 4> wasPlaying{};
  for (std::size_t i = 0; i < decks_.size(); ++i) wasPlaying[i] = decks_[i].isPlaying;
  mirrorLegacyTelemetry(frame, decks_, *bindings_);
  // A load that failed leaves the deck to what the engine holds: the track it had, or nothing.
  bool deckChanged = false;
  for (std::size_t i = 0; i < decks_.size(); ++i) {
    const KavrelDeckId id = decks_[i].id;
    const DeckTelemetry& t = frame.decks[i];
    if (std::optional<DeckLoadFailure> failure = bindings_->takeLoadFailure(static_cast<int>(i))) {
      // A deck that shows the very track asked for holds it after all.
      const QByteArray asked = KavrelBindings::expectedNativeTrackId(failure->trackId).toUtf8();
      const bool holdsIt =
          t.loaded && t.trackId.view() == std::string_view(asked.constData(), static_cast<std::size_t>(asked.size()));
      if (!holdsIt) {
        // The engine keeps a load point for the deck's next track: the broken one's must not
        // outlive it.
        double& point = loadWatch_[i].loadPointS;
        if (point > 0) bindings_->setDeckLoadPoint(static_cast<int>(i), 0.0);
        point = 0;
        reportLoadFailure(id, *failure, t);
      }
    }
    if (loadWatch_[i].followEngine && frame.sequence > 0 && !bindings_->isDeckSwapPending(static_cast<int>(i)))
      deckChanged |= followEngineTrack(id, t);
    // The track the room hears on a deck that loads another one: its view follows the engine.
    const std::optional<bool> heardPlaying = heard_[i] ? std::optional<bool>(heard_[i]->isPlaying) : std::nullopt;
    refreshHeardDeck(i);
    deckChanged |= heardPlaying != (heard_[i] ? std::optional<bool>(heard_[i]->isPlaying) : std::nullopt);
  }
  // The views that show a deck playing follow the controller: a play state the telemetry changed
  // (a PLAY the engine ended at once, a track that ran out) is news to them like one the DJ set.
  bool playingChanged = false;
  for (std::size_t i = 0; i < decks_.size(); ++i) playingChanged |= decks_[i].isPlaying != wasPlaying[i];
  state_.masterLufs = frame.master.masterLufs;
  state_.masterTruePeakDb = frame.master.truePeakDb;
  const Reading<double>& reduction = frame.master.limiterGainReductionDb;
  KavrelPhase12ControllerExt::setLimiterGainReductionFromTelemetry(
      *this, reduction.hasValue() ? std::optional<double>(reduction.value()) : std::nullopt);
  state_.masterLevel = legacyAmplitude(frame.master.masterVu.left);
  if (statusNotice_ != before || playingChanged || deckChanged) notifyListeners();
}

void KavrelController::stepFrame(std::chrono::microseconds delta) {
  if (disposed_) return;
  const double dt = static_cast<double>(delta.count()) / 1e6;
  runningTime_ += delta;

  if (!hasEngineTable()) {
    for (KavrelDeckState& d : decks_) {
      if (!d.isLoaded || !d.isPlaying) continue;
      const double rate = std::max(d.tempoRatio, 0.25);
      d.shadow.playbackElapsedS = d.shadow.playbackElapsedS.value_or(0) + rate * dt;
      d.shadow.shadowPlayheadS = d.shadow.shadowPlayheadS.value_or(d.positionS) + rate * dt;
    }
  }

  // A DJ controller on the engine's bridge moves the engine's mixer without the app, and the engine
  // applies its moves even while the audio is stalled: the requests follow them first.
  mixer_->takeInEngine();

  const bool hasTelemetry = engineSession_->hasTelemetry();
  if (!hasTelemetry) {
    meterCadence_.reset();
    meterDue_ = true;
  }
  bool meterTick = false;
  if (hasTelemetry) {
    meterTick = meterDue_ || meterCadence_.advance(delta) > 0;
    if (meterTick) meterDue_ = false;
  }

  if (hasTelemetry) {
    if (meterTick) spectrum_ = bindings_->pollSpectrum();
    if (state_.studioSequencerOn) {
      const std::int64_t steps = stepCadence_.advance(delta);
      for (std::int64_t i = 0; i < steps; ++i) {
        state_.sequencerStep = (state_.sequencerStep + 1) & 15;
        if (state_.sequencerSteps[static_cast<std::size_t>(state_.sequencerStep)])
          bindings_->triggerSampler(state_.sequencerStep & 3, 0.72);
      }
    }
  }
  if (!state_.studioSequencerOn) stepCadence_.reset();

  recording().poll();
  if (!hasTelemetry) return;

  neighbours_.autoDj->stepAutonomousAutoDj(dt);
  DirectorPort* director = aiActionDirector();
  if (director) director->stepMidTrackActions(runningSeconds());
  for (const KavrelDeckState& d : decks_) {
    if (!d.isLoaded) continue;
    if (meterTick)
      neighbours_.libraryTools->samplePlaybackRate(d.id, d.isPlaying, d.tempoRatio,
                                                   d.shadow.shadowPlayheadS.value_or(d.positionS));
    if (d.isPlaying) neighbours_.coPilot->processQuantizedBoundaryTick(d.id, d.barIndex);
  }
  neighbours_.coPilot->stepFrame();
  if (meterTick && director) director->syncHardwareBoothFeedback();
}

void KavrelController::retempoPlayingDecks() {
  for (KavrelDeckState& d : decks_) {
    if (!d.isPlaying || !d.isLoaded || !(d.bpm > 0)) continue;
    const double ratio = std::clamp(state_.masterBpm / d.bpm, 0.5, 2.0);
    d.tempoRatio = ratio;
    bindings_->setTempo(deckIndex(d.id), ratio);
    notifyListeners();
  }
}

void KavrelController::tapMasterTempo() {
  const std::int64_t now = wallClockMicros_ ? wallClockMicros_() : QDateTime::currentMSecsSinceEpoch() * 1000;
  while (!tapTimes_.empty() && now - tapTimes_.front() > kTapWindowMicros) tapTimes_.pop_front();
  tapTimes_.push_back(now);
  if (tapTimes_.size() >= 2) {
    std::int64_t sumMs = 0;
    for (std::size_t i = 1; i < tapTimes_.size(); ++i) sumMs += (tapTimes_[i] - tapTimes_[i - 1]) / 1000;
    const double average = static_cast<double>(sumMs) / static_cast<double>(tapTimes_.size() - 1);
    if (average > 250 && average < 1500) {
      state_.masterBpm = std::clamp(60000.0 / average, 60.0, 200.0);
      retempoPlayingDecks();
    }
  }
  notifyListeners();
}

void KavrelController::nudgeMasterBpm(double delta) {
  state_.masterBpm = clampHigh(state_.masterBpm + delta, 60.0, 200.0);
  retempoPlayingDecks();
  notifyListeners();
}

}  // namespace kavrel::app
