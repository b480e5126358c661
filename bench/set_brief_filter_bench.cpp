// The set planner's front end: the brief filter and the planner shortlist over large libraries
// (to stay well inside 100 ms, the pause a DJ notices, at 10k and 100k tracks) beside a full-text
// query of the same library in an SQLite FTS5 table, and one whole
// round trip with 500 candidates through the engine's planner (beside a 16.7 ms frame and the
// 50 ms an auto-DJ refill may take on the UI thread).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <utility>
#include <vector>

#include "autodj/set_planner.h"
#include "autodj/setplan/set_brief_filter.h"
#include "ffi/set_plan_port.h"

namespace {

using namespace kavrel::app;

std::vector<KavrelTrack> library(int count) {
  static const char* const keys[] = {"8A", "9A", "9B", "10A", "3B", "4A", "11B", "12A", ""};
  static const char* const genres[] = {"House", "Tech House", "Techno", "Afro House", "Hip-Hop", ""};
  std::vector<KavrelTrack> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("t%1").arg(i);
    t.title = QStringLiteral("Song %1 (Extended Mix)").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 997);
    t.genre = QString::fromLatin1(genres[i % 6]);
    t.bpm = 100 + i % 60;
    t.camelotKey = QString::fromLatin1(keys[i % 9]);
    t.durationS = 180 + i % 240;
    t.energy = (i % 90) / 100.0;
    t.isAnalyzed = i % 4 != 0;
    t.integratedLufs = -6 - i % 14;
    t.assetPath = QStringLiteral("/music/%1/song%2.flac").arg(i % 40).arg(i);
    out.push_back(std::move(t));
  }
  return out;
}

// Every seventh track rated, under its id, its path key or its song key in turn (as catalog files
// and imports leave them), so that unrated tracks are looked up under every key kind.
SetBriefFilterInputs ratings(const std::vector<KavrelTrack>& tracks) {
  std::vector<std::pair<QString, int>> held;
  for (std::size_t i = 7; i < tracks.size(); i += 7) {
    const KavrelTrack& t = tracks[i];
    const QString key = i % 3 == 0   ? t.id
                        : i % 3 == 1 ? QStringLiteral("path:") + t.assetPath.toLower()
                                     : QStringLiteral("song:%1|%2").arg(t.artist.toLower(), t.title.toLower());
    held.emplace_back(key, 4);
  }
  auto shared = std::make_shared<const CatalogRatings>(held);
  SetBriefFilterInputs in;
  in.catalogRating = [shared](const KavrelTrack& t) { return shared->find(t); };
  in.typedPrompt = QStringLiteral("deep techno 120-128 bpm");
  return in;
}

// Second argument 1: the DJ's prompt narrows the tempo; 0: no prompt, every full song is kept and
// ranked (the most work).
void BM_FilterAndShortlist(benchmark::State& state) {
  const std::vector<KavrelTrack> tracks = library(static_cast<int>(state.range(0)));
  const KavrelSetBrief brief;
  SetBriefFilterInputs in = ratings(tracks);
  if (state.range(1) == 0) in.typedPrompt.clear();
  SetBriefFilter::filter(tracks, brief, in);  // the per-track facts are cached from here on
  for (auto _ : state) {
    const SetBriefFilterResult r = SetBriefFilter::filter(tracks, brief, in);
    benchmark::DoNotOptimize(SetBriefFilter::shortlistForPlanner(r.tracks, brief, {}, 12345));
  }
}
BENCHMARK(BM_FilterAndShortlist)->ArgsProduct({{10000, 100000}, {1, 0}})->Unit(benchmark::kMillisecond);

// The comparison: the same library in an FTS5 table like the library database's, asked for the
// prompt's genre word inside the prompt's tempo window.
void BM_Fts5Query(benchmark::State& state) {
  const std::vector<KavrelTrack> tracks = library(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    state.SkipWithError("cannot open an SQLite database");
    return;
  }
  const char* schema =
      "CREATE VIRTUAL TABLE tracks_fts USING fts5(title, artist, genre);"
      "CREATE TABLE tracks(id INTEGER PRIMARY KEY, bpm REAL);";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("this SQLite has no FTS5");
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* text = nullptr;
  sqlite3_stmt* facts = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tracks_fts(rowid, title, artist, genre) VALUES(?, ?, ?, ?)", -1, &text, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO tracks(id, bpm) VALUES(?, ?)", -1, &facts, nullptr);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const KavrelTrack& t = tracks[i];
    const QByteArray title = t.title.toUtf8(), artist = t.artist.toUtf8(), genre = t.genre.toUtf8();
    sqlite3_bind_int64(text, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(text, 2, title.constData(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(text, 3, artist.constData(), static_cast<int>(artist.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(text, 4, genre.constData(), static_cast<int>(genre.size()), SQLITE_TRANSIENT);
    sqlite3_step(text);
    sqlite3_reset(text);
    sqlite3_bind_int64(facts, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_double(facts, 2, t.bpm);
    sqlite3_step(facts);
    sqlite3_reset(facts);
  }
  sqlite3_finalize(text);
  sqlite3_finalize(facts);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT tracks.id FROM tracks_fts JOIN tracks ON tracks.id = tracks_fts.rowid "
                     "WHERE tracks_fts MATCH 'genre:techno' AND tracks.bpm BETWEEN 120 AND 128",
                     -1, &query, nullptr);
  for (auto _ : state) {
    std::int64_t rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
    sqlite3_reset(query);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
}
BENCHMARK(BM_Fts5Query)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlanRoundTrip500(benchmark::State& state) {
  auto port = std::make_shared<NativeSetPlanPort>(NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ")));
  if (!port->hasBindings()) {
    state.SkipWithError("the engine library is not built beside the benchmark");
    return;
  }
  SetPlanSituation situation;
  situation.library = std::make_shared<const std::vector<KavrelTrack>>(library(500));
  SetPlanSession session(std::make_shared<SetPlanService>(port),
                         [&] { return SetPlanBriefAdapter::nightFromBrief(situation.brief); }, 7u);
  KavrelSetPlanner planner(session);
  for (auto _ : state) benchmark::DoNotOptimize(planner.runSetPlan(situation, {}));
}
BENCHMARK(BM_PlanRoundTrip500)->Unit(benchmark::kMillisecond);

}  // namespace
