#pragma once
// The SQLite databases of the stick: the Pioneer device library "PIONEER/rekordbox/
// exportLibrary.db" (plain SQLite, the djmd tables) and the Denon Engine Library "Engine Library/
// Database2/m.db" and "p.db". Each is created new by create_new_sqlite_database, filled in one
// transaction and closed, so no journal, WAL or shared-memory file stays beside it.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_formats/anlz.h"
#include "device_formats/colors.h"
#include "device_formats/pdb.h"
#include "imports/import_model.h"
#include "io/audio_decode.h"
#include "io/io_error.h"

namespace kavrel::engine::device_formats {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A new empty database file at `path` (parents created, the file created exclusively), opened
// read-write without the create flag in no-mutex mode. An existing path is refused untouched.
io::IoResult<SqliteHandle> create_new_sqlite_database(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

struct DeviceLibCueInput {
  std::string label;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = -1;  // -1: none
  std::uint32_t content_id = 0;
  std::uint32_t kind = 0;  // 0 cue, 4 loop
  std::uint8_t color_id = 0;
  Rgb color;
  std::uint8_t hot_cue = 0;  // 0 for memory cues and loops
};

io::IoResult<std::filesystem::path> write_device_library_plus(
    const std::filesystem::path& staging_root, const std::vector<PdbTrackInput>& tracks,
    const std::vector<PdbNamedRow>& genres, const std::vector<PdbNamedRow>& artists,
    const std::vector<PdbAlbumInput>& albums, const std::vector<PdbNamedRow>& keys,
    const std::vector<PdbNamedRow>& colors, const std::vector<PdbArtworkInput>& artwork,
    const std::vector<PdbPlaylistTreeInput>& playlist_tree,
    const std::vector<PdbPlaylistEntryInput>& playlist_entries, const std::vector<DeviceLibCueInput>& cues);

// One staged track of an export.
struct StagedTrack {
  imports::ImportedTrack track;
  std::string rel_path;  // "/Contents/..."
  AnlzWaveforms waveforms;
  std::optional<io::DecodedAudio> decoded;
  std::uint64_t file_size = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t artwork_id = 0;
  std::uint16_t sample_depth = 0;
};

struct DenonTrackInput {
  StagedTrack staged;
  std::string contents_path;
  AnlzWaveforms waveforms;
  std::uint64_t file_size = 0;
  std::uint32_t track_number = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t artwork_id = 0;
};

// Returns the m.db and p.db paths, in this order.
io::IoResult<std::pair<std::filesystem::path, std::filesystem::path>> write_denon_engine_library(
    const std::filesystem::path& staging_root, const std::vector<DenonTrackInput>& tracks,
    const std::vector<imports::ImportedPlaylist>& playlists,
    const std::vector<std::pair<std::uint32_t, std::string>>& artwork);

// The five performance records of one track, uncompressed: "TRKD", "OWFD", "BEAT", "QCUE", "LOOP".
std::array<std::string, 5> denon_performance_payloads(const DenonTrackInput& track);

}  // namespace kavrel::engine::device_formats
