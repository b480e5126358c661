#pragma once
// The central on Qt Bluetooth (BlueZ on Linux). Without an adapter, or without BlueZ, it reports
// "unsupported" and does nothing else; when BlueZ refuses access it reports "unauthorized".

#include <QString>

#include <memory>

#include "ble/ble_central.h"

namespace kavrel::runner {

class QtBleCentral final : public BleCentral {
 public:
  // `settingsFile`: where the id -> address map is kept, so that a remembered id finds its
  // peripheral again in a later run.
  QtBleCentral(BleCentralEvents& events, QString settingsFile);
  ~QtBleCentral() override;

  BleCentralState state() const override;
  void startScan() override;
  void stopScan() override;
  std::vector<BleKnownPeripheral> connectedMidiPeripherals() override;
  std::optional<BleKnownPeripheral> retrievePeripheral(const QString& id) override;
  QString peripheralName(const QString& id) const override;
  bool isConnected(const QString& id) const override;
  void connect(const QString& id) override;
  void cancelConnection(const QString& id) override;
  void discoverMidiService(const QString& id) override;
  void discoverMidiCharacteristic(const QString& id) override;
  void readMidiCharacteristic(const QString& id) override;
  void subscribeMidiCharacteristic(const QString& id) override;
  bool canWriteWithoutResponse(const QString& id) const override;
  void writeMidi(const QString& id, const QByteArray& packet, bool withResponse) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::runner
