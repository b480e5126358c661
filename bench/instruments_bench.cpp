// Cost of the full instrument set per 512-frame block at 48 kHz: the sampler bank with all 16
// voices busy (kit loops, varispeed and one-shots), the pattern player, the AI layer with all five
// layers and the recording tap. Real time for one block is 512 / 48000 s = 10.67 ms; the target is
// under 5 % of that (about 533 us). The realtime_pct counter prints that share (its unit suffix
// is Google Benchmark's rate formatting).
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/ai_layer_synth.h"
#include "audio/deck_stems.h"
#include "audio/pattern_player.h"
#include "audio/recording_tap.h"
#include "audio/sampler_bank.h"
#include "dsp/groove_circuit.h"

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

namespace {

// The deck-side pieces for four decks: pseudo-stem split with a drums gain, the groove circuit's
// drum machine with roll and trans on the drum band, and the tone split on both channels.
void BM_FourDeckGrooveAndStemsBlock(benchmark::State& state) {
  std::array<std::unique_ptr<kavrel::engine::dsp::GrooveCircuit>, 4> grooves;
  std::array<PseudoStemSplitter, 4> splitters;
  std::array<kavrel::engine::dsp::ToneSplit, 4> tones;
  for (std::size_t d = 0; d < 4; ++d) {
    grooves[d] = std::make_unique<kavrel::engine::dsp::GrooveCircuit>(kRate);
    grooves[d]->set_mode(2, static_cast<std::uint8_t>(d));
    grooves[d]->set_trans_release(0.5f, 0);
    splitters[d].prepare(kRate);
    tones[d].set_coefficients(kavrel::engine::dsp::ToneSplitCoefficients::at(kRate));
    tones[d].set_mix(1.0);
  }
  const std::array<float, 6> gains{1, 0.5f, 1, 1, 1, 1};
  const DeckFxPathChoice choice = choose_deck_fx_path({false, gains, true});
  double beat = 0;
  std::uint32_t noise = 1;
  for (auto _ : state) {
    float acc = 0;
    for (std::size_t d = 0; d < 4; ++d) {
      auto* g = grooves[d].get();
      const DrumStep step{[](void* ctx, std::array<float, 2>& drums, double b) {
                            drums = static_cast<kavrel::engine::dsp::GrooveCircuit*>(ctx)->process(
                                drums[0], drums[1], b, 60.0 / 126.0, true);
                          },
                          g};
      for (std::size_t i = 0; i < kBlock; ++i) {
        noise = noise * 1664525u + 1013904223u;
        float l = static_cast<float>(noise >> 9) / 8388608.0f - 0.5f, r = l, sl, sr;
        const double b = beat + i * 126.0 / 60.0 / kRate;
        split_sample(splitters[d], choice, 15, gains, step, nullptr, 1.0f, b, 126.0, l, r, sl, sr);
        acc += tones[d].sample(0, l).high + tones[d].sample(1, r).low;
      }
    }
    beat += kBlock * 126.0 / 60.0 / kRate;
    benchmark::DoNotOptimize(acc);
  }
  state.counters["realtime_pct"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kRate / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FourDeckGrooveAndStemsBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
