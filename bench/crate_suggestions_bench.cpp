// The crate service over 50,000 generated tracks, 200 crates and 20 smart crates: generating the
// AI crate suggestions, resolving an AI set scope to its candidate pool (goal: within one 16.7 ms
// frame), listing the selectable scopes with their counts, and a crate count from the cache
// (goal: under 1 µs) against a fresh one; beside one plain pass computing every track's cached
// facts and one plain search-language scan of the library.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <vector>

#include "crates/crate_curator_service.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/search_dsl.h"

using namespace kavrel::app;

namespace {

constexpr int kTracks = 50000;
constexpr int kCrates = 200;
constexpr int kSmartCrates = 20;
constexpr double kCachedCountGoalUs = 1.0;
constexpr double kPoolGoalMs = 16.7;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "crate_suggestions_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

std::vector<KavrelTrack> makeLibrary() {
  const char* genres[] = {"Tech House", "Deep House", "Techno", "Melodic Techno", "", "Disco", "Afro House", "Trance", "Drum & Bass"};
  const char* keys[] = {"08A", "01B", "12A", "", "05B", "09A", "Am", "7A", "3B"};
  const char* versions[] = {"", " (Extended Mix)", " (Radio Edit)", " (Someone Remix)", " (Dub)", " (Demo)"};
  std::vector<KavrelTrack> tracks;
  tracks.reserve(kTracks);
  for (int i = 0; i < kTracks; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("lib_%1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 997);
    t.title = QStringLiteral("Track %1").arg(i / 3) + QString::fromLatin1(versions[i % 6]);
    t.genre = QString::fromLatin1(genres[i % 9]);
    t.bpm = i % 37 == 0 ? 0 : 100 + (i * 7) % 60 + (i % 10) / 10.0;
    t.camelotKey = QString::fromLatin1(keys[i % 9]);
    t.energy = i % 11 == 0 ? 0 : (i % 100) / 100.0;
    t.durationS = 60 + (i * 13) % 420;
    t.integratedLufs = -6 - (i % 14);
    t.isAnalyzed = i % 5 != 0;
    // Every 50th track has no file: its durable key is its song key.
    if (i % 50 != 0)
      t.assetPath = QStringLiteral("/home/dj/Music/") + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(".mp3");
    tracks.push_back(std::move(t));
  }
  return tracks;
}

struct Rig {
  Rig() {
    app();
    // The crates stay in memory: nothing is written under the user's home.
    qputenv("HOME", QByteArray());
    tracks = makeLibrary();
    for (const KavrelTrack& t : tracks) (void)TrackMetaCache::of(t);
    const char* queries[] = {"techno", "house -radio", "bpm:120-128", "key:~8a", "energy:>=7", "genre:disco", "analysed",
                             "artist:\"artist 12\"", "dub", "trance bpm:>130"};
    for (int i = 0; i < kSmartCrates; ++i)
      smartCrates.push_back({QStringLiteral("smart_%1").arg(i), QStringLiteral("Smart %1").arg(i), QString::fromLatin1(queries[i % 10])});
    for (int p = 0; p < 10; ++p) {
      KavrelSavedPlaylist playlist{QStringLiteral("pl_%1").arg(p), QStringLiteral("Playlist %1").arg(p), {}};
      for (int i = p; i < kTracks; i += 97) playlist.trackIds.append(tracks[std::size_t(i)].id);
      playlists.push_back(std::move(playlist));
    }
    CrateLibrary library;
    library.tracks = [this]() -> const std::vector<KavrelTrack>& { return tracks; };
    library.playlists = [this]() -> const std::vector<KavrelSavedPlaylist>& { return playlists; };
    library.smartCrates = [this]() -> const std::vector<KavrelSmartCrateRule>& { return smartCrates; };
    library.store = [this]() -> const TrackMetadataStore& { return store; };
    library.starRating = [](const QString&) { return 0; };
    service = std::make_unique<CrateCuratorService>(std::move(library));
    // 200 crates of 150 tracks each, spread over the library.
    for (int c = 0; c < kCrates; ++c) {
      NewCrate options;
      for (int i = c; i < kTracks; i += kTracks / 150) options.initialTracks.push_back(tracks[std::size_t(i)]);
      crateIds.push_back(service->createCrate(QStringLiteral("Crate %1").arg(c), options).id);
    }
  }
  std::vector<KavrelTrack> tracks;
  std::vector<KavrelSavedPlaylist> playlists;
  std::vector<KavrelSmartCrateRule> smartCrates;
  TrackMetadataStore store{QString(), {}};
  std::unique_ptr<CrateCuratorService> service;
  std::vector<QString> crateIds;
};

Rig& rig() {
  static Rig made;
  return made;
}

void BM_GenerateCrateSuggestions(benchmark::State& state) {
  Rig& r = rig();
  std::size_t made = 0;
  for (auto _ : state) made = r.service->generateCrateSuggestions().size();
  state.counters["suggestions"] = double(made);
}
BENCHMARK(BM_GenerateCrateSuggestions)->Unit(benchmark::kMillisecond);

void BM_SuggestTracksForCrate(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) benchmark::DoNotOptimize(r.service->suggestTracksForCrate(r.crateIds.front()));
}
BENCHMARK(BM_SuggestTracksForCrate)->Unit(benchmark::kMillisecond);

// Three crates and a playlist over the whole library, with (argument 1) and without a smart crate.
// The service keeps each track's key and the smart crate's matches between calls, and the pool
// itself while nothing changed: the second argument 1 changes the scope before every call (a
// fourth crate in or out), so each pool is made anew from the kept facts.
void BM_ResolveAiSetCandidatePool(benchmark::State& state) {
  Rig& r = rig();
  QStringList scope{QStringLiteral("crate:") + r.crateIds[0], QStringLiteral("crate:") + r.crateIds[1],
                    QStringLiteral("crate:") + r.crateIds[2], QStringLiteral("playlist:pl_3")};
  if (state.range(0) == 1) scope.append(QStringLiteral("smart:smart_0"));
  r.service->setAiSetScopes(scope);
  (void)r.service->resolveAiSetCandidatePool(r.tracks);
  const bool rescoped = state.range(1) == 1;
  double slowest = 0;
  std::size_t admitted = 0;
  for (auto _ : state) {
    if (rescoped) {
      state.PauseTiming();
      r.service->toggleAiSetScope(QStringLiteral("crate:") + r.crateIds[3]);
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    const AiSetCandidatePool pool = r.service->resolveAiSetCandidatePool(r.tracks);
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    admitted = pool.tracks().size();
  }
  r.service->clearAiSetScopes();
  state.counters["admitted"] = double(admitted);
  state.counters["slowest_ms"] = slowest;
  state.counters["goal_ms"] = kPoolGoalMs;
  state.SetLabel(slowest <= kPoolGoalMs ? "goal met" : "goal missed");
}
BENCHMARK(BM_ResolveAiSetCandidatePool)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The floor of the smart crate's share: the search language's test of every track.
void BM_PlainSmartCrateScan(benchmark::State& state) {
  Rig& r = rig();
  const SearchQuery query(QStringLiteral("techno"));
  const KeyCompatibility rule = [](const QString& a, const QString& b) { return CrateCuratorService::_areCamelotCompat(a, b); };
  for (auto _ : state) {
    std::size_t matched = 0;
    for (const KavrelTrack& t : r.tracks) matched += query.matches(t, *TrackMetaCache::of(t), rule, r.store) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_PlainSmartCrateScan)->Unit(benchmark::kMillisecond);

void BM_AvailableAiSetScopes(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) benchmark::DoNotOptimize(r.service->availableAiSetScopes().size());
}
BENCHMARK(BM_AvailableAiSetScopes)->Unit(benchmark::kMillisecond);

void BM_CountTracksInCrateCached(benchmark::State& state) {
  Rig& r = rig();
  (void)r.service->countTracksInCrate(r.crateIds.front());
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(r.service->countTracksInCrate(r.crateIds[i++ % r.crateIds.size()]));
  state.counters["goal_us"] = kCachedCountGoalUs;
  state.counters["per_call_us"] =
      benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CountTracksInCrateCached);

// A notification first (the selection flips), so every call looks at all 200 crates again: with
// argument 0 over unchanged tracks (each crate keeps its count while its lists are the same), with
// argument 1 after one record of the library was replaced by an equal new one, so the positions
// of every id and key are worked out again and every crate is counted.
void BM_CountTracksInCrateFresh(benchmark::State& state) {
  Rig& r = rig();
  const bool libraryChanged = state.range(0) == 1;
  for (auto _ : state) {
    if (libraryChanged) {
      state.PauseTiming();
      KavrelTrack replacement = r.tracks[1];
      replacement.metaSlot = TrackMetaSlot();
      r.tracks[1] = replacement;
      state.ResumeTiming();
    }
    r.service->toggleTrackSelection(QStringLiteral("lib_0"));
    benchmark::DoNotOptimize(r.service->countTracksInCrate(r.crateIds.front()));
  }
}
BENCHMARK(BM_CountTracksInCrateFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the cached facts of every track computed once.
void BM_PlainTrackMetaPass(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state)
    for (const KavrelTrack& t : r.tracks) benchmark::DoNotOptimize(TrackMetaCache::compute(t).camelotOrder);
}
BENCHMARK(BM_PlainTrackMetaPass)->Unit(benchmark::kMillisecond);

}  // namespace
