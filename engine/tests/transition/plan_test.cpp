/*
 * Checks how a transition plan is sampled, bounded, validated and written as JSON. Two valid
 * plans, a 16-beat fade and a plain cut, serve as baselines, and most cases alter a copy of one so
 * that a result can be traced to that change. Validation is compared with the exact list of
 * messages, so their order, wording and absence all count. Automation keys blend between beats,
 * and several expected messages depend on where that blend first crosses a limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plan_fixture.h"
#include "transition/plan.h"

namespace kavrel::engine::transition {
namespace plan_test {

using Texts = std::vector<std::string>;

using test::key;

// A 16-beat fade at 128 BPM: the outgoing deck's lows are cut from the start, so only the
// incoming deck carries them. Valid as it stands.
TransitionPlan fade_plan() {
  // The overlap runs from the first cue to the arrival, plan beats 0 to 16, which are beats 64 to
  // 80 of the outgoing track. The end at 32 leaves a tail after it.
  TransitionPlan p;
  p.move = TransitionMove::fade;
  p.tempo.out_bpm = 128;
  p.tempo.in_rate = 1.0;
  p.out_start_beat = 64;
  p.arrival_beat = 16;
  p.end_beat = 32;
  p.cues = {{0, 0}};
  p.outgoing.keys = {key(0, -24), key(16, -24, 0), key(32, -24, 0)};
  // The incoming deck starts at gain 0 and reaches 1 on the arrival, just as the outgoing deck
  // reaches 0. Cases that need it audible from the start must raise the first key's gain.
  p.incoming.keys = {key(0, 0, 0), key(16), key(32)};
  return p;
}

// A plain cut at plan beat 4: the outgoing deck stops there and the incoming starts there.
TransitionPlan cut_plan() {
  // Cue, stop and arrival all fall on beat 4, so the overlap is 0 beats long. With out_start_beat
  // at 0, plan beats are also the outgoing track's beats.
  TransitionPlan p;
  p.move = TransitionMove::cut;
  p.tempo.out_bpm = 128;
  p.tempo.in_rate = 1.0;
  p.out_start_beat = 0;
  p.arrival_beat = 4;
  p.end_beat = 8;
  p.cues = {{4, 0}};
  p.outgoing.stop_beat = 4.0;
  p.outgoing.keys = {key(0)};
  p.incoming.keys = {key(4)};
  return p;
}

// The defaults match both baseline plans: the same tempo, bar lines at multiples of four from 0
// and no protected ranges.
TrackStructure track(double bpm = 128, double origin = 0) {
  TrackStructure s;
  s.structure_bpm = bpm;
  s.intel.grid_origin = origin;
  return s;
}

TEST(TransitionPlanTest, EvaluateSamplesAndSteps) {
  // Without keys the result is a neutral control, with unity gain and a 10 ms ramp, stamped with
  // the beat asked for.
  EXPECT_EQ(TransitionPlan::evaluate({}, 3.0).gain, 1.0f);
  EXPECT_EQ(TransitionPlan::evaluate({}, 3.0).ramp_ms, 10.0f);
  EXPECT_EQ(TransitionPlan::evaluate({}, 3.0).beat, 3.0);

  ControlKey a = key(4, -24, 0.5f);
  a.ramp_ms = 20;
  ControlKey b = key(8, 0, 1);
  b.stems = 7;
  b.ramp_ms = 40;
  // Only the second key has stems, so the cases can tell a value that steps at a key from one that
  // blends towards it.
  const std::vector<ControlKey> keys{a, b};
  struct Case {
    double t;
    float low, gain, ramp;
    bool has_stems;
  } cases[] = {
      {0, -24, 0.5f, 20, false},  // before the first key
      {4, -24, 0.5f, 20, false},  // on a key
      {6, -12, 0.75f, 20, false}, // halfway: levels blend, ramp and stems step
      {8, 0, 1, 40, true},        // on the last key
      {100, 0, 1, 40, true},      // after it
  };
  for (const auto& c : cases) {
    const ControlKey k = TransitionPlan::evaluate(keys, c.t);
    // The result carries the beat asked for, not that of the key it came from, even before the
    // first key or after the last.
    EXPECT_EQ(k.beat, c.t);
    EXPECT_FLOAT_EQ(k.low, c.low) << c.t;
    EXPECT_FLOAT_EQ(k.gain, c.gain) << c.t;
    EXPECT_EQ(k.ramp_ms, c.ramp) << c.t;
    EXPECT_EQ(k.stems.has_value(), c.has_stems) << c.t;
  }
  // Keys 1e-10 apart: the later one.
  const std::vector<ControlKey> close{key(2, -24), key(2 + 1e-10, -6)};
  // The beat asked for lies halfway between the keys, where blending would give -15. Keys this
  // close are treated as one step, which avoids dividing by a tiny span.
  EXPECT_EQ(TransitionPlan::evaluate(close, 2 + 5e-11).low, -6.0f);
}

TEST(TransitionPlanTest, SamplingBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case breaks one limit of an otherwise bounded plan. Some values are just over the edge,
  // such as an arrival of 33 with the end at 32, while others are NaN or infinite, which plain
  // range comparisons can let through.
  struct Case {
    const char* what;
    std::function<void(TransitionPlan&)> change;
  } cases[] = {
      {"no cue", [](TransitionPlan& p) { p.cues.clear(); }},
      {"stretch nan", [=](TransitionPlan& p) { p.tempo.in_rate = nan; }},
      {"stretch 0", [](TransitionPlan& p) { p.tempo.in_rate = 0; }},
      {"tempo 0", [](TransitionPlan& p) { p.tempo.out_bpm = 0; }},
      {"tempo too high", [](TransitionPlan& p) { p.tempo.out_bpm = 81920.5; }},
      {"arrival after end", [](TransitionPlan& p) { p.arrival_beat = 33; }},
      {"arrival negative", [](TransitionPlan& p) { p.arrival_beat = -1; }},
      {"start far", [](TransitionPlan& p) { p.out_start_beat = 2e9; }},
      {"end 0", [](TransitionPlan& p) { p.end_beat = 0; p.arrival_beat = 0; }},
      {"end too late", [](TransitionPlan& p) { p.end_beat = 4097; }},
      {"first cue after end", [](TransitionPlan& p) { p.cues = {{40, 0}}; }},
      {"cue in_beat inf", [=](TransitionPlan& p) { p.cues.push_back({8, inf}); }},
      {"cue in_beat far", [](TransitionPlan& p) { p.cues.push_back({8, 2e9}); }},
      {"cues decrease", [](TransitionPlan& p) { p.cues = {{4, 0}, {2, 0}}; }},
      {"stop nan", [=](TransitionPlan& p) { p.incoming.stop_beat = nan; }},
      {"loop of 0 bars", [](TransitionPlan& p) { p.outgoing.loop = DeckLoop{0, 0}; }},
      {"key filter nan", [=](TransitionPlan& p) { p.incoming.keys[1].filter = float(nan); }},
  };
  // The unchanged plan has to pass first, or the refusals below would prove nothing about the
  // single change.
  EXPECT_TRUE(TransitionPlan::sampling_is_bounded(fade_plan()));
  for (const auto& c : cases) {
    TransitionPlan p = fade_plan();
    c.change(p);
    EXPECT_FALSE(TransitionPlan::sampling_is_bounded(p)) << c.what;
  }
  TransitionPlan looped = fade_plan();
  // A loop may start before beat 0. It is the length of 0 bars in the table above that is refused.
  looped.outgoing.loop = DeckLoop{-4000, 2};
  EXPECT_TRUE(TransitionPlan::sampling_is_bounded(looped));
}

// Plan and track edits are stored as functions, so each case builds its own data when it runs and
// no change leaks into the next.
struct RuleCase {
  const char* what;
  std::function<TransitionPlan()> plan;
  // Protected ranges set here are in the outgoing track's beats, so the fade is tested against 64
  // to 80. A range ending at 64.01 or starting at 79.99 only touches that span and passes, while
  // 70 to 72 lies inside it and fails.
  std::function<void(TrackStructure& out, TrackStructure& in)> tracks;
  Texts texts;
};

// The plan is taken by value, so the edit applies to a copy and the result can be used inside one
// expression.
TransitionPlan changed(TransitionPlan p, const std::function<void(TransitionPlan&)>& f) {
  f(p);
  return p;
}

TEST(TransitionPlanTest, ValidateRules) {
  auto none = [](TrackStructure&, TrackStructure&) {};
  auto fade = [](const std::function<void(TransitionPlan&)>& f) {
    // The edit is captured by value because the reference is to a temporary that is gone by the
    // time the loop calls this function.
    return [f] { return changed(fade_plan(), f); };
  };
  auto cut = [](const std::function<void(TransitionPlan&)>& f) {
    return [f] { return changed(cut_plan(), f); };
  };
  auto keep = [](TransitionPlan&) {};
  const std::vector<RuleCase> cases{
      {"valid fade", fade(keep), none, {}},
      {"valid cut", cut(keep), none, {}},
      {"no cue stops after the sort rules",
       fade([](TransitionPlan& p) {
         // Three faults are planted but two are reported. A missing cue ends validation there, so
         // the stretch of 2.0 goes unmentioned, while the sort check has already run.
         p.cues.clear();
         p.outgoing.keys = {key(4), key(3), key(5), key(1)};
         p.tempo.in_rate = 2.0;
       }),
       none,
       {"outgoing keys not sorted", "no cue"}},
      {"equal beats are sorted", fade([](TransitionPlan& p) { p.incoming.keys.insert(p.incoming.keys.begin() + 1, key(16)); }), none, {}},
      {"unsorted incoming",
       fade([](TransitionPlan& p) { std::swap(p.incoming.keys[1], p.incoming.keys[2]); }),
       none,
       {"incoming keys not sorted"}},
      {"plan start off the bar", fade([](TransitionPlan& p) { p.out_start_beat = 64.5; }), none,
       {"plan start off the bar grid"}},
      {"plan start on a shifted grid", fade([](TransitionPlan& p) { p.out_start_beat = 64.5; }),
       [](TrackStructure& o, TrackStructure&) { o.intel.grid_origin = 0.5; }, {}},
      {"nan grid origin counts as 0", fade(keep),
       [](TrackStructure& o, TrackStructure& i) {
         o.intel.grid_origin = std::nan("");
         i.intel.grid_origin = std::nan("");
       },
       {}},
      {"cut 0.05 beat off the bar passes at 128", cut(keep),
       [](TrackStructure&, TrackStructure& i) { i.intel.grid_origin = -0.05; }, {}},
      {"fade 0.05 beat off the bar fails", fade(keep),
       [](TrackStructure&, TrackStructure& i) { i.intel.grid_origin = -0.05; },
       {"arrival off the incoming's bar grid"}},
      {"cut at 300 BPM widens the tolerance",
       cut([](TransitionPlan& p) { p.cues = {{4, 0.09}}; }),
       [](TrackStructure&, TrackStructure& i) { i.structure_bpm = 300; }, {}},
      {"cut 0.11 off at 128", cut([](TransitionPlan& p) { p.cues = {{4, 0.11}}; }), none,
       {"arrival off the incoming's bar grid", "cue off the incoming's beat grid"}},
      {"arrival uses the last cue at or before it",
       fade([](TransitionPlan& p) { p.cues = {{0, 1}, {8, 8}, {20, 3}}; }), none, {}},
      {"grid checks skipped", fade([](TransitionPlan& p) {
         // Without the skip this cue would fail twice: 1.5 is off the beat grid, and the arrival
         // falls on 1.5 + 16 = 17.5, off the bar grid.
         p.skip_grid_checks = true;
         p.cues = {{0, 1.5}};
       }),
       none, {}},
      {"cue off the beat grid", fade([](TransitionPlan& p) { p.cues = {{0, 0.02}, {1, 1}}; }),
       none, {"cue off the incoming's beat grid"}},
      {"nan cue in_beat is not a beat-grid fault",
       fade([](TransitionPlan& p) {
         // The second cue keeps the arrival valid: it is the last one at or before beat 16, so the
         // arrival lands on 1 + 15 = 16, a bar line.
         p.cues = {{0, std::nan("")}, {1, 1}};
       }),
       none, {}},
      {"tease with two cues off the bar", fade([](TransitionPlan& p) {
         p.move = TransitionMove::tease;
         // The arrival itself is fine, since 16 + 8 = 24 is a bar line. Only the first cue, at
         // incoming beat 2, is off the bar.
         p.cues = {{0, 2}, {8, 16}};
       }),
       none, {"vocal tease off the incoming's bar grid"}},
      {"tease with one cue is not checked", fade([](TransitionPlan& p) {
         p.move = TransitionMove::tease;
         // The skip is needed because a single cue at 2 puts the arrival on 18, which would raise
         // the bar-grid message and hide what is tested here.
         p.skip_grid_checks = true;
         p.cues = {{0, 2}};
       }),
       none, {}},
      {"stretch 1.06 passes", fade([](TransitionPlan& p) { p.tempo.in_rate = 1.06; }), none, {}},
      {"stretch 1.0601 fails", fade([](TransitionPlan& p) { p.tempo.in_rate = 1.0601; }), none,
       {"stretch 6.0% beyond limits"}},
      {"stretch 1.08", fade([](TransitionPlan& p) { p.tempo.in_rate = 1.08; }), none,
       {"stretch 8.0% beyond limits"}},
      {"reset stretch 1.0101 passes", cut([](TransitionPlan& p) {
         p.tempo.reset = true;
         // A tempo reset has a much tighter limit than the roughly 6% allowed otherwise.
         p.tempo.in_rate = 1.0101;
       }),
       none, {}},
      {"reset stretch 1.0102 fails", cut([](TransitionPlan& p) {
         p.tempo.reset = true;
         // The message rounds to one decimal, so a stretch of 1.02% reads as 1.0%. The 6.01% case
         // above likewise reads 6.0%.
         p.tempo.in_rate = 1.0102;
       }),
       none, {"stretch 1.0% beyond limits"}},
      {"reset on an overlap", fade([](TransitionPlan& p) { p.tempo.reset = true; }), none,
       {"tempo reset on an overlap move"}},
      {"overlap crosses a protected region", fade(keep),
       [](TrackStructure& o, TrackStructure&) { o.protected_ranges = {{40, 60}, {70, 72}}; },
       {"crosses a protected region"}},
      {"region touching the overlap's edge", fade(keep),
       [](TrackStructure& o, TrackStructure&) { o.protected_ranges = {{40, 64.01}, {79.99, 90}}; },
       {}},
      {"double drop ignores regions", fade([](TransitionPlan& p) { p.move = TransitionMove::double_drop; }),
       [](TrackStructure& o, TrackStructure&) { o.protected_ranges = {{70, 72}}; }, {}},
      {"cut inside a region", cut(keep),
       [](TrackStructure& o, TrackStructure&) { o.protected_ranges = {{3.98, 4.5}}; },
       {"crosses a protected region"}},
      {"cut at a region's edge", cut(keep),
       [](TrackStructure& o, TrackStructure&) { o.protected_ranges = {{0, 3.995}, {4.005, 8}}; },
       {}},
      {"low exchange to arrival + 1", fade([](TransitionPlan& p) { p.low_exchange = {{0, 17}}; }),
       none, {}},
      {"low exchange to arrival + 1.02",
       fade([](TransitionPlan& p) { p.low_exchange = {{0, 17.02}}; }), none,
       {"low exchange outside the overlap"}},
      {"low exchange before the first cue",
       fade([](TransitionPlan& p) { p.low_exchange = {{-0.02, 8}}; }), none,
       {"low exchange outside the overlap"}},
      {"low exchange on a cut", cut([](TransitionPlan& p) { p.low_exchange = {{3, 4}}; }), none,
       {"low exchange outside the overlap"}},
      {"two low owners, first offending step",
       fade([](TransitionPlan& p) {
         // The low rises from -24 to 0 between beats 6 and 6.5. At 6.25 it is halfway, at -12, and
         // that already counts as owning the low end.
         p.outgoing.keys = {key(0, -24), key(6, -24), key(6.5, 0), key(32, 0, 0)};
         // Full gain from the start makes the incoming deck a low owner throughout, so the
         // reported beat depends on the outgoing deck alone.
         p.incoming.keys[0].gain = 1;
       }),
       none, {"two low owners at plan beat 6.25"}},
      {"two low owners inside the exchange", fade([](TransitionPlan& p) {
         p.outgoing.keys = {key(0, -24), key(6, -24), key(6.5, 0), key(12, -24)};
         p.incoming.keys[0].gain = 1;
         // The exchange spans the whole stretch in which the outgoing low is raised, from beat 6
         // until it is back at -24 on 12, so two owners are allowed there.
         p.low_exchange = {{6, 12}};
       }),
       none, {}},
      {"outgoing without bass stem owns nothing", fade([](TransitionPlan& p) {
         // The lows are fully open here, yet the deck holds no low end because the bass stem is
         // left out.
         for (auto& k : p.outgoing.keys) { k.low = 0; k.stems = stem_drums | stem_vocals; }
       }),
       none, {}},
      {"stopped outgoing still owns the low end through its echo", cut([](TransitionPlan& p) {
         // The plain cut passes with the same stop beat. The delay send is what keeps the outgoing
         // deck sounding at beat 4, where the incoming one enters.
         p.outgoing.keys[0].delay = 0.5f;
         p.incoming.keys = {key(4), key(8)};
       }),
       none, {"two low owners at plan beat 4.00"}},
      {"vocal caps on both decks", fade([](TransitionPlan& p) {
         p.vocal_safe = true;
         // Holding the outgoing gain at 1 keeps it loud past the arrival. It is reported from
         // 16.50 and not during the overlap, where it is just as loud. The incoming deck is silent
         // at beat 0, so its first report is one step later, at 0.125 printed as 0.12.
         p.outgoing.keys[1].gain = 1;
         p.outgoing.keys[2].gain = 1;
       }),
       none,
       {"vocal-safe: incoming mids/highs above cap at beat 0.12",
        "vocal-safe: outgoing mids/highs above cap at beat 16.50"}},
      {"vocal caps respected", fade([](TransitionPlan& p) {
         p.vocal_safe = true;
         for (auto& k : p.incoming.keys) { k.mid = -12; k.high = -6; }
         for (auto& k : p.outgoing.keys) { k.mid = -12; k.gain = 1; }
         // Stems step at a key and do not blend, so the outgoing deck drops to drums exactly from
         // the arrival at beat 16. Its highs stay open after that and still pass.
         p.outgoing.keys[1].stems = stem_drums;
         p.outgoing.keys[2].stems = stem_drums;
       }),
       none, {}},
      {"vocal caps off", fade([](TransitionPlan& p) {
         // The outgoing deck is as loud as in the failing case above, but without vocal_safe the
         // caps are not applied.
         for (auto& k : p.outgoing.keys) k.gain = 1;
       }),
       none, {}},
  };
  for (const auto& c : cases) {
    TrackStructure out = track();
    TrackStructure in = track();
    c.tracks(out, in);
    // The whole list is compared, so an extra message fails a case just as a missing one does.
    EXPECT_EQ(TransitionPlan::validate(c.plan(), out, in), c.texts) << c.what;
  }
}

TEST(TransitionPlanTest, PlanJson) {
  TransitionPlan p = cut_plan();
  // One deck has stems and the other none, which covers both forms in the output: a number and
  // null.
  p.outgoing.keys[0].stems = 9;
  p.incoming.keys[0].mid = -3.5f;
  // The full string is compared, so field order, number format and the numeric move are all fixed.
  // Changing any of them breaks this test.
  EXPECT_EQ(p.to_json(),
            R"({"move":5,"exitFx":0,"outStartBeat":0.0,"arrivalBeat":4.0,"endBeat":8.0,)"
            R"("overlapBeats":0.0,"outgoingKeys":[{"beat":0.0,"low":0.0,"mid":0.0,"high":0.0,)"
            R"("filter":0.0,"gain":1.0,"delay":0.0,"reverb":0.0,"stems":9,"rampMs":10.0}],)"
            R"("incomingKeys":[{"beat":4.0,"low":0.0,"mid":-3.5,"high":0.0,"filter":0.0,)"
            R"("gain":1.0,"delay":0.0,"reverb":0.0,"stems":null,"rampMs":10.0}]})");
  TransitionPlan f = fade_plan();
  // The overlap is counted from the first cue to the arrival, 16 - 2 = 14, not from plan beat 0 or
  // to the plan's end.
  f.cues = {{2, 0}};
  EXPECT_NE(f.to_json().find(R"("overlapBeats":14.0,)"), std::string::npos);
}

}  // namespace plan_test
}  // namespace kavrel::engine::transition
