// Saving a library of 50,000 tracks: what a save costs the UI thread (the snapshot of the library
// the saver's worker builds the catalog document from; goal: 50 ms), then what the worker does
// with it (the document, its compact encoding and the atomic write through a temporary file and a
// rename). Beside them, for comparison: `jq -c .` over the same document and a plain write of its
// bytes.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/track_metadata_store.h"
#include "run_program.h"

namespace {

using kavrel::app::CatalogState;
using kavrel::app::KavrelTrack;
using kavrel::app::TrackMetadataStore;

constexpr int kTracks = 50000;
constexpr double kBuildGoalMs = 50.0;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "catalog_save_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A library with varied names and folders, every tenth track rated in the catalog and every
// twentieth in the track metadata store.
struct Library {
  CatalogState state;
  TrackMetadataStore store{QString(), [this](const QString& id) { return state.ratingFor(id); }};

  Library() {
    const char* genres[] = {"Tech House", "Melodic Techno", "Deep House", "Disco", "Drum & Bass"};
    const char* keys[] = {"8A", "9A", "12B", "1A", "5B"};
    state.crateTracks.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("trk_%1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i % 977);
      t.title = QStringLiteral("Song %1 (Extended Mix)").arg(i);
      t.genre = QString::fromLatin1(genres[i % 5]);
      t.camelotKey = QString::fromLatin1(keys[i % 5]);
      t.assetPath = QStringLiteral("/home/dj/Music/%1/%2 - %3.mp3").arg(t.genre, t.artist, t.title);
      t.durationS = 180 + i % 300;
      t.bpm = 118 + i % 20;
      t.isAnalyzed = i % 3 != 0;
      state.crateTracks.push_back(t);
      if (i % 10 == 0) state.setRating(t.id, 1 + i % 5);
    }
    for (int i = 0; i < kTracks; i += 20) store.setRating(state.crateTracks[static_cast<std::size_t>(i)], 1 + i % 5);
    state.watchedFolders << QStringLiteral("/home/dj/Music");
  }
};

Library& library() {
  (void)application();
  static Library lib;
  return lib;
}

const std::string& documentText() {
  static const std::string text = buildCatalogMap(library().state, library().state.crateTracks, &library().store).dump();
  return text;
}

// The UI thread's share of a save: the snapshot the persister takes when the write starts.
void BM_SaveShareOfUiThread(benchmark::State& state) {
  Library& lib = library();
  double worstMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto snapshot = std::make_shared<const kavrel::app::CatalogSnapshot>(
        kavrel::app::takeCatalogSnapshot(lib.state, lib.state.crateTracks, &lib.store));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worstMs = std::max(worstMs, ms);
    benchmark::DoNotOptimize(snapshot);
    state.PauseTiming();
    snapshot.reset();  // freed by the worker in a real save
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["goal_ms"] = kBuildGoalMs;
  state.counters["within_goal"] = worstMs <= kBuildGoalMs ? 1 : 0;
}
BENCHMARK(BM_SaveShareOfUiThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// The worker's part: the document built from the snapshot, its compact encoding and the write
// through "<path>.tmp.<pid>_<µs>" and a rename.
void BM_WorkerEncodeAndWrite(benchmark::State& state) {
  Library& lib = library();
  const kavrel::app::CatalogSnapshot snapshot = kavrel::app::takeCatalogSnapshot(lib.state, lib.state.crateTracks, &lib.store);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
  for (auto _ : state) kavrel::app::AsyncCatalogPersister::encodeAndWriteAtomic(path, buildCatalogMap(snapshot));
  state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}
BENCHMARK(BM_WorkerEncodeAndWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// Comparison: jq reading and compacting the same document (a process of its own).
void BM_JqCompact(benchmark::State& state) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("in.json"));
  QFile file(input);
  if (!file.open(QIODevice::WriteOnly)) {
    state.SkipWithError("cannot write the input");
    return;
  }
  file.write(documentText().data(), static_cast<qint64>(documentText().size()));
  file.close();
  for (auto _ : state) {
    if (kavrel::bench::run_program({"jq", "-c", ".", input.toStdString()}) != 0) {
      state.SkipWithError("jq failed or is missing");
      return;
    }
  }
}
BENCHMARK(BM_JqCompact)->Unit(benchmark::kMillisecond)->Iterations(3);

// Comparison: the document's bytes written straight over a file (no temporary file, no rename).
void BM_PlainWrite(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("plain.json"));
  const std::string& text = documentText();
  for (auto _ : state) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.data(), qint64(text.size())) < 0) {
      state.SkipWithError("cannot write");
      return;
    }
    file.flush();
  }
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
// Where the worker's time goes: the tracks' records turned into JSON, and the ratings export of
// the track metadata store.
namespace {

void BM_BuildMapPartTracksToJson(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const KavrelTrack& t : lib.state.crateTracks) list.push_back(t.toJson());
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_BuildMapPartTracksToJson)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildMapPartRatingsExport(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(lib.store.exportDurableCatalogRatings(lib.state.crateTracks));
}
BENCHMARK(BM_BuildMapPartRatingsExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
