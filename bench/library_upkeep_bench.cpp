// Reorganising a library of 20,000 tracks whose files are missing (the common case of a library
// moved to another machine): the migration as the worker runs it (goal: 1 s), then the UI
// thread's share, the merge of what changed meanwhile with the ratings export and import around
// it (goal: 16 ms; export_ms, merge_ms and import_ms tell the three apart). For comparison: a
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

// The UI thread's part: the current library's ratings, the merge (one in a hundred tracks
// analysed meanwhile, 20 tracks added, a playlist edited) and the ratings imported into the
// track metadata.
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
  double worstMs = 0;
  // Where the time goes, in the last iteration.
  double exportMs = 0;
  double mergeMs = 0;
  double importMs = 0;
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::map<QString, int> currentRatings = kavrel::app::durableRatingsOf(lib.store, current);
    exportMs = since(start);
    const auto mergeStart = std::chrono::steady_clock::now();
    kavrel::app::MigrationMerge merged = kavrel::app::mergeMigrationResult(lib.input, result, current, currentRatings, playlists);
    mergeMs = since(mergeStart);
    const auto importStart = std::chrono::steady_clock::now();
    std::vector<std::pair<QString, int>> ratings(merged.ratings.begin(), merged.ratings.end());
    lib.store.importCatalogRatings(ratings, merged.tracks);
    importMs = since(importStart);
    worstMs = std::max(worstMs, since(start));
    benchmark::DoNotOptimize(merged);
  }
  state.counters["export_ms"] = exportMs;
  state.counters["merge_ms"] = mergeMs;
  state.counters["import_ms"] = importMs;
  state.counters["worst_ms"] = worstMs;
  state.counters["goal_ms"] = kMergeGoalMs;
  state.counters["within_goal"] = worstMs <= kMergeGoalMs ? 1 : 0;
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
