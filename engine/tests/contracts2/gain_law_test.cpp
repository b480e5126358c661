/*
 * Checks the crossfader gain law, which turns position, contour and cut-in into one gain for each
 * side. A table fixes values to four decimals, and further tests cover clamping, the range of the
 * result and NaN. Clamping is tested by comparing an out-of-range call with the same call at the
 * nearest limit, so those checks need no expected numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contracts/gain_law.h"

namespace kavrel::contracts {
namespace {

// The columns run contour, cut-in, position, while crossfader_gains takes position, contour,
// cut-in. The call in the loop reorders them.
struct GainCase {
  float contour, cut_in, position, a, b;
};

TEST(CrossfaderGains, MatchesTheReferenceTableToFourDecimals) {
  // At contour 0 the gains follow a quarter circle: position 0.25 is 22.5 degrees, with cosine
  // 0.9239 and sine 0.3827. Contour 0.25 at the centre lies halfway between 0.7071 and 1, at
  // 0.8536. At contour 1 a side is silent inside its cut-in and then rises in a straight line over
  // 0.04: with cut-in 0.04 and position 0.05, 0.01 / 0.04 gives 0.25.
  const GainCase cases[] = {
      {0, 0, 0, 1, 0},
      {0, 0, 0.25f, 0.9239f, 0.3827f},
      {0, 0, 0.5f, 0.7071f, 0.7071f},
      {0, 0, 0.75f, 0.3827f, 0.9239f},
      {0, 0, 1, 0, 1},
      {0.5f, 0, 0.25f, 1, 0.7071f},
      {0.5f, 0, 0.5f, 1, 1},
      {0.5f, 0, 0.9f, 0.3090f, 1},
      {1, 0.04f, 0.02f, 1, 0},
      {1, 0.04f, 0.05f, 1, 0.25f},
      {1, 0.04f, 0.5f, 1, 1},
      {1, 0.04f, 0.95f, 0.25f, 1},
      {1, 0.04f, 0.98f, 0, 1},
      {1, 0.1f, 0.12f, 1, 0.5f},
      {0.25f, 0, 0.5f, 0.8536f, 0.8536f},
      {0.75f, 0.02f, 0.05f, 1, 0.4230f},
      {0.75f, 0.02f, 0.5f, 0.9997f, 0.9997f},
      {0, 0.1f, 0.05f, 0.9962f, 0},
      {0, 0.1f, 0.5f, 0.6428f, 0.6428f},
  };
  for (const auto& c : cases) {
    const auto [a, b] = crossfader_gains(c.position, c.contour, c.cut_in);
    SCOPED_TRACE(testing::Message() << "contour " << c.contour << " cut-in " << c.cut_in
                                    << " position " << c.position);
    // The tolerance is half a unit in the fourth decimal, the precision of the table.
    EXPECT_NEAR(a, c.a, 0.00005f);
    EXPECT_NEAR(b, c.b, 0.00005f);
  }
}

TEST(CrossfaderGains, ClampsInputsOutsideTheirRanges) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const float contour : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f}) {
    for (const float cut : {0.0f, 0.04f, 0.1f}) {
      // Exact equality is meant: an input that is clamped must take the same path as the limit
      // itself, and infinities count as ordinary values beyond it.
      EXPECT_EQ(crossfader_gains(-0.5f, contour, cut), crossfader_gains(0, contour, cut));
      EXPECT_EQ(crossfader_gains(-inf, contour, cut), crossfader_gains(0, contour, cut));
      EXPECT_EQ(crossfader_gains(1.5f, contour, cut), crossfader_gains(1, contour, cut));
      EXPECT_EQ(crossfader_gains(inf, contour, cut), crossfader_gains(1, contour, cut));
      // The ends are exact whatever the contour and cut-in.
      EXPECT_EQ(crossfader_gains(0, contour, cut), std::make_pair(1.0f, 0.0f));
      EXPECT_EQ(crossfader_gains(1, contour, cut), std::make_pair(0.0f, 1.0f));
    }
  }
  EXPECT_EQ(crossfader_gains(0.3f, -2, 0), crossfader_gains(0.3f, 0, 0));
  EXPECT_EQ(crossfader_gains(0.3f, 5, 0), crossfader_gains(0.3f, 1, 0));
  // The cut-in is limited to 0.1, so 0.3 gives the same result as 0.1.
  EXPECT_EQ(crossfader_gains(0.3f, 0.7f, 0.3f), crossfader_gains(0.3f, 0.7f, 0.1f));
}

TEST(CrossfaderGains, FiniteInputsGiveGainsWithinZeroAndOne) {
  // Integer counters avoid a rounding error that builds up over the steps, and they hit both ends
  // exactly, as 200 / 200.0f is 1. ASSERT stops at the first bad point instead of printing
  // thousands.
  for (int ki = 0; ki <= 20; ++ki) {
    for (int ci = 0; ci <= 10; ++ci) {
      for (int pi = 0; pi <= 200; ++pi) {
        const auto [a, b] =
            crossfader_gains(pi / 200.0f, ki / 20.0f, ci / 100.0f);
        ASSERT_TRUE(a >= 0.0f && a <= 1.0f && b >= 0.0f && b <= 1.0f)
            << ki << " " << ci << " " << pi << " -> " << a << ", " << b;
      }
    }
  }
}

TEST(CrossfaderGains, NaNPassesThroughAsTheLawDefines) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto [a, b] = crossfader_gains(nan, 0.5f, 0);
  EXPECT_TRUE(std::isnan(a) && std::isnan(b));
  std::tie(a, b) = crossfader_gains(0.5f, 0, nan);
  EXPECT_TRUE(std::isnan(a) && std::isnan(b));
  // The outcome depends on the contour: a NaN position gives NaN at contour 0.5 but full gain on
  // both sides at 0.6. A rewrite of the clamps or comparisons that looks equivalent can change
  // this, because comparisons with NaN are false.
  EXPECT_EQ(crossfader_gains(nan, 0.6f, 0), std::make_pair(1.0f, 1.0f));
  EXPECT_EQ(crossfader_gains(0.5f, 1, nan), std::make_pair(1.0f, 1.0f));
  // NaN contour: a side inside its cut-in is 0, the other NaN.
  std::tie(a, b) = crossfader_gains(0.02f, nan, 0.04f);
  EXPECT_TRUE(std::isnan(a));
  EXPECT_EQ(b, 0.0f);
}

}  // namespace
}  // namespace kavrel::contracts
