// Library search latency: the crate query language through CrateDb::query_tracks beside the same
// rows fetched directly through SQLite's C API with the best plan (the FTS5 query for text; for
// filters, a walk of the added_at index with the filter columns left unindexed, or of the
// key-and-date index for a key), on libraries of
// 100,000 and 1,000,000 tracks. Reports the 50th and 99th percentile of single-query latency.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "crate_db/crate_db.h"
#include "kavrel/crate_db.h"
#include "kavrel/engine.h"
#include "run_program.h"

namespace {

using kavrel::engine::crate_db::CamelotKey;
using kavrel::engine::crate_db::CamelotMode;
using kavrel::engine::crate_db::CrateDb;
using kavrel::engine::crate_db::CrateQuery;
using kavrel::engine::crate_db::TrackInsertRecord;
using kavrel::engine::crate_db::TrackSummary;


const char* const kWords[] = {"deep",   "house",  "night",   "drive",  "sunrise", "warehouse", "groove",
                              "techno", "dream",  "machine", "soul",   "fire",    "ocean",     "city",
                              "love",   "bass",   "echo",    "summer", "dance",   "shadow",    "light",
                              "rhythm", "voice",  "storm",   "gold",   "velvet",  "neon",      "pulse"};
const char* const kGenres[] = {"Deep House", "Techno", "Tech House", "Drum and Bass", "Disco", "Ambient"};

struct Library {
  std::filesystem::path dir;
  std::unique_ptr<CrateDb> db;
  sqlite3* raw = nullptr;

  explicit Library(int tracks) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-crate-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    auto opened = CrateDb::open((dir / "kavrel_library.db").string());
    if (!opened) std::abort();
    db = std::make_unique<CrateDb>(std::move(*opened));

    std::mt19937 rng(42);
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    std::vector<TrackInsertRecord> batch;
    batch.reserve(static_cast<size_t>(tracks));
    for (int i = 0; i < tracks; ++i) {
      TrackSummary t;
      t.id = "track_" + std::to_string(i);
      t.title = word() + " " + word() + (rng() % 3 == 0 ? " " + word() : "");
      t.artist = word() + " " + word();
      t.genre = kGenres[rng() % std::size(kGenres)];
      t.uri = "/Music/" + *t.genre + "/" + t.id + ".mp3";
      t.duration_s = 180 + rng() % 240;
      t.sample_rate = 44100;
      t.bpm = 90 + rng() % 80;
      t.camelot_key = CamelotKey{static_cast<uint8_t>(1 + rng() % 12), rng() % 2 ? CamelotMode::A : CamelotMode::B};
      t.energy = static_cast<uint8_t>(1 + rng() % 10);
      t.rating = static_cast<uint8_t>(rng() % 6);
      t.has_stems = rng() % 4 == 0;
      auto record = TrackInsertRecord::from_summary(std::move(t));
      record.added_at = i;
      batch.push_back(std::move(record));
    }
    if (!db->insert_tracks_batch(batch)) std::abort();
    // The direct connection gets the same page cache and memory map as the library's own.
    sqlite3_open((dir / "kavrel_library.db").c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA cache_size = -32768; PRAGMA mmap_size = 134217728; PRAGMA temp_store = MEMORY;",
                 nullptr, nullptr, nullptr);
  }
  ~Library() {
    sqlite3_close_v2(raw);
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Library& library(int tracks = 100000) {
  if (tracks >= 1000000) {
    static Library big(1000000);
    return big;
  }
  static Library lib(100000);
  return lib;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// Runs one query per iteration through the library and reports its latency percentiles.
void time_query(benchmark::State& state, CrateDb& db, const CrateQuery& query) {
  std::vector<double> micros;
  size_t rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = db.query_tracks(query);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!result) state.SkipWithError("query failed");
    rows = result ? result->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(query.text);
  report_percentiles(state, micros);
}

const char* const kQueries[] = {"dee", "deep house"};
// The FTS5 queries the crate query language compiles the texts above to.
const char* const kFtsQueries[] = {"\"dee\"*", "\"deep\"* AND \"house\"*"};

void BM_CrateQuery(benchmark::State& state) {
  auto& lib = library();
  CrateQuery query;
  query.text = kQueries[state.range(0)];
  time_query(state, *lib.db, query);
}
BENCHMARK(BM_CrateQuery)->Arg(0)->Arg(1);

// Runs a prepared statement once per iteration through SQLite's C API, reading every column of
// every row, and reports its latency percentiles. `bind` sets the parameters before each run.
template <typename Bind>
void time_statement(benchmark::State& state, sqlite3* db, const std::string& sql, const char* label, Bind bind) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError("prepare failed");
    return;
  }
  std::vector<double> micros;
  size_t rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bind(stmt);
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 19; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_reset(stmt);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(label);
  report_percentiles(state, micros);
}

void BM_DirectFts5(benchmark::State& state) {
  const std::string sql =
      std::string(kavrel::engine::crate_db::kTrackSelectList) +
      " FROM tracks t JOIN tracks_fts f ON f.rowid = t.rowid WHERE tracks_fts MATCH ?1 LIMIT ?2 OFFSET ?3";
  const char* fts = kFtsQueries[state.range(0)];
  time_statement(state, library().raw, sql, fts, [fts](sqlite3_stmt* stmt) {
    sqlite3_bind_text(stmt, 1, fts, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, 100);
    sqlite3_bind_int64(stmt, 3, 0);
  });
}
BENCHMARK(BM_DirectFts5)->Arg(0)->Arg(1);

// Filter forms of the query language (no text): newest first, a page of 200.
struct RangeForm {
  const char* text;
  const char* predicate;  // the same filter for the direct statement
  const char* index;      // the index its best plan walks newest first
};
const RangeForm kRangeForms[] = {
    {"bpm:120-130", "+bpm >= 120 AND +bpm <= 130", "idx_tracks_added_at"},
    {"key:8A", "camelot = '08A'", "idx_tracks_camelot_added"},
    {"energy:5-8 rating>=3", "+energy >= 5 AND +energy <= 8 AND +rating >= 3", "idx_tracks_added_at"},
    {"stems", "+has_stems = 1", "idx_tracks_added_at"},
};

void BM_CrateRangeQuery(benchmark::State& state) {
  auto& lib = library(static_cast<int>(state.range(0)));
  CrateQuery query;
  query.text = kRangeForms[state.range(1)].text;
  query.limit = 200;
  time_query(state, *lib.db, query);
  // The bpm range: p99 at most 2 ms at 100k tracks, 16 ms at 1M; the key: 2 ms at 100k.
  if (state.range(1) == 0 || (state.range(1) == 1 && state.range(0) < 1000000)) {
    const double goal = state.range(0) >= 1000000 ? 16000.0 : 2000.0;
    state.counters["goal_p99_us"] = goal;
    state.SetLabel(std::string(query.text) + (state.counters["p99_us"] <= goal ? ": goal met" : ": goal missed"));
  }
}

void BM_DirectRangeBestPlan(benchmark::State& state) {
  auto& lib = library(static_cast<int>(state.range(0)));
  const RangeForm& form = kRangeForms[state.range(1)];
  const std::string sql = std::string(kavrel::engine::crate_db::kTrackSelectList) +
                          " FROM tracks t INDEXED BY " + form.index + " WHERE " + form.predicate +
                          " ORDER BY added_at DESC, rowid DESC LIMIT 200";
  time_statement(state, lib.raw, sql, form.text, [](sqlite3_stmt*) {});
}

void RangeArgs(benchmark::internal::Benchmark* b) {
  for (int64_t size : {100000, 1000000})
    for (int64_t form = 0; form < static_cast<int64_t>(std::size(kRangeForms)); ++form) b->Args({size, form});
}
BENCHMARK(BM_CrateRangeQuery)->Apply(RangeArgs);
BENCHMARK(BM_DirectRangeBestPlan)->Apply(RangeArgs);

// The SQL the library runs for a query, its values written in as literals, for the sqlite3 shell.
std::string literal_sql(const CrateQuery& query) {
  using namespace kavrel::engine::crate_db;
  const TrackQuerySql built = track_query_sql(query, parse_crate_dsl(query.text));
  std::string out;
  const std::string& sql = built.sql;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '?') {
      out += sql[i];
      continue;
    }
    size_t j = i + 1;
    while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
    const auto& value = built.values[std::stoul(sql.substr(i + 1, j - i - 1)) - 1];
    if (const auto* text = std::get_if<std::string>(&value)) {
      out += '\'';
      for (char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
      out += '\'';
    } else if (const auto* real = std::get_if<double>(&value)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", *real);
      out += buf;
    } else {
      out += std::to_string(std::get<int64_t>(value));
    }
    i = j - 1;
  }
  return out + ";";
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The speed goal of library search pages: kavrel_engine_crate_search_json on the 100,000-track
// library beside the sqlite3 shell running the same SQL on the same file and printing the rows,
// in alternation: the processor time of the call beside that of the statement as the shell's own
// timer reports it (so not the shell's start-up), medians. A page of 100 at most 1.2 x the shell,
// all matches of "deep" at most 1.5 x.
void BM_SearchJsonAgainstShell(benchmark::State& state) {
  auto& lib = library();
  const bool all = state.range(0) == 1;
  CrateQuery query;
  query.text = "deep";
  query.limit = all ? 1000000 : 100;
  const std::string request = std::string(R"({"text":"deep","limit":)") + std::to_string(query.limit) + "}";
  const std::string db_path = (lib.dir / "kavrel_library.db").string();
  const std::string script = (lib.dir / "query.sql").string();
  if (std::FILE* f = std::fopen(script.c_str(), "wb")) {
    const std::string sql = literal_sql(query) + "\n";
    std::fwrite(sql.data(), 1, sql.size(), f);
    std::fclose(f);
  }
  const std::vector<std::string> shell{"sqlite3", "-readonly", db_path, ".timer on", ".read " + script};
  const std::string printed = (lib.dir / "shell.out").string();
  // The statement's processor time (user and system) in milliseconds from the shell's timer
  // line, or -1.
  const auto shell_ms = [&]() -> double {
    if (kavrel::bench::run_program(shell, printed) != 0) return -1;
    std::FILE* f = std::fopen(printed.c_str(), "rb");
    if (f == nullptr) return -1;
    char tail[256] = {};
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, std::max(0L, size - 200), SEEK_SET);
    const size_t got = std::fread(tail, 1, sizeof tail - 1, f);
    std::fclose(f);
    tail[got] = 0;
    const char* user = std::strstr(tail, " user ");
    const char* sys = user ? std::strstr(user, " sys ") : nullptr;
    return sys ? (std::atof(user + 6) + std::atof(sys + 5)) * 1000.0 : -1;
  };
  if (shell_ms() < 0) {
    state.SkipWithError("sqlite3 shell not runnable");
    return;
  }
  KavrelCrateDbHandle* handle = nullptr;
  if (kavrel_engine_crate_open(db_path.c_str(), &handle) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<double> ours, theirs;
  size_t bytes = 0;
  const auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  for (auto _ : state) {
    const double t0 = cpu_ms();
    char* answer = kavrel_engine_crate_search_json(handle, request.c_str());
    const double t1 = cpu_ms();
    bytes = answer ? std::char_traits<char>::length(answer) : 0;
    kavrel_engine_free_string(answer);
    ours.push_back(t1 - t0);
    theirs.push_back(shell_ms());
  }
  kavrel_engine_crate_close(handle);
  const double a = median_of(ours), b = median_of(theirs), goal = all ? 1.5 : 1.2;
  state.counters["search_ms"] = a;
  state.counters["shell_ms"] = b;
  state.counters["bytes"] = static_cast<double>(bytes);
  char label[160];
  std::snprintf(label, sizeof label, "goal: %s <= %.1f x sqlite3 shell: %.2fx, %s",
                all ? "all matches of deep" : "page of 100", goal, b > 0 ? a / b : 0,
                b > 0 && a <= goal * b ? "met" : "not met");
  state.SetLabel(label);
}
BENCHMARK(BM_SearchJsonAgainstShell)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
