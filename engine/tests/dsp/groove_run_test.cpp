// The groove circuit in runs (its fast form) against its plain sample-by-sample form: the same
// drum band and the same state, bit for bit, through the drum machine's patterns, the add and
// replace modes, rolls starting and stopping, the trans gate, a stopped deck, a capture and its
// loop, and a release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/fast_paths.h"
#include "dsp/groove_circuit.h"
#include "../support/bit_compare.h"

namespace kavrel::engine::dsp {
namespace {

using kavrel::test_support::first_difference;
using kavrel::test_support::same_bits;

struct GrooveCase {
  const char* name;
  std::uint8_t mode, pattern;
  float roll, trans;
};

struct Played {
  std::vector<float> l, r;
  std::unique_ptr<GrooveCircuit> g;
};

constexpr double kRate = 48000.0;
constexpr double kBeatLength = 60.0 / 126.0;

// 200000 samples of a drum band in runs of changing length, with the commands at fixed samples
// (between runs in both forms), then 20000 more sample by sample so that any state left apart
// shows in the sound.
Played play(bool runs, const GrooveCase& c) {
  set_fast_instrument_paths(runs);
  Played p;
  p.g = std::make_unique<GrooveCircuit>(kRate);
  GrooveCircuit& g = *p.g;
  g.set_mode(c.mode, c.pattern);
  g.set_gain_roll(1.0f, c.roll);
  g.set_trans_release(c.trans, 0);
  std::uint32_t noise = 12345;
  const auto input = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(noise >> 9) / 8388608.0f - 0.5f;
  };
  const std::size_t sizes[] = {1, 64, 37, 500, 3, 256};
  std::vector<float> l, r;
  std::vector<double> beat;
  std::size_t at = 0;
  for (std::size_t k = 0; at < 220000; ++k) {
    const std::size_t n = at >= 200000 ? 1 : sizes[k % 6];
    const auto in_run = [&](std::size_t s) { return at <= s && s < at + n; };
    if (in_run(20000)) g.start_capture(2.0, 126.0);
    if (in_run(50000)) g.set_gain_roll(0.7f, std::nanf(""));  // the gain alone
    if (in_run(60000)) g.set_mode(1, 8);                      // the capture's loop
    if (in_run(80000)) g.set_mode(c.mode == 0 ? 2 : c.mode, c.pattern);
    if (in_run(90000)) g.set_gain_roll(1.0f, 0.25f);  // a roll starts
    if (in_run(105000)) g.set_gain_roll(1.0f, 0.5f);  // and changes length
    if (in_run(120000)) g.set_gain_roll(1.0f, 0.0f);  // and stops
    if (in_run(130000)) g.set_trans_release(0.125f, 0);
    if (in_run(170000)) g.set_trans_release(0.0f, 3);  // a rewind release
    const bool playing = !(at >= 100000 && at < 110000);
    l.resize(n);
    r.resize(n);
    beat.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = input();
      r[i] = 0.6f * input();
      beat[i] = -1.3 + static_cast<double>(at + i) / (kBeatLength * kRate);
    }
    if (runs && at < 200000) {
      g.process_run(l.data(), r.data(), beat.data(), n, kBeatLength, playing);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const auto o = g.process(l[i], r[i], beat[i], kBeatLength, playing);
        l[i] = o[0];
        r[i] = o[1];
      }
    }
    p.l.insert(p.l.end(), l.begin(), l.end());
    p.r.insert(p.r.end(), r.begin(), r.end());
    at += n;
  }
  set_fast_instrument_paths(true);
  return p;
}

TEST(GrooveRuns, RunsSoundAndEndTheSameAsSampleBySample) {
  const GrooveCase cases[] = {
      {"drum machine added under a roll and the trans gate", 2, 0, 0.25f, 0.5f},
      {"drum machine replacing, trans gate", 1, 4, 0.0f, 0.25f},
      {"pattern 7 added with a long roll", 2, 7, 1.0f, 0.0f},
      {"off, trans gate only", 0, 0, 0.0f, 0.5f},
      {"pattern 8 before any capture", 2, 8, 0.0f, 0.0f},
  };
  for (const GrooveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Played plain = play(false, c);
    const Played runs = play(true, c);
    ASSERT_TRUE(same_bits(runs.l, plain.l)) << "first at " << first_difference(runs.l, plain.l);
    ASSERT_TRUE(same_bits(runs.r, plain.r)) << "first at " << first_difference(runs.r, plain.r);
    const GrooveCircuit &a = *runs.g, &b = *plain.g;
    EXPECT_EQ(a.last_step, b.last_step);
    EXPECT_EQ(a.ring_write_index, b.ring_write_index);
    EXPECT_EQ(a.roll_position, b.roll_position);
    EXPECT_EQ(a.roll_length, b.roll_length);
    EXPECT_EQ(a.captured_length, b.captured_length);
    EXPECT_EQ(a.gate_level, b.gate_level);
    EXPECT_EQ(a.release_amount, b.release_amount);
    // The run sounded: the drum band is not silence.
    double sum = 0;
    for (float v : plain.l) sum += std::fabs(v);
    EXPECT_GT(sum, 100.0);
  }
}

}  // namespace
}  // namespace kavrel::engine::dsp
