// Exit windows and arrival points of one track structure with 64 cue points, beside the deep copy
// that the link preview makes of a provider's structure. Then shaping: one move's build, rule
// check and loudness forecast (a decision may spend 24 of them within one 16.7 ms frame), beside
// sampling the finished plan every quarter beat with evaluate alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "transition/airtime.h"
#include "transition/mix_points.h"
#include "transition/move_shapes.h"
#include "transition/plan_loudness.h"
#include "transition/track_json.h"

namespace {

namespace tr = kavrel::engine::transition;

tr::TrackStructure load(const char* name) {
  std::ifstream in(std::string(KAVREL_TRANSITION_FIXTURES) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  auto read = tr::read_structure(text.str());
  if (!read) throw std::runtime_error(read.error().text());
  return std::move(*read);
}

const tr::TrackStructure& structure() {
  static const tr::TrackStructure s = load("many_cues.json");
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

// Both tracks carry per-bar levels, so the forecast runs its whole course.
tr::ShapeBuildInput shape_input(std::int64_t move) {
  static const tr::TrackStructure sung = load("sung_offgrid.json");
  tr::ShapeBuildInput in;
  in.move = *tr::TransitionMove::from_code(static_cast<std::uint8_t>(move));
  in.exit_fx = tr::ExitFX::echo;
  in.tempo.out_bpm = 126;
  in.tempo.in_rate = 1;
  in.out = &sung;
  in.in = &sung;
  in.out_start_beat = 66;
  in.arrival_in_beat = 34;
  in.overlap_beats = 32;
  in.long_blend = true;
  in.out_levels = tr::LevelProfile{};
  in.in_levels = tr::LevelProfile{{0.35, 0.3, 0.25, 0.1}, 2};
  return in;
}

void BM_ShapeValidateForecast(benchmark::State& state) {
  const tr::ShapeBuildInput in = shape_input(state.range(0));
  for (auto _ : state) {
    tr::TransitionPlan plan = tr::MoveShapes::build(in);
    auto texts = tr::TransitionPlan::validate(plan, *in.out, *in.in);
    auto forecast = tr::PlanLevels{plan, *in.out, *in.in, false}.forecast(0.25);
    benchmark::DoNotOptimize(texts.data());
    benchmark::DoNotOptimize(forecast);
  }
  state.SetLabel(std::string(tr::TransitionMove::names[static_cast<std::size_t>(state.range(0))]));
}
BENCHMARK(BM_ShapeValidateForecast)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

void BM_EvaluateQuarterBeats(benchmark::State& state) {
  const tr::ShapeBuildInput in = shape_input(state.range(0));
  const tr::TransitionPlan plan = tr::MoveShapes::build(in);
  for (auto _ : state) {
    float sum = 0;
    for (double t = 0; t <= plan.end_beat; t += 0.25)
      sum += tr::TransitionPlan::evaluate(plan.outgoing.keys, t).gain +
             tr::TransitionPlan::evaluate(plan.incoming.keys, t).gain;
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(std::string(tr::TransitionMove::names[static_cast<std::size_t>(state.range(0))]));
}
BENCHMARK(BM_EvaluateQuarterBeats)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

}  // namespace
