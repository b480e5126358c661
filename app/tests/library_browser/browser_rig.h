// The library pane in a window over the central controller on the real engine library's
// simulated back end, with the recording neighbours, a library given by the test and a mount
// table of its own (so the pane's volume detection finds the test's drives, and only them).
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "planned_set_seed.h"
#include "real_engine_loader.h"
#include "temp_home.h"
#include "test_music_root.h"
#include "widgets/library/crate_browser.h"

namespace kavrel::app::test {

inline KavrelTrack libraryTrack(const QString& id, const QString& title = {}, const QString& artist = QStringLiteral("Artist")) {
  KavrelTrack t;
  t.id = id;
  t.title = title.isEmpty() ? id : title;
  t.artist = artist;
  t.genre = QStringLiteral("House");
  t.bpm = 124;
  t.camelotKey = QStringLiteral("8A");
  t.durationS = 240;
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".mp3");
  t.isAnalyzed = true;
  t.energy = 0.7;
  return t;
}

inline std::vector<KavrelTrack> numberedTracks(int count) {
  std::vector<KavrelTrack> out;
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) out.push_back(libraryTrack(QStringLiteral("t%1").arg(i), QStringLiteral("Song %1").arg(i)));
  return out;
}

// Makes a folder below `volumeRoot` for each drive label and writes a mount table at `path` that
// mounts them; answers `path`.
inline QString writeMountTable(const QString& path, const QString& volumeRoot, const QStringList& drives) {
  QString mounts;
  for (const QString& label : drives) {
    QDir().mkpath(volumeRoot + u'/' + label);
    // A mounted drive lists something (an empty mount folder is an unplugged drive).
    QFile marker(volumeRoot + u'/' + label + QStringLiteral("/.volume"));
    if (marker.open(QIODevice::WriteOnly)) marker.write("x");
    mounts += QStringLiteral("36 25 8:1 / %1 rw - ext4 /dev/sdb1 rw\n").arg(volumeRoot + u'/' + label);
  }
  QFile table(path);
  if (table.open(QIODevice::WriteOnly)) table.write(mounts.toUtf8());
  return path;
}

// A controller on the real engine library's simulated back end with `fakes` as its neighbours,
// `tracks` as the library loaded at start, its data in `dir`, the scans' home at `home` and the
// `drives` mounted below `volumeRoot` (the mount table is written into `dir`).
inline KavrelControllerOptions simulatedLibraryOptions(const QTemporaryDir& dir, const std::shared_ptr<RecordingNeighbours>& fakes,
                                                       std::vector<KavrelTrack> tracks, const QString& home,
                                                       const QString& volumeRoot, const QStringList& drives) {
  KavrelControllerOptions options;
  options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.dataFolder = dir.path();
  options.neighbours = RecordingNeighbours::all(fakes);
  fakes->startupLoad->tracks = std::move(tracks);
  options.musicDiscovery.home = home;
  options.musicDiscovery.volumes.mountInfoPath = writeMountTable(dir.filePath(QStringLiteral("mountinfo")), volumeRoot, drives);
  options.musicDiscovery.volumes.roots = {{volumeRoot, 1, 1}};
  return options;
}

struct BrowserRig {
  TempHome home;
  QTemporaryDir dir;
  // Track files and drives live below the test music root: the library leaves out temporary folders.
  std::unique_ptr<QTemporaryDir> music = testMusicDir();
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
  widgets::library::CrateBrowser* browser = nullptr;

  // `drives`: labels of mounted volumes (folders under the rig's own volume root).
  // `configure` changes the options last.
  explicit BrowserRig(std::vector<KavrelTrack> tracks, QSize size = QSize(1440, 700), bool compact = false,
                      const QStringList& drives = {}, const std::function<void(KavrelControllerOptions&)>& configure = {}) {
    KavrelControllerOptions options = simulatedLibraryOptions(dir, fakes, std::move(tracks), dir.filePath(QStringLiteral("home")),
                                                              volumeRoot(), drives);
    if (configure) configure(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    browser = new widgets::library::CrateBrowser(*controller, compact, window.get());
    layout->addWidget(browser);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    settle();
  }
  ~BrowserRig() {
    window.reset();
    controller->dispose();
  }
  QString volumeRoot() const { return music->filePath(QStringLiteral("volumes")); }
  // Lets queued builds, detections and deferred deletions run.
  void settle(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void resize(QSize size) {
    window->resize(size);
    settle();
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (W* w : window->findChildren<W*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  // A release over the middle of the control, as a pointer tap gives it.
  void tap(const QString& name) {
    QWidget* w = find(name);
    QVERIFY2(w, qPrintable(name));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  TrackMetadataStore& store() { return controller->catalog().metadata(); }
  const KavrelTrack& track(const QString& id) const {
    for (const KavrelTrack& t : controller->catalog().tracks())
      if (t.id == id) return t;
    static KavrelTrack none;
    return none;
  }
};

}  // namespace kavrel::app::test
