// Track analysis of a six-minute track through the analysis export (decode of the first 90 s,
// beat grid, key, loudness, energy and sections, tags), in seconds per track and as a multiple of
// real time, beside `aubio tempo` on the same file when the aubio tools are installed. The track
// (a 120 BPM drum loop over an A minor chord, 44.1 kHz stereo) is generated at start as MP3 and
// WAV in a temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kavrel/engine.h"
#include "run_program.h"

namespace {

constexpr double kTrackSeconds = 360.0;

using kavrel::bench::run_program;

struct Track {
  std::string dir;
  std::string mp3;
  std::string wav;
  Track() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-analysis-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    wav = dir + "/six_minutes.wav";
    mp3 = dir + "/six_minutes.mp3";
    const std::string tau = "mod(t+0.25,0.5)";
    const std::string drums = "0.8*sin(2*PI*(55*" + tau + "+1.2*(1-exp(-" + tau + "/0.02))))*exp(-" + tau +
                              "/0.05)*if(lt(mod(t+0.25,2),0.5),1,0.7)+0.15*(2*random(0)-1)*exp(-" + tau + "/0.008)";
    const std::string chord = "0.08*(sin(2*PI*220*t)+sin(2*PI*261.63*t)+sin(2*PI*329.63*t))";
    run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='" + drums + "+" + chord + "':s=44100:d=" + std::to_string(static_cast<int>(kTrackSeconds)),
         "-ac", "2", "-c:a", "pcm_s16le", wav});
    run_program({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "320k", mp3});
  }
  ~Track() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Track& track() {
  static const Track t;
  return t;
}

const std::string& pick(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "mp3" : "wav");
  return state.range(0) == 0 ? track().mp3 : track().wav;
}

// Runs `one_track` once per iteration (it answers an error text to stop) and reports the wall
// time per track, the multiple of real time, and this process's CPU time per track (which leaves
// out a child program's time and the waits of a loaded machine).
template <typename OneTrack>
void time_tracks(benchmark::State& state, OneTrack&& one_track) {
  double wall = 0.0;
  double cpu = 0.0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    const std::string error = one_track();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    ++runs;
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["s_per_track"] = wall / runs;
  state.counters["cpu_s_per_track"] = cpu / runs;
  state.counters["x_realtime"] = kTrackSeconds / (wall / runs);
}

void BM_AnalyzeTrackExport(benchmark::State& state) {
  const std::string& path = pick(state);
  time_tracks(state, [&]() -> std::string {
    char* reply = kavrel_engine_analyze_track_json(path.c_str());
    std::string text = reply != nullptr ? reply : "null reply";
    kavrel_engine_free_string(reply);
    return text.find("\"ok\":true") == std::string::npos ? text : std::string();
  });
}

void BM_AubioTempo(benchmark::State& state) {
  const std::string& path = pick(state);
  time_tracks(state, [&]() -> std::string {
    return run_program({"aubio", "tempo", path}) == 0
               ? std::string()
               : std::string("aubio is not installed (Debian package aubio-tools)");
  });
}

}  // namespace

BENCHMARK(BM_AnalyzeTrackExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AubioTempo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
