// The controller disposed of and deleted while the work of one of its services still runs on a
// worker (a timeline render, a stem separation, a library reorganisation, a bulk analysis): the
// answer that comes back afterwards finds nobody to answer, and whoever waited is told.

#include <QSemaphore>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

#include "controller/library_maintenance_service.h"
#include "controller_rig.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "json_support.h"
#include "library/catalog/catalog_migration.h"
#include "scoped_temp_home.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

enum class EngineWork { timelineExport, stemSeparation };

// Library songs that no analysis has seen.
std::vector<KavrelTrack> unanalysedSongs(ControllerRig& rig, int count) {
  std::vector<KavrelTrack> out;
  for (int i = 0; i < count; ++i) {
    KavrelTrack t = rig.song(QStringLiteral("song%1").arg(i));
    t.isAnalyzed = false;
    out.push_back(t);
  }
  return out;
}

}  // namespace

class ContinuationTeardownTest : public QObject {
  Q_OBJECT

 private slots:
  void engineWorkOutlivesTheController_data() {
    QTest::addColumn<EngineWork>("work");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("timeline export") << EngineWork::timelineExport << QByteArray("timeline_export_json");
    QTest::newRow("stem separation") << EngineWork::stemSeparation << QByteArray("ai_separate_stems_json");
  }
  void engineWorkOutlivesTheController() {
    QFETCH(EngineWork, work);
    QFETCH(QByteArray, request);
    ScopedTempHome home;
    ControllerRig rig("json");
    JsonStub json;
    json.reply(request.constData(), R"({"ok":true})");
    json.hold(request.constData());
    QFuture<KavrelPhase12ControllerExt::StemPaths> stems;
    if (work == EngineWork::timelineExport) {
      rig.controller->exportTimelineAsset(QStringLiteral("WAV Master"));
      QVERIFY(rig.state().timelineExportBusy);
    } else {
      stems = KavrelPhase12ControllerExt::separateTrackStemsToWaveforms(*rig.controller, rig.track(QStringLiteral("vox")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(json.waiting(request.constData()), 1, 20000);

    rig.tearDown();
    if (work == EngineWork::stemSeparation) QVERIFY(stems.isFinished() && stems.isCanceled());
    json.hold(request.constData(), false);
    QTRY_COMPARE_WITH_TIMEOUT(json.waiting(request.constData()), 0, 20000);
    // The worker's answer would come due on the next turns of the event loop.
    QTest::qWait(200);
  }

  // A reorganisation of a library too large to rebuild on the UI thread.
  void aReorganisationOutlivesItsService() {
    ControllerRig rig("json");
    rig.controller->neighbours().library->replaceTracks(unanalysedSongs(rig, 260));
    auto service = std::make_unique<LibraryMaintenanceService>(rig.controller.get());
    auto latch = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    service->migrateCatalog = [latch, entered](const CatalogMigrationInput& input) {
      entered->release();
      latch->acquire();
      return migrateCatalogSync(input);
    };
    QFuture<std::optional<CatalogMigrationResult>> done = service->reorganizeAndMigrateLibrary(true);
    QVERIFY(entered->tryAcquire(1, 20000));
    QVERIFY(service->isReorganizing());

    service.reset();
    QVERIFY(done.isFinished() && done.isCanceled());
    latch->release();
    QTest::qWait(200);
    // The controller's own library stayed as it was.
    QCOMPARE(rig.controller->neighbours().library->tracks().size(), std::size_t(260));
  }

  // A bulk analysis: the service lets the current track's analysis end as it goes, so the latch
  // opens from another thread while the controller is being deleted.
  void aBulkAnalysisOutlivesTheController() {
    auto latch = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<QSemaphore>();
    ControllerRig rig("json", [latch, entered](KavrelControllerOptions& options) {
      options.trackAnalyzer = [latch, entered](const QString&) -> std::optional<QVariantMap> {
        entered->release();
        latch->acquire();
        return QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("bpm"), 124.0}};
      };
    });
    rig.controller->neighbours().library->replaceTracks(unanalysedSongs(rig, 2));
    QFuture<void> run = rig.controller->analyzeAllLibraryTracks();
    QTRY_COMPARE_WITH_TIMEOUT(entered->available(), 1, 20000);
    std::thread opener([latch] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      latch->release(8);
    });
    rig.tearDown();
    opener.join();
    QVERIFY(run.isFinished());
    QTest::qWait(200);
  }
};

KAVREL_TEST_SUITE(ContinuationTeardownTest)

}  // namespace kavrel::app::test

#include "continuation_teardown_test.moc"
