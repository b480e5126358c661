#pragma once
// Reading an open evidence file of bounded size, and the descriptor holder of the evidence walks.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace kavrel::hw::catalog {

// Closes a descriptor at the end of its scope.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads at most `limit` + 1 bytes of `fd` into `out`, starting with room for `size_hint` + 1, so
// that a file which grew past the limit shows as longer than `limit`. Answers 0 or the errno.
inline int read_at_most(int fd, std::uint64_t size_hint, std::uint64_t limit, std::string& out) {
  out.assign(static_cast<std::size_t>(std::min(size_hint, limit)) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) {
      if (out.size() > limit) break;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, limit + 1)));
    }
    const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return 0;
}

}  // namespace kavrel::hw::catalog
