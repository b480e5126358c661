// The MP3 encoder's tables, granule coding and frame layout, read back bit by bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "mp3_fixture.h"
#include "recording/mp3/granule.h"
#include "recording/mp3/huffman.h"
#include "recording/mp3/mp3_encoder.h"

namespace kavrel::recording_test::mp3_coding {

using namespace kavrel::engine::recording::mp3;
using mp3_frames::parse_frames;

// Checks the MP3 encoder at two levels. The encoder tests run whole frames through Mp3Encoder and
// read header and side information back with parse_frames; the granule tests hand a spectrum
// straight to search_granule, code_granule or BandStats. search_granule takes the spectrum itself
// and picks a gain, while code_granule takes magnitudes already raised to the power 3/4 plus a
// fixed gain, and returns nothing when they do not fit. Expected bit counts are spelled out as
// sums of code, sign and escape bits.
const std::uint16_t* bounds441() { return kLongBandBounds[0]; }

// A spectrum whose |X|^(3/4) equals the given magnitudes, so that gain 210 (step 1) quantises it
// to exactly those magnitudes.
std::array<double, 576> x34_of(std::initializer_list<std::pair<unsigned, double>> values) {
  std::array<double, 576> x{};
  for (auto [i, v] : values) x[i] = v;
  return x;
}

std::vector<std::uint8_t> encode_frames(std::uint32_t rate, std::uint32_t kbps, unsigned count, float amp) {
  auto enc = Mp3Encoder::create(rate, kbps);
  EXPECT_TRUE(enc);
  std::vector<float> l(kFrameSamples), r(kFrameSamples);
  std::vector<std::uint8_t> out;
  // Runs on across frames, so the tone has no jump at frame borders.
  std::uint64_t n = 0;
  for (unsigned f = 0; f < count; ++f) {
    for (unsigned i = 0; i < kFrameSamples; ++i, ++n) {
      l[i] = amp * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / rate));
      r[i] = -0.5f * l[i];
    }
    enc->encode_frame(l, r, out);
  }
  return out;
}

TEST(Mp3Tables, EveryHuffmanTableIsAPrefixFreeCompleteCode) { EXPECT_EQ(huffman_self_test(), ""); }

TEST(Mp3Encoder, RefusesRatesItCannotCode) {
  struct Case {
    std::uint32_t rate, kbps;
    const char* error;
  };
  const Case cases[] = {
      {22050, 320, "MP3 supports 32, 44.1 and 48 kHz; the audio engine is running at 22050 Hz"},
      {96000, 192, "MP3 supports 32, 44.1 and 48 kHz; the audio engine is running at 96000 Hz"},
      {48000, 300, "300 kbps is not an MPEG-1 Layer III bit rate"},
      {48000, 384, "384 kbps is not an MPEG-1 Layer III bit rate"},
      {48000, 0, "0 kbps is not an MPEG-1 Layer III bit rate"},
  };
  for (const Case& c : cases) {
    auto enc = Mp3Encoder::create(c.rate, c.kbps);
    ASSERT_FALSE(enc) << c.rate << " " << c.kbps;
    EXPECT_EQ(enc.error(), c.error);
  }
  EXPECT_TRUE(Mp3Encoder::create(32000, 32));
}

TEST(Mp3Encoder, FrameLengthsFollowThePaddingAccumulator) {
  struct Case {
    std::uint32_t rate, kbps;
    std::vector<std::size_t> first_lengths;
  };
  // At 44.1 kHz and 320 kbps a frame averages 46,080,000 / 44,100 bytes: 1,044 and 39,600 left
  // over. The remainders add up to 39,600, then 79,200, which pays for a padding byte and leaves
  // 35,100, then 74,700, which pays for another; hence 1044, 1045, 1045. The other rates divide
  // evenly and never pad.
  const Case cases[] = {
      {44100, 320, {1044, 1045, 1045}},
      {48000, 192, {576, 576, 576}},
      {48000, 256, {768, 768, 768}},
      {48000, 320, {960, 960, 960}},
      {32000, 32, {144, 144, 144}},
  };
  for (const Case& c : cases) {
    const unsigned count = 100;
    const auto bytes = encode_frames(c.rate, c.kbps, count, 0.5f);
    const auto frames = parse_frames(bytes);
    ASSERT_EQ(frames.size(), count) << c.rate << "/" << c.kbps;
    const std::uint64_t product = 144000ull * c.kbps;
    // Whole bytes plus the padding: 100 remainders of 39,600 make 3,960,000, or 89 full units of
    // 44,100, so 104,489 bytes.
    EXPECT_EQ(bytes.size(), count * (product / c.rate) + count * (product % c.rate) / c.rate);
    for (std::size_t i = 0; i < c.first_lengths.size(); ++i) EXPECT_EQ(frames[i].length, c.first_lengths[i]);
    for (const auto& f : frames) {
      EXPECT_EQ(f.protection, 1u);
      EXPECT_EQ(f.mode, 0u);
      // No frame borrows space from the one before, so each can be read on its own.
      EXPECT_EQ(f.main_data_begin, 0u);
      std::uint32_t used = 0;
      for (const auto& g : f.gr) {
        EXPECT_LE(g.part2_3_length, 4095u);
        // All terms are unsigned, so a sum of zero proves each one zero.
        EXPECT_EQ(g.window_switching + g.scalefac_compress + g.preflag + g.scalefac_scale, 0u);
        used += g.part2_3_length;
      }
      // 288 bits are the 36 bytes of header and side information; the four granules share what is
      // left.
      EXPECT_LE(used, 8 * f.length - 288);
    }
  }
}

TEST(Mp3Encoder, SilenceAndNonFiniteInputCodeAsEmptyGranules) {
  auto enc = Mp3Encoder::create(44100, 192);
  ASSERT_TRUE(enc);
  std::vector<float> zeros(kFrameSamples, 0.0f);
  std::vector<float> nan(kFrameSamples, std::numeric_limits<float>::quiet_NaN());
  std::vector<std::uint8_t> out;
  enc->encode_frame(zeros, zeros, out);
  // NaN in the left channel alone must still leave all four granules of the frame empty.
  enc->encode_frame(nan, zeros, out);
  const auto frames = parse_frames(out);
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& f : frames) {
    for (const auto& g : f.gr) {
      EXPECT_EQ(g.global_gain, 0u);
      EXPECT_EQ(g.part2_3_length, 0u);
      EXPECT_EQ(g.big_values, 0u);
    }
    // Header and side information, then nothing but zero bytes.
    for (std::size_t i = f.offset + 36; i < f.offset + f.length; ++i) ASSERT_EQ(out[i], 0) << i;
  }
}

TEST(Mp3Granule, TooLoudForGain255IsSentAsSilence) {
  std::array<double, 576> coeff{};
  // 1e13 raised to 3/4 is about 5.6e9, and gain 255 divides that by 2^(45 * 3/16), about 347,
  // leaving some 16 million, far above the largest codable 8,206.
  coeff[3] = 1e13;
  const CodedGranule g = search_granule(coeff, bounds441(), 4095);
  EXPECT_EQ(g.global_gain, 255u);
  EXPECT_EQ(g.part2_3_length, 0u);
  EXPECT_EQ(g.big_values, 0u);
  EXPECT_EQ(g.count1, 0u);
}

TEST(Mp3Granule, GainSearchFindsTheCoarsestStepThatFits) {
  std::array<double, 576> coeff{};
  for (unsigned i = 0; i < 400; ++i) coeff[i] = 0.3 * std::sin(i * 0.7) / (1.0 + i * 0.01);
  std::array<double, 576> x34{};
  for (unsigned i = 0; i < 576; ++i) x34[i] = std::pow(std::fabs(coeff[i]), 0.75);
  for (std::uint32_t budget : {200u, 1000u, 4095u}) {
    const CodedGranule g = search_granule(coeff, bounds441(), budget);
    EXPECT_LE(g.part2_3_length, budget);
    ASSERT_TRUE(code_granule(x34, bounds441(), budget, g.global_gain));
    // One step finer no longer fits.
    EXPECT_FALSE(code_granule(x34, bounds441(), budget, g.global_gain - 1)) << budget;
  }
}

TEST(Mp3Granule, RegionsEndOnEvenIndicesAndKeepTheLastPair) {
  struct Case {
    double last;  // magnitude at index 5, the last non-zero
    unsigned big_values, count1;
  };
  // Up to index 5 there are six values. With a last value of 3 they make three pairs; with 1,
  // indices 2 to 5 form a quadruple and only (2, 0) stays a pair.
  for (const Case& c : {Case{3, 3, 0}, Case{1, 1, 1}}) {
    const auto x34 = x34_of({{0, 2}, {5, c.last}});
    auto g = code_granule(x34, bounds441(), 4095, 210);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->values[5], c.last);
    EXPECT_EQ(g->big_values, c.big_values);
    EXPECT_EQ(g->count1, c.count1);
    EXPECT_EQ(2u * g->big_values + 4u * g->count1, 6u);
  }
  // A table adds at most 13 extra bits to 15, so 15 + 8,191 = 8,206 is the limit; 8,207 gets no
  // coding at all, however large the budget.
  auto over = code_granule(x34_of({{0, 8207}}), bounds441(), 4095, 210);
  EXPECT_FALSE(over);
  auto top = code_granule(x34_of({{0, 8206}}), bounds441(), 4095, 210);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->values[0], 8206);
  // 8191 needs 13 linbits: table 23 or 31, and table 31 codes (15, 0) one bit shorter.
  EXPECT_EQ(top->table_select[0], 31);
}

TEST(Mp3Granule, Count1TableBOnlyWhenStrictlyCheaper) {
  // One quadruple (0,0,0,1): 4 bits in both tables; (0,1,0,1): 6 bits in table A, 4 in B.
  auto tie = code_granule(x34_of({{3, 1}}), bounds441(), 4095, 210);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->count1, 1u);
  EXPECT_EQ(tie->count1table_select, 0);
  // Four code bits and one sign bit.
  EXPECT_EQ(tie->part2_3_length, 5u);
  auto b = code_granule(x34_of({{1, 1}, {3, 1}}), bounds441(), 4095, 210);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count1table_select, 1);
  // Four code bits and two signs; table A would take eight.
  EXPECT_EQ(b->part2_3_length, 6u);
}

TEST(Mp3Granule, TableChoiceAndTies) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> values;  // band 0 and beyond
    unsigned bands;
    // Bits first, then the table. The bits count signs too: 4 + 2 in the small tie, 12 + 1 for the
    // single 10, and for the 16 nine code bits, a linbit, a sign and one bit for the pair of
    // zeros.
    RegionPlan expected;
  };
  const Case cases[] = {
      {"all zero", {0, 0, 0, 0}, 1, {0, 0}},
      // (0,0),(1,1): 4 bits in tables 1, 2 and 5 alike; the smallest table wins.
      {"small tie", {0, 0, 1, 1}, 1, {4 + 2, 1}},
      // (0,10),(0,0): 12 bits in table 13 and table 16 alike (no escapes), 13 in 15, 15 in 24.
      {"13 before 16", {0, 10, 0, 0}, 1, {12 + 1, 13}},
      // 16 needs one linbit in table 16 (9 + 1) and four in table 24 (8 + 4).
      {"escape 16", {16, 0, 0, 0}, 1, {9 + 1 + 1 + 1, 16}},
  };
  for (const Case& c : cases) {
    std::array<std::uint16_t, 576> q{};
    std::copy(c.values.begin(), c.values.end(), q.begin());
    BandStats stats;
    stats.build(q, bounds441(), static_cast<unsigned>(c.values.size()));
    ASSERT_EQ(stats.bands(), c.bands) << c.what;
    const RegionPlan p = stats.plan_granule(0, c.bands);
    EXPECT_EQ(p.table, c.expected.table) << c.what;
    EXPECT_EQ(p.bits, c.expected.bits) << c.what;
  }
}

}  // namespace kavrel::recording_test::mp3_coding
