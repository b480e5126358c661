// The autonomous auto-DJ of the application's planned set over the logging stand-in engine: the
// frame step waits for the mix point (and a beat boundary, and the DJ's approval), begins the mix,
// advances it and completes it into the other deck, which loads the next slot; pause, stop, the
// close steer, the emergency loop and the sync of freshly loaded decks.
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "autodj/autonomous_auto_dj.h"
#include "autodj/heard_deck.h"
#include "autodj/brain/pro_dj_brain.h"
#include "controller/controller_catalog.h"
#include "director/ai_action_director.h"
#include "mix_stub.h"
#include "now_next_rig.h"
#include "recording_performance_ports.h"
#include "scripted_set_plan_port.h"

using namespace kavrel::app;
using kavrel::app::test::NowNextRig;
using kavrel::app::test::plannedSetRig;
using kavrel::app::test::RecordingPerformancePorts;
using kavrel::app::test::ScriptedSetPlanPort;
using kavrel::app::test::songs;
using D = KavrelDeckId;

namespace autonomous_auto_dj_test {

constexpr double kFrameS = 0.016;

// A crossfader side by letter: a, b or t (thru).
ChannelCrossfaderAssign sideOf(QChar c) {
  return c == 'a' ? ChannelCrossfaderAssign::a : c == 'b' ? ChannelCrossfaderAssign::b : ChannelCrossfaderAssign::thru;
}

// A set playing: t0 on air on A, t1 cued on B, the rest queued.
struct SetRig {
  explicit SetRig(const std::function<void(KavrelControllerOptions&)>& configure = {})
      : rig(plannedSetRig(port, configure)), c(*rig->controller) {
    c.catalog().replaceTracks(songs(8));
    c.playOrResumeSet();
    rig->confirmLoads();
    rig->clearLogs();
  }
  // Puts the on-air deck `seconds` before (negative: after) its mix point and runs one frame.
  void frameAt(double secondsBefore, float beatPhase = 0.0f) {
    const D onAir = c.state().onAirDeck;
    c.mutableDeck(onAir).positionS = mixPoint() - secondsBefore;
    rig->frame.put<float>(kavrel::app::test::FrameBuilder::deck(deckIndex(onAir)) + 112, beatPhase);
    rig->tick();
  }
  double mixPoint() const {
    const D next = c.state().onAirDeck == D::a ? D::b : D::a;
    return c.cuePlans().planForDeck(deckIndex(next))->outgoingExitS;
  }
  QStringList queueIds() const {
    QStringList ids;
    for (const KavrelPlannedSlot& s : c.plannedSetQueue()) ids << s.track.id;
    return ids;
  }
  QString title(D d) const { return rig->title(d); }

  std::shared_ptr<ScriptedSetPlanPort> port = std::make_shared<ScriptedSetPlanPort>();
  std::unique_ptr<NowNextRig> rig;
  KavrelController& c;
};

class AutonomousAutoDjTest : public QObject {
  Q_OBJECT
 private slots:
  void coldStartCuesTheNextSlotAndWaitsForTheMixPoint() {
    SetRig r;
    QCOMPARE(r.title(D::a), QStringLiteral("t0"));
    QCOMPARE(r.title(D::b), QStringLiteral("t1"));
    QVERIFY(r.c.deck(D::a).isPlaying && !r.c.deck(D::b).isPlaying);
    // Four planned, the opener taken, refilled by two appended slots.
    QCOMPARE(r.queueIds(), (QStringList{"t1", "t2", "t3", "t4", "t5"}));
    QCOMPARE(r.rig->notice(), QStringLiteral("AI DJ Set Playing (2H · 118–136 · ALL)"));
    QVERIFY(r.mixPoint() > 45);
    r.frameAt(2.0);
    QVERIFY(!r.c.state().autoMixInProgress);
    QVERIFY(r.c.secondsUntilNextMix() > 0);
  }

  // A → B with t1: begins at the mix point, advances by frame time over the blend length, and
  // ends when the outgoing track runs out; A then holds the next slot, t0 is in the history.
  void oneAutomaticMixFromBeginToEnd() {
    SetRig r;
    r.frameAt(-0.01);
    const KavrelControllerState& s = r.c.state();
    QVERIFY(s.autoMixInProgress);
    QVERIFY(r.c.deck(D::b).isPlaying);
    QVERIFY2(r.rig->notice().startsWith(QStringLiteral("Auto-Mixing (")) &&
                 r.rig->notice().contains(QStringLiteral(") → Song 1 @ ")),
             qPrintable(r.rig->notice()));
    QVERIFY(r.c.directorActivityLog().front().text.startsWith(QStringLiteral("Deck A → Deck B: Song 1 @ ")));
    const std::optional<ProTransitionDecision> decision = ProDjBrain::sessionFor(r.c).activeDecision;
    QVERIFY(decision);
    const double blend = decision->blendDurationSeconds(128, r.c.deck(D::a).durationS);

    const double position = r.c.deck(D::a).positionS;
    for (int i = 0; i < 10; ++i) {
      r.c.mutableDeck(D::a).positionS = position;
      r.rig->tick();
    }
    QVERIFY(std::abs(s.mixProgress - 10 * kFrameS / blend) < 1e-6);

    r.rig->clearLogs();
    r.c.mutableDeck(D::a).positionS = r.c.deck(D::a).durationS - 0.05;
    r.rig->tick();
    QVERIFY(!s.autoMixInProgress);
    QCOMPARE(s.mixProgress, 0.0);
    QCOMPARE(s.onAirDeck, D::b);
    QVERIFY(r.rig->logged("set_crossfader(1)"));
    QVERIFY(r.rig->logged("cue(0,0,0)"));
    QVERIFY(!r.c.deck(D::a).isPlaying);
    QCOMPARE(r.title(D::a), QStringLiteral("t2"));
    QVERIFY(r.c.deck(D::b).isPlaying);
    QCOMPARE(r.c.playedSetHistory().size(), std::size_t(1));
    QCOMPARE(r.c.playedSetHistory().front().id, QStringLiteral("t0"));
    QCOMPARE(r.queueIds().front(), QStringLiteral("t2"));
    QVERIFY(!r.queueIds().contains(QStringLiteral("t1")));
    QVERIFY2(r.rig->notice().startsWith(QStringLiteral("Playing Song 1 · Next (")) &&
                 r.rig->notice().contains(QStringLiteral("): Song 2 @ ")),
             qPrintable(r.rig->notice()));

    // The next mix goes the other way, B → A.
    r.rig->confirmLoads();
    r.frameAt(-0.01);
    QVERIFY(s.autoMixInProgress);
    QVERIFY(r.c.deck(D::a).isPlaying);
    r.c.mutableDeck(D::b).positionS = r.c.deck(D::b).durationS;
    r.rig->tick();
    QCOMPARE(s.onAirDeck, D::a);
    QVERIFY(r.rig->logged("set_crossfader(0)"));
    QCOMPARE(r.c.playedSetHistory().size(), std::size_t(2));
  }

  // A blend begun with less of the outgoing track left than the blend takes lands before that
  // track ends: the mix completes while A still plays, never after the room heard it run out.
  void aBlendBegunLateLandsBeforeTheOutgoingTrackEnds() {
    SetRig r;
    r.frameAt(-0.01);
    const KavrelControllerState& s = r.c.state();
    QVERIFY(s.autoMixInProgress);
    const std::optional<ProTransitionDecision> decision = ProDjBrain::sessionFor(r.c).activeDecision;
    QVERIFY(decision && decision->blendDurationSeconds(128, r.c.deck(D::a).durationS) > 4);
    KavrelDeckState& a = r.c.mutableDeck(D::a);
    a.positionS = a.durationS - 3;
    int frames = 0;
    while (s.autoMixInProgress && frames < 1000) {
      r.rig->tick();
      a.positionS += kFrameS;
      ++frames;
    }
    QVERIFY2(!s.autoMixInProgress, "the mix never completed");
    QCOMPARE(s.onAirDeck, D::b);
    const double left = 3 - frames * kFrameS;
    QVERIFY2(left > 0.1 && left < 0.5, qPrintable(QStringLiteral("%1 s of A left at the landing").arg(left)));
  }

  // The AI actions switched off midway through a blend, each way the DJ can: the director lets go
  // of what the level no longer allows, but the crossfader stays the blend's. No write of the
  // engine's crossfader ever goes back towards the outgoing deck, not even for the engine blocks
  // between two writes.
  void turningTheActionsOffMidBlendNeverWritesTheCrossfaderBack_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("setAiActionLevel") << 0;
    QTest::newRow("toggleAiPerformerLayer") << 1;
    QTest::newRow("setAllActionsForLevel") << 2;
  }
  void turningTheActionsOffMidBlendNeverWritesTheCrossfaderBack() {
    QFETCH(int, way);
    SetRig r([](KavrelControllerOptions& o) {
      o.neighbours.director = nullptr;
      o.neighbours.makeDirector = AiActionDirector::factory({.matrixPath = o.dataFolder + QStringLiteral("/matrix.json")});
    });
    r.c.setAiActionLevel(KavrelAiActionLevel::balanced);
    r.frameAt(-0.01);
    const KavrelControllerState& s = r.c.state();
    QVERIFY(s.autoMixInProgress);
    KavrelDeckState& a = r.c.mutableDeck(D::a);
    const auto frame = [&] {
      r.rig->tick();
      a.positionS += kFrameS;
    };
    for (int i = 0; i < 2000 && s.autoMixInProgress && s.mixProgress < 0.3; ++i) frame();
    QVERIFY(s.autoMixInProgress);
    const double before = r.c.mixer().requestedCrossfader().position;
    QVERIFY2(before > 0.05, qPrintable(QString::number(before)));

    r.rig->clearLogs();
    switch (way) {
      case 0: r.c.setAiActionLevel(KavrelAiActionLevel::off); break;
      case 1:
        for (int layer = 0; layer < 5; ++layer)
          if (s.aiPerformerLayers[static_cast<std::size_t>(layer)]) r.c.toggleAiPerformerLayer(layer);
        QCOMPARE(s.aiActionLevel, KavrelAiActionLevel::off);
        break;
      default:
        r.c.aiActionDirector()->setAllActionsForLevel(KavrelAiActionLevel::balanced, false);
        break;
    }
    for (int i = 0; i < 5; ++i) frame();
    QVERIFY(s.autoMixInProgress);
    std::istringstream log(r.rig->engineLog());
    int writes = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("set_crossfader(", 0) != 0) continue;
      ++writes;
      QVERIFY2(std::stod(line.substr(15)) >= before - 1e-6, qPrintable(QStringLiteral("from %1: ").arg(before) + line.c_str()));
    }
    QVERIFY(writes >= 5);
  }

  void theMixWaitsForABeatBoundary_data() {
    QTest::addColumn<double>("late");
    QTest::addColumn<float>("phase");
    QTest::addColumn<bool>("begins");
    QTest::newRow("on the beat") << 0.01 << 0.1f << true;
    QTest::newRow("mid-beat waits") << 0.01 << 0.5f << false;
    QTest::newRow("just before the beat") << 0.01 << 0.92f << true;
    QTest::newRow("0.3 s late still waits") << 0.3 << 0.5f << false;
    QTest::newRow("0.35 s late goes") << 0.36 << 0.5f << true;
  }
  void theMixWaitsForABeatBoundary() {
    QFETCH(double, late);
    QFETCH(float, phase);
    QFETCH(bool, begins);
    SetRig r;
    r.frameAt(-late, phase);
    QCOMPARE(r.c.state().autoMixInProgress, begins);
  }

  void approvalHoldsTheMixUntilTheDjApproves() {
    SetRig r;
    r.c.setMixAuthority(QStringLiteral("APPROVE"));
    r.frameAt(9.0);
    QVERIFY(!r.c.state().pendingMixApproval);
    r.frameAt(8.0);
    QVERIFY(r.c.state().pendingMixApproval);
    r.frameAt(-1.0);
    QVERIFY(!r.c.state().autoMixInProgress);
    r.c.approvePendingMix();
    QVERIFY(r.c.state().autoMixInProgress && !r.c.state().pendingMixApproval);
    QCOMPARE(r.title(D::b), QStringLiteral("t1"));
  }

  void pauseAndResumeKeepTheProgress() {
    SetRig r;
    r.frameAt(-0.01);
    for (int i = 0; i < 20; ++i) r.rig->tick();
    const double progress = r.c.state().mixProgress;
    QVERIFY(progress > 0);
    r.c.pauseSet();
    for (int i = 0; i < 5; ++i) r.rig->tick();
    QVERIFY(r.c.state().autoMixInProgress);
    QCOMPARE(r.c.state().mixProgress, progress);
    r.c.playOrResumeSet();
    QCOMPARE(r.rig->notice(), QStringLiteral("AI DJ Set Resumed"));
    QVERIFY(r.c.deck(D::a).isPlaying);
    r.rig->tick();
    QVERIFY(r.c.state().autoMixInProgress);
    QVERIFY(r.c.state().mixProgress > progress);
  }

  void theCloseSteerStopsTheSetAtTheMixPoint() {
    SetRig r;
    r.c.steerRoom(QStringLiteral("CLOSE"));
    r.frameAt(0.2);
    QVERIFY(r.c.state().autoDjOn);
    r.frameAt(0.09);
    QVERIFY(!r.c.state().autoDjOn && !r.c.state().autoMixInProgress);
    QVERIFY(!r.c.deck(D::a).isPlaying);
    QCOMPARE(r.rig->notice(), QStringLiteral("Set Stopped"));
  }

  // An empty queue that the planner cannot refill: the deck on air gets its emergency loop on
  // its last whole bar (1.875 s at 128 BPM) once it has less than that bar and 2 s left, and only
  // once. The status line says the loop is set, "engaged" while the engine reports the deck
  // looping there, and no longer so once it does not, naming the cause while it holds.
  void anEmptyQueueWithAFailingPlannerSetsTheEmergencyLoopOnce() {
    SetRig r;
    r.port->failure = SetPlanFailed{QStringLiteral("E_PLANNER"), QStringLiteral("no route")};
    while (!r.c.plannedSetQueue().empty()) r.c.removeSlot(0);
    const double end = r.c.deck(D::a).durationS;
    const auto sets = [&r] {
      const std::string log = r.rig->engineLog();
      std::size_t n = 0;
      for (std::size_t at = log.find("transport(0,21,"); at != std::string::npos; at = log.find("transport(0,21,", at + 1)) ++n;
      return n;
    };
    r.rig->clearLogs();
    r.c.mutableDeck(D::a).positionS = end - 4.0;
    r.rig->tick();
    QCOMPARE(sets(), std::size_t(0));
    r.c.mutableDeck(D::a).positionS = end - 3.8;
    r.rig->tick();
    QCOMPARE(sets(), std::size_t(1));
    QCOMPARE(r.rig->engineLog().find("transport(0,2,4,"), std::string::npos);
    // The bar from 236.2 s on (the frame puts the playhead on a bar's first beat) is followed by
    // the last one that ends inside the track: 238.075-239.95 s.
    const QString why = QStringLiteral(": no card left in the set loads; add tracks to the set");
    QCOMPARE(r.rig->notice(), QStringLiteral("Emergency 4-Beat Loop set on Deck A — it engages at 3:58") + why);
    r.c.mutableDeck(D::a).positionS = 238.5;
    r.c.mutableDeck(D::a).loop = KavrelLoopRegion{238.075, 239.95, 4, true};
    r.rig->tick();
    QCOMPARE(r.rig->notice(), QStringLiteral("Emergency 4-Beat Loop engaged on Deck A — preventing dead air") + why);
    r.rig->tick();
    QCOMPARE(sets(), std::size_t(1));
    // The DJ takes the deck out of the loop: it is the DJ's, and "engaged" no longer.
    r.c.mutableDeck(D::a).loop = KavrelLoopRegion{};
    r.c.mutableDeck(D::a).positionS = 239.0;
    r.rig->tick();
    QCOMPARE(r.rig->notice(), QStringLiteral("Emergency 4-Beat Loop on Deck A no longer holds"));
    r.rig->tick();
    QCOMPARE(sets(), std::size_t(1));
    // The failed refill is not asked for again while the planner's inputs stay the same.
    QCOMPARE(r.port->requests.size(), std::size_t(3));
  }

  // With a planner that cannot refill the set and the set's cards `ids`, the mix from A into B
  // with the first of them, run to its end.
  static void mixIntoTheFirstOf(SetRig& r, const QStringList& ids) {
    r.port->failure = SetPlanFailed{QStringLiteral("E_PLANNER"), QStringLiteral("no candidate passed the planner gates")};
    while (!r.c.plannedSetQueue().empty()) r.c.removeSlot(0);
    const std::vector<KavrelTrack> tracks = songs(8);
    for (const QString& id : ids)
      r.c.enqueueTrackToPlannedSet(*std::find_if(tracks.begin(), tracks.end(), [&id](const KavrelTrack& t) { return t.id == id; }));
    QCOMPARE(r.queueIds(), ids);
    r.frameAt(-0.01);
    QVERIFY(r.c.state().autoMixInProgress);
    r.c.mutableDeck(D::a).positionS = r.c.deck(D::a).durationS - 0.05;
    r.rig->tick();
    QVERIFY(!r.c.state().autoMixInProgress);
  }

  // The set still holds a card of the track A plays (planned before the DJ started it by hand),
  // or a second card of the one the mix brings in, right behind that one, and the planner cannot
  // refill the set when the mix ends. The end of the mix loads the card after it onto A: the deck
  // that just ended never starts its track again, B's track is never played on A too, the failed
  // plan is said, and the next mix brings that card in from B.
  void aCardOfAHeardTrackIsNeverTakenNext_data() {
    QTest::addColumn<QString>("stale");
    QTest::newRow("the track that went out") << QStringLiteral("t0");
    QTest::newRow("the track now on air") << QStringLiteral("t1");
  }
  void aCardOfAHeardTrackIsNeverTakenNext() {
    QFETCH(QString, stale);
    SetRig r;
    mixIntoTheFirstOf(r, {QStringLiteral("t1"), stale, QStringLiteral("t2")});
    QCOMPARE(r.c.state().onAirDeck, D::b);
    QCOMPARE(r.title(D::b), QStringLiteral("t1"));
    QVERIFY(r.c.deck(D::b).isPlaying);
    QCOMPARE(r.title(D::a), QStringLiteral("t2"));
    QVERIFY(!r.c.deck(D::a).isPlaying);
    QCOMPARE(r.queueIds(), QStringList{"t2"});
    QCOMPARE(r.rig->notice(), QStringLiteral("Set plan failed: no candidate passed the planner gates (E_PLANNER)"));

    // A few frames on, nothing has moved: B plays on air, A waits with the next card.
    r.rig->confirmLoads();
    for (int i = 0; i < 5; ++i) r.frameAt(10.0);
    QVERIFY(!r.c.state().autoMixInProgress);
    QCOMPARE(r.title(D::a), QStringLiteral("t2"));
    QCOMPARE(r.title(D::b), QStringLiteral("t1"));
    QVERIFY(r.c.deck(D::b).isPlaying && !r.c.deck(D::a).isPlaying);

    r.frameAt(-0.01);
    QVERIFY(r.c.state().autoMixInProgress);
    r.c.mutableDeck(D::b).positionS = r.c.deck(D::b).durationS;
    r.rig->tick();
    QCOMPARE(r.c.state().onAirDeck, D::a);
    QCOMPARE(r.title(D::a), QStringLiteral("t2"));
    QVERIFY(r.c.deck(D::a).isPlaying && !r.c.deck(D::b).isPlaying);
  }

  // The only card left after the mix's is one of the track that went out, and the planner cannot
  // refill the set: nothing is loaded onto A, whose track stays stopped there, and B, on air,
  // runs into its emergency loop with the reason, never into A's track again.
  void noCardLeftButTheOneThatWentOutHoldsTheDeckOnAir() {
    SetRig r;
    mixIntoTheFirstOf(r, {QStringLiteral("t1"), QStringLiteral("t0")});
    QCOMPARE(r.c.state().onAirDeck, D::b);
    QVERIFY(r.queueIds().isEmpty());
    QCOMPARE(r.rig->notice(), QStringLiteral("Set plan failed: no candidate passed the planner gates (E_PLANNER)"));
    r.rig->confirmLoads();
    for (const double left : {20.0, 3.8, 3.0}) {
      r.c.mutableDeck(D::b).positionS = r.c.deck(D::b).durationS - left;
      r.rig->tick();
      QVERIFY(!r.c.state().autoMixInProgress);
      QCOMPARE(r.title(D::a), QStringLiteral("t0"));
      QVERIFY(!r.c.deck(D::a).isPlaying && r.c.deck(D::b).isPlaying);
    }
    QVERIFY2(r.rig->notice().startsWith(QStringLiteral("Emergency 4-Beat Loop set on Deck B")) &&
                 r.rig->notice().endsWith(QStringLiteral(": no card left in the set loads; add tracks to the set")),
             qPrintable(r.rig->notice()));
  }

  // A freshly loaded deck is synced by switching sync on, never by a toggle; the outgoing deck's
  // sync is switched off unless the routine pack keeps it.
  void loadedDecksAreSyncedWithoutAToggle_data() {
    QTest::addColumn<bool>("keepSync");
    QTest::newRow("keep-sync off") << false;
    QTest::newRow("keep-sync on") << true;
  }
  void loadedDecksAreSyncedWithoutAToggle() {
    QFETCH(bool, keepSync);
    std::shared_ptr<RecordingPerformancePorts> ports;
    SetRig r([&](KavrelControllerOptions& o) {
      ports = RecordingPerformancePorts::attach(o.neighbours, std::static_pointer_cast<RecordingNeighbours>(o.neighbours.autoDj));
    });
    QVERIFY(ports);
    ports->keepSync[0] = keepSync;
    r.frameAt(-0.01);
    r.c.mutableDeck(D::a).positionS = r.c.deck(D::a).durationS;
    r.rig->tick();
    QCOMPARE(r.c.state().onAirDeck, D::b);
    const RecordingNeighbours& log = *r.rig->fakes;
    QVERIFY(log.callsOf(QStringLiteral("deckFx.toggleSyncDeck")).isEmpty());
    QCOMPARE(log.callsOf(QStringLiteral("deckFx.disableSyncDeck(A)")).size(), keepSync ? 0 : 1);
    QVERIFY(!log.callsOf(QStringLiteral("deckFx.enableSyncDeck(B)")).isEmpty());
    // The next slot on A is synced after its load.
    const QStringList calls = log.calls;
    const int loaded = static_cast<int>(calls.lastIndexOf(QStringLiteral("deckFx.onTrackLoaded(A,t2)")));
    QVERIFY(loaded >= 0);
    QVERIFY(calls.indexOf(QStringLiteral("deckFx.enableSyncDeck(A)"), loaded) > loaded);
  }

  // The outgoing track ran out with no mix: a cut into the next slot.
  void aTrackThatRanOutCutsToTheNextSlot() {
    SetRig r;
    // The engine stopped the deck at the end of its track.
    KavrelDeckState& a = r.c.mutableDeck(D::a);
    a.isPlaying = false;
    a.positionS = a.durationS;
    r.rig->tick();
    QCOMPARE(r.c.state().onAirDeck, D::b);
    QVERIFY(r.c.deck(D::b).isPlaying);
    QCOMPARE(r.title(D::a), QStringLiteral("t2"));
  }

  // B holds the next slot's track where the DJ left it: kept there when it can carry the blend,
  // loaded again (the engine cues it to the mix-in point) when it would run out before the blend
  // is done.
  void aHeldTrackIsLoadedAgainWhenItCannotCarryTheBlend_data() {
    QTest::addColumn<double>("left");
    QTest::addColumn<bool>("loadedAgain");
    QTest::newRow("3 s before its end") << 3.0 << true;
    QTest::newRow("a minute before its end") << 60.0 << false;
  }
  void aHeldTrackIsLoadedAgainWhenItCannotCarryTheBlend() {
    QFETCH(double, left);
    QFETCH(bool, loadedAgain);
    SetRig r;
    KavrelDeckState& b = r.c.mutableDeck(D::b);
    b.positionS = b.durationS - left;
    r.frameAt(-0.01);
    QVERIFY(r.c.state().autoMixInProgress && r.c.deck(D::b).isPlaying);
    QCOMPARE(r.rig->engineLog().find("load_track_async(1,t1,") != std::string::npos, loadedAgain);
  }

  // MIX NOW into a deck whose track the engine still loads: the blend waits for the track
  // instead of bringing the room into silence, and runs once the engine has it.
  void theBlendWaitsWhileTheIncomingTrackLoads() {
    SetRig r;
    const KavrelTrack t1 = *r.c.deck(D::b).track;
    r.rig->engineStillHas[1] = "t0";
    r.c.loadTrack(D::b, t1);
    QVERIFY(r.c.bindings().isDeckSwapPending(1));
    r.c.triggerAutoMixNow();
    const KavrelControllerState& s = r.c.state();
    QVERIFY(s.autoMixInProgress);
    const double position = r.c.deck(D::a).positionS;
    const auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        r.c.mutableDeck(D::a).positionS = position;
        r.rig->tick();
      }
    };
    frames(20);
    QVERIFY(r.c.bindings().isDeckSwapPending(1));
    QVERIFY(s.autoMixInProgress);
    QCOMPARE(s.mixProgress, 0.0);
    QCOMPARE(s.onAirDeck, D::a);
    r.rig->engineStillHas[1].reset();
    frames(10);
    QVERIFY(!r.c.bindings().isDeckSwapPending(1));
    QVERIFY(s.autoMixInProgress);
    QVERIFY2(s.mixProgress > 0, qPrintable(QString::number(s.mixProgress)));
  }

  // The incoming deck runs out before the blend is done: the mix is called off and the outgoing
  // deck keeps the air with its track (no load there, the director puts its controls back). At the
  // mix point the next frame mixes again, into the track loaded afresh.
  void anIncomingDeckThatRunsOutCallsTheMixOff() {
    SetRig r;
    r.frameAt(-0.01);
    QVERIFY(r.c.state().autoMixInProgress);
    r.rig->clearLogs();
    KavrelDeckState& b = r.c.mutableDeck(D::b);
    b.isPlaying = false;
    b.positionS = b.durationS;
    r.rig->tick();
    const KavrelControllerState& s = r.c.state();
    QVERIFY(!s.autoMixInProgress && s.autoDjOn);
    QCOMPARE(s.onAirDeck, D::a);
    QCOMPARE(r.title(D::a), QStringLiteral("t0"));
    QVERIFY(r.c.deck(D::a).isPlaying);
    QVERIFY2(r.rig->engineLog().find("load_track_async(") == std::string::npos, r.rig->engineLog().c_str());
    // The deck on air plays on as it was: not stopped, its key lock left alone.
    QVERIFY(!r.rig->logged("play_pause(0,0)"));
    QVERIFY(r.rig->engineLog().find("set_key_lock(0,") == std::string::npos);
    QVERIFY(!r.rig->fakes->callsOf(QStringLiteral("director.releaseAllControls(1)")).isEmpty());
    QCOMPARE(r.rig->notice(), QStringLiteral("Mix called off: Song 1 on Deck B ended before the blend was done; Deck A stays on air"));
    QCOMPARE(r.queueIds().front(), QStringLiteral("t1"));
    QVERIFY(r.c.playedSetHistory().empty());

    r.frameAt(-0.02);
    QVERIFY(s.autoMixInProgress);
    QVERIFY(r.rig->logged("load_track_async(1,t1," + r.c.deck(D::b).track->assetPath.toStdString() + ",128,8A,nan)"));
  }

  // With the AI actions off a blend moves the crossfader alone: into B with its channel closed the
  // room would hear nothing once A is out. At the mix point the mix is not begun, the reason is
  // said once and no fader moves; with B's channel open again it mixes, and closed again in the
  // blend the mix is called off. At another level the blend raises the incoming channel itself and
  // mixes at once.
  void noMixIntoAClosedChannel() {
    SetRig r;
    r.c.setAiActionLevel(KavrelAiActionLevel::off);
    QCOMPARE(r.c.mixer().setFader(D::b, 0.0), 0);
    r.rig->clearLogs();
    r.frameAt(-0.01);
    r.frameAt(-0.02);
    QVERIFY(!r.c.state().autoMixInProgress && r.c.state().autoDjOn);
    QVERIFY(r.c.deck(D::a).isPlaying && !r.c.deck(D::b).isPlaying);
    QCOMPARE(r.c.state().onAirDeck, D::a);
    QCOMPARE(r.rig->notice(), QStringLiteral("Deck B is not heard: Song 1 is not mixed in (its channel fader is closed); "
                                             "Deck A stays on air"));
    QCOMPARE(r.rig->changed->count(), 1);
    QCOMPARE(r.c.mixer().requested(D::b).fader, 0.0);
    QVERIFY(r.rig->engineLog().find("set_channel_fader(") == std::string::npos);

    QCOMPARE(r.c.mixer().setFader(D::b, 0.8), 0);
    r.frameAt(-0.03);
    QVERIFY(r.c.state().autoMixInProgress);
    // Closed again in the blend: the mix is called off (the director puts the crossfader back)
    // and A plays on.
    r.rig->tick();
    r.rig->clearLogs();
    QCOMPARE(r.c.mixer().setFader(D::b, 0.0), 0);
    r.rig->tick();
    QVERIFY(!r.c.state().autoMixInProgress && r.c.state().autoDjOn);
    QCOMPARE(r.c.state().onAirDeck, D::a);
    QVERIFY(r.c.deck(D::a).isPlaying);
    QCOMPARE(r.rig->notice(),
             QStringLiteral("Mix called off: Deck B is not heard (its channel fader is closed); Deck A stays on air"));
    QVERIFY(!r.rig->fakes->callsOf(QStringLiteral("director.releaseAllControls(1)")).isEmpty());

    SetRig club;
    QCOMPARE(club.c.mixer().setFader(D::b, 0.0), 0);
    club.frameAt(-0.01);
    QVERIFY(club.c.state().autoMixInProgress);
  }

  // The DJ plays another track on B and the room hears it: at the mix point the auto-DJ does not
  // load the next slot over it and waits, saying why once; with B's channel closed it mixes.
  void theMixWaitsWhileTheRoomHearsTheIncomingDeck() {
    SetRig r;
    KavrelTrack other = songs(9).back();
    // Played at once: a stopped B would get the next slot's track back from the step.
    r.c.loadTrack(D::b, other);
    r.c.togglePlayPause(D::b);
    r.rig->confirmLoads();
    QCOMPARE(r.c.mixer().setCrossfader(0.5), 0);
    r.rig->clearLogs();
    r.frameAt(-0.01);
    r.frameAt(-0.02);
    QVERIFY(!r.c.state().autoMixInProgress);
    QCOMPARE(r.title(D::b), QStringLiteral("t8"));
    QVERIFY(r.c.deck(D::b).isPlaying);
    QVERIFY(r.rig->engineLog().find("load_track_async(") == std::string::npos);
    QCOMPARE(r.rig->notice(), QStringLiteral("Deck B is on air: Song 1 is not loaded over it (stop Deck B or close its "
                                             "channel to mix it in)"));
    QCOMPARE(r.rig->changed->count(), 1);

    QCOMPARE(r.c.mixer().setFader(D::b, 0.0), 0);
    r.frameAt(-0.03);
    QVERIFY(r.c.state().autoMixInProgress);
    QCOMPARE(r.title(D::b), QStringLiteral("t1"));
  }

  // Which deck the room hears, as one table over the mix the engine applied (the stand-in applies
  // the engine's crossfader law to what it was sent): crossfader position, reverse and curve; per
  // deck A..D whether it holds a track, plays, its fader and crossfader side; the deck holding the
  // set's card; the decks asked among. Answers: the deck on air (-1 none) and which decks the room
  // hears.
  void theDeckOnAir_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("curve");
    QTest::addColumn<QString>("loaded");   // "ab": A and B hold a track
    QTest::addColumn<QString>("playing");  // "b": B plays
    QTest::addColumn<QList<double>>("faders");
    QTest::addColumn<QString>("sides");  // per deck a, b or t (thru)
    QTest::addColumn<int>("card");       // deck index, -1 none
    QTest::addColumn<bool>("pair");      // among A and B only
    QTest::addColumn<int>("onAir");
    QTest::addColumn<QString>("heard");
    const QList<double> open{1, 1, 1, 1};
    const int smooth = int(KavrelCrossfaderCurve::smooth), club = int(KavrelCrossfaderCurve::club),
              cut = int(KavrelCrossfaderCurve::cut);
    const int a = 0, b = 1, c = 2, none = -1;
    QTest::newRow("fully left: A") << 0.0 << false << smooth << "ab" << "ab" << open << "abab" << none << false << a << "a";
    QTest::newRow("fully left, only B loaded: B") << 0.0 << false << club << "b" << "b" << open << "abab" << none << false << b << "";
    QTest::newRow("equal weights tie to the earlier deck") << 0.5 << false << smooth << "ab" << "ab" << open << "abab" << none
                                                            << false << a << "ab";
    QTest::newRow("centred: A paused at 1 loses to B playing at 0.1")
        << 0.5 << false << club << "ab" << "b" << QList<double>{1, 0.1, 1, 1} << "abab" << none << false << b << "b";
    QTest::newRow("nothing loaded") << 0.5 << false << club << "" << "" << open << "abab" << none << false << none << "";
    QTest::newRow("reverse, fully left: B") << 0.0 << true << club << "ab" << "ab" << open << "abab" << none << false << b << "b";
    QTest::newRow("reverse, fully right: A") << 1.0 << true << club << "ab" << "ab" << open << "abab" << none << false << a << "a";
    QTest::newRow("cut curve at 0.02: B silent") << 0.02 << false << cut << "ab" << "ab" << open << "abab" << none << false << a
                                                 << "a";
    QTest::newRow("cut curve at 0.98, reverse: B silent") << 0.98 << true << cut << "ab" << "ab" << open << "abab" << none
                                                          << false << a << "a";
    QTest::newRow("smooth curve at 0.02: both heard") << 0.02 << false << smooth << "ab" << "ab" << open << "abab" << none
                                                      << false << a << "ab";
    QTest::newRow("channel closed") << 0.5 << false << club << "ab" << "ab" << QList<double>{0, 1, 1, 1} << "abab" << none
                                    << false << b << "b";
    QTest::newRow("B assigned to side A, fully left") << 0.0 << false << club << "ab" << "ab" << QList<double>{0.5, 1, 1, 1}
                                                      << "aaab" << none << false << b << "ab";
    QTest::newRow("thru heard at either end") << 1.0 << false << club << "ab" << "ab" << QList<double>{1, 0.5, 1, 1} << "tbab"
                                              << none << false << a << "ab";
    QTest::newRow("four decks, C loudest") << 0.2 << false << club << "abc" << "ac" << QList<double>{0.3, 1, 1, 1} << "abab"
                                           << none << false << c << "ac";
    QTest::newRow("four decks, C loudest, of A and B: A heard") << 0.2 << false << club << "abc" << "ac"
                                                                << QList<double>{0.3, 1, 1, 1} << "abab" << none << true << a
                                                                << "ac";
    QTest::newRow("0.5, card on A: B on air") << 0.5 << false << club << "ab" << "ab" << open << "abab" << a << true << b << "ab";
    QTest::newRow("0.5, card on B: A on air") << 0.5 << false << club << "ab" << "ab" << open << "abab" << b << true << a << "ab";
    QTest::newRow("card on A alone heard: A on air") << 1.0 << true << club << "ab" << "ab" << open << "abab" << a << true << a
                                                     << "a";
    QTest::newRow("card on a paused deck: on air by weight") << 0.5 << false << club << "ab" << "b" << open << "abab" << b
                                                             << true << b << "b";
  }
  void theDeckOnAir() {
    QFETCH(double, x);
    QFETCH(bool, reverse);
    QFETCH(int, curve);
    QFETCH(QString, loaded);
    QFETCH(QString, playing);
    QFETCH(QList<double>, faders);
    QFETCH(QString, sides);
    QFETCH(int, card);
    QFETCH(bool, pair);
    QFETCH(int, onAir);
    QFETCH(QString, heard);
    std::array<KavrelDeckState, 4> decks;
    kavrel::app::test::MixFixture engine;
    for (int i = 0; i < 4; ++i) {
      const QChar letter = QChar('a' + i);
      KavrelDeckState& d = decks[std::size_t(i)];
      d.isLoaded = loaded.contains(letter);
      if (d.isLoaded) d.track = songs(4)[std::size_t(i)];
      d.isPlaying = d.isLoaded && playing.contains(letter);
      engine.bindings->mixer().setChannelFader(i, faders[i]);
      engine.bindings->mixer().setCrossfaderAssign(i, sideOf(sides[i]));
    }
    QCOMPARE(engine.bindings->setCrossfader(x), 0);
    engine.bindings->mixer().setCrossfaderReverse(reverse);
    QCOMPARE(engine.bindings->setCrossfaderCurve(curve), 0);
    const RoomMix room = RoomMix::of(decks, *engine.bindings);
    QVERIFY(room.engine);
    const QString cardId = card >= 0 ? decks[std::size_t(card)].track->id : QString();
    const std::optional<D> got = pair ? autoDjDeckOnAir(room, cardId) : deckOnAir(room, {D::a, D::b, D::c, D::d}, cardId);
    QCOMPARE(got ? int(*got) : -1, onAir);
    QString heardNow;
    for (int i = 0; i < 4; ++i)
      if (roomHearsDeck(room, static_cast<D>(i))) heardNow += QChar('a' + i);
    QCOMPARE(heardNow, heard);
  }

  // Where a blend from A into B (or back) takes the crossfader and where it starts it: the
  // incoming deck's own side (reverse and assignment read), from the outgoing side, or from where
  // the DJ left it when the room already hears the incoming deck; and when such a blend is not
  // begun.
  void theBlendsCrossfader_data() {
    QTest::addColumn<int>("incoming");
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<bool>("inPlays");
    QTest::addColumn<double>("inFader");
    QTest::addColumn<QString>("sides");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("blocked");  // with the faders left alone
    QTest::newRow("into B") << 1 << 0.0 << false << false << 1.0 << "ab" << 0.0 << 1.0 << false;
    QTest::newRow("into A") << 0 << 1.0 << false << false << 1.0 << "ab" << 1.0 << 0.0 << false;
    QTest::newRow("into B, reverse") << 1 << 1.0 << true << false << 1.0 << "ab" << 1.0 << 0.0 << false;
    QTest::newRow("into A, reverse") << 0 << 0.0 << true << false << 1.0 << "ab" << 0.0 << 1.0 << false;
    QTest::newRow("into B already heard at 0.5") << 1 << 0.5 << false << true << 1.0 << "ab" << 0.5 << 1.0 << false;
    QTest::newRow("into A already heard at 0.5") << 0 << 0.5 << false << true << 1.0 << "ab" << 0.5 << 0.0 << false;
    QTest::newRow("into B playing unheard at A's end") << 1 << 0.0 << false << true << 1.0 << "ab" << 0.0 << 1.0 << false;
    QTest::newRow("into B assigned to side A") << 1 << 1.0 << false << false << 1.0 << "ba" << 1.0 << 0.0 << false;
    QTest::newRow("into a thru B") << 1 << 0.3 << false << false << 1.0 << "at" << 0.0 << 1.0 << false;
    QTest::newRow("into B, its channel closed") << 1 << 0.0 << false << false << 0.0 << "ab" << 0.0 << 1.0 << true;
    QTest::newRow("into A, its channel closed") << 0 << 1.0 << false << false << 0.0 << "ab" << 1.0 << 0.0 << true;
  }
  void theBlendsCrossfader() {
    QFETCH(int, incoming);
    QFETCH(double, x);
    QFETCH(bool, reverse);
    QFETCH(bool, inPlays);
    QFETCH(double, inFader);
    QFETCH(QString, sides);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, blocked);
    const D in = static_cast<D>(incoming), out = in == D::a ? D::b : D::a;
    std::array<KavrelDeckState, 4> decks;
    kavrel::app::test::MixFixture engine;
    for (int i = 0; i < 2; ++i) {
      decks[std::size_t(i)].isLoaded = true;
      decks[std::size_t(i)].track = songs(2)[std::size_t(i)];
      decks[std::size_t(i)].isPlaying = static_cast<D>(i) == out || inPlays;
      engine.bindings->mixer().setCrossfaderAssign(i, sideOf(sides[i]));
    }
    engine.bindings->mixer().setChannelFader(incoming, inFader);
    QCOMPARE(engine.bindings->setCrossfader(x), 0);
    engine.bindings->mixer().setCrossfaderReverse(reverse);
    const RoomMix room = RoomMix::of(decks, *engine.bindings);
    QCOMPARE(blendCrossfaderFrom(room, out, in), from);
    QCOMPARE(crossfaderToHear(room, in, out), to);
    QCOMPARE(blendIntoUnheardChannel(room, in, out, false).has_value(), blocked);
    QVERIFY(!blendIntoUnheardChannel(room, in, out, true));
  }

  void aLibraryGroupPlaysAsASet() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    c.playGroupWithAiDj();
    QCOMPARE(rig->notice(), QStringLiteral("No full songs in selected group to mix (1★/excluded/stems skipped)"));
    c.catalog().replaceTracks(songs(50));
    c.playGroupWithAiDj();
    QCOMPARE(c.state().selectedSetBrief, QStringLiteral("CRATE MIX · 32 TRACKS"));
    QCOMPARE(rig->title(D::a), QStringLiteral("t0"));
    QVERIFY(c.deck(D::a).isPlaying && c.state().autoDjOn);
    QCOMPARE(rig->title(D::b), QStringLiteral("t1"));
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QCOMPARE(queue.size(), std::size_t(31));
    QCOMPARE(queue.back().track.id, QStringLiteral("t31"));
    QVERIFY(port->requests.empty());
  }

  void mixCurveByMove_data() {
    QTest::addColumn<int>("move");
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("value");
    QTest::newRow("cut before 86 %") << int(KavrelMixMove::cut) << 0.85 << 0.0;
    QTest::newRow("cut at 86 %") << int(KavrelMixMove::cut) << 0.86 << 1.0;
    QTest::newRow("drop swap before the end") << int(KavrelMixMove::dropSwap) << 0.99 << 0.0;
    QTest::newRow("drop swap at the end") << int(KavrelMixMove::dropSwap) << 1.0 << 1.0;
    QTest::newRow("drop mix rises") << int(KavrelMixMove::dropMix) << 0.3 << 0.12;
    QTest::newRow("drop mix falls back at 35 %") << int(KavrelMixMove::dropMix) << 0.35 << 0.0;
    QTest::newRow("drop mix late") << int(KavrelMixMove::dropMix) << 0.675 << 0.5;
    QTest::newRow("smoothstep") << int(KavrelMixMove::eqSwap) << 0.25 << 0.15625;
  }
  void mixCurveByMove() {
    QFETCH(int, move);
    QFETCH(double, p);
    QFETCH(double, value);
    QVERIFY(std::abs(KavrelAutonomousAutoDj::shapeMixCurve(static_cast<KavrelMixMove>(move), p) - value) < 1e-9);
  }

  void fallbackBlendLength_data() {
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("seconds");
    QTest::newRow("128 BPM, 300 s") << 128.0 << 300.0 << 15.0;
    QTest::newRow("200 BPM, 20 s: 35 % cap") << 200.0 << 20.0 << 7.0;
    QTest::newRow("30 BPM counts as 60") << 30.0 << 300.0 << 32.0;
    QTest::newRow("no duration caps at 16") << 60.0 << 0.0 << 16.0;
  }
  void fallbackBlendLength() {
    QFETCH(double, bpm);
    QFETCH(double, duration);
    QFETCH(double, seconds);
    NowNextRig rig;
    rig.controller->setBlendLengthBars(8);
    KavrelTrack t = rig.track(QStringLiteral("x"), duration);
    t.bpm = bpm;
    rig.controller->loadTrack(D::a, t);
    QCOMPARE(rig.controller->blendDurationSeconds(D::a), seconds);
  }

  void secondsUntilTheNextMixIsNeverNegative() {
    NowNextRig rig;
    QCOMPARE(rig.controller->secondsUntilNextMix(), 0.0);
    rig.load(D::a, QStringLiteral("x"));
    rig.controller->mutableDeck(D::a).positionS = 239;
    QCOMPARE(rig.controller->secondsUntilNextMix(), 0.0);
    rig.controller->mutableDeck(D::a).positionS = 100;
    QCOMPARE(rig.controller->secondsUntilNextMix(), 240 - 15.0 - 100);
  }
};

}  // namespace autonomous_auto_dj_test

using autonomous_auto_dj_test::AutonomousAutoDjTest;
KAVREL_TEST_SUITE(AutonomousAutoDjTest)
#include "autonomous_auto_dj_test.moc"
