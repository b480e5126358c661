// Mid-track actions over the real engine on a private JACK server (dummy driver), driven by the
// controller's own frame step: at wild a drop impact takes deck A's fader to silence from three
// quarters of its window and back, and a loop build holds the playhead in its loop yet ends on
// time, its slip lock carrying the playhead on past the window.
#include <QElapsedTimer>
#include <QtTest>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "bridge_controller.h"
#include "director/ai_action_director.h"
#include "loop_build_track.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using D = KavrelDeckId;

namespace mid_track_jack_test {

class MidTrackJackTest : public QObject {
  Q_OBJECT
 private slots:
  void dropImpactAndLoopBuildOnTheRealEngine() {
    // A period of 1024 frames: the sanitizer build's engine misses fewer cycles on a busy
    // machine, and the watchdog then has no run of overloads to open the stream again for.
    kavrel::test::JackServer server(7, 1024);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::test_support::TempDir dir("kavrel-midtrack-jack");
    const QString folder = QString::fromStdString(dir.path.string());
    const std::string wav = (dir.path / "tone.wav").string();
    const auto made = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "180",
                                                 "sine", "220", "tremolo", "2.1333", "60", "gain", "-12"});
    QVERIFY2(made.status == 0, made.output.c_str());

    kavrel::app::test::RealEngineController rig;
    rig.start(folder, std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.controller;
    auto* director = dynamic_cast<AiActionDirector*>(c.aiActionDirector());
    QVERIFY(director);
    auto frame = [&c]() -> const TelemetryFrame& { return *c.bindings().lastFrame(); };
    const int a = deckIndex(D::a);

    // A plan with the loop build (not the slip roll) before the drop.
    const KavrelTrack t =
        kavrel::app::test::loopBuildTrack(QStringLiteral("tone"), QStringLiteral("Tone"), QString::fromStdString(wav), 180);
    c.setAiActionLevel(KavrelAiActionLevel::wild);
    c.loadTrack(D::a, t);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].loaded && c.deck(D::a).durationS > 170, 10000);
    c.bindings().playPause(a, true);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].playing && c.deck(D::a).isPlaying, 5000);

    const AiDeckTimelineSnapshot plan = director->snapshotForDeck(D::a);
    auto entry = [&plan](AiActionKind kind) -> std::optional<AiScheduledAction> {
      for (const AiScheduledAction& e : plan.actions)
        if (e.kind == kind && e.status != AiActionStatus::dimmed) return e;
      return std::nullopt;
    };
    const std::optional<AiScheduledAction> drop = entry(AiActionKind::dropImpact);
    const std::optional<AiScheduledAction> build = entry(AiActionKind::loopBuild);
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
  // director writes neither again, and the action's end puts neither back.
  void aControllerMoveDuringAnAiActionStands() {
    kavrel::test::JackServer server(7, 1024);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::test_support::TempDir dir("kavrel-midtrack-hw-jack");
    const std::string wav = (dir.path / "tone.wav").string();
    const auto made = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "180",
                                                 "sine", "220", "tremolo", "2.1333", "60", "gain", "-12"});
    QVERIFY2(made.status == 0, made.output.c_str());
    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.controller;
    auto* director = dynamic_cast<AiActionDirector*>(c.aiActionDirector());
    QVERIFY(director);
    const int a = deckIndex(D::a);
    const KavrelTrack t =
        kavrel::app::test::loopBuildTrack(QStringLiteral("tone"), QStringLiteral("Tone"), QString::fromStdString(wav), 180);
    c.setAiActionLevel(KavrelAiActionLevel::wild);
    c.loadTrack(D::a, t);
    QTRY_VERIFY_WITH_TIMEOUT(c.bindings().lastFrame()->decks[a].loaded && c.deck(D::a).durationS > 170, 10000);
    c.bindings().playPause(a, true);
    QTRY_VERIFY_WITH_TIMEOUT(c.bindings().lastFrame()->decks[a].playing && c.deck(D::a).isPlaying, 5000);
    QVERIFY(kavrel::app::test::freeTheBridge(c));
    kavrel::app::test::BridgeController hw(c.bindings().engineHandle());
    QVERIFY2(hw.attached(), qPrintable(QString::number(hw.status())));

    const AiDeckTimelineSnapshot plan = director->snapshotForDeck(D::a);
    std::optional<AiScheduledAction> drop;
    for (const AiScheduledAction& e : plan.actions)
      if (e.kind == AiActionKind::dropImpact && e.status != AiActionStatus::dimmed) drop = e;
    QVERIFY(drop);
    c.seekDeck(D::a, drop->startS - 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(director->actionAnchor(D::a) && director->actionAnchor(D::a)->actionId == drop->id, 3000);
    QTest::qWait(300);
    const auto cells = [&c] { return c.bindings().pollMixerCells()->channels[0]; };
    QVERIFY2(cells().eqLowDb.value < -0.5, "the action cuts the low band by then");
    hw.channelFader(D::a, 0.3);
    hw.eq(D::a, 0, 0, -60);
    // Past the action's window (an action the DJ took a control of may end without completing).
    QTRY_VERIFY_WITH_TIMEOUT(c.bindings().lastFrame()->decks[a].playheadS > drop->endS + 0.3, 10000);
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
  }
};

KAVREL_TEST_SUITE(MidTrackJackTest)

}  // namespace mid_track_jack_test

#include "mid_track_jack_test.moc"
