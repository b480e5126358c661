/*
 * Turns each Song element of a VirtualDJ database into a track, or into a skip reason that goes
 * into the report while the import carries on. The text is parsed and its root checked first; a
 * failure there ends the import. Within a song, the tempo is settled before the Poi elements are
 * read, because loops and the beat grid depend on it.
 */
#include "imports/virtualdj.h"

#include <cmath>

#include "imports/import_helpers.h"
#include "imports/xml_reader.h"

namespace kavrel::engine::imports::virtualdj {

namespace {

using xml::attr;

// A missing element reads as a missing value, so parse_song can pass Infos or Scan without testing
// them first.
std::optional<double> number(const pugi::xml_node& node, const char* name) {
  const auto v = node ? attr(node, name) : std::nullopt;
  return v ? parse_float(*v) : std::nullopt;
}

std::optional<double> finite_non_neg(std::optional<double> v) {
  if (v && std::isfinite(*v) && *v >= 0.0) return v;
  return std::nullopt;
}

// Folds a missing element, a missing attribute and blank text into one empty result, so callers
// need a single fallback.
std::optional<std::string> non_empty_trimmed(const pugi::xml_node& node, const char* name) {
  const auto v = node ? attr(node, name) : std::nullopt;
  if (!v) return std::nullopt;
  const std::string_view t = trim_text(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A song as a track, or the reason it is skipped.
std::variant<ImportedTrack, std::string> parse_song(const pugi::xml_node& song) {
  const auto file_path = attr(song, "FilePath");
  const std::string_view path = file_path ? trim_text(*file_path) : std::string_view();
  if (path.empty()) return std::string("VirtualDJ <Song> missing FilePath");

  ImportedTrackFields f;
  f.path = std::string(path);
  f.offline = is_missing_mount_path(f.path);
  f.id = deterministic_track_id("vdj", f.path);
  const pugi::xml_node tags = xml::first_child(song, "Tags");
  const pugi::xml_node infos = xml::first_child(song, "Infos");
  const pugi::xml_node scan = xml::first_child(song, "Scan");

  // A blank Title counts as missing and falls back to the file name, unlike a blank Author, which
  // stays an empty artist.
  if (auto title = non_empty_trimmed(tags, "Title")) {
    f.title = std::move(*title);
  } else {
    f.title = file_stem(f.path).value_or("Untitled");
  }
  const auto author = tags ? attr(tags, "Author") : std::nullopt;
  f.artist = author ? std::string(trim_text(*author)) : "Unknown Artist";
  if (const auto genre = tags ? attr(tags, "Genre") : std::nullopt) f.genre = std::string(trim_text(*genre));
  ImportedTrack track;
  track.album = non_empty_trimmed(tags, "Album");

  // Tags wins as soon as it has a Bpm attribute; if that value is then refused, Scan is not tried.
  const pugi::xml_node bpm_source = tags && attr(tags, "Bpm") ? tags : scan;
  if (auto beat = number(bpm_source, "Bpm"); beat && std::isfinite(*beat) && *beat > 0.0) {
    // Bpm holds the length of one beat in seconds, so 0.5 gives a tempo of 120.
    const double tempo = 60.0 / *beat;
    // Accepts beats of 0.2 to 3 seconds. A Bpm of 128 would come out as about 0.47 and leaves the
    // tempo empty.
    if (std::isfinite(tempo) && tempo >= 20.0 && tempo <= 300.0) f.bpm = tempo;
  }
  std::string_view key_text;
  if (auto k = tags ? attr(tags, "Key") : std::nullopt) {
    key_text = *k;
  } else if (auto s = scan ? attr(scan, "Key") : std::nullopt) {
    key_text = *s;
  }
  auto key = parse_camelot_or_musical_key(key_text);
  // An invalid key skips the whole song, not just its key.
  if (std::holds_alternative<InvalidCamelotCode>(key)) {
    return "invalid Key `" + std::string(key_text) + "` in VirtualDJ song `" + f.path + "`";
  }
  auto& texts = std::get<KeyTexts>(key);
  f.camelot_key = texts.camelot;
  f.musical_key = std::move(texts.key_text);
  f.duration_s = finite_non_neg(number(infos, "SongLength")).value_or(0.0);
  // FirstBeat outranks a beatgrid Poi, which only fills an anchor that is still empty.
  std::optional<double> anchor = finite_non_neg(number(infos, "FirstBeat"));

  const double tempo_for_loops = f.bpm.value_or(120.0);
  xml::for_each_child(song, "Poi", [&](const pugi::xml_node& poi) {
    const auto position = finite_non_neg(number(poi, "Pos"));
    if (!position) return;
    auto name = non_empty_trimmed(poi, "Name");
    auto colour = non_empty_trimmed(poi, "Color");
    const auto num_text = attr(poi, "Num");
    const auto num = num_text ? parse_unsigned(*num_text, 255) : std::nullopt;
    const auto type_attr = attr(poi, "Type");
    const std::string_view type = type_attr ? trim_text(*type_attr) : std::string_view();
    if (type == "cue") {
      if (num) {
        // Num counts from 1 and slots from 0: 1 gives slot 0 and 8 gives slot 7. A Num of 0 is
        // held at slot 0, and 12 at slot 7.
        const auto slot = static_cast<uint8_t>(std::min<uint64_t>(7, *num == 0 ? 0 : *num - 1));
        track.hot_cues.push_back(HotCue{slot, *position, std::move(name), std::move(colour)});
      } else {
        track.memory_cues.push_back(MemoryCue{f.id + "_mc_" + std::to_string(track.memory_cues.size()), *position,
                                              std::move(name), std::move(colour)});
      }
    } else if (type == "loop") {
      // Size is in seconds like Pos, so it is added unscaled. A loop without a finite positive
      // size is dropped, not turned into a cue.
      const auto size = number(poi, "Size");
      if (!size || !std::isfinite(*size) || !(*size > 0.0)) return;
      SavedLoop loop;
      loop.id = f.id + "_lp_" + std::to_string(track.saved_loops.size());
      loop.start_s = *position;
      loop.end_s = *position + *size;
      loop.beats = loop_beats(tempo_for_loops, *size);
      loop.label = std::move(name);
      loop.color_hex = std::move(colour);
      track.saved_loops.push_back(std::move(loop));
    } else if (type == "beatgrid") {
      if (!anchor) anchor = position;
    }
  });
  // Needs a tempo read from the song; the 120 assumed for loops does not reach the grid.
  if (anchor && f.bpm) track.beat_grid = BeatGridRecord{f.id, *f.bpm, *anchor, 1.0, false, {*anchor}, 0};

  f.sample_rate = 44100;
  // Copies the id while f still owns it; the next line moves f away.
  track.source_id = f.id;
  track.record = build_track_insert_record(std::move(f));
  return track;
}

}  // namespace

IoResult<LibraryImportReport> import_virtualdj_xml_file(const std::string& path) {
  return import_text_file(path, import_virtualdj_xml);
}

IoResult<LibraryImportReport> import_virtualdj_xml(std::string_view text) {
  auto parsed = xml::parse(text, xml::DoctypePolicy::Refuse);
  if (!parsed) return parsed.take_error();
  if (auto wrong = xml::expect_root(*parsed.value(), "VirtualDJ_Database")) return std::move(*wrong);
  const pugi::xml_node root = parsed.value()->document_element();
  LibraryImportReport report;
  xml::for_each_child(root, "Song", [&](const pugi::xml_node& song) {
    auto outcome = parse_song(song);
    // The return leaves only the callback, so the next song is still read.
    if (auto* reason = std::get_if<std::string>(&outcome)) return report.skip(std::move(*reason));
    report.add_track(std::move(std::get<ImportedTrack>(outcome)));
  });
  return report;
}

}  // namespace kavrel::engine::imports::virtualdj
