/*
 * Turns polled telemetry frames into the values that views listen to. A FrameTicker timeout calls
 * TelemetryPump::debugTick, which polls the session, passes the frame and the engine status to
 * TelemetryHub::update and then runs its hooks. The hub stores a fresh frame in its holders, or
 * has markStale swap their readings for Stale. Ticker, pump and hub are joined by raw pointers, so
 * the ticker must stop before the pump or the hub goes away.
 */
#include "state/telemetry/telemetry_hub.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "design/k_control.h"
#include "state/engine_session.h"
#include "state/status_notice.h"

namespace kavrel::app {

// A reading missing from this list would keep its last value after telemetry stops, so a new one
// needs a line here.
DeckTelemetry staleCopy(const DeckTelemetry& v) {
  DeckTelemetry s = v;
  s.trimDb = Stale{};
  s.eqModeReading = Stale{};
  s.pflReading = Stale{};
  s.heardPlayheadS = Stale{};
  s.transportState = Stale{};
  s.slipPositionS = Stale{};
  s.keyShiftSemitones = Stale{};
  s.trimGain = Stale{};
  s.faderGain = Stale{};
  s.autoGainDb = Stale{};
  s.keyLock = Stale{};
  s.isMaster = Stale{};
  s.syncMode = Stale{};
  s.loop = Stale{};
  return s;
}

ChannelMeters staleCopy(const ChannelMeters& v) {
  ChannelMeters s = v;
  s.preFaderPeak = Stale{};
  s.preFaderRms = Stale{};
  s.postFaderPeak = Stale{};
  s.postFaderRms = Stale{};
  s.clip = Stale{};
  return s;
}

MasterTelemetry staleCopy(const MasterTelemetry& v) {
  MasterTelemetry s = v;
  s.crossfaderReading = Stale{};
  s.limiterGainReductionDb = Stale{};
  s.masterPeakHoldDb = Stale{};
  s.masterBpm = Stale{};
  s.masterClip = Stale{};
  s.cueLevel = Stale{};
  s.boothLevel = Stale{};
  s.micLevel = Stale{};
  return s;
}

TransportTelemetry staleCopy(const TransportTelemetry& v) {
  TransportTelemetry s = v;
  s.heardPlayheadS = Stale{};
  s.transportState = Stale{};
  return s;
}

TransportTelemetry transportOf(const DeckTelemetry& deck) {
  return {deck.playing, deck.playheadS, deck.phaseNorm, deck.tempoRatio, deck.heardPlayheadS, deck.transportState};
}

// ---- Frame cadence -------------------------------------------------------------------------------

std::int64_t FrameCadence::advance(std::chrono::microseconds delta) {
  // With an interval of 50000, two steps of 30000 give 0 and then 1, leaving 10000 for the next
  // call. The interval must not be zero, as it divides here.
  accumulatedUs_ += delta.count();
  const std::int64_t whole = accumulatedUs_ / intervalUs_;
  std::int64_t rest = accumulatedUs_ % intervalUs_;
  if (rest < 0) rest += std::abs(intervalUs_);
  accumulatedUs_ = rest;
  return whole;
}

// ---- Pump ----------------------------------------------------------------------------------------

TelemetryPump::TelemetryPump(EngineSessionController* session, TelemetryHub* hub, Hooks hooks)
    : session_(session), hub_(hub), hooks_(std::move(hooks)) {}

void TelemetryPump::debugTick(std::chrono::microseconds elapsed) {
  if (disposed_) return;
  // Everything a tick sets off (page swaps, relayouts) belongs to this frame.
  const design::KFrameScope frameScope;
  const std::optional<std::chrono::microseconds> previous = lastTick_;
  lastTick_ = elapsed;
  const std::shared_ptr<const TelemetryFrame> frame = session_ ? session_->poll() : nullptr;
  const EngineStatus status = hooks_.status ? hooks_.status() : (session_ ? session_->status() : EngineStatus{});
  // The hub goes first, so the hooks below run with this tick's values already in its holders.
  if (hub_) hub_->update(frame.get(), elapsed, status);
  if (frame && hooks_.telemetryMirror) hooks_.telemetryMirror(*frame);
  // The first tick has nothing to measure from and makes no step. A gap of 350 ms steps 100 ms and
  // drops the rest, because lastTick_ has already moved on; a ticker restarted from zero steps 0.
  if (previous && hooks_.frameStep)
    hooks_.frameStep(std::clamp(elapsed - *previous, std::chrono::microseconds(0), kMaxStep));
  if (hooks_.endOfTick) hooks_.endOfTick();
}

// ---- Hub -----------------------------------------------------------------------------------------

TelemetryHub::TelemetryHub(DeckActionBus& bus, MonotonicClock clock, PumpFactory pumpFactory, bool autoStartTicker,
                           QObject* parent)
    : QObject(parent),
      autoStartTicker_(autoStartTicker),
      pumpFactory_(std::move(pumpFactory)),
      rules_(bus, std::move(clock)) {
  // The accessors dereference these holders unchecked, so they are made here and live as long as
  // the hub.
  for (auto& d : decks_) d = std::make_unique<ValueNotifier<DeckTelemetry>>(DeckTelemetry{});
  for (auto& c : channels_) c = std::make_unique<ValueNotifier<ChannelMeters>>(ChannelMeters{});
  for (auto& t : transports_) t = std::make_unique<ValueNotifier<TransportTelemetry>>(TransportTelemetry{});
  master_ = std::make_unique<ValueNotifier<MasterTelemetry>>(MasterTelemetry{});
  sequence_ = std::make_unique<ValueNotifier<std::uint64_t>>(0);
}

TelemetryHub::~TelemetryHub() { dispose(); }

std::unique_ptr<TelemetryPump> TelemetryHub::createPump() {
  if (disposed_) throw StateError("TelemetryHub is disposed");
  return pumpFactory_ ? pumpFactory_(*this) : std::make_unique<TelemetryPump>(nullptr, this, TelemetryPump::Hooks{});
}

void TelemetryHub::update(const TelemetryFrame* frame, std::chrono::microseconds elapsed, const EngineStatus& status) {
  if (disposed_) return;
  const std::int64_t now = elapsed.count();
  // Differences are summed because a restarted ticker counts from zero again: after 900000, ticks
  // at 0 and 16000 add nothing and then 16000.
  if (lastTickerUs_ && now >= *lastTickerUs_) clockUs_ += now - *lastTickerUs_;
  lastTickerUs_ = now;

  const bool running = status.is<EngineRunning>();
  // A repeated sequence is not fresh and does not put off staleness. Any different number counts,
  // even a lower one.
  if (running && frame != nullptr && frame->sequence != lastSequence_) {
    lastSequence_ = frame->sequence;
    lastFreshUs_ = clockUs_;
    stale_ = false;
    rules_.observe(*frame);
    for (std::size_t i = 0; i < 4; ++i) {
      decks_[i]->set(frame->decks[i]);
      channels_[i]->set(frame->channels[i]);
      transports_[i]->set(transportOf(frame->decks[i]));
    }
    master_->set(frame->master);
    // Set last, so a listener on the sequence finds the other holders filled from the same frame.
    sequence_->set(frame->sequence);
    return;
  }
  // With the last fresh frame at 1000000, readings stay live at 1249999 and go stale at 1250000.
  // An engine that is not running gets no such grace.
  if (running && clockUs_ - lastFreshUs_ < kStaleAfter.count()) return;
  markStale();
}

void TelemetryHub::setStatus(const EngineStatus& status) {
  // Running is ignored here because it takes a fresh frame, in update(), to end staleness.
  if (disposed_ || status.is<EngineRunning>()) return;
  markStale();
}

void TelemetryHub::markStale() {
  if (stale_) return;
  stale_ = true;
  for (std::size_t i = 0; i < 4; ++i) {
    decks_[i]->set(staleCopy(decks_[i]->value()));
    channels_[i]->set(staleCopy(channels_[i]->value()));
    transports_[i]->set(staleCopy(transports_[i]->value()));
  }
  master_->set(staleCopy(master_->value()));
}

void TelemetryHub::dispose() {
  if (disposed_) return;
  disposed_ = true;
  rules_.dispose();
  // Drops the listeners but keeps the holders, so references handed out earlier stay valid until
  // the hub is destroyed.
  for (auto& d : decks_) d->disconnect();
  for (auto& c : channels_) c->disconnect();
  for (auto& t : transports_) t->disconnect();
  master_->disconnect();
  sequence_->disconnect();
}

// ---- Frame ticker --------------------------------------------------------------------------------

FrameTicker::FrameTicker(TelemetryPump* pump, QObject* parent) : QObject(parent), pump_(pump) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(displayIntervalMs());
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (pump_) pump_->debugTick(std::chrono::microseconds(elapsed_.nsecsElapsed() / 1000));
  });
}

int FrameTicker::displayIntervalMs() {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return 16;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double hz = screen != nullptr ? screen->refreshRate() : 0.0;
  // Also catches the 0.0 of a missing screen. Within the range, 60 Hz gives 17 ms and 144 Hz gives
  // 7.
  if (!std::isfinite(hz) || hz < 20.0 || hz > 480.0) return 16;
  return std::max(1, static_cast<int>(std::lround(1000.0 / hz)));
}

void FrameTicker::start() {
  if (timer_.isActive()) return;
  elapsed_.start();
  timer_.start();
}

}  // namespace kavrel::app
