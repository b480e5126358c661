// Verifying an exported club USB stick of 1,000 generated tracks (2 s WAV tones, each with a grid
// and a section; cues and loops on two tracks in three) on tmpfs, beside the published Pioneer
// reader (node and rekordbox-parser) reading the same export.pdb and analysis files. Target: the
// verifier's Pioneer pass no slower than the reader, though it also checks audio, artwork, the
// device library database and the settings file; the full two-sided pass is reported beside it.
//
// KAVREL_BENCH_VERIFY_TRACKS shrinks the run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "club_usb/export/driver.h"
#include "club_usb/verify/verify.h"
#include "device_formats/pdb.h"
#include "io/audio_writers.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
namespace cu = kavrel::engine::club_usb;
using kavrel::bench::run_program;

// Builds one exported stick in shared memory on first use and times three read passes over it. The
// constructor writes tone files, exports them with cues, loops, sections and grids, and then lists
// the database and the analysis files it names as arguments for the node reader. run_verify checks
// the same tree in this process under either profile. A failed build leaves a message in error,
// which makes all three benchmarks skip, while an empty reader_args skips the reader alone. The
// track count comes from the environment, with 1000 for an unset or empty variable.
std::size_t verify_track_count() {
  const char* v = std::getenv("KAVREL_BENCH_VERIFY_TRACKS");
  return v && *v ? std::strtoull(v, nullptr, 10) : 1000;
}

// The exported stick, made once per process and removed at its end.
struct VerifyBenchStick {
  fs::path dir;
  fs::path root;
  std::string error;
  // The whole command line: node, the script, export.pdb, then three analysis files per track. It
  // stays empty when the parser package is not installed.
  std::vector<std::string> reader_args;

  VerifyBenchStick() {
    std::string tmpl = "/dev/shm/kavrel-verify-bench-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    root = dir / "stick";
    const std::size_t n = verify_track_count();
    const std::uint32_t rate = 44100;
    // Two seconds at 44100 Hz; the buffer is refilled for each track and passed as both channels.
    std::vector<float> tone(2 * rate);
    std::vector<kavrel::engine::imports::ImportedTrack> tracks;
    kavrel::engine::imports::ImportedPlaylist all{"all", "All", {}};
    for (std::size_t i = 0; i < n; ++i) {
      // Pitches run from 110 to 609 Hz and start again after 500 tracks, so track 500 sounds like
      // track 0.
      const double hz = 110.0 + static_cast<double>(i % 500);
      for (std::size_t f = 0; f < tone.size(); ++f)
        tone[f] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(f) / rate));
      const fs::path file = dir / ("src" + std::to_string(i) + ".wav");
      if (!kavrel::engine::io::write_wav_16_or_24(file.string(), rate, tone, tone, 16).ok()) {
        error = "cannot write the sources";
        return;
      }
      kavrel::engine::imports::ImportedTrack t;
      t.record.summary.id = "t" + std::to_string(i);
      t.record.summary.uri = file.string();
      t.record.summary.title = "Tone " + std::to_string(i);
      t.record.summary.artist = "Artist " + std::to_string(i % 40);
      t.record.summary.duration_s = 2.0;
      t.record.summary.sample_rate = rate;
      t.record.summary.bpm = 124.0;
      t.album = "Album " + std::to_string(i % 100);
      if (i % 3 != 2) {
        t.hot_cues.push_back({0, 0.5, std::nullopt, std::nullopt});
        t.hot_cues.push_back({1, 1.0, std::nullopt, std::nullopt});
        t.saved_loops.push_back({"l" + std::to_string(i), 0.25, 0.75, 1.0f, std::nullopt, std::nullopt});
      }
      t.sections.push_back({"intro", 0.0, 1.0, 0.5, std::nullopt});
      // Beats lie 60 / 124 = 0.48387 s apart, so the fourth, at 1.45161 s, still fits in the
      // two-second file.
      t.beat_grid = kavrel::engine::crate_db::BeatGridRecord{t.record.summary.id, 124.0, 0.0, 1.0, false, {0.0, 0.48387, 0.96774, 1.45161}, 0};
      all.track_ids.push_back(t.record.summary.id);
      tracks.push_back(std::move(t));
    }
    cu::ClubUsbExportOptions options;
    // Verification is what the benchmarks time, so the export does not run it as well.
    options.verify_after_export = false;
    const auto out = cu::run_export(root, tracks, {all}, options, 3, {});
    if (out.transaction.status != cu::UsbTransactionStatus::committed) {
      error = "the export failed: " + out.transaction.reason.value_or("");
      return;
    }
    // The sources can go once the export has committed; removing them earlier would take away its
    // input.
    for (const auto& t : tracks) fs::remove(t.record.summary.uri);
    const fs::path modules = fs::path(KAVREL_SOURCE_DIR) / ".cache" / "node-tools" / "node_modules";
    // Returning without an error keeps the verifier benchmarks usable where the package is
    // missing.
    if (!fs::exists(modules / "rekordbox-parser" / "package.json")) return;
    ::setenv("NODE_PATH", modules.c_str(), 1);
    reader_args = {"node", (fs::path(KAVREL_SOURCE_DIR) / "engine/tests/device_formats/read_device_files.js").string(),
                   (root / "PIONEER/rekordbox/export.pdb").string()};
    std::string pdb_bytes;
    {
      std::FILE* f = std::fopen((root / "PIONEER/rekordbox/export.pdb").c_str(), "rb");
      char buf[65536];
      // Appends by count, as the database is binary and may hold zero bytes. A failed open leaves
      // pdb_bytes empty.
      for (std::size_t got; f && (got = std::fread(buf, 1, sizeof buf, f)) > 0;) pdb_bytes.append(buf, got);
      if (f) std::fclose(f);
    }
    auto pdb = kavrel::engine::device_formats::parse_pdb(pdb_bytes);
    if (!pdb) return;
    for (const auto& t : pdb->tracks)
      for (const char* ext : {"DAT", "EXT", "2EX"}) {
        // substr(1) drops the leading slash; with it the right side would be an absolute path and
        // would replace root in the join. So /A/B.DAT becomes root/A/B.DAT, and the extension is
        // then swapped for each of the three.
        fs::path p = root / t.analyze_path.substr(1);
        p.replace_extension(ext);
        reader_args.push_back(p.string());
      }
  }
  ~VerifyBenchStick() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const VerifyBenchStick& bench_stick() {
  static const VerifyBenchStick stick;
  return stick;
}

void run_verify(benchmark::State& state, cu::UsbTargetProfile profile) {
  const auto& stick = bench_stick();
  if (!stick.error.empty()) {
    state.SkipWithError(stick.error.c_str());
    return;
  }
  std::uint64_t tracks = 0;
  for (auto _ : state) {
    const auto report = cu::verify_tree(cu::VerifyRoots{stick.root, nullptr}, profile);
    if (!report.passed) {
      state.SkipWithError(report.errors.front().c_str());
      return;
    }
    // Copied out because the report ends with its iteration.
    tracks = report.verified_tracks;
  }
  state.counters["tracks"] = static_cast<double>(tracks);
}

void BM_VerifyPioneerSide(benchmark::State& state) { run_verify(state, cu::UsbTargetProfile::PioneerDualDb); }
void BM_VerifyBothSides(benchmark::State& state) { run_verify(state, cu::UsbTargetProfile::UniversalBoth); }

// The published reader parsing export.pdb and every analysis file (node start-up included).
void BM_PublishedReaderSameFiles(benchmark::State& state) {
  const auto& stick = bench_stick();
  if (!stick.error.empty() || stick.reader_args.empty()) {
    state.SkipWithError(stick.error.empty() ? "node or rekordbox-parser is not installed" : stick.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (run_program(stick.reader_args) != 0) {
      state.SkipWithError("the published reader failed");
      return;
    }
  }
  // Leaves out node and the script: 1,000 listed tracks give 3 * 1000 + 1 = 3001 files.
  state.counters["files"] = static_cast<double>(stick.reader_args.size() - 2);
}

BENCHMARK(BM_VerifyPioneerSide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyBothSides)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PublishedReaderSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
