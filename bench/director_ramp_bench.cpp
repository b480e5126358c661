// A 16-second ramp at 60 displayed frames a second, driven through the director's managed deck
// controls (extended FX amount 0.02..1, merge FX 0..1, colour FX -1..1, tone play 0..1200 cents and
// a slip roll shrinking from 8 beats), against sending each value every frame. The engine drains
// its 512-entry command ring once per render block (93.75 blocks a second at 48 kHz and 512
// frames). The counters give the commands of each way per render block and the share saved; the
// goal is over 90 % fewer commands. Without an engine the primitives' records change as if sent,
// so a changed record counts one command.
#include <benchmark/benchmark.h>

#include "controller_bench_rig.h"
#include "director/ai_action_director.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

constexpr int kFrames = 16 * 60;
constexpr double kRenderBlocksPerSecond = 93.75;
constexpr int kRingEntries = 512;

// One frame of the ramp at progress t (0..1); answers the commands its changed records stand for.
int rampFrame(AiActionDirector& d, double t) {
  const auto& h = d.holds(KavrelDeckId::a);
  const auto before = std::make_tuple(h.extendedFxSent ? h.extendedFxSent->amount : -1.0,
                                      h.mergeFxSent ? h.mergeFxSent->amount : -1.0,
                                      h.colorFxSent ? h.colorFxSent->amount : -2.0, h.tonePlayCents.value_or(-1e9),
                                      d.holds(KavrelDeckId::b).slipRollBeats.value_or(-1.0));
  d.setAiExtendedFx(KavrelDeckId::a, 12, 0.02 + 0.98 * t, 0.75);
  d.setAiMergeFx(KavrelDeckId::a, 2, 0.02 + 0.98 * t);
  d.setAiColorFx(KavrelDeckId::a, 1, -1.0 + 2.0 * t);
  d.setAiTonePlay(KavrelDeckId::a, true, 1200.0 * t);
  d.setAiSlipRoll(KavrelDeckId::b, true, 8.0 * std::pow(0.5, std::floor(t * 6)));
  const auto after = std::make_tuple(h.extendedFxSent->amount, h.mergeFxSent->amount, h.colorFxSent->amount,
                                     *h.tonePlayCents, *d.holds(KavrelDeckId::b).slipRollBeats);
  int sent = 0;
  sent += std::get<0>(before) != std::get<0>(after);
  sent += std::get<1>(before) != std::get<1>(after);
  sent += std::get<2>(before) != std::get<2>(after);
  sent += std::get<3>(before) != std::get<3>(after);
  sent += std::get<4>(before) != std::get<4>(after);
  return sent;
}

void BM_DirectorRamp(benchmark::State& state) {
  benchApplication();
  auto neighbours = std::make_shared<InMemoryNeighbours>();
  FramePort* port = nullptr;
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  options.neighbours.director = nullptr;
  options.neighbours.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  KavrelController controller(std::move(options));
  auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
  std::int64_t managed = 0;
  std::int64_t ramps = 0;
  for (auto _ : state) {
    director->releaseAllControls(false);
    for (int f = 0; f < kFrames; ++f) managed += rampFrame(*director, static_cast<double>(f) / (kFrames - 1));
    ++ramps;
  }
  const double everyFrame = 5.0 * kFrames * static_cast<double>(ramps);
  const double blocks = 16.0 * kRenderBlocksPerSecond * static_cast<double>(ramps);
  state.counters["managed_per_block"] = static_cast<double>(managed) / blocks;
  state.counters["every_frame_per_block"] = everyFrame / blocks;
  state.counters["ring_share_every_frame"] = everyFrame / blocks / kRingEntries;
  state.counters["saved_pct"] = 100.0 * (1.0 - static_cast<double>(managed) / everyFrame);
  controller.dispose();
}
BENCHMARK(BM_DirectorRamp)->Unit(benchmark::kMillisecond);

}  // namespace
