// The prompt architect over 5,000 candidates and a six-hour prompt (90 slots), beside a loop that
// sums only the tempo fit over the same pool for every slot (the floor of touching each candidate
// once per slot); and the strict parse of the compiled-in technique catalogue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "repertoire/repertoire.h"
#include "set_plan/prompt_architect.h"

namespace {

using namespace kavrel::engine;

constexpr const char* kPrompt = "6h deep house sunset to peak-time techno rave";

// Every field is computed from the index, with no random source, so each call with the same n
// gives the same pool and the two 5,000-candidate benchmarks work on equal data.
std::vector<set_plan::PromptTrackCandidate> candidates(int n) {
  static const char* const kGenres[] = {"Deep House", "Techno", "Afro House", "Peak Time Techno",
                                        "Disco", "Melodic Techno", "Tech House"};
  static const char* const kKeys[] = {"8A", "9A", "3B", "12A", "5B", "7A"};
  std::vector<set_plan::PromptTrackCandidate> out;
  for (int i = 0; i < n; ++i) {
    set_plan::PromptTrackCandidate c;
    c.id = "track-" + std::to_string(i);
    c.title = "Title " + std::to_string(i);
    c.artist = "Artist " + std::to_string(i % 300);
    c.genre = kGenres[i % 7];
    // 37 shares no factor with 300, so each run of 300 tracks takes every tempo from 112.0 to
    // 141.9 once, in steps of 0.1. Track 10 gives 370 % 300 = 70, which is 119.0.
    c.bpm = 112.0 + (i * 37 % 300) / 10.0;
    // Every fifth track is left without a key, so the pool also holds candidates with that field
    // unset. The parse result is dereferenced unchecked, so a new entry in kKeys must be one that
    // parses.
    if (i % 5 != 0) c.camelot_key = *kavrel::contracts::CamelotKey::parse(kKeys[i % 6]);
    // The remainder is taken before the 1 is added, which keeps energy within 1 to 10: track 3
    // gives 21 % 10 = 1, so 2.
    c.energy = static_cast<std::uint8_t>(1 + i * 7 % 10);
    c.duration_s = 200.0 + i % 180;
    c.vibe_tags = {i % 3 == 0 ? "peaky" : "rolling", "warehouse"};
    out.push_back(std::move(c));
  }
  return out;
}

void BM_BuildSet(benchmark::State& state) {
  const auto pool = candidates(5000);
  for (auto _ : state) {
    auto plan = set_plan::PromptSetArchitect::build_set(kPrompt, pool);
    benchmark::DoNotOptimize(plan.slots.data());
  }
}
BENCHMARK(BM_BuildSet)->Unit(benchmark::kMillisecond);

void BM_TempoFitOnly(benchmark::State& state) {
  const auto pool = candidates(5000);
  // The prompt is read once outside the loop, as this benchmark times the sum alone.
  const auto spec = set_plan::PromptSetArchitect::parse_prompt(kPrompt);
  // Whole 240-second slots, rounded up and capped at the pool's size: 360 minutes give (21600 +
  // 239) / 240 = 90, and 361 minutes would give 91.
  const std::size_t slots = std::min<std::size_t>(pool.size(), (spec.target_minutes * 60 + 239) / 240);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t k = 0; k < slots; ++k) {
      // p runs from 0 at the first slot to 1 at the last, so the target moves evenly from min_bpm
      // to max_bpm. A single slot takes the middle, which also avoids dividing by zero.
      const double p = slots == 1 ? 0.5 : double(k) / double(slots - 1);
      const double target = spec.min_bpm + (spec.max_bpm - spec.min_bpm) * p;
      // The fit falls in a straight line from 0.22 on the target to 0 at 16 BPM away, so a track 8
      // BPM off adds 0.11.
      for (const auto& c : pool) sum += 0.22 * std::clamp(1.0 - std::fabs(c.bpm - target) / 16.0, 0.0, 1.0);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TempoFitOnly)->Unit(benchmark::kMillisecond);

void BM_CatalogueParse(benchmark::State& state) {
  const std::string_view text = kavrel::contracts::embedded_repertoire_json();
  for (auto _ : state) {
    auto r = repertoire::Repertoire::parse(text);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CatalogueParse)->Unit(benchmark::kMicrosecond);

}  // namespace
