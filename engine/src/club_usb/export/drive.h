#pragma once
// Drive inspection: which file system a folder on a USB drive lies on, where that volume is
// mounted, its size and free space, and whether stand-alone DJ players can be expected to read it,
// condensed into one verdict and at most one warning text.
//
// On Linux the facts come from the system itself, without a disk utility: the mount entry of the
// path's device in /proc/self/mountinfo (type and mount folder), statvfs (sizes, and the exFAT
// cluster size, which both exFAT drivers report as the block size; a FAT32 volume's own boot and
// FSInfo sectors where its driver reports no sizes) and libblkid (the real file
// system behind a FUSE mount, and the partition table of the whole disk).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "io/io_error.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

// Ordered as the verdict rules read them.
struct UsbFilesystemKind {
  enum class Tag { Fat32, ExFat, HfsPlus, Apfs, Ntfs, Ext4, Other };
  Tag tag = Tag::Other;
  std::string other;  // the lower-cased type name, for Other only

  static UsbFilesystemKind of(Tag t) { return {t, {}}; }
  static UsbFilesystemKind named(std::string name) { return {Tag::Other, std::move(name)}; }
  // A file-system type name, looked up after folding A..Z to lower case.
  static UsbFilesystemKind from_type_name(std::string_view name);
  friend bool operator==(const UsbFilesystemKind&, const UsbFilesystemKind&) = default;
};

enum class FsCompatibility { Recommended, SupportedWithWarning, Incompatible };

struct UsbDriveInfo {
  fs::path mount_path;
  std::string label;
  UsbFilesystemKind filesystem;
  FsCompatibility compatibility = FsCompatibility::Recommended;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::optional<std::string> warning;
  // Facts behind the verdict that the answers do not carry.
  std::optional<std::uint64_t> cluster_size;
  std::optional<std::string> partition_scheme;
};

// "fat32", "ex_fat", "hfs_plus", "apfs", "ntfs", "ext4", or {"other": name}.
nlohmann::json to_json_value(const UsbFilesystemKind& kind);
std::string_view to_text(FsCompatibility c) noexcept;
nlohmann::json to_json_value(FsCompatibility c);

std::pair<FsCompatibility, std::optional<std::string>> classify_filesystem(const UsbFilesystemKind& kind);
// Only FAT32, exFAT and HFS+ get a warning, for a GPT or an Apple partition map.
std::optional<std::string> partition_scheme_warning(std::string_view scheme, const UsbFilesystemKind& kind);

// The path may be the volume's mount folder or anything below it, existing or not (its nearest
// existing ancestor is inspected; "/" when nothing exists).
io::IoResult<UsbDriveInfo> inspect_usb_filesystem(const fs::path& path);

// The bytes available to unprivileged users on the drive holding `path` (found as above).
io::IoResult<std::uint64_t> drive_free_bytes(const fs::path& path);

// A FAT32 volume's size from its own boot sector, and its free space from the free-cluster count
// of its FSInfo sector (none where that count is unknown): the figures for a FAT32 mount whose
// driver reports no sizes. None when the image or device holds no FAT32 volume.
struct FatVolumeSizes {
  std::uint64_t total_bytes = 0;
  std::optional<std::uint64_t> free_bytes;
  std::uint64_t cluster_bytes = 0;
};
std::optional<FatVolumeSizes> read_fat32_sizes(const fs::path& volume);

}  // namespace kavrel::engine::club_usb
