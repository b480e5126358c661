// Whole set plans of 720 minutes from 200, 2,000 and 5,000 tracks through the planner, beside a
// naive greedy planner over the same tracks (nearest tempo, then the nearer Camelot key): the
// floor of looking at every remaining track once per placed track.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "contracts/ai_plan.h"
#include "contracts/camelot.h"
#include "kavrel/engine.h"
#include "set_plan/planner.h"

namespace {

using kavrel::contracts::SetPlanRequest;

// Eight entries, matching the `i % 8` in director_request_text.
const char* const kDirectorGenres[] = {"Tech House", "House", "Deep House", "Techno", "Melodic House",
                                       "Disco", "Afro House", "Progressive House"};

std::string director_request_text(int tracks) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < tracks; ++i) {
    // 7919 shares no factor with 1000, so u takes 1,000 different values before it repeats. Track
    // 1 gets 0.919, hence 383.8 s and about 129.03 BPM. Duration and tempo both come from u, so
    // faster tracks are also longer.
    const double u = static_cast<double>((i * 7919) % 1000) / 1000.0;
    list.push_back({{"id", "track-" + std::to_string(i)},
                    {"uri", "file:///music/" + std::to_string(i) + ".flac"},
                    {"title", "Song " + std::to_string(i)},
                    {"artist", "Artist " + std::to_string(i % 700)},
                    {"genre", kDirectorGenres[i % 8]},
                    {"durationS", 200.0 + 200.0 * u},
                    {"bpm", 118.0 + 12.0 * u},
                    {"camelot", std::to_string(1 + (i * 5) % 12) + (i % 3 ? "A" : "B")},
                    {"energy", 0.2 + 0.75 * ((i * 31) % 100) / 100.0},
                    {"rating", i % 6},
                    {"analysed", true},
                    {"keyConfidence", 0.8},
                    {"energyConfidence", 0.7}});
  }
  nlohmann::json r = {{"schemaVersion", 1},       {"tracks", list},
                      {"exclude", nlohmann::json::array()},
                      {"prompt", "all night long: deep house into peak techno"},
                      {"targetMinutes", 720},     {"style", "club"},
                      {"pace", "club"},           {"seed", 7},
                      {"arcStartSecond", 0},      {"moods", nlohmann::json::array()},
                      {"phases", nlohmann::json::array()},
                      {"curation", "deep_crate"}, {"surprise", 0.25},
                      {"harmony", {{"keyStyle", "balanced"}, {"keyPriority", 0.5}, {"bpmTolerance", 4}}}};
  return r.dump();
}

// Dereferences the parse result unchecked, so the generated text must stay a valid request.
SetPlanRequest director_request(int tracks) { return *SetPlanRequest::deserialize(director_request_text(tracks)); }

void BM_PlanSet(benchmark::State& state) {
  // Parsed outside the loop; BM_PlanSetExport is the one that includes the JSON work.
  const SetPlanRequest request = director_request(static_cast<int>(state.range(0)));
  std::size_t placed = 0;
  for (auto _ : state) {
    auto plan = kavrel::engine::set_plan::plan(request);
    // A plan that fails counts as 0 placed tracks, so the counter reveals a run that timed
    // failures.
    placed = plan ? plan->planned_order.size() : 0;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["placed"] = static_cast<double>(placed);
}
BENCHMARK(BM_PlanSet)->Arg(200)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same plans through the C export: JSON read, planned and written.
void BM_PlanSetExport(benchmark::State& state) {
  const std::string text = director_request_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    char* answer = kavrel_engine_ai_plan_set_v2_json(text.c_str());
    benchmark::DoNotOptimize(answer);
    // The returned string has to be released through the engine's own function on every iteration,
    // and that release is part of the measured time.
    kavrel_engine_free_string(answer);
  }
}
BENCHMARK(BM_PlanSetExport)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond);

// Nearest tempo first, then the nearer key on the wheel, until the set is full.
void BM_NaiveGreedy(benchmark::State& state) {
  const SetPlanRequest request = director_request(static_cast<int>(state.range(0)));
  struct Row {
    double bpm;
    double duration;
    int number;
  };
  std::vector<Row> rows;
  for (const auto& t : request.tracks) {
    const auto key = kavrel::contracts::CamelotKey::parse(t.camelot.value_or(""));
    // A missing or unparsable key becomes number 0. The A or B letter is dropped, so 8A and 8B
    // count as the same key here.
    rows.push_back({t.bpm.value_or(0.0), t.duration_s, key ? static_cast<int>(key->number) : 0});
  }
  const double length_s = static_cast<double>(request.target_minutes) * 60.0;
  std::size_t placed = 0;
  for (auto _ : state) {
    // Cleared for each iteration, so every pass plans a full set from the first track.
    std::vector<bool> used(rows.size(), false);
    std::size_t last = 0;
    used[0] = true;
    // A track adds at most 300 s to the set, so filling 720 minutes (43,200 s) takes at least 144
    // tracks.
    double position = std::min(rows[0].duration, 300.0);
    placed = 1;
    // The second condition guarantees that an unused track remains, so the scan below always finds
    // a valid `best`.
    while (position < length_s && placed < rows.size()) {
      std::size_t best = rows.size();
      double best_gap = 0.0;
      int best_keys = 0;
      for (std::size_t c = 0; c < rows.size(); ++c) {
        if (used[c]) continue;
        const double gap = std::fabs(rows[c].bpm - rows[last].bpm);
        const int step = std::abs(rows[c].number - rows[last].number) % 12;
        // Takes the shorter way round the wheel: from 12 to 1 the step is 11, and min(11, 1) gives
        // 1.
        const int keys = std::min(step, 12 - step);
        // `rows.size()` means nothing is chosen yet. Tracks 1,000 apart have identical tempos, so
        // the key distance decides between them; on a full tie the lower index stays.
        if (best == rows.size() || gap < best_gap || (gap == best_gap && keys < best_keys)) {
          best = c;
          best_gap = gap;
          best_keys = keys;
        }
      }
      used[best] = true;
      last = best;
      position += std::min(rows[best].duration, 300.0);
      ++placed;
    }
    benchmark::DoNotOptimize(last);
  }
  state.counters["placed"] = static_cast<double>(placed);
}
BENCHMARK(BM_NaiveGreedy)->Arg(200)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
