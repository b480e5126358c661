// Exit windows and arrival points of one track structure with 64 cue points, beside the deep copy
// that the link preview makes of a provider's structure.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "transition/airtime.h"
#include "transition/mix_points.h"
#include "transition/track_json.h"

namespace {

namespace tr = kavrel::engine::transition;

const tr::TrackStructure& structure() {
  static const tr::TrackStructure s = [] {
    std::ifstream in(std::string(KAVREL_TRANSITION_FIXTURES) + "/many_cues.json");
    std::ostringstream text;
    text << in.rdbuf();
    auto read = tr::read_structure(text.str());
    if (!read) throw std::runtime_error(read.error().text());
    return std::move(*read);
  }();
  return s;
}

tr::AirtimeWindow window() { return tr::airtime::make(tr::airtime::request_for(structure(), 1)); }

void BM_ExitsAndArrivals(benchmark::State& state) {
  const tr::TrackStructure& s = structure();
  const tr::AirtimeWindow w = window();
  for (auto _ : state) {
    auto exits = tr::mix_points::exit_windows(s, w, 1, 1);
    auto arrivals = tr::mix_points::arrivals(s, 1);
    benchmark::DoNotOptimize(exits.data());
    benchmark::DoNotOptimize(arrivals.data());
  }
}
BENCHMARK(BM_ExitsAndArrivals);

void BM_Clone(benchmark::State& state) {
  const tr::TrackStructure& s = structure();
  for (auto _ : state) {
    tr::TrackStructure copy = s.clone();
    benchmark::DoNotOptimize(copy.cue_points.data());
  }
}
BENCHMARK(BM_Clone);

}  // namespace
