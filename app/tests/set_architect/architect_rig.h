// The central controller on the engine's simulated back end with the application's planned set
// over the engine's own set planner, a generated library, a home of its own (the crate file) and
// a themed window the overlay under test covers.
#pragma once

#include <QApplication>
#include <QScrollArea>
#include <QtTest>

#include <memory>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "ffi/set_plan_port.h"
#include "real_engine_loader.h"
#include "temp_home.h"
#include "test_registry.h"
#include "widgets/modals/modal_kit.h"
#include "widgets/set_architect/steering_scenes.h"

namespace kavrel::app::test {

// Full songs of 118..135 BPM round the Camelot wheel (the screenshot scenes' library).
inline std::vector<KavrelTrack> generatedLibrary(int count) { return widgets::steeringSceneLibrary(count); }

struct ArchitectRig {
  explicit ArchitectRig(int tracks = 120) {
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.dataFolder = home.root() + QStringLiteral("/.kavreldj");
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
    options.setPlanPort = std::make_shared<NativeSetPlanPort>(realEngineLoader());
    controller = std::make_unique<KavrelController>(std::move(options));
    controller->catalog().replaceTracks(generatedLibrary(tracks));
    controller->clearStatusNotice();
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    window->resize(1100, 760);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }
  ~ArchitectRig() {
    window.reset();
    controller->dispose();
  }

  // Drops the views a rebuild retired.
  static void settle() {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The shown widget called `name` (a rebuild hides the views it replaces, which may still hold
  // widgets of that name until they are deleted), null when none.
  template <class W = QWidget>
  W* find(const QString& name) const {
    for (W* w : window->findChildren<W*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  // Clicks the middle of the named widget as a DJ would.
  bool tap(const QString& name) {
    settle();  // a rebuild lays its views out from the event loop
    QWidget* w = find(name);
    if (w == nullptr) return false;
    for (QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget())
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
        scroll->ensureWidgetVisible(w);
        QApplication::processEvents();
      }
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    settle();
    return true;
  }
  bool selected(const QString& name) const {
    auto* key = find<widgets::ModalKey>(name);
    return key != nullptr && key->selected();
  }
  QString label(const QString& name) const;
  QString notice() const { return controller->statusNotice().value_or(QString()); }
  const KavrelSetBrief& brief() const { return controller->state().setBrief; }

  TempHome home;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
};

}  // namespace kavrel::app::test

#include <QLabel>

inline QString kavrel::app::test::ArchitectRig::label(const QString& name) const {
  auto* l = find<QLabel>(name);
  return l ? l->text() : QStringLiteral("<none: ") + name + QStringLiteral(">");
}
