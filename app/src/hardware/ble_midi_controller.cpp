/*
 * Keeps a local mirror of the runner's Bluetooth state and carries MIDI packets between the runner
 * and the attached hardware port. Calls from the runner enter through handleNativeCall, which
 * updates connectedIds_ and connectedNames_, tells the port and emits changed; requests leave
 * through invoke, whose replies feed the same state. The outbound timer depends on both
 * connectedIds_ and port_, so code that changes either one calls syncOutboundPump afterwards. A
 * port is borrowed, never owned: its holder must call detachPort before destroying it.
 */
#include "hardware/ble_midi_controller.h"

#include <QPointer>

#include <algorithm>

#include "ffi/ffi_json.h"
#include "hardware/hardware_types.h"
#include "shell/method_channel.h"

namespace kavrel::app {

namespace {

const QString kBleDefaultName = QStringLiteral("BLE-MIDI Controller");
const QString kBleBridgeMissing = QStringLiteral("Bluetooth MIDI bridge is unavailable in this environment.");

KavrelChannels* g_bleChannels = nullptr;

// The fallback stands in for a missing key only. A key that is present with a null or empty value
// yields an empty string, so callers still have to test ids with isEmpty().
QString bleText(const QVariantMap& map, const QString& key, const QString& fallback) {
  return map.contains(key) ? map.value(key).toString() : fallback;
}

// QVariant::toBool would also accept the number 1 or the text "true"; the type check makes those
// count as false.
bool bleIsExactlyTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

}  // namespace

BleMidiDevice BleMidiDevice::fromMap(const QVariantMap& map) {
  BleMidiDevice d;
  d.id = bleText(map, QStringLiteral("id"), QString());
  d.name = bleText(map, QStringLiteral("name"), kBleDefaultName);
  const QVariant rssi = map.value(QStringLiteral("rssi"));
  // A missing or non-numeric rssi becomes -60, the same value as the member's default, so such a
  // device sorts between stronger and weaker measured ones.
  d.rssi = isNumberVariant(rssi) ? static_cast<int>(rssi.toLongLong()) : -60;
  d.connected = bleIsExactlyTrue(map.value(QStringLiteral("connected")));
  d.connecting = bleIsExactlyTrue(map.value(QStringLiteral("connecting")));
  return d;
}

std::optional<QString> BleMidiDevice::recognizedModel() const {
  return BleMidiController::recognizedControllerLabel(name);
}

std::optional<QString> BleMidiController::recognizedControllerLabel(const QString& name) {
  // Upper-casing makes the match independent of case, and contains() lets a prefix or suffix
  // surround the model text: "my flx4 ble" matches the first test. The first matching test
  // decides.
  const QString upper = name.toUpper();
  if (upper.contains(QStringLiteral("FLX4"))) return QStringLiteral("Pioneer DJ DDJ-FLX4");
  if (upper.contains(QStringLiteral("FLX2"))) return QStringLiteral("AlphaTheta DDJ-FLX2");
  if (upper.contains(QStringLiteral("DDJ-200")) || upper.contains(QStringLiteral("DDJ200")))
    return QStringLiteral("Pioneer DJ DDJ-200");
  if (upper.contains(QStringLiteral("DJCONTROL MIX"))) return QStringLiteral("Hercules DJControl Mix");
  return std::nullopt;
}

BleMidiController::BleMidiController(KavrelChannels* channels, QObject* parent) : QObject(parent), channels_(channels) {
  // Without channels no handler is registered, and each later request is answered as
  // notImplemented by invoke.
  if (channels_ == nullptr) return;
  // The handler holds a QPointer rather than a bare this, so a call that arrives after destruction
  // skips the object. The reply is sent in either case, so the runner is not left waiting for an
  // answer.
  QPointer<BleMidiController> self(this);
  channels_->setUiHandler(QString::fromLatin1(kKavrelBleMidiChannel),
                          [self](const QString& method, const QVariant& arguments, KavrelMethodReply reply) {
                            if (self) self->handleNativeCall(method, arguments);
                            reply(KavrelMethodResult::success());
                          });
}

BleMidiController::~BleMidiController() {
  // Replaces the handler with an empty one. channels_ is a borrowed pointer, so the channels must
  // outlive this object.
  if (channels_ != nullptr) channels_->setUiHandler(QString::fromLatin1(kKavrelBleMidiChannel), {});
}

void BleMidiController::installChannels(KavrelChannels* channels) { g_bleChannels = channels; }

BleMidiController& BleMidiController::instance() {
  // g_bleChannels is read once, at the first call; a pointer installed later does not reach the
  // instance that already exists.
  static BleMidiController* shared = new BleMidiController(g_bleChannels);  // lives for the process
  return *shared;
}

void BleMidiController::post(const QString& text, StatusKind kind, const QString& subject) {
  if (postStatus_) postStatus_(StatusNotice{text, kind, subject});
}

// Gives an empty string for an id with no recorded name, which primaryConnectedLabel uses as its
// cue to look elsewhere.
QString BleMidiController::connectedName(const QString& id) const {
  for (const auto& [key, name] : connectedNames_)
    if (key == id) return name;
  return {};
}

// Removes the id from both lists, which have to agree after a loss. An unknown id leaves them as
// they were, so a repeated call does no harm.
void BleMidiController::forget(const QString& id) {
  if (connectedIds_.contains(id)) {
    QStringList next = connectedIds_;
    next.removeAll(id);
    connectedIds_ = next;
  }
  connectedNames_.erase(std::remove_if(connectedNames_.begin(), connectedNames_.end(),
                                       [&](const auto& entry) { return entry.first == id; }),
                        connectedNames_.end());
}

void BleMidiController::handleNativeCall(const QString& method, const QVariant& arguments) {
  // Every notification handled here carries a map; anything else is dropped without a signal.
  if (arguments.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap args = arguments.toMap();
  if (method == QLatin1String("onState")) {
    applyState(args);
  } else if (method == QLatin1String("onConnected")) {
    const QString id = bleText(args, QStringLiteral("id"), QString());
    const QString name = bleText(args, QStringLiteral("name"), kBleDefaultName);
    if (id.isEmpty()) return;
    // A repeated onConnected for the same id must not add a second entry, since
    // flushOutboundPackets runs once per list entry. The recorded name is still replaced by the
    // newest one.
    if (!connectedIds_.contains(id)) {
      QStringList next = connectedIds_;
      next.append(id);
      connectedIds_ = next;
    }
    bool known = false;
    for (auto& entry : connectedNames_)
      if (entry.first == id) {
        entry.second = name;
        known = true;
      }
    if (!known) connectedNames_.emplace_back(id, name);
    error_.reset();
    // With no port attached the pairing is only recorded; attachPort announces the recorded names
    // to the port later.
    if (port_ != nullptr) (void)port_->bleConnect(id, name);
    syncOutboundPump();
    // The subject "ble:" plus the id is the same one the disconnect notice uses, which ties both
    // notices to one device.
    post(QStringLiteral("Bluetooth controller paired: ") + name, StatusKind::result, QStringLiteral("ble:") + id);
    emit changed();
  } else if (method == QLatin1String("onDisconnected")) {
    const QString id = bleText(args, QStringLiteral("id"), QString());
    const QString name = bleText(args, QStringLiteral("name"), kBleDefaultName);
    const QString errorText =
        args.contains(QStringLiteral("error")) ? args.value(QStringLiteral("error")).toString() : QString();
    if (id.isEmpty()) return;
    forget(id);
    if (port_ != nullptr) (void)port_->bleDisconnect(id);
    syncOutboundPump();
    // A disconnect without error text leaves an earlier error_ standing; only a new text replaces
    // it.
    if (!errorText.isEmpty()) error_ = errorText;
    post(errorText.isEmpty() ? QStringLiteral("Bluetooth controller disconnected: ") + name
                             : QStringLiteral("Bluetooth disconnected (") + name + QStringLiteral("): ") + errorText,
         StatusKind::failure, QStringLiteral("ble:") + id);
    emit changed();
  } else if (method == QLatin1String("onMidiPacket")) {
    const QString id = bleText(args, QStringLiteral("id"), QString());
    const QVariant bytes = args.value(QStringLiteral("bytes"));
    const QVariant stamp = args.value(QStringLiteral("timestampUs"));
    // A missing or non-numeric timestamp is passed on as 0, and the packet is still delivered.
    const std::uint64_t timestampUs = isNumberVariant(stamp) ? static_cast<std::uint64_t>(stamp.toLongLong()) : 0;
    // Packets that arrive while no port is attached are dropped, not queued. This branch emits no
    // changed, because received MIDI data alters none of the mirrored state.
    if (id.isEmpty() || bytes.typeId() != QMetaType::QByteArray || port_ == nullptr) return;
    const QByteArray packet = bytes.toByteArray();
    if (packet.isEmpty()) return;
    (void)port_->bleFeedPacket(id, packet, timestampUs);
  }
}

void BleMidiController::applyState(const QVariantMap& payload) {
  if (payload.contains(QStringLiteral("bluetoothState")))
    bluetoothState_ = payload.value(QStringLiteral("bluetoothState")).toString();
  // Unlike the other keys, a payload without "scanning" does not keep the old value: the missing
  // entry reads as false. Absent bluetoothState, devices or connectedIds leave their members
  // untouched.
  scanning_ = bleIsExactlyTrue(payload.value(QStringLiteral("scanning")));
  const QVariant devices = payload.value(QStringLiteral("devices"));
  if (devices.typeId() == QMetaType::QVariantList) {
    QList<BleMidiDevice> next;
    for (const QVariant& element : devices.toList())
      if (element.typeId() == QMetaType::QVariantMap) next.append(BleMidiDevice::fromMap(element.toMap()));
    // Connected devices come first, then recognized models, then the stronger signal. An
    // unconnected recognized model at -80 therefore precedes an unknown device at -40, while two
    // unknown ones at -50 and -70 keep that order. The stable sort leaves ties in the runner's
    // order, so equal rows do not jump between updates.
    std::stable_sort(next.begin(), next.end(), [](const BleMidiDevice& a, const BleMidiDevice& b) {
      if (a.connected != b.connected) return a.connected;
      const bool ra = a.recognizedModel().has_value();
      const bool rb = b.recognizedModel().has_value();
      if (ra != rb) return ra;
      return a.rssi > b.rssi;
    });
    devices_ = next;
  }
  const QVariant ids = payload.value(QStringLiteral("connectedIds"));
  if (ids.typeId() == QMetaType::QVariantList) {
    QStringList next;
    for (const QVariant& id : ids.toList()) {
      const QString text = id.toString();
      // Empty and duplicate ids are dropped, so the pump sees each peripheral once.
      if (!text.isEmpty() && !next.contains(text)) next.append(text);
    }
    connectedIds_ = next;
  }
  syncOutboundPump();
  emit changed();
}

void BleMidiController::invoke(const QString& method, const QVariantMap& arguments,
                               std::function<void(const KavrelMethodResult&)> reply) {
  if (channels_ == nullptr) {
    // This reply runs before invoke returns, so callers must have finished their own state changes
    // by then.
    if (reply) reply(KavrelMethodResult::notImplemented());
    return;
  }
  // The reply lambdas passed in capture a bare this. Checking the QPointer before calling them is
  // what keeps a late answer from touching a destroyed controller.
  QPointer<BleMidiController> self(this);
  channels_->invoke(QString::fromLatin1(kKavrelBleMidiChannel), method, arguments,
                    [self, reply = std::move(reply)](KavrelMethodResult result) {
                      if (self && reply) reply(result);
                    });
}

void BleMidiController::startScan() {
  error_.reset();
  invoke(QStringLiteral("startScan"), {}, [this](const KavrelMethodResult& r) {
    if (r.kind == KavrelMethodResult::Kind::notImplemented) {
      bluetoothState_ = QStringLiteral("unsupported");
      error_ = kBleBridgeMissing;
      emit changed();
    } else if (r.kind == KavrelMethodResult::Kind::error) {
      error_ = r.errorMessage.isEmpty() ? QStringLiteral("Bluetooth scan failed.") : r.errorMessage;
      emit changed();
    } else if (r.value.typeId() == QMetaType::QVariantMap) {
      // A successful answer may carry a state map, which is applied like an onState call; a
      // success with any other value changes nothing.
      applyState(r.value.toMap());
    }
  });
}

void BleMidiController::stopScan() {
  invoke(QStringLiteral("stopScan"), {}, [this](const KavrelMethodResult&) {
    // The result kind is ignored: any answer ends the scanning state. The early return avoids a
    // changed signal when an onState call has already cleared it.
    if (!scanning_) return;
    scanning_ = false;
    emit changed();
  });
}

void BleMidiController::connectDevice(const QString& id) {
  error_.reset();
  // Signals at once so that listeners see the cleared error before the runner answers.
  emit changed();
  // Success is not handled here, because the device counts as connected only when the runner calls
  // onConnected.
  invoke(QStringLiteral("connect"), {{QStringLiteral("id"), id}}, [this](const KavrelMethodResult& r) {
    if (r.kind == KavrelMethodResult::Kind::notImplemented) {
      error_ = kBleBridgeMissing;
      emit changed();
    } else if (r.kind == KavrelMethodResult::Kind::error) {
      error_ = r.errorMessage.isEmpty() ? QStringLiteral("Failed to connect Bluetooth controller.") : r.errorMessage;
      emit changed();
    }
  });
}

void BleMidiController::disconnectDevice(const QString& id) {
  invoke(QStringLiteral("disconnect"), {{QStringLiteral("id"), id}}, [this, id](const KavrelMethodResult&) {
    // The device is dropped on any answer, including an error or a missing bridge. The id is
    // captured by value because the answer may come after the caller's string is gone.
    forget(id);
    if (port_ != nullptr) (void)port_->bleDisconnect(id);
    syncOutboundPump();
    emit changed();
  });
}

void BleMidiController::openSystemBluetoothMidi(std::function<void(bool)> done) {
  invoke(QStringLiteral("openSystemBluetoothMidi"), {}, [this, done](const KavrelMethodResult& r) {
    bool opened = false;
    if (r.kind == KavrelMethodResult::Kind::notImplemented) {
      error_ = QStringLiteral("System Bluetooth MIDI setup is unavailable in this environment.");
      emit changed();
    } else if (r.kind == KavrelMethodResult::Kind::error) {
      error_ = r.errorMessage.isEmpty() ? QStringLiteral("Could not open system Bluetooth MIDI setup.") : r.errorMessage;
      emit changed();
    } else {
      opened = bleIsExactlyTrue(r.value);
    }
    // Runs on every outcome, with false for failures, but not if the controller is destroyed
    // before the answer arrives.
    if (done) done(opened);
  });
}

void BleMidiController::attachPort(HardwarePort* port, StatusPoster poster) {
  port_ = port;
  postStatus_ = std::move(poster);
  // Peripherals that paired before this port was attached are announced to it now, from the
  // recorded names.
  if (port_ != nullptr)
    for (const auto& [id, name] : connectedNames_) (void)port_->bleConnect(id, name);
  syncOutboundPump();
}

void BleMidiController::detachPort(HardwarePort* port) {
  // A detach for a port that is no longer the current one is ignored, so a former owner cannot cut
  // off its successor.
  if (port == nullptr || port != port_) return;
  port_ = nullptr;
  postStatus_ = {};
  syncOutboundPump();
}

void BleMidiController::syncOutboundPump() {
  // Safe to repeat: the timer exists exactly while a port is attached and an id is connected.
  // deleteLater allows this to run from inside the timer's own timeout, and clearing the pointer
  // at once keeps pumpRunning correct.
  if (connectedIds_.isEmpty() || port_ == nullptr) {
    if (pumpTimer_ != nullptr) {
      pumpTimer_->stop();
      pumpTimer_->deleteLater();
      pumpTimer_ = nullptr;
    }
    return;
  }
  if (pumpTimer_ != nullptr) return;
  pumpTimer_ = new QTimer(this);
  pumpTimer_->setTimerType(Qt::PreciseTimer);
  pumpTimer_->setInterval(kPumpMs);
  connect(pumpTimer_, &QTimer::timeout, this, &BleMidiController::flushOutboundPackets);
  pumpTimer_->start();
}

void BleMidiController::flushOutboundPackets() {
  if (port_ == nullptr || connectedIds_.isEmpty()) return;
  // The loop walks a copy, so a change to connectedIds_ during the calls does not disturb the
  // iteration.
  const QStringList ids = connectedIds_;
  for (const QString& id : ids) {
    const QList<QByteArray> packets = port_->bleDrainOutboundPackets(id);
    if (packets.isEmpty()) continue;
    QVariantList list;
    for (const QByteArray& p : packets) list.append(p);
    // The packets of one device travel in a single call, in drained order. The empty reply means a
    // failed send is not reported here.
    invoke(QStringLiteral("sendPackets"), {{QStringLiteral("id"), id}, {QStringLiteral("packets"), list}}, {});
  }
}

QString BleMidiController::primaryConnectedLabel() const {
  if (connectedIds_.isEmpty()) return {};
  const QString id = connectedIds_.first();
  QString name = connectedName(id);
  // Without a recorded name, the device list is searched for the id, and "BT MIDI" is the last
  // resort.
  if (name.isEmpty()) {
    for (const BleMidiDevice& d : devices_)
      if (d.id == id) {
        name = d.name;
        break;
      }
  }
  if (name.isEmpty()) name = QStringLiteral("BT MIDI");
  const QString upper = name.toUpper();
  if (upper.contains(QStringLiteral("FLX4"))) return QStringLiteral("FLX4");
  if (upper.contains(QStringLiteral("FLX2"))) return QStringLiteral("FLX2");
  if (upper.contains(QStringLiteral("DDJ-200"))) return QStringLiteral("DDJ-200");
  // Unrecognized names are cut to ten characters: "Controller One" becomes "Controller".
  return name.size() <= 10 ? name : name.left(10);
}

}  // namespace kavrel::app
