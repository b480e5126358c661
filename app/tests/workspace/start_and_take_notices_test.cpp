// What the window says while a large library is read at the start, and of a take that failed: a
// library of 60,000 tracks read in the background shows "Loading DJ library..." from the first
// frame, with no first-day action and no empty count, until its tracks show; a recording stopped
// by a full disk keeps its notice in the band, past a scan's status, until the DJ dismisses it; a
// start that leaves stored tracks out by the folder rule says so in the band.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "devices/jack_harness.h"
#include "library/catalog/catalog_start_read.h"
#include "real_engine_loader.h"
#include "small_mount.h"
#include "state/stores/durable_file.h"
#include "state/telemetry/telemetry_hub.h"
#include "test_registry.h"
#include "widgets/workspace/recording_status_notice.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;

namespace start_and_take_notices_test {

// What each strip of the band reads.
QStringList bandTexts(WorkspaceRig& rig) {
  QApplication::processEvents();
  QStringList out;
  for (const auto* strip : rig.workspace->notices()) out << strip->accessibleName();
  return out;
}

// With KAVREL_NOTICE_SHOTS set (a folder), the screen's pixels of the window as NAME.png: under
// Xvfb, what the X server shows.
void shot(QWidget* window, const char* name) {
  const QString folder = qEnvironmentVariable("KAVREL_NOTICE_SHOTS");
  if (folder.isEmpty() || !window->screen()) return;
  QApplication::processEvents();
  window->screen()->grabWindow(window->winId()).save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

class StartNoticesTest : public QObject {
  Q_OBJECT
 private slots:
  // The start's read of a 60,000-track catalog, held until the test has looked at the window.
  void aLargeLibraryReadsAsLoadingUntilItsTracksShow() {
    auto gate = std::make_shared<QSemaphore>();
    WorkspaceRig rig(QSize(1440, 900), true, [gate](KavrelControllerOptions& o) {
      o.neighbours.persistedLibrary = nullptr;
      writeFileFlushed(o.dataFolder + QStringLiteral("/library_catalog.json"), kavrel::app::test::offlineCatalog(60000));
      o.backgroundStartRead = [gate](const CatalogStartInput& input) {
        gate->acquire();
        return readCatalogAtStart(input);
      };
    });
    // A check that fails returns early: the read is let go all the same, or the rig's end would
    // wait for it forever.
    const auto letGo = qScopeGuard([gate] { gate->release(); });
    KavrelController& c = *rig.controller;
    // What the library panel offers and says, from the window's first frame on.
    const auto panel = [&] {
      QStringList out;
      for (const char* name : {"empty_library_discovery_card", "empty_library_auto_discover", "empty_library_discovery_hub",
                               "empty_library_choose_folder"})
        if (QWidget* w = rig.find(QLatin1String(name)); w && w->isVisible()) out << QLatin1String(name);
      auto* loading = rig.find<QLabel>(QStringLiteral("library_loading_text"));
      if (loading && loading->isVisible()) out << loading->text();
      if (auto* title = rig.find<QLabel>(QStringLiteral("crate_title")); title && title->isVisible()) out << title->text();
      return out;
    };
    QVERIFY(c.catalog().hydrating());
    for (int frame = 0; frame < 5; ++frame) {
      QCOMPARE(panel(), (QStringList{QStringLiteral("Loading DJ library..."), QStringLiteral("Library (Loading...)")}));
      QTest::qWait(20);
    }
    shot(rig.window.get(), "library-loading");
    gate->release();
    QTRY_VERIFY_WITH_TIMEOUT(!c.catalog().hydrating(), 120000);
    QCOMPARE(c.catalog().tracks().size(), std::size_t(60000));
    QTRY_COMPARE_WITH_TIMEOUT(panel(), QStringList{QStringLiteral("Library (60000)")}, 30000);
    QVERIFY(rig.find(QStringLiteral("crate_track_list_pane"))->isVisible());
  }

  // Two stored tracks (with a cue each) that a build before the folder rule picked below
  // Music/tmp/Album: the start leaves them out, and the band says how many and below which folder.
  void aStartSaysInTheBandWhichStoredTracksTheFolderRuleLeavesOut() {
    const QString music = QStringLiteral("/media/nobody/Crate/Music");
    QJsonArray tracks;
    for (const QString& path : {music + QStringLiteral("/Artist - Kept.mp3"), music + QStringLiteral("/tmp/Album/Artist - One.mp3"),
                                music + QStringLiteral("/tmp/Album/Artist - Two.mp3")})
      tracks.append(QJsonObject{{"id", QFileInfo(path).baseName()}, {"title", QFileInfo(path).baseName()}, {"artist", "Artist"},
                                {"assetPath", path}, {"libraryUse", "play"}, {"durationS", 240}, {"cuePointsS", QJsonArray{12.5}}});
    const QByteArray catalog =
        QJsonDocument(QJsonObject{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}}).toJson(QJsonDocument::Compact);
    WorkspaceRig rig(QSize(1440, 900), true, [&](KavrelControllerOptions& o) {
      o.neighbours.persistedLibrary = nullptr;
      writeFileFlushed(o.dataFolder + QStringLiteral("/library_catalog.json"), catalog);
    });
    KavrelController& c = *rig.controller;
    QTRY_VERIFY_WITH_TIMEOUT(!c.catalog().hydrating(), 30000);
    QCOMPARE(c.catalog().tracks().size(), std::size_t(1));
    const QString told = QStringLiteral(
                             "2 stored tracks left out: they lie below %1/tmp, and files below a folder named tmp count as "
                             "studio or work material")
                             .arg(music);
    QTRY_VERIFY2(bandTexts(rig).contains(told), qPrintable(bandTexts(rig).join(QStringLiteral(" | "))));
  }
};

class TakeNoticeJackTest : public QObject {
  Q_OBJECT
 private slots:
  // A take on a 1 MB file system: the take fills it within seconds and the engine's writer fails.
  // Its notice leads the band; a scan's status that follows does not take it away; its dismiss
  // ends it and leaves the scan's status.
  void aTakeStoppedByAFullDiskStaysUntilDismissed() {
    if (::geteuid() != 0) QSKIP("mounting the small file system needs root");
    QTemporaryDir base;
    const QString mount = base.filePath(QStringLiteral("fs"));
    const kavrel::app::test::SmallMount fs(mount, QStringLiteral("1m"));
    if (!fs.mounted()) QSKIP("tmpfs cannot be mounted here");
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    WorkspaceRig rig(QSize(1440, 900), true,
                     [](KavrelControllerOptions& o) { o.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader()}; });
    KavrelController& c = *rig.controller;
    QVERIFY2(c.engineSession().isRunning(), qPrintable(c.engineSession().status().technicalLine()));
    std::unique_ptr<TelemetryPump> pump = c.telemetryHub().createPump();
    FrameTicker ticker(pump.get());
    ticker.start();
    QTRY_VERIFY_WITH_TIMEOUT(c.engineSession().hasTelemetry(), 5000);

    c.recording().start(0, mount + QStringLiteral("/take.wav"));
    QTRY_VERIFY2_WITH_TIMEOUT(c.recording().notice().value_or(QString()).startsWith(QStringLiteral("Recording failed: ")),
                              qPrintable(c.recording().notice().value_or(QStringLiteral("(no notice)"))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(c.recording().notice()->contains(QStringLiteral("No space left on device")), 5000);
    const QString failed = *c.recording().notice();
    QTRY_COMPARE_WITH_TIMEOUT(bandTexts(rig), QStringList{failed}, 5000);
    QCOMPARE(rig.workspace->notices().front()->dismissButton()->toolTip(), QStringLiteral("Dismiss recording notice"));

    // A scan of an empty folder: its status replaces the take's on the status line, not in the band.
    QDir().mkpath(base.filePath(QStringLiteral("music")));
    QFuture<int> scan = c.discoverAllUserMusic(false, {base.filePath(QStringLiteral("music"))}, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(scan.isFinished(), 20000);
    const QString scanned = c.statusNotice().value_or(QString());
    QVERIFY2(scanned.startsWith(QStringLiteral("Scan complete (0 songs ready)")), qPrintable(scanned));
    QTest::qWait(100);
    QCOMPARE(bandTexts(rig), QStringList{failed});
    shot(rig.window.get(), "take-failed-after-scan");

    QTest::mouseClick(rig.workspace->notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(bandTexts(rig), QStringList{});
    QCOMPARE(c.statusNotice().value_or(QString()), scanned);
    QTest::qWait(100);
    QCOMPARE(bandTexts(rig), QStringList{});
    ticker.stop();
  }
};

}  // namespace start_and_take_notices_test

using start_and_take_notices_test::StartNoticesTest;
using start_and_take_notices_test::TakeNoticeJackTest;
KAVREL_TEST_SUITE(StartNoticesTest)
KAVREL_TEST_SUITE(TakeNoticeJackTest)
#include "start_and_take_notices_test.moc"
