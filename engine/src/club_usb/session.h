#pragma once
// The drive lock of an export root and the export session that opens a transaction on it, with
// the transaction's folder layout on the stick.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "club_usb/stick_files.h"
#include "club_usb/txn_records.h"
#include "contracts/expected.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

inline constexpr std::string_view kStageDirName = ".kavrel_stage";
inline constexpr std::string_view kBackupDirName = ".kavrel_backup";
inline constexpr std::string_view kRecoveredDirName = ".kavrel_recovered";
inline constexpr std::string_view kLockRefusal =
    "another club USB export or recovery is already running on this drive";

// The held drive lock of one export root: its key in the process-wide set of locked roots, and an
// exclusive flock on the root folder (once the folder exists) so that other processes are kept out
// as well. Released when it ends.
class RootLock {
 public:
  // Never waits: a root already held (here or by another process) is refused at once.
  static contracts::Expected<RootLock, TxnFailure> acquire(const fs::path& root);
  // The key under which a root is locked: the canonical deepest existing ancestor plus the missing
  // names, so a root that does not exist yet has the key it will have once it exists.
  static fs::path key_of(const fs::path& root);

  RootLock(RootLock&& o) noexcept;
  RootLock& operator=(RootLock&& o) noexcept;
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  ~RootLock();

  const fs::path& key() const noexcept { return key_; }
  // Takes the flock on the root folder (at the key) if not yet held and the folder exists. Refused
  // with the lock message when another process holds it.
  std::optional<TxnFailure> lock_folder();

 private:
  explicit RootLock(fs::path key) : key_(std::move(key)), held_(true) {}
  void release() noexcept;
  fs::path key_;
  bool held_ = false;
  OwnedFd folder_;
};

struct TxnPaths {
  fs::path root;
  std::string transaction_id;
  fs::path stage_dir;
  fs::path backup_dir;

  static TxnPaths make(const fs::path& root, std::string transaction_id);
  // The staging folder, ".displaced", then the relative path's segments.
  fs::path aside(std::string_view rel) const;
};

struct CommitPlan;
struct CommitSuccess;

// The drive's free bytes at a path (the export's and the commit's free-space tests ask it; empty:
// the drive inspection's free bytes).
using FreeBytesQuery = std::function<io::IoResult<std::uint64_t>(const fs::path&)>;

struct UsbTransaction {
  fs::path root;
  std::string transaction_id;
  fs::path stage_dir;
  RootLock lock;
  bool root_created = false;

  // The install, defined in club_usb/transaction/. Each consuming call releases the drive lock
  // before it returns.
  // What the staged tree would do to the stick as it stands now; reads only.
  contracts::Expected<CommitPlan, TxnFailure> plan(const TxnPaths& paths) const;
  // Backs up, journals, installs, checks and flushes; rolls back on failure.
  static contracts::Expected<CommitSuccess, CommitFailure> commit(UsbTransaction txn, std::uint32_t keep_count,
                                                                  const FreeBytesQuery& free_bytes = {});
  // Before any journal: removes the staging folder (and a root this transaction created, if empty).
  static std::vector<std::string> abort(UsbTransaction txn);
  // After the journal: rolls the install back, and only when that is proven drops the journal.
  static CommitFailure fail_after_journal(UsbTransaction txn, const TxnPaths& paths, const Journal& journal,
                                          TxnFailure failure);
};

struct UsbSession {
  fs::path root;
  RootLock lock;

  // Makes sure the export root and ".kavrel_stage" exist and creates a fresh staging folder named
  // by a new transaction id (UTC time of `now_epoch_s`, default the clock). On failure the lock is
  // released and only empty folders this call made are removed.
  static contracts::Expected<UsbTransaction, TxnFailure> begin(
      UsbSession session, std::optional<std::uint64_t> now_epoch = std::nullopt);
};

}  // namespace kavrel::engine::club_usb
