// Cost of the instruments per 512-frame block at 48 kHz: the engine-wide set (sampler bank,
// pattern player, AI layer, recording tap), the deck-side groove and stem pieces, and the full
// set with every deck's instrument stages. Real time for one block is 512 / 48000 s = 10.67 ms;
// the goal for the full set with four scratch routines is at most 5 % of that (about 533 us).
// The core_pct counter is the mean block time as a share of the block's real time; the full set
// also prints its goal (goal_pct) and whether it is met.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "instruments/ai_layer_synth.h"
#include "decks/deck_instruments.h"
#include "decks/deck_stems.h"
#include "instruments/pattern_player.h"
#include "recording/recording_tap.h"
#include "instruments/sampler_bank.h"
#include "dsp/fast_paths.h"
#include "dsp/groove_circuit.h"

using namespace kavrel::engine;

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;

// The engine-wide instruments: the sampler bank with all 16 voices busy (kit loops, varispeed
// and one-shots), the pattern player, the AI layer with all five layers and the recording tap.
struct EngineInstruments {
  SamplerBank::Pair sampler = SamplerBank::create_pair(kRate);
  PatternPlayer pattern;
  AiLayerSynth ai;
  RecordingTap::Pair tap = RecordingTap::with_capacity(RecordingTap::kGraphCapacity);
  std::vector<float> l = std::vector<float>(kBlock), r = l, cl = l, cr = l;
  std::array<TapDeckView, 4> decks{};
  double beat = 0;

  EngineInstruments() {
    for (std::uint8_t pad = 32; pad < 40; ++pad) sampler.bank.trigger_immediate(pad, 0.5f);
    for (std::uint8_t pad = 32; pad < 36; ++pad) sampler.bank.set_pad_sync_quantize(pad, 120.0f, true, false);
    for (std::uint8_t pad = 32; pad < 40; ++pad) sampler.bank.trigger_immediate(pad, 0.5f);
    pattern.configure(true, 2, 0.8f, 0.1f);
    ai.set_state(0x1F, 0.0f, 3);
    tap.reader.begin_run();
  }
  // One block into the main pair, with the tap's reader draining it.
  void block() {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    sampler.bank.advance_beat_clock(true, beat);
    sampler.bank.render_add_routed_with_sync(l, r, cl, cr, 0.5f, 126.0, true);
    pattern.render_add(l, r, kRate, 126.0);
    ai.render_add(l, r, AiLayerClock{true, 126.0, beat}, kRate, 0, 8);
    tap.tap.feed_block(decks, l, r, kRate);
    beat += kBlock * 126.0 / 60.0 / kRate;
    TapFrame frame;
    while (tap.reader.pop_frame(frame)) {
    }
    benchmark::DoNotOptimize(l.data());
  }
};

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Times the benchmark loop; done() sets core_pct, the mean block time over its real time, and
// cpu_pct, the same from the thread's own CPU time (apart from waits for a shared core).
struct ShareClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double cpu_start = thread_cpu_s();
  double done(benchmark::State& state) const {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double budget = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) * kBlock / kRate;
    state.counters["core_pct"] = 100.0 * s / budget;
    state.counters["cpu_pct"] = 100.0 * (thread_cpu_s() - cpu_start) / budget;
    return 100.0 * s / budget;
  }
};

void BM_AllInstrumentsBlock(benchmark::State& state) {
  EngineInstruments all;
  const ShareClock clock;
  for (auto _ : state) all.block();
  clock.done(state);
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
  const ShareClock clock;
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
  clock.done(state);
}
BENCHMARK(BM_FourDeckGrooveAndStemsBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The full instrument set per 512-frame block: the engine-wide instruments of BM_AllInstrumentsBlock
// and, on each of the four decks, the scratch-pad voice being dragged, the beat clock, the
// pseudo-stem split with the groove circuit (layered drum machine, roll and trans) and the echo on
// the drum part, and the scheduled FX starts; the argument is the number of decks that perform a
// scratch routine at the same time (a routine replaces the deck's normal read; 4 is the worst
// case). The decks' normal read and channel strip are not instruments and are left out.
void full_instrument_set(benchmark::State& state, bool fast) {
  dsp::set_fast_instrument_paths(fast);
  EngineInstruments all;
  auto overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto track = std::make_shared<TrackAudioBuffer>();
  track->sample_rate = kRate;
  track->bpm = 126.0;
  track->duration = 60.0;
  track->mix.left.resize(static_cast<std::size_t>(60 * kRate));
  std::uint32_t noise = 7;
  for (float& v : track->mix.left) {
    noise = noise * 1664525u + 1013904223u;
    v = static_cast<float>(noise >> 9) / 8388608.0f - 0.5f;
  }
  track->mix.right = track->mix.left;
  std::vector<float> capture(track->mix.left.begin(), track->mix.left.begin() + static_cast<std::ptrdiff_t>(3 * kRate));
  std::array<std::unique_ptr<DeckTransport>, 4> decks;
  std::array<std::optional<ScratchPadController>, 4> pads;
  for (std::uint8_t d = 0; d < 4; ++d) {
    decks[d] = std::make_unique<DeckTransport>(d, kRate, overflows);
    DeckTransport& k = *decks[d];
    k.apply_track_swap(track);
    k.render_state.layer_pairs[0] = {1.0f, 1.0f};
    k.playing = true;
    k.position_frames = 10.0 * kRate;
    k.stem_gains[0] = 0.5f;
    if (d < state.range(0)) k.scratch_routine = static_cast<std::uint16_t>(32 + d);
    DeckInstruments& in = *k.instruments;
    in.groove.set_mode(2, d);
    in.groove.set_gain_roll(1.0f, 0.25f);
    in.groove.set_trans_release(0.5f, 0);
    in.fx->set_extended_fx(dsp::kFxEcho, 0.8f);
    in.fx->set_division(0.5f, 2);
    pads[d] = in.take_scratch_pad_controller();
    pads[d]->upload_pcm_with_waveform(capture.data(), capture.size(), capture.data(), capture.size(), kRate, kRate);
    pads[d]->send_gesture(0.0, 1.0, true, false);
  }

  std::uint64_t block = 0;
  const ShareClock clock;
  for (auto _ : state) {
    for (std::size_t d = 0; d < 4; ++d) {
      DeckTransport& k = *decks[d];
      if (block % 64 == 0) pads[d]->send_gesture(0.2 * static_cast<double>(block % 3), 1.0, false, true);
      (void)k.scratch_routine_running();
      k.render_scratch_routine(kBlock, 0.0);
      k.render_scratch_routine_exit(kBlock);
      k.add_scratch_pad_voice(kBlock);
      k.advance_block_beat_clock(kBlock, 0.0);
      k.process_stems_groove_fx(kBlock);
      k.run_scheduled_fx_starts(kBlock, 0.0);
      benchmark::DoNotOptimize(k.work->source_l.data());
    }
    all.block();
    ++block;
  }
  const double pct = clock.done(state);
  dsp::set_fast_instrument_paths(true);
  if (fast && state.range(0) == 4) {
    state.counters["goal_pct"] = 5.0;
    state.SetLabel(pct <= 5.0 ? "four scratch routines: goal met" : "four scratch routines: goal missed");
  }
}

void BM_FullInstrumentSetBlock(benchmark::State& state) { full_instrument_set(state, true); }
BENCHMARK(BM_FullInstrumentSetBlock)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The same with the instruments' fast paths off: every stage in its plain sample-by-sample form.
void BM_FullInstrumentSetBlockPlain(benchmark::State& state) { full_instrument_set(state, false); }
BENCHMARK(BM_FullInstrumentSetBlockPlain)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
