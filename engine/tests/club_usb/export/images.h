#pragma once
// Stick images for the drive tests: an image file given a file system (and, for GPT, a partition
// table), attached to a loop device where the driver needs one, and mounted below /mnt under a
// name unique to this process. exFAT and FAT32 go through their FUSE drivers, which run in the
// foreground as children of the test so that unmounting can wait for them; ext4 through the
// kernel. Everything is unmounted and detached when the image ends.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../fixture.h"

namespace kavrel::engine::club_usb::test {

enum class ImageKind { exfat, exfat_gpt, fat32, ext4 };

class StickImage {
 public:
  StickImage(ImageKind kind, fs::path dir, std::string cluster = {})
      : kind_(kind), dir_(std::move(dir)), cluster_(std::move(cluster)) {}
  StickImage(const StickImage&) = delete;
  StickImage& operator=(const StickImage&) = delete;
  ~StickImage() { unmount(); }

  // Empty on success, else why the image cannot be made or mounted here.
  std::string mount() {
    using kavrel::test_support::run;
    if (::geteuid() != 0) return "mounting images needs root";
    std::vector<std::string> tools = {"losetup"};
    switch (kind_) {
      case ImageKind::exfat: tools.insert(tools.end(), {"mkfs.exfat", "mount.exfat-fuse", "fusermount"}); break;
      case ImageKind::exfat_gpt: tools.insert(tools.end(), {"mkfs.exfat", "mount.exfat-fuse", "fusermount", "sfdisk", "partx"}); break;
      case ImageKind::fat32: tools.insert(tools.end(), {"mkfs.vfat", "fusefat", "fusermount"}); break;
      case ImageKind::ext4: tools.insert(tools.end(), {"mkfs.ext4", "mount", "umount"}); break;
    }
    for (const auto& t : tools)
      if (!has_tool(t)) return t + " is not installed";
    if (kind_ != ImageKind::ext4 && ::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    static std::atomic<int> counter{0};
    mount_ = fs::path("/mnt") / ("kavrel-usbtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    fs::create_directories(mount_, ec);
    if (ec) return "cannot make " + mount_.string() + ": " + ec.message();
    image_ = dir_ / "stick.img";
    write_file(image_, "");
    if (::truncate(image_.c_str(), 64 << 20) != 0) return "cannot size the image";

    std::vector<std::string> daemon;
    if (kind_ == ImageKind::exfat || kind_ == ImageKind::exfat_gpt) {
      if (kind_ == ImageKind::exfat_gpt) {
        const auto table = run({"sh", "-c", "printf 'label: gpt\\n,,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q " + image_.string()});
        if (table.status != 0) return "sfdisk failed: " + table.output;
      }
      auto loop = run({"losetup", "-f", "--show", image_.string()});
      if (loop.status != 0) return "losetup failed: " + loop.output;
      disk_ = loop.output.substr(0, loop.output.find('\n'));
      device_ = disk_;
      if (kind_ == ImageKind::exfat_gpt) {
        // Without udev the kernel's table scan may not run: add the partition ourselves.
        run({"partx", "-a", disk_});
        device_ = disk_ + "p1";
        for (int i = 0; i < 40 && ::access(device_.c_str(), F_OK) != 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::access(device_.c_str(), F_OK) != 0) return "the partition device did not appear";
      }
      std::vector<std::string> mkfs = {"mkfs.exfat", "-L", "STICK"};
      if (!cluster_.empty()) mkfs.insert(mkfs.end(), {"-c", cluster_});
      mkfs.push_back(device_);
      const auto made = run(mkfs);
      if (made.status != 0) return "mkfs.exfat failed: " + made.output;
      daemon = {"mount.exfat-fuse", "-d", device_, mount_.string()};
    } else if (kind_ == ImageKind::fat32) {
      const auto made = run({"mkfs.vfat", "-F", "32", "-n", "STICK", image_.string()});
      if (made.status != 0) return "mkfs.vfat failed: " + made.output;
      disk_ = device_ = image_.string();
      // The mount names its image, as a loop mount names its device, so the volume's own
      // figures can be read where the driver reports no sizes.
      daemon = {"fusefat", "-f", "-o", "rw+,fsname=" + image_.string(), image_.string(), mount_.string()};
    } else {
      const auto made = run({"mkfs.ext4", "-q", image_.string()});
      if (made.status != 0) return "mkfs.ext4 failed: " + made.output;
      const auto mounted = run({"mount", "-o", "loop", image_.string(), mount_.string()});
      if (mounted.status != 0) return "mount failed: " + mounted.output;
      mounted_ = true;
      return {};
    }
    return driver_.start(daemon, mount_);
  }

  void unmount() {
    using kavrel::test_support::run;
    if (mounted_) run({"umount", mount_.string()});
    mounted_ = false;
    driver_.stop();
    if (kind_ == ImageKind::exfat_gpt && !disk_.empty()) run({"partx", "-d", disk_});
    if ((kind_ == ImageKind::exfat || kind_ == ImageKind::exfat_gpt) && !disk_.empty()) run({"losetup", "-d", disk_});
    disk_.clear();
    if (!mount_.empty()) {
      std::error_code ec;
      fs::remove(mount_, ec);
    }
  }

  const fs::path& root() const { return mount_; }
  // The block device (or image file) the volume is on, and its whole disk.
  const std::string& device() const { return device_; }
  const std::string& disk() const { return disk_; }

 private:
  ImageKind kind_;
  fs::path dir_;
  std::string cluster_;
  fs::path image_;
  fs::path mount_;
  std::string disk_;
  std::string device_;
  ForegroundMount driver_;
  bool mounted_ = false;  // a kernel mount (ext4)
};

}  // namespace kavrel::engine::club_usb::test
