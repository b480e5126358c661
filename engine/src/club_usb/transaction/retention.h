#pragma once
// Safety backups on the stick: reading a backup's manifest, and pruning old backups after a commit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "club_usb/txn_records.h"
#include "contracts/expected.h"

namespace kavrel::engine::club_usb {

// Reads and checks a "MANIFEST.json"; the failure text names it relative to the root.
contracts::Expected<BackupManifest, std::string> load_manifest(const fs::path& root, const fs::path& manifest_path);

struct PruneOutcome {
  std::vector<fs::path> removed;  // sorted by path
  std::vector<std::string> warnings;
};

// Removes incomplete backups of other transactions and keeps the newest distinct complete ones,
// `keep_count` of them (0 counts as 1), always with the backup of `current_id`. Never fails.
PruneOutcome prune_backups(const fs::path& root, std::uint32_t keep_count, std::string_view current_id);

}  // namespace kavrel::engine::club_usb
