// The recorder's own MP3 encoder against LAME on the same machine: 60 s of 44.1 kHz stereo
// music-like audio at 320 kbps, times real time and the signal-to-noise ratio of what FFmpeg
// decodes from each file. Goal: no slower than LAME in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "io/audio_decode.h"
#include "recording/mp3/mp3_encoder.h"
#include "recording/wav.h"
#include "run_program.h"

namespace {

using namespace kavrel::engine;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 60 * kRate;

struct Material {
  std::vector<float> left, right;
  fs::path dir;
  Material() : left(kFrames), right(kFrames) {
    // Chords of decaying partials on a beat, a bass line and a little noise.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37, 659.25};
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double beat = std::fmod(t, 0.5);
      double l = 0.0, r = 0.0;
      for (int k = 0; k < 6; ++k) {
        const double f = notes[k] * (1 + static_cast<int>(t / 4) % 3 * 0.125);
        const double env = std::exp(-beat * (3.0 + k));
        l += env * std::sin(2 * M_PI * f * t + k) / (k + 2);
        r += env * std::sin(2 * M_PI * f * 1.002 * t + 2 * k) / (k + 2);
      }
      const double bass = 0.3 * std::sin(2 * M_PI * 55.0 * t) * std::exp(-beat * 6);
      left[i] = static_cast<float>(0.5 * (l + bass)) + noise(rng);
      right[i] = static_cast<float>(0.5 * (r + bass)) + noise(rng);
    }
    dir = fs::temp_directory_path() / ("kavrel-mp3-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Material() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Material& material() {
  static Material m;
  return m;
}

std::vector<std::uint8_t> own_encode(const Material& m) {
  auto enc = recording::mp3::Mp3Encoder::create(kRate, 320);
  std::vector<std::uint8_t> out;
  out.reserve(kFrames / 3);
  std::vector<float> l(1152), r(1152);
  for (std::size_t i = 0; i < kFrames + 1057 + 1152; i += 1152) {
    for (std::size_t j = 0; j < 1152; ++j) {
      l[j] = i + j < kFrames ? m.left[i + j] : 0.0f;
      r[j] = i + j < kFrames ? m.right[i + j] : 0.0f;
    }
    enc->encode_frame(l, r, out);
  }
  return out;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// SNR in dB of FFmpeg's decoding of `mp3` against the left channel, aligned by cross-correlation.
double snr_db(const fs::path& mp3, const Material& m) {
  auto dec = io::decode_with_container_decoder(mp3.string(), std::nullopt);
  if (!dec) return -1000.0;
  const auto& d = dec.value().left;
  const std::size_t from = 10 * kRate, window = 8192;
  std::size_t lag = 0;
  double best = -1e300;
  for (std::size_t k = 0; k < 3000; ++k) {
    double c = 0;
    for (std::size_t i = from; i < from + window && i + k < d.size(); ++i) c += static_cast<double>(m.left[i]) * d[i + k];
    if (c > best) best = c, lag = k;
  }
  double sig = 0, err = 0;
  for (std::size_t i = kRate; i + kRate < kFrames && i + lag < d.size(); ++i) {
    const double e = static_cast<double>(d[i + lag]) - m.left[i];
    sig += static_cast<double>(m.left[i]) * m.left[i];
    err += e * e;
  }
  return 10 * std::log10(sig / std::max(err, 1e-30));
}

void BM_OwnEncoder320(benchmark::State& state) {
  const Material& m = material();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    bytes = own_encode(m);
    benchmark::DoNotOptimize(bytes.data());
  }
  const fs::path out = m.dir / "own.mp3";
  write_bytes(out, bytes);
  state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["snr_db"] = snr_db(out, m);
}
BENCHMARK(BM_OwnEncoder320)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lame320(benchmark::State& state) {
  const Material& m = material();
  const fs::path wav = m.dir / "in.wav";
  const fs::path out = m.dir / "lame.mp3";
  {
    auto header = recording::wav::build_header(kRate, recording::SampleFormat::Float32, kFrames * 8);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (std::size_t i = 0; i < kFrames; ++i)
      for (float v : {m.left[i], m.right[i]}) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
      }
    write_bytes(wav, bytes);
  }
  for (auto _ : state) {
    if (kavrel::bench::run_program({"lame", "--quiet", "-b", "320", "--cbr", wav.string(), out.string()}) != 0) {
      state.SkipWithError("lame is not installed or failed");
      return;
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["snr_db"] = snr_db(out, m);
}
BENCHMARK(BM_Lame320)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
