// Reading a catalog of 50,000 track entries into records and computing each record's cached
// facts (goal: 2 s for the whole catalog), beside nlohmann parsing the same text alone, which
// every reading of the catalog pays as well.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/kavrel_track.h"

namespace {

constexpr int kEntries = 50000;
constexpr double kGoalSeconds = 2.0;

// A catalog's track list: varied names, folders, genres, keys and versions, some entries with
// their sections and cue points stored and some without.
const std::string& catalogText() {
  static const std::string text = [] {
    const char* genres[] = {"Tech House", "(17)Rock", "Melodic Techno", "Electronic|Deep House", "", "Dub Techno", "Pop"};
    const char* keys[] = {"8A", "Am", "12B", "F# minor", "", "1m", "Eb major"};
    const char* versions[] = {"", " (Extended Mix)", " (Radio Edit)", " (Someone Remix)", " (Dub) [Clean]"};
    const char* folders[] = {"/Users/dj/Music/", "/Users/dj/Music/Downloads/", "/Volumes/USB/Sets/",
                             "/Users/dj/Music/Samples/Loops/", "/Users/dj/Music/My Music/"};
    nlohmann::json tracks = nlohmann::json::array();
    for (int i = 0; i < kEntries; ++i) {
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
      if (i % 2 == 0) t["id"] = "t" + std::to_string(i);
      if (i % 3 == 0) {
        t["cuePointsS"] = {0, 7.5, 60};
        t["sections"] = {{{"label", "INTRO"}, {"startS", 0}, {"endS", 8}}, {{"label", "DROP"}, {"startS", 8}, {"endS", 120}}};
      }
      tracks.push_back(std::move(t));
    }
    return tracks.dump();
  }();
  return text;
}

void BM_ReadCatalogWithFacts(benchmark::State& state) {
  const std::string& text = catalogText();
  std::size_t kept = 0;
  double slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const nlohmann::json entries = nlohmann::json::parse(text);
    std::vector<kavrel::app::KavrelTrack> tracks;
    tracks.reserve(entries.size());
    for (const nlohmann::json& entry : entries) {
      if (auto track = kavrel::app::KavrelTrack::fromJson(entry)) {
        (void)kavrel::app::TrackMetaCache::of(*track);
        tracks.push_back(std::move(*track));
      }
    }
    kept = tracks.size();
    benchmark::DoNotOptimize(tracks.data());
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["tracks"] = double(kept);
  state.counters["slowest_s"] = slowest;
  state.counters["goal_s"] = kGoalSeconds;
  state.SetLabel(slowest <= kGoalSeconds ? "goal met" : "goal missed");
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

}  // namespace
