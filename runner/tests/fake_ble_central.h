/*
 * Requests made by the code under test are appended as text to one ordered log, while queries are
 * answered from public fields that the test fills in. Requests raise no events and connecting does
 * not bring a link up, so a test moves things forward itself, through the helpers or by calling
 * the event sink directly. The sink is held by reference and must outlive this object.
 */
#pragma once
// A scripted central: it records what the bridge asks of it, and the test plays the system's
// answers through `events`.

#include <QString>
#include <QStringList>

#include <map>
#include <set>

#include "ble/ble_central.h"

namespace kavrel::runner::test {

class FakeBleCentral final : public BleCentral {
 public:
  explicit FakeBleCentral(BleCentralEvents& e) : events(e) {}

  BleCentralEvents& events;
  BleCentralState currentState = BleCentralState::unknown;
  std::vector<BleKnownPeripheral> systemConnected;  // offered by connectedMidiPeripherals
  std::map<QString, QString> retrievable;          // id -> system name
  std::map<QString, QString> names;                 // id -> system name of discovered peripherals
  std::set<QString> linksUp;
  // One budget shared by all peripherals; nothing here refills it, so a test raises it by hand.
  int writeWithoutResponseBudget = 1000;
  QStringList calls;  // "startScan", "connect <id>", "write <id> <hex> r|n", ...

  void setState(BleCentralState s) {
    // Stored before the event, so a handler that asks for the state already sees the new one.
    currentState = s;
    events.centralStateChanged();
  }
  // Connects, discovers and subscribes `id` as a well-behaved peripheral would.
  void bringUp(const QString& id, bool writeWithoutResponse) {
    // The link goes up first, so isConnected is true inside the handlers that follow.
    linksUp.insert(id);
    events.peripheralConnected(id);
    events.midiServiceDiscovered(id, std::nullopt, true);
    events.midiCharacteristicDiscovered(id, std::nullopt, true, writeWithoutResponse);
    events.midiNotificationStateChanged(id, std::nullopt, true);
  }
  QStringList writes() const { return calls.filter(QStringLiteral("write ")); }

  BleCentralState state() const override { return currentState; }
  void startScan() override { calls << QStringLiteral("startScan"); }
  void stopScan() override { calls << QStringLiteral("stopScan"); }
  std::vector<BleKnownPeripheral> connectedMidiPeripherals() override { return systemConnected; }
  std::optional<BleKnownPeripheral> retrievePeripheral(const QString& id) override {
    const auto it = retrievable.find(id);
    if (it == retrievable.end()) return std::nullopt;
    // Remembering the name lets peripheralName answer for this id later; an unknown id leaves the
    // names untouched.
    names[id] = it->second;
    return BleKnownPeripheral{id, it->second};
  }
  QString peripheralName(const QString& id) const override {
    const auto it = names.find(id);
    return it == names.end() ? QString() : it->second;
  }
  bool isConnected(const QString& id) const override { return linksUp.count(id) != 0; }
  void connect(const QString& id) override { calls << QStringLiteral("connect ") + id; }
  void cancelConnection(const QString& id) override {
    calls << QStringLiteral("cancel ") + id;
    // The link drops at once but no disconnect event follows; the test has to send it.
    linksUp.erase(id);
  }
  void discoverMidiService(const QString& id) override { calls << QStringLiteral("discoverService ") + id; }
  void discoverMidiCharacteristic(const QString& id) override { calls << QStringLiteral("discoverCharacteristic ") + id; }
  void readMidiCharacteristic(const QString& id) override { calls << QStringLiteral("read ") + id; }
  void subscribeMidiCharacteristic(const QString& id) override { calls << QStringLiteral("subscribe ") + id; }
  bool canWriteWithoutResponse(const QString&) const override { return writeWithoutResponseBudget > 0; }
  void writeMidi(const QString& id, const QByteArray& packet, bool withResponse) override {
    // With a budget of 1, one write without response brings it to 0 and canWriteWithoutResponse
    // turns false. A further write is still logged, and the budget goes negative.
    if (!withResponse) --writeWithoutResponseBudget;
    calls << QStringLiteral("write %1 %2 %3").arg(id, QString::fromLatin1(packet.toHex()), withResponse ? "r" : "n");
  }
};

}  // namespace kavrel::runner::test
