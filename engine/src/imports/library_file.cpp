/*
 * Turns one file of another DJ program into a LibraryImportReport. Callers normalise the hint
 * first, resolve it to a format name, then pass that name and the path to import_library_file.
 * Text playlists are read and parsed there and go through report_from_m3u; the other formats go
 * through run_importer, where an Ableton set is parsed and then converted by report_from_ableton.
 * Errors become plain text at this level. Both conversions derive track ids from their input, so
 * importing unchanged input again gives the same ids.
 */
#include "imports/library_file.h"

#include <cctype>
#include <cmath>
#include <filesystem>

#include "imports/apple_music.h"
#include "imports/import_helpers.h"
#include "imports/rekordbox.h"
#include "imports/serato.h"
#include "imports/traktor.h"
#include "imports/virtualdj.h"
#include "io/audio_format.h"

namespace kavrel::engine::imports {

namespace {

// The hints accepted by name. A name added here also needs a branch in run_importer or
// import_library_file, otherwise it resolves and then ends in the unsupported-format error.
constexpr const char* kFormats[] = {"m3u",       "m3u8",          "serato",      "serato_crate",
                                    "traktor",   "traktor_nml",   "rekordbox",   "rekordbox_xml",
                                    "virtualdj", "virtualdj_xml", "apple_music", "apple_music_xml",
                                    "ableton",   "ableton_als"};

// Changes A..Z alone, independent of the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_blank(std::string_view text) { return trim_text(text).empty(); }

// Decides by extension, with "rekordbox" as the answer for a missing, non-UTF-8 or unknown one.
// XML is shared by several programs, so there the whole path is searched, folders included:
// "/Music/iTunes/Library.xml" gives "apple_music". "virtualdj" is tested first and wins when both
// words occur.
std::string detect_format(std::string_view path) {
  const auto ext = file_extension(path);
  if (!ext || !io::is_valid_utf8(*ext)) return "rekordbox";
  const std::string e = ascii_lower(*ext);
  if (e == "nml") return "traktor";
  if (e == "m3u" || e == "m3u8") return "m3u8";
  if (e == "als") return "ableton";
  if (e == "crate") return "serato";
  if (e == "xml") {
    const std::string lowered = ascii_lower(path);
    if (lowered.find("virtualdj") != std::string::npos) return "virtualdj";
    if (lowered.find("apple") != std::string::npos || lowered.find("itunes") != std::string::npos)
      return "apple_music";
  }
  return "rekordbox";
}

// The title fallback of both conversions: the path's file stem (even an empty one) when it has
// a UTF-8 file name, else `fallback`.
std::string stem_or(std::string_view path, std::string_view fallback) {
  const auto stem = file_stem(path);
  if (stem && io::is_valid_utf8(*stem)) return *stem;
  return std::string(fallback);
}

bool is_usable_tempo(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }

}  // namespace

std::string normalize_format_hint(std::string_view hint) { return ascii_lower(trim_text(hint)); }

// The comparison is exact, so the hint must have passed normalize_format_hint: "Traktor" would
// find nothing. An alias such as "traktor_nml" is returned unchanged, which is why run_importer
// tests both spellings.
std::optional<std::string> resolve_import_format(const std::string& normalized_hint,
                                                 std::string_view path) {
  if (normalized_hint.empty() || normalized_hint == "auto") return detect_format(path);
  for (const char* name : kFormats) {
    if (normalized_hint == name) return normalized_hint;
  }
  return std::nullopt;
}

namespace {

// Expects a resolved name other than the two playlist ones, which import_library_file handles
// before calling this.
IoResult<LibraryImportReport> run_importer(const std::string& format, const std::string& path) {
  if (format == "serato" || format == "serato_crate") return serato::import_serato_crate_file(path);
  if (format == "traktor" || format == "traktor_nml") return traktor::import_traktor_nml_file(path);
  if (format == "rekordbox" || format == "rekordbox_xml")
    return rekordbox::import_rekordbox_xml_file(path);
  if (format == "virtualdj" || format == "virtualdj_xml")
    return virtualdj::import_virtualdj_xml_file(path);
  if (format == "apple_music" || format == "apple_music_xml")
    return apple_music::import_apple_music_xml_file(path);
  if (format == "ableton" || format == "ableton_als") {
    auto set = ableton::import_ableton_als(path);
    if (!set) return set.take_error();
    return report_from_ableton(set.value(), path);
  }
  return IoError::unsupported("unsupported crate import format `" + format + "`");
}

}  // namespace

std::variant<LibraryImportReport, std::string> import_library_file(const std::string& format,
                                                                   const std::string& path) {
  if (format == "m3u" || format == "m3u8") {
    auto text = read_utf8_file(path);
    // A file that cannot be read as text is told in the reader's own words.
    if (!text) return text.error().message;
    // From here on failures use display(), which gives the error's full text, unlike the bare
    // message above.
    auto entries = playlists::import_m3u8(text.value());
    if (!entries) return entries.error().display();
    return report_from_m3u(entries.value(), path);
  }
  auto report = run_importer(format, path);
  if (!report) return report.error().display();
  return std::move(report).value();
}

namespace {

// True for a location with a scheme ("file:", "https:"; a drive letter counts as one) or a
// rooted path; such a location is kept as written.
bool is_uri_or_absolute(std::string_view location) {
  if (location.starts_with('/') || location.starts_with('\\')) return true;
  // The cast to unsigned char is required: isalpha and isalnum are undefined for negative char
  // values, which UTF-8 bytes can be.
  if (location.empty() || !std::isalpha(static_cast<unsigned char>(location.front()))) return false;
  // A colon counts only while all characters before it could belong to a scheme. "song.mp3" runs
  // out without one, and "a/b:c.mp3" stops at the slash, so both are relative.
  for (const char c : location.substr(1)) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Normalising works on the text alone and needs no existing file: "../a.mp3" in folder
// "/sets/lists" becomes "/sets/a.mp3".
std::string entry_path(std::string_view location, const std::filesystem::path& folder) {
  if (is_uri_or_absolute(location)) return std::string(location);
  return (folder / std::filesystem::path(std::string(location))).lexically_normal().string();
}

}  // namespace

LibraryImportReport report_from_m3u(const std::vector<playlists::TracklistEntry>& entries,
                                    std::string_view playlist_path) {
  std::error_code ec;
  std::filesystem::path playlist(std::string{playlist_path});
  // Made absolute so that a playlist given by relative path still yields full track paths. The
  // error_code overload does not throw; on failure the path is used as given.
  const std::filesystem::path absolute = std::filesystem::absolute(playlist, ec);
  const std::filesystem::path folder = (ec ? playlist : absolute).parent_path();
  LibraryImportReport report;
  for (const auto& entry : entries) {
    ImportedTrackFields f;
    f.path = entry_path(entry.location, folder);
    // Hashing the resolved path, not the entry's text, lets two relative spellings of one file
    // share an id. An entry listed twice appears twice with the same id.
    f.id = deterministic_track_id("m3u", f.path);
    f.title = is_blank(entry.title) ? stem_or(entry.location, "Track") : entry.title;
    f.artist = entry.artist;
    f.bpm = entry.bpm;
    if (entry.initial_key) {
      f.musical_key = entry.initial_key;
      // Camelot notation is tried first, then the text is read as a musical key name. The text
      // itself is kept in musical_key either way.
      if (auto key = CamelotKey::parse(*entry.initial_key))
        f.camelot_key = *key;
      else
        f.camelot_key = CamelotKey::from_musical_key(*entry.initial_key);
    }
    f.duration_s = entry.duration_s;
    f.sample_rate = 44100;
    ImportedTrack track;
    track.record = build_track_insert_record(std::move(f));
    track.source_id = track.id();
    report.add_track(std::move(track));
  }
  return report;
}

LibraryImportReport report_from_ableton(const ableton::AbletonSetImport& set,
                                        std::string_view set_path) {
  LibraryImportReport report;
  ImportedPlaylist playlist;
  for (std::size_t i = 0; i < set.clips.size(); ++i) {
    const ableton::AbletonTrackClip& clip = set.clips[i];
    if (is_blank(clip.path)) {
      report.skip("Ableton clip `" + clip.name + "` missing file path; skipped");
      continue;
    }
    ImportedTrackFields f;
    // The index keeps two clips with the same path and name apart, as in "/a/kick.wav:Kick:2". It
    // counts skipped clips too, so moving a clip within the set changes its id.
    f.id = deterministic_track_id("als", clip.path + ":" + clip.name + ":" + std::to_string(i));
    f.path = clip.path;
    f.title = is_blank(clip.name) ? stem_or(clip.path, "Ableton Clip") : clip.name;
    f.artist = is_blank(clip.artist) ? "Ableton Live" : clip.artist;
    // The clip's own tempo goes before the set's. With neither usable, bpm stays empty and the
    // track gets no grid.
    if (is_usable_tempo(clip.tempo_bpm))
      f.bpm = clip.tempo_bpm;
    else if (is_usable_tempo(set.tempo_bpm))
      f.bpm = set.tempo_bpm;
    f.duration_s = clip.duration_s;
    f.sample_rate = clip.sample_rate;
    ImportedTrack track;
    // Must run before f is moved into the record below, since the grid takes its id and tempo from
    // f. The grid holds a single beat at 0.0.
    if (f.bpm) {
      BeatGridRecord grid;
      grid.track_id = f.id;
      grid.bpm = *f.bpm;
      grid.first_beat_s = 0.0;
      grid.confidence = 0.9;
      grid.beats_s = {0.0};
      track.beat_grid = std::move(grid);
    }
    track.record = build_track_insert_record(std::move(f));
    track.source_id = track.id();
    track.album = set.creator;
    playlist.track_ids.push_back(track.id());
    report.add_track(std::move(track));
  }
  // A set whose clips were all skipped yields no playlist. The id depends on the set's path alone,
  // so changed clips leave it the same.
  if (!playlist.track_ids.empty()) {
    playlist.id = deterministic_track_id("als_pl", set_path);
    const auto stem = file_stem(set_path);
    playlist.name =
        stem && io::is_valid_utf8(*stem) && !is_blank(*stem) ? *stem : "Ableton Live Set";
    report.playlists.push_back(std::move(playlist));
  }
  return report;
}

}  // namespace kavrel::engine::imports
