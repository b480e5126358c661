// Offline render of a 10-track, one-hour timeline through the engine's mix graph, beside sox
// mixing the same ten files (sox -m). Both report how many times faster than real time they ran.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "timeline/arrangement.h"

namespace {

namespace fs = std::filesystem;
using kavrel::engine::timeline::TimelineArrangement;
using kavrel::engine::timeline::TimelineTrackBlock;

constexpr int kTracks = 10;
constexpr double kTrackSeconds = 390.0;  // 6.5 minutes each
constexpr double kSpacing = 360.0;       // 30-second overlaps: 9 × 360 + 390 = 3630 s in all

struct TimelineMaterial {
  fs::path dir;
  std::vector<std::string> files;
  TimelineArrangement arrangement;

  TimelineMaterial() {
    dir = fs::temp_directory_path() / ("kavrel-timeline-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    arrangement.project_name = "bench";
    arrangement.master_bpm = 124.0;
    for (int i = 0; i < kTracks; ++i) {
      const std::string path = (dir / ("t" + std::to_string(i) + ".wav")).string();
      // Pink noise under a tone, a little different per track, at 44.1 kHz stereo.
      kavrel::bench::run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                  std::to_string(kTrackSeconds), "pinknoise", "sine", std::to_string(110 + 20 * i),
                                  "vol", "0.3"});
      files.push_back(path);
      TimelineTrackBlock t;
      t.track_id = "t" + std::to_string(i);
      t.title = t.track_id;
      t.file_path = path;
      t.bpm = 120.0 + i;  // every block is stretched to the master tempo under key lock
      t.start_s = i * kSpacing;
      t.duration_s = kTrackSeconds;
      arrangement.tracks.push_back(std::move(t));
    }
  }
  ~TimelineMaterial() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TimelineMaterial& material() {
  static TimelineMaterial m;
  return m;
}

void BM_TimelineRenderHour(benchmark::State& state) {
  auto& m = material();
  const std::string out = (m.dir / "mix.wav").string();
  double seconds = 0;
  for (auto _ : state) {
    auto r = m.arrangement.render_offline_wav_with_bit_depth(out, 44100, 24, std::nullopt);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    seconds += r.value().duration_s;
  }
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

// sox mixes the same ten files, all from 0 (390 s of output from ten inputs).
void BM_SoxMixSameFiles(benchmark::State& state) {
  auto& m = material();
  std::vector<std::string> argv{"sox", "-m"};
  argv.insert(argv.end(), m.files.begin(), m.files.end());
  argv.insert(argv.end(), {"-b", "24", (m.dir / "sox-mix.wav").string()});
  double seconds = 0;
  for (auto _ : state) {
    if (kavrel::bench::run_program(argv) != 0) {
      state.SkipWithError("sox -m failed");
      return;
    }
    seconds += kTrackSeconds;
  }
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TimelineRenderHour)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SoxMixSameFiles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
