/*
 * Implements the central on Qt Bluetooth, with its state in Impl: `known` maps ids to device
 * information and `links` holds one controller, service and step per peripheral. The lambdas on
 * controllers and services capture the id and look the link up again, because it may be gone when
 * a signal arrives. Connecting, service discovery, characteristic discovery and subscribing must
 * follow in this order, and the step tells which of them an error belongs to. Writes without
 * response draw on a budget per link, refilled by one shared timer. The settings file leads from
 * an id back to its address in later runs.
 */
#include "ble/qt_ble_central.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>
#include <QSettings>
#include <QTimer>

#include <map>
#include <set>
#include <utility>

#include "ble/ble_peripheral_id.h"

namespace kavrel::runner {

namespace {

// Both UUIDs must stay equal to the texts in ble_midi_bridge.h; seen() filters devices by the
// first.
const QBluetoothUuid kQtMidiService(QStringLiteral("03B80E5A-EDE8-4B33-A751-6CE34EC4C700"));
const QBluetoothUuid kQtMidiCharacteristic(QStringLiteral("7772E5DB-3868-4112-A1A9-F2669D106BF3"));
// Settings group with one entry per peripheral: the key is the id, the value its Bluetooth
// address.
const char* const kQtAddressGroup = "kavreldj_ble_midi_addresses_v1";

// Qt reports no "ready to write without response" on BlueZ, so such writes are paced: each link
// may write this many packets per period of the pacing timer. 8 ms is just above the shortest BLE
// connection interval (7.5 ms); four small writes fit into one connection event on common links.
constexpr int kQtPacingPeriodMs = 8;
// 4 packets per 8 ms allow up to 500 packets a second on each link.
constexpr int kQtWritesPerPeriod = 4;

// The client characteristic configuration value that turns notifications on (little-endian 1).
QByteArray qtEnableNotificationValue() { return QByteArray::fromHex("0100"); }

}  // namespace

// The signal lambdas keep a reference to this object, so it must stay at one address; the
// unique_ptr in QtBleCentral provides that.
struct QtBleCentral::Impl {
  // The steps of a link whose errors the controller and service report without context.
  enum class Step { connecting, connected, discoveringServices, discoveringCharacteristic, ready };

  // One connection attempt and the link it leads to. It lives from connect() until dropLink(), and
  // connecting again replaces it with a fresh one.
  struct Link {
    std::unique_ptr<QLowEnergyController> controller;
    std::unique_ptr<QLowEnergyService> service;
    QLowEnergyCharacteristic characteristic;
    // Set before each operation starts, so that an error raised from inside the operation is
    // attributed to it.
    Step step = Step::connecting;
    // Becomes true only when the descriptor write is confirmed; it is passed along with each
    // received value.
    bool notifying = false;
    // True while a subscription write is outstanding; descriptorWritten ignores confirmations at
    // other times.
    bool subscribing = false;
    int writeBudget = kQtWritesPerPeriod;
    // Set when a write was refused for lack of budget; the next tick then reports the link as
    // ready.
    bool waitingForBudget = false;
    // Set when the end of the link is about to be reported, so that a second signal about the same
    // end adds no second event.
    bool reportedGone = false;
  };
  // Shared by all links: it keeps the pacing timer alive for the tick after a write.
  bool wroteSinceTick = false;

  Impl(BleCentralEvents& e, QString file) : events(e), settingsFile(std::move(file)) {}

  BleCentralEvents& events;
  QString settingsFile;
  // The receiver of all signal connections. Having one object for them lets dropLink cut a
  // controller off with a single disconnect.
  QObject context;
  std::unique_ptr<QBluetoothLocalDevice> local;
  std::unique_ptr<QBluetoothDeviceDiscoveryAgent> agent;
  QTimer pacing;
  bool supported = false;
  bool unauthorized = false;
  std::map<QString, QBluetoothDeviceInfo> known;  // id -> what the system told about it
  std::set<QString> reportedThisScan;
  std::map<QString, std::unique_ptr<Link>> links;

  // Gives null for an unknown id. The pointer is valid only until dropLink, which an event handler
  // may trigger, so look it up again after reporting an event.
  Link* link(const QString& id) const {
    const auto it = links.find(id);
    return it == links.end() ? nullptr : it->second.get();
  }

  void rememberAddress(const QString& id, const QBluetoothAddress& address) {
    QSettings settings(settingsFile, QSettings::IniFormat);
    const QString key = QString::fromLatin1(kQtAddressGroup) + QLatin1Char('/') + id;
    // seen() gets here for each advertisement update, so an unchanged address is not written to
    // disk again.
    if (settings.value(key).toString() == address.toString()) return;
    settings.setValue(key, address.toString());
    settings.sync();
  }

  // An id is a hash of the address and cannot be turned back, so the address has to come from this
  // run's devices or from the settings file. The result is null when neither has it.
  QBluetoothAddress addressOf(const QString& id) const {
    const auto it = known.find(id);
    if (it != known.end()) return it->second.address();
    const QSettings settings(settingsFile, QSettings::IniFormat);
    const QBluetoothAddress address(settings.value(QString::fromLatin1(kQtAddressGroup) + QLatin1Char('/') + id).toString());
    // The stored text must still name this id.
    if (address.isNull() || blePeripheralIdForAddress(address.toString()) != id) return {};
    return address;
  }

  void seen(const QBluetoothDeviceInfo& info) {
    // A device may first show up without its service list; deviceUpdated also leads here, so it is
    // picked up once the service appears.
    if (!info.serviceUuids().contains(kQtMidiService)) return;
    const QString id = blePeripheralIdForAddress(info.address().toString());
    known[id] = info;
    rememberAddress(id, info.address());
    // Later signals of the same scan still refresh `known`, but only the first one is reported.
    if (!reportedThisScan.insert(id).second) return;
    events.peripheralDiscovered(id, info.name(), static_cast<int>(info.rssi()));
  }

  void dropLink(const QString& id) {
    const auto it = links.find(id);
    if (it == links.end()) return;
    // Taken out of the map first, so that a lookup by id no longer finds the link.
    std::unique_ptr<Link> gone = std::move(it->second);
    links.erase(it);
    // This can run inside a signal of these very objects, where deleting them directly would
    // destroy the sender in mid-call. Ownership passes to the event loop, with the service queued
    // ahead of its controller.
    if (gone->service) gone->service.release()->deleteLater();
    if (gone->controller) {
      gone->controller->disconnect(&context);
      gone->controller.release()->deleteLater();
    }
  }

  void controllerError(const QString& id) {
    Link* l = link(id);
    if (l == nullptr || l->reportedGone) return;
    // Copied before dropLink, after which `l` must not be used any more.
    const QString text = l->controller->errorString();
    switch (l->step) {
      case Step::connecting:
        l->reportedGone = true;
        dropLink(id);
        // An empty text becomes an absent error, for which the bridge puts in its own wording.
        events.peripheralConnectFailed(id, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
        return;
      case Step::discoveringServices:
        // The link is kept in this case: the controller may still be connected, and the bridge
        // answers the error with cancelConnection.
        events.midiServiceDiscovered(id, text, false);
        return;
      // In the remaining steps an error counts as the end of the link. The text is passed on even
      // when empty, so the bridge still treats the close as a failure.
      default:
        l->reportedGone = true;
        dropLink(id);
        events.peripheralDisconnected(id, text);
        return;
    }
  }

  void serviceError(const QString& id, QLowEnergyService::ServiceError error) {
    Link* l = link(id);
    if (l == nullptr) return;
    switch (error) {
      case QLowEnergyService::CharacteristicWriteError:
        // Reported as a confirmation with an error so that the bridge goes on with its next
        // packet.
        events.midiWriteConfirmed(id, QStringLiteral("The packet could not be written."));
        return;
      case QLowEnergyService::DescriptorWriteError:
        l->subscribing = false;
        events.midiNotificationStateChanged(id, QStringLiteral("Could not subscribe to the BLE-MIDI characteristic."), false);
        return;
      // A failed read changes nothing: the link depends on the subscription, not on the value read
      // at the start.
      case QLowEnergyService::CharacteristicReadError:
      case QLowEnergyService::DescriptorReadError:
      case QLowEnergyService::NoError:
        return;
      default:
        if (l->step == Step::discoveringCharacteristic)
          events.midiCharacteristicDiscovered(id, QStringLiteral("The BLE-MIDI service could not be read."), false, false);
        return;
    }
  }

  void refillBudgets() {
    // The ids are collected first because the events below lead to writes and may even remove
    // links, which would invalidate the iteration.
    std::vector<QString> ready;
    for (auto& [id, l] : links) {
      // Set to the full amount rather than added to, so an idle link cannot save up a burst of
      // more than 4 packets.
      l->writeBudget = kQtWritesPerPeriod;
      if (l->waitingForBudget) {
        l->waitingForBudget = false;
        ready.push_back(id);
      }
    }
    // Stops after a full period without writes or waiting links. Take 6 packets: 4 go out at once
    // and the fifth is refused; the first tick refills and sends 2, the second tick only clears
    // the flag, and the third stops the timer. All budgets are full at that moment, so nothing
    // waits for a stopped timer.
    if (!std::exchange(wroteSinceTick, false) && ready.empty()) pacing.stop();
    for (const QString& id : ready)
      if (link(id) != nullptr) events.readyToWriteWithoutResponse(id);
  }
};

QtBleCentral::QtBleCentral(BleCentralEvents& events, QString settingsFile)
    : impl_(std::make_unique<Impl>(events, std::move(settingsFile))) {
  Impl& d = *impl_;
  // Without an adapter, `local` and `agent` stay null, and state() answers unsupported.
  if (!QBluetoothLocalDevice::allDevices().isEmpty()) {
    d.local = std::make_unique<QBluetoothLocalDevice>();
    d.supported = d.local->isValid();
  }
  if (d.supported) {
    QObject::connect(d.local.get(), &QBluetoothLocalDevice::hostModeStateChanged, &d.context,
                     [&d](QBluetoothLocalDevice::HostMode) { d.events.centralStateChanged(); });
    QObject::connect(d.local.get(), &QBluetoothLocalDevice::errorOccurred, &d.context,
                     [&d](QBluetoothLocalDevice::Error error) {
                       // Other adapter errors do not change the state the bridge sees.
                       if (error != QBluetoothLocalDevice::MissingPermissionsError) return;
                       d.unauthorized = true;
                       d.events.centralStateChanged();
                     });
    d.agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>(d.local->address());
    d.agent->setLowEnergyDiscoveryTimeout(0);  // scan until stopped
    QObject::connect(d.agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, &d.context,
                     [&d](const QBluetoothDeviceInfo& info) { d.seen(info); });
    QObject::connect(d.agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, &d.context,
                     [&d](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { d.seen(info); });
    QObject::connect(d.agent.get(), &QBluetoothDeviceDiscoveryAgent::errorOccurred, &d.context,
                     [&d](QBluetoothDeviceDiscoveryAgent::Error error) {
                       if (error != QBluetoothDeviceDiscoveryAgent::MissingPermissionsError) return;
                       d.unauthorized = true;
                       d.events.centralStateChanged();
                     });
  }
  // A coarse timer may shift its ticks to bundle wake-ups, which would show at a period of 8 ms.
  d.pacing.setTimerType(Qt::PreciseTimer);
  d.pacing.setInterval(kQtPacingPeriodMs);
  QObject::connect(&d.pacing, &QTimer::timeout, &d.context, [&d] { d.refillBudgets(); });
  // The first state report comes from the event loop, as a system central reports it.
  QTimer::singleShot(0, &d.context, [&d] { d.events.centralStateChanged(); });
}

QtBleCentral::~QtBleCentral() {
  Impl& d = *impl_;
  // Works on a copy of the ids, since dropLink erases from the map. No events are sent.
  std::vector<QString> ids;
  for (const auto& entry : d.links) ids.push_back(entry.first);
  for (const QString& id : ids) d.dropLink(id);
}

BleCentralState QtBleCentral::state() const {
  const Impl& d = *impl_;
  // Must come first: without a supported adapter `local` may be null, and the last line uses it.
  // The states unknown and resetting are not produced here.
  if (!d.supported) return BleCentralState::unsupported;
  if (d.unauthorized) return BleCentralState::unauthorized;
  return d.local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleCentralState::poweredOff
                                                                      : BleCentralState::poweredOn;
}

void QtBleCentral::startScan() {
  Impl& d = *impl_;
  if (!d.agent) return;
  // Emptied so that each new scan reports the devices again that an earlier one has already
  // reported.
  d.reportedThisScan.clear();
  d.agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBleCentral::stopScan() {
  Impl& d = *impl_;
  if (d.agent && d.agent->isActive()) d.agent->stop();
}

std::vector<BleKnownPeripheral> QtBleCentral::connectedMidiPeripherals() {
  // BlueZ tells which devices are connected but not their services without a connection of our
  // own: offer the connected ones this process has seen advertising the BLE-MIDI service.
  Impl& d = *impl_;
  std::vector<BleKnownPeripheral> out;
  if (!d.local) return out;
  for (const QBluetoothAddress& address : d.local->connectedDevices()) {
    const QString id = blePeripheralIdForAddress(address.toString());
    const auto it = d.known.find(id);
    if (it != d.known.end()) out.push_back({id, it->second.name()});
  }
  return out;
}

std::optional<BleKnownPeripheral> QtBleCentral::retrievePeripheral(const QString& id) {
  Impl& d = *impl_;
  if (!d.supported) return std::nullopt;
  if (const auto it = d.known.find(id); it != d.known.end()) return BleKnownPeripheral{id, it->second.name()};
  const QBluetoothAddress address = d.addressOf(id);
  if (address.isNull()) return std::nullopt;
  // Built from the address alone, so it has no name, and it has to be marked as a Low Energy
  // device by hand. Putting it into `known` is what lets connect() find it afterwards.
  QBluetoothDeviceInfo info(address, QString(), 0);
  info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
  d.known[id] = info;
  return BleKnownPeripheral{id, QString()};
}

QString QtBleCentral::peripheralName(const QString& id) const {
  const auto it = impl_->known.find(id);
  return it == impl_->known.end() ? QString() : it->second.name();
}

// Qt moves the controller on from connected to discovering and discovered while the link stays up,
// so all three count. With the first alone, the bridge would refuse packets as soon as the
// services are known.
bool QtBleCentral::isConnected(const QString& id) const {
  const Impl::Link* l = impl_->link(id);
  if (l == nullptr) return false;
  const auto s = l->controller->state();
  return s == QLowEnergyController::ConnectedState || s == QLowEnergyController::DiscoveringState ||
         s == QLowEnergyController::DiscoveredState;
}

void QtBleCentral::connect(const QString& id) {
  Impl& d = *impl_;
  const auto info = d.known.find(id);
  if (!d.supported || info == d.known.end()) {
    // Reported from inside the call, so the caller must have its own state in order before calling
    // connect().
    d.events.peripheralConnectFailed(id, std::nullopt);
    return;
  }
  // An earlier link to the same peripheral goes without a disconnect event, because dropLink cuts
  // its signals.
  d.dropLink(id);
  auto l = std::make_unique<Impl::Link>();
  l->controller.reset(QLowEnergyController::createCentral(info->second, d.local->address()));
  QLowEnergyController* c = l->controller.get();
  QObject::connect(c, &QLowEnergyController::connected, &d.context, [&d, id] {
    // Set before the event, because the bridge starts service discovery from inside it and that
    // moves the step on. Set afterwards, it would overwrite the newer step.
    if (Impl::Link* link = d.link(id)) link->step = Impl::Step::connected;
    d.events.peripheralConnected(id);
  });
  QObject::connect(c, &QLowEnergyController::errorOccurred, &d.context,
                   [&d, id](QLowEnergyController::Error) { d.controllerError(id); });
  QObject::connect(c, &QLowEnergyController::disconnected, &d.context, [&d, id] {
    Impl::Link* link = d.link(id);
    // After an error or a drop the end has already been reported, so this signal adds nothing.
    if (link == nullptr || link->reportedGone) return;
    link->reportedGone = true;
    d.dropLink(id);
    d.events.peripheralDisconnected(id, std::nullopt);
  });
  QObject::connect(c, &QLowEnergyController::discoveryFinished, &d.context, [&d, id] {
    Impl::Link* link = d.link(id);
    if (link == nullptr || link->step != Impl::Step::discoveringServices) return;
    // Again set before the event: the handler may call discoverMidiCharacteristic at once, which
    // sets the next step.
    link->step = Impl::Step::connected;
    d.events.midiServiceDiscovered(id, std::nullopt, link->controller->services().contains(kQtMidiService));
  });
  // The link must be in the map before connecting starts, as the signal handlers find it there by
  // id.
  d.links[id] = std::move(l);
  c->connectToDevice();
}

void QtBleCentral::cancelConnection(const QString& id) {
  Impl::Link* l = impl_->link(id);
  if (l == nullptr) return;
  if (l->controller->state() == QLowEnergyController::ConnectingState) {
    // Closing a link that is not up yet ends without a report from Qt.
    l->reportedGone = true;
    impl_->dropLink(id);
    impl_->events.peripheralDisconnected(id, std::nullopt);
    return;
  }
  // The link stays in the map until the disconnected signal arrives, which drops it and reports
  // the close.
  l->controller->disconnectFromDevice();
}

void QtBleCentral::discoverMidiService(const QString& id) {
  Impl::Link* l = impl_->link(id);
  if (l == nullptr) return;
  l->step = Impl::Step::discoveringServices;
  l->controller->discoverServices();
}

void QtBleCentral::discoverMidiCharacteristic(const QString& id) {
  Impl& d = *impl_;
  Impl::Link* l = d.link(id);
  if (l == nullptr) return;
  // Qt gives null when the controller has not found this service. The object has no other owner,
  // so the link holds it.
  l->service.reset(l->controller->createServiceObject(kQtMidiService));
  if (!l->service) {
    d.events.midiCharacteristicDiscovered(id, QStringLiteral("The BLE-MIDI service is missing."), false, false);
    return;
  }
  l->step = Impl::Step::discoveringCharacteristic;
  QLowEnergyService* s = l->service.get();
  // The signal fires for each change of state; only the end of detail discovery counts, and the
  // step check lets it through once.
  QObject::connect(s, &QLowEnergyService::stateChanged, &d.context, [&d, id](QLowEnergyService::ServiceState state) {
    Impl::Link* link = d.link(id);
    if (link == nullptr || state != QLowEnergyService::RemoteServiceDiscovered ||
        link->step != Impl::Step::discoveringCharacteristic)
      return;
    link->step = Impl::Step::ready;
    // A service without this characteristic gives an invalid object, which is reported as not
    // found and without an error.
    link->characteristic = link->service->characteristic(kQtMidiCharacteristic);
    const bool found = link->characteristic.isValid();
    const bool withoutResponse =
        found && (link->characteristic.properties() & QLowEnergyCharacteristic::WriteNoResponse) != 0;
    d.events.midiCharacteristicDiscovered(id, std::nullopt, found, withoutResponse);
  });
  QObject::connect(s, &QLowEnergyService::errorOccurred, &d.context,
                   [&d, id](QLowEnergyService::ServiceError error) { d.serviceError(id, error); });
  QObject::connect(s, &QLowEnergyService::characteristicChanged, &d.context,
                   [&d, id](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                     const Impl::Link* link = d.link(id);
                     if (link == nullptr || c.uuid() != kQtMidiCharacteristic) return;
                     // Notifications and read answers arrive by separate signals but go out as the
                     // same event; the notifying flag lets the receiver tell an early read apart.
                     d.events.midiValueUpdated(id, std::nullopt, link->notifying, value);
                   });
  QObject::connect(s, &QLowEnergyService::characteristicRead, &d.context,
                   [&d, id](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                     const Impl::Link* link = d.link(id);
                     if (link == nullptr || c.uuid() != kQtMidiCharacteristic) return;
                     d.events.midiValueUpdated(id, std::nullopt, link->notifying, value);
                   });
  // Qt emits this only for writes with response; the other kind is paced by the budget instead.
  QObject::connect(s, &QLowEnergyService::characteristicWritten, &d.context,
                   [&d, id](const QLowEnergyCharacteristic& c, const QByteArray&) {
                     if (d.link(id) != nullptr && c.uuid() == kQtMidiCharacteristic) d.events.midiWriteConfirmed(id, std::nullopt);
                   });
  QObject::connect(s, &QLowEnergyService::descriptorWritten, &d.context,
                   [&d, id](const QLowEnergyDescriptor& descriptor, const QByteArray& value) {
                     Impl::Link* link = d.link(id);
                     if (link == nullptr || !link->subscribing ||
                         descriptor.type() != QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration)
                       return;
                     link->subscribing = false;
                     // Compares the confirmed value with the bytes 01 00, so any other value means
                     // that notifications are off.
                     link->notifying = value == qtEnableNotificationValue();
                     d.events.midiNotificationStateChanged(id, std::nullopt, link->notifying);
                   });
  // Comes last, so that all handlers are connected before the first state change.
  s->discoverDetails();
}

void QtBleCentral::readMidiCharacteristic(const QString& id) {
  Impl::Link* l = impl_->link(id);
  if (l == nullptr || !l->service || !l->characteristic.isValid()) return;
  // A characteristic without the read property is skipped silently; the subscription does not
  // depend on the read.
  if ((l->characteristic.properties() & QLowEnergyCharacteristic::Read) != 0) l->service->readCharacteristic(l->characteristic);
}

void QtBleCentral::subscribeMidiCharacteristic(const QString& id) {
  Impl& d = *impl_;
  Impl::Link* l = d.link(id);
  if (l == nullptr || !l->service || !l->characteristic.isValid()) return;
  const QLowEnergyDescriptor cccd =
      l->characteristic.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
  // Without this descriptor there is nothing to switch on. The failure is reported from inside the
  // call.
  if (!cccd.isValid()) {
    d.events.midiNotificationStateChanged(id, QStringLiteral("The BLE-MIDI characteristic cannot notify."), false);
    return;
  }
  // Set before the write, because descriptorWritten accepts a confirmation only while it is true.
  l->subscribing = true;
  l->service->writeDescriptor(cccd, qtEnableNotificationValue());
}

// Asking has an effect: a refusal marks the link as waiting, which promises a
// readyToWriteWithoutResponse. The budget reaches 0 only through writes, and those start the
// timer, so a tick follows.
bool QtBleCentral::canWriteWithoutResponse(const QString& id) const {
  Impl::Link* l = impl_->link(id);
  if (l == nullptr) return false;
  if (l->writeBudget > 0) return true;
  l->waitingForBudget = true;
  return false;
}

void QtBleCentral::writeMidi(const QString& id, const QByteArray& packet, bool withResponse) {
  Impl& d = *impl_;
  Impl::Link* l = d.link(id);
  if (l == nullptr || !l->service || !l->characteristic.isValid()) return;
  if (!withResponse) {
    // The budget is not checked here, so the caller has to ask canWriteWithoutResponse before each
    // such write. Writes with response leave it untouched, as their confirmations set the pace.
    --l->writeBudget;
    d.wroteSinceTick = true;
    if (!d.pacing.isActive()) d.pacing.start();
  }
  l->service->writeCharacteristic(l->characteristic, packet,
                                  withResponse ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse);
}

}  // namespace kavrel::runner
