#include <gtest/gtest.h>

#include <cmath>

#include "transition/guards/guards.h"

namespace kavrel::engine::transition {
namespace guards_test {

const StemProfile ones{1, 1, 1, 1, 0};

ControlKey sample(float low, float mid, float high, float filter = 0, float gain = 1) {
  ControlKey k;
  k.low = low;
  k.mid = mid;
  k.high = high;
  k.filter = filter;
  k.gain = gain;
  return k;
}

TEST(PlanGatesTest, DeckPowerBandsEqAndFilters) {
  // Whole track, flat: low 1.0, mid 1.0, high 1.0.
  EXPECT_DOUBLE_EQ(PlanGates::deck_power(sample(0, 0, 0), ones, true), 3.0);
  // Vocals only: bands 0.03, 0.2, 0.1.
  ControlKey vocals = sample(0, 0, 0);
  vocals.stems = stem_vocals;
  EXPECT_NEAR(PlanGates::deck_power(vocals, ones, true), 0.33, 1e-12);
  ControlKey vocal_low = vocals;
  vocal_low.mid = -100;
  vocal_low.high = -100;
  EXPECT_NEAR(PlanGates::deck_power(vocal_low, ones, true), 0.03 + 0.2 * 0.3007 + 0.1 * 0.001,
              1e-12);

  struct Case {
    const char* what;
    ControlKey k;
    double power;
  } cases[] = {
      {"mid killed", sample(0, -24, 0), 1 + 1 * (0.3 + 0.0007) + 1},
      {"low at -10", sample(-10, 0, 0), 0.1 + (0.03 + 0.7) + 1},
      {"filter 0.01 is off", sample(0, 0, 0, 0.01f), 3.0},
      {"filter -0.01 is off", sample(0, 0, 0, -0.01f), 3.0},
      {"high-pass at 316 Hz", sample(0, 0, 0, 0.5f),
       std::pow(80 / std::sqrt(1e5), 4) + 1 + 1},
      {"low-pass", sample(0, 0, 0, -0.5f),
       1 + 1 + std::pow(20000 * std::sqrt(0.008) / 5000, 4)},
      {"half gain", sample(0, 0, 0, 0, 0.5f), 0.75},
      {"silent", sample(0, 0, 0, 0, 0.001f), 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(PlanGates::deck_power(c.k, ones, true), c.power, 1e-6) << c.what;
  EXPECT_NEAR(std::pow(80 / std::sqrt(1e5), 4), 0.0041, 1e-4);
  EXPECT_EQ(PlanGates::deck_power(sample(0, 0, 0), ones, false), 0.0);
  StemProfile loud = ones;
  loud.level_db = 10;
  EXPECT_NEAR(PlanGates::deck_power(sample(0, 0, 0), loud, true), 30.0, 1e-9);
}

ControlKey at(double beat, float gain, float eq_db = 0) {
  ControlKey k = sample(eq_db, eq_db, eq_db, 0, gain);
  k.beat = beat;
  return k;
}

TransitionPlan plan_of(std::vector<ControlKey> out, std::vector<ControlKey> in) {
  TransitionPlan p;
  p.tempo.out_bpm = 128;
  p.arrival_beat = 16;
  p.end_beat = 16;
  p.cues = {{0, 0}};
  p.outgoing.keys = std::move(out);
  p.incoming.keys = std::move(in);
  return p;
}

TEST(PlanGatesTest, SlidingForecast) {
  // The outgoing deck stops at 0; the incoming takes over at the same level and rises evenly
  // by 6 dB: a step, no dip, no bulge.
  TransitionPlan rise = plan_of({at(0, 1)}, {at(0, 1), at(16, 1, 6)});
  rise.outgoing.stop_beat = 0.0;
  StemProfile in = ones;
  in.level_db = 2;
  const RmsForecast r = PlanGates::sliding_rms_forecast(rise, ones, ones);
  EXPECT_NEAR(r.step_db, 6.0, 1e-9);
  EXPECT_EQ(r.dip_db, 0.0);
  EXPECT_EQ(r.bulge_db, 0.0);
  EXPECT_EQ(PlanGates::sliding_rms_forecast(rise, ones, in).level_gap_db, 2.0);

  // A linear-gain crossfade sags to a quarter power per deck halfway: a dip of about 2 dB once
  // the 6.4-beat window has smoothed it.
  const TransitionPlan fade = plan_of({at(0, 1), at(16, 0)}, {at(0, 0), at(16, 1)});
  const RmsForecast f = PlanGates::sliding_rms_forecast(fade, ones, ones);
  EXPECT_NEAR(f.step_db, 0.0, 1e-9);
  EXPECT_GT(f.dip_db, 2.0);
  EXPECT_LT(f.dip_db, 3.02);
  EXPECT_EQ(f.bulge_db, 0.0);

  // Both decks full for the overlap: a bulge of about 3 dB.
  TransitionPlan both = plan_of({at(0, 1), at(16, 1)}, {at(0, 1)});
  both.outgoing.stop_beat = 16.0;
  const RmsForecast b = PlanGates::sliding_rms_forecast(both, ones, ones);
  EXPECT_NEAR(b.bulge_db, 10 * std::log10(2.0), 1e-9);
  EXPECT_EQ(b.dip_db, 0.0);

  // A profile without a usable level gives unknown figures, never a quiet pass.
  StemProfile unknown = ones;
  unknown.level_db = NAN;
  const RmsForecast u = PlanGates::sliding_rms_forecast(both, ones, unknown);
  EXPECT_TRUE(std::isnan(u.dip_db));
  EXPECT_TRUE(std::isnan(u.bulge_db));
}

}  // namespace guards_test
}  // namespace kavrel::engine::transition
