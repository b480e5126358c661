#pragma once
// The install plan of a commit: what the staged tree does to the stick as it stands now.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "club_usb/stick_files.h"
#include "club_usb/txn_records.h"

namespace kavrel::engine::club_usb {

struct CommitPlan {
  std::vector<JournalStep> steps;         // install order
  std::vector<std::string> created_dirs;  // ascending, no repeats
  FileList displaced;                     // the backup list, by path then size
  std::uint64_t unchanged = 0;

  std::uint64_t backup_bytes() const;
};

// 0: audio under "Contents"; 2: device databases and player settings; 1: everything else.
int install_order_class(std::string_view rel);

// The path below `canonical_root` as the stick stores it: each name taken from its folder's
// listing (the exact name, else the first equal to it ignoring ASCII case), links resolved.
// Nothing when a name is missing or the result leaves the root. (Linux keeps the letters a path is
// given in, where macOS canonicalisation answers the stored ones.)
std::optional<fs::path> stored_path(const fs::path& canonical_root, std::string_view rel);

// `rel` in the letter case the stick stores it; `rel` itself when it cannot be resolved.
std::string live_relative_path(const fs::path& canonical_root, std::string_view rel);

}  // namespace kavrel::engine::club_usb
