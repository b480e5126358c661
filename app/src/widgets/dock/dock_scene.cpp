#include "widgets/dock/dock_scene.h"

#include <QPainter>
#include <QVBoxLayout>

#include <memory>

#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "widgets/dock/performance_dock.h"

namespace kavrel::widgets {

namespace {

std::optional<app::KavrelDockTab> dockTabNamed(const QString& name) {
  for (app::KavrelDockTab tab : PerformanceDock::kTabs)
    if (app::dockTabName(tab) == name) return tab;
  return std::nullopt;
}

class DockSceneRoot : public QWidget {
 public:
  DockSceneRoot() {
    neighbours = std::make_shared<app::InMemoryNeighbours>();
    app::KavrelControllerOptions options;
    options.neighbours = app::InMemoryNeighbours::all(neighbours);
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  ~DockSceneRoot() override {
    delete dock;
    controller->dispose();
  }

  std::shared_ptr<app::InMemoryNeighbours> neighbours;
  std::unique_ptr<app::KavrelController> controller;
  PerformanceDock* dock = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

}  // namespace

bool isDockSceneTab(const QString& tab) { return dockTabNamed(tab).has_value(); }

QWidget* buildDockScene(const design::KavrelPalette& palette, double scale, const QString& tab) {
  auto* root = new DockSceneRoot();
  root->setObjectName(QStringLiteral("dock"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  c.setActiveDockTab(dockTabNamed(tab).value_or(app::KavrelDockTab::autoDj));
  // A little life in the sampler: 64 pads on page 2 and the air horn just fired.
  c.setSamplerBankMode(app::KavrelSamplerBankMode::pads64);
  c.setActivePadPage(1);
  c.triggerSamplerPad(1);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  root->dock = new PerformanceDock(c, false, root);
  layout->addWidget(root->dock);
  return root;
}

}  // namespace kavrel::widgets
