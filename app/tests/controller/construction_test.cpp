// Construction of the central controller over in-memory neighbours: the fresh set plan's 500-track
// rule, the start-up discovery and analysis timers, the first-frame gate, the hardware stand-in's
// start, and disposal in order (after which the delayed start-up work does nothing).
#include <QSignalSpy>
#include <QtTest>

#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace construction_test {

struct Built {
  std::shared_ptr<InMemoryNeighbours> fakes = std::make_shared<InMemoryNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingBuildPort> builds = std::make_shared<kavrel::app::test::RecordingBuildPort>();
  QStringList disposeSteps;
  std::unique_ptr<KavrelController> controller;

  void build(bool smoke = false) {
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.smokeMode = smoke;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    options.neighbours = InMemoryNeighbours::all(fakes);
    options.waveformWorker = builds;
    options.disposeTrace = [this](const QString& step) { disposeSteps << step; };
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  void tracks(int n) {
    for (int i = 0; i < n; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("t%1").arg(i);
      fakes->libraryTracks.push_back(t);
    }
  }
  void signedInPastFirstRun() {
    fakes->storedEmail = QStringLiteral(" DJ@Example.org");
    fakes->settingValues[QStringLiteral("app.firstRun.completed")] = true;
  }
};

class ConstructionTest : public QObject {
  Q_OBJECT
 private slots:
  void freshSetPlan_data() {
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QStringList>("atOnce");
    QTest::addColumn<QStringList>("later");
    QTest::newRow("empty library") << 0 << QStringList{} << QStringList{};
    QTest::newRow("500 tracks") << 500 << QStringList{"startup.planFreshSet(quiet)"} << QStringList{};
    QTest::newRow("501 tracks") << 501 << QStringList{} << QStringList{"startup.planFreshSet(notify)"};
  }
  void freshSetPlan() {
    QFETCH(int, tracks);
    QFETCH(QStringList, atOnce);
    QFETCH(QStringList, later);
    Built b;
    b.tracks(tracks);
    b.build();
    QCOMPARE(b.fakes->callsOf(QStringLiteral("startup.planFreshSet")), atOnce);
    QCOMPARE(b.fakes->callsOf(QStringLiteral("startup.recomputeTransitionPlan")).size(), 1);
    QSignalSpy changed(b.controller.get(), &KavrelController::changed);
    QTest::qWait(150);
    QCOMPARE(b.fakes->callsOf(QStringLiteral("startup.planFreshSet")), atOnce + later);
    if (!later.isEmpty()) QVERIFY(!changed.isEmpty());
  }

  void delayedPlanSkipsAFilledQueueAndADisposedController() {
    Built filled;
    filled.tracks(501);
    filled.build();
    filled.fakes->plannedEmpty = false;
    Built disposed;
    disposed.tracks(501);
    disposed.build();
    disposed.controller->dispose();
    QTest::qWait(150);
    QVERIFY(filled.fakes->callsOf(QStringLiteral("startup.planFreshSet")).isEmpty());
    QVERIFY(disposed.fakes->callsOf(QStringLiteral("startup.planFreshSet")).isEmpty());
  }

  void startupDiscovery_data() {
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QStringList>("volumes");
    QTest::addColumn<int>("unanalysed");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("smoke");
    QTest::addColumn<QString>("expected");  // the one call after 400 ms, or empty
    QTest::newRow("empty library") << 0 << QStringList{} << 0 << true << false << "startup.discoverAllUserMusic()";
    QTest::newRow("external volume") << 3 << QStringList{"/media/usb"} << 3 << true << false
                                     << "startup.discoverAllUserMusic(/media/usb)";
    QTest::newRow("250 unanalysed") << 300 << QStringList{} << 250 << true << false << "startup.analyzeAllLibraryTracks";
    QTest::newRow("251 unanalysed") << 300 << QStringList{} << 251 << true << false << "";
    QTest::newRow("signed out") << 0 << QStringList{} << 0 << false << false << "";
    QTest::newRow("smoke mode") << 0 << QStringList{} << 0 << true << true << "";
  }
  void startupDiscovery() {
    QFETCH(int, tracks);
    QFETCH(QStringList, volumes);
    QFETCH(int, unanalysed);
    QFETCH(bool, signedIn);
    QFETCH(bool, smoke);
    QFETCH(QString, expected);
    Built b;
    b.tracks(tracks);
    b.fakes->externalVolumes = volumes;
    b.fakes->unanalysed = unanalysed;
    if (signedIn) b.signedInPastFirstRun();
    b.build(smoke);
    auto work = [&b] {
      return b.fakes->callsOf(QStringLiteral("startup.discover")) + b.fakes->callsOf(QStringLiteral("startup.analyze"));
    };
    QVERIFY(work().isEmpty());  // never inside the constructor
    QTest::qWait(400);
    QCOMPARE(work(), expected.isEmpty() ? QStringList{} : QStringList{expected});
  }

  void firstRunNotCompletedStartsNothing() {
    Built b;
    b.signedInPastFirstRun();
    b.fakes->settingValues[QStringLiteral("app.firstRun.completed")] = false;
    b.build();
    QTest::qWait(300);
    QVERIFY(b.fakes->callsOf(QStringLiteral("startup.discover")).isEmpty());
  }

  void accountAndGate() {
    Built b;
    b.signedInPastFirstRun();
    b.build();
    QCOMPARE(*b.controller->accountEmail(), QStringLiteral("dj@example.org"));
    QVERIFY(b.fakes->callsOf(QStringLiteral("account.restoreRefreshCredential")).isEmpty());
    b.controller->completeStartupGate();
    b.controller->completeStartupGate();
    QCOMPARE(b.fakes->callsOf(QStringLiteral("account.restoreRefreshCredential")).size(), 1);
  }

  void hardwareStandInStartsUnavailableOutsideSmokeMode() {
    Built normal;
    normal.build();
    QVERIFY(std::holds_alternative<HardwareUnavailable>(normal.controller->hardware().status()));
    QCOMPARE(normal.controller->hardware().masterVolume(), 0.78);
    QCOMPARE(normal.controller->hardware().beatFxChannel(), 2);
    Built smoke;
    smoke.build(true);
    QVERIFY(std::holds_alternative<HardwareStopped>(smoke.controller->hardware().status()));
    // A browse record moves the position within the library.
    smoke.tracks(3);
    smoke.controller->hardware().actions().browseStep(5);
    QCOMPARE(smoke.controller->hardware().selectedBrowseIndex(), 2);
    smoke.controller->hardware().actions().browseStep(-9);
    QCOMPARE(smoke.controller->hardware().selectedBrowseIndex(), 0);
    smoke.controller->hardware().actions().syncPressed(7);  // out of range: nothing
  }

  void disposeInOrderOnce() {
    Built b;
    b.build();
    b.controller->dispose();
    b.controller->dispose();
    QCOMPARE(b.disposeSteps,
             (QStringList{"director", "streaming", "hardware", "mixer", "actions", "clock", "engineSession", "waveformView", "waveforms",
                          "telemetry", "frameTicks", "recording", "bindings", "listeners"}));
    QCOMPARE(b.fakes->callsOf(QStringLiteral("director.dispose")).size(), 1);
    QVERIFY(b.controller->hardware().isDisposed());
    QVERIFY(b.controller->engineSession().isDisposed());
    QVERIFY(b.controller->streaming().isDisposed());
    // After disposal the gate and the hardware actions change nothing.
    b.controller->completeStartupGate();
    QVERIFY(b.fakes->callsOf(QStringLiteral("account.restoreRefreshCredential")).isEmpty());
  }
};

KAVREL_TEST_SUITE(ConstructionTest)

}  // namespace construction_test

#include "construction_test.moc"
