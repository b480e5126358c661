// The silence check of the silent-block shortcuts: exactly zero of either sign is silence; any
// other value (a denormal, a NaN, an infinity) anywhere in the block is not, at the edges of its
// runs of 64 and in the tail after them. The +0 check behind skipped stores takes only +0; the
// silent steps of the deck effect lines leave the lines as frame-by-frame silence does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/deck_dsp.h"
#include "dsp/deck_fx.h"
#include "dsp/silent_blocks.h"
#include "../support/bit_compare.h"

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

TEST(SilentSamples, OnlyPlusZeroCountsAsClearAndClearingStoresPlusZero) {
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 200u, 512u}) {
    std::vector<float> x(n, 0.0f);
    EXPECT_TRUE(samples_zero_bits(x.data(), n)) << n;
    for (float v : {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN(), 1.0f})
      for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, n - 1}) {
        if (at >= n) continue;
        std::vector<float> y = x;
        y[at] = v;
        EXPECT_FALSE(samples_zero_bits(y.data(), n)) << n << " " << at << " " << v;
        clear_samples(y.data(), n);
        EXPECT_TRUE(test_support::same_bits(y, x)) << n << " " << at << " " << v;
      }
  }
}

// One deck effect section run twice over the same blocks: frame by frame throughout, and with
// the silent step wherever the section is quiet, keeping its runs across silent blocks in a row
// and forgetting them after a frame-by-frame block (as the strip does). The insert delay and the
// flanger line sound, the delay rings out unheard, the lines rest longer than they hold, sound
// again and rest again; the echo line meanwhile takes silence from frames and from steps. The
// line memory, positions and counts must stay the same bit for bit.
TEST(SilentDeckFx, SilentStepsLeaveTheLinesAsFramesDo) {
  constexpr double kRate = 48000.0;
  constexpr uint32_t kBlock = 512;
  struct Section {
    DeckFxState st{};
    DeckFxBuffers buf;
    Section() {
      buf.allocate(kRate);
      for (auto& s : st.echo_hpf.stage) identity_section(s);
      for (DelayLineState* l : {&st.echo, &st.insert, &st.flanger}) identity_section(l->feedback_lp);
      deck_fx_prepare(st, buf, kRate);
      deck_fx_reset(st);
    }
  };
  Section plain, fast;
  SilentLineRuns runs;
  bool last_silent = false;
  std::size_t silent_steps = 0;
  const auto same = [&](int b) {
    for (auto [a, c] : {std::pair{&plain.st.echo, &fast.st.echo}, std::pair{&plain.st.insert, &fast.st.insert},
                        std::pair{&plain.st.flanger, &fast.st.flanger}}) {
      ASSERT_EQ(a->pos, c->pos) << b;
      ASSERT_EQ(a->valid, c->valid) << b;
      ASSERT_EQ(a->zero_run, c->zero_run) << b;
    }
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_TRUE(test_support::same_bits(plain.buf.echo[ch], fast.buf.echo[ch])) << "echo, block " << b;
      ASSERT_TRUE(test_support::same_bits(plain.buf.insert[ch], fast.buf.insert[ch])) << "insert, block " << b;
      ASSERT_TRUE(test_support::same_bits(plain.buf.flanger[ch], fast.buf.flanger[ch])) << "flanger, block " << b;
    }
  };
  const auto sounding = [](int b) { return b < 8 || (b >= 700 && b < 703); };
  for (int b = 0; b < 1300; ++b) {
    KavrelDeckParams p{};
    p.echo_time_s = 0.3f;
    p.echo_feedback_pct = 45.0f;
    p.echo_hpf_hz = 320.0f;
    p.delay_mix_pct = b < 8 || b >= 700 ? 30.0f : 0.0f;
    p.delay_time_s = 0.24f;
    p.delay_feedback_pct = 28.0f;
    p.flanger_delay_s = 0.003f;
    const DeckFxSettings sp = deck_fx_update(plain.st, p, kRate);
    const DeckFxSettings sf = deck_fx_update(fast.st, p, kRate);
    const bool silent = !sounding(b);
    const bool step = silent && deck_fx_silent_input_is_quiet(fast.st, sf);
    if (!last_silent) runs = SilentLineRuns{};
    for (uint32_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(b * kBlock + i) / kRate;
      const double x[2] = {silent ? 0.0 : 0.5 * std::sin(6.283 * 440.0 * t), silent ? 0.0 : 0.4 * std::sin(6.283 * 660.0 * t)};
      DeckFxFrame out{};
      deck_fx_frame(plain.st, plain.buf, sp, x, 1.0, 1.0, out);
      if (!step) deck_fx_frame(fast.st, fast.buf, sf, x, 1.0, 1.0, out);
    }
    if (step) {
      deck_fx_skip_silence(fast.st, fast.buf, sf, kBlock, runs);
      ++silent_steps;
    }
    last_silent = step;
    if (b % 100 == 0 || sounding(b)) same(b);
  }
  same(1300);
  EXPECT_GT(silent_steps, 400u);  // the lines rested long enough to be known clear
}

}  // namespace
}  // namespace kavrel::engine::dsp
