/*
 * Reads a Traktor NML text into a LibraryImportReport in two steps over one parsed tree. The first
 * turns each ENTRY of the COLLECTION into a track or a skip reason and records the entry's primary
 * key against the track id. The second walks PLAYLISTS and resolves the stored keys through that
 * map, so it has to run after the collection is complete. A parse error or a wrong root ends the
 * import, while a bad entry costs only itself.
 */
#include "imports/traktor.h"

#include <cmath>

#include "imports/import_helpers.h"
#include "imports/xml_reader.h"

namespace kavrel::engine::imports::traktor {

namespace {

using xml::attr;

// MUSICAL_KEY values 0..11 are the major keys from C up (B), 12..23 the minor keys (A).
constexpr uint8_t kKeyNumbers[24] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1,
                                     5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};

// The range test guards the table index, so values from 24 up give no key. Value 0 gives 8B and
// value 21 gives 8A.
std::optional<CamelotKey> key_from_value(uint64_t value) {
  if (value >= 24) return std::nullopt;
  return CamelotKey{kKeyNumbers[value], value < 12 ? crate_db::CamelotMode::B : crate_db::CamelotMode::A};
}

// A missing attribute and a blank one both come back as an empty string; code that must tell them
// apart calls attr itself.
std::string trimmed(const pugi::xml_node& node, const char* name) {
  const auto v = attr(node, name);
  return v ? std::string(trim_text(*v)) : std::string();
}

std::optional<double> number(const pugi::xml_node& node, const char* name) {
  const auto v = attr(node, name);
  return v ? parse_float(*v) : std::nullopt;
}

// Infinity, NaN and negative numbers count as absent, which lets callers chain value_or for a
// default.
std::optional<double> finite_non_neg(std::optional<double> v) {
  if (v && std::isfinite(*v) && *v >= 0.0) return v;
  return std::nullopt;
}

}  // namespace

// Only a colon directly after a slash is dropped: "C:/:Music/:" becomes "C:/Music/", loses its
// last slash and gets the file name appended.
std::string traktor_location_to_path(std::string_view dir, std::string_view file) {
  std::string d;
  d.reserve(dir.size());
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == '/' && i + 1 < dir.size() && dir[i + 1] == ':') {
      d.push_back('/');
      ++i;
    } else {
      d.push_back(dir[i]);
    }
  }
  while (!d.empty() && d.back() == '/') d.pop_back();
  // A DIR of "/:" strips down to nothing, so the root slash is put back here: with "a.mp3" it
  // gives "/a.mp3".
  if (d.empty()) return "/" + std::string(file);
  return d + "/" + std::string(file);
}

// The order of the steps matters: the path gives the id that loops, cues and the grid build on,
// and TEMPO has to be read before the cues, which need it for counting loop beats.
EntryOutcome parse_traktor_entry(const pugi::xml_node& entry) {
  const pugi::xml_node location = xml::first_child(entry, "LOCATION");
  if (!location) return std::string("Traktor <ENTRY> missing <LOCATION>");
  const auto dir_attr = attr(location, "DIR");
  const std::string dir(dir_attr ? trim_text(*dir_attr) : std::string_view("/:"));
  const std::string file = trimmed(location, "FILE");
  if (file.empty()) return std::string("Traktor <LOCATION> missing FILE");
  std::optional<std::string> volume;
  if (std::string v = trimmed(location, "VOLUME"); !v.empty()) volume = std::move(v);

  ImportedTrackFields f;
  f.path = traktor_location_to_path(dir, file);
  std::optional<std::string> primary_key;
  // Built from DIR with its "/:" separators still in place, because it is compared with the KEY
  // texts of the playlists and not with the converted path: "HD", "/:Music/:" and "a.mp3" give
  // "HD/:Music/:a.mp3".
  if (volume) primary_key = *volume + dir + file;
  f.offline = is_missing_mount_path(f.path);
  f.id = deterministic_track_id("traktor", f.path);
  const auto title = attr(entry, "TITLE");
  // The default is for a missing attribute only; a blank TITLE stays an empty title.
  f.title = title ? std::string(trim_text(*title)) : "Untitled";
  const auto artist = attr(entry, "ARTIST");
  f.artist = artist ? std::string(trim_text(*artist)) : "Unknown Artist";

  ImportedTrack track;
  if (const pugi::xml_node album = xml::first_child(entry, "ALBUM")) {
    if (std::string a = trimmed(album, "TITLE"); !a.empty()) track.album = std::move(a);
  }
  if (const pugi::xml_node info = xml::first_child(entry, "INFO")) {
    if (auto genre = attr(info, "GENRE")) f.genre = std::string(trim_text(*genre));
    if (std::string c = trimmed(info, "COMMENT"); !c.empty()) track.comments = std::move(c);
    // Presence alone picks the attribute: a PLAYTIME_FLOAT that does not parse gives 0.0, and
    // PLAYTIME is not tried.
    const char* playtime = attr(info, "PLAYTIME_FLOAT") ? "PLAYTIME_FLOAT" : "PLAYTIME";
    f.duration_s = finite_non_neg(number(info, playtime)).value_or(0.0);
    const auto ranking = attr(info, "RANKING");
    const uint64_t rank = std::min<uint64_t>((ranking ? parse_unsigned(*ranking, 65535) : std::nullopt).value_or(0), 255);
    // Maps 0..255 to 0..5 in steps of 51: 255 gives 5, 153 gives 3, and 100 (1.96) rounds to 2.
    f.rating = static_cast<uint8_t>(std::min(std::round(static_cast<float>(rank) / 51.0f), 5.0f));
    const auto plays = attr(info, "PLAYCOUNT");
    f.plays = static_cast<uint32_t>((plays ? parse_unsigned(*plays, UINT32_MAX) : std::nullopt).value_or(0));
    const std::string_view key_text = attr(info, "KEY").value_or("");
    auto key = parse_camelot_or_musical_key(key_text);
    // A KEY reported as invalid rejects the whole entry, even when a MUSICAL_KEY element is there.
    if (std::holds_alternative<InvalidCamelotCode>(key)) {
      return "invalid Traktor KEY `" + std::string(key_text) + "`";
    }
    auto& texts = std::get<KeyTexts>(key);
    f.camelot_key = texts.camelot;
    f.musical_key = std::move(texts.key_text);
  }
  if (const pugi::xml_node tempo = xml::first_child(entry, "TEMPO")) {
    if (auto bpm = number(tempo, "BPM"); bpm && std::isfinite(*bpm) && *bpm > 0.0) f.bpm = bpm;
  }
  if (const pugi::xml_node loudness = xml::first_child(entry, "LOUDNESS")) {
    const char* name = attr(loudness, "ANALYZED_DB") ? "ANALYZED_DB" : "PERCEIVED_DB";
    if (auto db = number(loudness, name)) {
      const auto value = static_cast<float>(*db);
      // Tested after the narrowing, so that a value that overflows float to infinity is dropped as
      // well.
      if (std::isfinite(value)) f.loudness_lufs = value;
    }
  }
  // MUSICAL_KEY is consulted only when INFO gave no Camelot key; a key text that INFO did give is
  // kept.
  if (!f.camelot_key) {
    if (const pugi::xml_node musical = xml::first_child(entry, "MUSICAL_KEY")) {
      const auto value = attr(musical, "VALUE");
      if (auto v = value ? parse_unsigned(*value, 255) : std::nullopt) {
        if (auto key = key_from_value(*v)) {
          f.camelot_key = key;
          if (!f.musical_key) f.musical_key = key->to_string();
        }
      }
    }
  }

  // The 120 serves only for counting a loop's beats; f.bpm stays empty and no beat grid is built
  // from it.
  const double tempo_for_loops = f.bpm.value_or(120.0);
  std::optional<double> anchor;
  xml::for_each_child(entry, "CUE_V2", [&](const pugi::xml_node& cue) {
    const auto start = finite_non_neg(number(cue, "START"));
    if (!start) return;
    // START and LEN are in milliseconds, the track's positions in seconds: 1500 becomes 1.5.
    const double position = *start / 1000.0;
    const double length = finite_non_neg(number(cue, "LEN")).value_or(0.0) / 1000.0;
    const auto hotcue = attr(cue, "HOTCUE");
    const int32_t slot = (hotcue ? parse_i32(*hotcue) : std::nullopt).value_or(-1);
    std::optional<std::string> name;
    if (std::string n = trimmed(cue, "NAME"); !n.empty()) name = std::move(n);
    const auto type_attr = attr(cue, "TYPE");
    const std::string_view type = type_attr ? trim_text(*type_attr) : std::string_view("0");
    // Type 4 only supplies the grid anchor, where the first one wins; it is not stored as a cue,
    // whatever its HOTCUE says.
    if (type == "4") {
      if (!anchor) anchor = position;
    } else if (type == "5" && length > 0.0) {
      // A loop keeps no slot, even with a HOTCUE number. A type 5 cue without a positive LEN goes
      // on to the branches below and is stored as a plain cue.
      SavedLoop loop;
      loop.id = f.id + "_lp_" + std::to_string(track.saved_loops.size());
      loop.start_s = position;
      loop.end_s = position + length;
      loop.beats = loop_beats(tempo_for_loops, length);
      loop.label = std::move(name);
      track.saved_loops.push_back(std::move(loop));
    } else if (slot >= 0 && slot <= 7) {
      track.hot_cues.push_back(HotCue{static_cast<uint8_t>(slot), position, std::move(name), std::nullopt});
    } else {
      // Takes what is left: a missing or unparsable HOTCUE (-1), and slots outside 0..7.
      track.memory_cues.push_back(
          MemoryCue{f.id + "_mc_" + std::to_string(track.memory_cues.size()), position, std::move(name), std::nullopt});
    }
  });
  if (anchor && f.bpm) track.beat_grid = BeatGridRecord{f.id, *f.bpm, *anchor, 1.0, false, {*anchor}, 0};

  f.sample_rate = 44100;
  // The id has to be copied before f is moved into the record two lines below.
  track.source_id = f.id;
  track.source_volume = std::move(volume);
  track.record = build_track_insert_record(std::move(f));
  return std::make_pair(std::move(track), std::move(primary_key));
}

void collect_traktor_playlists(const pugi::xml_node& parent,
                               const std::unordered_map<std::string, std::string>& primary_keys,
                               std::vector<ImportedPlaylist>& playlists) {
  xml::walk_elements(parent, [&](const pugi::xml_node& node) {
    const auto type = attr(node, "TYPE");
    // Returning true lets the walk go down into folders. A playlist returns false at the end, so
    // its own content is not searched for further playlists.
    if (xml::local_name(node) != "NODE" || !type || *type != "PLAYLIST") return true;
    ImportedPlaylist playlist;
    const auto name = attr(node, "NAME");
    playlist.name = name ? std::string(trim_text(*name)) : "Playlist";
    playlist.id = deterministic_track_id("traktor_pl", playlist.name);
    for (pugi::xml_node d = node.first_child(); d;) {
      if (d.type() == pugi::node_element && xml::local_name(d) == "PRIMARYKEY") {
        if (auto key = attr(d, "KEY")) {
          // A key that matches no imported track is left out of the list; a track listed twice
          // stays in it twice.
          if (auto it = primary_keys.find(std::string(trim_text(*key))); it != primary_keys.end()) {
            playlist.track_ids.push_back(it->second);
          }
        }
      }
      // Depth-first walk of the node's descendants, in document order.
      if (d.first_child()) {
        d = d.first_child();
        continue;
      }
      while (d && d != node && !d.next_sibling()) d = d.parent();
      // Climbing back to the playlist node ends the walk; going on would run into that node's own
      // siblings.
      if (!d || d == node) break;
      d = d.next_sibling();
    }
    playlists.push_back(std::move(playlist));
    return false;
  });
}

IoResult<LibraryImportReport> import_traktor_nml_file(const std::string& path) {
  return import_text_file(path, import_traktor_nml);
}

IoResult<LibraryImportReport> import_traktor_nml(std::string_view text) {
  auto parsed = xml::parse(text, xml::DoctypePolicy::Refuse);
  if (!parsed) return parsed.take_error();
  if (auto wrong = xml::expect_root(*parsed.value(), "NML")) return std::move(*wrong);
  const pugi::xml_node root = parsed.value()->document_element();
  LibraryImportReport report;
  std::unordered_map<std::string, std::string> primary_keys;
  // Without a COLLECTION this iterates over an empty node, so the report has no tracks but the
  // import still succeeds.
  xml::for_each_child(xml::first_child(root, "COLLECTION"), "ENTRY", [&](const pugi::xml_node& entry) {
    EntryOutcome outcome = parse_traktor_entry(entry);
    if (auto* reason = std::get_if<std::string>(&outcome)) return report.skip(std::move(*reason));
    auto& [track, key] = std::get<0>(outcome);
    // The id is read before the track is moved away below. When two entries share a key, the later
    // one wins.
    if (key) primary_keys[*key] = track.id();
    report.add_track(std::move(track));
  });
  if (const pugi::xml_node lists = xml::first_child(root, "PLAYLISTS")) {
    collect_traktor_playlists(lists, primary_keys, report.playlists);
  }
  return report;
}

}  // namespace kavrel::engine::imports::traktor
