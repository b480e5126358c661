#pragma once
// The UI side of the runner's Bluetooth LE MIDI central ("kavrel-desk/ble_midi"): mirrors the
// runner's Bluetooth state and device list, asks it to scan, connect and disconnect, and joins the
// connected peripherals to the controller session through the hardware port. Received packets go
// into the session; every 20 ms, while a port is attached and a peripheral is connected, the
// session's outbound packets are drained and sent to the runner. UI thread only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "state/status_notice.h"

namespace kavrel::app {

class HardwarePort;
class KavrelChannels;
struct KavrelMethodResult;

struct BleMidiDevice {
  QString id;
  QString name;
  int rssi = -60;
  bool connected = false;
  bool connecting = false;

  static BleMidiDevice fromMap(const QVariantMap& map);
  std::optional<QString> recognizedModel() const;
  bool operator==(const BleMidiDevice&) const = default;
};

class BleMidiController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPumpMs = 20;

  // Registers the handler for the runner's calls on `channels` (none: the runner is missing).
  explicit BleMidiController(KavrelChannels* channels, QObject* parent = nullptr);
  ~BleMidiController() override;

  // The process-wide instance over the channels given by installChannels (created on first use).
  static BleMidiController& instance();
  // The runner's channels for the process-wide instance; call before its first use.
  static void installChannels(KavrelChannels* channels);

  void startScan();
  void stopScan();
  void connectDevice(const QString& id);
  void disconnectDevice(const QString& id);
  // `done` gets true only when the runner answered exactly true.
  void openSystemBluetoothMidi(std::function<void(bool)> done = {});

  void attachPort(HardwarePort* port, StatusPoster poster);
  void detachPort(HardwarePort* port);

  const QString& bluetoothState() const { return bluetoothState_; }
  bool scanning() const { return scanning_; }
  const QList<BleMidiDevice>& devices() const { return devices_; }
  const QStringList& connectedIds() const { return connectedIds_; }
  QString connectedName(const QString& id) const;
  const std::optional<QString>& error() const { return error_; }
  bool hasConnectedDevice() const { return !connectedIds_.isEmpty(); }
  QString primaryConnectedLabel() const;
  bool pumpRunning() const { return pumpTimer_ != nullptr; }

  static std::optional<QString> recognizedControllerLabel(const QString& name);

  // One pump step (the 20 ms timer runs it).
  void flushOutboundPackets();

 signals:
  void changed();

 private:
  void handleNativeCall(const QString& method, const QVariant& arguments);
  void applyState(const QVariantMap& payload);
  void syncOutboundPump();
  void invoke(const QString& method, const QVariantMap& arguments, std::function<void(const KavrelMethodResult&)> reply);
  // A pairing ends what the same device's loss said (`subject` names the device).
  void post(const QString& text, StatusKind kind, const QString& subject);
  void forget(const QString& id);

  KavrelChannels* channels_ = nullptr;
  QString bluetoothState_ = QStringLiteral("idle");
  bool scanning_ = false;
  QList<BleMidiDevice> devices_;
  QStringList connectedIds_;
  std::vector<std::pair<QString, QString>> connectedNames_;  // insertion order
  std::optional<QString> error_;
  HardwarePort* port_ = nullptr;
  StatusPoster postStatus_;
  QTimer* pumpTimer_ = nullptr;
};

}  // namespace kavrel::app
