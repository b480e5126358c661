#include "widgets/top_bar/engine_chip_menu.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "design/engine_status_chip.h"
#include "design/menu_text.h"

namespace kavrel::widgets {

EngineChipMenu::EngineChipMenu(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("topbar_engine_chip"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  chip_ = new design::EngineStatusChip(controller_.engineSession().status(), [this] { open(); }, this);
  chip_->setObjectName(QStringLiteral("audio_engine_status_btn"));
  connect(&controller_.engineSession(), &app::EngineSessionController::changed, this, [this] {
    chip_->setStatus(controller_.engineSession().status());
    updateGeometry();
  });
}

QSize EngineChipMenu::sizeHint() const {
  // The chip keeps its width; the bar's rows are lower than the chip's own touch height.
  const QSize chip = chip_->sizeHint();
  return {chip.width(), std::min(chip.height(), kRowHeight)};
}

void EngineChipMenu::resizeEvent(QResizeEvent*) { chip_->setGeometry(rect()); }

QMenu* EngineChipMenu::menu() const { return menu_.data(); }

QMenu* EngineChipMenu::open() {
  if (menu_) menu_->close();
  app::EngineSessionController& session = controller_.engineSession();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("audio_output_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 18px; }"
                                     "QMenu::separator { height: 16px; }"));
  // Each entry is bound to its own operation, so no device id can be taken for the restart.
  for (const app::AudioDeviceSummary& device : session.audioDevices()) {
    const QString mark = device.id == session.selectedDeviceId() ? QStringLiteral("✓ ") : QString();
    QAction* action = menu->addAction(design::menuText(mark + device.name + QStringLiteral(" (") + device.transport + QLatin1Char(')')));
    action->setData(device.id);
    connect(action, &QAction::triggered, this,
            [this, id = device.id] { controller_.engineSession().selectAudioOutputDevice(id); });
  }
  menu->addSeparator();
  QAction* restart = menu->addAction(design::menuText(QStringLiteral("Restart Audio Engine")));
  restart->setData(QString::fromLatin1(kRestartValue));
  connect(restart, &QAction::triggered, this, [this] { controller_.engineSession().restartAudioEngine(); });
  menu_ = menu;
  menu->popup(chip_->mapToGlobal(QPoint(0, chip_->height())));
  return menu;
}

}  // namespace kavrel::widgets
