#pragma once
// The workspace's quick MIDI learn overlay: five learn targets with the control number each is
// bound to, the listening and conflict boxes of the controller's learn state, the showman lock
// switch, and plates to Bluetooth pairing and to the pad and shortcut editor of the pro DJ suite.
// It covers the window with a 65 % black scrim and redraws on every controller notification.

#include <QString>
#include <QWidget>

#include <map>

namespace kavrel::app {
class HardwareController;
class KavrelController;
}  // namespace kavrel::app

class QBoxLayout;
class QLabel;

namespace kavrel::widgets {

class AccountButton;
class DockWrap;

class MidiLearnDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardMaxWidth = 580;
  static constexpr int kCardMaxHeight = 560;
  // The boxes keep their text beside the buttons from these widths on.
  static constexpr int kListenRowMinWidth = 420;
  static constexpr int kConflictRowMinWidth = 360;
  // The control number the dialog binds.
  static constexpr int kBoundControl = 0x11;

  // `hardware`: the session the showman switch drives; the controller's when null.
  explicit MidiLearnDialog(app::KavrelController& controller, QWidget* parent = nullptr,
                           app::HardwareController* hardware = nullptr);

  bool showmanLockOn() const { return showmanLockOn_; }
  QWidget* card() const { return card_; }
  // A target's chip label: the name and, when bound, " (CC 0x" + upper-case hex + ")".
  static QString chipLabel(const QString& target, const std::map<QString, int>& mappings);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void refresh();
  void placeCard();

  app::KavrelController& controller_;
  app::HardwareController& hardware_;
  bool showmanLockOn_ = false;
  QWidget* card_ = nullptr;
  QWidget* content_ = nullptr;
  AccountButton* showman_ = nullptr;
  AccountButton* chips_[5] = {};
  DockWrap* chipRow_ = nullptr;
  QWidget* listenBox_ = nullptr;
  QLabel* listenText_ = nullptr;
  QBoxLayout* listenLayout_ = nullptr;
  QWidget* conflictBox_ = nullptr;
  QLabel* conflictText_ = nullptr;
  QBoxLayout* conflictLayout_ = nullptr;
};

}  // namespace kavrel::widgets
