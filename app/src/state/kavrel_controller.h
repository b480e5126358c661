#pragma once
// The UI's central controller: owns the engine bindings, the engine session, the deck action bus
// and the telemetry hub, keeps the monotonic clock, the frame counter and the status line, and is
// stepped once per displayed frame by the telemetry pump. UI thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ffi/kavrel_bindings.h"
#include "state/deck_action_bus.h"
#include "state/engine_session.h"
#include "state/recording_state_controller.h"
#include "state/status_notice.h"
#include "state/telemetry/telemetry_hub.h"
#include "state/value_notifier.h"

namespace kavrel::app {

struct KavrelControllerOptions {
  KavrelBindingsOptions bindings = {};
  // The platform's hook before every audio engine restart.
  std::function<void()> reactivateAudioSession = {};
  // Whether the root view starts the frame ticker by itself.
  bool autoStartTicker = true;
  // Replaces the engine session's port (tests); the bindings port otherwise.
  std::function<std::unique_ptr<EngineSessionPort>(std::shared_ptr<KavrelBindings>)> sessionPort = {};
};

class KavrelController : public QObject {
  Q_OBJECT
 public:
  explicit KavrelController(KavrelControllerOptions options = {}, QObject* parent = nullptr);
  ~KavrelController() override;

  std::chrono::microseconds monotonicNow() const;

  void postStatus(const StatusNotice& notice);
  void clearStatusNotice();
  const std::optional<QString>& statusNotice() const { return statusNotice_; }

  ValueNotifier<std::int64_t>& frameTicks() { return *frameTicks_; }
  // Frame time stepped so far (the sum of the clamped frame deltas).
  std::chrono::microseconds runningTime() const { return runningTime_; }

  KavrelBindings& bindings() { return *bindings_; }
  EngineSessionController& engineSession() { return *engineSession_; }
  DeckActionBus& deckActionBus() { return *bus_; }
  // Built on first use.
  TelemetryHub& telemetryHub();
  // The recorder's status, built on first use; its notice becomes the status line whenever it
  // notifies.
  RecordingStateController& recording();

  // The per-frame work: called by the pump with the frame delta clamped to 0..100 ms.
  void frameStep(std::chrono::microseconds delta);
  // Takes a new telemetry frame into the controller's own state.
  void telemetryMirror(const TelemetryFrame& frame);

  bool isDisposed() const { return disposed_; }
  void dispose();

 signals:
  void changed();

 private:
  QElapsedTimer clock_;
  std::optional<std::chrono::microseconds> stoppedAt_;
  bool autoStartTicker_;
  std::shared_ptr<KavrelBindings> bindings_;
  std::unique_ptr<DeckActionBus> bus_;
  std::unique_ptr<EngineSessionController> engineSession_;
  std::unique_ptr<TelemetryHub> hub_;
  std::unique_ptr<RecordingStateController> recording_;
  std::unique_ptr<ValueNotifier<std::int64_t>> frameTicks_;
  std::optional<QString> statusNotice_;
  std::chrono::microseconds runningTime_{0};
  bool disposed_ = false;
};

}  // namespace kavrel::app
