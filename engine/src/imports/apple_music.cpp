/*
 * Turns a property-list music library into a LibraryImportReport. Tracks are read first, and each
 * accepted one stores its source id with its generated library id in a lookup table. Playlists are
 * read second, because their items name tracks by source id and are translated through that table.
 * A track without a usable location becomes a skip warning, so the import as a whole fails only
 * when the XML does not parse, the root element is not a plist or the root dict is missing.
 */
#include "imports/apple_music.h"

#include <cmath>
#include <unordered_map>

#include "imports/import_helpers.h"
#include "imports/xml_reader.h"

namespace kavrel::engine::imports::apple_music {

namespace {

// Text and comments between elements are passed over, so a key and its value count as neighbours
// in indented XML too. The empty node returned at the end tests as false and ends the callers'
// loops.
pugi::xml_node next_element(pugi::xml_node node) {
  for (node = node.next_sibling(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) return node;
  }
  return {};
}

pugi::xml_node first_element(const pugi::xml_node& parent) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) return node;
  }
  return {};
}

bool named(const pugi::xml_node& node, std::string_view name) { return xml::local_name(node) == name; }

// Element text with character data and CDATA joined.
std::string element_text(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

// Twenty points make one star: 100 gives 5, 50 gives 2.5 and rounds up to 3, and 9 gives 0.45 and
// so 0. Clamping to 100 first keeps a huge value from overflowing the byte.
std::uint8_t stars_from_percent(std::uint64_t value) {
  const float stars = std::round(static_cast<float>(std::min<std::uint64_t>(value, 100)) / 20.0f);
  return static_cast<std::uint8_t>(std::min(stars, 5.0f));
}

}  // namespace

// Walks the dict in pairs: after a key that does not match, the walk resumes behind its value, so
// a value is not mistaken for the next key. When a key occurs twice the first one wins, and a last
// key with nothing after it gives an empty node.
pugi::xml_node find_dict_value(const pugi::xml_node& dict, std::string_view key) {
  for (pugi::xml_node node = first_element(dict); node;) {
    if (!named(node, "key")) {
      node = next_element(node);
      continue;
    }
    const pugi::xml_node value = next_element(node);
    if (!value) return {};
    if (trim_text(element_text(node)) == key) return value;
    node = next_element(value);
  }
  return {};
}

std::optional<std::string> plist_string(const pugi::xml_node& dict, std::string_view key) {
  const pugi::xml_node value = find_dict_value(dict, key);
  if (!value) return std::nullopt;
  // An element with no text child gives none, while text that trims to nothing gives an empty
  // string. Callers that need real content therefore test for both.
  bool has_text = false;
  for (pugi::xml_node child = value.first_child(); child; child = child.next_sibling()) {
    has_text = has_text || child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata;
  }
  if (!has_text) return std::nullopt;
  return std::string(trim_text(element_text(value)));
}

std::optional<std::uint64_t> plist_u64(const pugi::xml_node& dict, std::string_view key) {
  const auto text = plist_string(dict, key);
  if (!text) return std::nullopt;
  return parse_unsigned(*text, UINT64_MAX);
}

IoResult<LibraryImportReport> import_apple_music_xml_file(const std::string& path) {
  return import_text_file(path, import_apple_music_xml);
}

IoResult<LibraryImportReport> import_apple_music_xml(std::string_view text) {
  auto parsed = xml::parse(text, xml::DoctypePolicy::AllowExternalOnly);
  if (!parsed) return parsed.take_error();
  const pugi::xml_node root = parsed.value()->document_element();
  if (std::string_view(root.name()) != "plist") {
    return IoError::unsupported("expected Apple Music <plist>, found <" + std::string(root.name()) + ">");
  }
  const pugi::xml_node root_dict = xml::first_child(root, "dict");
  if (!root_dict) return IoError::corrupt("Apple Music plist missing root <dict>");

  LibraryImportReport report;
  std::unordered_map<std::string, std::string> lookup;
  if (const pugi::xml_node tracks = find_dict_value(root_dict, "Tracks")) {
    for (pugi::xml_node node = first_element(tracks); node;) {
      if (!named(node, "key")) {
        node = next_element(node);
        continue;
      }
      const pugi::xml_node dict = next_element(node);
      if (!dict) break;
      const pugi::xml_node key_node = node;
      // The step to the next entry comes before the continue statements below; otherwise a skipped
      // track would be visited forever. key_node keeps the current key for the id fallback.
      node = next_element(dict);
      if (!named(dict, "dict")) continue;

      const std::string source_id =
          plist_string(dict, "Track ID").value_or(std::string(trim_text(element_text(key_node))));
      const auto location = plist_string(dict, "Location");
      if (!location || location->empty()) {
        report.skip("Apple Music track `" + source_id + "` missing Location");
        continue;
      }
      auto path = resolve_uri_to_path(*location);
      if (!path) {
        report.skip(path.error().display());
        continue;
      }
      ImportedTrackFields f;
      f.path = std::move(path).value();
      // The id depends on the path alone, so importing the same location again yields the same id.
      f.id = deterministic_track_id("apple", f.path);
      f.offline = is_missing_mount_path(f.path);
      f.title = plist_string(dict, "Name").value_or("Untitled");
      f.artist = plist_string(dict, "Artist").value_or("Unknown Artist");
      f.genre = plist_string(dict, "Genre");
      // The stored number is in milliseconds: 215000 becomes 215.0 seconds, and a missing or
      // unreadable one becomes 0.
      f.duration_s = static_cast<double>(plist_u64(dict, "Total Time").value_or(0)) / 1000.0;
      f.sample_rate = static_cast<std::uint32_t>(plist_u64(dict, "Sample Rate").value_or(44100));
      // Read as a decimal, unlike the other numbers. Zero, negative, infinite and NaN tempos leave
      // bpm unset, and the record is then not marked as analyzed.
      if (auto bpm_text = plist_string(dict, "BPM")) {
        if (auto bpm = parse_float(*bpm_text); bpm && std::isfinite(*bpm) && *bpm > 0.0) f.bpm = bpm;
      }
      f.rating = stars_from_percent(plist_u64(dict, "Rating").value_or(0));
      f.plays = static_cast<std::uint32_t>(plist_u64(dict, "Play Count").value_or(0));

      ImportedTrack track;
      // Left unset when blank, so that persisting the report keeps an album already stored in the
      // database.
      if (auto album = plist_string(dict, "Album"); album && !album->empty()) track.album = std::move(album);
      if (auto comments = plist_string(dict, "Comments"); comments && !comments->empty()) {
        track.comments = std::move(comments);
      }
      track.source_id = source_id;
      track.record = build_track_insert_record(std::move(f));
      // Has to happen before the track is moved into the report. If a source id occurs twice,
      // playlists resolve it to the later track.
      lookup[source_id] = track.id();
      report.add_track(std::move(track));
    }
  }
  if (const pugi::xml_node lists = find_dict_value(root_dict, "Playlists")) {
    // The list elements are visited directly, without looking for keys, unlike the tracks above,
    // which come as key and dict pairs.
    for (pugi::xml_node list = first_element(lists); list; list = next_element(list)) {
      if (!named(list, "dict")) continue;
      const pugi::xml_node items = find_dict_value(list, "Playlist Items");
      if (!items) continue;
      ImportedPlaylist playlist;
      playlist.name = plist_string(list, "Name").value_or("Playlist");
      for (pugi::xml_node item = first_element(items); item; item = next_element(item)) {
        if (!named(item, "dict")) continue;
        const auto id = plist_string(item, "Track ID");
        if (!id) continue;
        // Items that point at a skipped or unknown track are dropped; the rest keep their order
        // and repeats.
        if (auto it = lookup.find(*id); it != lookup.end()) playlist.track_ids.push_back(it->second);
      }
      if (playlist.track_ids.empty()) continue;
      playlist.id = deterministic_track_id("apple_pl", playlist.name);
      report.playlists.push_back(std::move(playlist));
    }
  }
  return report;
}

}  // namespace kavrel::engine::imports::apple_music
