// The set planner's session: planned start seconds of accepted plans, the failure that keeps the
// automatic planner from asking again with the same inputs, and the night of a continuing plan.
#include <QtTest>

#include "autodj/setplan/set_plan_session.h"
#include "../native_bindings/test_registry.h"

using namespace kavrel::app;

namespace set_plan_session_test {

SetPlanOk planOf(const QStringList& ids, const std::vector<double>& starts) {
  SetPlanOk ok;
  ok.plannedOrder = ids;
  ok.startSeconds = starts;
  return ok;
}

SetPlanFailed failure(const char* code) { return {QString::fromLatin1(code), QStringLiteral("no plan")}; }

struct Session {
  SetPlanNight fresh;
  SetPlanSession session{std::make_shared<SetPlanService>(std::make_shared<UnboundSetPlanPort>()), [this] { return fresh; }, 7u};
};

class SetPlanSessionTest : public QObject {
  Q_OBJECT
 private slots:
  void startSecondsOfAcceptedPlans() {
    Session s;
    QCOMPARE(s.session.seed, std::int64_t(7));
    s.session.accept(SetPlanRequest{}, planOf({"a", "b"}, {0, 200}), false);
    QCOMPARE(s.session.continuationStartSecond({"x", "b", "a"}), std::optional<double>(200));
    // An appending plan adds to them; a fresh one starts over.
    s.session.accept(SetPlanRequest{}, planOf({"c"}, {400}), true);
    QCOMPARE(s.session.continuationStartSecond({"a"}), std::optional<double>(0));
    QCOMPARE(s.session.continuationStartSecond({"c"}), std::optional<double>(400));
    s.session.accept(SetPlanRequest{}, planOf({"d"}, {10}), false);
    QVERIFY(!s.session.continuationStartSecond({"a", "c"}));
    QCOMPARE(s.session.continuationStartSecond({"d"}), std::optional<double>(10));
    QVERIFY(s.session.lastRequest());
  }

  void failedInputsAreNotPlannedAgain() {
    Session s;
    const QVariantList inputs{QStringLiteral("brief"), 12};
    QVERIFY(s.session.allowsAutomaticPlan(inputs));
    s.session.recordOutcome(failure("E_PLANNER"), false, inputs);
    QCOMPARE(s.session.lastFailure()->error, QStringLiteral("E_PLANNER"));
    QVERIFY(!s.session.allowsAutomaticPlan(inputs));
    QVERIFY(!s.session.allowsAutomaticPlan(inputs));
    // A changed night counts as a changed input: the failure is forgotten.
    s.fresh.curation = SetPlanCuration::hitsOnly;
    QVERIFY(s.session.allowsAutomaticPlan(inputs));
    QVERIFY(!s.session.lastFailure());
    QVERIFY(s.session.allowsAutomaticPlan(inputs));

    // An appending failure keeps the last failure as it was but still blocks its inputs; a plan
    // that works clears both.
    s.session.recordOutcome(failure("E_PLANNER"), false, inputs);
    const QVariantList more{QStringLiteral("brief"), 13};
    s.session.recordOutcome(failure("E_LOCK_CONFLICT"), true, more);
    QCOMPARE(s.session.lastFailure()->error, QStringLiteral("E_PLANNER"));
    QVERIFY(!s.session.allowsAutomaticPlan(more));
    s.session.recordOutcome(planOf({"a"}, {0}), false, more);
    QVERIFY(!s.session.lastFailure());
    QVERIFY(s.session.allowsAutomaticPlan(more));
  }

  void continuingPlansKeepTheNightOfTheLastRequest() {
    Session s;
    s.fresh.arcStartSecond = 30;
    s.fresh.moods = {SetPlanMood::deep};
    s.fresh.curation = SetPlanCuration::chartsAndClub;
    // Without an accepted request a continuing plan takes the fresh night.
    QCOMPARE(s.session.nightFor(std::nullopt, true).moods, std::vector<SetPlanMood>{SetPlanMood::deep});
    SetPlanRequest accepted;
    accepted.night.moods = {SetPlanMood::disco, SetPlanMood::afro};
    accepted.night.phases = {SetPlanPhase{SetPlanPhaseKind::peakTime, 1.0, 0.9, 2.0}};
    accepted.night.curation = SetPlanCuration::hitsOnly;
    accepted.night.arcStartSecond = 5;
    s.session.accept(accepted, planOf({"a"}, {0}), false);

    const SetPlanNight continued = s.session.nightFor(900.0, true);
    QCOMPARE(continued.moods, accepted.night.moods);
    QCOMPARE(continued.phases.size(), std::size_t(1));
    QCOMPARE(continued.curation, SetPlanCuration::hitsOnly);
    QCOMPARE(continued.arcStartSecond, 900.0);
    QCOMPARE(s.session.nightFor(std::nullopt, true).arcStartSecond, 30.0);
    const SetPlanNight fresh = s.session.nightFor(std::nullopt, false);
    QCOMPARE(fresh.curation, SetPlanCuration::chartsAndClub);
    QCOMPARE(fresh.arcStartSecond, 30.0);
  }

  void unboundPlannerAnswersEngineUnavailable() {
    Session s;
    const SetPlanOutcome outcome = s.session.service().plan(SetPlanRequest{});
    QCOMPARE(std::get<SetPlanFailed>(outcome).error, QStringLiteral("engine_unavailable"));
  }
};

KAVREL_TEST_SUITE(SetPlanSessionTest)

}  // namespace set_plan_session_test

#include "set_plan_session_test.moc"
