// The deck strip's block form, the key-lock shifter's fast loop and the spectrum's paired
// butterflies against their plain forms: two
// of each get the same input and the same moves, one with the fast forms and one without, and
// every output and the state they keep must match bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/deck_dsp.h"
#include "dsp/fast_paths.h"
#include "dsp/pitch_shifter.h"
#include "dsp/spectrum_analyzer.h"
#include "../support/bit_compare.h"

namespace strip_fast_paths {

using kavrel::test_support::first_difference;
using kavrel::test_support::same_bits;

struct StripDeleter {
  void operator()(KavrelDeckDsp* s) const { kavrel_deck_dsp_destroy(s); }
};
using Strip = std::unique_ptr<KavrelDeckDsp, StripDeleter>;

KavrelDeckParams base_params() {
  KavrelDeckParams p{};
  p.lpf_hz = 20000;
  p.input_gain = p.fade_gain = p.fader_gain = p.trim_gain = 1;
  p.echo_time_s = 0.0125f;
  p.echo_feedback_pct = 60;
  p.echo_hpf_hz = 320;
  p.delay_time_s = 0.011f;
  p.delay_feedback_pct = 28;
  p.flanger_delay_s = 0.003f;
  p.prev_input_gain = p.prev_fade_gain = p.prev_fader_gain = p.prev_trim_gain = 1;
  p.auto_gain = p.prev_auto_gain = 1;
  p.crossfader_gain = p.prev_crossfader_gain = 1;
  p.channel_gain = p.prev_channel_gain = 1;
  p.post_gain = p.prev_post_gain = 1;
  return p;
}

// The knobs of block b of a set: EQ and filter sweeping, gains ramping, the effects switched on
// and off so their tails ring out, and a fader cut while the echo and reverb ring.
KavrelDeckParams params_at(std::size_t b, KavrelDeckParams& prev) {
  KavrelDeckParams p = base_params();
  const double ph = 0.37 * static_cast<double>(b);
  p.eq_low_db = static_cast<float>(-6.0 + 6.0 * std::cos(ph * 0.7));
  p.eq_mid_db = b % 23 < 4 ? -30.0f : 0.0f;  // a kill now and then
  p.eq_high_db = static_cast<float>(-12.0 + 12.0 * std::sin(ph));
  if (b % 17 >= 12) p.eq_low_db = p.eq_mid_db = p.eq_high_db = 0.0f;  // back to bypass
  const double f = std::sin(ph * 0.3);
  p.lpf_hz = f < -0.1 ? static_cast<float>(20000.0 * std::pow(0.008, -f)) : 20000.0f;
  p.hpf_hz = f > 0.1 ? static_cast<float>(10.0 * std::pow(1000.0, f)) : 0.0f;
  p.ramp_gains = b % 3 != 0;
  p.input_gain = 0.8f + 0.3f * static_cast<float>(b % 5) / 5.0f;
  p.trim_gain = b % 7 == 0 ? 2.0f : 1.0f;
  p.fader_gain = b % 40 >= 30 && b % 40 < 34 ? 0.0f : 1.0f;
  p.crossfader_gain = 0.5f + 0.5f * static_cast<float>(std::cos(ph));
  p.post_gain = b % 11 == 5 ? 0.5f : 1.0f;
  p.echo_wet = b % 40 >= 10 && b % 40 < 32 ? 0.7f : 0.0f;
  p.echo_hpf_hz = b % 9 < 4 ? 320.0f : 900.0f;
  p.delay_mix_pct = b % 50 >= 20 && b % 50 < 35 ? 40.0f : 0.0f;
  p.reverb_mix_pct = b % 60 >= 5 && b % 60 < 33 ? 35.0f : 0.0f;
  p.phaser_mix_pct = b % 30 >= 15 ? 50.0f : 0.0f;
  p.phaser_phase = static_cast<float>(0.01 * static_cast<double>(b));
  p.flanger_mix_pct = b % 26 >= 13 ? 45.0f : 0.0f;
  p.prev_input_gain = prev.input_gain;
  p.prev_trim_gain = prev.trim_gain;
  p.prev_fader_gain = prev.fader_gain;
  p.prev_crossfader_gain = prev.crossfader_gain;
  p.prev_post_gain = prev.post_gain;
  prev = p;
  return p;
}

struct StripRun {
  std::vector<float> main_l, main_r, pre_l, pre_r, post_l, post_r;
};

// A set through one strip, in blocks of varying length (shorter, equal to and longer than the
// block form's runs), with pauses, one block of hostile samples and blocks without the pre or
// post pairs.
StripRun play_strip(bool fast, double rate) {
  kavrel::engine::dsp::set_fast_instrument_paths(fast);
  Strip strip(kavrel_deck_dsp_create(192000));
  kavrel_deck_dsp_prepare(strip.get(), rate);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  StripRun out;
  KavrelDeckParams prev = base_params();
  const uint32_t sizes[] = {512, 64, 1, 37, 65, 1000, 128, 511, 256, 3};
  std::vector<float> in_l, in_r, ml, mr, pl, pr, ql, qr;
  std::size_t t = 0;
  for (std::size_t b = 0; b < 150; ++b) {
    const uint32_t n = sizes[b % 10];
    in_l.resize(n);
    in_r.resize(n);
    for (uint32_t i = 0; i < n; ++i, ++t) {
      const bool pause = t % 30000 >= 24000;
      const float tone = static_cast<float>(0.4 * std::sin(0.031 * static_cast<double>(t)));
      in_l[i] = pause ? 0.0f : tone + 0.3f * d(rng);
      in_r[i] = pause ? 0.0f : 0.5f * tone - 0.3f * d(rng);
    }
    if (b == 71) {
      in_l[0] = std::numeric_limits<float>::quiet_NaN();
      in_r[1] = std::numeric_limits<float>::infinity();
      in_l[2] = std::numeric_limits<float>::max();
      in_r[2] = -std::numeric_limits<float>::max();
      in_l[3] = -0.0f;
    }
    for (auto* v : {&ml, &mr, &pl, &pr, &ql, &qr}) v->assign(n, 0.0f);
    const KavrelDeckParams p = params_at(b, prev);
    const bool pre = b % 4 != 1, post = b % 4 != 2;
    kavrel_deck_dsp_process(strip.get(), &p, in_l.data(), in_r.data(), ml.data(), mr.data(), pre ? pl.data() : nullptr,
                            pre ? pr.data() : nullptr, post ? ql.data() : nullptr, post ? qr.data() : nullptr, n);
    out.main_l.insert(out.main_l.end(), ml.begin(), ml.end());
    out.main_r.insert(out.main_r.end(), mr.begin(), mr.end());
    out.pre_l.insert(out.pre_l.end(), pl.begin(), pl.end());
    out.pre_r.insert(out.pre_r.end(), pr.begin(), pr.end());
    out.post_l.insert(out.post_l.end(), ql.begin(), ql.end());
    out.post_r.insert(out.post_r.end(), qr.begin(), qr.end());
  }
  kavrel::engine::dsp::set_fast_instrument_paths(true);
  return out;
}

TEST(DeckStripFastPaths, BlockFormSoundsTheSameAsFrameByFrame) {
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const StripRun plain = play_strip(false, rate);
    const StripRun fast = play_strip(true, rate);
    const std::pair<const std::vector<float>*, const std::vector<float>*> pairs[] = {
        {&fast.main_l, &plain.main_l}, {&fast.main_r, &plain.main_r}, {&fast.pre_l, &plain.pre_l},
        {&fast.pre_r, &plain.pre_r},   {&fast.post_l, &plain.post_l}, {&fast.post_r, &plain.post_r}};
    for (std::size_t k = 0; k < 6; ++k) {
      const auto& [a, b] = pairs[k];
      ASSERT_TRUE(same_bits(*a, *b)) << "output " << k << " first at " << first_difference(*a, *b);
    }
  }
}


struct ShifterRun {
  std::vector<float> l, r;
  std::vector<double> state;  // phase, offsets, smoothed ratio, wet and write index after each block
};

// A shifter through ratio changes (key lock at several tempos, back to 1 and the wet fade out,
// a jump up), with non-finite input now and then and blocks of varying length.
ShifterRun play_shifter(bool fast) {
  kavrel::engine::dsp::set_fast_instrument_paths(fast);
  kavrel::engine::dsp::RtPitchShifter shifter;
  ShifterRun out;
  const double ratios[] = {1.0 / 1.06, 1.0 / 1.06, 1.25, 1.0, 1.0, 0.6, 2.0, 1.0 / 0.94};
  const std::size_t sizes[] = {512, 100, 1, 2048, 37};
  std::vector<float> l, r;
  std::size_t t = 0;
  for (std::size_t b = 0; b < 120; ++b) {
    const std::size_t n = sizes[b % 5];
    l.resize(n);
    r.resize(n);
    for (std::size_t i = 0; i < n; ++i, ++t) {
      l[i] = static_cast<float>(0.5 * std::sin(0.013 * static_cast<double>(t)) + 0.2 * std::sin(0.31 * static_cast<double>(t)));
      r[i] = static_cast<float>(0.4 * std::cos(0.007 * static_cast<double>(t)));
    }
    if (b == 33) {
      l[0] = std::numeric_limits<float>::quiet_NaN();
      r[0] = -std::numeric_limits<float>::infinity();
    }
    shifter.process_block(l, r, b == 77 ? std::numeric_limits<double>::quiet_NaN() : ratios[(b / 15) % 8]);
    out.l.insert(out.l.end(), l.begin(), l.end());
    out.r.insert(out.r.end(), r.begin(), r.end());
    out.state.insert(out.state.end(), {shifter.phase(), shifter.offset_a(), shifter.offset_b(), shifter.ratio_state(),
                                       static_cast<double>(shifter.wet()), static_cast<double>(shifter.write_index())});
  }
  kavrel::engine::dsp::set_fast_instrument_paths(true);
  return out;
}

TEST(PitchShifterFastPaths, FastLoopShiftsTheSameAsThePlainOne) {
  const ShifterRun plain = play_shifter(false);
  const ShifterRun fast = play_shifter(true);
  ASSERT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
  ASSERT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
  EXPECT_EQ(fast.state, plain.state);
}


TEST(SpectrumFastPaths, PairedButterfliesGiveTheSameBands) {
  // Tones, noise, a silence the bands fall through and one non-finite sample (its transforms are
  // skipped band by band); the levels after every transform must match bit for bit.
  kavrel::engine::dsp::SpectrumAnalyzer plain, fast;
  plain.prepare(44100.0);
  fast.prepare(44100.0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.3f, 0.3f);
  std::size_t transforms = 0;
  for (std::size_t i = 0; i < 60000; ++i) {
    float x = static_cast<float>(0.5 * std::sin(0.0711 * static_cast<double>(i))) + d(rng);
    if (i >= 30000 && i < 45000) x = 0.0f;
    if (i == 50001) x = std::numeric_limits<float>::quiet_NaN();
    kavrel::engine::dsp::set_fast_instrument_paths(false);
    const bool ran = plain.push(x);
    kavrel::engine::dsp::set_fast_instrument_paths(true);
    ASSERT_EQ(fast.push(x), ran);
    if (!ran) continue;
    ++transforms;
    ASSERT_EQ(std::memcmp(fast.levels().data(), plain.levels().data(), sizeof(float) * plain.levels().size()), 0)
        << "transform " << transforms;
  }
  EXPECT_GT(transforms, 25u);
}

}  // namespace strip_fast_paths
