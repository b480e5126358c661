#pragma once
// M3U and M3U8 playlists: the extended form (#EXTM3U, #EXTINF) and bare lists of paths.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::imports::playlists {

struct TracklistEntry {
  std::string title;
  std::string artist;
  std::string location;  // the path line as written (trimmed), never resolved
  double duration_s = 0.0;
  std::optional<double> bpm;
  std::optional<std::string> initial_key;
};

// The entries in playlist order; the Corrupt error only for a text without any location and
// without an #EXTM3U header.
io::IoResult<std::vector<TracklistEntry>> import_m3u8(std::string_view text);

}  // namespace kavrel::engine::imports::playlists
