// The workspace in a window over the central controller on the real engine library's simulated
// back end, with the recording neighbours and workspace services recording their
// calls.
#pragma once

#include <functional>

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "temp_home.h"
#include "recording_performance_ports.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "test_support.h"
#include "widgets/deck/deck_services.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "../native_bindings/recording_workspace_services.h"

namespace kavrel::app::test {

// Builds the controller on the simulated engine with recording fakes, then puts the workspace over
// it in a window. Tests call the controller or look up widgets by name, and can inspect the fakes
// afterwards. The constructor fills in the options, creates the controller and then the widgets
// that refer to it; the destructor goes the other way round.
struct WorkspaceRig {
  // A home folder of its own: the performance services keep their files there.
  kavrel::app::test::TempHome home;
  // `adjust` runs after the defaults are set and before the controller is created, so it can
  // override any of these options.
  explicit WorkspaceRig(QSize size = QSize(1440, 900), bool show = true,
                        const std::function<void(KavrelControllerOptions&)>& adjust = {}) {
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    // No frames arrive by themselves; a test moves the frame tick when it wants one, which keeps
    // build counts predictable.
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.dataFolder = dir.path();
    options.neighbours = RecordingNeighbours::all(fakes);
    perf = kavrel::app::test::RecordingPerformancePorts::attach(options.neighbours, fakes);
    options.neighbours.workspaceServices = services;
    if (adjust) adjust(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("KavrelWorkspaceTest"));
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    workspace = new widgets::KavrelWorkspace(*controller, window.get());
    layout->addWidget(workspace);
    window->resize(size);
    if (show) {
      window->show();
      QApplication::setActiveWindow(window.get());
      (void)QTest::qWaitForWindowExposed(window.get());
      QApplication::processEvents();
    }
  }
  ~WorkspaceRig() {
    // The workspace refers to the controller, so its window has to go before the controller is
    // disposed.
    window.reset();
    controller->dispose();
  }
  void resize(QSize size) {
    window->resize(size);
    QApplication::processEvents();
  }
  // The path lies in the temporary folder, but no file is written there; a test that needs audio
  // has to create it.
  KavrelTrack track(const QString& id) const {
    KavrelTrack t;
    t.id = id;
    t.assetPath = dir.filePath(id + QStringLiteral(".wav"));
    t.title = id;
    t.bpm = 124;
    t.durationS = 240;
    t.cuePointsS = {0};
    return t;
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    // Views the workspace took out go once the event loop is back; let them go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window->findChild<W*>(name);
  }

  // Declared before the controller and so destroyed after it, which keeps the data folder in place
  // for the controller's whole life.
  QTemporaryDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingPerformancePorts> perf;
  std::shared_ptr<widgets::RecordingWorkspaceServices> services = std::make_shared<widgets::RecordingWorkspaceServices>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
  widgets::KavrelWorkspace* workspace = nullptr;
};

}  // namespace kavrel::app::test
