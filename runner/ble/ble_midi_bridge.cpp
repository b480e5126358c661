/*
 * Turns the UI's method calls into steps on a BleCentral and the central's events into messages
 * back to the UI. A connection advances event by event: link, service, characteristic, then a read
 * and a subscription, and it counts as connected once notifications are on. Sets and maps keyed by
 * peripheral id hold this progress, and the snapshot sent after changes is built from them.
 * Outgoing packets wait in a queue per peripheral, drained when packets are added, when a write is
 * confirmed and when the central has room again. Nothing is locked, so calls and events must share
 * one thread.
 */
#include "ble/ble_midi_bridge.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <ctime>
#include <utility>

#include "ble/bluetooth_settings_launcher.h"
#include "ble/qt_ble_central.h"

namespace kavrel::runner {

namespace {

// These texts go to the UI as "bluetoothState". The return after the switch covers a value outside
// the enumerators.
const char* bleStateText(BleCentralState state) {
  switch (state) {
    case BleCentralState::unknown: return "unknown";
    case BleCentralState::resetting: return "resetting";
    case BleCentralState::unsupported: return "unsupported";
    case BleCentralState::unauthorized: return "unauthorized";
    case BleCentralState::poweredOff: return "poweredOff";
    case BleCentralState::poweredOn: return "poweredOn";
  }
  return "unknown";
}

// A non-empty "id" string of a map argument.
std::optional<QString> bleArgumentId(const QVariant& arguments) {
  if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = arguments.toMap();
  const auto it = map.constFind(QStringLiteral("id"));
  // The type must match exactly: a number would otherwise pass, since toString() turns 5 into "5".
  if (it == map.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  QString id = it->toString();
  if (id.isEmpty()) return std::nullopt;
  return id;
}

// The canonical id form of a UUID text, or nothing when it is not a UUID.
std::optional<QString> bleCanonicalId(const QString& text) {
  // fromString accepts either letter case, with or without braces, so
  // "{7772e5db-3868-4112-a1a9-f2669d106bf3}" comes out as "7772E5DB-3868-4112-A1A9-F2669D106BF3".
  // The all-zero UUID counts as null and is refused like malformed text.
  const QUuid uuid = QUuid::fromString(text);
  if (uuid.isNull()) return std::nullopt;
  return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// The monotonic clock does not jump when the wall clock is set, so differences between two values
// are usable but a single value is no date. 12 s and 345678901 ns give 12345678. The cast comes
// before the multiplication so that the product is computed in 64 bits.
qint64 bleMonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

QByteArray KavrelBleMidiBridge::flx4HandshakeBlePacket() {
  static const unsigned char bytes[] = {0x80, 0x80, 0xF0, 0x00, 0x40, 0x05, 0x00, 0x00,
                                        0x04, 0x05, 0x00, 0x50, 0x02, 0x80, 0xF7};
  // The length is passed explicitly because the zero bytes inside would end a C string early.
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

KavrelBleMidiBridge::KavrelBleMidiBridge(BleCentralFactory makeCentral, BluetoothSettingsOpener openSettings,
                                         QString settingsFile)
    : makeCentral_(std::move(makeCentral)), openSettings_(std::move(openSettings)), settingsFile_(std::move(settingsFile)) {}

// The installed handler captures `this`, so it has to come off the channels before the bridge goes
// away. The channels must still exist at this point.
KavrelBleMidiBridge::~KavrelBleMidiBridge() { registerOn(nullptr); }

KavrelBleMidiBridge& KavrelBleMidiBridge::shared() {
  // Never released: the central's callbacks may still be queued when the event loop ends.
  static const QString settingsFile =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/KavrelDJ/runner.ini");
  // The bridge and its central get the same INI file: the bridge keeps the remembered id there and
  // the central the addresses, which together let a later run find the device again. The path is
  // static, so the lambda can use it without a capture.
  static KavrelBleMidiBridge* bridge = new KavrelBleMidiBridge(
      [](BleCentralEvents& events) { return std::make_unique<QtBleCentral>(events, settingsFile); },
      [] { return openBluetoothSettings(); }, settingsFile);
  return *bridge;
}

void KavrelBleMidiBridge::registerOn(app::KavrelChannels* channels) {
  const QString name = QString::fromLatin1(app::kKavrelBleMidiChannel);
  // The old channels get an empty handler first, or they would go on calling into this bridge.
  // Registering the same channels again just replaces the handler.
  if (channels_ != nullptr && channels_ != channels) channels_->setHandler(name, {});
  channels_ = channels;
  if (channels_ == nullptr) return;
  channels_->setHandler(name, [this](const QString& method, const QVariant& arguments, app::KavrelMethodReply reply) {
    handleMethodCall(method, arguments, reply);
  });
}

// Each branch calls `reply` exactly once, before returning. Results that take longer, such as a
// finished connection, reach the UI later through send().
void KavrelBleMidiBridge::handleMethodCall(const QString& method, const QVariant& arguments,
                                           const app::KavrelMethodReply& reply) {
  using app::KavrelMethodResult;
  if (method == QLatin1String("isSupported")) {
    reply(KavrelMethodResult::success(true));
  } else if (method == QLatin1String("state")) {
    // Asking for the state makes no central; until a scan or a connect has made one, the snapshot
    // reads "idle".
    if (central_) seedKnownPeripherals();
    reply(KavrelMethodResult::success(snapshotPayload()));
  } else if (method == QLatin1String("startScan")) {
    ensureCentral();
    // The wish is recorded whatever the power state: if Bluetooth is not on yet,
    // centralStateChanged begins the scan later.
    pendingScan_ = true;
    if (poweredOn()) beginScan();
    reply(KavrelMethodResult::success(snapshotPayload()));
  } else if (method == QLatin1String("stopScan")) {
    // Clearing the wish matters even when no scan runs, as a pending one would otherwise start at
    // the next power-on.
    pendingScan_ = false;
    if (central_ && isScanning_) {
      central_->stopScan();
      isScanning_ = false;
    }
    sendState();
    reply(KavrelMethodResult::success(true));
  } else if (method == QLatin1String("connect")) {
    const std::optional<QString> id = bleArgumentId(arguments);
    if (!id) {
      reply(KavrelMethodResult::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Missing peripheral id")));
      return;
    }
    ensureCentral();
    if (poweredOn()) {
      connectPeripheral(*id);
      reply(KavrelMethodResult::success(true));
    } else {
      // One id waits at a time: a second "connect" before power-on replaces the first. The reply
      // false tells the UI that the attempt is only pending.
      pendingConnectId_ = *id;
      reply(KavrelMethodResult::success(false));
    }
  } else if (method == QLatin1String("disconnect")) {
    const std::optional<QString> id = bleArgumentId(arguments);
    if (!id) {
      reply(KavrelMethodResult::success(false));
      return;
    }
    // An empty optional is unequal to any string, so nothing happens when no peripheral is
    // remembered.
    if (rememberedId() == *id) forgetRemembered();
    // The subscription is forgotten before the system reports the closed link, so a clean close
    // sends no "onDisconnected".
    connectingIds_.erase(*id);
    connectedIds_.erase(*id);
    midiChars_.erase(*id);
    outboundQueues_.erase(*id);
    if (central_ && discoveredPeripherals_.count(*id) != 0) central_->cancelConnection(*id);
    sendState();
    reply(KavrelMethodResult::success(true));
  } else if (method == QLatin1String("sendPackets")) {
    // The number is how many packets were accepted into the queue, not how many have been written.
    reply(KavrelMethodResult::success(static_cast<qint64>(queuePackets(arguments))));
  } else if (method == QLatin1String("openSystemBluetoothMidi")) {
    // The opener is tested first because calling an empty std::function throws.
    if (openSettings_ && openSettings_())
      reply(KavrelMethodResult::success(true));
    else
      reply(KavrelMethodResult::error(QStringLiteral("UNAVAILABLE"),
                                      QStringLiteral("Could not open system Bluetooth MIDI setup.")));
  } else {
    reply(KavrelMethodResult::notImplemented());
  }
}

// The set is sorted by id, so the devices keep a stable order however they were discovered. A
// device without a usable signal reading is listed with kDefaultRssi, -60.
QVariantMap KavrelBleMidiBridge::snapshotPayload() const {
  QVariantList devices;
  for (const QString& id : discoveredPeripherals_) {
    const auto rssi = discoveredRssi_.find(id);
    devices.append(QVariantMap{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), displayName(id, true)},
        {QStringLiteral("rssi"), static_cast<qint64>(rssi != discoveredRssi_.end() ? rssi->second : kDefaultRssi)},
        {QStringLiteral("connected"), connectedIds_.count(id) != 0},
        {QStringLiteral("connecting"), connectingIds_.count(id) != 0},
    });
  }
  QVariantList connected;
  for (const QString& id : connectedIds_) connected.append(id);
  return QVariantMap{
      {QStringLiteral("bluetoothState"), QString::fromLatin1(central_ ? bleStateText(central_->state()) : "idle")},
      {QStringLiteral("scanning"), isScanning_},
      {QStringLiteral("devices"), devices},
      {QStringLiteral("connectedIds"), connected},
  };
}

BleCentral& KavrelBleMidiBridge::ensureCentral() {
  // While the factory runs, central_ is still null, so an event raised from inside it finds no
  // central. The null tests in the event handlers cover that case.
  if (!central_) central_ = makeCentral_(*this);
  return *central_;
}

bool KavrelBleMidiBridge::poweredOn() const { return central_ && central_->state() == BleCentralState::poweredOn; }

// Adds devices that can be offered without an advertisement: those already connected and the
// remembered one. It sends no state itself; the callers do so afterwards. Names are filled in only
// where none is stored, so an advertised name is kept.
void KavrelBleMidiBridge::seedKnownPeripherals() {
  if (!poweredOn()) return;
  for (const BleKnownPeripheral& p : central_->connectedMidiPeripherals()) {
    discoveredPeripherals_.insert(p.id);
    if (discoveredNames_.count(p.id) == 0)
      discoveredNames_[p.id] = p.name.isEmpty() ? QString::fromLatin1(kDefaultName) : p.name;
  }
  const std::optional<QString> remembered = rememberedId();
  if (!remembered) return;
  // The fallback name contains "FLX4", so a remembered peripheral without a system name still gets
  // the handshake in midiNotificationStateChanged, unless an advertisement has replaced the name
  // by then.
  if (const std::optional<BleKnownPeripheral> p = central_->retrievePeripheral(*remembered)) {
    discoveredPeripherals_.insert(p->id);
    if (discoveredNames_.count(p->id) == 0)
      discoveredNames_[p->id] = p->name.isEmpty() ? QStringLiteral("DDJ-FLX4") : p->name;
  }
}

// Needs a central that is powered on, which both callers check. When a scan already runs, it only
// seeds and sends the state.
void KavrelBleMidiBridge::beginScan() {
  seedKnownPeripherals();
  if (!isScanning_) {
    central_->startScan();
    isScanning_ = true;
  }
  sendState();
}

void KavrelBleMidiBridge::connectPeripheral(const QString& rawId) {
  QString id = rawId;
  // A listed id is used as it stands. Another one is brought to canonical form and looked up in
  // the central, so a lower-case UUID can still lead to a known device; after that the central's
  // own form of the id is used.
  if (discoveredPeripherals_.count(id) == 0) {
    const std::optional<QString> canonical = bleCanonicalId(rawId);
    if (!canonical) return;
    const std::optional<BleKnownPeripheral> p = central_->retrievePeripheral(*canonical);
    if (!p) return;
    id = p->id;
    discoveredPeripherals_.insert(id);
  }
  // pendingScan_ is left alone here, so the scan can begin again at a later power-on.
  if (isScanning_) {
    central_->stopScan();
    isScanning_ = false;
  }
  // Marked before the call because the central may report a failure from inside connect();
  // peripheralConnectFailed then removes the mark. Inserted afterwards, it would stay behind.
  connectingIds_.insert(id);
  central_->connect(id);
  sendState();
}

int KavrelBleMidiBridge::queuePackets(const QVariant& arguments) {
  const std::optional<QString> id = bleArgumentId(arguments);
  if (!id) return 0;
  const QVariant packets = arguments.toMap().value(QStringLiteral("packets"));
  if (packets.typeId() != QMetaType::QVariantList) return 0;
  // The list is checked as a whole before anything is queued: one element that is not a byte array
  // rejects all of them with 0.
  const QVariantList list = packets.toList();
  for (const QVariant& packet : list)
    if (packet.typeId() != QMetaType::QByteArray) return 0;
  // A discovered characteristic is enough; the subscription need not be confirmed, so packets can
  // be queued before "onConnected".
  if (discoveredPeripherals_.count(*id) == 0 || !central_ || !central_->isConnected(*id) || midiChars_.count(*id) == 0)
    return 0;
  std::deque<QByteArray>& queue = outboundQueues_[*id];
  int count = 0;
  for (const QVariant& packet : list) {
    QByteArray bytes = packet.toByteArray();
    if (bytes.isEmpty()) continue;
    // A full queue gives up its oldest packet in favour of the newest. The dropped ones remain in
    // the count: if nothing can be written yet, 100 packets put into an empty queue return 100 and
    // leave the last 96.
    if (queue.size() >= static_cast<size_t>(kOutboundQueueLimit)) queue.pop_front();
    queue.push_back(std::move(bytes));
    ++count;
  }
  drainOutbound(*id);
  return count;
}

// Writes as much as the link takes now and leaves the rest for a later event. With room for 4
// writes without response and 6 packets queued, 4 go out and 2 wait for
// readyToWriteWithoutResponse.
void KavrelBleMidiBridge::drainOutbound(const QString& id) {
  if (!central_ || !central_->isConnected(id)) return;
  const auto characteristic = midiChars_.find(id);
  const auto queue = outboundQueues_.find(id);
  if (characteristic == midiChars_.end() || queue == outboundQueues_.end() || queue->second.empty()) return;
  const bool withResponse = !characteristic->second.writeWithoutResponse;
  while (!queue->second.empty()) {
    if (!withResponse && !central_->canWriteWithoutResponse(id)) break;
    // The packet leaves the queue before it is written, so a drain entered from inside writeMidi
    // cannot send it a second time.
    const QByteArray packet = std::move(queue->second.front());
    queue->second.pop_front();
    central_->writeMidi(id, packet, withResponse);
    // With response, one packet goes out per call; midiWriteConfirmed drains the next.
    if (withResponse) break;
  }
}

// The stored name comes first, then the central's if the caller allows asking it, then the
// default. The result is therefore never empty.
QString KavrelBleMidiBridge::displayName(const QString& id, bool withPeripheralName) const {
  const auto stored = discoveredNames_.find(id);
  if (stored != discoveredNames_.end() && !stored->second.isEmpty()) return stored->second;
  if (withPeripheralName && central_) {
    const QString own = central_->peripheralName(id);
    if (!own.isEmpty()) return own;
  }
  return QString::fromLatin1(kDefaultName);
}

std::optional<QString> KavrelBleMidiBridge::rememberedId() const {
  const QSettings settings(settingsFile_, QSettings::IniFormat);
  const QVariant value = settings.value(QString::fromLatin1(kRememberedKey));
  // The settings file can be edited by hand, so a value that is not a string or not a UUID counts
  // as nothing remembered.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return bleCanonicalId(value.toString());
}

void KavrelBleMidiBridge::setRemembered(const QString& id) {
  QSettings settings(settingsFile_, QSettings::IniFormat);
  settings.setValue(QString::fromLatin1(kRememberedKey), id);
  // Written out at once, so the id is kept even if the process ends abruptly.
  settings.sync();
}

void KavrelBleMidiBridge::forgetRemembered() {
  QSettings settings(settingsFile_, QSettings::IniFormat);
  settings.remove(QString::fromLatin1(kRememberedKey));
  settings.sync();
}

void KavrelBleMidiBridge::send(const char* method, const QVariant& arguments) {
  if (channels_ == nullptr) return;
  channels_->invokeUi(QString::fromLatin1(app::kKavrelBleMidiChannel), QString::fromLatin1(method), arguments);
}

void KavrelBleMidiBridge::sendState() { send("onState", snapshotPayload()); }

void KavrelBleMidiBridge::sendDisconnected(const QString& id, const QString& name, const std::optional<QString>& error) {
  QVariantMap payload{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
  // The key is left out when there is no error, so the UI tells a plain close by its absence.
  if (error) payload.insert(QStringLiteral("error"), *error);
  send("onDisconnected", payload);
}

void KavrelBleMidiBridge::centralStateChanged() {
  if (poweredOn()) {
    seedKnownPeripherals();
    // A waiting connect goes before a waiting scan, since connecting would stop the scan anyway.
    // The id is taken out before use, so it is tried once and not at every power-on.
    if (pendingConnectId_) {
      const QString id = *std::exchange(pendingConnectId_, std::nullopt);
      connectPeripheral(id);
    } else if (pendingScan_) {
      beginScan();
    }
  } else {
    // `pendingScan_` stays, so a requested scan starts again when Bluetooth turns on.
    isScanning_ = false;
    // The links are lost together with the radio, so the bridge drops their state itself and tells
    // the UI about each connected device. The discovered devices stay listed.
    connectingIds_.clear();
    for (const QString& id : connectedIds_) sendDisconnected(id, displayName(id, false), std::nullopt);
    connectedIds_.clear();
    midiChars_.clear();
    outboundQueues_.clear();
  }
  sendState();
}

void KavrelBleMidiBridge::peripheralDiscovered(const QString& id, const QString& advertisedName, int rssi) {
  discoveredPeripherals_.insert(id);
  QString name = advertisedName;
  if (name.isEmpty() && central_) name = central_->peripheralName(id);
  discoveredNames_[id] = name.isEmpty() ? QString::fromLatin1(kDefaultName) : name;
  // Only -119 to -1 counts as a reading. Another value, such as 0, leaves the previous reading in
  // place, or the -60 of the snapshot if there was none.
  if (rssi >= -119 && rssi <= -1) discoveredRssi_[id] = rssi;
  sendState();
}

void KavrelBleMidiBridge::peripheralConnected(const QString& id) {
  // The id stays in connectingIds_: for the UI the device is still connecting until notifications
  // are on.
  if (central_) central_->discoverMidiService(id);
  sendState();
}

void KavrelBleMidiBridge::peripheralConnectFailed(const QString& id, const std::optional<QString>& error) {
  connectingIds_.erase(id);
  connectedIds_.erase(id);
  midiChars_.erase(id);
  sendDisconnected(id, displayName(id, true), error ? error : QStringLiteral("Connection failed"));
  sendState();
}

void KavrelBleMidiBridge::peripheralDisconnected(const QString& id, const std::optional<QString>& error) {
  connectingIds_.erase(id);
  const bool wasConnected = connectedIds_.erase(id) != 0;
  midiChars_.erase(id);
  outboundQueues_.erase(id);
  // "disconnect" has already erased the id, so its close without an error stays silent here. A
  // close that carries an error is reported even for a device that never got as far as connected.
  if (wasConnected || error) sendDisconnected(id, displayName(id, true), error);
  sendState();
}

void KavrelBleMidiBridge::discoveryStepFailed(const QString& id, const QString& error) {
  // The link is closed although it works, as it is of no use without the service. While the id is
  // not in connectedIds_, the close that follows without an error adds no second "onDisconnected".
  if (central_) central_->cancelConnection(id);
  connectingIds_.erase(id);
  sendDisconnected(id, displayName(id, false), error);
  sendState();
}

void KavrelBleMidiBridge::midiServiceDiscovered(const QString& id, const std::optional<QString>& error, bool found) {
  if (error) {
    discoveryStepFailed(id, *error);
    return;
  }
  if (found && central_) central_->discoverMidiCharacteristic(id);
}

void KavrelBleMidiBridge::midiCharacteristicDiscovered(const QString& id, const std::optional<QString>& error, bool found,
                                                       bool writeWithoutResponse) {
  if (error) {
    discoveryStepFailed(id, *error);
    return;
  }
  if (!found || !central_) return;
  // Stored before the two calls because the central may answer from inside them: a subscription
  // that fails at once has to find this entry and erase it.
  midiChars_[id] = MidiCharacteristic{writeWithoutResponse};
  central_->readMidiCharacteristic(id);
  central_->subscribeMidiCharacteristic(id);
}

void KavrelBleMidiBridge::midiNotificationStateChanged(const QString& id, const std::optional<QString>& error,
                                                       bool notifying) {
  // The subscription result ends the connecting phase in either case. Only a confirmed
  // subscription makes the device connected and remembered.
  const QString name = displayName(id, true);
  connectingIds_.erase(id);
  if (error) {
    if (central_) central_->cancelConnection(id);
    connectedIds_.erase(id);
    midiChars_.erase(id);
    sendDisconnected(id, name, error);
  } else if (notifying) {
    connectedIds_.insert(id);
    setRemembered(id);
    // The comparison ignores letter case, so "ddj-flx4" matches too.
    if (name.toUpper().contains(QLatin1String("FLX4"))) {
      // Ahead of anything the UI queued, outside the queue limit.
      outboundQueues_[id].push_front(flx4HandshakeBlePacket());
      drainOutbound(id);
    }
    // Sent after the handshake was queued and drained, so packets the UI sends in response line up
    // behind it.
    send("onConnected", QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
  }
  sendState();
}

void KavrelBleMidiBridge::midiValueUpdated(const QString& id, const std::optional<QString>& error, bool notifying,
                                           const std::optional<QByteArray>& value) {
  // A BLE-MIDI packet starts with a header and a timestamp byte, so a value of fewer than 2 bytes
  // holds no message. The answer to the initial read is dropped as well if it comes before
  // notifications are on.
  if (error || !notifying || !value || value->size() < 2) return;
  send("onMidiPacket", QVariantMap{{QStringLiteral("id"), id},
                                   {QStringLiteral("bytes"), *value},
                                   {QStringLiteral("timestampUs"), bleMonotonicMicros()}});
}

// The error is ignored on purpose of order: a failed packet is not repeated, and the next one in
// the queue goes out.
void KavrelBleMidiBridge::midiWriteConfirmed(const QString& id, const std::optional<QString>&) { drainOutbound(id); }

void KavrelBleMidiBridge::readyToWriteWithoutResponse(const QString& id) { drainOutbound(id); }

}  // namespace kavrel::runner
