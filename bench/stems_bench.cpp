// Stem separation over 60 s of 44.1 kHz stereo, beside a plain pass of the same frames to the
// frequency domain and back. Counter realtime_x: seconds of audio per second of processing on one
// core (the goal for the split is at least 20). Also the WSOLA tempo change of the remix bounce
// (124 to 126 BPM) over the same minute, beside sox's own WSOLA "tempo 1.016" on the same file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsp/wsola_stretch.h"
#include "io/audio_writers.h"
#include "run_program.h"
#include "stems/hpss_split.h"
#include "stems/stem_pipeline.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kSeconds = 60;
constexpr std::size_t kFrames = kSeconds * kRate;

// A kick every half second, a bass line, a chord panned left and a noisy hat.
struct Programme {
  std::vector<float> l, r;
  Programme() : l(kFrames), r(kFrames) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    constexpr double tau = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double beat = std::fmod(t, 0.5);
      const double kick = std::exp(-beat * 30.0) * std::sin(tau * (45.0 * beat + 100.0 * (1.0 - std::exp(-beat * 20.0)) / 20.0));
      const double bass = 0.3 * std::sin(tau * (std::fmod(t, 2.0) < 1.0 ? 55.0 : 73.4) * t);
      const double chord = 0.1 * (std::sin(tau * 261.6 * t) + std::sin(tau * 329.6 * t) + std::sin(tau * 392.0 * t));
      const double hat = std::fmod(t, 0.25) < 0.02 ? 0.05 * noise(rng) : 0.0;
      l[i] = static_cast<float>(0.5 * kick + bass + 0.9 * chord + hat);
      r[i] = static_cast<float>(0.5 * kick + bass + 0.3 * chord - hat);
    }
  }
};

const Programme& programme() {
  static const Programme p;
  return p;
}

void set_counters(benchmark::State& state) {
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_StftIdentityPass(benchmark::State& state) {
  const auto& p = programme();
  for (auto _ : state) {
    auto out = kavrel::engine::stems::stft_identity_pass(p.l, p.r);
    benchmark::DoNotOptimize(out.left.data());
  }
  set_counters(state);
}

void BM_SeparateStems(benchmark::State& state) {
  using namespace kavrel::engine::stems;
  const auto& p = programme();
  AiPipelineConfig config;
  config.stem_count = static_cast<std::uint8_t>(state.range(0));
  auto pipeline = StemPipeline::create(config, "/tmp");
  if (!pipeline) {
    state.SkipWithError("pipeline refused its configuration");
    return;
  }
  for (auto _ : state) {
    auto out = pipeline->separate_stems("bench", p.l, p.r, kRate);
    benchmark::DoNotOptimize(&out);
  }
  set_counters(state);
}

void BM_WsolaTempoChange(benchmark::State& state) {
  const auto& p = programme();
  const auto out_frames = static_cast<std::uint32_t>(std::lround(static_cast<double>(kFrames) / 1.016));
  std::vector<float> l(out_frames), r(out_frames);
  for (auto _ : state) {
    kavrel::engine::dsp::wsola_stretch_stereo(p.l.data(), p.r.data(), static_cast<std::uint32_t>(kFrames), l.data(),
                                              r.data(), out_frames, kRate);
    benchmark::DoNotOptimize(l.data());
  }
  set_counters(state);
}

void BM_SoxTempoSameFile(benchmark::State& state) {
  const auto& p = programme();
  const std::string in = "/tmp/kavrel-wsola-bench-" + std::to_string(::getpid()) + ".wav";
  const std::string out = "/tmp/kavrel-wsola-bench-" + std::to_string(::getpid()) + "-out.wav";
  if (!kavrel::engine::io::write_wav_16_or_24(in, kRate, p.l, p.r, 24)) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  for (auto _ : state) {
    if (kavrel::bench::run_program({"sox", in, out, "tempo", "1.016"}) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  set_counters(state);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
}

BENCHMARK(BM_StftIdentityPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeparateStems)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WsolaTempoChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxTempoSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
