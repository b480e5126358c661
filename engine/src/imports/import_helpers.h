#pragma once
// Functions shared by the library importers and exporters: locations and paths, missing
// drives, stable library ids, the library row of an imported track, key texts, XML escaping,
// and the small text and number readers the importers have in common.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "imports/import_model.h"

namespace kavrel::engine::imports {

// A track location (a file:// URI or a plain path) as a local path.
IoResult<std::string> resolve_uri_to_path(std::string_view location);

// "file://localhost" and the percent-encoded path. Never fails.
std::string path_to_file_localhost_uri(std::string_view path);

// The mount root a path lies under: /Volumes/<name>, /media/<user>/<label>,
// /run/media/<user>/<label>, /mnt/<name>, else the first folder below "/". None for relative
// or empty paths.
std::optional<std::string> mount_root_of(std::string_view path);

// True when the path's mount root cannot be looked up. `fs_root` is prefixed to the root
// before the look-up (tests use a fake file-system root).
bool is_missing_mount_path(std::string_view path, const std::string& fs_root = "");

// The last component of a path (trailing "/" ignored); none for an empty path, "/" or "..".
std::optional<std::string_view> file_name_of(std::string_view path);
// The file name without its last extension (a leading dot is no extension); none when the path
// has no file name.
std::optional<std::string> file_stem(std::string_view path);
// The text after the last dot of the file name; none without a dot or when the only dot leads.
std::optional<std::string_view> file_extension(std::string_view path);

// prefix + "_" + 16 hex digits of SHA-256(prefix ":" key).
std::string deterministic_track_id(std::string_view prefix, std::string_view key);

struct ImportedTrackFields {
  std::optional<double> bpm;
  std::string id;
  std::string path;
  std::string title;
  std::string artist;
  std::optional<std::string> genre;
  std::optional<std::string> musical_key;
  std::optional<float> loudness_lufs;
  double duration_s = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint32_t plays = 0;
  std::optional<CamelotKey> camelot_key;
  bool offline = false;
  std::uint8_t rating = 0;
};

TrackInsertRecord build_track_insert_record(ImportedTrackFields fields);

// A Camelot-looking code out of range (13A, 0B).
struct InvalidCamelotCode {};
struct KeyTexts {
  std::optional<CamelotKey> camelot;
  std::optional<std::string> key_text;
};
std::variant<KeyTexts, InvalidCamelotCode> parse_camelot_or_musical_key(std::string_view text);

// & < > " ' as entities; everything else unchanged.
std::string xml_escape(std::string_view text);

// ---- Shared readers of the importers ----

// Reads a whole file (the Io variant with the system's error on failure).
IoResult<std::string> read_whole_file(const std::string& path);
// Reads a whole file as UTF-8 text (the Io variant on failure or invalid UTF-8).
IoResult<std::string> read_utf8_file(const std::string& path);

// Reads a file as UTF-8 text and hands it to an importer's text entry.
template <class F>
IoResult<LibraryImportReport> import_text_file(const std::string& path, F&& import_text) {
  auto text = read_utf8_file(path);
  if (!text) return text.take_error();
  return import_text(text.value());
}

// White space (Unicode) trimmed from both ends.
std::string_view trim_text(std::string_view text);

// Decimal unsigned numbers with one optional leading "+"; none for anything else or overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
// Decimal signed 32-bit number with one optional sign.
std::optional<std::int32_t> parse_i32(std::string_view text);
// A decimal floating-point number (exponents, inf and NaN included), trimmed.
std::optional<double> parse_float(std::string_view text);

// The shortest text that reads back as the same double ("2", "0.5").
std::string shortest_number(double value);

// Loop length in beats: tempo × seconds / 60 as a 32-bit float, at least 0.25 beats.
float loop_beats(double tempo_bpm, double length_s);

// A rating 0..255 as stars: value / 51 rounded half away from zero, at most 5.
std::uint8_t stars_from_byte_rating(std::uint64_t value);

}  // namespace kavrel::engine::imports
