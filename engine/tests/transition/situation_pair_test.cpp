// The solver, the anchor candidates and the pair facts over two whole hand-made tracks, and the
// test program's solve command over the same pair.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "fixture.h"
#include "transition/airtime.h"
#include "transition/situations/anchors.h"
#include "transition/situations/mix_situations.h"
#include "transition/situations/pair_facts.h"

namespace kavrel::engine::transition {
namespace situation_pair_test {

namespace ms = mix_situations;
namespace pf = pair_facts;

// Everything one solve yields, kept for whole-value comparison. facts runs parallel to situations,
// while candidates holds three lists per situation, in the order fade, cut, drop_swap, so
// situation i owns entries 3*i to 3*i + 2.
struct Outcome {
  std::vector<Situation> situations;
  std::vector<PairFacts> facts;
  std::vector<std::vector<AnchorCandidate>> candidates;
};

// Builds a request from the two tracks, solves it, then derives facts and anchor candidates at
// each situation's own exit and arrival beat. The request keeps pointers to out and in.
Outcome solve_pair(const TrackStructure& out, const TrackStructure& in, std::uint8_t style,
        std::uint8_t in_rule, std::uint8_t out_rule, bool live, double now) {
  SituationRequest rq;
  rq.outgoing = &out;
  rq.incoming = &in;
  const AirtimeWindow window = airtime::make(airtime::request_for(out, style));
  for (const ScoredExit& e : mix_points::exit_windows(out, window, style, 1))
    rq.exits.push_back(exit_anchor(e));
  // Every cue point is an exit too, so that many exits compete.
  for (const CuePoint& c : out.cue_points)
    rq.exits.push_back(Anchor{"cue " + c.label, c.beat, 1.0, c.flag != 0, exit_phrase});
  rq.arrivals = mix_points::arrivals(in, style);
  // Overlaps are in beats, four to the bar, so these offer blends of 16, 8, 4 and 2 bars.
  rq.overlaps = {64, 32, 16, 8};
  rq.max_overlap = 128;
  // A wide limit, so the checks below see many situations from many exits instead of a short list.
  rq.limit = 64;
  rq.in_rule = in_rule;
  rq.out_rule = out_rule;
  rq.hook_care = true;
  Outcome r;
  r.situations = ms::solve(rq, live, now);
  for (const Situation& s : r.situations) {
    PairTermsInput p;
    p.exit_beat = s.exit.beat;
    p.arrival_beat = s.arrival.beat;
    p.current_bpm = 126;
    p.target_bpm = 125;
    r.facts.push_back(pf::facts(pf::out_side(out, p.out_deck, p.exit_beat),
                                pf::in_side(in, p.in_deck, p.arrival_beat),
                                pf::pair_terms(out, in, p)));
    for (const TransitionMove m : {TransitionMove::fade, TransitionMove::cut, TransitionMove::drop_swap})
      r.candidates.push_back(ms::candidates(m, s, out, in, 2, 16));
  }
  return r;
}

// Solves six mixes of style, rules and live position, and checks rules that hold for any returned
// situation rather than fixed beats. Each case is solved twice to show that the result is
// repeatable.
TEST(SituationPairTest, WholeTracks) {
  const TrackStructure out = test::fixture("pair_out.json");
  const TrackStructure in = test::fixture("pair_in.json");
  struct Case {
    std::uint8_t style, in_rule, out_rule;
    bool live;
    double now;
  } cases[] = {{1, 0, 0, false, 0}, {0, 0, 0, false, 0}, {2, 0, 0, true, 180},
               {1, 1, 3, false, 0}, {1, 4, 0, false, 0}, {1, 2, 7, true, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << int(c.style) << " rules " << int(c.in_rule) << "/"
                                    << int(c.out_rule) << " live " << c.live);
    const Outcome first = solve_pair(out, in, c.style, c.in_rule, c.out_rule, c.live, c.now);
    // Must stop the test here: with no situations the loops below would check nothing and still
    // pass.
    ASSERT_FALSE(first.situations.empty());
    // Keyed by label and beat together, because a cue exit may share its beat with an exit window
    // and still counts as an exit of its own.
    std::map<std::pair<std::string, double>, int> per_exit;
    for (const Situation& s : first.situations) {
      const std::pair<std::string, double> key{s.exit.label, s.exit.beat};
      EXPECT_LE(++per_exit[key], 2) << s.label;
      // Rebuilds the combination from the finished situation, so the geometry check runs again on
      // what the caller receives and not on the solver's inner state.
      Combo c2;
      c2.exit = s.exit;
      c2.exit_point = s.exit_point;
      c2.arrival = s.arrival;
      c2.overlap = s.overlap;
      c2.strong = is_strong_kind(s.arrival.kind);
      c2.clean_entry = is_clean_entry(s.arrival, in);
      EXPECT_TRUE(ms::geometry_ok(c2, out, in)) << s.label;
      // The overlap ends on the exit in one track and on the arrival in the other. An exit at 480
      // and an arrival at 96 with 64 beats of overlap start at 416 and 32.
      EXPECT_EQ(s.out_start, s.exit.beat - s.overlap);
      EXPECT_EQ(s.in_start, s.arrival.beat - s.overlap);
      // Holds both ways: a cut has no overlap, and nothing but a cut has verdict 2.
      EXPECT_EQ(s.verdict == 2, s.overlap == 0) << s.label;
      if (c.live) {
        // A live mix must still lie ahead of the playhead, with at least one bar of lead even for
        // a cut. At position 180 a cut needs an exit at 184 or later, a 16-beat blend one at 196
        // or later.
        EXPECT_GE(s.exit.beat - std::max(s.overlap, 4.0), c.now) << s.label;
      }
      if (s.loop_used) {
        EXPECT_TRUE(s.loop_bars == 4 || s.loop_bars == 8 || s.loop_bars == 16);
        // The loop start is in thousandths of a beat and its length in bars, so 144005 with 4 bars
        // ends at 144.005 + 16 = 160.005. The loop has to end by the exit, with 0.01 beat of
        // slack.
        EXPECT_LE(s.loop_start_milli / 1000.0 + 4.0 * s.loop_bars, s.exit.beat + 0.01);
      }
    }
    // These facts belong to the pair and not to the chosen beats, so one set of values fits all
    // situations.
    for (const PairFacts& f : first.facts) {
      EXPECT_EQ(f.key_score, 18);  // A minor to C major: 8A to 8B
      EXPECT_TRUE(f.keys_known);
      EXPECT_EQ(f.key_clash, 0.0);
      // Asserted before the next line dereferences the optional.
      ASSERT_TRUE(f.near_landing);
      // The same number as the target_bpm set in solve_pair; the two are kept in step.
      EXPECT_EQ(*f.near_landing, 125.0);
      EXPECT_TRUE(f.styles_differ);
    }
    const Outcome second = solve_pair(out, in, c.style, c.in_rule, c.out_rule, c.live, c.now);
    // The vectors compare element by element, so a mere change of order between the runs fails as
    // well.
    EXPECT_EQ(first.situations, second.situations);
    EXPECT_EQ(first.facts, second.facts);
    EXPECT_EQ(first.candidates, second.candidates);
  }
}

// The tool is started as a separate process from the build's binary directory, so it has to be
// built before this test runs.
const std::string kTool = std::string(KAVREL_BIN_DIR) + "/kavrel-transition";

TEST(SituationPairTest, ToolPrintsSituationsAndFacts) {
  const auto r = test_support::run({kTool, "solve", "--limit", "3", test::fixture_path("pair_out.json"),
                                    test::fixture_path("pair_in.json")});
  EXPECT_EQ(r.status, 0) << r.output;
  // Compares the whole text, so a new column, another number format or a reordered line fails
  // here. Lines are grouped by exit beat and not sorted by the fourth column, which reads 0.25,
  // -0.45, 0.55; exit 416 takes two of the three places.
  EXPECT_EQ(r.output,
            "situation\t416\t96\t0\t0.25\t4\t2\t0\t0\tDrop after the build on outro \xC2\xB7 cut\n"
            "facts\tgap=0.016129032258064502\tnear=126\tfar=none\tkey_score=18\tkey_clash=0\t"
            "energy_step=0.04999999999999993\tlift=0\tvocals=10\tuntrusted=0\thooks_collide=0\t"
            "drop_arrival=1\ttease=1\tgrid=2\n"
            "situation\t416\t96\t64\t-0.45\t4\t0\t0\t0\tDrop after the build on outro \xC2\xB7 16 bars\n"
            "facts\tgap=0.016129032258064502\tnear=126\tfar=none\tkey_score=18\tkey_clash=0\t"
            "energy_step=0.04999999999999993\tlift=0\tvocals=10\tuntrusted=0\thooks_collide=0\t"
            "drop_arrival=1\ttease=1\tgrid=2\n"
            "situation\t480\t96\t64\t0.55\t4\t0\t0\t8\tDrop after the build on phrase \xC2\xB7 16 bars\n"
            "facts\tgap=0.016129032258064502\tnear=126\tfar=none\tkey_score=18\tkey_clash=0\t"
            "energy_step=0.04999999999999993\tlift=0\tvocals=10\tuntrusted=0\thooks_collide=0\t"
            "drop_arrival=1\ttease=1\tgrid=2\n");

  const auto ruled = test_support::run({kTool, "solve", "--in-rule", "1", "--out-rule", "3",
                                        test::fixture_path("pair_out.json"), test::fixture_path("pair_in.json")});
  EXPECT_EQ(ruled.status, 0) << ruled.output;
  // Searches for the line's end only. Because the label stops at "cut", it also shows that the
  // notice for a rule nobody follows was not appended.
  EXPECT_NE(ruled.output.find("groove on outro \xC2\xB7 cut\n"), std::string::npos) << ruled.output;

  // Three usage errors: one track file instead of two, an overlap that is not a number, and a
  // negative limit. All exit with 2, apart from the 1 for a file that cannot be read.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{kTool, "solve", test::fixture_path("pair_out.json")},
        {kTool, "solve", "--overlaps", "32,x", test::fixture_path("pair_out.json"), test::fixture_path("pair_in.json")},
        {kTool, "solve", "--limit", "-1", test::fixture_path("pair_out.json"), test::fixture_path("pair_in.json")}}) {
    const auto r2 = test_support::run(bad);
    EXPECT_EQ(r2.status, 2) << r2.output;
  }
  const auto missing = test_support::run({kTool, "solve", "/nonexistent.json", test::fixture_path("pair_in.json")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot read /nonexistent.json"), std::string::npos) << missing.output;
}

}  // namespace situation_pair_test
}  // namespace kavrel::engine::transition
