// The whole render graph through the device render path, one 512-frame block at a time: four
// playing decks at tempo 1.06 with key lock, EQ and filter moving every block, crossfader and
// master chain, with tracks at 44.1 and 48 kHz; and the idle graph of four loaded, stopped decks,
// with their silent blocks taken in one step and, for comparison, sample by sample (goal: 0.5 %
// of a core); and the idle booth: two of the four decks loaded and stopped, the AI layer switched
// on with no beat clock to follow, nothing playing.
// Reports the mean share of one core's real-time budget ("rt_percent") and the 50th and 99th
// percentile and worst block as shares of the block's deadline, beside the goals: the four
// key-locked decks at most 10 % of a core with p99 at most 25 % of the deadline (goal_rt,
// goal_p99), the idle graph at most 0.5 %. On a shared machine the wall-clock blocks include
// time the thread waited for the core; cpu_rt_percent and cpu_p99_percent give the same figures
// from the thread's own CPU time.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "core/offline_driver.h"
#include "core/rt_records.h"
#include "dsp/silent_blocks.h"
#include "io/audio_writers.h"

namespace {

using namespace kavrel::engine;

constexpr std::uint32_t kBlock = 512;
constexpr double kEngineRate = 48000;

// The folder of the generated tracks, removed with everything in it when the program ends.
struct TrackFolder {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kavrel-graph-bench-" + std::to_string(::getpid()));
  ~TrackFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A minute of stereo music-like material (two tones, a kick every beat, noise) at `rate`.
const std::string& track_file(std::uint32_t rate, unsigned seed) {
  static std::vector<std::pair<std::uint64_t, std::string>> made;
  static const TrackFolder folder;
  const std::uint64_t key = std::uint64_t{rate} << 8 | seed;
  for (const auto& [k, path] : made)
    if (k == key) return path;
  const auto& dir = folder.dir;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / ("t" + std::to_string(rate) + "_" + std::to_string(seed) + ".wav")).string();
  const std::size_t n = static_cast<std::size_t>(rate) * 60;
  std::vector<float> l(n), r(n);
  std::uint32_t noise = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 60.0 / 124.0);
    const double kick = 0.5 * std::exp(-beat * 30.0) * std::sin(2 * std::numbers::pi * 55.0 * beat);
    noise = noise * 1664525u + 1013904223u;
    const double hiss = 0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
    l[i] = static_cast<float>(kick + 0.2 * std::sin(2 * std::numbers::pi * (220.0 + seed) * t) + hiss);
    r[i] = static_cast<float>(kick + 0.2 * std::sin(2 * std::numbers::pi * (330.0 + seed) * t) - hiss);
  }
  if (!io::write_wav_16_or_24(path, rate, l, r, 24).ok()) std::abort();
  made.emplace_back(key, path);
  return made.back().second;
}

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct BlockTimes {
  std::vector<double> seconds, cpu_seconds;
  double mean_pct = 0, p99_pct = 0;
  std::chrono::steady_clock::time_point wall0;
  double cpu0 = 0;
  void begin() {
    cpu0 = thread_cpu_s();
    wall0 = std::chrono::steady_clock::now();
  }
  void end() {
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
    cpu_seconds.push_back(thread_cpu_s() - cpu0);
  }
  void report(benchmark::State& state) {
    if (seconds.empty()) return;
    const double deadline = kBlock / kEngineRate;
    const auto mean_and_p99 = [&](std::vector<double>& v) {
      double total = 0;
      for (double s : v) total += s;
      std::sort(v.begin(), v.end());
      return std::pair{100.0 * total / (deadline * static_cast<double>(v.size())),
                       100.0 * v[std::min(v.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(v.size())))] /
                           deadline};
    };
    std::tie(mean_pct, p99_pct) = mean_and_p99(seconds);
    const auto [cpu_mean, cpu_p99] = mean_and_p99(cpu_seconds);
    state.counters["rt_percent"] = mean_pct;
    state.counters["p50_percent"] = 100.0 * seconds[seconds.size() / 2] / deadline;
    state.counters["p99_percent"] = p99_pct;
    state.counters["worst_percent"] = 100.0 * seconds.back() / deadline;
    state.counters["cpu_rt_percent"] = cpu_mean;
    state.counters["cpu_p99_percent"] = cpu_p99;
  }
};

// Loads the four decks (hints given, so no analysis runs) and renders a block so the loads land.
bool load_decks(OfflineDriver& driver, std::uint32_t track_rate) {
  AudioEngine& e = driver.engine();
  for (std::uint8_t d = 0; d < 4; ++d) {
    const LoadHints hints{124.0, 0.0, kavrel::contracts::CamelotKey{8, kavrel::contracts::CamelotMode::A}};
    if (!e.load_track_with_meta(d, "bench" + std::to_string(d), track_file(track_rate, d), hints).empty()) return false;
  }
  return driver.render_block();
}

// Times one block per iteration with nothing pushed between blocks, and reports the figures.
BlockTimes time_plain_blocks(benchmark::State& state, OfflineDriver& driver) {
  BlockTimes times;
  times.seconds.reserve(1 << 16);
  times.cpu_seconds.reserve(1 << 16);
  for (auto _ : state) {
    times.begin();
    driver.render_block();
    times.end();
    (void)driver.engine().poll_frame();
  }
  times.report(state);
  return times;
}

void BM_GraphFourDecksKeyLock(benchmark::State& state) {
  const auto track_rate = static_cast<std::uint32_t>(state.range(0));
  OfflineDriver driver(kEngineRate, kBlock);
  if (!driver.start().ok() || !load_decks(driver, track_rate)) {
    state.SkipWithError("engine did not start or a deck did not load");
    return;
  }
  AudioEngine& e = driver.engine();
  for (std::uint8_t d = 0; d < 4; ++d) {
    e.push_rt_command(rt::set_tempo(d, 1.06));
    e.push_rt_command(RtAudioCommand::for_deck(RtKind::SetKeyLock, d).put<std::uint8_t>(9, 1));
    e.push_rt_command(rt::play_pause(d, true));
  }
  e.push_rt_command(rt::set_crossfader(0.3f));
  BlockTimes times;
  times.seconds.reserve(1 << 16);
  times.cpu_seconds.reserve(1 << 16);
  std::uint64_t block = 0;
  for (auto _ : state) {
    // The DJ keeps turning the EQ and filter knobs; the decks go back before their ends.
    for (std::uint8_t d = 0; d < 4; ++d) {
      const double phase = static_cast<double>(block) * 0.01 + d;
      e.push_rt_command(rt::set_eq(d, static_cast<float>(-6.0 + 6.0 * std::cos(phase * 0.7)), 0.0f,
                                   static_cast<float>(-12.0 + 12.0 * std::sin(phase))));
      e.push_rt_command(rt::set_filter(d, static_cast<float>(0.8 * std::sin(phase * 0.3))));
      if (block % 4000 == 3999) e.push_rt_command(rt::seek(d, 1.0));
    }
    times.begin();
    driver.render_block();
    times.end();
    (void)e.poll_frame();
    ++block;
  }
  times.report(state);
  state.counters["goal_rt"] = 10.0;
  state.counters["goal_p99"] = 25.0;
  const bool met = times.mean_pct <= 10.0 && times.p99_pct <= 25.0;
  state.SetLabel("tracks at " + std::to_string(track_rate) + " Hz: " + (met ? "goal met" : "goal missed"));
}
BENCHMARK(BM_GraphFourDecksKeyLock)->Arg(44100)->Arg(48000)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

void BM_GraphIdleFourStoppedDecks(benchmark::State& state) {
  const bool shortcuts = state.range(0) != 0;
  dsp::set_silent_block_shortcuts(shortcuts);
  OfflineDriver driver(kEngineRate, kBlock);
  if (!driver.start().ok() || !load_decks(driver, 48000)) {
    state.SkipWithError("engine did not start or a deck did not load");
    return;
  }
  const BlockTimes times = time_plain_blocks(state, driver);
  dsp::set_silent_block_shortcuts(true);
  state.counters["goal_rt"] = 0.5;
  state.SetLabel(shortcuts ? std::string("silent blocks in one step: ") + (times.mean_pct <= 0.5 ? "goal met" : "goal missed")
                           : "sample by sample");
}
BENCHMARK(BM_GraphIdleFourStoppedDecks)->Arg(1)->Arg(0)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

void BM_GraphIdleBooth(benchmark::State& state) {
  OfflineDriver driver(kEngineRate, kBlock);
  if (!driver.start().ok()) {
    state.SkipWithError("engine did not start");
    return;
  }
  AudioEngine& e = driver.engine();
  for (std::uint8_t d = 0; d < 2; ++d) {
    const LoadHints hints{124.0, 0.0, kavrel::contracts::CamelotKey{8, kavrel::contracts::CamelotMode::A}};
    if (!e.load_track_with_meta(d, "bench" + std::to_string(d), track_file(48000, d), hints).empty()) {
      state.SkipWithError("a deck did not load");
      return;
    }
  }
  // All five layers at the middle level and 0 dB; with no deck playing there is no beat clock.
  e.push_rt_command(RtAudioCommand::of(RtKind::SetAiLayerState)
                        .put<std::uint8_t>(8, 0x1F)
                        .put<float>(12, 0.0f)
                        .put<std::uint8_t>(16, 2));
  // Past the first blocks, where the layer's level is still falling.
  for (int i = 0; i < 200; ++i) {
    driver.render_block();
    (void)e.poll_frame();
  }
  time_plain_blocks(state, driver);
}
BENCHMARK(BM_GraphIdleBooth)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace
