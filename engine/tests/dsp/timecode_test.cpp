/*
 * Feeds a synthesised two-channel carrier to the timecode decoder and checks the speed, quality,
 * lock flag and position it reports. The carrier type builds the samples, and a helper passes a
 * slice of them to the decoder and returns the reading. The decoder carries its state from call to
 * call, so tests that feed several slices must do so in order and on the same decoder.
 */
#include "dsp/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dsp_test_util.h"

namespace timecode_test {

using dsp_test::kPi;

struct DecoderDeleter {
  void operator()(KavrelDvsDecoder* d) const { kavrel_dvs_destroy(d); }
};
using Decoder = std::unique_ptr<KavrelDvsDecoder, DecoderDeleter>;

// Quadrature carrier (left cosine, right sine) at `freq`; one amplitude per carrier cycle, each
// cycle starting at an upward zero crossing of the left channel.
struct Carrier {
  double rate = 48000, freq = 1000;
  size_t n = 0;  // samples generated so far
  std::vector<float> l, r;
  void push(double amp) {
    // The quarter-turn shift below turns the cosine into a sine, so sample 0 is 0 on the left and
    // -amp on the right. Amplitude therefore changes where the left channel crosses zero, without
    // a jump there.
    const double phase = double(n++) * freq / rate;  // in cycles
    l.push_back(static_cast<float>(amp * std::cos(2 * kPi * phase - kPi / 2)));
    r.push_back(static_cast<float>(amp * std::sin(2 * kPi * phase - kPi / 2)));
  }
  // Amplitudes are indexed by absolute cycle since the first sample, not since this call. At 1000
  // Hz and 48000 samples per second, amps[1] covers samples 48 to 95.
  void cycles(const std::vector<double>& amps) {
    while (true) {
      const auto cycle = static_cast<size_t>(std::floor(double(n) * freq / rate));
      if (cycle >= amps.size()) break;
      push(amps[cycle]);
    }
  }
  void frames(size_t count, double amp = 1.0) {
    for (size_t i = 0; i < count; ++i) push(amp);
  }
};

KavrelDvsReading decode(KavrelDvsDecoder* d, const std::vector<float>& l,
                        const std::vector<float>& r, size_t from = 0, size_t count = SIZE_MAX) {
  KavrelDvsReading out{};
  // The default count means "the rest". `from` must not exceed the length, or the unsigned
  // subtraction wraps; `r` must be at least as long as `l`.
  count = std::min(count, l.size() - from);
  kavrel_dvs_process(d, l.data() + from, r.data() + from, static_cast<uint32_t>(count), &out);
  return out;
}

TEST(TimecodeDecoder, SpeedFollowsTheCarrier) {
  struct {
    int type;
    double carrier_hz;
    bool swap;
    // Speed is the carrier over the type's own frequency: 1500 Hz on type 0 gives 1.5. Type 7
    // reads like type 0, and 9000 Hz is held at 8 rather than 9.
    double want;
  } cases[] = {{0, 1000, false, 1.0}, {0, 1000, true, -1.0}, {0, 1500, false, 1.5},
               {0, 500, true, -0.5},  {1, 2000, false, 1.0}, {2, 2500, true, -1.0},
               {7, 1000, false, 1.0}, {0, 9000, false, 8.0}};
  for (const auto& c : cases) {
    Decoder d(kavrel_dvs_create(c.type, 48000));
    Carrier s;
    s.freq = c.carrier_hz;
    s.frames(4800);
    // Swapping the channels reverses which one leads, which the decoder reports as backward
    // motion.
    auto& a = c.swap ? s.r : s.l;
    auto& b = c.swap ? s.l : s.r;
    // Within a few milliseconds, and steady after.
    EXPECT_NEAR(decode(d.get(), a, b, 0, 960).speed, c.want, 0.02 * std::fabs(c.want))
        << c.carrier_hz << " swap " << c.swap;
    const auto steady = decode(d.get(), a, b, 960);
    EXPECT_NEAR(steady.speed, c.want, 0.001 * std::fabs(c.want)) << c.carrier_hz;
    EXPECT_GT(steady.quality, 0.05f);
    EXPECT_TRUE(std::isnan(steady.position_s));
  }
}

TEST(TimecodeDecoder, SilenceDecaysTheSpeedToExactlyZero) {
  Decoder d(kavrel_dvs_create(0, 48000));
  Carrier s;
  s.frames(4800);
  const auto playing = decode(d.get(), s.l, s.r);
  EXPECT_EQ(playing.quality, 1.0f);
  // Let the level fall below the no-signal threshold, then watch frame by frame.
  const std::vector<float> zeros(4800, 0.0f);
  KavrelDvsReading prev = decode(d.get(), zeros, zeros, 0, 1);
  size_t i = 1;
  while (prev.quality > 0.0f && i < zeros.size()) prev = decode(d.get(), zeros, zeros, i++, 1);
  ASSERT_EQ(prev.quality, 0.0f);
  // Some speed must be left when the signal is lost, or the decay loop below would check nothing.
  ASSERT_GT(prev.speed, 0.001);
  while (prev.speed != 0.0 && i < zeros.size()) {
    const auto next = decode(d.get(), zeros, zeros, i++, 1);
    if (next.speed != 0.0) {
      ASSERT_NEAR(next.speed / prev.speed, 0.98, 1e-12);
    } else {
      // The decay ends in a snap to zero: 0.000102 x 0.98 is just under 0.0001, so the next
      // reading is 0.
      ASSERT_LT(prev.speed * 0.98, 0.0001);
    }
    prev = next;
  }
  // The loop also ends when the zeros run out, so this catches a speed that never settles.
  EXPECT_EQ(prev.speed, 0.0);
  EXPECT_EQ(prev.locked, 0);
}

// The code the decoder checks: each bit is bit 2 XOR bit 19 of the last 20.
std::vector<double> code_amplitudes(size_t n, uint32_t seed = 0x5A5A5) {
  std::vector<double> amps;
  uint32_t reg = seed;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t bit = ((reg >> 2) ^ (reg >> 19)) & 1u;
    // Masking before the shift keeps 20 bits. Seed 0x5A5A5 has bit 2 set and bit 19 clear, so the
    // new bit is 1 and the register becomes 0xB4B4B.
    reg = ((reg & 0x7FFFF) << 1) | bit;
    amps.push_back(bit ? 0.9 : 0.45);
  }
  return amps;
}

TEST(TimecodeDecoder, LocksOnAValidCodeAndDropsOnABadBit) {
  Decoder d(kavrel_dvs_create(0, 48000));
  Carrier s;
  auto amps = code_amplitudes(400);
  amps[250] = amps[250] > 0.5 ? 0.45 : 0.9;  // one corrupted bit
  s.cycles(amps);
  std::vector<uint8_t> locked;
  for (size_t c = 0; c < amps.size(); ++c) {
    // One call per carrier cycle of 48 frames, so locked[c] is the state after cycle c.
    const auto r = decode(d.get(), s.l, s.r, c * 48, 48);
    locked.push_back(r.locked);
    EXPECT_TRUE(std::isnan(r.position_s));
  }
  size_t first = 0;
  while (first < locked.size() && !locked[first]) ++first;
  EXPECT_GE(first, 23u);  // never before the 24th bit
  EXPECT_LT(first, 120u);
  for (size_t c = first; c < 250; ++c) ASSERT_TRUE(locked[c]) << c;
  EXPECT_FALSE(locked[251]);
  size_t again = 252;
  while (again < locked.size() && !locked[again]) ++again;
  // Bits 251 to 274 are the first 24 good ones after the bad bit, so relocking takes as long as
  // locking did.
  EXPECT_GE(again, 251u + 23u);
  EXPECT_LT(again, 340u);
}

TEST(TimecodeDecoder, ZeroFramesOnlyReports) {
  Decoder d(kavrel_dvs_create(0, 48000));
  Carrier s;
  s.frames(2400, 0.03);  // level about 0.021
  const auto block = decode(d.get(), s.l, s.r);
  KavrelDvsReading a{}, b{};
  kavrel_dvs_process(d.get(), s.l.data(), s.r.data(), 0, &a);
  kavrel_dvs_process(d.get(), s.l.data(), s.r.data(), 0, &b);
  EXPECT_EQ(a.speed, block.speed);
  EXPECT_EQ(a.speed, b.speed);
  EXPECT_EQ(a.quality, b.quality);
  // An empty call scales the level differently from a block: about 0.212 here against 0.088 below,
  // so the two qualities are not compared with each other.
  EXPECT_NEAR(a.quality, 0.03 * std::sqrt(0.5) / 0.1, 0.01);  // level / 0.1
  EXPECT_NEAR(block.quality, (0.03 * std::sqrt(0.5) - 0.008) / 0.15, 0.01);
}

TEST(TimecodeDecoder, NonFiniteSamplesCountAsZeroAndNullIsIgnored) {
  Carrier s;
  s.frames(4800);
  auto dirty_l = s.l, clean_l = s.l;
  for (size_t i = 7; i < dirty_l.size(); i += 97) {
    dirty_l[i] = std::numeric_limits<float>::quiet_NaN();
    clean_l[i] = 0.0f;
  }
  dirty_l[50] = std::numeric_limits<float>::infinity();
  clean_l[50] = 0.0f;
  // Two decoders, since state left by one run would colour the other.
  Decoder a(kavrel_dvs_create(0, 48000)), b(kavrel_dvs_create(0, 48000));
  const auto ra = decode(a.get(), dirty_l, s.r), rb = decode(b.get(), clean_l, s.r);
  EXPECT_EQ(ra.speed, rb.speed);
  EXPECT_EQ(ra.quality, rb.quality);
  EXPECT_TRUE(std::isfinite(ra.speed));

  KavrelDvsReading untouched{};
  // A marker value that shows whether a rejected call wrote to the reading.
  untouched.speed = 42.0;
  kavrel_dvs_process(nullptr, s.l.data(), s.r.data(), 10, &untouched);
  kavrel_dvs_process(a.get(), nullptr, s.r.data(), 10, &untouched);
  kavrel_dvs_process(a.get(), s.l.data(), nullptr, 10, &untouched);
  kavrel_dvs_process(a.get(), s.l.data(), s.r.data(), 10, nullptr);
  EXPECT_EQ(untouched.speed, 42.0);
  kavrel_dvs_destroy(nullptr);
}

}  // namespace timecode_test
