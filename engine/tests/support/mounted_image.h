// FAT32 and exFAT stick images for tests: made with mkfs, mounted through their FUSE drivers (the
// kernel here has neither) at a mount point of their own under /mnt (or one the test gives),
// checked with fsck after unmounting. Needs root and /dev/fuse; mount() says why not otherwise.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_process.h"

namespace kavrel::test_support {

namespace fs = std::filesystem;

// Whether a program is installed in one of the system's program folders.
inline bool has_tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

// A FUSE driver running in the foreground as a child of the test, so that unmounting can wait for
// it to write everything back.
class ForegroundMount {
 public:
  ForegroundMount() = default;
  ForegroundMount(const ForegroundMount&) = delete;
  ForegroundMount& operator=(const ForegroundMount&) = delete;
  ~ForegroundMount() { stop(); }

  // Starts the driver and waits until the mount point shows another device. Empty on success,
  // else why the driver did not mount.
  std::string start(std::vector<std::string> argv, const fs::path& mount_point) {
    mount_ = mount_point;
    struct stat parent {};
    ::stat(mount_.parent_path().c_str(), &parent);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      struct stat st {};
      if (::stat(mount_.c_str(), &st) == 0 && st.st_dev != parent.st_dev) {
        mounted_ = true;
        return {};
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return argv[0] + " could not mount the image";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return argv[0] + " did not mount the image in time";
  }

  // Unmounts and waits for the driver to end (killing it after ten seconds). A mount still in use
  // (a file left open by a test that failed) is detached lazily, so that the folder goes.
  void stop() {
    if (mounted_ && kavrel::test_support::run({"fusermount", "-u", mount_.string()}).status != 0)
      kavrel::test_support::run({"fusermount", "-u", "-z", mount_.string()});
    mounted_ = false;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

 private:
  fs::path mount_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

enum class Fs { fat32, exfat };

// An image file with a file system, mounted by its FUSE driver running in the foreground as our
// child, so that unmounting can wait for the driver to write everything back.
class MountedImage {
 public:
  MountedImage(Fs fs, fs::path dir, std::uint64_t size = 64 << 20) : fs_(fs), dir_(std::move(dir)), size_(size) {}
  ~MountedImage() { unmount(); }

  // The volume label mkfs writes ("STICK" unless set before the first mount).
  MountedImage& label(std::string text) {
    label_ = std::move(text);
    return *this;
  }
  // Mounts at `point` (made when missing) instead of a folder of its own under /mnt.
  MountedImage& at(fs::path point) {
    mount_ = std::move(point);
    own_mount_point_ = false;
    return *this;
  }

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
      if (::truncate(image_.c_str(), 0) != 0) std::ofstream(image_, std::ios::binary).flush();
      if (::truncate(image_.c_str(), static_cast<off_t>(size_)) != 0) return "cannot size the image";
    }
    std::vector<std::string> daemon;
    if (fs_ == Fs::fat32) {
      if (!keep_image_) {
        const auto made = run({"mkfs.vfat", "-F", "32", "-n", label_, image_.string()});
        if (made.status != 0) return "mkfs.vfat failed: " + made.output;
      }
      daemon = {"fusefat", "-f", "-o", "rw+", image_.string(), mount_.string()};
    } else {
      if (!keep_image_) {
        const auto made = run({"mkfs.exfat", "-L", label_, image_.string()});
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
    if (own_mount_point_ && !mount_.empty() && !is_mount_point(mount_)) {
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
  bool own_mount_point_ = true;
  std::string label_ = "STICK";
  fs::path image_;
  fs::path mount_;
  std::string loop_;
  ForegroundMount driver_;
};

}  // namespace kavrel::test_support
