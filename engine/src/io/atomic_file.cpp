/*
 * Collects output in a temporary file and gives it the target's name only in commit(). Callers
 * open first, with either open call, then write, then commit; failures come back as error codes
 * built from errno. Until the rename succeeds the target keeps its old content, and discard(), run
 * by the destructor and by each new open, removes an uncommitted temporary file.
 */
#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kavrel::engine::io {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }

// A bare name such as "a.wav" has an empty parent, which open() would reject, so it becomes ".".
std::string parent_of(const std::string& path) {
  const std::string p = std::filesystem::path(path).parent_path().string();
  return p.empty() ? "." : p;
}
}  // namespace

std::error_code create_parent_folders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  return ec;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!committed_ && !temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

std::error_code AtomicFile::open(const std::string& target) {
  discard();
  committed_ = false;
  target_ = target;
  const std::filesystem::path t(target);
  // The temporary file sits in the target's folder because rename() cannot cross file systems:
  // "out/a.wav" gives "out/.a.wav.tmp-XXXXXX".
  std::string tmpl = (t.parent_path().empty() ? std::filesystem::path(".") : t.parent_path()).string() + "/." +
                     t.filename().string() + ".tmp-XXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable, terminated
  // buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0) return last_error();
  temp_ = buf.data();
  // mkstemp creates 0600; give the file the usual permissions under the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return {};
}

std::error_code AtomicFile::open_exclusive(const std::string& target, const std::string& temp_path) {
  discard();
  committed_ = false;
  target_ = target;
  fd_ = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) return last_error();
  // Recorded only after success; otherwise discard() would delete a file that someone else already
  // had under that name.
  temp_ = temp_path;
  return {};
}

std::error_code AtomicFile::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd_, p, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // The kernel may take fewer bytes than asked, so the loop continues with the remainder.
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  return {};
}

std::error_code AtomicFile::pwrite(const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // pwrite leaves the file position alone, so a later write() continues where the last write()
    // ended.
    const ssize_t w = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += w;
    offset += static_cast<std::uint64_t>(w);
    size -= static_cast<std::size_t>(w);
  }
  return {};
}

std::error_code AtomicFile::commit() {
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd_) != 0) return last_error();
  if (::close(fd_) != 0) {
    // Linux releases the descriptor even when close fails, and closing it again could hit an
    // unrelated file.
    fd_ = -1;
    return last_error();
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return last_error();
  committed_ = true;
  // Makes the rename itself durable. Errors are ignored because the target has already been
  // replaced.
  const int dir = ::open(parent_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kavrel::engine::io
