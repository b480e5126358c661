#pragma once
// Ableton Live sets (.als, gzip-compressed XML): the audio clips, tempo and creator of a set,
// and a writer of sets that place each clip on its own audio track.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::imports::ableton {

struct AbletonTrackClip {
  std::string id;
  std::string name;
  std::string artist;
  std::string path;
  double duration_s = 0.0;
  double tempo_bpm = 0.0;
  double start_beat = 0.0;
  double end_beat = 0.0;
  std::uint32_t sample_rate = 44100;
};

struct AbletonSetImport {
  std::vector<AbletonTrackClip> clips;  // document order
  std::optional<std::string> creator;
  double tempo_bpm = 120.0;
};

// Reads and decompresses the set (at most 256 MiB of XML) and parses it.
io::IoResult<AbletonSetImport> import_ableton_als(const std::string& path);
io::IoResult<AbletonSetImport> parse_ableton_xml(std::string_view text);

// The decompressed text of a set, one line per element, ending with a newline.
std::string ableton_set_xml(std::string_view set_name, const std::vector<AbletonTrackClip>& clips,
                            double tempo_bpm);

// Writes the set gzip-compressed, replacing `path` atomically (the parent folders are created).
io::IoStatus export_ableton_als(const std::string& path, std::string_view set_name,
                                const std::vector<AbletonTrackClip>& clips, double tempo_bpm);

}  // namespace kavrel::engine::imports::ableton
