#pragma once
// Tag probing: title, artist, album, genre, tagged tempo and key, star rating and play length of
// any supported audio file, and artist and title read from a file name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kavrel::engine::io {

struct AudioFileTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  std::optional<double> bpm_tag;  // 40..240
  std::optional<std::string> initial_key;
  std::optional<std::uint8_t> rating_stars;  // 1..5
  std::optional<double> duration_s;
};

enum class StandardTagKey { Album, AlbumArtist, Artist, TrackTitle, Genre, Bpm, Rating };

struct MetadataTag {
  std::optional<StandardTagKey> standard_key;
  std::string key;  // the raw key as stored
  std::string value;
};

// Never fails: an unreadable file or source is skipped. Each field is filled by the first
// source that supplies it: the decoding library's metadata (container, then track), a leading
// ID3v2 tag read directly (for frames the library does not carry, such as POPM), the WAV header
// (duration), then the AIFF header (duration, ID3 chunk, NAME and AUTH).
AudioFileTags probe_audio_tags(const std::string& path);

// Merges one metadata revision into the empty fields of `out`.
void ingest_metadata_revision(std::span<const MetadataTag> tags, AudioFileTags& out);

// Walks an ID3v2 tag (as stored in an AIFF "ID3 " chunk or at the start of a file) into the
// empty fields of `out`.
void parse_aiff_id3_chunk(std::span<const std::uint8_t> chunk, AudioFileTags& out);

// The standard key of a decoding-library metadata key, if it has one.
std::optional<StandardTagKey> standard_key_for(std::string_view library_key);

struct ArtistTitle {
  std::optional<std::string> artist;
  std::string title;  // never empty
};

// "01 - Artist - Title.wav" → artist "Artist", title "Title"; track numbers are dropped and
// underscores read as spaces.
ArtistTitle parse_artist_title_from_filename(const std::string& path);

}  // namespace kavrel::engine::io
