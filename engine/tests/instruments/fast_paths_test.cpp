// The instruments' fast forms against their plain sample-by-sample forms: the sampler bank's
// runs of plain frames, the pseudo-stem splitter's run form and the groove circuit's per-rate
// constants give the same samples and state, bit for bit, over material that reaches their edge
// cases (loop seams and ends, synced speeds, fades, non-finite and out-of-range input, every
// drum pattern, rolls and releases), and the scratch pad voice's frame loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "decks/deck_stems.h"
#include "dsp/fast_paths.h"
#include "dsp/groove_circuit.h"
#include "instruments/sampler_bank.h"
#include "instruments/scratch_pad.h"
#include "../support/bit_compare.h"

using namespace kavrel::engine;

namespace fast_paths_test {

constexpr double kRate = 48000.0;

// Restores the process-wide switch however a test ends.
struct FastPaths {
  explicit FastPaths(bool on) { dsp::set_fast_instrument_paths(on); }
  ~FastPaths() { dsp::set_fast_instrument_paths(true); }
};

using kavrel::test_support::same_bits;

using kavrel::test_support::first_difference;

// Noise with a slow swell, a burst far above full scale and a stretch of silence: what the
// envelope followers and the guards see in a set.
float material(std::size_t i, std::uint32_t& noise) {
  noise = noise * 1664525u + 1013904223u;
  const float n = static_cast<float>(noise >> 9) / 8388608.0f - 0.5f;
  const float swell = 0.2f + 0.8f * static_cast<float>(0.5 + 0.5 * std::sin(static_cast<double>(i) * 1e-4));
  if (i % 30000 >= 29000) return 0.0f;
  if (i % 47000 < 40) return 30.0f * n;
  return swell * n + 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.013));
}

// ---- sampler bank ----

struct SamplerRun {
  std::vector<float> l, r, cl, cr;
};

// A set on the bank: kit loops with their seams, synced loops at a tempo that moves, one-shots
// that end, a pad stopped mid-loop (its fade), cue sends and a level move, with blocks of
// varying length.
SamplerRun play_sampler(bool fast) {
  const FastPaths mode(fast);
  SamplerBank::Pair p = SamplerBank::create_pair(kRate);
  SamplerBank& bank = p.bank;
  for (std::uint8_t pad = 32; pad < 36; ++pad) bank.set_pad_sync_quantize(pad, 120.0f, true, false);
  bank.set_pad_config(38, 1.5f, 0, false);  // a kit pad as a one-shot that runs to its end
  SamplerRun out;
  double beat = 0;
  const std::size_t sizes[] = {512, 256, 1024, 100, 4096, 7, 512};
  std::size_t block = 0;
  for (std::size_t at = 0; at < 12 * static_cast<std::size_t>(kRate); ++block) {
    const std::size_t n = sizes[block % 7];
    if (block == 0)
      for (std::uint8_t pad = 32; pad < 40; ++pad) bank.trigger_immediate(pad, 0.4f + 0.05f * (pad - 32));
    if (block == 3) bank.trigger_immediate(0, 0.9f);  // a short tone one-shot
    if (block == 40) bank.stop_pad(33);
    if (block == 60) bank.set_level(0.3f);
    if (block == 90) bank.trigger_immediate(33, 0.7f);
    const double bpm = block < 70 ? 126.0 : 118.0 + static_cast<double>(block % 5);  // 1.0 below 120: straight
    std::vector<float> l(n), r(n), cl(n), cr(n);
    bank.advance_beat_clock(true, beat);
    bank.render_add_routed_with_sync(l, r, cl, cr, block % 2 ? 0.6f : 0.0f, block >= 120 && block < 130 ? 120.0 : bpm,
                                     true);
    out.l.insert(out.l.end(), l.begin(), l.end());
    out.r.insert(out.r.end(), r.begin(), r.end());
    out.cl.insert(out.cl.end(), cl.begin(), cl.end());
    out.cr.insert(out.cr.end(), cr.begin(), cr.end());
    beat += static_cast<double>(n) * bpm / 60.0 / kRate;
    at += n;
  }
  return out;
}

TEST(InstrumentFastPaths, SamplerRunsSoundTheSameAsFrameByFrame) {
  const SamplerRun plain = play_sampler(false);
  const SamplerRun fast = play_sampler(true);
  EXPECT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
  EXPECT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
  EXPECT_TRUE(same_bits(fast.cl, plain.cl)) << "first at " << first_difference(fast.cl, plain.cl);
  EXPECT_TRUE(same_bits(fast.cr, plain.cr)) << "first at " << first_difference(fast.cr, plain.cr);
  double energy = 0, cue = 0;
  for (std::size_t i = 0; i < plain.l.size(); ++i) {
    energy += static_cast<double>(plain.l[i]) * plain.l[i];
    cue += static_cast<double>(plain.cl[i]) * plain.cl[i];
  }
  EXPECT_GT(energy, 100.0);
  EXPECT_GT(cue, 1.0);
}

// ---- pseudo-stem splitter ----

TEST(InstrumentFastPaths, SplitterRunsGiveTheStemsOfSampleBySample) {
  PseudoStemSplitter one, run;
  one.prepare(kRate);
  run.prepare(kRate);
  std::uint32_t noise = 11;
  std::vector<float> l(200000), r(200000);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = material(i, noise);
    r[i] = 0.7f * l[i] + 0.3f * material(i + 7, noise);
  }
  // Values the guards must catch, and a channel that dies away to nothing.
  l[5000] = std::numeric_limits<float>::quiet_NaN();
  r[5001] = std::numeric_limits<float>::infinity();
  l[6000] = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 150000; i < 160000; ++i) r[i] = 0.0f;
  for (std::size_t i = 160000; i < 160100; ++i) l[i] = 1e-30f;
  std::vector<PseudoStems> a(l.size()), b(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) a[i] = one.split(l[i], r[i]);
  for (std::size_t at = 0, k = 0; at < l.size(); ++k) {
    const std::size_t n = std::min<std::size_t>({PseudoStemSplitter::kRun, 1 + k % 64, l.size() - at});
    run.split_run(&l[at], &r[at], n, &b[at]);
    at += n;
  }
  for (std::size_t i = 0; i < l.size(); ++i)
    ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0) << "sample " << i;
  // The state carries on the same way.
  const PseudoStems x = one.split(0.25f, -0.25f), y = run.split(0.25f, -0.25f);
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
}

// ---- groove circuit ----

struct GrooveRun {
  std::vector<float> l, r;
  std::uint64_t ring_write_index = 0, roll_position = 0;
  float gate_level = 0, release_amount = 0;
};

// Every drum pattern in both modes, a captured loop, rolls whose length follows the tempo, the
// trans gate and the three releases, at one of two rates.
GrooveRun play_groove(bool fast, double rate) {
  const FastPaths mode(fast);
  auto g = std::make_unique<dsp::GrooveCircuit>(rate);
  std::uint32_t noise = 5;
  GrooveRun out;
  double beat = 0;
  const std::size_t frames = 40 * static_cast<std::size_t>(rate);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t second = i / static_cast<std::size_t>(rate);
    if (i % static_cast<std::size_t>(rate) == 0) {
      if (second < 18) g->set_mode(second % 2 ? 1 : 2, static_cast<std::uint8_t>(second / 2));
      if (second == 2) g->start_capture(2, 124);
      if (second == 5) g->set_gain_roll(1.5f, 0.25f);
      if (second == 8) g->set_gain_roll(1.0f, 0.0f);
      if (second == 10) g->set_trans_release(0.5f, 0);
      if (second == 13) g->set_trans_release(0.0f, 0);
      if (second == 20 || second == 27 || second == 34) {
        g->set_mode(2, 3);
        g->set_trans_release(0.0f, static_cast<std::uint8_t>(1 + (second - 20) / 7));
      }
    }
    const double bpm = second < 6 ? 124.0 : 124.0 + 0.5 * static_cast<double>(second % 4);
    const float x = material(i, noise);
    const auto y = g->process(x, -0.5f * x, beat, 60.0 / bpm, second != 15);
    out.l.push_back(y[0]);
    out.r.push_back(y[1]);
    beat += bpm / 60.0 / rate;
  }
  out.ring_write_index = g->ring_write_index;
  out.roll_position = g->roll_position;
  out.gate_level = g->gate_level;
  out.release_amount = g->release_amount;
  return out;
}

TEST(InstrumentFastPaths, GrooveCircuitWithItsRateConstantsKeptSoundsTheSame) {
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const GrooveRun plain = play_groove(false, rate);
    const GrooveRun fast = play_groove(true, rate);
    EXPECT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
    EXPECT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
    EXPECT_EQ(fast.ring_write_index, plain.ring_write_index);
    EXPECT_EQ(fast.roll_position, plain.roll_position);
    EXPECT_EQ(fast.gate_level, plain.gate_level);
    EXPECT_EQ(fast.release_amount, plain.release_amount);
  }
}

// ---- scratch pad voice ----

struct PadRun {
  std::vector<float> l, r;
  std::vector<double> state;  // position, velocity, gain and throw countdown after each block
};

// A pad session over a capture shorter than the pad's window: throws, drags across the capture
// to both of its ends, a hold that parks the platter so the sound fades to nothing, level
// changes and a throw while a drag still sounds, then a capture shorter than a throw; blocks of
// varying length are added onto a signal already in the buffers.
PadRun play_pad(bool fast, double rate) {
  const FastPaths mode(fast);
  auto overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto halves = ScratchPadVoice::with_reap_overflows(overflows, rate);
  ScratchPadController& ctl = halves.first;
  ScratchPadVoice& voice = halves.second;
  std::vector<float> src(static_cast<std::size_t>(1.3 * rate));
  std::uint32_t noise = 3;
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = material(i, noise);
  ctl.upload_pcm_with_waveform(src.data(), src.size(), src.data(), src.size(), 44100.0, 0.6 * rate);
  struct Move {
    std::size_t block;
    double position, level;
    bool start, hold;
  };
  const Move moves[] = {{0, 0.0, 1.0, true, false},   {6, 0.3, 0.8, false, true},  {14, -5.0, 1.2, false, true},
                        {24, 9.0, 2.0, false, true},  {60, 0.1, 0.5, false, true}, {64, 0.1, 0.5, true, false},
                        {65, -0.2, 1.0, false, true}, {82, 0.0, 0.0, false, false}, {92, 0.25, 1.0, false, true},
                        // On a capture shorter than a throw: thrown into its end, dragged to both ends.
                        {101, 0.0, 1.0, true, false}, {108, 9.0, 1.0, false, true}, {114, 0.0, 1.0, true, false},
                        {116, -5.0, 1.0, false, true}};
  const std::size_t sizes[] = {512, 64, 1000, 3, 256, 2048};
  PadRun out;
  std::size_t next = 0;
  for (std::size_t b = 0; b < 130; ++b) {
    if (b == 100) ctl.upload_pcm_with_waveform(src.data(), 2000, src.data(), 2000, 44100.0, 0.0);
    while (next < std::size(moves) && moves[next].block == b) {
      const Move& m = moves[next++];
      ctl.send_gesture(m.position, m.level, m.start, m.hold);
    }
    const std::size_t n = sizes[b % 6];
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = i % 7 == 0 ? -0.0f : 0.01f * static_cast<float>(i % 5);
    voice.render_add(l.data(), n, r.data(), n);
    out.l.insert(out.l.end(), l.begin(), l.end());
    out.r.insert(out.r.end(), r.begin(), r.end());
    out.state.insert(out.state.end(), {voice.position(), voice.velocity(), voice.gain(),
                                       static_cast<double>(voice.throw_countdown())});
  }
  return out;
}

TEST(InstrumentFastPaths, ScratchPadVoiceSoundsTheSameAsFrameByFrame) {
  for (double rate : {48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const PadRun plain = play_pad(false, rate);
    const PadRun fast = play_pad(true, rate);
    EXPECT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
    EXPECT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
    ASSERT_EQ(fast.state.size(), plain.state.size());
    EXPECT_EQ(std::memcmp(fast.state.data(), plain.state.data(), fast.state.size() * sizeof(double)), 0);
  }
}

}  // namespace fast_paths_test
