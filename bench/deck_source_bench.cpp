// The deck's source reader per output frame at several speeds and both qualities, beside
// libsamplerate's best converter on the same input at the same speeds and sox's very-high-quality
// rate conversion; and the time from a queued load of a six-minute MP3 to its commit on a deck,
// beside ffmpeg decoding the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/audio_engine.h"
#include "decks/source_reader.h"

#ifdef KAVREL_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

namespace {

using namespace kavrel::engine;

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

struct Files {
  std::filesystem::path dir;
  std::string wav60, mp3_six;
  Files() {
    dir = std::filesystem::temp_directory_path() / ("kavrel-deck-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    wav60 = (dir / "minute.wav").string();
    mp3_six = (dir / "six_minutes.mp3").string();
    sh("sox -n -r 44100 -c 2 -b 16 " + wav60 + " synth 60 pinknoise vol 0.3");
    sh("ffmpeg -v error -y -f lavfi -i sine=frequency=220:duration=360,volume=0.5 -f lavfi -i "
       "anoisesrc=color=pink:duration=360:amplitude=0.2 -filter_complex [0][1]amerge=inputs=2 -ar 44100 "
       "-c:a libmp3lame -b:a 320k " + mp3_six);
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

const TrackAudioBuffer& noise_track() {
  static const TrackAudioBuffer t = [] {
    TrackAudioBuffer b;
    b.sample_rate = 44100;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    const std::size_t n = 44100 * 600;  // long enough for step 8 without reaching the end
    b.mix.left.resize(n);
    b.mix.right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      b.mix.left[i] = u(rng);
      b.mix.right[i] = u(rng);
    }
    b.duration = static_cast<double>(n) / 44100.0;
    return b;
  }();
  return t;
}

// range(0): step x 100; range(1): quality.
void BM_SourcePull(benchmark::State& state) {
  static const Resampler resampler;
  const double step = static_cast<double>(state.range(0)) / 100.0;
  const TrackAudioBuffer& track = noise_track();
  ReadState rs;
  PullParams p;
  p.step = step;
  p.slip_step = step;
  p.output_rate = 48000;
  p.quality = static_cast<std::uint8_t>(state.range(1));
  p.layer_gains[0] = {1.0f, 1.0f};
  p.position = 0.37;  // fractional: no one-tap shortcut
  std::vector<float> l(512), r(512);
  std::int64_t frames = 0;
  for (auto _ : state) {
    const PullResult res = SourceReader::pull({&track}, rs, resampler, p, l, r);
    p.position = res.position;
    if (res.ended) p.position = 0.37;
    frames += 512;
    benchmark::DoNotOptimize(l.data());
  }
  state.SetLabel(std::string(state.range(1) == 0 ? "128 taps" : "48 taps") + ", step " + std::to_string(step));
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One 128-tap kernel faster than real time: per-read angle sums (range(1) = 0) against the
// tap-by-tap table form (range(1) = 1). range(0): step x 100.
void BM_Kernel(benchmark::State& state) {
  static const Resampler resampler;
  const double step = static_cast<double>(state.range(0)) / 100.0;
  Kernel k;
  double pos = 1000.37;
  for (auto _ : state) {
    if (state.range(1) == 0) resampler.kernel(0, pos, step, k);
    else resampler.reference_kernel(0, pos, step, k);
    pos += step;
    benchmark::DoNotOptimize(k.weights.data());
  }
  state.SetLabel(state.range(1) == 0 ? "angle sums" : "table per tap");
}
BENCHMARK(BM_Kernel)->ArgsProduct({{106, 250, 800}, {0, 1}});

#ifdef KAVREL_HAVE_SAMPLERATE
// libsamplerate's SRC_SINC_BEST_QUALITY on the same stereo noise, 512 output frames per call at
// the same speed (range(0): step x 100).
void BM_LibsamplerateBest(benchmark::State& state) {
  const double step = static_cast<double>(state.range(0)) / 100.0;
  const TrackAudioBuffer& track = noise_track();
  const std::size_t n = track.mix.frames();
  std::vector<float> in(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    in[2 * i] = track.mix.left[i];
    in[2 * i + 1] = track.mix.right[i];
  }
  int err = 0;
  SRC_STATE* src = src_new(SRC_SINC_BEST_QUALITY, 2, &err);
  if (!src) {
    state.SkipWithError("src_new failed");
    return;
  }
  std::vector<float> out(512 * 2);
  std::size_t read = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    SRC_DATA d{};
    if (read + 4096 * 2 > n) {
      read = 0;
      src_reset(src);
    }
    d.data_in = in.data() + read * 2;
    d.input_frames = static_cast<long>(std::min<std::size_t>(n - read, static_cast<std::size_t>(512 * step) + 256));
    d.data_out = out.data();
    d.output_frames = 512;
    d.src_ratio = 1.0 / step;
    if (src_process(src, &d) != 0) {
      state.SkipWithError("src_process failed");
      break;
    }
    read += static_cast<std::size_t>(d.input_frames_used);
    frames += d.output_frames_gen;
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(src);
  state.SetLabel("SRC_SINC_BEST_QUALITY, step " + std::to_string(step));
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LibsamplerateBest)->Arg(100)->Arg(106)->Arg(250)->Arg(800);
#endif

// sox rate -v from 44.1 kHz to 48 kHz (step 0.91875) on a minute of noise; ns per output frame.
void BM_SoxRateV(benchmark::State& state) {
  const std::string& in = files().wav60;
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (sh("sox " + in + " -t f32 -r 48000 /dev/null rate -v") != 0) {
      state.SkipWithError("sox failed");
      return;
    }
    frames += 60 * 48000;
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A queued load of a six-minute MP3 (hints given, so no analysis) until the deck holds it.
void BM_QueuedLoadToCommit(benchmark::State& state) {
  auto engine = AudioEngine::new_simulated(512, 48000);
  const LoadHints hints{128.0, 0.0, kavrel::contracts::CamelotKey{}};
  int n = 0;
  for (auto _ : state) {
    const std::string id = "six-" + std::to_string(n++);
    if (!engine->enqueue_track_load_with_meta(0, id, files().mp3_six, hints).empty()) {
      state.SkipWithError("enqueue failed");
      return;
    }
    while (!engine->loaded_buffer(0) || engine->loaded_buffer(0)->track_id != id) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      engine->maintain_for_telemetry();
    }
  }
}

void BM_FfmpegDecodeSameFile(benchmark::State& state) {
  for (auto _ : state) {
    if (sh("ffmpeg -v error -i " + files().mp3_six + " -f f32le -y /dev/null") != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_SourcePull)->ArgsProduct({{100, 106, 250, 800}, {0, 1}});
BENCHMARK(BM_SoxRateV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QueuedLoadToCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegDecodeSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
