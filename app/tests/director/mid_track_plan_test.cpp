// The director's mid-track plans: the placement of the moves on the bar grid of a track (zones,
// landmarks, the drop guard, lyric guard), the plan cache, the done actions a seek re-opens, and
// why an entry is dimmed.
#include <QtTest>

#include <cmath>
#include <limits>

#include "director_rig.h"
#include "recording_performance_ports.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using kavrel::app::test::RecordingPerformancePorts;
using D = KavrelDeckId;
using K = AiActionKind;

namespace mid_track_plan_test {

// 360 s at 128 BPM (a bar is 1.875 s) with sections that name no landmark.
KavrelTrack plainTrack(const QString& id = QStringLiteral("p1")) {
  KavrelTrack t;
  // The id becomes the prefix of the planned action ids, so "p1" yields "p1_in", "p1_bas" and
  // "p1_out" in the checks below.
  t.id = id;
  t.title = QStringLiteral("Plain");
  t.genre = QStringLiteral("House");
  t.bpm = 128;
  t.durationS = 360;
  t.isAnalyzed = true;
  // The section edges fall on bar lines of a grid that starts at 0: 30 s is bar 16, 330 s is bar
  // 176 and 360 s is bar 192. Moving them would shift the exact times the tests expect.
  t.sections = {{QStringLiteral("INTRO"), 0, 30}, {QStringLiteral("MAIN"), 30, 330}, {QStringLiteral("END"), 330, 360}};
  t.assetPath = QStringLiteral("/music/p1.wav");
  return t;
}

// Returns the first action of the kind in plan order, or nullptr when the plan has none. The
// pointer aims into the vector passed in, so it is good only while that vector lives unchanged.
const AiScheduledAction* find(const std::vector<AiScheduledAction>& plan, K kind) {
  for (const AiScheduledAction& a : plan)
    if (a.kind == kind) return &a;
  return nullptr;
}

// Absolute tolerance for times built from sums of bars. A NaN on either side compares false, so it
// fails a check instead of slipping through.
bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests that need a director build their own DirectorRig, so no done
// action, anchor or setting carries over from one to the next. Since Q_OBJECT sits in a .cpp, the
// .moc include at the end is what brings in the generated meta-object code.
class MidTrackPlanTest : public QObject {
  Q_OBJECT
 private slots:
  void aPlainTrackIsPlannedOnItsBarGrid() {
    const KavrelTrack t = plainTrack();
    // With no first beat given, the grid starts at 0 and bar n begins at n * 1.875 s.
    const std::vector<AiScheduledAction> plan = buildMidTrackPlan(t, {D::a, 360, 128, std::nullopt, 0});
    QCOMPARE(plan.front().id, QStringLiteral("p1_in"));
    // The mix-in covers the first four bars (4 * 1.875 = 7.5), and the mix-out the last eight,
    // from bar 184 (345 s) to bar 192.
    QVERIFY(near(plan.front().startS, 0) && near(plan.front().endS, 7.5));
    QCOMPARE(plan.back().id, QStringLiteral("p1_out"));
    QVERIFY(near(plan.back().startS, 345) && near(plan.back().endS, 360));
    const AiScheduledAction* bass = find(plan, K::bassSwap);
    // The bass swap takes the one bar before the MAIN section, bar 15 to bar 16, so its end falls
    // on the section's first beat.
    QVERIFY(bass && near(bass->startS, 28.125) && near(bass->endS, 30.0));
    QCOMPARE(bass->id, QStringLiteral("p1_bas"));
    QCOMPARE(bass->description,
             QStringLiteral("Dips Low EQ cleanly across the 4-beat turnaround bar then punches bass back to 0 dB on Beat 1."));
    const AiScheduledAction* drop = find(plan, K::dropImpact);
    QVERIFY(drop && near(drop->startS, 41.25) && near(drop->endS, 43.125));
    // The build may come as either of two kinds, so the lookup accepts both; the hash check below
    // settles which one this track must get.
    const AiScheduledAction* build = find(plan, K::loopBuild) ? find(plan, K::loopBuild) : find(plan, K::slipRollBuild);
    QVERIFY(build && near(build->startS, 58.125) && near(build->endS, 61.875));
    // The parity of the track's hash picks the variant: even gives a loop build, odd a slip-roll
    // build. The choice therefore stays the same each time the same track is planned.
    QCOMPARE(build->kind, midTrackPlanHash(t) % 2 == 0 ? K::loopBuild : K::slipRollBuild);
    // Every move lands on a bar line, a bar after the one before, and ends by the planning end.
    for (std::size_t i = 1; i + 1 < plan.size(); ++i) {
      // A move's end divided by the bar length must be a whole number; the bass swap gives 30 /
      // 1.875 = 16.
      const double bars = plan[i].endS / 1.875;
      QVERIFY2(near(bars, std::round(bars)), qPrintable(plan[i].id));
      // Starts at the second move because the one before the first is the mix-in, which is outside
      // this spacing check.
      if (i > 1) QVERIFY2(plan[i].startS >= plan[i - 1].endS + 1.875 - 1e-9, qPrintable(plan[i].id));
      // 341.25 s is bar 182, two bars before the mix-out starts at 345 s.
      QVERIFY(plan[i].endS <= 341.25 + 1e-9);
      QVERIFY(plan[i].status == AiActionStatus::upcoming && !plan[i].statusDetail);
    }
    // Seconds are cut down, not rounded: 28.125 s shows as 00:28.
    QCOMPARE(bass->timeWindowLabel(), QStringLiteral("00:28–00:30"));
  }

  // The drop snaps to the grid the routine pack's first beat starts; the build lands on it and the
  // drop impact six bars before it; nothing else straddles the drop or starts in its first bars.
  void aRoutineFirstBeatCarriesTheDropOntoItsGrid() {
    KavrelTrack t = plainTrack();
    t.sections = {{QStringLiteral("INTRO"), 0, 64}, {QStringLiteral("DROP"), 64, 70}, {QStringLiteral("DROP 2"), 70, 100},
                  {QStringLiteral("DROP 3"), 100, 360}};
    const std::vector<AiScheduledAction> plan = buildMidTrackPlan(t, {D::a, 360, 128, 0.3, 0});
    // The bar line nearest to 64 s: (64 - 0.3) / 1.875 is about 33.97, so bar 34, at 64.05 s.
    const double drop1 = 0.3 + 34 * 1.875;
    const AiScheduledAction* build = find(plan, K::loopBuild) ? find(plan, K::loopBuild) : find(plan, K::slipRollBuild);
    QVERIFY(build && near(build->endS, drop1) && near(build->startS, drop1 - 3.75));
    const AiScheduledAction* impact = find(plan, K::dropImpact);
    QVERIFY(impact && near(impact->endS, drop1 - 6 * 1.875));
    for (const AiScheduledAction& a : plan) {
      // The build and the impact have their exact places checked above, so the guard loop passes
      // over them along with the mix-in.
      if (a.kind == K::loopBuild || a.kind == K::slipRollBuild || a.kind == K::dropImpact || a.kind == K::mixIn) continue;
      // The guarded stretch runs from the drop to four bars after it, 64.05 s to 71.55 s. The
      // small tolerances let a move end exactly on the drop or start exactly when the stretch is
      // over.
      QVERIFY2(!(a.endS > drop1 + 1e-9 && a.startS < drop1 + 4 * 1.875 - 1e-9), qPrintable(a.id));
    }
    // The second drop is the one at 100 s (70 s is less than 16 s after the first): no move
    // straddles it or starts in its first bars. The merge build that would land on it comes too
    // late in the plan to fit before it and is dropped, not moved.
    const double drop2 = 0.3 + 53 * 1.875;
    // Drop 2 snaps to bar 53, at 99.675 s, which guards the time up to 107.175 s. No kind is
    // exempt this time.
    for (const AiScheduledAction& a : plan)
      QVERIFY2(!(a.endS > drop2 + 1e-9 && a.startS < drop2 + 4 * 1.875 - 1e-9), qPrintable(a.id));
    QVERIFY(!find(plan, K::mergeFxBuild));
  }

  // Sung lyrics everywhere: the lyric-sensitive moves are dropped, the others stay.
  void lyricsKeepTheSensitiveMovesOut() {
    KavrelTrack t = plainTrack();
    // One word a second, 0.8 s long, from 10 s to 339.8 s, leaving gaps of only 0.2 s.
    for (double s = 10; s < 340; s += 1) t.timedLyrics.push_back({QStringLiteral("la"), s, s + 0.8});
    const std::vector<AiScheduledAction> plan = buildMidTrackPlan(t, {D::a, 360, 128, std::nullopt, 0});
    // The bass swap stays although words are sung during its bar, which shows the guard goes by
    // kind and does not empty the plan.
    QVERIFY(find(plan, K::bassSwap));
    for (K kind : {K::loopBuild, K::slipRollBuild, K::loopHold, K::xfaderChop, K::tonePlayLift, K::censorReverse,
                   K::transGateChop})
      QVERIFY(!find(plan, kind));
  }

  void timestamps_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << -3.0 << "00:00";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "00:00";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "00:00";
    // Would read 01:00 if the seconds were rounded.
    QTest::newRow("just under a minute") << 59.99 << "00:59";
    // Minutes run on past 59 with no hours field, so 7540 s is 125 * 60 + 40, or 125:40.
    QTest::newRow("an hour") << 3600.0 << "60:00";
    QTest::newRow("long") << 7540.0 << "125:40";
  }
  void timestamps() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(AiScheduledAction::formatTimestamp(seconds), text);
  }

  void thePlanIsCachedUntilItsInputsChange() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    const KavrelTrack t = plainTrack();
    rig.controller->loadTrack(D::a, t);
    // Keeps the address, not a copy: getting the same address back on the next call shows the
    // cached plan was returned.
    const std::vector<AiScheduledAction>* first = &d.basePlanFor(D::a, t, 360, 128);
    QCOMPARE(&d.basePlanFor(D::a, t, 360, 128), first);
    // Taken as a value before the grid moves, because the plan behind the pointer may be replaced
    // when it is rebuilt.
    const double bassEnd = find(*first, K::bassSwap)->endS;
    rig.controller->adjustBeatGridOffset(D::a, 100);
    const std::vector<AiScheduledAction>& moved = d.basePlanFor(D::a, t, 360, 128);
    QVERIFY(!near(find(moved, K::bassSwap)->endS, bassEnd));
    const int revision = d.planRevision();
    d.steerActions(std::nullopt);
    QCOMPARE(d.planRevision(), revision + 1);
  }

  // Back by more than half a second re-opens the done actions still ahead.
  void seekingBackReopensDoneActions_data() {
    QTest::addColumn<double>("back");
    QTest::addColumn<bool>("reopened");
    // From last + 0.45 this lands at last + 0.05, still past the end of the last done action.
    // Going back 0.6 s lands at last - 0.15, before that end.
    QTest::newRow("back 0.4 s") << 0.4 << false;
    QTest::newRow("back 0.6 s") << 0.6 << true;
  }
  void seekingBackReopensDoneActions() {
    QFETCH(double, back);
    QFETCH(bool, reopened);
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    const KavrelTrack t = plainTrack();
    rig.controller->loadTrack(D::a, t);
    const std::vector<AiScheduledAction>& plan = d.basePlanFor(D::a, t, 360, 128);
    // Every move up to the one ending last before 100 s is done; the playhead stands just past it.
    double last = 0;
    for (const AiScheduledAction& a : plan)
      if (a.kind != K::mixIn && a.endS < 100) last = std::max(last, a.endS);
    std::set<QString> expected;
    for (const AiScheduledAction& a : plan)
      if (a.kind != K::mixIn && a.endS <= last) {
        d.markActionDone(D::a, a.id);
        // Only the action ending at last can re-open. Moves lie at least a bar apart, so the
        // earlier ones ended well before the new playhead.
        if (!reopened || a.endS < last) expected.insert(a.id);
      }
    // Gives the director a position to measure the second seek from; this forward seek must not
    // re-open anything itself.
    d.onUserSeek(D::a, last + 0.45);
    d.onUserSeek(D::a, last + 0.45 - back);
    QCOMPARE(d.doneActionIds(D::a), expected);
  }

  void seekingIntoOrPastTheRunningAction() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    const KavrelTrack t = plainTrack();
    rig.controller->loadTrack(D::a, t);
    // Copied out of the cached plan, so it stays usable whatever the later calls do to the cache.
    const AiScheduledAction bass = *find(d.basePlanFor(D::a, t, 360, 128), K::bassSwap);
    d.setActiveMidTrackEntry(D::a, bass);
    QVERIFY(d.setAiEq(D::a, -26, std::nullopt, std::nullopt));
    d.onUserSeek(D::a, bass.startS + 1);
    QVERIFY(d.actionAnchor(D::a) && d.actionAnchor(D::a)->actionId == bass.id);
    // Landing one second into the action sets its anchor one second back on the running clock, as
    // if it had been playing since its start.
    QVERIFY(near(d.actionAnchor(D::a)->frameClockS, rig.controller->runningSeconds() - 1));
    QVERIFY(d.activeMidTrackEntry(D::a));
    // Past the end, the action is finished rather than resumed: it counts as done, the AI lets go
    // of the low EQ, and the -26 dB set above returns to 0.
    d.onUserSeek(D::a, bass.endS + 5);
    QVERIFY(!d.actionAnchor(D::a) && !d.activeMidTrackEntry(D::a));
    QVERIFY(d.doneActionIds(D::a).count(bass.id));
    QVERIFY(!d.isControlAiActive(D::a, AiControlTarget::eqLow));
    QCOMPARE(rig.controller->mixer().requested(D::a).eqLowDb, 0.0);
  }

  void dimReasons_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("autoDj");
    QTest::addColumn<int>("mutedLayer");
    QTest::addColumn<QString>("reason");
    // No layer muted. The test must check the sign before indexing, since -1 cast to size_t would
    // be far out of range.
    const int none = -1;
    QTest::newRow("level off") << 0 << int(K::bassSwap) << true << none << "Manual mixing · AI Actions set to None";
    QTest::newRow("mix-in without auto-DJ") << 2 << int(K::mixIn) << false << none
                                            << "Manual mixing · enable Auto DJ for automated transitions";
    QTest::newRow("subtle, balanced minimum") << 1 << int(K::dropImpact) << true << none
                                              << "Skipped at Subtle · active in Club/Wild";
    QTest::newRow("subtle, wild minimum") << 1 << int(K::grooveSwap) << true << none
                                          << "Skipped at Subtle · active in Wild";
    QTest::newRow("muted layer") << 2 << int(K::bassSwap) << true << 1 << "Skipped · BASS muted in AI Layer";
    QTest::newRow("may run") << 2 << int(K::bassSwap) << true << none << "";
  }
  void dimReasons() {
    QFETCH(int, level);
    QFETCH(int, kind);
    QFETCH(bool, autoDj);
    QFETCH(int, mutedLayer);
    QFETCH(QString, reason);
    DirectorRig rig;
    AiScheduledAction a;
    a.kind = static_cast<K>(kind);
    // Each row's action targets the low EQ, which is what ties it to layer 1, the one the reason
    // calls BASS.
    a.targets = {AiControlTarget::eqLow};
    std::array<bool, 5> layers{true, true, true, true, true};
    if (mutedLayer >= 0) layers[static_cast<std::size_t>(mutedLayer)] = false;
    QCOMPARE(rig.director->dimReasonFor(a, autoDj, layers, static_cast<KavrelAiActionLevel>(level)).value_or(QString()),
             reason);
  }

  void dimmedBySettingsAndByTheDjsHand() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    // Auto DJ and all layers are on, leaving only the level setting and the DJ's own move as
    // grounds for dimming.
    const std::array<bool, 5> layers{true, true, true, true, true};
    AiScheduledAction a;
    a.kind = K::dropImpact;
    a.deckId = D::a;
    a.targets = {AiControlTarget::filter, AiControlTarget::fader};
    d.setActionEnabledForLevel(KavrelAiActionLevel::balanced, K::dropImpact, false);
    QCOMPARE(d.dimReasonFor(a, true, layers, KavrelAiActionLevel::balanced).value_or(QString()),
             QStringLiteral("Disabled in Club settings · enable in Settings"));
    // Switched back on, so that the next reason can come only from the fader.
    d.setActionEnabledForLevel(KavrelAiActionLevel::balanced, K::dropImpact, true);
    // The DJ touches one of the action's two targets, and that is enough to pause the whole
    // action.
    QCOMPARE(rig.controller->mixer().setFader(D::a, 0.5), 0);
    QCOMPARE(d.dimReasonFor(a, true, layers, KavrelAiActionLevel::balanced).value_or(QString()),
             QStringLiteral("Paused · DJ manual override active"));
    // After 17 s without another touch the override has lapsed and the action may run again.
    rig.advance(std::chrono::seconds(17));
    QVERIFY(!d.dimReasonFor(a, true, layers, KavrelAiActionLevel::balanced));
  }

  void aLoadForgetsTheDecksPlanState() {
    std::shared_ptr<RecordingPerformancePorts> ports;
    // The callback assigns ports by reference while the rig is being set up, so ports is declared
    // before the rig.
    DirectorRig rig(true, [&](KavrelControllerOptions& o) {
      ports = RecordingPerformancePorts::attach(o.neighbours, std::static_pointer_cast<RecordingNeighbours>(o.neighbours.autoDj));
    });
    AiActionDirector& d = *rig.director;
    const KavrelTrack t = plainTrack();
    rig.controller->loadTrack(D::a, t);
    ports->firstBeats[t.id] = 0.5;
    const double withFirstBeat = find(d.basePlanFor(D::a, t, 360, 128), K::bassSwap)->endS;
    // The remainder of a whole number of bars can come out just under 1.875 instead of 0 through
    // rounding, so both ends count as on the grid.
    QVERIFY(near(std::fmod(withFirstBeat - 0.5, 1.875), 0) || near(std::fmod(withFirstBeat - 0.5, 1.875), 1.875));
    d.markActionDone(D::a, QStringLiteral("p1_bas"));
    // Together with the done mark above, this leaves state on the deck for the next load to clear;
    // otherwise the last two checks would prove nothing.
    d.onUserSeek(D::a, 40);
    rig.controller->loadTrack(D::a, plainTrack(QStringLiteral("p2")));
    QVERIFY(d.doneActionIds(D::a).empty());
    QVERIFY(!d.lastSeenPositionS(D::a));
  }
};

}  // namespace mid_track_plan_test

using mid_track_plan_test::MidTrackPlanTest;
KAVREL_TEST_SUITE(MidTrackPlanTest)
#include "mid_track_plan_test.moc"
