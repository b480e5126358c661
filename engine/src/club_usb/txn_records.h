#pragma once
// Records of the club USB transaction: the journal and the backup manifest written to the stick,
// the result and recovery records handed back to callers, the retention policy, and the failure
// values of the transaction's steps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "contracts/expected.h"
#include "contracts/json/reader.h"
#include "io/io_error.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

enum class UsbTransactionStatus { committed, rolled_back, failed };
enum class UsbTransactionPhase { preflight, recovery, staging, validation, backup, commit, complete };
enum class UsbRecoveryAction { rolled_back, discarded_stale_stage };

std::string_view to_text(UsbTransactionStatus s) noexcept;
std::string_view to_text(UsbTransactionPhase p) noexcept;
std::string_view to_text(UsbRecoveryAction a) noexcept;

struct JournalStep {
  std::string rel;
  std::string live_rel;
  bool install = false;
  bool displaces = false;
  std::uint64_t staged_size = 0;
  std::string staged_sha256;
  friend bool operator==(const JournalStep&, const JournalStep&) = default;
};

// "JOURNAL" in a transaction's staging folder.
struct Journal {
  std::uint32_t format_version = 2;
  std::string transaction_id;
  std::uint64_t created_epoch_s = 0;
  bool has_backup = false;
  std::vector<JournalStep> steps;
  std::vector<std::string> created_dirs;
  friend bool operator==(const Journal&, const Journal&) = default;
};

struct BackupManifestEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const BackupManifestEntry&, const BackupManifestEntry&) = default;
};

// "MANIFEST.json" in a transaction's backup folder.
struct BackupManifest {
  std::uint32_t format_version = 1;
  std::string transaction_id;
  std::uint64_t created_epoch_s = 0;
  std::string created_utc;
  std::uint64_t total_bytes = 0;
  std::vector<BackupManifestEntry> files;
  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;

  // A manifest made at `epoch_s`, its stamp and total filled in.
  static BackupManifest make(std::string transaction_id, std::uint64_t epoch_s,
                             std::vector<BackupManifestEntry> files);
};

// Whole seconds since 1970 (0 when the clock stands before it).
std::uint64_t now_epoch_s() noexcept;
// "YYYYMMDDTHHMMSSZ" of a second since 1970, proleptic Gregorian.
std::string utc_stamp(std::uint64_t epoch_s);

// Compact JSON, keys in record order, no final newline.
std::string journal_text(const Journal& journal);
// Two-space pretty JSON, "[]" for an empty list, no final newline.
std::string manifest_text(const BackupManifest& manifest);

// Strict readers: every key required, a repeated key refused, unknown keys skipped.
contracts::json::Result<Journal> read_journal(std::string_view text);
contracts::json::Result<BackupManifest> read_backup_manifest(std::string_view text);

// The failure value of every transaction step.
struct TxnFailure {
  std::string message;
  bool drive_changed = false;
  UsbTransactionPhase phase = UsbTransactionPhase::preflight;

  // "<context>: <the system error's own text>".
  static TxnFailure io(UsbTransactionPhase phase, std::string_view context, const io::IoError& error);
  // The error's display text, in the staging phase.
  static TxnFailure from_io_error(const io::IoError& error);
};

struct RecoveredTransaction {
  std::string transaction_id;
  UsbRecoveryAction action = UsbRecoveryAction::rolled_back;
  bool restore_verified = true;
  std::optional<fs::path> backup_path;
  std::vector<fs::path> preserved_files;
  std::vector<std::string> notes;
};

struct UsbTransactionResult {
  UsbTransactionStatus status = UsbTransactionStatus::failed;
  UsbTransactionPhase phase = UsbTransactionPhase::preflight;
  std::optional<std::string> reason;
  bool drive_unchanged = true;
  std::optional<std::string> transaction_id;
  std::optional<fs::path> backup_path;
  std::optional<fs::path> backup_manifest_path;
  std::uint64_t backed_up_files = 0;
  std::uint64_t backed_up_bytes = 0;
  std::uint64_t installed_files = 0;
  std::uint64_t replaced_files = 0;
  std::uint64_t unchanged_files = 0;
  std::vector<fs::path> pruned_backups;
  std::vector<RecoveredTransaction> recovered;
  std::vector<std::string> warnings;

  static UsbTransactionResult failed(const TxnFailure& failure);
};

// A path as a JSON string (null for nothing), or "path contains invalid UTF-8 characters".
contracts::Expected<nlohmann::json, std::string> path_value(const std::optional<fs::path>& p);
contracts::Expected<nlohmann::json, std::string> path_list(const std::vector<fs::path>& paths);

// JSON value trees with sorted keys, every key present (null for nothing). A path that is not valid
// UTF-8 fails with "path contains invalid UTF-8 characters".
contracts::Expected<nlohmann::json, std::string> to_json_value(const RecoveredTransaction& r);
contracts::Expected<nlohmann::json, std::string> to_json_value(const UsbTransactionResult& r);

// The backup retention setting, read from the top level of the export request object.
struct UsbTransactionPolicy {
  std::uint32_t backup_keep_count = 3;
};
contracts::json::Result<UsbTransactionPolicy> read_transaction_policy(contracts::json::Value request);
contracts::json::Result<UsbTransactionPolicy> read_transaction_policy(std::string_view request_text);

// What a failed commit hands back.
struct CommitFailure {
  TxnFailure failure;
  std::string transaction_id;
  std::vector<std::string> warnings;
  std::optional<fs::path> backup_path;
  std::optional<fs::path> backup_manifest_path;
  bool rollback_attempted = false;
  bool drive_unchanged = true;
};

}  // namespace kavrel::engine::club_usb
