#include <gtest/gtest.h>

#include <vector>

#include "transition/shapes.h"

namespace kavrel::engine::transition {
namespace shapes_test {

std::vector<double> beats_of(const ShapeLane& lane) {
  std::vector<double> out;
  for (const ShapeNode& n : lane) out.push_back(n.beat);
  return out;
}

std::vector<double> beats_of(const std::vector<ControlKey>& keys) {
  std::vector<double> out;
  for (const ControlKey& k : keys) out.push_back(k.beat);
  return out;
}

TEST(LaneCurvesTest, NeutralCurvesGiveTwoKeys) {
  for (double length : {0.5, 4.0, 16.0, 100.0}) {
    const auto keys = shape_keys_with_knots(LaneCurves::neutral(length), false, 128);
    ASSERT_EQ(keys.size(), 2u) << length;
    EXPECT_EQ(keys[0].beat, 0.0);
    EXPECT_EQ(keys[1].beat, length);
    for (const ControlKey& k : keys) {
      EXPECT_EQ(k.gain, 1.0f);
      EXPECT_EQ(k.low, 0.0f);
      EXPECT_EQ(k.filter, 0.0f);
      EXPECT_FALSE(k.stems);
    }
  }
  EXPECT_EQ(shape_keys_with_knots(LaneCurves::neutral(0), false, 128).size(), 1u);
  const auto none = shape_keys_with_knots(LaneCurves{}, false, 128);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].gain, 1.0f);
  EXPECT_EQ(none[0].ramp_ms, 10.0f);
}

TEST(LaneCurvesTest, MergingNodesAtOneBeat) {
  // Room before: the earlier node moves a sixteenth back into a steep ramp.
  const ShapeLane ramp = shape_lane({{8, 0}, {4, 0}, {8, -24}});
  EXPECT_EQ(beats_of(ramp), (std::vector<double>{4, 7.9375, 8}));
  EXPECT_EQ(ramp[1].value, 0.0f);
  EXPECT_EQ(ramp[2].value, -24.0f);
  // No room after 7.95: a vertical step.
  const ShapeLane step = shape_lane({{7.95, 0}, {8, 0}, {8, -24}});
  EXPECT_EQ(beats_of(step), (std::vector<double>{7.95, 8, 8}));
  EXPECT_EQ(lane_value(step, 7.99), 0.0f);
  EXPECT_EQ(lane_value(step, 8.0), 0.0f);  // the step is taken just after its beat
  EXPECT_EQ(lane_value(step, 8.001), -24.0f);
  // A lone first node always moves.
  EXPECT_EQ(beats_of(shape_lane({{0, 0}, {0, 1}})), (std::vector<double>{-0.0625, 0}));
  // Equal values merge and keep the later ramp.
  const ShapeLane merged = shape_lane({{2, -6, 10}, {2, -6, 25}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].ramp_ms, 25.0f);
  EXPECT_TRUE(shape_lane({}).empty());
}

TEST(LaneCurvesTest, CappedTakesTheMinimumWithCrossings) {
  const ShapeLane falling{{0, 0}, {8, -12}};
  const ShapeLane cap{{0, -6}, {8, -6}};
  const ShapeLane m = shape_capped(falling, cap);
  EXPECT_EQ(beats_of(m), (std::vector<double>{0, 4, 8}));
  EXPECT_EQ(m[0].value, -6.0f);
  EXPECT_EQ(m[1].value, -6.0f);
  EXPECT_EQ(m[2].value, -12.0f);
  EXPECT_EQ(lane_value(m, 2), -6.0f);
  EXPECT_EQ(shape_capped({}, cap).size(), 2u);
  EXPECT_EQ(shape_capped(falling, {}).size(), 2u);
}

TEST(LaneCurvesTest, KeysFillGapsStepMasksAndTime) {
  LaneCurves c = LaneCurves::neutral(16);
  // keep_all keeps the fill-ins at 4, 8 and 12 of a flat 16-beat stretch.
  EXPECT_EQ(beats_of(shape_keys_with_knots(c, true, 128)),
            (std::vector<double>{0, 4, 8, 12, 16}));
  // A gain fall keeps them because the values change; gaps are split evenly.
  c.gain = {{0, 1}, {10, 0}};
  EXPECT_EQ(beats_of(shape_keys_with_knots(c, false, 128)),
            (std::vector<double>{0, 10.0 / 3, 20.0 / 3, 10, 16}));

  // A knot at 0: two keys at 0, the second with the mask and a 40 ms ramp.
  LaneCurves k = LaneCurves::neutral(2);
  k.knots = {{0, 8, 40}};
  const auto keys = shape_keys_with_knots(k, false, 120);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].beat, 0.0);
  EXPECT_FALSE(keys[0].stems);
  EXPECT_EQ(keys[0].ramp_ms, 1000.0f);  // two beats to the next key at 120 BPM
  EXPECT_EQ(keys[1].beat, 0.0);
  EXPECT_EQ(keys[1].stems, std::optional<std::uint8_t>(8));
  EXPECT_EQ(keys[1].ramp_ms, 40.0f);
  EXPECT_EQ(keys[2].stems, std::optional<std::uint8_t>(8));

  // Below 60 BPM the ramps are timed at 60: one beat is 1000 ms.
  LaneCurves slow = LaneCurves::neutral(1);
  slow.gain = {{0, 1}, {1, 0}};
  EXPECT_EQ(shape_keys_with_knots(slow, false, 30)[0].ramp_ms, 1000.0f);
  EXPECT_EQ(shape_keys_with_knots(slow, false, 30)[1].ramp_ms, 1000.0f);
}

}  // namespace shapes_test
}  // namespace kavrel::engine::transition
