// Deck channel strip: gain stages, isolator EQ, fading filters, output pairs, state copying and
// the strip effects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/deck_dsp.h"
#include "dsp/deck_fx.h"
#include "dsp_test_util.h"

namespace {

using namespace dsp_test;

struct StripDeleter {
  void operator()(KavrelDeckDsp* s) const { kavrel_deck_dsp_destroy(s); }
};
using Strip = std::unique_ptr<KavrelDeckDsp, StripDeleter>;
Strip make_strip(double capacity = 192000) {
  Strip s(kavrel_deck_dsp_create(capacity));
  kavrel_deck_dsp_prepare(s.get(), 48000);
  return s;
}

// Everything at unity, EQ flat, filters and effects off; the insert delay and echo settings the
// deck transport passes.
KavrelDeckParams unity() {
  KavrelDeckParams p{};
  p.lpf_hz = 20000;
  p.hpf_hz = 0;
  p.input_gain = p.fade_gain = p.fader_gain = p.trim_gain = 1;
  p.echo_time_s = 0.25f;
  p.echo_feedback_pct = 45;
  p.echo_hpf_hz = 320;
  p.delay_time_s = 0.24f;
  p.delay_feedback_pct = 28;
  p.prev_input_gain = p.prev_fade_gain = p.prev_fader_gain = p.prev_trim_gain = 1;
  p.auto_gain = p.prev_auto_gain = 1;
  p.crossfader_gain = p.prev_crossfader_gain = 1;
  p.channel_gain = p.prev_channel_gain = 1;
  p.post_gain = p.prev_post_gain = 1;
  return p;
}

struct Out {
  std::vector<float> main_l, main_r, pre_l, pre_r, post_l, post_r;
};

// Runs mono-in-both-channels input through in blocks, all three pairs.
Out run(KavrelDeckDsp* s, const KavrelDeckParams& p, const std::vector<float>& in,
        uint32_t block = 256) {
  Out o;
  for (auto* v : {&o.main_l, &o.main_r, &o.pre_l, &o.pre_r, &o.post_l, &o.post_r}) {
    v->assign(in.size(), 0.0f);
  }
  for (size_t at = 0; at < in.size(); at += block) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
    kavrel_deck_dsp_process(s, &p, in.data() + at, in.data() + at, o.main_l.data() + at,
                            o.main_r.data() + at, o.pre_l.data() + at, o.pre_r.data() + at,
                            o.post_l.data() + at, o.post_r.data() + at, n);
  }
  return o;
}

std::vector<float> noise(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

double rms_db(const std::vector<float>& v, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
  return 10.0 * std::log10(e / double(to - from) + 1e-30);
}

TEST(DeckStrip, UnityStripPassesInputToAllThreePairs) {
  auto s = make_strip();
  const auto in = noise(2000);
  const auto o = run(s.get(), unity(), in);
  EXPECT_EQ(o.main_l, in);
  EXPECT_EQ(o.main_r, in);
  EXPECT_EQ(o.pre_l, in);
  EXPECT_EQ(o.post_r, in);
}

TEST(DeckStrip, KilledBandsContributeNothing) {
  const auto tone = [](double f) { return sine(f, 48000, 24000, 0.5); };
  // All three bands killed: silence; just above the kill each band passes at its gain, and the
  // crossover sums flat.
  {
    auto s = make_strip();
    auto p = unity();
    p.eq_low_db = p.eq_mid_db = p.eq_high_db = -23.5f;
    const auto o = run(s.get(), p, noise(4800));
    EXPECT_EQ(abs_max(o.main_l), 0.0f);
  }
  for (double f : {60.0, 1000.0, 9000.0}) {
    auto s = make_strip();
    auto p = unity();
    p.eq_low_db = p.eq_mid_db = p.eq_high_db = -23.4f;
    const auto o = run(s.get(), p, tone(f));
    EXPECT_NEAR(to_db(abs_max(o.main_l, 12000) / 0.5), -23.4, 0.05) << f;
  }
  // One band killed: how far its own frequencies drop.
  struct {
    int band;
    double freq, min_drop_db;
  } cases[] = {{0, 40, 60}, {1, 1000, 30}, {2, 15000, 50}};
  for (const auto& c : cases) {
    auto s = make_strip();
    auto p = unity();
    float* bands[3] = {&p.eq_low_db, &p.eq_mid_db, &p.eq_high_db};
    *bands[c.band] = -23.5f;
    const auto killed = run(s.get(), p, tone(c.freq));
    const double drop = to_db(abs_max(killed.main_l, 12000) / 0.5);
    EXPECT_LT(drop, -c.min_drop_db) << c.band;
    // Deeper settings are the same kill.
    auto s2 = make_strip();
    *bands[c.band] = -60.0f;
    EXPECT_EQ(run(s2.get(), p, tone(c.freq)).main_l, killed.main_l) << c.band;
  }
}

TEST(DeckStrip, EqChangesRampAlongASmoothstepAndEndInExactBypass) {
  auto s = make_strip();
  auto p = unity();
  p.eq_low_db = -1.0f;  // first block: applied at once
  const std::vector<float> dc(48000, 1.0f);
  run(s.get(), p, dc);  // the crossover settles on DC: only the low band carries it
  p.eq_low_db = -6.0f;
  const auto o = run(s.get(), p, std::vector<float>(480, 1.0f), 480);
  const double from = std::pow(10.0, -1.0 / 20.0), to = std::pow(10.0, -6.0 / 20.0);
  for (uint32_t i = 0; i < 480; ++i) {
    const double x = std::min(1.0, (i + 1) / 240.0);
    const double k = x * x * (3 - 2 * x);
    ASSERT_NEAR(o.main_l[i], from * (1 - k) + to * k, 1e-5) << i;
  }
  // Back to flat: after the ramp the strip is an exact bypass again.
  p.eq_low_db = 0.0f;
  const auto in = noise(1024);
  const auto back = run(s.get(), p, in);
  EXPECT_NE(back.main_l[100], in[100]);
  for (size_t i = 240; i < in.size(); ++i) ASSERT_EQ(back.main_l[i], in[i]) << i;
}

TEST(DeckStrip, FiltersSwitchOnlyInsideTheirRangeAndFadeIn) {
  const auto in = sine(5000, 48000, 4800, 0.5);
  for (float cutoff : {19900.0f, 20.0f, std::nanf("")}) {
    auto s = make_strip();
    auto p = unity();
    p.lpf_hz = cutoff;
    EXPECT_EQ(run(s.get(), p, in).main_l, in) << cutoff;
  }
  for (float cutoff : {10.1f, 21600.0f}) {  // 0.45 x 48000
    auto s = make_strip();
    auto p = unity();
    p.hpf_hz = cutoff;
    EXPECT_EQ(run(s.get(), p, in).main_l, in) << cutoff;
  }
  // Switching the low-pass on mid-stream fades it in over 240 samples: no step at the start.
  auto s = make_strip();
  auto p = unity();
  run(s.get(), p, in);
  p.lpf_hz = 100.0f;
  const auto o = run(s.get(), p, in);
  EXPECT_LT(std::fabs(o.main_l[0] - in[0]), 1e-3f);
  EXPECT_LT(std::fabs(o.main_l[10] - in[10]), 0.02f);
  EXPECT_LT(abs_max(o.main_l, 1200), 0.005f);
  // The first block after a reset applies it at once.
  kavrel_deck_dsp_reset(s.get());
  const auto fresh = run(s.get(), p, in);
  EXPECT_LT(std::fabs(fresh.main_l[20]), 0.01f);
}

TEST(DeckStrip, GainsAreLimitedAndRampAcrossTheBlock) {
  const std::vector<float> ones(128, 0.25f);
  struct {
    float KavrelDeckParams::*field;
    float value;
    float want;
  } cases[] = {{&KavrelDeckParams::input_gain, 20.0f, 4.0f},
               {&KavrelDeckParams::trim_gain, std::nanf(""), 0.0f},
               {&KavrelDeckParams::fader_gain, -1.0f, 0.0f},
               {&KavrelDeckParams::post_gain, std::numeric_limits<float>::infinity(), 0.0f},
               {&KavrelDeckParams::auto_gain, 2.0f, 0.5f}};
  for (const auto& c : cases) {
    auto s = make_strip();
    auto p = unity();
    p.*c.field = c.value;
    EXPECT_EQ(run(s.get(), p, ones, 128).main_l.back(), c.want) << c.value;
  }

  // A fader jump from 0 to 1: at once without ramping, reaching 1 on the last frame with it.
  for (uint32_t ramp : {0u, 1u}) {
    auto s = make_strip();
    auto p = unity();
    p.prev_fader_gain = 0.0f;
    p.ramp_gains = ramp;
    const auto o = run(s.get(), p, ones, 128);
    EXPECT_FLOAT_EQ(o.main_l[0], ramp ? 0.25f / 128 : 0.25f);
    EXPECT_FLOAT_EQ(o.main_l[63], ramp ? 0.25f * 64 / 128 : 0.25f);
    EXPECT_FLOAT_EQ(o.main_l[127], 0.25f);
    EXPECT_FLOAT_EQ(o.pre_l[0], 0.25f);  // before the fader
  }
}

TEST(DeckStrip, OutputPairsAndNullPointers) {
  auto s = make_strip();
  auto p = unity();
  p.fader_gain = p.prev_fader_gain = 0.5f;
  p.crossfader_gain = p.prev_crossfader_gain = 0.25f;
  p.post_gain = p.prev_post_gain = 2.0f;
  const std::vector<float> in(64, 0.25f);
  std::vector<float> ml(64), mr(64), pl(64, 9.0f), pr(64, 9.0f);
  kavrel_deck_dsp_process(s.get(), &p, in.data(), in.data(), ml.data(), mr.data(), pl.data(),
                          nullptr, nullptr, nullptr, 64);
  EXPECT_FLOAT_EQ(ml[10], 0.25f * 2 * 0.5f * 0.25f);
  EXPECT_EQ(pl[10], 9.0f);  // a pair with one null pointer is not written
  const auto o = run(s.get(), p, in);
  EXPECT_FLOAT_EQ(o.pre_l[5], 0.5f);
  EXPECT_FLOAT_EQ(o.post_l[5], 0.25f);
  EXPECT_FLOAT_EQ(o.main_l[5], 0.0625f);

  std::vector<float> nan_in(64, std::nanf(""));
  const auto z = run(s.get(), p, nan_in);
  EXPECT_EQ(abs_max(z.main_l), 0.0f);

  kavrel_deck_dsp_destroy(nullptr);
  kavrel_deck_dsp_prepare(nullptr, 48000);
  kavrel_deck_dsp_reset(nullptr);
  ml.assign(64, 3.0f);
  kavrel_deck_dsp_process(s.get(), nullptr, in.data(), in.data(), ml.data(), mr.data(), nullptr,
                          nullptr, nullptr, nullptr, 64);
  kavrel_deck_dsp_process(s.get(), &p, in.data(), nullptr, ml.data(), mr.data(), nullptr, nullptr,
                          nullptr, nullptr, 64);
  kavrel_deck_dsp_process(s.get(), &p, in.data(), in.data(), ml.data(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, 64);
  EXPECT_EQ(ml[0], 3.0f);
}

// A click through the echo send at 0.25 s and 45 % feedback.
struct EchoFixture {
  Strip strip = make_strip();
  KavrelDeckParams p = unity();
  EchoFixture() { p.echo_wet = 1.0f; }
  Out click(size_t frames) {
    std::vector<float> in(frames, 0.0f);
    in[0] = 1.0f;
    return run(strip.get(), p, in);
  }
};

TEST(DeckStripEffects, EchoRepeatsHighPassedThenFedBackLowPassed) {
  EchoFixture f;
  const auto o = f.click(30000);
  // Reference: the click through three 320 Hz high-pass sections.
  kavrel::engine::dsp::EchoHPF36 hpf;
  for (auto& st : hpf.stage) kavrel::engine::dsp::identity_section(st);
  hpf.design(320, 48000);
  EXPECT_EQ(o.main_l[0], 1.0f);  // the dry click
  EXPECT_EQ(abs_max(std::vector<float>(o.main_l.begin() + 1, o.main_l.begin() + 12000)), 0.0f);
  // The second repeat is the first at 0.45, through the 12.5 kHz feedback low-pass.
  KavrelBiquad lp;
  kavrel::engine::dsp::identity_section(lp);
  kavrel::engine::dsp::set_coeffs(
      lp, kavrel::engine::dsp::BiquadCoeffs::make_lowpass(12500, 48000, std::sqrt(0.5)));
  for (size_t k = 0; k < 2000; ++k) {
    double l = k == 0 ? 1.0 : 0.0, r = l;
    hpf.process_sample(l, r);
    ASSERT_NEAR(o.main_l[12000 + k], l, 1e-6) << k;
    double fl = 0.45 * o.main_l[12000 + k], fr = fl;
    kavrel::engine::dsp::process_frame(lp, fl, fr);
    ASSERT_NEAR(o.main_l[24000 + k], fl, 1e-6) << k;
  }
}

TEST(DeckStripEffects, EchoTimeFollowsThePreparedRate) {
  // The rate is held to 8000..capacity; the lines are sized for the capacity.
  struct {
    double capacity, rate;
    size_t repeat_at;
  } cases[] = {{192000, 44100, 11025},
               {192000, 96000, 24000},
               {192000, 384000, 48000},
               {48000, 96000, 12000},
               {1000, 4000, 2000}};
  for (const auto& c : cases) {
    Strip s(kavrel_deck_dsp_create(c.capacity));
    kavrel_deck_dsp_prepare(s.get(), c.rate);
    auto p = unity();
    p.echo_wet = 1.0f;
    std::vector<float> in(c.repeat_at + 200, 0.0f);
    in[0] = 1.0f;
    const auto o = run(s.get(), p, in);
    EXPECT_EQ(o.main_l[c.repeat_at - 1], 0.0f) << c.rate;
    EXPECT_GT(o.main_l[c.repeat_at], 0.5f) << c.rate;
  }
}

TEST(DeckStripEffects, FaderCutKeepsEchoRepeatsButStopsNewInput) {
  EchoFixture f;
  f.click(6000);
  // Cut the fader in one block; a second click now must not enter the echo.
  f.p.fader_gain = f.p.prev_fader_gain = 0.0f;
  const auto o = f.click(20000);
  auto window_peak = [](const std::vector<float>& v, size_t from, size_t to) {
    return abs_max(std::vector<float>(v.begin() + from, v.begin() + to));
  };
  EXPECT_EQ(o.main_l[0], 0.0f);  // dry path closed
  // The first click's repeat (12000 frames after it) still sounds on main and post-fader...
  EXPECT_GT(window_peak(o.main_l, 6000, 6100), 0.5f);
  EXPECT_GT(window_peak(o.post_l, 6000, 6100), 0.5f);
  // ...while the click sent after the cut never repeats.
  EXPECT_LT(window_peak(o.main_l, 12000, 13000), 1e-3f);
}

TEST(DeckStripEffects, ReverbTailOutlivesAFaderCut) {
  auto s = make_strip();
  auto p = unity();
  p.reverb_mix_pct = 40;
  run(s.get(), p, noise(24000));
  p.fader_gain = p.prev_fader_gain = 0.0f;
  const auto o = run(s.get(), p, noise(48000, 2));
  EXPECT_GT(rms_db(o.main_l, 0, 4800), -60.0);  // the tail sounds on the main pair
  EXPECT_LT(rms_db(o.main_l, 0, 4800), rms_db(o.pre_l, 0, 4800));
  // and decays away, while the new noise never reaches it.
  EXPECT_LT(rms_db(o.main_l, 43200, 48000), rms_db(o.main_l, 0, 4800) - 30.0);
}

TEST(DeckStripEffects, SettingsAreLimited) {
  // Each pair of settings must sound the same.
  struct {
    float KavrelDeckParams::*field;
    float value, same_as;
  } cases[] = {{&KavrelDeckParams::echo_time_s, 3.0f, 2.0f},
               {&KavrelDeckParams::echo_feedback_pct, 120.0f, 90.0f},
               {&KavrelDeckParams::flanger_delay_s, 0.1f, 0.5f},  // 0.02 s is not a float
               {&KavrelDeckParams::delay_feedback_pct, 150.0f, 90.0f},
               {&KavrelDeckParams::echo_hpf_hz, 5000.0f, 2000.0f}};
  const auto in = noise(9600);
  for (const auto& c : cases) {
    auto a = make_strip(), b = make_strip();
    auto pa = unity();
    pa.echo_wet = 0.5f;
    pa.flanger_mix_pct = 50;
    pa.delay_mix_pct = 50;
    auto pb = pa;
    pa.*c.field = c.value;
    pb.*c.field = c.same_as;
    EXPECT_EQ(run(a.get(), pa, in).main_l, run(b.get(), pb, in).main_l) << c.value;
  }
}

TEST(DeckStripEffects, PhaserAndFlangerColourOnlyWhenOn) {
  const auto in = noise(4800);
  auto s = make_strip();
  auto p = unity();
  p.phaser_mix_pct = 100;
  p.phaser_phase = 0.25f;
  const auto ph = run(s.get(), p, in);
  EXPECT_NE(ph.main_l, in);
  for (float v : ph.main_l) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 2.0f);
  p.phaser_mix_pct = 0;
  p.flanger_mix_pct = 100;
  p.flanger_delay_s = 0.001f;
  const auto fl = run(s.get(), p, in);
  EXPECT_NE(fl.main_l, in);
  p.flanger_mix_pct = 0;
  EXPECT_EQ(run(s.get(), p, in).main_l, in);
}

TEST(DeckStripEffects, ResetLinesReadSilenceWhateverTheBufferHolds) {
  EchoFixture f;
  f.click(6000);
  kavrel_deck_dsp_reset(f.strip.get());
  const auto o = run(f.strip.get(), f.p, std::vector<float>(24000, 0.0f));
  EXPECT_EQ(abs_max(o.main_l), 0.0f);
}

TEST(DeckStrip, CopyStateCarriesTheEchoAcrossStrips) {
  EchoFixture f;
  f.click(6000);
  auto dst = make_strip();
  ASSERT_EQ(kavrel_deck_dsp_copy_state(dst.get(), f.strip.get()), 1);
  EXPECT_GT(kavrel_deck_dsp_copied_bytes(dst.get()), 4u * 2 * 6000);
  // Both now sound the same repeat 6000 frames later.
  const std::vector<float> zeros(8000, 0.0f);
  const auto a = run(f.strip.get(), f.p, zeros);
  const auto b = run(dst.get(), f.p, zeros);
  EXPECT_GT(std::fabs(b.main_l[6000]), 0.1f);
  EXPECT_EQ(a.main_l, b.main_l);

  EXPECT_EQ(kavrel_deck_dsp_copy_state(f.strip.get(), f.strip.get()), 1);
  EXPECT_EQ(kavrel_deck_dsp_copied_bytes(f.strip.get()), 0u);
  // Different capacities: refused, destination untouched.
  auto small = make_strip(48000);
  EXPECT_EQ(kavrel_deck_dsp_copy_state(small.get(), f.strip.get()), 0);
  EXPECT_EQ(kavrel_deck_dsp_copy_state(nullptr, f.strip.get()), 0);
  EXPECT_EQ(kavrel_deck_dsp_copied_bytes(small.get()), 0u);
  EXPECT_EQ(abs_max(run(small.get(), f.p, zeros).main_l), 0.0f);
}

}  // namespace
