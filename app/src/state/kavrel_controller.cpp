/*
 * Builds and owns the clock, bindings, action bus and engine session and, on first use, the
 * telemetry hub and the recording controller. Session changes go to the hub, the telemetry pump's
 * hooks call back into the controller, and each frame step polls the recording. Construction ends
 * by starting the engine, and dispose takes things down in a fixed order.
 */
#include "state/kavrel_controller.h"

namespace kavrel::app {

KavrelController::KavrelController(KavrelControllerOptions options, QObject* parent)
    : QObject(parent), autoStartTicker_(options.autoStartTicker) {
  clock_.start();
  frameTicks_ = std::make_unique<ValueNotifier<std::int64_t>>(0);
  bindings_ = std::make_shared<KavrelBindings>(std::move(options.bindings));
  bus_ = std::make_unique<DeckActionBus>([this] { return monotonicNow(); });
  std::unique_ptr<EngineSessionPort> port = options.sessionPort
                                                ? options.sessionPort(bindings_)
                                                : std::make_unique<BindingsEngineSessionPort>(bindings_);
  engineSession_ = std::make_unique<EngineSessionController>(
      std::move(port), [this](const StatusNotice& n) { postStatus(n); }, std::move(options.reactivateAudioSession));
  // Creates the hub, whose pump needs engineSession_ to exist, and hands over the present status,
  // since the connection below reports later changes only. start comes last so that its outcome
  // reaches the hub.
  telemetryHub().setStatus(engineSession_->status());
  connect(engineSession_.get(), &EngineSessionController::changed, this, [this] {
    if (hub_) hub_->setStatus(engineSession_->status());
  });
  engineSession_->start();
}

KavrelController::~KavrelController() { dispose(); }

std::chrono::microseconds KavrelController::monotonicNow() const {
  // After dispose the clock stands still at the moment of shutdown.
  if (stoppedAt_) return *stoppedAt_;
  return std::chrono::microseconds(clock_.nsecsElapsed() / 1000);
}

void KavrelController::postStatus(const StatusNotice& notice) {
  statusNotice_ = notice.text;
  emit changed();
}

void KavrelController::clearStatusNotice() {
  statusNotice_.reset();
  emit changed();
}

TelemetryHub& KavrelController::telemetryHub() {
  if (!hub_) {
    hub_ = std::make_unique<TelemetryHub>(
        *bus_, [this] { return monotonicNow(); },
        [this](TelemetryHub& hub) {
          TelemetryPump::Hooks hooks;
          hooks.status = [this] { return engineSession_->status(); };
          hooks.frameStep = [this](std::chrono::microseconds d) { frameStep(d); };
          hooks.telemetryMirror = [this](const TelemetryFrame& f) { telemetryMirror(f); };
          hooks.endOfTick = [this] {
            if (!disposed_) frameTicks_->set(frameTicks_->value() + 1);
          };
          return std::make_unique<TelemetryPump>(engineSession_.get(), &hub, std::move(hooks));
        },
        autoStartTicker_);
  }
  return *hub_;
}

RecordingStateController& KavrelController::recording() {
  if (!recording_) {
    recording_ = std::make_unique<RecordingStateController>(*bindings_);
    connect(recording_.get(), &RecordingStateController::changed, this, [this] {
      statusNotice_ = recording_->notice();
      emit changed();
    });
  }
  return *recording_;
}

void KavrelController::frameStep(std::chrono::microseconds delta) {
  if (disposed_) return;
  runningTime_ += delta;
  recording().poll();
}

void KavrelController::telemetryMirror(const TelemetryFrame&) {}

void KavrelController::dispose() {
  if (disposed_) return;
  // Set before anything is taken down, so a nested call returns at once and a late tick does
  // nothing in frameStep.
  disposed_ = true;
  engineSession_->dispose();
  if (hub_) hub_->dispose();
  (void)bus_->dispose();
  // Cuts the recording's signals to this controller before the bindings are disposed, so a late
  // change emits nothing from here.
  if (recording_) recording_->disconnect(this);
  bindings_->dispose();
  // Taken last, so the steps above still read a running clock.
  stoppedAt_ = monotonicNow();
}

}  // namespace kavrel::app
