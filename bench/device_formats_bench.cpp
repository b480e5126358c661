// The player waveforms and the three analysis files of a six-minute track, beside the ffmpeg
// command line decoding the same track to nothing (-f null). Target: the analysis work under a
// quarter of the decode time. The track is generated at start in a temporary folder and decoded
// once with our decoder for the analysis benchmarks.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "device_formats/anlz.h"
#include "io/audio_decode.h"
#include "run_program.h"

namespace {

using kavrel::bench::run_program;
namespace df = kavrel::engine::device_formats;

struct Track {
  std::string dir;
  std::string mp3;
  kavrel::engine::io::DecodedAudio audio;
  Track() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-devformat-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    mp3 = dir + "/six_minutes.mp3";
    run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=55:duration=360,volume=0.6", "-f",
                 "lavfi", "-i", "anoisesrc=color=pink:duration=360:amplitude=0.2", "-filter_complex",
                 "[0][1]amerge=inputs=2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "320k", mp3});
    auto decoded = kavrel::engine::io::decode_audio_file(mp3, 0);
    if (decoded.ok()) audio = std::move(decoded.value());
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

df::AnlzInputs inputs(const df::AnlzWaveforms& waves) {
  df::AnlzInputs in;
  in.audio_path = "/Contents/Artist/Album/Six minutes.mp3";
  for (double t = 0.1; t < 360.0; t += 0.5) in.beats_s.push_back(t);
  in.bpm = 120.0;
  in.duration_s = 360.0;
  for (std::uint8_t s = 0; s < 8; ++s) in.hot_cues.push_back({s, 10.0 * s, std::string("Cue"), std::nullopt});
  in.memory_cues = {{"m", 30.0, std::nullopt, std::nullopt}};
  in.saved_loops = {{"l", 60.0, 64.0, 8.0f, std::nullopt, std::nullopt}};
  for (int i = 0; i < 12; ++i) in.sections.push_back({"Verse", 30.0 * i, 30.0 * (i + 1), 0.5, std::nullopt});
  in.waveforms = &waves;
  return in;
}

void BM_WaveformsAndAnalysisFiles(benchmark::State& state) {
  const auto& audio = track().audio;
  if (audio.left.empty()) {
    state.SkipWithError("the track did not decode");
    return;
  }
  for (auto _ : state) {
    const auto waves = df::compute_anlz_waveforms(&audio);
    const auto in = inputs(waves);
    auto dat = df::build_anlz_dat_with_active_loop(in, std::string("l"));
    auto ext = df::build_anlz_ext_with_active_loop(in, std::string("l"));
    auto two = df::build_anlz_2ex(in);
    benchmark::DoNotOptimize(dat.size() + ext.size() + two.size());
  }
}
BENCHMARK(BM_WaveformsAndAnalysisFiles)->Unit(benchmark::kMillisecond);

void BM_FfmpegDecodeToNull(benchmark::State& state) {
  const std::string& path = track().mp3;
  for (auto _ : state) {
    if (run_program({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}
BENCHMARK(BM_FfmpegDecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
