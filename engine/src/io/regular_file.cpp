/*
 * Opens a path read-only, accepts it only if the descriptor turns out to be a regular file, and
 * can load the content into a string. The descriptor has one owner at a time, with -1 meaning
 * none, so early error returns close it through the destructor. Failures come back as IoError
 * values built from errno.
 */
#include "io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kavrel::engine::io {

namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

}  // namespace

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

int RegularFile::release() { return std::exchange(fd_, -1); }

IoResult<RegularFile> open_regular_file(const std::string& path) {
  RegularFile file;
  file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // The error value is built before file is destroyed, so the destructor's close cannot overwrite
  // errno first.
  if (file.fd_ < 0) return IoError::os(errno_code());
  struct stat st {};
  // Asking the descriptor rather than the path means the object checked is the one that will be
  // read.
  if (::fstat(file.fd_, &st) != 0) return IoError::os(errno_code());
  if (!S_ISREG(st.st_mode)) {
    const auto code = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                          : std::make_error_code(std::errc::invalid_argument);
    return IoError::os(code, "not a regular file: " + path);
  }
  // Reads of a regular file never block; clearing the flag keeps later users' expectations.
  const int flags = ::fcntl(file.fd_, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

IoResult<std::string> read_regular_file(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) return opened.take_error();
  const RegularFile& file = opened.value();
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.fd(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      // A signal interrupted the read before any byte arrived; the same range is asked for again.
      if (errno == EINTR) continue;
      return IoError::os(errno_code());
    }
    if (got == 0) break;  // the file shrank since it was opened
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

}  // namespace kavrel::engine::io
