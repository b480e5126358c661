// The silence check of the silent-block shortcuts: exactly zero of either sign is silence; any
// other value (a denormal, a NaN, an infinity) anywhere in the block is not, at the edges of its
// runs of 64 and in the tail after them.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "dsp/silent_blocks.h"

namespace kavrel::engine::dsp {
namespace {

TEST(SilentSamples, OnlyZerosOfEitherSignAreSilence) {
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 200u, 512u}) {
    std::vector<float> x(n, 0.0f);
    for (std::size_t i = 0; i < n; i += 3) x[i] = -0.0f;
    EXPECT_TRUE(samples_silent(x.data(), n)) << n;
    for (float v : {std::numeric_limits<float>::denorm_min(), -1e-30f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), 1.0f})
      for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, n - 1}) {
        if (at >= n) continue;
        std::vector<float> y = x;
        y[at] = v;
        EXPECT_FALSE(samples_silent(y.data(), n)) << n << " " << at << " " << v;
      }
  }
}

}  // namespace
}  // namespace kavrel::engine::dsp
