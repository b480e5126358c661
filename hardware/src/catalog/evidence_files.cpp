// The evidence root's file rules: ids, dates, the path guard and the bounded, link-refusing read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "catalog/bounded_read.h"
#include "catalog/evidence.h"
#include "contracts/text_util.h"

namespace kavrel::hw::catalog {

namespace fs = std::filesystem;
using contracts::unexpected;

namespace {

constexpr std::string_view kOutsideRoot = "path must stay below the evidence root";
constexpr std::string_view kSymlink = "symlink is not evidence";
constexpr std::string_view kNotRegular = "expected a regular file";
constexpr std::string_view kTooLarge = "file exceeds 8 MiB";

std::string system_text(int code) { return std::generic_category().message(code); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The plain names of a relative path: repeated separators and inner "." vanish; a root, a
// leading "." or a ".." anywhere makes it leave the root (none).
std::optional<std::vector<std::string>> plain_components(std::string_view relative) {
  std::vector<std::string> parts;
  if (!relative.empty() && relative.front() == '/') return std::nullopt;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view piece = relative.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (piece == "." && first) return std::nullopt;
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    if (!piece.empty()) first = false;
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string EvidenceError::display() const { return path + ": " + message; }

EvidenceError fail(std::string_view path, std::string_view text) { return {std::string(path), std::string(text)}; }

bool valid_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return false;
  }
  auto number = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int length = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= length;
}

EvidenceStatus validate_id(std::string_view id, std::string_view path) {
  bool safe = !id.empty() && id.find("..") == std::string_view::npos;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_';
    if (!allowed) safe = false;
  }
  if (safe) return std::nullopt;
  return fail(path, "presetId must be a safe file name (no paths or '..')");
}

EvidenceStatus nonempty(std::string_view path, std::string_view name, std::string_view text) {
  if (!contracts::trim_unicode(text).empty()) return std::nullopt;
  return fail(path, std::string(name) + " must not be empty");
}

EvidenceResult<fs::path> checked_path(const fs::path& root, std::string_view relative) {
  const auto parts = plain_components(relative);
  if (!parts) return unexpected(fail(relative, kOutsideRoot));
  fs::path path = root;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    path /= (*parts)[i];
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return unexpected(fail(joined(*parts, i + 1), system_text(errno)));
    }
    if (S_ISLNK(st.st_mode)) return unexpected(fail(joined(*parts, i + 1), kSymlink));
  }
  return path;
}

EvidenceResult<std::optional<std::string>> read_optional(const fs::path& root, std::string_view relative) {
  using Read = EvidenceResult<std::optional<std::string>>;
  const auto parts = plain_components(relative);
  if (!parts) return unexpected(fail(relative, kOutsideRoot));
  if (relative.find('\0') != std::string_view::npos) {
    return unexpected(fail(relative, "file name contained an unexpected NUL byte"));
  }
  // The root itself is not examined: a link to it or above it is the caller's choice.
  OwnedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) {
    if (errno == ENOENT) return Read(std::nullopt);
    return unexpected(fail(parts->empty() ? std::string(relative) : (*parts)[0], system_text(errno)));
  }
  if (parts->empty()) return unexpected(fail(relative, kNotRegular));

  for (std::size_t i = 0; i < parts->size(); ++i) {
    const bool last = i + 1 == parts->size();
    const std::string here = last ? std::string(relative) : joined(*parts, i + 1);
    const char* name = (*parts)[i].c_str();
    struct stat st {};
    if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Read(std::nullopt);
      return unexpected(fail(here, system_text(errno)));
    }
    if (S_ISLNK(st.st_mode)) return unexpected(fail(here, kSymlink));
    if (!last) {
      OwnedFd next(::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.fd < 0) {
        if (errno == ENOENT) return Read(std::nullopt);
        // A link swapped in after the status was read.
        if (errno == ELOOP) return unexpected(fail(here, kSymlink));
        // Not a folder: the status of the next component is what fails.
        if (errno == ENOTDIR) {
          const std::string below = i + 2 == parts->size() ? std::string(relative) : joined(*parts, i + 2);
          return unexpected(fail(below, system_text(errno)));
        }
        return unexpected(fail(here, system_text(errno)));
      }
      dir = std::move(next);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return unexpected(fail(relative, kNotRegular));
    // Non-blocking, so that a pipe swapped in after the status was read cannot hold the open.
    OwnedFd file(::openat(dir.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
      if (errno == ENOENT) return Read(std::nullopt);
      if (errno == ELOOP) return unexpected(fail(relative, kSymlink));
      return unexpected(fail(relative, system_text(errno)));
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return unexpected(fail(relative, system_text(errno)));
    if (!S_ISREG(opened.st_mode)) return unexpected(fail(relative, kNotRegular));
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxEvidenceBytes) return unexpected(fail(relative, kTooLarge));
    std::string bytes;
    if (int code = read_at_most(file.fd, static_cast<std::uint64_t>(opened.st_size), kMaxEvidenceBytes, bytes)) {
      return unexpected(fail(relative, system_text(code)));
    }
    if (bytes.size() > kMaxEvidenceBytes) return unexpected(fail(relative, kTooLarge));
    return Read(std::move(bytes));
  }
  return Read(std::nullopt);
}

}  // namespace kavrel::hw::catalog
