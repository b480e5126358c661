// The controller extensions over the central controller: the catalog operations answered by the
// controller's catalog on a real library database (the engine library with its simulated back
// end), the limiter reading from telemetry, and the sync-deck switches.

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "real_engine_loader.h"
#include "state/telemetry/telemetry_frame.h"
#include "temp_home.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

using Ext = KavrelPhase12ControllerExt;

struct ExtRig {
  TempHome home;
  std::shared_ptr<InMemoryNeighbours> fakes = std::make_shared<InMemoryNeighbours>();
  std::unique_ptr<KavrelController> controller;

  explicit ExtRig(bool engine) {
    KavrelControllerOptions options;
    if (engine)
      options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    else
      options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/kavrel-ext/KavrelDJ"));
    options.autoStartTicker = false;
    options.crateDbPath = QStringLiteral("   ");
    options.dataFolder = folder();
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.neighbours = InMemoryNeighbours::all(fakes);
    options.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  ~ExtRig() { controller->dispose(); }

  QString folder() const { return home.root() + QStringLiteral("/data"); }
  QString catalogPath() const { return folder() + QStringLiteral("/library_catalog.json"); }

  static QByteArray sqlite(const QString& database, const QString& query) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {database, query});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return "sqlite3 failed: " + p.readAllStandardError();
    return p.readAllStandardOutput().trimmed();
  }
};

}  // namespace

class ControllerExtTest : public QObject {
  Q_OBJECT
 private slots:
  // A blank database path resolves beside the catalog; a mirrored catalog is read back from the
  // database by sqlite3 and by the next load.
  void catalogMirrorsIntoTheDatabaseBesideTheCatalog() {
    if (!QFileInfo::exists(realEngineLibraryPath())) QSKIP("the engine library is not built");
    ExtRig rig(true);
    QDir().mkpath(rig.folder());
    const QString database = Ext::primaryCrateDbPathForCatalog(*rig.controller, rig.catalogPath());
    QCOMPARE(database, rig.folder() + QStringLiteral("/kavrel_library.db"));

    const nlohmann::ordered_json catalog = {
        {"version", 3},
        {"tracks", nlohmann::ordered_json::array({{{"id", "t1"}, {"title", "Mirrored"}, {"assetPath", "/music/t1.wav"}}})}};
    Ext::syncCatalogToPrimaryCrateDb(*rig.controller, rig.catalogPath(), catalog);
    QTRY_VERIFY_WITH_TIMEOUT(
        ExtRig::sqlite(database, QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'"))
            .contains("Mirrored"),
        20000);
    const std::optional<nlohmann::ordered_json> loaded = Ext::loadPrimaryCatalogMapSync(*rig.controller, rig.catalogPath());
    QVERIFY(loaded.has_value());
    QCOMPARE(QString::fromStdString((*loaded)["tracks"][0]["title"].get<std::string>()), QStringLiteral("Mirrored"));
  }

  // Without an engine nothing is mirrored and a missing catalog loads as none.
  void withoutAnEngineNothingIsMirrored() {
    ExtRig rig(false);
    QDir().mkpath(rig.folder());
    Ext::syncCatalogToPrimaryCrateDb(*rig.controller, rig.catalogPath(), nlohmann::ordered_json{{"tracks", nlohmann::ordered_json::array()}});
    QTest::qWait(50);
    QVERIFY(!QFileInfo::exists(Ext::primaryCrateDbPathForCatalog(*rig.controller, rig.catalogPath())));
    QVERIFY(!Ext::loadPrimaryCatalogMapSync(*rig.controller, rig.catalogPath()).has_value());
  }

  // The reading follows each frame; a frame without one reads 0, as does a controller that has
  // seen no frame.
  void limiterReadingFollowsTelemetry() {
    ExtRig rig(false);
    QCOMPARE(Ext::limiterGainReductionDb(*rig.controller), 0.0);
    TelemetryFrame frame;
    frame.sequence = 1;
    frame.master.limiterGainReductionDb = ReadingValue<double>{2.5};
    rig.controller->mirrorTelemetry(frame);
    QCOMPARE(Ext::limiterGainReductionDb(*rig.controller), 2.5);
    TelemetryFrame without;
    without.sequence = 2;
    rig.controller->mirrorTelemetry(without);
    QCOMPARE(Ext::limiterGainReductionDb(*rig.controller), 0.0);
  }

  // Each switch reaches the deck FX service and tells the controller's listeners.
  void syncDeckSwitchesNotify() {
    ExtRig rig(false);
    for (KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b}) {
      KavrelDeckState& d = rig.controller->deckForServices(id);
      KavrelTrack t;
      t.id = id == KavrelDeckId::a ? QStringLiteral("on-air") : QStringLiteral("next");
      d.track = t;
      d.isLoaded = true;
      d.bpm = id == KavrelDeckId::a ? 124 : 120;
      d.durationS = 300;
      d.isPlaying = id == KavrelDeckId::a;
    }
    ProDjDeckFxService& fx = ProDjDeckFxService::of(*rig.controller);
    QSignalSpy changed(rig.controller.get(), &KavrelController::changed);
    Ext::enableSyncDeck(*rig.controller, KavrelDeckId::b);
    QVERIFY(fx.syncEnabled[1]);
    QCOMPARE(rig.controller->deck(KavrelDeckId::b).tempoRatio, 124.0 / 120.0);
    QVERIFY(changed.count() >= 1);
    // Switching off a deck whose sync is off changes nothing in the service: the listeners are
    // told all the same.
    changed.clear();
    Ext::disableSyncDeck(*rig.controller, KavrelDeckId::c);
    QCOMPARE(changed.count(), 1);
    Ext::disableSyncDeck(*rig.controller, KavrelDeckId::b);
    QVERIFY(!fx.syncEnabled[1]);
  }
};

static RegisterSuite<ControllerExtTest> registerControllerExtTest;

}  // namespace kavrel::app::test

#include "controller_ext_test.moc"
