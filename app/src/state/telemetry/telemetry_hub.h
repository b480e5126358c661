#pragma once
// The UI's latest telemetry: change-only holders per deck, mixer channel, deck transport and the
// master section, filled once per displayed frame by the telemetry pump. Readings turn stale when
// fresh frames stop for 250 ms of frame time or the engine leaves the running state, so that no
// view shows an old value as live. UI thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "state/deck_action_bus.h"
#include "state/engine_status.h"
#include "state/telemetry/confirmation_rules.h"
#include "state/telemetry/telemetry_frame.h"
#include "state/value_notifier.h"

namespace kavrel::app {

class EngineSessionController;
class TelemetryHub;

// The same value with every reading replaced by Stale and every plain field kept.
DeckTelemetry staleCopy(const DeckTelemetry& v);
ChannelMeters staleCopy(const ChannelMeters& v);
MasterTelemetry staleCopy(const MasterTelemetry& v);
TransportTelemetry staleCopy(const TransportTelemetry& v);
TransportTelemetry transportOf(const DeckTelemetry& deck);

// Counts whole intervals of frame time, keeping the remainder.
class FrameCadence {
 public:
  explicit FrameCadence(std::chrono::microseconds interval) : intervalUs_(interval.count()) {}
  std::int64_t advance(std::chrono::microseconds delta);
  void reset() { accumulatedUs_ = 0; }
  std::int64_t accumulatedMicros() const { return accumulatedUs_; }

 private:
  std::int64_t intervalUs_;
  std::int64_t accumulatedUs_ = 0;
};

// One step per displayed frame: poll the session, update the hub, mirror a new frame into the
// controller, step the controller by the clamped frame delta, end the tick.
class TelemetryPump {
 public:
  struct Hooks {
    std::function<EngineStatus()> status;
    std::function<void(std::chrono::microseconds)> frameStep;
    std::function<void(const TelemetryFrame&)> telemetryMirror;
    std::function<void()> endOfTick;
  };
  static constexpr std::chrono::microseconds kMaxStep{100000};

  TelemetryPump(EngineSessionController* session, TelemetryHub* hub, Hooks hooks);
  // `elapsed` is the time since the frame ticker started.
  void debugTick(std::chrono::microseconds elapsed);
  void dispose() { disposed_ = true; }
  bool isDisposed() const { return disposed_; }

 private:
  EngineSessionController* session_;
  TelemetryHub* hub_;
  Hooks hooks_;
  std::optional<std::chrono::microseconds> lastTick_;
  bool disposed_ = false;
};

class TelemetryHub : public QObject {
  Q_OBJECT
 public:
  using PumpFactory = std::function<std::unique_ptr<TelemetryPump>(TelemetryHub&)>;
  static constexpr std::chrono::microseconds kStaleAfter{250000};

  TelemetryHub(DeckActionBus& bus, MonotonicClock clock, PumpFactory pumpFactory, bool autoStartTicker = true,
               QObject* parent = nullptr);
  ~TelemetryHub() override;

  // Throws StateError "TelemetryHub is disposed" once disposed.
  std::unique_ptr<TelemetryPump> createPump();
  void update(const TelemetryFrame* frame, std::chrono::microseconds elapsed, const EngineStatus& status);
  void setStatus(const EngineStatus& status);
  void dispose();

  bool autoStartTicker() const { return autoStartTicker_; }
  bool isStale() const { return stale_; }
  bool isDisposed() const { return disposed_; }
  std::chrono::microseconds clock() const { return std::chrono::microseconds(clockUs_); }
  ConfirmationRules& confirmationRules() { return rules_; }

  ValueNotifier<DeckTelemetry>& deck(int i) { return *decks_[static_cast<std::size_t>(i)]; }
  ValueNotifier<ChannelMeters>& channel(int i) { return *channels_[static_cast<std::size_t>(i)]; }
  ValueNotifier<TransportTelemetry>& transport(int i) { return *transports_[static_cast<std::size_t>(i)]; }
  ValueNotifier<MasterTelemetry>& master() { return *master_; }
  ValueNotifier<std::uint64_t>& sequence() { return *sequence_; }

 private:
  void markStale();

  bool autoStartTicker_;
  PumpFactory pumpFactory_;
  ConfirmationRules rules_;
  std::array<std::unique_ptr<ValueNotifier<DeckTelemetry>>, 4> decks_;
  std::array<std::unique_ptr<ValueNotifier<ChannelMeters>>, 4> channels_;
  std::array<std::unique_ptr<ValueNotifier<TransportTelemetry>>, 4> transports_;
  std::unique_ptr<ValueNotifier<MasterTelemetry>> master_;
  std::unique_ptr<ValueNotifier<std::uint64_t>> sequence_;
  std::optional<std::uint64_t> lastSequence_;
  std::optional<std::int64_t> lastTickerUs_;
  std::int64_t clockUs_ = 0;
  std::int64_t lastFreshUs_ = 0;
  bool stale_ = false;
  bool disposed_ = false;
};

// Runs a pump once per displayed frame with a precise timer at the display rate (16 ms under the
// offscreen platform), handing it the time since the ticker started.
class FrameTicker : public QObject {
  Q_OBJECT
 public:
  explicit FrameTicker(TelemetryPump* pump, QObject* parent = nullptr);
  static int displayIntervalMs();
  void start();
  void stop() { timer_.stop(); }
  bool isActive() const { return timer_.isActive(); }

 private:
  TelemetryPump* pump_;
  QTimer timer_;
  QElapsedTimer elapsed_;
};

}  // namespace kavrel::app
