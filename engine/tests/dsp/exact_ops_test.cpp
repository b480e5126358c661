// The exact stand-ins for std::floor, std::min, std::max and std::clamp give the standard
// results bit for bit: signed zeros, not-a-number, infinities, the edges of whole numbers and of
// 2^52, and a spread of ordinary values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/exact_ops.h"

namespace kavrel::engine::dsp {
namespace {

template <class T>
bool same_bits(T a, T b) {
  // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ExactOps, FloorIsStdFloorForEveryKindOfValue) {
  const double big = 4503599627370496.0;  // 2^52
  // Just below 2^52 doubles are 0.5 apart, so big - 0.5 is the last value with a fraction; the
  // final pair lies just inside the signed 64-bit range.
  std::vector<double> values = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 2.9999999999999996,
                                -2.0000000000000004, big, -big, big - 0.5, -(big - 0.5), big + 1.0, 1e300, -1e300,
                                std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 9.223372036854775e18, -9.223372036854775e18};
  std::uint64_t seed = 1;
  for (int i = 0; i < 100000; ++i) {
    // Unsigned overflow wraps, and the fixed start makes the sequence the same on every run.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double unit = static_cast<double>(seed >> 11) / 9007199254740992.0;
    // The top 53 bits give unit in [0, 1), and the low six choose a scale from 2^-8 to 2^55, so
    // values of both signs fall on either side of 2^52.
    values.push_back((unit - 0.5) * std::ldexp(1.0, static_cast<int>(seed % 64) - 8));
  }
  for (double v : values) {
    const double a = exact_floor(v), b = std::floor(v);
    if (std::isnan(b)) {
      EXPECT_TRUE(std::isnan(a)) << v;
    } else {
      ASSERT_TRUE(same_bits(a, b)) << v;
    }
  }
}

TEST(ExactOps, MinMaxAndClampAreTheStandardOnes) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.65f, 0.55f, 1e-30f, -1e-30f, 8.0f, -8.0f, 3.4e38f, inf, -inf, nan};
  // Both argument orders matter: std::min(1, NaN) is 1 but std::min(NaN, 1) is NaN, and equal
  // zeros return the first argument with its sign.
  for (float a : values)
    for (float b : values) {
      SCOPED_TRACE(::testing::Message() << a << " " << b);
      ASSERT_TRUE(same_bits(exact_min(a, b), std::min(a, b)));
      ASSERT_TRUE(same_bits(exact_max(a, b), std::max(a, b)));
    }
  // Each low end is no greater than its high end, as std::clamp requires; -0.0 clamped to 0..1
  // stays -0.0.
  const std::pair<float, float> ranges[] = {{0.0f, 1.0f}, {-0.0f, 0.0f}, {0.0f, 0.65f}, {-8.0f, 8.0f}, {1.0f, 1.0f}};
  for (const auto& [lo, hi] : ranges)
    for (float v : values) {
      SCOPED_TRACE(::testing::Message() << v << " in " << lo << ".." << hi);
      const float a = exact_clamp(v, lo, hi), b = std::clamp(v, lo, hi);
      ASSERT_TRUE(same_bits(a, b) || (std::isnan(a) && std::isnan(b)));
    }
}

}  // namespace
}  // namespace kavrel::engine::dsp
