#pragma once
// The library database: one SQLite file with tracks and their full-text index, cues, loops,
// beat grids, sections, playlists, smart crates, ratings and the UI's catalog document.
//
// A CrateDb owns one connection and is used by one thread at a time. Separate CrateDb objects
// on one file meet only through SQLite's WAL locking with a 5000 ms busy time-out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crate_db/error.h"
#include "crate_db/records.h"

namespace kavrel::engine::crate_db {

namespace sql {
class Connection;
class Statement;
}  // namespace sql

// Current schema version (the file's user_version).
inline constexpr int kSchemaVersion = 4;

// What the database keeps of the UI's catalog document.
struct StoredCatalogState {
  // A document is stored (a row under the catalog key).
  bool stored = false;
  // Why the stored value cannot be handed over as a C text (it is no text or holds a NUL byte);
  // none when it can.
  std::optional<std::string> problem;
  // The track rows, counted when no document is stored (the load then builds one from them).
  uint64_t tracks = 0;
};

class CrateDb {
 public:
  // Opens or creates the database file (and its missing parent folders) and brings it to the
  // current schema. Refused (an Io error naming the file) before anything is written: a side file
  // of the database ("-wal", "-journal", "-shm") that is no regular file or has other names (hard
  // links), and a name that is a link, unless it names an empty file, a file with user_version 0
  // and no table, or one that holds the library's tracks table (another program's database).
  static CrateResult<CrateDb> open(const std::string& path);

  CrateDb(CrateDb&&) noexcept;
  CrateDb& operator=(CrateDb&&) noexcept;
  ~CrateDb();

  // Track rows.
  CrateStatus upsert_track(const TrackInsertRecord& record);
  CrateResult<size_t> insert_tracks_batch(const std::vector<TrackInsertRecord>& records);
  CrateResult<uint64_t> track_count();

  // Search in the crate query language.
  CrateResult<std::vector<TrackSummary>> query_tracks(const CrateQuery& query);

  // Cues, loops, grids and sections of one track.
  CrateResult<std::vector<HotCue>> list_hot_cues(std::string_view track_id);
  CrateResult<std::vector<MemoryCue>> list_memory_cues(std::string_view track_id);
  CrateResult<std::vector<SavedLoop>> list_saved_loops(std::string_view track_id);
  CrateResult<std::optional<BeatGridRecord>> get_beat_grid(std::string_view track_id);
  CrateResult<std::vector<TrackSectionRecord>> list_track_sections(std::string_view track_id);
  CrateStatus upsert_beat_grid(const BeatGridRecord& grid);
  CrateStatus replace_track_sections(std::string_view track_id,
                                     const std::vector<TrackSectionRecord>& sections);

  // Playlists and extended metadata.
  CrateResult<std::vector<PlaylistRecord>> list_playlists();
  CrateStatus set_playlist_tracks(std::string_view playlist_id,
                                  const std::vector<std::string>& track_ids, int64_t added_at);
  CrateResult<std::unordered_map<std::string, TrackExtendedMeta>> list_track_extended_meta_map();
  CrateStatus upsert_track_extended_meta_batch(const std::vector<TrackExtendedMetaRow>& rows);

  // The UI's catalog document.
  CrateResult<size_t> sync_app_catalog_json(std::string_view catalog_json);
  CrateResult<std::optional<std::string>> load_app_catalog_json();
  // Whether a document is stored and whether its text can be handed over, without reading it out.
  CrateResult<StoredCatalogState> app_catalog_state();

  // The connection, for writers of this library that run their own statements.
  sql::Connection& connection() { return *conn_; }

 private:
  explicit CrateDb(std::unique_ptr<sql::Connection> conn);
  friend CrateResult<CrateDb> init_connection(std::unique_ptr<sql::Connection> conn);
  std::unique_ptr<sql::Connection> conn_;
};

// Prepares a freshly opened connection: pragmas, schema and migrations.
CrateResult<CrateDb> init_connection(std::unique_ptr<sql::Connection> conn);

// Adds a column to a table when no column of that name (ignoring ASCII case) exists.
CrateStatus ensure_column_exists(sql::Connection& conn, std::string_view table,
                                 std::string_view column, std::string_view type);

// The 23-parameter track insert statement.
inline constexpr std::string_view kTrackInsertSql =
    "INSERT OR REPLACE INTO tracks (id, uri, title, artist, genre, folder_name, duration_s, "
    "sample_rate, bpm, camelot, musical_key, loudness_lufs, rating, energy, plays, color_hex, "
    "origin, has_stems, has_lyrics, analyzed, added_at, drive_uuid, offline) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";

// The 19 columns read back into a TrackSummary, over the table alias t.
inline constexpr std::string_view kTrackSelectList =
    "SELECT t.id, t.uri, t.title, t.artist, t.genre, t.duration_s, t.sample_rate, t.bpm, "
    "t.camelot, t.musical_key, t.loudness_lufs, t.rating, t.energy, t.plays, t.color_hex, "
    "t.origin, t.has_stems, t.has_lyrics, t.analyzed";

// Binds a record to a prepared track insert statement and runs it once. Opens no transaction.
CrateStatus bind_and_execute_track(sql::Statement& stmt, const TrackInsertRecord& record);

// Reads one row of the track select list.
CrateResult<TrackSummary> row_to_track_summary(const sql::Statement& row);

// The parsed crate query language.
struct ParsedCrateDsl {
  std::optional<double> min_bpm;
  std::optional<double> max_bpm;
  std::optional<std::string> fts_query;
  std::optional<std::string> camelot;
  std::optional<std::string> musical_key;
  std::optional<uint8_t> min_energy;
  std::optional<uint8_t> max_energy;
  std::optional<uint8_t> min_rating;
  std::optional<uint8_t> max_rating;
  bool stems_only = false;
  bool lyrics_only = false;
  bool invalid = false;
};

ParsedCrateDsl parse_crate_dsl(std::string_view text);

// The statement a track search runs and the values bound to its numbered parameters in order.
struct TrackQuerySql {
  using Value = std::variant<std::string, double, int64_t>;
  std::string sql;
  std::vector<Value> values;
};
TrackQuerySql track_query_sql(const CrateQuery& query, const ParsedCrateDsl& dsl);

// Reads "5", "5-8", "5..8" (0..255 each, optional leading "+") into both bounds; false and
// nothing set when malformed.
bool apply_u8_range(std::string_view value, std::optional<uint8_t>& min,
                    std::optional<uint8_t>& max);

// Beat times as the compact JSON array stored in beat_grids.beats_json.
std::string beats_to_json(const std::vector<double>& beats);

}  // namespace kavrel::engine::crate_db
