#pragma once
// Library records the database reads and writes. Tracks, cues and loops are the shared library
// records of the engine contracts; grids, sections, playlists, extended metadata, the search
// request and the row to be written belong to the library database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/camelot.h"
#include "contracts/library.h"

namespace kavrel::engine::crate_db {

using contracts::CamelotKey;
using contracts::CamelotMode;
using contracts::HotCue;
using contracts::MemoryCue;
using contracts::SavedLoop;
using contracts::TrackOrigin;
using contracts::TrackSummary;

// Text of an origin, the same in JSON and in the database.
std::string_view origin_text(TrackOrigin origin);
// Exact, case-sensitive; any other text is local.
TrackOrigin origin_from_text(std::string_view text);

// A Camelot key from its text ("8A", "08a", " 12B "); none for anything else.
std::optional<CamelotKey> parse_camelot(std::string_view text);

struct BeatGridRecord {
  std::string track_id;
  double bpm = 0.0;
  double first_beat_s = 0.0;
  double confidence = 1.0;
  bool is_variable = false;
  std::vector<double> beats_s;
  int64_t updated_at = 0;
};

struct TrackSectionRecord {
  std::string label;
  double start_s = 0.0;
  double end_s = 0.0;
  double energy = 0.5;
  std::optional<std::string> color_hex;
};

struct PlaylistRecord {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  int32_t sort_order = 0;
  int64_t created_at = 0;
};

// Album, comments and artwork path of one track.
struct TrackExtendedMeta {
  std::optional<std::string> album;
  std::optional<std::string> comments;
  std::optional<std::string> artwork_path;
  bool operator==(const TrackExtendedMeta&) const = default;
};

struct TrackExtendedMetaRow {
  std::string track_id;
  TrackExtendedMeta meta;
};

// A track search request.
struct CrateQuery {
  std::string text;
  std::optional<std::string> playlist_id;
  uint32_t limit = 100;  // 0 also means 100
  uint32_t offset = 0;
  bool stems_only = false;
  bool lyrics_only = false;
};

// One row to be written to the tracks table.
struct TrackInsertRecord {
  TrackSummary summary;
  std::string folder_name;
  std::optional<std::string> drive_uuid;
  int64_t added_at = 0;
  bool offline = false;

  // The folder name comes from the track's location; no drive, added at 0, online.
  static TrackInsertRecord from_summary(TrackSummary summary);
};

}  // namespace kavrel::engine::crate_db
