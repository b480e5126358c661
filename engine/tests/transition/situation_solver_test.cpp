#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "situation_fixture.h"
#include "transition/situations/mix_situations.h"

namespace kavrel::engine::transition {
namespace situation_solver_test {

using test::anchor;
using test::offered;
using test::plain_track;
using test::section;
namespace ms = mix_situations;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kDot = "\xC2\xB7";

// Two plain 256-beat tracks, exits named by a "build end" cue at 192, a drop arrival at 64.
struct Pair {
  TrackStructure out = plain_track(256);
  TrackStructure in = plain_track(256);
  SituationRequest rq;

  Pair() {
    out.cue_points = {CuePoint{"build end", 192, 0, point_build_end}};
    rq.exits = {anchor("exit", 192, exit_build_end, false)};
    rq.arrivals = {offered(anchor("", 64, point_drop))};
    rq.overlaps = {16};
    rq.max_overlap = 64;
    rq.limit = 4;
  }
  std::vector<Situation> solve(bool live = false, double now = 0) {
    rq.outgoing = &out;
    rq.incoming = &in;
    return ms::solve(rq, live, now);
  }
};

std::vector<double> overlaps_of(const std::vector<Situation>& s) {
  std::vector<double> out;
  for (const Situation& x : s) out.push_back(x.overlap);
  return out;
}

TEST(SituationSolverTest, BlendAndCutOfOneExit) {
  Pair p;
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  // The cut sits on major phrase lines on both sides (0.5); the blend starts off the lines.
  EXPECT_EQ(s[0].label, "drop on build end " + kDot + " cut");
  EXPECT_EQ(s[0].verdict, 2);
  EXPECT_EQ(s[0].score, 0.5);
  EXPECT_EQ(s[1].label, "drop on build end " + kDot + " 4 bars");
  EXPECT_EQ(s[1].verdict, 0);
  EXPECT_EQ(s[1].score, 0.0);
  EXPECT_EQ(s[1].out_start, 176.0);
  EXPECT_EQ(s[1].in_start, 48.0);
  EXPECT_EQ(s[1].exit_point.label, "build end");
  EXPECT_EQ(s[1].arrival_score, 1.0);
  EXPECT_FALSE(s[1].loop_used);
}

TEST(SituationSolverTest, LabelForms) {
  Combo c;
  c.arrival = anchor("", 64, point_drop);
  c.exit_point = CuePoint{"x", 192, 0, point_build_end};
  struct Case {
    double overlap;
    std::string reason, label, want;
  } cases[] = {
      {16, "", "", "drop on build end " + kDot + " 4 bars"},
      {0, "", "", "drop on build end " + kDot + " cut"},
      {4, "", "", "drop on build end " + kDot + " 1 bar"},
      {6, "", "", "drop on build end " + kDot + " 2 bars"},  // 1.5 bars round away from zero
      {1, "", "", "drop on build end " + kDot + " 1 bar"},   // never below one bar
      {-4, "", "", "drop on build end " + kDot + " cut"},
      {16, "", "Big drop", "Big drop on build end " + kDot + " 4 bars"},
      {16, "why", "Big drop", "why on build end " + kDot + " 4 bars"},
  };
  for (const Case& k : cases) {
    c.overlap = k.overlap;
    c.arrival_reason = k.reason;
    c.arrival.label = k.label;
    EXPECT_EQ(ms::situation_label(c, false), k.want) << k.overlap;
  }
  c.overlap = 0;
  c.arrival_reason.clear();
  c.arrival.label.clear();
  EXPECT_EQ(ms::situation_label(c, true),
            "drop on build end " + kDot + " cut " + kDot + " no candidate follows the In/Out rule");
}

TEST(SituationSolverTest, OverlapOptions) {
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> cases{
      {{33, 8, 7.9, 3, 32}, {32, 8, 4}},
      {{3.9, 4.0}, {4}},
      {{31.99, 28}, {28}},
      {{kNaN, std::numeric_limits<double>::infinity(), -8, 64}, {64}},
      {{}, {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ms::floor_four(in), want);
}

TEST(SituationSolverTest, CapsAndFallbackTry) {
  struct Case {
    double max_overlap;
    std::vector<double> overlaps;
    std::vector<double> want;
  } cases[] = {
      {64, {32, 16, 8}, {32, 0}},  // best blend and the cut
      {20, {32, 24}, {16, 0}},     // no option fits 20: the fallback try of 16
      {12, {32, 24}, {0}},         // 12 is too short for the fallback
      {kNaN, {16}, {0}},
      {0, {16}, {0}},
      {-8, {16}, {0}},
  };
  for (const Case& c : cases) {
    Pair p;
    p.rq.max_overlap = c.max_overlap;
    p.rq.overlaps = c.overlaps;
    p.in.intel.phrase_lines.clear();  // every blend scores alike: the longer one first
    p.in.intel.phrase_lines.push_back(PhraseLine{0, 0.9, 3, 2, 1});
    p.out.intel.phrase_lines = p.in.intel.phrase_lines;
    auto s = p.solve();
    std::sort(s.begin(), s.end(), [](const Situation& a, const Situation& b) {
      return a.overlap > b.overlap;
    });
    EXPECT_EQ(overlaps_of(s), c.want) << c.max_overlap;
  }
}

TEST(SituationSolverTest, LiveLeadAndPerExitCap) {
  struct Case {
    double now;
    std::vector<double> want;
  } cases[] = {
      {182, {0, 8}},  // 10 beats of lead cap the blend at 8 beats; the cut has its bar of lead
      {188, {0}},     // 4 beats: the cut only, exactly on its bar of lead
      {188.5, {}},    // less than a bar of lead
      {kNaN, {0}},    // an unknown position allows no blend
  };
  for (const Case& c : cases) {
    Pair p;
    p.rq.overlaps = {16, 8};
    EXPECT_EQ(overlaps_of(p.solve(true, c.now)), c.want) << c.now;
  }
  Pair p;
  p.rq.overlaps = {16, 8};
  EXPECT_EQ(overlaps_of(p.solve(false, 188.5)), (std::vector<double>{0, 16}));
}

TEST(SituationSolverTest, ExitBounds) {
  struct Case {
    double beat;
    std::optional<double> from, until;
    bool kept;
  } cases[] = {
      {0, {}, {}, false},          {-4, {}, {}, false},       {256, {}, {}, true},
      {256.5, {}, {}, false},      {kNaN, {}, {}, false},     {192, 191.995, {}, true},
      {192, 192.02, {}, false},    {192, {}, 191.995, true},  {192, {}, 191.98, false},
      {192, kNaN, {}, false},      {192, {}, std::numeric_limits<double>::infinity(), false},
  };
  for (const Case& c : cases) {
    Pair p;
    p.out.cue_points.clear();
    p.rq.exits = {anchor("e", c.beat, exit_phrase, false)};
    p.rq.exit_from = c.from;
    p.rq.exit_until = c.until;
    EXPECT_EQ(!p.solve().empty(), c.kept) << c.beat;
  }
}

TEST(SituationSolverTest, ExitNaming) {
  Pair p;
  p.out.cue_points = {CuePoint{"far", 192.06, 1, point_outro}, CuePoint{"drop end", 192.04, 1, point_drop_end},
                      CuePoint{"outro", 191.96, 1, point_outro}};
  // Phrase-family exit: outro is tried before drop end; the cue within 0.05 beat names it.
  p.rq.exits = {anchor("phr", 192, exit_phrase, false)};
  auto s = p.solve();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].exit_point.label, "outro");
  EXPECT_EQ(s[0].exit_point.beat, 191.96);
  EXPECT_EQ(s[0].exit.beat, 192.0);
  // A breakdown exit with no breakdown cue is named from the anchor itself.
  p.rq.exits = {anchor("brk", 192, exit_breakdown, true)};
  s = p.solve();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].exit_point, (CuePoint{"brk", 192, 1, point_breakdown}));
  EXPECT_EQ(s[0].label.substr(0, 17), "drop on breakdown");
}

TEST(SituationSolverTest, LoopsHoldTheOutgoingTrack) {
  // The outgoing track ends 8 beats after the exit: every blend needs a loop before the exit.
  Pair p;
  p.out = plain_track(200);
  p.out.cue_points = {CuePoint{"build end", 192, 0, point_build_end}};
  p.rq.overlaps = {32};
  EXPECT_EQ(overlaps_of(p.solve()), (std::vector<double>{0}));  // no loops: the cut remains

  p.out.intel.loops_available = true;
  p.out.intel.loops = {
      {140, 0.5, 8, true},     // first qualifying
      {150, 0.9, 12, true},    // not 4, 8 or 16 bars
      {144, 0.1, 8, true},     // starts later: replaces
      {144.005, 0.9, 4, true},  // within 0.01 and better: replaces
      {144.008, 0.5, 4, true},  // within 0.01 but not better
      {160, 0.9, 8, false},    // invalid
      {184, 0.9, 4, true},     // ends past the exit
  };
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  const Situation& blend = s[0].overlap > 0 ? s[0] : s[1];
  EXPECT_TRUE(blend.loop_used);
  EXPECT_EQ(blend.loop_start_milli, 144005);
  EXPECT_EQ(blend.loop_bars, 4u);
  // Loops flagged unavailable are not used.
  p.out.intel.loops_available = false;
  EXPECT_EQ(overlaps_of(p.solve()), (std::vector<double>{0}));
}

TEST(SituationSolverTest, ScoreTerms) {
  // Phrase lines only at 0: no alignment term, so the score is the sum of the other terms.
  struct Case {
    const char* name;
    double overlap;
    double in_level;
    double want;
  } cases[] = {
      {"32-beat blend", 32, -8, 0.3}, {"64-beat blend", 64, -8, 0.3}, {"48-beat blend", 48, -8, 0},
      {"cut", 0, -8, 0},              {"5 dB quieter", 16, -13, -1.5}, {"2 dB quieter", 16, -10, 0},
      {"louder", 16, 0, 0},
  };
  for (const Case& c : cases) {
    Pair p;
    p.in = plain_track(256, c.in_level);
    p.rq.arrivals = {offered(anchor("", 128, point_drop))};
    p.in.intel.phrase_lines = p.out.intel.phrase_lines = {PhraseLine{0, 0.9, 3, 2, 1}};
    p.rq.overlaps = {c.overlap > 0 ? c.overlap : 16};
    const auto s = p.solve();
    const auto it = std::find_if(s.begin(), s.end(), [&](const Situation& x) {
      return c.overlap > 0 ? x.overlap > 0 : x.overlap == 0;
    });
    ASSERT_NE(it, s.end()) << c.name;
    EXPECT_NEAR(it->score, c.want, 1e-9) << c.name;
  }
}

TEST(SituationSolverTest, SectionEdgeAndClash) {
  Pair p;
  p.in.intel.phrase_lines = p.out.intel.phrase_lines = {PhraseLine{0, 0.9, 3, 2, 1}};
  // The blend ends inside the last 16 bars of an outgoing drop: -1 (not for the cut).
  p.out.structure_sections = {section(64, 224, section_drop)};
  auto s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].overlap, 0.0);
  EXPECT_EQ(s[0].score, 0.0);
  EXPECT_EQ(s[1].score, -1.0);
  // Arriving in a breakdown after leaving a breakdown: -8.
  p.out.structure_sections = {section(160, 224, section_breakdown)};
  p.in.structure_sections = {section(32, 96, section_breakdown)};
  s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].score, -8.0);
  EXPECT_EQ(s[1].score, -8.0);
  // A breakdown exit kind counts as leaving a breakdown too.
  p.out.structure_sections.clear();
  p.rq.exits = {anchor("exit", 192, exit_breakdown, false)};
  s = p.solve();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].score, -8.0);
}

TEST(SituationSolverTest, GeometryRefusals) {
  struct Case {
    const char* name;
    void (*bend)(Pair&);
    std::vector<double> want;
  } cases[] = {
      {"plain", [](Pair&) {}, {0, 16}},
      {"exit inside a vocal", [](Pair& p) { p.out.vocal_ranges = {{180, 200}}; }, {0}},
      {"vocal ends at the exit", [](Pair& p) { p.out.vocal_ranges = {{180, 192.4}}; }, {0, 16}},
      {"blend over a protected range", [](Pair& p) { p.out.protected_ranges = {{170, 180}}; }, {0}},
      {"arrival not phrase-aligned", [](Pair& p) { p.rq.arrivals[0].anchor.phrase_aligned = false; }, {0}},
      {"weak downbeat", [](Pair& p) { p.in.intel.beat_features->onset_strength[64] = 2; }, {16}},
      {"silent bar before the exit",
       [](Pair& p) {
         p.out.silence_floor_db = -40;
         p.out.bar_levels[47] = -60;
       },
       {}},
      {"beat range over the blend", [](Pair& p) { p.out.intel.beat_features->beat_ranges = {{177, 178}}; }, {0}},
      {"beat range ending where the blend starts",
       [](Pair& p) { p.out.intel.beat_features->beat_ranges = {{170, 176}}; },
       {0, 16}},
      {"arrival level hole",
       [](Pair& p) {
         p.in.bar_levels[16] = -30;  // more than 9 dB under its section's median
       },
       {}},
      {"no blend bars", [](Pair& p) { p.in.intel.max_blend_bars = 0; }, {0}},
      {"non-strong arrival at a strong-only exit",
       [](Pair& p) { p.rq.arrivals[0].anchor.kind = point_phrase; },
       {}},
  };
  for (const Case& c : cases) {
    Pair p;
    c.bend(p);
    auto s = p.solve();
    std::sort(s.begin(), s.end(), [](const Situation& a, const Situation& b) { return a.overlap < b.overlap; });
    EXPECT_EQ(overlaps_of(s), c.want) << c.name;
  }
}

TEST(SituationSolverTest, OutRuleNobodyFollowsKeepsEverything) {
  Pair p;
  p.rq.out_rule = 3;  // leave on the outro: the track has no outro section
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  for (const Situation& x : s) {
    EXPECT_FALSE(x.rule_pick);
    EXPECT_TRUE(x.label.ends_with(" no candidate follows the In/Out rule")) << x.label;
  }
  p.rq.out_rule = 5;  // an undefined code matches nothing
  EXPECT_EQ(p.solve().size(), 2u);
}

TEST(SituationSolverTest, OutRuleKeepsTheExitIntoTheLastDrop) {
  Pair p;
  p.out.structure_sections = {section(0, 64, section_intro), section(64, 128, section_build),
                              section(128, 192, section_drop), section(192, 256, section_outro)};
  p.out.cue_points.clear();
  p.rq.exits = {anchor("a", 128, exit_phrase, false), anchor("b", 192, exit_phrase, false)};
  p.rq.out_rule = 2;
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  for (const Situation& x : s) {
    EXPECT_EQ(x.exit.beat, 128.0);
    EXPECT_TRUE(x.rule_pick);
    EXPECT_EQ(x.label.find("no candidate"), std::string::npos);
  }
}

TEST(SituationSolverTest, InRuleSynthesisMovesTheArrival) {
  Pair p;
  p.in.phrase_starts = {32};
  p.in.anchors = {anchor("", 64, point_drop), anchor("", 128, point_groove)};
  p.rq.arrivals = {offered(p.in.anchors[0]), offered(p.in.anchors[1])};
  p.rq.exits = {anchor("exit", 192, exit_phrase, false)};
  p.rq.in_rule = 4;  // first phrase: 32 + the overlap, which no offered arrival matches
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].arrival, (Anchor{"first phrase", 48, 0.4, true, point_phrase}));
  EXPECT_EQ(s[0].overlap, 16.0);
  EXPECT_TRUE(s[0].rule_pick);
  EXPECT_NEAR(s[0].arrival_score, 1.6, 1e-12);
  EXPECT_EQ(s[0].label, "first phrase on build end " + kDot + " 4 bars");

  // A rule that an offered arrival follows keeps just that combination.
  p.rq.in_rule = 2;
  const auto d = p.solve();
  ASSERT_EQ(d.size(), 2u);
  for (const Situation& x : d) {
    EXPECT_EQ(x.arrival.beat, 64.0);
    EXPECT_TRUE(x.rule_pick);
  }
}

TEST(SituationSolverTest, SelectionPerExit) {
  // Four exits, each with a blend and a cut; limit 3.
  Pair p;
  p.out.cue_points.clear();
  p.rq.exits = {anchor("a", 96, exit_phrase, false), anchor("b", 128, exit_phrase, false),
                anchor("c", 160, exit_phrase, false), anchor("d", 192, exit_phrase, false)};
  p.rq.limit = 3;
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].exit.label, "a");
  EXPECT_EQ(s[1].exit.label, "a");
  EXPECT_NE(s[0].overlap > 0, s[1].overlap > 0);
  EXPECT_EQ(s[2].exit.label, "b");
  EXPECT_EQ(s[2].overlap, 0.0);  // the better of b's two

  p.rq.limit = 0;
  EXPECT_TRUE(p.solve().empty());
  p.rq.limit = 3;
  p.rq.exits.clear();
  EXPECT_TRUE(p.solve().empty());
}

TEST(SituationSolverTest, SecondPickAmongBlendsNeedsAnotherArrival) {
  // Phrase arrivals allow no cut; equal scores put the longer overlap first.
  Pair p;
  p.out.cue_points.clear();
  p.rq.exits = {anchor("exit", 192, exit_phrase, false)};
  p.in.intel.phrase_lines = p.out.intel.phrase_lines = {PhraseLine{0, 0.9, 3, 2, 1}};
  p.rq.overlaps = {24, 16};
  p.rq.arrivals = {offered(anchor("x", 64, point_phrase))};
  auto s = p.solve();
  ASSERT_EQ(s.size(), 1u);  // two overlaps of one arrival: one pick
  EXPECT_EQ(s[0].overlap, 24.0);

  p.rq.arrivals.push_back(offered(anchor("y", 64.005, point_phrase)));
  EXPECT_EQ(p.solve().size(), 1u);  // less than 0.01 beat apart
  p.rq.arrivals.push_back(offered(anchor("z", 96, point_phrase)));
  s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].arrival.label, "x");  // equal score and overlap: the earlier arrival
  EXPECT_EQ(s[1].arrival.label, "z");
  EXPECT_EQ(s[1].overlap, 24.0);
}

TEST(SituationSolverTest, ArrivalsFromTheIncomingAnchors) {
  Pair p;
  p.rq.arrivals.clear();
  p.in.anchors = {anchor("Drop", 64, point_drop, true, 0.75), anchor("late", 245, point_drop),
                  anchor("nan", kNaN, point_drop)};
  const auto s = p.solve();
  ASSERT_EQ(s.size(), 2u);
  for (const Situation& x : s) {
    EXPECT_EQ(x.arrival.label, "Drop");
    EXPECT_EQ(x.arrival_score, 3.0);
  }
  // An arrival in the last four bars of the body is never offered.
  p.in.anchors = {anchor("late", 240, point_drop)};
  EXPECT_TRUE(p.solve().empty());
}

TEST(SituationSolverTest, LastHookHandOver) {
  // The outgoing hook (176..192) runs under a 16-beat blend into an incoming chorus.
  auto setup = [](Pair& p) {
    p.out.intel.hooks = {{176, 4}};
    p.rq.hook_care = true;
    p.in.structure_sections = {section(32, 96, section_chorus)};
    for (TrackStructure* t : {&p.out, &p.in}) {
      t->intel.key_facts = KeyFacts{1, 0, 0, 0, 0.9, {}, {}, {}};
    }
    p.in.intel.vocal.vocal_confidence = 0.9;
    p.in.intel.vocal.vocal_presence = 1;
    p.in.intel.vocal.beat_prob.assign(256, 0.1f);
  };
  Pair p;
  setup(p);
  auto blend = [](const std::vector<Situation>& s) {
    return *std::find_if(s.begin(), s.end(), [](const Situation& x) { return x.overlap > 0; });
  };
  EXPECT_EQ(blend(p.solve()).verdict, 1);

  struct Case {
    const char* name;
    void (*bend)(Pair&);
  } cases[] = {
      {"vocal in the incoming region", [](Pair& p) { p.in.intel.vocal.beat_prob[50] = 0.8f; }},
      {"keys apart", [](Pair& p) { p.in.intel.key_facts.pitch_class = 6; }},
      {"keys unsure", [](Pair& p) { p.in.intel.key_facts.key_confidence = 0.5; }},
      {"incoming hook under the blend", [](Pair& p) { p.in.intel.hooks = {{44, 2}}; }},
      {"no chorus", [](Pair& p) { p.in.structure_sections[0].section_kind = section_drop; }},
      {"hook care off", [](Pair& p) { p.rq.hook_care = false; }},
  };
  for (const Case& c : cases) {
    Pair q;
    setup(q);
    c.bend(q);
    EXPECT_EQ(blend(q.solve()).verdict, 0) << c.name;
  }
  // A blend whose check fails keeps the section-edge term.
  Pair q;
  setup(q);
  q.in.intel.vocal.beat_prob[50] = 0.8f;
  q.out.structure_sections = {section(64, 224, section_drop)};
  q.in.intel.phrase_lines = q.out.intel.phrase_lines = {PhraseLine{0, 0.9, 3, 2, 1}};
  const Situation b = blend(q.solve());
  EXPECT_EQ(b.verdict, 0);
  EXPECT_EQ(b.score, -1.0);
  q.in.intel.vocal.beat_prob[50] = 0.1f;
  EXPECT_EQ(blend(q.solve()).score, 0.0);  // a clean hand-over drops the term
}

TEST(SituationSolverTest, OverlapCapsTable) {
  TrackStructure out = plain_track(256), in = plain_track(256);
  struct Case {
    const char* name;
    void (*bend)(TrackStructure& out, TrackStructure& in);
    double cap, exit, arrival;
    double plain, looped;
  } cases[] = {
      {"open", [](TrackStructure&, TrackStructure&) {}, 128, 192, 64, 64, 64},
      {"body before the arrival", [](TrackStructure&, TrackStructure&) {}, 128, 192, 10, 8, 8},
      {"near the outgoing end", [](TrackStructure&, TrackStructure&) {}, 128, 244, 64, 12, 64},
      {"caller's cap", [](TrackStructure&, TrackStructure&) {}, 30, 192, 64, 28, 28},
      {"outro bars",
       [](TrackStructure& o, TrackStructure&) {
         o.intel.intro_outro = IntroOutro{0, 3};
         o.structure_sections = {section(160, 256, section_outro)};
       },
       128, 192, 64, 12, 64},
      {"intro bars",
       [](TrackStructure&, TrackStructure& i) {
         i.intel.intro_outro = IntroOutro{2, 0};
         i.structure_sections = {section(0, 64, section_intro)};
       },
       128, 192, 64, 8, 8},
      {"intro ends before the arrival",
       [](TrackStructure&, TrackStructure& i) {
         i.intel.intro_outro = IntroOutro{2, 0};
         i.structure_sections = {section(0, 32, section_intro)};
       },
       128, 192, 64, 64, 64},
      {"no usable body", [](TrackStructure&, TrackStructure& i) { i.intel.usable_end = kNaN; }, 128, 192, 64, 0, 0},
  };
  for (const Case& c : cases) {
    TrackStructure o = out, i = in;
    c.bend(o, i);
    const OverlapCaps caps = ms::overlap_caps(o, i, c.cap, c.exit, c.arrival);
    EXPECT_EQ(caps.cap_plain, c.plain) << c.name;
    EXPECT_EQ(caps.cap_looped, c.looped) << c.name;
  }
}

}  // namespace situation_solver_test
}  // namespace kavrel::engine::transition
