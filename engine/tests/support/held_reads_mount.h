// A folder seen through the held-reads passthrough (held_reads_fs.c), as files on a slow stick or
// share: while the test holds the reads, every read of a file there waits until it releases
// them. Mounted below a folder of the test's own; unmounted at the end, the reads released first,
// whatever the test did. Needs root, /dev/fuse and the passthrough built; mount() says why not.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "mounted_image.h"

namespace kavrel::test_support {

class HeldReadsMount {
 public:
  // Shows `source` at `dir`/held through the passthrough program `program` (empty: not built).
  HeldReadsMount(std::string program, fs::path source, const fs::path& dir)
      : program_(std::move(program)), source_(std::move(source)), mount_(dir / "held"), hold_(dir / "reads.hold") {}
  ~HeldReadsMount() { unmount(); }
  HeldReadsMount(const HeldReadsMount&) = delete;
  HeldReadsMount& operator=(const HeldReadsMount&) = delete;

  // Empty on success, else why the folder cannot be mounted here.
  std::string mount() {
    if (program_.empty()) return "the held-reads file system was not built (it needs libfuse-dev)";
    if (::geteuid() != 0) return "mounting a FUSE file system needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    if (!has_tool("fusermount")) return "fusermount is not installed";
    std::error_code ec;
    fs::create_directories(mount_, ec);
    if (ec) return "cannot make the mount point: " + ec.message();
    return driver_.start({program_, source_.string(), hold_.string(), mount_.string()}, mount_);
  }

  // From now on every read of a file below path() waits, until release().
  void hold() { std::ofstream(hold_).flush(); }
  // From now on every read waits `ms` milliseconds and goes on, until release().
  void slow(int ms) { std::ofstream(hold_) << ms << '\n'; }
  void release() {
    std::error_code ignored;
    fs::remove(hold_, ignored);
  }

  // Releases the reads, unmounts and waits for the passthrough to end.
  void unmount() {
    release();
    driver_.stop();
    if (!MountedImage::is_mount_point(mount_)) {
      std::error_code ignored;
      fs::remove(mount_, ignored);
    }
  }

  // How many threads have had a read held so far, each counted once: a load reported as reading
  // may not have reached its first read yet.
  int held_readers() const {
    std::ifstream in(hold_.string() + ".held");
    std::set<std::string> threads;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) threads.insert(line);
    return static_cast<int>(threads.size());
  }

  // The mounted folder (what `source` holds, seen through the passthrough).
  const fs::path& path() const { return mount_; }

 private:
  std::string program_;
  fs::path source_;
  fs::path mount_;
  fs::path hold_;
  ForegroundMount driver_;
};

}  // namespace kavrel::test_support
