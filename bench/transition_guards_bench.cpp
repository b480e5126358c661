// Vocal map building and the vocal clash walk over a plan, beside a plain copy of the same slot
// arrays as the floor they are measured against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "transition/guards/guards.h"

namespace tr = kavrel::engine::transition;

namespace {

// A 10-minute track at 128 BPM: beat levels throughout, sections and secondary spans.
tr::TrackStructure ten_minute_track() {
  tr::TrackStructure s;
  // 128 beats a minute for 10 minutes gives 1280 beats, which the 20 sections of 64 beats below
  // fill exactly.
  const double beats = 128.0 * 10.0;
  s.length_beats = beats;
  s.last_beat = beats;
  s.intel.title = "Night Drive (Club Mix)";
  s.intel.vocal.vocal_confidence = 0.9;
  s.intel.vocal.vocal_presence = 1;
  // One level per beat; the sine is scaled to stay within 0 to 1 and repeats about every 126
  // beats.
  for (int b = 0; b < static_cast<int>(beats); ++b)
    s.intel.vocal.beat_prob.push_back(static_cast<float>(0.5 + 0.5 * std::sin(b * 0.05)));
  for (int i = 0; i < 20; ++i) {
    s.structure_sections.push_back(
        {"part", i * 64.0, i * 64.0 + 64.0, 1.0, static_cast<std::uint8_t>(i % 9), 0});
    // Each span covers 16 beats from 8 beats into its section, the last one 1224 to 1240, so spans
    // never overlap.
    s.intel.vocal.spans.push_back({i * 64.0 + 8.0, i * 64.0 + 24.0, 0.6f, 1});
  }
  return s;
}

tr::TransitionPlan plan_64() {
  tr::TransitionPlan p;
  p.move = tr::TransitionMove::phrase_blend;
  p.tempo.out_bpm = 128;
  p.out_start_beat = 512;
  p.end_beat = 64;
  p.arrival_beat = 32;
  p.cues = {{0, 64}};
  // Nine keys, 8 beats apart, put one on both ends, 0 and 64. At i = 4 (beat 32) the outgoing gain
  // is 0.5 and the incoming mid is -6.
  for (int i = 0; i <= 8; ++i) {
    tr::ControlKey o = tr::ControlKey::neutral(i * 8.0);
    o.gain = static_cast<float>(1.0 - i / 8.0);
    tr::ControlKey n = tr::ControlKey::neutral(i * 8.0);
    n.mid = static_cast<float>(-12.0 + 1.5 * i);
    p.outgoing.keys.push_back(o);
    p.incoming.keys.push_back(n);
  }
  return p;
}

void BM_VocalMapBuild(benchmark::State& state) {
  const tr::TrackStructure track = ten_minute_track();
  // The track is made before the loop, so its cost stays out of the timing.
  for (auto _ : state) benchmark::DoNotOptimize(tr::VocalMap::build(track));
}
BENCHMARK(BM_VocalMapBuild);

void BM_CopySlotArrays(benchmark::State& state) {
  const tr::VocalMap map = tr::VocalMap::build(ten_minute_track());
  for (auto _ : state) {
    // Declared inside the loop, so constructing and destroying the copy is timed too.
    tr::VocalMap copy;
    copy.lead = map.lead;
    copy.secondary = map.secondary;
    copy.certain = map.certain;
    copy.certainty = map.certainty;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopySlotArrays);

void BM_RiskInKey64Beats(benchmark::State& state) {
  const tr::VocalMap map = tr::VocalMap::build(ten_minute_track());
  const tr::TransitionPlan plan = plan_64();
  // One map serves as both arguments, and it is built outside the timed loop.
  for (auto _ : state)
    benchmark::DoNotOptimize(tr::VocalGuard::risk_in_key(plan, &map, &map, false));
}
BENCHMARK(BM_RiskInKey64Beats);

}  // namespace
