/*
 * Runs the audio engine's session and turns its start results, commands and telemetry polls into
 * one status that listeners follow through changed(). The controller reaches the engine through a
 * port, here implemented over the bindings. A successful start or restart only leads to
 * EngineStarting; the first fresh frame seen by poll makes it EngineRunning, and a long enough run
 * of polls without one makes it EngineTelemetryLost. running_ gates polling, capabilities and the
 * device list, so it is set before those are refreshed. waitForSmokeResult waits on the same
 * status changes, with a timeout.
 */
#include "state/engine_session.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "state/variant_number.h"

namespace kavrel::app {

namespace {

// The text form of a device field: numbers in decimal (whole numbers without a fraction), empty
// for absent or null.
QString textOf(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return {};
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    const double d = v.toDouble();
    // Below 9.0e15 a whole double converts exactly to a 64-bit integer, so 48000.0 reads "48000"
    // and not an exponent form. Other values get 17 digits, enough to restore the same double.
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 17);
  }
  return v.toString();
}

}  // namespace

std::optional<AudioDeviceSummary> AudioDeviceSummary::fromEngine(const QVariantMap& entry) {
  const QVariant id = entry.value(QStringLiteral("id"));
  // The id is what a device is selected and matched by, so an entry without a non-empty string id
  // is dropped.
  if (id.typeId() != QMetaType::QString || id.toString().isEmpty()) return std::nullopt;
  AudioDeviceSummary d;
  d.id = id.toString();
  d.name = textOf(entry.value(QStringLiteral("name")));
  // A channel count that is not a number counts as none.
  const QVariant channels = entry.value(QStringLiteral("outputChannels"));
  if (const std::optional<double> number = variantNumber(channels)) {
    const double c = *number;
    // Clamped before the cast, because converting a double outside the range of int is undefined;
    // 2.9 gives 2, and NaN or infinity gives 0.
    d.outputChannels = std::isfinite(c) ? static_cast<int>(std::clamp(std::trunc(c), -2147483648.0, 2147483647.0)) : 0;
  }
  d.transport = textOf(entry.value(QStringLiteral("transport")));
  const QVariant isVirtual = entry.value(QStringLiteral("isVirtual"));
  d.isVirtual = isVirtual.typeId() == QMetaType::Bool && isVirtual.toBool();
  const QVariant isAlive = entry.value(QStringLiteral("isAlive"));
  // Absent or non-boolean flags count as not virtual and alive, so only an explicit value makes
  // refreshAudioDevices pass a device over.
  d.isAlive = !(isAlive.typeId() == QMetaType::Bool && !isAlive.toBool());
  return d;
}

EngineSmokeResult EngineSmokeResult::fromStatus(const EngineStatus& status) {
  if (status.is<EngineRunning>()) return {0, std::nullopt};
  QString line = status.technicalLine();
  // Keeps the result on one line; a CR LF pair becomes two spaces.
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  return {3, QStringLiteral("ENGINE_UNAVAILABLE ") + status.kind() + QLatin1Char(' ') + line};
}

// ---- Port over the bindings ----------------------------------------------------------------------

BindingsEngineSessionPort::BindingsEngineSessionPort(std::shared_ptr<KavrelBindings> bindings)
    : bindings_(std::move(bindings)), telemetry_(*bindings_) {}

EngineStartResult BindingsEngineSessionPort::initializeSession() {
  EngineStartResult result;
  try {
    const bool ok = bindings_->initializeSession();
    if (ok) {
      result.status = 0;
    } else if (bindings_->engineTable() != nullptr && !bindings_->isDisposed()) {
      // Without an engine table, or once the bindings are disposed, the status is not filled in
      // here; start() shows an empty status as EngineStopped.
      result.status = bindings_->startStatus();
    }
    result.failure = bindings_->engineLoadResult().failure;
  } catch (const EngineAbiMismatchError& e) {
    // Status 0 does not mean success here: a failure is always set beside it, and start() looks at
    // the failure first. The loader's own failure is preferred, and one is built from the
    // exception only when there is none.
    result.status = 0;
    result.failure = bindings_->engineLoadResult().failure;
    if (!result.failure)
      result.failure = NativeLoadFailure::layoutMismatch(kExpectedTelemetryLayout.toString(), e.message());
  }
  return result;
}

QList<AudioDeviceSummary> BindingsEngineSessionPort::listAudioDevices() {
  if (bindings_->startStatus() != 0 || isStopped()) return {};
  QList<AudioDeviceSummary> devices;
  for (const QVariantMap& entry : bindings_->listAudioDevices())
    if (auto d = AudioDeviceSummary::fromEngine(entry)) devices.append(*d);
  return devices;
}

// ---- Session controller ------------------------------------------------------------------------

EngineSessionController::EngineSessionController(std::unique_ptr<EngineSessionPort> port, StatusPoster postStatus,
                                                 std::function<void()> reactivateAudioSession, QObject* parent)
    : QObject(parent),
      port_(std::move(port)),
      postStatus_(std::move(postStatus)),
      reactivateAudioSession_(std::move(reactivateAudioSession)) {}

EngineSessionController::~EngineSessionController() = default;

std::optional<AudioDeviceSummary> EngineSessionController::activeAudioDevice() const {
  for (const AudioDeviceSummary& d : audioDevices_)
    if (d.id == selectedDeviceId_) return d;
  return std::nullopt;
}

void EngineSessionController::setStatus(EngineStatus status, bool forceNotify) {
  // Compared before the move below, and emitted after it, so listeners already read the new
  // status.
  const bool notify = forceNotify || !status.sameAs(status_);
  status_ = std::move(status);
  if (notify) emit changed();
}

void EngineSessionController::post(const QString& text, StatusKind kind) {
  if (postStatus_) postStatus_(StatusNotice{text, kind});
}

void EngineSessionController::start() {
  if (disposed_) return;
  failedPolls_ = 0;
  emptyInRun_ = false;
  lastPollHadFrame_ = false;
  lastSequence_.reset();
  const EngineStartResult result = port_->initializeSession();
  running_ = !result.failure && result.status == 0;
  capabilities_ = running_ ? port_->probeCapabilities() : std::set<EngineCap>{};
  EngineStatus next;
  if (result.failure) {
    const NativeLoadFailure& f = *result.failure;
    switch (f.kind) {
      case NativeLoadFailure::Kind::LibraryMissing: next = EngineLibraryMissing{f.candidates}; break;
      case NativeLoadFailure::Kind::SymbolMissing: next = EngineSymbolMissing{f.symbol}; break;
      case NativeLoadFailure::Kind::LayoutMismatch: next = EngineLayoutMismatch{f.detail()}; break;
    }
  } else if (running_) {
    next = EngineStarting{};
  } else if (!result.status) {
    next = EngineStopped{};
  } else {
    next = EngineStartFailed{*result.status};
  }
  // Comes after running_ is set, which it reads, and before setStatus, so listeners told of the
  // new status find the matching device list.
  refreshAudioDevices();
  setStatus(std::move(next));
}

std::shared_ptr<const TelemetryFrame> EngineSessionController::poll() {
  if (disposed_ || !running_) return nullptr;
  std::shared_ptr<const TelemetryFrame> frame = port_->poll();
  const bool previousHadFrame = lastPollHadFrame_;
  // Taken before the counters change, as both the loss and the recovery below depend on the state
  // before this poll.
  const bool hadFailures = failedPolls_ > 0;
  lastPollHadFrame_ = frame != nullptr;
  // A frame that repeats the last sequence brings nothing new: an engine whose output died keeps
  // answering its last frame. It counts as an empty poll, so a dead output is lost like a silent
  // one. Sequence 0 (nothing rendered yet) always counts as a frame.
  const bool fresh = frame != nullptr && (frame->sequence == 0 || frame->sequence != lastSequence_);
  if (frame != nullptr) lastSequence_ = frame->sequence;
  if (!fresh) {
    ++failedPolls_;
    if (frame == nullptr) emptyInRun_ = true;
    // Below the limit, listeners are told only at the first empty poll after a frame or a clean
    // run; further empty polls in a row stay silent.
    if (failedPolls_ >= kTelemetryLostPolls)
      setStatus(EngineTelemetryLost{failedPolls_});
    else if (frame == nullptr && (!hadFailures || previousHadFrame))
      emit changed();  // the telemetry just stopped
    // A repeated frame is still handed to the caller, although it counted as a failed poll.
    return frame;
  }
  // A run of repeats alone (blocks longer than a displayed frame) changed nothing listeners see.
  const bool notify = hadFailures && (emptyInRun_ || !status_.is<EngineRunning>());
  failedPolls_ = 0;
  emptyInRun_ = false;
  const std::optional<AudioDeviceSummary> device = activeAudioDevice();
  // A gap shorter than the limit leaves the status at EngineRunning, so without the forced
  // notification listeners told of the gap would not hear that it ended.
  setStatus(EngineRunning{device ? device->name : QStringLiteral("System output")}, notify);
  return frame;
}

void EngineSessionController::refreshAudioDevices() {
  if (disposed_) return;
  audioDevices_ = running_ ? port_->listAudioDevices() : QList<AudioDeviceSummary>{};
  // A selection still in the list is kept. An empty list leaves the id alone too, so the choice
  // holds if the device is listed again.
  if (audioDevices_.isEmpty() || activeAudioDevice()) return;
  for (const AudioDeviceSummary& d : audioDevices_) {
    if (!d.isVirtual && d.isAlive) {
      selectedDeviceId_ = d.id;
      return;
    }
  }
  // With no real, living device the first entry is taken, whatever it is.
  selectedDeviceId_ = audioDevices_.front().id;
}

void EngineSessionController::completeCommand(std::optional<int> status, bool refreshDevices) {
  // An empty status compares unequal to 0, so an engine that gave no status counts as not running.
  running_ = status == 0;
  capabilities_ = running_ ? port_->probeCapabilities() : std::set<EngineCap>{};
  lastPollHadFrame_ = false;
  failedPolls_ = 0;
  emptyInRun_ = false;
  lastSequence_.reset();  // a restarted engine may number its frames afresh
  if (refreshDevices) refreshAudioDevices();
  if (!status)
    setStatus(EngineStopped{});
  else if (*status == 0)
    setStatus(EngineStarting{});
  else
    setStatus(EngineStartFailed{*status});
  // Posted after setStatus, because the text comes from the new status.
  post(status_.userMessage(), status == 0 ? StatusKind::progress : StatusKind::failure);
}

int EngineSessionController::restartAudioEngine() {
  if (disposed_ || status_.isLoadFailure()) return -1;
  // Runs before the port restarts the engine. A disposed session or a load failure never gets this
  // far and answers -1, as does a restart without a status.
  if (reactivateAudioSession_) reactivateAudioSession_();
  const std::optional<int> status = port_->restartAudioEngine();
  completeCommand(status, /*refreshDevices=*/true);
  return status.value_or(-1);
}

int EngineSessionController::selectAudioOutputDevice(const QString& id) {
  if (disposed_ || status_.isLoadFailure()) return -1;
  const int result = port_->selectOutputDevice(id);
  if (result == 0) {
    if (running_) {
      selectedDeviceId_ = id;
      // The status goes back to EngineStarting until poll sees a fresh frame; the device list is
      // kept as it is.
      completeCommand(0, /*refreshDevices=*/false);
    }
    return 0;
  }
  // A refused device may have stopped the engine that was playing. Only then does the status
  // become EngineStartFailed; otherwise the session keeps running on its earlier selection.
  const bool stoppedNow = running_ && port_->isStopped();
  if (stoppedNow) {
    running_ = false;
    failedPolls_ = 0;
  }
  const QList<AudioDeviceSummary> devices = port_->listAudioDevices();
  audioDevices_ = running_ ? devices : QList<AudioDeviceSummary>{};
  if (stoppedNow) setStatus(EngineStartFailed{result});
  post(QStringLiteral("Could not select the audio output device. Choose an available device and try again."),
       StatusKind::failure);
  // The device list may have changed even where the status did not.
  emit changed();
  return result;
}

QFuture<EngineSmokeResult> EngineSessionController::waitForSmokeResult() {
  if (!status_.is<EngineStarting>()) return QtFuture::makeReadyFuture(EngineSmokeResult::fromStatus(status_));
  struct Wait {
    QPromise<EngineSmokeResult> promise;
    bool open = true;
    QPointer<QTimer> timer;
    QMetaObject::Connection listener;
  };
  // Shared by both callbacks, so it lives as long as either connection or the caller's path needs
  // it.
  auto wait = std::make_shared<Wait>();
  wait->promise.start();
  QFuture<EngineSmokeResult> future = wait->promise.future();
  // The first of the two answers ends the wait: the timer goes and the listener is removed. A
  // session destroyed before either takes both along, and the unfinished wait reads as cancelled.
  auto finish = [wait](const EngineSmokeResult& result) {
    // Whichever answer comes second finds the wait closed; finishing the promise twice is thereby
    // avoided.
    if (!wait->open) return;
    wait->open = false;
    if (wait->timer) {
      wait->timer->stop();
      wait->timer->deleteLater();
    }
    QObject::disconnect(wait->listener);
    wait->promise.addResult(result);
    wait->promise.finish();
  };
  wait->listener = connect(this, &EngineSessionController::changed, this, [this, finish] {
    // Any status but EngineStarting ends the wait: EngineRunning gives code 0, all others give 3
    // with their line.
    if (!status_.is<EngineStarting>()) finish(EngineSmokeResult::fromStatus(status_));
  });
  auto* timer = new QTimer(this);
  wait->timer = timer;
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [finish] { finish(EngineSmokeResult{3, QStringLiteral("ENGINE_UNAVAILABLE timeout")}); });
  timer->start(kSmokeTimeoutMs);
  return future;
}

void EngineSessionController::dispose() {
  if (disposed_) return;
  // Set before the last notification, so a listener that calls back into poll or a restart is
  // turned away.
  disposed_ = true;
  running_ = false;
  lastPollHadFrame_ = false;
  setStatus(EngineStopped{});
  // Must follow setStatus: a pending smoke wait listens to changed() and gets its answer from that
  // last EngineStopped.
  disconnect(this, &EngineSessionController::changed, nullptr, nullptr);
}

}  // namespace kavrel::app
