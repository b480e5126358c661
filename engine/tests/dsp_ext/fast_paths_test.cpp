// The extended effects with the instruments' fast paths against the plain form: the effect
// phase from the beat without fmod and the beat-synced sine only for the types that read it
// give the same samples and state, bit for bit, for every type, at beat positions before the
// grid's first beat as well as after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dsp/extended_fx.h"
#include "dsp/fast_paths.h"
#include "dsp/silent_blocks.h"
#include "ext_fx_test_util.h"
#include "../support/bit_compare.h"

namespace dsp = kavrel::engine::dsp;
using namespace ext_test;

namespace {

// One deck's run: the chirp through `type`, the beat starting before 0, a change of division,
// parameters and type half way, then the effect switched off while its tail rings.
Rendered play(bool fast, int type) {
  dsp::set_fast_instrument_paths(fast);
  auto fx = std::make_unique<ExtendedDeckFx>(kRate);
  fx->set_params(0.7f, 0.4f);
  fx->set_extended_fx(static_cast<uint8_t>(type), 0.85f);
  fx->set_division(0.75f, 15);
  Rendered out;
  const auto gen = chirp_gen();
  const double bps = 126.0 / 60.0 / kRate;
  for (uint64_t i = 0; i < 120000; ++i) {
    if (i == 50000) {
      fx->set_division(0.25f, 15);
      fx->set_params(0.3f, 0.9f);
      fx->set_extended_fx(static_cast<uint8_t>(type % 35 + 1), 0.6f);  // the next type
    }
    if (i == 90000) fx->set_extended_fx(0, 0.0f);
    const Pair x = gen(i);
    const double beat = -3.7 + static_cast<double>(i) * bps;
    ExtFxSample s;
    if (fx->needs_processing()) {
      s = fx->process_extended_fx_with_tail(x.l, x.r, i % 40000 < 30000 ? 1.0f : 0.3f, beat, 126.0);
    } else {
      fx->feed_capture_sample(x.l, x.r, 1.0f);
      s = {x.l, x.r, 0.0f, 0.0f};
    }
    out.ml.push_back(s.main_l);
    out.mr.push_back(s.main_r);
    out.tl.push_back(s.tail_l);
    out.tr.push_back(s.tail_r);
  }
  dsp::set_fast_instrument_paths(true);
  return out;
}

using kavrel::test_support::same_bits;

TEST(ExtFxFastPaths, GuardsGiveTheGuardsResultForEveryKindOfValue) {
  // Around both edges of the usual range, the clamp and non-finite values; the pair guards on both
  // lanes at once.
  std::vector<double> values = {0.0, -0.0, 1e-24, -1e-24, 9.99999999999e-25, 1.00000000001e-24, 6.0, -6.0,
                                6.000000000001, -6.000000000001, 5.9999999, 7.5, -1e300, 1e300, 1e-300, 3.4e38, 3.5e38,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
  for (int e = -40; e <= 3; ++e)
    for (double m : {1.0, -1.0, 1.7, -3.3}) values.push_back(m * std::pow(10.0, e));
  for (double v : values) {
    const float a = dsp::fx_guard(v), b = dsp::fx_guard_fast(v);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << v;
    const float nl = dsp::fx_guard(-v);
    for (const dsp::DoublePair p : {dsp::fx_guard_pair(dsp::DoublePair{v, -v}), dsp::fx_guard_pair_fast(dsp::DoublePair{v, -v})}) {
      const float pl = static_cast<float>(p[0]), pr = static_cast<float>(p[1]);
      EXPECT_EQ(std::memcmp(&pl, &a, sizeof a), 0) << v;
      EXPECT_EQ(std::memcmp(&pr, &nl, sizeof a), 0) << v;
    }
    // A lane in the usual range beside one outside it.
    const dsp::DoublePair mixed = dsp::fx_guard_pair_fast(dsp::DoublePair{v, 0.5});
    const float ml = static_cast<float>(mixed[0]), mr = static_cast<float>(mixed[1]), half = 0.5f;
    EXPECT_EQ(std::memcmp(&ml, &a, sizeof a), 0) << v;
    EXPECT_EQ(std::memcmp(&mr, &half, sizeof half), 0) << v;
  }
}

TEST(ExtFxFastPaths, EveryTypeSoundsTheSameAsThePlainForm) {
  for (int type = 1; type < dsp::kFxTypeCount; ++type) {
    SCOPED_TRACE(dsp::extended_fx_name(static_cast<uint8_t>(type)));
    const Rendered plain = play(false, type);
    const Rendered fast = play(true, type);
    EXPECT_TRUE(same_bits(fast.ml, plain.ml));
    EXPECT_TRUE(same_bits(fast.mr, plain.mr));
    EXPECT_TRUE(same_bits(fast.tl, plain.tl));
    EXPECT_TRUE(same_bits(fast.tr, plain.tr));
  }
}

// Audio captured while no effect runs (through the capture feed, with values the guard clamps or
// drops) and then replayed by a roll and a spin-back, or read through the input low-pass by the
// gates.
Rendered play_after_capture(bool fast, uint8_t type) {
  dsp::set_fast_instrument_paths(fast);
  auto fx = std::make_unique<ExtendedDeckFx>(kRate);
  fx->set_params(0.5f, 0.5f);
  fx->set_division(0.5f, 15);
  Rendered out;
  const auto gen = chirp_gen();
  const double bps = 124.0 / 60.0 / kRate;
  for (uint64_t i = 0; i < 60000; ++i) {
    Pair x = gen(i);
    if (i % 997 == 5) x = {std::numeric_limits<float>::quiet_NaN(), 7.5f};
    if (i % 1009 == 9) x = {1e-30f, -std::numeric_limits<float>::infinity()};
    if (i % 1013 == 3) x = {-9.0f, -0.0f};
    if (i < 30000) {
      fx->feed_capture_sample(x.l, x.r, i % 7000 < 5000 ? 1.0f : 0.02f);
      continue;
    }
    if (i == 30000) fx->set_extended_fx(type, 0.9f);
    const ExtFxSample o = fx->process_extended_fx_with_tail(x.l, x.r, 1.0f, static_cast<double>(i) * bps, 124.0);
    out.ml.push_back(o.main_l);
    out.mr.push_back(o.main_r);
    out.tl.push_back(o.tail_l);
    out.tr.push_back(o.tail_r);
  }
  dsp::set_fast_instrument_paths(true);
  return out;
}

TEST(ExtFxFastPaths, CaptureFedWhileNothingRunsReplaysTheSame) {
  for (const uint8_t type : {dsp::kFxRoll, dsp::kFxLoopRoll, dsp::kFxBackspin, dsp::kFxTrans, dsp::kFxTransform}) {
    SCOPED_TRACE(dsp::extended_fx_name(type));
    const Rendered plain = play_after_capture(false, type);
    const Rendered fast = play_after_capture(true, type);
    EXPECT_TRUE(same_bits(fast.ml, plain.ml));
    EXPECT_TRUE(same_bits(fast.mr, plain.mr));
    EXPECT_TRUE(same_bits(fast.tl, plain.tl));
    EXPECT_TRUE(same_bits(fast.tr, plain.tr));
  }
}

// An echo or a delay fed in runs, against the plain form sample by sample: the level falls
// below the open threshold and comes back (the held level and the tail send), the input stops
// so the tail dies away to nothing, and in between a colour, a merge with its drop tone, a
// release and a change of type each take the effect out of its own loop for a while; a long
// silence lets the tail envelope fall to nothing, and the echo then runs on silence at rest.
// Runs are up to `longest` samples.
Rendered play_runs(bool fast, uint8_t type, std::size_t longest = 64, std::unique_ptr<ExtendedDeckFx>* keep = nullptr) {
  dsp::set_fast_instrument_paths(fast);
  auto fx = std::make_unique<ExtendedDeckFx>(kRate);
  fx->set_params(0.6f, 0.3f);
  fx->set_extended_fx(type, 0.8f);
  fx->set_division(0.5f, 15);
  Rendered out;
  const auto gen = chirp_gen();
  const double bps = 124.0 / 60.0 / kRate;
  std::vector<float> l, r, level;
  std::vector<double> beat;
  std::vector<dsp::ExtFxSample> o;
  uint64_t at = 0;
  for (std::size_t run = 0; at < 700000; ++run) {
    const std::size_t n = 1 + (run * 37) % longest;
    if (at > 60000 && at < 60000 + n) fx->set_colour(2, 0.5f);
    if (at > 80000 && at < 80000 + n) fx->set_colour(0, 0.0f);
    if (at > 100000 && at < 100000 + n) fx->set_merge(1, 0.0f);  // the drop tone
    if (at > 150000 && at < 150000 + n) fx->trigger_release_fx(2);
    if (at > 200000 && at < 200000 + n) fx->set_extended_fx(type, 0.8f);
    if (at > 240000 && at < 240000 + n) fx->set_extended_fx(dsp::kFxReverb, 0.5f);
    if (at > 270000 && at < 270000 + n) fx->set_extended_fx(type, 0.7f);
    l.resize(n);
    r.resize(n);
    level.resize(n);
    beat.resize(n);
    o.resize(n);
    for (std::size_t i = 0; i < n; ++i, ++at) {
      const Pair x = at > 300000 && at < 600000 ? Pair{0.0f, 0.0f} : gen(at);
      l[i] = x.l;
      r[i] = x.r;
      level[i] = at % 50000 < 35000 ? 1.0f : static_cast<float>(at % 50000 - 35000) / 15000.0f * 0.1f;
      beat[i] = static_cast<double>(at) * bps;
    }
    if (fast) {
      fx->process_run(l.data(), r.data(), level.data(), beat.data(), 124.0, o.data(), n);
    } else {
      for (std::size_t i = 0; i < n; ++i) o[i] = fx->process_extended_fx_with_tail(l[i], r[i], level[i], beat[i], 124.0);
    }
    for (const auto& s : o) {
      out.ml.push_back(s.main_l);
      out.mr.push_back(s.main_r);
      out.tl.push_back(s.tail_l);
      out.tr.push_back(s.tail_r);
    }
  }
  dsp::set_fast_instrument_paths(true);
  if (keep) *keep = std::move(fx);
  return out;
}

bool same_ring(const dsp::FxRing& a, const dsp::FxRing& b) {
  const std::size_t len = a.mask + 1;
  return a.mask == b.mask && a.filled == b.filled && std::memcmp(a.l.get(), b.l.get(), len * sizeof(float)) == 0 &&
         std::memcmp(a.r.get(), b.r.get(), len * sizeof(float)) == 0;
}

template <class T>
bool same_value(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ExtFxFastPaths, EchoAndDelayInRunsSoundAndEndTheSameAsSampleBySample) {
  for (uint8_t type : {uint8_t(dsp::kFxEcho), uint8_t(dsp::kFxDelay)}) {
    for (std::size_t longest : {std::size_t{64}, std::size_t{900}}) {
      SCOPED_TRACE(std::string(dsp::extended_fx_name(type)) + ", runs up to " + std::to_string(longest));
      std::unique_ptr<ExtendedDeckFx> a, b;
      const Rendered plain = play_runs(false, type, longest, &b);
      const Rendered fast = play_runs(true, type, longest, &a);
      EXPECT_TRUE(same_bits(fast.ml, plain.ml));
      EXPECT_TRUE(same_bits(fast.mr, plain.mr));
      EXPECT_TRUE(same_bits(fast.tl, plain.tl));
      EXPECT_TRUE(same_bits(fast.tr, plain.tr));
      // The tail send carried the repeats while the level was down, and in the silence the
      // repeats died away to nothing.
      EXPECT_GT(rms(plain.tl, 35000, 50000), 1e-3);
      EXPECT_EQ(rms(plain.ml, 590000, 600000), 0.0);
      // The state the runs leave.
      EXPECT_TRUE(same_ring(a->ring, b->ring));
      EXPECT_TRUE(same_ring(a->short_ring, b->short_ring));
      EXPECT_TRUE(same_ring(a->capture, b->capture));
      EXPECT_EQ(a->ring_pos, b->ring_pos);
      EXPECT_EQ(a->short_pos, b->short_pos);
      EXPECT_EQ(a->capture_pos, b->capture_pos);
      EXPECT_TRUE(same_value(a->svf_main.state, b->svf_main.state));
      EXPECT_TRUE(same_value(a->in_lp, b->in_lp));
      for (const auto& [x, y] : {std::pair{a->tail_env, b->tail_env}, std::pair{a->held_level, b->held_level},
                                 std::pair{a->last_level, b->last_level}, std::pair{a->tail_gain, b->tail_gain},
                                 std::pair{a->short_gain, b->short_gain}, std::pair{a->tail_feedback, b->tail_feedback}})
        EXPECT_TRUE(same_value(x, y));
      EXPECT_TRUE(same_value(a->tail_delay, b->tail_delay));
    }
  }
}

// Silence into the capture in one step (as a resting deck feeds it) against sample by sample:
// audio, silence all the way round the ring, then audio from each writer of the capture and
// silence that wraps over it again; after each stretch the capture rings hold the same bits.
// Faint audio (a few 1e-24) is kept by the capture while the input low-pass stays at rest, so
// the silence after it takes the one step at once.
TEST(ExtFxFastPaths, CaptureOfSilenceInOneStepHoldsWhatSampleBySampleHolds) {
  auto a = std::make_unique<ExtendedDeckFx>(kRate);  // silence in one step where it may be
  auto b = std::make_unique<ExtendedDeckFx>(kRate);  // every sample fed
  const auto gen = chirp_gen();
  uint64_t t = 0;
  // Audio fed to the capture alone, or through an effect: sample by sample, or for `a` in
  // 512-frame runs (an echo's runs take the block form).
  const auto audio = [&](std::size_t frames, std::uint8_t type, float scale) {
    a->set_extended_fx(type, 0.8f);
    b->set_extended_fx(type, 0.8f);
    std::vector<float> l(512), r(512), lv(512, 1.0f);
    std::vector<double> beat(512);
    std::vector<ExtFxSample> out(512);
    for (std::size_t done = 0; done < frames; done += 512) {
      const std::size_t n = std::min<std::size_t>(512, frames - done);
      for (std::size_t i = 0; i < n; ++i, ++t) {
        Pair x = gen(t);
        x.l *= scale;
        x.r *= scale;
        l[i] = x.l;
        r[i] = x.r;
        beat[i] = static_cast<double>(t) / 24000.0;
        if (type == 0) {
          a->feed_capture_sample(x.l, x.r, 1.0f);
          b->feed_capture_sample(x.l, x.r, 1.0f);
        } else {
          (void)b->process_extended_fx_with_tail(x.l, x.r, 1.0f, beat[i], 120.0);
          if (type != dsp::kFxEcho) (void)a->process_extended_fx_with_tail(x.l, x.r, 1.0f, beat[i], 120.0);
        }
      }
      if (type == dsp::kFxEcho) a->process_run(l.data(), r.data(), lv.data(), beat.data(), 120.0, out.data(), n);
    }
    a->set_extended_fx(0, 0.0f);
    b->set_extended_fx(0, 0.0f);
  };
  const auto silence = [&](std::size_t frames) {
    for (std::size_t done = 0; done < frames; done += 512) {
      const std::size_t n = std::min<std::size_t>(512, frames - done);
      if (!a->feed_capture_silence(n, 0.5f))
        for (std::size_t i = 0; i < n; ++i) a->feed_capture_sample(0.0f, 0.0f, 0.5f);
      for (std::size_t i = 0; i < n; ++i) b->feed_capture_sample(0.0f, 0.0f, 0.5f);
    }
  };
  const auto same = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_TRUE(same_ring(a->capture, b->capture));
    EXPECT_EQ(a->capture_pos, b->capture_pos);
    EXPECT_TRUE(same_value(a->in_lp, b->in_lp));
  };
  const std::size_t ring = dsp::kMainRingLen;
  audio(30000, 0, 1.0f);
  silence(ring + 40000);
  same("silence round the ring");
  audio(20000, 0, 1.0f);
  silence(ring / 2);
  silence(ring / 2 + 30000);
  same("fed audio, then silence over it");
  for (const std::uint8_t type : {std::uint8_t(0), std::uint8_t(dsp::kFxEcho), std::uint8_t(dsp::kFxFlanger)}) {
    SCOPED_TRACE(type == 0 ? "fed" : dsp::extended_fx_name(type));
    for (const float scale : {1.0f, 1e-23f}) {
      SCOPED_TRACE(scale);
      silence(ring);
      audio(9000, type, scale);
      silence(ring + 12000);
      same("audio, then silence over it");
    }
  }
  a->reset();
  b->reset();
  audio(5000, 0, 1.0f);
  silence(ring + 7000);
  same("a reset, audio, then silence over it");
}

// The echo on a signal that starts and stops, against the plain form with the silent-block
// shortcuts off in the fast form too: the filters at rest are left out only with the shortcuts.
TEST(ExtFxFastPaths, EchoInRunsWithoutTheSilentShortcutsSoundsTheSame) {
  dsp::set_silent_block_shortcuts(false);
  const Rendered plain = play_runs(false, dsp::kFxEcho);
  const Rendered fast = play_runs(true, dsp::kFxEcho);
  dsp::set_silent_block_shortcuts(true);
  EXPECT_TRUE(same_bits(fast.ml, plain.ml));
  EXPECT_TRUE(same_bits(fast.tl, plain.tl));
  EXPECT_TRUE(same_bits(fast.tr, plain.tr));
}

}  // namespace
