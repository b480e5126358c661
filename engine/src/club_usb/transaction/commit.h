#pragma once
// The journaled install of a staged export onto the stick.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "club_usb/session.h"
#include "club_usb/transaction/plan.h"

namespace kavrel::engine::club_usb {

struct CommitSuccess {
  std::string transaction_id;
  std::vector<fs::path> pruned_backups;
  std::vector<std::string> warnings;
  std::optional<fs::path> backup_path;
  std::optional<fs::path> backup_manifest_path;
  std::uint64_t backed_up_files = 0;
  std::uint64_t backed_up_bytes = 0;
  std::uint64_t installed_files = 0;
  std::uint64_t replaced_files = 0;
  std::uint64_t unchanged_files = 0;
};

// The free space the commit asks for: the backup's bytes, a margin of a twentieth of them (at
// least 16 MiB) and 32 KiB per backed-up file, saturating instead of wrapping.
std::uint64_t space_needed_for_backup(std::uint64_t backup_bytes, std::uint64_t backup_files);

}  // namespace kavrel::engine::club_usb
