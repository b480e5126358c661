#pragma once
// Track audio preparation: for one library track of an export, which audio file the stick will
// hold and where. The source is inspected against what the players take; the file is then found
// already on the stick unchanged, copied byte for byte into the staging folder, or decoded and
// written there as a 24-bit stereo WAV. Nothing outside the staging folder is written and nothing
// is deleted; a different file standing at the chosen name makes the new one take a "_2" name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "club_usb/paths.h"
#include "io/audio_decode.h"
#include "io/io_error.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

enum class StagedAudioStatus : std::uint8_t { Copied = 0, Transcoded = 1, Unchanged = 2, MetadataOnly = 3 };

struct StagedTrackAudio {
  std::string contents_path;  // "/Contents/..."
  fs::path stick_path;        // where the file lies, or will lie, on the stick
  std::optional<io::DecodedAudio> decoded;
  std::uint64_t size = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bit_rate = 0;  // kbit/s, never below 128
  std::uint16_t bit_depth = 0;
  StagedAudioStatus status = StagedAudioStatus::Copied;
  std::vector<std::string> warnings;
};

struct TrackAudioRequest {
  fs::path staging_root;
  fs::path stick_root;
  std::string location;  // a plain path or a file:// URI
  double duration_s = 0.0;
  std::string artist;  // the caller's fallback already applied
  std::optional<std::string> album;
  std::string title;
  std::uint32_t library_sample_rate = 0;
  bool transcode_allowed = true;
  bool legacy_flac = false;
  bool strict_copy = true;
};

io::IoResult<StagedTrackAudio> prepare_track_audio_staged(const TrackAudioRequest& request, UsedRelPaths& used);

// The FAT32-safe extension under which a source path is stored: its own, lower-cased, "wave" as
// "wav"; "wav" when it has none or it is not UTF-8.
std::string stored_extension(const fs::path& source);

}  // namespace kavrel::engine::club_usb
