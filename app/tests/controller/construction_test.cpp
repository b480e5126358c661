// Construction of the central controller over recording neighbours: the fresh set plan's 500-track
// rule, the start-up discovery and analysis timers, the first-frame gate, the hardware stand-in's
// start, the library's wholesale changes and the routine pack service, and disposal in order
// (after which the delayed start-up work does nothing).
#include <QSignalSpy>
#include <QtTest>

#include "recording_performance_ports.h"
#include "controller/controller_catalog.h"
#include "library/catalog/async_catalog_persister.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "autodj/setplan/set_plan_session.h"
#include "support/temp_dir.h"
#include "controller_rig.h"
#include "recording_director.h"
#include "../account/account_rig.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace construction_test {

KavrelTrack track(const QString& id) {
  KavrelTrack t;
  t.id = id;
  return t;
}

struct Built {
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingPerformancePorts> perf;
  std::shared_ptr<kavrel::app::test::RecordingBuildPort> builds = std::make_shared<kavrel::app::test::RecordingBuildPort>();
  kavrel::test_support::TempDir dir{"kavrel-construction"};
  QStringList disposeSteps;
  // One line per discovery run and per analysis run the controller started.
  QStringList discoveries;
  std::unique_ptr<KavrelController> controller;
  // Applied to the options just before the controller is built.
  std::function<void(KavrelControllerOptions&)> adjust;
  // With `plannedSet()`: the application's planned set over a scripted planner, each request one
  // "plan" line among the neighbours' calls, its seed in `planSeeds`; `builtSeed` is the planner's
  // seed once built.
  std::shared_ptr<kavrel::app::test::ScriptedSetPlanPort> planner;
  std::vector<std::int64_t> planSeeds;
  std::int64_t builtSeed = 0;
  void plannedSet() {
    planner = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    planner->onPlan = [this](const SetPlanRequest& request) {
      fakes->calls << QStringLiteral("plan");
      planSeeds.push_back(request.seed);
    };
    adjust = kavrel::app::test::withPlannedSet(planner);
  }
  // Each plan made: "quiet" on the built seed, "notify" on the next one (asked for explicitly).
  QStringList plans() const {
    QStringList out;
    for (std::int64_t seed : planSeeds) out << (seed == builtSeed ? QStringLiteral("quiet") : seed == builtSeed + 1 ? QStringLiteral("notify") : QStringLiteral("?"));
    return out;
  }
  std::shared_ptr<kavrel::app::test::MemorySecrets> secrets = std::make_shared<kavrel::app::test::MemorySecrets>();

  QString dataFolder() const { return QString::fromStdString(dir.path.string()); }
  void build(bool smoke = false, const char* engine = "none") {
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.smokeMode = smoke;
    options.bindings.nativeLoader = std::string_view(engine) == "real" ? kavrel::app::test::realEngineLoader()
                                                                        : kavrel::app::test::stubLoader(engine);
    options.bindings.simulatedEngine = true;
    options.dataFolder = dataFolder();
    options.accountSecrets = secrets;
    options.accountConfig = AccountConfig{};
    options.neighbours = RecordingNeighbours::all(fakes);
    // Each transition plan asked for is the line "startup.transitionPlan".
    options.transitionPlanner = [log = fakes](const QVariantMap&) {
      log->calls << QStringLiteral("startup.transitionPlan");
      return QVariantMap{};
    };
    perf = kavrel::app::test::RecordingPerformancePorts::attach(options.neighbours, fakes);
    options.neighbours.director = std::make_shared<kavrel::app::test::RecordingDirector>(fakes);
    options.waveformWorker = builds;
    options.disposeTrace = [this](const QString& step) { disposeSteps << step; };
    // The start-up discovery scans an empty home of its own.
    options.musicDiscovery.home = dataFolder();
    // No mounted volume of the machine running the tests counts.
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    if (adjust) adjust(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    if (planner) builtSeed = kavrel::app::test::plannedSetOf(*controller).planner().session().seed;
    QObject::connect(controller.get(), &KavrelController::changed, controller.get(),
                     [this, last = QString(), analysing = false]() mutable {
      const QString now = controller->statusNotice().value_or(QString());
      if (now == QStringLiteral("Discovering music across library folders...") && now != last) discoveries << QStringLiteral("discovery");
      last = now;
      if (controller->isAnalyzingLibrary() && !analysing) discoveries << QStringLiteral("analysis");
      analysing = controller->isAnalyzingLibrary();
    });
  }
  // The tracks the start-up load puts into the library (smoke mode loads nothing).
  // Once built, the library is replaced with them.
  // The first `unanalysed` tracks (all when negative) are not analysed.
  void tracks(int n, int unanalysed = -1) {
    if (!fakes->startupLoad) fakes->startupLoad = std::make_shared<ScriptedStartupLoad>();
    std::vector<KavrelTrack> list;
    for (int i = 0; i < n; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("t%1").arg(i);
      if (planner) t = kavrel::app::test::asFullSong(t);
      t.isAnalyzed = unanalysed >= 0 && i >= unanalysed;
      list.push_back(t);
    }
    if (controller) controller->catalog().replaceTracks(list);
    else fakes->startupLoad->tracks = list;
  }
  ControllerCatalog& catalog() { return controller->catalog(); }
  void signedInPastFirstRun() {
    kavrel::app::test::writeFileBytes(dataFolder() + QStringLiteral("/account_preferences.json"), R"({"email":" DJ@Example.org"})");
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
    QTest::newRow("500 tracks") << 500 << QStringList{"quiet"} << QStringList{};
    QTest::newRow("501 tracks") << 501 << QStringList{} << QStringList{"notify"};
  }
  void freshSetPlan() {
    QFETCH(int, tracks);
    QFETCH(QStringList, atOnce);
    QFETCH(QStringList, later);
    Built b;
    b.plannedSet();
    b.tracks(tracks);
    b.build();
    QCOMPARE(b.plans(), atOnce);
    QCOMPARE(b.fakes->callsOf(QStringLiteral("startup.transitionPlan")).size(), 1);
    QSignalSpy changed(b.controller.get(), &KavrelController::changed);
    if (later.isEmpty()) {
      // Nothing more comes: a small library arms no later plan.
      QTest::qWait(150);
      QCOMPARE(b.plans(), atOnce);
    } else {
      // The large library's plan follows its first frames, however late a loaded machine runs it.
      QTRY_COMPARE_WITH_TIMEOUT(b.plans(), atOnce + later, 20000);
      QTRY_VERIFY(!changed.isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(b.controller->plannedSetQueue().empty(), tracks == 0, 20000);
  }

  // The library's upkeep runs once at construction, in order, before the set is planned.
  void libraryUpkeepRunsBeforeThePlan() {
    for (bool smoke : {false, true}) {
      Built b;
      b.plannedSet();
      b.tracks(3);
      b.build(smoke);
      QStringList startup;
      for (const QString& call : b.fakes->calls)
        if (call == QStringLiteral("plan") ||
            (call.startsWith(QStringLiteral("startup.")) && !call.startsWith(QStringLiteral("startup.stored"))))
          startup << call;
      // Smoke mode loads no library, so no set is planned.
      const QStringList plan = smoke ? QStringList{} : QStringList{"plan"};
      QCOMPARE(startup.mid(0, smoke ? 1 : 2), plan + QStringList{"startup.transitionPlan"});
    }
  }

  void delayedPlanSkipsAFilledQueueAndADisposedController() {
    Built filled;
    filled.plannedSet();
    filled.tracks(501);
    filled.build();
    filled.controller->enqueueTrackToPlannedSet(filled.catalog().tracks().front());
    Built disposed;
    disposed.plannedSet();
    disposed.tracks(501);
    disposed.build();
    disposed.controller->dispose();
    QTest::qWait(150);
    QVERIFY(filled.planSeeds.empty());
    QCOMPARE(filled.controller->plannedSetQueue().size(), std::size_t{1});
    QVERIFY(disposed.planSeeds.empty());
  }

  void startupDiscovery_data() {
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QStringList>("volumes");
    QTest::addColumn<int>("unanalysed");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("smoke");
    QTest::addColumn<QString>("expected");  // the calls after 400 ms, joined by commas
    QTest::newRow("empty library") << 0 << QStringList{} << 0 << true << false << "discovery";
    // The run finds nothing there and starts the analysis that is due for the three tracks.
    QTest::newRow("external volume") << 3 << QStringList{"usb"} << 3 << true << false
                                     << "discovery,analysis";
    QTest::newRow("250 unanalysed") << 300 << QStringList{} << 250 << true << false << "analysis";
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
    b.tracks(tracks, unanalysed);
    // The volumes are mounted below /mnt of the data folder; the library has no track on them.
    QByteArray table;
    for (const QString& volume : volumes) {
      QVERIFY(QDir().mkpath(b.dataFolder() + QStringLiteral("/mnt/") + volume));
      table += "40 1 8:1 / " + (b.dataFolder() + QStringLiteral("/mnt/") + volume).toUtf8() + " rw - exfat /dev/sdb1 rw\n";
    }
    kavrel::app::test::writeFileBytes(b.dataFolder() + QStringLiteral("/mountinfo"), table);
    b.adjust = [&b](KavrelControllerOptions& options) {
      options.musicDiscovery.volumes.mountInfoPath = b.dataFolder() + QStringLiteral("/mountinfo");
      options.musicDiscovery.volumes.roots = {{b.dataFolder() + QStringLiteral("/mnt"), 1, 1}};
    };
    if (signedIn) b.signedInPastFirstRun();
    b.build(smoke);
    auto work = [&b] { return b.discoveries; };
    QVERIFY(work().isEmpty());  // never inside the constructor
    QTest::qWait(400);
    QCOMPARE(work(), expected.split(u',', Qt::SkipEmptyParts));
  }

  void firstRunNotCompletedStartsNothing() {
    Built b;
    b.signedInPastFirstRun();
    b.fakes->settingValues[QStringLiteral("app.firstRun.completed")] = false;
    b.build();
    QTest::qWait(300);
    QVERIFY(b.discoveries.isEmpty());
  }

  void accountAndGate() {
    Built b;
    b.signedInPastFirstRun();
    b.build();
    QCOMPARE(*b.controller->accountEmail(), QStringLiteral("dj@example.org"));
    b.secrets->secrets.insert(AccountTokenStore::kTokenKey, QStringLiteral("stored"));
    QTest::qWait(50);
    // The token waits for the first frame.
    QVERIFY(!b.controller->accountRefreshToken());
    b.controller->completeStartupGate();
    b.controller->completeStartupGate();
    QTRY_COMPARE(b.controller->accountRefreshToken(), std::optional<QString>("stored"));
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
             (QStringList{"director", "catalog", "crates", "settings", "streaming", "hardware", "mixer", "actions", "clock", "engineSession",
                          "waveformView", "waveforms", "telemetry", "frameTicks", "recording", "clubUsb", "bindings", "crateDbTempDir",
                          "libraryLock", "listeners"}));
    QCOMPARE(b.fakes->callsOf(QStringLiteral("director.dispose")).size(), 1);
    QVERIFY(b.controller->settings().isDisposed());
    QVERIFY(b.controller->hardware().isDisposed());
    QVERIFY(b.controller->engineSession().isDisposed());
    QVERIFY(b.controller->streaming().isDisposed());
    // After disposal the gate and the hardware actions change nothing.
    b.controller->completeStartupGate();
    QVERIFY(!b.controller->accountRefreshToken());
  }

  // ---- The persisted library, its clean-up report and the settings ----

  void persistedLibraryReportReachesStreaming_data() {
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("smoke");
    QTest::addColumn<int>("loads");
    QTest::addColumn<QString>("notice");
    QTest::newRow("removed rows") << 3 << false << 1 << "Removed 3 streamed previews that had been stored as tracks.";
    QTest::newRow("nothing removed") << 0 << false << 1 << "";
    QTest::newRow("smoke mode reads nothing") << 3 << true << 0 << "";
  }
  void persistedLibraryReportReachesStreaming() {
    QFETCH(int, removed);
    QFETCH(bool, smoke);
    QFETCH(int, loads);
    QFETCH(QString, notice);
    Built b;
    b.fakes->startupLoad = std::make_shared<ScriptedStartupLoad>();
    b.fakes->startupLoad->report = {removed, {QStringLiteral("catalog: Cannot rename")}};
    // The library is loaded before the fresh set is planned from it.
    b.fakes->startupLoad->onLoad = [&b] { QVERIFY(b.fakes->callsOf(QStringLiteral("startup.")).isEmpty()); };
    b.tracks(2);
    b.build(smoke);
    QCOMPARE(b.fakes->startupLoad->loads, loads);
    const LegacyCleanupReport expected = loads ? b.fakes->startupLoad->report : LegacyCleanupReport{};
    QCOMPARE(b.controller->streaming().cleanupReport(), expected);
    // (The songs loaded on the empty decks may leave their own line.)
    if (notice.isEmpty())
      QVERIFY(!b.controller->statusNotice().value_or(QString()).contains(QStringLiteral("streamed previews")));
    else
      QCOMPARE(b.controller->statusNotice().value_or(QString()), notice);
  }

  // The catalog file in the data folder: its streamed rows go (the rest stays as it was written),
  // the count reaches the streaming controller, and a link planted at the fixed temporary name of
  // earlier versions is not written through. (The track lies on a drive that is not plugged in and has its library use, so
  // the load neither drops it nor migrates: nothing else writes the file. The sample loads on no
  // deck, which would set a status line of its own.)
  void catalogFileCleanup_data() {
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<bool>("linkAtOldName");
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("rewritten");
    const QString mixed = QStringLiteral(
        "{\"tracks\":[{\"id\":\"t1\",\"assetPath\":\"/Volumes/Gone/a.mp3\",\"libraryUse\":\"play\"},"
        "{\"id\":\"s1\",\"streamProvider\":\"tidal\"}],"
        "\"crates\":{\"c\":[\"t1\",\"s1\"]},\"ratings\":{\"t1\":4,\"s1\":5},\"catalogSchemaVersion\":2}");
    QTest::newRow("streamed row") << mixed << false << 1 << true;
    // A link planted at the fixed temporary name of earlier versions is not written through.
    QTest::newRow("a link at the old temporary name") << mixed << true << 1 << true;
    QTest::newRow("nothing streamed") << QStringLiteral(
        "{\"tracks\":[{\"id\":\"t1\",\"assetPath\":\"/Volumes/Gone/a.mp3\",\"libraryUse\":\"samples\"}],"
        "\"catalogSchemaVersion\":2}") << false << 0 << false;
    // Set aside whole before any save could replace it, and told.
    QTest::newRow("not an object") << QStringLiteral("[1,2]") << false << 0 << false;
    // Above 512 KiB the catalog is the library's background reader's.
    QTest::newRow("large catalog") << mixed.left(mixed.size() - 1) + QStringLiteral(",\"pad\":\"") +
                                          QString(512 * 1024, QLatin1Char('x')) + QStringLiteral("\"}")
                                   << false << 0 << false;
  }
  void catalogFileCleanup() {
    QFETCH(QString, catalog);
    QFETCH(bool, linkAtOldName);
    QFETCH(int, removed);
    QFETCH(bool, rewritten);
    Built b;
    const QString path = b.dataFolder() + QStringLiteral("/library_catalog.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(catalog.toUtf8());
    file.close();
    const QString planted = b.dataFolder() + QStringLiteral("/outside.txt");
    if (linkAtOldName) {
      QFile notes(planted);
      QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("the DJ's notes") == 14);
      notes.close();
      QVERIFY(QFile::link(planted, path + QStringLiteral(".streaming-cleanup.tmp")));
    }
    b.adjust = [](KavrelControllerOptions& o) { o.neighbours.persistedLibrary = nullptr; };
    b.build();
    const LegacyCleanupReport& report = b.controller->streaming().cleanupReport();
    QCOMPARE(report.removedRows, removed);
    QCOMPARE(report.errors.size(), 0);
    if (linkAtOldName) {
      QVERIFY(QFileInfo(path + QStringLiteral(".streaming-cleanup.tmp")).isSymLink());
      QFile notes(planted);
      QVERIFY(notes.open(QIODevice::ReadOnly));
      QCOMPARE(notes.readAll(), QByteArray("the DJ's notes"));
    }
    const bool large = catalog.size() > 512 * 1024;
    if (catalog == QStringLiteral("[1,2]")) {
      QVERIFY(!QFileInfo::exists(path));
      const QStringList aside = QDir(b.dataFolder()).entryList({QStringLiteral("library_catalog.corrupt-*.json")});
      QCOMPARE(aside.size(), 1);
      // The status line says what was set aside, where, and that the library starts empty.
      QCOMPARE(b.controller->statusNotice().value_or(QString()),
               QStringLiteral("library_catalog.json could not be read (not a JSON object) and was set aside as %1 in %2 — the "
                              "library starts empty")
                   .arg(aside[0], QDir(b.dataFolder()).absolutePath()));
      QFile kept(b.dataFolder() + QLatin1Char('/') + aside[0]);
      QVERIFY(kept.open(QIODevice::ReadOnly));
      QCOMPARE(QString::fromUtf8(kept.readAll()), catalog);
      return;
    }
    QCOMPARE(b.controller->statusNotice().value_or(QString()),
             removed ? QStringLiteral("Removed 1 streamed previews that had been stored as tracks.")
                     : large ? QStringLiteral("Loading DJ library...") : QString());
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    const QByteArray bytes = after.readAll();
    if (!rewritten) {
      QCOMPARE(QString::fromUtf8(bytes), catalog);
      return;
    }
    using kavrel::app::test::jq;
    QCOMPARE(jq(bytes, QStringLiteral("[.tracks[].id]")), QByteArray("[\"t1\"]"));
    QCOMPARE(jq(bytes, QStringLiteral(".crates")), QByteArray("{\"c\":[\"t1\"]}"));
    QCOMPARE(jq(bytes, QStringLiteral(".ratings")), QByteArray("{\"t1\":4}"));
    QCOMPARE(jq(bytes, QStringLiteral(".catalogSchemaVersion")), QByteArray("2"));
  }

  // The settings live beside a given catalog file (else in the data folder); the controller's
  // settings port reads them. Smoke mode neither reads nor writes the data folder.
  void settingsFolder_data() {
    QTest::addColumn<bool>("catalogOverride");
    QTest::addColumn<bool>("smoke");
    QTest::addColumn<QString>("stageName");
    QTest::newRow("data folder") << false << false << "Stored DJ";
    QTest::newRow("beside the catalog") << true << false << "Catalog DJ";
    QTest::newRow("smoke mode") << false << true << "Resident DJ";
  }
  void settingsFolder() {
    QFETCH(bool, catalogOverride);
    QFETCH(bool, smoke);
    QFETCH(QString, stageName);
    Built b;
    const auto writeSettings = [](const QString& folder, const char* name) {
      QVERIFY(QDir().mkpath(folder + QStringLiteral("/settings")));
      QFile f(folder + QStringLiteral("/settings/settings.json"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray("{\"schema\":1,\"values\":{\"app.stageName\":\"") + name + "\"}}");
    };
    writeSettings(b.dataFolder(), "Stored DJ");
    const QString other = b.dataFolder() + QStringLiteral("/elsewhere");
    writeSettings(other, "Catalog DJ");
    const QStringList before = QDir(b.dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    b.adjust = [&](KavrelControllerOptions& o) {
      o.neighbours.settings = nullptr;
      if (catalogOverride) o.libraryCatalogPathOverride = QStringLiteral("  ") + other + QStringLiteral("/lib.json ");
    };
    b.build(smoke);
    QCOMPARE(b.controller->settings().value(QStringLiteral("app.stageName")).toString(), stageName);
    QCOMPARE(b.controller->stageName(), stageName);
    b.controller->dispose();
    if (smoke) QCOMPARE(QDir(b.dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  }

  // ---- Engine services: feature registry and set planner ----

  void engineServices_data() {
    QTest::addColumn<QByteArray>("engine");
    QTest::newRow("no engine library") << QByteArray("none");
    QTest::newRow("engine library") << QByteArray("real");
  }
  void engineServices() {
    QFETCH(QByteArray, engine);
    const bool loaded = engine == "real";
    Built b;
    b.build(false, engine.constData());
    KavrelSetBrief brief = b.controller->state().setBrief;
    brief.curationMode = QStringLiteral("Hits Only");
    b.controller->updateSetBrief(brief);
    QCOMPARE(b.controller->featureAvailability().isEmpty(), !loaded);
    QCOMPARE(b.controller->featureAvailability().maybeOf(QStringLiteral("streaming.tidal")).has_value(), loaded);
    SetPlanSession& planner = b.controller->setPlanner();
    QCOMPARE(planner.nightFor(std::nullopt, false).curation, SetPlanCuration::hitsOnly);
    const SetPlanOutcome outcome = planner.service().plan(SetPlanRequest{});
    const auto* failure = std::get_if<SetPlanFailed>(&outcome);
    QVERIFY(failure);  // an empty request plans nothing
    QCOMPARE(failure->error == QStringLiteral("engine_unavailable"), !loaded);
    QCOMPARE(b.controller->acceptedDevices().directory(), b.dataFolder());
    QVERIFY(b.controller->acceptedDevices().accepted().isEmpty());
  }

  // ---- The AI action director ----

  void directorIsBuiltOnFirstUse() {
    for (const bool used : {true, false}) {
      Built b;
      auto director = std::make_shared<kavrel::app::test::RecordingDirector>(std::make_shared<RecordingNeighbours>());
      int built = 0;
      b.adjust = [&](KavrelControllerOptions& o) {
        o.neighbours.director = nullptr;
        o.neighbours.makeDirector = [&](KavrelController& c) {
          ++built;
          // Built for this controller, after construction.
          (void)c.mixer();
          return director;
        };
      };
      b.build();
      QCOMPARE(built, 0);
      QVERIFY(!b.controller->hasAiActionDirector());
      QVERIFY(!DirectorPort::maybeForMixer(&b.controller->mixer()));
      if (used) {
        b.controller->setAiActionLevel(KavrelAiActionLevel::off);
        b.controller->setAiActionLevel(KavrelAiActionLevel::off);
        QCOMPARE(built, 1);
        QCOMPARE(DirectorPort::maybeForMixer(&b.controller->mixer()), static_cast<DirectorPort*>(director.get()));
        QCOMPARE(b.controller->neighbours().director.get(), static_cast<DirectorPort*>(director.get()));
        QCOMPARE(director->callsOf(QStringLiteral("director.releaseAllControls(1)")).size(), 2);
      }
      // Disposal disposes a director that was built and never builds one.
      b.controller->dispose();
      QCOMPARE(built, used ? 1 : 0);
      QCOMPARE(director->callsOf(QStringLiteral("director.dispose")).size(), used ? 1 : 0);
      QVERIFY(!b.controller->aiActionDirector() || used);
      QVERIFY(!DirectorPort::maybeForMixer(&b.controller->mixer()));
    }
  }

  // ---- Wholesale changes of the library and the routine pack service ----

  // A change through the maintenance service reaches the controller and is applied in order: the
  // tracks (and whatever else it carries), the groups, the decks, the plan over the new tracks,
  // the status text, the save when asked, then one notification.
  void crateMutationAppliesInOrder_data() {
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<bool>("persist");
    QTest::addColumn<bool>("smoke");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("saved") << QStringList{"x", "y"} << true << false << QStringList{"plan", "changed(Reorganised)"};
    QTest::newRow("not persisted") << QStringList{"x"} << false << false << QStringList{"plan", "changed(Reorganised)"};
    QTest::newRow("empty library plans nothing") << QStringList{} << true << false
                                                 << QStringList{"changed(Reorganised)"};
    QTest::newRow("smoke mode saves nothing") << QStringList{"x"} << true << true << QStringList{"plan", "changed(Reorganised)"};
  }
  void crateMutationAppliesInOrder() {
    QFETCH(QStringList, tracks);
    QFETCH(bool, persist);
    QFETCH(bool, smoke);
    QFETCH(QStringList, expected);
    Built b;
    b.plannedSet();
    b.tracks(3);
    b.build(smoke);
    b.fakes->calls.clear();
    QObject::connect(b.controller.get(), &KavrelController::changed, b.controller.get(), [&b] {
      b.fakes->calls << QStringLiteral("changed(%1)").arg(b.controller->statusNotice().value_or(QString()));
    });
    LibraryMaintenanceService& service = LibraryMaintenanceService::of(*b.controller);
    QCOMPARE(&service, &b.controller->libraryMaintenance());
    QVERIFY(!service.isReorganizing());
    QSignalSpy serviceChanged(&service, &LibraryMaintenanceService::changed);
    const std::vector<KavrelTrack>& held = b.catalog().crateTracks();
    std::vector<KavrelTrack> next;
    for (const QString& id : tracks) next.push_back(kavrel::app::test::asFullSong(track(id)));
    service.replaceCrateTracks(next, persist, {.statusMessage = QStringLiteral("Reorganised")});
    // (Loading the new songs on the empty decks tells the deck services too.)
    QStringList calls;
    for (const QString& call : b.fakes->calls)
      if (call == QStringLiteral("plan") || call.startsWith(QStringLiteral("startup.")) || call.startsWith(QStringLiteral("changed(")))
        calls << call;
    QCOMPARE(calls, expected);
    // The library's own list now holds the new tracks, and the plan was made from them.
    QCOMPARE(&b.catalog().crateTracks(), &held);
    QCOMPARE(held, next);
    // The save is under way exactly when asked for outside smoke mode.
    QCOMPARE(b.catalog().persister().saving(), persist && !smoke);
    if (!next.empty()) QCOMPARE(kavrel::app::test::plannedIds(*b.controller), tracks);
    QCOMPARE(serviceChanged.size(), 1);
  }

  // Ratings, playlist track ids and watched folders are replaced when given, and only then; a
  // playlist id that is not saved creates nothing.
  void crateMutationCarriesItsParts() {
    Built b;
    b.build();
    b.catalog().replaceSavedPlaylists({{QStringLiteral("p1"), QStringLiteral("Warm-up"), {QStringLiteral("a")}},
                                      {QStringLiteral("p2"), QStringLiteral("Peak"), {QStringLiteral("b")}}});
    b.catalog().replaceCatalogRatings({{QStringLiteral("a"), 3}});
    b.catalog().replaceWatchedFolders({QStringLiteral("/music")});
    LibraryMaintenanceService& service = LibraryMaintenanceService::of(*b.controller);
    service.replaceCrateTracks({track(QStringLiteral("x"))}, true,
                               {.playlistTrackIds = std::map<QString, QStringList>{{QStringLiteral("p2"), {QStringLiteral("x")}},
                                                                                   {QStringLiteral("gone"), {QStringLiteral("x")}}},
                                .ratings = std::map<QString, int>{{QStringLiteral("x"), 5}, {QStringLiteral("path:/m/x.mp3"), 4}},
                                .watchedFolders = QStringList{QStringLiteral("/crates")}});
    const std::vector<KavrelSavedPlaylist> playlists{{QStringLiteral("p1"), QStringLiteral("Warm-up"), {QStringLiteral("a")}},
                                                     {QStringLiteral("p2"), QStringLiteral("Peak"), {QStringLiteral("x")}}};
    using Ratings = std::vector<std::pair<QString, int>>;
    const Ratings ratings{{QStringLiteral("path:/m/x.mp3"), 4}, {QStringLiteral("x"), 5}};
    QCOMPARE(b.catalog().savedPlaylists(), playlists);
    QCOMPARE(b.catalog().catalogRatings(), ratings);
    QCOMPARE(b.catalog().watchedFolders(), QStringList{QStringLiteral("/crates")});
    // No status text of its own: the line is what loading x on the empty deck A said.
    QCOMPARE(b.controller->statusNotice(), std::optional<QString>(QStringLiteral("Waveform unavailable: audio engine not running")));

    // Only unknown playlist ids, and nothing else given: the rest stays as it is.
    b.fakes->calls.clear();
    service.replaceCrateTracks({}, false, {.playlistTrackIds = std::map<QString, QStringList>{{QStringLiteral("gone"), {}}}});
    QCOMPARE(b.catalog().savedPlaylists(), playlists);
    QCOMPARE(b.catalog().catalogRatings(), ratings);
    QCOMPARE(b.catalog().watchedFolders(), QStringList{QStringLiteral("/crates")});
  }

  // Without a handler a replacement only notifies; after disposal the controller ignores it.
  void replacementWithoutHandlerOnlyNotifies() {
    LibraryMaintenanceService alone;
    QSignalSpy changed(&alone, &LibraryMaintenanceService::changed);
    alone.replaceCrateTracks({track(QStringLiteral("x"))}, true);
    QCOMPARE(changed.size(), 1);

    Built b;
    b.tracks(2);
    b.build();
    b.controller->dispose();
    b.fakes->calls.clear();
    QSignalSpy controllerChanged(b.controller.get(), &KavrelController::changed);
    QSignalSpy serviceChanged(&b.controller->libraryMaintenance(), &LibraryMaintenanceService::changed);
    b.controller->libraryMaintenance().replaceCrateTracks({}, true, {.statusMessage = QStringLiteral("late")});
    QVERIFY(b.fakes->calls.isEmpty());
    QCOMPARE(b.catalog().crateTracks().size(), std::size_t(2));
    QVERIFY(controllerChanged.isEmpty());
    QCOMPARE(serviceChanged.size(), 1);
  }

  // The handler is set and the routine pack service built while the controller is built, in that
  // order, before the persisted library is loaded; smoke mode builds no routine pack service, and
  // the actions that would reach it do nothing.
  void routinePackServiceIsBuiltOutsideSmokeMode() {
    for (const bool smoke : {false, true}) {
      Built b;
      auto routineLog = std::make_shared<RecordingNeighbours>();
      auto routine = std::make_shared<kavrel::app::test::RecordingPerformancePorts>(routineLog);
      routine->keepSync[2] = true;
      int built = 0;
      bool inOrder = false;
      b.fakes->startupLoad = std::make_shared<ScriptedStartupLoad>();
      b.adjust = [&](KavrelControllerOptions& o) {
        o.neighbours.routinePacks = nullptr;
        o.neighbours.makeRoutinePacks = [&](KavrelController& c) {
          ++built;
          inOrder = LibraryMaintenanceService::of(c).onCrateMutation && b.fakes->startupLoad->loads == 0;
          return routine;
        };
      };
      b.build(smoke);
      QCOMPARE(built, smoke ? 0 : 1);
      QCOMPARE(inOrder, !smoke);
      QVERIFY(b.controller->libraryMaintenance().onCrateMutation);
      QCOMPARE(b.controller->neighbours().routinePacks.get(), smoke ? nullptr : static_cast<RoutinePackPort*>(routine.get()));

      const HardwareAppActions& a = b.controller->hardware().actions();
      a.hotCue(1, 3);
      a.hotCueClear(1, 4);
      b.controller->triggerHotCue(KavrelDeckId::a, 2);
      const KavrelTrack t = track(QStringLiteral("t"));
      routine->routineByTrack[t.id] = RoutineEntry{t.id, 12.0};
      b.controller->loadTrack(KavrelDeckId::c, t);
      QCOMPARE(b.controller->deck(KavrelDeckId::c).positionS, smoke ? 0.0 : 12.0);
      QCOMPARE(b.fakes->callsOf(QStringLiteral("deckFx.onDeckTrackLoaded")),
               QStringList{smoke ? QStringLiteral("deckFx.onDeckTrackLoaded(C,0)") : QStringLiteral("deckFx.onDeckTrackLoaded(C,1)")});
      b.controller->toggleRecording();
      if (smoke) {
        QVERIFY(routineLog->calls.isEmpty());
      } else {
        QCOMPARE(routineLog->calls, (QStringList{"routine.triggerHotCuePad(B,3,1)", "routine.clearHotCuePad(B,4)",
                                              "routine.triggerHotCuePad(A,2,1)", "routine.onTrackLoadedToDeck(C,t)"}));
      }
    }
  }

  // ---- The club USB export's temporary library database folder ----

  void crateDbTempFolderGoesWithDispose() {
    kavrel::test_support::TempDir outside("kavrel-outside");
    const QString kept = QString::fromStdString((outside / "kept.txt").string());
    QFile keptFile(kept);
    QVERIFY(keptFile.open(QIODevice::WriteOnly));
    keptFile.close();
    const QString sibling = QDir::tempPath() + QStringLiteral("/kavrel_crate_sibling_") +
                            QString::number(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(sibling));

    Built b;
    b.build();
    QVERIFY(!b.controller->crateDbTempDir());
    const QString folder = b.controller->ensureCrateDbTempDir();
    QCOMPARE(b.controller->ensureCrateDbTempDir(), folder);
    QVERIFY(QFileInfo(folder).fileName().startsWith(QStringLiteral("kavrel_crate_")));
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    QFile db(folder + QStringLiteral("/kavrel_crate.db"));
    QVERIFY(db.open(QIODevice::WriteOnly));
    db.close();
    // A link inside goes as a link: what it points to stays.
    QVERIFY(QFile::link(QString::fromStdString(outside.path.string()), folder + QStringLiteral("/link")));

    b.controller->dispose();
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(kept));
    QVERIFY(QFileInfo::exists(sibling));
    QVERIFY(QFileInfo::exists(b.dataFolder()));
    QDir(sibling).removeRecursively();

    // Without the folder, disposal removes nothing.
    Built none;
    none.build();
    none.controller->dispose();
    QVERIFY(QFileInfo::exists(none.dataFolder()));
  }
};

KAVREL_TEST_SUITE(ConstructionTest)

}  // namespace construction_test

#include "construction_test.moc"
