/*
 * Installs a staged export on the stick and keeps a way back until the last moment. The commit
 * takes its ordered steps from plan(), checks free space, copies the files that need saving into a
 * backup folder, publishes a flushed journal and only then renames files into place. The journal
 * divides the failures: before it stands the transaction is aborted, while it stands the install
 * is rolled back from it, and once it is unlinked trouble can only add warnings. The order backup,
 * journal, moves, check, flush, unlink must therefore stay as it is.
 */
#include "club_usb/transaction/commit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include "club_usb/export/drive.h"
#include "club_usb/paths.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/transaction/retention.h"
#include "club_usb/transaction/rollback.h"
#include "club_usb/transaction/test_hook.h"
#include "club_usb/transaction/verified_copy.h"

namespace kavrel::engine::club_usb {

namespace {

// The comparison against max - b cannot wrap itself, whereas testing a + b would come after the
// overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

TxnFailure failure(UsbTransactionPhase phase, std::string message) { return {std::move(message), false, phase}; }

}  // namespace

// With 1,000,000,000 bytes in 10 files the margin is 50,000,000 and the per-file part 327,680, so
// 1,050,327,680 bytes are asked for. The 16 MiB floor applies below 335,544,320 bytes, and also to
// an empty backup: 0 bytes in 0 files still needs 16,777,216 bytes free.
std::uint64_t space_needed_for_backup(std::uint64_t backup_bytes, std::uint64_t backup_files) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t margin = std::max<std::uint64_t>(backup_bytes / 20, 16777216);
  // Divides before multiplying, so a huge file count is caught before the product could wrap.
  const std::uint64_t per_file = backup_files > kMax / 32768 ? kMax : backup_files * 32768;
  return saturating_add(saturating_add(backup_bytes, margin), per_file);
}

contracts::Expected<CommitSuccess, CommitFailure> UsbTransaction::commit(UsbTransaction txn, std::uint32_t keep_count,
                                                                         const FreeBytesQuery& free_bytes) {
  const TxnPaths paths = TxnPaths::make(txn.root, txn.transaction_id);
  // A copy, not a reference into txn: the failure paths below move txn away.
  const fs::path root = txn.root;
  const fs::path& stage = paths.stage_dir;
  const fs::path& backup = paths.backup_dir;
  const fs::path manifest_path = backup / "MANIFEST.json";
  const fs::path journal_path = stage / "JOURNAL";
  const fs::path draft_path = stage / "JOURNAL.tmp";

  // Before the journal: the staging folder goes and the stick stays as it was.
  auto abort_path = [&](TxnFailure f, bool name_backup) {
    CommitFailure out;
    out.failure = std::move(f);
    // The id is copied and the manifest looked for before abort() takes the transaction over; txn
    // must not be read after that call.
    out.transaction_id = txn.transaction_id;
    if (name_backup && exists_no_follow(manifest_path)) {
      out.backup_path = backup;
      out.backup_manifest_path = manifest_path;
    }
    out.warnings = abort(std::move(txn));
    return contracts::unexpected(std::move(out));
  };

  auto planned = txn.plan(paths);
  if (!planned) return abort_path(std::move(planned).error(), false);
  const CommitPlan& plan = planned.value();
  const std::uint64_t n_files = plan.displaced.size();
  const std::uint64_t n_bytes = plan.backup_bytes();

  // A caller's query takes precedence over the drive's own figure. Having exactly the needed
  // amount is enough.
  auto free = free_bytes ? free_bytes(root) : drive_free_bytes(root);
  if (!free) return abort_path(failure(UsbTransactionPhase::backup, "cannot read free space: " + free.error().display()), false);
  const std::uint64_t needed = space_needed_for_backup(n_bytes, n_files);
  if (free.value() < needed)
    return abort_path(failure(UsbTransactionPhase::backup,
                              "not enough free space on the drive for the safety backup: " + std::to_string(needed) +
                                  " bytes required, " + std::to_string(free.value()) + " bytes available"),
                      false);

  // With nothing to save there is no backup folder and no manifest, and the journal records
  // has_backup as false.
  if (n_files > 0) {
    const fs::path parent = root / kBackupDirName;
    auto io_fail = [&](std::string context, const io::IoError& e) {
      return TxnFailure::io(UsbTransactionPhase::backup, context, e);
    };
    // lstat does not follow links, so a link with the backup folder's name is refused even when it
    // leads to a real folder.
    struct stat st {};
    if (::lstat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return abort_path(failure(UsbTransactionPhase::backup, backquoted(stick_relative_path(root, parent)) +
                                                                   " exists and is not a directory; refusing to write the backup there"),
                          true);
    } else if (::mkdir(parent.c_str(), 0777) != 0) {
      return abort_path(io_fail("cannot create " + backquoted(stick_relative_path(root, parent)), os_error(errno)), true);
    }
    // mkdir fails on an existing folder, so two backups under one id never mix. It also guarantees
    // that the cleanup below deletes only a folder this run has created.
    if (::mkdir(backup.c_str(), 0777) != 0)
      return abort_path(io_fail("cannot create " + backquoted(stick_relative_path(root, backup)), os_error(errno)), true);

    // A failure from here on takes the unfinished backup away again.
    auto drop_backup = [&](TxnFailure f) {
      std::error_code ec;
      // Errors are dropped so that the original failure is the one reported. The rmdir that
      // follows succeeds only on an empty parent, so older backups keep it in place.
      fs::remove_all(backup, ec);
      ::rmdir(parent.c_str());
      return abort_path(std::move(f), true);
    };
    std::vector<BackupManifestEntry> entries;
    for (std::size_t i = 0; i < plan.displaced.size(); ++i) {
      const std::string& rel = plan.displaced[i].rel;
      auto copied = copy_file_verified(root, rel_to_path(root, rel), rel_to_path(backup, rel), TxnPoint::backup_copied);
      if (!copied) return drop_backup(io_fail("cannot back up " + backquoted(rel), copied.error()));
      // The manifest takes size and digest from the verified copy, not the size seen while
      // planning, so it describes the bytes that are in the backup.
      entries.push_back({rel, copied.value().size, copied.value().sha256});
    }
    const BackupManifest manifest = BackupManifest::make(txn.transaction_id, now_epoch_s(), std::move(entries));
    // Written after the last copy: a manifest on the drive means that the copies it lists were
    // completed, which is what abort_path relies on when it names a backup.
    auto written = create_new_with_bytes(manifest_path, manifest_text(manifest));
    if (!written) return drop_backup(io_fail("cannot write the backup manifest", written.error()));
    if (auto synced = full_sync_fd(written.value().get()); !synced)
      return drop_backup(io_fail("cannot write the backup manifest", synced.error()));
    // Closes the manifest before its folder is flushed.
    written.value() = OwnedFd();
    sync_dir_best_effort(backup);
    txn_point(TxnPoint::manifest_written);
  }

  Journal journal;
  journal.transaction_id = txn.transaction_id;
  journal.created_epoch_s = now_epoch_s();
  journal.has_backup = n_files > 0;
  journal.steps = plan.steps;
  journal.created_dirs = plan.created_dirs;

  // After the journal is published every failure rolls the install back from it.
  auto after_journal = [&](std::string context, const io::IoError& e) {
    return contracts::unexpected(
        fail_after_journal(std::move(txn), paths, journal, TxnFailure::io(UsbTransactionPhase::commit, context, e)));
  };
  // What stands on the drive decides, not which call failed. A draft that could not be written or
  // renamed leaves no JOURNAL, so the staging is simply dropped; a failed flush after the rename
  // leaves one, so the rollback has to run.
  auto journal_failure = [&](std::string context, const io::IoError& e) -> contracts::Expected<CommitSuccess, CommitFailure> {
    if (exists_no_follow(journal_path)) return after_journal(std::move(context), e);
    return abort_path(TxnFailure::io(UsbTransactionPhase::commit, context, e), n_files > 0);
  };
  {
    // The text is written and flushed under another name first, so that the name JOURNAL is never
    // given to a half-written file. The inner block ends the descriptor's life before the rename.
    auto draft = create_new_with_bytes(draft_path, journal_text(journal));
    if (!draft) return journal_failure("cannot write the journal", draft.error());
    if (auto synced = full_sync_fd(draft.value().get()); !synced)
      return journal_failure("cannot write the journal", synced.error());
  }
  txn_point(TxnPoint::journal_drafted);
  if (auto published = rename_no_replace(root, draft_path, journal_path); !published)
    return journal_failure("cannot publish the journal", published.error());
  txn_point(TxnPoint::journal_published);
  sync_dir_best_effort(stage);
  // The folder flush above may fail unnoticed, but this one may not: no live file is moved until
  // the barrier on the journal has succeeded.
  if (auto durable = durable_barrier(journal_path); !durable)
    return journal_failure("cannot make the journal durable", durable.error());
  txn_point(TxnPoint::journal_durable);

  // A set, so a folder that receives many files is flushed once.
  std::set<fs::path> parents;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const JournalStep& s = plan.steps[i];
    const fs::path live = rel_to_path(root, s.rel);
    // The old file has to leave first, because rename_no_replace refuses an occupied target. It is
    // moved by live_rel, the spelling found on the drive, but put aside under rel.
    if (s.displaces) {
      if (auto moved = rename_no_replace(root, rel_to_path(root, s.live_rel), paths.aside(s.rel)); !moved)
        return after_journal("cannot move the previous " + backquoted(s.live_rel) + " aside", moved.error());
      txn_point(TxnPoint::moved_aside, i);
    }
    // Steps without install only take a file away, such as the leftover companion of a replaced
    // database.
    if (s.install) {
      if (auto moved = rename_no_replace(root, rel_to_path(stage, s.rel), live); !moved)
        return after_journal("cannot put " + backquoted(s.rel) + " in place", moved.error());
      txn_point(TxnPoint::installed, i);
    }
    parents.insert(live.parent_path());
  }

  // Looks at the drive again instead of trusting the renames. Installed files must be regular and
  // have the staged size; their content is not hashed a second time. Files that were only moved
  // away must be gone.
  for (const JournalStep& s : plan.steps) {
    struct stat st {};
    if (s.install) {
      const bool in_place = ::lstat(rel_to_path(root, s.rel).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                            static_cast<std::uint64_t>(st.st_size) == s.staged_size;
      if (!in_place)
        return contracts::unexpected(fail_after_journal(
            std::move(txn), paths, journal,
            failure(UsbTransactionPhase::commit,
                    "post-commit check failed: " + backquoted(s.rel) + " is not on the drive with its expected size")));
    } else if (::lstat(rel_to_path(root, s.live_rel).c_str(), &st) == 0) {
      return contracts::unexpected(
          fail_after_journal(std::move(txn), paths, journal,
                             failure(UsbTransactionPhase::commit,
                                     "post-commit check failed: " + backquoted(s.live_rel) + " is still on the drive")));
    }
  }
  txn_point(TxnPoint::checked);

  for (const fs::path& dir : parents) sync_dir_best_effort(dir);
  // The renames must be flushed before the journal goes; otherwise a power cut could leave a
  // half-installed export with nothing to roll back from.
  if (auto flushed = durable_barrier(journal_path); !flushed)
    return after_journal("cannot flush the drive before the commit", flushed.error());
  txn_point(TxnPoint::flushed);
  // This unlink is the commit point. Up to here a failure rolls back; below it the function always
  // returns success.
  if (::unlink(journal_path.c_str()) != 0) return after_journal("cannot remove the journal", os_error(errno));
  txn_point(TxnPoint::committed);
  sync_dir_best_effort(stage);

  CommitSuccess out;
  out.transaction_id = txn.transaction_id;
  if (auto removed = remove_stage_dir(stage); !removed)
    out.warnings.push_back("the export is committed, but its staging directory " +
                           backquoted(stick_relative_path(root, stage)) + " could not be removed: " + removed.error().message);
  txn_point(TxnPoint::stage_removed);
  // Pruning waits until the commit stands, so an export that failed above does not cost an older
  // backup here.
  PruneOutcome pruned = prune_backups(root, keep_count, txn.transaction_id);
  out.pruned_backups = std::move(pruned.removed);
  out.warnings.insert(out.warnings.end(), pruned.warnings.begin(), pruned.warnings.end());
  if (n_files > 0) {
    out.backup_path = backup;
    out.backup_manifest_path = manifest_path;
  }
  out.backed_up_files = n_files;
  out.backed_up_bytes = n_bytes;
  for (const JournalStep& s : plan.steps) {
    // A replaced file counts in both totals, a companion that was only moved aside in neither: a
    // database replaced along with its "-wal" file gives one installed and one replaced.
    if (s.install) ++out.installed_files;
    if (s.install && s.displaces) ++out.replaced_files;
  }
  out.unchanged_files = plan.unchanged;
  return out;
}

}  // namespace kavrel::engine::club_usb
