/*
 * Reads bytes at a tracked position from a descriptor or a caller's buffer, behind one interface.
 * Seeking only stores the position, unchecked against the size, so the next read is what meets the
 * end.
 */
#include "io/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/decode_watch.h"
#include "io/regular_file.h"

namespace kavrel::engine::io {

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileSource::open(const std::string& path) {
  // The old descriptor goes first, so after a failed open is_open() is false instead of still
  // answering for the previous file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  auto opened = open_regular_file(path);
  if (!opened) return opened.error().os_error;
  size_ = opened.value().size();
  fd_ = opened.value().release();
  pos_ = 0;
  return {};
}

std::size_t FileSource::read(void* out, std::size_t n, std::error_code& error) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    // pread may return less than asked, hence the loop, and it leaves the descriptor's own offset
    // alone.
    const ssize_t r = ::pread(fd_, dst + done, n - done, static_cast<off_t>(pos_));
    if (r < 0) {
      if (errno == EINTR) continue;
      error = {errno, std::generic_category()};
      break;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    pos_ += static_cast<std::uint64_t>(r);
    note_bytes_read(static_cast<std::uint64_t>(r));
  }
  return done;
}

bool FileSource::seek(std::uint64_t position) {
  if (fd_ < 0) return false;
  pos_ = position;
  return true;
}

std::size_t MemorySource::read(void* out, std::size_t n, std::error_code& /*error*/) {
  if (pos_ >= size_) return 0;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
  std::memcpy(out, data_ + pos_, take);
  pos_ += take;
  return take;
}

bool MemorySource::seek(std::uint64_t position) {
  pos_ = position;
  return true;
}

bool read_exact(ByteSource& src, void* out, std::size_t n) {
  std::error_code ec;
  // A short read at the end sets no error, so the count has to be compared too.
  return src.read(out, n, ec) == n && !ec;
}

}  // namespace kavrel::engine::io
