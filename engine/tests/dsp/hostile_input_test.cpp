// Every block fed with non-finite, huge and tiny samples (and the strip with hostile settings)
// keeps writing finite output and returns to normal once the input is sane again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/deck_dsp.h"
#include "dsp/limiter.h"
#include "dsp/master_eq.h"
#include "dsp/meter.h"
#include "dsp/pro_fx.h"
#include "dsp/timecode.h"
#include "dsp_test_util.h"

namespace {

using namespace dsp_test;

// Draws from 16 equally likely indices: 0 to 11 pick a fixed value from the table, and 12 to 15
// fall through to an ordinary random sample between -2 and 2. About one sample in four is
// therefore plain audio, so bad values arrive mixed with normal ones rather than alone.
float hostile(std::mt19937& rng) {
  static const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 1e30f,
                                 -1e20f,
                                 std::numeric_limits<float>::denorm_min(),
                                 1e-30f,
                                 0.0f,
                                 1.0f,
                                 -4.0f};
  // Both ends of this distribution are inclusive, so 12 table entries give the range 0 to 15.
  std::uniform_int_distribution<size_t> pick(0, std::size(values) + 3);
  const size_t i = pick(rng);
  return i < std::size(values) ? values[i] : std::uniform_real_distribution<float>(-2, 2)(rng);
}

// Turns a C destroy function into a unique_ptr deleter. The function is part of the type, so the
// deleter holds no state and an owner needs just the pointer.
template <auto Destroy>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Destroy(p);
  }
};
template <typename T, auto Destroy>
using Owned = std::unique_ptr<T, Deleter<Destroy>>;

// A block under test: processes left/right in place (or writes its output there).
struct Case {
  const char* name;
  // Must leave finite values within the bound in both buffers, because the shared checks look at
  // nothing else.
  std::function<void(float*, float*, uint32_t)> process;
  float bound;  // largest magnitude any output may have
};

// Each block takes 200 hostile buffers and then about a second of quiet sine without being
// recreated or prepared in between, so a NaN stuck in a filter memory or gain would still show in
// the second part. The cases share one generator, so changing their order or number changes the
// samples that later cases receive.
TEST(HostileInput, OutputsStayFiniteAndRecover) {
  Owned<KavrelBiquad, kavrel_biquad_destroy> biquad_owner(kavrel_biquad_create());
  KavrelBiquad* biquad = biquad_owner.get();
  kavrel_biquad_set_peaking(biquad, 1000, 48000, 1, 12);
  Owned<KavrelMasterEq, kavrel_master_eq_destroy> eq_owner(kavrel_master_eq_create(48000));
  KavrelMasterEq* eq = eq_owner.get();
  kavrel_master_eq_set_bands(eq, 1, 12, 12, 12);
  Owned<KavrelLimiter, kavrel_limiter_destroy> lim_owner(kavrel_limiter_create(1, 192000));
  KavrelLimiter* lim = lim_owner.get();
  kavrel::engine::dsp::ClubMaximizer maxi;
  maxi.apply_settings(1, 12, 1);
  Owned<KavrelMasterMeter, kavrel_meter_destroy> meter_owner(kavrel_meter_create(48000));
  KavrelMasterMeter* meter = meter_owner.get();
  Owned<KavrelDvsDecoder, kavrel_dvs_destroy> dvs_owner(kavrel_dvs_create(0, 48000));
  KavrelDvsDecoder* dvs = dvs_owner.get();
  Owned<KavrelDeckDsp, kavrel_deck_dsp_destroy> strip_owner(kavrel_deck_dsp_create(192000));
  KavrelDeckDsp* strip = strip_owner.get();
  kavrel_deck_dsp_prepare(strip, 48000);
  std::mt19937 rng(5);

  // Captured by reference in the deck strip case, so whatever the loop below writes here is what
  // the strip gets on its next block.
  KavrelDeckParams params{};
  // A bound of the largest float asks just for finite output. The limiter and maximizer must also
  // stay under their ceiling of about 0.966, which is -0.3 dB.
  const Case cases[] = {
      {"biquad",
       [&](float* l, float* r, uint32_t n) { kavrel_biquad_process_stereo(biquad, l, r, n); },
       std::numeric_limits<float>::max()},
      {"master eq", [&](float* l, float* r, uint32_t n) { kavrel_master_eq_process(eq, l, r, n); },
       std::numeric_limits<float>::max()},
      {"limiter", [&](float* l, float* r, uint32_t n) { kavrel_limiter_process(lim, l, r, n); },
       0.96605086f},
      {"maximizer",
       [&](float* l, float* r, uint32_t n) {
         maxi.process_in_place(std::span(l, n), std::span(r, n), 48000);
       },
       0.966f},
      {"meter",
       [&](float* l, float* r, uint32_t n) {
         // A meter yields readings and no audio, so the readings replace the samples and go
         // through the same finite and bound checks: three values, then 31 bands in l[3] to l[33],
         // then zeros from index 34 on. The fill needs n to be at least 34; the blocks here have
         // 256.
         kavrel_meter_process(meter, l, r, n);
         KavrelMeterSnapshot s{};
         kavrel_meter_snapshot(meter, &s, 0.0);
         float bands[31];
         kavrel_meter_spectrum_bands(meter, bands);
         l[0] = static_cast<float>(s.momentary_lufs);
         l[1] = static_cast<float>(s.true_peak_db);
         l[2] = s.peak_left;
         for (int k = 0; k < 31 && k + 3 < int(n); ++k) l[k + 3] = bands[k];
         std::fill(l + 34, l + n, 0.0f);
         std::fill(r, r + n, 0.0f);
       },
       std::numeric_limits<float>::max()},
      {"timecode",
       [&](float* l, float* r, uint32_t n) {
         // The decoder's output is a reading too, so speed and quality take the first two samples
         // and both must stay within 8.
         KavrelDvsReading out{};
         kavrel_dvs_process(dvs, l, r, n, &out);
         std::fill(l, l + n, 0.0f);
         std::fill(r, r + n, 0.0f);
         l[0] = static_cast<float>(out.speed);
         l[1] = out.quality;
       },
       8.0f},
      {"deck strip",
       [&](float* l, float* r, uint32_t n) {
         // The input is copied first because l and r are also the strip's output buffers.
         std::vector<float> in_l(l, l + n), in_r(r, r + n), pre(n), post(n);
         kavrel_deck_dsp_process(strip, &params, in_l.data(), in_r.data(), l, r, pre.data(),
                                 pre.data(), post.data(), post.data(), n);
         for (uint32_t i = 0; i < n; ++i) {
           // The extra outputs have no place in l and r, so a non-finite one is passed on as a NaN
           // in l, which the shared check then rejects.
           if (!std::isfinite(pre[i]) || !std::isfinite(post[i])) l[i] = std::nanf("");
         }
       },
       std::numeric_limits<float>::max()},
  };

  for (const auto& c : cases) {
    std::vector<float> l(256), r(256);
    for (int block = 0; block < 200; ++block) {
      for (size_t i = 0; i < l.size(); ++i) {
        l[i] = hostile(rng);
        r[i] = hostile(rng);
      }
      // Hostile strip settings too: every field drawn from the same pool.
      for (size_t f = 0; f < sizeof(params) / sizeof(float); ++f) {
        const float v = hostile(rng);
        std::memcpy(reinterpret_cast<char*>(&params) + f * sizeof(float), &v, sizeof(float));
      }
      // Has to follow the loop above, which overwrites this field with raw float bits. It
      // alternates 0 and 1 from block to block.
      params.ramp_gains = block % 2;
      c.process(l.data(), r.data(), 256);
      for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(l[i]) && std::fabs(l[i]) <= c.bound) << c.name << " " << l[i];
        ASSERT_TRUE(std::isfinite(r[i]) && std::fabs(r[i]) <= c.bound) << c.name << " " << r[i];
      }
    }
    // Sane input again: a quiet sine comes through (or is measured) normally.
    params = KavrelDeckParams{};
    // Clearing the struct removes the hostile values but also leaves these gains at zero, so they
    // are set to 1 to let the sine through.
    params.input_gain = params.fade_gain = params.fader_gain = params.trim_gain = 1;
    params.auto_gain = params.crossfader_gain = params.channel_gain = params.post_gain = 1;
    params.lpf_hz = 20000;
    params.echo_time_s = 0.25f;
    // 256 x 188 is 48128 frames, just over a second and a whole number of blocks, so the copies
    // below stay inside the signal.
    const auto s = sine(440, 48000, 256 * 188, 0.1);
    double peak = 0.0;
    for (size_t at = 0; at < s.size(); at += 256) {
      std::copy_n(s.begin() + at, 256, l.begin());
      std::copy_n(s.begin() + at, 256, r.begin());
      c.process(l.data(), r.data(), 256);
      // The first half second is left out to give gains and filters time to recover. Counting
      // begins with the block at 24064, the first multiple of 256 above 24000.
      if (at > 24000) peak = std::max(peak, double(abs_max(l)));
    }
    // The sine has an amplitude of 0.1, so an audio block passes if at least about half of it gets
    // through.
    EXPECT_GT(peak, 0.05) << c.name;
    EXPECT_TRUE(std::isfinite(peak)) << c.name;
  }
}

}  // namespace
