#pragma once
// Checks of a staged export against its plan before anything on the stick is touched: the device
// databases open cleanly and hold the planned counts, the settings files are valid, and every
// planned audio file is there with its planned size. Problems come back as lines of text; the
// checks never fail as a whole and never change the staging folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "club_usb/export/request.h"

namespace kavrel::engine::club_usb {

struct ExpectedAudio {
  std::string path;  // stick-relative, no leading "/"
  std::uint64_t bytes = 0;
  bool check_file = true;  // false for a metadata-only reference
};

struct StagedExportExpectations {
  std::vector<ExpectedAudio> audio;
  std::uint64_t tracks = 0;
  std::uint64_t playlists = 0;
  std::uint64_t playlist_entries = 0;
  std::uint64_t cues = 0;
  UsbTargetProfile target_profile = UsbTargetProfile::UniversalBoth;
};

// Where a read-back check finds files: device files under `root`; audio under `root`, or under
// `audio_root` when nothing (not even a dangling link) stands at the place under `root`.
struct VerifyRoots {
  const fs::path& root;
  const fs::path* audio_root = nullptr;

  fs::path audio(std::string_view rel) const;
  // The player audio check; its error names the file relative to `audio_root` when the file lies
  // under it, else relative to `root`.
  std::optional<std::string> validate_audio(const fs::path& file) const;
  // `file` as the read-back lines name it: relative to `audio_root` when it lies under it, else
  // relative to `root`.
  std::string shown(const fs::path& file) const;
  // `audio_root` when `file` lies under it, else `root`.
  const fs::path& audio_base(const fs::path& file) const;
};

// The whole file (symbolic links followed), or the system's error text.
std::pair<std::optional<std::string>, std::string> read_tree_file(const fs::path& path);

std::vector<std::string> validate_staged_databases(const fs::path& staging_root, const fs::path& stick_root,
                                                   const StagedExportExpectations& expected);

void check_staged_sqlite(const fs::path& staging_root, std::string_view rel_name,
                         const std::vector<std::string_view>& required_tables,
                         const std::vector<std::pair<std::string_view, std::uint64_t>>& row_counts,
                         std::vector<std::string>& problems);

}  // namespace kavrel::engine::club_usb
