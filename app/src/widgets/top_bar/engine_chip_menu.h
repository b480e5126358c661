#pragma once
// The engine status chip of the top bar. A tap opens a menu anchored at the chip with one entry
// per audio output device of the engine session ("✓ " before the selected one), a separator and
// "Restart Audio Engine"; choosing an entry selects that device or restarts the engine.

#include <QPointer>
#include <QWidget>

class QMenu;

namespace kavrel::app {
class KavrelController;
}
namespace kavrel::design {
class EngineStatusChip;
}

namespace kavrel::widgets {

class EngineChipMenu : public QWidget {
  Q_OBJECT
 public:
  // The value of the restart entry (the device entries carry their device ids).
  static constexpr const char* kRestartValue = "__restart__";
  // The height the chip takes in the bar.
  static constexpr int kRowHeight = 26;

  explicit EngineChipMenu(app::KavrelController& controller, QWidget* parent = nullptr);
  design::EngineStatusChip* chip() const { return chip_; }
  // Shows the output menu under the chip; the menu deletes itself when it closes.
  QMenu* open();
  QMenu* menu() const;

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  app::KavrelController& controller_;
  design::EngineStatusChip* chip_ = nullptr;
  QPointer<QMenu> menu_;
};

}  // namespace kavrel::widgets
