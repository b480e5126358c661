// The central controller on the real engine library's simulated back end with the in-memory
// neighbours and a library given by the test, in a window that holds either a dialog of the test
// or the whole workspace (which lays the dialogs over itself while their flags are set).
#pragma once

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "real_engine_loader.h"
#include "temp_home.h"
#include "widgets/workspace/kavrel_workspace.h"

namespace kavrel::app::test {

inline std::vector<KavrelTrack> dialogTracks(int count, double bpm = 124) {
  std::vector<KavrelTrack> out;
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("t%1").arg(i);
    t.title = QStringLiteral("Song %1").arg(i);
    t.artist = QStringLiteral("Artist");
    t.bpm = bpm;
    t.durationS = 240;
    t.assetPath = QStringLiteral("/music/t%1.mp3").arg(i);
    out.push_back(t);
  }
  return out;
}

struct DialogsRig {
  // A home folder of its own unless the test brings one.
  std::optional<TempHome> home;
  QTemporaryDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
  widgets::KavrelWorkspace* workspace = nullptr;

  // `withWorkspace`: the window holds the workspace; else it is empty for the test's dialog.
  explicit DialogsRig(std::vector<KavrelTrack> tracks = {}, bool withWorkspace = false, QSize size = QSize(1280, 860),
                      bool ownHome = true) {
    if (ownHome) home.emplace();
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.dataFolder = dir.path();
    options.neighbours = RecordingNeighbours::all(fakes);
    fakes->startupLoad->tracks = std::move(tracks);
    options.musicDiscovery.home = dir.filePath(QStringLiteral("home"));
    options.musicDiscovery.volumes.mountInfoPath = dir.filePath(QStringLiteral("no-mounts"));
    controller = std::make_unique<KavrelController>(std::move(options));
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    if (withWorkspace) {
      auto* layout = new QVBoxLayout(window.get());
      layout->setContentsMargins(0, 0, 0, 0);
      workspace = new widgets::KavrelWorkspace(*controller, window.get());
      layout->addWidget(workspace);
    }
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    settle();
  }
  ~DialogsRig() {
    window.reset();
    controller->dispose();
  }
  // Lets queued builds and deferred deletions run.
  static void settle(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // The visible widget named `name` anywhere under the window or a dialog of the application.
  template <class W = QWidget>
  static W* find(const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* top : QApplication::topLevelWidgets())
      for (W* w : top->findChildren<W*>(name))
        if (w->isVisible()) return w;
    return nullptr;
  }
  // Every visible widget whose name starts with `prefix`, in creation order.
  static QStringList names(const QString& prefix) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList out;
    for (QWidget* top : QApplication::topLevelWidgets())
      for (QWidget* w : top->findChildren<QWidget*>())
        if (w->isVisible() && w->objectName().startsWith(prefix)) out << w->objectName();
    return out;
  }
  // A press and release over the middle of the plate, as a pointer tap gives them.
  static void tap(const QString& name) {
    QWidget* w = find(name);
    QVERIFY2(w, qPrintable(QStringLiteral("no visible ") + name));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  static QString text(const QString& name) {
    QWidget* w = find(name);
    return w ? w->property("text").toString() : QStringLiteral("<no %1>").arg(name);
  }
  static QString labelText(const QString& name) {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
  }
  static bool blocked(const QString& name) {
    auto* plate = find<design::KPressable>(name);
    return plate && plate->isBlocked();
  }
  static std::optional<bool> selected(const QString& name) {
    auto* plate = find<design::KPressable>(name);
    return plate ? plate->selectedState() : std::nullopt;
  }
};

}  // namespace kavrel::app::test
