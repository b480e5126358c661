// Reorganising a library of 20,000 tracks whose files are missing (the common case of a library
// moved to another machine): the migration as the worker runs it (goal: 1 s), then the UI
// thread's share, the merge of what changed meanwhile with the ratings export and import around
// it, of which the UI thread keeps the copies and the storing (goal: 16 ms). For comparison: a
// plain canonicalizePath loop over the same paths.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "autodj/setplan/auto_cue_generator.h"
#include "controller/library_maintenance_service.h"
#include "library/catalog/catalog_migration.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_keys.h"

namespace {

using kavrel::app::CatalogMigrationInput;
using kavrel::app::CatalogMigrationResult;
using kavrel::app::KavrelSavedPlaylist;
using kavrel::app::KavrelTrack;
using kavrel::app::TrackMetadataStore;

constexpr int kTracks = 20000;
constexpr double kWorkerGoalMs = 1000.0;
constexpr double kMergeGoalMs = 16.0;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "library_upkeep_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Varied names and folders below a music folder that does not exist; every 40th track also has a
// WAV of the same name beside its MP3 (a duplicate to merge), every tenth a rating, and five
// playlists hold 200 tracks each.
struct Library {
  CatalogMigrationInput input;
  std::vector<KavrelSavedPlaylist> playlists;
  TrackMetadataStore store{QString(), [](const QString&) { return 0; }};

  Library() {
    const char* genres[] = {"Tech House", "Melodic Techno", "Deep House", "Disco", "Drum & Bass"};
    input.tracks.reserve(kTracks);
    for (int i = 0; int(input.tracks.size()) < kTracks; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("trk_%1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i % 977);
      t.title = QStringLiteral("Song %1 (Extended Mix)").arg(i);
      t.genre = QString::fromLatin1(genres[i % 5]);
      t.camelotKey = QStringLiteral("8A");
      t.assetPath = QStringLiteral("/nowhere/dj/Music/%1/%2 - %3.mp3").arg(t.genre, t.artist, t.title);
      t.durationS = 180 + i % 300;
      t.bpm = 118 + i % 20;
      t.isAnalyzed = i % 3 != 0;
      input.tracks.push_back(t);
      if (i % 10 == 0) input.ratings[t.id] = 1 + i % 5;
      if (i % 40 == 0) {
        KavrelTrack wav = t;
        wav.id += QStringLiteral("_wav");
        wav.assetPath.replace(QStringLiteral(".mp3"), QStringLiteral(".wav"));
        input.tracks.push_back(wav);
      }
    }
    for (int p = 0; p < 5; ++p) {
      KavrelSavedPlaylist list{QStringLiteral("pl_%1").arg(p), QStringLiteral("Set %1").arg(p), {}};
      for (int i = 0; i < 200; ++i) list.trackIds << input.tracks[std::size_t(p * 3000 + i * 7)].id;
      input.playlists[list.id] = list.trackIds;
      playlists.push_back(list);
    }
    input.ensureCues = [](KavrelTrack track) { return kavrel::app::AutoCueGenerator::ensureCuesAndSections(track); };
  }
};

Library& library() {
  (void)application();
  static Library lib;
  return lib;
}

const CatalogMigrationResult& migrated() {
  static const CatalogMigrationResult result = kavrel::app::migrateCatalogSync(library().input);
  return result;
}

// The worker's part: every track canonicalised, classified and indexed, the duplicates merged,
// the ratings and playlists remapped.
void BM_MigrateInWorker(benchmark::State& state) {
  Library& lib = library();
  double worstMs = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CatalogMigrationResult result = kavrel::app::migrateCatalogSync(lib.input);
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    kept = result.tracks.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["tracks_kept"] = double(kept);
  state.counters["worst_ms"] = worstMs;
  state.counters["goal_ms"] = kWorkerGoalMs;
  state.counters["within_goal"] = worstMs <= kWorkerGoalMs ? 1 : 0;
}
BENCHMARK(BM_MigrateInWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

// The merge of what changed meanwhile (one in a hundred tracks analysed meanwhile, 20 tracks
// added, a playlist edited), with the ratings export and import around it. The UI thread's share
// (goal: 16 ms): the plain copies the worker reads, then the check that nothing changed since and
// the metadata writes; the worker's share (the export, the merge and the import on the copies) is
// reported as worker_ms, and merge_on_ui_ms is the whole of it run on the UI thread, as a library
// that changed again while the worker ran is merged.
void BM_MergeOnUiThread(benchmark::State& state) {
  Library& lib = library();
  const CatalogMigrationResult& result = migrated();
  std::vector<KavrelTrack> current = lib.input.tracks;
  for (std::size_t i = 0; i < current.size(); i += 100) {
    current[i].bpm = 124;
    current[i].isAnalyzed = true;
  }
  for (int i = 0; i < 20; ++i) {
    KavrelTrack added = current[std::size_t(i)];
    added.id = QStringLiteral("new_%1").arg(i);
    added.assetPath = QStringLiteral("/nowhere/dj/Music/New/New - Song %1.mp3").arg(i);
    current.push_back(added);
  }
  std::vector<KavrelSavedPlaylist> playlists = lib.playlists;
  playlists[0].trackIds << QStringLiteral("new_0");
  const std::vector<std::pair<QString, int>> catalogRatings(lib.input.ratings.begin(), lib.input.ratings.end());
  double worstMs = 0, takeMs = 0, storeMs = 0, workerMs = 0, wholeMs = 0;
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
  };
  for (auto _ : state) {
    // The whole merge as the UI thread runs it when it must.
    {
      TrackMetadataStore store{QString(), [](const QString&) { return 0; }};
      const auto start = std::chrono::steady_clock::now();
      const std::map<QString, int> currentRatings = kavrel::app::durableRatingsOf(store, current);
      kavrel::app::MigrationMerge merged = kavrel::app::mergeMigrationResult(lib.input, result, current, currentRatings, playlists);
      std::vector<std::pair<QString, int>> ratings(merged.ratings.begin(), merged.ratings.end());
      store.importCatalogRatings(ratings, merged.tracks);
      wholeMs = since(start);
      benchmark::DoNotOptimize(merged);
    }
    TrackMetadataStore store{QString(), [](const QString&) { return 0; }};
    const auto start = std::chrono::steady_clock::now();
    kavrel::app::MergeJob job = kavrel::app::takeMergeJob(current, playlists, catalogRatings, store);
    takeMs = since(start);
    const auto workerStart = std::chrono::steady_clock::now();
    kavrel::app::runMergeJob(lib.input, result, job);
    workerMs = since(workerStart);
    const auto storeStart = std::chrono::steady_clock::now();
    if (!kavrel::app::mergeJobStillCurrent(job, current, playlists, catalogRatings, store)) state.SkipWithError("copy changed");
    job.stored = store.adoptImportedEntries(std::move(job.stored), job.writes);
    storeMs = since(storeStart);
    worstMs = std::max(worstMs, takeMs + storeMs);
    benchmark::DoNotOptimize(job);
  }
  state.counters["take_ms"] = takeMs;
  state.counters["store_ms"] = storeMs;
  state.counters["worker_ms"] = workerMs;
  state.counters["merge_on_ui_ms"] = wholeMs;
  state.counters["worst_ms"] = worstMs;
  state.counters["goal_ms"] = kMergeGoalMs;
  state.SetLabel(worstMs <= kMergeGoalMs ? "UI thread's share: goal met" : "UI thread's share: goal missed");
}
BENCHMARK(BM_MergeOnUiThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// Comparison: canonicalizePath alone over the same paths (one failed stat each).
void BM_CanonicalizePathLoop(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state)
    for (const KavrelTrack& t : lib.input.tracks) benchmark::DoNotOptimize(kavrel::app::canonicalizePath(t.assetPath));
}
BENCHMARK(BM_CanonicalizePathLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
