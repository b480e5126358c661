// The tag scanner over 2,000 small files of every container it reads (goal: at least 2,000 files
// a second, warm), beside the engine's FFmpeg-based header probe on the same files; and the
// discovery walk over a music tree of the same files (20 artist folders of 100 songs, below the
// test music root, where the library's folder rules take them) beside `find -type f` over it.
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
#include "library/discovery/library_discovery_engine.h"
#include "run_program.h"

namespace fs = std::filesystem;
using namespace kavrel::app;

namespace {

// Both walk benchmarks divide by this constant to get files_per_s, while the two probes use the
// size of the path list. fixtures() makes exactly this many copies, so the two stay equal as long
// as the copy loop is bounded by it.
constexpr int kFiles = 2000;
constexpr double kGoalFilesPerSecond = 2000;

// Owns the temporary folder and everything in it, and deletes the folder when destroyed. The paths
// list holds only the numbered copies, not the originals they were made from.
struct Fixtures {
  fs::path dir;
  std::vector<std::string> paths;
  ~Fixtures() {
    std::error_code ec;
    // dir is still empty when the folder could not be made, and then there is nothing to remove.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Builds the files on the first call and keeps them for the rest of the process, so repeated runs
// of a benchmark share one set. The benchmarks call it before their timed loop, which keeps the
// building out of the results. If building throws, the folder made so far is removed during
// unwinding and the next call tries again.
const Fixtures& fixtures() {
  static Fixtures made = [] {
    Fixtures f;
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    // Afterwards it holds the real folder name.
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
    // A directory iterator gives no fixed order. Sorting ties each copy number to the same
    // original on every run.
    std::sort(sources.begin(), sources.end());
    for (int i = 0; i < kFiles; ++i) {
      // Originals are taken in rotation: with 12 of them, copy 25 comes from original 1. The
      // number in front of the name keeps copies of one original apart, since copy_file fails on
      // an existing target.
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
  // The paths are converted before timing starts, so the probe is not charged for building
  // QStrings.
  std::vector<QString> paths;
  for (const auto& p : files) paths.push_back(QString::fromStdString(p));
  int found = 0;
  // This untimed pass also counts the files for which a duration was found, reported as
  // with_duration. A fast result with a low count would mean that files were given up on rather
  // than read.
  for (const QString& p : paths) found += AudioTagScanner::probeFile(p).durationS ? 1 : 0;  // warm the page cache
  for (auto _ : state) {
    for (const QString& p : paths) benchmark::DoNotOptimize(AudioTagScanner::probeFile(p));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(paths.size()));
  // kIsRate divides by elapsed time, which is wall time because of UseRealTime. Ten iterations
  // over 2,000 files in 5 s give 4,000 files a second.
  state.counters["files_per_s"] = benchmark::Counter(double(state.iterations()) * double(paths.size()), benchmark::Counter::kIsRate);
  state.counters["goal_files_per_s"] = kGoalFilesPerSecond;
  state.counters["with_duration"] = found;
}
BENCHMARK(BM_TagScannerProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineHeaderProbe(benchmark::State& state) {
  const auto& files = fixtures().paths;
  // One untimed pass warms the page cache here too, so both probes start on equal terms. Each
  // returned string must go back through the engine's own free function.
  for (const auto& p : files) kavrel_engine_free_string(kavrel_engine_probe_audio_header_json(p.c_str()));
  for (auto _ : state) {
    for (const auto& p : files) {
      char* json = kavrel_engine_probe_audio_header_json(p.c_str());
      benchmark::DoNotOptimize(json);
      // Freeing is inside the timed loop, so the result includes the cost of handing the JSON
      // across the C interface and releasing it.
      kavrel_engine_free_string(json);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(files.size()));
  state.counters["files_per_s"] = benchmark::Counter(double(state.iterations()) * double(files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineHeaderProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The music tree: "Artist NN/Artist NN - Song MMM.<ext>" below the test music root
// (KAVREL_TEST_MUSIC_ROOT, else /var/lib/kavreldj-tests).
struct MusicTree {
  fs::path root;
  ~MusicTree() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// Built once like the fixtures and from their copies, so the first call may also have to generate
// those.
const MusicTree& musicTree() {
  static MusicTree made = [] {
    MusicTree tree;
    const char* base = std::getenv("KAVREL_TEST_MUSIC_ROOT");
    // A variable that is set but empty counts as unset and gives the default folder.
    std::string pattern = std::string(base && *base ? base : "/var/lib/kavreldj-tests") + "/walk-bench-XXXXXX";
    // mkdtemp creates only the last path component, so the base folder has to exist first.
    fs::create_directories(fs::path(pattern).parent_path());
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the music tree folder");
    tree.root = pattern;
    const std::vector<std::string>& files = fixtures().paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The remainder spreads the files evenly, 2,000 over 20 folders. File 41 becomes "Artist
      // 1/Artist 1 - Song 41" plus its own extension, and the running index keeps the names
      // unique.
      const std::string artist = "Artist " + std::to_string(i % 20);
      const fs::path folder = tree.root / artist;
      fs::create_directories(folder);
      fs::copy_file(files[i], folder / (artist + " - Song " + std::to_string(i) + fs::path(files[i]).extension().string()));
    }
    return tree;
  }();
  return made;
}

void BM_DiscoveryWalk(benchmark::State& state) {
  const MusicTree& tree = musicTree();
  DiscoveryRequest request;
  request.explicitRoots = QStringList{QString::fromStdString(tree.root.string())};
  std::size_t found = 0;
  for (auto _ : state) {
    const LibraryDiscoveryScanResult result = LibraryDiscoveryEngine::discoverMusic(request);
    found = result.entries.size();
    benchmark::DoNotOptimize(found);
  }
  // This is the entry count of the last walk. The rate below is based on the files present, not on
  // those returned, so this counter is what shows whether the walk took them all.
  state.counters["entries"] = double(found);
  state.counters["files_per_s"] = benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscoveryWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindTypeF(benchmark::State& state) {
  const MusicTree& tree = musicTree();
  for (auto _ : state) {
    // Each iteration starts a new process, so the time includes launching find as well as its
    // walk.
    if (kavrel::bench::run_program({"find", tree.root.string(), "-type", "f"}) != 0) state.SkipWithError("find failed");
  }
  state.counters["files_per_s"] = benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
