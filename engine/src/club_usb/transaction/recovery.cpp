/*
 * Goes through the staging folders whose names parse as transaction ids and settles each by one
 * sign, whether it holds an entry named JOURNAL. With one, the journal is read, checked and handed
 * to roll_back; without one, the staged files are thrown away together with a backup that never
 * got its manifest. The lock-taking entry point and callers that already hold the lock share the
 * same pass. The first folder that cannot be settled ends the pass with an error, so the folders
 * after it stay as they are.
 */
#include "club_usb/transaction/recovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "club_usb/paths.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/session.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/rollback.h"
#include "contracts/text_util.h"

namespace kavrel::engine::club_usb {

namespace {

// One caller passes true for drive_changed, the one whose rollback could not be verified. After a
// verified rollback the library is back as it was, so a later cleanup failure still reports false.
TxnFailure recovery_failure(std::string message, bool drive_changed = false) {
  return {std::move(message), drive_changed, UsbTransactionPhase::recovery};
}

// Capital digits are refused too, because the rollback compares this text with a computed digest
// character by character.
bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

using Settled = contracts::Expected<RecoveredTransaction, TxnFailure>;

Settled discard_stale_stage(const TxnPaths& paths) {
  const fs::path& root = paths.root;
  auto rel = [&](const fs::path& p) { return "`" + stick_relative_path(root, p) + "`"; };
  const fs::path displaced = paths.stage_dir / ".displaced";
  const fs::path manifest = paths.backup_dir / "MANIFEST.json";
  FileList files;
  if (is_dir_no_follow(displaced)) {
    std::vector<fs::path> others;
    if (auto walked = walk_regular_files(displaced, displaced, files, others); !walked)
      return contracts::unexpected(recovery_failure("cannot read " + rel(displaced) + ": " + walked.error().message));
    std::erase_if(files, [](const FileEntry& f) { return is_apple_companion_rel(f.rel); });
  }
  // Displaced files without a manifest may be the last copies of the previous library, so the
  // discard stops before its first deletion. Two files in ".displaced" and no manifest end here;
  // with a manifest, or with Apple companions alone, the folder goes.
  if (!files.empty() && !exists_no_follow(manifest))
    return contracts::unexpected(recovery_failure(
        rel(displaced) + " holds previous library files but has no journal and no backup; nothing was deleted"));
  if (auto removed = remove_stage_dir(paths.stage_dir); !removed)
    return contracts::unexpected(recovery_failure("cannot remove stale staging directory " + rel(paths.stage_dir) +
                                                  ": " + removed.error().message));
  RecoveredTransaction record;
  record.transaction_id = paths.transaction_id;
  record.action = UsbRecoveryAction::discarded_stale_stage;
  // A backup folder without a manifest cannot be restored from. Failing to delete it is only
  // noted, because the staging folder is already gone and the transaction counts as settled.
  if (is_dir_no_follow(paths.backup_dir) && !exists_no_follow(manifest)) {
    std::error_code ec;
    fs::remove_all(paths.backup_dir, ec);
    if (!ec) {
      ::rmdir(paths.backup_dir.parent_path().c_str());
      record.notes.push_back("removed an incomplete backup copy");
    } else {
      record.notes.push_back("could not remove incomplete backup " + rel(paths.backup_dir) + ": " + ec.message());
    }
  }
  return record;
}

Settled roll_back_interrupted(const TxnPaths& paths) {
  const fs::path& root = paths.root;
  auto rel = [&](const fs::path& p) { return "`" + stick_relative_path(root, p) + "`"; };
  const fs::path journal_path = paths.stage_dir / "JOURNAL";
  auto unreadable = [&](const std::string& why) {
    return contracts::unexpected(recovery_failure("an interrupted export left an unreadable journal at " +
                                                  rel(journal_path) + " (" + why +
                                                  "); nothing was changed. The previous library files are in " +
                                                  rel(paths.backup_dir)));
  };
  auto bytes = read_control_file(root, journal_path);
  if (!bytes) return unreadable(bytes.error().message);
  auto journal = read_journal(bytes.value());
  if (!journal) return unreadable(journal.error().text());
  // This has to come before roll_back, which joins the journal's paths to the root and moves what
  // it finds there.
  if (auto why = journal_refusal(journal.value(), paths.transaction_id)) return unreadable(*why);

  RollbackReport report = roll_back(paths, journal.value());
  if (!report.restore_verified) {
    std::string notes;
    for (const auto& n : report.notes) notes += (notes.empty() ? "" : "; ") + n;
    return contracts::unexpected(recovery_failure(
        "an interrupted export on this drive could not be rolled back completely (" + notes + "). The journal " +
            rel(journal_path) + " and the backup " + rel(paths.backup_dir) + " were kept",
        true));
  }
  // The journal goes first, and only then the tree around it. roll_back takes a missing staged
  // file as the sign that the step was installed, so a journal left beside a half-deleted folder
  // would be misread on the next run. Once the journal is gone, an interruption from here on leads
  // to discard_stale_stage instead.
  if (::unlink(journal_path.c_str()) != 0)
    return contracts::unexpected(recovery_failure("cannot remove journal " + rel(journal_path) + ": " + os_error(errno).message));
  sync_dir_best_effort(paths.stage_dir);
  if (auto removed = remove_stage_dir(paths.stage_dir); !removed)
    return contracts::unexpected(
        recovery_failure("cannot remove staging directory " + rel(paths.stage_dir) + ": " + removed.error().message));
  RecoveredTransaction record;
  record.transaction_id = paths.transaction_id;
  record.action = UsbRecoveryAction::rolled_back;
  if (journal->has_backup) record.backup_path = paths.backup_dir;
  record.preserved_files = std::move(report.preserved_files);
  record.notes = std::move(report.notes);
  return record;
}

}  // namespace

std::optional<std::string> journal_refusal(const Journal& journal, std::string_view folder_name) {
  if (journal.format_version != 2) return "unsupported journal format version " + std::to_string(journal.format_version);
  if (journal.transaction_id != folder_name)
    return "journal belongs to transaction `" + journal.transaction_id + "`, not `" + std::string(folder_name) + "`";
  for (const JournalStep& s : journal.steps) {
    if (!is_safe_rel(s.rel) || !is_safe_rel(s.live_rel)) return "journal holds an unsafe path `" + s.rel + "`";
    // A step that installs nothing has no staged file, so its hash is not looked at.
    if (s.install && !is_lower_hex64(s.staged_sha256))
      return "journal holds no valid SHA-256 for the staged `" + s.rel + "`";
  }
  for (const std::string& d : journal.created_dirs)
    if (!is_safe_rel(d)) return "journal holds an unsafe directory `" + d + "`";
  return std::nullopt;
}

contracts::Expected<std::vector<RecoveredTransaction>, TxnFailure> recover_pending(const fs::path& root) {
  const fs::path stage_parent = root / kStageDirName;
  const std::string g = "`" + stick_relative_path(root, stage_parent) + "`";
  struct stat st {};
  // lstat does not follow links, so a symbolic link in this place is refused below even when it
  // points to a folder.
  if (::lstat(stage_parent.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::vector<RecoveredTransaction>{};
    return contracts::unexpected(recovery_failure("cannot inspect " + g + ": " + os_error(errno).message));
  }
  if (!S_ISDIR(st.st_mode))
    return contracts::unexpected(
        recovery_failure(g + " exists and is not a directory; refusing to stage an export next to it"));

  // All names are gathered and the listing is closed before any folder is settled, because
  // settling removes entries from this same folder.
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(stage_parent.c_str()), &::closedir);
    if (!dir) return contracts::unexpected(recovery_failure("cannot list " + g + ": " + os_error(errno).message));
    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (!e) {
        if (errno != 0) return contracts::unexpected(recovery_failure("cannot list " + g + ": " + os_error(errno).message));
        break;
      }
      const std::string name(e->d_name);
      if (name != "." && name != ".." && contracts::is_valid_utf8(name)) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());

  std::vector<RecoveredTransaction> records;
  for (const std::string& name : names) {
    if (!parse_transaction_id(name)) continue;
    const TxnPaths paths = TxnPaths::make(root, name);
    if (!is_dir_no_follow(paths.stage_dir)) continue;
    // The mere presence of a JOURNAL entry selects the rollback. One that is damaged is then
    // reported as unreadable, and its folder is not discarded as stale.
    Settled settled = exists_no_follow(paths.stage_dir / "JOURNAL") ? roll_back_interrupted(paths)
                                                                    : discard_stale_stage(paths);
    // Folders settled earlier in this loop stay settled, but their records are dropped with the
    // error. The next run starts with the folders that remain.
    if (!settled) return contracts::unexpected(std::move(settled).error());
    records.push_back(std::move(settled).value());
  }
  ::rmdir(stage_parent.c_str());

  // The settling steps work with paths joined to the root; callers get them relative to it.
  for (RecoveredTransaction& r : records) {
    if (r.backup_path) r.backup_path = fs::path(stick_relative_path(root, *r.backup_path));
    for (fs::path& p : r.preserved_files) p = fs::path(stick_relative_path(root, p));
  }
  return records;
}

contracts::Expected<std::vector<RecoveredTransaction>, std::string> recover_club_usb_transactions(const fs::path& root) {
  std::error_code ec;
  // With the error code overload, a root that cannot be examined also counts as no folder and
  // gives an empty list.
  if (!fs::is_directory(root, ec)) return std::vector<RecoveredTransaction>{};
  auto lock = RootLock::acquire(root);
  if (!lock) return contracts::unexpected(std::move(lock).error().message);
  auto recovered = recover_pending(root);
  // Only the text survives here; callers who need the phase or drive_changed use recover_pending.
  if (!recovered) return contracts::unexpected(std::move(recovered).error().message);
  return std::move(recovered).value();
}

}  // namespace kavrel::engine::club_usb
