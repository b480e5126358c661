// Crash recovery of takes: a small marker file beside each recording while it runs. A marker left
// behind (crash, power cut, failed completion) is listed later; the user finalises the recording
// (the WAV header is repaired from the file length) or dismisses the marker.
//
// A running take holds an exclusive flock on its marker, so takes of other processes are seen as
// running too; the process-wide list of active markers covers this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contracts/expected.h"
#include "recording/media_sink.h"
#include "recording/records.h"

namespace kavrel::contracts::json {
class Writer;
}

namespace kavrel::engine::recording {

namespace fs = std::filesystem;

struct RecoveryMarker {
  std::uint32_t version = 1;
  std::string audio_file;  // file name only
  std::string format;      // "wav", "mp3" or "flac"
  SampleFormat sample_format = SampleFormat::Pcm16;
  std::uint32_t mp3_bitrate_kbps = 0;
  std::uint64_t started_unix_s = 0;

  // One compact object, keys in declaration order.
  std::string to_json() const;
};

struct RecoverableRecording {
  std::string marker_path;
  std::string audio_path;
  std::string format;
  bool audio_exists = false;
  std::uint64_t bytes = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t playable_frames = 0;
  std::uint64_t frames_on_disk = 0;
  std::optional<double> duration_s;
  std::uint64_t started_unix_s = 0;

  // Keys in ascending byte order.
  void write_json(contracts::json::Writer& w) const;
};

struct InspectedWav {
  std::uint64_t data_offset = 0;
  std::uint64_t playable_frames = 0;
  std::uint64_t frames_on_disk = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::Pcm16;
};

inline constexpr std::string_view kInProgress = "this recording is still in progress";

// The recording's path with the extension "recovering".
fs::path marker_path_for(const fs::path& recording);

// Writes the marker of a new take (never over an existing file), syncs it and its folder, locks it
// and registers it as active.
IoResult<fs::path> create_marker(const fs::path& recording, const RecordingOptions& options);
contracts::Expected<RecoveryMarker, std::string> read_marker(const fs::path& marker);
// Unregisters the marker and deletes it (a marker already gone counts as success).
IoStatus remove_marker(const fs::path& marker);
// Unregisters the marker and drops its lock; the file stays.
void release_marker(const fs::path& marker);
bool is_active(const fs::path& marker);

std::optional<InspectedWav> inspect_wav(const fs::path& audio, std::uint64_t file_size);
RecoverableRecording describe(const fs::path& marker_path, const RecoveryMarker& marker);
IoResult<std::vector<RecoverableRecording>> list_recoverable(const fs::path& folder);
// Nothing on success, else the text.
std::optional<std::string> dismiss_recovered(const fs::path& marker);
contracts::Expected<RecoverableRecording, std::string> finalize_recovered(const fs::path& marker);

}  // namespace kavrel::engine::recording
