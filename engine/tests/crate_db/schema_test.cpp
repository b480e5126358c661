// Opening, connection settings, schema and the migration ladder, and two connections on one file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "crate_db/sqlite_layer.h"
#include "fixture.h"

namespace kavrel::engine::crate_db::testing {
namespace {

// A printf format: the %s at the end of the tracks columns takes extra columns, so a non-empty
// text for it must begin with a comma, and any other percent sign added here would have to be
// doubled. The full-text table stores no text of its own, so the triggers keep it in step, and a
// removal has to hand back the old values. The last statement adds one row after the triggers
// exist, so it is indexed too.
const char* const kV1Schema = R"(
CREATE TABLE tracks (
  id TEXT PRIMARY KEY NOT NULL, uri TEXT NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  genre TEXT, folder_name TEXT NOT NULL DEFAULT '', duration_s REAL NOT NULL,
  sample_rate INTEGER NOT NULL, bpm REAL, camelot TEXT, musical_key TEXT, loudness_lufs REAL,
  rating INTEGER NOT NULL DEFAULT 0, energy INTEGER, plays INTEGER NOT NULL DEFAULT 0,
  color_hex TEXT, origin TEXT NOT NULL DEFAULT 'local', has_stems INTEGER NOT NULL DEFAULT 0,
  has_lyrics INTEGER NOT NULL DEFAULT 0, analyzed INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL DEFAULT 0, drive_uuid TEXT, offline INTEGER NOT NULL DEFAULT 0 %s);
CREATE VIRTUAL TABLE tracks_fts USING fts5(title, artist, genre, camelot, musical_key, folder_name,
  content='tracks', content_rowid='rowid', tokenize='unicode61');
CREATE TRIGGER tracks_ai AFTER INSERT ON tracks BEGIN
  INSERT INTO tracks_fts(rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES (new.rowid, new.title, new.artist, COALESCE(new.genre, ''), COALESCE(new.camelot, ''),
          COALESCE(new.musical_key, ''), new.folder_name);
END;
CREATE TRIGGER tracks_ad AFTER DELETE ON tracks BEGIN
  INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES ('delete', old.rowid, old.title, old.artist, COALESCE(old.genre, ''),
          COALESCE(old.camelot, ''), COALESCE(old.musical_key, ''), old.folder_name);
END;
CREATE TRIGGER tracks_au AFTER UPDATE ON tracks BEGIN
  INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES ('delete', old.rowid, old.title, old.artist, COALESCE(old.genre, ''),
          COALESCE(old.camelot, ''), COALESCE(old.musical_key, ''), old.folder_name);
  INSERT INTO tracks_fts(rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES (new.rowid, new.title, new.artist, COALESCE(new.genre, ''), COALESCE(new.camelot, ''),
          COALESCE(new.musical_key, ''), new.folder_name);
END;
INSERT INTO tracks (id, uri, title, artist, duration_s, sample_rate, folder_name)
  VALUES ('old1', '/m/Techno/a.mp3', 'Warehouse Anthem', 'Old Artist', 300, 44100, 'Techno');
)";

// Builds an older library file by hand: version 1 (no extended columns) or 2 (with them), with
// the full-text index still without prefix indexes.
void build_old_file(const std::filesystem::path& path, int version, const std::string& extra_columns) {
  RawDb raw(path);
  // snprintf cuts text that does not fit, so the buffer must stay larger than the schema with the
  // longest extra columns.
  char sql[8192];
  std::snprintf(sql, sizeof sql, kV1Schema, extra_columns.c_str());
  ASSERT_EQ(raw.exec(sql), "");
  ASSERT_EQ(raw.exec("PRAGMA user_version = " + std::to_string(version)), "");
}

// Returns names in table order and in the spelling of the file; callers rely on both, for the
// columns at the end and for the letter case.
std::vector<std::string> track_columns(RawDb& raw) {
  std::vector<std::string> names;
  for (const auto& row : raw.rows("SELECT name FROM pragma_table_info('tracks')")) names.push_back(row);
  return names;
}

using SchemaTest = CrateDbTest;
using OpenAndMigrate = TempDirTest;

TEST_F(SchemaTest, NewFileHasCurrentSchemaAndConnectionSettings) {
  RawDb raw(path_);
  // Both this number and the journal mode are kept in the file, so a second connection can read
  // them.
  EXPECT_EQ(raw.value("PRAGMA user_version"), "4");
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
  // A name ending in a question mark is listed for the reader only and is skipped by the loop.
  const std::vector<std::string> expected_tables = {
      "app_catalog_kv?", "beat_grids", "grid_overrides", "hot_cues", "memory_cues", "playlist_tracks",
      "playlists", "prepared_audio_cache", "saved_loops", "smart_crates", "track_lyrics",
      "track_ratings", "track_sections", "track_stems", "tracks", "tracks_fts", "watched_drives"};
  for (const auto& table : expected_tables) {
    if (table.back() == '?') continue;  // created on first catalog sync
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + table + "'"), "1") << table;
  }
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                      "('tracks_ai', 'tracks_ad', 'tracks_au')"),
            "3");
  // Indexes that SQLite makes itself for primary keys are named sqlite_autoindex and so are not
  // counted. Adding an index to the schema changes this number.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), "14");
  // With these prefix lengths FTS5 can look up the first two to eight characters of a word
  // directly instead of scanning a range of words.
  EXPECT_NE(raw.value("SELECT sql FROM sqlite_master WHERE name = 'tracks_fts'").find("prefix='2 3 4 5 6 7 8'"),
            std::string::npos);
  const auto columns = track_columns(raw);
  // These are the 23 columns of the version 1 table plus album, comments and artwork_path.
  ASSERT_EQ(columns.size(), 26u);
  // Columns added to an existing table go to its end, so a new file must also end with
  // artwork_path to have the same order as a migrated one.
  EXPECT_EQ(columns.back(), "artwork_path");

  // Settings of the connection the library database itself runs on.
  auto& conn = db().connection();
  // The settings below belong to a connection and are not stored in the file. Reading them through
  // RawDb would show that connection's values instead.
  auto read = [&](const char* pragma) {
    auto stmt = conn.prepare(pragma);
    EXPECT_TRUE(stmt->step());
    return stmt->int64(0);
  };
  EXPECT_EQ(read("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(read("PRAGMA foreign_keys"), 1);
  // Without this, a REPLACE that removes a conflicting row would not fire the delete trigger, and
  // the row's old words would stay in the full-text index.
  EXPECT_EQ(read("PRAGMA recursive_triggers"), 1);
  EXPECT_EQ(read("PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(read("PRAGMA temp_store"), 2);   // MEMORY
  // A negative cache size counts KiB instead of pages, so this is 32 MiB.
  EXPECT_EQ(read("PRAGMA cache_size"), -32768);
}

TEST_F(OpenAndMigrate, CreatesMissingFolderChain) {
  // Three levels are absent, so creating only the last folder would not be enough.
  const auto path = dir_ / "a" / "b" / "c" / "lib.db";
  auto db = CrateDb::open(path.string());
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(OpenAndMigrate, ParentThatIsAFileFailsWithIoError) {
  // The unnamed stream closes at the end of the statement, so the file exists on disk before the
  // open tries to use it as a folder.
  std::ofstream(dir_ / "plain") << "x";
  auto db = CrateDb::open((dir_ / "plain" / "lib.db").string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, CrateDbError::Kind::Io);
  // rfind with position 0 can match only at the start, which makes it a prefix test. The rest of
  // the text comes from the system and is not compared.
  EXPECT_EQ(db.error().display().rfind("io error: ", 0), 0u) << db.error().display();
}

TEST_F(OpenAndMigrate, BareFileNameOpensInWorkingDirectory) {
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it must be put back before the test
  // ends. A bare name has an empty parent path, and the open must cope with having no folder to
  // create.
  std::filesystem::current_path(dir_);
  {
    auto db = CrateDb::open("bare.db");
    // EXPECT and not ASSERT: a fatal failure would return here and leave later tests in the
    // temporary folder.
    EXPECT_TRUE(db);
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "bare.db"));
}

// Another program reading the file as it is opened (the sqlite3 shell, a backup tool): the
// switch to write-ahead logging waits for the reader instead of failing at once.
TEST_F(OpenAndMigrate, OpenWaitsForAReaderOfTheFile) {
  const auto path = dir_ / "shared.db";
  RawDb reader(path);
  // The table is made in the default rollback-journal mode, where a reader's shared lock keeps out
  // the exclusive lock that the switch to write-ahead logging needs.
  ASSERT_EQ(reader.exec("CREATE TABLE notes (x); BEGIN; SELECT COUNT(*) FROM notes;"), "");
  sqlite3_stmt* held = nullptr;  // an open read keeps the shared lock
  ASSERT_EQ(sqlite3_prepare_v2(reader.raw(), "SELECT COUNT(*) FROM notes", -1, &held, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(held), SQLITE_ROW);
  // Lets go after 300 ms, well within the busy time-out of 5000 ms. Finalizing the statement is
  // not enough, because the explicit transaction holds its lock until COMMIT.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_finalize(held);
    reader.exec("COMMIT");
  });
  auto db = CrateDb::open(path.string());
  // Joined before the ASSERT: returning with a thread still joinable would end the whole test
  // program.
  release.join();
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(RawDb(path).value("PRAGMA journal_mode"), "wal");
}

TEST_F(OpenAndMigrate, FileThatIsNotADatabaseIsRefusedUnchanged) {
  const auto path = dir_ / "notes.db";
  // One usual page size of bytes that do not begin with SQLite's file header.
  const std::string junk(4096, 'x');
  std::ofstream(path, std::ios::binary) << junk;
  auto db = CrateDb::open(path.string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, CrateDbError::Kind::Sqlite);
  EXPECT_EQ(db.error().display().rfind("sqlite error: ", 0), 0u);
  // Compares the whole file, so a refused open that had written even a header would show.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

TEST_F(OpenAndMigrate, Version1FileGainsColumnsPrefixIndexAndKeepsRows) {
  const auto path = dir_ / "v1.db";
  build_old_file(path, 1, "");
  {
    auto db = CrateDb::open(path.string());
    ASSERT_TRUE(db) << db.error().display();
    CrateQuery q;
    // A prefix of Warehouse, the first word of the old row's title. Finding it shows that the
    // rebuilt index was filled from the existing rows and not left empty.
    q.text = "wareh";
    auto found = db->query_tracks(q);
    ASSERT_TRUE(found);
    EXPECT_EQ(ids_of(*found), std::vector<std::string>{"old1"});
  }
  RawDb raw(path);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "4");
  const auto columns = track_columns(raw);
  // The three new columns must come last and in this order, as in a newly created file.
  EXPECT_EQ(std::vector<std::string>(columns.end() - 3, columns.end()),
            (std::vector<std::string>{"album", "comments", "artwork_path"}));
  // Joining text with NULL gives NULL in SQL, so IFNULL is needed to see that the new column is
  // empty while the title survived.
  EXPECT_EQ(raw.value("SELECT title || '|' || IFNULL(album, 'NULL') FROM tracks"), "Warehouse Anthem|NULL");
  EXPECT_NE(raw.value("SELECT sql FROM sqlite_master WHERE name = 'tracks_fts'").find("prefix="), std::string::npos);
  expect_database_intact(path);
}

TEST_F(OpenAndMigrate, Version1ColumnInOtherLetterCaseIsNotAddedTwice) {
  const auto path = dir_ / "v1case.db";
  // SQLite compares column names without regard to letter case, so adding album beside this Album
  // would fail as a duplicate and stop the migration.
  build_old_file(path, 1, ", Album TEXT");
  // The opened database is a temporary that closes at the end of this statement, before the file
  // is inspected.
  ASSERT_TRUE(CrateDb::open(path.string()));
  RawDb raw(path);
  const auto columns = track_columns(raw);
  // Both spellings are counted together: one means the column is there and was not added a second
  // time.
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "Album") +
                std::count(columns.begin(), columns.end(), "album"),
            1);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "4");
}

TEST_F(OpenAndMigrate, Version2FileOnlyGetsIndexRebuilt) {
  const auto path = dir_ / "v2.db";
  // All three later columns are present, so adding them again would fail; from here only the index
  // work is due.
  build_old_file(path, 2, ", album TEXT, comments TEXT, artwork_path TEXT");
  {
    RawDb raw(path);
    // Puts a value in a later column, to tell a file that was carried over from one whose column
    // was made anew.
    ASSERT_EQ(raw.exec("UPDATE tracks SET album = 'Kept'"), "");
  }
  ASSERT_TRUE(CrateDb::open(path.string()));
  RawDb raw(path);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "4");
  EXPECT_EQ(raw.value("SELECT album FROM tracks"), "Kept");
  EXPECT_NE(raw.value("SELECT sql FROM sqlite_master WHERE name = 'tracks_fts'").find("prefix="), std::string::npos);
  // Only what the old file had: the ladder from version 2 creates no tables.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'hot_cues'"), "0");
  expect_database_intact(path);
}

// A file of the previous version (everything but the key-by-date index) gains the index and
// keeps its rows; key filters then find the same tracks.
TEST_F(OpenAndMigrate, Version3FileGainsKeyByDateIndex) {
  const auto path = dir_ / "v3.db";
  {
    auto db = CrateDb::open(path.string());
    ASSERT_TRUE(db) << db.error().display();
    // The keys are 8A, 8B and 8A, dated 0, 1 and 2. A search for 8A must then give k2 before k0
    // and leave out k1.
    for (int i = 0; i < 3; ++i) {
      TrackSummary t = plain_track("k" + std::to_string(i));
      t.camelot_key = CamelotKey{8, i == 1 ? CamelotMode::B : CamelotMode::A};
      auto record = TrackInsertRecord::from_summary(std::move(t));
      record.added_at = i;
      ASSERT_TRUE(db->upsert_track(record));
    }
  }
  {
    RawDb raw(path);
    // Turns a file of the current version back into version 3: the index is dropped and the number
    // lowered. Both are needed, since with the number left at 4 the open would see nothing to do.
    ASSERT_EQ(raw.exec("DROP INDEX idx_tracks_camelot_added; PRAGMA user_version = 3;"), "");
  }
  auto db = CrateDb::open(path.string());
  ASSERT_TRUE(db) << db.error().display();
  CrateQuery q;
  q.text = "key:8A";
  auto found = db->query_tracks(q);
  ASSERT_TRUE(found) << found.error().display();
  // The right rows in the right order show the results only; the check in sqlite_master below
  // shows that the index itself is back.
  EXPECT_EQ(ids_of(*found), (std::vector<std::string>{"k2", "k0"}));
  RawDb raw(path);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "4");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tracks_camelot_added'"), "1");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM tracks"), "3");
  expect_database_intact(path);
}

TEST_F(OpenAndMigrate, NewerOrCurrentFileIsUsedWithoutChange) {
  const auto path = dir_ / "future.db";
  {
    RawDb raw(path);
    // Version 7 is above the current 4, and the table has just one column. Any migration step or
    // table creation would therefore show up in the schema text.
    ASSERT_EQ(raw.exec("CREATE TABLE tracks (id TEXT PRIMARY KEY); PRAGMA user_version = 7;"), "");
  }
  const auto schema_before = RawDb(path).rows("SELECT sql FROM sqlite_master");
  ASSERT_TRUE(CrateDb::open(path.string()));
  // The second open meets a file that the first one has already been through, and must leave the
  // schema alone as well.
  ASSERT_TRUE(CrateDb::open(path.string()));
  RawDb raw(path);
  EXPECT_EQ(raw.rows("SELECT sql FROM sqlite_master"), schema_before);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "7");
}

TEST_F(OpenAndMigrate, FailedIndexRebuildRollsBackAndKeepsOldVersion) {
  // A damaged version 2 file whose tracks table lacks a column the index reads: the rebuild
  // fails, and the old index and version number survive together.
  const auto path = dir_ / "broken.db";
  {
    RawDb raw(path);
    // The tracks table has no folder_name, yet the full-text table names it. FTS5 accepts this at
    // creation and meets the absent column only when it reads the content table, as a rebuild
    // does.
    ASSERT_EQ(raw.exec("CREATE TABLE tracks (id TEXT PRIMARY KEY NOT NULL, title TEXT, artist TEXT, "
                       "genre TEXT, camelot TEXT, musical_key TEXT, album TEXT, comments TEXT, "
                       "artwork_path TEXT);"
                       "CREATE VIRTUAL TABLE tracks_fts USING fts5(title, artist, genre, camelot, "
                       "musical_key, folder_name, content='tracks', content_rowid='rowid');"
                       "PRAGMA user_version = 2;"),
              "");
  }
  const auto fts_before = RawDb(path).value("SELECT sql FROM sqlite_master WHERE name = 'tracks_fts'");
  auto db = CrateDb::open(path.string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, CrateDbError::Kind::Sqlite);
  RawDb raw(path);
  // The number must stay at 2 together with the old index. If it had moved on alone, the next open
  // would take the rebuild as done.
  EXPECT_EQ(raw.value("PRAGMA user_version"), "2");
  EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name = 'tracks_fts'"), fts_before);
}

TEST_F(SchemaTest, SecondConnectionWaitsForTheWriteLock) {
  RawDb locker(path_);
  // BEGIN IMMEDIATE takes the write lock at once and the insert keeps a real change pending, so
  // the other connection cannot write until COMMIT.
  ASSERT_EQ(locker.exec("BEGIN IMMEDIATE; INSERT INTO smart_crates (id, name) VALUES ('s', 'S');"), "");
  std::thread release([&] {
    // 300 ms is long enough for the write to meet the lock and far below the time-out of 5000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    locker.exec("COMMIT");
  });
  // Waits (busy time-out) instead of failing at once, then writes.
  const auto status = db().upsert_track(TrackInsertRecord::from_summary(plain_track("t1")));
  release.join();
  EXPECT_TRUE(status) << status.error().display();
  EXPECT_EQ(db().track_count().value(), 1u);
}

TEST_F(SchemaTest, WriteLockHeldPastTimeoutFailsBatchWithoutPartialRows) {
  RawDb locker(path_);
  // No thread releases this lock, so the batch has to run into the time-out.
  ASSERT_EQ(locker.exec("BEGIN IMMEDIATE; INSERT INTO smart_crates (id, name) VALUES ('s', 'S');"), "");
  const auto start = std::chrono::steady_clock::now();
  auto written = db().insert_tracks_batch({TrackInsertRecord::from_summary(plain_track("a")),
                                           TrackInsertRecord::from_summary(plain_track("b"))});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "sqlite error: database is locked");
  // Set a little below the 5000 ms time-out to leave room for the way the wait is split into
  // sleeps. It still rules out a batch that fails at once.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  locker.exec("ROLLBACK");
  // Neither a nor b may remain: a batch goes in as a whole or not at all.
  EXPECT_EQ(db().track_count().value(), 0u);
}

TEST_F(SchemaTest, StatementCacheKeepsSixteenMostRecent) {
  auto& conn = db().connection();
  // Twenty different texts are more than the cache holds, so the oldest must be pushed out. Each
  // statement goes out of scope before the next is asked for.
  for (int i = 0; i < 20; ++i) {
    auto stmt = conn.cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt->step());
    EXPECT_EQ(stmt->int64(0), i);
  }
  EXPECT_EQ(conn.cached_count(), sql::Connection::kStatementCacheCapacity);

  // The same text asked for while the first is still stepping does not disturb it.
  conn.exec("CREATE TEMP TABLE nums (n INTEGER); INSERT INTO nums VALUES (1), (2), (3);");
  auto outer = conn.cached("SELECT n FROM nums ORDER BY n");
  ASSERT_TRUE(outer->step());
  {
    // The first statement is still in use, so the cache has to supply a separate one for the same
    // text. Sharing it would reset the outer statement or run it to its end.
    auto inner = conn.cached("SELECT n FROM nums ORDER BY n");
    while (inner->step()) {
    }
  }
  ASSERT_TRUE(outer->step());
  // The outer statement goes on to its second row, although the inner one has read all three.
  EXPECT_EQ(outer->int64(0), 2);
}

// Every name below `dir` with its bytes (a pipe, a folder and a link by what they are), so that a
// refused open can be shown to have written nothing.
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  // Links to folders are not entered by default, so the walk stays below dir.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    // Links must be tested first, because the other checks follow a link and would report what it
    // points to.
    if (entry.is_symlink()) {
      out[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_fifo()) {
      // A pipe must not reach the reading branch below, since opening one for reading waits until
      // some writer appears.
      out[name] = "pipe";
    } else if (entry.is_directory()) {
      out[name] = "folder";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      out[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A side file of the database that is no regular file, or that has other names, stops the open at
// once with a word naming it; nothing is written, the database included, and the pipe is never
// waited on.
TEST_F(OpenAndMigrate, SideFilesThatAreNoFilesOfTheirOwnStopTheOpen) {
  struct Case {
    const char* label;
    const char* side;
    // Puts the obstacle at the side path. The second argument is a folder for a file that the
    // obstacle links to.
    std::function<void(const std::filesystem::path& side, const std::filesystem::path& outside)> plant;
    const char* word;
  };
  const std::vector<Case> cases = {
      {"a pipe at the journal", "-journal",
       [](const auto& side, const auto&) { ASSERT_EQ(::mkfifo(side.c_str(), 0644), 0); }, "is a named pipe, not a regular file"},
      {"a pipe at the log", "-wal", [](const auto& side, const auto&) { ASSERT_EQ(::mkfifo(side.c_str(), 0644), 0); },
       "is a named pipe, not a regular file"},
      {"a folder at the log", "-wal", [](const auto& side, const auto&) { std::filesystem::create_directory(side); },
       "is a folder, not a regular file"},
      {"a link at the index", "-shm",
       [](const auto& side, const auto& outside) {
         std::ofstream(outside / "notes.txt") << "the DJ's notes";
         std::filesystem::create_symlink(outside / "notes.txt", side);
       },
       "is a link, not a regular file"},
      {"a second name of the log", "-wal",
       [](const auto& side, const auto& outside) {
         // A hard link is a second name for the same file, so anything written to the log would
         // change this file as well. Its size and bytes are part of the later comparison.
         std::ofstream(outside / "backup-wal", std::ios::binary) << std::string(100000, 'w');
         std::filesystem::create_hard_link(outside / "backup-wal", side);
       },
       "has other names (hard links)"},
      {"a second name of the index", "-shm",
       [](const auto& side, const auto& outside) {
         std::ofstream(outside / "backup-shm", std::ios::binary) << "eleven byte";
         std::filesystem::create_hard_link(outside / "backup-shm", side);
       },
       "has other names (hard links)"},
  };
  // Each obstacle is tried beside an existing library and with no database at all. In the second
  // round the comparison also shows that no database file was made.
  for (const bool existing : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (existing ? ", beside a library" : ", beside no database"));
      const auto folder = dir_ / (std::string(existing ? "lib-" : "none-") + c.label);
      // Lies inside the case's folder, so tree_of also covers the files that the links and second
      // names lead to.
      const auto outside = folder / "outside";
      std::filesystem::create_directories(outside);
      const auto path = folder / "kavrel_library.db";
      if (existing) {
        // Version 4 with all columns: no migration is due, so the refusal must come from the side
        // file.
        build_old_file(path, 4, ", album TEXT, comments TEXT, artwork_path TEXT");
        RawDb(path).exec("PRAGMA journal_mode = DELETE");
      }
      // Planted after the library is built, because the connections used for building would
      // otherwise meet the obstacle themselves.
      c.plant(folder / (std::string("kavrel_library.db") + c.side), outside);
      const auto before = tree_of(folder);
      const auto started = std::chrono::steady_clock::now();
      auto db = CrateDb::open(path.string());
      // Far below the busy time-out of 5000 ms, so neither a wait for a lock nor one on the pipe
      // can pass unnoticed.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().kind, CrateDbError::Kind::Io);
      EXPECT_NE(db.error().message.find(std::string("kavrel_library.db") + c.side + " " + c.word), std::string::npos)
          << db.error().message;
      // Compares names, kinds and bytes together, so a side file that was added, removed or
      // altered fails the test.
      EXPECT_EQ(tree_of(folder), before);
    }
  }
}

// A link at the database's name: followed to a file that may become the library's (empty, a new
// file of no table, a library of any version, whose rows stay); another program's SQLite file,
// one of text and a link to nothing are refused with a word, and what the link names stays byte
// for byte, with no side file made beside it and nothing switched to write-ahead logging.
TEST_F(OpenAndMigrate, ALinkIsFollowedOnlyToALibraryOrAnEmptyFile) {
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path& target)> make;
    const char* refusal;  // none: followed
  };
  const std::vector<Case> cases = {
      {"an empty file", [](const auto& target) { std::ofstream(target).flush(); }, nullptr},
      {"a file of no table",
       [](const auto& target) {
         RawDb raw(target);
         // Creating and dropping a table leaves a real SQLite file with a header but no tables,
         // which differs from the file of zero bytes above.
         ASSERT_EQ(raw.exec("CREATE TABLE gone (x); DROP TABLE gone;"), "");
       },
       nullptr},
      {"a library of version 0", [](const auto& target) { build_old_file(target, 0, ""); }, nullptr},
      {"a library of version 1", [](const auto& target) { build_old_file(target, 1, ""); }, nullptr},
      {"another program's database of one table",
       [](const auto& target) {
         RawDb raw(target);
         ASSERT_EQ(raw.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes (text) VALUES ('keep');"), "");
       },
       "holds another program's database (tables notes)"},
      {"another program's tracks",
       [](const auto& target) {
         RawDb raw(target);
         ASSERT_EQ(raw.exec("CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO tracks (name) VALUES ('x');"), "");
         // A table called tracks and a version above the current one are not enough to pass for a
         // library: the columns differ, and the file must be refused.
         ASSERT_EQ(raw.exec("PRAGMA user_version = 7"), "");
       },
       "holds another program's database (tables tracks)"},
      {"a text", [](const auto& target) { std::ofstream(target) << std::string(4096, 't'); }, "holds no library database"},
      {"nothing", [](const auto&) {}, "which names nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto folder = dir_ / c.label;
    const auto drive = folder / "drive";
    std::filesystem::create_directories(drive);
    // The target has another name and another folder than the link. Side files made beside either
    // of them would show in the comparison of the whole folder.
    const auto target = drive / "library.db";
    c.make(target);
    const auto path = folder / "kavrel_library.db";
    // Made after the target, so the make step works on the real file. For the case that creates
    // nothing, the link is left dangling.
    std::filesystem::create_symlink(target, path);
    const auto before = tree_of(folder);
    auto db = CrateDb::open(path.string());
    if (c.refusal == nullptr) {
      ASSERT_TRUE(db) << db.error().display();
      auto tracks = db->track_count();
      ASSERT_TRUE(tracks);
      // Among the followed cases only the two libraries have the word library in their label.
      // Their schema brings the row old1, so they hold one track and the others none; a new label
      // must keep to this.
      const bool old = std::string(c.label).find("library") != std::string::npos;
      EXPECT_EQ(*tracks, old ? 1u : 0u);
      // Assigning an error destroys the open database held in db, so its connection is closed
      // before the target is inspected.
      db = CrateDbError::io("closed");
      // The link must remain a link: replacing it with a new file would leave the data on the
      // drive behind.
      EXPECT_TRUE(std::filesystem::is_symlink(path));
      // Reads the target directly, which shows that the open worked on the file behind the link.
      EXPECT_EQ(RawDb(target).value("PRAGMA journal_mode"), "wal");
      continue;
    }
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, CrateDbError::Kind::Io);
    EXPECT_NE(db.error().message.find(c.refusal), std::string::npos) << db.error().message;
    // The message must begin with the name of the link, so the reader learns which file to look
    // at.
    EXPECT_EQ(db.error().message.rfind("kavrel_library.db is a link to ", 0), 0u) << db.error().message;
    EXPECT_EQ(tree_of(folder), before);
  }
}

// Pins the exact wording, since other tests here compare whole texts or their beginnings. Each
// kind puts its own prefix before the message, and invalid input also names the field in
// backquotes.
TEST(CrateDbErrorText, DisplayTexts) {
  EXPECT_EQ(CrateDbError::sqlite("boom").display(), "sqlite error: boom");
  EXPECT_EQ(CrateDbError::json("bad").display(), "json serialization error: bad");
  EXPECT_EQ(CrateDbError::invalid_input("slot", "hot cue slot must be 0..=7, got 9").display(),
            "invalid query or field `slot`: hot cue slot must be 0..=7, got 9");
  EXPECT_EQ(CrateDbError::io("No such file").display(), "io error: No such file");
}

}  // namespace
}  // namespace kavrel::engine::crate_db::testing
