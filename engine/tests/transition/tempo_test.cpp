/*
 * Pins the tempo arithmetic and the path chosen when one track takes over from another, with exact
 * expected numbers. TempoMath gives the landing tempo and glide length, and TempoPath builds a
 * trajectory that matches directly, ramps the outgoing track first, or resets. The first argument
 * of a trajectory tells an overlap from a cut and the second picks the strict tolerance. When the
 * tempos are too far apart, a cut falls back to a reset while an overlap gets no path.
 */
#include <gtest/gtest.h>

#include "transition/tempo.h"

namespace kavrel::engine::transition {
namespace tempo_test {

TEST(TempoMathTest, LandingAndResetLanding) {
  EXPECT_DOUBLE_EQ(*TempoMath::landing(128, 124, 130), 127.72);
  EXPECT_DOUBLE_EQ(*TempoMath::landing(128, 124, 120), 126.5);
  EXPECT_FALSE(TempoMath::landing(128, 120, 128));  // 6.7 % apart
  EXPECT_DOUBLE_EQ(TempoMath::reset_landing(128, 140), 129.28);
  EXPECT_DOUBLE_EQ(TempoMath::reset_landing(128, 100), 126.72);
}

TEST(TempoMathTest, GlideSteps) {
  // Size counts, not direction: 2 % gives 40 steps either way and 5 % gives 100. At that rate 0.1
  // % would give 2, but it is raised to 32, while 0.005 % counts as no change.
  struct Case {
    double from, to, steps;
  } cases[] = {{100, 100.005, 0}, {100, 100.1, 32}, {100, 102, 40}, {0, 120, 0}, {100, 98, 40}, {100, 95, 100}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(TempoMath::glide_steps(c.from, c.to), c.steps) << c.from << "->" << c.to;
}

TEST(TempoPathTest, OverlapMatchesWithinToleranceOrHasNoPath) {
  auto p = TempoPath::trajectory(true, false, {}, {}, 126, 126, 122, 64, 0);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->ramp);
  EXPECT_DOUBLE_EQ(p->in_rate, 126.0 / 122.0);
  EXPECT_DOUBLE_EQ(p->landing_bpm, 124.5);
  EXPECT_DOUBLE_EQ(p->glide_steps, TempoMath::glide_steps(126, 124.5));
  EXPECT_FALSE(p->reset);
  EXPECT_FALSE(p->held_target);
  // Landing bounds 126.5..125.66 are empty at 128.
  EXPECT_FALSE(TempoPath::trajectory(true, false, {}, {}, 128, 128, 122, 64, 0));
  // 4.9 % is inside the loose tolerance but outside the strict one.
  EXPECT_FALSE(TempoPath::trajectory(true, true, 120.0, {}, 126, 126, 120, 64, 0));
  EXPECT_TRUE(TempoPath::trajectory(true, false, 120.0, {}, 126, 126, 120, 64, 0));
}

TEST(TempoPathTest, TargetIsHeld) {
  auto p = TempoPath::trajectory(true, false, 123.0, {}, 124, 124, 122, 64, 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->held_target);
  EXPECT_DOUBLE_EQ(p->landing_bpm, 123.0);
  EXPECT_DOUBLE_EQ(p->in_rate, 124.0 / 122.0);
  EXPECT_FALSE(TempoPath::trajectory(true, false, 130.0, {}, 124, 124, 122, 64, 0));
}

TEST(TempoPathTest, RampWhenEarlyEnoughElseNone) {
  // 126 onto 120 strict (tol 4.5 %): ramp to 124.5, at least 16 bars, then land at 123.
  auto p = TempoPath::trajectory(true, true, {}, {}, 126, 126, 120, 200, 0);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->ramp);
  EXPECT_DOUBLE_EQ(p->ramp->to_bpm, 124.5);
  EXPECT_DOUBLE_EQ(p->ramp->bars, 16);
  // 16 bars are 64 beats and the ramp ends 8 beats before the landing beat, so it starts 64 + 8 =
  // 72 beats ahead.
  EXPECT_DOUBLE_EQ(p->ramp->start_offset, -72);
  EXPECT_DOUBLE_EQ(p->in_rate, 124.5 / 120);
  EXPECT_DOUBLE_EQ(p->landing_bpm, 123);

  // 60 onto 56: a 2.5 % ramp needs 25 bars and starts 108 beats before the landing beat.
  auto r = TempoPath::trajectory(true, true, {}, {}, 60, 60, 56, 200, 92);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ramp);
  EXPECT_DOUBLE_EQ(r->ramp->bars, 25);
  // With the landing beat at 200 the ramp starts on 92, exactly the earliest beat given as the
  // last argument. 93 misses it by one.
  EXPECT_DOUBLE_EQ(r->ramp->start_offset, -108);
  EXPECT_DOUBLE_EQ(r->ramp->from_bpm, 60);
  EXPECT_DOUBLE_EQ(r->ramp->to_bpm, 58.5);
  EXPECT_DOUBLE_EQ(r->landing_bpm, 57);
  // Too late to start it: no path for the overlap, a reset for a cut.
  EXPECT_FALSE(TempoPath::trajectory(true, true, {}, {}, 60, 60, 56, 200, 93));
  auto late = TempoPath::trajectory(false, true, {}, {}, 60, 60, 56, 200, 93);
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->ramp);
  EXPECT_TRUE(late->reset);
}

TEST(TempoPathTest, CutFarOffResetsAndHalfDoubleFindsAMatch) {
  auto p = TempoPath::trajectory(false, false, {}, {}, 128, 128, 147.2, 64, 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->reset);
  EXPECT_DOUBLE_EQ(p->in_rate, 1.0);
  EXPECT_DOUBLE_EQ(p->landing_bpm, 147.2);
  EXPECT_DOUBLE_EQ(p->glide_steps, 0);
  EXPECT_FALSE(TempoPath::trajectory(true, false, {}, {}, 128, 128, 147.2, 64, 0));

  auto hd = TempoPath::half_double_trajectory(false, false, {}, {}, 87, 87, 174, 64, 0);
  ASSERT_TRUE(hd);
  EXPECT_FALSE(hd->reset);
  // 174 is twice 87, so the incoming track keeps its own speed and the landing stays in the
  // outgoing count.
  EXPECT_DOUBLE_EQ(hd->in_rate, 1.0);
  EXPECT_DOUBLE_EQ(hd->landing_bpm, 87);
  // Nothing matches: the plain trajectory's reset.
  auto none = TempoPath::half_double_trajectory(false, false, {}, {}, 128, 128, 100, 64, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->reset);
  EXPECT_DOUBLE_EQ(none->landing_bpm, 100);
}

// The two tempos are equal, so only the reversed bounds can rule out a path, and not even a cut
// falls back to a reset.
TEST(TempoPathTest, InvertedRangeHasNoPath) {
  EXPECT_FALSE(TempoPath::trajectory(false, false, {}, TempoPath::Range{130, 120}, 128, 128, 128,
                                     64, 0));
}

}  // namespace tempo_test
}  // namespace kavrel::engine::transition
