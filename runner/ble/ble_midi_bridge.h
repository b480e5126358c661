#pragma once
// The runner's Bluetooth LE MIDI bridge: a BLE central for MIDI controllers, reached by the UI over
// the "kavrel-desk/ble_midi" method channel. It scans for the BLE-MIDI service, connects to the
// peripheral the UI picks, subscribes to its data characteristic, forwards every notified packet
// and writes the packets the UI sends back; packets pass through unchanged. Everything runs on the
// main thread.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "ble/ble_central.h"
#include "shell/method_channel.h"

namespace kavrel::runner {

class KavrelBleMidiBridge final : private BleCentralEvents {
 public:
  static constexpr const char* kMidiServiceUuid = "03B80E5A-EDE8-4B33-A751-6CE34EC4C700";
  static constexpr const char* kMidiCharacteristicUuid = "7772E5DB-3868-4112-A1A9-F2669D106BF3";
  // The settings key of the remembered peripheral's id.
  static constexpr const char* kRememberedKey = "kavreldj_ble_midi_last_uuid_v1";
  static constexpr int kOutboundQueueLimit = 96;
  static constexpr int kDefaultRssi = -60;
  static constexpr const char* kDefaultName = "BLE-MIDI Controller";
  // A System Exclusive message the DDJ-FLX4 expects after connecting, as one BLE-MIDI packet.
  static QByteArray flx4HandshakeBlePacket();

  // `settingsFile`: the INI file holding the remembered peripheral. The central is made by
  // `makeCentral` on the first "startScan" or "connect".
  KavrelBleMidiBridge(BleCentralFactory makeCentral, BluetoothSettingsOpener openSettings, QString settingsFile);
  ~KavrelBleMidiBridge() override;
  KavrelBleMidiBridge(const KavrelBleMidiBridge&) = delete;
  KavrelBleMidiBridge& operator=(const KavrelBleMidiBridge&) = delete;

  // The process-wide bridge on the system's Bluetooth stack, made on first use and never released.
  static KavrelBleMidiBridge& shared();

  // Installs the bridge as the handler of "kavrel-desk/ble_midi" on `channels` (the handler refers
  // to the bridge without owning it); with null, removes it and sends nothing more.
  void registerOn(app::KavrelChannels* channels);

  void handleMethodCall(const QString& method, const QVariant& arguments, const app::KavrelMethodReply& reply);
  QVariantMap snapshotPayload() const;

 private:
  struct MidiCharacteristic {
    bool writeWithoutResponse = false;
  };

  BleCentral& ensureCentral();
  bool poweredOn() const;
  void seedKnownPeripherals();
  void beginScan();
  void connectPeripheral(const QString& id);
  int queuePackets(const QVariant& arguments);
  void drainOutbound(const QString& id);
  QString displayName(const QString& id, bool withPeripheralName) const;
  std::optional<QString> rememberedId() const;
  void setRemembered(const QString& id);
  void forgetRemembered();
  void send(const char* method, const QVariant& arguments);
  void sendState();
  void sendDisconnected(const QString& id, const QString& name, const std::optional<QString>& error);

  // BleCentralEvents
  void centralStateChanged() override;
  void peripheralDiscovered(const QString& id, const QString& advertisedName, int rssi) override;
  void peripheralConnected(const QString& id) override;
  void peripheralConnectFailed(const QString& id, const std::optional<QString>& error) override;
  void peripheralDisconnected(const QString& id, const std::optional<QString>& error) override;
  void midiServiceDiscovered(const QString& id, const std::optional<QString>& error, bool found) override;
  void midiCharacteristicDiscovered(const QString& id, const std::optional<QString>& error, bool found,
                                    bool writeWithoutResponse) override;
  void midiNotificationStateChanged(const QString& id, const std::optional<QString>& error, bool notifying) override;
  void midiValueUpdated(const QString& id, const std::optional<QString>& error, bool notifying,
                        const std::optional<QByteArray>& value) override;
  void midiWriteConfirmed(const QString& id, const std::optional<QString>& error) override;
  void readyToWriteWithoutResponse(const QString& id) override;
  void discoveryStepFailed(const QString& id, const QString& error);

  BleCentralFactory makeCentral_;
  BluetoothSettingsOpener openSettings_;
  QString settingsFile_;
  app::KavrelChannels* channels_ = nullptr;
  std::unique_ptr<BleCentral> central_;
  bool isScanning_ = false;
  bool pendingScan_ = false;
  std::optional<QString> pendingConnectId_;
  std::set<QString> discoveredPeripherals_;
  std::map<QString, int> discoveredRssi_;
  std::map<QString, QString> discoveredNames_;
  std::set<QString> connectingIds_;
  std::set<QString> connectedIds_;
  std::map<QString, MidiCharacteristic> midiChars_;
  std::map<QString, std::deque<QByteArray>> outboundQueues_;
};

}  // namespace kavrel::runner
