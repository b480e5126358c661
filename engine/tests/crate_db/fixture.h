#pragma once
// Test fixture of the library database tests: a real database file in a fresh temporary folder,
// checked for integrity (SQLite, foreign keys, full-text index) after every test.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crate_db/crate_db.h"

namespace kavrel::engine::crate_db::testing {

// A plain SQLite connection for setting up and inspecting files beside the code under test.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* raw() const { return db_; }

  // Runs statements; returns SQLite's error text, or empty text on success.
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    std::string text = rc == SQLITE_OK ? "" : (err ? err : "error");
    sqlite3_free(err);
    return text;
  }

  // Every row of a query, columns joined by "|" (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) row += '|';
        const auto* text = sqlite3_column_text(stmt, c);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string value(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<no row>" : r.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// SQLite's integrity check, the foreign key check and the full-text index check all pass.
inline void expect_database_intact(const std::filesystem::path& path) {
  RawDb raw(path);
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok") << path;
  EXPECT_TRUE(raw.rows("PRAGMA foreign_key_check").empty()) << path;
  if (raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_fts'") == "1") {
    EXPECT_EQ(raw.exec("INSERT INTO tracks_fts(tracks_fts, rank) VALUES('integrity-check', 1)"), "");
  }
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-cratedb-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// One open library database per test, checked after the test.
class CrateDbTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ / "kavrel_library.db";
    auto opened = CrateDb::open(path_.string());
    ASSERT_TRUE(opened) << opened.error().display();
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    db_.reset();
    expect_database_intact(path_);
    TempDirTest::TearDown();
  }

  CrateDb& db() { return *db_; }

  std::filesystem::path path_;
  std::optional<CrateDb> db_;
};

// A complete track with every optional field set.
inline TrackSummary full_track(const std::string& id) {
  TrackSummary t;
  t.id = id;
  t.uri = "/Music/Deep House/" + id + ".mp3";
  t.title = "Title " + id;
  t.artist = "Artist " + id;
  t.genre = "House";
  t.duration_s = 245.5;
  t.sample_rate = 44100;
  t.bpm = 124.0;
  t.camelot_key = CamelotKey{8, CamelotMode::A};
  t.musical_key = "Am";
  t.loudness_lufs = -9.5F;
  t.rating = 4;
  t.energy = 7;
  t.plays = 12;
  t.color_hex = "#FF0000";
  t.origin = TrackOrigin::WatchedVault;
  t.has_stems = true;
  t.has_lyrics = false;
  t.analyzed = true;
  return t;
}

// A track with only the required fields.
inline TrackSummary plain_track(const std::string& id, const std::string& title = "",
                                const std::string& artist = "Someone") {
  TrackSummary t;
  t.id = id;
  t.uri = "/Music/" + id + ".mp3";
  t.title = title.empty() ? "Title " + id : title;
  t.artist = artist;
  t.duration_s = 200.0;
  t.sample_rate = 44100;
  return t;
}

inline std::vector<std::string> ids_of(const std::vector<TrackSummary>& tracks) {
  std::vector<std::string> ids;
  for (const auto& t : tracks) ids.push_back(t.id);
  return ids;
}

}  // namespace kavrel::engine::crate_db::testing
