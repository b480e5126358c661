#pragma once
// Staging one club USB export: the complete stick layout of the target profile built inside the
// transaction's staging folder (audio under "Contents", stem edits, artwork, analysis files,
// device databases, player settings files and the library manifest), with the export report and
// the plan that the staged tree is checked against before it is installed. Nothing outside the
// staging folder is written and no file on the stick is changed.

#include <filesystem>
#include <string>
#include <vector>

#include "club_usb/export/drive.h"
#include "club_usb/export/request.h"
#include "club_usb/staging/validation.h"
#include "club_usb/txn_records.h"
#include "contracts/expected.h"
#include "imports/import_model.h"

namespace kavrel::engine::club_usb {

struct StagedExport {
  ClubUsbExportReport report;
  StagedExportExpectations expectations;
  // The library tracks whose stick copy still has no beat grid or no sections (no audio to
  // analyse), as "`title` (id)" joined with ", "; empty for a Denon-only export.
  std::string unanalysed;
};

contracts::Expected<StagedExport, TxnFailure> stage_club_usb(const fs::path& staging_root, const fs::path& stick_root,
                                                             const UsbDriveInfo& drive,
                                                             std::vector<imports::ImportedTrack> tracks,
                                                             std::vector<imports::ImportedPlaylist> playlists,
                                                             const ClubUsbExportOptions& options,
                                                             const ActiveLoopMap& active_loops);

}  // namespace kavrel::engine::club_usb
