// The planner's request, the checks every answer passes, the planned slots with locked places,
// reason texts and harmonic scores.
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

#include "../native_bindings/test_registry.h"
#include "autodj/setplan/set_plan_session.h"

using namespace kavrel::app;

namespace set_plan_service_test {

// The default key makes every song share 8A unless a test passes its own. Tempo and confidences
// are left unset, which requestMinutesAndPace relies on.
KavrelTrack song(const QString& id, const QString& key = QStringLiteral("8A")) {
  KavrelTrack t;
  t.id = id;
  t.title = id;
  t.camelotKey = key;
  t.durationS = 300;
  return t;
}

// A consistent answer planning `ids` in order, 200 s apart.
SetPlanOk answerFor(const QStringList& ids) {
  SetPlanOk ok;
  ok.plannedOrder = ids;
  // Facts, reasons and start seconds get exactly one entry per id, so the result passes
  // checkAnswer until a test spoils it. Three ids start at 0, 200 and 400.
  for (qsizetype i = 0; i < ids.size(); ++i) {
    ok.facts.push_back({ids[i], SetPlanFactGrade::measured});
    ok.why.push_back({ids[i], 0.5, {QStringLiteral("key_match")}});
    ok.startSeconds.push_back(200.0 * static_cast<double>(i));
  }
  ok.chapters.push_back({QStringLiteral("Warm-Up"), ids});
  return ok;
}

// Only the ids are filled in; the answer checks below need no more of a track than that.
SetPlanRequest requestFor(const QStringList& ids) {
  SetPlanRequest r;
  for (const QString& id : ids) r.tracks.push_back({.id = id});
  return r;
}

using Spoil = std::function<void(SetPlanRequest&, SetPlanOk&)>;

}  // namespace set_plan_service_test

// QFETCH and addColumn need Spoil as a known metatype. The macro specialises a Qt template, so it
// has to stand at global scope, after the helper namespace closes.
Q_DECLARE_METATYPE(set_plan_service_test::Spoil)

using namespace set_plan_service_test;

// QtTest runs each private slot as a test and feeds answerChecks from the slot of the same name
// ending in _data. Q_OBJECT in a .cpp file is why the moc output is included after the class.
class SetPlanServiceTest : public QObject {
  Q_OBJECT
 private slots:
  void harmonicScores() {
    // The first key is optional so that the last case can pass no key at all.
    const auto score = [](std::optional<QString> a, const char* b) {
      return SetPlanService::harmonicScore(a, QString::fromLatin1(b));
    };
    QCOMPARE(score(QStringLiteral("8A"), "8A"), std::optional(100));
    QCOMPARE(score(QStringLiteral("8A"), "8B"), std::optional(92));
    QCOMPARE(score(QStringLiteral("8A"), "9A"), std::optional(92));
    QCOMPARE(score(QStringLiteral("8A"), "9B"), std::optional(80));
    // The wheel wraps at 12: 12A to 1A to 2A is two steps, not ten, and scores 80 like the step
    // with a letter change above.
    QCOMPARE(score(QStringLiteral("12A"), "2A"), std::optional(80));
    QCOMPARE(score(QStringLiteral("1A"), "4B"), std::optional(68));
    // Six steps is the farthest two keys can be apart on a wheel of twelve.
    QCOMPARE(score(QStringLiteral("1A"), "7A"), std::optional(54));
    // A leading zero is accepted, but a lower-case letter or a number above 12 gives no score
    // instead of a low one.
    QCOMPARE(score(QStringLiteral("08A"), "8A"), std::optional(100));
    QCOMPARE(score(QStringLiteral("8a"), "8A"), std::nullopt);
    QCOMPARE(score(QStringLiteral("13A"), "8A"), std::nullopt);
    QCOMPARE(score(std::nullopt, "8A"), std::nullopt);
  }

  void requestMinutesAndPace() {
    SetPlanRequestInputs in;
    in.style = KavrelTransitionStyle::longBlend;
    // Above the upper limit, so the request carries 720.
    in.minutes = 900;
    SetPlanRequest r = SetPlanService::buildRequest(in);
    QCOMPARE(r.targetMinutes, 720);
    QCOMPARE(r.pace, SetPlanPace::longBlends);
    QCOMPARE(r.style, SetPlanStyle::longBlend);
    // The preset overrides both the minutes, still 900 here, and the pace that the long blend
    // style gave before.
    in.presetKind = QStringLiteral("peak5");
    r = SetPlanService::buildRequest(in);
    QCOMPARE(r.targetMinutes, 30);
    QCOMPARE(r.pace, SetPlanPace::fast);
    // Unanalysed tracks send no energy or confidences, unknown tempo none.
    KavrelTrack t = song(QStringLiteral("a"), QString());
    // A confidence without a key means nothing, so it must not reach the request even though it is
    // set here.
    t.keyConfidence = 0.9;
    in.candidates = {t};
    in.rating = [](const KavrelTrack&) { return 4; };
    // This has to be a copy: the request is a temporary, and a reference into its tracks would
    // dangle after this statement.
    const SetPlanTrack sent = SetPlanService::buildRequest(in).tracks.front();
    QCOMPARE(sent.rating, 4);
    QVERIFY(!sent.energy && !sent.bpm && !sent.keyConfidence && !sent.camelot);
  }

  // Each row changes a valid request and answer for a, b and c, and names the expected message; an
  // empty message means the answer must pass.
  void answerChecks_data() {
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QString>("message");
    const QString inconsistent = QStringLiteral("Engine returned an inconsistent set plan");
    QTest::newRow("consistent") << Spoil([](SetPlanRequest&, SetPlanOk&) {}) << QString();
    // Start seconds may repeat but not fall, so 0, 200, 200 is in order.
    QTest::newRow("equal start seconds pass")
        << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.startSeconds = {0, 200, 200}; }) << QString();
    // The start seconds are cleared too, so that their count still matches the empty order.
    QTest::newRow("empty order") << Spoil([](SetPlanRequest&, SetPlanOk& a) {
      a.plannedOrder.clear();
      a.startSeconds.clear();
    }) << inconsistent;
    QTest::newRow("score not a number")
        << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.score = std::numeric_limits<double>::quiet_NaN(); })
        << inconsistent;
    QTest::newRow("duplicate id") << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.plannedOrder[2] = QStringLiteral("a"); })
                                  << inconsistent;
    // The answer still plans c, which the request no longer offers.
    QTest::newRow("unknown id") << Spoil([](SetPlanRequest& r, SetPlanOk&) { r.tracks.pop_back(); }) << inconsistent;
    QTest::newRow("excluded by the request")
        << Spoil([](SetPlanRequest& r, SetPlanOk&) { r.exclude = {QStringLiteral("b")}; }) << inconsistent;
    QTest::newRow("excluded by the answer")
        << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.excluded.push_back({QStringLiteral("b")}); }) << inconsistent;
    QTest::newRow("missing facts") << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.facts.pop_back(); }) << inconsistent;
    QTest::newRow("missing why") << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.why.erase(a.why.begin()); })
                                 << inconsistent;
    QTest::newRow("facts twice") << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.facts.push_back(a.facts.front()); })
                                 << inconsistent;
    QTest::newRow("link score infinite") << Spoil([](SetPlanRequest&, SetPlanOk& a) {
      a.why[1].linkScore = std::numeric_limits<double>::infinity();
    }) << inconsistent;
    QTest::newRow("a start second short")
        << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.startSeconds.pop_back(); }) << inconsistent;
    // The starts become -1, 200, 400, which still rise, so the sign alone has to be caught.
    QTest::newRow("negative start") << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.startSeconds[0] = -1; })
                                    << inconsistent;
    // The fall from 200 to 150 has a message of its own, unlike the other failures.
    QTest::newRow("unordered start times")
        << Spoil([](SetPlanRequest&, SetPlanOk& a) { a.startSeconds = {0, 200, 150}; })
        << QStringLiteral("Engine returned unordered start times");
  }
  void answerChecks() {
    QFETCH(Spoil, spoil);
    QFETCH(QString, message);
    SetPlanRequest request = requestFor({"a", "b", "c"});
    SetPlanOk answer = answerFor({"a", "b", "c"});
    // Changes both in place, so it must run before the check. The pair is built anew for every row
    // and no change carries over.
    spoil(request, answer);
    const SetPlanOutcome outcome = SetPlanService::checkAnswer(request, answer);
    if (message.isEmpty()) {
      QVERIFY(std::holds_alternative<SetPlanOk>(outcome));
    } else {
      // std::get throws if the answer was accepted, so a row that wrongly passes cannot go
      // unnoticed.
      const SetPlanFailed& failed = std::get<SetPlanFailed>(outcome);
      QCOMPARE(failed.error, QStringLiteral("E_INVALID_RESPONSE"));
      QCOMPARE(failed.message, message);
    }
  }

  void locksKeepTheirPlaces() {
    std::vector<KavrelPlannedSlot> queue(6);
    for (int i = 0; i < 6; ++i) queue[i] = SetPlanService::manualSlot(song(QStringLiteral("old%1").arg(i)), i, 0, {});
    // Locks at 0 and 5 leave places 1 to 4, exactly enough for the four planned tracks.
    queue[0].locked = queue[5].locked = true;
    const std::vector<KavrelTrack> candidates{song("n1", "9A"), song("n2", "10A"), song("n3", "4B"), song("n4", "4B")};
    const auto built = SetPlanService::plannedSlots(answerFor({"n1", "n2", "n3", "n4"}), 16, QStringLiteral("8A"), queue,
                                                    candidates);
    QVERIFY(built);
    QCOMPARE(built->size(), std::size_t(6));
    QCOMPARE((*built)[0].slotId, queue[0].slotId);
    QCOMPARE((*built)[5].slotId, queue[5].slotId);
    // A new slot id joins the track id and the place in the whole queue, not the place in the
    // plan: n1 is planned first but sits at 1.
    QCOMPARE((*built)[1].slotId, QStringLiteral("n1_1"));
    QVERIFY((*built)[0].locked && !(*built)[1].locked && (*built)[5].locked);
    // A locked slot the planner did not plan keeps its reason; a planned one gets the planner's.
    QCOMPARE((*built)[0].aiReason, QStringLiteral("Your pick"));
    QCOMPARE((*built)[1].aiReason, QStringLiteral("Keys match"));
    // The phase label is the title of the answer's chapter that lists the track.
    QCOMPARE((*built)[1].phaseLabel, QStringLiteral("Warm-Up"));
    QCOMPARE((*built)[1].blendBars, std::optional(16));
    // 8A (the lock) -> 9A, then 9A -> 10A.
    QCOMPARE((*built)[1].harmonicScore, std::optional(92));
    QCOMPARE((*built)[2].harmonicScore, std::optional(92));
    // Three free tracks cannot reach the lock at 5.
    QVERIFY(!SetPlanService::plannedSlots(answerFor({"n1", "n2", "n3"}), 16, {}, queue, candidates));
  }

  void reasonTexts() {
    SetPlanOk answer = answerFor({"a"});
    // The expected text leaves out hook, the fourth reason, yet still ends with the note on the
    // estimated key, which comes from the facts and not from this list.
    answer.why[0].reasons = {"key_match", "tempo_smooth", "energy_fit", "hook"};
    answer.facts[0].key = SetPlanFactGrade::estimated;
    const auto built = SetPlanService::plannedSlots(answer, 0, {}, {}, {song("a")});
    QCOMPARE(built->front().aiReason, QStringLiteral("Keys match · Smooth tempo · Fits energy target · Estimated key"));
    // Zero blend bars are stored as no value, while 16 in the test above is kept.
    QCOMPARE(built->front().blendBars, std::nullopt);
    // A reason code without a text of its own comes back unchanged, so new codes still show
    // something.
    QCOMPARE(SetPlanService::reasonText(QStringLiteral("brand_new")), QStringLiteral("brand_new"));
  }

  void slotChangesTellNoneFromOmitted() {
    KavrelPlannedSlot slot = SetPlanService::manualSlot(song("a"), 3, 8, QStringLiteral("8A"));
    slot.plannedMove = KavrelMixMove::cut;
    // Fields not named in the change keep their values, here the cut and the 8 bars.
    const KavrelPlannedSlot kept = slot.with({.locked = true});
    QCOMPARE(kept.plannedMove, std::optional(KavrelMixMove::cut));
    QCOMPARE(kept.blendBars, std::optional(8));
    // An empty optional that is passed explicitly counts as a change and clears the field; leaving
    // the field out would keep it.
    const KavrelPlannedSlot cleared = slot.with({.plannedMove = std::optional<KavrelMixMove>(), .blendBars = std::optional<int>()});
    QCOMPARE(cleared.plannedMove, std::nullopt);
    QCOMPARE(cleared.blendBars, std::nullopt);
    // The id was built from track a and index 3 and survives the change.
    QCOMPARE(cleared.slotId, QStringLiteral("a_3"));
  }
};

KAVREL_TEST_SUITE(SetPlanServiceTest)
#include "set_plan_service_test.moc"
