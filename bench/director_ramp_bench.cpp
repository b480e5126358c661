// A 16-second ramp at 60 displayed frames a second, driven through one of the director's managed
// deck controls at a time (extended, merge and colour FX amounts, the groove gain, tone play),
// against sending the value every frame. The engine drains
// its 512-entry command ring once per render block (93.75 blocks a second at 48 kHz and 512
// frames). The counters give the commands of each way per render block and the share saved; the
// goal is over 90 % fewer commands. Without an engine the primitives' records change as if sent,
// so a changed record counts one command.
#include <benchmark/benchmark.h>

#include <array>

#include "controller_bench_rig.h"
#include "director/ai_action_director.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

constexpr int kFrames = 16 * 60;
constexpr double kRenderBlocksPerSecond = 93.75;
constexpr int kRingEntries = 512;

// The ramps: each drives one primitive of deck A at progress t (0..1) and reads back the value of
// its last-sent record (which changes exactly when a command goes out).
struct Ramp {
  const char* name;
  void (*drive)(AiActionDirector&, double t);
  double (*sent)(const AiActionDirector&);
};

const std::array<Ramp, 5> kRamps{{
    {"extended_fx_amount_0_1", [](AiActionDirector& d, double t) { d.setAiExtendedFx(KavrelDeckId::a, 12, 0.02 + 0.98 * t, 0.75); },
     [](const AiActionDirector& d) { return d.holds(KavrelDeckId::a).extendedFxSent->amount; }},
    {"merge_fx_amount_0_1", [](AiActionDirector& d, double t) { d.setAiMergeFx(KavrelDeckId::a, 2, 0.02 + 0.98 * t); },
     [](const AiActionDirector& d) { return d.holds(KavrelDeckId::a).mergeFxSent->amount; }},
    {"colour_fx_sweep_0_1", [](AiActionDirector& d, double t) { d.setAiColorFx(KavrelDeckId::a, 1, 0.02 + 0.98 * t); },
     [](const AiActionDirector& d) { return d.holds(KavrelDeckId::a).colorFxSent->amount; }},
    {"groove_gain_1_0", [](AiActionDirector& d, double t) { d.setAiGrooveCircuit(KavrelDeckId::a, 1, 2, 1.0 - t); },
     [](const AiActionDirector& d) { return d.holds(KavrelDeckId::a).grooveSent->gain; }},
    {"tone_play_0_100_cents", [](AiActionDirector& d, double t) { d.setAiTonePlay(KavrelDeckId::a, true, 100.0 * t); },
     [](const AiActionDirector& d) { return *d.holds(KavrelDeckId::a).tonePlayCents; }},
}};

void BM_DirectorRamp(benchmark::State& state) {
  benchApplication();
  const Ramp& ramp = kRamps[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(ramp.name);
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  options.neighbours.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  KavrelController controller(std::move(options));
  auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
  std::int64_t managed = 0;
  std::int64_t ramps = 0;
  for (auto _ : state) {
    director->releaseAllControls(false);
    double last = -1e9;
    for (int f = 0; f < kFrames; ++f) {
      ramp.drive(*director, static_cast<double>(f) / (kFrames - 1));
      const double now = ramp.sent(*director);
      managed += now != last ? 1 : 0;
      last = now;
    }
    ++ramps;
  }
  const double everyFrame = static_cast<double>(kFrames) * static_cast<double>(ramps);
  const double blocks = 16.0 * kRenderBlocksPerSecond * static_cast<double>(ramps);
  state.counters["managed_per_block"] = static_cast<double>(managed) / blocks;
  state.counters["every_frame_per_block"] = everyFrame / blocks;
  state.counters["every_frame_ring_share"] = everyFrame / blocks / kRingEntries;
  state.counters["saved_pct"] = 100.0 * (1.0 - static_cast<double>(managed) / everyFrame);
  controller.dispose();
}
BENCHMARK(BM_DirectorRamp)->DenseRange(0, static_cast<int>(kRamps.size()) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
