#pragma once
// Standard error sent elsewhere for a while and then put back. The runner's smoke mode sends it
// to standard output, the UI's smoke wait to /dev/null. Header-only: the runner builds it without
// the UI library.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kavrel::app {

class StandardErrorRedirect {
 public:
  StandardErrorRedirect() = default;
  StandardErrorRedirect(const StandardErrorRedirect&) = delete;
  StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;
  ~StandardErrorRedirect() { restore(); }

  // Keeps the current standard error and points it at `target`; nothing when it cannot be kept.
  void redirectTo(int target) {
    saved_ = dup(2);
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(target, 2);
  }
  // Points standard error at /dev/null; nothing when that cannot be opened.
  void silence() {
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0) return;
    redirectTo(quiet);
    close(quiet);
  }
  // Puts the kept standard error back; nothing when none is kept.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

}  // namespace kavrel::app
