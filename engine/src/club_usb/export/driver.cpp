/*
 * Takes one export through a fixed sequence: select and check the tracks, lock the root, settle
 * pending transactions, check free space, stage, validate, optionally verify, then commit. The
 * first step to fail ends the run, and its reason is returned inside the outcome. Ownership moves
 * along with the steps: the lock goes into the session, the session into the transaction, and the
 * transaction into either abort or commit, so the order cannot be changed freely. The remaining
 * entry points call this run and reshape its outcome.
 */
#include "club_usb/export/driver.h"

#include <sys/stat.h>

#include "club_usb/export/drive.h"
#include "club_usb/export/preflight.h"
#include "club_usb/staging/stage.h"
#include "club_usb/staging/validation.h"
#include "club_usb/transaction/commit.h"
#include "club_usb/transaction/recovery.h"
#include "club_usb/transaction/test_hook.h"
#include "club_usb/verify/verify.h"

namespace kavrel::engine::club_usb {

namespace {

// Puts the separator before each line except the first: "a" and "b" give "a; b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

// Attaches the recovered transactions even though the export failed, so the caller still learns
// what recovery did earlier in the same call. Failures from before recovery leave the list empty.
ClubUsbExportOutcome failed_outcome(const TxnFailure& failure, std::vector<RecoveredTransaction> recovered = {}) {
  ClubUsbExportOutcome out;
  out.transaction = UsbTransactionResult::failed(failure);
  out.transaction.recovered = std::move(recovered);
  return out;
}

TxnFailure preflight(std::string message) { return {std::move(message), false, UsbTransactionPhase::preflight}; }

// Before the journal exists: the staging folder goes, the live library stays as it was.
ClubUsbExportOutcome aborted(UsbTransaction txn, const TxnFailure& failure, std::vector<RecoveredTransaction> recovered) {
  ClubUsbExportOutcome out = failed_outcome(failure, std::move(recovered));
  // The id has to be read before the next line moves the transaction into the abort.
  out.transaction.transaction_id = txn.transaction_id;
  out.transaction.warnings = UsbTransaction::abort(std::move(txn));
  return out;
}

}  // namespace

ClubUsbExportOutcome run_export(const fs::path& root, const std::vector<imports::ImportedTrack>& tracks,
                                const std::vector<imports::ImportedPlaylist>& playlists,
                                const ClubUsbExportOptions& options, std::uint32_t backup_keep_count,
                                const ActiveLoopMap& active_loops, const FreeBytesQuery& commit_free_bytes) {
  // Selection comes first because the checks judge the chosen tracks, not the whole library. Both
  // checks below look only at the request, so they can refuse before the lock is taken.
  ExportSet set = select_export_set(tracks, playlists, options);
  if (!active_loops.empty())
    if (auto refused = check_active_loops(active_loops, set, options.target_profile))
      return failed_outcome(preflight(std::move(*refused)));
  if (auto refused = check_strict(set, options)) return failed_outcome(preflight(std::move(*refused)));

  // Held from here on, so that recovery, the space check and the install all run under the same
  // lock.
  auto lock = RootLock::acquire(root);
  if (!lock) return failed_outcome(lock.error());

  std::vector<RecoveredTransaction> recovered;
  struct stat st {};
  // Recovery runs only when the root can be examined. A root that does not exist yet skips it, and
  // the drive inspection below accepts such a path.
  if (::stat(root.c_str(), &st) == 0) {
    auto settled = recover_pending(root);
    if (!settled) return failed_outcome(settled.error());
    recovered = std::move(settled).value();
  }

  UsbSession session{root, std::move(lock).value()};
  auto drive = inspect_usb_filesystem(root);
  if (!drive) return failed_outcome(preflight("cannot inspect the drive: " + drive.error().display()), recovered);
  std::uint64_t free_bytes = drive.value().free_bytes;
  // A figure from the caller's query replaces the inspected one; if the query itself fails, the
  // inspected figure stands.
  if (commit_free_bytes)
    if (auto asked = commit_free_bytes(root)) free_bytes = asked.value();
  // Must follow recovery, since the estimate measures the library files as they lie on the drive
  // at this moment.
  if (auto refused = check_free_space(root, set, options, free_bytes))
    return failed_outcome(preflight(std::move(*refused)), recovered);

  // A failure here still returns directly. Once this has succeeded, every exit before the commit
  // has to go through aborted().
  auto begun = UsbSession::begin(std::move(session));
  if (!begun) return failed_outcome(begun.error(), recovered);
  UsbTransaction txn = std::move(begun).value();
  const fs::path stage_dir = txn.stage_dir;
  // The selection is moved away here, so nothing below may read the set's tracks or playlists.
  auto staged = stage_club_usb(stage_dir, root, drive.value(), std::move(set.tracks), std::move(set.playlists), options,
                               active_loops);
  if (!staged) return aborted(std::move(txn), staged.error(), std::move(recovered));
  txn_point(TxnPoint::staged, 0, stage_dir);
  ClubUsbExportReport report = std::move(staged->report);
  const StagedExportExpectations expectations = std::move(staged->expectations);
  const std::string unanalysed = std::move(staged->unanalysed);

  // Checks the staged databases while they are still apart from the live library, so a problem
  // costs only the staging folder. All problems are joined into one reason.
  if (auto problems = validate_staged_databases(stage_dir, root, expectations); !problems.empty())
    return aborted(std::move(txn),
                   {"staged export failed validation: " + joined(problems), false, UsbTransactionPhase::validation},
                   std::move(recovered));

  // Also runs before the commit, so a failed verification can still be undone by an abort. Only a
  // passing result is stored in the report.
  if (options.verify_after_export) {
    ClubUsbVerifyReport verified = verify_tree(VerifyRoots{stage_dir, &root}, options.target_profile);
    if (!verified.passed) {
      std::string message = "pre-commit USB verification failed: " + joined(verified.errors);
      // The verifier speaks of analysis files; say which tracks are the cause (their audio could
      // not be analysed at staging) and what mends them.
      if (!unanalysed.empty())
        message += "; analyse these tracks before exporting, they have no beat grid or sections: " + unanalysed;
      return aborted(std::move(txn), {std::move(message), false, UsbTransactionPhase::validation},
                     std::move(recovered));
    }
    report.verify_report = std::move(verified);
  }

  // The transaction is given up here, so aborted() is no longer an option. A failed commit reports
  // for itself whether a rollback was attempted and whether the drive is unchanged.
  auto committed = UsbTransaction::commit(std::move(txn), backup_keep_count, commit_free_bytes);
  ClubUsbExportOutcome out;
  if (!committed) {
    CommitFailure& c = committed.error();
    out = failed_outcome(c.failure, std::move(recovered));
    out.transaction.drive_unchanged = c.drive_unchanged;
    // Both conditions are needed: a rollback that left the drive changed, or a failure without a
    // rollback attempt, keeps the status set by failed_outcome().
    if (c.rollback_attempted && c.drive_unchanged) out.transaction.status = UsbTransactionStatus::rolled_back;
    out.transaction.transaction_id = c.transaction_id;
    out.transaction.backup_path = c.backup_path;
    out.transaction.backup_manifest_path = c.backup_manifest_path;
    out.transaction.warnings = std::move(c.warnings);
    return out;
  }
  CommitSuccess& s = committed.value();
  UsbTransactionResult& t = out.transaction;
  t.status = UsbTransactionStatus::committed;
  t.phase = UsbTransactionPhase::complete;
  // Set for every commit, whatever the count of installed files.
  t.drive_unchanged = false;
  t.reason.reset();
  t.transaction_id = s.transaction_id;
  t.backup_path = s.backup_path;
  t.backup_manifest_path = s.backup_manifest_path;
  t.backed_up_files = s.backed_up_files;
  t.backed_up_bytes = s.backed_up_bytes;
  t.installed_files = s.installed_files;
  t.replaced_files = s.replaced_files;
  t.unchanged_files = s.unchanged_files;
  t.pruned_backups = std::move(s.pruned_backups);
  t.recovered = std::move(recovered);
  // Copied rather than moved, because the same warnings are appended to the report below, after
  // those from staging.
  t.warnings = s.warnings;
  report.backup_path = s.backup_path;
  report.backup_manifest_path = s.backup_manifest_path;
  report.warnings.insert(report.warnings.end(), s.warnings.begin(), s.warnings.end());
  out.report = std::move(report);
  return out;
}

ClubUsbExportOutcome export_club_usb_transactional(const fs::path& root,
                                                   const std::vector<imports::ImportedTrack>& tracks,
                                                   const std::vector<imports::ImportedPlaylist>& playlists,
                                                   const ClubUsbExportOptions& options,
                                                   const UsbTransactionPolicy& policy) {
  return relative_outcome(root, run_export(root, tracks, playlists, options, policy.backup_keep_count, {}));
}

io::IoResult<ClubUsbExportReport> export_club_usb(const fs::path& root,
                                                  const std::vector<imports::ImportedTrack>& tracks,
                                                  const std::vector<imports::ImportedPlaylist>& playlists,
                                                  const ClubUsbExportOptions& options) {
  ClubUsbExportOutcome outcome = export_club_usb_transactional(root, tracks, playlists, options, UsbTransactionPolicy{});
  if (outcome.transaction.status == UsbTransactionStatus::committed && outcome.report)
    return std::move(*outcome.report);
  // Every kind of failure becomes the same I/O error code here; callers that need the phase, the
  // backup path or the recovered transactions have to use the transactional call.
  return io::IoError::os(std::make_error_code(std::errc::io_error), outcome.summary());
}

io::IoResult<CdjUsbExportReport> export_cdj_usb(const fs::path& root,
                                                const std::vector<imports::ImportedTrack>& tracks,
                                                const std::vector<imports::ImportedPlaylist>& playlists) {
  auto report = export_club_usb(root, tracks, playlists, ClubUsbExportOptions::cdj_usb());
  if (!report) return report.error();
  return CdjUsbExportReport::of(report.value());
}

}  // namespace kavrel::engine::club_usb
