#pragma once
// Opening files that must be regular files. A FIFO, a device or a folder given as a file is
// refused at once instead of blocking the open or a read, or feeding a read without end.

#include <cstdint>
#include <string>

#include "io/io_error.h"

namespace kavrel::engine::io {

// A regular file opened read-only, closed by the destructor.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int fd() const { return fd_; }
  // The size fstat reported when the file was opened.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor to the caller, who closes it.
  int release();

 private:
  friend IoResult<RegularFile> open_regular_file(const std::string& path);
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` without blocking (a FIFO without writer opens at once) and checks with fstat
// that it is a regular file. A failed open carries the system's error; anything that is not a
// regular file gives the Io error "not a regular file: <path>".
IoResult<RegularFile> open_regular_file(const std::string& path);

// The whole content of a regular file: never more than the size it had when it was opened.
IoResult<std::string> read_regular_file(const std::string& path);

}  // namespace kavrel::engine::io
