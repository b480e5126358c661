// The frame step and the telemetry mirror: tap tempo and nudge with the playing decks retempoed,
// the 112 ms sequencer, the 33 ms work at once when telemetry returns, playheads without an
// engine, and the master readings and transport notices taken from a frame.
#include <QtTest>

#include <cmath>

#include "copilot/assistance_copilot_service.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;

namespace frame_step_test {

// Deck A loaded at `bpm` and playing, as the controller sees it after its own actions.
void playOnA(ControllerRig& rig, double bpm) {
  rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a1"), bpm));
  rig.controller->togglePlayPause(KavrelDeckId::a);
  rig.clearLogs();
}

class FrameStepTest : public QObject {
  Q_OBJECT
 private slots:
  void tapTempo_data() {
    QTest::addColumn<QList<int>>("gapsMs");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("ratio");
    QTest::newRow("500 ms apart") << QList<int>{500, 500, 500} << 120.0 << 0.9375;
    QTest::newRow("one tap sets nothing") << QList<int>{} << 124.0 << 1.0;
    QTest::newRow("after 2400 ms a new sequence") << QList<int>{500, 2401} << 120.0 << 0.9375;
    QTest::newRow("a single tap after the pause") << QList<int>{2401} << 124.0 << 1.0;
    QTest::newRow("250 ms is too fast") << QList<int>{250} << 124.0 << 1.0;
    QTest::newRow("251 ms clamps to 200") << QList<int>{251} << 200.0 << 1.5625;
    QTest::newRow("1500 ms is too slow") << QList<int>{1500} << 124.0 << 1.0;
  }
  void tapTempo() {
    QFETCH(QList<int>, gapsMs);
    QFETCH(double, bpm);
    QFETCH(double, ratio);
    ControllerRig rig;
    playOnA(rig, 128);
    rig.controller->tapMasterTempo();
    for (int gap : gapsMs) {
      rig.wallMicros += gap * 1000;
      rig.controller->tapMasterTempo();
    }
    QCOMPARE(rig.state().masterBpm, bpm);
    QCOMPARE(rig.deck(KavrelDeckId::a).tempoRatio, ratio);
    QCOMPARE(rig.logged("set_tempo(0," + QString::number(ratio).toStdString() + ")"), ratio != 1.0);
    QVERIFY(rig.changed->count() >= 1 + int(gapsMs.size()));
  }

  void nudge_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("delta");
    QTest::addColumn<double>("deckBpm");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("ratio");
    QTest::newRow("up to the top") << 199.5 << 1.0 << 90.0 << 200.0 << 2.0;
    QTest::newRow("down to the floor") << 62.0 << -5.0 << 128.0 << 60.0 << 0.5;
    QTest::newRow("a deck without tempo is left") << 124.0 << 1.0 << 0.0 << 125.0 << 1.0;
    QTest::newRow("NaN gives the top") << 124.0 << qQNaN() << 100.0 << 200.0 << 2.0;
  }
  void nudge() {
    QFETCH(double, start);
    QFETCH(double, delta);
    QFETCH(double, deckBpm);
    QFETCH(double, bpm);
    QFETCH(double, ratio);
    ControllerRig rig;
    playOnA(rig, deckBpm);
    rig.controller->nudgeMasterBpm(start - rig.state().masterBpm);
    rig.controller->nudgeMasterBpm(delta);
    QCOMPARE(rig.state().masterBpm, bpm);
    QCOMPARE(rig.deck(KavrelDeckId::a).tempoRatio, ratio);
    QCOMPARE(rig.deck(KavrelDeckId::b).tempoRatio, 1.0);  // not playing
  }

  void sequencerStepsEvery112Ms() {
    ControllerRig rig;
    FrameBuilder frame;
    rig.tick(frame.sequence(1));
    QVERIFY(rig.controller->engineSession().hasTelemetry());
    rig.controller->toggleStudioSequencer();
    rig.clearLogs();
    rig.tick(frame.sequence(2), 100);
    QCOMPARE(rig.state().sequencerStep, 0);
    QVERIFY(!rig.logged("trigger_sampler(1,0.72)"));
    rig.tick(frame.sequence(3), 100);  // 200 ms: one step, 88 ms left
    QCOMPARE(rig.state().sequencerStep, 1);
    rig.tick(frame.sequence(4), 24);  // 224 ms: the second step, on pattern step 2? off
    QCOMPARE(rig.state().sequencerStep, 2);
    rig.tick(frame.sequence(5), 100);
    rig.tick(frame.sequence(6), 12);  // 336 ms: step 3 (off); step 4 is on and fires pad 0
    QCOMPARE(rig.state().sequencerStep, 3);
    rig.tick(frame.sequence(7), 100);
    rig.tick(frame.sequence(8), 12);
    QCOMPARE(rig.state().sequencerStep, 4);
    QCOMPARE(QString::fromStdString(rig.engineLog()).count(QStringLiteral("trigger_sampler(")), 1);
    QVERIFY(rig.logged("trigger_sampler(0,0.72)"));
    // Off: the cadence restarts from zero and the step is kept.
    rig.controller->toggleStudioSequencer();
    rig.tick(frame.sequence(9), 100);
    rig.controller->toggleStudioSequencer();
    rig.tick(frame.sequence(10), 100);
    QCOMPARE(rig.state().sequencerStep, 4);
  }

  void meterWorkRunsAtOnceWhenTelemetryReturns() {
    ControllerRig rig;
    playOnA(rig, 128);
    FrameBuilder frame;
    frame.loaded(0, "a1", 240);
    rig.tick(frame.sequence(1), 5);
    QCOMPARE(rig.controller->spectrum().size(), std::size_t(31));
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("tools.samplePlaybackRate")).size(), 1);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.syncHardwareBoothFeedback")).size(), 1);
    rig.tick(frame.sequence(2), 20);  // 20 ms: no meter work
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.syncHardwareBoothFeedback")).size(), 1);
    rig.tick(frame.sequence(3), 14);  // 34 ms
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.syncHardwareBoothFeedback")).size(), 2);
    // Telemetry lost (a failed poll), then back: the meter work runs on the first frame again.
    rig.stub.setPollStatus(-5);
    rig.tick(frame.sequence(4), 5);
    QVERIFY(!rig.controller->engineSession().hasTelemetry());
    rig.stub.setPollStatus(0);
    // The bass cut on deck A at bar 1 and its restore armed for bar 2.
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    QCOMPARE(rig.controller->mixer().setEq(D::a, std::nullopt, std::nullopt, -36.0), 0);
    QCOMPARE(coPilot.armPreTrigger(PreTriggerBoundary::nextBar, D::a, QStringLiteral("restore"), PreTriggerKind::restoreBassEq)
                 .targetBar,
             2);
    // The engine reports deck A playing at bar 2 (the deck's flag and phrase bar in the frame).
    frame.put<std::uint8_t>(FrameBuilder::deck(0) + 2, 1).put<std::uint32_t>(FrameBuilder::deck(0) + 76, 2);
    rig.tick(frame.sequence(5), 5);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.syncHardwareBoothFeedback")).size(), 3);
    // Every step with telemetry: the director, and the co-pilot's boundary tick for the playing
    // deck at the bar the engine reports, which performs the restore.
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.stepMidTrackActions")).size(), 4);
    QVERIFY(coPilot.armedPreTriggers(D::a).empty());
    QCOMPARE(rig.controller->mixer().requested(D::a).eqLowDb, 0.0);
  }

  void playheadsMoveWithoutAnEngine() {
    ControllerRig rig("none");
    QVERIFY(!rig.controller->bindings().engineTable());
    rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a1")));
    rig.controller->seekDeck(KavrelDeckId::a, 10);
    rig.controller->setTempoRatio(KavrelDeckId::a, 0.1);  // clamped to 0.5 by the action
    rig.controller->togglePlayPause(KavrelDeckId::a);
    rig.controller->stepFrame(std::chrono::milliseconds(100));
    const KavrelDeckShadowTimeline& shadow = rig.deck(KavrelDeckId::a).shadow;
    QCOMPARE(*shadow.shadowPlayheadS, 10.05);
    QCOMPARE(*shadow.playbackElapsedS, 0.05);
    QCOMPARE(rig.controller->runningSeconds(), 0.1);
  }

  void mirrorTakesMasterReadingsAndTransportNotices() {
    ControllerRig rig;
    FrameBuilder frame;
    frame.put<float>(1000, -9.5f).put<float>(1004, -1.25f).put<float>(1008, 0.5f).put<float>(1028, 3.0f);
    frame.mask(std::uint64_t(1) << 32);
    rig.clearLogs();
    rig.tick(frame.sequence(1));
    QCOMPARE(rig.state().masterLufs, -9.5);
    QCOMPARE(rig.state().masterTruePeakDb, -1.25);
    QVERIFY(std::abs(rig.state().masterLevel - 0.5) < 1e-6);
    QCOMPARE(KavrelPhase12ControllerExt::limiterGainReductionDb(*rig.controller), 3.0);
    QCOMPARE(rig.changed->count(), 0);  // the notice did not change
    // A refused transport command on deck B becomes the status line, notified once.
    const std::uint64_t transportBits = (1ull << 4) | (1ull << 9) | (1ull << 15);
    frame.mask((1ull << 32) | transportBits).put<std::uint8_t>(FrameBuilder::deck(1) + 247, 3);
    rig.tick(frame.sequence(2));
    QCOMPARE(rig.notice(), QStringLiteral("Deck B: transport command unavailable (3)"));
    QCOMPARE(rig.changed->count(), 1);
    rig.tick(frame.sequence(3));
    QCOMPARE(rig.changed->count(), 1);
  }

  // Every view of a deck's play state hears of a change the mirror makes: a PLAY the engine ended
  // at once, a track that started in the engine and one that ran out. A frame that changes
  // nothing of it notifies nobody.
  void mirrorNotifiesWhenItChangesAPlayingFlag() {
    ControllerRig rig;
    FrameBuilder frame;
    rig.loadConfirmed(KavrelDeckId::b, rig.track(QStringLiteral("b1")), frame);
    const std::size_t b = FrameBuilder::deck(1);
    struct Step {
      const char* what;
      bool press;            // PLAY before the frame
      std::uint8_t playing;  // what the frame says
      int notifications;     // by the frame itself
    };
    const Step steps[] = {{"PLAY that the engine ends at once", true, 0, 1},
                          {"the next frame, still stopped", false, 0, 0},
                          {"a start the engine reports", false, 1, 1},
                          {"playing on", false, 1, 0},
                          {"the track runs out", false, 0, 1}};
    std::uint64_t sequence = 100;
    for (const Step& s : steps) {
      if (s.press) rig.controller->togglePlayPause(KavrelDeckId::b);
      rig.clearLogs();
      frame.put<std::uint8_t>(b + 2, s.playing);
      rig.tick(frame.sequence(++sequence));
      QVERIFY2(rig.deck(KavrelDeckId::b).isPlaying == (s.playing != 0), s.what);
      QVERIFY2(rig.changed->count() == s.notifications, s.what);
    }
  }
};

KAVREL_TEST_SUITE(FrameStepTest)

}  // namespace frame_step_test

#include "frame_step_test.moc"
