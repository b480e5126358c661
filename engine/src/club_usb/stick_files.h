#pragma once
// File-system primitives of the club USB transaction: safe relative paths, exclusive creation,
// moves that never replace, three strengths of syncing, bounded control-file reads, ordered walks
// that never follow links, the device database files an export protects, and SHA-256 digests.
//
// Failures are io::IoError values of kind Io. Callers tell the kinds apart with is_not_found(),
// is_already_exists() and is_invalid_data(), never by the text. Messages that name a path name it
// relative to the stick root, between backquotes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

// Error codes of our own, for failures that have no operating-system number.
enum class StickErrc { invalid_data = 1 };
const std::error_category& stick_category() noexcept;
std::error_code make_error_code(StickErrc e) noexcept;

bool is_not_found(const io::IoError& e) noexcept;
bool is_already_exists(const io::IoError& e) noexcept;
bool is_invalid_data(const io::IoError& e) noexcept;

// An operating-system error for errno `err`, with the system's own text.
io::IoError os_error(int err);

// An open file descriptor, closed when the owner ends.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file listed by a walk: its path relative to the root and its size.
struct FileEntry {
  std::string rel;
  std::uint64_t size = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};
using FileList = std::vector<FileEntry>;

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

struct TransactionIdParts {
  std::string stamp;  // "YYYYMMDDTHHMMSSZ"
  std::uint32_t number = 0;
};

inline constexpr std::uint64_t kControlFileLimit = 536870912;  // 512 MiB

// Not empty; no backslash, NUL, empty segment, "." or "..".
bool is_safe_rel(std::string_view rel) noexcept;
// The names below the root joined by "/"; nothing for the root itself, a path outside it, a
// component that is not an ordinary name or not valid UTF-8.
std::optional<std::string> path_to_rel(const fs::path& root, const fs::path& path);
// The root joined with each non-empty segment; tests nothing.
fs::path rel_to_path(const fs::path& root, std::string_view rel);

// Reads until `n` bytes are in or the file ends, retrying interrupted reads; the count read.
io::IoResult<std::size_t> read_up_to(int fd, char* out, std::size_t n);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes.
io::IoStatus write_all(int fd, std::string_view bytes);

// Creates missing parent folders, then the file exclusively (never over a file, folder or link),
// and writes all bytes. The caller syncs and closes the returned descriptor.
io::IoResult<OwnedFd> create_new_with_bytes(const fs::path& path, std::string_view bytes);
// create_new_with_bytes, one fsync, close.
io::IoStatus write_new_file_synced(const fs::path& path, std::string_view bytes);

// Moves `from` onto `to`, creating `to`'s missing parents, and refuses when anything (a dangling
// link included) stands at `to`: "refusing to rename onto existing `<to>`".
io::IoStatus rename_no_replace(const fs::path& root, const fs::path& from, const fs::path& to);

// Full flush (retried while interrupted); on Linux fsync is the full flush.
io::IoStatus full_sync_fd(int fd);
io::IoStatus durable_barrier(const fs::path& path);
// One plain fsync of an existing file.
io::IoStatus sync_existing_file(const fs::path& path);
// Flushes a folder through a descriptor opened on it; every failure is dropped.
void sync_dir_best_effort(const fs::path& path) noexcept;

// The whole content of a regular file (not a link) of at most 512 MiB; anything else fails as
// invalid data: "`<path>` is not a readable control file".
io::IoResult<std::string> read_control_file(const fs::path& root, const fs::path& path);

// Pre-order walk of `dir` in byte order of the names at every level. Regular files go to `files`
// (relative to `root`); links, pipes, sockets, devices and files without a relative path go to
// `others`. Links are never followed.
io::IoStatus walk_regular_files(const fs::path& root, const fs::path& dir, FileList& files,
                                std::vector<fs::path>& others);

// The device database files on the stick, sorted by path and size, without Apple companions.
io::IoResult<FileList> protected_database_files(const fs::path& root);

// Nothing when every existing ancestor of `rel` below `base` is a real folder; else the refusal.
std::optional<std::string> ensure_plain_ancestors(const fs::path& root, const fs::path& base,
                                                  std::string_view rel);

bool is_os_metadata_rel(std::string_view rel) noexcept;
bool is_apple_companion_rel(std::string_view rel) noexcept;

std::optional<TransactionIdParts> parse_transaction_id(std::string_view text);

// Streams the file through one 1 MiB buffer into SHA-256.
io::IoResult<FileDigest> hash_file(const fs::path& path);
// Reads `fd` to its end through one 1 MiB buffer into SHA-256, handing each chunk to `chunk` (when
// given) as well; the first failure of a read or of `chunk` ends it.
io::IoResult<FileDigest> digest_stream(int fd, const std::function<io::IoStatus(const unsigned char*, std::size_t)>& chunk);
std::string hex_lower(const std::array<std::uint8_t, 32>& digest);

}  // namespace kavrel::engine::club_usb

template <>
struct std::is_error_code_enum<kavrel::engine::club_usb::StickErrc> : std::true_type {};
