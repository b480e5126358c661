// The controller over the real engine on a private JACK server (dummy driver): a sox-made track
// loaded on deck A and started at once plays after the engine confirms the load, its position
// advancing through the telemetry mirror; an instant double onto deck B is applied with A's
// channel. With the routine pack service: the stored quantize division reaches the engine at
// start, and a routine pack's starting track plays from its memory cue. With the deck performance
// service: a track's active saved loop loops in the engine when the track is loaded again, and
// sampler slot 0 plays the built-in air horn. With the diagnostics service: a take whose recording
// process was killed mid-way is found once and finalised into a WAV ffprobe reads, and the
// snapshot's master ring is 15 s of 24-bit stereo. The co-pilot's pre-triggers: a 16-beat loop armed at
// bar 13 is engaged by the engine at bar 14 and its automatic exit ends it; a load clears the queue;
// a typed "for 2 bars" ends on the second bar line. The studio's dry take: a WAV soxi reads. Two
// recorded takes are in the recorded-mix list. A synced deck loaded with a track at another tempo
// plays that track's own tempo, as its recorded output shows. A file the engine cannot decode
// leaves the deck showing, and PLAY playing, the track the engine still holds, with the key shift
// it had. A long file the engine takes its time over is waited for, over a paused deck and over
// the deck on air, its reads slowed by a slow drive; MIX NOW into a deck loading such a file waits
// for it. A read that never returns holds no other deck's load nor the room, is given up and does
// not hold the quit; two hung reads of a deck leave it to the next load, by hand or in an AUTO
// set; a refused load leaves the held load under way to land; a load onto the deck
// on air shows and pauses the track the room hears; a key shift set while a track loads is its own.
#include <algorithm>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>

#include <nlohmann/json.hpp>

#include "controller_rig.h"
#include "real_engine_controller.h"
#include "controller/controller_catalog.h"
#include "copilot/assistance_copilot_service.h"
#include "copilot/commands/command_brain_service.h"
#include "copilot/studio/studio_mashup_service.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "crates/tools/pro_library_edit_service.h"
#include "../director/jack_recorder.h"
#include "autodj/planned_set_port.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "ffi/engine_table.h"
#include "ffi/kavrel_bindings.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_port.h"
#include "performance/routines/routine_pack_service.h"
#include "shell/application_neighbours.h"
#include "support/held_reads_mount.h"
#include "temp_home.h"
#include "widgets/deck/deck_transport.h"
#include "widgets/mixer/channel_strip.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::RecordingBuildPort;
using kavrel::app::test::soxTone;
using kavrel::app::test::realEngineLoader;
using D = KavrelDeckId;

namespace jack_test {

#ifdef KAVREL_HELD_READS_FS
constexpr const char* kHeldReadsFs = KAVREL_HELD_READS_FS;
#else
constexpr const char* kHeldReadsFs = "";
#endif

// A library track at 124 BPM for a file the test made; its title is its id unless one is given.
KavrelTrack fileTrack(const QString& id, const QString& path, double seconds, const QString& title = {}) {
  KavrelTrack t;
  t.id = id;
  t.title = title.isEmpty() ? id : title;
  t.assetPath = path;
  t.bpm = 124;
  t.durationS = seconds;
  return t;
}

// The 20-second, 120 BPM track over the tone at `wav`.
KavrelTrack toneTrack(const QString& wav) {
  KavrelTrack track;
  track.id = QStringLiteral("tone");
  track.assetPath = wav;
  track.title = QStringLiteral("Tone");
  track.bpm = 120;
  track.durationS = 20;
  track.camelotKey = QStringLiteral("8A");
  return track;
}

// What ffprobe says of the first stream and the container of `path`, as "key=value" entries.
QMap<QString, QString> probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                      QStringLiteral("format=format_name,duration:stream=codec_name,channels,sample_rate"),
                                      QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
  QMap<QString, QString> out;
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    out.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
  return out;
}

// The child process of `aQuitWhileAReadHangsEndsAtOnce`: takes the library's lock as a start does,
// loads the local track on A and, once it has landed, the file whose reads hang on B; when the
// engine reads it, says "quitting" and ends as the application does (the controller disposed and
// destroyed, the lock let go).
int runHeldReadQuitChild() {
  const QString held = qEnvironmentVariable("KAVREL_TEST_QUIT_CHILD");
  auto lock = std::make_shared<LibraryLock>(applicationCatalogPath());
  if (!lock->held()) return 4;
  // The application's own options (its folders and stores, its services) over the engine.
  KavrelControllerOptions options = applicationControllerOptions(false);
  options.bindings.nativeLoader = kavrel::app::test::realEngineLoader();
  options.waveformWorker = std::make_shared<kavrel::app::test::NoWaveformBuilds>();
  options.autoDiscoverOnEmpty = false;
  options.libraryLock = lock;
  options.autoStartTicker = false;
  auto owned = std::make_unique<KavrelController>(std::move(options));
  KavrelController& controller = *owned;
  if (!controller.engineSession().isRunning()) return 2;
  std::unique_ptr<TelemetryPump> pump = controller.telemetryHub().createPump();
  auto ticker = std::make_unique<FrameTicker>(pump.get());
  ticker->start();
  KavrelTrack local;
  local.id = QStringLiteral("local-a");
  local.title = QStringLiteral("Local");
  local.assetPath = qEnvironmentVariable("KAVREL_TEST_QUIT_LOCAL");
  local.durationS = 10;
  controller.loadTrack(KavrelDeckId::a, local);
  if (!QTest::qWaitFor([&] { return !controller.bindings().isDeckSwapPending(0); }, 10000)) return 5;
  KavrelTrack far = local;
  far.id = QStringLiteral("far");
  far.assetPath = held;
  controller.loadTrack(KavrelDeckId::b, far);
  if (!QTest::qWaitFor([&] { return controller.bindings().pendingLoad(1).seenState == 2; }, 10000)) return 6;
  std::fputs("quitting\n", stdout);
  std::fflush(stdout);
  ticker->stop();
  ticker.reset();
  pump.reset();
  controller.dispose();
  owned.reset();
  lock.reset();
  return 0;
}

// The child process of `killedTakeIsRecoveredAndTheRingExported`: records the master output to
// the path in KAVREL_TEST_TAKE_CHILD until it is killed.
int runKilledTakeChild() {
  const QString path = qEnvironmentVariable("KAVREL_TEST_TAKE_CHILD");
  QTemporaryDir data;
  KavrelControllerOptions options;
  options.bindings.nativeLoader = kavrel::app::test::realEngineLoader();
  options.autoStartTicker = false;
  options.dataFolder = data.path();
  options.waveformWorker = std::make_shared<kavrel::app::test::NoWaveformBuilds>();
  KavrelController controller(std::move(options));
  if (!controller.engineSession().isRunning()) return 2;
  if (!controller.bindings().startRecording(path, 0)) return 3;
  return QCoreApplication::exec();
}

// A private JACK server, a home folder of the test's own, the test's folder and the controller
// over the real engine on that folder (`start`).
struct JackRig {
  kavrel::test::JackServer server{6};
  kavrel::app::test::TempHome home;
  kavrel::test_support::TempDir dir;
  kavrel::app::test::RealEngineController engine;
  // A folder of the test's served through a mount whose reads the test can hold (`holdReads`).
  // Declared after the engine, so that it goes first: the reads are released before the engine
  // waits for its loader, however the test ends.
  std::optional<kavrel::test_support::HeldReadsMount> held;

  explicit JackRig(const std::string& prefix = "kavrel-controller-jack") : dir(prefix) {}

  // Starts the server; whether it did (the test fails where it did not).
  bool serve() {
    if (!server.start()) QTest::qFail(server.failure().c_str(), __FILE__, __LINE__);
    return !QTest::currentTestFailed();
  }
  // Serves the test's `folder` through the held-reads mount (at `held->path()`); whether it could
  // (the test is skipped where it cannot be mounted here).
  bool holdReads(const std::string& folder) {
    held.emplace(kHeldReadsFs, dir / folder, dir.path);
    if (const std::string why = held->mount(); !why.empty()) {
      QTest::qSkip(why.c_str(), __FILE__, __LINE__);
      return false;
    }
    return true;
  }
  // The files of the hung-share cases in the test's folder: "share/Far Share.flac" (`farS` of
  // 330 Hz, for the held-reads mount), "Alpha Air.wav" (`airS` of 440 Hz) and "Local.wav" (20 s of
  // 550 Hz); the test fails where sox fails.
  void makeShareFiles(double farS, double airS) {
    std::filesystem::create_directories(dir / "share");
    QVERIFY(soxTone(QString::fromStdString((dir / "share" / "Far Share.flac").string()), farS, 330));
    QVERIFY(soxTone(file("Alpha Air.wav"), airS, 440) && soxTone(file("Local.wav"), 20, 550));
  }
  // The path of `name` in the test's folder.
  QString file(const std::string& name) const { return QString::fromStdString((dir / name).string()); }
  // Starts the controller over the real engine on the test's folder (the test fails where it does
  // not start).
  void start(std::shared_ptr<WaveformBuildPort> waveforms = std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
             const std::function<void(KavrelControllerOptions&)>& adjust = {}) {
    engine.start(QString::fromStdString(dir.path.string()), std::move(waveforms), adjust);
  }
};

// The director and the planned set among the controller's neighbours.
void withTheDirector(KavrelControllerOptions& o) {
  o.neighbours.makeDirector = AiActionDirector::factory();
  o.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
}

// The hung-share cases' start: the server, the share's files (see makeShareFiles), the share's
// reads held, and the controller with the director over the real engine, its AI actions off.
// False where any of it is not to be had: the test is then skipped or failed, and ends.
bool startOnAHeldShare(JackRig& rig, double farS, double airS) {
  if (!rig.serve()) return false;
  rig.makeShareFiles(farS, airS);
  if (QTest::currentTestFailed() || !rig.holdReads("share")) return false;
  rig.start(std::make_shared<kavrel::app::test::NoWaveformBuilds>(), withTheDirector);
  if (QTest::currentTestFailed()) return false;
  rig.engine.controller->setAiActionLevel(KavrelAiActionLevel::off);
  return true;
}

// The rig with a 60-second tone for deck A in the test's folder.
struct ToneDeckRig : JackRig {
  QString wav = QString::fromStdString((dir / "tone.wav").string());

  ToneDeckRig() : JackRig("kavrel-copilot-jack") {}
  // Fails the test when the server, the tone or the engine does not start.
  void start() {
    if (!serve()) return;
    QVERIFY(soxTone(wav, 60));
    JackRig::start(std::make_shared<RecordingBuildPort>());
  }
};

// The frequency of the one sine a 48 kHz take holds, over its longest stretch without a break:
// its rising zero crossings, placed between samples, counted over the time they span.
double sineHz(const kavrel::app::test::JackRecorder& recorder) {
  // Read over every piece recorded whole (a loaded machine makes the recorder miss cycles, and a
  // piece may then be only a few periods long): the periods counted between each piece's first and
  // last upward zero crossing, over the time between them.
  const float* x = recorder.take(kavrel::app::test::JackRecorder::master);
  const std::uint8_t* breaks = recorder.breaks();
  const std::size_t n = recorder.frames();
  double periods = 0, frames = 0;
  for (std::size_t from = 0, i = 1; i <= n; ++i) {
    if (i < n && breaks[i] == 0) continue;
    std::optional<double> first;
    double last = 0;
    int counted = -1;
    for (std::size_t k = from + 1; k < i; ++k)
      if (x[k - 1] < 0 && x[k] >= 0) {
        last = double(k - 1) + double(x[k - 1]) / double(x[k - 1] - x[k]);
        if (!first) first = last;
        ++counted;
      }
    if (first && counted > 0) {
      periods += counted;
      frames += last - *first;
    }
    from = i;
  }
  return frames > 0 ? periods * 48000.0 / frames : 0.0;
}

// The longest stretch of the master take's first `frames` frames, in seconds, whose samples all
// stay below -80 dBFS.
double longestSilenceS(const kavrel::app::test::JackRecorder& recorder, std::size_t frames) {
  const float* x = recorder.take(kavrel::app::test::JackRecorder::master);
  std::size_t run = 0, longest = 0;
  for (std::size_t i = 0; i < std::min(frames, recorder.frames()); ++i) {
    run = std::abs(x[i]) < 1e-4f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return double(longest) / 48000.0;
}

// The two files of the failed-load cases in `dir`: "Bravo Drive 124.wav" (30 s of 440 Hz, the
// track the deck holds) and "Delta Broken.flac" holding `bytes` (what the engine cannot decode),
// and their tracks.
struct HeldAndBroken {
  KavrelTrack bravo, delta;
  bool made = false;
  HeldAndBroken(const kavrel::test_support::TempDir& dir, const QByteArray& bytes) {
    const QString wav = QString::fromStdString((dir / "Bravo Drive 124.wav").string());
    const QString broken = QString::fromStdString((dir / "Delta Broken.flac").string());
    QFile file(broken);
    made = soxTone(wav, 30, 440) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    bravo.id = QStringLiteral("bravo");
    bravo.title = QStringLiteral("Bravo Drive 124");
    bravo.assetPath = wav;
    bravo.bpm = 124;
    bravo.durationS = 30;
    delta.id = QStringLiteral("delta");
    delta.title = QStringLiteral("Delta Broken");
    delta.assetPath = broken;
  }
};

class ControllerJackTest : public QObject {
  Q_OBJECT
 private slots:
  void loadPlayAndInstantDoubles() {
    JackRig rig;
    if (!rig.serve()) return;
    const QString wav = QString::fromStdString((rig.dir / "tone.wav").string());
    QVERIFY(soxTone(wav, 20));

    rig.start(std::make_shared<RecordingBuildPort>());
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;

    const KavrelTrack track = toneTrack(wav);
    controller.loadTrack(D::a, track);
    controller.togglePlayPause(D::a);  // held by the bindings until the load is confirmed
    QVERIFY(controller.bindings().isDeckSwapPending(0));
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).isPlaying && controller.deck(D::a).positionS > 0.3, 5000);
    const double first = controller.deck(D::a).positionS;
    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).positionS > first + 0.3, 5000);
    QCOMPARE(controller.deck(D::a).durationS, 20.0);

    QCOMPARE(controller.mixer().setFader(D::a, 0.6), 0);
    QCOMPARE(controller.mixer().setTrimDb(D::a, -3), 0);
    QCOMPARE(controller.mixer().setEq(D::a, -2.0, 1.0, 0.0), 0);
    controller.cloneDeckTo(D::a, D::b);
    QTRY_COMPARE_WITH_TIMEOUT(controller.statusNotice().value_or(QString()),
                              QStringLiteral("Instant doubles applied: Deck A → Deck B"), 5000);
    const MixerChannelState& a = controller.mixer().requested(D::a);
    const MixerChannelState& b = controller.mixer().requested(D::b);
    QCOMPARE(b.fader, a.fader);
    QCOMPARE(b.trimDb, a.trimDb);
    QCOMPARE(std::tie(b.eqHighDb, b.eqMidDb, b.eqLowDb, b.filter, b.eqMode),
             std::tie(a.eqHighDb, a.eqMidDb, a.eqLowDb, a.filter, a.eqMode));
    QCOMPARE(controller.deck(D::b).track->id, QStringLiteral("tone"));
    QTRY_VERIFY_WITH_TIMEOUT(controller.telemetryHub().deck(1).value().loaded, 3000);
  }
  void audioInterfaceSettingsReopenTheDevice() {
    JackRig rig;
    if (!rig.serve()) return;
    rig.start(std::make_shared<RecordingBuildPort>());
    if (QTest::currentTestFailed()) return;
    ProLibraryEditService& tools = ProLibraryEditService::of(*rig.engine.controller);
    QCOMPARE(tools.applyAudioInterfaceSettings({.bufferFrames = 512}), 0);
    QCOMPARE(kavrel::app::test::jq(kavrel::app::test::TempHome::read(rig.home.file(QStringLiteral("pro_library_edit_v1.json"))),
                                   QStringLiteral(".bufferFrames")),
             QByteArray("512"));
  }
  void routinePackTrackStartsAtItsMemoryCue() {
    JackRig rig;
    if (!rig.serve()) return;
    rig.home.write(QStringLiteral("quantize_v1.json"), R"({"schemaVersion":1,"enabled":true,"beats":0.5})");
    const QString packDir = QString::fromStdString(rig.dir.path.string());
    QVERIFY(soxTone(packDir + QStringLiteral("/tone.wav"), 20));
    nlohmann::json manifest{{"schema", 1},
                            {"settings", {{"quantize", 0.5}}},
                            {"tracks", {{{"id", "t"}, {"file", "tone.wav"}, {"bpm", 120}, {"memoryCueS", 6.0}}}},
                            {"initial", {{"A", "t"}}}};
    QFile file(packDir + QStringLiteral("/routine_v1.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(manifest.dump()));
    file.close();

    rig.start(std::make_shared<RecordingBuildPort>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeRoutinePacks = RoutinePackServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    const auto division = [&controller](int deck) {
      const Reading<TransportState>& r = controller.telemetryHub().transport(deck).value().transportState;
      return r.hasValue() ? r.value().quantizeBeats : -1.0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(division(2), 0.5, 5000);

    RoutinePackService& packs = RoutinePackService::of(controller);
    packs.loadRoutinePack(packDir);
    QCOMPARE(controller.deck(D::a).track->id, QStringLiteral("routine_t"));
    QCOMPARE(controller.deck(D::a).durationS, 20.0);
    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).isPlaying && controller.deck(D::a).positionS > 6.1, 5000);
    QVERIFY(controller.deck(D::a).positionS < 9.0);
  }
  void activeSavedLoopLoopsAfterTheTrackIsLoadedAgain() {
    JackRig rig;
    if (!rig.serve()) return;
    const QString wav = QString::fromStdString((rig.dir / "tone.wav").string());
    QVERIFY(soxTone(wav, 20));
    const KavrelTrack track = toneTrack(wav);
    // A 4-beat loop from 1 s (1..3 s at 120 BPM), stored as the track's active loop.
    {
      kavrel::app::test::RealEngineController first;
      first.start(QString::fromStdString(rig.dir.path.string()), std::make_shared<RecordingBuildPort>(),
                [](KavrelControllerOptions& o) { o.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory(); });
      if (QTest::currentTestFailed()) return;
      first.controller->loadTrack(D::a, track);
      QTRY_VERIFY_WITH_TIMEOUT(!first.controller->bindings().isDeckSwapPending(0), 8000);
      KavrelDeckState& a = first.controller->deckForServices(D::a);
      a.positionS = 1;
      a.bpm = 120;
      ProDjDeckFxService::of(*first.controller).saveLoop(D::a, true);
    }
    rig.start(std::make_shared<RecordingBuildPort>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    QCOMPARE(ProDjDeckFxService::of(controller).savedLoopsFor(track).size(), std::size_t(1));
    controller.loadTrack(D::a, track);
    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).isPlaying && controller.deck(D::a).positionS > 1.5, 5000);
    // Played on for well past the loop's end, the deck is still inside it.
    QElapsedTimer played;
    played.start();
    double highest = 0;
    while (played.elapsed() < 3500) {
      QTest::qWait(50);
      highest = std::max(highest, controller.deck(D::a).positionS);
    }
    QVERIFY2(highest < 3.3, qPrintable(QString::number(highest)));
    QVERIFY(controller.deck(D::a).positionS >= 0.9);
  }
  void samplerSlotZeroPlaysTheBuiltInAirHorn() {
    JackRig rig;
    if (!rig.serve()) return;
    rig.start(std::make_shared<RecordingBuildPort>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    const QString horn = rig.home.root() + QStringLiteral("/.kavreldj/bundled_sampler/air_horn_fx.wav");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(horn).size() > 64, 5000);
    QTest::qWait(300);  // the engine decodes the pads
    const auto level = [&controller] { return controller.telemetryHub().master().value().masterVu.left; };
    QVERIFY2(!(level() > -60), qPrintable(QString::number(level())));
    ProDjDeckFxService::of(controller).triggerSamplerPadWithMode(0);
    QTRY_VERIFY2_WITH_TIMEOUT(level() > -60, qPrintable(QString::number(level())), 3000);
  }
  void killedTakeIsRecoveredAndTheRingExported() {
    JackRig rig;
    if (!rig.serve()) return;
    const QString folder = DiagnosticsSnapshotService::recordingsFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString take = folder + QStringLiteral("/take.wav");

    rig.start();
    if (QTest::currentTestFailed()) return;
    QElapsedTimer running;
    running.start();
    KavrelController& controller = *rig.engine.controller;
    const QString wav = QString::fromStdString((rig.dir / "tone.wav").string());
    QVERIFY(soxTone(wav, 20));
    controller.loadTrack(D::a, toneTrack(wav));
    controller.togglePlayPause(D::a);

    // The take runs in a process of its own, killed once a second or so of it is on disk.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KAVREL_TEST_TAKE_CHILD"), take);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(take).size() > 300000 || child.state() == QProcess::NotRunning, 30000);
    QCOMPARE(child.state(), QProcess::Running);
    // While its writer lives, the take is nobody's to recover.
    QCOMPARE(controller.bindings().recoverableRecordings(folder).value(QStringLiteral("recordings")).toList().size(), 0);
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    DiagnosticsSnapshotService& d = DiagnosticsSnapshotService::of(controller);
    const std::vector<RecoverableRecordingEntry> found = d.checkRecoverableRecordings();
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(d.checkRecoverableRecordings().size(), std::size_t(1));
    const RecoverableRecordingEntry& e = found.front();
    QCOMPARE(e.audioPath, take);
    QCOMPARE(e.format, QStringLiteral("WAV"));
    QVERIFY2(e.durationS > 0.5 && e.bytesWritten > 300000, qPrintable(QStringLiteral("%1 s, %2 bytes").arg(e.durationS).arg(e.bytesWritten)));
    QVERIFY(d.showRecoveryDialog());
    const QVariantMap reply = d.finalizeRecovery(e.markerPath);
    QVERIFY2(reply.value(QStringLiteral("ok")) == QVariant(true), qPrintable(reply.value(QStringLiteral("error")).toString()));
    QVERIFY(!d.hasPendingRecoveries() && !d.showRecoveryDialog());
    QCOMPARE(d.decisionLog().back().message, QStringLiteral("Finalized recording ") + e.markerPath);
    const QMap<QString, QString> repaired = probe(take);
    QCOMPARE(repaired.value(QStringLiteral("format_name")), QStringLiteral("wav"));
    QVERIFY2(std::abs(repaired.value(QStringLiteral("duration")).toDouble() - e.durationS) < 0.05,
             qPrintable(repaired.value(QStringLiteral("duration"))));
    QCOMPARE(controller.bindings().recoverableRecordings(folder).value(QStringLiteral("recordings")).toList().size(), 0);

    // The ring holds the last 15 s once the engine has rendered that long (a loaded machine may
    // lose a few cycles, so that is asked of the engine rather than timed here).
    if (running.elapsed() < 15000) QTest::qWait(int(15000 - running.elapsed()));
    const QString probeRing = QString::fromStdString((rig.dir / "ring.wav").string());
    QTRY_VERIFY_WITH_TIMEOUT(controller.bindings().exportMasterRingWav(probeRing).value_or(QVariantMap())
                                     .value(QStringLiteral("durationS")).toDouble() >= 15.0,
                             20000);
    const std::optional<QString> snapshot = d.captureSnapshot();
    QVERIFY(snapshot);
    const QByteArray doc = kavrel::app::test::TempHome::read(*snapshot);
    const QString ring = QString::fromUtf8(kavrel::app::test::jq(doc, QStringLiteral(".masterRingWavPath | strings"))).remove(QLatin1Char('"'));
    QVERIFY2(QFileInfo::exists(ring), doc.left(400).constData());
    QCOMPARE(kavrel::app::test::jq(doc, QStringLiteral("[.engineAvailable, .masterRingDurationS]")), QByteArray("[true,15]"));
    const QMap<QString, QString> probed = probe(ring);
    QCOMPARE(probed.value(QStringLiteral("codec_name")), QStringLiteral("pcm_s24le"));
    QCOMPARE(probed.value(QStringLiteral("channels")), QStringLiteral("2"));
    QCOMPARE(probed.value(QStringLiteral("sample_rate")), QStringLiteral("48000"));
    QCOMPARE(probed.value(QStringLiteral("duration")).toDouble(), 15.0);
  }
  // The studio's dry take records the microphone input (the dummy server's silent capture) into
  // a WAV file under the home folder that soxi reads.
  void studioDryTakeWritesAWav() {
    JackRig rig("kavrel-studio-jack");
    if (!rig.serve()) return;
    if (QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty()) QSKIP("soxi is not installed");
    rig.start(std::make_shared<RecordingBuildPort>());
    if (QTest::currentTestFailed()) return;
    // The dummy server's first two capture channels are the microphone (the stream reopens with
    // them before the call returns).
    KavrelBindings& engine = rig.engine.controller->bindings();
    QCOMPARE(engine.engineTable()->set_audio_channel_map_json(
                 engine.engineHandle(), R"({"master":[0,1],"cue":null,"booth":null,"splitMono":false,)"
                                        R"("input":[0,1,null,null,null,null,null,null]})"),
             0);
    StudioMashupService& studio = StudioMashupService::of(*rig.engine.controller);
    studio.toggleDryMicTakeRecording();
    QTest::qWait(400);
    studio.toggleDryMicTakeRecording();
    QCOMPARE(studio.dryTakes().size(), std::size_t(1));
    const StudioDryTake take = studio.dryTakes().front();
    QVERIFY2(take.wavPath.startsWith(rig.home.root() + QStringLiteral("/.kavreldj/VocalTakes/take_")), qPrintable(take.wavPath));
    QVERIFY2(QFileInfo(take.wavPath).size() > 44, qPrintable(take.wavPath));
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), take.wavPath});
    QVERIFY(soxi.waitForFinished(10000));
    QCOMPARE(soxi.exitCode(), 0);
    const double seconds = soxi.readAllStandardOutput().trimmed().toDouble();
    QVERIFY2(seconds > 0.05 && std::abs(seconds - take.durationS) < 0.01, qPrintable(QString::number(seconds)));
  }
  void armedLoopEngagesAndExitsOnTheBeat() {
    ToneDeckRig rig;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(controller);

    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.assetPath = rig.wav;
    track.title = QStringLiteral("Tone");
    track.bpm = 128;
    track.durationS = 60;
    controller.loadTrack(D::a, track);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    controller.seekDeck(D::a, 22.6);  // bar 13 starts at 22.5 s
    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).isPlaying && controller.deck(D::a).barIndex == 13, 5000);

    const std::int64_t firedBefore = controller.deck(D::a).shadow.preTriggerFiredCount;
    PreTriggerArming loop;
    loop.loopBeats = 16;
    const ArmedPreTrigger armed =
        coPilot.armPreTrigger(PreTriggerBoundary::nextBar, D::a, QStringLiteral("LOOP 4B"), PreTriggerKind::engageLoop, loop);
    QCOMPARE(armed.targetBar, 14);
    QCOMPARE(coPilot.armedPreTriggers(D::a).size(), std::size_t(2));  // the loop and its exit at bar 18
    QCOMPARE(coPilot.armedPreTriggers(D::a)[1].targetBar, 18);

    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).loop.active, 6000);
    QVERIFY(controller.deck(D::a).positionS >= 24.3);  // not before bar 14 (24.375 s)
    QVERIFY(controller.deck(D::a).shadow.preTriggerFiredCount > firedBefore);
    QTRY_COMPARE_WITH_TIMEOUT(coPilot.armedPreTriggers(D::a).size(), std::size_t(1), 2000);
    // The exit fires once the loop's 16 beats have played (7.5 s at 128 BPM).
    QTRY_VERIFY_WITH_TIMEOUT(!controller.deck(D::a).loop.active, 12000);
    QTRY_VERIFY_WITH_TIMEOUT(coPilot.armedPreTriggers(D::a).empty(), 3000);

    coPilot.armPreTrigger(PreTriggerBoundary::next8Bars, D::a, QStringLiteral("later"), PreTriggerKind::echoOut);
    QCOMPARE(coPilot.armedPreTriggers(D::a).size(), std::size_t(1));
    controller.loadTrack(D::a, track);
    QVERIFY(coPilot.armedPreTriggers(D::a).empty());
  }
  // Deck B synced to deck A at 128 BPM, then a track at another tempo loaded on it: the load drops
  // the sync, and B plays the new track at its own tempo, with the pitch at 0 and the SYNC key
  // unlit; SYNC again matches A. B's tempo is read from the recorded output: with key lock off a
  // 1 kHz sine plays at 1 kHz times B's ratio (deck A is faded out).
  void loadedDeckPlaysTheTempoItShows() {
    JackRig rig;
    if (!rig.serve()) return;
    const QString master = QString::fromStdString((rig.dir / "master.wav").string());
    const QString first = QString::fromStdString((rig.dir / "first.wav").string());
    const QString second = QString::fromStdString((rig.dir / "second.wav").string());
    QVERIFY(soxTone(master, 60) && soxTone(first, 60, 1000) && soxTone(second, 60, 1000));
    rig.start(std::make_shared<RecordingBuildPort>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    ProDjDeckFxService& deckFx = ProDjDeckFxService::of(controller);
    kavrel::app::test::JackRecorder recorder(48000 * 4);
    QVERIFY(recorder.open(rig.server.name()));
    auto track = [](const QString& id, const QString& path, double bpm) {
      KavrelTrack t = fileTrack(id, path, 60);
      t.bpm = bpm;
      return t;
    };
    const KavrelDeckState& b = controller.deck(D::b);
    const DeckTelemetry& reported = controller.telemetryHub().deck(1).value();
    // What B's output plays at once its ratio has held (the sync's phase correction moves it by up
    // to 2.5 % for some seconds while it brings the beats together): a take of 1.5 s.
    auto playedRatio = [&](double expected) {
      QElapsedTimer held, waited;
      held.start();
      waited.start();
      while (held.elapsed() < 1500) {
        if (waited.elapsed() > 30000) return reported.tempoRatio;
        QTest::qWait(5);
        if (!b.isPlaying || std::abs(reported.tempoRatio / expected - 1) > 0.0005) held.restart();
      }
      if (!QTest::qWaitFor([&] { return recorder.connected(); }, 10000)) return 0.0;
      recorder.start();
      const bool full = QTest::qWaitFor([&] { return recorder.frames() >= 72000; }, 10000);
      recorder.stop();
      return full ? sineHz(recorder) / 1000.0 : 0.0;
    };

    controller.loadTrack(D::a, track(QStringLiteral("a128"), master, 128));
    controller.loadTrack(D::b, track(QStringLiteral("b124"), first, 124));
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0) && !controller.bindings().isDeckSwapPending(1), 8000);
    QCOMPARE(controller.mixer().setFader(D::a, 0.0), 0);
    controller.toggleKeyLock(D::b);
    QVERIFY(!b.keyLock);
    controller.togglePlayPause(D::a);
    controller.togglePlayPause(D::b);
    controller.syncDeck(D::b);
    QVERIFY(deckFx.syncEnabled[1]);
    const double synced = playedRatio(128.0 / 124);
    QVERIFY2(std::abs(synced / (128.0 / 124) - 1) < 0.002, qPrintable(QString::number(synced, 'f', 5)));

    // The load on the synced deck B: its own tempo, shown and played.
    // (B keeps its sync until the engine has the new track: a load that fails leaves it on.)
    controller.loadTrack(D::b, track(QStringLiteral("b126"), second, 126));
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(1), 8000);
    QVERIFY(!deckFx.syncEnabled[1]);
    QVERIFY(reported.keyLock.hasValue() && !reported.keyLock.value());
    controller.togglePlayPause(D::b);
    const double own = playedRatio(1.0);
    QVERIFY2(std::abs(own - 1) < 0.002, qPrintable(QString::number(own, 'f', 5)));
    QCOMPARE(kavrel::widgets::deckPitchText(b.tempoRatio), QStringLiteral("+0.0%"));
    QVERIFY2(std::abs(b.tempoRatio - 1) <= 0.001, qPrintable(QString::number(b.tempoRatio)));  // SYNC unlit
    QCOMPARE(b.bpm * b.tempoRatio, 126.0);

    controller.syncDeck(D::b);
    QVERIFY(deckFx.syncEnabled[1]);
    const double matched = playedRatio(128.0 / 126);
    QVERIFY2(std::abs(matched / (128.0 / 126) - 1) < 0.002, qPrintable(QString::number(matched, 'f', 5)));
  }
  // Two takes through the recorder land in the home folder's "Music/KavrelDJ Recordings"; the
  // recorded-mix list holds both, newest first, before a mix kept in one of the older folders.
  void recordedTakesAreListed() {
    JackRig rig;
    if (!rig.serve()) return;
    const QString older = rig.home.root() + QStringLiteral("/Music/KavrelDJ/Recordings");
    QVERIFY(QDir().mkpath(older));
    {
      QFile mix(older + QStringLiteral("/older_set.wav"));
      QVERIFY(mix.open(QIODevice::WriteOnly));
      mix.write("RIFF");
      mix.close();
      QVERIFY(mix.open(QIODevice::ReadWrite));
      QVERIFY(mix.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    rig.start(std::make_shared<RecordingBuildPort>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeRoutinePacks = RoutinePackServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    const QString wav = QString::fromStdString((rig.dir / "tone.wav").string());
    QVERIFY(soxTone(wav, 20));
    controller.loadTrack(D::a, toneTrack(wav));
    controller.togglePlayPause(D::a);

    QStringList takes;
    for (int take = 0; take < 2; ++take) {
      controller.toggleRecording();
      QTRY_VERIFY_WITH_TIMEOUT(controller.recording().isRecording(), 5000);
      QTest::qWait(500);
      controller.toggleRecording();
      QTRY_VERIFY_WITH_TIMEOUT(controller.recording().result().has_value() &&
                                   controller.recording().snapshot()->phase == RecordingPhase::done,
                               10000);
      takes.prepend(controller.recording().result()->value(QStringLiteral("path")).toString());
      QVERIFY2(takes.front().startsWith(rig.home.root() + QStringLiteral("/Music/KavrelDJ Recordings/KavrelDJ_Mix_")) &&
                   takes.front().endsWith(QStringLiteral(".wav")) && QFileInfo(takes.front()).size() > 44,
               qPrintable(takes.front()));
    }
    QCOMPARE(ProLibraryEditService::of(controller).listRecordedMixFiles(),
             takes + QStringList{older + QStringLiteral("/older_set.wav")});
  }
  // "for 2 bars" typed at points inside a bar of a playing deck, some at once after a jump there:
  // the low EQ, and a muted stem, come back on the second bar line, in the frame where the deck's
  // bar count first reads two more than the bar it was in.
  void forTwoBarsEndsOnTheSecondBarLine() {
    ToneDeckRig rig;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    KavrelTrack track = toneTrack(rig.wav);
    track.durationS = 60;
    controller.loadTrack(D::a, track);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    controller.togglePlayPause(D::a);
    const KavrelDeckState& a = controller.deck(D::a);
    ValueNotifier<DeckTelemetry>& reports = controller.telemetryHub().deck(0);
    auto playhead = [&reports] { return reports.value().playheadS; };
    // Where the grid's bars begin (2 s long at 120 BPM): at the grid's first beat, which the engine
    // finds in the audio. One report's playhead, bar, beat and beat phase come from the same block,
    // so the grid start they give does not depend on when the test reads it.
    QTRY_VERIFY_WITH_TIMEOUT(a.isPlaying && reports.value().phraseBar >= 2, 8000);
    const DeckTelemetry& seen = reports.value();
    const double gridStartS = seen.playheadS - 0.5 * (4.0 * seen.phraseBar + seen.phraseBeat + seen.phaseNorm);
    QVERIFY2(gridStartS > -0.1 && gridStartS < 0.5, qPrintable(QString::number(gridStartS)));

    // The bar and beat of the frame the control came back in: the frame step's EQ write, or the
    // first report of the stem's gain back at 1.
    struct Back {
      int bar, beat;
    };
    std::optional<Back> eqBack, stemBack;
    bool stemMuted = false;
    const int eqListener = controller.deckActionBus().subscribe([&](const DeckActionEvent& e) {
      if (eqBack || e.kind != DeckActionKind::eq || e.deck != D::a || e.phase != ActionPhase::requested) return;
      if (e.value.toMap().value(QStringLiteral("low")).toDouble() != 0.0) return;
      const DeckTelemetry& t = controller.bindings().lastFrame()->decks[0];
      eqBack = Back{t.phraseBar, t.phraseBeat};
    });
    const QMetaObject::Connection stemListener = QObject::connect(&reports, &ValueNotifierBase::changed, [&] {
      const DeckTelemetry& t = reports.value();
      if (t.stemGains[0] < 0.01) stemMuted = true;
      if (stemMuted && !stemBack && t.stemGains[0] > 0.99) stemBack = Back{t.phraseBar, t.phraseBeat};
    });

    struct Case {
      const char* command;
      double intoBarS;
      bool jump;  // typed at once after a jump to the point, else after playing up to it
    };
    const Case cases[] = {{"kill bass for 2 bars", 0.3, true},   {"kill bass for 2 bars", 0.8, false},
                          {"kill bass for 2 bars", 1.3, true},   {"kill bass for 2 bars", 1.7, false},
                          {"mute vocals for 2 bars", 0.8, true}, {"mute vocals for 2 bars", 1.5, false}};
    int bar = 5;
    for (const Case& c : cases) {
      bar += 3;
      const QString what = QStringLiteral("%1 at %2 s into bar %3%4")
                               .arg(QLatin1String(c.command)).arg(c.intoBarS).arg(bar)
                               .arg(c.jump ? QStringLiteral(" after a jump") : QString());
      const double at = gridStartS + 2.0 * bar + c.intoBarS;
      if (c.jump) {
        controller.seekDeck(D::a, at);
      } else {
        controller.seekDeck(D::a, at - 1.2);
        QTRY_VERIFY_WITH_TIMEOUT(playhead() >= at && playhead() < at + 0.3, 5000);
      }
      const bool bass = QByteArray(c.command).startsWith("kill");
      eqBack.reset();
      stemBack.reset();
      stemMuted = false;
      CommandBrainService::execute(QLatin1String(c.command), controller);
      QCOMPARE(controller.mixer().requested(D::a).eqLowDb, bass ? -36.0 : 0.0);
      // The bar the deck was in, as its reports count it once they show the point.
      QTRY_VERIFY_WITH_TIMEOUT(playhead() >= at && playhead() < at + 0.5, 5000);
      QCOMPARE(a.barIndex, bar);
      const std::optional<Back>& back = bass ? eqBack : stemBack;
      QTRY_VERIFY2_WITH_TIMEOUT(back, qPrintable(what), 8000);
      QVERIFY2(back->bar == bar + 2 && back->beat == 0,
               qPrintable(what + QStringLiteral(": back in bar %1 on beat %2").arg(back->bar).arg(back->beat)));
      if (!bass) QVERIFY2(stemMuted, qPrintable(what));
    }
    controller.deckActionBus().unsubscribe(eqListener);
    QObject::disconnect(stemListener);
  }

  // Random bytes named .flac, loaded over a track the engine holds and over an empty deck: once
  // the engine's loader has failed (its reason, not the 8-second time-out) deck B shows the track
  // it still holds, with its title, key and length, the mixer's channel header reads that track's
  // tempo and key, and the notices band names the file and why; PLAY plays it, as the telemetry
  // and the recorded master say. Deck A stays empty and PLAY plays nothing there.
  void undecodableFileLeavesTheDeckToTheTrackItHolds() {
    JackRig rig;
    if (!rig.serve()) return;
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    QRandomGenerator(159).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    HeldAndBroken files(rig.dir, noise);
    QVERIFY(files.made);
    KavrelTrack bravo = files.bravo;
    bravo.camelotKey = QStringLiteral("9A");
    const KavrelTrack& delta = files.delta;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    kavrel::app::test::JackRecorder recorder(48000 * 4);
    QVERIFY(recorder.open(rig.server.name()));

    const KavrelDeckState& b = controller.deck(D::b);
    const DeckTelemetry& reported = controller.telemetryHub().deck(1).value();
    auto reportedId = [&] { return QString::fromUtf8(reported.trackId.view().data(), qsizetype(reported.trackId.view().size())); };

    // Bravo played to 2 s and paused.
    controller.loadTrack(D::b, bravo);
    controller.togglePlayPause(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(reported.playing && reported.playheadS > 2, 10000);
    controller.togglePlayPause(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(!reported.playing, 5000);

    controller.loadTrack(D::b, delta);
    QCOMPARE(b.track->id, QStringLiteral("delta"));  // shown while the engine tries
    QTRY_VERIFY_WITH_TIMEOUT(!controller.libraryAlerts().isEmpty(), 6000);
    const QString alert = controller.libraryAlerts().front();
    QVERIFY2(alert.startsWith(QStringLiteral("Could not load “Delta Broken.flac” on Deck B: ")), qPrintable(alert));
    QVERIFY2(alert.endsWith(QStringLiteral(". Deck B keeps “Bravo Drive 124”.")), qPrintable(alert));
    QVERIFY2(!alert.contains(QStringLiteral("within 8 seconds")), qPrintable(alert));
    QVERIFY(b.isLoaded && b.track);
    QCOMPARE(b.track->title, QStringLiteral("Bravo Drive 124"));
    QCOMPARE(b.keyText, QStringLiteral("9A"));
    QVERIFY2(std::abs(b.durationS - 30) < 0.01, qPrintable(QString::number(b.durationS)));
    QVERIFY(!b.isPlaying);
    QCOMPARE(reportedId(), QStringLiteral("bravo"));
    QCOMPARE(kavrel::widgets::ChannelHeader::read(reported, b.track).semanticLabel(QStringLiteral("B")),
             QStringLiteral("Channel B, 124.0 BPM, key 9A"));

    // PLAY plays Bravo: the key and the telemetry say so, and the master carries its 440 Hz.
    QVERIFY(recorder.connected() || QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    controller.togglePlayPause(D::b);
    QVERIFY(b.isPlaying);
    QTRY_VERIFY_WITH_TIMEOUT(reported.playing, 5000);
    QCOMPARE(reportedId(), QStringLiteral("bravo"));
    recorder.start();
    QVERIFY(QTest::qWaitFor([&] { return recorder.frames() >= 72000; }, 10000));
    recorder.stop();
    QVERIFY(b.isPlaying && reported.playing);
    const double hz = sineHz(recorder);
    QVERIFY2(std::abs(hz - 440) < 2, qPrintable(QString::number(hz)));
    const double level = kavrel::app::test::ToneMeter::read(recorder.take(kavrel::app::test::JackRecorder::master),
                                                            recorder.breaks(), recorder.frames(), {440.0}).source;
    QVERIFY2(level > 0.05, qPrintable(QString::number(level)));

    // On an empty deck the same file leaves the deck empty, and PLAY plays nothing.
    controller.loadTrack(D::a, delta);
    QTRY_VERIFY_WITH_TIMEOUT(controller.libraryAlerts().size() == 2, 6000);
    QVERIFY2(controller.libraryAlerts().back().endsWith(QStringLiteral(". Deck A stays empty.")),
             qPrintable(controller.libraryAlerts().back()));
    const KavrelDeckState& a = controller.deck(D::a);
    QVERIFY(!a.isLoaded && !a.track);
    controller.togglePlayPause(D::a);
    QVERIFY(!a.isPlaying);
    QVERIFY(!controller.telemetryHub().deck(0).value().loaded && !controller.telemetryHub().deck(0).value().playing);
  }

  // A load that fails leaves the kept track as it was in the engine: its key shift (+2 semitones
  // from the routine pack), key lock and trim, and its recorded sound; no play is counted.
  void failedLoadKeepsTheKeyShiftOfTheKeptTrack() {
    JackRig rig;
    if (!rig.serve()) return;
    const HeldAndBroken files(rig.dir, QByteArray(64 * 1024, '\x5a'));
    QVERIFY(files.made);
    const KavrelTrack& bravo = files.bravo;
    const KavrelTrack& delta = files.delta;
    rig.start(std::make_shared<RecordingBuildPort>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeRoutinePacks = RoutinePackServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    RoutinePackService& packs = RoutinePackService::of(controller);
    kavrel::app::test::JackRecorder recorder(48000 * 4);
    QVERIFY(recorder.open(rig.server.name()));
    const KavrelDeckState& b = controller.deck(D::b);
    const DeckTelemetry& reported = controller.telemetryHub().deck(1).value();
    const auto shift = [&] { return reported.keyShiftSemitones.hasValue() ? reported.keyShiftSemitones.value() : -99.0; };
    const auto& metadata = controller.catalog().metadata();

    controller.loadTrack(D::b, bravo);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(1), 10000);
    packs.setKeyShift(D::b, 2);
    QTRY_COMPARE_WITH_TIMEOUT(shift(), 2.0, 5000);
    const int played = metadata.playCountFor(bravo);

    controller.loadTrack(D::b, delta);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.libraryAlerts().isEmpty(), 6000);
    QTest::qWait(300);  // frames after the failure
    QCOMPARE(b.track->id, QStringLiteral("bravo"));
    QCOMPARE(shift(), 2.0);
    QCOMPARE(packs.deckKeyShift[1], 2);
    QCOMPARE(b.keyShiftSemitones, 2);
    QVERIFY(reported.keyLock.hasValue() && reported.keyLock.value());
    QCOMPARE(metadata.playCountFor(delta), 0);
    QCOMPARE(metadata.playCountFor(bravo), played);

    // The master plays Bravo two semitones up: 440 Hz × 2^(2/12).
    QVERIFY(recorder.connected() || QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    controller.togglePlayPause(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(reported.playing && reported.playheadS > 1.0, 5000);
    recorder.start();
    QVERIFY(QTest::qWaitFor([&] { return recorder.frames() >= 72000; }, 10000));
    recorder.stop();
    const double hz = sineHz(recorder);
    QVERIFY2(std::abs(hz - 440 * std::pow(2.0, 2.0 / 12)) < 3, qPrintable(QString::number(hz)));
  }

  // A long FLAC on a slow drive that keeps reading (each read waits 40 ms), so that the engine
  // takes well over the 8-second give-up to load it while its progress never stalls: over a paused
  // deck and over the deck on air, the deck shows that it loads and never flips back, no notice
  // says it could not load, the track on air plays on until the new one lands (and the deck's view
  // shows that track meanwhile), and the landed track runs at ratio 1. MIX NOW into a deck loading
  // such a file: the blend waits for the track (the room hears the deck on air all along), then
  // runs and ends with the landed track on air.
  void longLoadIsWaitedForOverThePausedAndTheOnAirDeck() {
    JackRig rig;
    if (!rig.serve()) return;
    const QString wav = QString::fromStdString((rig.dir / "Bravo Drive 124.wav").string());
    QVERIFY(soxTone(wav, 120, 440));
    std::filesystem::create_directories(rig.dir / "drive");
    QVERIFY(soxTone(QString::fromStdString((rig.dir / "drive" / "Mike Long.flac").string()), 600, 330));
    if (!rig.holdReads("drive")) return;
    kavrel::test_support::HeldReadsMount& drive = *rig.held;
    const QString flac = QString::fromStdString((drive.path() / "Mike Long.flac").string());
    rig.start(std::make_shared<kavrel::app::test::NoWaveformBuilds>(), withTheDirector);
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    controller.setAiActionLevel(KavrelAiActionLevel::off);
    controller.setBlendLengthBars(4);
    kavrel::app::test::JackRecorder recorder(48000 * 120);
    QVERIFY(recorder.open(rig.server.name()));
    const auto track = [](const QString& id, const QString& path, double seconds) { return fileTrack(id, path, seconds); };
    const auto alerts = [&] { return controller.libraryAlerts().join(QLatin1Char('\n')).toUtf8(); };

    enum Case { paused, onAir, mixNow };
    for (const Case c : {paused, onAir, mixNow}) {
      const D id = c == onAir ? D::a : D::b;
      const int index = deckIndex(id);
      const KavrelDeckState& d = controller.deck(id);
      const DeckTelemetry& reported = controller.telemetryHub().deck(index).value();
      const DeckTelemetry& a = controller.telemetryHub().deck(0).value();
      const auto reportedId = [&] { return QString::fromUtf8(reported.trackId.view().data(), qsizetype(reported.trackId.view().size())); };
      if (c == mixNow) {
        // Deck A on air with the long track it loaded, at ratio 1; deck B holds the other one.
        controller.togglePlayPause(D::a);
        QTRY_VERIFY_WITH_TIMEOUT(a.playing && a.playheadS > 1.0, 5000);
        recorder.start();
      } else {
        controller.loadTrack(id, track(QStringLiteral("bravo"), wav, 120));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(index), 10000);
        controller.setTempoRatio(id, 1.04);
        if (c == onAir) {
          controller.togglePlayPause(id);
          QTRY_VERIFY_WITH_TIMEOUT(reported.playing && reported.playheadS > 1.0, 5000);
          QVERIFY(recorder.connected() || QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
          recorder.start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(reported.tempoRatio - 1.04) < 1e-6, 5000);
      }

      const QString longId = QStringLiteral("long-%1").arg(int(c));
      const QString held = reportedId();
      drive.slow(40);
      QElapsedTimer took;
      took.start();
      if (c == mixNow) {
        controller.enqueueTrackToPlannedSet(track(longId, flac, 600));
        controller.triggerAutoMixNow();
        QVERIFY2(controller.state().autoMixInProgress, qPrintable(controller.statusNotice().value_or(QString())));
      } else {
        controller.loadTrack(id, track(longId, flac, 600));
      }
      QVERIFY(controller.bindings().isDeckSwapPending(index));
      bool sawLoading = false;
      std::size_t beforeSwap = 0;  // frames recorded while the engine still reported the old track
      while (controller.bindings().isDeckSwapPending(index) && took.elapsed() < 60000) {
        QTest::qWait(20);
        sawLoading |= d.loading;
        QVERIFY2(controller.libraryAlerts().isEmpty(), alerts().constData());
        QCOMPARE(d.track->id, longId);  // never flips back
        if (!controller.bindings().isDeckSwapPending(index) || reportedId() != held) continue;
        if (c == onAir) {
          QVERIFY(reported.playing);
          // The deck's view shows the track the room hears, with the long one on its way.
          const KavrelDeckState& shown = controller.shownDeck(id);
          QCOMPARE(shown.track->id, held);
          QVERIFY(shown.isPlaying && shown.loadingTrack && shown.loadingTrack->id == longId);
        }
        if (c == mixNow) {
          // The blend has not begun: deck A plays on, on air.
          QVERIFY(controller.state().autoMixInProgress);
          QCOMPARE(controller.state().mixProgress, 0.0);
          QCOMPARE(controller.state().onAirDeck, D::a);
          QVERIFY(a.playing);
        }
        beforeSwap = recorder.frames();
      }
      drive.release();
      qInfo("case %d: the engine took %.1f s to load the long file", int(c), took.elapsed() / 1000.0);
      QVERIFY(!controller.bindings().isDeckSwapPending(index));
      QVERIFY2(took.elapsed() > 10000, qPrintable(QString::number(took.elapsed())));
      QVERIFY(sawLoading);
      QCOMPARE(reportedId(), longId);
      QVERIFY2(controller.libraryAlerts().isEmpty(), alerts().constData());
      QCOMPARE(d.track->id, longId);
      QVERIFY(!d.loading);
      if (c == mixNow) {
        // The blend runs now, and ends with the long track on air.
        QVERIFY(controller.state().autoMixInProgress);
        QVERIFY(QTest::qWaitFor([&] { return !controller.state().autoMixInProgress || recorder.full(); }, 40000));
        QTest::qWait(1000);
        QVERIFY2(!controller.state().autoMixInProgress, "the blend did not end within the take");
        QCOMPARE(controller.state().onAirDeck, D::b);
        QVERIFY(reported.playing && d.isPlaying);
      }
      QTRY_VERIFY_WITH_TIMEOUT(std::abs(reported.tempoRatio - 1.0) < 1e-6, 5000);
      QTest::qWait(500);
      QVERIFY2(controller.libraryAlerts().isEmpty(), alerts().constData());
      QVERIFY2(std::abs(d.tempoRatio - 1.0) < 1e-6, qPrintable(QString::number(d.tempoRatio)));
      recorder.stop();
      if (c == onAir) {
        // Until the new track landed (it lands parked), the room heard the old one: no stop of
        // the deck on air (the last 100 ms before the frame that showed the swap may already hold
        // the parked new track). A loaded machine makes the engine miss a cycle now and then;
        // a gap of 40 ms is a dropout (the engine reopening its stream, say).
        QVERIFY(beforeSwap > 48000);
        const double gap = longestSilenceS(recorder, beforeSwap - 4800);
        QVERIFY2(gap < 0.04, qPrintable(QString::number(gap)));
      }
      if (c == mixNow) {
        // The room heard deck A until the blend took it out, and deck B from then on.
        const double gap = longestSilenceS(recorder, recorder.frames());
        QVERIFY2(gap < 0.04, qPrintable(QString::number(gap)));
      }
    }
  }

  // A file on a drive whose reads never return (a hung share), loaded on deck B: local files load
  // on C and D at once and a newer load on B lands; MIX NOW into B while B's next load hangs is
  // called off before deck A on air runs out, A playing on with no gap in the recorded master; that
  // load is given up 8 s after its last progress and the band says so; the reads let go later
  // change nothing on B.
  void aReadThatNeverReturnsHoldsNoOtherLoadNorTheRoom() {
    JackRig rig;
    if (!startOnAHeldShare(rig, 60, 30)) return;
    const QString air = rig.file("Alpha Air.wav");
    const QString local = rig.file("Local.wav");
    kavrel::test_support::HeldReadsMount& share = *rig.held;
    KavrelController& controller = *rig.engine.controller;
    controller.setBlendLengthBars(4);
    kavrel::app::test::JackRecorder recorder(48000 * 20);
    QVERIFY(recorder.open(rig.server.name()));
    const QString far = QString::fromStdString((share.path() / "Far Share.flac").string());
    const auto track = [](const QString& id, const QString& path, double seconds) { return fileTrack(id, path, seconds); };
    const auto reportedId = [&](int deck) {
      const DeckTelemetry& t = controller.telemetryHub().deck(deck).value();
      return t.loaded ? QString::fromUtf8(t.trackId.view().data(), qsizetype(t.trackId.view().size())) : QString();
    };
    const auto pending = [&](int deck) { return controller.bindings().isDeckSwapPending(deck); };

    share.hold();
    controller.loadTrack(D::b, track(QStringLiteral("far-1"), far, 60));
    QTRY_VERIFY_WITH_TIMEOUT(controller.bindings().pendingLoad(1).seenState == 2, 5000);  // reading
    QElapsedTimer took;
    took.start();
    controller.loadTrack(D::c, track(QStringLiteral("local-c"), local, 20));
    controller.loadTrack(D::d, track(QStringLiteral("local-d"), local, 20));
    QTRY_VERIFY_WITH_TIMEOUT(reportedId(2) == QStringLiteral("local-c") && reportedId(3) == QStringLiteral("local-d"), 6000);
    qInfo("C and D loaded in %.1f s while B's read hung", took.elapsed() / 1000.0);
    QVERIFY(pending(1));
    controller.loadTrack(D::b, track(QStringLiteral("local-b"), local, 20));
    QTRY_VERIFY_WITH_TIMEOUT(!pending(1) && reportedId(1) == QStringLiteral("local-b"), 6000);
    QVERIFY(controller.libraryAlerts().isEmpty());

    // A on air with 7 s left; MIX NOW into B, whose load of the card hangs.
    controller.loadTrack(D::a, track(QStringLiteral("alpha"), air, 30));
    QTRY_VERIFY_WITH_TIMEOUT(!pending(0), 6000);
    controller.seekDeck(D::a, 23);
    controller.togglePlayPause(D::a);
    const DeckTelemetry& a = controller.telemetryHub().deck(0).value();
    QTRY_VERIFY_WITH_TIMEOUT(a.playing && a.playheadS > 23.2, 5000);
    QVERIFY(recorder.connected() || QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    controller.enqueueTrackToPlannedSet(track(QStringLiteral("far-2"), far, 60));
    // Every notice the band is given: the emergency loop's may follow the call-off in one frame.
    QStringList notices;
    const QMetaObject::Connection seeNotices = QObject::connect(&controller, &KavrelController::changed, [&] {
      const QString n = controller.statusNotice().value_or(QString());
      if (!n.isEmpty() && (notices.isEmpty() || notices.back() != n)) notices << n;
    });
    recorder.start();
    took.restart();
    controller.triggerAutoMixNow();
    QVERIFY2(controller.state().autoMixInProgress, qPrintable(controller.statusNotice().value_or(QString())));
    QVERIFY(pending(1));
    QTRY_VERIFY_WITH_TIMEOUT(!controller.state().autoMixInProgress, 6000);
    const double left = 30 - a.playheadS;
    QObject::disconnect(seeNotices);
    const auto calledOff = std::find_if(notices.cbegin(), notices.cend(), [](const QString& n) {
      return n.startsWith(QStringLiteral("Mix called off: far-2 on Deck B is still loading"));
    });
    qInfo("called off %.1f s after MIX NOW, %.2f s before A's end: %s", took.elapsed() / 1000.0, left,
          qPrintable(notices.join(QStringLiteral(" | "))));
    QVERIFY2(calledOff != notices.cend(), qPrintable(notices.join(QLatin1Char('\n'))));
    QVERIFY2(left >= 60.0 * 4 / 124 + 1.5, qPrintable(QString::number(left)));
    QCOMPARE(controller.state().onAirDeck, D::a);
    QTest::qWait(800);
    recorder.stop();
    QVERIFY(a.playing && reportedId(0) == QStringLiteral("alpha"));
    const double gap = longestSilenceS(recorder, recorder.frames());
    QVERIFY2(gap < 0.04, qPrintable(QString::number(gap)));

    // No progress for 8 s: given up, and said.
    QTRY_VERIFY_WITH_TIMEOUT(!pending(1), 12000);
    qInfo("B's hanging load given up %.1f s after MIX NOW", took.elapsed() / 1000.0);
    QVERIFY2(took.elapsed() >= 8000, qPrintable(QString::number(took.elapsed())));
    const QString alert = controller.libraryAlerts().join(QLatin1Char('\n'));
    QVERIFY2(alert.contains(QStringLiteral("Could not load “Far Share.flac” on Deck B: reading it made no progress for 8 "
                                           "seconds (the drive or share does not answer). Deck B keeps “local-b”.")),
             qPrintable(alert));
    QCOMPARE(reportedId(1), QStringLiteral("local-b"));

    // Let go, the two reads return into nothing.
    share.release();
    QTest::qWait(1500);
    QCOMPARE(reportedId(1), QStringLiteral("local-b"));
    QCOMPARE(controller.deck(D::b).track->id, QStringLiteral("local-b"));
    QVERIFY(!pending(1));
    QCOMPARE(controller.catalog().metadata().playCountFor(track(QStringLiteral("far-2"), far, 60)), 0);
  }

  // Two loads onto deck B whose reads hang (the DJ trying the same track again): a local file
  // loaded onto B next lands within 2 s, and the reads let go later change nothing. In an AUTO set
  // whose next two cards for B hang: each is given up and skipped, and the card after them, a
  // local file, loads onto B at once.
  void twoHungReadsOnADeckLeaveItToTheNextLoad() {
    JackRig rig;
    if (!startOnAHeldShare(rig, 30, 90)) return;
    const QString air = rig.file("Alpha Air.wav");
    const QString local = rig.file("Local.wav");
    kavrel::test_support::HeldReadsMount& share = *rig.held;
    KavrelController& controller = *rig.engine.controller;
    const QString far = QString::fromStdString((share.path() / "Far Share.flac").string());
    const auto reportedId = [&](int deck) {
      const DeckTelemetry& t = controller.telemetryHub().deck(deck).value();
      return t.loaded ? QString::fromUtf8(t.trackId.view().data(), qsizetype(t.trackId.view().size())) : QString();
    };
    const auto pending = [&](int deck) { return controller.bindings().isDeckSwapPending(deck); };
    const auto reading = [&](int deck) { return controller.bindings().pendingLoad(deck).seenState == 2; };

    share.hold();
    for (int round = 0; round < 3; ++round) {
      const QString n = QString::number(round);
      controller.loadTrack(D::b, fileTrack(QStringLiteral("far-a") + n, far, 30));
      QTRY_VERIFY_WITH_TIMEOUT(reading(1), 5000);
      controller.loadTrack(D::b, fileTrack(QStringLiteral("far-b") + n, far, 30));
      QTRY_VERIFY_WITH_TIMEOUT(reading(1), 5000);
      QElapsedTimer took;
      took.start();
      controller.loadTrack(D::b, fileTrack(QStringLiteral("local-b") + n, local, 20));
      QTRY_VERIFY_WITH_TIMEOUT(!pending(1) && reportedId(1) == QStringLiteral("local-b") + n, 2000);
      qInfo("round %d: the local file landed on B %lld ms after it was asked for", round + 1,
            static_cast<long long>(took.elapsed()));
    }
    QVERIFY2(controller.libraryAlerts().isEmpty(), qPrintable(controller.libraryAlerts().join(QLatin1Char('\n'))));
    share.release();
    QTest::qWait(1500);
    QCOMPARE(reportedId(1), QStringLiteral("local-b2"));
    QCOMPARE(controller.deck(D::b).track->id, QStringLiteral("local-b2"));

    // The AUTO set: A on air, the next two cards for B on the share that does not answer.
    controller.ejectDeck(D::b);
    controller.loadTrack(D::a, fileTrack(QStringLiteral("alpha"), air, 90));
    QTRY_VERIFY_WITH_TIMEOUT(!pending(0) && !pending(1), 6000);
    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(controller.telemetryHub().deck(0).value().playing, 5000);
    share.hold();
    controller.enqueueTrackToPlannedSet(fileTrack(QStringLiteral("far-card-1"), far, 30));
    controller.enqueueTrackToPlannedSet(fileTrack(QStringLiteral("far-card-2"), far, 30));
    controller.enqueueTrackToPlannedSet(fileTrack(QStringLiteral("local-card"), local, 20));
    std::optional<qint64> askedAt, landedAt;
    QElapsedTimer set;
    set.start();
    const QMetaObject::Connection watch =
        QObject::connect(&controller.telemetryHub().sequence(), &ValueNotifierBase::changed, &controller, [&] {
          const std::optional<KavrelTrack>& loading = controller.deck(D::b).track;
          if (!askedAt && pending(1) && loading && loading->id == QStringLiteral("local-card")) askedAt = set.elapsed();
          if (!landedAt && reportedId(1) == QStringLiteral("local-card")) landedAt = set.elapsed();
        });
    controller.toggleAutoDj();
    QVERIFY(controller.state().autoDjOn);
    QTRY_VERIFY_WITH_TIMEOUT(landedAt.has_value(), 30000);
    QObject::disconnect(watch);
    qInfo("the local card landed on B %.1f s into the set, %lld ms after it was asked for", *landedAt / 1000.0,
          static_cast<long long>(askedAt ? *landedAt - *askedAt : -1));
    for (const KavrelPlannedSlot& slot : controller.plannedSetQueue())
      QVERIFY2(!slot.track.id.startsWith(QStringLiteral("far-card")), qPrintable(slot.track.id));
    QVERIFY2(askedAt && *landedAt - *askedAt < 2000, qPrintable(QString::number(askedAt ? *landedAt - *askedAt : -1)));
    QVERIFY(controller.state().autoDjOn);
    QVERIFY(controller.telemetryHub().deck(0).value().playing && reportedId(0) == QStringLiteral("alpha"));
    share.release();
    QTest::qWait(1500);
    QCOMPARE(reportedId(1), QStringLiteral("local-card"));
  }

  // A quit while a read hangs ends at once, its stores written, and the library's lock is free for
  // the next start at once. The quit runs in a process of its own (the test program started
  // again), which loads a local track on A and the hanging file on B and then ends as the
  // application does.
  void aQuitWhileAReadHangsEndsAtOnce() {
    JackRig rig;
    if (!rig.serve()) return;
    std::filesystem::create_directories(rig.dir / "share");
    QVERIFY(soxTone(QString::fromStdString((rig.dir / "share" / "Far Share.flac").string()), 20, 330));
    const QString local = QString::fromStdString((rig.dir / "Local.wav").string());
    QVERIFY(soxTone(local, 10, 550));
    if (!rig.holdReads("share")) return;
    kavrel::test_support::HeldReadsMount& share = *rig.held;
    share.hold();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KAVREL_TEST_QUIT_CHILD"), QString::fromStdString((share.path() / "Far Share.flac").string()));
    env.insert(QStringLiteral("KAVREL_TEST_QUIT_LOCAL"), local);
    // The leak check at the child's exit would stop the thread that waits in the hung read, which
    // a FUSE wait does not allow: the child's quit is what this test looks at.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(5000));
    QByteArray said;
    QVERIFY(QTest::qWaitFor([&] {
      said += child.readAllStandardOutput();
      return said.contains("quitting\n") || child.state() == QProcess::NotRunning;
    }, 30000));
    QVERIFY2(said.contains("quitting\n"), qPrintable(QStringLiteral("the child ended with %1: %2")
                                                         .arg(child.exitCode())
                                                         .arg(QString::fromUtf8(said))));
    QElapsedTimer quitting;
    quitting.start();
    QVERIFY(child.waitForFinished(10000));
    const qint64 ms = quitting.elapsed();
    qInfo("the quit took %lld ms with the read still hanging", static_cast<long long>(ms));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
    // The play of the local track is in the metadata store; the next start takes the lock at once.
    const QByteArray metadata = kavrel::app::test::TempHome::read(rig.home.file(QStringLiteral("track_metadata.json")));
    QCOMPARE(kavrel::app::test::jq(metadata, QStringLiteral(".tracks[\"id:local-a\"].playCount")), QByteArray("1"));
    LibraryLock next(applicationCatalogPath());
    QVERIFY2(next.held(), qPrintable(next.reason()));
    share.release();
  }

  // B on air at 1.04 starts a load whose reads are held; a second load onto B of a file that is
  // gone is refused: the band says B keeps its track and goes on loading the first, which then
  // lands as B's own load (at ratio 1, counted). A further held load onto B and instant doubles
  // from A onto B: the copy calls that load off and says so; the reads let go change nothing.
  void aRefusedLoadOverAHeldLoadLeavesItToLand() {
    JackRig rig;
    if (!rig.serve()) return;
    std::filesystem::create_directories(rig.dir / "drive");
    QVERIFY(soxTone(QString::fromStdString((rig.dir / "drive" / "Song One.flac").string()), 30, 330));
    const QString song2 = QString::fromStdString((rig.dir / "Song Two.wav").string());
    const QString alpha = QString::fromStdString((rig.dir / "Alpha.wav").string());
    QVERIFY(soxTone(song2, 60, 440) && soxTone(alpha, 30, 550));
    if (!rig.holdReads("drive")) return;
    kavrel::test_support::HeldReadsMount& drive = *rig.held;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    const QString one = QString::fromStdString((drive.path() / "Song One.flac").string());
    const auto track = [](const QString& id, const QString& title, const QString& path, double seconds) {
      return fileTrack(id, path, seconds, title);
    };
    const DeckTelemetry& b = controller.telemetryHub().deck(1).value();
    const auto reportedId = [&] { return QString::fromUtf8(b.trackId.view().data(), qsizetype(b.trackId.view().size())); };
    controller.loadTrack(D::a, track(QStringLiteral("alpha"), QStringLiteral("Alpha"), alpha, 30));
    controller.loadTrack(D::b, track(QStringLiteral("song2"), QStringLiteral("Song Two"), song2, 60));
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0) && !controller.bindings().isDeckSwapPending(1), 10000);
    controller.setTempoRatio(D::b, 1.04);
    controller.togglePlayPause(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(b.playing && std::abs(b.tempoRatio - 1.04) < 1e-6, 5000);

    drive.hold();
    const KavrelTrack first = track(QStringLiteral("song1"), QStringLiteral("Song One"), one, 30);
    controller.loadTrack(D::b, first);
    KavrelTrack gone = track(QStringLiteral("gone"), QStringLiteral("Gone"), QString::fromStdString((rig.dir / "Gone.flac").string()), 30);
    controller.loadTrack(D::b, gone);
    QCOMPARE(controller.libraryAlerts(),
             QStringList{QStringLiteral("Could not load “Gone.flac” on Deck B: the file is not there. Deck B keeps “Song "
                                        "Two”. It goes on loading “Song One”.")});
    QVERIFY(controller.bindings().isDeckSwapPending(1));
    QTest::qWait(1500);
    QVERIFY(b.playing && reportedId() == QStringLiteral("song2"));  // on air as it was
    drive.release();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(1), 10000);
    QCOMPARE(reportedId(), QStringLiteral("song1"));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(b.tempoRatio - 1.0) < 1e-6, 5000);
    QCOMPARE(controller.deck(D::b).track->id, QStringLiteral("song1"));
    QVERIFY(std::abs(controller.deck(D::b).tempoRatio - 1.0) < 1e-6);
    QCOMPARE(controller.catalog().metadata().playCountFor(first), 1);
    // The refusal's, which says now that B has the load that went on.
    QCOMPARE(controller.libraryAlerts(),
             QStringList{QStringLiteral("Could not load “Gone.flac” on Deck B: the file is not there. Deck B has loaded “Song "
                                        "One”.")});

    // Instant doubles onto B while its next load is held: the load is called off.
    drive.hold();
    controller.loadTrack(D::b, track(QStringLiteral("song1-again"), QStringLiteral("Song One Again"), one, 30));
    QVERIFY(controller.bindings().isDeckSwapPending(1));
    controller.cloneDeckTo(D::a, D::b);
    const QString calledOff = QStringLiteral(" (the load of “Song One Again” on Deck B was called off)");
    QTRY_COMPARE_WITH_TIMEOUT(controller.statusNotice().value_or(QString()),
                              QStringLiteral("Instant doubles applied: Deck A → Deck B") + calledOff, 5000);
    QCOMPARE(reportedId(), QStringLiteral("alpha"));
    drive.release();
    QTest::qWait(1500);
    QCOMPARE(reportedId(), QStringLiteral("alpha"));
    QCOMPARE(controller.deck(D::b).track->id, QStringLiteral("alpha"));
  }

  // A load onto the deck on air whose reads are held: until it lands, the deck's view shows the
  // playing track, its time running and its PAUSE key, the loading one beside it; PAUSE stops the
  // track the room hears at once, and the new track lands paused.
  void aLoadOntoTheDeckOnAirShowsAndPausesWhatTheRoomHears() {
    JackRig rig;
    if (!rig.serve()) return;
    std::filesystem::create_directories(rig.dir / "drive");
    QVERIFY(soxTone(QString::fromStdString((rig.dir / "drive" / "Next.flac").string()), 30, 330));
    const QString onAir = QString::fromStdString((rig.dir / "On Air.wav").string());
    QVERIFY(soxTone(onAir, 60, 440));
    if (!rig.holdReads("drive")) return;
    kavrel::test_support::HeldReadsMount& drive = *rig.held;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    kavrel::app::test::JackRecorder recorder(48000 * 4);
    QVERIFY(recorder.open(rig.server.name()));
    const DeckTelemetry& a = controller.telemetryHub().deck(0).value();
    const auto reportedId = [&] { return QString::fromUtf8(a.trackId.view().data(), qsizetype(a.trackId.view().size())); };
    KavrelTrack playing;
    playing.id = QStringLiteral("onair");
    playing.title = QStringLiteral("On Air");
    playing.assetPath = onAir;
    playing.bpm = 124;
    playing.durationS = 60;
    controller.loadTrack(D::a, playing);
    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(a.playing && a.playheadS > 0.5, 10000);

    drive.hold();
    KavrelTrack next = playing;
    next.id = QStringLiteral("next");
    next.title = QStringLiteral("Next");
    next.assetPath = QString::fromStdString((drive.path() / "Next.flac").string());
    next.durationS = 30;
    controller.loadTrack(D::a, next);
    const KavrelDeckState& shown = controller.shownDeck(D::a);
    QCOMPARE(shown.track->title, QStringLiteral("On Air"));
    QVERIFY(shown.loadingTrack && shown.loadingTrack->title == QStringLiteral("Next"));
    QVERIFY(shown.isPlaying);
    const double at = shown.positionS;
    QTRY_VERIFY_WITH_TIMEOUT(controller.shownDeck(D::a).positionS > at + 1.0, 3000);
    QCOMPARE(controller.shownDeck(D::a).track->title, QStringLiteral("On Air"));

    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(!a.playing, 2000);
    QCOMPARE(reportedId(), QStringLiteral("onair"));
    QVERIFY(!controller.shownDeck(D::a).isPlaying);
    QVERIFY(recorder.connected() || QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    QVERIFY(QTest::qWaitFor([&] { return recorder.frames() >= 24000; }, 5000));
    recorder.stop();
    QVERIFY2(longestSilenceS(recorder, recorder.frames()) > 0.45, "the room still hears the paused track");
    drive.release();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 10000);
    QCOMPARE(reportedId(), QStringLiteral("next"));
    QTest::qWait(300);
    QVERIFY(!a.playing && !controller.deck(D::a).isPlaying);
    QCOMPARE(&controller.shownDeck(D::a), &controller.deck(D::a));
  }

  // A key shift of +2 st set while a routine pack's track loads (its reads held) is the landed
  // track's: the master plays it two semitones up and the deck shows +2 st, and the pack's stored
  // trim comes with the track, as the DJ set no trim.
  void keyShiftSetDuringAHeldLoadIsTheLandedTracks() {
    JackRig rig;
    if (!rig.serve()) return;
    std::filesystem::create_directories(rig.dir / "pack");
    const QString packDir = QString::fromStdString((rig.dir / "pack").string());
    QVERIFY(soxTone(packDir + QStringLiteral("/lima.wav"), 20, 330));
    nlohmann::json manifest{{"schema", 1},
                            {"tracks", {{{"id", "lima"}, {"file", "lima.wav"}, {"bpm", 124}, {"gainDb", -4}}}}};
    QFile file(packDir + QStringLiteral("/routine_v1.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(manifest.dump()));
    file.close();
    if (!rig.holdReads("pack")) return;
    kavrel::test_support::HeldReadsMount& drive = *rig.held;
    rig.start(std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeRoutinePacks = RoutinePackServicePort::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.engine.controller;
    RoutinePackService& packs = RoutinePackService::of(controller);
    packs.loadRoutinePack(QString::fromStdString(drive.path().string()));
    std::optional<KavrelTrack> lima;
    for (const KavrelTrack& t : controller.catalog().tracks())
      if (t.assetPath.endsWith(QStringLiteral("lima.wav"))) lima = t;
    QVERIFY(lima);
    kavrel::app::test::JackRecorder recorder(48000 * 4);
    QVERIFY(recorder.open(rig.server.name()));
    const DeckTelemetry& b = controller.telemetryHub().deck(1).value();
    const auto shift = [&] { return b.keyShiftSemitones.hasValue() ? b.keyShiftSemitones.value() : -99.0; };

    drive.hold();
    controller.loadTrack(D::b, *lima);
    QVERIFY(controller.deck(D::b).loading);
    packs.setKeyShift(D::b, 2);
    QTest::qWait(1000);
    drive.release();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(1), 10000);
    QTest::qWait(300);
    QCOMPARE(shift(), 2.0);
    QCOMPARE(controller.deck(D::b).keyShiftSemitones, 2);
    QCOMPARE(packs.deckKeyShift[1], 2);
    QCOMPARE(controller.mixer().requested(D::b).trimDb, -4.0);

    QVERIFY(recorder.connected() || QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    controller.togglePlayPause(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(b.playing && b.playheadS > 1.0, 5000);
    recorder.start();
    QVERIFY(QTest::qWaitFor([&] { return recorder.frames() >= 72000; }, 10000));
    recorder.stop();
    const double hz = sineHz(recorder);
    QVERIFY2(std::abs(hz - 330 * std::pow(2.0, 2.0 / 12)) < 3, qPrintable(QString::number(hz)));
  }
};

KAVREL_TEST_SUITE(ControllerJackTest)

}  // namespace jack_test

#include "jack_test.moc"
