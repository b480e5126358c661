// Decoding and resampling a six-minute MP3 and FLAC to 48 kHz, beside the ffmpeg command line
// doing the same to the null muxer (`ffmpeg -i f -ar 48000 -f null -`), and the load resampler
// alone (the tabled vector form beside the per-frame reference form) on six minutes of stereo.
// The files are generated at start in a temporary folder.
//
// BM_LoadAgainstFfmpeg is the figure to read: it alternates our load and the ffmpeg command on
// the same file, round after round, so both see the same machine load, and reports the medians
// (ours_ms, ffmpeg_ms), their ratio and the goal (ratio at most 1.2), and the same from the CPU
// time each used, user and system (ours_cpu_ms, ffmpeg_cpu_ms, cpu_ratio), which a shared,
// loaded machine disturbs less than the wall clock. Run it pinned to one core (taskset -c N);
// the ffmpeg child inherits the pinning.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/audio_decode.h"
#include "io/resample.h"
#include "run_program.h"

namespace {

using kavrel::bench::run_program;

struct Files {
  std::string dir;
  std::string mp3;
  std::string flac;
  Files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-decode-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    mp3 = dir + "/six_minutes.mp3";
    flac = dir + "/six_minutes.flac";
    // Six minutes of stereo programme-like material at 44.1 kHz.
    const std::string src = "sine=frequency=220:duration=360,volume=0.5";
    run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-f", "lavfi", "-i",
         "anoisesrc=color=pink:duration=360:amplitude=0.2", "-filter_complex", "[0][1]amerge=inputs=2", "-ar", "44100",
         "-c:a", "libmp3lame", "-b:a", "320k", mp3});
    run_program({"ffmpeg", "-v", "error", "-y", "-i", mp3, "-c:a", "flac", flac});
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

const std::string& pick(int which) { return which == 0 ? files().mp3 : files().flac; }

void BM_DecodeAndResampleTo48k(benchmark::State& state) {
  const std::string& path = pick(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "mp3" : "flac");
  for (auto _ : state) {
    auto r = kavrel::engine::io::decode_audio_file(path, 48000);
    if (!r.ok()) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value().left.data());
  }
}

void BM_DecodeNativeRate(benchmark::State& state) {
  const std::string& path = pick(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "mp3" : "flac");
  for (auto _ : state) {
    auto r = kavrel::engine::io::decode_audio_file(path, 0);
    benchmark::DoNotOptimize(r.ok());
  }
}

void BM_FfmpegCommandLineTo48k(benchmark::State& state) {
  const std::string& path = pick(static_cast<int>(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "mp3" : "flac");
  for (auto _ : state) {
    if (run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ar", "48000", "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// User plus system CPU time of this process or of its waited-for children.
double cpu_s(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return tv(u.ru_utime) + tv(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LoadAgainstFfmpeg(benchmark::State& state) {
  const std::string& path = pick(static_cast<int>(state.range(0)));
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
  for (auto _ : state) {
    for (int round = 0; round < 7; ++round) {
      double c0 = cpu_s(RUSAGE_SELF);
      double t0 = now_s();
      auto r = kavrel::engine::io::decode_audio_file(path, 48000);
      if (!r.ok()) {
        state.SkipWithError(r.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(r.value().left.data());
      ours.push_back(now_s() - t0);
      ours_cpu.push_back(cpu_s(RUSAGE_SELF) - c0);
      c0 = cpu_s(RUSAGE_CHILDREN);
      t0 = now_s();
      if (run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ar", "48000", "-f", "null", "-"}) != 0) {
        state.SkipWithError("ffmpeg failed");
        return;
      }
      theirs.push_back(now_s() - t0);
      theirs_cpu.push_back(cpu_s(RUSAGE_CHILDREN) - c0);
    }
  }
  const double o = median(ours), f = median(theirs);
  state.counters["ours_ms"] = 1e3 * o;
  state.counters["ffmpeg_ms"] = 1e3 * f;
  state.counters["ratio"] = o / f;
  state.counters["goal_ratio"] = 1.2;
  state.counters["ours_cpu_ms"] = 1e3 * median(ours_cpu);
  state.counters["ffmpeg_cpu_ms"] = 1e3 * median(theirs_cpu);
  state.counters["cpu_ratio"] = median(ours_cpu) / median(theirs_cpu);
  state.SetLabel(std::string(state.range(0) == 0 ? "mp3" : "flac") + (o / f <= 1.2 ? ": goal met" : ": goal missed"));
}

// Six minutes of stereo at 44.1 kHz: a sine and white noise.
struct SixMinutes {
  std::vector<float> left, right;
  SixMinutes() : left(44100 * 360), right(44100 * 360) {
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < left.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      left[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.0314));
      right[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
  }
};

const SixMinutes& six_minutes() {
  static const SixMinutes s;
  return s;
}

void BM_LoadResamplerStereoTo48k(benchmark::State& state) {
  const SixMinutes& in = six_minutes();
  for (auto _ : state) {
    std::vector<float> l, r;
    kavrel::engine::io::resample_windowed_sinc_stereo(in.left, in.right, 44100, 48000, l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.SetLabel("tabled, vectorised");
}

void BM_LoadResamplerPlainTo48k(benchmark::State& state) {
  const SixMinutes& in = six_minutes();
  for (auto _ : state) {
    auto l = kavrel::engine::io::resample_windowed_sinc_plain(in.left, 44100, 48000);
    auto r = kavrel::engine::io::resample_windowed_sinc_plain(in.right, 44100, 48000);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.SetLabel("per-frame reference");
}

}  // namespace

BENCHMARK(BM_LoadAgainstFfmpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DecodeAndResampleTo48k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeNativeRate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegCommandLineTo48k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadResamplerStereoTo48k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadResamplerPlainTo48k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
