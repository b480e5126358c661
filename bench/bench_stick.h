/*
 * Constructing a Stick makes a fresh private folder with a "stick" directory inside; in exFAT mode
 * it then formats an image, attaches it to a loop device and mounts it over that directory. The
 * constructor reports a failed exFAT step through why_not() instead of throwing, so callers check
 * that it is empty before using root(). Destruction undoes the steps in reverse.
 */
#pragma once
// A stick folder for the club USB benchmarks: on tmpfs, or the root of an exFAT image mounted
// through its FUSE driver (root, /dev/fuse, losetup and exfat-fuse needed; why_not() says what is
// missing).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_program.h"

namespace kavrel::bench {

// Standard output of a program started with an argument vector.
inline std::string program_output(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reads to end of file before waiting for the child, which could otherwise block on a full pipe.
  // End of file comes only because the parent has already closed its own write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

class Stick {
 public:
  Stick(bool exfat, std::string_view name, std::uint64_t image_bytes) {
    namespace fs = std::filesystem;
    std::string tmpl =
        (fs::path(exfat ? fs::temp_directory_path() : fs::path("/dev/shm")) / (std::string(name) + "-XXXXXX")).string();
    dir_ = ::mkdtemp(tmpl.data());
    root_ = dir_ / "stick";
    fs::create_directories(root_);
    if (!exfat) return;
    if (::geteuid() != 0) {
      why_ = "mounting an image needs root";
      return;
    }
    const fs::path image = dir_ / "stick.img";
    // The first truncate fails while the image does not exist, and open then creates it empty; the
    // next truncate extends it to full size.
    if (::truncate(image.c_str(), 0) != 0) ::close(::open(image.c_str(), O_WRONLY | O_CREAT, 0644));
    if (::truncate(image.c_str(), static_cast<off_t>(image_bytes)) != 0 ||
        run_program({"mkfs.exfat", "-L", "BENCH", image.string()}) != 0) {
      why_ = "mkfs.exfat failed";
      return;
    }
    loop_ = program_output({"losetup", "-f", "--show", image.string()});
    // Drops the newline losetup prints, so "/dev/loop3\n" becomes "/dev/loop3"; empty output stays
    // empty and counts as failure below.
    loop_ = loop_.substr(0, loop_.find('\n'));
    if (loop_.empty() || run_program({"mount.exfat-fuse", loop_, root_.string()}) != 0) {
      why_ = "exfat-fuse could not mount the image";
      return;
    }
    mounted_ = true;
  }
  // Not copyable, since each copy's destructor would unmount and delete the same folder.
  Stick(const Stick&) = delete;
  Stick& operator=(const Stick&) = delete;
  ~Stick() {
    if (mounted_) {
      run_program({"fusermount", "-u", root_.string()});
      // Retries while the detach fails, at most 100 times with 50 ms pauses, about 5 s of
      // sleeping.
      for (int i = 0; i < 100 && run_program({"losetup", "-d", loop_}) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (!loop_.empty()) {
      // Reached when the loop device was attached but the mount failed.
      run_program({"losetup", "-d", loop_});
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  const std::string& why_not() const { return why_; }

 private:
  std::filesystem::path dir_, root_;
  std::string loop_, why_;
  bool mounted_ = false;
};

}  // namespace kavrel::bench
