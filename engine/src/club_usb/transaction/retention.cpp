/*
 * Reads backup manifests and thins out the backup folders on the stick. Pruning first sorts the
 * folders into complete ones, which become candidates, and incomplete ones, which are removed
 * during the listing. It then walks the candidates from newest to oldest and deletes those that
 * are surplus or repeat the one kept before. Problems become warnings, so one bad folder does not
 * stop the rest.
 */
#include "club_usb/transaction/retention.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "club_usb/paths.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/session.h"
#include "club_usb/stick_files.h"
#include "contracts/text_util.h"

namespace kavrel::engine::club_usb {

namespace {

struct Candidate {
  TransactionIdParts id;
  std::string name;
  fs::path dir;
  std::vector<BackupManifestEntry> files;
};

// Compares element by element, so both lists must already be sorted by path, as prune_backups does
// before it stores them.
bool same_files(const std::vector<BackupManifestEntry>& a, const std::vector<BackupManifestEntry>& b) {
  return a == b;
}

}  // namespace

contracts::Expected<BackupManifest, std::string> load_manifest(const fs::path& root, const fs::path& manifest_path) {
  const std::string x = "`" + stick_relative_path(root, manifest_path) + "`";
  auto bytes = read_control_file(root, manifest_path);
  if (!bytes) return contracts::unexpected("cannot read backup manifest " + x + ": " + bytes.error().message);
  auto manifest = read_backup_manifest(bytes.value());
  if (!manifest) return contracts::unexpected("backup manifest " + x + " is corrupt: " + manifest.error().text());
  // Restores join these paths to the root and to the backup folder, so one bad path rejects the
  // whole manifest.
  for (const auto& f : manifest->files)
    if (!is_safe_rel(f.path)) return contracts::unexpected("backup manifest " + x + " holds an unsafe path `" + f.path + "`");
  return std::move(manifest).value();
}

PruneOutcome prune_backups(const fs::path& root, std::uint32_t keep_count, std::string_view current_id) {
  PruneOutcome out;
  const fs::path parent = root / kBackupDirName;
  if (!is_dir_no_follow(parent)) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.c_str()), &::closedir);
  if (!dir) return out;

  auto remove_tree = [&](const fs::path& p, std::string_view what) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec)
      out.warnings.push_back(std::string(what) + " `" + stick_relative_path(root, p) + "`: " + ec.message());
    else
      out.removed.push_back(p);
  };

  std::vector<Candidate> candidates;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name(e->d_name);
    if (name == "." || name == ".." || !contracts::is_valid_utf8(name)) continue;
    auto id = parse_transaction_id(name);
    const fs::path folder = parent / name;
    if (!id || !is_dir_no_follow(folder)) continue;
    const fs::path manifest = folder / "MANIFEST.json";
    if (exists_no_follow(manifest)) {
      auto loaded = load_manifest(root, manifest);
      if (!loaded) {
        // A backup whose manifest cannot be used is neither deleted nor counted towards the number
        // to keep.
        out.warnings.push_back(loaded.error());
        continue;
      }
      auto files = std::move(loaded->files);
      std::sort(files.begin(), files.end(),
                [](const BackupManifestEntry& a, const BackupManifestEntry& b) { return a.path < b.path; });
      candidates.push_back({std::move(*id), name, folder, std::move(files)});
    } else if (name != current_id) {
      // The current transaction's folder is spared even when it has no manifest.
      remove_tree(folder, "could not remove incomplete backup");
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.id.stamp != b.id.stamp) return a.id.stamp > b.id.stamp;
    return a.id.number > b.id.number;
  });
  const std::size_t keep = std::max<std::uint32_t>(keep_count, 1);
  std::size_t retained = 0;
  const Candidate* last_kept = nullptr;
  for (const Candidate& c : candidates) {
    const bool current = c.name == current_id;
    // Only the last kept backup is compared. With keep 2 and backups A, B, C, D from newest to
    // oldest, where B lists the same files as A, the walk keeps A, drops B, keeps C and drops D.
    // If D were the current one it would stay as a third.
    const bool duplicate = last_kept && same_files(c.files, last_kept->files);
    if (current || (retained < keep && !duplicate)) {
      ++retained;
      last_kept = &c;
      continue;
    }
    remove_tree(c.dir, "could not prune old backup");
  }
  std::sort(out.removed.begin(), out.removed.end());
  return out;
}

}  // namespace kavrel::engine::club_usb
