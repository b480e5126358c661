/*
 * Turns playlist text into entries in one forward pass over its lines. An #EXTINF line is parsed
 * into a pending title, artist and duration, which the next location line takes over; a location
 * without one gets its title from the file name. Locations are stored without checking that the
 * file exists.
 */
#include "imports/playlists.h"

#include <cmath>

#include "imports/import_helpers.h"

namespace kavrel::engine::imports::playlists {

namespace {

constexpr std::string_view kUnknownArtist = "Unknown Artist";

struct Pending {
  std::string title;
  std::string artist;
  double duration_s = 0.0;
};

// Splits at the first comma, so later commas stay in the display text: "215,Band A - Intro, Part
// 2" gives 215 seconds, artist "Band A" and title "Intro, Part 2".
Pending read_extinf(std::string_view info) {
  Pending p;
  const std::size_t comma = info.find(',');
  const std::string_view duration =
      comma == std::string_view::npos ? std::string_view("0") : info.substr(0, comma);
  const std::string_view display =
      comma == std::string_view::npos ? std::string_view() : info.substr(comma + 1);
  const double seconds = parse_float(trim_text(duration)).value_or(0.0);
  // A length such as -1, NaN or unreadable text becomes 0, so a duration is not negative.
  p.duration_s = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
  if (const std::size_t dash = display.find(" - "); dash != std::string_view::npos) {
    p.artist = std::string(trim_text(display.substr(0, dash)));
    p.title = std::string(trim_text(display.substr(dash + 3)));
  } else {
    p.artist = std::string(kUnknownArtist);
    p.title = std::string(trim_text(display));
  }
  return p;
}

}  // namespace

io::IoResult<std::vector<TracklistEntry>> import_m3u8(std::string_view text) {
  std::vector<TracklistEntry> entries;
  std::optional<Pending> pending;
  std::string_view rest = text;
  // A byte order mark is no part of the first line ("#EXTM3U" stays a header).
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    line = trim_text(line);
    if (line.empty()) continue;
    if (line.starts_with("#EXTINF:")) {
      // Stays pending across blank and comment lines; a second #EXTINF before a location replaces
      // the first.
      pending = read_extinf(line.substr(8));
      continue;
    }
    if (line.starts_with('#')) continue;
    TracklistEntry entry;
    entry.location = std::string(line);
    if (pending) {
      entry.title = std::move(pending->title);
      entry.artist = std::move(pending->artist);
      entry.duration_s = pending->duration_s;
      // Reset, so that the next bare location does not reuse the moved-from texts.
      pending.reset();
    } else {
      entry.title = file_stem(line).value_or("Untitled");
      entry.artist = std::string(kUnknownArtist);
    }
    entries.push_back(std::move(entry));
  }
  if (entries.empty() && text.find("#EXTM3U") == std::string_view::npos) {
    return io::IoError::corrupt("empty or invalid M3U8 playlist");
  }
  return entries;
}

}  // namespace kavrel::engine::imports::playlists
