/*
 * Undoes an install by moving files between the live library, the staging folder and the
 * kept-files folder. Where a file lies is the record of progress: a staged file that is missing
 * means its step was installed, and a file set aside means the previous one has not returned.
 * roll_back first reverses the moves, then fills gaps from the backup, checks the result and
 * flushes it. Both of its callers delete the journal only after a verified report, because
 * deleting it ends the chance to try again.
 */
#include "club_usb/transaction/rollback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "club_usb/paths.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/retention.h"
#include "club_usb/transaction/verified_copy.h"

namespace kavrel::engine::club_usb {

namespace {

// A file that cannot be read counts as no match, so clear_library_path treats it as foreign and
// sets it aside.
bool matches(const fs::path& p, std::uint64_t size, std::string_view sha256) {
  if (!is_regular_no_follow(p)) return false;
  auto d = hash_file(p);
  return d && d.value().size == size && d.value().sha256 == sha256;
}

fs::path restore_temp(const TxnPaths& paths, std::string_view rel) {
  return rel_to_path(paths.stage_dir / ".restore", rel);
}

TxnFailure rollback_failure(std::string message) {
  return {std::move(message), false, UsbTransactionPhase::recovery};
}

}  // namespace

io::IoStatus remove_stage_dir(const fs::path& stage_dir) {
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    fs::remove_all(stage_dir, ec);
    if (!ec) break;
    // These two errors arise when something else adds or removes entries during the deletion, so
    // they are worth another try. Any other error ends the loop at once.
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::directory_not_empty)
      return io::IoError::os(ec, ec.message());
    struct stat st {};
    // If the folder itself has vanished in the meantime, the goal is reached and the error no
    // longer matters.
    if (::lstat(stage_dir.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return os_error(errno);
    }
    if (attempt == 8) return io::IoError::os(ec, ec.message());
  }
  ::rmdir(stage_dir.parent_path().c_str());  // only when empty
  return io::Ok{};
}

std::optional<std::string> discard_restore_temp(const TxnPaths& paths, std::string_view rel) {
  // A link among the parent folders could lead the unlink below to a file outside the staging
  // folder, so the parents are checked first.
  if (auto why = ensure_plain_ancestors(paths.root, paths.stage_dir, ".restore/" + std::string(rel))) return why;
  const fs::path t = restore_temp(paths, rel);
  const std::string x = backquoted(stick_relative_path(paths.root, t));
  struct stat st {};
  if (::lstat(t.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return "cannot inspect restore temporary " + x + ": " + os_error(errno).message;
  }
  if (!S_ISREG(st.st_mode)) return "restore temporary " + x + " is not a regular file";
  if (::unlink(t.c_str()) != 0) return "cannot remove restore temporary " + x + ": " + os_error(errno).message;
  return std::nullopt;
}

std::optional<TxnFailure> restore_from_backup(const TxnPaths& paths, const BackupManifestEntry& entry) {
  const std::string& p = entry.path;
  const fs::path& root = paths.root;
  if (auto why = ensure_plain_ancestors(root, root, p)) return rollback_failure(*why);
  if (auto why = ensure_plain_ancestors(root, root, std::string(kBackupDirName) + "/" + paths.transaction_id + "/" + p))
    return rollback_failure(*why);
  if (auto why = discard_restore_temp(paths, p)) return rollback_failure(*why);

  // Each failure from here on also clears the temporary, and a problem with that is added to the
  // text without hiding the first cause.
  auto fail = [&](std::string text) {
    if (auto more = discard_restore_temp(paths, p)) text += "; " + *more;
    return rollback_failure(std::move(text));
  };
  const fs::path source = rel_to_path(paths.backup_dir, p);
  const fs::path temp = restore_temp(paths, p);
  if (!is_regular_no_follow(source)) return fail("backup copy of " + backquoted(p) + " is not a regular file");
  auto digest = hash_file(source);
  if (!digest) return fail("backup copy of " + backquoted(p) + " is unreadable: " + digest.error().message);
  // The backup copy is hashed before anything is written, so a damaged one never reaches the
  // library.
  if (digest.value().size != entry.size || digest.value().sha256 != entry.sha256)
    return fail("backup copy of " + backquoted(p) + " does not match its manifest entry");
  auto copied = copy_file_verified(root, source, temp, TxnPoint::restore_copied);
  if (!copied) return fail("cannot restore " + backquoted(p) + " from the backup: " + copied.error().message);
  // The digest of the copy is held against the manifest as well, since the source could have
  // changed after it was hashed.
  if (copied.value().size != entry.size || copied.value().sha256 != entry.sha256)
    return fail("restored " + backquoted(p) + " does not match its manifest entry");
  // The data must be flushed before the rename; otherwise a power loss could leave the live name
  // pointing at contents that were never written.
  if (auto synced = durable_barrier(temp); !synced)
    return fail("cannot make restored " + backquoted(p) + " durable: " + synced.error().message);
  // roll_back asks for a restore only after it found the live path empty or cleared it, and this
  // rename relies on that.
  if (auto moved = rename_no_replace(root, temp, rel_to_path(root, p)); !moved)
    return fail("cannot install restored " + backquoted(p) + ": " + moved.error().message);
  return std::nullopt;
}

bool clear_library_path(const TxnPaths& paths, const JournalStep& step, RollbackReport& report) {
  const fs::path& root = paths.root;
  const fs::path live = rel_to_path(root, step.live_rel);
  if (!exists_no_follow(live)) return true;
  const fs::path staged = rel_to_path(paths.stage_dir, step.rel);
  // The live file counts as the installed one only if the step installs, its staged file is gone,
  // and size and hash both agree. Moving it back into the staging folder also resets the sign of
  // progress, so a second run sees this step as not installed.
  if (!exists_no_follow(staged) && step.install && matches(live, step.staged_size, step.staged_sha256)) {
    if (auto moved = rename_no_replace(root, live, staged); !moved) {
      report.notes.push_back("rollback could not take the new " + backquoted(step.rel) + " out of the library: " +
                             moved.error().message);
      return false;
    }
    return true;
  }

  // Someone else wrote it: keep it aside, never delete it.
  const std::string base = std::string(kRecoveredDirName) + "/" + paths.transaction_id + "/" + step.live_rel;
  std::optional<std::string> reason = ensure_plain_ancestors(root, root, base);
  fs::path kept;
  if (!reason) {
    // The first free name wins. For "a.mp3" the candidates are "a.mp3", "a.mp3.2", "a.mp3.3" and
    // so on up to "a.mp3.10000", so files kept by earlier runs are not overwritten.
    for (int n = 1; n <= 10000 && kept.empty(); ++n) {
      const fs::path candidate = rel_to_path(root, n == 1 ? base : base + "." + std::to_string(n));
      if (!exists_no_follow(candidate)) kept = candidate;
    }
    if (kept.empty()) reason = "no free name left below " + backquoted(base);
  }
  if (!reason) {
    if (auto moved = rename_no_replace(root, live, kept); !moved) reason = moved.error().message;
  }
  if (reason) {
    report.notes.push_back(backquoted(step.live_rel) + " is not the file the export installed and could not be kept aside (" +
                           *reason + "); it was left where it is");
    // False tells the caller that the path is still occupied and the previous file must not be put
    // there yet.
    return false;
  }
  report.notes.push_back(backquoted(step.live_rel) +
                         " on the drive is not the file the export installed (another program wrote it); it was "
                         "not deleted but kept as " +
                         backquoted(stick_relative_path(root, kept)));
  report.preserved_files.push_back(kept);
  return true;
}

RollbackReport roll_back(const TxnPaths& paths, const Journal& journal) {
  RollbackReport report;
  const fs::path& root = paths.root;
  const auto& steps = journal.steps;
  // Indices of the steps whose previous file came back by rename. That is the original file
  // itself, so the backup pass skips them.
  std::set<std::size_t> moved_back;

  // Undoes the last step first. The index is unsigned and is lowered after the test, so three
  // steps give 2, 1, 0 and an empty journal gives none.
  for (std::size_t i = steps.size(); i-- > 0;) {
    const JournalStep& s = steps[i];
    std::optional<std::string> why = ensure_plain_ancestors(root, root, s.rel);
    if (!why) why = ensure_plain_ancestors(root, root, s.live_rel);
    if (why) {
      report.notes.push_back("rollback skipped " + backquoted(s.rel) + ": " + *why);
      report.restore_verified = false;
      continue;
    }
    if (s.displaces) {
      const fs::path aside = paths.aside(s.rel);
      // With nothing set aside, the previous file was either not moved yet or is back already, so
      // the live path is left alone. If clearing fails, the file stays aside and the next pass
      // marks the rollback unverified.
      if (!exists_no_follow(aside) || !clear_library_path(paths, s, report)) continue;
      // A failed move is only noted here; the file is then still aside, and the next pass
      // withdraws restore_verified for it.
      if (auto moved = rename_no_replace(root, aside, rel_to_path(root, s.live_rel)); !moved)
        report.notes.push_back("rollback could not move the previous " + backquoted(s.live_rel) + " back: " +
                               moved.error().message);
      else
        moved_back.insert(i);
    } else if (s.install && !exists_no_follow(rel_to_path(paths.stage_dir, s.rel))) {
      (void)clear_library_path(paths, s, report);
    }
  }

  std::optional<BackupManifest> manifest;
  if (journal.has_backup) {
    auto loaded = load_manifest(root, paths.backup_dir / "MANIFEST.json");
    if (loaded) {
      manifest = std::move(loaded).value();
    } else {
      report.notes.push_back(loaded.error());
      // A backup the journal promises but that cannot be loaded spoils the proof even if each file
      // came back by rename. The journal is then kept.
      report.restore_verified = false;
    }
  }

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const JournalStep& s = steps[i];
    if (!s.displaces) continue;
    if (exists_no_follow(paths.aside(s.rel))) {
      report.notes.push_back("the previous " + backquoted(s.live_rel) + " is still in the staging directory");
      report.restore_verified = false;
      continue;
    }
    if (moved_back.count(i)) continue;
    const BackupManifestEntry* entry = nullptr;
    if (manifest) {
      // The exact path is preferred, and only without one is a path accepted that differs in ASCII
      // case, such as "contents/a.mp3" for "Contents/A.mp3".
      for (const auto& f : manifest->files)
        if (f.path == s.live_rel) {
          entry = &f;
          break;
        }
      if (!entry)
        for (const auto& f : manifest->files)
          if (ascii_lower(f.path) == ascii_lower(s.live_rel)) {
            entry = &f;
            break;
          }
    }
    // Looked up again after the first pass, which may have returned the new file to the staging
    // folder. True here means that the new file is not back there.
    const bool installed = s.install && !exists_no_follow(rel_to_path(paths.stage_dir, s.rel));
    const fs::path live = rel_to_path(root, s.live_rel);
    bool restore = false;
    if (!exists_no_follow(live)) {
      if (entry) {
        restore = true;
      } else {
        report.notes.push_back("the previous " + backquoted(s.live_rel) + " is missing and the backup holds no copy of it");
        report.restore_verified = false;
      }
    } else if (installed) {
      // A live file that matches the backup entry falls through without action. This is how a
      // rerun accepts a file that an earlier run had already restored.
      if (!entry) {
        report.notes.push_back("the previous " + backquoted(s.live_rel) + " is lost and the backup holds no copy of it");
        report.restore_verified = false;
      } else if (!matches(live, entry->size, entry->sha256)) {
        if (clear_library_path(paths, s, report))
          restore = true;
        else
          report.restore_verified = false;
      }
    } else if (entry && !matches(live, entry->size, entry->sha256)) {
      // The staged file is still in place, so the difference did not come from this install. It is
      // noted but does not count against the rollback.
      report.notes.push_back(backquoted(s.live_rel) +
                             " differs from its backup copy; the export had not replaced it, so it was left as it is");
    }
    // restore is set only where entry was found, so the pointer is not null here.
    if (restore) {
      if (auto failed = restore_from_backup(paths, *entry)) {
        report.notes.push_back(failed->message);
        report.restore_verified = false;
      }
    }
  }

  // Steps that added a file with no predecessor have nothing to restore. They are checked for
  // absence instead, which also catches the result of clear_library_path that the first pass
  // ignored.
  for (const JournalStep& s : steps) {
    if (!s.install || s.displaces) continue;
    if (exists_no_follow(rel_to_path(root, s.rel)) && !exists_no_follow(rel_to_path(paths.stage_dir, s.rel))) {
      report.notes.push_back(backquoted(s.rel) + " did not exist before the export and is still on the drive");
      report.restore_verified = false;
    }
  }

  // The list is ascending, so "Contents" stands before "Contents/New"; going backwards removes the
  // inner folder first. rmdir refuses a folder that is not empty, so one that still holds files
  // stays.
  for (auto it = journal.created_dirs.rbegin(); it != journal.created_dirs.rend(); ++it)
    ::rmdir(rel_to_path(root, *it).c_str());

  // Reads the kept-files folder of this transaction again, so files set aside by an earlier,
  // interrupted rollback are reported too. Those from this run then appear twice, which the sort
  // and unique below undo.
  const fs::path kept_dir = root / kRecoveredDirName / paths.transaction_id;
  struct stat kst {};
  if (::lstat(kept_dir.c_str(), &kst) == 0 && S_ISDIR(kst.st_mode)) {
    FileList files;
    std::vector<fs::path> others;
    if (walk_regular_files(kept_dir, kept_dir, files, others)) {
      for (const auto& f : files)
        if (!is_apple_companion_rel(f.rel)) report.preserved_files.push_back(rel_to_path(kept_dir, f.rel));
    }
  }
  std::sort(report.preserved_files.begin(), report.preserved_files.end());
  report.preserved_files.erase(std::unique(report.preserved_files.begin(), report.preserved_files.end()),
                               report.preserved_files.end());

  if (report.restore_verified) {
    std::set<fs::path> folders;
    // Climbs from a path to the root, root included: for "Contents/A/x.mp3" it adds "Contents/A",
    // "Contents" and the root.
    auto add_parents = [&](fs::path p) {
      while (p.has_parent_path() && p != root && p.parent_path() != p) {
        p = p.parent_path();
        folders.insert(p);
        if (p == root) break;
      }
    };
    const fs::path journal_path = paths.stage_dir / "JOURNAL";
    add_parents(journal_path);
    for (const JournalStep& s : steps) {
      add_parents(rel_to_path(root, s.rel));
      add_parents(rel_to_path(root, s.live_rel));
      add_parents(rel_to_path(paths.stage_dir, s.rel));
      add_parents(paths.aside(s.rel));
      add_parents(restore_temp(paths, s.live_rel));
    }
    for (const auto& d : journal.created_dirs) add_parents(rel_to_path(root, d));
    for (const auto& f : report.preserved_files) add_parents(f);
    // A parent sorts before its children, so the reverse order syncs the deepest folders first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) sync_dir_best_effort(*it);
    // The journal file serves as the target of the final flush. If that fails, the proof is
    // withdrawn and the callers keep the journal for another run.
    if (auto flushed = durable_barrier(journal_path); !flushed) {
      report.notes.push_back("cannot make the rollback durable: " + flushed.error().message);
      report.restore_verified = false;
    }
  }
  return report;
}

// Runs no roll_back, so it must not be used once files have been moved: displaced originals would
// be deleted with the staging folder.
std::vector<std::string> UsbTransaction::abort(UsbTransaction txn) {
  std::vector<std::string> warnings;
  if (auto removed = remove_stage_dir(txn.stage_dir); !removed)
    warnings.push_back("could not remove staging directory " + backquoted(stick_relative_path(txn.root, txn.stage_dir)) + ": " +
                       removed.error().message);
  // Comes after the staging folder is gone, because rmdir removes the root only when it is empty.
  if (txn.root_created) ::rmdir(txn.root.c_str());
  return warnings;
}

CommitFailure UsbTransaction::fail_after_journal(UsbTransaction txn, const TxnPaths& paths, const Journal& journal,
                                                 TxnFailure failure) {
  CommitFailure out;
  // The error that broke the install remains the reported failure; whatever goes wrong during the
  // rollback is added as warnings.
  out.failure = std::move(failure);
  out.transaction_id = txn.transaction_id;
  if (journal.has_backup) {
    out.backup_path = paths.backup_dir;
    out.backup_manifest_path = paths.backup_dir / "MANIFEST.json";
  }
  RollbackReport report = roll_back(paths, journal);
  out.warnings = std::move(report.notes);
  const fs::path journal_path = paths.stage_dir / "JOURNAL";
  if (report.restore_verified) {
    if (::unlink(journal_path.c_str()) != 0 && errno != ENOENT)
      out.warnings.push_back("could not remove the journal: " + os_error(errno).message);
    // Asks the disk whether the journal is gone instead of relying on the unlink result. While it
    // exists the staging folder must stay whole, since its files tell the next recovery how far
    // each step got.
    if (!exists_no_follow(journal_path)) {
      sync_dir_best_effort(paths.stage_dir);
      if (auto removed = remove_stage_dir(paths.stage_dir); !removed)
        out.warnings.push_back("could not remove staging directory " +
                               backquoted(stick_relative_path(paths.root, paths.stage_dir)) + ": " + removed.error().message);
    }
  } else {
    out.warnings.push_back("the rollback could not be proven complete; the journal " +
                           backquoted(stick_relative_path(paths.root, journal_path)) + " and the backup " +
                           backquoted(stick_relative_path(paths.root, paths.backup_dir)) + " were kept for the next recovery");
  }
  out.rollback_attempted = true;
  // Rests on the rollback alone; a journal or staging folder that could not be deleted afterwards
  // gives a warning and does not change this.
  out.drive_unchanged = report.restore_verified;
  return out;
}

}  // namespace kavrel::engine::club_usb
