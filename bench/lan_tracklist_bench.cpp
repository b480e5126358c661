// The live tracklist server's answers over a big library: the summary of 200 crates of 500 tracks
// each with 500 plays in the history, and the page (goal: under 2 ms each, as requests are answered
// on the UI thread between frames), beside nlohmann building and dumping the same summary.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "crates/tools/lan_tracklist_server.h"

namespace {

using kavrel::app::DjCrate;
using kavrel::app::HistoryPlayEntry;
using kavrel::app::LanTracklistView;

constexpr int kCrates = 200;
constexpr int kCrateTracks = 500;
constexpr int kPlays = 500;
constexpr double kGoalMs = 2.0;

const LanTracklistView& view() {
  static const LanTracklistView v = [] {
    LanTracklistView out;
    out.masterBpm = 124;
    out.trackCount = 20000;
    out.deckA = QStringLiteral("Deep Water (Extended Mix)");
    for (int c = 0; c < kCrates; ++c) {
      DjCrate crate;
      crate.id = QStringLiteral("crate_%1").arg(c);
      crate.name = QStringLiteral("Crate %1 \"Peak\"").arg(c);
      crate.colorSlot = c % 6;
      crate.updatedAtMicros = 1777670043512345 + c;
      for (int t = 0; t < kCrateTracks; ++t) {
        const int n = (c * 37 + t) % 20000;
        crate.trackIds.append(QStringLiteral("t%1").arg(n));
        crate.trackKeys.append(QStringLiteral("/home/dj/Music/Artist %1/Track %2.flac").arg(n % 997).arg(n));
      }
      out.crates.push_back(std::move(crate));
    }
    for (int i = 0; i < kPlays; ++i) {
      HistoryPlayEntry e;
      e.sessionId = QStringLiteral("2026-12-20");
      e.playedAtIso = QStringLiteral("2026-12-20T01:02:03.456");
      e.trackId = QStringLiteral("t%1").arg(i);
      e.title = QStringLiteral("Track %1 & Friends").arg(i);
      e.artist = QStringLiteral("Artist %1").arg(i % 997);
      e.bpm = 118 + (i % 20) * 0.5;
      e.camelotKey = QStringLiteral("8A");
      e.assetPath = QStringLiteral("/home/dj/Music/Artist %1/Track %2.flac").arg(i % 997).arg(i);
      out.history.push_back(std::move(e));
    }
    return out;
  }();
  return v;
}

template <class Answer>
void timed(benchmark::State& state, Answer answer) {
  double slowest = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto body = answer();
    benchmark::DoNotOptimize(body.data());
    bytes = std::size_t(body.size());
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["bytes"] = double(bytes);
  state.counters["slowest_ms"] = slowest;
  state.counters["goal_ms"] = kGoalMs;
  state.SetLabel(slowest <= kGoalMs ? "goal met" : "goal missed");
  state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

// As the server answers: the crates unchanged since the last request are copied from its cache.
void BM_LibrarySummary(benchmark::State& state) {
  const LanTracklistView& v = view();
  kavrel::app::LanCrateJsonCache cache;
  (void)kavrel::app::lanLibrarySummaryJson(v, &cache);
  timed(state, [&] { return kavrel::app::lanLibrarySummaryJson(v, &cache); });
}
BENCHMARK(BM_LibrarySummary)->Unit(benchmark::kMillisecond);

// The first request, or every crate changed since the last one.
void BM_LibrarySummaryUncached(benchmark::State& state) {
  const LanTracklistView& v = view();
  timed(state, [&] { return kavrel::app::lanLibrarySummaryJson(v); });
}
BENCHMARK(BM_LibrarySummaryUncached)->Unit(benchmark::kMillisecond);

void BM_Page(benchmark::State& state) {
  const LanTracklistView& v = view();
  timed(state, [&] { return kavrel::app::liveTracklistPage(v); });
}
BENCHMARK(BM_Page)->Unit(benchmark::kMillisecond);

void BM_Tracklist(benchmark::State& state) {
  const LanTracklistView& v = view();
  timed(state, [&] { return kavrel::app::lanTracklistJson(v); });
}
BENCHMARK(BM_Tracklist)->Unit(benchmark::kMillisecond);

// The comparison: the same summary as a tree of the records' JSON forms, dumped.
void BM_LibrarySummaryNlohmann(benchmark::State& state) {
  const LanTracklistView& v = view();
  timed(state, [&] {
    nlohmann::ordered_json crates = nlohmann::ordered_json::array();
    for (const DjCrate& c : v.crates) crates.push_back(c.toJson());
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < 25; ++i) history.push_back(v.history[i].toJson());
    const nlohmann::ordered_json doc{{"app", "KavrelDJ"},
                                     {"masterBpm", v.masterBpm},
                                     {"trackCount", v.trackCount},
                                     {"crates", std::move(crates)},
                                     {"nowPlaying", {{"deckA", v.deckA.toStdString()}, {"deckB", v.deckB.toStdString()}}},
                                     {"history", std::move(history)}};
    return doc.dump();
  });
}
BENCHMARK(BM_LibrarySummaryNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
