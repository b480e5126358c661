#pragma once
// The Bluetooth controller pairing dialog: a modal card over the window with the default dimmed
// barrier (a layer of the window, see KModalDialog), the booth in sight behind it.
// It scans for BLE-MIDI peripherals while it is open (the scan starts when it opens and stops
// however it closes), lists them with their signal strength, connects and disconnects them,
// opens the desktop's own Bluetooth settings through the runner, and lists the controllers the
// hardware session drives. All Bluetooth work is BleMidiController's; the dialog shows its state
// and redraws on its notifications and on the hardware session's.

#include <QFuture>

#include "design/k_modal_dialog.h"

namespace kavrel::app {
class BleMidiController;
class HardwareController;
class KavrelController;
struct BleMidiDevice;
struct HardwareDevice;
}  // namespace kavrel::app

class QLabel;
class QVBoxLayout;

namespace kavrel::widgets {

class AccountButton;

class BluetoothControllerDialog : public design::KModalDialog {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 560;
  static constexpr int kCardMaxHeight = 620;

  using QDialog::show;
  // Opens the dialog over `context`'s window; the future finishes when it has closed.
  static QFuture<void> show(QWidget* context, app::KavrelController& controller);
  static QFuture<void> show(QWidget* context, app::KavrelController& controller, app::BleMidiController& ble,
                            app::HardwareController& hardware);

  BluetoothControllerDialog(app::KavrelController& controller, app::BleMidiController& ble, app::HardwareController& hardware,
                            QWidget* parent = nullptr);
  // The dialog open over the window of `widget`, if any.
  static BluetoothControllerDialog* openOver(const QWidget* widget);
  ~BluetoothControllerDialog() override;

  // The adapter label of a Bluetooth state ("poweredOn": "Bluetooth Ready").
  static QString adapterLabel(const QString& bluetoothState);
  // One line of the hardware session list.
  static QString sessionLine(const app::HardwareDevice& device);

 protected:
  void placeCard() override;
  void done(int result) override;

 private:
  void build();
  void refresh();
  QWidget* deviceRow(const app::BleMidiDevice& device, QWidget* parent);

  app::KavrelController& controller_;
  app::BleMidiController& ble_;
  app::HardwareController& hardware_;
  bool stopped_ = false;
  QWidget* card_ = nullptr;
  QWidget* dot_ = nullptr;
  QLabel* status_ = nullptr;
  AccountButton* scan_ = nullptr;
  AccountButton* system_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
};

}  // namespace kavrel::widgets
