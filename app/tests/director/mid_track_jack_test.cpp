// Mid-track actions over the real engine on a private JACK server (dummy driver), driven by the
// controller's own frame step: at wild a drop impact takes deck A's fader to silence from three
// quarters of its window and back, and a loop build holds the playhead in its loop yet ends on
// time, its slip lock carrying the playhead on past the window. A DJ controller's moves on the
// engine's hardware bridge stand through the director's actions, and its crossfader chop keeps to
// the deck the room hears.
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <cmath>

#include "autodj/heard_deck.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "bridge_controller.h"
#include "director/ai_action_director.h"
#include "jack_recorder.h"
#include "loop_build_track.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using D = KavrelDeckId;

namespace mid_track_jack_test {

using kavrel::app::test::BridgeController;
using kavrel::app::test::JackRecorder;

// The controller over the real engine with its own AI action director, on a private JACK server
// with a period of 1024 frames (the sanitizer build's engine misses fewer cycles on a busy machine,
// and the watchdog then has no run of overloads to open the stream again for), and sox-made tones
// pulsing on the beat in the test's folder.
struct MidTrackRig {
  kavrel::test::JackServer server{7, 1024};
  kavrel::test_support::TempDir dir{"kavrel-midtrack-jack"};
  // How far the director's clock of the DJ's overrides runs ahead of the steady clock.
  std::chrono::microseconds ahead{0};
  kavrel::app::test::RealEngineController engine;
  KavrelController* c = nullptr;
  AiActionDirector* director = nullptr;

  // Fails the test when something does not start.
  void start() {
    QVERIFY2(server.start(), server.failure().c_str());
    const auto clock = [this] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()) + ahead;
    };
    engine.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
                 [clock](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory({.clock = clock}); });
    if (QTest::currentTestFailed()) return;
    c = engine.controller.get();
    director = dynamic_cast<AiActionDirector*>(c->aiActionDirector());
    QVERIFY(director);
  }
  // A 128-BPM track whose plan builds to the drop with the loop build: `seconds` of a `hz` sine
  // (and a `hz2` one in the right channel, where given) pulsing at 128 BPM at -12 dBFS; its id
  // starts with `id`. An empty track where sox fails.
  KavrelTrack tone(const QString& id, int hz, int seconds, int hz2 = 0) {
    const std::string wav = (dir.path / (id.toStdString() + ".wav")).string();
    std::vector<std::string> args{"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", std::to_string(seconds),
                                  "sine", std::to_string(hz)};
    if (hz2 > 0) args.insert(args.end(), {"sine", std::to_string(hz2)});
    args.insert(args.end(), {"tremolo", "2.1333", "60", "gain", "-12"});
    const auto made = kavrel::test_support::run(args);
    if (made.status != 0) {
      QTest::qFail(made.output.c_str(), __FILE__, __LINE__);
      return {};
    }
    return kavrel::app::test::loopBuildTrack(id, id, QString::fromStdString(wav), seconds);
  }
  // Started at wild, with deck A playing three minutes of a 220 Hz tone from its start (a plan
  // with the loop build, not the slip roll, before the drop); whether the test goes on.
  bool startPlayingToneOnA() {
    start();
    if (QTest::currentTestFailed()) return false;
    const KavrelTrack t = tone(QStringLiteral("tone"), 220, 180);
    if (QTest::currentTestFailed()) return false;
    c->setAiActionLevel(KavrelAiActionLevel::wild);
    load(D::a, t);
    play(D::a);
    return !QTest::currentTestFailed();
  }
  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }
  const DeckTelemetry& deck(D id) const { return frame().decks[static_cast<std::size_t>(deckIndex(id))]; }
  // Loads `t` on deck `id` and waits until the engine holds all of it.
  void load(D id, const KavrelTrack& t) {
    c->loadTrack(id, t);
    QTRY_VERIFY_WITH_TIMEOUT(deck(id).loaded && deck(id).trackId == t.id.toStdString() && c->deck(id).durationS > t.durationS - 10,
                             10000);
  }
  // Starts deck `id` from the screen and waits until the engine and the app have it playing.
  void play(D id) {
    c->bindings().playPause(deckIndex(id), true);
    QTRY_VERIFY_WITH_TIMEOUT(deck(id).playing && c->deck(id).isPlaying, 5000);
  }
  // The deck's planned action of that kind (not dimmed).
  std::optional<AiScheduledAction> entry(D id, AiActionKind kind) const {
    for (const AiScheduledAction& e : director->snapshotForDeck(id).actions)
      if (e.kind == kind && e.status != AiActionStatus::dimmed) return e;
    return std::nullopt;
  }
  // The first position from `from` on where none of the deck's planned actions that move its
  // channel fader runs for the next `seconds`.
  double faderFreeFrom(D id, double from, double seconds) const {
    const std::vector<AiScheduledAction> plan = director->snapshotForDeck(id).actions;
    for (bool moved = true; moved;) {
      moved = false;
      for (const AiScheduledAction& e : plan)
        if (std::find(e.targets.begin(), e.targets.end(), AiControlTarget::fader) != e.targets.end() && e.startS < from + seconds &&
            e.endS > from) {
          from = e.endS + 0.5;
          moved = true;
        }
    }
    return from;
  }
};

class MidTrackJackTest : public QObject {
  Q_OBJECT
 private slots:
  void dropImpactAndLoopBuildOnTheRealEngine() {
    MidTrackRig rig;
    if (!rig.startPlayingToneOnA()) return;
    KavrelController& c = *rig.c;
    AiActionDirector* director = rig.director;
    auto frame = [&rig]() -> const TelemetryFrame& { return rig.frame(); };
    const int a = deckIndex(D::a);

    const std::optional<AiScheduledAction> drop = rig.entry(D::a, AiActionKind::dropImpact);
    const std::optional<AiScheduledAction> build = rig.entry(D::a, AiActionKind::loopBuild);
    QVERIFY(drop && build && drop->endS < build->startS);

    // The drop impact: the engine's fader gain against the action's clock, the controller's frame
    // clock since the action's anchor (the dummy driver's playhead may drift from it).
    c.seekDeck(D::a, drop->startS - 0.8);
    const double w = drop->endS - drop->startS;
    std::optional<double> base;
    int early = 0, breath = 0, after = 0;
    bool closed = false;
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < 8000) {
      QTest::qWait(8);
      if (!base && director->actionAnchor(D::a) && director->actionAnchor(D::a)->actionId == drop->id)
        base = director->actionAnchor(D::a)->frameClockS;
      const TelemetryFrame& f = frame();
      if (!base || !f.decks[a].faderGain.hasValue()) continue;
      const double share = (c.runningSeconds() - *base) / w;
      const double gain = f.decks[a].faderGain.value();
      if (share > 0.1 && share < 0.7) {
        ++early;
        QVERIFY2(gain > 0.6, qPrintable(QStringLiteral("%1 at %2").arg(gain).arg(share)));
      } else if (share > 0.8 && share < 0.96) {
        // The fader closes at 0.75 of the window. The frame read may come from a cycle the engine
        // ran before the director's move reached it (a loaded machine delays its cycles by 100 ms
        // and more): the breath is read closed from 0.9 on, and never open again once closed.
        closed = closed || gain < 0.02;
        if (closed) ++breath;
        QVERIFY2(gain < 0.02 || (!closed && share < 0.9), qPrintable(QStringLiteral("%1 at %2").arg(gain).arg(share)));
      } else if (share > 1.25 && share < 2.5) {
        ++after;
        QVERIFY2(gain > 0.98, qPrintable(QStringLiteral("%1 at %2").arg(gain).arg(share)));
      } else if (share >= 2.5) {
        break;
      }
    }
    QVERIFY2(early > 5 && breath > 3 && after > 5, qPrintable(QStringLiteral("%1 %2 %3").arg(early).arg(breath).arg(after)));
    QVERIFY(director->doneActionIds(D::a).count(drop->id));

    // The loop build: timed from its anchor to its completion by the controller's frames.
    c.seekDeck(D::a, build->startS - 0.4);
    QTRY_VERIFY_WITH_TIMEOUT(director->actionAnchor(D::a) && director->actionAnchor(D::a)->actionId == build->id, 3000);
    QElapsedTimer running;
    running.start();
    const double beatS = 60.0 / 128;
    double lowest = 1e9, highest = -1e9;
    bool looped = false;
    while (!director->doneActionIds(D::a).count(build->id) && running.elapsed() < 6000) {
      QTest::qWait(5);
      const TelemetryFrame& f = frame();
      if (running.elapsed() > 150 && running.elapsed() < 3300) {
        lowest = std::min(lowest, f.decks[a].playheadS);
        highest = std::max(highest, f.decks[a].playheadS);
        looped = looped || (f.decks[a].loop.hasValue() && f.decks[a].loop.value().active);
      }
    }
    const double took = running.elapsed() / 1000.0;
    QVERIFY2(std::abs(took - (build->endS - build->startS)) < 0.25, qPrintable(QString::number(took)));
    QVERIFY(looped);
    QVERIFY2(lowest >= build->startS - 0.05 && highest <= build->startS + beatS + 0.1,
             qPrintable(QStringLiteral("%1..%2 from %3").arg(lowest).arg(highest).arg(build->startS)));
    // The slip lock let the track run on underneath: after the loop the playhead comes back well
    // past the one-beat loop, near the end of the window.
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].playheadS > build->startS + 2.5, 3000);
  }

  // A DJ controller on the engine's bridge pulls deck A's channel fader down and cuts its low band
  // while a drop impact holds both: the moves are the DJ's, as through the app's own session. The
  // director writes neither again, and the action's end puts neither back. With AUTO off and the AI
  // actions on (the defaults), and with AUTO on.
  void aControllerMoveDuringAnAiActionStands_data() {
    QTest::addColumn<bool>("autoOn");
    QTest::newRow("AUTO off") << false;
    QTest::newRow("AUTO on") << true;
  }
  void aControllerMoveDuringAnAiActionStands() {
    QFETCH(bool, autoOn);
    MidTrackRig rig;
    if (!rig.startPlayingToneOnA()) return;
    KavrelController& c = *rig.c;
    AiActionDirector* director = rig.director;
    if (autoOn) {
      c.toggleAutoDj();
      QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    }
    QVERIFY(kavrel::app::test::freeTheBridge(c));
    BridgeController hw(c.bindings().engineHandle());
    QVERIFY2(hw.attached(), qPrintable(QString::number(hw.status())));

    const std::optional<AiScheduledAction> drop = rig.entry(D::a, AiActionKind::dropImpact);
    QVERIFY(drop);
    c.seekDeck(D::a, drop->startS - 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(director->actionAnchor(D::a) && director->actionAnchor(D::a)->actionId == drop->id, 3000);
    QTest::qWait(300);
    const auto cells = [&c] { return c.bindings().pollMixerCells()->channels[0]; };
    QVERIFY2(cells().eqLowDb.value < -0.5, "the action cuts the low band by then");
    hw.channelFader(D::a, 0.3);
    hw.eq(D::a, 0, 0, -60);
    // Past the action's window (an action the DJ took a control of may end without completing).
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).playheadS > drop->endS + 0.3, 10000);
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1500) {
      const EngineMixerChannelCells now = cells();
      QVERIFY2(std::abs(now.fader.value - 0.3) < 1e-6 && now.eqLowDb.value == -60,
               qPrintable(QStringLiteral("fader %1, low %2 dB").arg(now.fader.value).arg(now.eqLowDb.value)));
      QTest::qWait(50);
    }
    QVERIFY(std::abs(c.mixer().channel(D::a).value().fader - 0.3) < 1e-6);
    QCOMPARE(c.mixer().requested(D::a).eqLowDb, -60.0);
    qInfo().noquote() << QStringLiteral("AUTO is %1 after the action").arg(c.state().autoDjOn ? "on" : "off");
  }

  // The crossfader chop (Wild) with one deck on air, after a take-back to deck B (B started and
  // the crossfader over to B, after the app's own last request put it on A): the chop never takes
  // the crossfader off B, the master holds no digital silence, and the app's crossfader follows
  // the engine's. With A stopped, B chops alone. With A playing a track of its own under the closed
  // side (cued), neither B's chop nor A's brings A into the room: A never gets any gain into the
  // master and its two tones never reach it. The take-back made on a DJ controller through the
  // engine's bridge, and the same take on the screen.
  void theChopNeitherCutsTheDeckHeardNorBringsInACuedDeck_data() {
    QTest::addColumn<bool>("bridge");  // the take-back on the controller, else on the screen
    QTest::addColumn<bool>("cued");    // A plays under the closed side, else A is stopped
    QTest::addColumn<int>("chops");    // the deck whose chop runs
    QTest::newRow("controller: B alone, B chops") << true << false << int(D::b);
    QTest::newRow("screen: B alone, B chops") << false << false << int(D::b);
    QTest::newRow("controller: A cued, B chops") << true << true << int(D::b);
    QTest::newRow("screen: A cued, B chops") << false << true << int(D::b);
    QTest::newRow("controller: A cued, A chops") << true << true << int(D::a);
    QTest::newRow("screen: A cued, A chops") << false << true << int(D::a);
  }
  void theChopNeitherCutsTheDeckHeardNorBringsInACuedDeck() {
    QFETCH(bool, bridge);
    QFETCH(bool, cued);
    QFETCH(int, chops);
    const D chopper = static_cast<D>(chops);
    MidTrackRig rig;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    AiActionDirector* director = rig.director;
    const KavrelTrack held = rig.tone(QStringLiteral("held"), 1760, 80, 2349);
    const KavrelTrack air = rig.tone(QStringLiteral("air"), 330, 80);
    if (QTest::currentTestFailed()) return;
    c.setAiActionLevel(KavrelAiActionLevel::wild);
    rig.load(D::a, held);
    rig.load(D::b, air);
    if (QTest::currentTestFailed()) return;
    const std::optional<AiScheduledAction> chop = rig.entry(chopper, AiActionKind::xfaderChop);
    QVERIFY(chop);
    const D other = chopper == D::a ? D::b : D::a;
    // The other deck runs where nothing of the director's moves its channel fader meanwhile; the
    // chopping deck waits a little before its chop.
    c.seekDeck(other, rig.faderFreeFrom(other, 10, 12));
    c.seekDeck(chopper, chop->startS - 4.0);
    rig.play(D::a);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(c.mixer().setCrossfader(0.0), 0);
    QVERIFY(kavrel::app::test::freeTheBridge(c));
    BridgeController hw(c.bindings().engineHandle());
    QVERIFY2(hw.attached(), qPrintable(QString::number(hw.status())));
    JackRecorder recorder(48000 * 12);
    QVERIFY(recorder.open(rig.server.name()));
    const auto crossfader = [&c] { return RoomMix::of(c).engine ? RoomMix::of(c).engine->crossfader : -1.0; };
    if (bridge) {
      hw.play(D::b, true);
      hw.crossfader(1.0);
      if (!cued) hw.play(D::a, false);
    } else {
      c.togglePlayPause(D::b);
      QCOMPARE(c.mixer().setCrossfader(1.0), 0);
      if (!cued) c.togglePlayPause(D::a);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::b).playing && c.deck(D::b).isPlaying && rig.deck(D::a).playing == cued &&
                                 c.deck(D::a).isPlaying == cued && crossfader() == 1.0,
                             5000);
    QTRY_COMPARE_WITH_TIMEOUT(c.mixer().requestedCrossfader().position, 1.0, 2000);
    // The DJ's hands have been off the mixer for longer than their moves hold the director off.
    rig.ahead += AiActionDirector::kOverrideLength + std::chrono::seconds(1);

    // From a second before the chop to half a second after its window.
    c.seekDeck(chopper, chop->startS - 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(rig.deck(chopper).playheadS - (chop->startS - 1.0)) < 0.3, 3000);
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    hw.watch(cued ? D::a : D::b);
    std::optional<int> pattern;
    bool anchored = false;
    double least = 1;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 8000 && !(rig.deck(chopper).playheadS > chop->endS + 0.5)) {
      QTest::qWait(5);
      anchored = anchored || (director->actionAnchor(chopper) && director->actionAnchor(chopper)->actionId == chop->id);
      if (director->holds(chopper).flipPattern) pattern = director->holds(chopper).flipPattern;
      least = std::min(least, crossfader());
    }
    hw.stopWatching();
    const std::size_t frames = recorder.frames();
    recorder.stop();
    qInfo().noquote() << QStringLiteral("the chop %1 on deck %2, its flip pattern %3; the crossfader's least %4 over %5 blocks")
                             .arg(anchored ? "ran" : "did not run", deckLetter(chopper))
                             .arg(pattern ? QString::number(*pattern) : QStringLiteral("none"))
                             .arg(least)
                             .arg(hw.blocks());
    QVERIFY2(rig.deck(chopper).playheadS > chop->endS + 0.5, "the chop's window did not pass");
    QVERIFY2(anchored, "the chop never started");
    // B chops alone: a lone deck's flip, which keeps the crossfader where it is; A, kept out of the
    // room, flips nothing.
    QCOMPARE(pattern, chopper == D::b ? std::optional<int>(3) : std::nullopt);
    QVERIFY2(least == 1.0, qPrintable(QString::number(least)));
    QVERIFY2(hw.blocks() > 50, qPrintable(QString::number(hw.blocks())));
    if (cued)
      QVERIFY2(hw.most() == 0.0f, qPrintable(QStringLiteral("deck A's gain into the master reached %1").arg(hw.most())));
    else
      QVERIFY2(hw.least() == 1.0f, qPrintable(QStringLiteral("deck B's gain into the master fell to %1").arg(hw.least())));
    const double silentMs = kavrel::app::test::longestDigitalSilenceMs(recorder, JackRecorder::master, 0, frames);
    const auto* master = recorder.take(JackRecorder::master);
    const double heardA = kavrel::app::test::ToneMeter::read(master, recorder.breaks(), frames, {1760, 2349}).source;
    const double heardB = kavrel::app::test::ToneMeter::read(master, recorder.breaks(), frames, {330}).source;
    qInfo().noquote() << QStringLiteral("longest digital silence %1 ms; A's tone %2, B's %3 in the master")
                             .arg(silentMs, 0, 'f', 1).arg(heardA, 0, 'f', 4).arg(heardB, 0, 'f', 4);
    QVERIFY2(silentMs < 40, qPrintable(QStringLiteral("%1 ms of digital silence").arg(silentMs)));
    QVERIFY2(heardB > 0.05, qPrintable(QString::number(heardB)));
    QVERIFY2(heardA < 0.005, qPrintable(QString::number(heardA)));
    QCOMPARE(crossfader(), 1.0);
    QCOMPARE(c.mixer().requestedCrossfader().position, 1.0);
    QVERIFY(rig.deck(D::b).playing && roomHearsDeck(RoomMix::of(c), D::b));
  }
};

KAVREL_TEST_SUITE(MidTrackJackTest)

}  // namespace mid_track_jack_test

#include "mid_track_jack_test.moc"
