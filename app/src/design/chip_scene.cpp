/*
 * Lays out a grid with one row per engine status, the button form in column 0 and the plain form
 * in column 1. The design scope is installed on the root before any chip exists, and the chips
 * come under it when the grid adopts them.
 */
#include "design/chip_scene.h"

#include <QGridLayout>
#include <QPainter>

#include "design/engine_status_chip.h"

namespace kavrel::design {

namespace {

class ChipSceneRoot : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), tokenColor(KavrelDesign::of(this).p().background));
  }
};

}  // namespace

QWidget* buildChipScene(const KavrelPalette& palette, double scale) {
  using namespace app;
  auto* root = new ChipSceneRoot();
  root->setObjectName(QStringLiteral("chip"));
  KavrelDesign::install(root, palette, scale);
  const int gap = qRound(12 * scale);
  auto* grid = new QGridLayout(root);
  grid->setContentsMargins(gap, gap, gap, gap);
  grid->setHorizontalSpacing(2 * gap);
  grid->setVerticalSpacing(gap);
  const EngineStatus statuses[] = {
      EngineStarting{},
      EngineRunning{QStringLiteral("Built-in Output")},
      EngineLibraryMissing{{QStringLiteral("lib/libkavrel_engine.so")}},
      EngineSymbolMissing{QStringLiteral("kavrel_engine_start")},
      EngineLayoutMismatch{QStringLiteral("Expected ABI v3; actual ABI v2")},
      EngineStartFailed{-5},
      EngineTelemetryLost{30},
      EngineStopped{},
  };
  int row = 0;
  for (const EngineStatus& status : statuses) {
    // Even an empty lambda makes a non-empty std::function, so isButton() is true here and false
    // for the chip built without one.
    auto* button = new EngineStatusChip(status, [] {});
    button->setObjectName(QStringLiteral("chip.") + status.kind());
    auto* plain = new EngineStatusChip(status);
    plain->setObjectName(QStringLiteral("chip.") + status.kind() + QStringLiteral(".plain"));
    // Adding to the grid reparents the chip to root, and the ParentChange event makes it take its
    // colours and size from root's scope.
    grid->addWidget(button, row, 0, Qt::AlignLeft);
    grid->addWidget(plain, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++row;
  }
  // Column 2 and the row after the last chip hold nothing and take the spare space, which keeps
  // the chips packed at the top left.
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(row, 1);
  return root;
}

}  // namespace kavrel::design
