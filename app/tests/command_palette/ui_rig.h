// The central controller without an engine, over the recording neighbours (the library is the
// controller's catalog, which the test fills), the workspace services recording their calls, and one window that
// hosts the view under test.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "../native_bindings/temp_home.h"
#include "../native_bindings/test_registry.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "ffi/native_loader.h"
#include "state/waveform/waveform_worker.h"
#include "widgets/deck/deck_services.h"
#include "../native_bindings/recording_workspace_services.h"

namespace kavrel::app::test {

class NoWaveforms final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

struct UiRig {
  // A home folder of its own: the performance services keep their files there.
  kavrel::app::test::TempHome home;
  UiRig() {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/kavrel-ui-rig/KavrelDJ"));
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.waveformWorker = std::make_shared<NoWaveforms>();
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.workspaceServices = services;
    // The chooser answers nothing and notes what it was asked for ("folder" or "files").
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.musicDiscovery.pickAudio = [picks = picks](bool folder, std::function<void(QStringList)> done) {
      *picks << (folder ? QStringLiteral("folder") : QStringLiteral("files"));
      done({});
    };
    controller = std::make_unique<KavrelController>(std::move(options));
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
  }
  ~UiRig() {
    window.reset();
    controller->dispose();
  }
  // Shows the window at `size` with `child` filling it.
  void show(QWidget* child, QSize size) {
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return window->findChild<W*>(name);
  }
  static KavrelTrack track(const QString& id, const QString& title, const QString& artist, double bpm,
                           const QString& key = QStringLiteral("8A")) {
    KavrelTrack t;
    t.id = id;
    t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".wav");
    t.title = title;
    t.artist = artist;
    t.bpm = bpm;
    t.durationS = 240;
    t.camelotKey = key;
    return t;
  }
  const KavrelControllerState& state() const { return controller->state(); }

  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<QStringList> picks = std::make_shared<QStringList>();
  std::shared_ptr<widgets::RecordingWorkspaceServices> services = std::make_shared<widgets::RecordingWorkspaceServices>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
};

inline void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

}  // namespace kavrel::app::test
