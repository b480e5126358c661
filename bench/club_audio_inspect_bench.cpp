// The club USB player audio inspection over a small corpus (MP3, FLAC, AIFF, WAV, Ogg), beside
// ffprobe reading the stream facts of the same files (target: at least 10 times faster). AAC and
// MP4 files are decoded in full by the inspection, so they are timed apart and have no target.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "club_usb/export/audio_inspection.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Synthesizes ten short files with ffmpeg the first time the corpus is asked for, keeps their
// paths in two lists and times two loops over each list. One loop calls the inspection in this
// process, the other starts an ffprobe process per file, and both report files per second so that
// the figures can be set side by side. The corpus is a function-local static shared by the four
// benchmarks, and its folder goes away when the process ends.
struct Corpus {
  fs::path dir;
  std::vector<std::string> headers;  // read from their headers
  std::vector<std::string> decoded;  // AAC and MP4
  Corpus() {
    std::string tmpl = (fs::temp_directory_path() / "kavrel-clubaudio-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    // The extra arguments land between the input and the output name, so ffmpeg applies them to
    // the output. A failed encode aborts the process, since a missing file would otherwise surface
    // as a failed inspection.
    auto ffmpeg = [&](const std::vector<std::string>& args, const std::string& name) {
      std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=30"};
      cmd.insert(cmd.end(), args.begin(), args.end());
      cmd.push_back((dir / name).string());
      if (kavrel::bench::run_program(cmd) != 0) std::abort();
    };
    ffmpeg({"-ar", "44100", "-c:a", "libmp3lame"}, "a.mp3");
    ffmpeg({"-ar", "22050", "-c:a", "libmp3lame"}, "b.mp3");
    // The muxer is forced because the .mp3 name alone would select the MP3 one; this gives a Layer
    // II stream under an .mp3 extension.
    ffmpeg({"-ar", "44100", "-c:a", "mp2", "-f", "mp2"}, "c.mp3");
    ffmpeg({"-ar", "96000", "-c:a", "flac"}, "d.flac");
    ffmpeg({"-ar", "44100", "-c:a", "pcm_s16be"}, "e.aiff");
    ffmpeg({"-ar", "48000", "-c:a", "pcm_s24le", "-ac", "2"}, "f.wav");
    ffmpeg({"-ar", "48000", "-c:a", "pcm_f32le"}, "g.wav");
    ffmpeg({"-c:a", "libvorbis"}, "h.ogg");
    ffmpeg({"-ar", "44100", "-c:a", "aac"}, "i.m4a");
    ffmpeg({"-ar", "48000", "-c:a", "aac", "-f", "adts"}, "j.aac");
    for (const char* n : {"a.mp3", "b.mp3", "c.mp3", "d.flac", "e.aiff", "f.wav", "g.wav", "h.ogg"})
      headers.push_back((dir / n).string());
    for (const char* n : {"i.m4a", "j.aac"}) decoded.push_back((dir / n).string());
  }
  ~Corpus() {
    // The error_code overload reports instead of throwing; an exception leaving a destructor would
    // end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

void inspect_all(benchmark::State& state, const std::vector<std::string>& files) {
  for (auto _ : state) {
    for (const auto& f : files) {
      auto r = kavrel::engine::club_usb::inspect_club_audio_file(f, false);
      if (!r) state.SkipWithError("inspection failed");
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}

void probe_all(benchmark::State& state, const std::vector<std::string>& files) {
  for (auto _ : state) {
    for (const auto& f : files)
      if (kavrel::bench::run_program({"ffprobe", "-v", "error", "-show_streams", f}) != 0)
        state.SkipWithError("ffprobe failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}

void BM_InspectHeaders(benchmark::State& state) { inspect_all(state, corpus().headers); }
void BM_FfprobeHeaders(benchmark::State& state) { probe_all(state, corpus().headers); }
void BM_InspectDecodedAac(benchmark::State& state) { inspect_all(state, corpus().decoded); }
void BM_FfprobeAac(benchmark::State& state) { probe_all(state, corpus().decoded); }

// Wall time is used because ffprobe's CPU time belongs to its own process and would be left out of
// this one's.
BENCHMARK(BM_InspectHeaders)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FfprobeHeaders)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InspectDecodedAac)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FfprobeAac)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
