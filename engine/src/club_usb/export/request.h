#pragma once
// What a club USB export is asked to do and what it answers: the export options with the target
// profile, the export report with its drive summary and verification report, the outcome with its
// one-line summary and JSON answer, the short report of the plain Pioneer export, and the rewriting
// of an outcome's paths relative to the stick root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "club_usb/export/drive.h"
#include "club_usb/txn_records.h"
#include "contracts/expected.h"
#include "contracts/json/reader.h"
#include "device_formats/settings.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

enum class UsbTargetProfile { PioneerDualDb, DenonEngineDj, UniversalBoth };

// "pioneer_dual_db", "denon_engine_dj", "universal_both".
std::string_view to_text(UsbTargetProfile p) noexcept;
// A JSON string in the snake_case or the UpperCamelCase form; anything else is refused.
contracts::json::Result<UsbTargetProfile> read_target_profile(contracts::json::Value v);
bool has_pioneer_side(UsbTargetProfile p) noexcept;
bool has_denon_side(UsbTargetProfile p) noexcept;

struct ClubUsbExportOptions {
  UsbTargetProfile target_profile = UsbTargetProfile::UniversalBoth;
  std::vector<std::string> playlist_ids;  // empty: the whole library
  bool include_stem_edits = false;
  bool transcode_unsupported = true;
  bool legacy_nxs_transcode_flac = false;
  bool strict_audio_copy = true;
  bool verify_after_export = true;
  device_formats::CdjMySettings my_settings;

  // The fixed options of the plain Pioneer export.
  static ClubUsbExportOptions cdj_usb();
};

// An object (members by name, unknown ones skipped, a repeated one refused) or an array in field
// order (missing trailing elements keep their defaults).
contracts::json::Result<ClubUsbExportOptions> read_export_options(contracts::json::Value v);
// As above from text; empty or white-space text gives the defaults.
contracts::json::Result<ClubUsbExportOptions> read_export_options(std::string_view text);

// The request member "activeLoopIds": track id to saved-loop id, in the order written. Absent or
// null gives an empty map; a repeated track id is refused.
using ActiveLoopMap = std::vector<std::pair<std::string, std::string>>;
contracts::json::Result<ActiveLoopMap> read_active_loop_ids(contracts::json::Value request);

struct ClubUsbDriveSummary {
  std::string label;
  UsbFilesystemKind filesystem;
  FsCompatibility compatibility = FsCompatibility::Recommended;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::optional<std::string> warning;

  static ClubUsbDriveSummary of(const UsbDriveInfo& info);
};

struct ClubUsbVerifyReport {
  bool passed = true;
  UsbTargetProfile target_profile = UsbTargetProfile::UniversalBoth;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::uint64_t verified_tracks = 0;
  std::uint64_t verified_playlists = 0;
  std::uint64_t verified_hot_cues = 0;
  std::uint64_t verified_stem_edits = 0;
  bool pioneer_ok = true;
  bool denon_ok = true;
};

struct ClubUsbExportReport {
  fs::path usb_root;
  UsbTargetProfile target_profile = UsbTargetProfile::UniversalBoth;
  ClubUsbDriveSummary drive_info;
  std::optional<fs::path> pdb_path;
  std::optional<fs::path> device_lib_plus_path;
  std::optional<fs::path> devsetting_path;
  std::vector<fs::path> anlz_paths;
  std::vector<fs::path> artwork_paths;
  std::optional<fs::path> denon_m_db_path;
  std::optional<fs::path> denon_p_db_path;
  std::vector<fs::path> copied_audio_paths;
  std::vector<fs::path> transcoded_audio_paths;
  std::uint64_t skipped_unchanged_count = 0;
  std::uint64_t stem_edit_count = 0;
  std::uint64_t track_count = 0;
  std::uint64_t playlist_count = 0;
  std::vector<std::string> warnings;
  std::optional<ClubUsbVerifyReport> verify_report;
  std::optional<fs::path> backup_path;
  std::optional<fs::path> backup_manifest_path;
};

struct ClubUsbExportOutcome {
  UsbTransactionResult transaction;
  std::optional<ClubUsbExportReport> report;  // present exactly when committed

  std::string summary() const;
  // The answer object ("ok", "status", "phase", "reason", "driveUnchanged", "backupPath",
  // "manifestPath", "transaction", then "error" or "report"); refused when a path in it is not
  // valid UTF-8 text (never after relative_outcome).
  contracts::Expected<nlohmann::json, std::string> to_ffi_json() const;
};

// The plain Pioneer export's short answer.
struct CdjUsbExportReport {
  fs::path pdb_path;
  std::vector<fs::path> anlz_paths;
  std::uint64_t track_count = 0;
  std::uint64_t playlist_count = 0;

  static CdjUsbExportReport of(const ClubUsbExportReport& report);
};

// JSON value trees, keys sorted, absent values null. A path that is not valid UTF-8 fails with
// "path contains invalid UTF-8 characters".
nlohmann::json to_json_value(UsbTargetProfile p);
nlohmann::json to_json_value(const ClubUsbDriveSummary& s);
// The summary's members and "mountPath" (written with replacement characters): the drive
// inspection's answer.
nlohmann::json to_json_value(const UsbDriveInfo& info);
nlohmann::json to_json_value(const ClubUsbVerifyReport& r);
contracts::Expected<nlohmann::json, std::string> to_json_value(const ClubUsbExportReport& r);
contracts::Expected<nlohmann::json, std::string> to_json_value(const CdjUsbExportReport& r);

// Every file path of the outcome made relative to `root` (see stick_relative_path); "usbRoot", the
// verify report, warnings, reason and recovered transactions stay as they are.
ClubUsbExportOutcome relative_outcome(const fs::path& root, ClubUsbExportOutcome outcome);

}  // namespace kavrel::engine::club_usb
