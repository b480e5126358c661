// The next-track ranking over a library put in place by the test and a scripted transition
// brain: hand-computed scores and labels, the skip rules, the BPM window with half and double
// time, the follow and rescue lanes, the cache, and the pool's halving at 120 candidates.

#include <QtTest>

#include <cmath>

#include "copilot_rig.h"
#include "library/catalog/track_metadata_store.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

namespace {

// A brain whose judgement is fixed: harmony 0.5, tempo 1, the move "fade"; counts its calls.
struct ScriptedBrain {
  int calls = 0;
  AssistanceCoPilotService::PairJudge judge() {
    return [this](const KavrelTrack&, const KavrelTrack*, KavrelTransitionStyle, const PairTransitionOptions&) {
      ++calls;
      ProTransitionDecision d;
      d.harmony.score = 0.5;
      d.tempo.confidence = 1.0;
      d.mixMove = KavrelMixMove::fade;
      return d;
    };
  }
};

QStringList ids(const std::vector<CoPilotSuggestion>& list) {
  QStringList out;
  for (const CoPilotSuggestion& s : list) out << s.track.id;
  return out;
}

}  // namespace

class SuggestionsTest : public QObject {
  Q_OBJECT
 private slots:
  void bpmComparison_data() {
    QTest::addColumn<double>("now");
    QTest::addColumn<double>("candidate");
    QTest::addColumn<double>("diff");
    QTest::addColumn<bool>("halfDouble");
    QTest::addColumn<QString>("label");
    QTest::newRow("double time") << 128.0 << 64.0 << 0.0 << true << "+0.0% (½×/2×)";
    QTest::newRow("plain") << 128.0 << 140.0 << 12.0 << false << "+9.4%";
    QTest::newRow("half time") << 85.0 << 172.0 << 1.0 << true << "+1.2% (½×/2×)";
    QTest::newRow("slower") << 128.0 << 127.0 << 1.0 << false << "-0.8%";
    QTest::newRow("no usable tempo") << 128.0 << 30.0 << 0.0 << false << "+0.0%";
  }
  void bpmComparison() {
    QFETCH(double, now);
    QFETCH(double, candidate);
    QFETCH(double, diff);
    QFETCH(bool, halfDouble);
    QFETCH(QString, label);
    const BpmComparison c = AssistanceCoPilotService::_bpmDeltaWithHalfDouble(now, candidate);
    QCOMPARE(c.absDiffBpm, diff);
    QCOMPARE(c.halfDouble, halfDouble);
    CoPilotSuggestion s;
    s.bpmDeltaPct = c.pct;
    s.halfDouble = c.halfDouble;
    QCOMPARE(s.bpmDeltaLabel(), label);
  }

  void scoresListsAndSkips() {
    CoPilotRig rig;
    ScriptedBrain brain;
    AssistanceCoPilotService& s = rig.service();
    s.setPairJudgeForTesting(brain.judge());
    // On air: 128 BPM, 8A, energy 6, house.
    const KavrelTrack onAir = CoPilotRig::track(QStringLiteral("air"), 128, QStringLiteral("8A"), 0.6);
    std::vector<KavrelTrack> lib{
        CoPilotRig::track(QStringLiteral("lift"), 128, QStringLiteral("9A"), 0.6),
        CoPilotRig::track(QStringLiteral("double"), 64, QStringLiteral("8A"), 0.6),
        CoPilotRig::track(QStringLiteral("fast"), 140, QStringLiteral("8A"), 0.6),
        CoPilotRig::track(QStringLiteral("onestar"), 128, QStringLiteral("8A"), 0.6),
        CoPilotRig::track(QStringLiteral("dnp"), 128, QStringLiteral("8A"), 0.6),
        CoPilotRig::track(QStringLiteral("loved"), 150, QStringLiteral("3B"), 0.9),
        CoPilotRig::track(QStringLiteral("follow"), 126, QStringLiteral("8B"), 0.5),
    };
    for (int i = 0; i < 33; ++i)  // filler: a clash at a far tempo, out of the ±6 window
      lib.push_back(CoPilotRig::track(QStringLiteral("f%1").arg(i), 100, QStringLiteral("2B"), 0.3));
    lib.push_back(onAir);
    rig.controller->catalog().replaceTracks(lib);
    TrackMetadataStore& store = rig.controller->catalog().metadata();
    store.setRating(lib[3], 1);
    store.setNotes(lib[4], QStringLiteral("do not play"));
    store.toggleFavorite(lib[5]);
    QVERIFY(TrackMetadataStore::matchesDoNotPlay(QStringLiteral("do not play")));
    rig.put(D::a, onAir, true, 30);
    rig.mixer().setCrossfader(0.0);

    std::shared_ptr<const CoPilotSuggestions> r = s.computeSuggestions();
    QCOMPARE(r->onAirDeckId, std::optional<D>(D::a));
    QCOMPARE(r->targetDeckId, D::b);
    // Smart picks: fast is outside ±6, the filler too, 1 star and the do-not-play note never,
    // loved is 22 BPM away. Lift and double tie (kept in library order); the 126 BPM one is an
    // energy step of 1 down (hold +6).
    QCOMPARE(ids(r->smartPicks), (QStringList{"lift", "double", "follow"}));
    QCOMPARE(r->smartPicks[2].score, 14 + 36 + 20 + 6 + 4.0);
    // 28 × 0.5 + 36 + 20 × 1 + hold (same energy) 9 + unplayed 4.
    QCOMPARE(r->smartPicks[0].score, 83.0);
    QCOMPARE(r->smartPicks[0].mixMove, QStringLiteral("FADE"));
    QCOMPARE(r->smartPicks[0].energyDeltaLabel(), QStringLiteral("6 → 6"));
    QCOMPARE(r->smartPicks[1].bpmDeltaLabel(), QStringLiteral("+0.0% (½×/2×)"));
    // The loved track is the floor rescue even outside the window: 12 + 80 + energy 9 × 1.2.
    QCOMPARE(ids(r->floorRescue), QStringList{"loved"});
    QCOMPARE(r->floorRescue[0].score, 12 + 80 + 1.2 * 9);
    QVERIFY(r->youPlayedNext.empty());
    QCOMPARE(brain.calls, 4);  // three pooled, one rescue

    // No change: the identical object. A wider window lets the fast one in.
    QCOMPARE(s.computeSuggestions().get(), r.get());
    s.setBpmWindow(CoPilotBpmWindow::any);
    r = s.computeSuggestions();
    QVERIFY(ids(r->smartPicks).contains(QStringLiteral("fast")));
    // Hidden for tonight: gone from the next run.
    s.hideForTonight(lib[0]);
    r = s.computeSuggestions();
    QVERIFY(!ids(r->smartPicks).contains(QStringLiteral("lift")));
    // A shuffle changes each score by at most 9 points.
    const double before = r->smartPicks.front().score;
    const QString first = r->smartPicks.front().track.id;
    s.shuffleSuggestions();
    r = s.computeSuggestions();
    for (const CoPilotSuggestion& pick : r->smartPicks)
      if (pick.track.id == first) QVERIFY(pick.score >= before && pick.score <= before + 9);

    // Manual: three empty lists, the decks still reported.
    s.storeMode(AssistanceMode::manual);
    r = s.computeSuggestions();
    QVERIFY(r->smartPicks.empty() && r->floorRescue.empty() && r->youPlayedNext.empty());
    QCOMPARE(r->onAirDeckId, std::optional<D>(D::a));
  }

  void historyRaisesAndOpenersHold() {
    CoPilotRig rig("mix_full", R"({"djPlays":{"path:/music/lift.mp3":3},
      "followGraph":{"path:/music/air.mp3":{"path:/music/follow.mp3":2}},
      "recentOpeners":["path:/music/loved.mp3"]})");
    ScriptedBrain brain;
    AssistanceCoPilotService& s = rig.service();
    s.setPairJudgeForTesting(brain.judge());
    const KavrelTrack onAir = CoPilotRig::track(QStringLiteral("air"), 128, QStringLiteral("8A"), 0.6);
    const std::vector<KavrelTrack> lib{CoPilotRig::track(QStringLiteral("lift"), 128, QStringLiteral("9A"), 0.6),
                                       CoPilotRig::track(QStringLiteral("follow"), 126, QStringLiteral("8B"), 0.5),
                                       CoPilotRig::track(QStringLiteral("loved"), 128, QStringLiteral("8A"), 0.6)};
    rig.controller->catalog().replaceTracks(lib);
    rig.controller->catalog().metadata().setRating(lib[2], 5);
    rig.put(D::a, onAir, true, 30);
    rig.mixer().setCrossfader(0.0);
    std::shared_ptr<const CoPilotSuggestions> r = s.computeSuggestions();
    // Followed twice after the track on air, a compatible relative key: 25 × 2 + 100 + 15.
    QCOMPARE(ids(r->youPlayedNext), QStringList{"follow"});
    QCOMPARE(r->youPlayedNext[0].score, 165.0);
    // A recent opener is no floor rescue, though still a smart pick.
    QVERIFY(r->floorRescue.empty());
    QVERIFY(ids(r->smartPicks).contains(QStringLiteral("loved")));
    // Five stars add 24 to the opener's 83; played three times, the lift is proven: 83 + 12.
    QCOMPARE(ids(r->smartPicks), (QStringList{"loved", "lift", "follow"}));
    QCOMPARE(r->smartPicks[0].score, 107.0);
    QCOMPARE(r->smartPicks[1].score, 95.0);
  }

  void nothingOnAir() {
    CoPilotRig rig;
    ScriptedBrain brain;
    AssistanceCoPilotService& s = rig.service();
    s.setPairJudgeForTesting(brain.judge());
    rig.controller->catalog().replaceTracks({CoPilotRig::track(QStringLiteral("x"), 0, QStringLiteral("8A"), 0.6)});
    std::shared_ptr<const CoPilotSuggestions> r = s.computeSuggestions();
    QCOMPARE(r->onAirDeckId, std::optional<D>());
    QCOMPARE(r->targetDeckId, D::a);
    QCOMPARE(ids(r->smartPicks), QStringList{"x"});
    QCOMPARE(r->smartPicks[0].relation.kind, theme::HarmonicMatchKind::unknown);
    QCOMPARE(r->smartPicks[0].energyNow, 6);
  }

  void halvingKeepsTheBest_data() {
    QTest::addColumn<bool>("bestLast");
    QTest::newRow("best after the halving") << true;
    QTest::newRow("best before it") << false;
  }
  void halvingKeepsTheBest() {
    QFETCH(bool, bestLast);
    CoPilotRig rig;
    ScriptedBrain brain;
    AssistanceCoPilotService& s = rig.service();
    s.setPairJudgeForTesting(brain.judge());
    // Nothing on air, so the energy step against 6 alone tells them apart: 10 tracks of energy 6
    // (+9) among 120 of energy 10 (−3).
    std::vector<KavrelTrack> weak;
    std::vector<KavrelTrack> best;
    for (int i = 0; i < 120; ++i) weak.push_back(CoPilotRig::track(QStringLiteral("w%1").arg(i), 128, {}, 1.0));
    for (int i = 0; i < 10; ++i) best.push_back(CoPilotRig::track(QStringLiteral("b%1").arg(i), 128, {}, 0.6));
    std::vector<KavrelTrack> lib = bestLast ? weak : best;
    lib.insert(lib.end(), (bestLast ? best : weak).begin(), (bestLast ? best : weak).end());
    rig.controller->catalog().replaceTracks(lib);
    std::shared_ptr<const CoPilotSuggestions> r = s.computeSuggestions();
    QStringList got = ids(r->smartPicks);
    got.sort();
    QStringList want;
    for (const KavrelTrack& t : best) want << t.id;
    want.sort();
    QCOMPARE(got, want);
    QCOMPARE(brain.calls, 60);  // the pool only
  }
};

static RegisterSuite<SuggestionsTest> registerSuggestions;

}  // namespace kavrel::app::test

#include "suggestions_test.moc"
