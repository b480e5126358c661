// The block forms of the output delays and the master ring against their plain forms: the same
// samples out and the same memory left behind, bit for bit, over runs of sound, +0, -0 and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "dsp/silent_blocks.h"
#include "mixer/master_ring.h"
#include "mixer/output_section.h"
#include "mixer_fixture.h"
#include "../support/bit_compare.h"

using namespace kavrel::engine;

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Fill { kSound, kZero, kNegativeZero, kOneNaN, kOneTiny };

std::vector<float> block(Fill f, std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n, 0.0f);
  std::uint32_t x = seed * 2654435761u + 7;
  for (float& s : v) {
    x = x * 1664525u + 1013904223u;
    if (f == Fill::kSound) s = static_cast<float>(static_cast<std::int32_t>(x)) * 4.0e-10f;
    if (f == Fill::kNegativeZero) s = -0.0f;
  }
  if (f == Fill::kOneNaN) v[n / 2] = std::numeric_limits<float>::quiet_NaN();
  if (f == Fill::kOneTiny) v[n - 1] = 1e-30f;
  return v;
}

// A sequence of blocks of several lengths, long enough for the silent runs to fill every line.
const std::vector<std::pair<Fill, std::size_t>>& script() {
  static const std::vector<std::pair<Fill, std::size_t>> s = {
      {Fill::kZero, 512},  {Fill::kSound, 512}, {Fill::kZero, 37},   {Fill::kZero, 512},
      {Fill::kZero, 512},  {Fill::kNegativeZero, 200}, {Fill::kZero, 512}, {Fill::kOneNaN, 64},
      {Fill::kZero, 512},  {Fill::kOneTiny, 300}, {Fill::kZero, 512}, {Fill::kZero, 1},
      {Fill::kSound, 97},  {Fill::kZero, 512}, {Fill::kZero, 511}, {Fill::kZero, 512}};
  return s;
}

TEST(OutputDelays, BlockPushEqualsFrameByFramePushes) {
  for (const std::uint64_t length : {1u, 2u, 97u, 131u, 512u}) {
    SCOPED_TRACE(length);
    DelayLine plain, fast;
    plain.reset(length);
    fast.reset(length);
    std::uint32_t seed = 1;
    for (const auto& [fill, n] : script()) {
      std::vector<float> pl = block(fill, n, seed), pr = block(fill, n, seed + 1);
      std::vector<float> fl = pl, fr = pr;
      for (std::size_t i = 0; i < n; ++i) plain.push(pl[i], pr[i]);
      fast.push_block(fl.data(), fr.data(), n);
      ASSERT_TRUE(kavrel::test_support::same_bits(pl, fl)) << "left, block " << seed;
      ASSERT_TRUE(kavrel::test_support::same_bits(pr, fr)) << "right, block " << seed;
      ASSERT_EQ(plain.write_index, fast.write_index);
      ASSERT_EQ(std::memcmp(plain.frames.data(), fast.frames.data(), sizeof plain.frames), 0);
      seed += 2;
    }
  }
}

// Both rings get the same blocks, one with the silent-block shortcuts and one without; their
// exports must be the same file. The ring is filled with sound, rests longer than it holds (so
// the shortcut stops storing), then takes -0, a NaN, sound again and a rest shorter than the ring.
TEST(MasterRingSilence, SkippedStoresLeaveTheSameCapture) {
  MasterAudioRing plain, fast;
  const auto feed = [&](Fill f, std::size_t blocks, std::uint32_t seed) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::vector<float> l = block(f, 512, seed + 2 * b), r = block(f, 512, seed + 2 * b + 1);
      kavrel::engine::dsp::set_silent_block_shortcuts(false);
      plain.write_block(l, r, 48000);
      kavrel::engine::dsp::set_silent_block_shortcuts(true);
      fast.write_block(l, r, 48000);
    }
  };
  const auto same_export = [&](const std::string& tag) {
    const auto dir = mixer_testing::scratch_dir();
    const std::string a = (dir / ("plain-" + tag + ".wav")).string(), b = (dir / ("fast-" + tag + ".wav")).string();
    ASSERT_TRUE(plain.export_wav(a, 15.0).has_value());
    ASSERT_TRUE(fast.export_wav(b, 15.0).has_value());
    EXPECT_EQ(file_bytes(a), file_bytes(b)) << tag;
  };
  feed(Fill::kZero, 3, 1);
  same_export("start");
  feed(Fill::kSound, 1500, 10);
  same_export("sound");
  feed(Fill::kZero, 1500, 0);  // longer than the ring: the shortcut stops storing
  same_export("rest");
  feed(Fill::kNegativeZero, 2, 0);
  feed(Fill::kZero, 5, 0);
  feed(Fill::kOneNaN, 1, 0);
  feed(Fill::kSound, 40, 5000);
  feed(Fill::kZero, 700, 0);  // shorter than the ring: the sound must still be there
  same_export("after");
  EXPECT_EQ(plain.frames_written(), fast.frames_written());
}

}  // namespace
