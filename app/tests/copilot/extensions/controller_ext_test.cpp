// The controller extensions over the central controller: the catalog operations answered by the
// controller's catalog on a real library database (the engine library with its simulated back
// end), the limiter reading from telemetry, the sync-deck switches, and the engine's stem
// separation of a sox-made track with its registrations and stem track records.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "../../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "real_engine_loader.h"
#include "state/telemetry/telemetry_frame.h"
#include "state/waveform/waveform_controller.h"
#include "state/waveform/waveform_worker.h"
#include "temp_home.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

using Ext = KavrelPhase12ControllerExt;

// Records each waveform build asked for and never answers.
class RecordingBuilds final : public WaveformBuildPort {
 public:
  void build(const QString& path, WaveformBuildCallback) override { paths.append(path); }
  void dispose() override {}
  QStringList paths;
};

struct ExtRig {
  TempHome home;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<RecordingBuilds> builds = std::make_shared<RecordingBuilds>();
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
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
    options.waveformWorker = builds;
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

  // Two controllers keep their own readings, read in turn; a controller made after another went
  // away starts from 0, not from the one before.
  void limiterReadingsStayWithTheirController() {
    TelemetryFrame frame;
    frame.sequence = 1;
    frame.master.limiterGainReductionDb = ReadingValue<double>{4.0};
    auto first = std::make_unique<ExtRig>(false);
    {
      ExtRig second(false);
      first->controller->mirrorTelemetry(frame);
      QCOMPARE(Ext::limiterGainReductionDb(*second.controller), 0.0);
      QCOMPARE(Ext::limiterGainReductionDb(*first->controller), 4.0);
      frame.master.limiterGainReductionDb = ReadingValue<double>{1.5};
      second.controller->mirrorTelemetry(frame);
      QCOMPARE(Ext::limiterGainReductionDb(*first->controller), 4.0);
      QCOMPARE(Ext::limiterGainReductionDb(*second.controller), 1.5);
    }
    first->controller->mirrorTelemetry(frame);
    QCOMPARE(Ext::limiterGainReductionDb(*first->controller), 1.5);
    first.reset();
    ExtRig later(false);
    QCOMPARE(Ext::limiterGainReductionDb(*later.controller), 0.0);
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

  // The engine separates a track whose id has a slash and a space into a folder of the safe id
  // beside the library database; two requests during the run start one worker; the stems
  // register; fewer than six registered separate again; with one left the track has no stems
  // on disk.
  void engineSeparatesIntoTheTracksFolder() {
    if (!QFileInfo::exists(realEngineLibraryPath())) QSKIP("the engine library is not built");
    ExtRig rig(true);
    QDir().mkpath(rig.folder());
    KavrelTrack track;
    track.id = QStringLiteral("a/b c");
    track.title = QStringLiteral("Song");
    track.bpm = 124;
    track.durationS = 4;
    track.assetPath = rig.home.root() + QStringLiteral("/song.wav");
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                      QStringLiteral("2"), track.assetPath, QStringLiteral("synth"), QStringLiteral("4"),
                                      QStringLiteral("sine"), QStringLiteral("220")});
    QVERIFY(sox.waitForFinished(20000) && sox.exitCode() == 0);

    QFuture<Ext::StemPaths> first = Ext::separateTrackStemsToWaveforms(*rig.controller, track);
    QVERIFY(Ext::isSeparatingStemsFor(*rig.controller, &track));
    QFuture<Ext::StemPaths> second = Ext::separateTrackStemsToWaveforms(*rig.controller, track);
    QVERIFY(second.isFinished());
    QVERIFY(second.result().empty());
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 60000);
    QVERIFY(!Ext::isSeparatingStemsFor(*rig.controller, &track));
    const Ext::StemPaths stems = first.result();
    QVERIFY(stems.size() >= 2);
    const QString folder = rig.folder() + QStringLiteral("/separated_stems/a_b_c");
    for (const auto& [role, path] : stems) QCOMPARE(QFileInfo(path).absolutePath(), folder);
    QVERIFY(Ext::hasSeparatedStemsOnDisk(*rig.controller, &track));
    // The waveform of each registered stem is asked for (the builds run one after the other).
    QTRY_VERIFY(!rig.builds->paths.isEmpty());
    for (const auto& [role, path] : stems) {
      const auto stem = Ext::separatedStemWaveformTrackFor(*rig.controller, track, role);
      QVERIFY(stem.has_value());
      QCOMPARE(rig.controller->waveforms().stateFor({stem->id, path}).value().kind, WaveformState::Kind::building);
    }

    const std::optional<KavrelTrack> vocals =
        Ext::separatedStemWaveformTrackFor(*rig.controller, track, KavrelStemRole::vocals);
    QVERIFY(vocals.has_value());
    QCOMPARE(vocals->id, QStringLiteral("a/b c__stem_vocals"));
    QCOMPARE(vocals->title, QStringLiteral("Song · Vocal"));
    QCOMPARE(vocals->assetPath, stems.at(KavrelStemRole::vocals));
    QCOMPARE(vocals->integratedLufs, -14.0);

    // Fewer than six registered: a request separates again.
    QFuture<Ext::StemPaths> fresh = Ext::separateTrackStemsToWaveforms(*rig.controller, track);
    QVERIFY(Ext::isSeparatingStemsFor(*rig.controller, &track));
    QTRY_VERIFY_WITH_TIMEOUT(fresh.isFinished(), 60000);
    QCOMPARE(fresh.result(), stems);

    for (const auto& [role, path] : stems)
      if (role != KavrelStemRole::vocals) QVERIFY(QFile::remove(path));
    QVERIFY(!Ext::hasSeparatedStemsOnDisk(*rig.controller, &track));
  }

  // Without an engine, without a file: nothing is separated or marked.
  void separationNeedsTheEngineAndTheFile() {
    ExtRig rig(false);
    KavrelTrack track;
    track.id = QStringLiteral("t1");
    track.assetPath = rig.home.root() + QStringLiteral("/missing.wav");
    QFuture<Ext::StemPaths> answer = Ext::separateTrackStemsToWaveforms(*rig.controller, track);
    QVERIFY(answer.isFinished());
    QVERIFY(answer.result().empty());
    QVERIFY(!Ext::isSeparatingStemsFor(*rig.controller, &track));
  }

  // Registration keeps the files that exist; a stem track is cached while its path holds.
  void registrationKeepsExistingFiles() {
    ExtRig rig(false);
    KavrelTrack track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("Tune");
    const QString vocals = rig.home.root() + QStringLiteral("/v.wav");
    const QString drums = rig.home.root() + QStringLiteral("/d.wav");
    for (const QString& p : {vocals, drums}) {
      QFile f(p);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    Ext::registerSeparatedStemPaths(*rig.controller, track, {{KavrelStemRole::bass, rig.home.root() + QStringLiteral("/gone.wav")}});
    QVERIFY(!Ext::hasSeparatedStemsOnDisk(*rig.controller, &track));
    Ext::registerSeparatedStemPaths(*rig.controller, track,
                                    {{KavrelStemRole::vocals, vocals},
                                     {KavrelStemRole::drums, drums},
                                     {KavrelStemRole::bass, rig.home.root() + QStringLiteral("/gone.wav")}});
    QVERIFY(Ext::hasSeparatedStemsOnDisk(*rig.controller, &track));
    QVERIFY(!Ext::separatedStemPathFor(*rig.controller, track, KavrelStemRole::bass));
    const auto a = Ext::separatedStemWaveformTrackFor(*rig.controller, track, KavrelStemRole::vocals);
    QVERIFY(a.has_value());
    QCOMPARE(a->id, QStringLiteral("t1__stem_vocals"));
    QCOMPARE(a->title, QStringLiteral("Tune · Vocal"));
    QVERIFY(a->autoFiled && a->isAnalyzed);
    QVERIFY(QFile::remove(drums));
    QVERIFY(!Ext::hasSeparatedStemsOnDisk(*rig.controller, &track));
  }
};

static RegisterSuite<ControllerExtTest> registerControllerExtTest;

}  // namespace kavrel::app::test

#include "controller_ext_test.moc"
