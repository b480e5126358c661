/*
 * Works out what a commit will do, without changing the stick. plan() walks the staging folder,
 * compares the files to be installed with what stands at their target, and turns the differences
 * into journal steps sorted by install class. It then gathers the files to back up: the protected
 * databases plus whatever the steps displace. Because a stick may hold a name in another letter
 * case than the export uses, stored_path() and live_relative_path() find the spelling on the
 * drive, which the steps carry next to the staged one. Any doubt about a path or a file ends in a
 * refusal, while nothing has been moved yet.
 */
#include "club_usb/transaction/plan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "club_usb/paths.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/session.h"
#include "club_usb/transaction/test_hook.h"

namespace kavrel::engine::club_usb {

namespace {

TxnFailure refusal(std::string message) { return {std::move(message), false, UsbTransactionPhase::validation}; }
TxnFailure refusal(std::string_view context, const io::IoError& e) {
  return TxnFailure::io(UsbTransactionPhase::validation, context, e);
}

// Empty segments are dropped, so "a//b" gives "a" and "b", and an empty path gives an empty list.
std::vector<std::string> split_rel(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    if (end > pos) out.emplace_back(rel.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Does not follow links and leaves errno as lstat set it, which plan() reads after a failure.
bool lstat_ok(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

}  // namespace

// Adds up the sizes seen while planning; the commit bases its free-space check on this sum.
std::uint64_t CommitPlan::backup_bytes() const {
  std::uint64_t total = 0;
  for (const auto& f : displaced) total += f.size;
  return total;
}

// Lower classes are installed first: audio under "Contents" is 0, the files matched below are 2,
// everything else is 1. "PIONEER/rekordbox/export.pdb" and "PIONEER/x.dat" give 2, but
// "PIONEER/USBANLZ/x.dat" gives 1, as its second segment is not one of the listed folders. Letter
// case does not matter.
int install_order_class(std::string_view rel) {
  const std::vector<std::string> seg = split_rel(ascii_lower(rel));
  const std::string first = seg.empty() ? std::string(rel) : seg.front();
  if (first == "contents") return 0;
  if (seg.size() == 2 && (seg[0] == "pioneer" || seg[0] == "engine library")) return 2;
  if (seg.size() >= 3 && seg[0] == "pioneer" && (seg[1] == "rekordbox" || seg[1] == "onelibrary")) return 2;
  if (seg.size() >= 3 && seg[0] == "engine library" && seg[1] == "database2") return 2;
  return 1;
}

// Follows the path down one folder at a time, reading each for the name as it is stored. With
// "PIONEER" on the drive, "pioneer/a.dat" resolves to "PIONEER/a.dat". Gives nothing when a
// segment is missing or a folder cannot be read.
std::optional<fs::path> stored_path(const fs::path& canonical_root, std::string_view rel) {
  fs::path current = canonical_root;
  for (const std::string& name : split_rel(rel)) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(current.c_str()), &::closedir);
    if (!dir) return std::nullopt;
    std::optional<std::string> exact, folded;
    const std::string lower = ascii_lower(name);
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view entry(e->d_name);
      // An exact name beats one that differs in case, so the search goes on after a
      // case-insensitive match and stops only here.
      if (entry == name) {
        exact = name;
        break;
      }
      // Copied into a string because the entry's buffer may be overwritten by the next readdir.
      if (!folded && ascii_lower(entry) == lower) folded = std::string(entry);
    }
    if (!exact && !folded) return std::nullopt;
    current /= exact ? *exact : *folded;
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(current, ec);  // a link anywhere is followed to its target
  if (ec) return std::nullopt;
  return resolved;
}

std::string live_relative_path(const fs::path& canonical_root, std::string_view rel) {
  // Falls back to the given spelling when the file is not found, or when a link led to a target
  // outside the root.
  if (auto stored = stored_path(canonical_root, rel))
    if (auto live = path_to_rel(canonical_root, *stored)) return *live;
  return std::string(rel);
}

contracts::Expected<CommitPlan, TxnFailure> UsbTransaction::plan(const TxnPaths& paths) const {
  const fs::path& stage = paths.stage_dir;
  FileList staged;
  std::vector<fs::path> others;
  if (auto walked = walk_regular_files(stage, stage, staged, others); !walked)
    return contracts::unexpected(refusal("cannot read the staging directory", walked.error()));
  if (!others.empty())
    return contracts::unexpected(
        refusal("staging directory holds an unsupported entry " + backquoted(stick_relative_path(root, others.front()))));

  // The transaction's own journal names, the ".displaced" folder and system metadata are not part
  // of the export. They are dropped after the check above, so a link or pipe inside them still
  // stops the plan.
  std::erase_if(staged, [](const FileEntry& f) {
    if (f.rel == "JOURNAL" || f.rel == "JOURNAL.tmp") return true;
    const std::string first = f.rel.substr(0, f.rel.find('/'));
    return ascii_lower(first) == ".displaced" || is_os_metadata_rel(f.rel);
  });

  std::error_code ec;
  // stored_path() returns canonical paths, so they can be made relative only to a root that is
  // canonical too.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return contracts::unexpected(refusal("cannot resolve the drive path", io::IoError::os(ec)));

  std::set<std::string> staged_names;
  for (const auto& f : staged) staged_names.insert(ascii_lower(f.rel));

  struct ClassedStep {
    int order;
    JournalStep step;
  };
  std::vector<ClassedStep> steps;
  std::set<std::string> created;
  CommitPlan plan;

  for (const FileEntry& f : staged) {
    const std::string& rel = f.rel;
    if (!is_safe_rel(rel)) return contracts::unexpected(refusal("staged path " + backquoted(rel) + " is not a plain relative path"));
    if (auto why = ensure_plain_ancestors(root, root, rel))
      return contracts::unexpected(refusal("cannot place " + backquoted(rel) + ": " + *why));
    auto digest = hash_file(rel_to_path(stage, rel));
    if (!digest) return contracts::unexpected(refusal("cannot read the staged " + backquoted(rel), digest.error()));
    if (digest.value().size != f.size)
      return contracts::unexpected(refusal("the staged " + backquoted(rel) + " changed size while it was being read"));
    const int order = install_order_class(rel);

    const fs::path target = rel_to_path(root, rel);
    struct stat st {};
    if (lstat_ok(target, st)) {
      if (!S_ISREG(st.st_mode))
        return contracts::unexpected(
            refusal(backquoted(rel) + " on the drive is not a regular file; the export cannot put its file there"));
      // Tested before the contents are compared, so even an identical audio file already at the
      // target is refused.
      if (order == 0)
        return contracts::unexpected(refusal("refusing to replace the existing audio file " + backquoted(rel) +
                                             ": audio on the drive is never moved or deleted"));
      // A different size proves a difference without reading the live file. When size and digest
      // both match there is no step at all, and a database that stays also keeps its companions.
      if (static_cast<std::uint64_t>(st.st_size) == f.size) {
        auto live = hash_file(target);
        if (!live) return contracts::unexpected(refusal("cannot compare " + backquoted(rel), live.error()));
        if (live.value().sha256 == digest.value().sha256) {
          ++plan.unchanged;
          continue;
        }
      }
      const std::string live_rel = live_relative_path(canonical_root, rel);
      if (ascii_lower(rel).ends_with(".db")) {
        // SQLite looks for these names beside the database, and those left by the old file do not
        // belong to the new one. For "m.db" they are "m.db-journal", "m.db-wal" and "m.db-shm".
        // One that is staged itself is skipped, because it gets its own step.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
          const std::string companion = rel + suffix;
          if (staged_names.count(ascii_lower(companion))) continue;
          struct stat cst {};
          if (!lstat_ok(rel_to_path(root, companion), cst) || !S_ISREG(cst.st_mode)) continue;
          steps.push_back({order, {companion, live_relative_path(canonical_root, companion), false, true, 0, ""}});
        }
      }
      steps.push_back({order, {rel, live_rel, true, true, f.size, digest.value().sha256}});
      continue;
    }
    // Saved at once, since later calls may overwrite errno. Only ENOENT means that the place is
    // free; any other error is refused, not taken for absence.
    const int err = errno;
    if (err != ENOENT)
      return contracts::unexpected(
          refusal("cannot inspect " + backquoted(stick_relative_path(root, target)), os_error(err)));
    std::string ancestor;
    const auto segments = split_rel(rel);
    // Notes the folders that the install will have to create, leaving out the last segment, which
    // is the file. For "A/B/c.dat" with only "A" present, "A/B" is recorded. The set removes
    // repeats and sorts a parent before its children.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      ancestor += (i ? "/" : "") + segments[i];
      struct stat ast {};
      if (!lstat_ok(rel_to_path(root, ancestor), ast)) created.insert(ancestor);
    }
    steps.push_back({order, {rel, rel, true, false, f.size, digest.value().sha256}});
  }

  // Must be stable: the companions of a database were added just before it and have to be moved
  // away before the new file arrives.
  std::stable_sort(steps.begin(), steps.end(), [](const ClassedStep& a, const ClassedStep& b) { return a.order < b.order; });
  for (auto& s : steps) plan.steps.push_back(std::move(s.step));

  // These databases are backed up even when no step touches them.
  auto databases = protected_database_files(root);
  if (!databases) return contracts::unexpected(refusal("cannot list the library databases", databases.error()));
  // One entry per file on the stick, whatever letter case names it; the first entry wins.
  std::map<std::string, FileEntry> backup;
  auto add = [&](FileEntry entry) {
    // The key is the resolved path on the drive, so two spellings of one file meet in one entry
    // and the file is copied and counted once. Databases are added first, so their spelling is the
    // one kept.
    const auto stored = stored_path(canonical_root, entry.rel);
    backup.try_emplace(stored ? stored->string() : entry.rel, std::move(entry));
  };
  for (auto& db : databases.value()) add(std::move(db));
  for (const JournalStep& s : plan.steps) {
    if (!s.displaces) continue;
    struct stat st {};
    add({s.live_rel, lstat_ok(rel_to_path(root, s.live_rel), st) ? static_cast<std::uint64_t>(st.st_size) : 0});
  }
  for (auto& [key, entry] : backup) plan.displaced.push_back(std::move(entry));
  // The map is ordered by resolved path; sorting again by relative path fixes the order of the
  // copies and of the manifest entries.
  std::sort(plan.displaced.begin(), plan.displaced.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.rel != b.rel ? a.rel < b.rel : a.size < b.size;
  });
  plan.created_dirs.assign(created.begin(), created.end());
  txn_point(TxnPoint::planned);
  return plan;
}

}  // namespace kavrel::engine::club_usb
