// Building blocks and settings of the extended deck effects.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <sys/resource.h>

#include "dsp/extended_fx.h"
#include "ext_fx_test_util.h"

namespace dsp = kavrel::engine::dsp;
using namespace ext_test;

namespace {

dsp::FxRing sine_ring(double cycles_per_sample) {
  dsp::FxRing ring;
  ring.allocate(dsp::kMainRingLen);
  for (uint64_t i = 0; i < dsp::kMainRingLen; ++i) {
    const double v = 0.5 * std::sin(2.0 * kPi * cycles_per_sample * double(i));
    ring.write(i, v, -v);
  }
  return ring;
}

}  // namespace

TEST(ExtFxBlocks, SincReaderIsExactOnSamplesAndInterpolatesBetweenThem) {
  const auto& tables = dsp::RingSincTables::instance();
  // 1024 cycles over the ring: continuous across the wrap.
  const double f = 1024.0 / double(dsp::kMainRingLen);
  const dsp::FxRing ring = sine_ring(f);
  const auto s = tables.sample_ring_stereo(ring, 1000.0, 1.0);
  EXPECT_EQ(s.l, ring.l[1000]);
  EXPECT_EQ(s.r, ring.r[1000]);
  for (double pos : {1000.25, 77.5, 262140.7, 262143.5, -3.25}) {
    const double want = 0.5 * std::sin(2.0 * kPi * f * pos);
    const auto v = tables.sample_ring_stereo(ring, pos, 1.0);
    EXPECT_NEAR(v.l, want, 2e-4) << pos;
    EXPECT_NEAR(v.r, -want, 2e-4) << pos;
    // A non-finite speed reads as real-time speed.
    const auto nan = tables.sample_ring_stereo(ring, pos, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.l, v.l) << pos;
  }
}

TEST(ExtFxBlocks, FastSincReadsLowerTheirCutoff) {
  const auto& tables = dsp::RingSincTables::instance();
  // 0.3 cycles per sample: inside the real-time passband, above the band kept at speed 2.
  const dsp::FxRing ring = sine_ring(0.3);
  double pass = 0.0, stop = 0.0;
  for (int i = 0; i < 64; ++i) {
    const double pos = 5000.37 + i * 1.31;
    pass = std::max(pass, double(std::fabs(tables.sample_ring_stereo(ring, pos, 1.0).l)));
    stop = std::max(stop, double(std::fabs(tables.sample_ring_stereo(ring, pos, 2.0).l)));
  }
  EXPECT_GT(pass, 0.45);
  EXPECT_LT(stop, 0.01);
  // A DC ring reads as DC at any speed: the taps are normalised.
  dsp::FxRing dc;
  dc.allocate(dsp::kMainRingLen);
  for (uint64_t i = 0; i < dsp::kMainRingLen; ++i) dc.write(i, 0.25, 0.25);
  for (double speed : {1.0, 2.0, 4.0}) EXPECT_NEAR(tables.sample_ring_stereo(dc, 10.4, speed).l, 0.25, 1e-5);
}

// Fast reads compute their kernel without table lookups; it must match the tabled windowed
// sinc: taps sinc(1024·c·|x|) × window(16·|x|), normalised.
TEST(ExtFxBlocks, FastReadKernelMatchesTheTables) {
  const auto& t = dsp::RingSincTables::instance();
  auto lookup = [](const std::vector<float>& v, double d) {
    const size_t i = size_t(d);
    return i + 1 < v.size() ? v[i] + (d - double(i)) * (v[i + 1] - v[i]) : double(v.back());
  };
  dsp::FxRing ring;
  ring.allocate(dsp::kMainRingLen);
  uint32_t x = 12345;
  for (uint64_t i = 0; i < 4096; ++i) {
    x = x * 1664525u + 1013904223u;
    const double v = double(int32_t(x)) / 4294967296.0;
    ring.write(i, v, 0.5 * v);
  }
  for (double speed : {1.01, 1.5, 2.0, 4.0, 11.0}) {
    for (double pos : {1000.0, 1500.25, 2047.999, 3001.5}) {
      const double c = std::max(0.5 / speed, 0.995 / speed - 0.055);
      const double frac = pos - std::floor(pos);
      double taps[128], sum = 0.0;
      for (int j = 0; j < 128; ++j) {
        const double d = std::fabs(j - 63 - frac);
        taps[j] = lookup(t.sinc, 1024.0 * c * d) * lookup(t.window, 16.0 * d);
        sum += taps[j];
      }
      double want = 0.0;
      for (int j = 0; j < 128; ++j) want += taps[j] / sum * ring.left(uint64_t(std::floor(pos)) - 63 + j);
      EXPECT_NEAR(t.sample_ring_stereo(ring, pos, speed).l, want, 2e-5) << speed << " " << pos;
    }
  }
}

TEST(ExtFxBlocks, ForgottenRingReadsSilenceEverywhere) {
  dsp::FxRing ring = sine_ring(0.01);
  ring.forget();
  ring.write(0, 0.5, 0.5);
  ring.write(1, 0.25, 0.25);
  EXPECT_EQ(ring.left(0), 0.5f);
  EXPECT_EQ(ring.left(2), 0.0f);
  EXPECT_EQ(ring.left(200000), 0.0f);
  EXPECT_EQ(dsp::read_delay_frac(ring, 2, 1.0).l, 0.25f);
  EXPECT_EQ(dsp::read_delay_frac(ring, 2, 5.0).l, 0.0f);  // behind index 0: never written
  EXPECT_EQ(dsp::read_ring_frac(ring, 1.5).l, 0.125f);
  EXPECT_EQ(dsp::RingSincTables::instance().sample_ring_stereo(ring, 100.5, 3.0).l, 0.0f);
}

// A deck's effects are made off the render thread; what the render thread then writes into their
// rings (the capture of the deck's input, from its first sample) must not fault pages in there.
TEST(ExtFxBlocks, RingsAreWrittenWithoutPageFaults) {
  auto fx = std::make_unique<dsp::ExtendedDeckFx>(48000.0);
  long faults = -1;
  std::thread render([&] {
    const auto minor = [] {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      return u.ru_minflt;
    };
    // The ring's own writes first (a page of the stack, once): then 6 s, past a whole ring.
    fx->feed_capture_sample(0.1f, -0.1f, 1.0f);
    const long before = minor();
    for (int i = 0; i < 6 * 48000; ++i) fx->feed_capture_sample(0.25f * float(i % 97) / 97.0f, -0.1f, 1.0f);
    faults = minor() - before;
  });
  render.join();
  // 6 s of capture write every 4-KiB page of its two 1-MiB channels (512 of them).
  EXPECT_LE(faults, 8);
}

TEST(ExtFxBlocks, LinearReaders) {
  dsp::FxRing ring;
  ring.allocate(dsp::kMainRingLen);
  for (uint64_t i = 0; i < 16; ++i) ring.write(i, double(i) / 8, -double(i) / 8);
  // A delay below one sample is read one sample back.
  EXPECT_EQ(dsp::read_delay_frac(ring, 10, 0.3).l, 9.0f / 8);
  EXPECT_FLOAT_EQ(dsp::read_delay_frac(ring, 10, 2.25).l, 7.75f / 8);
  EXPECT_FLOAT_EQ(dsp::read_delay_frac(ring, 10, 2.0, 3.0).r, -7.0f / 8);
  EXPECT_FLOAT_EQ(dsp::read_ring_frac(ring, 3.75).l, 3.75f / 8);
  // The guard on writes.
  ring.write(20, std::numeric_limits<double>::infinity(), 9.0);
  ring.write(21, 1e-30, -9.0);
  EXPECT_EQ(ring.left(20), 0.0f);
  EXPECT_EQ(ring.right(20), 6.0f);
  EXPECT_EQ(ring.left(21), 0.0f);
  EXPECT_EQ(ring.right(21), -6.0f);
}

TEST(ExtFxBlocks, CosineEdge) {
  dsp::FxCosineEdge e;
  EXPECT_EQ(e.next_sample(0, 0.0f), 0.0f);  // length 0 jumps on the first call
  EXPECT_EQ(e.next_sample(4, 0.0f), 0.0f);
  // Rising over four samples: raised-cosine points, then holding.
  EXPECT_NEAR(e.next_sample(4, 1.0f), (1 - std::cos(kPi / 4)) / 2, 1e-6);
  EXPECT_NEAR(e.next_sample(4, 1.0f), 0.5, 1e-6);
  EXPECT_NEAR(e.next_sample(4, 1.0f), (1 - std::cos(3 * kPi / 4)) / 2, 1e-6);
  EXPECT_EQ(e.next_sample(4, 1.0f), 1.0f);
  EXPECT_EQ(e.next_sample(4, 1.0f), 1.0f);
}

TEST(ExtFxBlocks, SvfClampsItsCutoff) {
  auto run = [](float cutoff, float rate) {
    dsp::StereoSvf f;
    double acc = 0.0;
    for (int i = 0; i < 64; ++i) {
      const auto o = f.process_with_damping(i == 0 ? 1.0f : 0.0f, 0.0f, cutoff, 0.7f, rate);
      acc += o.low_l * (i + 1) + o.band_l * 3 * (i + 1) + o.high_l;
    }
    return acc;
  };
  EXPECT_EQ(run(20000.0f, 44100.0f), run(16758.0f, 44100.0f));
  EXPECT_EQ(run(10.0f, 44100.0f), run(30.0f, 44100.0f));
  EXPECT_NE(run(1000.0f, 44100.0f), run(30.0f, 44100.0f));
}

TEST(ExtFxBlocks, SvfKeepsItsTuningOnlyWhileCutoffAndRateHold) {
  // A cut-off that holds, moves, comes back and a rate that changes under it: every sample
  // equals one from a filter that tunes afresh on every call.
  dsp::StereoSvf kept, fresh;
  const float cutoffs[] = {800.0f, 800.0f, 800.0f, 2500.0f, 2500.0f, 800.0f, 800.0f, 12000.0f, 12000.0f, 800.0f};
  for (int i = 0; i < 200; ++i) {
    const float cutoff = cutoffs[(i / 7) % 10];
    const float rate = i < 120 ? 48000.0f : 44100.0f;
    const float x = std::sin(0.3f * static_cast<float>(i));
    fresh.tuned_cutoff = -1.0f;
    const auto a = kept.process_with_damping(x, -x, cutoff, 0.7f, rate);
    const auto b = fresh.process_with_damping(x, -x, cutoff, 0.7f, rate);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
  }
}

TEST(ExtFxBlocks, SpinbackLaw) {
  struct Case {
    double t, speed, taper;
  } cases[] = {{0.0, 0.0, 1.0}, {0.05, 2.0, 1.0}, {0.1, 4.0, 1.0}, {0.55, 2.0, 1.0},
               {1.0, 0.0, 0.0}, {-1.0, 0.0, 1.0}};
  for (const auto& c : cases) {
    const auto law = dsp::player_spinback_speed_and_taper(c.t);
    EXPECT_NEAR(law.speed, c.speed, 1e-9) << c.t;
    EXPECT_NEAR(law.taper, c.taper, 1e-6) << c.t;
  }
  EXPECT_EQ(dsp::player_spinback_speed_and_taper(0.75).taper, 1.0f);
  // Half-way down the taper: -9 dB.
  EXPECT_NEAR(dsp::player_spinback_speed_and_taper(0.875).taper, std::pow(10.0, -9.0 / 20.0), 1e-6);
}

TEST(ExtFxSettings, CommandsClampAndIgnore) {
  dsp::ExtendedDeckFx fx(4000.0);
  EXPECT_EQ(fx.sample_rate, 8000.0);

  fx.set_extended_fx(36, 0.8f);
  EXPECT_EQ(fx.fx_type, 0);
  EXPECT_FALSE(fx.fx_active);
  fx.set_extended_fx(5, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(fx.fx_type, 5);
  EXPECT_EQ(fx.fx_amount, 0.0f);
  EXPECT_FALSE(fx.fx_active);
  fx.set_extended_fx(5, 1.7f);
  EXPECT_EQ(fx.fx_amount, 1.0f);
  EXPECT_TRUE(fx.fx_active);

  fx.set_params(std::numeric_limits<float>::infinity(), 3.0f);
  EXPECT_EQ(fx.fx_param1, 0.55f);
  EXPECT_EQ(fx.fx_param2, 1.0f);

  fx.set_division(0.0f, 0);
  EXPECT_EQ(fx.fx_division, 0.5f);
  EXPECT_EQ(fx.stem_mask, 15);
  fx.set_division(40.0f, 0x35);
  EXPECT_EQ(fx.fx_division, 16.0f);
  EXPECT_EQ(fx.stem_mask, 5);
  EXPECT_EQ(fx.effect_stem_mask(), 5);  // effect 5 is on: the deck routes two stems into it
  fx.set_extended_fx(5, 0.0f);
  EXPECT_EQ(fx.effect_stem_mask(), 15);

  fx.set_colour(7, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(fx.colour_kind, 0);
  EXPECT_EQ(fx.colour_value, 0.0f);
  fx.set_colour(3, -2.0f);
  EXPECT_EQ(fx.colour_kind, 3);
  EXPECT_EQ(fx.colour_value, -1.0f);

  fx.set_merge(9, 0.4f);
  EXPECT_EQ(fx.merge_kind, 5);
  EXPECT_EQ(fx.merge_progress, 0.4f);
  fx.set_merge(1, -0.3f);  // the drop
  EXPECT_EQ(fx.merge_progress, 0.0f);
  EXPECT_EQ(fx.boom_level, 1.0f);
  fx.set_merge(1, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(fx.boom_level, 1.0f);

  fx.set_bpm_override(30.0);
  EXPECT_EQ(fx.bpm_override, 0.0);
  EXPECT_EQ(fx.effective_tempo(10.0), 120.0);
  EXPECT_EQ(fx.effective_tempo(0.0), 120.0);
  EXPECT_EQ(fx.effective_tempo(128.0), 128.0);
  fx.set_bpm_override(400.0);
  EXPECT_EQ(fx.effective_tempo(128.0), 240.0);
}

// The deck calls feed_capture_sample while nothing processes: the capture stays current and
// guarded.
TEST(ExtFxSettings, CaptureFeedGuards) {
  dsp::ExtendedDeckFx fx(kRate);
  fx.feed_capture_sample(std::numeric_limits<float>::quiet_NaN(), 9.0f);
  fx.feed_capture_sample(-std::numeric_limits<float>::infinity(), 0.5f);
  EXPECT_EQ(fx.capture.left(0), 0.0f);
  EXPECT_EQ(fx.capture.right(0), 6.0f);
  EXPECT_EQ(fx.capture.left(1), 0.0f);
  EXPECT_EQ(fx.capture_pos, 2u);
  EXPECT_FALSE(fx.needs_processing());
}
