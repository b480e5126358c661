// The application's planned set: a controller built with the planned-set factory plans into its
// own queue (the stand-in holds none of it), the set transport plays from that queue, and each
// plan's outcome reaches the status line and the director log; once over the engine's own set
// planner.
#include <QtTest>

#include <algorithm>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "ffi/set_plan_port.h"
#include "now_next_rig.h"
#include "real_engine_loader.h"
#include "scripted_set_plan_port.h"

using namespace kavrel::app;
using kavrel::app::test::NowNextRig;
using kavrel::app::test::plannedSetRig;
using kavrel::app::test::songs;
using kavrel::app::test::ScriptedSetPlanPort;
using D = KavrelDeckId;

namespace planned_set_test {

// An AI-set crate scope that admits the tracks of `members` only.
class ScopedCrates final : public CratesPort {
 public:
  QStringList members;
  std::optional<QString> activeCrateId() const override { return std::nullopt; }
  int changeCounter() const override { return 0; }
  std::vector<KavrelTrack> tracksInCrate(const QString&, const std::vector<KavrelTrack>&) override { return {}; }
  std::shared_ptr<void> onChanged(std::function<void()>) override { return {}; }
  SharedTrackList aiSetCandidatePool(const SharedTrackList& pool) override {
    std::vector<KavrelTrack> out;
    for (const KavrelTrack& t : *pool)
      if (members.contains(t.id)) out.push_back(t);
    return std::make_shared<const std::vector<KavrelTrack>>(std::move(out));
  }
  std::optional<QString> aiSetScopeLabel() const override { return QStringLiteral("Warm Crate"); }
};

QStringList queueIds(const KavrelController& c) {
  QStringList ids;
  for (const KavrelPlannedSlot& s : c.plannedSetQueue()) ids << s.track.id;
  return ids;
}

QString lastSetDirectorLine(const KavrelController& c) {
  for (const KavrelDirectorLogEntry& e : c.directorActivityLog())
    if (e.source == QLatin1String("SetDirector")) return e.text;
  return {};
}

class PlannedSetTest : public QObject {
  Q_OBJECT
 private slots:
  void planAndPlayFromTheControllersQueue() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    c.catalog().replaceTracks(songs(6));
    c.planFreshSet();
    const QString planned = QStringLiteral("Set planned: 4 tracks · 0 keys estimated · 0 left out");
    QCOMPARE(rig->notice(), planned);
    QCOMPARE(lastSetDirectorLine(c), planned);
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QCOMPARE(queue.size(), std::size_t(4));
    QCOMPARE(queue[1].phaseLabel, QStringLiteral("Warm-Up"));
    QCOMPARE(queue[1].aiReason, QStringLiteral("Fits energy target"));
    QCOMPARE(queue[1].harmonicScore, std::optional<int>(100));
    // The fresh set refreshes the transition plan.
    QCOMPARE(rig->fakes->transitionPlans, 1);

    // The set starts from that queue: the first slot on air on A, the second cued on B.
    const QStringList ids = queueIds(c);
    c.playOrResumeSet();
    QCOMPARE(rig->title(D::a), ids[0]);
    QCOMPARE(rig->title(D::b), ids[1]);
    // The rest stays queued, refilled below four slots.
    QCOMPARE(queueIds(c).mid(0, 3), ids.mid(1));
    QVERIFY(queueIds(c).size() >= 4);
  }

  // A large library's fresh plan is made on a worker: until it lands the queue stays empty and a
  // status text set meanwhile stays; the plan that lands is the one made at once, and it is told.
  void aLargeLibrarysPlanLandsFromAWorker() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    c.catalog().replaceTracks(songs(700));
    rig->clearLogs();
    c.neighbours().startup->planFreshSetInBackground(false);
    QVERIFY(c.plannedSetQueue().empty());
    // A status text set after the plan was asked for.
    c.toggleOnlineDirector();
    const QString ready = rig->notice();
    const qsizetype told = rig->changed->count();
    QTRY_VERIFY(!c.plannedSetQueue().empty());
    QCOMPARE(rig->notice(), ready);
    QCOMPARE(lastSetDirectorLine(c), QStringLiteral("Set planned: 4 tracks · 0 keys estimated · 0 left out"));
    QCOMPARE(rig->fakes->transitionPlans, 1);
    QVERIFY(rig->changed->count() > told);
    const std::vector<KavrelPlannedSlot> landed = c.plannedSetQueue();
    c.neighbours().startup->planFreshSet(false);
    QVERIFY(c.plannedSetQueue() == landed);
  }

  // The DJ changes the queue while a large library's plan is made on a worker: the plan made
  // from the queue as it was is not taken in, and the set is planned again from the queue as it
  // is now, the slot the DJ locked kept in its place.
  void aQueueChangedWhileItsPlanIsMadeIsPlannedAgain() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    const std::vector<KavrelTrack> library = songs(700);
    c.catalog().replaceTracks(library);
    const std::int64_t seed = c.setPlanner().seed;
    // Asked for by the DJ: the seed moves on once.
    c.neighbours().startup->planFreshSetInBackground(true);
    // The worker's plan lands through the event loop, after these.
    c.enqueueTrackToPlannedSet(library[650]);
    c.toggleLockSlot(0);
    QTRY_VERIFY(c.plannedSetQueue().size() > 1);
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QCOMPARE(queue.front().track.id, library[650].id);
    QVERIFY(queue.front().locked);
    QCOMPARE(port->requests.size(), std::size_t(2));
    QCOMPARE(port->requests.front().seed, seed + 1);
    QCOMPARE(port->requests.back().seed, seed + 1);
    QVERIFY(lastSetDirectorLine(c).startsWith(QStringLiteral("Set planned: ")));
    // Nothing else is planned after that.
    QTest::qWait(100);
    QCOMPARE(port->requests.size(), std::size_t(2));
    QVERIFY(c.plannedSetQueue() == queue);
  }

  void lockedSlotsSurviveAnExplicitReplan() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    c.catalog().replaceTracks(songs(6));
    c.planFreshSet();
    c.toggleLockSlot(0);
    const KavrelPlannedSlot locked = c.plannedSetQueue().front();
    QVERIFY(locked.locked);
    const std::int64_t seed = c.setPlanner().seed;
    c.planFreshSet();
    QCOMPARE(c.setPlanner().seed, seed + 1);
    QCOMPARE(port->requests.back().seed, seed + 1);
    QCOMPARE(c.plannedSetQueue().front().slotId, locked.slotId);
    QVERIFY(c.plannedSetQueue().front().locked);
  }

  // The plan draws from the AI-set crate scope only.
  void planUsesTheCrateScope() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto crates = std::make_shared<ScopedCrates>();
    crates->members = {QStringLiteral("t5"), QStringLiteral("t6")};
    auto rig = std::make_unique<NowNextRig>(0, [&](KavrelControllerOptions& o) {
      usePlannedSet(o, port);
      o.neighbours.crates = crates;
    });
    KavrelController& c = *rig->controller;
    c.catalog().replaceTracks(songs(8));
    c.planFreshSet();
    QStringList sent;
    for (const SetPlanTrack& t : port->requests.back().tracks) sent << t.id;
    sent.sort();
    QCOMPARE(sent, (QStringList{"t5", "t6"}));
    QCOMPARE(queueIds(c).size(), 2);
  }

  // The next set plans on from the track on air: it starts there, keeps it out of the new slots
  // and keeps the rest of the queue's locks.
  void nextSetStartsFromTheTrackOnAir() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    c.catalog().replaceTracks(songs(8));
    c.planFreshSet();
    rig->load(D::a, QStringLiteral("t2"), true);
    c.planNextSet();
    const SetPlanRequest& sent = port->requests.back();
    QCOMPARE(sent.startTrackId, std::optional<QString>(QStringLiteral("t2")));
    QVERIFY(sent.exclude.contains(QStringLiteral("t2")));
    QCOMPARE(c.directorActivityLog().front().text, QStringLiteral("Set planned: 4 tracks · 0 keys estimated · 0 left out"));
    QVERIFY(!queueIds(c).contains(QStringLiteral("t2")));
    // The plan that worked re-cued the idle standby deck with its first slot.
    QVERIFY(c.deck(D::b).track);
    QCOMPARE(c.deck(D::b).track->id, queueIds(c).front());
  }

  // A failed plan keeps the queue, is the start's answer, and a slot queued by hand lifts it.
  void failureBlocksTheStartUntilATrackIsQueued() {
    auto port = std::make_shared<ScriptedSetPlanPort>();
    port->failure = SetPlanFailed{QStringLiteral("E_PLANNER"), QStringLiteral("no route")};
    auto rig = plannedSetRig(port);
    KavrelController& c = *rig->controller;
    c.catalog().replaceTracks(songs(3));
    const QString failed = QStringLiteral("Set plan failed: no route (E_PLANNER)");
    c.playOrResumeSet();
    QCOMPARE(rig->notice(), failed);
    QCOMPARE(lastSetDirectorLine(c), failed);
    QVERIFY(!rig->deck(D::a).track);
    QVERIFY(c.plannedSetQueue().empty());

    c.enqueueTrackToPlannedSet(songs(3)[2]);
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QCOMPARE(queue.size(), std::size_t(1));
    QCOMPARE(queue[0].aiReason, QStringLiteral("Your pick"));
    QVERIFY(!c.setPlanner().lastFailure());
  }

  void realPlannerFillsTheControllersQueue() {
    auto rig = plannedSetRig(std::make_shared<NativeSetPlanPort>(test::realEngineLoader()));
    KavrelController& c = *rig->controller;
    static const char* const keys[] = {"8A", "9A", "9B", "10A", "3B", "4A", "11B", "12A"};
    std::vector<KavrelTrack> library = songs(60);
    for (std::size_t n = 0; n < library.size(); ++n) {
      library[n].bpm = 118 + static_cast<double>(n % 18);
      library[n].camelotKey = QString::fromLatin1(keys[n % 8]);
    }
    c.catalog().replaceTracks(library);
    c.setPlanner().seed = 11;
    c.neighbours().startup->planFreshSet(false);
    QVERIFY2(rig->notice().startsWith(QStringLiteral("Set planned: ")), qPrintable(rig->notice()));
    QCOMPARE(lastSetDirectorLine(c), rig->notice());
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QVERIFY(queue.size() > 2);
    QVERIFY(std::all_of(queue.begin(), queue.end(), [](const KavrelPlannedSlot& s) { return !s.phaseLabel.isEmpty(); }));
    QVERIFY(std::all_of(queue.begin() + 1, queue.end(), [](const KavrelPlannedSlot& s) { return s.harmonicScore.has_value(); }));
    QVERIFY(!c.neighbours().startup->plannedQueueEmpty());
  }

  // Swapping a slot for the library's best harmonic follow-up: a queue given as "id:key" slots,
  // a library of candidates, the slot swapped and what it then holds (an empty id: unchanged).
  void swapForAHarmonicAlternative_data() {
    QTest::addColumn<QStringList>("queue");
    QTest::addColumn<QStringList>("library");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("score");  // -1: not looked at
    // The first slot follows its own key, not the track on air (in 2B).
    QTest::newRow("first slot") << QStringList{"q0:8A"} << QStringList{"q0:8A", "far:3A", "near:9A"} << 0 << "near" << 92;
    QTest::newRow("equal scores in library order")
        << QStringList{"q0:8A", "q1:5A"} << QStringList{"q1:5A", "a:9A", "b:7A", "c:8B"} << 1 << "a" << 92;
    // One step across the wheel and two along it score the same; three steps less.
    QTest::newRow("by wheel distance")
        << QStringList{"q0:8A", "q1:1A"} << QStringList{"f:11A", "q1:1A", "d:9B", "e:10A"} << 1 << "d" << -1;
    QTest::newRow("only its own track") << QStringList{"q0:8A"} << QStringList{"q0:8A"} << 0 << "" << -1;
  }
  void swapForAHarmonicAlternative() {
    QFETCH(QStringList, queue);
    QFETCH(QStringList, library);
    QFETCH(int, index);
    QFETCH(QString, chosen);
    QFETCH(int, score);
    auto rig = plannedSetRig(std::make_shared<ScriptedSetPlanPort>());
    KavrelController& c = *rig->controller;
    auto made = [&](const QString& spec) {
      KavrelTrack t = rig->track(spec.section(QLatin1Char(':'), 0, 0));
      t.camelotKey = spec.section(QLatin1Char(':'), 1, 1);
      return t;
    };
    KavrelTrack onAir = made(QStringLiteral("onair:2B"));
    c.loadTrack(D::a, onAir);
    std::vector<KavrelTrack> tracks;
    for (const QString& t : library) tracks.push_back(made(t));
    c.catalog().replaceTracks(tracks);
    for (const QString& t : queue) c.enqueueTrackToPlannedSet(made(t));
    c.clearStatusNotice();
    const std::vector<KavrelPlannedSlot> before = c.plannedSetQueue();

    c.swapSlotWithAlternative(index);
    const std::vector<KavrelPlannedSlot> after = c.plannedSetQueue();
    QCOMPARE(after.size(), before.size());
    const KavrelPlannedSlot& slot = after[static_cast<std::size_t>(index)];
    if (chosen.isEmpty()) {
      QCOMPARE(slot.track.id, before[static_cast<std::size_t>(index)].track.id);
      QCOMPARE(rig->notice(), QString());
      return;
    }
    QCOMPARE(slot.track.id, chosen);
    QCOMPARE(slot.aiReason, QStringLiteral("Swapped for harmonic fit (") + slot.track.camelotKey + QLatin1Char(')'));
    if (score >= 0) QCOMPARE(slot.harmonicScore, std::optional<int>(score));
    QCOMPARE(rig->notice(), QStringLiteral("Swapped slot #%1 → %2 title").arg(index + 1).arg(chosen));
  }
};

}  // namespace planned_set_test

using planned_set_test::PlannedSetTest;
KAVREL_TEST_SUITE(PlannedSetTest)
#include "planned_set_test.moc"
