// One link decision over the planner-ready pair fixtures, reported with its p50 and p99, beside
// the build budget's floor (24 shape builds of one move) and the 16.7 ms of one UI frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "transition/airtime.h"
#include "transition/move_shapes.h"
#include "transition/planner/link_planner.h"
#include "transition/track_json.h"

namespace {

namespace tr = kavrel::engine::transition;

// Reads the whole file into memory before parsing it. A parse error is thrown with its text, so a
// benchmark doesn't go on with a structure that failed to read.
tr::TrackStructure load_link_fixture(const char* name) {
  std::ifstream in(std::string(KAVREL_TRANSITION_FIXTURES) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  auto read = tr::read_structure(text.str());
  if (!read) throw std::runtime_error(read.error().text());
  return std::move(*read);
}

struct LinkPair {
  tr::TrackStructure out = load_link_fixture("link_out.json");
  tr::TrackStructure in = load_link_fixture("link_in.json");
  // The request points at this object's two structures instead of copying them, so the pair must
  // outlive every request made from it. The seed is the same in each one, leaving the beat and the
  // style as the only inputs that vary.
  tr::LinkRequest request(double now, std::uint8_t style) const {
    tr::LinkRequest r;
    r.out_structure = &out;
    r.in_structure = &in;
    r.out_bpm = out.structure_bpm;
    r.out_now_beat = now;
    r.chooser.style = style;
    r.chooser.seed = 7;
    r.airtime = tr::airtime::make(tr::airtime::request_for(out, style));
    return r;
  }
};

// Loaded on the first call and shared afterwards. Both benchmarks call it ahead of their loops,
// which keeps file reading and parsing out of the samples.
const LinkPair& link_pair() {
  static const LinkPair p;
  return p;
}

// Sorts the caller's samples in place, so their order of measurement is lost. With no samples it
// sets no counters.
void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // With 200 samples this picks index 198, the second slowest; with 50 it picks index 49, the
  // slowest.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["frame_ms"] = 16.7;
}

void BM_LinkDecide(benchmark::State& state) {
  const LinkPair& p = link_pair();
  const double nows[] = {0.0, 100.0, 250.0, 380.0};
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    // The beat changes on every pass and the style on every fourth, so 16 passes cover all pairs:
    // pass 6 takes beat 250 with style 1. Built before the clock starts, which leaves the airtime
    // work out of the sample.
    const tr::LinkRequest r = p.request(nows[i % 4], static_cast<std::uint8_t>((i / 4) % 4));
    ++i;
    const auto t0 = std::chrono::steady_clock::now();
    tr::LinkDecision d = tr::LinkPlanner::decide(r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(d);
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_LinkDecide)->Unit(benchmark::kMillisecond);

// The budget's floor: 24 builds of one 32-beat bass swap.
void BM_TwentyFourBuilds(benchmark::State& state) {
  const LinkPair& p = link_pair();
  tr::ShapeBuildInput in;
  in.out = &p.out;
  in.in = &p.in;
  in.move = tr::TransitionMove::bass_swap;
  in.tempo.out_bpm = p.out.structure_bpm;
  in.out_start_beat = 384.0;
  in.arrival_in_beat = 32.0;
  in.overlap_beats = 32.0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // One sample spans all 24 builds, so the percentiles are per batch, not per build.
    for (int k = 0; k < 24; ++k) benchmark::DoNotOptimize(tr::MoveShapes::build(in));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_TwentyFourBuilds)->Unit(benchmark::kMillisecond);

}  // namespace
