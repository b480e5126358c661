#pragma once
// FAT32 and exFAT stick images for tests: made with mkfs, mounted through their FUSE drivers (the
// kernel here has neither) at a mount point of their own under /mnt, checked with fsck after
// unmounting.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"

namespace kavrel::engine::club_usb::test {

using kavrel::test_support::run;

enum class Fs { fat32, exfat };

// An image file with a file system, mounted by its FUSE driver running in the foreground as our
// child, so that unmounting can wait for the driver to write everything back.
class MountedImage {
 public:
  MountedImage(Fs fs, fs::path dir, std::uint64_t size = 64 << 20) : fs_(fs), dir_(std::move(dir)), size_(size) {}
  ~MountedImage() { unmount(); }

  // Empty on success, else why the image cannot be mounted here.
  std::string mount() {
    if (::geteuid() != 0) return "mounting images needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    const std::vector<std::string> tools = fs_ == Fs::fat32
        ? std::vector<std::string>{"mkfs.vfat", "fusefat", "fsck.vfat", "mdir", "fusermount"}
        : std::vector<std::string>{"mkfs.exfat", "mount.exfat-fuse", "fsck.exfat", "losetup", "fusermount"};
    for (const auto& t : tools)
      if (!has_tool(t)) return t + " is not installed";
    static std::atomic<int> counter{0};
    image_ = dir_ / "stick.img";
    // A remount comes back at the same mount point: a test holds on to the stick's path.
    if (mount_.empty())
      mount_ = fs::path("/mnt") / ("kavrel-clubusb-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(mount_);
    if (!keep_image_) {
      if (::truncate(image_.c_str(), 0) != 0) write_file(image_, "");
      if (::truncate(image_.c_str(), static_cast<off_t>(size_)) != 0) return "cannot size the image";
    }
    std::vector<std::string> daemon;
    if (fs_ == Fs::fat32) {
      if (!keep_image_) {
        const auto made = run({"mkfs.vfat", "-F", "32", "-n", "STICK", image_.string()});
        if (made.status != 0) return "mkfs.vfat failed: " + made.output;
      }
      daemon = {"fusefat", "-f", "-o", "rw+", image_.string(), mount_.string()};
    } else {
      if (!keep_image_) {
        const auto made = run({"mkfs.exfat", "-L", "STICK", image_.string()});
        if (made.status != 0) return "mkfs.exfat failed: " + made.output;
      }
      // exfat-fuse refuses a plain file ("Block device required"): attach a loop device.
      auto loop = run({"losetup", "-f", "--show", image_.string()});
      if (loop.status != 0) return "losetup failed: " + loop.output;
      loop_ = loop.output.substr(0, loop.output.find('\n'));
      daemon = {"mount.exfat-fuse", "-d", loop_, mount_.string()};
    }
    return driver_.start(daemon, mount_);
  }

  // Unmounts, waits for the driver to end and detaches the loop device.
  void unmount() {
    driver_.stop();
    if (!loop_.empty()) run({"losetup", "-d", loop_});
    loop_.clear();
    if (!mount_.empty() && !is_mount_point(mount_)) {
      // What a test wrote into the bare folder after the unmount goes with it.
      std::error_code ignored;
      fs::remove_all(mount_, ignored);
    }
  }

  // A folder that still holds a mount (or a dead one: it cannot even be read) lies on another
  // device than its parent.
  static bool is_mount_point(const fs::path& dir) {
    struct stat self {}, parent {};
    if (::stat(dir.c_str(), &self) != 0 || ::stat(dir.parent_path().c_str(), &parent) != 0) return true;
    return self.st_dev != parent.st_dev;
  }

  // Mounts the same image again after an unmount (no new file system).
  std::string remount() {
    keep_image_ = true;
    return mount();
  }

  // fsck in its no-change mode: (exit status, output).
  std::pair<int, std::string> fsck() const {
    const auto r = run({fs_ == Fs::fat32 ? "fsck.vfat" : "fsck.exfat", "-n", image_.string()});
    return {r.status, r.output};
  }

  const fs::path& mount_point() const { return mount_; }
  const fs::path& image() const { return image_; }

 private:
  Fs fs_;
  fs::path dir_;
  std::uint64_t size_;
  bool keep_image_ = false;
  fs::path image_;
  fs::path mount_;
  std::string loop_;
  ForegroundMount driver_;
};

// A test on one mounted image per file system kind; skipped where images cannot be mounted.
class MountedImageTest : public ScratchTest, public ::testing::WithParamInterface<Fs> {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    image_.emplace(GetParam(), dir_);
    const std::string why = image_->mount();
    if (!why.empty()) GTEST_SKIP() << why;
    root_ = image_->mount_point();
  }
  void TearDown() override {
    image_.reset();
    ScratchTest::TearDown();
  }
  // Unmounts and checks the file system.
  void expect_clean_after_unmount() {
    image_->unmount();
    const auto [status, output] = image_->fsck();
    EXPECT_EQ(status, 0) << output;
  }
  std::optional<MountedImage> image_;
  fs::path root_;
};

}  // namespace kavrel::engine::club_usb::test
