// The harmonic polish ranks each next slot by the transition score's four levels: a compatible
// key (92) before one or two steps round the wheel (80), three steps (68, also across 12), then
// further or no key at all (54), ties going to the earlier slot.
#include <QtTest>

#include "autodj/setplan/set_plan_session.h"
#include "controller_rig.h"
#include "planned_set_seed.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;

namespace key_polish_test {

class KeyPolishTest : public QObject {
  Q_OBJECT
 private slots:
  void polishFollowsTheScoreLevels() {
    ControllerRig rig("mix_full", kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
    kavrel::app::test::seedPlannedSet(*rig.controller, {rig.track(QStringLiteral("open"), 124, 200, QStringLiteral("8A")),
                               rig.track(QStringLiteral("far"), 124, 200, QStringLiteral("2A")),
                               rig.track(QStringLiteral("nokey"), 124, 200, QString()),
                               rig.track(QStringLiteral("three"), 124, 200, QStringLiteral("11A")),
                               rig.track(QStringLiteral("two"), 124, 200, QStringLiteral("10B")),
                               rig.track(QStringLiteral("relative"), 124, 200, QStringLiteral("8B"))});
    rig.controller->polishWeakHarmonicLinks();
    QStringList order;
    const std::vector<KavrelPlannedSlot> queue = rig.controller->plannedSetQueue();
    for (const KavrelPlannedSlot& s : queue) order << s.track.id;
    // 8A → 8B (92 over 80, 68, 54) → 10B (80 over 68) → 11A (one step, 80) → 2A (three steps
    // across 12, 68, over no key) → the slot without a key.
    QCOMPARE(order, (QStringList{"open", "relative", "two", "three", "far", "nokey"}));
    // Each moved slot is scored against the key it now follows.
    for (std::size_t i = 1; i < queue.size(); ++i)
      QCOMPARE(queue[i].harmonicScore, SetPlanService::harmonicScore(queue[i - 1].track.camelotKey, queue[i].track.camelotKey));
    QCOMPARE(rig.notice(), QStringLiteral("Harmonic Polish Complete · %1% Key Coherence").arg(rig.controller->harmonicHealthPercent()));
  }
};

}  // namespace key_polish_test

using namespace key_polish_test;
KAVREL_TEST_SUITE(KeyPolishTest)
#include "key_polish_test.moc"
