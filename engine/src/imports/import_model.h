#pragma once
// The common result of every library importer: tracks with their cues, loops and grids,
// flat playlists and a report of what was skipped, and its writing into the library database.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crate_db/error.h"
#include "crate_db/records.h"
#include "io/io_error.h"

namespace kavrel::engine::crate_db {
class CrateDb;
}

namespace kavrel::engine::imports {

using crate_db::BeatGridRecord;
using crate_db::CamelotKey;
using crate_db::HotCue;
using crate_db::MemoryCue;
using crate_db::SavedLoop;
using crate_db::TrackInsertRecord;
using crate_db::TrackSectionRecord;
using io::IoError;
using io::IoResult;
using io::IoStatus;

// One track as an importer delivers it.
struct ImportedTrack {
  TrackInsertRecord record;            // record.summary.id is the library track id
  std::string source_id;               // key inside the source library; not persisted
  std::optional<BeatGridRecord> beat_grid;
  std::vector<HotCue> hot_cues;        // slots 0..7
  std::vector<MemoryCue> memory_cues;
  std::vector<SavedLoop> saved_loops;
  std::vector<TrackSectionRecord> sections;
  std::optional<std::string> album;
  std::optional<std::string> comments;
  std::optional<std::string> source_volume;  // not persisted
  std::optional<std::string> artwork_path;
  std::optional<std::vector<std::uint8_t>> artwork_bytes;  // not persisted

  // A deep copy of every field.
  ImportedTrack clone() const { return *this; }

  const std::string& id() const { return record.summary.id; }
};

struct ImportedPlaylist {
  std::string id;
  std::string name;
  std::vector<std::string> track_ids;  // library track ids in order; duplicates stay
};

struct LibraryImportReport {
  std::vector<ImportedTrack> tracks;
  std::vector<ImportedPlaylist> playlists;
  std::vector<std::string> warnings;
  std::uint64_t imported_valid_count = 0;
  std::uint64_t skipped_invalid_count = 0;
  bool missing_drive_marked_offline = false;

  // Appends an accepted track: counted, and the report marked when the track is offline.
  void add_track(ImportedTrack track);
  // Counts a skipped source record and keeps its warning.
  void skip(std::string warning);

  // Writes the report into the library database. A re-imported track is updated in place: its
  // playlist entries, rating, stems, lyrics and sections stay, and its album, comments and
  // artwork stay unless the report sets them; its hot cues, memory cues, saved loops and grid
  // become exactly the report's. The caller holds the database handle's lock.
  IoStatus persist_to_db(crate_db::CrateDb& db) const;
};

// Writes track rows in one transaction: new ids are inserted, existing rows are updated in
// place (never deleted and re-inserted), so nothing that hangs on a track is lost. Columns the
// record leaves unknown (energy, colour, drive, a zero added-at) keep their stored values, and
// stems and lyrics flags stay set.
IoStatus write_track_rows_in_place(crate_db::CrateDb& db, const std::vector<TrackInsertRecord>& records);

// The CrateDb variant of the io error: "crate db error: " and the database error's text.
IoError crate_db_io_error(const crate_db::CrateDbError& error);

}  // namespace kavrel::engine::imports
