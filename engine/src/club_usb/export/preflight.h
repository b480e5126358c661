#pragma once
// What an export will write and whether it can, settled before the stick is touched: the export
// set, the active-loop check, the strict check, and the free-space check with its estimate of the
// bytes written and of the existing files the install would replace (and so back up).
//
// Each check answers nothing or the message of a preflight failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "club_usb/export/request.h"
#include "club_usb/stick_files.h"
#include "contracts/expected.h"
#include "imports/import_model.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

struct ExportSet {
  std::vector<imports::ImportedTrack> tracks;
  std::vector<imports::ImportedPlaylist> playlists;
};

// No playlist ids: everything. Otherwise the named playlists (library order) and the tracks they
// list (library order, each once).
ExportSet select_export_set(const std::vector<imports::ImportedTrack>& tracks,
                            const std::vector<imports::ImportedPlaylist>& playlists,
                            const ClubUsbExportOptions& options);

// Runs only for a non-empty map.
std::optional<std::string> check_active_loops(const ActiveLoopMap& active_loops, const ExportSet& set,
                                              UsbTargetProfile profile);

std::optional<std::string> check_strict(const ExportSet& set, const ClubUsbExportOptions& options);

struct ReplacedBytes {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;  // existing analysis, manifest and artwork files
};

// The existing analysis files, library manifest and artwork files that an export of `track_count`
// tracks would replace, and the listed library databases (their bytes added, not counted as files).
ReplacedBytes estimate_replaced_bytes(const fs::path& root, std::uint64_t track_count, bool stem_edits,
                                      UsbTargetProfile profile, const FileList& databases);

struct SpaceEstimate {
  std::uint64_t export_bytes = 0;
  std::uint64_t replaced_bytes = 0;
  std::uint64_t required_bytes = 0;
};

// Reads the stick and the sources, writes nothing. Fails only when the library databases on the
// stick cannot be listed.
contracts::Expected<SpaceEstimate, std::string> estimate_space(const fs::path& root, const ExportSet& set,
                                                               const ClubUsbExportOptions& options);

std::optional<std::string> check_free_space(const fs::path& root, const ExportSet& set,
                                            const ClubUsbExportOptions& options, std::uint64_t free_bytes);

}  // namespace kavrel::engine::club_usb
