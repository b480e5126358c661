#include "club_usb/export/drive.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "contracts/text_util.h"

namespace kavrel::engine::club_usb {

namespace {

using Tag = UsbFilesystemKind::Tag;

constexpr std::string_view kExFatText =
    "exFAT needs compatible firmware on CDJ-3000, Opus-Quad, XDJ-AZ, XDJ-RX3, and Denon Engine DJ; legacy "
    "CDJ-2000NXS2 requires FAT32 or HFS+.";
constexpr std::string_view kClusterText =
    "Unusual or unknown exFAT cluster size. Test on the venue's player and firmware. ";

std::string unreadable_text(std::string_view name) {
  return std::string(name) +
         " is unreadable on standalone CDJ-3000, XDJ-AZ, Opus-Quad, and Denon Engine DJ players; format the USB drive "
         "as FAT32 or exFAT.";
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The given path, else its nearest existing ancestor, else "/".
fs::path examined_path(const fs::path& start) {
  fs::path p = start;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    const fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return "/";
    p = parent;
  }
  return p;
}

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;
  std::string fstype;
  std::string source;
};

// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string unescape_octal(std::string_view s) {
  std::string out;
  const auto digit = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && digit(s[i + 1]) && digit(s[i + 2]) && digit(s[i + 3])) {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<MountEntry> read_mountinfo() {
  std::vector<MountEntry> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string_view> f;
    std::string_view rest(line);
    while (!rest.empty()) {
      const auto sp = rest.find(' ');
      f.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    MountEntry e;
    const auto colon = f[2].find(':');
    if (colon == std::string_view::npos) continue;
    try {
      e.major = static_cast<unsigned>(std::stoul(std::string(f[2].substr(0, colon))));
      e.minor = static_cast<unsigned>(std::stoul(std::string(f[2].substr(colon + 1))));
    } catch (...) {
      continue;
    }
    e.mount_point = unescape_octal(f[4]);
    e.fstype = unescape_octal(f[dash + 1]);
    e.source = unescape_octal(f[dash + 2]);
    out.push_back(std::move(e));
  }
  return out;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// The mount entry of the volume holding `path`: among the mounts whose folder contains the path,
// the innermost one of the path's device (the innermost of all when none carries that device, as
// for btrfs subvolumes); later entries hide earlier ones on the same folder.
std::optional<MountEntry> mount_entry_of(const fs::path& path, dev_t dev) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) canonical = path.lexically_normal();
  std::optional<MountEntry> by_dev;
  std::optional<MountEntry> any;
  for (auto& e : read_mountinfo()) {
    if (!starts_with_components(canonical, e.mount_point)) continue;
    const auto better = [&](const std::optional<MountEntry>& cur) {
      return !cur || e.mount_point.size() >= cur->mount_point.size();
    };
    if (e.major == major(dev) && e.minor == minor(dev) && better(by_dev)) by_dev = e;
    if (better(any)) any = e;
  }
  return by_dev ? by_dev : any;
}

struct ProbeDeleter {
  void operator()(blkid_probe p) const noexcept { blkid_free_probe(p); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

// One value of a safe probe of the file or device: the file system "TYPE" or the partition table
// "PTTYPE".
std::optional<std::string> probe_value(const std::string& source, bool partitions) {
  if (source.empty() || source.front() != '/') return std::nullopt;
  Probe pr(blkid_new_probe_from_filename(source.c_str()));
  if (!pr) return std::nullopt;
  blkid_probe_enable_superblocks(pr.get(), partitions ? 0 : 1);
  if (!partitions) blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_TYPE);
  blkid_probe_enable_partitions(pr.get(), partitions ? 1 : 0);
  if (blkid_do_safeprobe(pr.get()) != 0) return std::nullopt;
  const char* value = nullptr;
  if (blkid_probe_lookup_value(pr.get(), partitions ? "PTTYPE" : "TYPE", &value, nullptr) != 0 || !value)
    return std::nullopt;
  return std::string(value);
}

// The FUSE subtype names of the usual drivers, as the file-system names they stand for.
std::string fuse_subtype_name(std::string_view subtype) {
  if (subtype == "exfat-fuse") return "exfat";
  if (subtype == "fusefat") return "vfat";
  return std::string(subtype);
}

std::string type_name_of(const MountEntry& e) {
  const std::string type = ascii_lower(e.fstype);
  const bool fuse = type == "fuseblk" || type == "fuse" || type.rfind("fuse.", 0) == 0 || type.rfind("fuseblk.", 0) == 0;
  if (!fuse) return type;
  if (auto probed = probe_value(e.source, false)) return ascii_lower(*probed);
  const auto dot = type.find('.');
  return dot == std::string::npos ? type : fuse_subtype_name(type.substr(dot + 1));
}

// The whole disk behind a mount source: the disk of a partition device, the device or image file
// itself otherwise.
std::optional<std::string> whole_disk_of(const std::string& source) {
  if (source.empty() || source.front() != '/') return std::nullopt;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return source;
  if (!S_ISBLK(st.st_mode)) return std::nullopt;
  std::array<char, 256> name{};
  dev_t disk = 0;
  if (blkid_devno_to_wholedisk(st.st_rdev, name.data(), name.size(), &disk) != 0) return source;
  return "/dev/" + std::string(name.data());
}

// blkid's table names as the scheme names the verdict rules know.
std::string scheme_name(const std::string& pttype) {
  if (pttype == "gpt") return "GUID_partition_scheme";
  if (pttype == "mac") return "Apple_partition_scheme";
  if (pttype == "dos") return "FDisk_partition_scheme";
  return pttype;
}

bool on_removable_media(const fs::path& mount) {
  for (const char* prefix : {"/media", "/run/media", "/mnt", "/Volumes"})
    if (starts_with_components(mount, prefix)) return true;
  return false;
}

bool is_club_kind(const UsbFilesystemKind& k) { return k.tag == Tag::Fat32 || k.tag == Tag::ExFat || k.tag == Tag::HfsPlus; }

struct VolumeStats {
  fs::path examined;
  struct statvfs vfs {};
  std::optional<MountEntry> entry;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};

io::IoResult<VolumeStats> volume_stats(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return io::IoError::corrupt("USB path contains interior NUL byte");
  VolumeStats v;
  v.examined = examined_path(path);
  if (::statvfs(v.examined.c_str(), &v.vfs) != 0) return os_error(errno);
  struct stat st {};
  if (::stat(v.examined.c_str(), &st) == 0) v.entry = mount_entry_of(v.examined, st.st_dev);
  v.total_bytes = saturating_mul(v.vfs.f_frsize, v.vfs.f_blocks);
  v.free_bytes = saturating_mul(v.vfs.f_frsize, v.vfs.f_bavail);
  // The FUSE FAT driver answers statfs with zeros: the volume's own figures stand in, read from
  // the image or device the mount names.
  if (v.vfs.f_blocks == 0 && v.entry && v.entry->source.starts_with('/')) {
    if (auto fat = read_fat32_sizes(v.entry->source)) {
      v.total_bytes = fat->total_bytes;
      v.free_bytes = fat->free_bytes.value_or(0);
    }
  }
  return v;
}

}  // namespace

UsbFilesystemKind UsbFilesystemKind::from_type_name(std::string_view name) {
  const std::string n = ascii_lower(name);
  if (n == "msdos" || n == "fat32" || n == "vfat") return of(Tag::Fat32);
  if (n == "exfat") return of(Tag::ExFat);
  if (n == "hfs" || n == "hfs+" || n == "hfsplus") return of(Tag::HfsPlus);
  if (n == "apfs") return of(Tag::Apfs);
  // "ntfs3" and "ntfs-3g" are the Linux kernel's and the FUSE driver's names for NTFS.
  if (n == "ntfs" || n == "ufsd_ntfs" || n == "ntfs3" || n == "ntfs-3g") return of(Tag::Ntfs);
  return named(n);
}

nlohmann::json to_json_value(const UsbFilesystemKind& kind) {
  switch (kind.tag) {
    case Tag::Fat32: return "fat32";
    case Tag::ExFat: return "ex_fat";
    case Tag::HfsPlus: return "hfs_plus";
    case Tag::Apfs: return "apfs";
    case Tag::Ntfs: return "ntfs";
    case Tag::Ext4: return "ext4";
    case Tag::Other: break;
  }
  nlohmann::json out = nlohmann::json::object();
  out["other"] = contracts::utf8_lossy(kind.other);
  return out;
}

std::string_view to_text(FsCompatibility c) noexcept {
  switch (c) {
    case FsCompatibility::Recommended: return "recommended";
    case FsCompatibility::SupportedWithWarning: return "supported_with_warning";
    case FsCompatibility::Incompatible: return "incompatible";
  }
  return "incompatible";
}

nlohmann::json to_json_value(FsCompatibility c) { return std::string(to_text(c)); }

std::pair<FsCompatibility, std::optional<std::string>> classify_filesystem(const UsbFilesystemKind& kind) {
  switch (kind.tag) {
    case Tag::Fat32:
    case Tag::HfsPlus: return {FsCompatibility::Recommended, std::nullopt};
    case Tag::ExFat: return {FsCompatibility::Recommended, std::string(kExFatText)};
    case Tag::Apfs: return {FsCompatibility::Incompatible, unreadable_text("APFS")};
    case Tag::Ntfs: return {FsCompatibility::Incompatible, unreadable_text("NTFS")};
    case Tag::Ext4: return {FsCompatibility::Incompatible, unreadable_text("ext4")};
    case Tag::Other: break;
  }
  return {FsCompatibility::SupportedWithWarning,
          "Filesystem '" + kind.other +
              "' is unverified on standalone CDJ hardware; FAT32 or exFAT is strongly recommended."};
}

std::optional<std::string> partition_scheme_warning(std::string_view scheme, const UsbFilesystemKind& kind) {
  if (!is_club_kind(kind)) return std::nullopt;
  const std::string s = ascii_lower(contracts::trim_unicode(scheme));
  if (s.find("guid_partition_scheme") != std::string::npos || s == "gpt")
    return "USB drive uses GPT (GUID Partition Map) instead of Master Boot Record (MBR); test this drive on the "
           "venue player or prepare a separate FAT32 + MBR backup.";
  if (s.find("apple_partition_scheme") != std::string::npos)
    return "USB drive uses legacy Apple Partition Map instead of Master Boot Record (MBR); format with MS-DOS (FAT) "
           "or ExFAT + Master Boot Record.";
  return std::nullopt;
}

io::IoResult<UsbDriveInfo> inspect_usb_filesystem(const fs::path& path) {
  auto stats = volume_stats(path);
  if (!stats) return stats.take_error();
  const fs::path& examined = stats.value().examined;
  const struct statvfs& vfs = stats.value().vfs;

  UsbDriveInfo info;
  const std::optional<MountEntry>& entry = stats.value().entry;
  info.filesystem = UsbFilesystemKind::from_type_name(entry ? type_name_of(*entry) : std::string());
  info.mount_path = entry ? fs::path(entry->mount_point) : examined;
  const std::string last = info.mount_path.filename().native();
  info.label = !last.empty() && contracts::is_valid_utf8(last) ? last : std::string("Macintosh HD");
  info.total_bytes = stats.value().total_bytes;
  info.free_bytes = stats.value().free_bytes;
  std::tie(info.compatibility, info.warning) = classify_filesystem(info.filesystem);

  if (is_club_kind(info.filesystem) && on_removable_media(info.mount_path)) {
    info.cluster_size = vfs.f_bsize;
    if (entry) {
      if (auto disk = whole_disk_of(entry->source))
        if (auto pttype = probe_value(*disk, true)) info.partition_scheme = scheme_name(*pttype);
    }
  }
  if (info.partition_scheme) {
    if (auto text = partition_scheme_warning(*info.partition_scheme, info.filesystem)) {
      if (info.compatibility == FsCompatibility::Recommended) info.compatibility = FsCompatibility::SupportedWithWarning;
      info.warning = info.warning ? *info.warning + " " + *text : *text;
    }
  }
  if (info.filesystem.tag == Tag::ExFat) {
    const auto c = info.cluster_size;
    const bool usual = c && *c >= 512 && *c <= 131072 && (*c & (*c - 1)) == 0;
    if (!usual) {
      info.warning = std::string(kClusterText) + info.warning.value_or("");
      info.compatibility = FsCompatibility::SupportedWithWarning;
    }
  }
  return info;
}

io::IoResult<std::uint64_t> drive_free_bytes(const fs::path& path) {
  auto stats = volume_stats(path);
  if (!stats) return stats.take_error();
  return stats.value().free_bytes;
}

std::optional<FatVolumeSizes> read_fat32_sizes(const fs::path& volume) {
  std::ifstream in(volume, std::ios::binary);
  std::array<unsigned char, 512> boot{};
  if (!in.read(reinterpret_cast<char*>(boot.data()), boot.size())) return std::nullopt;
  const auto u16 = [](const unsigned char* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; };
  const auto u32 = [&](const unsigned char* p) { return u16(p) | u16(p + 2) << 16; };
  const auto power_of_two = [](std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; };
  const std::uint32_t sector = u16(&boot[11]), per_cluster = boot[13], reserved = u16(&boot[14]), fats = boot[16];
  const std::uint32_t sectors = u32(&boot[32]), fat_sectors = u32(&boot[36]), info_sector = u16(&boot[48]);
  // FAT32 alone: no 16-bit sector or FAT counts, the boot signature, sane geometry.
  if (boot[510] != 0x55 || boot[511] != 0xAA || u16(&boot[19]) != 0 || u16(&boot[22]) != 0) return std::nullopt;
  if (!power_of_two(sector) || sector < 512 || sector > 4096 || !power_of_two(per_cluster) || fats == 0 ||
      fat_sectors == 0)
    return std::nullopt;
  const std::uint64_t meta = std::uint64_t(reserved) + std::uint64_t(fats) * fat_sectors;
  if (sectors <= meta) return std::nullopt;
  const std::uint64_t clusters = (sectors - meta) / per_cluster;
  const std::uint64_t cluster_bytes = std::uint64_t(sector) * per_cluster;
  FatVolumeSizes out;
  out.total_bytes = clusters * cluster_bytes;
  out.cluster_bytes = cluster_bytes;
  // The free-cluster count of the FSInfo sector, when the volume keeps one it trusts.
  std::array<unsigned char, 512> info{};
  if (info_sector != 0 && info_sector != 0xFFFF && in.seekg(std::streamoff(info_sector) * sector) &&
      in.read(reinterpret_cast<char*>(info.data()), info.size()) && u32(&info[0]) == 0x41615252u &&
      u32(&info[484]) == 0x61417272u) {
    const std::uint32_t free_clusters = u32(&info[488]);
    if (free_clusters != 0xFFFFFFFFu && free_clusters <= clusters) out.free_bytes = free_clusters * cluster_bytes;
  }
  return out;
}

}  // namespace kavrel::engine::club_usb
