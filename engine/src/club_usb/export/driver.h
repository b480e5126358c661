#pragma once
// The club USB export driver: one export from the request to the committed (or undone) install,
// answered as an outcome, and the entry operations built on it.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "club_usb/export/request.h"
#include "club_usb/session.h"
#include "contracts/expected.h"
#include "imports/import_model.h"
#include "io/io_error.h"

namespace kavrel::engine::club_usb {

// Never fails as a call: every failure is inside the outcome. `commit_free_bytes` replaces the
// drive's free-space query of the preflight and of the commit (tests, and drivers that report
// no free space).
ClubUsbExportOutcome run_export(const fs::path& root, const std::vector<imports::ImportedTrack>& tracks,
                                const std::vector<imports::ImportedPlaylist>& playlists,
                                const ClubUsbExportOptions& options, std::uint32_t backup_keep_count,
                                const ActiveLoopMap& active_loops, const FreeBytesQuery& commit_free_bytes = {});

// run_export with no active loops, its paths made relative to the root.
ClubUsbExportOutcome export_club_usb_transactional(const fs::path& root,
                                                   const std::vector<imports::ImportedTrack>& tracks,
                                                   const std::vector<imports::ImportedPlaylist>& playlists,
                                                   const ClubUsbExportOptions& options,
                                                   const UsbTransactionPolicy& policy);

// The committed report, or an I/O error whose text is the outcome's summary.
io::IoResult<ClubUsbExportReport> export_club_usb(const fs::path& root,
                                                  const std::vector<imports::ImportedTrack>& tracks,
                                                  const std::vector<imports::ImportedPlaylist>& playlists,
                                                  const ClubUsbExportOptions& options);

// The Pioneer-only export with its fixed options, answered with the short report.
io::IoResult<CdjUsbExportReport> export_cdj_usb(const fs::path& root,
                                                const std::vector<imports::ImportedTrack>& tracks,
                                                const std::vector<imports::ImportedPlaylist>& playlists);

}  // namespace kavrel::engine::club_usb
