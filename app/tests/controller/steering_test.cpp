// Steering a running set: room steering of the planned queue, the instant live moves on the
// on-air deck, the next-picks ranking and the online director's refresh.
#include <QtTest>

#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using D = KavrelDeckId;

namespace steering_test {

// Sets only what these tests vary, the energy and the lock; the other fields keep their defaults.
KavrelPlannedSlot planOf(double energy, bool locked = false) {
  KavrelPlannedSlot s;
  s.energy = energy;
  s.locked = locked;
  return s;
}

QStringList queueIds(const ControllerRig& rig) { return kavrel::app::test::plannedIds(*rig.controller); }

// The slots cover four ways of steering a set: reordering the planned queue, acting on the loaded
// deck at once, ranking the next picks and asking the online director again. Each reads back what
// the booth would see, namely the queue order, the notice and the director log, whose newest entry
// is at the front. The two slots that need a plan pass a scripted port into the rig, so no real
// planner is called.
class SteeringTest : public QObject {
  Q_OBJECT
 private slots:
  void roomSteeringOrdersTheQueueLockedFirstAndLogsEveryMode() {
    ControllerRig rig("mix_full", kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
    kavrel::app::test::seedPlannedSet(
        *rig.controller,
        {rig.track(QStringLiteral("b120"), 120), rig.track(QStringLiteral("lock"), 124), rig.track(QStringLiteral("b100"), 100),
         rig.track(QStringLiteral("b130"), 130)},
        {{"b120", planOf(0.6)}, {"lock", planOf(0.1, true)}, {"b100", planOf(0.62)}, {"b130", planOf(0.6)}});
    // Five stars make b100 the floor filler that RESCUE looks for; the other tracks get no rating
    // here.
    rig.controller->catalog().setCatalogRating(QStringLiteral("b100"), 5);
    struct Row {
      const char* mode;
      const char* order;
      const char* logged;
    };
    // The queue is not seeded again between rows, so each mode starts from the order the row above
    // left. The locked track leads throughout, even with the lowest energy, 0.1. LIFT puts b130
    // before b120, which has the same 0.6, and b100 last despite its 0.62; RESCUE pulls b100 up
    // behind the lock and leaves the other two in order. An unknown mode changes no order but is
    // still logged.
    const std::vector<Row> rows{
        {"lift", "lock,b130,b120,b100", "LIFT"},
        {"Deeper", "lock,b130,b120,b100", "DEEPER"},
        {"RESCUE", "lock,b100,b130,b120", "RESCUE"},
        {"sideways", "lock,b100,b130,b120", "SIDEWAYS"},
    };
    for (const Row& row : rows) {
      // The modes come in mixed case on purpose: matching ignores case, and the log line always
      // shows capitals.
      rig.controller->steerRoom(QString::fromLatin1(row.mode));
      QCOMPARE(queueIds(rig).join(','), QString::fromLatin1(row.order));
      const KavrelDirectorLogEntry& entry = rig.state().directorActivityLog.front();
      QCOMPARE(entry.source, QStringLiteral("Booth Steer"));
      QCOMPARE(entry.text, QStringLiteral("Triggered room steering: ") + QString::fromLatin1(row.logged));
    }
    // The unknown mode left the RESCUE line and move standing.
    QCOMPARE(rig.notice(), QStringLiteral("Room Steer: RESCUE 🔥 (5★ floor filler queued next via Drop Swap)"));
    QCOMPARE(rig.state().mixMove, KavrelMixMove::dropSwap);
    // HOLD sets the auto-DJ hold without toggling; CLOSE arms the closing blend.
    rig.controller->steerRoom(QStringLiteral("hold"));
    rig.controller->steerRoom(QStringLiteral("HOLD"));
    QVERIFY(rig.state().autoDjHold);
    rig.controller->steerRoom(QStringLiteral("close"));
    QVERIFY(rig.state().closingBlendArmed);
    // The move was still dropSwap when checked after the table, so phraseBlend shows that the
    // later steering replaced it.
    QCOMPARE(rig.state().mixMove, KavrelMixMove::phraseBlend);
  }

  void liveMovesGoThroughTheDeckActions() {
    ControllerRig rig;
    // Nothing loaded: the loop is refused and the move leaves no trace but the transport's error.
    const std::size_t logBefore = rig.state().directorActivityLog.size();
    rig.controller->triggerInstantLiveMove(QStringLiteral("LOOP"));
    QCOMPARE(rig.state().directorActivityLog.size(), logBefore);
    QVERIFY(!rig.notice().startsWith(QStringLiteral("AI Live Move")));

    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("air")));
    // The lower-case word is accepted, and the log repeats it as the caller wrote it, unlike room
    // steering, which logs capitals.
    rig.controller->triggerInstantLiveMove(QStringLiteral("loop"));
    QCOMPARE(rig.notice(), QStringLiteral("AI Live Move: 4-Beat Loop toggle requested on Deck A"));
    QCOMPARE(rig.state().directorActivityLog.front().text, QStringLiteral("Requested live move: loop"));
    QCOMPARE(rig.state().directorActivityLog.front().source, QStringLiteral("SetDirector"));

    // The echo throw keeps the slot's on/off state.
    const bool wasOn = rig.deck(D::a).fx[0].enabled;
    rig.controller->triggerInstantLiveMove(QStringLiteral("THROW"));
    const KavrelFxSlot& fx = rig.deck(D::a).fx[0];
    QCOMPARE(fx.enabled, wasOn);
    QCOMPARE(fx.type, KavrelFxType::echo);
    QCOMPARE(fx.wetDry, 0.45);
    QCOMPARE(rig.notice(), QStringLiteral("AI Live Move: 2-Beat Synced Echo Throw on Deck A"));
    // A word that is no known move is logged as it came, but the notice from the echo throw stays
    // in place.
    rig.controller->triggerInstantLiveMove(QStringLiteral("spin it"));
    QCOMPARE(rig.state().directorActivityLog.front().text, QStringLiteral("Executed live move: spin it"));
    QCOMPARE(rig.notice(), QStringLiteral("AI Live Move: 2-Beat Synced Echo Throw on Deck A"));
  }

  // Deck A's track, 124 BPM in 8A, is the reference and never appears among its own picks. The
  // scores noted beside the tracks give the order: 88, 50, 40, 40, where lower and starred tie and
  // come out in catalog order.
  void nextPicksRankAgainstDeckA() {
    ControllerRig rig;
    const KavrelTrack ref = rig.song(QStringLiteral("ref"), 124, QStringLiteral("8A"));
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{
        ref,
        rig.song(QStringLiteral("half"), 124.5, QStringLiteral("9A")),   // 50 + 38
        rig.song(QStringLiteral("wheel"), 130, QStringLiteral("7A")),    // 50
        rig.song(QStringLiteral("lower"), 124, QStringLiteral("9a")),    // 40, a letter of another case
        rig.song(QStringLiteral("starred"), 127, QStringLiteral("3B")),  // 25 + 15, a clashing key
    });
    rig.controller->catalog().setCatalogRating(QStringLiteral("starred"), 3);
    rig.controller->loadTrack(D::a, ref);
    // Ranks anew on each call, so the second comparison sees the changed filters.
    auto ids = [&] {
      QStringList out;
      for (const KavrelTrack& t : rig.controller->rankedNextPicks()) out << t.id;
      return out.join(',');
    };
    QCOMPARE(ids(), QStringLiteral("half,wheel"));
    // With the second filter off, the two tracks it held back return behind the others: 9a, which
    // is not taken as a match for 9A, and the clashing 3B.
    rig.controller->setNextPicksFilters(std::nullopt, false);
    QCOMPARE(ids(), QStringLiteral("half,wheel,lower,starred"));
  }

  void theOnlineRefreshPlansAfterTheCallReturns() {
    // The test keeps its own share of the port that the rig plans through, so it can read the
    // requests that arrive there.
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    ControllerRig rig("mix_full", kavrel::app::test::withPlannedSet(port));
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{rig.song(QStringLiteral("s1")), rig.song(QStringLiteral("s2"))});
    // Drops whatever filling the catalog may have asked for, so that the one request counted below
    // belongs to the refresh.
    port->requests.clear();
    rig.controller->requestOnlineDirectorRefresh();
    QVERIFY(port->requests.empty());
    // The refresh leaves its work for later, so nothing has arrived right after the call.
    // QTRY_COMPARE runs the event loop while it waits, which lets the request go out; a plain
    // QCOMPARE would fail here.
    QTRY_COMPARE(port->requests.size(), std::size_t{1});
    QCOMPARE(queueIds(rig), (QStringList{"s1", "s2"}));
  }
};

}  // namespace steering_test

using namespace steering_test;
KAVREL_TEST_SUITE(SteeringTest)
#include "steering_test.moc"
