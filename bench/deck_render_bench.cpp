// Four playing decks through the whole deck render block (read at tempo 1.06 with key lock, tone
// split, channel strip with a moving EQ and filter, meters) per 512-frame block at 48 kHz, and
// the share of the real-time budget of one core that it takes ("rt_percent").
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decks/deck_transport.h"

namespace {

using namespace kavrel::engine;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;

std::shared_ptr<TrackAudioBuffer> music_track(unsigned seed, double rate) {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id("bench" + std::to_string(seed));
  t->sample_rate = rate;
  const auto n = static_cast<std::size_t>(rate * 120);
  t->mix.left.resize(n);
  t->mix.right.resize(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.1f, 0.1f);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / rate;
    const float tone = static_cast<float>(0.3 * std::sin(2 * M_PI * 110.0 * x) + 0.2 * std::sin(2 * M_PI * 1320.0 * x));
    t->mix.left[i] = tone + u(rng);
    t->mix.right[i] = tone + u(rng);
  }
  t->duration = static_cast<double>(n) / rate;
  t->bpm = 124.0;
  return t;
}

void BM_FourDecksKeyLock(benchmark::State& state) {
  auto overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::array<std::unique_ptr<DeckTransport>, 4> decks;
  for (std::uint8_t d = 0; d < 4; ++d) {
    decks[d] = std::make_unique<DeckTransport>(d, kRate, overflows);
    decks[d]->apply_track_swap(music_track(d + 1, static_cast<double>(state.range(1))));
    decks[d]->set_tempo(1.06);
    decks[d]->key_lock = true;
    decks[d]->resampling_quality = static_cast<std::uint8_t>(state.range(0));
    decks[d]->set_play_pause(true, 1.0);
  }
  std::vector<float> main_l(kBlock), main_r(kBlock), cue_l(kBlock), cue_r(kBlock);
  double now = 1.0;
  std::uint64_t blocks = 0;
  double busy = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::fill(main_l.begin(), main_l.end(), 0.0f);
    std::fill(main_r.begin(), main_r.end(), 0.0f);
    std::fill(cue_l.begin(), cue_l.end(), 0.0f);
    std::fill(cue_r.begin(), cue_r.end(), 0.0f);
    for (std::size_t d = 0; d < 4; ++d) {
      DeckTransport& k = *decks[d];
      // The DJ keeps turning the EQ and filter knobs.
      const double phase = static_cast<double>(blocks) * 0.01 + static_cast<double>(d);
      k.eq_low_db = static_cast<float>(-12.0 + 12.0 * std::sin(phase));
      k.eq_high_db = static_cast<float>(-6.0 + 6.0 * std::cos(phase * 0.7));
      k.filter = static_cast<float>(0.8 * std::sin(phase * 0.3));
      if (k.position_frames > 100.0 * k.track_rate) k.seek(1.0);
      k.render_block(kBlock, main_l, main_r, now, cue_l, cue_r);
    }
    benchmark::DoNotOptimize(main_l.data());
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    now += static_cast<double>(kBlock) / kRate;
    ++blocks;
  }
  const double budget = static_cast<double>(blocks) * static_cast<double>(kBlock) / kRate;
  state.counters["rt_percent"] = 100.0 * busy / budget;
  state.SetLabel(std::string(state.range(0) == 0 ? "128-tap sinc" : "48-tap sinc") + ", tracks at " +
                 std::to_string(state.range(1)) + " Hz");
}
// Quality 0 (128 taps) and 1 (48 taps); tracks at 44.1 kHz (reading slower than the source at
// tempo 1.06: table kernels) and at 48 kHz (reading faster: kernels computed per frame).
BENCHMARK(BM_FourDecksKeyLock)
    ->ArgsProduct({{0, 1}, {44100, 48000}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
