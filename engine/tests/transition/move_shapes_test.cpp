/*
 * Builds transition plans from small hand-made inputs and samples their lanes at chosen beats, so
 * the tests pin the values that come out rather than the keys behind them. A helper fills a
 * ShapeBuildInput, a test changes the option under study, and MoveShapes turns it into a plan that
 * TransitionPlan::evaluate reads. Geometry, bass handling and level correction are checked with
 * exact numbers; a final sweep over track fixtures asks for valid, repeatable plans.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "transition/move_shapes.h"

namespace kavrel::engine::transition {
namespace move_shapes_test {

// Plan beats count from the start of the overlap, so `a` is also the arrival beat unless the
// builder raises it. Level profiles, holds and track pointers keep their defaults until a test
// sets them.
ShapeBuildInput overlap(TransitionMove move, double a, double bpm = 120) {
  ShapeBuildInput in;
  in.tempo.out_bpm = bpm;
  in.tempo.in_rate = 1;
  in.move = move;
  in.overlap_beats = a;
  in.arrival_in_beat = 32;
  in.out_start_beat = 128;
  return in;
}

double in_gain(const TransitionPlan& p, double beat) {
  return TransitionPlan::evaluate(p.incoming.keys, beat).gain;
}

TEST(MoveShapesTest, GeometryAndBassSwitch) {
  const TransitionPlan bass = MoveShapes::build(overlap(TransitionMove::bass_swap, 16));
  EXPECT_EQ(bass.arrival_beat, 16.0);
  EXPECT_EQ(bass.end_beat, 32.0);
  EXPECT_FLOAT_EQ(static_cast<float>(in_gain(bass, 4)), 0.8f);
  EXPECT_EQ(bass.description->shape, "4 bars");
  EXPECT_EQ(bass.flags, 0x0901);

  // An overlap of 2 beats is raised to one bar, and a tail of the same length ends the plan at 8.
  const TransitionPlan tiny = MoveShapes::build(overlap(TransitionMove::fade, 2));
  EXPECT_EQ(tiny.arrival_beat, 4.0);
  EXPECT_EQ(tiny.end_beat, 8.0);
  EXPECT_EQ(tiny.description->shape, "1 bars");

  // 8 ms at 120 BPM is 0.016 beat.
  const TransitionPlan f = MoveShapes::build(overlap(TransitionMove::fade, 16));
  auto low = [](const std::vector<ControlKey>& keys, double beat) {
    return TransitionPlan::evaluate(keys, beat).low;
  };
  // The lows change hands in two steps: the outgoing one falls to -24 dB between 15.968 and
  // 15.984, and the incoming one rises between 15.984 and 16. At 15.984 both are down, so the two
  // basses do not overlap at full level.
  EXPECT_EQ(low(f.outgoing.keys, 16 - 0.032), 0.0f);
  EXPECT_EQ(low(f.outgoing.keys, 16 - 0.016), -24.0f);
  EXPECT_EQ(low(f.incoming.keys, 16 - 0.016), -24.0f);
  EXPECT_EQ(low(f.incoming.keys, 16), 0.0f);
  EXPECT_FALSE(f.low_exchange);
}

TEST(MoveShapesTest, GradualBassExchange) {
  ShapeBuildInput in = overlap(TransitionMove::phrase_blend, 64);
  in.long_blend = true;
  const TransitionPlan p = MoveShapes::build(in);
  ASSERT_TRUE(p.low_exchange);
  EXPECT_EQ(*p.low_exchange, (std::pair<double, double>{56, 64}));
  // Beat 60 is the middle of the exchange, where cosine and sine of 45 degrees are both 0.707,
  // about -3 dB. Their squares add up to 1, which keeps the combined bass power level at this
  // point.
  EXPECT_NEAR(TransitionPlan::evaluate(p.outgoing.keys, 60).low, 20 * std::log10(std::cos(M_PI / 4)), 1e-4);
  EXPECT_NEAR(TransitionPlan::evaluate(p.incoming.keys, 60).low, 20 * std::log10(std::sin(M_PI / 4)), 1e-4);
  EXPECT_EQ(TransitionPlan::validate(p, TrackStructure{}, TrackStructure{}), std::vector<std::string>{});
  // Just under 64 beats the gradual exchange is dropped, and a fade does not get it even at full
  // length, although long_blend stays set.
  in.overlap_beats = 63.9;
  EXPECT_FALSE(MoveShapes::build(in).low_exchange);
  in.overlap_beats = 64;
  in.move = TransitionMove::fade;
  EXPECT_FALSE(MoveShapes::build(in).low_exchange);
}

TEST(MoveShapesTest, GiveWayOfALouderIncoming) {
  // An incoming track 2 dB louder is turned down by 2 dB at the arrival: 0.707 * 10^(-2/20) =
  // 0.561. A difference of 0.74 dB is too small to act on.
  struct Case {
    double louder_db;
    bool applied;
    double gain_at_a;
  } cases[] = {{2, true, 0.707 * std::pow(10, -0.1)},
               {1, true, 0.707 * std::pow(10, -0.05)},
               {6, false, 0.707},  // 4 dB down would land at 0.446
               {0.74, false, 0.707}};
  for (const auto& c : cases) {
    ShapeBuildInput in = overlap(TransitionMove::fade, 16);
    in.out_levels = LevelProfile{};
    in.in_levels = LevelProfile{{0.35, 0.3, 0.25, 0.1}, c.louder_db};
    // The values -10, 0.8 and 16 are the mid duck in dB, the early gain of a bass swap and the
    // tail in beats. Calling the single build directly keeps the rebuild ladder out of the result.
    const TransitionPlan p = MoveShapes::build_overlap_once(in, -10, 0.8f, 16);
    EXPECT_EQ(p.give_way.has_value(), c.applied) << c.louder_db;
    EXPECT_NEAR(in_gain(p, 16), c.gain_at_a, 1e-4) << c.louder_db;
    EXPECT_NEAR(in_gain(p, 24), 1.0, 1e-6);
  }
  ShapeBuildInput in = overlap(TransitionMove::fade, 16);
  in.out_levels = LevelProfile{};
  in.in_levels = LevelProfile{{0.35, 0.3, 0.25, 0.1}, 2};
  const TransitionPlan p = MoveShapes::build_overlap_once(in, -10, 0.8f, 16);
  EXPECT_NEAR(in_gain(p, 16), 0.561, 1e-3);
  // 2 dB spread over 16 beats is 0.125 dB a beat.
  EXPECT_FLOAT_EQ(static_cast<float>(p.give_way->db_per_beat), 0.125f);
  EXPECT_FLOAT_EQ(static_cast<float>(p.give_way->db), 2.0f);
}

TEST(MoveShapesTest, LevelHoldingRebuildLadder) {
  // A level that is not a number fails every gate, so the last rung (duck -4) comes back.
  ShapeBuildInput in = overlap(TransitionMove::eq_swap, 16);
  in.out_levels = LevelProfile{};
  in.in_levels = LevelProfile{{0.35, 0.3, 0.25, 0.1}, NAN};
  const TransitionPlan p = MoveShapes::build(in);
  EXPECT_FLOAT_EQ(TransitionPlan::evaluate(p.outgoing.keys, 16).mid, -4.0f);
  EXPECT_FLOAT_EQ(TransitionPlan::evaluate(p.incoming.keys, 0).mid, -4.0f);
  // With the grid checks skipped the same failing input stops at -8; without an outgoing profile
  // there is nothing to compare, and the first duck of -10 stands.
  in.skip_grid_checks = true;
  EXPECT_FLOAT_EQ(TransitionPlan::evaluate(MoveShapes::build(in).outgoing.keys, 16).mid, -8.0f);
  in.out_levels.reset();
  EXPECT_FLOAT_EQ(TransitionPlan::evaluate(MoveShapes::build(in).outgoing.keys, 16).mid, -10.0f);
  // Equal levels pass at once; a failing fade comes back as first built.
  in.skip_grid_checks = false;
  in.out_levels = LevelProfile{};
  in.in_levels = LevelProfile{};
  EXPECT_FLOAT_EQ(TransitionPlan::evaluate(MoveShapes::build(in).outgoing.keys, 16).mid, -10.0f);
  in.move = TransitionMove::fade;
  in.in_levels->level_db = NAN;
  EXPECT_EQ(MoveShapes::build(in).to_json(), MoveShapes::build_overlap_once(in, -10, 0.8f, 16).to_json());
  in.move = TransitionMove::bass_swap;
  EXPECT_EQ(MoveShapes::build(in).end_beat, 16.0 + 8.0);  // last rung: tail 8
  EXPECT_FLOAT_EQ(static_cast<float>(in_gain(MoveShapes::build(in), 4)), 0.6f);
}

TEST(MoveShapesTest, LadderTeaseAndHolds) {
  const ShapeLane ladder = MoveShapes::ladder_nodes(0, 80);
  ASSERT_EQ(ladder.size(), 5u);
  // The fourth node normally lies 32 beats after the third. In a short overlap the nodes move in
  // to fit: 46.5 would overrun 40, so the fourth one sits at 32.
  EXPECT_EQ(ladder[2].beat, 14.5);
  EXPECT_EQ(ladder[3].beat, 46.5);
  EXPECT_EQ(MoveShapes::ladder_nodes(15, 80)[2].beat, 17.5);
  EXPECT_EQ(MoveShapes::ladder_nodes(0, 40)[3].beat, 32.0);
  EXPECT_EQ(MoveShapes::ladder_nodes(0, 8)[2].beat, 4.0);

  const TransitionPlan tease = MoveShapes::build(overlap(TransitionMove::tease, 40));
  EXPECT_FLOAT_EQ(static_cast<float>(in_gain(tease, 29.5)), 0.85f);
  EXPECT_FLOAT_EQ(static_cast<float>(in_gain(tease, 31.75)), 0.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(in_gain(tease, 36)), 0.85f);
  EXPECT_EQ(TransitionPlan::evaluate(tease.incoming.keys, 1).stems, std::optional<std::uint8_t>(8));
  EXPECT_EQ(TransitionPlan::evaluate(tease.incoming.keys, 33).stems, std::optional<std::uint8_t>(15));

  ShapeBuildInput held = overlap(TransitionMove::fade, 16);
  held.in_mid_hold = 4.0;
  const TransitionPlan drum_led = MoveShapes::build(held);
  // The mid cut ends between beats 11 and 13, which fits a hold of 4 beats counted back from the
  // arrival at 16. The entry hold below counts forward from beat 0 instead, ending between 5 and
  // 7.
  EXPECT_EQ(TransitionPlan::evaluate(drum_led.incoming.keys, 11).mid, -14.0f);
  EXPECT_EQ(TransitionPlan::evaluate(drum_led.incoming.keys, 13).mid, 0.0f);
  held.in_mid_hold = 20.0;  // beyond the arrival: not applied
  EXPECT_EQ(TransitionPlan::evaluate(MoveShapes::build(held).incoming.keys, 2).mid, 0.0f);
  held.in_mid_hold.reset();
  held.in_entry_hold = 6.0;
  const TransitionPlan vocal_hold = MoveShapes::build(held);
  EXPECT_EQ(TransitionPlan::evaluate(vocal_hold.incoming.keys, 5).high, -6.0f);
  EXPECT_EQ(TransitionPlan::evaluate(vocal_hold.incoming.keys, 7).high, 0.0f);
}

// Every move with each exit effect it allows, on the fixture pairs: the plan is usable and valid.
TEST(MoveShapesTest, EveryMoveBuildsAValidPlanOnFixtures) {
  struct Pair {
    const char* out;
    const char* in;
  } pairs[] = {{"club_track.json", "arrivals_track.json"},
               {"sung_offgrid.json", "many_cues.json"},
               {"excerpt_short.json", "sung_offgrid.json"},
               {"late_cue.json", "excerpt_body.json"}};
  for (const Pair& pair : pairs) {
    const TrackStructure out = test::fixture(pair.out);
    const TrackStructure in_track = test::fixture(pair.in);
    for (std::uint8_t m = 0; m < TransitionMove::count; ++m) {
      const TransitionMove move = *TransitionMove::from_code(m);
      for (std::uint8_t fx = 0; fx < ExitFX::count; ++fx) {
        // An exit effect is varied for fx_exit alone. Twelve moves and four effects thus make 11 +
        // 4 = 15 combinations, times four lengths and two vocal settings: 120 plans per pair.
        if (move != TransitionMove::fx_exit && fx != 0) continue;
        for (double a : {4.0, 16.0, 32.0, 64.0}) {
          for (bool vocal_safe : {false, true}) {
            ShapeBuildInput in = overlap(move, a, 126);
            in.exit_fx = *ExitFX::from_code(fx);
            in.out = &out;
            in.in = &in_track;
            // Both positions lie whole bars from the track's own grid origin, so they stay on bar
            // lines when the grid does not start at 0.
            in.out_start_beat = out.intel.grid_origin + 64;
            in.arrival_in_beat = in_track.intel.grid_origin + 32;
            in.long_blend = true;
            in.vocal_safe = vocal_safe;
            in.seed = a == 16 ? 1 : 2;
            in.caps.fill(true);
            in.out_levels = LevelProfile{};
            in.in_levels = LevelProfile{{0.35, 0.3, 0.25, 0.1}, 2};
            if (move == TransitionMove::tease) in.tease_source = in_track.intel.grid_origin + 64;
            const TransitionPlan p = MoveShapes::build(in);
            const std::string what = std::string(pair.out) + " " + std::string(move.name()) +
                                     "/" + std::string(ExitFX::names[fx]) + " A=" +
                                     std::to_string(a) + (vocal_safe ? " vocal-safe" : "");
            EXPECT_TRUE(TransitionPlan::sampling_is_bounded(p)) << what;
            EXPECT_EQ(TransitionPlan::validate(p, out, in_track), std::vector<std::string>{})
                << what;
            // A second build from the same input and seed must give the same text, so the builder
            // may not depend on state left over from an earlier call.
            EXPECT_EQ(MoveShapes::build(in).to_json(), p.to_json()) << what;
          }
        }
      }
    }
  }
}

}  // namespace move_shapes_test
}  // namespace kavrel::engine::transition
