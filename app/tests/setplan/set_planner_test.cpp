// Set plan round trips over the planned queue: with a port that answers what a test tells it
// (locks, conflicts, failures, the retry guard) and through the engine's own set planner over a
// generated library.
#include <QtTest>

#include <thread>

#include "../native_bindings/real_engine_loader.h"
#include "../native_bindings/scripted_set_plan_port.h"
#include "../native_bindings/test_registry.h"
#include "autodj/set_planner.h"

using namespace kavrel::app;

namespace set_planner_test {

KavrelTrack plannerSong(int n) {
  static const char* const keys[] = {"8A", "9A", "9B", "10A", "3B", "4A", "11B", "12A"};
  KavrelTrack t;
  t.id = QStringLiteral("t%1").arg(n);
  t.title = QStringLiteral("Song %1").arg(n);
  t.artist = QStringLiteral("Artist %1").arg(n % 97);
  t.genre = n % 3 ? QStringLiteral("House") : QStringLiteral("Tech House");
  t.bpm = 118 + n % 18;
  t.camelotKey = QString::fromLatin1(keys[n % 8]);
  t.durationS = 240 + n % 120;
  t.energy = 0.3 + (n % 60) / 100.0;
  t.isAnalyzed = n % 5 != 0;
  t.keyConfidence = 0.9;
  t.assetPath = QStringLiteral("/music/song%1.flac").arg(n);
  return t;
}

SharedTrackList library(int count) {
  std::vector<KavrelTrack> out;
  for (int i = 0; i < count; ++i) out.push_back(plannerSong(i));
  return std::make_shared<const std::vector<KavrelTrack>>(std::move(out));
}

using ScriptedPort = kavrel::app::test::ScriptedSetPlanPort;

struct Rig {
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
  SetPlanSituation situation;
  SetPlanSession session;
  KavrelSetPlanner planner{session};
  explicit Rig(std::shared_ptr<SetPlanPort> planPort = {})
      : session(std::make_shared<SetPlanService>(planPort ? planPort : port),
                [this] { return SetPlanBriefAdapter::nightFromBrief(situation.brief); }, 41u) {
    situation.library = library(12);
  }
  QStringList queueIds() const {
    QStringList ids;
    for (const KavrelPlannedSlot& s : planner.queue()) ids << s.track.id;
    return ids;
  }
};

}  // namespace set_planner_test

using namespace set_planner_test;

class SetPlannerTest : public QObject {
  Q_OBJECT
 private slots:
  void freshPlanFillsTheQueue() {
    Rig rig;
    const SetPlanOutcome outcome = rig.planner.planFreshSet(rig.situation);
    QVERIFY(std::holds_alternative<SetPlanOk>(outcome));
    QCOMPARE(rig.queueIds(), (QStringList{"t0", "t1", "t2", "t3"}));
    QCOMPARE(rig.planner.queue()[1].phaseLabel, QStringLiteral("Warm-Up"));
    QCOMPARE(rig.planner.queue()[1].aiReason, QStringLiteral("Fits energy target"));
    QCOMPARE(rig.planner.lastStatus(), QStringLiteral("Set planned: 4 tracks · 0 keys estimated · 0 left out"));
    // The explicit plan moved the seed on; the brief's wire values travel with the request.
    const SetPlanRequest& sent = rig.port->requests.back();
    QCOMPARE(sent.seed, std::int64_t(42));
    QCOMPARE(sent.targetMinutes, 120);
    QVERIFY(sent.wireOverrides);
    QCOMPARE(sent.night.phases.size(), std::size_t(4));
  }

  void locksKeepPlaceAndId() {
    Rig rig;
    rig.port->count = 8;
    rig.planner.planFreshSet(rig.situation);
    rig.planner.queue()[0].locked = rig.planner.queue()[5].locked = true;
    const QString id0 = rig.planner.queue()[0].slotId, id5 = rig.planner.queue()[5].slotId;
    rig.port->count = 6;  // the two locked tracks and four free ones
    QVERIFY(std::holds_alternative<SetPlanOk>(rig.planner.planFreshSet(rig.situation)));
    QCOMPARE(rig.planner.queue().size(), std::size_t(6));
    QCOMPARE(rig.planner.queue()[0].slotId, id0);
    QCOMPARE(rig.planner.queue()[5].slotId, id5);
    // Three free tracks cannot reach position 5: the queue stays.
    const QStringList before = rig.queueIds();
    rig.port->count = 4;  // the lock at 0 and three free ones
    const SetPlanOutcome conflict = rig.planner.planFreshSet(rig.situation);
    QVERIFY(std::holds_alternative<SetPlanFailed>(conflict));
    QCOMPARE(std::get<SetPlanFailed>(conflict).error, QStringLiteral("E_LOCK_CONFLICT"));
    QCOMPARE(rig.queueIds(), before);
    QCOMPARE(rig.planner.lastStatus(),
             QStringLiteral("Set plan failed: Too few planned tracks to preserve locked positions (E_LOCK_CONFLICT)"));
  }

  void failureBlocksTheAutomaticPlanUntilAnInputChanges() {
    Rig rig;
    rig.planner.planFreshSet(rig.situation);
    const QStringList before = rig.queueIds();
    rig.port->failure = SetPlanFailed{QStringLiteral("E_PLANNER"), QStringLiteral("no route")};
    rig.planner.runSetPlan(rig.situation, {});
    QCOMPARE(rig.queueIds(), before);
    QCOMPARE(rig.session.lastFailure()->error, QStringLiteral("E_PLANNER"));
    QVERIFY(!rig.planner.allowsAutomaticPlan(rig.situation));
    rig.situation.brief.durationMinutes = 90;
    QVERIFY(rig.planner.allowsAutomaticPlan(rig.situation));
    QVERIFY(!rig.session.lastFailure());
  }

  void nothingMatchesTheBrief() {
    Rig rig;
    rig.planner.planFreshSet(rig.situation);
    rig.situation.brief.genrePreset = QStringLiteral("Trance");
    const SetPlanOutcome outcome = rig.planner.planFreshSet(rig.situation);
    QVERIFY(std::holds_alternative<SetPlanFailed>(outcome));
    const SetPlanFailed& failed = std::get<SetPlanFailed>(outcome);
    QCOMPARE(failed.error, QStringLiteral("E_NO_MATCHING_TRACKS"));
    QVERIFY(failed.message.startsWith(QStringLiteral("No full songs match Trance")));
    QVERIFY(rig.planner.queue().empty());
  }

  void curatedOrderQueuesTheFilteredSongsWithoutTheEngine() {
    Rig rig;
    std::vector<KavrelTrack> six = *library(6);
    six[2].durationS = 30;  // not a full song
    rig.situation.library = std::make_shared<const std::vector<KavrelTrack>>(six);
    rig.situation.blendLengthBars = 16;
    rig.situation.brief.genrePreset = QStringLiteral("Trance");
    // Nothing eligible: the failure is recorded as a plan's would be and the queue stays empty.
    const std::optional<SetPlanFailed> none = rig.planner.fillQueueInCuratedOrder(rig.situation);
    QVERIFY(none);
    QCOMPARE(none->error, QStringLiteral("E_NO_MATCHING_TRACKS"));
    QCOMPARE(rig.session.lastFailure()->error, QStringLiteral("E_NO_MATCHING_TRACKS"));
    QVERIFY(rig.planner.lastStatus().startsWith(QStringLiteral("Set plan failed: No full songs match Trance")));
    QVERIFY(rig.planner.queue().empty());

    rig.situation.brief.genrePreset = QStringLiteral("All Genres");
    QVERIFY(!rig.planner.fillQueueInCuratedOrder(rig.situation));
    QCOMPARE(rig.queueIds(), (QStringList{"t0", "t1", "t3", "t4", "t5"}));
    QVERIFY(rig.port->requests.empty());
    QVERIFY(!rig.session.lastFailure());
    const KavrelPlannedSlot& second = rig.planner.queue()[1];
    QCOMPARE(second.slotId, QStringLiteral("t1_1"));
    QCOMPARE(second.aiReason, QStringLiteral("Your pick"));
    QCOMPARE(second.blendBars, std::optional<int>(16));
    QCOMPARE(second.harmonicScore, SetPlanService::harmonicScore(plannerSong(0).camelotKey, plannerSong(1).camelotKey));
    QCOMPARE(rig.planner.queue()[2].harmonicScore,
             SetPlanService::harmonicScore(plannerSong(1).camelotKey, plannerSong(3).camelotKey));

    // A queue that holds slots is left as it is.
    rig.planner.queue().erase(rig.planner.queue().begin());
    QVERIFY(!rig.planner.fillQueueInCuratedOrder(rig.situation));
    QCOMPARE(rig.queueIds(), (QStringList{"t1", "t3", "t4", "t5"}));

    // A large library queues at most 500.
    Rig large;
    large.situation.library = library(640);
    large.planner.fillQueueInCuratedOrder(large.situation);
    QCOMPARE(large.planner.queue().size(), std::size_t(500));
  }

  void appendAndNext() {
    Rig rig;
    rig.port->count = 6;
    rig.planner.planFreshSet(rig.situation);
    // Appending adds two slots, excludes the queue and continues the accepted plan's arc.
    SetPlanRunOptions append;
    append.append = true;
    rig.planner.runSetPlan(rig.situation, append);
    QCOMPARE(rig.planner.queue().size(), std::size_t(8));
    const SetPlanRequest& appended = rig.port->requests.back();
    QCOMPARE(appended.seed, rig.port->requests.front().seed);
    QCOMPARE(appended.night.arcStartSecond, 1200.0);  // the last queued track's planned start
    QVERIFY(appended.exclude.contains(QStringLiteral("t0")));
    // Planning on from the track on air puts it first and leaves it out of the answer.
    rig.situation.onAirTrack = plannerSong(11);
    rig.planner.planNextSet(rig.situation);
    const SetPlanRequest& next = rig.port->requests.back();
    QCOMPARE(next.startTrackId, std::optional<QString>(QStringLiteral("t11")));
    QVERIFY(next.exclude.contains(QStringLiteral("t11")));
    QCOMPARE(rig.planner.queue().front().harmonicScore,
             SetPlanService::harmonicScore(plannerSong(11).camelotKey, rig.planner.queue().front().track.camelotKey));
  }

  // Each begun plan supersedes those before it: an older result that lands later changes nothing,
  // nor does a result made from a queue that has changed since; a plan made at once supersedes too.
  void anOlderPlanNeverOverwritesANewerOne() {
    Rig rig;
    const auto make = [&](const SetPlanJob& job) { return KavrelSetPlanner::makeSetPlan(job, rig.session.service()); };
    rig.port->count = 3;
    const SetPlanJob older = rig.planner.beginSetPlan(rig.situation, {});
    const SetPlanWork olderWork = make(older);
    rig.port->count = 5;
    const SetPlanJob newer = rig.planner.beginSetPlan(rig.situation, {});
    const SetPlanWork newerWork = make(newer);
    QVERIFY(rig.planner.planInFlight());
    // The older lands first: dropped, the queue as it was, the newer still in flight.
    QVERIFY(!rig.planner.finishSetPlan(rig.situation, older, olderWork));
    QVERIFY(rig.planner.queue().empty());
    QVERIFY(rig.planner.lastStatus().isEmpty());
    QVERIFY(rig.planner.planInFlight());
    QVERIFY(rig.planner.finishSetPlan(rig.situation, newer, newerWork));
    QCOMPARE(rig.queueIds(), (QStringList{"t0", "t1", "t2", "t3", "t4"}));
    QVERIFY(!rig.planner.planInFlight());
    // The older landing after the newer one is dropped as well.
    QVERIFY(!rig.planner.finishSetPlan(rig.situation, older, olderWork));
    QCOMPARE(rig.queueIds().size(), 5);

    // A plan made at once while one is in flight.
    rig.port->count = 2;
    const SetPlanJob overtaken = rig.planner.beginSetPlan(rig.situation, {});
    const SetPlanWork overtakenWork = make(overtaken);
    rig.port->count = 4;
    rig.planner.planFreshSet(rig.situation);
    QVERIFY(!rig.planner.finishSetPlan(rig.situation, overtaken, overtakenWork));
    QCOMPARE(rig.queueIds().size(), 4);

    // A slot the DJ queued by hand while the plan was made.
    rig.port->count = 6;
    const SetPlanJob beforeEdit = rig.planner.beginSetPlan(rig.situation, {});
    const SetPlanWork beforeEditWork = make(beforeEdit);
    rig.planner.queue().push_back(SetPlanService::manualSlot(plannerSong(11), 4, 0, std::nullopt));
    QVERIFY(!rig.planner.finishSetPlan(rig.situation, beforeEdit, beforeEditWork));
    QCOMPARE(rig.queueIds(), (QStringList{"t0", "t1", "t2", "t3", "t11"}));
  }

  // A plan made on a worker from what beginSetPlan took equals the plan made at once from the
  // same situation: the same slots in the same order, the same status and bookkeeping.
  void aPlanMadeOnAWorkerEqualsThePlanMadeAtOnce() {
    SetPlanRunOptions explicitPlan;
    explicitPlan.explicitPlan = true;
    SetPlanRunOptions next = explicitPlan;
    next.next = true;
    next.startTrackId = QStringLiteral("t7");
    SetPlanRunOptions append;
    append.append = true;
    enum class Before { nothing, plan, planWithLocks };
    struct Case {
      const char* name;
      std::function<void(SetPlanSituation&)> change;
      SetPlanRunOptions options;
      Before before;
    };
    const std::vector<Case> cases = {
        {"fresh", {}, {}, Before::nothing},
        {"explicit, Tech House, 16 bars",
         [](SetPlanSituation& s) {
           s.brief.genrePreset = QStringLiteral("Tech House");
           s.blendLengthBars = 16;
         },
         explicitPlan, Before::nothing},
        {"re-plan keeping locks at 0 and 5", {}, explicitPlan, Before::planWithLocks},
        {"append", {}, append, Before::plan},
        {"next from the track on air", [](SetPlanSituation& s) { s.onAirTrack = plannerSong(7); }, next, Before::plan},
        {"nothing matches", [](SetPlanSituation& s) { s.brief.genrePreset = QStringLiteral("Trance"); }, {}, Before::plan},
    };
    const SharedTrackList tracks = library(900);
    for (const Case& c : cases) {
      Rig atOnce(std::make_shared<NativeSetPlanPort>(test::realEngineLoader()));
      Rig onWorker(std::make_shared<NativeSetPlanPort>(test::realEngineLoader()));
      for (Rig* rig : {&atOnce, &onWorker}) {
        rig->situation.library = tracks;
        // The psychology's rewrite runs when the plan is taken in.
        rig->situation.postProcessSlots = [](std::vector<KavrelPlannedSlot>& planned, bool continuing, const QString&) {
          for (KavrelPlannedSlot& slot : planned) slot.aiReason += continuing ? QStringLiteral(" +") : QStringLiteral(" .");
        };
        if (c.before != Before::nothing) rig->planner.planFreshSet(rig->situation);
        if (c.before == Before::planWithLocks) rig->planner.queue()[0].locked = rig->planner.queue()[5].locked = true;
        if (c.change) c.change(rig->situation);
      }
      const SetPlanOutcome expected = atOnce.planner.runSetPlan(atOnce.situation, c.options);

      const SetPlanJob job = onWorker.planner.beginSetPlan(onWorker.situation, c.options);
      SetPlanWork work;
      std::thread worker([&] { work = KavrelSetPlanner::makeSetPlan(job, onWorker.session.service()); });
      worker.join();
      QVERIFY2(onWorker.planner.finishSetPlan(onWorker.situation, job, work), c.name);

      QVERIFY2(expected.index() == work.outcome.index(), c.name);
      QVERIFY2(onWorker.planner.queue() == atOnce.planner.queue(), c.name);
      QCOMPARE(onWorker.planner.lastStatus(), atOnce.planner.lastStatus());
      QCOMPARE(onWorker.session.seed, atOnce.session.seed);
      QCOMPARE(onWorker.session.lastFailure().has_value(), atOnce.session.lastFailure().has_value());
      if (atOnce.session.lastFailure()) QCOMPARE(onWorker.session.lastFailure()->error, atOnce.session.lastFailure()->error);
      QCOMPARE(onWorker.planner.allowsAutomaticPlan(onWorker.situation), atOnce.planner.allowsAutomaticPlan(atOnce.situation));
    }
  }

  void realPlannerOverALargeLibrary() {
    Rig rig(std::make_shared<NativeSetPlanPort>(test::realEngineLoader()));
    rig.situation.library = library(2000);
    const SetPlanOutcome first = rig.planner.planFreshSet(rig.situation);
    const auto* ok = std::get_if<SetPlanOk>(&first);
    QVERIFY2(ok, qPrintable(rig.planner.lastStatus()));
    QVERIFY(!rig.planner.queue().empty());
    QVERIFY(rig.planner.lastStatus().startsWith(QStringLiteral("Set planned: ")));
    QVERIFY(std::any_of(rig.planner.queue().begin(), rig.planner.queue().end(),
                        [](const KavrelPlannedSlot& s) { return !s.phaseLabel.isEmpty(); }));
    QVERIFY(std::all_of(rig.planner.queue().begin() + 1, rig.planner.queue().end(),
                        [](const KavrelPlannedSlot& s) { return s.harmonicScore.has_value() && !s.aiReason.isEmpty(); }));
    const QStringList firstQueue = rig.queueIds();
    // The same seed repeats the queue; an explicit plan moves the seed and changes it.
    Rig again(std::make_shared<NativeSetPlanPort>(test::realEngineLoader()));
    again.situation.library = rig.situation.library;
    again.planner.planFreshSet(again.situation);
    QCOMPARE(again.queueIds(), firstQueue);
    rig.planner.planFreshSet(rig.situation);
    QVERIFY(rig.queueIds() != firstQueue);
    // Locks at 0 and 5 keep place and id through another plan.
    rig.planner.queue()[0].locked = rig.planner.queue()[5].locked = true;
    const KavrelPlannedSlot lock0 = rig.planner.queue()[0], lock5 = rig.planner.queue()[5];
    QVERIFY(std::holds_alternative<SetPlanOk>(rig.planner.planFreshSet(rig.situation)));
    QCOMPARE(rig.planner.queue()[0].slotId, lock0.slotId);
    QCOMPARE(rig.planner.queue()[5].slotId, lock5.slotId);
    QCOMPARE(rig.planner.queue()[5].track.id, lock5.track.id);
  }
};

KAVREL_TEST_SUITE(SetPlannerTest)
#include "set_planner_test.moc"
