// The auto-DJ playing a planned set over the real engine and its set planner on a private JACK
// server (dummy driver): six sox-made tracks, two automatic mixes driven by the frame ticker
// alone. The engine's telemetry shows the incoming deck playing, the crossfader reaching its side
// and the outgoing deck stopped with the next track; the status line tells each mix and what
// follows; the master ring holds no silence over a second. MIX NOW into a deck that holds the
// set's first track but has played it to its end, or paused it too close to its end to carry the
// blend, starts that track again: the recorded master keeps its level through the blend, and the
// track on air plays on until the blend has taken it out. MIX NOW after the DJ has put the other
// deck on air by hand blends from that deck, and every mix goes out from the deck the room hears
// by the mixer's reverse switch, curve, assignments and faders; a mix into a closed channel is
// not begun. A DJ controller's moves on the engine's hardware bridge, which the app never hears
// of, decide the deck heard the same way: the engine's own report of its mix.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "autodj/heard_deck.h"
#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "ffi/native_library.h"
#include "hardware/hardware_controller.h"
#include "hw_bridge/record_builder.h"
#include "bridge_controller.h"
#include "jack_recorder.h"
#include "kavrel/engine.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::BridgeController;
using kavrel::app::test::dbfs;
using kavrel::app::test::JackRecorder;
using kavrel::app::test::Levels;
using kavrel::app::test::levelsOf;
using D = KavrelDeckId;

namespace autodj_jack_test {

// Six sox-made songs (a tone pulsing on the beat) in the library of the controller over the real
// engine, with the director and the planned set.
struct SetRig {
  kavrel::test::JackServer server{7};
  kavrel::test_support::TempDir dir{"kavrel-autodj-jack"};
  // The library takes files under temporary, build and work folders for studio parts, not
  // songs: the tracks live in shared memory.
  QTemporaryDir shm{QStringLiteral("/dev/shm/kavrel-autodj-songs-XXXXXX")};
  std::vector<KavrelTrack> tracks;
  kavrel::app::test::RealEngineController engine;
  KavrelController* c = nullptr;
  // What the engine plays, 40 s of it (a rig started with recording).
  std::optional<JackRecorder> recorder;
  // The test's DJ controller on the engine's bridge (`attachController`).
  std::optional<BridgeController> hw;

  // Starts the server, the songs and the controller over the real engine, and the recorder on the
  // server when `recording`; whether the test goes on (it fails when something does not start, and
  // is skipped without /dev/shm).
  bool start(bool recording = false) {
    if (!shm.isValid()) {
      QTest::qSkip("no /dev/shm here", __FILE__, __LINE__);
      return false;
    }
    startEngine();
    if (QTest::currentTestFailed()) return false;
    if (recording) {
      recorder.emplace(48000 * 40);
      if (!recorder->open(server.name())) QTest::qFail("the recorder did not open on the server", __FILE__, __LINE__);
    }
    return !QTest::currentTestFailed();
  }
  void startEngine() {
    QVERIFY2(server.start(), server.failure().c_str());
    struct Made {
      const char* hz;
      double seconds;
      double bpm;
      const char* key;
    };
    const Made made[] = {{"220", 62, 126, "8A"}, {"247", 64, 128, "9A"}, {"262", 66, 124, "8B"},
                         {"294", 68, 126, "8A"}, {"330", 70, 127, "9A"}, {"349", 66, 125, "8A"}};
    const std::filesystem::path songs = shm.path().toStdString();
    for (int i = 0; i < 6; ++i) {
      const std::string wav = (songs / ("song" + std::to_string(i) + ".wav")).string();
      const QString beatHz = QString::number(made[i].bpm / 60.0, 'f', 4);
      const auto run = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                                                  std::to_string(static_cast<int>(made[i].seconds)), "sine", made[i].hz,
                                                  "tremolo", beatHz.toStdString(), "60", "gain", "-12"});
      QVERIFY2(run.status == 0, run.output.c_str());
      KavrelTrack t;
      t.id = QStringLiteral("song%1").arg(i);
      t.title = QStringLiteral("Song %1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i);
      t.genre = QStringLiteral("House");
      t.bpm = made[i].bpm;
      t.camelotKey = QString::fromLatin1(made[i].key);
      t.keyConfidence = 0.9;
      t.durationS = made[i].seconds;
      t.energy = 0.6 + 0.05 * i;
      t.isAnalyzed = true;
      t.assetPath = QString::fromStdString(wav);
      tracks.push_back(t);
    }
    engine.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
                 [](KavrelControllerOptions& o) {
                   o.neighbours.makeDirector = AiActionDirector::factory();
                   o.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
                 });
    if (QTest::currentTestFailed()) return;
    c = engine.controller.get();
    c->catalog().replaceTracks(tracks);
  }

  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }
  const DeckTelemetry& deck(D id) const { return frame().decks[static_cast<std::size_t>(deckIndex(id))]; }

  // Plans a fresh set of two cards or more: its first card, and the rig's other tracks.
  void planSet(KavrelTrack& card, std::vector<KavrelTrack>& others) {
    c->planFreshSet();
    QTRY_VERIFY_WITH_TIMEOUT(c->plannedSetQueue().size() >= 2, 10000);
    card = c->plannedSetQueue().front().track;
    others.clear();
    for (const KavrelTrack& t : tracks)
      if (t.id != card.id) others.push_back(t);
  }
  // The mix the tests ask for: the AI actions at `level`, `move` with no exit effect over `bars`.
  void mixWith(KavrelAiActionLevel level, int bars, KavrelMixMove move = KavrelMixMove::fade) {
    c->setAiActionLevel(level);
    c->selectMixMove(move);
    c->selectExitFx(KavrelExitFx::none);
    c->setBlendLengthBars(bars);
  }
  // A set planned, a track other than its first card playing on A as `playOnA` has it.
  void playOtherOnA(KavrelTrack& card, KavrelTrack& first) {
    std::vector<KavrelTrack> others;
    planSet(card, others);
    if (QTest::currentTestFailed()) return;
    first = others.front();
    playOnA(first);
  }
  // `first` playing on A from 10 s with the crossfader asked for on A's side (`second` loaded on
  // B at 10 s, where given), and the test's DJ controller on the bridge.
  void playOnA(const KavrelTrack& first, const KavrelTrack* second = nullptr) {
    load(D::a, first);
    if (second) load(D::b, *second);
    if (QTest::currentTestFailed()) return;
    c->seekDeck(D::a, 10);
    if (second) c->seekDeck(D::b, 10);
    c->togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(deck(D::a).playing, 5000);
    QCOMPARE(c->mixer().setCrossfader(0.0), 0);
    attachController();
  }
  // Frees the bridge from the app's own hardware session (it has no device here) and puts the
  // test's DJ controller on it.
  void attachController() {
    QVERIFY(kavrel::app::test::freeTheBridge(*c));
    hw.emplace(c->bindings().engineHandle());
    QVERIFY2(hw->attached(), qPrintable(QString::number(hw->status())));
  }
  // The DJ takes the mix back to B, on the controller (`hw`) or on the screen: B started, the
  // crossfader over to B, and A stopped when `stopA`; until the engine has it so and the app's
  // decks follow.
  void takeBackToB(bool onController, bool stopA) {
    if (onController) {
      hw->play(D::b, true);
      hw->crossfader(1.0);
      if (stopA) hw->play(D::a, false);
    } else {
      c->togglePlayPause(D::b);
      QCOMPARE(c->mixer().setCrossfader(1.0), 0);
      if (stopA) c->togglePlayPause(D::a);
    }
    const auto crossfader = [this] { return RoomMix::of(*c).engine ? RoomMix::of(*c).engine->crossfader : -1.0; };
    QTRY_VERIFY_WITH_TIMEOUT(deck(D::b).playing && deck(D::a).playing != stopA && c->deck(D::b).isPlaying &&
                                 c->deck(D::a).isPlaying != stopA && crossfader() == 1.0,
                             5000);
  }
  // Starts a take once the recorder has the engine's ports, `leadMs` into it.
  void startTake(int leadMs) {
    QVERIFY(QTest::qWaitFor([&] { return recorder->connected(); }, 10000));
    QTest::qWait(300);
    recorder->start();
    QTest::qWait(leadMs);
  }
  // Loads `t` on deck `id` and waits until the engine holds it.
  void load(D id, const KavrelTrack& t) {
    c->loadTrack(id, t);
    QTRY_VERIFY_WITH_TIMEOUT(deck(id).loaded && deck(id).trackId == t.id.toStdString(), 10000);
  }
};

// Samples of the master take over [from, to) that are not finite numbers.
std::size_t nonFiniteSamples(const JackRecorder& recorder, std::size_t from, std::size_t to) {
  const float* x = recorder.take(JackRecorder::master);
  to = std::min(to, recorder.frames());
  return static_cast<std::size_t>(std::count_if(x + std::min(from, to), x + to, [](float v) { return !std::isfinite(v); }));
}

// Watches every telemetry frame while an automatic mix runs: the deck on air must go on playing
// its track until the mix ends, and the crossfader must cross over to the incoming side before
// that (the blend takes the deck out; a crossfader left on the outgoing side would end the mix
// with a cut).
struct OnAirWatch {
  OnAirWatch(SetRig& rig, D out, QString trackId, std::optional<double> end = std::nullopt)
      : rig(rig), out(out), trackId(std::move(trackId)), end(end.value_or(out == D::a ? 1.0 : 0.0)) {
    connection = QObject::connect(&rig.c->telemetryHub().sequence(), &ValueNotifierBase::changed, rig.c, [this] { look(); });
  }
  ~OnAirWatch() { QObject::disconnect(connection); }
  void look() {
    if (!rig.c->state().autoMixInProgress || !rig.c->bindings().lastFrame()) return;
    const DeckTelemetry& d = rig.deck(out);
    if (!broken && (!d.playing || !(d.trackId == trackId.toStdString())))
      broken = QStringLiteral("frame %1: deck %2 %3 \"%4\" at %5 s")
                   .arg(frames)
                   .arg(deckLetter(out), d.playing ? QStringLiteral("plays") : QStringLiteral("stopped with"),
                        QString::fromUtf8(d.trackId.view().data(), static_cast<qsizetype>(d.trackId.view().size())))
                   .arg(d.playheadS, 0, 'f', 2);
    const Reading<double>& x = rig.frame().master.crossfaderReading;
    if (x.hasValue()) {
      crossed = std::max(crossed, 1 - std::abs(x.value() - end));
      backed = std::min(backed, 1 - std::abs(x.value() - end));
    }
    ++frames;
  }
  SetRig& rig;
  D out;
  QString trackId;
  double end;                     // the crossfader's end where the room hears the incoming deck
  std::optional<QString> broken;  // the first frame that showed the deck on air swapped or stopped
  double crossed = 0;             // how far the crossfader got toward the incoming side (1: all the way)
  double backed = 1;              // the least of that over the mix (0: the outgoing end)
  int frames = 0;
  QMetaObject::Connection connection;
};

// The recorded master over [from, to) (`when`, for the log) holds no digital silence longer than
// a missed engine cycle on a loaded machine.
void checkNoGap(const JackRecorder& recorder, std::size_t from, std::size_t to, const QString& when) {
  const double silentMs = kavrel::app::test::longestDigitalSilenceMs(recorder, JackRecorder::master, from, to);
  qInfo().noquote() << QStringLiteral("longest digital silence %1: %2 ms").arg(when).arg(silentMs, 0, 'f', 1);
  QVERIFY2(silentMs < 40, qPrintable(when + QStringLiteral(": %1 ms of digital silence").arg(silentMs)));
}

// What the room heard of a mix the watch followed, from MIX NOW (`pressed`) to a second after the
// blend (`after`): the track on air played on until the blend had taken it out, and the master held
// no gap. A missed engine cycle on a loaded machine is a few milliseconds of silence; a track loaded
// over the deck on air is a gap of 60 ms or more.
void checkTheAirHeld(const OnAirWatch& watch, const JackRecorder& recorder, std::size_t pressed, std::size_t after) {
  QVERIFY2(!watch.broken, qPrintable(QStringLiteral("the track on air: ") + watch.broken.value_or(QString())));
  QVERIFY2(watch.crossed > 0.95,
           qPrintable(QStringLiteral("the crossfader got %1 of the way over before the mix ended").arg(watch.crossed)));
  checkNoGap(recorder, pressed, after, QStringLiteral("from MIX NOW to a second after the blend"));
  QCOMPARE(nonFiniteSamples(recorder, 0, after), std::size_t(0));
}

class AutoDjJackTest : public QObject {
  Q_OBJECT
 private slots:
  void twoAutomaticMixesOnTheRealEngine() {
    SetRig rig;
    if (!rig.start()) return;
    KavrelController& c = *rig.c;
    const QString folder = QString::fromStdString(rig.dir.path.string());
    auto frame = [&rig]() -> const TelemetryFrame& { return rig.frame(); };
    QStringList statuses;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString s = c.statusNotice().value_or(QString());
      if (statuses.isEmpty() || statuses.back() != s) statuses << s;
    });

    c.playOrResumeSet();
    QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    const int a = deckIndex(D::a), b = deckIndex(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].loaded && frame().decks[b].loaded && frame().decks[a].playing, 10000);

    for (int mix = 0; mix < 2; ++mix) {
      const D out = c.state().onAirDeck;
      const D in = out == D::a ? D::b : D::a;
      const int o = deckIndex(out), n = deckIndex(in);
      const QString incomingId = c.deck(in).track ? c.deck(in).track->id : QString();
      QVERIFY(!incomingId.isEmpty());
      // Close to the mix point, to keep the run short.
      const double exit = c.cuePlans().planForDeck(n)->outgoingExitS;
      c.seekDeck(out, std::max(exit - 3, 0.0));
      QTRY_VERIFY_WITH_TIMEOUT(c.state().autoMixInProgress, 10000);
      QTRY_VERIFY_WITH_TIMEOUT(frame().decks[n].playing, 5000);
      QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoMixInProgress, 60000);
      QCOMPARE(c.state().onAirDeck, in);
      const double side = in == D::b ? 1.0 : 0.0;
      QTRY_VERIFY_WITH_TIMEOUT(frame().master.crossfaderReading.hasValue() &&
                                   std::abs(frame().master.crossfaderReading.value() - side) < 0.02,
                               3000);
      QTRY_VERIFY_WITH_TIMEOUT(!frame().decks[o].playing && frame().decks[n].playing, 3000);
      QVERIFY(c.deck(out).track && c.deck(out).track->id != incomingId);
      QCOMPARE(c.playedSetHistory().size(), std::size_t(mix + 1));
    }
    int mixing = 0, playing = 0;
    for (const QString& s : statuses) {
      if (s.startsWith(QStringLiteral("Auto-Mixing (")) && s.contains(QStringLiteral(") → ")) && s.contains(QStringLiteral(" @ ")))
        ++mixing;
      if (s.startsWith(QStringLiteral("Playing ")) && s.contains(QStringLiteral(" · Next ("))) ++playing;
    }
    // Each completion names what plays and what is next, unless refilling the queue failed
    // (a small library runs dry), which then shows instead.
    QVERIFY2(mixing >= 2 && playing >= 1, qPrintable(statuses.join(QStringLiteral("\n"))));

    // The last seconds of output hold no silence over a second.
    const QString wav = folder + QStringLiteral("/master.wav");
    QVERIFY(c.bindings().exportMasterRingWav(wav));
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), wav,
                                       QStringLiteral("-af"), QStringLiteral("silencedetect=noise=-50dB:d=1"),
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    const QString report = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(!report.contains(QStringLiteral("silence_start")), qPrintable(report.right(600)));
  }

  // The incoming deck holds the set's first track, played to its end by hand ("-00:00") or paused
  // 3 s before its end, too close to it to carry a blend; the other deck is on air. MIX NOW loads
  // that track again: the incoming deck plays well before its end; the track on air plays on,
  // never swapped or stopped, until the blend has taken it out; the recorded master holds no
  // digital silence and stays within 6 dB of the outgoing deck's level through the blend.
  // Both ways round: into B with A on air, into A with B on air.
  void mixNowIntoACardAtItsEnd_data() {
    QTest::addColumn<int>("onAir");
    QTest::addColumn<double>("leftS");
    QTest::newRow("played to its end, into B") << int(D::a) << 0.0;
    QTest::newRow("played to its end, into A") << int(D::b) << 0.0;
    QTest::newRow("paused 3 s before its end, into B") << int(D::a) << 3.0;
    QTest::newRow("paused 3 s before its end, into A") << int(D::b) << 3.0;
  }
  void mixNowIntoACardAtItsEnd() {
    QFETCH(int, onAir);
    QFETCH(double, leftS);
    const D out = static_cast<D>(onAir);
    const D in = out == D::a ? D::b : D::a;
    SetRig rig;
    if (!rig.start(true)) return;
    KavrelController& c = *rig.c;
    JackRecorder& recorder = *rig.recorder;
    rig.mixWith(KavrelAiActionLevel::off, 4);
    KavrelTrack first;
    std::vector<KavrelTrack> others;
    rig.planSet(first, others);
    if (QTest::currentTestFailed()) return;
    const KavrelTrack* other = &others.front();

    c.loadTrack(in, first);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(in).loaded && c.deck(in).durationS > 60, 10000);
    if (leftS > 0) {
      c.seekDeck(in, c.deck(in).durationS - leftS);
      QTRY_VERIFY_WITH_TIMEOUT(std::abs(rig.deck(in).playheadS - (c.deck(in).durationS - leftS)) < 0.05, 5000);
    } else {
      // Played out by hand.
      c.seekDeck(in, c.deck(in).durationS - 1.5);
      c.togglePlayPause(in);
      QTRY_VERIFY_WITH_TIMEOUT(rig.deck(in).playing, 5000);
      QTRY_VERIFY_WITH_TIMEOUT(!rig.deck(in).playing && !c.deck(in).isPlaying, 10000);
      QVERIFY2(c.deck(in).positionS >= c.deck(in).durationS - 0.05,
               qPrintable(QStringLiteral("%1 of %2 s").arg(c.deck(in).positionS).arg(c.deck(in).durationS)));
    }

    // Another track on air, the crossfader on its side.
    c.loadTrack(out, *other);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(out).loaded, 10000);
    c.seekDeck(out, 10);
    c.togglePlayPause(out);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(out).playing, 5000);
    QCOMPARE(c.mixer().setCrossfader(out == D::a ? 0.0 : 1.0), 0);
    c.setAutoDjStatus(false, out, false);
    QCOMPARE(c.state().onAirDeck, out);

    // At least three half-seconds of the outgoing deck before the press, recorded with the
    // engine's ports (a loaded machine makes the engine open its stream again now and then).
    rig.startTake(2500);
    QVERIFY2(QTest::qWaitFor([&] { return levelsOf(recorder, JackRecorder::master, 0, recorder.frames()).windows >= 3; },
                             20000),
             "the recorder went without the engine's ports in every half-second for 20 s");
    const std::size_t pressed = recorder.frames();
    OnAirWatch watch(rig, out, other->id);
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress);
    QElapsedTimer sincePress;
    sincePress.start();
    // How soon it plays is a speed figure (it reloads a track played to its end), printed below; on
    // a loaded machine the sanitizer build took longer than a second. What the room hears is
    // checked: the deck on air plays on, and the master holds no silence through the blend.
    QVERIFY2(QTest::qWaitFor([&] { return rig.deck(in).playing; }, 5000), "the incoming deck did not play within 5 s");
    const double at = c.deck(in).positionS;
    qInfo().noquote() << QStringLiteral("the incoming deck plays %1 ms after MIX NOW, at %2 s of %3 s")
                             .arg(sincePress.elapsed()).arg(at, 0, 'f', 2).arg(c.deck(in).durationS, 0, 'f', 2);
    QVERIFY2(at < c.deck(in).durationS - 5, qPrintable(QString::number(at)));
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress || recorder.full(); }, 40000));
    const std::size_t done = recorder.frames();
    // A second of what follows: the incoming deck on air, the outgoing one stopped and reloaded.
    QTest::qWait(1000);
    const std::size_t after = recorder.frames();
    recorder.stop();
    QVERIFY2(!c.state().autoMixInProgress, "the blend did not end within the take");
    QCOMPARE(c.state().onAirDeck, in);
    QVERIFY(rig.deck(in).playing);
    checkTheAirHeld(watch, recorder, pressed, after);
    if (QTest::currentTestFailed()) return;

    const Levels before = levelsOf(recorder, JackRecorder::master, 0, pressed);
    const Levels blend = levelsOf(recorder, JackRecorder::master, pressed, done);
    qInfo().noquote() << QStringLiteral("master before %1 dBFS; through the blend (%2 windows) lowest %3 dBFS, median %4 dBFS")
                             .arg(dbfs(before.median), 0, 'f', 1).arg(blend.windows).arg(dbfs(blend.lowest), 0, 'f', 1)
                             .arg(dbfs(blend.median), 0, 'f', 1);
    QVERIFY2(before.windows >= 3 && blend.windows >= 4,
             qPrintable(QStringLiteral("%1 windows before, %2 through the blend").arg(before.windows).arg(blend.windows)));
    QVERIFY2(dbfs(blend.lowest) >= dbfs(before.median) - 6, qPrintable(QString::number(dbfs(blend.lowest))));
  }

  // One automatic mix into B. Then the DJ puts A on air by hand: AUTO off, a track of their own on
  // A, PLAY, the crossfader fully to A, B stopped with the set's next card parked on it (the
  // auto-DJ last had B on air). MIX NOW blends from A, the deck the room hears, into the card on
  // B: A plays its track on until the blend has taken it out, and the recorded master holds no
  // digital silence.
  void mixNowFromTheDeckTheDjPutOnAirByHand() {
    SetRig rig;
    if (!rig.start(true)) return;
    KavrelController& c = *rig.c;
    JackRecorder& recorder = *rig.recorder;
    c.setAiActionLevel(KavrelAiActionLevel::off);
    c.setBlendLengthBars(4);
    c.playOrResumeSet();
    QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).loaded && rig.deck(D::b).loaded && rig.deck(D::a).playing, 10000);
    c.seekDeck(D::a, std::max(c.cuePlans().planForDeck(deckIndex(D::b))->outgoingExitS - 2, 0.0));
    QTRY_VERIFY_WITH_TIMEOUT(c.state().autoMixInProgress, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoMixInProgress, 40000);
    QCOMPARE(c.state().onAirDeck, D::b);

    // The DJ's hands.
    c.toggleAutoDj();
    QVERIFY(!c.state().autoDjOn);
    const KavrelTrack card = c.plannedSetQueue().front().track;
    const auto own = std::find_if(rig.tracks.begin(), rig.tracks.end(), [&](const KavrelTrack& t) {
      return t.id != card.id && !(c.deck(D::b).track && c.deck(D::b).track->id == t.id);
    });
    c.loadTrack(D::a, *own);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).loaded && rig.deck(D::a).trackId == own->id.toStdString(), 10000);
    c.seekDeck(D::a, 10);
    c.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).playing, 5000);
    QCOMPARE(c.mixer().setCrossfader(0.0), 0);
    c.togglePlayPause(D::b);
    c.loadTrack(D::b, card);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::b).loaded && rig.deck(D::b).trackId == card.id.toStdString() && !rig.deck(D::b).playing,
                             10000);
    QCOMPARE(c.state().onAirDeck, D::b);

    rig.startTake(1500);
    const std::size_t pressed = recorder.frames();
    OnAirWatch watch(rig, D::a, own->id);
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress && c.state().autoDjOn);
    QCOMPARE(c.state().onAirDeck, D::a);
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress || recorder.full(); }, 40000));
    QTest::qWait(1000);
    const std::size_t after = recorder.frames();
    recorder.stop();
    QVERIFY2(!c.state().autoMixInProgress, "the blend did not end within the take");
    QCOMPARE(c.state().onAirDeck, D::b);
    QVERIFY(c.deck(D::b).track && c.deck(D::b).track->id == card.id);
    QVERIFY(rig.deck(D::b).playing);
    checkTheAirHeld(watch, recorder, pressed, after);
  }

  // The room hears one deck by the mixer as the engine applies it, and every mix goes out from
  // that deck: the reverse switch on (after a take-back by hand, and AUTO on with B playing), the
  // Cut curve at 0.02 with another track playing unheard on the other deck, four decks with C
  // loudest (the stored on-air deck stale), and the crossfader left at 0.5 with the set's card
  // playing on either deck (the card is the deck coming in, and the blend starts at 0.5: it never
  // leaves the room). With the AI actions None and the incoming channel closed, MIX NOW begins no
  // mix, says why and the deck on air plays on. The recorded master holds no digital silence.
  void everyMixGoesOutFromTheDeckTheRoomHears_data() {
    QTest::addColumn<int>("own");       // the deck the DJ plays a track of their own on
    QTest::addColumn<QString>("other");  // the other deck: card parked, card plays, third plays
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("curve");
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("fourDecks");  // C plays loudest, A at half
    QTest::addColumn<double>("otherFader");
    QTest::addColumn<bool>("autoOn");  // AUTO on instead of MIX NOW
    QTest::addColumn<bool>("mixes");
    const int club = int(KavrelCrossfaderCurve::club), cut = int(KavrelCrossfaderCurve::cut);
    const int a = int(D::a), b = int(D::b);
    QTest::newRow("reverse, taken back to B, MIX NOW") << b << "card parked" << true << club << 0.0 << false << 1.0 << false << true;
    QTest::newRow("reverse, taken back to A, MIX NOW") << a << "card parked" << true << club << 1.0 << false << 1.0 << false << true;
    QTest::newRow("reverse, B plays, AUTO on") << b << "card parked" << true << club << 0.0 << false << 1.0 << true << false;
    QTest::newRow("cut curve at 0.02, MIX NOW") << a << "third plays" << false << cut << 0.02 << false << 1.0 << false << true;
    QTest::newRow("four decks, C loudest, MIX NOW") << a << "card parked" << false << club << 0.0 << true << 1.0 << false << true;
    QTest::newRow("0.5, the card plays on A") << b << "card plays" << false << club << 0.5 << false << 1.0 << false << true;
    QTest::newRow("0.5, the card plays on B") << a << "card plays" << false << club << 0.5 << false << 1.0 << false << true;
    QTest::newRow("AI None, B's channel closed") << a << "card parked" << false << club << 0.0 << false << 0.0 << false << false;
    QTest::newRow("AI None, A's channel closed") << b << "card parked" << false << club << 1.0 << false << 0.0 << false << false;
  }
  void everyMixGoesOutFromTheDeckTheRoomHears() {
    QFETCH(int, own);
    QFETCH(QString, other);
    QFETCH(bool, reverse);
    QFETCH(int, curve);
    QFETCH(double, x);
    QFETCH(bool, fourDecks);
    QFETCH(double, otherFader);
    QFETCH(bool, autoOn);
    QFETCH(bool, mixes);
    const D out = static_cast<D>(own);
    const D in = out == D::a ? D::b : D::a;
    SetRig rig;
    if (!rig.start(true)) return;
    KavrelController& c = *rig.c;
    JackRecorder& recorder = *rig.recorder;
    rig.mixWith(KavrelAiActionLevel::off, 4);
    KavrelTrack card;
    std::vector<KavrelTrack> others;
    rig.planSet(card, others);
    if (QTest::currentTestFailed()) return;
    auto play = [&](D id, const KavrelTrack& t, double at) {
      c.loadTrack(id, t);
      QTRY_VERIFY_WITH_TIMEOUT(rig.deck(id).loaded && rig.deck(id).trackId == t.id.toStdString(), 10000);
      c.seekDeck(id, at);
      c.togglePlayPause(id);
      QTRY_VERIFY_WITH_TIMEOUT(rig.deck(id).playing, 5000);
    };
    play(out, others[0], 10);
    if (QTest::currentTestFailed()) return;
    if (other == QLatin1String("third plays")) {
      play(in, others[1], 10);
    } else if (other == QLatin1String("card plays")) {
      play(in, card, 1);
    } else {
      c.loadTrack(in, card);
      QTRY_VERIFY_WITH_TIMEOUT(rig.deck(in).loaded && rig.deck(in).trackId == card.id.toStdString(), 10000);
    }
    if (fourDecks) {
      play(D::c, others[2], 10);
      QCOMPARE(c.mixer().setFader(out, 0.5), 0);
    }
    if (QTest::currentTestFailed()) return;
    QCOMPARE(c.mixer().setCrossfaderReverse(reverse), 0);
    QCOMPARE(c.mixer().setCrossfaderContour(static_cast<KavrelCrossfaderCurve>(curve)), 0);
    QCOMPARE(c.mixer().setCrossfader(x), 0);
    QCOMPARE(c.mixer().setFader(in, otherFader), 0);
    // The on-air deck the auto-DJ last stored: the other deck where the DJ has taken the mix back.
    const bool stale = reverse || fourDecks;
    c.setAutoDjStatus(false, stale ? in : out, false);
    const double end = (in == D::b) != reverse ? 1.0 : 0.0;

    rig.startTake(1500);
    const std::size_t pressed = recorder.frames();
    OnAirWatch watch(rig, out, others[0].id, end);
    if (autoOn)
      c.toggleAutoDj();
    else
      c.triggerAutoMixNow();
    const QString notice = c.statusNotice().value_or(QString());
    QCOMPARE(c.state().autoMixInProgress, mixes);
    if (mixes || autoOn) QCOMPARE(c.state().onAirDeck, out);
    if (!mixes) {
      // Nothing begun: the deck on air plays on, heard, for the next seconds.
      QTest::qWait(3000);
      const std::size_t after = recorder.frames();
      recorder.stop();
      QVERIFY(!c.state().autoMixInProgress);
      QVERIFY(rig.deck(out).playing && rig.deck(out).trackId == others[0].id.toStdString());
      if (!autoOn) {
        QVERIFY2(notice.startsWith(QStringLiteral("Deck ") + deckLetter(in) + QStringLiteral(" is not heard: ") + card.title +
                                   QStringLiteral(" is not mixed in (its channel fader is closed); Deck ") + deckLetter(out) +
                                   QStringLiteral(" stays on air")),
                 qPrintable(notice));
        QCOMPARE(c.mixer().requested(in).fader, 0.0);
        QCOMPARE(c.mixer().requested(out).fader, 1.0);
      } else {
        QVERIFY(c.state().autoDjOn);
        c.toggleAutoDj();
      }
      checkNoGap(recorder, pressed, after, QStringLiteral("after the press"));
      return;
    }
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress || recorder.full(); }, 40000));
    QTest::qWait(1000);
    const std::size_t after = recorder.frames();
    recorder.stop();
    QVERIFY2(!c.state().autoMixInProgress, "the blend did not end within the take");
    QCOMPARE(c.state().onAirDeck, in);
    QVERIFY(c.deck(in).track && c.deck(in).track->id == card.id);
    QVERIFY(rig.deck(in).playing);
    checkTheAirHeld(watch, recorder, pressed, after);
    if (other == QLatin1String("card plays"))
      QVERIFY2(watch.backed > 0.45, qPrintable(QStringLiteral("the crossfader went back to %1 of the way").arg(watch.backed)));
  }

  // A DJ controller's moves on the engine's hardware bridge, which the app hears nothing of, decide
  // the deck the room hears as the engine applied them. After a take-back on the controller (B
  // started, the crossfader over to B, A stopped; the app last asked for A's side) MIX NOW mixes
  // from B into the set's card, loaded on A and never over B, and AUTO on sets the crossfader again
  // where the engine has it: B's gain into the master never drops in any block. With B's channel
  // fader closed on the controller, MIX NOW at AI actions None is refused with its reason. The
  // crossfader's shape as the engine applies it, whatever the app's curve: the Cut curve's contour
  // with the cut-in at 0 and the crossfader at 0.02 (B's side at -6 dB) keeps B, playing a track of
  // its own, heard, and MIX NOW loads nothing over it; the CUT-IN slider at 0.1 with the crossfader
  // at 0.08 shuts B's side, and MIX NOW loads the card over it. The recorded master holds no
  // digital silence.
  void aDjControllerOnTheBridgeDecidesTheDeckHeard_data() {
    QTest::addColumn<QString>("moves");
    QTest::addColumn<bool>("autoOn");
    QTest::newRow("take-back, MIX NOW") << "take-back" << false;
    QTest::newRow("take-back, AUTO on") << "take-back" << true;
    QTest::newRow("B's channel closed, AI None, MIX NOW") << "B closed" << false;
    QTest::newRow("contour 1, cut-in 0 at 0.02: B heard") << "cut-in 0 at 0.02" << false;
    QTest::newRow("cut-in 0.1 at 0.08: B shut") << "cut-in 0.1 at 0.08" << false;
  }
  void aDjControllerOnTheBridgeDecidesTheDeckHeard() {
    QFETCH(QString, moves);
    QFETCH(bool, autoOn);
    SetRig rig;
    if (!rig.start(true)) return;
    KavrelController& c = *rig.c;
    JackRecorder& recorder = *rig.recorder;
    rig.mixWith(KavrelAiActionLevel::off, 4);
    KavrelTrack card;
    std::vector<KavrelTrack> others;
    rig.planSet(card, others);
    if (QTest::currentTestFailed()) return;
    auto load = [&](D id, const KavrelTrack& t) { rig.load(id, t); };
    auto engineMix = [&c] { return RoomMix::of(c).engine; };
    rig.playOnA(others[0]);
    if (QTest::currentTestFailed()) return;
    BridgeController& hw = *rig.hw;

    D out = D::a;
    QString outTrack = others[0].id;
    if (moves == QLatin1String("take-back")) {
      load(D::b, others[1]);
      if (QTest::currentTestFailed()) return;
      c.seekDeck(D::b, 10);
      rig.takeBackToB(true, true);
      if (QTest::currentTestFailed()) return;
      // The app's request follows the engine, and the screen shows the controller's crossfader.
      QTRY_COMPARE_WITH_TIMEOUT(c.mixer().requestedCrossfader().position, 1.0, 2000);
      QCOMPARE(c.mixer().crossfader().value().position, 1.0);
      out = D::b;
      outTrack = others[1].id;
    } else if (moves == QLatin1String("B closed")) {
      load(D::b, card);
      if (QTest::currentTestFailed()) return;
      hw.channelFader(D::b, 0.0);
      QTRY_VERIFY_WITH_TIMEOUT(engineMix() && engineMix()->deck(1).channelFader == 0.0, 5000);
      QTRY_COMPARE_WITH_TIMEOUT(c.mixer().channel(D::b).value().fader, 0.0, 2000);
    } else {
      const bool shut = moves == QLatin1String("cut-in 0.1 at 0.08");
      load(D::b, others[1]);
      if (QTest::currentTestFailed()) return;
      c.seekDeck(D::b, 10);
      c.togglePlayPause(D::b);
      QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::b).playing, 5000);
      // The routine pack's cut curve (the Cut preset's contour, no cut-in) and the pro suite's
      // CUT-IN slider set the shape on the engine, past the app's own curve.
      if (!shut) QCOMPARE(c.mixer().setCrossfaderContour(KavrelCrossfaderCurve::cut), 0);
      c.bindings().mixer().setCrossfaderCutIn(shut ? 0.1 : 0.0);
      const double x = shut ? 0.08 : 0.02;
      hw.crossfader(x);
      QTRY_VERIFY_WITH_TIMEOUT(engineMix() && std::abs(engineMix()->crossfader - x) < 1e-6 &&
                                   std::abs(engineMix()->cutIn - (shut ? 0.1 : 0.0)) < 1e-6,
                               5000);
      const double b = engineMix()->deck(1).masterGain;
      qInfo().noquote() << QStringLiteral("deck B's gain into the master: %1 dB").arg(dbfs(b), 0, 'f', 1);
      if (shut)
        QCOMPARE(b, 0.0);
      else
        QVERIFY2(std::abs(dbfs(b) + 6.02) < 0.1, qPrintable(QString::number(dbfs(b))));
      QCOMPARE(roomHearsDeck(RoomMix::of(c), D::b), !shut);
    }
    const D in = out == D::a ? D::b : D::a;
    // The auto-DJ last had A on air.
    c.setAutoDjStatus(false, D::a, false);

    rig.startTake(1500);
    const std::size_t pressed = recorder.frames();
    OnAirWatch watch(rig, out, outTrack, in == D::b ? 1.0 : 0.0);
    if (autoOn) {
      hw.watch(D::b);
      c.toggleAutoDj();
      QTest::qWait(1500);
      hw.stopWatching();
      QVERIFY(c.state().autoDjOn);
      QCOMPARE(c.state().onAirDeck, D::b);
      qInfo().noquote() << QStringLiteral("deck B's least gain into the master over %1 blocks after AUTO on: %2")
                               .arg(hw.blocks()).arg(hw.least());
      QVERIFY2(hw.blocks() > 50, qPrintable(QString::number(hw.blocks())));
      QCOMPARE(hw.least(), 1.0f);
      QCOMPARE(c.mixer().requestedCrossfader().position, 1.0);
    } else {
      c.triggerAutoMixNow();
    }
    const QString notice = c.statusNotice().value_or(QString());
    const bool mixes = !autoOn && (moves == QLatin1String("take-back") || moves == QLatin1String("cut-in 0.1 at 0.08"));
    QVERIFY2(c.state().autoMixInProgress == mixes, qPrintable(notice));
    if (!mixes) {
      if (!autoOn) QTest::qWait(2000);
      const std::size_t after = recorder.frames();
      recorder.stop();
      QVERIFY(rig.deck(out).playing && rig.deck(out).trackId == outTrack.toStdString());
      if (moves == QLatin1String("B closed")) {
        QCOMPARE(notice, QStringLiteral("Deck B is not heard: ") + card.title +
                             QStringLiteral(" is not mixed in (its channel fader is closed); Deck A stays on air"));
      } else if (!autoOn) {
        QVERIFY2(notice.startsWith(QStringLiteral("Deck B is on air: ") + card.title + QStringLiteral(" is not loaded over it")),
                 qPrintable(notice));
        QVERIFY(rig.deck(D::b).playing && rig.deck(D::b).trackId == others[1].id.toStdString());
      }
      checkNoGap(recorder, pressed, after, QStringLiteral("after the press"));
      return;
    }
    QCOMPARE(c.state().onAirDeck, out);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(in).trackId == card.id.toStdString(), 10000);
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress || recorder.full(); }, 40000));
    QTest::qWait(1000);
    const std::size_t after = recorder.frames();
    recorder.stop();
    QVERIFY2(!c.state().autoMixInProgress, "the blend did not end within the take");
    QCOMPARE(c.state().onAirDeck, in);
    QVERIFY(rig.deck(in).playing);
    checkTheAirHeld(watch, recorder, pressed, after);
  }

  // After a take-back on a DJ controller (the engine's crossfader on B, the app's last request on
  // A), what starts the engine again sends the engine's own mix back: a restart, the output chosen
  // again, and stalls of the audio server of 1 and 3 s, one after another, each leave the deck on
  // air heard and the deck cued on A out of the room. The screen follows the controller's moves.
  void aControllerTakeBackOutlivesTheEngineStarting() {
    SetRig rig;
    if (!rig.start(true)) return;
    KavrelController& c = *rig.c;
    JackRecorder& recorder = *rig.recorder;
    c.setAiActionLevel(KavrelAiActionLevel::off);
    auto engineMix = [&c] { return RoomMix::of(c).engine; };
    rig.playOnA(rig.tracks[0], &rig.tracks[1]);
    if (QTest::currentTestFailed()) return;
    BridgeController& hw = *rig.hw;
    rig.takeBackToB(true, false);
    if (QTest::currentTestFailed()) return;
    hw.channelFader(D::b, 0.8);
    QTRY_COMPARE_WITH_TIMEOUT(c.mixer().crossfader().value().position, 1.0, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(c.mixer().channel(D::b).value().fader - 0.8) < 1e-6, 2000);
    // A stays cued under the closed side.
    QVERIFY(rig.deck(D::a).playing);
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();

    const auto running = [&c] { return c.engineSession().status().is<EngineRunning>() && c.engineSession().hasTelemetry(); };
    for (const char* event : {"restart", "output again", "stall 1 s", "stall 3 s"}) {
      const QString e = QString::fromLatin1(event);
      bool wentDown = false;
      const QMetaObject::Connection watch = QObject::connect(&c.engineSession(), &EngineSessionController::changed, &c, [&] {
        wentDown = wentDown || !c.engineSession().status().is<EngineRunning>();
      });
      if (e == QLatin1String("restart")) {
        QCOMPARE(c.engineSession().restartAudioEngine(), 0);
      } else if (e == QLatin1String("output again")) {
        const QString id = c.engineSession().selectedDeviceId();
        QVERIFY(!id.isEmpty());
        QCOMPARE(c.engineSession().selectAudioOutputDevice(id), 0);
      } else {
        rig.server.signal(SIGSTOP);
        QTest::qWait(e == QLatin1String("stall 1 s") ? 1000 : 3000);
        rig.server.signal(SIGCONT);
      }
      QVERIFY2(QTest::qWaitFor(running, 15000), event);
      QTest::qWait(2000);
      QObject::disconnect(watch);
      const std::size_t after = recorder.frames();
      qInfo().noquote() << e << QStringLiteral(": the engine went through a start: %1").arg(wentDown);
      QVERIFY2(engineMix()->crossfader == 1.0, event);
      QVERIFY2(std::abs(engineMix()->deck(1).channelFader - 0.8) < 1e-6, event);
      QVERIFY2(roomHearsDeck(RoomMix::of(c), D::b), event);
      QVERIFY2(engineMix()->deck(0).masterGain == 0.0, event);
      // The last 1.5 s, well after the engine runs again, is never silent.
      const std::size_t tail = 48000 * 3 / 2;
      checkNoGap(recorder, after - tail, after, e + QStringLiteral(", at the end"));
      if (QTest::currentTestFailed()) return;
    }
    recorder.stop();
  }

  // The pro suite's CUT-IN and then its CONTOUR, and a restart: the engine keeps the DJ's cut-in
  // and contour, whatever curve the contour picked.
  void theContourSliderAndARestartKeepTheCutIn() {
    SetRig rig;
    if (!rig.start()) return;
    KavrelController& c = *rig.c;
    auto engineMix = [&c] { return RoomMix::of(c).engine; };
    ProDjDeckFxService& fx = ProDjDeckFxService::of(c);
    fx.setCrossfaderCutIn(0.07);
    fx.setCrossfaderContour(0.9);
    const auto shaped = [&] {
      return engineMix() && std::abs(engineMix()->cutIn - 0.07) < 1e-6 && std::abs(engineMix()->contour - 0.9) < 1e-6;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shaped(), 3000);
    QCOMPARE(c.mixer().requestedCrossfader().contour, KavrelCrossfaderCurve::cut);
    QCOMPARE(c.engineSession().restartAudioEngine(), 0);
    QVERIFY(QTest::qWaitFor([&c] { return c.engineSession().status().is<EngineRunning>() && c.engineSession().hasTelemetry(); }, 15000));
    QTest::qWait(500);
    QVERIFY2(shaped(), qPrintable(QStringLiteral("cut-in %1, contour %2").arg(engineMix()->cutIn).arg(engineMix()->contour)));
  }

  // A mix called off after a take-back (B on air by the crossfader, the app's own last request on
  // A): the incoming channel closed at AI None, or the card running out before the blend is done
  // at Balanced, calls it off; the crossfader goes back where the engine had it, on the deck on
  // air, which the room hears with no gap, and the card stays out of the room. The take-back and
  // the close made on a DJ controller through the engine's bridge, and the same take on the
  // screen, where closing the channel is the DJ's takeover (the director did not hold it at AI
  // None): the mix ends there, the controls stay where the DJ has them, and B stays heard.
  void aMixCalledOffAfterAControllerTakeBackKeepsTheDeckOnAir_data() {
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<bool>("runsOut");  // the card runs out at Balanced, else its channel is closed at AI None
    QTest::addColumn<bool>("takeover");  // the end is the DJ's takeover, else the call-off
    QTest::newRow("controller: incoming closed at AI None") << true << false << false;
    QTest::newRow("screen: incoming closed at AI None") << false << false << true;
    QTest::newRow("controller: the card runs out at Balanced") << true << true << false;
    QTest::newRow("screen: the card runs out at Balanced") << false << true << false;
  }
  void aMixCalledOffAfterAControllerTakeBackKeepsTheDeckOnAir() {
    QFETCH(bool, bridge);
    QFETCH(bool, runsOut);
    QFETCH(bool, takeover);
    SetRig rig;
    if (!rig.start(true)) return;
    KavrelController& c = *rig.c;
    JackRecorder& recorder = *rig.recorder;
    rig.mixWith(KavrelAiActionLevel::off, 8);
    KavrelTrack card;
    std::vector<KavrelTrack> others;
    rig.planSet(card, others);
    if (QTest::currentTestFailed()) return;
    auto engineMix = [&c] { return RoomMix::of(c).engine; };
    rig.playOnA(others[0], &others[1]);
    if (QTest::currentTestFailed()) return;
    BridgeController& hw = *rig.hw;
    rig.takeBackToB(bridge, true);
    if (QTest::currentTestFailed()) return;
    c.setAutoDjStatus(false, D::b, false);
    if (runsOut) c.setAiActionLevel(KavrelAiActionLevel::balanced);
    c.triggerAutoMixNow();
    QVERIFY2(c.state().autoMixInProgress, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).trackId == card.id.toStdString() && c.state().mixProgress > 0.2, 20000);
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    if (runsOut)
      c.seekDeck(D::a, c.deck(D::a).durationS - 1.5);
    else if (bridge)
      hw.channelFader(D::a, 0.0);
    else
      QCOMPARE(c.mixer().setFader(D::a, 0.0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoMixInProgress, 8000);
    const QString notice = c.statusNotice().value_or(QString());
    if (takeover) {
      QCOMPARE(notice, QStringLiteral("Manual Control Active — press Takeover or Smart Fader anytime to hand back to AI DJ"));
    } else {
      QVERIFY2(notice.contains(QStringLiteral("Deck B stays on air")), qPrintable(notice));
      if (runsOut) QVERIFY2(notice.contains(QStringLiteral(" ended before the blend was done")), qPrintable(notice));
    }
    // Where the crossfader stands once the engine has applied what was asked before the end (the
    // blend's last step may reach it a block later): the takeover leaves it there.
    QTest::qWait(200);
    const double x = engineMix()->crossfader;
    QTest::qWait(1800);
    const std::size_t after = recorder.frames();
    recorder.stop();
    QVERIFY(rig.deck(D::b).playing);
    QVERIFY2(roomHearsDeck(RoomMix::of(c), D::b), qPrintable(QString::number(engineMix()->crossfader)));
    QCOMPARE(engineMix()->crossfader, takeover ? x : 1.0);
    QCOMPARE(engineMix()->deck(0).masterGain, 0.0);
    checkNoGap(recorder, 0, after, QStringLiteral("after the call-off"));
  }

  // The crossfader pulled on the controller during an automatic blend is the DJ's, as on the
  // screen: AUTO goes off and the director writes it no more.
  void aControllerCrossfaderPulledInABlendIsATakeover() {
    SetRig rig;
    if (!rig.start()) return;
    KavrelController& c = *rig.c;
    rig.mixWith(KavrelAiActionLevel::balanced, 8);
    KavrelTrack card, first;
    rig.playOtherOnA(card, first);
    if (QTest::currentTestFailed()) return;
    BridgeController& hw = *rig.hw;
    c.setAutoDjStatus(false, D::a, false);
    c.toggleAutoDj();
    c.triggerAutoMixNow();
    QVERIFY2(c.state().autoMixInProgress, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(c.state().mixProgress > 0.3, 30000);
    const auto crossfader = [&c] { return RoomMix::of(c).engine->crossfader; };
    const double djs = 0.1;
    hw.crossfader(djs);
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoDjOn, 3000);
    QVERIFY(!c.state().autoMixInProgress);
    QCOMPARE(c.statusNotice().value_or(QString()),
             QStringLiteral("Manual Control Active — press Takeover or Smart Fader anytime to hand back to AI DJ"));
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1500) {
      QVERIFY2(std::abs(crossfader() - djs) < 1e-6, qPrintable(QStringLiteral("crossfader %1, the DJ's %2").arg(crossfader()).arg(djs)));
      QTest::qWait(50);
    }
    QVERIFY(std::abs(c.mixer().crossfader().value().position - djs) < 1e-6);
  }

  // A DJ controller closes the incoming channel near the end of a blend with AI actions on: the
  // DJ takes over, and whatever the director held is let go where it stands: the crossfader does
  // not swing back, no loop or roll of the director's stays on either deck, and no AI action
  // starts on a deck to move the crossfader afterwards.
  void aControllerCloseNearABlendsEndLeavesNothingOfTheDirectors_data() {
    QTest::addColumn<KavrelAiActionLevel>("level");
    QTest::newRow("Balanced") << KavrelAiActionLevel::balanced;
    QTest::newRow("Wild") << KavrelAiActionLevel::wild;
  }
  void aControllerCloseNearABlendsEndLeavesNothingOfTheDirectors() {
    QFETCH(KavrelAiActionLevel, level);
    SetRig rig;
    if (!rig.start()) return;
    KavrelController& c = *rig.c;
    rig.mixWith(level, 4);
    KavrelTrack card, first;
    rig.playOtherOnA(card, first);
    if (QTest::currentTestFailed()) return;
    BridgeController& hw = *rig.hw;
    c.setAutoDjStatus(false, D::a, false);
    c.toggleAutoDj();
    c.triggerAutoMixNow();
    QVERIFY2(c.state().autoMixInProgress, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(c.state().mixProgress > 0.95 || !c.state().autoMixInProgress, 40000);
    QVERIFY2(c.state().autoMixInProgress, "the blend ended before 95 %");
    hw.channelFader(D::b, 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoDjOn, 3000);
    const double x = RoomMix::of(c).engine->crossfader;
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 3000) {
      const double now = RoomMix::of(c).engine->crossfader;
      QVERIFY2(std::abs(now - x) < 1e-6, qPrintable(QStringLiteral("the crossfader went from %1 to %2").arg(x).arg(now)));
      for (const D d : {D::a, D::b}) {
        const Reading<LoopState>& loop = rig.deck(d).loop;
        QVERIFY2(!(loop.hasValue() && loop.value().active), qPrintable(QStringLiteral("a loop on deck %1").arg(deckLetter(d))));
      }
      QTest::qWait(50);
    }
    QCOMPARE(RoomMix::of(c).engine->deck(1).channelFader, 0.0);
  }

  // A DJ controller on the bridge opens the incoming channel while a cut at Balanced holds it
  // shut until the cut: the DJ takes over, as through the app's own hardware session. AUTO goes
  // off and says so, and the engine keeps the DJ's value: the director writes it no more.
  void aControllerFaderMovedInABlendIsTheDjs() {
    SetRig rig;
    if (!rig.start()) return;
    KavrelController& c = *rig.c;
    rig.mixWith(KavrelAiActionLevel::balanced, 8, KavrelMixMove::cut);
    KavrelTrack card, first;
    rig.playOtherOnA(card, first);
    if (QTest::currentTestFailed()) return;
    BridgeController& hw = *rig.hw;
    c.setAutoDjStatus(false, D::a, false);
    c.toggleAutoDj();
    QVERIFY(c.state().autoDjOn);
    c.triggerAutoMixNow();
    QVERIFY2(c.state().autoMixInProgress, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(c.state().mixProgress > 0.15, 30000);
    const auto faderB = [&c] { return RoomMix::of(c).engine->deck(1).channelFader; };
    QVERIFY(c.state().autoDjOn && c.state().autoMixInProgress && c.state().mixProgress < 0.4);
    QCOMPARE(faderB(), 0.0);
    const double djs = 0.7;
    hw.channelFader(D::b, djs);
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoDjOn, 3000);
    QVERIFY(!c.state().autoMixInProgress);
    QCOMPARE(c.statusNotice().value_or(QString()),
             QStringLiteral("Manual Control Active — press Takeover or Smart Fader anytime to hand back to AI DJ"));
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1500) {
      QVERIFY2(std::abs(faderB() - djs) < 1e-6, qPrintable(QStringLiteral("B's fader %1, the DJ's %2").arg(faderB()).arg(djs)));
      QTest::qWait(50);
    }
  }
};

KAVREL_TEST_SUITE(AutoDjJackTest)

}  // namespace autodj_jack_test

#include "autodj_jack_test.moc"
