#pragma once
// The user profile folder: one TOML file per profile with its backup, loaded at session start
// and saved as all-or-nothing transactions that survive a crash at any point.
//
// Per profile id <id>: "<id>.toml" (in use), "<id>.toml.bak" (the previous version),
// "<id>.toml.tmp" (new content while a save runs) and "<id>.toml.bak.tmp" (a hard link keeping
// the previous backup alive while a save runs). The store never replaces a file that it did not
// load or write itself during this session.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "schema/preset.h"
#include "session/session_error.h"

namespace kavrel::hw {

// A file-system failure with its display text.
struct IoError {
  std::string text;
  bool operator==(const IoError&) const = default;
};
using IoStatus = std::optional<IoError>;

// A file that a folder load could not use.
struct SkippedFile {
  std::string file;
  std::optional<std::uint64_t> line;    // 1-based, TOML errors only
  std::optional<std::uint64_t> column;  // 1-based, in characters, TOML errors only
  std::string reason;

  static SkippedFile make(std::string file, std::string reason) {
    return {std::move(file), std::nullopt, std::nullopt, std::move(reason)};
  }
  // {"column": .., "file": .., "line": .., "reason": ..}
  std::string to_json() const;
  bool operator==(const SkippedFile&) const = default;
};

template <class T>
using FileRead = contracts::Expected<T, SkippedFile>;

// A preset or profile text read, validated and its script compiled under the standard limits.
FileRead<ControllerPreset> parse_preset(std::string_view text, std::string_view name);

// One user-profile file: at most 1 MiB of UTF-8, a safe id, stored under "<id>.toml<suffix>".
// The suffix is "" for a primary file, ".bak" for a backup, ".bak.tmp" for a retention file.
FileRead<ControllerPreset> read_profile(const std::filesystem::path& path, std::string_view name,
                                        std::string_view suffix);

// A regular file (true), nothing (false), or an error for anything else; links are not followed.
contracts::Expected<bool, IoError> regular_or_absent(const std::filesystem::path& path);
// Removes a file; a missing file is no error.
IoStatus remove_file_if_present(const std::filesystem::path& path);
// Flushes a folder's entries to storage.
IoStatus sync_dir(const std::filesystem::path& dir);

enum class BackupRetentionAction : std::uint8_t { RemovedRedundant, RestoredBackup, RestoredPrimaryAndBackup };
std::string_view backup_retention_action_name(BackupRetentionAction action);

struct BackupRetentionReconciliation {
  std::string file;
  BackupRetentionAction action = BackupRetentionAction::RemovedRedundant;
  bool operator==(const BackupRetentionReconciliation&) const = default;
};

struct ProfileLoadReport {
  std::optional<std::string> dir;
  std::uint64_t loaded = 0;
  std::vector<SkippedFile> skipped;
  std::vector<std::string> standalone;
  std::vector<std::string> recovered_from_backup;
  std::vector<BackupRetentionReconciliation> reconciled_backup_retention;

  // Compact JSON, every object's keys in ascending byte order.
  std::string to_json() const;
};

// The old backup of a profile kept alive during a save: a hard link at `path` and an open
// read-only handle, so its content can be put back even after every name of it is gone.
class RetainedBackup {
 public:
  RetainedBackup(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~RetainedBackup();
  RetainedBackup(RetainedBackup&& o) noexcept;
  RetainedBackup& operator=(RetainedBackup&&) = delete;
  RetainedBackup(const RetainedBackup&) = delete;
  RetainedBackup& operator=(const RetainedBackup&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool linked() const { return linked_; }
  void set_linked(bool linked) { linked_ = linked; }

  // Puts the old backup at `destination`: moves the link there while it exists, otherwise
  // copies the kept content into a new file. Returns the first failure.
  IoStatus restore(const std::filesystem::path& destination);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool linked_ = true;
};

class ProfileStore;
struct OpenedProfiles;

class ProfileStore {
 public:
  // Loads every profile of the folder and repairs what an interrupted save left behind. No
  // folder gives an empty result. `known_preset_ids` are the presets of the presets folder;
  // `stop` ends a long load early.
  static contracts::Expected<OpenedProfiles, SessionError> open(const std::optional<std::filesystem::path>& dir,
                                                               const std::set<std::string>& known_preset_ids,
                                                               const std::atomic<bool>& stop);

  // Writes all the profiles or none of them.
  std::optional<SessionError> save_many(const std::vector<ControllerPreset>& profiles);

  static SessionError error(const std::filesystem::path& path, const IoError& e);

  const std::optional<std::filesystem::path>& dir() const { return dir_; }
  const std::set<std::filesystem::path>& known_files() const { return known_files_; }

  // Called by save_many after each step that changes the folder, with the step's name; lets a
  // test stop the process between two steps.
  std::function<void(std::string_view step)> step_hook;

 private:
  void step(std::string_view name) const {
    if (step_hook) step_hook(name);
  }

  std::optional<std::filesystem::path> dir_;
  std::set<std::filesystem::path> known_files_;
};

struct OpenedProfiles {
  std::vector<ControllerPreset> profiles;
  ProfileStore store;
  ProfileLoadReport report;
};

}  // namespace kavrel::hw
