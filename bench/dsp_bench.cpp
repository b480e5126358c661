// Real-time DSP blocks over 60 s of stereo programme at 48 kHz, in blocks of 512 frames.
// Counters: s_per_frame (time per stereo frame) and cpu_per_audio_s (processing seconds per second
// of audio: 0.05 is 5 % of real time on one core). BM_Memcpy is the floor: the copy every other
// benchmark also does to feed its block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/deck_dsp.h"
#include "dsp/limiter.h"
#include "dsp/master_eq.h"
#include "dsp/meter.h"
#include "dsp/pro_fx.h"
#include "dsp/timecode.h"

#ifdef KAVREL_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace {

constexpr double kRate = 48000.0;
// Must divide kFrames, because render() copies whole blocks only. 2,880,000 frames make exactly
// 5,625 blocks of 512, whereas 1,024 would leave half a block and read past the end of the
// programme.
constexpr uint32_t kBlock = 512;
constexpr size_t kSeconds = 60;
// The sample rate is repeated here as an integer, so a change of kRate has to be made here as
// well.
constexpr size_t kFrames = kSeconds * 48000;

// Bass, chords, hats and a kick that drives the master past full scale now and then.
struct Programme {
  std::vector<float> l, r;
  Programme() : l(kFrames), r(kFrames) {
    // The fixed seed gives every run the same noise, so results can be compared between runs.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    constexpr double tau = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate;
      const double beat = std::fmod(t, 0.5);
      // The kick restarts every half second. It begins near 110 Hz and settles at 55 Hz while its
      // level decays. About 2 ms after the beat the envelope is near 1.35 and the sine near 0.97,
      // so the kick alone reaches about 1.3 and gives the limiters real work. By the next beat the
      // envelope has fallen to about 0.0001, so the restart makes no audible step.
      const double kick = 1.4 * std::exp(-beat * 18.0) *
                          std::sin(tau * 55.0 * beat * (1.0 + std::exp(-beat * 30.0)));
      const double chord = 0.12 * (std::sin(tau * 220.0 * t) + std::sin(tau * 277.2 * t) +
                                   std::sin(tau * 329.6 * t));
      const double hat = 0.05 * noise(rng) * std::exp(-std::fmod(t, 0.25) * 40.0);
      l[i] = static_cast<float>(kick + chord + hat);
      // The right channel has a slightly quieter chord and the hat with inverted sign, so the two
      // channels differ and stereo code does not see a mono signal.
      r[i] = static_cast<float>(kick + 0.9 * chord - hat);
    }
  }
};

// Generated on the first call and shared by all benchmarks. render() asks for it before its timed
// loop, so the generation is never measured.
const Programme& programme() {
  static const Programme p;
  return p;
}

struct Work {
  // Scratch for one block. The processors overwrite it, which leaves the shared programme intact
  // for the next benchmark.
  std::vector<float> l = std::vector<float>(kBlock), r = std::vector<float>(kBlock);
};

void report(benchmark::State& state) {
  // The invariant rate multiplies the value by the iteration count and divides by the time, and
  // kInvert turns that into time per unit. If one iteration takes 0.3 s, this shows about 104 ns
  // per frame and the next counter shows 0.005. Both hold only when an iteration renders the whole
  // programme, as render() does. The time is CPU time, since no benchmark here asks for real time.
  state.counters["s_per_frame"] = benchmark::Counter(
      double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

// Feeds the programme block by block into `w` and calls `fn(frames)` on each block.
template <typename Fn>
void render(benchmark::State& state, Work& w, Fn&& fn) {
  // The caller creates and configures its processor before calling this, so neither is timed.
  // Processor state is not reset between blocks or iterations, so filters and envelopes run on as
  // they would in a long stream.
  const auto& p = programme();
  for (auto _ : state) {
    for (size_t at = 0; at < kFrames; at += kBlock) {
      // The block is refilled before each call because most processors work in place. Without the
      // copy, each call would process its own previous output again.
      std::memcpy(w.l.data(), p.l.data() + at, kBlock * sizeof(float));
      std::memcpy(w.r.data(), p.r.data() + at, kBlock * sizeof(float));
      fn(kBlock);
    }
    benchmark::DoNotOptimize(w.l.data());
    // Together with the line above, this makes the compiler treat the written samples as used, so
    // that it cannot drop the work.
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_Memcpy(benchmark::State& state) {
  Work w;
  // The empty callback leaves only the two copies per block. Subtract this result from another
  // benchmark's to get the cost of its processing alone.
  render(state, w, [](uint32_t) {});
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Biquad(benchmark::State& state) {
  Work w;
  KavrelBiquad* s = kavrel_biquad_create();
  kavrel_biquad_set_peaking(s, 1000, kRate, 2.0, 4.0);
  render(state, w, [&](uint32_t n) { kavrel_biquad_process_stereo(s, w.l.data(), w.r.data(), n); });
  kavrel_biquad_destroy(s);
}
BENCHMARK(BM_Biquad)->Unit(benchmark::kMillisecond);

void BM_MasterEq(benchmark::State& state) {
  Work w;
  KavrelMasterEq* eq = kavrel_master_eq_create(kRate);
  kavrel_master_eq_set_bands(eq, 1, 3.0f, -2.0f, 4.0f);
  render(state, w, [&](uint32_t n) { kavrel_master_eq_process(eq, w.l.data(), w.r.data(), n); });
  kavrel_master_eq_destroy(eq);
}
BENCHMARK(BM_MasterEq)->Unit(benchmark::kMillisecond);

void BM_ClubMaximizer(benchmark::State& state) {
  Work w;
  kavrel::engine::dsp::ClubMaximizer m;
  m.apply_settings(1, 4.0f, 0.5f);
  render(state, w, [&](uint32_t n) {
    m.process_in_place(std::span(w.l.data(), n), std::span(w.r.data(), n), kRate);
  });
}
BENCHMARK(BM_ClubMaximizer)->Unit(benchmark::kMillisecond);

void BM_Limiter(benchmark::State& state) {
  Work w;
  // The benchmark argument, 1 or 0, goes straight to the limiter as its true-peak choice, so both
  // forms run on the same programme and ceiling.
  KavrelLimiter* lim = kavrel_limiter_create(static_cast<int>(state.range(0)), 192000);
  kavrel_limiter_prepare(lim, 2, kRate);
  kavrel_limiter_set_ceiling_db(lim, -1.0);
  render(state, w, [&](uint32_t n) { kavrel_limiter_process(lim, w.l.data(), w.r.data(), n); });
  kavrel_limiter_destroy(lim);
}
BENCHMARK(BM_Limiter)->ArgName("true_peak")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Meter(benchmark::State& state) {
  Work w;
  KavrelMasterMeter* m = kavrel_meter_create(kRate);
  KavrelMeterSnapshot snap{};
  // The spectrum call takes no length, so this array must be large enough for all the bands it
  // writes.
  float bands[31];
  render(state, w, [&](uint32_t n) {
    kavrel_meter_process(m, w.l.data(), w.r.data(), n);
    // The snapshot and the bands are read after every block, 5,625 times per iteration, so their
    // cost is part of the result. No limiter runs here, hence a gain reduction of 0.
    kavrel_meter_snapshot(m, &snap, 0.0);
    kavrel_meter_spectrum_bands(m, bands);
  });
  benchmark::DoNotOptimize(snap);
  kavrel_meter_destroy(m);
}
BENCHMARK(BM_Meter)->Unit(benchmark::kMillisecond);

#ifdef KAVREL_HAVE_EBUR128
// Outside reference for the meter's cost: libebur128's momentary loudness and true peak.
void BM_MeterLibebur128Reference(benchmark::State& state) {
  Work w;
  ebur128_state* st =
      ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
  // libebur128 takes interleaved samples, so this holds two floats per frame.
  std::vector<float> interleaved(2 * kBlock);
  double loudness = 0.0, peak = 0.0;
  render(state, w, [&](uint32_t n) {
    // Frame i goes to positions 2i and 2i + 1. This conversion is timed, so the reference figure
    // includes a little more than the library's own work.
    for (uint32_t i = 0; i < n; ++i) {
      interleaved[2 * i] = w.l[i];
      interleaved[2 * i + 1] = w.r[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), n);
    ebur128_loudness_momentary(st, &loudness);
    // Gives the peak of the latest added block only, so it has to be read once per block. Only
    // channel 0 is queried.
    ebur128_prev_true_peak(st, 0, &peak);
  });
  benchmark::DoNotOptimize(loudness);
  ebur128_destroy(&st);
}
BENCHMARK(BM_MeterLibebur128Reference)->Unit(benchmark::kMillisecond);
#endif

void BM_DeckStrip(benchmark::State& state) {
  // Argument 0 gives a strip with flat EQ and the wet and mix amounts at zero; argument 1 turns on
  // the filters, EQ and effects. The difference between the two is what the effects cost.
  const bool busy = state.range(0) != 0;
  Work w;
  std::vector<float> ml(kBlock), mr(kBlock), pl(kBlock), pr(kBlock), ql(kBlock), qr(kBlock);
  KavrelDeckDsp* strip = kavrel_deck_dsp_create(192000);
  kavrel_deck_dsp_prepare(strip, kRate);
  KavrelDeckParams p{};
  p.lpf_hz = busy ? 6000.0f : 20000.0f;
  p.hpf_hz = busy ? 80.0f : 0.0f;
  p.eq_low_db = busy ? -6.0f : 0.0f;
  p.eq_high_db = busy ? 3.0f : 0.0f;
  // Current and previous gains are all 1, so ramp_gains is on while no gain changes from one block
  // to the next.
  p.input_gain = p.fade_gain = p.fader_gain = p.trim_gain = p.auto_gain = 1.0f;
  p.crossfader_gain = p.channel_gain = p.post_gain = 1.0f;
  p.prev_input_gain = p.prev_fade_gain = p.prev_fader_gain = p.prev_trim_gain = 1.0f;
  p.prev_auto_gain = p.prev_crossfader_gain = p.prev_channel_gain = p.prev_post_gain = 1.0f;
  p.ramp_gains = 1;
  p.echo_wet = busy ? 0.4f : 0.0f;
  // Times and feedback are set the same in both variants, so an idle effect differs from a busy
  // one only in its amount.
  p.echo_time_s = 0.25f;
  p.echo_feedback_pct = 45;
  p.echo_hpf_hz = 320;
  p.delay_time_s = 0.24f;
  p.delay_feedback_pct = 28;
  p.reverb_mix_pct = busy ? 30.0f : 0.0f;
  p.phaser_mix_pct = busy ? 50.0f : 0.0f;
  p.flanger_mix_pct = busy ? 40.0f : 0.0f;
  p.flanger_delay_s = 0.003f;
  size_t block_no = 0;
  render(state, w, [&](uint32_t n) {
    // The phase moves by 0.002 per block and wraps after 500 blocks, about 5.3 s of audio. The
    // block counter lives outside the render loop, so the sweep carries on across iterations.
    p.phaser_phase = static_cast<float>(std::fmod(++block_no * 0.002, 1.0));
    kavrel_deck_dsp_process(strip, &p, w.l.data(), w.r.data(), ml.data(), mr.data(), pl.data(),
                            pr.data(), ql.data(), qr.data(), n);
  });
  benchmark::DoNotOptimize(ml.data());
  kavrel_deck_dsp_destroy(strip);
}
BENCHMARK(BM_DeckStrip)->ArgName("all_effects")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TimecodeDecoder(benchmark::State& state) {
  Work w;
  // Replace the programme by a 1 kHz quadrature carrier.
  std::vector<float> cl(kBlock), cr(kBlock);
  // At 48 frames per cycle the right channel trails the left by a quarter cycle, or 12 frames:
  // frame 0 is (0.8, 0) and frame 12 is (0, 0.8).
  for (uint32_t i = 0; i < kBlock; ++i) {
    cl[i] = static_cast<float>(0.8 * std::cos(2.0 * std::numbers::pi * 1000.0 * i / kRate));
    cr[i] = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate));
  }
  KavrelDvsDecoder* d = kavrel_dvs_create(0, kRate);
  KavrelDvsReading out{};
  // The decoder reads the carrier buffers instead of w, but render() still copies the programme,
  // so the same copy cost is included as in the other benchmarks.
  render(state, w, [&](uint32_t n) { kavrel_dvs_process(d, cl.data(), cr.data(), n, &out); });
  benchmark::DoNotOptimize(out);
  kavrel_dvs_destroy(d);
}
BENCHMARK(BM_TimecodeDecoder)->Unit(benchmark::kMillisecond);

// The render graph's whole master section: master EQ, maximizer, the three output limiters
// (master, booth and cue buses), the meter with its snapshot and spectrum read.
void BM_MasterChain(benchmark::State& state) {
  Work w;
  std::vector<float> booth_l(kBlock), booth_r(kBlock), cue_l(kBlock), cue_r(kBlock);
  KavrelMasterEq* eq = kavrel_master_eq_create(kRate);
  kavrel_master_eq_set_bands(eq, 1, 2.0f, 0.0f, 1.5f);
  kavrel::engine::dsp::ClubMaximizer maximizer;
  maximizer.apply_settings(1, 2.0f, 0.25f);
  KavrelLimiter* limiters[3];
  // The loop variable is a reference to the pointer, so that the created limiter is stored in the
  // array and not in a local copy.
  for (auto*& lim : limiters) {
    lim = kavrel_limiter_create(1, 192000);
    kavrel_limiter_prepare(lim, 2, kRate);
  }
  KavrelMasterMeter* meter = kavrel_meter_create(kRate);
  KavrelMeterSnapshot snap{};
  float bands[31];
  render(state, w, [&](uint32_t n) {
    // The booth and cue buses are copied before the EQ and maximizer change w in place, so they
    // carry the plain programme. Moving these copies further down would feed them the processed
    // master. They add two stereo copies per block to the time.
    std::memcpy(booth_l.data(), w.l.data(), n * sizeof(float));
    std::memcpy(booth_r.data(), w.r.data(), n * sizeof(float));
    std::memcpy(cue_l.data(), w.l.data(), n * sizeof(float));
    std::memcpy(cue_r.data(), w.r.data(), n * sizeof(float));
    kavrel_master_eq_process(eq, w.l.data(), w.r.data(), n);
    maximizer.process_in_place(std::span(w.l.data(), n), std::span(w.r.data(), n), kRate);
    // The ceiling is set again on every block, so its cost counts too. Only the master limiter
    // gets one; the booth and cue limiters stay as they were prepared.
    kavrel_limiter_set_ceiling_db(limiters[0], -0.3);
    kavrel_limiter_process(limiters[0], w.l.data(), w.r.data(), n);
    kavrel_limiter_process(limiters[1], booth_l.data(), booth_r.data(), n);
    kavrel_limiter_process(limiters[2], cue_l.data(), cue_r.data(), n);
    // Must come after the master limiter has run on this block, because the snapshot below takes
    // the value. The meter in turn reads w after limiting, so it measures the signal that leaves
    // the master bus.
    const double gr = kavrel_limiter_take_gain_reduction_db(limiters[0]);
    kavrel_meter_process(meter, w.l.data(), w.r.data(), n);
    kavrel_meter_snapshot(meter, &snap, gr);
    kavrel_meter_spectrum_bands(meter, bands);
  });
  benchmark::DoNotOptimize(snap);
  kavrel_meter_destroy(meter);
  for (auto* lim : limiters) kavrel_limiter_destroy(lim);
  kavrel_master_eq_destroy(eq);
}
BENCHMARK(BM_MasterChain)->Unit(benchmark::kMillisecond);

}  // namespace
