// Writing an import report into the library database.

#include "imports/import_model.h"

#include <string_view>

#include "crate_db/crate_db.h"
#include "crate_db/internal.h"

namespace kavrel::engine::imports {

namespace sql = crate_db::sql;
using crate_db::CrateDbError;

namespace {

// The track insert's 23 parameters as an upsert that keeps the row (and its rowid) in place.
// Columns the record leaves unknown keep their stored values.
const std::string& track_upsert_sql() {
  // Built once, on first use. The shared insert text has to begin with exactly INSERT OR REPLACE,
  // because that many characters are cut off the front. OR REPLACE settles a conflict by deleting
  // the old row, which would leave the COALESCE and MAX terms below no stored value to keep.
  static const std::string sql = [] {
    std::string text(crate_db::kTrackInsertSql);
    constexpr std::string_view kReplace = "INSERT OR REPLACE";
    text.replace(0, kReplace.size(), "INSERT");
    // In the update part a bare column name means the stored value and excluded the incoming one.
    // Plainly assigned columns such as genre and bpm are overwritten even by null. The has_stems
    // and has_lyrics flags can be raised but not lowered, and a stored added_at survives an
    // incoming 0.
    return text +
           " ON CONFLICT(id) DO UPDATE SET uri = excluded.uri, title = excluded.title, "
           "artist = excluded.artist, genre = excluded.genre, folder_name = excluded.folder_name, "
           "duration_s = excluded.duration_s, sample_rate = excluded.sample_rate, bpm = excluded.bpm, "
           "camelot = excluded.camelot, musical_key = excluded.musical_key, "
           "loudness_lufs = excluded.loudness_lufs, rating = excluded.rating, "
           "energy = COALESCE(excluded.energy, energy), plays = excluded.plays, "
           "color_hex = COALESCE(excluded.color_hex, color_hex), origin = excluded.origin, "
           "has_stems = MAX(has_stems, excluded.has_stems), "
           "has_lyrics = MAX(has_lyrics, excluded.has_lyrics), analyzed = excluded.analyzed, "
           "added_at = CASE WHEN excluded.added_at > 0 THEN excluded.added_at ELSE added_at END, "
           "drive_uuid = COALESCE(excluded.drive_uuid, drive_uuid), offline = excluded.offline";
  }();
  return sql;
}

// Only the fields the report sets are written.
constexpr std::string_view kExtendedMetaSql =
    "UPDATE tracks SET album = COALESCE(?2, album), comments = COALESCE(?3, comments), "
    "artwork_path = COALESCE(?4, artwork_path) WHERE id = ?1";

constexpr std::string_view kGridUpsertSql =
    "INSERT OR REPLACE INTO beat_grids (track_id, bpm, first_beat_s, confidence, is_variable, "
    "beats_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kHotCueSql =
    "INSERT OR REPLACE INTO hot_cues (track_id, slot, position_s, label, color_hex) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kMemoryCueSql =
    "INSERT OR REPLACE INTO memory_cues (id, track_id, position_s, label, color_hex) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kLoopSql =
    "INSERT OR REPLACE INTO saved_loops (id, track_id, start_s, end_s, beats, label, color_hex) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// A plain insert without a conflict clause; the delete that write_track_parts runs first is what
// replaces the old sections.
constexpr std::string_view kSectionSql =
    "INSERT INTO track_sections (track_id, label, start_s, end_s, energy, color_hex) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// An upsert rather than a replace: replacing a playlist row would cascade to its child
// playlists.
constexpr std::string_view kPlaylistSql =
    "INSERT INTO playlists (id, name, parent_id, sort_order, created_at) VALUES (?1, ?2, NULL, ?3, 0) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, parent_id = NULL, "
    "sort_order = excluded.sort_order, created_at = 0";

void delete_for_track(sql::Connection& conn, std::string_view table, std::string_view track_id) {
  // SQL parameters cannot stand for a table name, so it is joined into the text; pass only fixed
  // names here. The track id is bound as a value.
  auto stmt = conn.cached("DELETE FROM " + std::string(table) + " WHERE track_id = ?1");
  stmt->bind_text(1, track_id);
  stmt->execute();
}

// Rewrites one track's grid, cues, loops and (when given) sections inside the caller's
// transaction. A hot cue slot above 7 stops there with the slot error.
std::optional<CrateDbError> write_track_parts(sql::Connection& conn, const ImportedTrack& track) {
  const std::string& id = track.id();
  if (track.beat_grid) {
    const BeatGridRecord& grid = *track.beat_grid;
    auto stmt = conn.cached(kGridUpsertSql);
    stmt->bind_text(1, grid.track_id);
    stmt->bind_real(2, grid.bpm);
    stmt->bind_real(3, grid.first_beat_s);
    stmt->bind_real(4, grid.confidence);
    stmt->bind_int(5, int64_t{grid.is_variable});
    stmt->bind_text(6, crate_db::beats_to_json(grid.beats_s));
    stmt->bind_int(7, grid.updated_at);
    stmt->execute();
  } else {
    // A track reported without a grid loses the stored one. Cues and loops follow the same rule:
    // an empty list clears what was there.
    delete_for_track(conn, "beat_grids", id);
  }

  delete_for_track(conn, "hot_cues", id);
  for (const HotCue& cue : track.hot_cues) {
    // Tested cue by cue, after the old cues are deleted. With slots 0, 9 and 1, slot 0 is written,
    // 9 ends the function, and neither slot 1 nor the track's memory cues, loops and sections are
    // touched.
    if (cue.slot > 7) {
      return CrateDbError::invalid_input("slot", "hot cue slot must be 0..=7, got " + std::to_string(cue.slot));
    }
    auto stmt = conn.cached(kHotCueSql);
    stmt->bind_text(1, id);
    stmt->bind_int(2, int64_t{cue.slot});
    stmt->bind_real(3, cue.position_s);
    stmt->bind_text(4, cue.label);
    stmt->bind_text(5, cue.color_hex);
    stmt->execute();
  }

  delete_for_track(conn, "memory_cues", id);
  for (const MemoryCue& cue : track.memory_cues) {
    auto stmt = conn.cached(kMemoryCueSql);
    stmt->bind_text(1, cue.id);
    stmt->bind_text(2, id);
    stmt->bind_real(3, cue.position_s);
    stmt->bind_text(4, cue.label);
    stmt->bind_text(5, cue.color_hex);
    stmt->execute();
  }

  delete_for_track(conn, "saved_loops", id);
  for (const SavedLoop& loop : track.saved_loops) {
    auto stmt = conn.cached(kLoopSql);
    stmt->bind_text(1, loop.id);
    stmt->bind_text(2, id);
    stmt->bind_real(3, loop.start_s);
    stmt->bind_real(4, loop.end_s);
    stmt->bind_real(5, static_cast<double>(loop.beats));
    stmt->bind_text(6, loop.label);
    stmt->bind_text(7, loop.color_hex);
    stmt->execute();
  }

  // Sections differ from the cues and loops above: an empty list means that the report has none to
  // offer, and the stored sections stay.
  if (!track.sections.empty()) {
    delete_for_track(conn, "track_sections", id);
    for (const TrackSectionRecord& s : track.sections) {
      auto stmt = conn.cached(kSectionSql);
      stmt->bind_text(1, id);
      stmt->bind_text(2, s.label);
      stmt->bind_real(3, s.start_s);
      stmt->bind_real(4, s.end_s);
      stmt->bind_real(5, s.energy);
      stmt->bind_text(6, s.color_hex);
      stmt->execute();
    }
  }
  return std::nullopt;
}

}  // namespace

void LibraryImportReport::add_track(ImportedTrack track) {
  // Read before the track is moved away on the next line. One offline track is enough to set the
  // flag, and later tracks do not clear it.
  if (track.record.offline) missing_drive_marked_offline = true;
  tracks.push_back(std::move(track));
  imported_valid_count += 1;
}

// Keeps the counter in step with the warnings list, as add_track does for tracks; code that
// appends to either list directly has to update the counter itself.
void LibraryImportReport::skip(std::string warning) {
  warnings.push_back(std::move(warning));
  skipped_invalid_count += 1;
}

IoError crate_db_io_error(const CrateDbError& error) {
  return IoError{io::IoErrorKind::Database, "crate db error: " + error.display(), {}};
}

// Writes all the rows in one transaction. A CrateDbError thrown on the way skips the commit and
// comes back as an IoError, so callers need not catch it.
IoStatus write_track_rows_in_place(crate_db::CrateDb& db, const std::vector<TrackInsertRecord>& records) {
  if (records.empty()) return io::Ok{};
  try {
    sql::Connection& conn = db.connection();
    sql::Transaction tx(conn);
    {
      // The inner block ends the use of this statement before the index command and the commit
      // run.
      auto stmt = conn.cached(track_upsert_sql());
      for (const auto& record : records) {
        crate_db::detail::bind_track(*stmt, record);
        stmt->reset();
      }
    }
    // This insert adds no row: it is the full-text index's own command to merge its internal
    // segments. The merge is costly, so it runs only from 1000 records on; 999 go without it.
    if (records.size() >= 1000) conn.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('optimize');");
    tx.commit();
  } catch (const CrateDbError& e) {
    return crate_db_io_error(e);
  }
  return io::Ok{};
}

// Track rows, extra columns and track parts are written in three separate transactions, so a
// failure in a later step leaves the earlier ones stored. The rows have to come first, because the
// later steps find their tracks by id. Playlists come last, when the tracks they list have been
// written.
IoStatus LibraryImportReport::persist_to_db(crate_db::CrateDb& db) const {
  // 1. Track rows.
  {
    std::vector<TrackInsertRecord> records;
    records.reserve(tracks.size());
    // The records are copied, since this method is const and the report stays usable afterwards.
    for (const auto& t : tracks) records.push_back(t.record);
    auto written = write_track_rows_in_place(db, records);
    if (!written) return written.take_error();
  }
  try {
    sql::Connection& conn = db.connection();
    // 2. Album, comments and artwork, only where the report sets them.
    {
      sql::Transaction tx(conn);
      bool any = false;
      for (const auto& t : tracks) {
        // Tracks that set none of the three fields need no statement. When only some are set, the
        // others reach COALESCE as null and the stored values stay.
        if (!t.album && !t.comments && !t.artwork_path) continue;
        any = true;
        auto stmt = conn.cached(kExtendedMetaSql);
        stmt->bind_text(1, t.id());
        stmt->bind_text(2, t.album);
        stmt->bind_text(3, t.comments);
        stmt->bind_text(4, t.artwork_path);
        stmt->execute();
      }
      if (any) tx.commit();
    }
    // 3. Grids, cues, loops and sections in one transaction. A bad hot cue slot keeps what was
    // written before it (earlier tracks and the same track's earlier cues) and ends the call.
    {
      sql::Transaction tx(conn);
      for (const auto& t : tracks) {
        if (auto slot_error = write_track_parts(conn, t)) {
          tx.commit();
          // Returning here also leaves out the parts of the remaining tracks and every playlist,
          // while the track rows and extra columns from steps 1 and 2 stay stored.
          return crate_db_io_error(*slot_error);
        }
      }
      tx.commit();
    }
    // 4. Playlists in report order.
    for (size_t i = 0; i < playlists.size(); ++i) {
      const ImportedPlaylist& p = playlists[i];
      {
        // The playlist row is written before its tracks are attached, and the block releases the
        // statement ahead of that call.
        auto stmt = conn.cached(kPlaylistSql);
        stmt->bind_text(1, p.id);
        stmt->bind_text(2, p.name);
        // The position in the report becomes the sort order, counting from 0.
        stmt->bind_int(3, int64_t{static_cast<int32_t>(i)});
        stmt->execute();
      }
      auto set = db.set_playlist_tracks(p.id, p.track_ids, 0);
      // This call hands its error back in the result, so it is checked here in addition to the
      // catch below. Playlists handled earlier in the loop are not undone by this return.
      if (!set) return crate_db_io_error(set.error());
    }
  } catch (const CrateDbError& e) {
    return crate_db_io_error(e);
  }
  return io::Ok{};
}

}  // namespace kavrel::engine::imports
