// Pair-lab vet speed (three attempts over two 45-second files) as a multiple of real time, beside
// sox running a voice-band filter over the same audio; the 4096-point FFT beside numpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dsp/analysis_kernels.h"
#include "run_program.h"
#include "transition/critic/pair_lab.h"

namespace {

namespace fs = std::filesystem;
using kavrel::bench::run_program;
namespace tr = kavrel::engine::transition;

std::string track(int rate, const char* name, const char* hz) {
  const fs::path dir = fs::temp_directory_path() / "kavrel-pair-lab-bench";
  fs::create_directories(dir);
  const std::string path = (dir / (std::string(name) + "_" + std::to_string(rate) + ".wav")).string();
  if (!fs::exists(path))
    run_program({"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", path, "synth", "45", "sine", hz,
                 "sine", "55", "vol", "0.5"});
  return path;
}

// Three attempts: a requested fade that is judged, then the bass swap and filter blend fallbacks.
// Vets that pass early are still counted by the attempts they made.
void BM_VetThreeAttempts(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  tr::PairVetRequest req;
  req.from_track_id = "a";
  req.to_track_id = "b";
  req.from_path = track(rate, "a", "220");
  req.to_path = track(rate, "b", "262");
  req.preferred_move = "fade";
  req.sample_rate = static_cast<std::uint32_t>(rate);
  double rendered_s = 0.0, attempts = 0.0;
  for (auto _ : state) {
    auto rec = tr::vet_and_audition_pair(req);
    benchmark::DoNotOptimize(rec);
    if (rec) {
      rendered_s += rec.value().duration_s * static_cast<double>(rec.value().attempts);
      attempts += static_cast<double>(rec.value().attempts);
    }
  }
  state.counters["x_real_time"] = benchmark::Counter(rendered_s, benchmark::Counter::kIsRate);
  state.counters["attempts"] = attempts / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VetThreeAttempts)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxVoiceBand(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::string in = track(rate, "a", "220");
  const std::string out = (fs::temp_directory_path() / "kavrel-pair-lab-bench" / "sox_out.wav").string();
  for (auto _ : state) run_program({"sox", in, out, "highpass", "300", "lowpass", "3400"});
  state.counters["x_real_time"] =
      benchmark::Counter(45.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxVoiceBand)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fft4096(benchmark::State& state) {
  std::vector<float> re(4096), im(4096);
  for (auto _ : state) {
    for (std::size_t i = 0; i < 4096; ++i) {
      re[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
      im[i] = 0.0f;
    }
    kavrel::engine::dsp::radix2_fft_4096(re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
}
BENCHMARK(BM_Fft4096);

// numpy's FFT of the same size, timed inside one python process (per-transform time reported).
void BM_NumpyFft4096(benchmark::State& state) {
  const std::string script =
      "import numpy as np, timeit\n"
      "x = np.sin(0.01 * np.arange(4096))\n"
      "n = 20000\n"
      "t = timeit.timeit(lambda: np.fft.fft(x), number=n)\n"
      "open('/tmp/kavrel-pair-lab-bench/numpy_fft_us', 'w').write(str(t / n * 1e6))\n";
  fs::create_directories("/tmp/kavrel-pair-lab-bench");
  double us = 0.0;
  for (auto _ : state) {
    if (run_program({"/usr/bin/python3", "-c", script}) != 0) {
      state.SkipWithError("python3-numpy is not installed");
      return;
    }
  }
  if (FILE* f = std::fopen("/tmp/kavrel-pair-lab-bench/numpy_fft_us", "r")) {
    if (std::fscanf(f, "%lf", &us) != 1) us = 0.0;
    std::fclose(f);
  }
  state.counters["numpy_us_per_fft"] = us;
}
BENCHMARK(BM_NumpyFft4096)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
