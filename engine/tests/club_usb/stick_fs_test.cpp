// The durable file operations on real FAT32 and exFAT file systems: images made with mkfs, mounted
// through their FUSE drivers (the kernel here has neither), checked with fsck after unmounting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <cstdlib>
#include <thread>

#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "fixture.h"
#include "stick_image.h"

namespace kavrel::engine::club_usb {
namespace {

using kavrel::test_support::run;
using test::Fs;
using test::has_tool;
using test::MountedImage;

class StickFs : public test::MountedImageTest {};

TEST_P(StickFs, ExclusiveCreationAndMovesRefuseWhatExists) {
  ASSERT_TRUE(write_new_file_synced(root_ / "PIONEER" / "rekordbox" / "export.pdb", "ours"));
  fs::create_directories(root_ / "Contents" / "Folder");
  for (const fs::path& taken : {root_ / "PIONEER" / "rekordbox" / "export.pdb", root_ / "Contents" / "Folder"}) {
    auto again = write_new_file_synced(taken, "theirs");
    ASSERT_FALSE(again) << taken;
    EXPECT_TRUE(is_already_exists(again.error())) << again.error().display();
  }
  EXPECT_EQ(test::read_file(root_ / "PIONEER" / "rekordbox" / "export.pdb"), "ours");

  // A rename cannot cross from one file system to another, so the staging folder lies on the stick
  // itself, beside the place the file is meant for.
  ASSERT_TRUE(write_new_file_synced(root_ / ".kavrel_stage" / "T" / "export.pdb", "staged"));
  auto refused = rename_no_replace(root_, root_ / ".kavrel_stage" / "T" / "export.pdb",
                                   root_ / "PIONEER" / "rekordbox" / "export.pdb");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_already_exists(refused.error()));
  EXPECT_EQ(refused.error().message, "refusing to rename onto existing `PIONEER/rekordbox/export.pdb`");
  EXPECT_EQ(test::read_file(root_ / "PIONEER" / "rekordbox" / "export.pdb"), "ours");
  ASSERT_TRUE(rename_no_replace(root_, root_ / ".kavrel_stage" / "T" / "export.pdb",
                                root_ / "PIONEER" / "rekordbox" / "new" / "exportExt.pdb"));
  EXPECT_EQ(test::read_file(root_ / "PIONEER" / "rekordbox" / "new" / "exportExt.pdb"), "staged");
  EXPECT_TRUE(durable_barrier(root_ / "PIONEER" / "rekordbox" / "new" / "exportExt.pdb"));
  sync_dir_best_effort(root_ / "PIONEER" / "rekordbox");
  // This has to come last: it unmounts the image, after which the files under `root_` can no
  // longer be read.
  expect_clean_after_unmount();
}

TEST_P(StickFs, RenameTriesTheKernelRefusalFirst) {
  if (!has_tool("strace")) GTEST_SKIP() << "strace is not installed";
  const fs::path log = dir_ / "strace.log";
  // Resolved here because `/proc/self/exe` names whichever process reads it; inside the strace
  // command it would be another program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Runs this same test binary a second time, limited to StickFsRename.OnMountedStick, and logs
  // just the two rename calls. The mount point goes along in the environment, as the second
  // process has no fixture to mount one.
  const auto traced = run({"env", "KAVREL_CLUBUSB_MOUNT=" + root_.string(), "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", log.string(),
                           "-e", "trace=renameat2,rename", self, "--gtest_filter=StickFsRename.OnMountedStick"});
  // The leak checker cannot run under a tracer, so it is off in the traced run.
  if (traced.output.rfind("strace: ", 0) == 0 && traced.output.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "strace cannot trace here: " << traced.output;
  ASSERT_EQ(traced.status, 0) << traced.output;
  // A zero status is not enough: a skipped test, or a filter that matches nothing, also ends with
  // zero. The OK line shows the moves really took place.
  ASSERT_NE(traced.output.find("[       OK ] StickFsRename.OnMountedStick"), std::string::npos) << traced.output;
  const std::string trace = test::read_file(log);
  // Both moves try the flag first. The driver does not know it, so the free destination is reached
  // by the test-then-rename fallback; the taken one the kernel refuses itself after its lookup.
  const auto first = trace.find("renameat2(AT_FDCWD, \"" + (root_ / "a").string() + "\", AT_FDCWD, \"" +
                                (root_ / "b").string() + "\", RENAME_NOREPLACE) = -1 EINVAL");
  ASSERT_NE(first, std::string::npos) << trace;
  const auto fallback = trace.find("rename(\"" + (root_ / "a").string() + "\", \"" + (root_ / "b").string() + "\") = 0");
  EXPECT_NE(fallback, std::string::npos) << trace;
  // The plain rename may come only after the flagged call was turned down; the other way round
  // nothing would have guarded `b`.
  EXPECT_GT(fallback, first);
  EXPECT_NE(trace.find("renameat2(AT_FDCWD, \"" + (root_ / "c").string() + "\", AT_FDCWD, \"" +
                       (root_ / "b").string() + "\", RENAME_NOREPLACE) = -1 EEXIST"),
            std::string::npos)
      << trace;
  // Once the kernel has answered EEXIST there must be no fallback, because a plain rename of `c`
  // would replace `b`.
  EXPECT_EQ(trace.find("rename(\"" + (root_ / "c").string()), std::string::npos) << trace;
  EXPECT_EQ(test::read_file(root_ / "b"), "a");
  expect_clean_after_unmount();
}

// Run by the test above under strace, with the mount point in the environment.
TEST(StickFsRename, OnMountedStick) {
  const char* mount = std::getenv("KAVREL_CLUBUSB_MOUNT");
  if (!mount) GTEST_SKIP() << "runs under strace from StickFs.RenameTriesTheKernelRefusalFirst";
  const fs::path root = mount;
  // `a` is moved to the free name `b`, then `c` is sent to the same name, now taken. The names
  // matter, as the test above looks for them in the trace.
  ASSERT_TRUE(write_new_file_synced(root / "a", "a"));
  ASSERT_TRUE(write_new_file_synced(root / "c", "c"));
  ASSERT_TRUE(rename_no_replace(root, root / "a", root / "b"));
  auto refused = rename_no_replace(root, root / "c", root / "b");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_already_exists(refused.error()));
}

TEST_P(StickFs, SanitisedNamesAreStoredAsWritten) {
  // Shared by all the calls, so each new name is held against the earlier ones. The second title
  // differs from the first only in letter case, which FAT32 and exFAT treat as the same name;
  // without a distinct result the exclusive creation below would fail.
  UsedRelPaths used;
  std::vector<std::string> rels = {
      allocate_unique_usb_contents_rel_path("AC/DC", std::nullopt, "Thunder: Live?", "FLAC", used),
      allocate_unique_usb_contents_rel_path("AC/DC", std::nullopt, "THUNDER: LIVE?", "flac", used),
      allocate_unique_usb_contents_rel_path("  <Various>  ", std::string_view("...x..."), "  a\tb | c  ", "mp3", used),
      allocate_unique_usb_contents_rel_path(std::string(90, 'z'), std::nullopt, std::string(100, 'y'), ".WAV", used),
  };
  // The FAT driver here refuses names outside ASCII (EPERM); the exFAT driver stores them.
  if (GetParam() == Fs::exfat)
    rels.push_back(allocate_unique_usb_contents_rel_path("Caf\xC3\xA9 \xE2\x99\xAA", std::nullopt, "\xC3\x89t\xC3\xA9", "mp3", used));
  // The allocated paths begin with a slash, while the helper takes paths relative to the root, so
  // the first character is cut. It is put back below for the comparison.
  for (const auto& rel : rels) ASSERT_TRUE(write_new_file_synced(rel_to_path(root_, rel.substr(1)), rel)) << rel;
  FileList files;
  std::vector<fs::path> others;
  ASSERT_TRUE(walk_regular_files(root_, root_ / "Contents", files, others));
  EXPECT_TRUE(others.empty());
  std::vector<std::string> listed;
  for (const auto& f : files) listed.push_back("/" + f.rel);
  std::vector<std::string> expected = rels;
  // The walk returns its files sorted, but `rels` is in the order of allocation.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  // The image is read from outside the mount from here on, so the driver has to let go of it
  // first, with its writes done.
  image_->unmount();
  const auto [status, output] = image_->fsck();
  EXPECT_EQ(status, 0) << output;
  if (GetParam() == Fs::fat32) {
    // mtools reads the image itself and lists the long names the driver stored.
    const auto mdir = run({"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mdir", "-b", "-/", "-i",
                           image_->image().string(), "::/Contents"});
    ASSERT_EQ(mdir.status, 0) << mdir.output;
    std::set<std::string> lines;
    std::istringstream in(mdir.output);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    // mtools writes the image's root as `::`, so `/Contents/x` is looked for as `::/Contents/x`.
    // Other lines, such as those for folders, are ignored.
    for (const auto& rel : rels) EXPECT_TRUE(lines.count("::" + rel)) << rel << "\n" << mdir.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, StickFs, ::testing::Values(Fs::fat32, Fs::exfat),
                         [](const auto& info) { return info.param == Fs::fat32 ? "fat32" : "exfat"; });

}  // namespace
}  // namespace kavrel::engine::club_usb
