#pragma once
// Small helpers the install's modules share: metadata tests that never follow links, and the
// backquoted form in which messages name paths.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kavrel::engine::club_usb {

// Anything at all stands at `p` (a dangling link included).
inline bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

inline bool is_dir_no_follow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool is_regular_no_follow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline std::string backquoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace kavrel::engine::club_usb
