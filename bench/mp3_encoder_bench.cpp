// The recorder's own MP3 encoder against LAME on the same machine: 60 s of 44.1 kHz stereo
// music-like audio in a 16-bit WAV at 320 kbps. The speed goal compares whole processes on that
// one file, kavrel-mp3enc beside `lame -b 320 --cbr`, in alternation: the processor time of
// each (user and system, medians), goal at most 1.0 x LAME. The encoder alone in this process
// (times real time) and the signal-to-noise ratio of what FFmpeg decodes from each file are
// reported beside it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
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

// The nearest 16-bit sample value, as a float in [-1, 1): both encoders read the same samples.
float to_16_bits(double v) {
  const double q = std::clamp(std::round(v * 32768.0), -32768.0, 32767.0);
  return static_cast<float>(q / 32768.0);
}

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
      left[i] = to_16_bits(0.5 * (l + bass) + noise(rng));
      right[i] = to_16_bits(0.5 * (r + bass) + noise(rng));
    }
    dir = fs::temp_directory_path() / ("kavrel-mp3-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto header = recording::wav::build_header(kRate, recording::SampleFormat::Pcm16, kFrames * 4);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.reserve(bytes.size() + kFrames * 4);
    for (std::size_t i = 0; i < kFrames; ++i)
      for (float v : {left[i], right[i]}) {
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32768.0f)));
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(s >> 8));
      }
    std::ofstream(wav(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path wav() const { return dir / "in.wav"; }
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

// The processor time of the children that ended since the last call, in seconds.
double children_cpu_s() {
  static double last = 0;
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const double now = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  const double spent = now - last;
  last = now;
  return spent;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WholeProcessAgainstLame(benchmark::State& state) {
  const Material& m = material();
  const fs::path own = m.dir / "own.mp3";
  const fs::path lame = m.dir / "lame.mp3";
  const std::vector<std::string> ours{std::string(KAVREL_BIN_DIR) + "/kavrel-mp3enc", m.wav().string(), own.string(), "320"};
  const std::vector<std::string> theirs{"lame", "--quiet", "-b", "320", "--cbr", m.wav().string(), lame.string()};
  std::vector<double> a, b;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(own, ec);  // the tool writes only new files
    children_cpu_s();
    if (kavrel::bench::run_program(ours) != 0) {
      state.SkipWithError("kavrel-mp3enc failed");
      return;
    }
    a.push_back(children_cpu_s());
    if (kavrel::bench::run_program(theirs) != 0) {
      state.SkipWithError("lame is not installed or failed");
      return;
    }
    b.push_back(children_cpu_s());
  }
  const double ratio = median(a) / std::max(median(b), 1e-9);
  state.counters["own_cpu_s"] = median(a);
  state.counters["lame_cpu_s"] = median(b);
  state.counters["ratio"] = ratio;
  state.counters["own_snr_db"] = snr_db(own, m);
  state.counters["lame_snr_db"] = snr_db(lame, m);
  char label[96];
  std::snprintf(label, sizeof label, "goal: <= 1.0 x lame -b 320 (whole process): %.2fx, %s", ratio,
                ratio <= 1.0 ? "goal met" : "goal missed");
  state.SetLabel(label);
}
BENCHMARK(BM_WholeProcessAgainstLame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
