/*
 * Tests the link planner at two levels: whole decisions through LinkPlanner::solve and decide, and
 * single steps through DecisionRun, either its static helpers or a run built by hand whose scores
 * the test overwrites. Most cases take a Pair, change a track or a request field, and read the
 * resulting status, plan and receipt. The receipt's attempts, call and sticky entries show why a
 * move was taken or passed over.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "link_fixture.h"
#include "transition/planner/link_planner.h"

namespace kavrel::engine::transition {
namespace link_planner_test {

using M = TransitionMove;

struct Pair {
  TrackStructure out = test::fixture("link_out.json");
  TrackStructure in = test::fixture("link_in.json");
  // The request only points at the two tracks, so the pair must outlive it. The airtime, however,
  // is worked out from the outgoing track here and stored, so a later edit to out is seen through
  // the pointer but leaves the airtime as it was.
  LinkRequest request(double now = 100.0, std::uint8_t style = 0) const {
    return test::link_request(out, in, now, style);
  }
};

TEST(DecisionRunTest, SearchOrderSortsAndThins) {
  const auto cand = [](TransitionMove m, double score, std::size_t si, std::size_t k,
                       std::uint8_t cls) {
    SearchCandidate c;
    c.move = m;
    c.score = score;
    c.situation = si;
    c.option = k;
    c.search_class = cls;
    return c;
  };
  // Scores 5e-10 apart count as equal: the earlier situation, then the earlier option, wins.
  auto order = DecisionRun::search_order({cand(M::fade, 10.0 + 5e-10, 1, 0, 1),
                                          cand(M::eq_swap, 10.0, 0, 3, 1),
                                          cand(M::bass_swap, 10.0, 0, 1, 1)});
  ASSERT_EQ(order.size(), 3u);
  // The three scores count as a tie, so fade's lead of 5e-10 does not help it: situation 0 goes
  // before situation 1, and within it option 1 goes before option 3.
  EXPECT_EQ(order[0].move, M::bass_swap);
  EXPECT_EQ(order[1].move, M::eq_swap);
  EXPECT_EQ(order[2].move, M::fade);
  // Class first; a fourth cut-style move and a third candidate of one move are never tried.
  order = DecisionRun::search_order({cand(M::fx_exit, 90, 0, 0, 2), cand(M::cut, 80, 0, 1, 2),
                                     cand(M::drop_mix, 70, 0, 2, 2), cand(M::drop_swap, 95, 1, 0, 2),
                                     cand(M::cut, 60, 1, 1, 2), cand(M::cut, 50, 2, 0, 2),
                                     cand(M::fade, 1, 0, 3, 1), cand(M::tease, 0, 0, 4, 0)});
  std::vector<TransitionMove> moves;
  for (const auto& c : order) moves.push_back(c.move);
  // Classes 0 and 1 lead despite scores of 0 and 1. Class 2 runs 95, 90, 80, 70, 60, 50:
  // drop_swap, fx_exit and cut fill the three cut-style places, so drop_mix at 70 falls out. Cut
  // at 60 stays because that limit counts different moves, not candidates; cut at 50 is the third
  // of its move.
  EXPECT_EQ(moves, (std::vector<TransitionMove>{M::tease, M::fade, M::drop_swap, M::fx_exit,
                                                M::cut, M::cut}));
}

TEST(DecisionRunTest, ProtectedRegionNeedsMoreThanAHundredthOfABeat) {
  Pair p;
  const LinkRequest probe = p.request();
  const auto sits = LinkPlanner::solve(probe);
  std::size_t si = sits.size();
  for (std::size_t i = 0; i < sits.size(); ++i)
    if (!(sits[i].overlap > 0.0)) { si = i; break; }
  ASSERT_LT(si, sits.size());
  const auto cands = mix_situations::candidates(M::cut, sits[si], p.out, p.in, 2,
                                                DecisionRun::search_span(M::cut));
  ASSERT_FALSE(cands.empty());
  double first = cands.front().exit_beat;
  for (const auto& c : cands) first = std::min(first, c.exit_beat);
  for (double inside : {0.005, 0.02}) {
    // The range opens 0.005 or 0.02 beats before the earliest cut exit, once on each side of the
    // 0.01 tolerance. It is set before the request is built and the situations are solved again,
    // so si relies on the new list keeping the probe's order.
    p.out.protected_ranges = {BeatRange{first - inside, first + 64.0}};
    const LinkRequest r = p.request();
    DecisionRun run(r, LinkPlanner::solve(r), PlannerClock::now());
    run.try_move(ExitFX::none, M::cut, si, std::nullopt, std::nullopt, LinkVia::search);
    ASSERT_FALSE(run.receipt.attempts.empty());
    const bool refused_for_region = std::any_of(
        run.receipt.attempts.begin(), run.receipt.attempts.end(), [](const LinkAttempt& a) {
          return a.outcome.kind == LinkAttemptOutcome::protected_region;
        });
    EXPECT_EQ(refused_for_region, inside > 0.01) << inside;
  }
}

TEST(BeatTimeTest, InterpolatesAndExtrapolates) {
  const std::vector<double> two{1.0, 1.5};
  // Beat 0 is at 1.0 s and beat 1 at 1.5 s. Outside the list the 0.5 s interval is carried on:
  // beat 3 is 1.5 + 2 * 0.5 = 2.5, and beat -1 is 1.0 - 0.5 = 0.5.
  EXPECT_DOUBLE_EQ(*beat_time_at(two, 0.5), 1.25);
  EXPECT_DOUBLE_EQ(*beat_time_at(two, 3.0), 2.5);
  EXPECT_DOUBLE_EQ(*beat_time_at(two, -1.0), 0.5);
  // Intervals of 0.01 s are floored at 0.05 s per beat past the end.
  std::vector<double> fast;
  for (int i = 0; i < 12; ++i) fast.push_back(i * 0.01);
  // The last known beat is 11, at 0.11 s, and beat 13 is two beats further. The floor gives 0.21 s
  // where the plain interval would give 0.13 s.
  EXPECT_NEAR(*beat_time_at(fast, 13.0), 0.11 + 2 * 0.05, 1e-12);
  EXPECT_FALSE(beat_time_at({1.0, 1.0}, 0.5));
  EXPECT_FALSE(beat_time_at({1.0}, 0.5));
}

TEST(LinkSituationsTest, EarliestExitIsTenBeatsAfterTheNextWholeBeat) {
  Pair p;
  p.out.intel.sections.clear();
  p.out.exit_windows = {ExitWindow{"late", 110.5, 0, 6}};
  // From 100.2 the next whole beat is 101, and ten more make 111. A window at 110.5 is too early,
  // while one at exactly 111.0 counts, so the bound is inclusive.
  EXPECT_TRUE(LinkPlanner::solve(p.request(100.2)).empty());
  p.out.exit_windows = {ExitWindow{"late", 111.0, 0, 6}};
  EXPECT_FALSE(LinkPlanner::solve(p.request(100.2)).empty());
  // Without a usable incoming entry point there is nothing to plan.
  for (auto& e : p.in.entry_points) e.usable = false;
  EXPECT_TRUE(LinkPlanner::solve(p.request(100.2)).empty());
}

TEST(LinkSituationsTest, StrictArrivalsKeepOnlyTheRememberedDrop) {
  Pair p;
  // This request is built before the incoming track is edited. The edits still reach the planner
  // through the pointer, and the stored airtime depends on the outgoing track alone.
  LinkRequest r = p.request();
  r.strict_arrivals = true;
  p.in.arrival_class = 1;
  p.in.marker_confidence = 0.59;
  p.in.beat_markers = {BeatMarker{32.0, 4, 0}};
  const auto sits = LinkPlanner::solve(r);
  for (const Situation& s : sits) EXPECT_TRUE(s.arrival.kind == 5 || s.arrival.kind == 2);
}

TEST(LinkDecisionTest, UnusableGridsGiveGridUnmeasured) {
  struct Row {
    const char* name;
    void (*bend)(Pair&);
    double now;
  };
  const Row rows[] = {
      {"four beats left", [](Pair&) {}, 0.0},
      {"one beat time", [](Pair& p) { p.out.grid_confirmed = false; p.out.intel.beat_times_s = {0.5}; }, 100.0},
      {"negative first beat", [](Pair& p) { p.out.grid_confirmed = false; p.out.intel.beat_times_s = {-0.1, 0.4}; }, 100.0},
      {"equal beats", [](Pair& p) { p.out.grid_confirmed = false; p.out.intel.beat_times_s = {0.0, 0.5, 0.5}; }, 100.0},
      {"no tempo", [](Pair& p) { p.in.structure_bpm = 0.0; }, 100.0},
  };
  for (const Row& row : rows) {
    Pair p;
    row.bend(p);
    double now = row.now;
    if (std::string(row.name) == "four beats left") now = p.out.last_beat - 4.0;
    LinkRequest r = p.request(now);
    // A call and a sticky move are both set to show that an unusable grid ends the decision before
    // either is tried: no attempt is recorded, and each gets its own status in the receipt.
    r.chooser.call = std::pair{ExitFX::none, TransitionMove(M::fade)};
    r.sticky = StickyLink{400.0, 32.0, ExitFX::none, M::fade};
    const LinkDecision d = LinkPlanner::decide(r);
    EXPECT_EQ(d.status, "grid_unmeasured") << row.name;
    EXPECT_EQ(d.headline.title, "No transition") << row.name;
    EXPECT_EQ(d.headline.detail, "Track grids are unmeasured or unusable") << row.name;
    EXPECT_FALSE(d.plan) << row.name;
    EXPECT_TRUE(d.receipt.attempts.empty()) << row.name;
    EXPECT_EQ(d.receipt.call.code, "grid_unmeasured") << row.name;
    EXPECT_EQ(d.receipt.sticky.kind, StickyStatus::outside_airtime_window) << row.name;
    EXPECT_EQ(d.fingerprint, 0u) << row.name;
  }
}

TEST(LinkDecisionTest, EveryChosenPlanIsSoundAndWithinBudget) {
  Pair p;
  int planned = 0;
  // Four styles, four positions and five call values (-1, 2, 5, 8, 11) make 80 decisions. A value
  // of -1 means no call; the others must be valid move codes, since the result of from_code is
  // dereferenced directly.
  for (std::uint8_t style = 0; style < 4; ++style)
    for (double now : {0.0, 100.0, 250.0, 380.0})
      for (int call = -1; call < 12; call += 3) {
        LinkRequest r = p.request(now, style);
        if (call >= 0) r.chooser.call = std::pair{ExitFX::echo, *TransitionMove::from_code(call)};
        if (call == 2) r.sticky = StickyLink{480.0, 32.0, ExitFX::none, M::bass_swap};
        const LinkDecision d = LinkPlanner::decide(r);
        EXPECT_LE(d.receipt.builds, 24u);
        EXPECT_LE(std::count_if(d.receipt.attempts.begin(), d.receipt.attempts.end(),
                                [](const LinkAttempt& a) {
                                  return a.outcome.kind == LinkAttemptOutcome::build_budget;
                                }),
                  1);
        EXPECT_EQ(d.attempt_codes.size(), d.receipt.attempts.size());
        // Ending without a plan is allowed, so the count after the loops makes sure that the plan
        // checks below ran at least once.
        if (!d.plan) continue;
        ++planned;
        EXPECT_TRUE(TransitionPlan::sampling_is_bounded(*d.plan));
        EXPECT_TRUE(TransitionPlan::validate(*d.plan, p.out, p.in).empty());
        EXPECT_EQ(d.fingerprint, d.receipt.fingerprint);
        if (r.chooser.call) EXPECT_NE(d.receipt.call.kind, CallStatus::none);
      }
  EXPECT_GT(planned, 0);
}

TEST(LinkDecisionTest, CallThatNoSituationOffersIsRefusedAndTheDecisionGoesOn) {
  Pair p;
  LinkRequest r = p.request();
  r.chooser.call = std::pair{ExitFX::none, TransitionMove(M::stem_build)};  // no stems here
  const LinkDecision d = LinkPlanner::decide(r);
  ASSERT_FALSE(d.receipt.attempts.empty());
  const LinkAttempt& first = d.receipt.attempts.front();
  EXPECT_EQ(first.move, M::stem_build);
  EXPECT_EQ(first.outcome.kind, LinkAttemptOutcome::refused);
  EXPECT_EQ(d.receipt.call.kind, CallStatus::unavailable);
  // The called move is tried before the search, and the reason for its refusal is kept twice, on
  // the attempt and in the call status, so both must agree.
  EXPECT_EQ(d.receipt.call.code, first.outcome.code);
  EXPECT_EQ(first.outcome.code, "stem_missing");
  EXPECT_TRUE(d.plan);
}

TEST(LinkDecisionTest, SameRequestGivesTheSameDecision) {
  Pair p;
  const LinkDecision a = LinkPlanner::decide(p.request());
  const LinkDecision b = LinkPlanner::decide(p.request());
  EXPECT_EQ(a.attempt_codes, b.attempt_codes);
  EXPECT_EQ(a.headline.title, b.headline.title);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  // The time taken may differ between the two runs, so it is only required to be above zero.
  EXPECT_GT(a.compute_ms, 0.0);
}

TEST(LinkDecisionTest, LastResortIsAnEchoOutAtTheNextBar) {
  // No usable entry point: no situation; no exit window either: only the made-up bar remains.
  Pair p;
  for (auto& e : p.in.entry_points) e.usable = false;
  p.out.exit_windows.clear();
  const LinkDecision d = LinkPlanner::decide(p.request(101.5));
  ASSERT_EQ(d.status, "safe_echo") << d.headline.detail;
  EXPECT_EQ(d.headline.title, "Echo out");
  ASSERT_TRUE(d.plan);
  EXPECT_EQ(d.plan->move, M::fx_exit);
  EXPECT_EQ(d.receipt.via, LinkVia::safe_echo);
  const LinkAttempt& last = d.receipt.attempts.back();
  EXPECT_EQ(last.outcome.kind, LinkAttemptOutcome::built_and_accepted);
  EXPECT_FALSE(last.situation_index);
}

TEST(LinkDecisionTest, StickyMoveSurvivesThreePointsAndYieldsAbove) {
  Pair p;
  for (double delta : {3.0, 3.01}) {
    LinkRequest r = p.request();
    DecisionRun run(r, LinkPlanner::solve(r), PlannerClock::now());
    // The first situation with two overlap options: the second is the sticky move.
    std::size_t si = run.situations.size();
    for (std::size_t i = 0; i < run.situations.size() && si == run.situations.size(); ++i) {
      auto& o = run.rankings[i].options;
      if (run.situations[i].overlap > 0.0 && o.size() >= 2 && !o[0].move.is_cut_style() &&
          !o[1].move.is_cut_style())
        si = i;
    }
    ASSERT_LT(si, run.situations.size());
    auto& options = run.rankings[si].options;
    // The scores are overwritten to make the lead known: 13.0 against 10.0, then 13.01 against
    // 10.0. A lead of exactly 3 must not replace the sticky move.
    options[1].score = 10.0;
    options[0].score = 10.0 + delta;
    const Situation& s = run.situations[si];
    // This is set after the run was built, which works only because the run reads the request
    // itself and not a copy taken earlier.
    r.sticky = StickyLink{s.exit.beat, s.arrival.beat, options[1].exit_fx, options[1].move};
    const auto [result, mode] = run.sticky_step();
    if (delta == 3.0) {
      EXPECT_NE(run.receipt.sticky.kind, StickyStatus::replaced);
    } else {
      EXPECT_EQ(run.receipt.sticky.kind, StickyStatus::replaced);
      EXPECT_EQ(run.receipt.sticky.by_move, options[0].move);
      EXPECT_NEAR(run.receipt.sticky.delta_points, 3.01, 1e-9);
      EXPECT_FALSE(result);
      EXPECT_EQ(mode, 2);
    }
  }
}

TEST(LinkDecisionTest, RuledOutStickyMoveIsReported) {
  Pair p;
  LinkRequest r = p.request();
  r.sticky = StickyLink{480.0, 32.0, ExitFX::none, M::bass_swap};
  r.chooser.ruled_out_moves = {M::bass_swap};
  const LinkDecision d = LinkPlanner::decide(r);
  EXPECT_EQ(d.receipt.sticky.kind, StickyStatus::ruled_out);
  for (const LinkAttempt& a : d.receipt.attempts) EXPECT_NE(a.move, M::bass_swap);
}

TEST(LinkHeadlineTest, TitlesNameBarsAndExits) {
  struct Row {
    TransitionMove move;
    ExitFX fx;
    double overlap;
    LinkVia via;
    const char* title;
  };
  // Overlap moves show their length in bars of four beats: 6 beats are 1.5 bars and appear as 2,
  // and 4 beats give the singular bar. An fx_exit is named after its effect, with none read as an
  // echo, while drop_swap shows neither length nor effect.
  const Row rows[] = {
      {M::phrase_blend, ExitFX::none, 6.0, LinkVia::search, "Phrase blend \xC2\xB7 2 bars"},
      {M::phrase_blend, ExitFX::none, 4.0, LinkVia::search, "Phrase blend \xC2\xB7 1 bar"},
      {M::tease, ExitFX::none, 48.0, LinkVia::search, "Acappella tease \xC2\xB7 12 bars"},
      {M::fx_exit, ExitFX::brake, 0.0, LinkVia::search, "Vinyl brake"},
      {M::fx_exit, ExitFX::wash, 0.0, LinkVia::search, "Wash out"},
      {M::fx_exit, ExitFX::none, 0.0, LinkVia::fallback, "Echo out"},
      {M::drop_swap, ExitFX::echo, 0.0, LinkVia::search, "Drop swap"},
  };
  for (const Row& row : rows) {
    BuiltAttempt b;
    b.plan.move = row.move;
    b.plan.exit_fx = row.fx;
    b.candidate.shift = row.overlap;
    b.candidate.exit_label = "outro";
    b.candidate.anchor.label = "Drop 1";
    b.via = row.via;
    const LinkHeadline h = LinkPlanner::headline_of(b);
    EXPECT_EQ(h.title, row.title);
    EXPECT_FALSE(h.third);
    if (row.via == LinkVia::fallback)
      EXPECT_EQ(h.detail, "fallback: echo out, new record on the bar \xC2\xB7 outro into Drop 1");
  }
}

TEST(LinkHeadlineTest, WidenedBudgetIsCarriedIntoTheReason) {
  // Only the budget note is carried over; the groove and its 8 bars are left behind. The literal
  // is split before 1.5 because a hex escape takes in every hex digit that follows, so the 1 would
  // become part of it.
  EXPECT_EQ(LinkPlanner::widened_reason("target 32 bars",
                                        "groove on outro \xC2\xB7 8 bars \xC2\xB7 budget widened \xC3\x97" "1.5"),
            "target 32 bars \xC2\xB7 budget widened \xC3\x97" "1.5");
  EXPECT_EQ(LinkPlanner::widened_reason("target", "groove on outro"), "target");
}

TEST(DecisionRunTest, ShapeSeedIgnoresTheExitEffect) {
  Pair p;
  const LinkRequest r = p.request();
  AnchorCandidate c;
  c.exit_beat = 416.0;
  c.anchor.beat = 32.0;
  c.out_start = 412.0;
  c.in_start = 32.0;
  TempoPath path;
  path.out_bpm = 126.0;
  const ShapeBuildInput a = DecisionRun::shape_input(r, ExitFX::echo, M::fx_exit, c, path, false);
  const ShapeBuildInput b = DecisionRun::shape_input(r, ExitFX::wash, M::fx_exit, c, path, false);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_NE(a.fingerprint, b.fingerprint);
  EXPECT_EQ(a.out_start_beat, 408.0);  // four beats of lead-in for a cut-style exit
  // The overlap runs from the candidate's out_start at 412 to the exit at 416. The lead-in moves
  // the shape's start to 408 but does not lengthen the overlap to 8.
  EXPECT_EQ(a.overlap_beats, 4.0);
  EXPECT_NE(DecisionRun::shape_seed("a", "b", M::fade), DecisionRun::shape_seed("a", "b", M::cut));
  EXPECT_EQ(DecisionRun::id_hash(""), 0xcbf29ce484222325ull);
}

TEST(DecisionRunTest, TempoResetNeedsMoreThanSixPercent) {
  // Native tempos 126 and 90; a target more than 6 % away from the incoming tempo has no
  // trajectory, and only then does a cut reset the landing.
  Pair p;
  p.in.structure_bpm = 90.0;
  p.in.intel.beat_times_s = test::steady_beats(90.0, p.in.last_beat + 8);
  AnchorCandidate c;
  c.exit_beat = 416.0;
  c.anchor.beat = 32.0;
  c.out_start = 416.0;
  c.in_start = 32.0;
  LinkRequest r = p.request();
  r.reset_landing = true;
  // 5 % away is no reset: the trajectory itself holds such a target.
  r.target_bpm = 90.0 * 1.05;
  const auto held = DecisionRun::tempo(r, M::cut, c, false, false);
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->reset);
  // The target is now 96.3 against the incoming 90. The cut lands with a reset, and the incoming
  // deck then plays at its own tempo, rate 1.0.
  r.target_bpm = 90.0 * 1.07;
  const auto reset = DecisionRun::tempo(r, M::cut, c, false, false);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->reset);
  EXPECT_EQ(reset->in_rate, 1.0);
  EXPECT_TRUE(reset->glide_steps == 0.0 || reset->glide_steps >= 32.0);
  // Overlap moves never reset.
  EXPECT_FALSE(DecisionRun::tempo(r, M::fade, c, false, false));
}

}  // namespace link_planner_test
}  // namespace kavrel::engine::transition
