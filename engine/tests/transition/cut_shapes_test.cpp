/*
 * Pins the plans that MoveShapesCut builds for cuts, pickups and effect exits, key by key, then
 * checks how CutAlign moves such plans and measures the kick lag it can correct for. Most inputs
 * come from one helper at 120 BPM, where one beat is 500 ms and 1 ms is 0.002 beats, which makes
 * the expected beats easy to work out. A sweep over two track fixtures then runs the plan
 * validator on built and shifted plans, so the exact tables and the general plan rules are both
 * covered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "transition/cut_shapes.h"

namespace kavrel::engine::transition {
namespace cut_shapes_test {

// beat, low, mid, high, filter, gain, delay, reverb, ramp
using Row = std::array<double, 9>;

// Compares as doubles with a tolerance of 1e-4, since decimal values such as 0.14 need not survive
// float storage exactly. The size ASSERT guards the indexing below, but it leaves only this
// helper: the calling test carries on after a mismatch.
void expect_keys(const std::vector<ControlKey>& keys, const std::vector<Row>& rows,
                 const char* what) {
  ASSERT_EQ(keys.size(), rows.size()) << what;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ControlKey& k = keys[i];
    const Row got{k.beat, k.low, k.mid, k.high, k.filter, k.gain, k.delay, k.reverb, k.ramp_ms};
    for (std::size_t f = 0; f < got.size(); ++f)
      EXPECT_NEAR(got[f], rows[i][f], 1e-4) << what << " key " << i << " field " << f;
    EXPECT_FALSE(k.stems) << what;
  }
}

// Sets only what the shapes need for exact tables. The track pointers are not set here, so a test
// that validates against real tracks has to fill them in and move both start beats onto those
// tracks' grids.
ShapeBuildInput input(TransitionMove move, ExitFX fx = ExitFX::none, double bpm = 120) {
  ShapeBuildInput in;
  in.tempo.out_bpm = bpm;
  in.move = move;
  in.exit_fx = fx;
  in.arrival_in_beat = 32;
  in.out_start_beat = 64;
  in.fingerprint = 77;
  return in;
}

TEST(MoveShapesCutTest, SimpleCutAndPickup) {
  const TransitionPlan p = MoveShapesCut::simple_cut(input(TransitionMove::cut));
  // The key at 3.95 repeats full gain to hold the level flat until just before the cut. Without it
  // the drop to 0 at beat 4 would have no nearby key to start from.
  expect_keys(p.outgoing.keys,
              {{0, 0, 0, 0, 0, 1, 0, 0, 10}, {3.95, 0, 0, 0, 0, 1, 0, 0, 10},
               {4, -24, 0, 0, 0, 0, 0, 0, 8}, {4.5, -24, 0, 0, 0, 0, 0, 0, 10}},
              "cut out");
  expect_keys(p.incoming.keys, {{4, 0, 0, 0, 0, 1, 0, 0, 10}, {4.5, 0, 0, 0, 0, 1, 0, 0, 10}},
              "cut in");
  EXPECT_EQ(p.arrival_beat, 4.0);
  EXPECT_EQ(p.end_beat, 4.5);
  EXPECT_EQ(p.outgoing.stop_beat, std::optional<double>(4.0));
  ASSERT_EQ(p.cues.size(), 1u);
  EXPECT_EQ(p.cues[0].plan_beat, 4.0);
  EXPECT_EQ(p.cues[0].in_beat, 32.0);
  EXPECT_EQ(p.flags, 0x0901);
  EXPECT_EQ(p.description->label, "Cut");
  EXPECT_EQ(p.description->shape, "cut");
  EXPECT_EQ(p.fingerprint, std::optional<std::uint64_t>(77));
  EXPECT_EQ(p.fingerprint_kept, 77u);

  ShapeBuildInput pick = input(TransitionMove::cut);
  pick.pre_roll = true;
  const TransitionPlan pre = MoveShapesCut::simple_cut(pick);
  // The pickup starts one beat before the arrival with its lows at -24, so cue and source beat
  // both move back by one: 4 to 3 and 32 to 31. Two keys share beat 3.984; the first holds the
  // lows down, the second opens them. That beat is 8 ms before the arrival at 120 BPM: 0.008 * 120
  // / 60 = 0.016.
  expect_keys(pre.incoming.keys,
              {{3, -24, 0, 0, 0, 1, 0, 0, 10}, {3.984, -24, 0, 0, 0, 1, 0, 0, 10},
               {3.984, 0, 0, 0, 0, 1, 0, 0, 16}, {4.5, 0, 0, 0, 0, 1, 0, 0, 10}},
              "pickup");
  EXPECT_EQ(pre.cues[0].plan_beat, 3.0);
  EXPECT_EQ(pre.cues[0].in_beat, 31.0);
  pick.tempo.out_bpm = 30;
  // The 8 ms lead is worked out as if the tempo were 60 BPM: 0.008 beats before 4. The real 30 BPM
  // would give 3.996.
  EXPECT_DOUBLE_EQ(MoveShapesCut::simple_cut(pick).incoming.keys[1].beat, 3.992);

  struct NoPickup {
    const char* what;
    TransitionMove move;
    bool vocal_safe;
    double in_beat;
  } none[] = {{"drop swap", TransitionMove::drop_swap, false, 32},
              {"vocal safe", TransitionMove::cut, true, 32},
              {"half a beat in", TransitionMove::drop_mix, false, 0.5}};
  // Each row asks for a pre-roll and must still get the plain two-key entry at beat 4. In the last
  // row the arrival lies half a beat into the track, so there is no full beat before it to play.
  for (const auto& c : none) {
    ShapeBuildInput in = input(c.move);
    in.pre_roll = true;
    in.vocal_safe = c.vocal_safe;
    in.arrival_in_beat = c.in_beat;
    const TransitionPlan q = MoveShapesCut::simple_cut(in);
    EXPECT_EQ(q.cues[0].plan_beat, 4.0) << c.what;
    EXPECT_EQ(q.incoming.keys.size(), 2u) << c.what;
  }
}

TEST(MoveShapesCutTest, EffectExitTables) {
  const TransitionPlan brake = MoveShapesCut::vinyl_brake(input(TransitionMove::fx_exit, ExitFX::brake));
  // Full gain and silence both sit on beat 4, so the order of the two keys matters: swapped, the
  // record would come back after the stop.
  expect_keys(brake.outgoing.keys,
              {{0, 0, 0, 0, 0, 1, 0, 0, 10}, {2, 0, 0, 0, 0, 1, 0, 0, 10},
               {4, 0, 0, 0, 0, 1, 0, 0, 4}, {4, 0, 0, 0, 0, 0, 0, 0, 4},
               {5, 0, 0, 0, 0, 0, 0, 0, 10}},
              "brake");
  EXPECT_EQ(brake.brake, 1u);
  EXPECT_EQ(brake.end_beat, 5.0);
  EXPECT_EQ(brake.flags, 0x0501);
  EXPECT_EQ(brake.description->shape, "1 bar brake");

  ShapeBuildInput w = input(TransitionMove::fx_exit, ExitFX::wash, 30);
  w.out_loop = DeckLoop{16000, 1};
  const TransitionPlan wash = MoveShapesCut::signature_wash(w);
  // Filter and reverb climb up to the arrival, then the lows drop at 3.992, the same 60 BPM floor
  // as for the pickup. Gain stays at 1 until beat 6 and reaches 0 at beat 8, which leaves the
  // effect a tail under the incoming record.
  expect_keys(wash.outgoing.keys,
              {{0, 0, 0, 0, 0, 1, 0, 0, 10},
               {1, 0, 0, 0, 0.14, 1, 0, 0.12, 10},
               {2, 0, 0, 0, 0.24, 1, 0.28, 0.26, 10},
               {3, 0, 0, 0, 0.34, 1, 0.28, 0.42, 10},
               {3.5, 0, 0, 0, 0.40, 1, 0.28, 0.48, 10},
               {3.992, 0, 0, 0, 0.46, 1, 0.28, 0.56, 10},
               {3.992, -24, 0, 0, 0.46, 1, 0.28, 0.56, 8},
               {4, -24, 0, 0, 0.5, 1, 0.28, 0.56, 10},
               {6, -24, 0, 0, 0.5, 1, 0.28, 0.56, 10},
               {8, -24, 0, 0, 0.5, 0, 0.28, 0.56, 10}},
              "wash");
  EXPECT_EQ(wash.outgoing.loop->start_milli_beats, 16000);
  ASSERT_EQ(wash.phase_marks.size(), 2u);
  EXPECT_EQ(wash.phase_marks[1].tags, (std::array<std::uint8_t, 2>{2, 1}));
  EXPECT_EQ(wash.echo->feedback, 42.0f);

  // At 6000 BPM c8 would be 3.2: the exits hold it at 3.55.
  const TransitionPlan fast = MoveShapesCut::echo_exit(input(TransitionMove::fx_exit, ExitFX::echo, 6000));
  expect_keys(fast.outgoing.keys,
              {{0, 0, 0, 0, 0, 1, 0, 0, 10}, {3, 0, 0, 0, 0, 1, 0.3, 0, 10},
               {3.55, 0, 0, 0, 0, 1, 0.3, 0, 10}, {3.55, -24, 0, 0, 0, 1, 0.3, 0, 8},
               {4, -24, 0, 0, 0, 1, 0.3, 0, 10}, {8, -24, 0, 0, 0, 0, 0.3, 0, 10}},
              "echo");
  EXPECT_EQ(fast.description->shape, "1 bar echo");
}

TEST(MoveShapesCutTest, WashChoiceAndEchoSend) {
  ShapeBuildInput in = input(TransitionMove::fx_exit, ExitFX::wash);
  in.echo = EchoSetup{1.0, 2.5, 35, 0.4f, 300};
  // A wash is requested but neither permission is set, so the plan reports echo as its exit. The
  // requested wet of 0.4 comes out as 0.22 while cap_hp_echo_send is off, and the delay lane must
  // carry that same level. The setup's own start beat of 2.5 is kept.
  const TransitionPlan fallback = MoveShapesCut::build(in);
  EXPECT_EQ(fallback.exit_fx, ExitFX::echo);
  EXPECT_EQ(fallback.description->label, "Echo Exit");
  EXPECT_FLOAT_EQ(fallback.echo->wet, 0.22f);
  EXPECT_EQ(fallback.echo->on_beat, 2.5);
  EXPECT_FLOAT_EQ(fallback.outgoing.keys[1].delay, 0.22f);

  in.caps[cap_hp_echo_send] = true;
  EXPECT_EQ(MoveShapesCut::build(in).exit_fx, ExitFX::echo);  // neither wash_ok nor flag 2
  EXPECT_FLOAT_EQ(MoveShapesCut::build(in).echo->wet, 0.4f);
  // Either wash_ok or cap_wash is enough by itself, here with cap_hp_echo_send still on.
  in.wash_ok = true;
  EXPECT_EQ(MoveShapesCut::build(in).exit_fx, ExitFX::wash);
  in.wash_ok = false;
  in.caps[cap_wash] = true;
  EXPECT_EQ(MoveShapesCut::build(in).description->label, "The Wash");

  // With no echo setup and no capabilities the fallback echo brings its own wet level of 0.3.
  in.echo.reset();
  in.caps = {};
  EXPECT_FLOAT_EQ(MoveShapesCut::build(in).echo->wet, 0.3f);
}

TEST(MoveShapesCutTest, FilterExitLengthBySeed) {
  ShapeBuildInput in = input(TransitionMove::fx_exit, ExitFX::none);
  struct Case {
    std::uint64_t seed;
    bool skip;
    double sweep;
    const char* shape;
  } cases[] = {{3, false, 12, "3 bars"}, {4, false, 16, "4 bars"}, {4, true, 12, "3 bars"}};
  // The same seed, 4, gives 16 beats normally and 12 when grid checks are skipped, so the length
  // depends on both inputs.
  for (const auto& c : cases) {
    in.seed = c.seed;
    in.skip_grid_checks = c.skip;
    const TransitionPlan p = MoveShapesCut::build(in);
    EXPECT_EQ(p.description->shape, c.shape);
    EXPECT_EQ(p.arrival_beat, c.sweep);
    EXPECT_EQ(p.end_beat, c.sweep + 4);
    EXPECT_FALSE(p.outgoing.stop_beat);
    const auto sweep = static_cast<std::size_t>(c.sweep);
    // The count is one key per sweep beat, two at the handover (the hold 0.016 beats early and the
    // low kill), and eight for the tail up to four beats later: 12 + 2 + 8 = 22 for three bars.
    ASSERT_EQ(p.outgoing.keys.size(), sweep + 10);
    // Halfway through, the filter is already at 0.309 of its 0.33, as 0.33 * (1 - 0.5^4) gives:
    // the sweep rises fast and then flattens.
    EXPECT_FLOAT_EQ(p.outgoing.keys[sweep / 2].filter, static_cast<float>(0.33 * (1 - 0.0625)));
    EXPECT_DOUBLE_EQ(p.outgoing.keys[sweep].beat, c.sweep - 0.016);
    EXPECT_EQ(p.outgoing.keys[sweep + 1].low, -24.0f);
    const ControlKey& first_tail = p.outgoing.keys[sweep + 2];
    EXPECT_EQ(first_tail.beat, c.sweep + 0.5);
    // The tail gain fits a quarter cosine over eight steps: cos(11.25 degrees) = 0.9808 at the
    // first, cos(45 degrees) = 0.7071 at the fourth and 0 at the last.
    EXPECT_NEAR(first_tail.gain, 0.9808, 1e-4);
    EXPECT_NEAR(first_tail.filter, 0.36375, 1e-6);
    EXPECT_EQ(first_tail.mid, -12.0f);
    EXPECT_NEAR(p.outgoing.keys[sweep + 5].gain, 0.7071, 1e-4);
    EXPECT_NEAR(p.outgoing.keys.back().gain, 0.0, 1e-6);
    EXPECT_EQ(p.cues[0].plan_beat, c.sweep);
  }
}

TEST(MoveShapesCutTest, EveryCutStyleExitValidatesOnFixtures) {
  const TrackStructure out = test::fixture("club_track.json");
  const TrackStructure in_track = test::fixture("arrivals_track.json");
  for (TransitionMove move : {TransitionMove::cut, TransitionMove::drop_mix,
                              TransitionMove::drop_swap, TransitionMove::fx_exit}) {
    for (std::uint8_t fx = 0; fx < ExitFX::count; ++fx) {
      // The effect code matters only to fx_exit, so the other moves run once, with code 0.
      if (move != TransitionMove::fx_exit && fx != 0) continue;
      for (bool pre_roll : {false, true}) {
        ShapeBuildInput in = input(move, *ExitFX::from_code(fx), 126);
        in.out = &out;
        in.in = &in_track;
        // Both start beats are counted from each fixture's grid origin, so they stay on the grid
        // if a fixture's origin changes.
        in.out_start_beat = out.intel.grid_origin + 64;
        in.arrival_in_beat = in_track.intel.grid_origin + 32;
        in.pre_roll = pre_roll;
        in.caps[cap_hp_echo_send] = true;
        in.wash_ok = true;
        const TransitionPlan p = MoveShapesCut::build(in);
        const std::string what = std::string(move.name()) + "/" + std::string(ExitFX::names[fx]);
        EXPECT_TRUE(TransitionPlan::sampling_is_bounded(p)) << what;
        EXPECT_EQ(TransitionPlan::validate(p, out, in_track), std::vector<std::string>{}) << what;
        EXPECT_EQ(p.outgoing_id, out.intel.track_id);
        // Aligning happens after a plan is built, so a plan shifted by small, opposite offsets has
        // to pass the same checks again.
        const TransitionPlan shifted = CutAlign::aligned(p, 12, -9);
        EXPECT_TRUE(TransitionPlan::sampling_is_bounded(shifted)) << what;
        EXPECT_EQ(TransitionPlan::validate(shifted, out, in_track), std::vector<std::string>{})
            << what;
      }
    }
  }
}

TEST(CutAlignTest, ShiftsCutStylePlansOnly) {
  TransitionPlan p = MoveShapesCut::echo_exit(input(TransitionMove::fx_exit, ExitFX::echo, 120));
  // An extra key almost at beat 0 lets the checks after the loop see what a shift does to keys
  // that would land before the start.
  p.outgoing.keys.insert(p.outgoing.keys.begin() + 1, ControlKey::neutral(0.00005));
  struct Case {
    double out_ms, in_ms, shift, in_shift;
  } cases[] = {{1.5, 1.5, 0, 0}, {55, 0, 0.08, 0}, {-20, 30, -0.04, 0.06}, {NAN, -1e9, 0, -0.08}};
  for (const auto& c : cases) {
    const TransitionPlan s = CutAlign::aligned(p, c.out_ms, c.in_ms);
    EXPECT_EQ(s.outgoing.keys[0].beat, 0.0);
    EXPECT_NEAR(s.arrival_beat, 4 + c.shift, 1e-12) << c.out_ms;
    EXPECT_NEAR(*s.outgoing.stop_beat, 4 + c.shift, 1e-12);
    EXPECT_NEAR(s.end_beat, 8 + c.shift, 1e-12);
    EXPECT_NEAR(s.echo->on_beat, 3 + c.shift, 1e-12);
    EXPECT_NEAR(s.cues[0].plan_beat, 4 + c.shift, 1e-12);
    EXPECT_NEAR(s.cues[0].in_beat, 32 + c.in_shift, 1e-12) << c.in_ms;
    EXPECT_NEAR(s.incoming.keys[0].beat, 4 + c.shift, 1e-12);
  }
  // The key would land at -0.07995. It is held at 1e-4 instead, which keeps it after the first
  // key, itself fixed at 0.
  EXPECT_EQ(CutAlign::aligned(p, -40, 0).outgoing.keys[1].beat, 1e-4);
  EXPECT_EQ(CutAlign::aligned(p, 40, 0).outgoing.keys[1].beat, 0.00005 + 0.08);

  TransitionPlan fade = p;
  // The offsets would move a cut by 0.06 beats, but a fade must come back with its arrival
  // unchanged.
  fade.move = TransitionMove::fade;
  EXPECT_EQ(CutAlign::aligned(fade, 30, 30).arrival_beat, 4.0);
}

// A low envelope at 150 bins a second over a 120 BPM grid whose kicks rise `lag_s` behind
// each beat; no kick at all when `kicks` is false.
std::vector<std::uint8_t> envelope(const std::vector<double>& beats, double lag_s, bool kicks) {
  std::vector<std::uint8_t> e(static_cast<std::size_t>((beats.back() + 1) * 150), 20);
  if (!kicks) return e;
  for (double t : beats) {
    // One bin lasts 6.67 ms. The 20 ms lag used below is exactly three bins, so rounding adds no
    // error to the expected offset.
    const auto start = static_cast<std::size_t>(std::lround((t + lag_s) * 150));
    const std::uint8_t shape[] = {200, 180, 140, 100, 70, 50, 35};
    for (std::size_t i = 0; i < std::size(shape) && start + i < e.size(); ++i)
      e[start + i] = shape[i];
  }
  return e;
}

TEST(CutAlignTest, MeasuresKicksBehindTheGrid) {
  std::vector<double> beats;
  for (int i = 0; i < 40; ++i) beats.push_back(1.0 + i * 0.5);
  // Beat 20 with a reach of 8 takes in beats 12 to 28, which gives the 17 onsets expected below.
  const auto late = CutAlign::measure_low_bins(envelope(beats, 0.020, true), beats, 20, 8);
  ASSERT_TRUE(late);
  EXPECT_NEAR(late->offset_ms, 20.0, 2.0);
  EXPECT_GE(late->coherence, 0.6);
  EXPECT_EQ(late->onsets, 17u);

  EXPECT_FALSE(CutAlign::measure_low_bins(envelope(beats, 0.020, false), beats, 20, 8));
  // Too few beats in the window for eight onsets, too short an envelope, too few beats.
  EXPECT_FALSE(CutAlign::measure_low_bins(envelope(beats, 0.020, true), beats, 0, 3));
  const auto e = envelope(beats, 0.020, true);
  EXPECT_FALSE(CutAlign::measure_low_bins(std::span(e).first(15), beats, 20, 8));
  EXPECT_FALSE(CutAlign::measure_low_bins(e, std::span(beats).first(3), 1, 8));
}

}  // namespace cut_shapes_test
}  // namespace kavrel::engine::transition
