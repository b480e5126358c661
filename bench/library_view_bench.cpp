// The library view: a resolve with nothing changed (goal: under 1 µs) and a recomputed view
// (search "house", sorted by tempo, versions grouped) over 20,000, 50,000 and 100,000 tracks,
// beside the floor of std::sort over precomputed keys after a plain substring filter. Goal at
// 50,000: the slowest recompute within 16 ms and the mean within 4 x the floor, timed in the
// same run; computed at once on the calling thread, and asked of the cache's worker as the
// library pane asks for it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"

using namespace kavrel::app;

namespace {

constexpr double kHitGoalUs = 1.0;
constexpr double kMissGoalMs = 16.0;
constexpr double kMissGoalRatio = 4.0;
constexpr int kGoalTracks = 50000;

// A library with varied artists, versions, genres, tempos and keys; every record's facts
// computed, as they are once the browser has shown the library.
const std::vector<KavrelTrack>& library(int n) {
  static std::map<int, std::vector<KavrelTrack>> made;
  auto& tracks = made[n];
  if (!tracks.empty()) return tracks;
  const char* genres[] = {"Tech House", "Deep House", "Techno", "Melodic Techno", "", "Disco", "Afro House", "Trance"};
  const char* keys[] = {"08A", "01B", "12A", "", "05B", "09A", "Am"};
  const char* versions[] = {"", " (Extended Mix)", " (Radio Edit)", " (Someone Remix)", " (Dub)"};
  tracks.reserve(n);
  for (int i = 0; i < n; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("lib_%1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 997);
    t.title = QStringLiteral("Track %1").arg(i / 3) + QString::fromLatin1(versions[i % 5]);
    t.genre = QString::fromLatin1(genres[i % 8]);
    t.bpm = i % 37 == 0 ? 0 : 100 + (i * 7) % 60 + (i % 10) / 10.0;
    t.camelotKey = QString::fromLatin1(keys[i % 7]);
    t.energy = (i % 100) / 100.0;
    t.durationS = 180 + (i * 13) % 300;
    t.assetPath = QStringLiteral("/home/dj/Music/") + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(".mp3");
    t.addedEpochMs = 1700000000000LL + i;
    t.isAnalyzed = true;
    (void)TrackMetaCache::of(t);
    tracks.push_back(std::move(t));
  }
  return tracks;
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "library_view_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

struct Rig {
  explicit Rig(int n) : tracks(library(n)) {
    browse.setSearchQuery(QStringLiteral("house"));
    view.setSort(LibrarySortColumn::bpm);
    view.toggleGroupVersions();
  }
  LibraryViewInputs inputs() { return LibraryViewInputs{.tracks = tracks, .store = store, .view = view, .browse = browse}; }
  const std::vector<KavrelTrack>& tracks;
  TrackMetadataStore store{QString(), {}};
  LibraryViewState view;
  LibraryBrowseState browse;
  LibraryViewCache cache;
};

// The floor: a substring filter over precomputed lower-case texts and std::sort over
// precomputed tempo keys.
struct PlainFloor {
  struct Row {
    double bpm;
    const KavrelTrack* track;
  };
  explicit PlainFloor(const std::vector<KavrelTrack>& tracks) : tracks(tracks) {
    texts.reserve(tracks.size());
    for (const KavrelTrack& t : tracks) {
      const auto meta = TrackMetaCache::of(t);
      texts.push_back(meta->lowerTitle + u'\n' + meta->lowerArtist + u'\n' + meta->lowerGenre);
    }
  }
  std::size_t run() const {
    const QString needle = QStringLiteral("house");
    std::vector<Row> rows;
    for (std::size_t i = 0; i < tracks.size(); ++i)
      if (texts[i].contains(needle)) rows.push_back(Row{tracks[i].bpm, &tracks[i]});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.bpm > b.bpm; });
    benchmark::DoNotOptimize(rows.data());
    return rows.size();
  }
  const std::vector<KavrelTrack>& tracks;
  std::vector<QString> texts;
};

void BM_ResolveHit(benchmark::State& state) {
  app();
  Rig rig(20000);
  rig.cache.resolve(rig.inputs());
  for (auto _ : state) benchmark::DoNotOptimize(rig.cache.resolve(rig.inputs()).get());
  state.counters["goal_us"] = kHitGoalUs;
  state.counters["per_call_us"] =
      benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveHit);

// Each pass flips the direction: a new view from the same summary. The first view after a summary
// is built also works out the tie-break order and the search texts; it is reported apart.
void BM_ResolveMiss(benchmark::State& state) {
  app();
  Rig rig(int(state.range(0)));
  const auto first = std::chrono::steady_clock::now();
  rig.cache.resolve(rig.inputs());
  state.counters["first_view_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  const PlainFloor floor(rig.tracks);
  double slowest = 0, total = 0, floorTotal = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    rig.view.setSort(LibrarySortColumn::bpm);
    const auto start = std::chrono::steady_clock::now();
    const auto snapshot = rig.cache.resolve(rig.inputs());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, ms);
    total += ms;
    rows = snapshot->tracks.size();
    // The floor in alternation, outside the timed part.
    state.PauseTiming();
    const auto floorStart = std::chrono::steady_clock::now();
    floor.run();
    floorTotal += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - floorStart).count();
    state.ResumeTiming();
  }
  const double ratio = total / std::max(floorTotal, 1e-9);
  state.counters["rows"] = double(rows);
  state.counters["slowest_ms"] = slowest;
  state.counters["floor_ratio"] = ratio;
  state.counters["base_rebuilds"] = rig.cache.baseRebuildCount();
  if (state.range(0) == kGoalTracks) {
    state.counters["goal_ms"] = kMissGoalMs;
    char label[128];
    std::snprintf(label, sizeof label, "goal: slowest <= %.0f ms, <= %.0f x the plain filter+sort: %.1fx, %s", kMissGoalMs,
                  kMissGoalRatio, ratio, slowest <= kMissGoalMs && ratio <= kMissGoalRatio ? "goal met" : "goal missed");
    state.SetLabel(label);
  }
}
BENCHMARK(BM_ResolveMiss)->Arg(20000)->Arg(kGoalTracks)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same recompute asked of the cache's worker, as the library pane asks for it: from the
// request on the UI thread to the new view taken in there. The UI thread's own share (the request
// and the taking in) is reported apart; the goal is the recompute's, off the UI thread's frame.
void BM_RequestMiss(benchmark::State& state) {
  app();
  Rig rig(int(state.range(0)));
  rig.cache.resolve(rig.inputs());
  const PlainFloor floor(rig.tracks);
  double slowest = 0, total = 0, floorTotal = 0, uiSlowest = 0;
  std::size_t rows = 0;
  QEventLoop wait;
  QObject::connect(&rig.cache, &LibraryViewCache::updated, &wait, &QEventLoop::quit);
  for (auto _ : state) {
    rig.view.setSort(LibrarySortColumn::bpm);
    const auto start = std::chrono::steady_clock::now();
    rig.cache.request(rig.inputs());
    const auto asked = std::chrono::steady_clock::now();
    if (rig.cache.isComputing()) wait.exec();
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    slowest = std::max(slowest, ms);
    total += ms;
    uiSlowest = std::max(uiSlowest, std::chrono::duration<double, std::milli>(asked - start).count());
    rows = rig.cache.lastSnapshot()->tracks.size();
    state.PauseTiming();
    const auto floorStart = std::chrono::steady_clock::now();
    floor.run();
    floorTotal += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - floorStart).count();
    state.ResumeTiming();
  }
  const double ratio = total / std::max(floorTotal, 1e-9);
  state.counters["rows"] = double(rows);
  state.counters["slowest_ms"] = slowest;
  state.counters["ui_request_slowest_ms"] = uiSlowest;
  state.counters["floor_ratio"] = ratio;
  state.counters["worker_views"] = rig.cache.workerComputedCount();
  if (state.range(0) == kGoalTracks) {
    state.counters["goal_ms"] = kMissGoalMs;
    char label[160];
    std::snprintf(label, sizeof label, "goal: off the UI thread, slowest <= %.0f ms, <= %.0f x the plain filter+sort: %.1fx, %s",
                  kMissGoalMs, kMissGoalRatio, ratio, slowest <= kMissGoalMs && ratio <= kMissGoalRatio ? "goal met" : "goal missed");
    state.SetLabel(label);
  }
}
BENCHMARK(BM_RequestMiss)->Arg(kGoalTracks)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first view after the library changed: the summary, the tie-break order, the search texts
// and the view.
void BM_FirstView(benchmark::State& state) {
  app();
  Rig rig(int(state.range(0)));
  for (auto _ : state) {
    rig.cache.invalidate();
    benchmark::DoNotOptimize(rig.cache.resolve(rig.inputs()).get());
  }
}
BENCHMARK(BM_FirstView)->Arg(20000)->Unit(benchmark::kMillisecond);

// The floor alone.
void BM_PlainFilterAndSort(benchmark::State& state) {
  const PlainFloor floor(library(int(state.range(0))));
  for (auto _ : state) floor.run();
}
BENCHMARK(BM_PlainFilterAndSort)->Arg(20000)->Arg(kGoalTracks)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
