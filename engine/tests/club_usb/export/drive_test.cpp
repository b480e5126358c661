// Drive inspection: the verdict tables, and real images mounted below /mnt whose kind and partition
// scheme are checked against blkid (and lsblk where it knows them).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "club_usb/export/drive.h"
#include "club_usb/export/preflight.h"
#include "club_usb/export/request.h"
#include "images.h"

namespace kavrel::engine::club_usb {
namespace drive_test {
namespace {

using kavrel::test_support::run;
using Tag = UsbFilesystemKind::Tag;

const std::string kExFat =
    "exFAT needs compatible firmware on CDJ-3000, Opus-Quad, XDJ-AZ, XDJ-RX3, and Denon Engine DJ; legacy "
    "CDJ-2000NXS2 requires FAT32 or HFS+.";
// Ends in a blank because it is put directly in front of kExFat. The partition texts have none and
// are joined with a separate " ".
const std::string kCluster = "Unusual or unknown exFAT cluster size. Test on the venue's player and firmware. ";
const std::string kGpt =
    "USB drive uses GPT (GUID Partition Map) instead of Master Boot Record (MBR); test this drive on the venue "
    "player or prepare a separate FAT32 + MBR backup.";
const std::string kApple =
    "USB drive uses legacy Apple Partition Map instead of Master Boot Record (MBR); format with MS-DOS (FAT) or "
    "ExFAT + Master Boot Record.";

// Runs type names through the three steps of a verdict: name to kind, kind to compatibility and
// warning, kind to JSON. Letter case does not matter, and an unknown name is kept in lower case,
// so "Fuse-Foo" becomes `fuse-foo` in both the warning and the JSON.
TEST(DriveVerdicts, KindsFromTypeNamesAndTheirVerdicts) {
  const struct {
    std::string type;
    UsbFilesystemKind kind;
    FsCompatibility compat;
    std::optional<std::string> warning;
    // Known kinds are plain strings in JSON; a kind known only by name is an object with the
    // single key `other`.
    nlohmann::json json;
  } cases[] = {
      {"MSDOS", UsbFilesystemKind::of(Tag::Fat32), FsCompatibility::Recommended, std::nullopt, "fat32"},
      {"vfat", UsbFilesystemKind::of(Tag::Fat32), FsCompatibility::Recommended, std::nullopt, "fat32"},
      {"exfat", UsbFilesystemKind::of(Tag::ExFat), FsCompatibility::Recommended, kExFat, "ex_fat"},
      {"hfs+", UsbFilesystemKind::of(Tag::HfsPlus), FsCompatibility::Recommended, std::nullopt, "hfs_plus"},
      {"apfs", UsbFilesystemKind::of(Tag::Apfs), FsCompatibility::Incompatible,
       "APFS is unreadable on standalone CDJ-3000, XDJ-AZ, Opus-Quad, and Denon Engine DJ players; format the USB "
       "drive as FAT32 or exFAT.",
       "apfs"},
      {"UFSD_NTFS", UsbFilesystemKind::of(Tag::Ntfs), FsCompatibility::Incompatible,
       "NTFS is unreadable on standalone CDJ-3000, XDJ-AZ, Opus-Quad, and Denon Engine DJ players; format the USB "
       "drive as FAT32 or exFAT.",
       "ntfs"},
      {"ext4", UsbFilesystemKind::named("ext4"), FsCompatibility::SupportedWithWarning,
       "Filesystem 'ext4' is unverified on standalone CDJ hardware; FAT32 or exFAT is strongly recommended.",
       {{"other", "ext4"}}},
      {"Fuse-Foo", UsbFilesystemKind::named("fuse-foo"), FsCompatibility::SupportedWithWarning,
       "Filesystem 'fuse-foo' is unverified on standalone CDJ hardware; FAT32 or exFAT is strongly recommended.",
       {{"other", "fuse-foo"}}},
  };
  for (const auto& c : cases) {
    const auto kind = UsbFilesystemKind::from_type_name(c.type);
    EXPECT_EQ(kind, c.kind) << c.type;
    EXPECT_EQ(classify_filesystem(kind), std::make_pair(c.compat, c.warning)) << c.type;
    EXPECT_EQ(to_json_value(kind), c.json) << c.type;
  }
  // The Ext4 tag and a kind named "ext4" are two different values. from_type_name() gives the
  // named one, which draws only a warning, while the tag itself counts as incompatible.
  EXPECT_EQ(classify_filesystem(UsbFilesystemKind::of(Tag::Ext4)).first, FsCompatibility::Incompatible);
}

// The scheme name is compared without regard to case or surrounding blanks but as a whole, so "
// GPT " matches and "gpt2" does not. For NTFS and APFS the scheme adds no warning; those kinds are
// already incompatible whatever the partition table.
TEST(DriveVerdicts, PartitionSchemeWarnings) {
  const struct {
    std::string scheme;
    Tag tag;
    std::optional<std::string> warning;
  } cases[] = {
      {"GUID_partition_scheme", Tag::Fat32, kGpt}, {"  GPT ", Tag::ExFat, kGpt},
      {"gpt2", Tag::Fat32, std::nullopt},         {"Apple_partition_scheme", Tag::HfsPlus, kApple},
      {"FDisk_partition_scheme", Tag::Fat32, std::nullopt}, {"GUID_partition_scheme", Tag::Ntfs, std::nullopt},
      {"GUID_partition_scheme", Tag::Apfs, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(partition_scheme_warning(c.scheme, UsbFilesystemKind::of(c.tag)), c.warning) << c.scheme;
}

// A path need not exist to be inspected: the answer describes the volume it would lie on.
TEST(DriveInspection, MissingPathsFallBackToTheirVolume) {
  auto root = inspect_usb_filesystem("/no/such/folder");
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(root.value().mount_path, fs::path("/"));
  // Elsewhere the label is the mount folder's name. The root path has no last component to take it
  // from and gets this fixed label.
  EXPECT_EQ(root.value().label, "Macintosh HD");
  auto relative = inspect_usb_filesystem("no-such-relative/x");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative.value().mount_path, fs::path("/"));

  // The explicit length is what keeps the NUL: six characters of "/tmp/a", the NUL and "b" make 8.
  // Built from the bare literal, the string would end at "/tmp/a" and be an ordinary path.
  auto nul = inspect_usb_filesystem(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "corrupt or malformed audio/library payload: USB path contains interior NUL byte");
  EXPECT_FALSE(drive_free_bytes(std::string("/tmp/a\0b", 8)));
}

std::string blkid_value(const std::string& device, const std::string& tag) {
  // `-p` probes the device itself instead of using blkid's cache, and `-o value` prints the bare
  // value. If the output has no newline, find() gives npos and substr() keeps all of it.
  const auto r = run({"blkid", "-p", "-s", tag, "-o", "value", device});
  return r.output.substr(0, r.output.find('\n'));
}

// lsblk knows the values only where udev keeps its database; empty otherwise.
std::string lsblk_value(const std::string& device, const std::string& column) {
  const auto r = run({"lsblk", "-dno", column, device});
  // lsblk pads its columns, so trailing blanks are cut off below; otherwise a padded value would
  // not equal the plain type name.
  std::string v = r.status == 0 ? r.output.substr(0, r.output.find('\n')) : "";
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// One image to make and what inspection must report for it. `cluster` is handed to the image as
// its cluster size and may be empty; `other` is filled only with Tag::Other. `name` becomes part
// of the test's name, so it must be unique and made of letters, digits and underscores.
struct ImageCase {
  test::ImageKind kind;
  std::string cluster;
  Tag tag;
  std::string other;
  FsCompatibility compat;
  std::optional<std::string> warning;
  std::optional<std::uint64_t> cluster_size;
  std::optional<std::string> scheme;
  std::string name;
};

class MountedDrive : public test::ScratchTest, public ::testing::WithParamInterface<ImageCase> {};

// Inspects one mounted image from several paths, then compares the kind and partition table with
// what the system's tools read from the same device.
TEST_P(MountedDrive, InspectedAsBlkidSeesIt) {
  const ImageCase& c = GetParam();
  test::StickImage image(c.kind, dir_, c.cluster);
  const std::string why = image.mount();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path root = image.root();
  fs::create_directories(root / "Contents");

  // The third path does not exist, not even its parent folder. It must still lead to the same
  // mount, as for a track that is yet to be copied.
  for (const fs::path& p : {root, root / "Contents", root / "Contents" / "new-folder" / "x.mp3"}) {
    auto info = inspect_usb_filesystem(p);
    ASSERT_TRUE(info) << info.error().display();
    const UsbDriveInfo& i = info.value();
    EXPECT_EQ(i.mount_path, root) << p;
    EXPECT_EQ(i.label, root.filename().string());
    EXPECT_EQ(i.filesystem, (UsbFilesystemKind{c.tag, c.other}));
    EXPECT_EQ(i.compatibility, c.compat);
    EXPECT_EQ(i.warning, c.warning);
    EXPECT_EQ(i.cluster_size, c.cluster_size);
    EXPECT_EQ(i.partition_scheme, c.scheme);
    auto free_bytes = drive_free_bytes(p);
    ASSERT_TRUE(free_bytes);
    // Free and total bytes come from two separate calls. The bounds are loose because the space a
    // file system takes for its own tables differs by kind: more than 40 MiB free, and a total
    // between 50 and 65 MiB.
    EXPECT_LE(free_bytes.value(), i.total_bytes);
    EXPECT_GT(free_bytes.value(), 40u << 20);
    EXPECT_GT(i.total_bytes, 50u << 20);
    EXPECT_LT(i.total_bytes, 65u << 20);
  }

  // The kind and the partition table as blkid reads them from the device itself.
  const std::map<Tag, std::string> blkid_type = {{Tag::Fat32, "vfat"}, {Tag::ExFat, "exfat"}, {Tag::Other, c.other}};
  if (c.kind != test::ImageKind::ext4) {
    EXPECT_EQ(blkid_value(image.device(), "TYPE"), blkid_type.at(c.tag));
    // An empty answer means that lsblk does not know the value, so it is compared only when there
    // is one; blkid's answer is required.
    const std::string fstype = lsblk_value(image.device(), "FSTYPE");
    if (!fstype.empty()) {
      EXPECT_EQ(fstype, blkid_type.at(c.tag));
    }
  }
  if (c.kind == test::ImageKind::exfat_gpt) {
    // The partition table belongs to the whole disk, so this asks `disk()`, while the file system
    // type above was read from `device()`.
    EXPECT_EQ(blkid_value(image.disk(), "PTTYPE"), "gpt");
    const std::string pttype = lsblk_value(image.disk(), "PTTYPE");
    if (!pttype.empty()) {
      EXPECT_EQ(pttype, "gpt");
    }
  }

  auto info = inspect_usb_filesystem(root);
  ASSERT_TRUE(info);
  const nlohmann::json j = to_json_value(info.value());
  EXPECT_EQ(j["mountPath"], root.string());
  EXPECT_EQ(j["totalBytes"], info.value().total_bytes);
  // Pins the number of JSON fields, so a new one has to be added here knowingly.
  EXPECT_EQ(j.size(), 7u);
}

// The free-space check on the figures the drive reports: a 64 MiB stick holds the 19,136,512
// bytes an empty export needs, the FUSE FAT driver's one too (it reports no sizes of its own).
class DriveSpace : public test::ScratchTest {};

TEST_F(DriveSpace, FreeSpaceCheckUsesTheDriveFigures) {
  // Both kinds are tried because their figures reach the engine by different ways: the FUSE driver
  // gives none, so the FAT32 ones have to come from elsewhere.
  for (const auto kind : {test::ImageKind::exfat, test::ImageKind::fat32}) {
    test::StickImage image(kind, dir_);
    const std::string why = image.mount();
    if (!why.empty()) GTEST_SKIP() << why;
    auto free_bytes = drive_free_bytes(image.root());
    ASSERT_TRUE(free_bytes);
    ClubUsbExportOptions o;
    o.strict_audio_copy = false;
    EXPECT_GT(free_bytes.value(), 19136512u);
    // The set has no tracks, so only the fixed need of 19,136,512 bytes (18.25 MiB) counts. A
    // false answer means no objection; a refusal would carry a value.
    EXPECT_FALSE(check_free_space(image.root(), ExportSet{}, o, free_bytes.value()));
  }
}

// A FAT32 volume's figures from its boot and FSInfo sectors, as fsck.fat counts them; nothing for
// what is no FAT32 volume, no free space where FSInfo does not know it.
class FatSizes : public test::ScratchTest {};

// Compares the reader with fsck.fat on a newly made volume, then takes away the free count, and
// last offers it files that are not FAT32. No mount is needed, since the image file is read
// directly.
TEST_F(FatSizes, ReadAsFsckCountsThem) {
  if (!test::has_tool("mkfs.vfat") || !test::has_tool("fsck.fat")) GTEST_SKIP() << "dosfstools is not installed";
  const fs::path image = dir_ / "fat.img";
  test::write_file(image, "");
  // Grows the empty file to 64 MiB without writing data; truncate() needs the file to exist, hence
  // the empty write before it.
  ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
  // One sector of 512 bytes per cluster gives about 129,000 clusters. FAT32 needs at least 65,525,
  // which a volume this small would miss with large clusters.
  ASSERT_EQ(run({"mkfs.vfat", "-F", "32", "-s", "1", image.string()}).status, 0);
  // "  129022 data clusters (66059264 bytes)" and "fat.img: 2 files, 1/129022 clusters"
  const std::string fsck = run({"fsck.fat", "-n", "-v", image.string()}).output;
  const auto number_before = [&](const std::string& mark) {
    // Finds the mark and steps back over the digits before it: for "  129022 data clusters" it
    // stops at the blank in front and returns 129022.
    std::size_t end = fsck.find(mark), start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(fsck[start - 1]))) --start;
    return std::stoull(fsck.substr(start, end - start));
  };
  const std::uint64_t clusters = number_before(" data clusters");
  // 16 is the length of " data clusters (", so parsing starts at the byte count and stops at the
  // blank after it.
  const std::uint64_t bytes = std::stoull(fsck.substr(fsck.find(" data clusters (") + 16));
  // The summary is the last line with this mark, hence rfind; 8 is the mark's length. From
  // "1/129022" stoull reads up to the slash and gives 1 used cluster.
  const std::size_t used_at = fsck.rfind(" files, ") + 8;
  const std::uint64_t used = std::stoull(fsck.substr(used_at));

  auto sizes = read_fat32_sizes(image);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->total_bytes, bytes);
  EXPECT_EQ(sizes->cluster_bytes, 512u);
  // With the figures quoted above: (129022 - 1) * 512 = 66,058,752 bytes free of 66,059,264.
  EXPECT_EQ(sizes->free_bytes, (clusters - used) * 512);

  // FSInfo's "unknown" count: the size stays, the free space is not guessed.
  {
    // Opening for both reading and writing keeps the existing content; writing alone would empty
    // the file. The inner block closes the stream, so the bytes are in the file before it is read
    // again.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    // The FSInfo sector is the second one, and its free-cluster count starts at byte 488 of it, so
    // the four bytes at 1000 to 1003 are overwritten.
    f.seekp(512 + 488);
    f.write("\xff\xff\xff\xff", 4);
  }
  sizes = read_fat32_sizes(image);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->total_bytes, bytes);
  // The result as a whole still has a value; only its free space is empty, so a caller has to test
  // the two separately.
  EXPECT_FALSE(sizes->free_bytes);

  const fs::path fat16 = dir_ / "fat16.img";
  test::write_file(fat16, "");
  ASSERT_EQ(::truncate(fat16.c_str(), 16 << 20), 0);
  ASSERT_EQ(run({"mkfs.vfat", "-F", "16", fat16.string()}).status, 0);
  const fs::path text = dir_ / "notes.txt";
  // 600 bytes are more than one sector, so a first sector can be read in full and must be turned
  // down for its content, not for its length.
  test::write_file(text, std::string(600, 'x'));
  for (const fs::path& none : {fat16, text, dir_ / "missing.img"}) EXPECT_FALSE(read_fat32_sizes(none)) << none;
}

// The cases differ in one property at a time. 128K clusters (131,072 bytes) are recommended, 256K
// (262,144) lowers the verdict and puts the cluster text in front, and GPT with 128K lowers it too
// and adds its text behind. The FAT32 and ext4 images report no scheme, and ext4 no cluster size
// either.
INSTANTIATE_TEST_SUITE_P(
    Images, MountedDrive,
    ::testing::Values(
        ImageCase{test::ImageKind::exfat, "128K", Tag::ExFat, "", FsCompatibility::Recommended, kExFat, 131072,
                  "FDisk_partition_scheme", "exfat_128k"},
        ImageCase{test::ImageKind::exfat, "256K", Tag::ExFat, "", FsCompatibility::SupportedWithWarning,
                  kCluster + kExFat, 262144, "FDisk_partition_scheme", "exfat_256k"},
        ImageCase{test::ImageKind::exfat_gpt, "128K", Tag::ExFat, "", FsCompatibility::SupportedWithWarning,
                  kExFat + " " + kGpt, 131072, "GUID_partition_scheme", "exfat_gpt"},
        ImageCase{test::ImageKind::fat32, "", Tag::Fat32, "", FsCompatibility::Recommended, std::nullopt, 1024,
                  std::nullopt, "fat32_fuse"},
        ImageCase{test::ImageKind::ext4, "", Tag::Other, "ext4", FsCompatibility::SupportedWithWarning,
                  "Filesystem 'ext4' is unverified on standalone CDJ hardware; FAT32 or exFAT is strongly recommended.",
                  std::nullopt, std::nullopt, "ext4"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace drive_test
}  // namespace kavrel::engine::club_usb
