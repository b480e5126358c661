// The set transport of the central controller over the logging stand-in engine and the
// application's planned set (where a test plays from a queue): play, pause and resume, stop, skip back and next, mix now, the auto-DJ and its
// hold, the AI takeover both ways, the live mashup, the drop swap and the AI action level.
#include <QtTest>

#include "copilot/assistance_copilot_service.h"
#include "controller/controller_catalog.h"
#include "now_next_rig.h"
#include "recording_performance_ports.h"
#include "scripted_set_plan_port.h"

using namespace kavrel::app;
using kavrel::app::test::NowNextRig;
using D = KavrelDeckId;

namespace set_actions_test {

const QString kSummary = QStringLiteral("2H · 118–136 · ALL");

// "cur" playing on A over the application's planned set, the queue holding `ids` enqueued by the
// DJ (the library stays empty, so no plan refills it).
struct QueuedSetRig {
  explicit QueuedSetRig(const QStringList& ids) : rig(kavrel::app::test::plannedSetRig(port)) {
    rig->load(D::a, QStringLiteral("cur"), true);
    for (const KavrelTrack& t : rig->tracks(ids)) rig->controller->enqueueTrackToPlannedSet(t);
    rig->controller->clearStatusNotice();
    rig->clearLogs();
  }
  QStringList queueIds() const {
    QStringList out;
    for (const KavrelPlannedSlot& s : rig->controller->plannedSetQueue()) out << s.track.id;
    return out;
  }
  const KavrelControllerState& state() const { return rig->state(); }

  std::shared_ptr<kavrel::app::test::ScriptedSetPlanPort> port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
  std::unique_ptr<NowNextRig> rig;
};

class SetActionsTest : public QObject {
  Q_OBJECT
 private slots:
  void activelyPlayingNeedsADeckAndTheAi_data() {
    QTest::addColumn<bool>("aPlays");
    QTest::addColumn<bool>("bPlays");
    QTest::addColumn<bool>("autoDj");
    QTest::addColumn<bool>("mixing");
    QTest::addColumn<bool>("active");
    QTest::newRow("A plays, auto DJ") << true << false << true << false << true;
    QTest::newRow("B plays, mix running") << false << true << false << true << true;
    QTest::newRow("A plays, no AI") << true << false << false << false << false;
    QTest::newRow("nothing plays, auto DJ") << false << false << true << true << false;
  }
  void activelyPlayingNeedsADeckAndTheAi() {
    QFETCH(bool, aPlays);
    QFETCH(bool, bPlays);
    QFETCH(bool, autoDj);
    QFETCH(bool, mixing);
    QFETCH(bool, active);
    NowNextRig rig;
    rig.load(D::a, QStringLiteral("a1"), aPlays);
    rig.load(D::b, QStringLiteral("b1"), bPlays);
    rig.controller->setAutoDjStatus(autoDj, D::a, mixing);
    QCOMPARE(rig.controller->isSetActivelyPlaying(), active);
  }

  void startPauseAndResume() {
    const auto owned = kavrel::app::test::plannedSetRig(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>());
    NowNextRig& rig = *owned;
    kavrel::app::test::seedPlannedSet(*rig.controller, rig.tracks({"t1", "t2", "t3"}));
    rig.clearLogs();
    QVERIFY(!rig.controller->canResumeSet());

    rig.controller->playOrResumeSet();
    QCOMPARE(rig.notice(), QStringLiteral("AI DJ Set Playing (") + kSummary + QStringLiteral(")"));
    QCOMPARE(rig.title(D::a), QStringLiteral("t1"));
    QCOMPARE(rig.title(D::b), QStringLiteral("t2"));
    QVERIFY(rig.deck(D::a).isPlaying && !rig.deck(D::b).isPlaying);
    QCOMPARE(rig.slotIds(), (QStringList{"t2", "t3"}));  // the cued next slot stays first
    QVERIFY(rig.state().autoDjOn && !rig.state().setPaused);
    QCOMPARE(rig.state().onAirDeck, D::a);
    QVERIFY(rig.logged("run_auto_set(1,120)"));
    QVERIFY(rig.logged("set_crossfader(0)"));
    rig.confirmLoads();
    QVERIFY2(rig.logged("play_pause(0,1)"), rig.engineLog().c_str());
    QVERIFY(rig.controller->isSetActivelyPlaying());

    rig.clearLogs();
    rig.controller->pauseSet();
    QCOMPARE(rig.notice(), QStringLiteral("AI DJ Set Paused — Ready to Resume"));
    QVERIFY(!rig.deck(D::a).isPlaying);
    QVERIFY(rig.logged("play_pause(0,0)") && rig.logged("stop_auto_set()"));
    QVERIFY(rig.state().setPaused && !rig.state().autoDjOn);
    QCOMPARE(rig.controller->directorActivityLog().front().source, QStringLiteral("SetDirector"));
    QCOMPARE(rig.controller->directorActivityLog().front().text, QStringLiteral("Paused active set playback"));
    QVERIFY(rig.controller->canResumeSet());
    QCOMPARE(rig.changed->count(), 1);

    rig.clearLogs();
    rig.controller->playOrResumeSet();
    QCOMPARE(rig.notice(), QStringLiteral("AI DJ Set Resumed"));
    QVERIFY(rig.deck(D::a).isPlaying && !rig.deck(D::b).isPlaying);
    QCOMPARE(rig.title(D::b), QStringLiteral("t2"));  // already cued: not loaded again
    QVERIFY(rig.logged("play_pause(0,1)") && rig.logged("run_auto_set(1,120)"));
    QVERIFY(!rig.engineLog().empty() && rig.engineLog().find("load_track_async") == std::string::npos);
    QVERIFY(rig.state().autoDjOn && !rig.state().setPaused && !rig.controller->canResumeSet());
    QCOMPARE(rig.changed->count(), 1);
  }

  // The load drops the deck's sync; the resume switches it on again (never a toggle).
  void resumeLoadsTheFirstSlotOnAnIdleOtherDeck() {
    const auto owned = kavrel::app::test::plannedSetRig(
        std::make_shared<kavrel::app::test::ScriptedSetPlanPort>(), [](KavrelControllerOptions& o) {
          kavrel::app::test::RecordingPerformancePorts::attach(o.neighbours, std::static_pointer_cast<RecordingNeighbours>(o.neighbours.autoDj));
        });
    NowNextRig& rig = *owned;
    rig.load(D::b, QStringLiteral("onair"));
    rig.controller->setAutoDjStatus(false, D::b, false);
    rig.controller->pauseSet();
    kavrel::app::test::seedPlannedSet(*rig.controller, rig.tracks({"s1"}));
    rig.clearLogs();
    rig.controller->playOrResumeSet();
    QCOMPARE(rig.title(D::a), QStringLiteral("s1"));
    QVERIFY(rig.deck(D::b).isPlaying && !rig.deck(D::a).isPlaying);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("deckFx.enableSyncDeck")), QStringList{"deckFx.enableSyncDeck(A)"});
    QVERIFY(rig.fakes->callsOf(QStringLiteral("deckFx.toggleSyncDeck")).isEmpty());
    QCOMPARE(rig.controller->directorActivityLog().front().text, QStringLiteral("Resumed set on Deck B"));
  }

  void pausedWithAnEmptyQueueStartsAFreshSet() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    const auto owned = kavrel::app::test::plannedSetRig(port);
    NowNextRig& rig = *owned;
    rig.controller->pauseSet();
    rig.controller->catalog().replaceTracks(rig.songTracks({"l1", "l2"}));
    port->requests.clear();
    rig.clearLogs();
    QVERIFY(!rig.controller->canResumeSet());
    rig.controller->playOrResumeSet();
    QVERIFY(!port->requests.empty());
    QCOMPARE(rig.title(D::a), QStringLiteral("l1"));
    QCOMPARE(rig.title(D::b), QStringLiteral("l2"));
    QVERIFY(!rig.state().setPaused);
  }

  void aRefusedPlanPostsTheFailureAndTouchesNoDeck() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    port->failure = SetPlanFailed{QStringLiteral("no_fit"), QStringLiteral("No tracks fit the brief")};
    const auto owned = kavrel::app::test::plannedSetRig(port);
    NowNextRig& rig = *owned;
    rig.controller->catalog().replaceTracks(rig.songTracks({"l1", "l2"}));
    rig.clearLogs();
    rig.controller->playOrResumeSet();
    QCOMPARE(rig.notice(), QStringLiteral("Set plan failed: No tracks fit the brief (no_fit)"));
    QVERIFY(!rig.deck(D::a).isLoaded && !rig.state().autoDjOn);
    QVERIFY(!rig.logged("run_auto_set(1,120)"));
    QCOMPARE(rig.changed->count(), 1);
  }

  void stopCuesEveryLoadedDeckToItsStart() {
    NowNextRig rig;
    rig.load(D::a, QStringLiteral("a1"), true);
    rig.load(D::b, QStringLiteral("b1"), true);
    rig.load(D::c, QStringLiteral("c1"));
    rig.controller->seekDeck(D::c, 40);
    rig.controller->setAutoDjStatus(true, D::b, true);
    rig.controller->pauseSet();
    rig.clearLogs();
    rig.controller->stopSet();
    for (D d : {D::a, D::b, D::c}) {
      QVERIFY(!rig.deck(d).isPlaying);
      QCOMPARE(rig.deck(d).positionS, 0.0);
    }
    QVERIFY(rig.logged("cue(0,0,0)") && rig.logged("cue(1,0,0)") && rig.logged("cue(2,0,0)"));
    QVERIFY(rig.engineLog().find("cue(3,") == std::string::npos);
    QVERIFY(rig.logged("stop_auto_set()"));
    const KavrelControllerState& s = rig.state();
    QVERIFY(!s.autoDjOn && !s.setPaused && !s.autoMixInProgress && !s.pendingMixApproval && s.mixProgress == 0);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.releaseAllControls(1)")).size(), 1);
    QCOMPARE(rig.notice(), QStringLiteral("Set Stopped"));
    QCOMPARE(rig.controller->directorActivityLog().front().text, QStringLiteral("Stopped set and cued decks to start"));
  }

  void skipBack_data() {
    QTest::addColumn<int>("onAir");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("returned");
    QTest::newRow("early with history") << 0 << 3.0 << true << true;
    QTest::newRow("at 5 s with history") << 0 << 5.0 << true << true;
    QTest::newRow("late with history") << 0 << 12.0 << true << false;
    QTest::newRow("early without history") << 0 << 3.0 << false << false;
    QTest::newRow("deck B on air") << 1 << 2.0 << true << true;
  }
  // On the controller's own queue and played history.
  void skipBack() {
    QFETCH(int, onAir);
    QFETCH(double, position);
    QFETCH(bool, history);
    QFETCH(bool, returned);
    auto rig = kavrel::app::test::plannedSetRig(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>());
    KavrelController& c = *rig->controller;
    auto* planned = dynamic_cast<KavrelPlannedSetPort*>(c.neighbours().autoDj.get());
    QVERIFY(planned);
    const D deck = static_cast<D>(onAir);
    KavrelTrack current = rig->track(QStringLiteral("cur"));
    current.camelotKey = QStringLiteral("9A");
    c.loadTrack(deck, current);
    rig->confirmLoads();
    c.togglePlayPause(deck);
    c.setAutoDjStatus(false, deck, false);
    c.seekDeck(deck, position);
    if (history) planned->planner().playedHistory() = rig->tracks({"old", "prev"});  // "prev" in 8A
    c.enqueueTrackToPlannedSet(rig->track(QStringLiteral("s1")));
    rig->clearLogs();
    c.skipBackSet();
    const std::string index = std::to_string(onAir);
    QStringList queued;
    for (const KavrelPlannedSlot& slot : c.plannedSetQueue()) queued << slot.track.id;
    if (returned) {
      QCOMPARE(rig->title(deck), QStringLiteral("prev"));
      QVERIFY(rig->deck(deck).isPlaying);
      QCOMPARE(queued, (QStringList{"cur", "s1"}));
      QCOMPARE(c.playedSetHistory().size(), std::size_t{1});
      QCOMPARE(rig->notice(), QStringLiteral("Returned to prev title"));
      // The requeued slot has no reason or phase of its own and is scored after "prev".
      const KavrelPlannedSlot back = c.plannedSetQueue().front();
      QCOMPARE(back.slotId, QStringLiteral("cur_0"));
      QVERIFY(back.phaseLabel.isEmpty() && back.aiReason.isEmpty() && !back.locked && !back.blendBars);
      QCOMPARE(back.harmonicScore, std::optional<int>(92));
    } else {
      QCOMPARE(rig->title(deck), QStringLiteral("cur"));
      QCOMPARE(rig->deck(deck).positionS, 0.0);
      QVERIFY(rig->logged("seek(" + index + ",0)"));
      QCOMPARE(queued, QStringList{"s1"});
      QCOMPARE(c.playedSetHistory().size(), std::size_t(history ? 2 : 0));
      QCOMPARE(rig->notice(), QStringLiteral("Restarted cur title"));
    }
  }

  void skipBackWithoutATrackNamesTheDeck() {
    NowNextRig rig;
    rig.controller->skipBackSet();
    QCOMPARE(rig.notice(), QStringLiteral("Restarted Deck A"));
  }

  void skipNextPlays_data() {
    QTest::addColumn<bool>("planned");
    QTest::newRow("stopped on-air deck plays the slot") << true;
    QTest::newRow("empty queue plans first") << false;
  }
  // A stopped on-air deck plays the first slot itself.
  void skipNextPlays() {
    QFETCH(bool, planned);
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    port->count = 2;
    const auto owned = kavrel::app::test::plannedSetRig(port);
    NowNextRig& rig = *owned;
    rig.load(D::a, QStringLiteral("cur"));
    rig.controller->catalog().replaceTracks(rig.songTracks({"n1", "n2"}));
    if (planned) kavrel::app::test::seedPlannedSet(*rig.controller, rig.tracks({"n1", "n2"}));
    port->requests.clear();
    rig.controller->skipNextSet();
    QCOMPARE(port->requests.size(), std::size_t(planned ? 0 : 1));
    QCOMPARE(rig.title(D::a), QStringLiteral("n1"));
    QVERIFY(rig.deck(D::a).isPlaying);
    QCOMPARE(rig.slotIds(), QStringList{"n2"});
    QCOMPARE(rig.notice(), QStringLiteral("Playing n1 title on Deck A"));
  }

  // Over the application's planned set: the on-air deck plays, so skipping on mixes into the
  // first slot on the other deck and leaves the on-air track playing until the mix ends.
  void skipNextMixes() {
    QueuedSetRig r({"n1", "n2"});
    r.rig->controller->skipNextSet();
    QVERIFY(r.state().autoDjOn && r.state().autoMixInProgress);
    QCOMPARE(r.rig->title(D::a), QStringLiteral("cur"));
    QVERIFY(r.rig->deck(D::a).isPlaying);
    QCOMPARE(r.rig->title(D::b), QStringLiteral("n1"));
    QVERIFY(r.rig->deck(D::b).isPlaying);
    QVERIFY2(r.rig->notice().startsWith(QStringLiteral("Auto-Mixing (")) &&
                 r.rig->notice().contains(QStringLiteral(") → n1 title @ ")),
             qPrintable(r.rig->notice()));
    QCOMPARE(r.queueIds(), (QStringList{"n1", "n2"}));  // the slot leaves the queue when the mix ends
  }

  void skipNextWithNothingToPlanChangesNoDeck() {
    QueuedSetRig r({});
    r.rig->controller->skipNextSet();
    QCOMPARE(r.rig->title(D::a), QStringLiteral("cur"));
    QVERIFY(!r.state().autoMixInProgress);
    QVERIFY(!r.rig->deck(D::b).isLoaded);
  }

  void mixNowStartsTheAutonomousMix() {
    QueuedSetRig r({"n1"});
    r.rig->controller->pauseSet();
    r.rig->controller->clearStatusNotice();
    r.rig->controller->triggerAutoMixNow();
    QVERIFY(r.state().autoDjOn && r.state().autoMixInProgress && !r.state().setPaused);
    QCOMPARE(r.rig->title(D::b), QStringLiteral("n1"));
    QVERIFY(r.rig->deck(D::b).isPlaying);
    // The mix waits for its card to land, then names the DJ's move; the director log keeps the
    // planned cue.
    QCOMPARE(r.rig->notice(), QStringLiteral("n1 title is still loading on Deck B; the mix begins once it has loaded"));
    r.rig->confirmLoads();
    QCOMPARE(r.rig->notice(), QStringLiteral("Mix Now executed via EQ swap (Echo)"));
    QCOMPARE(r.state().mixMove, KavrelMixMove::eqSwap);
    QVERIFY(r.rig->controller->directorActivityLog().front().text.contains(QStringLiteral(": n1 title @ ")));
  }

  // A mix running when the DJ asks for it now is cut over at once: B goes on air with the slot,
  // A stops with its track in the played history, and the next slot waits on A.
  void mixNowDuringAMixCompletesIt() {
    QueuedSetRig r({"n1", "n2"});
    r.rig->load(D::b, QStringLiteral("other"));
    r.rig->controller->setAutoDjStatus(true, D::a, true);
    r.rig->controller->triggerAutoMixNow();
    QCOMPARE(r.rig->title(D::b), QStringLiteral("n1"));  // a stopped other track gives way
    QVERIFY(r.rig->deck(D::b).isPlaying);
    QCOMPARE(r.state().onAirDeck, D::b);
    QVERIFY(!r.rig->deck(D::a).isPlaying);
    QCOMPARE(r.rig->title(D::a), QStringLiteral("n2"));
    QCOMPARE(r.queueIds(), QStringList{"n2"});
    const std::vector<KavrelTrack> played = r.rig->controller->neighbours().autoDj->playedSetHistory();
    QCOMPARE(played.size(), std::size_t{1});
    QCOMPARE(played.front().id, QStringLiteral("cur"));
    QVERIFY(r.rig->logged("set_crossfader(1)"));
  }

  // After an automatic mix the DJ put the other deck on air by hand (its track playing, the
  // crossfader fully over, the set's next card stopped on the deck the auto-DJ last had on air).
  // MIX NOW blends from the deck the room hears into the card: the track on air is not reloaded.
  void mixNowGoesOutFromTheDeckTheRoomHears_data() {
    QTest::addColumn<int>("heard");
    QTest::newRow("A on air by hand") << int(D::a);
    QTest::newRow("B on air by hand") << int(D::b);
  }
  void mixNowGoesOutFromTheDeckTheRoomHears() {
    QFETCH(int, heard);
    const D onAir = static_cast<D>(heard), card = onAir == D::a ? D::b : D::a;
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    const auto owned = kavrel::app::test::plannedSetRig(port);
    NowNextRig& rig = *owned;
    rig.load(onAir, QStringLiteral("cur"), true);
    rig.load(card, QStringLiteral("n1"));
    rig.controller->enqueueTrackToPlannedSet(rig.track(QStringLiteral("n1")));
    QCOMPARE(rig.controller->mixer().setCrossfader(onAir == D::a ? 0.0 : 1.0), 0);
    rig.controller->setAutoDjStatus(false, card, false);  // where the last automatic mix ended
    rig.clearLogs();
    rig.controller->triggerAutoMixNow();
    QVERIFY(rig.state().autoMixInProgress && rig.state().autoDjOn);
    QCOMPARE(rig.state().onAirDeck, onAir);
    QCOMPARE(rig.title(onAir), QStringLiteral("cur"));
    QVERIFY(rig.deck(onAir).isPlaying);
    QCOMPARE(rig.title(card), QStringLiteral("n1"));
    QVERIFY(rig.deck(card).isPlaying);
    QVERIFY2(rig.engineLog().find("load_track_async(") == std::string::npos, rig.engineLog().c_str());
    QCOMPARE(rig.notice(), QStringLiteral("Mix Now executed via EQ swap (Echo)"));
    // The DJ's last crossfader move does not keep the AI from blending.
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.clearHumanOverrides")).size(), 1);
  }

  // The other deck plays another track: MIX NOW loads the card over it only when the room does not
  // hear it (its channel closed, or the crossfader closed on its side). While the room hears it,
  // no mix begins, nothing is loaded, the auto-DJ stays off and the status line says why.
  void mixNowNeverLoadsOverADeckTheRoomHears_data() {
    QTest::addColumn<double>("crossfader");
    QTest::addColumn<double>("otherFader");
    QTest::addColumn<bool>("mixes");
    QTest::newRow("both decks heard") << 0.5 << 1.0 << false;
    QTest::newRow("the other deck's channel closed") << 0.5 << 0.0 << true;
    QTest::newRow("the crossfader closed on it") << 0.0 << 1.0 << true;
  }
  void mixNowNeverLoadsOverADeckTheRoomHears() {
    QFETCH(double, crossfader);
    QFETCH(double, otherFader);
    QFETCH(bool, mixes);
    QueuedSetRig r({"n1"});
    NowNextRig& rig = *r.rig;
    rig.load(D::b, QStringLiteral("other"), true);
    QCOMPARE(rig.controller->mixer().setCrossfader(crossfader), 0);
    QCOMPARE(rig.controller->mixer().setFader(D::b, otherFader), 0);
    rig.clearLogs();
    rig.controller->triggerAutoMixNow();
    QCOMPARE(r.state().autoMixInProgress, mixes);
    QCOMPARE(r.state().autoDjOn, mixes);
    QCOMPARE(rig.title(D::a), QStringLiteral("cur"));
    QVERIFY(rig.deck(D::a).isPlaying);
    const bool loaded = rig.engineLog().find("load_track_async(") != std::string::npos;
    QCOMPARE(loaded, mixes);
    if (mixes) {
      QCOMPARE(r.state().onAirDeck, D::a);
      QCOMPARE(rig.title(D::b), QStringLiteral("n1"));
    } else {
      QCOMPARE(rig.title(D::b), QStringLiteral("other"));
      QVERIFY(rig.deck(D::b).isPlaying);
      QVERIFY2(rig.notice().contains(QStringLiteral(" is on air: n1 title is not loaded over it (stop Deck ")),
               qPrintable(rig.notice()));
      QCOMPARE(r.queueIds(), QStringList{"n1"});
      QVERIFY(rig.fakes->callsOf(QStringLiteral("director.clearHumanOverrides")).isEmpty());
    }
  }

  // A DJ controller's crossfader and channel faders reach the engine through the hardware bridge,
  // past the app's mixer: the deck the room hears is the one the engine's mix gives the master.
  // After a take-back on the controller (B started, the crossfader over to B, A stopped) MIX NOW
  // mixes from B into the card on A and AUTO on sets the crossfader again where the engine has it;
  // a channel the controller closed is not mixed into with the AI actions off.
  void aDjControllersMovesDecideTheDeckHeard() {
    for (const bool autoOn : {false, true}) {
      QueuedSetRig r({"n1"});
      NowNextRig& rig = *r.rig;
      QCOMPARE(rig.controller->mixer().setCrossfader(0.0), 0);
      rig.load(D::b, QStringLiteral("own"), true);
      rig.mix.moveCrossfader(1.0);
      rig.controller->togglePlayPause(D::a);
      rig.clearLogs();
      if (autoOn) {
        rig.controller->toggleAutoDj();
        QVERIFY2(rig.logged("set_crossfader(1)") && !rig.logged("set_crossfader(0)"), rig.engineLog().c_str());
        QCOMPARE(r.state().onAirDeck, D::b);
        continue;
      }
      rig.controller->triggerAutoMixNow();
      QVERIFY2(r.state().autoMixInProgress, qPrintable(rig.notice()));
      QCOMPARE(r.state().onAirDeck, D::b);
      QCOMPARE(rig.title(D::b), QStringLiteral("own"));
      QVERIFY(rig.deck(D::b).isPlaying);
      QCOMPARE(rig.title(D::a), QStringLiteral("n1"));
    }

    QueuedSetRig r({"n1"});
    NowNextRig& rig = *r.rig;
    rig.controller->setAiActionLevel(KavrelAiActionLevel::off);
    QCOMPARE(rig.controller->mixer().setCrossfader(0.0), 0);
    rig.load(D::b, QStringLiteral("n1"));
    rig.mix.moveChannelFader(1, 0.0);
    rig.controller->triggerAutoMixNow();
    QVERIFY(!r.state().autoMixInProgress && !r.state().autoDjOn);
    QCOMPARE(rig.notice(), QStringLiteral("Deck B is not heard: n1 title is not mixed in (its channel fader is closed); "
                                          "Deck A stays on air"));
    QCOMPARE(rig.controller->mixer().requested(D::b).fader, 1.0);
  }

  // PFL on a card loads it onto the deck beside the one the room hears (whichever deck the set last
  // had on air), and never over a deck the room hears.
  void preListeningACardNeverCutsTheDeckOnAir() {
    QueuedSetRig r({"n1"});
    NowNextRig& rig = *r.rig;
    QCOMPARE(rig.controller->mixer().setCrossfader(0.0), 0);
    rig.controller->setAutoDjStatus(false, D::b, false);
    rig.controller->auditionSlotPfl(0);
    QCOMPARE(rig.title(D::a), QStringLiteral("cur"));
    QVERIFY(rig.deck(D::a).isPlaying);
    QCOMPARE(rig.title(D::b), QStringLiteral("n1"));
    QCOMPARE(rig.notice(), QStringLiteral("PFL Cueing #1 n1 title on Deck B"));

    rig.load(D::b, QStringLiteral("other"), true);
    QCOMPARE(rig.controller->mixer().setCrossfader(0.5), 0);
    rig.clearLogs();
    rig.controller->auditionSlotPfl(0);
    QCOMPARE(rig.title(D::a), QStringLiteral("cur"));
    QCOMPARE(rig.title(D::b), QStringLiteral("other"));
    QVERIFY(rig.engineLog().find("load_track_async(") == std::string::npos);
    QVERIFY2(rig.notice().contains(QStringLiteral(" is on air: n1 title is not loaded over it (stop Deck ")), qPrintable(rig.notice()));
  }

  void mixNowWithoutSlotsMovesTheCrossfaderOnly() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    port->failure = SetPlanFailed{QStringLiteral("no_fit"), QStringLiteral("nothing")};
    const auto owned = kavrel::app::test::plannedSetRig(port);
    NowNextRig& rig = *owned;
    rig.controller->catalog().replaceTracks(rig.songTracks({"l1"}));
    rig.load(D::a, QStringLiteral("cur"), true);
    rig.load(D::b, QStringLiteral("other"));
    rig.controller->setAutoDjStatus(false, D::a, true);
    rig.clearLogs();
    rig.controller->triggerAutoMixNow();
    QCOMPARE(rig.title(D::b), QStringLiteral("other"));
    QVERIFY(rig.deck(D::b).isPlaying);
    QVERIFY(rig.logged("set_crossfader(1)"));
    QCOMPARE(rig.fakes->transitionPlans, 1);
    QCOMPARE(rig.state().onAirDeck, D::a);  // nothing was mixed in: the set stays where it was
    QCOMPARE(rig.notice(), QStringLiteral("Mix Now executed via EQ swap (Echo)"));
  }

  void autoDjOnAndOff() {
    NowNextRig rig;
    rig.load(D::b, QStringLiteral("b1"));  // the only loaded deck: the one the co-pilot hears
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    coPilot.storeMode(AssistanceMode::coPilot);
    rig.controller->pauseSet();
    rig.controller->toggleAutoDjHold();
    rig.clearLogs();
    rig.controller->toggleAutoDj();
    const KavrelControllerState& s = rig.state();
    QVERIFY(s.autoDjOn && !s.setPaused && !s.autoDjHold);
    QCOMPARE(s.onAirDeck, D::b);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.")),
             (QStringList{"director.clearHumanOverrides", "director.syncHardwareBoothFeedback"}));
    QCOMPARE(coPilot.mode, AssistanceMode::fullAi);
    QVERIFY(rig.logged("set_crossfader(0.5)") && rig.logged("run_auto_set(1,120)"));
    QCOMPARE(rig.changed->count(), 1);

    rig.controller->setAutoDjStatus(true, D::b, true);
    rig.load(D::c, QStringLiteral("c1"), true);  // heard most, but neither A nor B: the on-air deck stays
    QCOMPARE(coPilot.resolveOnAirDeckId(), std::optional<KavrelDeckId>(D::c));
    rig.clearLogs();
    rig.controller->toggleAutoDj();
    QVERIFY(!s.autoDjOn && !s.autoMixInProgress);
    QCOMPARE(rig.fakes->calls, (QStringList{"director.releaseAllControls(0)", "director.syncHardwareBoothFeedback"}));
    QCOMPARE(coPilot.mode, AssistanceMode::coPilot);
    QVERIFY(rig.logged("stop_auto_set()"));
    rig.controller->toggleAutoDj();
    QCOMPARE(s.onAirDeck, D::b);
  }

  // Turning the auto-DJ on over an empty queue plans the set from the library.
  void autoDjOnPlansAnEmptyQueue() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    const auto owned = kavrel::app::test::plannedSetRig(port);
    NowNextRig& rig = *owned;
    rig.controller->catalog().replaceTracks(rig.songTracks({"l1", "l2"}));
    rig.load(D::b, QStringLiteral("b1"), true);
    rig.controller->toggleAutoDj();
    QVERIFY(rig.state().autoDjOn);
    QVERIFY(!port->requests.empty());
    QCOMPARE(rig.slotIds(), (QStringList{"l1", "l2"}));
  }

  void takeoverHandsToTheAiAndBack() {
    NowNextRig rig;
    rig.load(D::b, QStringLiteral("b1"));  // the only loaded deck: the one the co-pilot hears
    rig.controller->pauseSet();
    rig.clearLogs();
    rig.controller->triggerSeamlessAiTakeover();
    QVERIFY(rig.state().autoDjOn && !rig.state().setPaused);
    QVERIFY(rig.deck(D::b).isPlaying);
    QVERIFY(rig.logged("play_pause(1,1)") && rig.logged("run_auto_set(1,120)"));
    QCOMPARE(rig.notice(), QStringLiteral("AI DJ Takeover Engaged (Deck B) — touch faders or press Manual anytime"));
    QCOMPARE(rig.fakes->transitionPlans, 1);
    QCOMPARE(rig.changed->count(), 1);

    rig.clearLogs();
    rig.controller->triggerSeamlessAiTakeover();
    QVERIFY(!rig.state().autoDjOn);
    QVERIFY(rig.deck(D::b).isPlaying);
    QVERIFY(rig.logged("stop_auto_set()"));
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.releaseAllControls(0)")).size(), 1);
    QCOMPARE(rig.notice(),
             QStringLiteral("Manual Control Active — press Takeover or Smart Fader anytime to hand back to AI DJ"));

    // A mix running without the auto-DJ also goes back to the DJ, and stops.
    rig.controller->setAutoDjStatus(false, D::b, true);
    rig.controller->triggerSeamlessAiTakeover();
    QVERIFY(!rig.state().autoDjOn && !rig.state().autoMixInProgress);
  }

  void holdAndDropSwapTexts() {
    NowNextRig rig;
    rig.controller->toggleAutoDjHold();
    QVERIFY(rig.state().autoDjHold);
    QCOMPARE(rig.notice(), QStringLiteral("Auto DJ Held on Current Phrase"));
    rig.controller->toggleAutoDjHold();
    QCOMPARE(rig.notice(), QStringLiteral("Auto DJ Hold Released"));

    rig.clearLogs();
    rig.controller->toggleDropSwap();
    QVERIFY(rig.state().dropSwapArmed);
    QCOMPARE(rig.state().mixMove, KavrelMixMove::dropSwap);
    QVERIFY(rig.fakes->calls.isEmpty());
    QCOMPARE(rig.fakes->transitionPlans, 1);
    QCOMPARE(rig.notice(), QStringLiteral("Drop Swap armed for upcoming build"));
    rig.controller->toggleDropSwap();
    QVERIFY(!rig.state().dropSwapArmed);
    QCOMPARE(rig.notice(), QStringLiteral("Drop Swap disarmed"));
    QCOMPARE(rig.changed->count(), 2);
  }

  void liveMashup_data() {
    QTest::addColumn<bool>("aPlays");
    QTest::addColumn<bool>("bPlays");
    QTest::addColumn<int>("lead");
    QTest::newRow("A plays: B joins") << true << false << 0;
    QTest::newRow("B plays: A joins") << false << true << 1;
    QTest::newRow("both play: A leads") << true << true << 0;
  }
  void liveMashup() {
    QFETCH(bool, aPlays);
    QFETCH(bool, bPlays);
    QFETCH(int, lead);
    NowNextRig rig;
    rig.load(D::a, QStringLiteral("a1"), aPlays);
    rig.load(D::b, QStringLiteral("b1"), bPlays);
    rig.controller->toggleStemMute(D::a, KavrelStemRole::drums);
    rig.controller->toggleStemMute(D::b, KavrelStemRole::vocals);
    rig.clearLogs();
    rig.controller->triggerLiveMashup();
    const D leadDeck = static_cast<D>(lead);
    const D partner = lead == 0 ? D::b : D::a;
    QVERIFY(rig.deck(partner).isPlaying);
    const std::array<double, 4> leadGains{0.15, 1.0, 1.0, 1.0};
    const std::array<double, 4> partnerGains{1.0, 0.2, 0.2, 0.2};
    for (int stem = 0; stem < 4; ++stem) {
      QCOMPARE(rig.deck(leadDeck).stemGains[stem], leadGains[stem]);
      QCOMPARE(rig.deck(partner).stemGains[stem], partnerGains[stem]);
      QVERIFY(!rig.deck(leadDeck).stemMuted[stem] && !rig.deck(partner).stemMuted[stem]);
      QVERIFY2(rig.logged("set_stem_gain(" + std::to_string(lead) + "," + std::to_string(stem) + "," +
                          QString::number(leadGains[stem]).toStdString() + ")"),
               rig.engineLog().c_str());
      QVERIFY(rig.logged("set_stem_gain(" + std::to_string(deckIndex(partner)) + "," + std::to_string(stem) + "," +
                         QString::number(partnerGains[stem]).toStdString() + ")"));
    }
    QVERIFY(rig.logged("set_crossfader(0.5)"));
    QCOMPARE(rig.notice(), QStringLiteral("Live Harmonic Mashup Active"));
    QCOMPARE(rig.changed->count(), 1);
  }

  void aiActionLevelSetsTheLayersAndTheEngine_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("released");
    QTest::newRow("off") << 0 << 0 << true;
    QTest::newRow("subtle") << 1 << 0b10010 << false;
    QTest::newRow("balanced") << 2 << 0b10111 << false;
    QTest::newRow("wild") << 3 << 0b11111 << false;
  }
  void aiActionLevelSetsTheLayersAndTheEngine() {
    QFETCH(int, level);
    QFETCH(int, mask);
    QFETCH(bool, released);
    NowNextRig rig;
    rig.controller->setAiActionLevel(static_cast<KavrelAiActionLevel>(level));
    QCOMPARE(static_cast<int>(rig.state().aiActionLevel), level);
    int layers = 0;
    for (std::size_t i = 0; i < 5; ++i)
      if (rig.state().aiPerformerLayers[i]) layers |= 1 << i;
    QCOMPARE(layers, mask);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.syncAiLayerAudioEngine")).size(), 1);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.releaseAllControls(1)")).size(), released ? 1 : 0);
  }
};

}  // namespace set_actions_test

using set_actions_test::SetActionsTest;
KAVREL_TEST_SUITE(SetActionsTest)
#include "set_actions_test.moc"
