// Set-planning foundations for a full 5,000-track request: grading, crate arrays, brief and
// score context, beside reading the same request (the floor of touching every track once).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "contracts/ai_plan.h"
#include "contracts/json/reader.h"
#include "set_plan/brief.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/grading.h"
#include "set_plan/score_context.h"

namespace {

using namespace kavrel::engine::set_plan;
using kavrel::contracts::SetPlanRequest;

// The ten entries match the `i % 10` that picks a genre in request_text, so a name added here is
// used only if that modulus changes too. The mix of slashes, parentheses, an ampersand, non-ASCII
// text and "N/A" gives grading more than plain genre names to read.
const char* const kGenres[] = {"Tech House", "Melodic House & Techno", "Afro House",
                               "Deep House Vibes", "Techno (Peak Time / Driving)", "Disco",
                               "Hip-Hop", "Ελληνική Ποπ", "N/A", "Drum & Bass"};

// Every field is computed from the track index, so a given count yields the same request on each
// run and timings stay comparable.
std::string request_text(int tracks) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < tracks; ++i) {
    // The integer division gives three neighbouring tracks the same song number while the leading
    // number differs: tracks 3, 4 and 5 become "3 Song Number 1", "4 Song Number 1" and "5 Song
    // Number 1".
    list.push_back({{"id", "track-" + std::to_string(i)},
                    {"uri", "file:///music/" + std::to_string(i) + ".flac"},
                    {"title", std::to_string(i % 99) + " Song Number " + std::to_string(i / 3) +
                                  " (Extended Mix)"},
                    {"artist", "Artist " + std::to_string(i % 700) + " feat. Guest " +
                                   std::to_string(i % 13)},
                    {"genre", kGenres[i % 10]},
                    {"durationS", 180.0 + i % 240},
                    {"bpm", 118.0 + (i % 160) * 0.1},
                    {"camelot", std::to_string(1 + i % 12) + (i % 2 ? "A" : "B")},
                    {"energy", (i % 100) / 100.0},
                    {"rating", i % 6},
                    {"analysed", i % 3 != 0},
                    {"keyConfidence", 0.8},
                    {"energyConfidence", 0.7},
                    {"vocal", {{"class", "vocal"}, {"confidence", 0.75}}},
                    {"popularityTier", i % 4}});
  }
  // Empty lists are spelled json::array() because bare braces would not produce a JSON array. The
  // phase shares are relative weights that add up to 3.25, not to 1.
  nlohmann::json r = {{"schemaVersion", 1},
                      {"tracks", list},
                      {"startTrackId", nullptr},
                      {"exclude", nlohmann::json::array()},
                      {"prompt", "peak time techno, riding the waves, no vocals"},
                      {"targetMinutes", 360},
                      {"style", "club"},
                      {"pace", "club"},
                      {"seed", 7},
                      {"arcStartSecond", 0},
                      {"moods", {"driving", "dark"}},
                      {"phases", {{{"kind", "warm_up"}, {"share", 1.0}},
                                  {{"kind", "peak_time"}, {"share", 1.5}},
                                  {{"kind", "closing_descent"}, {"share", 0.75}}}},
                      {"curation", "deep_crate"},
                      {"surprise", 0.25},
                      {"harmony", {{"keyStyle", "balanced"}, {"keyPriority", 0.5}, {"bpmTolerance", 6}}},
                      {"occasion", nullptr},
                      {"clockStartHour", 20}};
  return r.dump();
}

// Built on the first call and kept for the whole process, so the benchmarks share one 5,000-track
// text.
const std::string& text() {
  static const std::string t = request_text(5000);
  return t;
}

const SetPlanRequest& request() {
  // The result is dereferenced directly, so any change to request_text has to keep the text
  // readable by deserialize.
  static const SetPlanRequest r = *SetPlanRequest::deserialize(text());
  return r;
}

// Keeps only the row of each grading result, in the order of the request's tracks.
std::vector<CrateRow> rows() {
  std::vector<CrateRow> out;
  for (const auto& t : request().tracks) out.push_back(grade_track(t).row);
  return out;
}

void BM_DeserializeRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SetPlanRequest::deserialize(text()));
}
BENCHMARK(BM_DeserializeRequest)->Unit(benchmark::kMillisecond);

void BM_GradeTracks(benchmark::State& state) {
  // One iteration grades the whole request, so a reported 5 ms would mean 1 µs per track.
  for (auto _ : state)
    for (const auto& t : request().tracks) benchmark::DoNotOptimize(grade_track(t));
}
BENCHMARK(BM_GradeTracks)->Unit(benchmark::kMillisecond);

void BM_CrateArrays(benchmark::State& state) {
  // Graded before the loop, so the timing covers only turning rows into arrays.
  const auto graded = rows();
  for (auto _ : state) benchmark::DoNotOptimize(CrateArrays::from_rows(graded));
}
BENCHMARK(BM_CrateArrays)->Unit(benchmark::kMillisecond);

void BM_Brief(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(brief_from_request(request()));
}
BENCHMARK(BM_Brief)->Unit(benchmark::kMillisecond);

void BM_ScoreContext(benchmark::State& state) {
  // Crate and brief are prepared once outside the loop; each iteration then builds a new context
  // from the same inputs and seed.
  const CrateArrays crate = CrateArrays::from_rows(rows());
  const PlanBrief brief = brief_from_request(request());
  for (auto _ : state)
    benchmark::DoNotOptimize(
        ScoreContext::make(brief, brief.lane_policy, crate, request().seed, ScoreConfig{}));
}
BENCHMARK(BM_ScoreContext)->Unit(benchmark::kMillisecond);

}  // namespace
