/*
 * Loads the hardware session library and the engine's bridge, and carries records, settings and
 * status texts between them and the UI. The calls build on one another: the layout check fills in
 * both sets of function pointers, a start yields a session, attaching gives that session to the
 * engine's bridge, and the bridge must be detached before the session is stopped. Starting and
 * stopping run on a worker and report through futures, while the other calls run directly on the
 * caller's thread. The session handle and the address of the attached engine are the state that
 * decides which calls are accepted. Texts returned by a library are copied and then released with
 * a function of that same library.
 */
#include "hardware/native_hardware_port.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>

#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/ui_worker.h"
#include "hardware/hardware_future.h"
#include "state/status_notice.h"

namespace kavrel::app {

namespace {

// Copies a text returned by a library and releases it with that library's function.
std::optional<QByteArray> hwTakeText(char* text, void (*release)(char*)) {
  // Null gives nullopt and not an empty array, so callers can tell "no text" from a text of length
  // zero.
  if (text == nullptr) return std::nullopt;
  NativeReply reply(text, release);
  return reply.bytes();
}

// `source` opens the error message, as in "The hardware session returned a document that is not a
// JSON object." The error is a plain std::runtime_error, so a handler for HardwareFailure alone
// does not catch it.
QVariantMap hwDecodeObject(const QByteArray& text, const char* source) {
  std::optional<QVariantMap> map = decodeJsonObject(text);
  if (!map) throw std::runtime_error(std::string(source) + " returned a document that is not a JSON object.");
  return *map;
}

// Turns a loading failure into the reason shown to the user. Only a layout mismatch takes its
// detail along.
std::optional<HardwareUnavailableReason> hwReasonOf(const NativeLoadFailure& failure) {
  switch (failure.kind) {
    case NativeLoadFailure::Kind::LibraryMissing:
      return HardwareUnavailableReason::libraryMissing();
    case NativeLoadFailure::Kind::SymbolMissing:
      return HardwareUnavailableReason::symbolMissing();
    case NativeLoadFailure::Kind::LayoutMismatch:
      return HardwareUnavailableReason::layoutMismatch(failure.detail());
  }
  return std::nullopt;
}

// One library's layout record, zero-filled before the call; `who` names the library in the
// failure ("Hardware layout status -1").
HardwareRecordLayout hwReadLayout(std::int32_t (*read)(KavrelHwRecordLayout*), const char* who) {
  KavrelHwRecordLayout raw;
  std::memset(&raw, 0, sizeof raw);
  const std::int32_t status = read(&raw);
  if (status != 0)
    throw HardwareFailure(HardwareUnavailableReason::layoutMismatch(
        QStringLiteral("%1 layout status %2").arg(QLatin1String(who)).arg(status)));
  return {raw.layout_version, raw.command_size, raw.feedback_size, raw.raw_event_size, raw.layout_fingerprint};
}

// What the start worker hands back besides the session (which goes through the hand-off).
struct HwStartOutcome {
  // The text the library left in its error slot, or nullopt when the slot stayed null. It is used
  // only when no session was made.
  std::optional<QString> error;
};

}  // namespace

// ---- Bindings ----

HardwareSessionBindings HardwareSessionBindings::bind(NativeSymbols& s) {
  HardwareSessionBindings b;
  b.start = s.lookup<StartFn>("kavrel_hardware_session_start");
  b.stop = s.lookup<StopFn>("kavrel_hardware_session_stop");
  b.freeString = s.lookup<FreeFn>("kavrel_hardware_free_string");
  b.pollCommands = s.lookup<PollFn>("kavrel_hardware_session_poll_commands");
  b.sendFeedback = s.lookup<FeedbackFn>("kavrel_hardware_session_send_feedback");
  b.recordLayout = s.lookup<LayoutFn>("kavrel_hardware_session_record_layout");
  b.devicesJson = s.lookup<TextFn>("kavrel_hardware_session_devices_json");
  b.loadReportJson = s.lookup<TextFn>("kavrel_hardware_session_load_report_json");
  b.capabilitiesJson = s.lookup<StaticTextFn>("kavrel_hardware_session_capabilities_json");
  b.selectPreset = s.lookup<SelectPresetFn>("kavrel_hardware_session_select_preset");
  b.setShowmanLock = s.lookup<SetShowmanFn>("kavrel_hardware_session_set_showman_lock");
  b.showmanLock = s.lookup<ShowmanFn>("kavrel_hardware_session_showman_lock");
  b.lastError = s.lookup<TextFn>("kavrel_hardware_session_last_error");
  // The Bluetooth functions are looked up as optional, so a library without them still binds. Each
  // method that uses one tests its pointer for null first, and a new optional function needs the
  // same test.
  b.bleConnect = s.lookupOptional<BleConnectFn>("kavrel_hardware_session_ble_connect");
  b.bleDisconnect = s.lookupOptional<BleDisconnectFn>("kavrel_hardware_session_ble_disconnect");
  b.bleFeedPacket = s.lookupOptional<BleFeedFn>("kavrel_hardware_session_ble_feed_packet");
  b.bleDrainOutJson = s.lookupOptional<BleDrainFn>("kavrel_hardware_session_ble_drain_out_json");
  return b;
}

HardwareRecordLayout HardwareSessionBindings::readLayout() const { return hwReadLayout(recordLayout, "Hardware"); }

HwBridgeBindings HwBridgeBindings::bind(NativeSymbols& s) {
  HwBridgeBindings b;
  b.recordLayout = s.lookup<LayoutFn>("kavrel_engine_hw_record_layout");
  b.attach = s.lookup<AttachFn>("kavrel_engine_hw_bridge_attach");
  b.detach = s.lookup<DetachFn>("kavrel_engine_hw_bridge_detach");
  b.drainApp = s.lookup<DrainFn>("kavrel_engine_hw_bridge_drain_app");
  b.statsJson = s.lookup<TextFn>("kavrel_engine_hw_bridge_stats_json");
  b.freeString = s.lookup<FreeFn>("kavrel_engine_free_string");
  return b;
}

HardwareRecordLayout HwBridgeBindings::readLayout() const { return hwReadLayout(recordLayout, "Engine"); }

// ---- Port ----

NativeHardwarePort::NativeHardwarePort(std::shared_ptr<NativeLibrary> engineLibrary,
                                       std::function<std::uintptr_t()> engineAddress, NativeLoader loader)
    : engineLibrary_(std::move(engineLibrary)),
      engineAddress_(std::move(engineAddress)),
      loader_(std::move(loader)),
      anchor_(std::make_unique<QObject>()) {}

// Shared by the start worker, its completion and the port, so it outlives whichever of them ends
// first. `lock` guards `abandoned` and `handle`; `stop` is written before the worker starts and
// only read afterwards.
struct NativeHardwarePort::StartHandoff {
  std::mutex lock;
  bool abandoned = false;  // the port has gone: the worker stops the session it makes
  void* handle = nullptr;  // a session the start worker made and the port has not taken yet
  HardwareSessionBindings::StopFn stop = nullptr;
};

// Whatever moment of a start the port goes at (the application quits, the controller is rebuilt),
// no session is left running: the session it holds (its start completed) and one the start worker
// has handed over without its completion having run are stopped here; a start still running stops
// its own session when it answers. The engine's bridge reads the session, so it lets go first,
// unless its engine has gone already (its bridge went with it). A stop under way finishes on its
// worker. The continuations of the workers go with the anchor.
NativeHardwarePort::~NativeHardwarePort() {
  void* started = nullptr;
  // Marking the start abandoned and taking the handle happen under one lock. The worker therefore
  // either sees the mark and stops its own session, or has already stored the handle, which is
  // taken here. Splitting the two steps could leave a session that nobody stops.
  if (startHandoff_) {
    std::lock_guard<std::mutex> guard(startHandoff_->lock);
    startHandoff_->abandoned = true;
    started = std::exchange(startHandoff_->handle, nullptr);
  }
  if (session_ == nullptr && started == nullptr) return;
  // The remembered address is used only while it is still the current engine's address. Otherwise
  // that engine is gone, and detaching would pass a dangling pointer.
  if (bridgeEngine_ != 0 && bridge_ && engineAddress() == bridgeEngine_)
    bridge_->detach(reinterpret_cast<void*>(bridgeEngine_));
  bridgeEngine_ = 0;
  // A non-null handle can only come from a start, and a start needs a passed layout check, so the
  // bindings are present here. This stop runs on the calling thread, unlike the one in `stop()`.
  for (void* handle : {session_, started})
    if (handle != nullptr) hwBindings_->stop(handle);
  session_ = nullptr;
}

// Loads and checks once, and remembers the outcome. Later calls return the stored result, so a
// missing library stays reported for the life of the port even if it is installed meanwhile. An
// empty result means hardware can be used.
std::optional<HardwareUnavailableReason> NativeHardwarePort::checkLayout() {
  if (layoutChecked_) return layoutResult_;
  layoutChecked_ = true;
  try {
    NativeLoadResult<HardwareSessionBindings> loaded = loader_.load<HardwareSessionBindings>(
        QStringLiteral("kavrel_hardware"), [](NativeSymbols& s) { return HardwareSessionBindings::bind(s); });
    if (loaded.failure) throw NativeLoadError(*loaded.failure);
    // The engine's library was loaded by someone else and is shared, not loaded again. Without it
    // there is no bridge to bind, which counts as a missing library.
    if (!engineLibrary_)
      throw NativeLoadError(NativeLoadFailure::libraryMissing(QStringLiteral("kavrel_engine"), {}));
    NativeSymbols engineSymbols = NativeSymbols::fromLibrary(engineLibrary_);
    const HwBridgeBindings bridge = HwBridgeBindings::bind(engineSymbols);
    const HardwareRecordLayout hardware = loaded.value->readLayout();
    // Comparing the hardware layout with itself makes the equality test trivially true, so this
    // pass tests only its version and record sizes. A wrong hardware library is thus reported
    // before the engine is asked for its layout.
    if (auto mismatch = validateHardwareLayouts(hardware, hardware)) {
      layoutResult_ = mismatch;
      return layoutResult_;
    }
    const HardwareRecordLayout engine = bridge.readLayout();
    if (auto mismatch = validateHardwareLayouts(hardware, engine)) {
      layoutResult_ = mismatch;
      return layoutResult_;
    }
    // The members are filled only after both checks have passed. Other methods take an empty
    // `hwBindings_` or `bridge_` to mean that hardware cannot be used, so storing them earlier
    // would let calls through with unchecked record layouts.
    hwBindings_ = *loaded.value;
    bridge_ = bridge;
    layoutResult_.reset();
  } catch (const NativeLoadError& e) {
    layoutResult_ = hwReasonOf(e.failure());
  } catch (const HardwareFailure& e) {
    layoutResult_ = e.reason();
  }
  return layoutResult_;
}

// Reports each expected failure through the returned future instead of throwing: an unavailable
// library, an active session, or an error from the start itself. The future finishes only after
// the port has taken over the session, so `hasSession()` can be relied on from its continuation.
QFuture<void> NativeHardwarePort::start(const HardwareStartConfig& config) {
  if (auto reason = checkLayout()) return hwFailedFuture(std::make_exception_ptr(HardwareFailure(*reason)));
  // A held session, a start still running and a stop still running all block a new start. The last
  // matters because `stop()` clears `session_` at once, while the old session is still being shut
  // down on the worker.
  if (session_ != nullptr || startInProgress_ || pendingStop_)
    return hwFailedFuture(std::make_exception_ptr(StateError("Hardware session is already active.")));
  startInProgress_ = true;
  const HardwareSessionBindings::StartFn startFn = hwBindings_->start;
  const HardwareSessionBindings::FreeFn freeFn = hwBindings_->freeString;
  // The UTF-8 copies are made here and captured by value, so the pointers given to the library
  // stay valid for the whole call even if `config` is gone by then. No folder is passed on as a
  // null pointer.
  const std::optional<QByteArray> presets =
      config.presetsDir ? std::optional<QByteArray>(config.presetsDir->toUtf8()) : std::nullopt;
  const QByteArray json = config.json();
  auto handoff = std::make_shared<StartHandoff>();
  handoff->stop = hwBindings_->stop;
  startHandoff_ = handoff;
  // The worker captures function pointers, copies and the hand-off, but not `this`, because the
  // port may be destroyed while the library call is still blocking.
  QFuture<HwStartOutcome> worker = startUiWorker<HwStartOutcome>(
      [startFn, freeFn, presets, json, handoff]() -> HwStartOutcome {
        // The argument copies and the error slot live in this frame and go on every path.
        char* errorSlot = nullptr;
        void* handle = startFn(presets ? presets->constData() : nullptr, HardwareStartConfig::kTransportFlags,
                               json.constData(), &errorSlot);
        // Under the lock the worker either stops the session, because the port has gone, or leaves
        // it for the completion or the destructor to take. Exactly one side ends up responsible
        // for the handle.
        if (handle != nullptr) {
          std::lock_guard<std::mutex> guard(handoff->lock);
          if (handoff->abandoned)
            handoff->stop(handle);
          else
            handoff->handle = handle;
        }
        HwStartOutcome outcome;
        if (std::optional<QByteArray> text = hwTakeText(errorSlot, freeFn)) outcome.error = QString::fromUtf8(*text);
        return outcome;
      },
      kHardwareWorkerThreadName);
  auto promise = hwPromise();
  // Touching `this` is allowed here because the continuation is bound to `anchor_`, which the port
  // owns.
  hwWhenFinished(worker, anchor_.get(), [this, promise, handoff](QFuture<HwStartOutcome> done) {
    // Cleared before the promise finishes, so code waiting on the future may start again straight
    // away after a failure.
    startInProgress_ = false;
    // The port owns a started session from here, also when the worker failed after making it.
    void* started = nullptr;
    {
      // Exchanging the handle for null under the lock keeps the destructor from finding the same
      // session in the hand-off and stopping it twice.
      std::lock_guard<std::mutex> guard(handoff->lock);
      started = std::exchange(handoff->handle, nullptr);
    }
    // A new session has not been given to a bridge yet, so its commands may be discarded until the
    // first successful attach.
    if (started != nullptr) {
      session_ = started;
      bridgeOwnsConsumer_ = false;
    }
    try {
      // This also runs when a session was made, so that a failure of the worker still reaches the
      // caller. The port holds the session in that case, and it has to be stopped before another
      // start.
      const HwStartOutcome outcome = done.result();  // rethrows a failure of the worker itself
      if (started == nullptr) {
        const QString text = outcome.error.value_or(QStringLiteral("The hardware session returned no handle."));
        // A timeout is recognised only by the wording of the library's message. For example,
        // "hardware session start timed out in 5s; worker cancelled and detached" gives the detail
        // "5s". If that wording changes, timeouts turn into general start failures that carry the
        // whole text.
        static const QRegularExpression timeout(
            QStringLiteral("hardware session start timed out in (.*); worker cancelled and detached"));
        const QRegularExpressionMatch match = timeout.match(text);
        if (match.hasMatch()) throw HardwareFailure(HardwareUnavailableReason::startTimeout(match.captured(1)));
        throw HardwareFailure(HardwareUnavailableReason::startFailed(text));
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    // Needed after an exception as well as after success, since the future does not count as
    // finished until this call.
    promise->finish();
  });
  return promise->future();
}

// Callers that ask again during a stop get the same future, and with no session the future is
// already finished. A failed stop is reported once: the handle is given up before the worker runs,
// so a later call finds nothing to stop.
QFuture<void> NativeHardwarePort::stop() {
  if (pendingStop_) return *pendingStop_;
  // The bridge polls the session through its raw handle, so stopping the session first would leave
  // the bridge with a dead one.
  if (bridgeEngine_ != 0)
    return hwFailedFuture(std::make_exception_ptr(StateError("Detach the bridge before stopping its session.")));
  if (session_ == nullptr) return hwReadyFuture();
  // Taken out of the port before the worker runs, so that no other method can use a session that
  // is being shut down.
  void* handle = std::exchange(session_, nullptr);
  const HardwareSessionBindings::StopFn stopFn = hwBindings_->stop;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(handle);
  QFuture<std::int32_t> worker = startUiWorker<std::int32_t>(
      [stopFn, address] { return stopFn(reinterpret_cast<void*>(address)); }, kHardwareWorkerThreadName);
  auto promise = hwPromise();
  pendingStop_ = promise->future();
  hwWhenFinished(worker, anchor_.get(), [this, promise](QFuture<std::int32_t> done) {
    // Reset before the promise finishes, so a continuation of the stop can start a new session.
    pendingStop_.reset();
    try {
      const std::int32_t status = done.result();
      if (status != 0)
        throw HardwareFailure(HardwareUnavailableReason::startFailed(
            QStringLiteral("The hardware session stopped with status %1.").arg(status)));
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return promise->future();
}

// The guard for calls that need a running session. It throws, while feedback and the Bluetooth
// calls test the handle themselves and answer without an error.
void* NativeHardwarePort::session() const {
  if (session_ == nullptr) throw StateError("Hardware session is stopped.");
  return session_;
}

const HardwareSessionBindings& NativeHardwarePort::sessionBindings() const {
  if (!hwBindings_) throw StateError("Hardware session is stopped.");
  return *hwBindings_;
}

// Hands the engine the session along with the hardware library's poll, feedback and layout
// functions, so the two libraries then exchange records without the UI. Calling it in the wrong
// state throws, whereas a refusal by the engine comes back as a nonzero status and changes nothing
// here.
int NativeHardwarePort::attach(std::uintptr_t engine) {
  if (bridgeEngine_ != 0) throw StateError("The bridge already owns this session.");
  if (!bridge_) throw StateError("Hardware session is stopped.");
  const HardwareSessionBindings& b = sessionBindings();
  const std::int32_t status =
      bridge_->attach(reinterpret_cast<void*>(engine), session(), b.pollCommands, b.sendFeedback, b.recordLayout);
  if (status == 0) {
    // The address is kept because detaching, draining and the destructor must address the engine
    // that was attached, even if the current one changes. The consumer mark outlasts a detach and
    // is cleared only when a new session starts.
    bridgeEngine_ = engine;
    bridgeOwnsConsumer_ = true;
  }
  return status;
}

// Without an attached engine this returns 0, so it can be called repeatedly. The engine is
// forgotten whatever status comes back, which also lifts the block on `stop()`.
int NativeHardwarePort::detach() {
  if (bridgeEngine_ == 0 || !bridge_) return 0;
  const std::int32_t status = bridge_->detach(reinterpret_cast<void*>(bridgeEngine_));
  bridgeEngine_ = 0;
  return status;
}

// Empties the session's command queue before an attach, so that the bridge does not receive old
// presses. Once a bridge has been attached to the session this throws, because two readers would
// take commands from each other.
void NativeHardwarePort::discardCommands() {
  if (bridgeOwnsConsumer_) throw StateError("The bridge owns the command consumer for this session.");
  const HardwareSessionBindings& b = sessionBindings();
  std::vector<KavrelHwCommand> buffer(kDrainCapacity);
  for (int polls = 0;; ++polls) {
    // A controller that keeps sending could refill the queue as fast as it is read, so the number
    // of polls is limited and the UI thread cannot loop here forever.
    if (polls >= kDiscardPollLimit)
      throw HardwareFailure(
          HardwareUnavailableReason::startFailed(QStringLiteral("The controller command queue did not drain before attach.")));
    const std::int32_t count = b.pollCommands(session(), buffer.data(), kDrainCapacity);
    if (count < 0)
      throw HardwareFailure(
          HardwareUnavailableReason::startFailed(QStringLiteral("Discard controller commands failed (%1).").arg(count)));
    // A batch that does not fill the buffer means the queue has run empty. A full one may have
    // left more behind, so the loop polls again.
    if (static_cast<std::uint32_t>(count) < kDrainCapacity) return;
  }
}

const std::vector<HardwareRecord>& NativeHardwarePort::drainApp() {
  // Cleared before the early return, so a detached port gives an empty list and not the records of
  // the last drain. The returned reference is to this same vector, so a caller that keeps records
  // must copy them.
  drained_.clear();
  if (bridgeEngine_ == 0 || !bridge_) return drained_;
  // One buffer for the life of the port: the tick drains every 4 ms.
  if (drainBuffer_.empty()) drainBuffer_.resize(kDrainCapacity);
  const std::int32_t count = bridge_->drainApp(reinterpret_cast<void*>(bridgeEngine_), drainBuffer_.data(), kDrainCapacity);
  // The count bounds the reads from the buffer below, so one outside 0..kDrainCapacity is rejected
  // before any record is touched.
  if (count < 0 || count > static_cast<std::int32_t>(kDrainCapacity))
    throw HardwareFailure(
        HardwareUnavailableReason::startFailed(QStringLiteral("Drain controller events failed (%1).").arg(count)));
  drained_.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i)
    drained_.push_back(HardwareRecord::fromBytes(reinterpret_cast<const unsigned char*>(&drainBuffer_[static_cast<std::size_t>(i)])));
  return drained_;
}

// Returns -1 without a session instead of throwing, so feedback may be sent at any time. Otherwise
// the result is the library's own status for the single record.
int NativeHardwarePort::sendFeedback(int kind, int deck, int index, bool on, double value) {
  if (session_ == nullptr || !hwBindings_) return -1;
  KavrelHwFeedback record;
  // Clears padding bytes too, so no stray memory crosses into the library.
  std::memset(&record, 0, sizeof record);
  record.kind = static_cast<std::uint16_t>(kind);
  record.flags = on ? 1 : 0;
  // The casts keep the low bits, so "none" becomes all ones: deck -1 is sent as 255, and index -1
  // as 65535.
  record.deck = static_cast<std::uint8_t>(deck);
  record.reserved = 0;
  record.index = static_cast<std::uint16_t>(static_cast<std::int16_t>(index));
  record.value = value;
  return hwBindings_->sendFeedback(session_, &record, 1);
}

int NativeHardwarePort::selectPreset(int slot, const std::optional<QString>& presetId) {
  // The library takes a signed 16-bit slot. Without this check 40000 would arrive as -25536.
  if (slot < 0 || slot > 32767) throw ArgumentError("slot out of range 0..32767");
  const HardwareSessionBindings& b = sessionBindings();
  void* s = session();
  // The copy must live until the call returns, because only its pointer is passed. No preset id is
  // sent as null, which is distinct from an empty text.
  const std::optional<QByteArray> id = presetId ? std::optional<QByteArray>(presetId->toUtf8()) : std::nullopt;
  return b.selectPreset(s, static_cast<std::int16_t>(slot), id ? id->constData() : nullptr, 0);
}

int NativeHardwarePort::showmanLock() { return sessionBindings().showmanLock(session()); }

int NativeHardwarePort::setShowmanLock(int mode) {
  if (mode < 0 || mode > 2) throw ArgumentError("mode out of range 0..2");
  return sessionBindings().setShowmanLock(session(), static_cast<std::uint8_t>(mode));
}

// Releases through `hwBindings_` without testing it, so callers must go through
// `sessionBindings()` first, as the three below do.
QVariantMap NativeHardwarePort::takeHardwareObject(char* text) const {
  std::optional<QByteArray> bytes = hwTakeText(text, hwBindings_->freeString);
  if (!bytes) throw HardwareFailure(HardwareUnavailableReason::startFailed(QStringLiteral("The hardware session returned no data.")));
  return hwDecodeObject(*bytes, "The hardware session");
}

QVariantMap NativeHardwarePort::devices() {
  const HardwareSessionBindings& b = sessionBindings();
  return takeHardwareObject(b.devicesJson(session()));
}

// Needs the bindings but no session, so it also answers before a start and after a stop.
QVariantMap NativeHardwarePort::capabilities() {
  const HardwareSessionBindings& b = sessionBindings();
  return takeHardwareObject(b.capabilitiesJson());
}

QVariantMap NativeHardwarePort::loadReport() {
  const HardwareSessionBindings& b = sessionBindings();
  return takeHardwareObject(b.loadReportJson(session()));
}

HardwareBridgeStats NativeHardwarePort::bridgeStats() {
  if (!bridge_) throw StateError("Hardware session is stopped.");
  // Falls back to the current engine when none is attached, so the statistics can also be read
  // before an attach and after a detach.
  const std::uintptr_t engine = bridgeEngine_ != 0 ? bridgeEngine_ : engineAddress();
  // The text belongs to the engine library and is released with the engine's function, not with
  // the one of the hardware library.
  std::optional<QByteArray> bytes = hwTakeText(bridge_->statsJson(reinterpret_cast<void*>(engine)), bridge_->freeString);
  if (!bytes) throw HardwareFailure(HardwareUnavailableReason::startFailed(QStringLiteral("The controller bridge returned no data.")));
  return statsReader_.read(std::move(*bytes), "The controller bridge");
}

int NativeHardwarePort::bleConnect(const QString& id, const QString& name) {
  if (session_ == nullptr || !hwBindings_ || hwBindings_->bleConnect == nullptr) return -1;
  const QByteArray idText = id.toUtf8();
  const QByteArray nameText = name.toUtf8();
  return hwBindings_->bleConnect(session_, idText.constData(), nameText.constData());
}

int NativeHardwarePort::bleDisconnect(const QString& id) {
  if (session_ == nullptr || !hwBindings_ || hwBindings_->bleDisconnect == nullptr) return -1;
  const QByteArray idText = id.toUtf8();
  return hwBindings_->bleDisconnect(session_, idText.constData());
}

int NativeHardwarePort::bleFeedPacket(const QString& id, const QByteArray& bytes, std::uint64_t timestampUs) {
  if (session_ == nullptr || !hwBindings_ || hwBindings_->bleFeedPacket == nullptr) return -1;
  // An empty packet is refused here, so the library always gets a valid data pointer and a length
  // of at least 1.
  if (bytes.isEmpty()) return -1;
  const QByteArray idText = id.toUtf8();
  const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());  // exactly the packet's length
  return hwBindings_->bleFeedPacket(session_, idText.constData(), copy.data(), static_cast<std::intptr_t>(copy.size()),
                                    timestampUs);
}

// Expects an array of byte arrays: [[144,60,127],[]] gives one packet of three bytes, as empty
// entries and entries that are not arrays are skipped. No session, no text or text of another
// shape gives an empty list.
QList<QByteArray> NativeHardwarePort::bleDrainOutboundPackets(const QString& id) {
  QList<QByteArray> packets;
  if (session_ == nullptr || !hwBindings_ || hwBindings_->bleDrainOutJson == nullptr) return packets;
  const QByteArray idText = id.toUtf8();
  std::optional<QByteArray> text = hwTakeText(hwBindings_->bleDrainOutJson(session_, idText.constData()), hwBindings_->freeString);
  if (!text) return packets;
  // With the last argument false the parser does not throw on bad text but returns a discarded
  // value, which the next line tests.
  const nlohmann::json doc = nlohmann::json::parse(text->constData(), text->constData() + text->size(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return packets;
  for (const nlohmann::json& element : doc) {
    if (!element.is_array() || element.empty()) continue;
    QByteArray packet;
    packet.reserve(static_cast<qsizetype>(element.size()));
    for (const nlohmann::json& number : element) {
      // A packet with a gap would be a different MIDI message, so a value that is not a number
      // ends the whole drain with an error and no packets are returned.
      if (!number.is_number()) throw std::runtime_error("Bluetooth MIDI packet holds a value that is not a number");
      // JSON numbers may be held as floating, unsigned or signed values, so each is read by its
      // own type: 144.0 and 144 both give 144. Only the low eight bits are then kept, so 300
      // becomes 44.
      const std::int64_t value = number.is_number_float() ? static_cast<std::int64_t>(number.get<double>())
                                                          : (number.is_number_unsigned()
                                                                 ? static_cast<std::int64_t>(number.get<std::uint64_t>())
                                                                 : number.get<std::int64_t>());
      packet.append(static_cast<char>(value & 0xFF));
    }
    packets.append(packet);
  }
  return packets;
}

// ---- Construction and the presets folder ----

std::unique_ptr<NativeHardwarePort> createHardwarePort(const KavrelBindings& bindings, NativeLoader loader) {
  // Without an engine table the port is still created, and its layout check then reports the
  // library as missing.
  const NativeEngineTable* table = bindings.engineTable();
  std::shared_ptr<NativeLibrary> library = table != nullptr ? table->library : nullptr;
  const KavrelBindings* source = &bindings;
  // The callback asks for the engine handle on each call, which lets the port notice that the
  // engine has changed. It holds a plain pointer, so `bindings` must outlive the port.
  return std::make_unique<NativeHardwarePort>(
      std::move(library), [source] { return reinterpret_cast<std::uintptr_t>(source->engineHandle()); }, std::move(loader));
}

namespace {

// Searches subfolders as well and stops at the first match. The ending is compared in lower case,
// so "Deck.TOML" counts; symbolic links do not.
bool hwFolderHoldsToml(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.isDir()) return false;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.toLower().endsWith(QStringLiteral(".toml")) && it.fileInfo().isFile()) return true;
  }
  return false;
}

}  // namespace

// The first candidate that holds a preset wins, so the order is the priority: folders beside the
// executable come before those relative to the working directory. An empty or missing folder is
// passed over. With "/opt/app/bin" the first candidate comes out as
// "/opt/app/share/kavreldj/presets/controllers".
std::optional<QString> resolveControllerPresetsDir(const QString& executableDir) {
  const QStringList candidates = {
      executableDir + QStringLiteral("/../share/kavreldj/presets/controllers"),
      executableDir + QStringLiteral("/share/kavreldj/presets/controllers"),
      QStringLiteral("assets/presets/controllers"),
      QStringLiteral("apps/kavrel-app/assets/presets/controllers"),
      QStringLiteral("presets/controllers"),
      QStringLiteral("../../presets/controllers"),
      QStringLiteral("../../../presets/controllers"),
  };
  for (const QString& candidate : candidates)
    if (hwFolderHoldsToml(candidate)) return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
  return std::nullopt;
}

std::optional<QString> resolveControllerPresetsDir() {
  return resolveControllerPresetsDir(NativeLoader().executableDir());
}

}  // namespace kavrel::app
