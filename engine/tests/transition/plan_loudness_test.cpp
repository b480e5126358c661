/*
 * Checks a plan's predicted loudness against powers worked out by hand. Small builders make tracks
 * of constant level and a plan that crossfades linearly, and PlanLevels joins these into the power
 * of one deck, of the master and of a whole forecast. Powers are linear, so -6 dB appears as 10 to
 * the -0.6, and an input that cannot be judged gives an empty result instead of a number. The free
 * functions underneath, which look up a level and average a power, are tested directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "transition/plan_loudness.h"

namespace kavrel::engine::transition {
namespace plan_loudness_test {

// Only the per-bar levels are filled in, so the band shares come from built-in defaults unless a
// test adds its own.
TrackStructure leveled(double db, std::size_t bars = 64) {
  TrackStructure s;
  s.structure_bpm = 120;
  s.bar_levels.assign(bars, db);
  return s;
}

// With the defaults the key is fully open: 0 is neutral for the filter and 1 is unity for the
// gain.
ControlKey key(double beat, float low, float mid, float high, float gain = 1, float filter = 0) {
  ControlKey k;
  k.beat = beat;
  k.low = low;
  k.mid = mid;
  k.high = high;
  k.gain = gain;
  k.filter = filter;
  return k;
}

// Outgoing gain falls from 1 to 0 while incoming gain rises from 0 to 1 over the same beats. Both
// run at the same tempo, so a plan beat equals a track beat apart from the start offset.
TransitionPlan plan_at(double bpm, double end) {
  TransitionPlan p;
  p.tempo.out_bpm = bpm;
  p.tempo.in_rate = 1;
  p.out_start_beat = 64;
  p.arrival_beat = end / 2;
  p.end_beat = end;
  p.cues = {{0, 0}};
  p.outgoing.keys = {key(0, 0, 0, 0), key(end, 0, 0, 0, 0)};
  p.incoming.keys = {key(0, 0, 0, 0, 0), key(end, 0, 0, 0)};
  return p;
}

TEST(PlanLevelsTest, DeckPower) {
  const TrackStructure out = leveled(-6);
  const TrackStructure in = leveled(-3);
  const TransitionPlan p = plan_at(120, 16);
  const PlanLevels levels{p, out, in, false};
  // This is -6 dB as a power. The default low, mid and high shares are 0.64, 0.3 and 0.06, which
  // add up to 1, so an open key gives exactly d.
  const double d = std::pow(10.0, -0.6);
  struct Case {
    const char* what;
    ControlKey k;
    // NAN marks a key that must give no value. A band at -24 dB counts as killed and passes 0.001,
    // less than the 0.004 that -24 dB would be as a power. Gain is squared: 0.5 leaves 0.25.
    double power;
  } cases[] = {
      {"open", key(0, 0, 0, 0), d},
      {"all killed", key(0, -24, -24, -24), 0.001 * d},
      {"half gain", key(0, 0, 0, 0, 0.5f), 0.25 * d},
      {"high-pass 316 Hz", key(0, 0, 0, 0, 1, 0.5f),
       (0.64 * std::pow(80 / std::sqrt(1e5), 4) + 0.3 + 0.06) * d},
      {"filter 0.01 is off", key(0, 0, 0, 0, 1, 0.01f), d},
      {"negative gain", key(0, 0, 0, 0, -0.5f), NAN},
      {"nan low", key(0, NAN, 0, 0), NAN},
  };
  for (const auto& c : cases) {
    const auto got = levels.deck(false, c.k, 0, 0);
    if (std::isnan(c.power)) {
      EXPECT_FALSE(got) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what;
      EXPECT_NEAR(*got, c.power, 1e-12) << c.what;
    }
  }
  ControlKey vocals = key(0, 0, 0, 0);
  // Keeping one stem scales each band by that stem's part of it: 0.0192 + 0.06 + 0.006 leaves
  // 0.0852 of the full power.
  vocals.stems = stem_vocals;
  EXPECT_NEAR(*levels.deck(false, vocals, 0, 0), (0.64 * 0.03 + 0.3 * 0.2 + 0.06 * 0.1) * d,
              1e-12);
  EXPECT_NEAR(*levels.deck(false, key(0, 0, 0, 0), 1, 0), 0.64 * d, 1e-12);  // low band only

  const TrackStructure silent;  // no level series at all
  EXPECT_FALSE((PlanLevels{p, silent, in, false}.deck(false, key(0, 0, 0, 0), 0, 0)));
  EXPECT_FALSE((PlanLevels{p, silent, in, false}.forecast(0.25)));
}

TEST(PlanLevelsTest, LevelSourcesAndMeasuredShares) {
  TrackStructure s;
  // Sources are added from weakest to strongest, so each new one must take over from those before
  // it. Beat 4 reads the second entry because a bar is four beats.
  s.intel.bar_features.bar_fallback_level_db = {-20, -21};
  EXPECT_EQ(plan_loudness::structure_level(s, 4), -21.0);
  s.intel.beat_features = BeatFeatures{};
  s.intel.beat_features->beat_level_db = {-10, -11, -12};
  EXPECT_EQ(plan_loudness::structure_level(s, 1.5), -11.0);
  // Beats outside the series are clamped to its last or first entry, so 99 reads -12 and -5 reads
  // -10.
  EXPECT_EQ(plan_loudness::structure_level(s, 99), -12.0);
  EXPECT_EQ(plan_loudness::structure_level(s, -5), -10.0);
  s.intel.bar_features.bar_level_db = {-8, -9};
  EXPECT_EQ(plan_loudness::structure_level(s, 4), -9.0);
  // A series is chosen as a whole: the NAN in bar 1 gives no value and does not fall back to the
  // -9 below it.
  s.bar_levels = {-1, NAN};
  EXPECT_EQ(plan_loudness::structure_level(s, 0), -1.0);
  EXPECT_FALSE(plan_loudness::structure_level(s, 4));  // the chosen series has no value here
  EXPECT_FALSE(plan_loudness::structure_level(s, NAN));

  // Measured: the bar level plus the offset, shares from the band energies.
  s.intel.level_offset_db = 2;
  s.intel.bar_features.bar_low_energy = {1, 1};
  s.intel.bar_features.bar_mid_energy = {1, 1};
  s.intel.bar_features.bar_high_energy = {2, 2};
  const TransitionPlan p = plan_at(120, 16);
  // Measured mode passes over bar_levels: -8 plus the offset of 2 gives -6 dB, and energies 1, 1,
  // 2 become shares 0.25, 0.25, 0.5. The killed mid still passes 0.3 + 0.7 * 0.001 while the low
  // is open.
  const PlanLevels measured{p, s, s, true};
  const ControlKey low_only = key(0, 0, -24, -24);
  EXPECT_NEAR(*measured.deck(true, low_only, 0, 0),
              (0.25 * 1 + 0.25 * (0.3 + 0.0007) + 0.5 * 0.001) * std::pow(10.0, -0.6), 1e-12);
  s.bar_bands = {{0.5, 0.5, 0.0}};
  const PlanLevels counted{p, s, s, false};
  EXPECT_NEAR(*counted.deck(true, low_only, 0, 0), (0.5 + 0.5 * 0.3007) * std::pow(10.0, -0.1),
              1e-12);
}

TEST(PlanLevelsTest, TrackBeatsAndMaster) {
  const TrackStructure out = leveled(0);
  const TrackStructure in = leveled(0);
  TransitionPlan p = plan_at(120, 16);
  p.out_start_beat = 0;
  // The loop covers track beats 64 to 72, two bars. Beat 75 is 3 past its end and lands on 67,
  // while 70 has not yet reached the end and is unchanged.
  p.outgoing.loop = DeckLoop{64000, 2};
  // PlanLevels refers to the plan and does not copy it: the edits to p below show up in the same
  // object, so p has to outlive it.
  const PlanLevels levels{p, out, in, false};
  EXPECT_EQ(levels.track_beat(false, 72), 64.0);
  EXPECT_EQ(levels.track_beat(false, 75), 67.0);
  EXPECT_EQ(levels.track_beat(false, 70), 70.0);
  p.cues = {{2, 10}, {8, 40}};
  // Before the first cue the position is counted backwards from it, 10 - 2 = 8. Later the latest
  // cue passed counts, 40 + 1 = 41.
  EXPECT_EQ(levels.track_beat(true, 0), 8.0);
  EXPECT_EQ(levels.track_beat(true, 9), 41.0);

  // Before the first cue only the outgoing deck sounds; after the stop beat only the incoming.
  p.incoming.keys = {key(0, 0, 0, 0)};
  p.outgoing.keys = {key(0, 0, 0, 0)};
  p.outgoing.stop_beat = 6.0;
  EXPECT_NEAR(*levels.master(0, 1), 1.0, 1e-12);
  EXPECT_NEAR(*levels.master(0, 4), 2.0, 1e-12);
  EXPECT_NEAR(*levels.master(0, 7), 1.0, 1e-12);
  EXPECT_NEAR(*levels.master(0, -3), 1.0, 1e-12);
  p.cues.clear();
  EXPECT_FALSE(levels.master(0, 1));
}

TEST(PlanLevelsTest, Forecast) {
  const TrackStructure out = leveled(-6);
  const TrackStructure in = leveled(0);
  // Linear-gain crossfade: the middle sags to half power of the sum.
  const TransitionPlan fade = plan_at(120, 16);
  const auto f = PlanLevels{fade, out, in, false}.forecast(0.25);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->step_db, 6.0, 1e-9);
  // With gains 1 - x and x the power is lowest near x = 0.2, about 0.2 or -7 dB. Averaging over a
  // window softens that sag, hence the loose bound.
  EXPECT_GT(f->dip_db, 0.3);  // the sag reaches below the quieter track's -6 dB
  EXPECT_NEAR(f->bulge_db, 0.0, 1e-9);

  // At 120 BPM W is 6 beats and k 24 samples: a series of exactly 24 samples (end -4) has one
  // window, 23 samples (end -4.25) none.
  const TrackStructure flat = leveled(0);
  TransitionPlan tiny = plan_at(120, -4);
  tiny.cues = {{0, 0}};  // each deck alone, at 0 dB: a flat series
  const auto one = PlanLevels{tiny, flat, flat, false}.forecast(0.25);
  ASSERT_TRUE(one);
  EXPECT_NEAR(one->dip_db, 0.0, 1e-9);
  EXPECT_NEAR(one->bulge_db, 0.0, 1e-9);
  // A quarter beat less is one step of 0.25, just enough to lose the only window.
  tiny.end_beat = -4.25;
  EXPECT_FALSE((PlanLevels{tiny, flat, flat, false}.forecast(0.25)));

  EXPECT_FALSE((PlanLevels{fade, out, in, false}.forecast(0)));
  EXPECT_FALSE((PlanLevels{fade, out, in, false}.forecast(-0.25)));
  EXPECT_FALSE((PlanLevels{fade, out, in, false}.forecast(1e-6)));  // beyond the step cap
}

TEST(PlanLevelsTest, MeanPower) {
  auto linear = [](double t) -> std::optional<double> { return t; };
  // Samples sit at the left edge of each step and the end is excluded: 0, 1, 2, 3 average 1.5.
  EXPECT_DOUBLE_EQ(*plan_loudness::mean_power(linear, 0, 4, 1), 1.5);
  // Silence is floored at 1e-12, which keeps a later conversion to dB finite.
  EXPECT_DOUBLE_EQ(*plan_loudness::mean_power([](double) { return std::optional(0.0); }, 0, 1, 0.5),
                   1e-12);
  EXPECT_FALSE(plan_loudness::mean_power(linear, 4, 4, 1));
  EXPECT_FALSE(plan_loudness::mean_power(linear, -2, 2, 1));  // a negative power
  EXPECT_FALSE(plan_loudness::mean_power(linear, 0, INFINITY, 1));
  // A million samples exceed the cap, so the call refuses instead of looping that long.
  EXPECT_FALSE(plan_loudness::mean_power(linear, 0, 1e6, 1));
}

}  // namespace plan_loudness_test
}  // namespace kavrel::engine::transition
