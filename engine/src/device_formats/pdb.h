#pragma once
// The Pioneer device database pages file ("export.pdb"): 4096-byte pages, a table directory on
// page 0, one chain of data pages per table, and rows in each page's heap indexed by groups of
// sixteen row offsets at the page end. Strings take one of three forms: short ASCII, long ASCII
// or UTF-16LE. The writer never fails: a text too long for a row is cut on a character boundary.
// The reader bounds-checks every offset and refuses a page chain that loops.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_formats/byte_io.h"

namespace kavrel::engine::device_formats {

inline constexpr std::uint32_t kPdbPageSize = 4096;
// Longest encoded string body a row holds; longer texts are cut.
inline constexpr std::size_t kPdbMaxStringBytes = 700;

// Table type ids of the directory.
enum PdbTable : std::uint32_t {
  kPdbTracks = 0,
  kPdbGenres = 1,
  kPdbArtists = 2,
  kPdbAlbums = 3,
  kPdbLabels = 4,
  kPdbKeys = 5,
  kPdbColors = 6,
  kPdbPlaylistTree = 7,
  kPdbPlaylistEntries = 8,
  kPdbArtwork = 13,
};

// A tempo in hundredths of a BPM as the device databases store it: non-finite as 0, otherwise
// clamped to 0..4294967295 before the integer conversion.
std::uint32_t device_centi_bpm(double bpm);

struct PdbTrackInput {
  std::string title;
  std::string comment;
  std::string date_added;
  std::string release_date;
  std::string analyze_path;
  std::string file_name;
  std::string file_path;
  double bpm = 0.0;
  std::uint32_t id = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t file_size = 0;
  std::uint32_t artist_id = 0;
  std::uint32_t genre_id = 0;
  std::uint32_t album_id = 0;
  std::uint32_t key_id = 0;
  std::uint32_t artwork_id = 0;
  std::uint32_t track_number = 0;
  std::uint16_t sample_depth = 0;
  std::uint16_t duration_s = 0;
  std::uint16_t disc_number = 0;
  std::uint16_t play_count = 0;
  std::uint16_t year = 0;
  std::uint8_t color_id = 0;
  std::uint8_t rating = 0;
};

// (number, name) pairs of the genre, artist, key and colour lists.
using PdbNamedRow = std::pair<std::uint32_t, std::string>;

struct PdbAlbumInput {
  std::string name;
  std::uint32_t id = 0;
  std::uint32_t artist_id = 0;
};

struct PdbArtworkInput {
  std::string path;  // "/PIONEER/Artwork/00001.jpg"
  std::uint32_t id = 0;
};

struct PdbPlaylistTreeInput {
  std::string name;
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
  std::uint32_t sort_order = 0;
  bool is_folder = false;
};

struct PdbPlaylistEntryInput {
  std::uint32_t entry_index = 0;
  std::uint32_t track_id = 0;
  std::uint32_t playlist_id = 0;
};

std::string build_pdb_bytes(const std::vector<PdbTrackInput>& tracks, const std::vector<PdbNamedRow>& genres,
                            const std::vector<PdbNamedRow>& artists, const std::vector<PdbAlbumInput>& albums,
                            const std::vector<PdbNamedRow>& keys, const std::vector<PdbNamedRow>& colors,
                            const std::vector<PdbArtworkInput>& artwork,
                            const std::vector<PdbPlaylistTreeInput>& playlist_tree,
                            const std::vector<PdbPlaylistEntryInput>& playlist_entries);

// The device string encoding of `text` (UTF-8; invalid bytes become U+FFFD), cut to at most
// `max_bytes` of body on a character boundary.
std::string encode_pdb_string(std::string_view text, std::size_t max_bytes = kPdbMaxStringBytes);
// Track rows cut their dates and analysis path to this, so that a whole row always fits a page.
inline constexpr std::size_t kPdbShortFieldBytes = 120;

struct ParsedPdbTrack {
  std::uint32_t id = 0;
  std::string title;
  std::string file_path;
  std::string analyze_path;
  std::string file_name;
  std::string comment;
  std::uint32_t file_size = 0;
  std::uint32_t artist_id = 0;
  std::uint32_t album_id = 0;
  std::uint32_t genre_id = 0;
  std::uint32_t key_id = 0;
  std::uint32_t artwork_id = 0;
  std::uint32_t tempo_centi_bpm = 0;
  std::uint16_t duration_s = 0;
  std::uint8_t color_id = 0;
  std::uint8_t rating = 0;
};

struct ParsedPdbNamed {
  std::uint32_t id = 0;
  std::string name;
};

struct ParsedPdbAlbum {
  std::uint32_t id = 0;
  std::uint32_t artist_id = 0;
  std::string name;
};

struct ParsedPdbArtwork {
  std::uint32_t id = 0;
  std::string path;
};

struct ParsedPdbPlaylistNode {
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
  std::uint32_t sort_order = 0;
  bool is_folder = false;
  std::string name;
};

struct ParsedPdbPlaylistEntry {
  std::uint32_t entry_index = 0;
  std::uint32_t track_id = 0;
  std::uint32_t playlist_id = 0;
};

struct ParsedPdb {
  std::vector<std::uint32_t> table_types;  // directory order
  std::vector<ParsedPdbTrack> tracks;
  std::vector<ParsedPdbNamed> genres;
  std::vector<ParsedPdbNamed> artists;
  std::vector<ParsedPdbAlbum> albums;
  std::vector<ParsedPdbNamed> keys;
  std::vector<ParsedPdbNamed> colors;
  std::vector<ParsedPdbArtwork> artworks;
  std::vector<ParsedPdbPlaylistNode> playlist_nodes;
  std::vector<ParsedPdbPlaylistEntry> playlist_entries;

  bool has_table(std::uint32_t type) const;
};

// Reads only the given bytes.
FormatResult<ParsedPdb> parse_pdb(std::string_view bytes);

}  // namespace kavrel::engine::device_formats
