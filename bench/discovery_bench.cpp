// The tag scanner over 2,000 small files of every container it reads (goal: at least 2,000 files
// a second, warm), beside the engine's FFmpeg-based header probe on the same files.
// The files are the tag scanner tests' fixtures (made with sox, lame, flac, ffmpeg and mutagen),
// copied until there are 2,000.

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavrel/engine.h"
#include "library/discovery/audio_tag_scanner.h"
#include "run_program.h"

namespace fs = std::filesystem;
using namespace kavrel::app;

namespace {

constexpr int kFiles = 2000;
constexpr double kGoalFilesPerSecond = 2000;

struct Fixtures {
  fs::path dir;
  std::vector<std::string> paths;
  ~Fixtures() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const Fixtures& fixtures() {
  static Fixtures made = [] {
    Fixtures f;
    std::string pattern = (fs::temp_directory_path() / "kavrel-discovery-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the fixture folder");
    f.dir = pattern;
    const fs::path originals = f.dir / "originals";
    fs::create_directories(originals);
    if (kavrel::bench::run_program({"/usr/bin/python3", KAVREL_SOURCE_DIR "/app/tests/library/discovery/make_fixtures.py",
                                    originals.string()}) != 0)
      throw std::runtime_error("making the fixtures failed (sox, lame, flac, ffmpeg and python3-mutagen are needed)");
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(originals)) sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    for (int i = 0; i < kFiles; ++i) {
      const fs::path& source = sources[std::size_t(i) % sources.size()];
      const fs::path copy = f.dir / (std::to_string(i) + "_" + source.filename().string());
      fs::copy_file(source, copy);
      f.paths.push_back(copy.string());
    }
    return f;
  }();
  return made;
}

void BM_TagScannerProbe(benchmark::State& state) {
  const auto& files = fixtures().paths;
  std::vector<QString> paths;
  for (const auto& p : files) paths.push_back(QString::fromStdString(p));
  int found = 0;
  for (const QString& p : paths) found += AudioTagScanner::probeFile(p).durationS ? 1 : 0;  // warm the page cache
  for (auto _ : state) {
    for (const QString& p : paths) benchmark::DoNotOptimize(AudioTagScanner::probeFile(p));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(paths.size()));
  state.counters["files_per_s"] = benchmark::Counter(double(state.iterations()) * double(paths.size()), benchmark::Counter::kIsRate);
  state.counters["goal_files_per_s"] = kGoalFilesPerSecond;
  state.counters["with_duration"] = found;
}
BENCHMARK(BM_TagScannerProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineHeaderProbe(benchmark::State& state) {
  const auto& files = fixtures().paths;
  for (const auto& p : files) kavrel_engine_free_string(kavrel_engine_probe_audio_header_json(p.c_str()));
  for (auto _ : state) {
    for (const auto& p : files) {
      char* json = kavrel_engine_probe_audio_header_json(p.c_str());
      benchmark::DoNotOptimize(json);
      kavrel_engine_free_string(json);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(files.size()));
  state.counters["files_per_s"] = benchmark::Counter(double(state.iterations()) * double(files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineHeaderProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
