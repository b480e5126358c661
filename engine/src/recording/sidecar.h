// The cue sheet and tracklist written beside a finished recording. They never overwrite a file and
// never fail the take: problems come back as warnings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "recording/records.h"

namespace kavrel::engine::recording::sidecar {

namespace fs = std::filesystem;

struct SidecarReport {
  std::vector<std::string> warnings;
  std::optional<fs::path> cue_path;
  std::optional<fs::path> tracklist_path;
};

SidecarReport write_sidecars(const fs::path& audio_path, RecordingFormat format, std::uint32_t sample_rate,
                             std::uint64_t total_frames, std::span<const TrackStart> tracks);

std::string render_cue(std::string_view name, RecordingFormat format, std::uint32_t sample_rate,
                       std::span<const TrackStart> tracks);
std::string render_tracklist(std::string_view name, std::uint32_t sample_rate, std::uint64_t total_frames,
                             std::span<const TrackStart> tracks);
// In the audio file's folder: the stem with the extension, then the whole name with it.
std::vector<fs::path> sidecar_candidates(const fs::path& audio_path, std::string_view extension);
// Creates the first candidate that does not exist yet and writes the bytes to it.
contracts::Expected<fs::path, std::string> write_first_free(std::span<const fs::path> candidates,
                                                            std::string_view bytes, std::string_view label);
// Quotes become apostrophes, control characters blanks; trimmed; at most 200 characters.
std::string clean_field(std::string_view text);

}  // namespace kavrel::engine::recording::sidecar
