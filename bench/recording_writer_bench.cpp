// The recorder's three stream writers on 60 s of 48 kHz stereo music-like audio written to a real
// file in chunks of 4096 frames, with a checkpoint (header rewrite and sync) every 5 s as the
// writer thread makes them; beside each, the outside tool that does the same job (dd with
// conv=fsync for WAV, flac -5 --blocksize=4096 for FLAC). Goal: each writer at least 20× real
// time, so a sync stall never overruns the tap's 5.5-s ring.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "recording/flac_writer.h"
#include "recording/mp3/mp3_stream_writer.h"
#include "recording/wav.h"
#include "run_program.h"

namespace {

using namespace kavrel::engine::recording;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
// 60 × 48000 = 2,880,000 frames. The 60.0 in the x_realtime counters is this same length in
// seconds, so change them together.
constexpr std::size_t kFrames = 60 * kRate;

// Owns the audio and the run's scratch directory, where the takes, the reference WAV and the
// tools' outputs go. The directory goes away with the object.
struct Material {
  std::vector<StereoFrame> frames;
  fs::path dir;
  Material() : frames(kFrames) {
    // A fixed seed gives the same noise on every run, so the encoders get the same input and their
    // times can be compared.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // Time since the last beat, starting again every 0.5 s, so the tones are struck anew 120
      // times a minute.
      const double beat = std::fmod(t, 0.5);
      double l = 0, r = 0;
      for (int k = 0; k < 5; ++k) {
        // Higher partials fade faster: 0.25 s after a beat the first is at exp(-0.75) = 0.47 and
        // the fifth at exp(-1.75) = 0.17.
        const double env = std::exp(-beat * (3.0 + k));
        l += env * std::sin(2 * M_PI * 110.0 * (k + 1) * t) / (k + 2);
        // The right channel is slightly sharp and shifted in phase, so the two channels are never
        // plain copies that a stereo coder could fold into one. The partials' weights add up to
        // 1.45 at most, so after the 0.5 gain the tones stay below 0.73 before noise.
        r += env * std::sin(2 * M_PI * 110.0 * (k + 1) * 1.003 * t + k) / (k + 2);
      }
      frames[i] = {static_cast<float>(0.5 * l) + noise(rng), static_cast<float>(0.5 * r) + noise(rng)};
    }
    // The process id keeps two runs at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("kavrel-rec-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Material() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Made on first use and shared by all the benchmarks here; it is destroyed at normal program exit,
// which removes the files.
const Material& material() {
  static Material m;
  return m;
}

// Times a whole take for any writer: make gets ownership of the open sink and returns the writer
// by pointer. Opening, checkpoints and finalize all fall inside the timed loop.
template <typename Make>
void write_take(benchmark::State& state, Make make) {
  const Material& m = material();
  const fs::path path = m.dir / "take.bin";
  for (auto _ : state) {
    fs::remove(path);
    auto sink = open_new_file_sink(path);
    auto w = make(std::move(sink.value()));
    std::uint64_t since = 0;
    for (std::size_t at = 0; at < kFrames; at += 4096) {
      // The last chunk is short: 703 full chunks leave 512 frames.
      const std::size_t n = std::min<std::size_t>(4096, kFrames - at);
      if (!w->write_frames(std::span(m.frames).subspan(at, n))) state.SkipWithError("write failed");
      since += n;
      // Checkpoints just before 5 s would be passed: 58 chunks are 237,568 frames, or 4.95 s, and
      // one more would go beyond 240,000. A take therefore makes 12 of them.
      if (since + 4096 >= 5ull * kRate) {
        (void)w->checkpoint();
        since = 0;
      }
    }
    if (!w->finalize()) state.SkipWithError("finalize failed");
  }
  state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_WavPcm24(benchmark::State& state) {
  write_take(state, [](std::unique_ptr<MediaSink> s) {
    return std::move(WavStreamWriter::create(std::move(s), kRate, SampleFormat::Pcm24).value());
  });
}
void BM_Flac24(benchmark::State& state) {
  write_take(state, [](std::unique_ptr<MediaSink> s) {
    return std::move(FlacStreamWriter::create(std::move(s), kRate, SampleFormat::Pcm24).value());
  });
}
void BM_Mp3_320(benchmark::State& state) {
  write_take(state, [](std::unique_ptr<MediaSink> s) {
    return std::move(Mp3StreamWriter::create(std::move(s), kRate, 320).value());
  });
}

// The same audio as a 24-bit WAV written once, as the outside tools' input.
fs::path reference_wav() {
  const Material& m = material();
  const fs::path path = m.dir / "input.wav";
  // The first tool benchmark to ask writes the file and the next one reuses it. Both ask before
  // their loops, so this work is not timed.
  if (!fs::exists(path)) {
    auto w = WavStreamWriter::create(std::move(open_new_file_sink(path).value()), kRate, SampleFormat::Pcm24);
    (void)w.value()->write_frames(m.frames);
    (void)w.value()->finalize();
  }
  return path;
}

void BM_DdFsync(benchmark::State& state) {
  const fs::path in = reference_wav();
  const fs::path out = material().dir / "dd.wav";
  for (auto _ : state)
    if (kavrel::bench::run_program({"dd", "if=" + in.string(), "of=" + out.string(), "bs=1M", "conv=fsync"}) != 0)
      state.SkipWithError("dd failed");
  state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_FlacTool(benchmark::State& state) {
  const fs::path in = reference_wav();
  // Each iteration writes to this same name, so the tool needs -f to replace the earlier output.
  const fs::path out = material().dir / "tool.flac";
  for (auto _ : state)
    if (kavrel::bench::run_program({"flac", "-5", "--blocksize=4096", "-f", "-s", "-o", out.string(), in.string()}) != 0)
      state.SkipWithError("flac failed");
  state.counters["x_realtime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time matters here: waiting on a sync uses no CPU time, and an outside tool's work is done
// in a child process. Each tool is registered right after the writer it is compared with.
BENCHMARK(BM_WavPcm24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DdFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flac24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mp3_320)->Unit(benchmark::kMillisecond)->UseRealTime();
