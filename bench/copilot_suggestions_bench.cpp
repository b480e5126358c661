// The co-pilot's next-track ranking over 10,000 and 50,000 generated tracks with the real
// transition brain: a recomputation (goal: within 8 ms at 10,000 tracks) and a cached answer
// (goal: under 10 µs), beside a plain partial sort of as many precomputed scores.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "copilot_bench_rig.h"

using namespace kavrel::app;

namespace {

constexpr double kMissGoalMs = 8.0;
constexpr double kHitGoalUs = 10.0;

using Setup = bench::CoPilotBenchSetup;

void BM_SuggestionsMiss(benchmark::State& state) {
  Setup setup(int(state.range(0)));
  AssistanceCoPilotService& s = setup.service();
  benchmark::DoNotOptimize(s.computeSuggestions());  // each track's facts are computed once, here
  for (auto _ : state) {
    s.shuffleSuggestions();  // a new seed: the cache misses
    benchmark::DoNotOptimize(s.computeSuggestions());
  }
  state.counters["goal_ms"] = state.range(0) == 10000 ? kMissGoalMs : 0;
}
BENCHMARK(BM_SuggestionsMiss)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SuggestionsHit(benchmark::State& state) {
  Setup setup(10000);
  AssistanceCoPilotService& s = setup.service();
  benchmark::DoNotOptimize(s.computeSuggestions());
  for (auto _ : state) benchmark::DoNotOptimize(s.computeSuggestions());
  state.counters["goal_us"] = kHitGoalUs;
}
BENCHMARK(BM_SuggestionsHit)->Unit(benchmark::kMicrosecond);

// The floor: ranking as many precomputed scores, the best ten first.
void BM_PartialSortOfScores(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> score(0, 150);
  std::vector<double> scores(std::size_t(state.range(0)));
  for (double& v : scores) v = score(random);
  std::vector<double> work;
  for (auto _ : state) {
    work = scores;
    std::partial_sort(work.begin(), work.begin() + 10, work.end(), std::greater<>());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_PartialSortOfScores)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
