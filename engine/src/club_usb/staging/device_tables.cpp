/*
 * Turns the staged tracks into numbered rows for the device databases. One pass over the tracks
 * fills the track and cue rows and, as it goes, hands out numbers for artists, genres, albums and
 * keys; the tables of those names are written after the pass, when the numbering is complete. The
 * pass also notes each track's number by its library id, which the playlists then use to find
 * their tracks. Row numbers start at 1, while analysis folders are named by the staging index,
 * which starts at 0.
 */
#include "club_usb/staging/device_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "contracts/text_util.h"
#include "device_formats/colors.h"

namespace kavrel::engine::club_usb {

namespace {

namespace df = device_formats;

// Numbers names in order of first appearance, comparing them byte for byte.
template <class Key>
class FirstSeenNumbering {
 public:
  // "House", "Techno", "House" gives 1, 2, 1. The number is the key's place in the order list plus
  // one, and the name tables rely on that when they are written.
  std::uint32_t add(const Key& key) {
    const auto [it, inserted] = numbers_.emplace(key, static_cast<std::uint32_t>(order_.size() + 1));
    if (inserted) order_.push_back(key);
    return it->second;
  }
  const std::vector<Key>& order() const { return order_; }

 private:
  std::map<Key, std::uint32_t> numbers_;
  std::vector<Key> order_;
};

// Trimming serves only the blank test. The name helpers return the text untrimmed, so names that
// differ in outer spaces get separate rows.
bool has_text(const std::optional<std::string>& text) {
  return text && !contracts::trim_unicode(*text).empty();
}

// Blank artists share the row of any track whose artist really is "Unknown Artist".
std::string table_artist_name(const imports::ImportedTrack& t) {
  const std::string& a = t.record.summary.artist;
  return contracts::trim_unicode(a).empty() ? std::string("Unknown Artist") : a;
}

std::string table_genre_name(const imports::ImportedTrack& t) {
  return has_text(t.record.summary.genre) ? *t.record.summary.genre : std::string("Electronic");
}

std::string table_album_name(const imports::ImportedTrack& t) {
  return has_text(t.album) ? *t.album : std::string("Singles");
}

// The Camelot key wins over the musical key, so a track with both is listed under its Camelot
// text.
std::string table_key_name(const imports::ImportedTrack& t) {
  const auto& s = t.record.summary;
  if (s.camelot_key) return s.camelot_key->to_string();
  if (s.musical_key) return *s.musical_key;
  return "08A";
}

// Too large a value stops at the target type's maximum instead of wrapping: 70000 plays become
// 65535 in 16 bits, not 4464.
template <class T>
T capped(std::uint64_t v) {
  return static_cast<T>(std::min<std::uint64_t>(v, std::numeric_limits<T>::max()));
}

// The range is checked before the cast, since casting a double that does not fit is undefined.
// 215.5 s becomes 216; NaN, infinity and negative lengths become 0.
std::uint16_t rounded_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  const double r = std::round(seconds);
  return r >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(r);
}

// A cue's colour text, or the palette colour of its index when the text is missing or unreadable.
std::pair<std::uint8_t, df::Rgb> cue_color(const std::optional<std::string>& text, std::size_t index) {
  const df::Rgb c = (text ? df::parse_color_text(*text) : std::nullopt).value_or(df::default_cue_color(index));
  // The id is derived from the colour just chosen, so the two agree even when the default was
  // taken.
  return {df::rgb_to_pioneer_color_id(c), c};
}

// "/Contents/A/B/T.wav" gives "T.wav"; a name that is not valid UTF-8 is listed as "track.wav".
std::string contents_file_name(const std::string& rel_path) {
  const auto slash = rel_path.find_last_of('/');
  std::string name = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
  return contracts::is_valid_utf8(name) ? name : std::string("track.wav");
}

}  // namespace

// Index 5000 is 1 * 4096 + 904, and 904 is 0x388, so the folder is "PIONEER/USBANLZ/P001/0388".
// Three digits are a minimum width: larger groups simply get longer.
std::string anlz_folder_rel(std::size_t staging_index) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "PIONEER/USBANLZ/P%03zu/%04zX", staging_index / 4096, staging_index % 4096);
  return buf;
}

std::int64_t seconds_to_ms(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
  const double ms = std::round(seconds * 1000.0);
  // The bound lies a little below the 64-bit maximum, so the cast is never given a value that does
  // not fit. NaN and infinity have already returned 0 above.
  return ms >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ms);
}

PioneerTables build_pioneer_tables(const std::vector<df::StagedTrack>& staged,
                                   const std::vector<df::GeneratedArtwork>& artwork,
                                   const std::vector<imports::ImportedPlaylist>& playlists,
                                   const std::string& export_date) {
  PioneerTables out;
  for (std::size_t i = 0; i < df::kPioneerColorNames.size(); ++i)
    out.colors.emplace_back(static_cast<std::uint32_t>(i + 1), std::string(df::kPioneerColorNames[i]));

  for (const auto& a : artwork) out.artwork.push_back({a.db_path, a.number});
  // Rows are put in ascending id order, whatever order the artwork was generated in.
  std::sort(out.artwork.begin(), out.artwork.end(), [](const auto& x, const auto& y) { return x.id < y.id; });

  FirstSeenNumbering<std::string> artists, genres, keys;
  FirstSeenNumbering<std::pair<std::string, std::uint32_t>> albums;
  std::unordered_map<std::string, std::uint32_t> track_numbers;
  for (std::size_t k = 0; k < staged.size(); ++k) {
    const auto& s = staged[k];
    const auto& sum = s.track.record.summary;
    const auto n = static_cast<std::uint32_t>(k + 1);
    // If two staged tracks share an id, the later one overwrites the number, and playlists then
    // point to the later one.
    track_numbers[s.track.id()] = n;

    df::PdbTrackInput t;
    t.title = sum.title;
    t.comment = s.track.comments.value_or("");
    t.date_added = export_date;
    // Uses the index k, not the number n: the first track has id 1 but its analysis lies in
    // "P000/0000".
    t.analyze_path = "/" + anlz_folder_rel(k) + "/ANLZ0000.DAT";
    t.file_name = contents_file_name(s.rel_path);
    t.file_path = s.rel_path;
    // A track without a tempo is listed at 120 BPM.
    t.bpm = sum.bpm.value_or(120.0);
    t.id = n;
    t.track_number = n;
    t.sample_rate = s.sample_rate;
    t.bitrate = s.bitrate;
    t.sample_depth = s.sample_depth;
    t.artwork_id = s.artwork_id;
    // The size field has 32 bits, so a 5 GiB file is listed as 4294967295 bytes.
    t.file_size = capped<std::uint32_t>(s.file_size);
    // The artist has to be numbered before the album, because the artist number is part of the
    // album's key.
    const std::uint32_t artist = artists.add(table_artist_name(s.track));
    t.artist_id = artist;
    t.genre_id = genres.add(table_genre_name(s.track));
    // Albums are told apart by name and artist together: "Singles" by two artists makes two album
    // rows, each pointing to its own artist.
    t.album_id = albums.add({table_album_name(s.track), artist});
    t.key_id = keys.add(table_key_name(s.track));
    t.duration_s = rounded_duration(sum.duration_s);
    t.disc_number = 1;
    t.play_count = capped<std::uint16_t>(sum.plays);
    t.year = 0;  // the library keeps no release year
    // Without a colour text the row keeps its default colour id; a text that cannot be parsed
    // takes the first default cue colour.
    if (sum.color_hex)
      t.color_id = df::rgb_to_pioneer_color_id(df::parse_color_text(*sum.color_hex).value_or(df::default_cue_color(0)));
    t.rating = std::min<std::uint8_t>(sum.rating, 5);
    out.tracks.push_back(std::move(t));

    for (const auto& c : s.track.hot_cues) {
      // Slots 0 to 7 are written, as 1 to 8. The last value of the row is 0 for memory cues and
      // loops, which sets hot cues apart from them.
      if (c.slot >= 8) continue;
      const auto [id, rgb] = cue_color(c.color_hex, c.slot);
      out.cues.push_back({c.label.value_or(""), seconds_to_ms(c.position_s), -1, n, 0, id, rgb,
                          static_cast<std::uint8_t>(c.slot + 1)});
    }
    for (std::size_t i = 0; i < s.track.memory_cues.size(); ++i) {
      const auto& c = s.track.memory_cues[i];
      // Memory cues have no slot, so their place in the list picks the default colour.
      const auto [id, rgb] = cue_color(c.color_hex, i);
      out.cues.push_back({c.label.value_or(""), seconds_to_ms(c.position_s), -1, n, 0, id, rgb, 0});
    }
    for (std::size_t i = 0; i < s.track.saved_loops.size(); ++i) {
      const auto& l = s.track.saved_loops[i];
      const auto [id, rgb] = cue_color(l.color_hex, i);
      const std::int64_t start = seconds_to_ms(l.start_s);
      // A loop whose end is not after its start, or is NaN, gets its start as end, so the end
      // never lies before the start. Cue rows carry -1 in this place.
      const std::int64_t end = l.end_s > l.start_s ? seconds_to_ms(l.end_s) : start;
      out.cues.push_back({l.label.value_or(""), start, end, n, 4, id, rgb, 0});
    }
  }

  for (std::size_t i = 0; i < playlists.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    out.playlist_tree.push_back({playlists[i].name, number, 0, static_cast<std::uint32_t>(i), false});
    std::uint32_t position = 0;
    for (const auto& id : playlists[i].track_ids) {
      // Counted before the lookup, so a track that was not staged leaves a gap: of three ids with
      // the middle one missing, the others keep positions 1 and 3.
      ++position;
      const auto it = track_numbers.find(id);
      if (it != track_numbers.end()) out.playlist_entries.push_back({position, it->second, number});
    }
  }

  // Writes the names in numbering order, so index + 1 is the same number the track rows received
  // from add(). Sorting or filtering here would break those references.
  for (std::size_t i = 0; i < artists.order().size(); ++i)
    out.artists.emplace_back(static_cast<std::uint32_t>(i + 1), artists.order()[i]);
  for (std::size_t i = 0; i < genres.order().size(); ++i)
    out.genres.emplace_back(static_cast<std::uint32_t>(i + 1), genres.order()[i]);
  for (std::size_t i = 0; i < keys.order().size(); ++i)
    out.keys.emplace_back(static_cast<std::uint32_t>(i + 1), keys.order()[i]);
  // The second half of the album key is the artist number, so each album row points to a row of
  // the artist table.
  for (std::size_t i = 0; i < albums.order().size(); ++i)
    out.albums.push_back({albums.order()[i].first, static_cast<std::uint32_t>(i + 1), albums.order()[i].second});
  return out;
}

}  // namespace kavrel::engine::club_usb
