#include "crate_db/crate_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "crate_db/internal.h"

namespace kavrel::engine::crate_db {

using detail::guarded;

std::string CrateDbError::display() const {
  switch (kind) {
    case Kind::Sqlite: return "sqlite error: " + message;
    case Kind::Json: return "json serialization error: " + message;
    case Kind::InvalidInput: return "invalid query or field `" + field + "`: " + message;
    case Kind::Io: return "io error: " + message;
  }
  return message;
}

namespace {

// The busy timeout comes first: the switch to write-ahead logging waits for another program
// that is reading the file at that moment instead of failing the open.
constexpr const char* kPragmas[] = {
    "PRAGMA busy_timeout = 5000",    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",   "PRAGMA foreign_keys = ON",
    "PRAGMA temp_store = MEMORY",    "PRAGMA cache_size = -32768",
    "PRAGMA mmap_size = 134217728",
    // Replacing a track row must fire its delete trigger so the old full-text entry goes.
    "PRAGMA recursive_triggers = ON",
};

std::string fts_create_sql(bool with_prefixes) {
  std::string sql =
      "CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5(title, artist, genre, camelot, "
      "musical_key, folder_name, content='tracks', content_rowid='rowid', tokenize='unicode61'";
  if (with_prefixes) sql += ", prefix='2 3 4 5 6 7 8'";
  return sql + ")";
}

// Every table, index, virtual table and trigger of a new file (full-text index without the
// prefix option, which the version 3 step adds; the key-by-date index comes with version 4).
const char* const kSchemaStatements[] = {
    R"(CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY NOT NULL, uri TEXT NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  genre TEXT, folder_name TEXT NOT NULL DEFAULT '', duration_s REAL NOT NULL,
  sample_rate INTEGER NOT NULL, bpm REAL, camelot TEXT, musical_key TEXT, loudness_lufs REAL,
  rating INTEGER NOT NULL DEFAULT 0, energy INTEGER, plays INTEGER NOT NULL DEFAULT 0,
  color_hex TEXT, origin TEXT NOT NULL DEFAULT 'local', has_stems INTEGER NOT NULL DEFAULT 0,
  has_lyrics INTEGER NOT NULL DEFAULT 0, analyzed INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL DEFAULT 0, drive_uuid TEXT, offline INTEGER NOT NULL DEFAULT 0,
  album TEXT, comments TEXT, artwork_path TEXT))",
    "CREATE INDEX IF NOT EXISTS idx_tracks_bpm ON tracks(bpm)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_camelot ON tracks(camelot)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_rating ON tracks(rating)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_plays ON tracks(plays)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_added_at ON tracks(added_at)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_origin ON tracks(origin)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_stems_lyrics ON tracks(has_stems, has_lyrics)",
    "CREATE INDEX IF NOT EXISTS idx_tracks_energy ON tracks(energy)",
    nullptr,  // the full-text index, see fts_create_sql
    R"(CREATE TRIGGER IF NOT EXISTS tracks_ai AFTER INSERT ON tracks BEGIN
  INSERT INTO tracks_fts(rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES (new.rowid, new.title, new.artist, COALESCE(new.genre, ''), COALESCE(new.camelot, ''),
          COALESCE(new.musical_key, ''), new.folder_name);
END)",
    R"(CREATE TRIGGER IF NOT EXISTS tracks_ad AFTER DELETE ON tracks BEGIN
  INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES ('delete', old.rowid, old.title, old.artist, COALESCE(old.genre, ''),
          COALESCE(old.camelot, ''), COALESCE(old.musical_key, ''), old.folder_name);
END)",
    R"(CREATE TRIGGER IF NOT EXISTS tracks_au AFTER UPDATE ON tracks BEGIN
  INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES ('delete', old.rowid, old.title, old.artist, COALESCE(old.genre, ''),
          COALESCE(old.camelot, ''), COALESCE(old.musical_key, ''), old.folder_name);
  INSERT INTO tracks_fts(rowid, title, artist, genre, camelot, musical_key, folder_name)
  VALUES (new.rowid, new.title, new.artist, COALESCE(new.genre, ''), COALESCE(new.camelot, ''),
          COALESCE(new.musical_key, ''), new.folder_name);
END)",
    R"(CREATE TABLE IF NOT EXISTS beat_grids (
  track_id TEXT PRIMARY KEY NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  bpm REAL NOT NULL, first_beat_s REAL NOT NULL, confidence REAL NOT NULL DEFAULT 1.0,
  is_variable INTEGER NOT NULL DEFAULT 0, beats_json TEXT NOT NULL DEFAULT '[]',
  updated_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS track_sections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  label TEXT NOT NULL, start_s REAL NOT NULL, end_s REAL NOT NULL,
  energy REAL NOT NULL DEFAULT 0.5, color_hex TEXT))",
    "CREATE INDEX IF NOT EXISTS idx_track_sections_track ON track_sections(track_id, start_s)",
    R"(CREATE TABLE IF NOT EXISTS hot_cues (
  track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  slot INTEGER NOT NULL CHECK (slot BETWEEN 0 AND 7), position_s REAL NOT NULL,
  label TEXT, color_hex TEXT, PRIMARY KEY (track_id, slot)))",
    R"(CREATE TABLE IF NOT EXISTS memory_cues (
  id TEXT PRIMARY KEY NOT NULL,
  track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  position_s REAL NOT NULL, label TEXT, color_hex TEXT))",
    "CREATE INDEX IF NOT EXISTS idx_memory_cues_track ON memory_cues(track_id, position_s)",
    R"(CREATE TABLE IF NOT EXISTS saved_loops (
  id TEXT PRIMARY KEY NOT NULL,
  track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  start_s REAL NOT NULL, end_s REAL NOT NULL, beats REAL NOT NULL, label TEXT, color_hex TEXT))",
    "CREATE INDEX IF NOT EXISTS idx_saved_loops_track ON saved_loops(track_id, start_s)",
    R"(CREATE TABLE IF NOT EXISTS grid_overrides (
  track_id TEXT PRIMARY KEY NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  bpm_override REAL, anchor_offset_s REAL NOT NULL DEFAULT 0.0,
  locked INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS playlists (
  id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL,
  parent_id TEXT REFERENCES playlists(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS playlist_tracks (
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0, added_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (playlist_id, track_id, position)))",
    "CREATE INDEX IF NOT EXISTS idx_playlist_tracks_playlist ON playlist_tracks(playlist_id, position)",
    R"(CREATE TABLE IF NOT EXISTS smart_crates (
  id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, query_text TEXT NOT NULL DEFAULT '',
  stems_only INTEGER NOT NULL DEFAULT 0, lyrics_only INTEGER NOT NULL DEFAULT 0,
  min_bpm REAL, max_bpm REAL, min_rating INTEGER, created_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS track_ratings (
  track_id TEXT PRIMARY KEY NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  rating INTEGER NOT NULL DEFAULT 0, energy INTEGER, loved INTEGER NOT NULL DEFAULT 0,
  notes TEXT, updated_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS track_stems (
  track_id TEXT PRIMARY KEY NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  stem_count INTEGER NOT NULL DEFAULT 4, cache_dir TEXT NOT NULL,
  model_version TEXT NOT NULL DEFAULT 'htdemucs_4', vocals_path TEXT, drums_path TEXT,
  bass_path TEXT, melody_path TEXT, guitar_path TEXT, keys_path TEXT,
  created_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS track_lyrics (
  track_id TEXT PRIMARY KEY NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  source TEXT NOT NULL DEFAULT 'whisper', language TEXT, lrc_text TEXT NOT NULL DEFAULT '',
  words_json TEXT NOT NULL DEFAULT '[]', updated_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS prepared_audio_cache (
  track_id TEXT PRIMARY KEY NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
  content_sha256 TEXT NOT NULL, pcm_cache_path TEXT NOT NULL, kwvf_path TEXT,
  byte_size INTEGER NOT NULL DEFAULT 0, last_accessed_at INTEGER NOT NULL DEFAULT 0))",
    "CREATE INDEX IF NOT EXISTS idx_prepared_cache_lru ON prepared_audio_cache(last_accessed_at)",
    R"(CREATE TABLE IF NOT EXISTS watched_drives (
  uuid TEXT PRIMARY KEY NOT NULL, label TEXT NOT NULL, mount_path TEXT NOT NULL,
  is_online INTEGER NOT NULL DEFAULT 1, last_seen_at INTEGER NOT NULL DEFAULT 0))",
};

void add_version2_columns(sql::Connection& conn) {
  for (const char* column : {"album", "comments", "artwork_path"}) {
    detail::check(ensure_column_exists(conn, "tracks", column, "TEXT"));
  }
}

void rebuild_fts_with_prefixes(sql::Connection& conn) {
  sql::Transaction tx(conn);
  conn.exec("DROP TABLE IF EXISTS tracks_fts");
  conn.exec(fts_create_sql(true));
  conn.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('rebuild')");
  conn.exec("PRAGMA user_version = 3");
  tx.commit();
}

// A key filter shows the newest tracks of one key: an index on the key and the date added walks
// straight to them instead of past every track of the other keys.
void add_key_by_date_index(sql::Connection& conn) {
  sql::Transaction tx(conn);
  conn.exec("CREATE INDEX IF NOT EXISTS idx_tracks_camelot_added ON tracks(camelot, added_at)");
  conn.exec("PRAGMA user_version = 4");
  tx.commit();
}

std::string file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Why the side files SQLite keeps beside the database at `database` (the write-ahead log, the
// rollback journal, the shared-memory index) keep it from being opened; none when they do not. A
// side file that is no regular file would be waited on (a pipe) or fail midway, and one with other
// names (hard links) would have the other names' file written through: each is left as it is, and
// the database with it. With `by_name` the answer names a side file by its name alone (it lies
// beside the name the open was given), else by its whole path.
std::optional<std::string> side_file_refusal(const std::string& database, bool by_name) {
  for (const char* suffix : {"-wal", "-journal", "-shm"}) {
    const std::string side = database + suffix;
    const std::string shown = by_name ? file_name_of(side) : side;
    struct stat st {};
    if (::lstat(side.c_str(), &st) != 0) {
      const int error = errno;
      if (error == ENOENT) continue;
      return shown + " could not be inspected (" + std::strerror(error) + "); the library database is not opened";
    }
    if (!S_ISREG(st.st_mode))
      return shown + " is " + file_kind(st.st_mode) +
             ", not a regular file; the library database is not opened, and both are left as they are";
    if (st.st_nlink > 1)
      return shown + " has other names (hard links); the library database is not opened, and both are left as they are";
  }
  return std::nullopt;
}

// A file name in an SQLite URI.
std::string uri_path(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// What a link's target is, looked at read-only without touching its side files: whether a start
// may make it the library's database.
std::optional<std::string> linked_database_refusal(const std::string& link, const std::string& target) {
  const std::string refused = file_name_of(link) + " is a link to " + target + ", which ";
  const std::string kept = "; the link and what it names are left as they are";
  sqlite3* db = nullptr;
  const std::string uri = "file:" + uri_path(target) + "?immutable=1";
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::optional<int> version;
  std::vector<std::string> tables;
  std::set<std::string> track_columns;
  const auto read = [&](const char* sql, auto&& row) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_finalize(stmt);
  };
  const auto text = [](sqlite3_stmt* stmt, int col) {
    const unsigned char* t = sqlite3_column_text(stmt, col);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  if (rc == SQLITE_OK) read("PRAGMA user_version", [&](sqlite3_stmt* stmt) { version = sqlite3_column_int(stmt, 0); });
  if (rc == SQLITE_OK)
    read("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
         [&](sqlite3_stmt* stmt) { tables.push_back(text(stmt, 0)); });
  if (rc == SQLITE_OK)
    read("SELECT name FROM pragma_table_info('tracks')", [&](sqlite3_stmt* stmt) {
      std::string name = text(stmt, 0);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      track_columns.insert(std::move(name));
    });
  const std::string error = rc == SQLITE_OK ? std::string() : std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_close_v2(db);
  if ((rc & 0xFF) == SQLITE_NOTADB) return refused + "holds no library database (" + error + ")" + kept;
  // Any other failure of the look (a drive that fails, a page read while this process's other
  // connection writes) is the open's to tell.
  if (rc != SQLITE_OK) return std::nullopt;
  // A new or unversioned file with nothing in it.
  if (version.value_or(0) == 0 && tables.empty()) return std::nullopt;
  // The library's own tracks, of any schema version.
  bool library = true;
  for (const char* column : {"id", "uri", "title", "artist", "duration_s", "sample_rate"})
    library = library && track_columns.contains(column);
  if (library) return std::nullopt;
  std::string names;
  for (std::size_t i = 0; i < tables.size() && i < 5; ++i) names += (i > 0 ? ", " : "") + tables[i];
  if (tables.size() > 5) names += ", …";
  return refused + "holds another program's database (" + (names.empty() ? "no tables" : "tables " + names) + ")" + kept;
}

// Why the database at `path` is not opened; none when it may be. Nothing is written before the
// answer: a link is followed only to an empty file, a new or unversioned file that holds no
// table, or one that holds the library's tracks.
std::optional<std::string> open_refusal(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return side_file_refusal(path, true);
    return file_name_of(path) + " could not be inspected (" + std::strerror(error) + ")";
  }
  if (!S_ISLNK(st.st_mode)) return side_file_refusal(path, true);
  std::error_code ec;
  const std::string target = std::filesystem::canonical(path, ec).string();
  struct stat named {};
  if (ec || ::stat(target.c_str(), &named) != 0)
    return file_name_of(path) + " is a link to " + std::filesystem::read_symlink(path, ec).string() +
           ", which names nothing; the link is left as it is";
  if (!S_ISREG(named.st_mode))
    return file_name_of(path) + " is a link to " + target + ", which is " + file_kind(named.st_mode) +
           "; the link and what it names are left as they are";
  // SQLite keeps the side files beside the file the link names.
  if (auto refused = side_file_refusal(target, false)) return refused;
  if (named.st_size == 0) return std::nullopt;
  return linked_database_refusal(path, target);
}

int read_user_version(sql::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version;");
  if (!stmt->step()) sql::throw_sqlite("Query returned no rows");
  return stmt->int32(0);
}

}  // namespace

CrateDb::CrateDb(std::unique_ptr<sql::Connection> conn) : conn_(std::move(conn)) {}
CrateDb::CrateDb(CrateDb&&) noexcept = default;
CrateDb& CrateDb::operator=(CrateDb&&) noexcept = default;
CrateDb::~CrateDb() = default;

CrateResult<CrateDb> CrateDb::open(const std::string& path) {
  if (auto refused = open_refusal(path)) return CrateDbError::io(std::move(*refused));
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return CrateDbError::io(ec.message());
  }
  std::unique_ptr<sql::Connection> conn;
  try {
    conn = std::make_unique<sql::Connection>(path);
  } catch (CrateDbError& e) {
    return std::move(e);
  }
  return init_connection(std::move(conn));
}

CrateResult<CrateDb> init_connection(std::unique_ptr<sql::Connection> conn) {
  try {
    for (const char* pragma : kPragmas) {
      auto stmt = conn->prepare(pragma);
      stmt->execute();
    }
    const int version = read_user_version(*conn);
    if (version <= 0) {
      for (const char* statement : kSchemaStatements) {
        conn->exec(statement ? std::string(statement) : fts_create_sql(false));
      }
    }
    if (version <= 1) add_version2_columns(*conn);
    if (version <= 2) rebuild_fts_with_prefixes(*conn);
    if (version <= 3) add_key_by_date_index(*conn);
  } catch (CrateDbError& e) {
    return std::move(e);  // the connection closes with `conn`
  }
  return CrateDb(std::move(conn));
}

CrateStatus ensure_column_exists(sql::Connection& conn, std::string_view table,
                                 std::string_view column, std::string_view type) {
  return guarded([&] {
    auto info = conn.prepare("PRAGMA table_info(" + std::string(table) + ");");
    while (info->step()) {
      const std::string name = info->text(1);
      if (name.size() == column.size() &&
          std::equal(name.begin(), name.end(), column.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return;
      }
    }
    conn.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
              std::string(type) + ";");
  });
}

}  // namespace kavrel::engine::crate_db
