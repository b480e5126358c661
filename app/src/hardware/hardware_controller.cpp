/*
 * Runs the controller session over the hardware port: it starts and stops the session, attaches it
 * to the running engine, and turns drained records into application actions, signals and mirrored
 * display state. start() and stop() complete asynchronously and wait for each other through
 * pendingStart_ and pendingStop_; generation_ rises with each new start or stop so that late
 * completions can tell they are outdated. Once started, a timer drives tick(), which drains
 * records, dispatches them and refreshes the device list. Exceptions raised in a tick or an engine
 * change go to fail(), which stops the session and then reports the reason as the status.
 */
#include "hardware/hardware_controller.h"

#include <algorithm>
#include <cmath>

#include "hardware/ble_midi_controller.h"
#include "hardware/hardware_future.h"
#include "state/accepted_devices_store.h"

namespace kavrel::app {

namespace {

constexpr double kHwTempoRangeCycle[] = {0.06, 0.08, 0.1, 0.16, 0.5};

// Rethrowing is the way to examine an exception_ptr. A HardwareFailure keeps its own reason; other
// exceptions are folded into startFailed, with their text where they have one.
HardwareUnavailableReason hwReasonOfError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HardwareFailure& e) {
    return e.reason();
  } catch (const std::exception& e) {
    return HardwareUnavailableReason::startFailed(QString::fromUtf8(e.what()));
  } catch (...) {
    return HardwareUnavailableReason::startFailed(QStringLiteral("Unknown controller session error."));
  }
}

// Completes `promise` when `future` does, carrying its failure.
void hwForward(const QFuture<void>& future, QObject* context, std::shared_ptr<QPromise<void>> promise) {
  // QPromise is move-only, so the lambda shares it through a shared_ptr. finish() must follow on
  // both paths, or whoever waits on the promise would never be released.
  hwWhenFinished(future, context, [promise](QFuture<void> f) {
    try {
      hwRethrow(f);
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
}

}  // namespace

double hardwareMasterGain(double level) {
  // std::clamp passes NaN through, because its comparisons are all false, so NaN is first replaced
  // by 1.0. A level of 0.5 gives 0.25 * 1.9952623, about 0.499.
  const double l = std::clamp(std::isnan(level) ? 1.0 : level, 0.0, 1.0);
  return std::clamp(l * l * 1.9952623, 0.0, 1.9952623);
}

double hardwareHeadphoneGain(double level) {
  // The same steps as the master curve with a slightly lower top: 0.5 gives 0.25 * 1.995 =
  // 0.49875.
  const double l = std::clamp(std::isnan(level) ? 1.0 : level, 0.0, 1.0);
  return std::clamp(l * l * 1.995, 0.0, 1.995);
}

HardwareController::HardwareController(HardwareControllerOptions options, QObject* parent)
    : QObject(parent),
      port_(std::move(options.port)),
      actions_(std::move(options.actions)),
      postStatus_(std::move(options.postStatus)),
      engineRunning_(std::move(options.engineRunning)),
      accepted_(std::move(options.acceptedDevices)),
      presetsDir_(std::move(options.presetsDir)),
      ble_(options.ble) {}

namespace {

HardwareControllerOptions hwActionsOnly(HardwareAppActions actions) {
  HardwareControllerOptions options;
  options.actions = std::move(actions);
  return options;
}

}  // namespace

HardwareController::HardwareController(HardwareAppActions actions, QObject* parent)
    : HardwareController(hwActionsOnly(std::move(actions)), parent) {}

HardwareController::~HardwareController() {
  stopTickTimer();
  // The BLE side keeps a plain pointer to the port, so it has to let go before port_ is destroyed
  // with the members.
  if (ble_ != nullptr && port_) ble_->detachPort(port_.get());
}

void HardwareController::notify() {
  // After dispose() state may still change while the stop runs out, but listeners are no longer
  // signalled.
  if (!disposed_) emit changed();
}

void HardwareController::post(const QString& text, StatusKind kind) {
  if (!disposed_ && postStatus_) postStatus_(StatusNotice{text, kind});
}

void HardwareController::setStatus(HardwareStatus status) {
  status_ = std::move(status);
  notify();
}

// ---- Start ----

QFuture<void> HardwareController::start() {
  if (disposed_) return hwReadyFuture();
  if (pendingStop_) {
    auto promise = hwPromise();
    // A start during a stop waits for it and then calls start() afresh, so the second session
    // never overlaps the first. The caller's promise follows that later start.
    hwWhenFinished(*pendingStop_, this, [this, promise](QFuture<void>) { hwForward(start(), this, promise); });
    return promise->future();
  }
  // Callers that arrive during a start share its future instead of opening a second session.
  if (pendingStart_) return *pendingStart_;
  if (started_) return hwReadyFuture();
  const int generation = ++generation_;
  setStatus(HardwareStarting{});
  auto promise = hwPromise();
  QFuture<void> future = promise->future();
  // pendingStart_ is set before startBody because startBody can finish and clear it before
  // returning. The local copy is what gets returned, so it stays valid then. The future finishes
  // without an exception even when the start fails; the failure shows in the status.
  pendingStart_ = future;
  startBody(generation, promise);
  return future;
}

void HardwareController::startBody(int generation, const std::shared_ptr<QPromise<void>>& done) {
  try {
    if (!port_) throw HardwareFailure(HardwareUnavailableReason::libraryMissing());
    if (auto reason = port_->checkLayout()) throw HardwareFailure(*reason);
    if (accepted_) {
      accepted_->load();
      // An unreadable store is reported as a failure notice but does not end the start.
      if (const std::optional<QString>& unread = accepted_->unreadReason(); unread && postStatus_)
        postStatus_(StatusNotice{QStringLiteral("%1 could not be read (%2): no controller counts as accepted, and the "
                                                "file is not saved over in this run")
                                     .arg(AcceptedDevicesStore::kFileName, *unread),
                                 StatusKind::failure});
    }
    // A stop made from within the status callback above raises generation_. The port is then not
    // started, and finishing the promise lets that stop go on.
    if (gone(generation)) {
      pendingStart_.reset();
      done->finish();
      return;
    }
    HardwareStartConfig config;
    if (presetsDir_) config.presetsDir = presetsDir_();
    if (accepted_) {
      config.userProfilesDir = accepted_->userProfilesDirectory();
      for (const AcceptedDevice& device : accepted_->accepted()) config.acceptedDeviceKeys.append(device.deviceKey);
    }
    hwWhenFinished(port_->start(config), this, [this, generation, done](QFuture<void> f) {
      try {
        hwRethrow(f);
      } catch (...) {
        startFailed(generation, std::current_exception(), done);
        return;
      }
      // Must be set before finishStart: reconcile returns at once while started_ is false, and
      // release() reads it to know that there is a session to stop.
      started_ = true;
      if (ble_ != nullptr) ble_->attachPort(port_.get(), postStatus_);
      try {
        finishStart(generation);
      } catch (...) {
        startFailed(generation, std::current_exception(), done);
        return;
      }
      pendingStart_.reset();
      done->finish();
    });
  } catch (...) {
    startFailed(generation, std::current_exception(), done);
  }
}

void HardwareController::finishStart(int generation) {
  if (gone(generation)) return;  // the stop that made it gone releases the session
  staleCommandsDiscarded_ = false;
  // Forgets which devices were checked, so each one is compared with the accepted list again in
  // the new session.
  reconciled_.clear();
  reconcile(generation);
  if (gone(generation)) return;
  // Set only after the devices are reconciled; until then engineChanged, sendFeedback and
  // setShowmanLock do nothing with the port.
  ready_ = true;
  attachIfRunning();
  readShowmanLock();
  capabilities_ = port_->capabilities();
  loadReport_ = port_->loadReport();
  // Lets each kind nothing serves be reported once more in the new session.
  reportedKinds_.clear();
  tickCount_ = 0;
  lastAppDrops_ = 0;
  startTickTimer();
  // With no engine attached the status stays at HardwareStarting; engineChanged moves it to
  // HardwareRunning once the bridge is up.
  setStatus(attachedEngine_ != 0 ? HardwareStatus(HardwareRunning{}) : HardwareStatus(HardwareStarting{}));
}

void HardwareController::startFailed(int generation, std::exception_ptr error,
                                     const std::shared_ptr<QPromise<void>>& done) {
  auto finish = [this, done] {
    pendingStart_.reset();
    done->finish();
  };
  // A newer start or stop has taken over, so neither the session nor the status is touched; only
  // the waiting promise is completed.
  if (gone(generation)) {
    finish();
    return;
  }
  // Taken before the release, so an error during cleanup is posted as its own notice and does not
  // replace the reason for the failed start.
  const HardwareUnavailableReason reason = hwReasonOfError(error);
  hwWhenFinished(release(), this, [this, generation, reason, finish](QFuture<void> f) {
    try {
      hwRethrow(f);
    } catch (...) {
      if (!disposed_)
        post(QStringLiteral("Controller session cleanup reported an error. Reconnect the controller before trying again."),
             StatusKind::failure);
    }
    if (!gone(generation)) setStatus(HardwareUnavailable{reason});
    finish();
  });
}

// ---- Bridge ----

void HardwareController::attachIfRunning() {
  const std::uintptr_t engine = port_->engineAddress();
  if (!engineRunning_ || !engineRunning_()) return;
  // An address of 0 means there is nothing to attach to, and an engine that is already attached is
  // left alone. A different one must be detached first, as engineChanged does.
  if (engine == 0 || engine == attachedEngine_) return;
  // Commands queued before the first attach of a session are thrown away, so they do not act on
  // the engine all at once. The flag is set after a successful attach and cleared by finishStart,
  // so a later engine switch does not discard again.
  if (!staleCommandsDiscarded_) port_->discardCommands();
  if (port_->attach(engine) != 0) throw HardwareFailure(HardwareUnavailableReason::bridgeRefused());
  attachedEngine_ = engine;
  staleCommandsDiscarded_ = true;
}

void HardwareController::detachBridge() {
  if (attachedEngine_ == 0 || !port_) return;
  const int status = port_->detach();
  // Cleared even when the port reports an error, so the second call, made by release() after
  // stop(), returns at once and the notice is not repeated.
  attachedEngine_ = 0;
  if (status != 0 && !disposed_) post(HardwareLabels::bridgeStopped(status), StatusKind::failure);
}

void HardwareController::engineChanged() {
  if (disposed_ || !ready_ || !started_) return;
  try {
    const bool running = engineRunning_ && engineRunning_();
    // Detaches when the engine has stopped or its address has changed; attachIfRunning then
    // connects the new one. With the same engine still running both steps do nothing and only the
    // status is set again.
    if (!running || port_->engineAddress() != attachedEngine_) detachBridge();
    attachIfRunning();
    setStatus(attachedEngine_ != 0 ? HardwareStatus(HardwareRunning{}) : HardwareStatus(HardwareStarting{}));
  } catch (...) {
    fail(std::current_exception());
  }
}

// ---- Tick ----

void HardwareController::startTickTimer() {
  // Drops an existing timer first, so at most one drives tick().
  stopTickTimer();
  tickTimer_ = new QTimer(this);
  tickTimer_->setTimerType(Qt::PreciseTimer);
  tickTimer_->setInterval(kTickMs);
  connect(tickTimer_, &QTimer::timeout, this, &HardwareController::tick);
  tickTimer_->start();
}

void HardwareController::stopTickTimer() {
  if (tickTimer_ == nullptr) return;
  tickTimer_->stop();
  tickTimer_->deleteLater();
  tickTimer_ = nullptr;
}

void HardwareController::tick() {
  if (!live()) return;
  ++tickCount_;
  bool refreshDue = (tickCount_ % kRefreshEveryTicks) == 0;
  try {
    // Without an engine the records are left undrained and only the periodic device refresh runs.
    if (attachedEngine_ == 0) {
      if (refreshDue) refreshDevices();
      return;
    }
    const std::vector<HardwareRecord>& records = port_->drainApp();
    for (const HardwareRecord& r : records) {
      // A handler called for an earlier record may have stopped the session or lost the engine, so
      // this is checked before each record and the rest are abandoned.
      if (!live() || attachedEngine_ == 0) return;
      if ((r.flags & HardwareRecord::kFlagRecordStream) != 0) {
        emit record(r);
      } else if (r.kind == 200 || r.kind == 201) {
        // Kinds 200 and 201 only mark a refresh as due; several in one batch lead to a single
        // refresh after the loop.
        refreshDue = true;
      } else {
        dispatch(r);
      }
    }
    if (!live() || attachedEngine_ == 0) return;
    const HardwareBridgeStats stats = port_->bridgeStats();
    // The dropped records may have included a 200 or 201, so a changed count forces a refresh
    // without waiting for the periodic one.
    if (stats.appRingDropped != lastAppDrops_) {
      lastAppDrops_ = stats.appRingDropped;
      refreshDevices();
    } else if (refreshDue) {
      refreshDevices();
    }
  } catch (...) {
    fail(std::current_exception());
  }
}

void HardwareController::dispatch(const HardwareRecord& r) {
  // A deck outside 0..3 becomes nullopt, and actions that need a deck are then skipped.
  const std::optional<int> deck = (r.deck >= 0 && r.deck <= 3) ? std::optional<int>(r.deck) : std::nullopt;
  const bool shift = (r.flags & HardwareRecord::kFlagShift) != 0;
  // Actions are optional: an unset function is passed over in silence, unlike the default branch
  // below, which raises HardwareActionUnconnected.
  auto call = [](const auto& fn, auto&&... args) {
    if (fn) fn(std::forward<decltype(args)>(args)...);
  };
  // Kind 100 records are control moves told apart by code. The codes are a separate number range
  // from the kinds further down: code 17 here and kind 17 there lead to different actions.
  if (r.kind == 100) {
    emit controlEvent(HardwareControlEvent::fromRecord(r));
    switch (r.code) {
      case 2:
        // The value is taken as the new range only with shift held. 0.05 passes this test but is
        // raised to 0.06 by setTempoRange. The false keeps the change from being sent back to the
        // hardware.
        if (shift && deck && r.value >= 0.05 && r.value <= 1.0) setTempoRange(*deck, r.value, false);
        break;
      case 8:
        // Each of the three EQ codes fills one band and leaves the others as nullopt, which marks
        // them as not moved.
        if (deck) call(actions_.eqChanged, *deck, r.value, std::nullopt, std::nullopt);
        break;
      case 9:
        if (deck) call(actions_.eqChanged, *deck, std::nullopt, r.value, std::nullopt);
        break;
      case 10:
        if (deck) call(actions_.eqChanged, *deck, std::nullopt, std::nullopt, r.value);
        break;
      case 11:
        if (deck) call(actions_.filterChanged, *deck, r.value);
        break;
      case 12:
        // A value of 0.5 or more counts as a press; the release is ignored, so one push triggers
        // the cue once.
        if (deck && r.index >= 0 && r.index <= 7 && r.value >= 0.5) {
          if (shift)
            call(actions_.hotCueClear, *deck, r.index);
          else
            call(actions_.hotCue, *deck, r.index);
        }
        break;
      case 17:
        if (deck) {
          beatFxDepth_ = std::clamp(r.value, 0.0, 1.0);
          // An index of -1 is treated as slot 0.
          call(actions_.fxKnobChanged, *deck, std::max(r.index, 0), beatFxDepth_);
          notify();
        }
        break;
      case 18:
        // Only the press flips the state; acting on the release too would undo it at once.
        if (deck && r.value >= 0.5) {
          const int slot = std::max(r.index, 0);
          bool value = false;
          if (slot == 0) value = beatFxEnabled_ = !beatFxEnabled_;
          if (slot == 1) value = smartCfx_ = !smartCfx_;
          call(actions_.fxToggleChanged, *deck, slot, value);
          notify();
        }
        break;
      case 23:
        // These three level codes pass false, so the shown value follows the control without the
        // output action being called.
        setMasterVolumeNorm(r.value, false);
        break;
      case 24:
        setCueMixNorm(r.value, false);
        break;
      case 25:
        setHeadphoneLevelNorm(r.value, false);
        break;
      default:
        break;
    }
    return;
  }
  if (r.kind == 215) {
    // Modes outside 0..2 are ignored, and an unchanged mode causes no signal.
    if (r.code >= 0 && r.code <= 2 && showmanLockMode_ != r.code) {
      showmanLockMode_ = r.code;
      notify();
    }
    return;
  }
  try {
    switch (r.kind) {
      case 4:
        if (deck) call(actions_.syncPressed, *deck);
        break;
      case 17:
        call(actions_.autoSetRun);
        break;
      case 18:
        call(actions_.autoSetStop);
        break;
      case 19:
        if (deck) call(actions_.loadSelectedTrack, *deck);
        break;
      case 202:
        call(actions_.browseStep, static_cast<int>(r.ticks));
        break;
      case 203:
        if (deck) call(actions_.padModeChanged, *deck, r.code);
        break;
      case 205:
        call(actions_.mixNow);
        break;
      case 206:
        call(actions_.tapTempo);
        break;
      case 213:
        call(actions_.fxControl, deck, r.code);
        break;
      default:
        if (!actions_.other) throw HardwareActionUnconnected(r.kind);
        actions_.other(r);
        break;
    }
  } catch (const HardwareActionUnconnected&) {
    emit unconnectedRecord(r);
    // The signal goes out for every such record, but the notice appears once per kind and session,
    // so a repeated control does not flood the status line.
    if (!reportedKinds_.contains(r.kind)) {
      reportedKinds_.insert(r.kind);
      post(HardwareLabels::unconnected(r.kind), StatusKind::refusal);
    }
  }
}

// ---- Devices ----

void HardwareController::refreshDevices() {
  // Handlers of the changed signal can call back in here while reconcile is running; the flag
  // stops that recursion.
  if (refreshing_) return;  // the running refresh covers this request
  refreshing_ = true;
  const int generation = generation_;
  try {
    reconcile(generation);
  } catch (...) {
    // The flag must be cleared before the exception goes on, or later refreshes would all return
    // early.
    refreshing_ = false;
    throw;
  }
  refreshing_ = false;
}

void HardwareController::reconcile(int generation) {
  for (;;) {
    // Repeated on each pass and after each revoke, because a callback may have stopped the session
    // in between.
    if (gone(generation) || !started_) return;
    const HardwareSnapshot snapshot = HardwareSnapshot::fromJson(port_->devices());
    if (!snapshot.running)
      throw HardwareFailure(
          HardwareUnavailableReason::startFailed(snapshot.error.value_or(QStringLiteral("The hardware session stopped."))));
    bool somethingChanged = false;
    for (const HardwareDevice& device : snapshot.devices) {
      // Each device id is compared once per session. This also ends the outer loop: a pass that
      // meets no new mismatch changes nothing and falls through to the return.
      if (reconciled_.contains(device.id)) continue;
      reconciled_.insert(device.id);
      if (!accepted_) continue;
      const auto& list = accepted_->accepted();
      const auto match = std::find_if(list.begin(), list.end(),
                                      [&](const AcceptedDevice& a) { return a.deviceKey == device.id; });
      if (match == list.end()) continue;
      // The candidate preset takes precedence over the current one. If it equals the accepted
      // preset, the acceptance stands; if it differs or is absent, the acceptance is withdrawn.
      const std::optional<QString> preset = device.candidatePreset ? device.candidatePreset : device.presetId;
      if (preset && match->presetId == *preset) continue;
      const int status = port_->selectPreset(static_cast<int>(device.slot), preset);
      if (status < 0)
        throw HardwareFailure(
            HardwareUnavailableReason::startFailed(QStringLiteral("Revoke changed mapping failed (%1).").arg(status)));
      // Revoked only after the port has taken the selection, so a failed call leaves the stored
      // acceptance in place. Revoking may change the list, so match is not used after this.
      accepted_->revoke(device.id);
      if (gone(generation) || !started_) return;
      somethingChanged = true;
    }
    // The snapshot predates the preset selection, so the devices are read again before being
    // published.
    if (somethingChanged) continue;
    if (devices_ != snapshot.devices) {
      devices_ = snapshot.devices;
      notify();
    }
    return;
  }
}

// ---- Failure, stop, release ----

void HardwareController::fail(std::exception_ptr error) {
  const HardwareUnavailableReason reason = hwReasonOfError(error);
  const int captured = generation_;
  hwWhenFinished(stop(), this, [this, reason, captured](QFuture<void>) {
    // stop() raises generation_ by one, so a capture of 5 expects 6 here. A start made meanwhile
    // makes it 7, and the old failure then does not overwrite the newer status. It runs after
    // stop() has set its own status, so the reason is what remains.
    if (!disposed_ && generation_ == captured + 1) setStatus(HardwareUnavailable{reason});
  });
}

QFuture<void> HardwareController::stop() {
  if (pendingStop_) return *pendingStop_;
  // Raised first, so a start still in progress finds itself outdated at its next gone() check.
  ++generation_;
  ready_ = false;
  stopTickTimer();
  detachBridge();
  auto promise = hwPromise();
  QFuture<void> future = promise->future();
  pendingStop_ = future;
  auto body = [this, promise] {
    hwWhenFinished(release(), this, [this, promise](QFuture<void> f) {
      try {
        hwRethrow(f);
        setStatus(HardwareStopped{});
      } catch (...) {
        setStatus(HardwareUnavailable{hwReasonOfError(std::current_exception())});
      }
      // Cleared before finish(), so a start() waiting on this future finds no pending stop and
      // goes ahead instead of waiting again.
      pendingStop_.reset();
      promise->finish();
    });
  };
  // The port is released only after a running start has completed, so it is not stopped in the
  // middle of starting.
  if (pendingStart_)
    hwWhenFinished(*pendingStart_, this, [body](QFuture<void>) { body(); });
  else
    body();
  return future;
}

QFuture<void> HardwareController::release() {
  stopTickTimer();
  ready_ = false;
  detachBridge();
  devices_.clear();
  showmanLockMode_.reset();
  // The port may hold a session the controller has not taken as started (a start whose own
  // completion has not run yet, or failed after the session came up).
  const bool held = started_ || (port_ && port_->hasSession());
  started_ = false;
  // Without a session there is nothing to stop, and the caller gets a finished future.
  if (!held || !port_) return hwReadyFuture();
  try {
    return port_->stop();
  } catch (...) {
    // A synchronous throw is turned into a failed future, so callers handle both kinds of failure
    // in one place.
    return hwFailedFuture(std::current_exception());
  }
}

void HardwareController::dispose() {
  if (disposed_) return;
  // Set before the stop, so that the remaining steps neither signal nor post.
  disposed_ = true;
  if (ble_ != nullptr && port_) ble_->detachPort(port_.get());
  (void)stop();
}

// ---- Feedback ----

void HardwareController::sendFeedback(int kind, bool on, int deck, int index, double value) {
  if (disposed_ || !started_ || !ready_ || !port_) return;
  port_->sendFeedback(kind, deck, index, on, value);
}

void HardwareController::sendHotCueLed(int deck, int index, bool on) {
  // Cue indices outside 0..7 are dropped.
  if (index < 0 || index > 7 || !started_ || disposed_ || !port_) return;
  port_->sendFeedback(9, deck, index, on, 0.0);
}

// ---- Tempo range ----

void HardwareController::setTempoRange(int deck, double range, bool notifyHardware) {
  if (deck < 0 || deck > 3) return;
  // NaN becomes the widest range, 1.0, and other values are held within 0.06..1.0.
  const double clamped = std::clamp(std::isnan(range) ? 1.0 : range, 0.06, 1.0);
  tempoRanges_[static_cast<std::size_t>(deck)] = clamped;
  if (notifyHardware && started_ && !disposed_ && port_) port_->sendFeedback(37, deck, -1, false, clamped);
  if (disposed_) return;
  // Deck 1 at 0.08 reads "Deck B Tempo Range: ±8%".
  post(QStringLiteral("Deck %1 Tempo Range: %2").arg(QChar(u'A' + deck)).arg(tempoRangeLabel(deck)), StatusKind::result);
  notify();
}

QString HardwareController::tempoRangeLabel(int deck) const {
  // The fraction is rounded to whole percent: 0.16 reads ±16%, while 0.5 gives 50 and reads WIDE.
  const int p = static_cast<int>(std::lround(tempoRanges_[static_cast<std::size_t>(std::clamp(deck, 0, 3))] * 100.0));
  if (p < 50) return QStringLiteral("±%1%").arg(p);
  return QStringLiteral("WIDE");
}

void HardwareController::cycleTempoRange(int deck) {
  if (deck < 0 || deck > 3) return;
  const double current = tempoRanges_[static_cast<std::size_t>(deck)];
  // Used when the current range matches no step, so 1.0 goes to 0.08. The tolerance of 0.005
  // absorbs small rounding differences. From 0.5, the last step, the index wraps around to 0.06.
  double next = 0.08;
  constexpr std::size_t n = std::size(kHwTempoRangeCycle);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(kHwTempoRangeCycle[i] - current) <= 0.005) {
      next = kHwTempoRangeCycle[(i + 1) % n];
      break;
    }
  }
  setTempoRange(deck, next, true);
}

// ---- Showman lock ----

void HardwareController::readShowmanLock() {
  const int mode = port_->showmanLock();
  if (mode < 0)
    throw HardwareFailure(HardwareUnavailableReason::startFailed(QStringLiteral("Read Showman Lock failed (%1).").arg(mode)));
  if (mode > 2) throw HardwareFormatError("Unknown Showman Lock mode");
  // showmanLockMode_ is empty after a release, so the first read of a session always differs and
  // signals.
  if (showmanLockMode_ != mode) {
    showmanLockMode_ = mode;
    notify();
  }
}

int HardwareController::setShowmanLock(int mode) {
  if (mode < 0 || mode > 2) throw ArgumentError("mode out of range 0..2");
  if (!started_ || !ready_ || disposed_) return -6;
  const int status = port_->setShowmanLock(mode);
  if (status < 0) return status;
  try {
    // Reads the mode back, so the display shows what the port reports and not what was asked for.
    // If reading fails, the session is stopped and the answer is -6, the same as when no session
    // is ready.
    readShowmanLock();
  } catch (...) {
    fail(std::current_exception());
    return -6;
  }
  return status;
}

void HardwareController::cycleShowmanLock() {
  if (showmanLockMode_ && ready_ && started_) {
    // Steps 0, 1, 2 and back to 0.
    const int answer = setShowmanLock((*showmanLockMode_ + 1) % 3);
    if (answer < 0) post(HardwareLabels::showmanChangeFailed(answer), StatusKind::failure);
    return;
  }
  post(QStringLiteral("Showman Lock is unavailable until the controller session starts."), StatusKind::refusal);
}

// ---- Beat FX ----

void HardwareController::setBeatFxEnabled(bool enabled, bool sendToApp) {
  beatFxEnabled_ = enabled;
  if (sendToApp && actions_.fxToggleChanged) actions_.fxToggleChanged(0, 0, enabled);
  notify();
}

void HardwareController::setBeatFxDepth(double depth, bool sendToApp) {
  beatFxDepth_ = std::clamp(std::isnan(depth) ? 1.0 : depth, 0.0, 1.0);
  if (sendToApp && actions_.fxKnobChanged) actions_.fxKnobChanged(0, 0, beatFxDepth_);
  notify();
}

void HardwareController::toggleSmartCfx() {
  smartCfx_ = !smartCfx_;
  if (actions_.fxToggleChanged) actions_.fxToggleChanged(0, 1, smartCfx_);
  notify();
}

void HardwareController::syncBeatFxDisplay(std::optional<int> channel, std::optional<double> divisionBeats,
                                           std::optional<int> typeIndex) {
  // Stores for display only: no action is called, so the application can report its state without
  // causing an echo. Absent arguments keep their old values.
  if (channel) beatFxChannel_ = std::clamp(*channel, 0, 2);
  if (divisionBeats) beatFxDivision_ = *divisionBeats;
  if (typeIndex) beatFxTypeIndex_ = *typeIndex;
  notify();
}

void HardwareController::cycleBeatFxChannel() {
  // Requests codes 4..6 for channels 0..2: channel 0 sends 5, and channel 2 wraps to 4.
  // beatFxChannel_ itself does not change here; syncBeatFxDisplay stores it.
  if (actions_.fxControl) actions_.fxControl(std::nullopt, (beatFxChannel_ + 1) % 3 + 4);
}

void HardwareController::stepBeatFxDivision(int step) {
  // Only the sign counts: a negative step sends 1, anything else, including 0, sends 2.
  if (actions_.fxControl) actions_.fxControl(std::nullopt, step < 0 ? 1 : 2);
}

void HardwareController::cycleBeatFxType(bool reverse) {
  if (actions_.fxControl) actions_.fxControl(std::nullopt, reverse ? 3 : 0);
}

QString HardwareController::beatFxDivisionLabel() const {
  // Tested first, because the reciprocal of 0.75 rounds to 1 and would read "1/1". Otherwise 4.0
  // reads "4B" and 0.25 reads "1/4".
  if (std::abs(beatFxDivision_ - 0.75) <= 0.01) return QStringLiteral("3/4");
  if (beatFxDivision_ >= 1.0) return QStringLiteral("%1B").arg(std::lround(beatFxDivision_));
  return QStringLiteral("1/%1").arg(std::lround(1.0 / beatFxDivision_));
}

// ---- Levels ----

bool HardwareController::setLevel(double& stored, double level, bool sendToEngine) {
  const double clamped = std::clamp(std::isnan(level) ? 1.0 : level, 0.0, 1.0);
  // Changes of at most 0.0001 are ignored to spare needless signals, but a request meant for the
  // engine always goes through, even with the value already stored.
  if (std::abs(clamped - stored) <= 0.0001 && !sendToEngine) return false;
  stored = clamped;
  return true;
}

void HardwareController::setMasterVolumeNorm(double level, bool sendToEngine) {
  if (!setLevel(masterVolume_, level, sendToEngine)) return;
  if (sendToEngine && actions_.setMasterVolumeOutput) actions_.setMasterVolumeOutput(masterVolume_);
  notify();
}

void HardwareController::setCueMixNorm(double level, bool sendToEngine) {
  if (!setLevel(cueMix_, level, sendToEngine)) return;
  if (sendToEngine && actions_.setCueMixOutput) actions_.setCueMixOutput(cueMix_);
  notify();
}

void HardwareController::setHeadphoneLevelNorm(double level, bool sendToEngine) {
  if (!setLevel(headphoneLevel_, level, sendToEngine)) return;
  if (sendToEngine && actions_.setHeadphoneLevelOutput) actions_.setHeadphoneLevelOutput(headphoneLevel_);
  notify();
}

// ---- Browse ----

void HardwareController::stepBrowseIndex(int steps, int count) {
  if (count <= 0 || steps == 0) return;
  // Held at the ends of the list: index 8 plus 5 steps in a list of 10 gives 9. The step counter
  // below rises even when the index stays put.
  selectedBrowseIndex_ = std::clamp(selectedBrowseIndex_ + steps, 0, count - 1);
  ++browseStepCount_;
  notify();
}

void HardwareController::setShowSamplesAndStems(bool value) {
  if (showSamplesAndStems_ == value) return;
  showSamplesAndStems_ = value;
  // The old index belonged to the other list, so the selection returns to the top.
  selectedBrowseIndex_ = 0;
  notify();
}

void HardwareController::setLibraryExpanded(bool value) {
  if (libraryExpanded_ == value) return;
  libraryExpanded_ = value;
  notify();
}

void HardwareController::triggerLoopIn(int deck) {
  if (actions_.setLoopIn) actions_.setLoopIn(deck);
}

void HardwareController::triggerLoopOut(int deck) {
  if (actions_.setLoopOut) actions_.setLoopOut(deck);
}

void HardwareController::triggerReloopExit(int deck) {
  if (actions_.reloopExit) actions_.reloopExit(deck);
}

}  // namespace kavrel::app
