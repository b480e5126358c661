// Staging a club USB export of generated tracks (200 by default: WAV, MP3 and 96 kHz FLAC, 20 s
// each) for both player families, on tmpfs and on an exFAT image: a first export and an unchanged
// re-export, beside their floors. The first export's floor is `cp -r` of the sources onto the
// stick plus an `ffmpeg -f null` decode of each (target: within 1.5 times); the re-export's is the
// decode pass alone (target: within 1.2 times). A last case stages 10 and 40 tracks with stem
// edits in a child process and reports its peak resident memory, which should not grow with the
// track count (within 10 %).
//
// KAVREL_BENCH_STAGE_TRACKS and KAVREL_BENCH_STAGE_SECONDS shrink the run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stick.h"
#include "club_usb/staging/stage.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
namespace cu = kavrel::engine::club_usb;
using kavrel::bench::run_program;
using kavrel::bench::Stick;

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}
std::size_t track_count() { return env_count("KAVREL_BENCH_STAGE_TRACKS", 200); }
std::string seconds() { return std::to_string(env_count("KAVREL_BENCH_STAGE_SECONDS", 20)); }

// Sources generated once per process on tmpfs.
const std::vector<fs::path>& sources(std::size_t n) {
  static std::vector<fs::path> made;
  // Removed when the process ends.
  struct SourceFolder {
    fs::path path;
    SourceFolder() {
      std::string tmpl = "/dev/shm/kavrel-stage-bench-src-XXXXXX";
      path = ::mkdtemp(tmpl.data());
    }
    ~SourceFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const SourceFolder folder;
  const fs::path& dir = folder.path;
  while (made.size() < n) {
    const std::size_t i = made.size();
    const char* ext = i % 3 == 0 ? ".wav" : i % 3 == 1 ? ".mp3" : ".flac";
    const fs::path f = dir / ("src" + std::to_string(i) + ext);
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=" + std::to_string(200 + i) + ":duration=" + seconds(), "-ac", "2"};
    if (i % 3 == 2) cmd.insert(cmd.end(), {"-ar", "96000", "-sample_fmt", "s32"});
    if (i % 3 == 1) cmd.insert(cmd.end(), {"-ar", "44100", "-b:a", "192k"});
    if (i % 3 == 0) cmd.insert(cmd.end(), {"-ar", "44100"});
    cmd.push_back(f.string());
    if (run_program(cmd) != 0) std::abort();
    made.push_back(f);
  }
  return made;
}

std::vector<kavrel::engine::imports::ImportedTrack> library(std::size_t n) {
  std::vector<kavrel::engine::imports::ImportedTrack> out;
  const auto& files = sources(n);
  for (std::size_t i = 0; i < n; ++i) {
    kavrel::engine::imports::ImportedTrack t;
    auto& s = t.record.summary;
    s.id = "t" + std::to_string(i);
    s.uri = files[i].string();
    s.artist = "Artist " + std::to_string(i / 10);
    s.title = "Track " + std::to_string(i);
    s.duration_s = std::stod(seconds());
    t.album = "Album " + std::to_string(i / 10);
    t.hot_cues.push_back({0, 1.0, std::nullopt, std::nullopt});
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<kavrel::engine::imports::ImportedPlaylist> playlists(std::size_t n) {
  kavrel::engine::imports::ImportedPlaylist p{"all", "All", {}};
  for (std::size_t i = 0; i < n; ++i) p.track_ids.push_back("t" + std::to_string(i));
  return {p};
}

cu::ClubUsbExportOptions options(bool stems) {
  cu::ClubUsbExportOptions o;
  o.target_profile = cu::UsbTargetProfile::UniversalBoth;
  o.include_stem_edits = stems;
  return o;
}

void clear(const fs::path& root) {
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
}

bool stage(const fs::path& root, const std::string& id, std::size_t n, bool stems = false) {
  const fs::path staging = root / ".kavrel_stage" / id;
  auto r = cu::stage_club_usb(staging, root, cu::UsbDriveInfo{}, library(n), playlists(n), options(stems), {});
  return static_cast<bool>(r);
}

// Moves a staged tree into place, as the install does.
void install(const fs::path& root, const std::string& id) {
  const fs::path staging = root / ".kavrel_stage" / id;
  for (const auto& e : fs::recursive_directory_iterator(staging)) {
    if (!e.is_regular_file()) continue;
    const fs::path to = root / fs::relative(e.path(), staging);
    fs::create_directories(to.parent_path());
    fs::rename(e.path(), to);
  }
  fs::remove_all(root / ".kavrel_stage");
}

std::uint64_t image_bytes() { return 3ull * track_count() * env_count("KAVREL_BENCH_STAGE_SECONDS", 20) * 800000 + (512ull << 20); }

void decode_all(std::size_t n) {
  for (const auto& f : sources(n)) run_program({"ffmpeg", "-v", "error", "-i", f.string(), "-f", "null", "-"});
}

void BM_StageFirstExport(benchmark::State& state) {
  Stick stick(state.range(0) == 1, "kavrel-stage-bench", image_bytes());
  if (!stick.why_not().empty()) return state.SkipWithError(stick.why_not().c_str());
  const std::size_t n = track_count();
  sources(n);
  for (auto _ : state) {
    state.PauseTiming();
    clear(stick.root());
    state.ResumeTiming();
    if (!stage(stick.root(), "first", n)) return state.SkipWithError("staging failed");
  }
}

void BM_CopyAndDecodeFloor(benchmark::State& state) {
  Stick stick(state.range(0) == 1, "kavrel-stage-bench", image_bytes());
  if (!stick.why_not().empty()) return state.SkipWithError(stick.why_not().c_str());
  const std::size_t n = track_count();
  const fs::path dir = sources(n).front().parent_path();
  for (auto _ : state) {
    state.PauseTiming();
    clear(stick.root());
    state.ResumeTiming();
    run_program({"cp", "-r", dir.string(), (stick.root() / "copy").string()});
    decode_all(n);
  }
}

void BM_StageUnchangedReExport(benchmark::State& state) {
  Stick stick(state.range(0) == 1, "kavrel-stage-bench", image_bytes());
  if (!stick.why_not().empty()) return state.SkipWithError(stick.why_not().c_str());
  const std::size_t n = track_count();
  if (!stage(stick.root(), "first", n)) return state.SkipWithError("staging failed");
  install(stick.root(), "first");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(stick.root() / ".kavrel_stage");
    state.ResumeTiming();
    if (!stage(stick.root(), "again", n)) return state.SkipWithError("staging failed");
  }
}

void BM_DecodePassFloor(benchmark::State& state) {
  const std::size_t n = track_count();
  sources(n);
  for (auto _ : state) decode_all(n);
}

// Peak resident memory of a child that stages `range(0)` tracks with stem edits.
void BM_StemEditsPeakMemory(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  sources(n);
  double peak_mib = 0;
  for (auto _ : state) {
    Stick stick(false, "kavrel-stage-bench-stems", 0);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(stage(stick.root(), "stems", n, true) ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("staging with stem edits failed");
    peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  state.counters["peak_rss_mib"] = peak_mib;
}

BENCHMARK(BM_StageFirstExport)->ArgName("exfat")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndDecodeFloor)->ArgName("exfat")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageUnchangedReExport)->ArgName("exfat")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePassFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StemEditsPeakMemory)->ArgName("tracks")->Arg(10)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
