// Cost of the full instrument set per 512-frame block at 48 kHz: the sampler bank with all 16
// voices busy (kit loops, varispeed and one-shots), the pattern player, the AI layer with all five
// layers and the recording tap. Real time for one block is 512 / 48000 s = 10.67 ms; the target is
// under 5 % of that (about 533 us).
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/ai_layer_synth.h"
#include "audio/pattern_player.h"
#include "audio/recording_tap.h"
#include "audio/sampler_bank.h"

using namespace kavrel::engine;

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;

void BM_AllInstrumentsBlock(benchmark::State& state) {
  auto sampler = SamplerBank::create_pair(kRate);
  for (std::uint8_t pad = 32; pad < 40; ++pad) sampler.bank.trigger_immediate(pad, 0.5f);
  for (std::uint8_t pad = 32; pad < 36; ++pad) sampler.bank.set_pad_sync_quantize(pad, 120.0f, true, false);
  for (std::uint8_t pad = 32; pad < 40; ++pad) sampler.bank.trigger_immediate(pad, 0.5f);
  PatternPlayer pattern;
  pattern.configure(true, 2, 0.8f, 0.1f);
  AiLayerSynth ai;
  ai.set_state(0x1F, 0.0f, 3);
  auto tap = RecordingTap::with_capacity(RecordingTap::kGraphCapacity);
  tap.reader.begin_run();
  std::vector<float> l(kBlock), r(kBlock), cl(kBlock), cr(kBlock);
  std::array<TapDeckView, 4> decks{};
  double beat = 0;
  TapFrame frame;
  for (auto _ : state) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    sampler.bank.advance_beat_clock(true, beat);
    sampler.bank.render_add_routed_with_sync(l, r, cl, cr, 0.5f, 126.0, true);
    pattern.render_add(l, r, kRate, 126.0);
    ai.render_add(l, r, AiLayerClock{true, 126.0, beat}, kRate, 0, 8);
    tap.tap.feed_block(decks, l, r, kRate);
    beat += kBlock * 126.0 / 60.0 / kRate;
    while (tap.reader.pop_frame(frame)) {
    }
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["realtime_pct"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kRate / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AllInstrumentsBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
