// Extended deck effects, per stereo frame at 48 kHz on a generated programme.
// Counters: s_per_frame (time per stereo frame of one deck) and, for the four-deck case,
// rt_fraction (processing seconds per second of audio on one core; 0.1 is 10 % of real time).
// BM_Passthrough is the floor: the capture feed the deck runs when no effect is on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/extended_fx.h"

namespace {

namespace dsp = kavrel::engine::dsp;

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 1 << 16;  // 1.37 s, looped
constexpr double kBpm = 124.0;

struct Programme {
  std::vector<float> l, r;
  Programme() : l(kFrames), r(kFrames) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    constexpr double tau = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate;
      const double beat = std::fmod(t * kBpm / 60.0, 1.0);
      const double kick = std::exp(-beat * 12.0) * std::sin(tau * 55.0 * t);
      const double v = 0.5 * kick + 0.2 * std::sin(tau * 220.0 * t) + noise(rng);
      l[i] = static_cast<float>(v);
      r[i] = static_cast<float>(0.9 * v + 0.1 * std::sin(tau * 330.0 * t));
    }
  }
};

const Programme& programme() {
  static const Programme p;
  return p;
}

// One deck with its clock; `keep_running` re-arms self-ending effects so that the heavy path
// is what gets measured.
struct BenchDeck {
  std::unique_ptr<dsp::ExtendedDeckFx> fx = std::make_unique<dsp::ExtendedDeckFx>(kRate);
  uint64_t n = 0;
  uint8_t type = 0;
  uint8_t release = 0;

  void keep_running() {
    if (release != 0 && fx->release_type == 0) fx->trigger_release_fx(release);
    if (type != 0 && !fx->fx_active) {
      fx->set_extended_fx(0, 0.0f);  // clears the backspin latch
      fx->set_extended_fx(type, 1.0f);
    }
  }

  float run(size_t frames) {
    const Programme& p = programme();
    float acc = 0.0f;
    for (size_t i = 0; i < frames; ++i, ++n) {
      const size_t k = n & (kFrames - 1);
      if (fx->needs_processing()) {
        const auto s = fx->process_extended_fx_with_tail(p.l[k], p.r[k], 1.0f,
                                                          double(n) * kBpm / (60.0 * kRate), kBpm);
        acc += s.main_l + s.tail_r;
      } else {
        fx->feed_capture_sample(p.l[k], p.r[k], 1.0f);
        acc += p.l[k];
      }
      if ((n & 255) == 0) keep_running();
    }
    return acc;
  }
};

constexpr size_t kBlock = 512;

void set_counters(benchmark::State& state, double decks) {
  state.counters["s_per_frame"] = benchmark::Counter(
      double(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // seconds of processing per second of audio
  state.counters["rt_fraction"] = benchmark::Counter(
      double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["decks"] = decks;
}

void setup(BenchDeck& d, uint8_t type, uint8_t release) {
  d.fx->set_division(1.0f, 0);  // long spins: most of their time above real-time speed
  d.fx->set_params(0.7f, 0.6f);
  d.run(dsp::kMainRingLen + 1000);  // fill the capture, as after a few seconds of play
  d.type = type;
  d.release = release;
  d.keep_running();
}

void BM_Passthrough(benchmark::State& state) {
  BenchDeck d;
  setup(d, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(d.run(kBlock));
  set_counters(state, 1);
}
BENCHMARK(BM_Passthrough);

void BM_Type(benchmark::State& state) {
  BenchDeck d;
  setup(d, uint8_t(state.range(0)), 0);
  state.SetLabel(dsp::extended_fx_name(uint8_t(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(d.run(kBlock));
  set_counters(state, 1);
}
BENCHMARK(BM_Type)
    ->Arg(dsp::kFxEcho)
    ->Arg(dsp::kFxHallReverb)
    ->Arg(dsp::kFxDubEcho)
    ->Arg(dsp::kFxHelix)
    ->Arg(dsp::kFxRoll)
    ->Arg(dsp::kFxBackspin)
    ->Arg(dsp::kFxSlowDownSlices)
    ->Arg(dsp::kFxHalftimeSlices);

void BM_BackspinRelease(benchmark::State& state) {
  BenchDeck d;
  setup(d, 0, dsp::kReleaseBackspin);
  for (auto _ : state) benchmark::DoNotOptimize(d.run(kBlock));
  set_counters(state, 1);
}
BENCHMARK(BM_BackspinRelease);

// Everything at once on one deck: slices, colour space, riser and drop tone.
void BM_Everything(benchmark::State& state) {
  BenchDeck d;
  d.fx->set_colour(1, 0.7f);
  d.fx->set_merge(2, 0.6f);
  setup(d, dsp::kFxHalftimeSlices, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.run(kBlock));
    if (d.fx->boom_level < 1e-3f) d.fx->set_merge(2, -1.0f), d.fx->set_merge(2, 0.6f);
  }
  set_counters(state, 1);
}
BENCHMARK(BM_Everything);

// Four decks each running their heaviest effect: two spin-backs, the backspin release and the
// slow-down slices with a colour effect.
void BM_FourDecksHeaviest(benchmark::State& state) {
  BenchDeck decks[4];
  setup(decks[0], dsp::kFxBackspin, 0);
  setup(decks[1], dsp::kFxBackspin, 0);
  setup(decks[2], 0, dsp::kReleaseBackspin);
  decks[3].fx->set_colour(1, 0.7f);
  setup(decks[3], dsp::kFxSlowDownSlices, 0);
  for (auto _ : state) {
    for (auto& d : decks) benchmark::DoNotOptimize(d.run(kBlock));
  }
  set_counters(state, 4);
}
BENCHMARK(BM_FourDecksHeaviest);

void BM_SincRead(benchmark::State& state) {
  const auto& tables = dsp::RingSincTables::instance();
  dsp::FxRing ring;
  ring.allocate(dsp::kMainRingLen);
  const Programme& p = programme();
  for (uint64_t i = 0; i < dsp::kMainRingLen; ++i) ring.write(i, p.l[i & (kFrames - 1)], p.r[i & (kFrames - 1)]);
  const double speed = double(state.range(0)) / 4.0;
  double pos = 1000.37;
  for (auto _ : state) {
    float acc = 0.0f;
    for (size_t i = 0; i < kBlock; ++i) {
      acc += tables.sample_ring_stereo(ring, pos, speed).l;
      pos += speed;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetLabel("speed x" + std::to_string(speed));
  set_counters(state, 1);
}
BENCHMARK(BM_SincRead)->Arg(2)->Arg(4)->Arg(16);

}  // namespace
