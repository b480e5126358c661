// Reading a catalog of 50,000 track entries into records and computing each record's cached
// facts, beside nlohmann parsing the same text alone, which every reading of the catalog pays as
// well, in alternation (goal: at most 1 s and at most 3 x the parse). And `kavrel-library load` of
// a 100,000-track catalog file beside `jq -c .` on the same file, whole processes in alternation,
// their processor time (medians; goal: at most 1.5 x jq).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/kavrel_track.h"
#include "run_program.h"

namespace {

constexpr int kEntries = 50000;
// Half as many again as needed to double the in-process catalog: the load benchmark writes its own
// text of this size, so changing it leaves the two parsing benchmarks alone.
constexpr int kLoadEntries = 100000;
constexpr double kGoalSeconds = 1.0;
constexpr double kGoalParseRatio = 3.0;
constexpr double kGoalJqRatio = 1.5;

// A catalog's track list: varied names, folders, genres, keys and versions, some entries with
// their sections and cue points stored and some without.
std::string catalogTextOf(int entries) {
  {
    // The lists repeat with periods of 7 and 5, so genre and key move together, as do version and
    // folder, and the whole pattern comes round every 35 entries. Entry 8 takes index 1 of the
    // first pair ("(17)Rock", "Am") and index 3 of the second (" (Someone Remix)", the Loops
    // folder).
    const char* genres[] = {"Tech House", "(17)Rock", "Melodic Techno", "Electronic|Deep House", "", "Dub Techno", "Pop"};
    const char* keys[] = {"8A", "Am", "12B", "F# minor", "", "1m", "Eb major"};
    const char* versions[] = {"", " (Extended Mix)", " (Radio Edit)", " (Someone Remix)", " (Dub) [Clean]"};
    const char* folders[] = {"/Users/dj/Music/", "/Users/dj/Music/Downloads/", "/Volumes/USB/Sets/",
                             "/Users/dj/Music/Samples/Loops/", "/Users/dj/Music/My Music/"};
    nlohmann::json tracks = nlohmann::json::array();
    // Everything is derived from the index, with no random source, so each run reads the same
    // text. Entry 14, for example, lasts 20 + 518 % 500 = 38 seconds.
    for (int i = 0; i < entries; ++i) {
      const std::string title = "Track " + std::to_string(i) + versions[i % 5];
      nlohmann::json t = {{"title", title},
                          {"artist", "Artist " + std::to_string(i % 997)},
                          {"genre", genres[i % 7]},
                          {"bpm", 110 + i % 40},
                          {"camelotKey", keys[i % 7]},
                          {"durationS", 20 + (i * 37) % 500},
                          {"assetPath", std::string(folders[i % 5]) + "Artist " + std::to_string(i % 997) + " - " + title + ".mp3"},
                          {"energy", (i % 100) / 100.0},
                          {"addedEpochMs", 1700000000000LL + i}};
      // Odd entries carry no id, so the reader also meets entries without one.
      if (i % 2 == 0) t["id"] = "t" + std::to_string(i);
      if (i % 3 == 0) {
        t["cuePointsS"] = {0, 7.5, 60};
        t["sections"] = {{{"label", "INTRO"}, {"startS", 0}, {"endS", 8}}, {{"label", "DROP"}, {"startS", 8}, {"endS", 120}}};
      }
      tracks.push_back(std::move(t));
    }
    return tracks.dump();
  }
}

const std::string& catalogText() {
  // Built on the first call and kept for the process. The benchmarks call this before their loops,
  // so building the text is not timed.
  static const std::string text = catalogTextOf(kEntries);
  return text;
}

// Takes a copy because sorting would reorder the caller's samples. Three samples give the one at
// index 1; an even count gives the upper of the middle two, and an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ReadCatalogWithFacts(benchmark::State& state) {
  const std::string& text = catalogText();
  std::size_t kept = 0;
  double slowest = 0;
  std::vector<double> reads, parses;
  for (auto _ : state) {
    // The reference parse has its own clock and stays out of the benchmark's reported time. It
    // runs in each iteration so that both figures come from the same stretch of machine load.
    state.PauseTiming();
    const auto parseStart = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
    parses.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - parseStart).count());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // The text is parsed again inside the measured span, so the ratio includes one parse: a goal
    // of 3 leaves about two parses' worth of time for the records and their facts.
    const nlohmann::json entries = nlohmann::json::parse(text);
    std::vector<kavrel::app::KavrelTrack> tracks;
    tracks.reserve(entries.size());
    for (const nlohmann::json& entry : entries) {
      // Entries that yield no record are left out, so the tracks counter can be lower than
      // kEntries. The facts are computed before the move, while the record still holds its data.
      if (auto track = kavrel::app::KavrelTrack::fromJson(entry)) {
        (void)kavrel::app::TrackMetaCache::of(*track);
        tracks.push_back(std::move(*track));
      }
    }
    kept = tracks.size();
    benchmark::DoNotOptimize(tracks.data());
    reads.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    slowest = std::max(slowest, reads.back());
  }
  // The floor keeps the division defined when there is no parse sample. Medians of 0.6 s and 0.25
  // s give a ratio of 2.4.
  const double ratio = median(reads) / std::max(median(parses), 1e-9);
  state.counters["tracks"] = double(kept);
  state.counters["slowest_s"] = slowest;
  state.counters["parse_s"] = median(parses);
  state.counters["goal_s"] = kGoalSeconds;
  char label[128];
  // The seconds goal is judged on the slowest read, the ratio goal on the medians; both must hold.
  std::snprintf(label, sizeof label, "goal: <= %.0f s, <= %.0f x the parse: %.2f s, %.1fx, %s", kGoalSeconds, kGoalParseRatio,
                slowest, ratio, slowest <= kGoalSeconds && ratio <= kGoalParseRatio ? "goal met" : "goal missed");
  state.SetLabel(label);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReadCatalogWithFacts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseCatalogOnly(benchmark::State& state) {
  const std::string& text = catalogText();
  for (auto _ : state) {
    nlohmann::json entries = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ParseCatalogOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The processor time of the children that ended since the last call, in seconds.
double childrenCpuSeconds() {
  // Kept between calls so that each call returns only the difference. The first call returns all
  // the children's time so far.
  static double last = 0;
  rusage u{};
  // The system counts a child here only once it has ended and been waited for.
  getrusage(RUSAGE_CHILDREN, &u);
  const double now = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  const double spent = now - last;
  last = now;
  return spent;
}

void BM_LoadCommandAgainstJq(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time in separate folders.
  const fs::path dir = fs::temp_directory_path() / ("kavrel-records-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path catalog = dir / "library_catalog.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before either program opens it.
  std::ofstream(catalog, std::ios::binary) << R"({"version":1,"catalogSchemaVersion":2,"tracks":)" << catalogTextOf(kLoadEntries)
                                           << R"(,"ratings":{},"watchedFolders":[],"smartCrates":[],"playlists":[]})";
  const std::vector<std::string> ours{std::string(KAVREL_BIN_DIR) + "/kavrel-library", "load", "--catalog", catalog.string()};
  const std::vector<std::string> theirs{"jq", "-c", ".", catalog.string()};
  std::vector<double> a, b;
  for (auto _ : state) {
    // The result is dropped: this call only moves the starting point, so earlier children are not
    // charged to the load.
    childrenCpuSeconds();
    if (kavrel::bench::run_program(ours) != 0) {
      state.SkipWithError("kavrel-library load failed");
      // Leaves the loop rather than the function, so the folder is still removed below.
      break;
    }
    // Must come before jq starts: it takes the load's time and sets the starting point for jq's.
    a.push_back(childrenCpuSeconds());
    if (kavrel::bench::run_program(theirs) != 0) {
      state.SkipWithError("jq is not installed or failed");
      break;
    }
    b.push_back(childrenCpuSeconds());
  }
  // With an error code, a failed removal does not throw and the results are still reported.
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double ratio = median(a) / std::max(median(b), 1e-9);
  state.counters["load_cpu_s"] = median(a);
  state.counters["jq_cpu_s"] = median(b);
  char label[128];
  std::snprintf(label, sizeof label, "goal: <= %.1f x jq -c . (100,000 tracks, whole process): %.2fx, %s", kGoalJqRatio, ratio,
                ratio <= kGoalJqRatio ? "goal met" : "goal missed");
  state.SetLabel(label);
}
// The reported time spans both programs in turn; the separate figures are in the counters.
BENCHMARK(BM_LoadCommandAgainstJq)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
