/*
 * Checks the plan rules that work without a full gate report: the vocal-safe rewrite, the level
 * dip before the incoming track enters, the cost of a loudness forecast, and the verdict on
 * whether a plan holds the room. Two hand-made plans feed them all, a long fade and a hard cut,
 * and the tests alter one property at a time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plan_fixture.h"
#include "transition/plan_checks.h"

namespace kavrel::engine::transition {
namespace plan_checks_test {

using test::key;
using test::leveled;

// A 16-beat fade arriving at 16; only the incoming carries the lows.
TransitionPlan fade_plan() {
  TransitionPlan p;
  p.move = TransitionMove::fade;
  p.tempo.out_bpm = 128;
  p.tempo.in_rate = 1;
  p.arrival_beat = 16;
  p.end_beat = 32;
  p.cues = {{0, 0}};
  p.outgoing.keys = {key(0, -24), key(32, -24, 0)};
  p.incoming.keys = {key(0, 0, 0.2f), key(12), key(32)};
  // Already below the vocal cap of -12 dB, so the rewrite must leave this value alone.
  p.incoming.keys[0].mid = -20;
  return p;
}

// The outgoing deck plays alone until beat 4, where it stops and the incoming one starts. out_gain
// thus sets the pre-roll dip directly: 0.1 gives 20 dB.
TransitionPlan cut_plan(float out_gain) {
  TransitionPlan p;
  p.move = TransitionMove::drop_swap;
  p.tempo.out_bpm = 120;
  p.tempo.in_rate = 1;
  p.out_start_beat = 64;
  p.arrival_beat = 4;
  p.end_beat = 4.5;
  p.cues = {{4, 0}};
  p.outgoing.stop_beat = 4.0;
  p.outgoing.keys = {key(0, 0, out_gain)};
  p.incoming.keys = {key(4), key(4.5)};
  return p;
}

// Exact comparison works because the beats looked up, such as 15.5, are exact in binary. The
// pointer refers into the given vector, so that vector must outlive it unchanged.
const ControlKey* at_beat(const std::vector<ControlKey>& keys, double beat) {
  for (const ControlKey& k : keys)
    if (k.beat == beat) return &k;
  return nullptr;
}

TEST(VocalSafeTest, RewritesOverlapsAroundTheArrival) {
  // A cut has no overlap to rewrite: the flag is set and the JSON stays the same.
  const TransitionPlan cut = cut_plan(1);
  const TransitionPlan same = applying_vocal_safe(cut);
  EXPECT_TRUE(same.vocal_safe);
  EXPECT_EQ(same.to_json(), cut.to_json());

  TransitionPlan p = fade_plan();
  p.incoming.keys.push_back(key(18));
  p.outgoing.keys.insert(p.outgoing.keys.begin() + 1, key(16, -24));
  p.incoming.keys.insert(p.incoming.keys.begin() + 2, key(16));
  // Beat 18 was appended after 32, and keys have to be in beat order before the rewrite.
  std::sort(p.incoming.keys.begin(), p.incoming.keys.end(),
            [](const ControlKey& a, const ControlKey& b) { return a.beat < b.beat; });
  const TransitionPlan safe = applying_vocal_safe(p);
  EXPECT_EQ(safe.incoming.keys.size(), p.incoming.keys.size() + 2);
  EXPECT_EQ(safe.outgoing.keys.size(), p.outgoing.keys.size() + 2);
  const ControlKey* in_a = at_beat(safe.incoming.keys, 16);
  const ControlKey* out_a = at_beat(safe.outgoing.keys, 16);
  ASSERT_TRUE(in_a && out_a);
  EXPECT_EQ(in_a->mid, -6.0f);
  EXPECT_EQ(in_a->high, -3.0f);
  EXPECT_EQ(out_a->mid, -6.0f);
  EXPECT_EQ(out_a->high, -3.0f);
  EXPECT_EQ(at_beat(safe.incoming.keys, 18)->mid, 0.0f);
  EXPECT_EQ(at_beat(safe.incoming.keys, 0)->mid, -20.0f);
  // Before the arrival the incoming mids are capped at -12 dB, at beat 16 they are halfway at -6,
  // and by 18 they are open. The outgoing deck mirrors this, reaching -12 at 16.5.
  EXPECT_EQ(at_beat(safe.incoming.keys, 12)->mid, -12.0f);
  EXPECT_EQ(at_beat(safe.incoming.keys, 15.5)->high, -6.0f);
  EXPECT_EQ(at_beat(safe.outgoing.keys, 16.5)->mid, -12.0f);
  EXPECT_EQ(at_beat(safe.outgoing.keys, 0)->mid, 0.0f);

  // The rewrite passes the vocal-cap rule it is checked by; a second pass adds nothing.
  EXPECT_EQ(TransitionPlan::validate(safe, TrackStructure{}, TrackStructure{}),
            std::vector<std::string>{});
  EXPECT_EQ(applying_vocal_safe(safe).incoming.keys.size(), safe.incoming.keys.size());
  EXPECT_EQ(applying_vocal_safe(safe).to_json(), safe.to_json());
}

TEST(PlanChecksTest, PreRollDip) {
  const TrackStructure out = leveled(-4);
  // The fade's incoming track sounds from beat 0, so there is no pre-roll and the dip is 0 even
  // without levels.
  EXPECT_EQ(pre_roll_dip(fade_plan(), TrackStructure{}), std::optional<double>(0.0));
  // A gain of sqrt(0.5) halves the power, which is 3.01 dB.
  EXPECT_NEAR(*pre_roll_dip(cut_plan(static_cast<float>(std::sqrt(0.5))), out),
              10 * std::log10(2.0), 1e-6);
  EXPECT_NEAR(*pre_roll_dip(cut_plan(1), out), 0.0, 1e-12);
  EXPECT_FALSE(pre_roll_dip(cut_plan(1), TrackStructure{}));  // no level to measure
  TransitionPlan broken = cut_plan(1);
  broken.cues.clear();
  EXPECT_FALSE(pre_roll_dip(broken, out));
}

TEST(PlanChecksTest, LoudnessCost) {
  const TrackStructure out = leveled(-4);
  const TransitionPlan cut = cut_plan(static_cast<float>(std::pow(10.0, -0.45)));  // dip 9 dB
  // The costs fit free allowances of 1.5, 1.0 and -3 with a separate weight for each value: one dB
  // more dip costs 1.2. A NaN forecast costs infinity.
  struct Case {
    LoudnessForecast f;
    double cost;
  } cases[] = {{{1.5, 1.0, -3}, 0.0},
               {{2.5, 1.0, -3}, 1.2},
               {{1.5, 2.0, -3}, 1.5},
               {{1.5, 1.0, -4}, 0.6},
               {{0, 0, 5}, 0.0},
               {{NAN, 0, 0}, INFINITY}};
  for (const auto& c : cases) {
    const double cost = loudness_cost(cut, out, out, c.f);
    // The difference of two infinities is NaN, so the infinite case is compared for equality.
    if (std::isinf(c.cost))
      EXPECT_EQ(cost, c.cost);
    else
      EXPECT_NEAR(cost, c.cost, 1e-6) << c.f.dip_db;
  }
  EXPECT_EQ(loudness_cost(cut, out, out, LoudnessForecast{1.5, 1.0, -3}), 0.0);
  // The pre-roll dip is 20 dB, and the 11 above the free 9 are charged one for one.
  EXPECT_NEAR(loudness_cost(cut_plan(0.1f), out, out, LoudnessForecast{}), 11.0, 1e-6);
  EXPECT_EQ(loudness_cost(cut, TrackStructure{}, out), INFINITY);
}

TEST(PlanChecksTest, HoldsTheRoom) {
  TrackStructure out = leveled(0);
  const TrackStructure in = leveled(0);
  out.structure_sections = {{"drop", -8, 8, 1, 4, 0}, {"intro", -16, 16, 1, 0, 0}};
  const TransitionPlan fade = fade_plan();
  const LoudnessForecast calm{0, 0, 0};
  // Only the fourth argument differs between these calls: with the drop section present, even a
  // calm fade needs it to be true.
  EXPECT_FALSE(holds_the_room(fade, out, in, false, calm));
  EXPECT_TRUE(holds_the_room(fade, out, in, true, calm));

  struct Case {
    TransitionMove move;
    LoudnessForecast f;
    bool holds;
  } cases[] = {
      {TransitionMove::double_drop, {3.0, 0, 0}, false},
      {TransitionMove::double_drop, {2.5, 1.0, 0}, true},
      {TransitionMove::drop_swap, {3.0, 0, 0}, true},
      {TransitionMove::drop_swap, {4.01, 0, 0}, false},
      {TransitionMove::cut, {0, 1.01, 0}, false},
      {TransitionMove::cut, {0, NAN, 0}, false},
  };
  for (const auto& c : cases) {
    // The plan shape follows the class of the move, and cut_plan(1) has no pre-roll dip, so the
    // forecast decides the cut rows.
    TransitionPlan p = c.move.is_cut_style() ? cut_plan(1) : fade_plan();
    p.move = c.move;
    EXPECT_EQ(holds_the_room(p, in, in, false, c.f), c.holds) << c.move.name() << c.f.dip_db;
  }
  // A cut whose pre-roll dip is beyond 9 dB does not hold; unmeasurable plans by class.
  EXPECT_FALSE(holds_the_room(cut_plan(0.1f), in, in, false, calm));
  TransitionPlan broken = cut_plan(1);
  broken.cues.clear();
  // No forecast is passed here, and without cues the pre-roll cannot be measured: a cut still
  // holds, while a fade fails even with the fourth argument true.
  EXPECT_TRUE(holds_the_room(broken, in, in, false));
  broken.move = TransitionMove::fade;
  EXPECT_FALSE(holds_the_room(broken, in, in, true));
}

}  // namespace plan_checks_test
}  // namespace kavrel::engine::transition
