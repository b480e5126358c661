// Library import throughput on a generated 20,000-track rekordbox collection: the rekordbox
// reader alone, the reader plus the database write, xmllint's streaming parse of the same file
// as an outside reference, and a raw batch insert of the same rows. Reported as tracks per second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crate_db/crate_db.h"
#include "imports/rekordbox.h"
#include "run_program.h"

namespace {

using kavrel::engine::crate_db::CrateDb;
using kavrel::engine::imports::LibraryImportReport;
namespace rekordbox = kavrel::engine::imports::rekordbox;

constexpr int kTracks = 20000;

// Every field is computed from the track index, with no random source, so each run parses
// byte-identical XML and its figures can be compared with those of another run.
std::string generate_collection() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
                    "  <COLLECTION Entries=\"" + std::to_string(kTracks) + "\">\n";
  for (int i = 0; i < kTracks; ++i) {
    const std::string n = std::to_string(i);
    // Track 501, for example, gets Artist 1, Album 501, a TotalTime of 281, an AverageBpm of
    // 119.00, Tonality 10A and a Rating of 3 * 51 = 153. The TEMPO and POSITION_MARK children are
    // the same for all tracks.
    xml += "    <TRACK TrackID=\"" + n + "\" Name=\"Track " + n + "\" Artist=\"Artist " + std::to_string(i % 500) +
           "\" Genre=\"House\" Album=\"Album " + std::to_string(i % 2000) + "\" TotalTime=\"" +
           std::to_string(180 + i % 200) + "\" AverageBpm=\"" + std::to_string(118 + i % 20) +
           ".00\" SampleRate=\"44100\" Tonality=\"" + std::to_string(1 + i % 12) + "A\" Rating=\"" +
           std::to_string((i % 6) * 51) + "\" PlayCount=\"" + std::to_string(i % 40) +
           "\" Location=\"file://localhost/tmp/bench%20music/Artist%20" + std::to_string(i % 500) + "/track%20" + n +
           ".mp3\">\n"
           "      <TEMPO Inizio=\"0.120\" Bpm=\"124.00\" Metro=\"4/4\" Battito=\"1\"/>\n"
           "      <POSITION_MARK Name=\"Intro\" Type=\"0\" Start=\"0.120\" Num=\"0\" Red=\"0\" Green=\"229\" Blue=\"255\"/>\n"
           "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"64.500\" Num=\"-1\"/>\n"
           "      <POSITION_MARK Name=\"Loop\" Type=\"4\" Start=\"32.000\" End=\"39.742\" Num=\"0\"/>\n"
           "    </TRACK>\n";
  }
  xml += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"20\">\n";
  // The 20 and 500 here must agree with the Count and Entries attributes written into the XML.
  for (int p = 0; p < 20; ++p) {
    xml += "      <NODE Name=\"List " + std::to_string(p) + "\" Type=\"1\" KeyType=\"0\" Entries=\"500\">\n";
    // The modulo keeps each key on a generated TrackID: list 19, entry 499 gives 18943 + 15469 =
    // 34412, so key 14412. Within one list the offsets stay below kTracks, so no track repeats.
    for (int k = 0; k < 500; ++k) xml += "        <TRACK Key=\"" + std::to_string((p * 997 + k * 31) % kTracks) + "\"/>\n";
    xml += "      </NODE>\n";
  }
  xml += "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
  return xml;
}

// The text is built on the first call and kept until exit, so all benchmarks read the same string.
const std::string& collection() {
  static const std::string text = generate_collection();
  return text;
}

// The process id keeps simultaneous runs apart. An existing directory is accepted, so repeated
// calls give the same path.
std::filesystem::path scratch_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("kavrel-imports-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

void set_rate(benchmark::State& state) {
  // The library multiplies the value by the iteration count and divides by elapsed time: 3
  // iterations in 1.5 s report 40,000 tracks per second.
  state.counters["tracks_per_s"] =
      benchmark::Counter(static_cast<double>(kTracks), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RekordboxParse(benchmark::State& state) {
  for (auto _ : state) {
    auto report = rekordbox::import_rekordbox_xml(collection());
    // The count check keeps an import that dropped tracks from passing as a fast one.
    if (!report || report.value().tracks.size() != kTracks) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(report);
  }
  set_rate(state);
}

void BM_RekordboxParseAndPersist(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    // A new file per iteration keeps the rows of one round out of the next.
    const auto path = scratch_dir() / ("persist-" + std::to_string(round++) + ".db");
    auto db = CrateDb::open(path.string());
    if (!db) {
      state.SkipWithError("open failed");
      // SkipWithError does not leave the loop body by itself, and db is dereferenced below.
      break;
    }
    auto report = rekordbox::import_rekordbox_xml(collection());
    // A failed parse passes its error into done, so the one check below covers both steps.
    auto done = report ? report.value().persist_to_db(*db) : report.error();
    if (!done) state.SkipWithError("persist failed");
  }
  set_rate(state);
}

void BM_XmllintStream(benchmark::State& state) {
  const auto path = scratch_dir() / "collection.xml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(path, std::ios::binary) << collection();
  for (auto _ : state) {
    if (kavrel::bench::run_program({"xmllint", "--stream", "--noout", path.string()}) != 0) {
      state.SkipWithError("xmllint failed (is libxml2-utils installed?)");
    }
  }
  set_rate(state);
}

void BM_RawBatchInsert(benchmark::State& state) {
  // Parsing and copying the records happen before the loop, outside the measured time.
  auto report = rekordbox::import_rekordbox_xml(collection());
  std::vector<kavrel::engine::crate_db::TrackInsertRecord> records;
  if (report) {
    for (const auto& t : report.value().tracks) records.push_back(t.record);
  }
  int round = 0;
  for (auto _ : state) {
    auto db = CrateDb::open((scratch_dir() / ("raw-" + std::to_string(round++) + ".db")).string());
    if (!db || !db->insert_tracks_batch(records)) state.SkipWithError("insert failed");
  }
  set_rate(state);
}

BENCHMARK(BM_RekordboxParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RekordboxParseAndPersist)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// Wall time matters here because xmllint's work is done in another process.
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RawBatchInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Removes the scratch databases after the run.
struct Cleanup {
  ~Cleanup() {
    // The error_code overload reports failure without throwing, since an exception leaving this
    // destructor would terminate the program.
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
  }
} cleanup;

}  // namespace
