#pragma once
// The narrow seam between the Bluetooth LE MIDI bridge and the system's Bluetooth stack. A central
// knows peripherals by id (an upper-case UUID string, see ble_peripheral_id.h) and deals only with
// the BLE-MIDI service and its one data characteristic. Every call and every event happens on the
// main thread; events may come from inside a call.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kavrel::runner {

// The system states, in the order the snapshot's texts list them.
enum class BleCentralState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

struct BleKnownPeripheral {
  QString id;
  QString name;  // the system's name, may be empty
};

// What a central reports to the bridge. An absent error means success.
class BleCentralEvents {
 public:
  virtual ~BleCentralEvents() = default;
  virtual void centralStateChanged() = 0;
  // One advertisement of a peripheral offering the BLE-MIDI service. `advertisedName` is the
  // advertised local name (may be empty); `rssi` in dBm as the system reports it.
  virtual void peripheralDiscovered(const QString& id, const QString& advertisedName, int rssi) = 0;
  virtual void peripheralConnected(const QString& id) = 0;
  virtual void peripheralConnectFailed(const QString& id, const std::optional<QString>& error) = 0;
  virtual void peripheralDisconnected(const QString& id, const std::optional<QString>& error) = 0;
  // Service discovery ended; `found` tells whether the BLE-MIDI service is among the services.
  virtual void midiServiceDiscovered(const QString& id, const std::optional<QString>& error, bool found) = 0;
  // Characteristic discovery ended; when found, `writeWithoutResponse` is the characteristic's
  // write-without-response property.
  virtual void midiCharacteristicDiscovered(const QString& id, const std::optional<QString>& error, bool found,
                                            bool writeWithoutResponse) = 0;
  virtual void midiNotificationStateChanged(const QString& id, const std::optional<QString>& error, bool notifying) = 0;
  // A value of the characteristic arrived (a notification or the answer of the one read).
  // `notifying` is the characteristic's notification state at that moment.
  virtual void midiValueUpdated(const QString& id, const std::optional<QString>& error, bool notifying,
                                const std::optional<QByteArray>& value) = 0;
  // A write with response was confirmed (with or without an error).
  virtual void midiWriteConfirmed(const QString& id, const std::optional<QString>& error) = 0;
  // The peripheral can take writes without response again.
  virtual void readyToWriteWithoutResponse(const QString& id) = 0;
};

class BleCentral {
 public:
  virtual ~BleCentral() = default;
  virtual BleCentralState state() const = 0;

  // Scans for peripherals offering the BLE-MIDI service, one report per peripheral.
  virtual void startScan() = 0;
  virtual void stopScan() = 0;

  // Peripherals already connected to the system that offer the BLE-MIDI service.
  virtual std::vector<BleKnownPeripheral> connectedMidiPeripherals() = 0;
  // The system's peripheral with this id, when it knows one.
  virtual std::optional<BleKnownPeripheral> retrievePeripheral(const QString& id) = 0;
  // The system's name of a known peripheral (empty when it has none or the id is unknown).
  virtual QString peripheralName(const QString& id) const = 0;
  // The link to the peripheral is up.
  virtual bool isConnected(const QString& id) const = 0;

  virtual void connect(const QString& id) = 0;
  virtual void cancelConnection(const QString& id) = 0;
  virtual void discoverMidiService(const QString& id) = 0;
  virtual void discoverMidiCharacteristic(const QString& id) = 0;
  virtual void readMidiCharacteristic(const QString& id) = 0;
  virtual void subscribeMidiCharacteristic(const QString& id) = 0;
  virtual bool canWriteWithoutResponse(const QString& id) const = 0;
  virtual void writeMidi(const QString& id, const QByteArray& packet, bool withResponse) = 0;
};

using BleCentralFactory = std::function<std::unique_ptr<BleCentral>(BleCentralEvents& events)>;

// Opens the desktop's Bluetooth settings; false when there is no way to.
using BluetoothSettingsOpener = std::function<bool()>;

}  // namespace kavrel::runner
