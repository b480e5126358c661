/*
 * File primitives for work on a stick: reading, exclusive creation, syncing, renaming without
 * overwriting, sorted folder walks, relative path handling and SHA-256 digests. Failures travel as
 * IoError values, with errno put into the generic category and content refusals into a category of
 * its own, so the small predicates can tell them apart. Relative paths are "/"-separated text; one
 * helper turns a path into that form and another turns it back, and the walks and messages build
 * on them. Walks read metadata with lstat and go through names in byte order, which makes their
 * results repeatable for the same tree.
 */
#include "club_usb/stick_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "club_usb/paths.h"
#include "io/atomic_file.h"
#include "io/audio_format.h"

namespace kavrel::engine::club_usb {

namespace {

class StickCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "club_usb"; }
  std::string message(int ev) const override {
    return ev == static_cast<int>(StickErrc::invalid_data) ? "invalid data" : "unknown error";
  }
};

std::string quoted_rel(const fs::path& root, const fs::path& path) {
  return "`" + stick_relative_path(root, path) + "`";
}

io::IoError from_error_code(std::error_code ec) { return io::IoError::os(ec, ec.message()); }

// Hands errno back through `err` at once, before a later call can overwrite it; `err` is left
// alone on success.
bool lstat_path(const fs::path& path, struct stat& st, int& err) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  err = errno;
  return false;
}


// Creates the folders above `path`, not `path` itself.
io::IoStatus create_parents(const fs::path& path) {
  if (auto ec = io::create_parent_folders(path.string())) return from_error_code(ec);
  return io::Ok{};
}

// Entries of one folder (without "." and ".."), sorted by name byte by byte.
io::IoResult<std::vector<std::string>> sorted_names(const fs::path& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return os_error(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call so that a stale value is not taken for a failure.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return os_error(errno);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

// Calls `entry(path, metadata)` for each entry of `dir` in name order, metadata read without
// following links; the first failure (of the listing, a metadata read or `entry`) is returned.
template <class F>
io::IoStatus for_each_sorted_entry(const fs::path& dir, F&& entry) {
  auto names = sorted_names(dir);
  if (!names) return names.take_error();
  for (const auto& name : names.value()) {
    const fs::path p = dir / name;
    struct stat st {};
    int err = 0;
    // An entry that vanishes between the listing and this call fails the whole walk; it is not
    // skipped.
    if (!lstat_path(p, st, err)) return os_error(err);
    if (auto done = entry(p, st); !done) return done;
  }
  return io::Ok{};
}

// Regular files directly inside `dir`; sub-folders, links and unnamed files passed over.
io::IoStatus direct_files(const fs::path& root, const fs::path& dir, FileList& files) {
  return for_each_sorted_entry(dir, [&](const fs::path& p, const struct stat& st) -> io::IoStatus {
    if (!S_ISREG(st.st_mode)) return io::Ok{};
    // path_to_rel gives nothing for a name that is not valid UTF-8, and such a file is left out
    // without an error.
    if (auto rel = path_to_rel(root, p)) files.push_back({std::move(*rel), static_cast<std::uint64_t>(st.st_size)});
    return io::Ok{};
  });
}

// Calls `f` for the non-empty parts between slashes: "a//b/" gives "a" and "b". Callers rely on
// this when they look at the first character of a segment.
template <class F>
void for_each_segment(std::string_view rel, F&& f) {
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    if (end > pos) f(rel.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only A to Z; other bytes, those of UTF-8 letters included, must match exactly.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// Error codes compare their categories by address, so every code has to refer to this one object.
const std::error_category& stick_category() noexcept {
  static const StickCategory category;
  return category;
}

std::error_code make_error_code(StickErrc e) noexcept { return {static_cast<int>(e), stick_category()}; }

// Returns fewer than `n` bytes only at the end of the file, because short reads and interrupted
// calls are continued. Callers take a short count as the end.
io::IoResult<std::size_t> read_up_to(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

io::IoStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // write may accept only part of the data; the view shrinks by that part and the loop sends the
    // rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return io::Ok{};
}

bool is_not_found(const io::IoError& e) noexcept { return e.is_not_found(); }
// Matches the refusal of rename_no_replace as well as an EEXIST from an exclusive create, as both
// carry file_exists.
bool is_already_exists(const io::IoError& e) noexcept {
  return e.kind == io::IoErrorKind::Io && e.os_error == std::errc::file_exists;
}
bool is_invalid_data(const io::IoError& e) noexcept {
  return e.kind == io::IoErrorKind::Io && e.os_error == StickErrc::invalid_data;
}

// errno values in the generic category compare equal to std::errc constants, which
// is_already_exists depends on.
io::IoError os_error(int err) { return from_error_code({err, std::generic_category()}); }

// Closes the descriptor held so far before taking the new one. The source is left with -1, so each
// descriptor has one owner and is closed once.
OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Accepts only plain segments joined by single slashes. "/a", "a/" and "a//b" fail on their empty
// segment and "a/../b" on "..", while "a..b" passes because whole segments are compared.
bool is_safe_rel(std::string_view rel) noexcept {
  if (rel.empty()) return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view seg = rel.substr(pos, end - pos);
    if (seg.empty() || seg == "." || seg == "..") return false;
    pos = end + 1;
  }
  return true;
}

// With root "/mnt/s", "/mnt/s/PIONEER/x.pdb" becomes "PIONEER/x.pdb". The root itself, a path
// outside it, or a part that cannot be written as UTF-8 text gives nothing.
std::optional<std::string> path_to_rel(const fs::path& root, const fs::path& path) {
  const auto rc = path_components(root.native());
  const auto pc = path_components(path.native());
  if (pc.size() <= rc.size() || !std::equal(rc.begin(), rc.end(), pc.begin())) return std::nullopt;
  std::string out;
  for (std::size_t i = rc.size(); i < pc.size(); ++i) {
    const std::string_view name = pc[i];
    if (name == "/" || name == "." || name == ".." || !io::is_valid_utf8(name)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

fs::path rel_to_path(const fs::path& root, std::string_view rel) {
  fs::path out = root;
  // Segments are appended one at a time because `/=` with an absolute path would replace the root;
  // "/Contents/a" thus lands below it.
  for_each_segment(rel, [&](std::string_view seg) { out /= fs::path(std::string(seg)); });
  return out;
}

io::IoResult<OwnedFd> create_new_with_bytes(const fs::path& path, std::string_view bytes) {
  if (auto made = create_parents(path); !made) return made.take_error();
  // O_EXCL makes the create fail if anything, even a dangling link, has the name. The open
  // descriptor is returned so that the caller can still sync it.
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error(errno);
  if (auto written = write_all(fd.get(), bytes); !written) return written.take_error();
  return fd;
}

// Syncs the file's data, not its folder entry; sync_dir_best_effort covers the folder.
io::IoStatus write_new_file_synced(const fs::path& path, std::string_view bytes) {
  auto fd = create_new_with_bytes(path, bytes);
  if (!fd) return fd.take_error();
  if (::fsync(fd.value().get()) != 0) return os_error(errno);
  return io::Ok{};
}

io::IoStatus rename_no_replace(const fs::path& root, const fs::path& from, const fs::path& to) {
  // Shared by the kernel's answer and the fallback test, so callers see the same error either way.
  auto refusal = [&] {
    return io::IoError::os(std::make_error_code(std::errc::file_exists),
                           "refusing to rename onto existing " + quoted_rel(root, to));
  };
  if (auto made = create_parents(to); !made) return made.take_error();
  // The kernel refuses an existing destination atomically; FUSE file systems that do not know the
  // flag answer EINVAL (older kernels ENOSYS), and only then the test below stands in for it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return io::Ok{};
  const int err = errno;
  if (err == EEXIST) return refusal();
  if (err != EINVAL && err != ENOSYS) return os_error(err);
  struct stat st {};
  int lstat_err = 0;
  // lstat succeeds for a dangling link too, so any kind of entry at the destination stops the
  // rename.
  if (lstat_path(to, st, lstat_err)) return refusal();
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return io::Ok{};
}

io::IoStatus full_sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return io::Ok{};
}

// Opening for writing fails on a folder, so this is for files only.
io::IoStatus durable_barrier(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return full_sync_fd(fd.get());
}

io::IoStatus sync_existing_file(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  if (::fsync(fd.get()) != 0) return os_error(errno);
  return io::Ok{};
}

// Not every file system can sync a folder, so failures to open or sync are dropped and the caller
// is not told.
void sync_dir_best_effort(const fs::path& path) noexcept {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)full_sync_fd(fd.get());
}

// Reads a small regular file whole. A link, another file type or a size above kControlFileLimit
// gives invalid_data, which is_invalid_data recognises; system failures keep their own error.
io::IoResult<std::string> read_control_file(const fs::path& root, const fs::path& path) {
  auto refusal = [&] {
    return io::IoError::os(make_error_code(StickErrc::invalid_data),
                           quoted_rel(root, path) + " is not a readable control file");
  };
  struct stat st {};
  int err = 0;
  if (!lstat_path(path, st, err)) return os_error(err);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kControlFileLimit) return refusal();
  // Opened without following a link, and checked again, so a file swapped in meanwhile is refused.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // ELOOP is what O_NOFOLLOW yields when the last component is a link, so it counts as a refusal
  // and not as a system error.
  if (!fd.valid()) return errno == ELOOP ? refusal() : os_error(errno);
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kControlFileLimit) return refusal();
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow after the size check, so the limit is applied to the bytes really read as
    // well.
    if (out.size() > kControlFileLimit) return refusal();
  }
  return out;
}

// Appends to both lists without clearing them, so one pair can collect several folders. A regular
// file whose name has no relative text form goes to `others` instead of being dropped.
io::IoStatus walk_regular_files(const fs::path& root, const fs::path& dir, FileList& files,
                                std::vector<fs::path>& others) {
  return for_each_sorted_entry(dir, [&](const fs::path& p, const struct stat& st) -> io::IoStatus {
    if (S_ISREG(st.st_mode)) {
      if (auto rel = path_to_rel(root, p))
        files.push_back({std::move(*rel), static_cast<std::uint64_t>(st.st_size)});
      else
        others.push_back(p);
    } else if (S_ISDIR(st.st_mode)) {
      return walk_regular_files(root, p, files, others);  // depth first, before the next entry
    } else {
      others.push_back(p);  // links, pipes, sockets and devices are never followed
    }
    return io::Ok{};
  });
}

// Collects the database and settings files of both device sides, sorted and without duplicates.
io::IoResult<FileList> protected_database_files(const fs::path& root) {
  struct Scan {
    const char* rel;
    bool recursive;
  };
  // The two parent folders are listed without descending, so their other sub-folders stay out; the
  // database folders below them are walked in full.
  static constexpr Scan kScans[] = {{"PIONEER", false},
                                    {"PIONEER/rekordbox", true},
                                    {"PIONEER/OneLibrary", true},
                                    {"Engine Library", false},
                                    {"Engine Library/Database2", true}};
  FileList files;
  for (const Scan& scan : kScans) {
    const fs::path dir = rel_to_path(root, scan.rel);
    struct stat st {};
    int err = 0;
    // A folder that is absent, cannot be inspected or is really a link adds nothing and is no
    // error.
    if (!lstat_path(dir, st, err) || !S_ISDIR(st.st_mode)) continue;
    if (scan.recursive) {
      std::vector<fs::path> others;
      if (auto walked = walk_regular_files(root, dir, files, others); !walked) return walked.take_error();
    } else if (auto listed = direct_files(root, dir, files); !listed) {
      return listed.take_error();
    }
  }
  std::erase_if(files, [](const FileEntry& f) { return is_apple_companion_rel(f.rel); });
  // The scans append in table order, and std::unique drops only neighbours, so the sort has to
  // come first.
  std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.rel != b.rel ? a.rel < b.rel : a.size < b.size;
  });
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

// Inspects the folders above the last segment, not the last one itself: for "Contents/A/b.wav"
// these are "Contents" and "Contents/A". A returned string is the problem; nothing returned means
// there is none.
std::optional<std::string> ensure_plain_ancestors(const fs::path& root, const fs::path& base,
                                                  std::string_view rel) {
  std::vector<std::string_view> segments;
  for_each_segment(rel, [&](std::string_view seg) { segments.push_back(seg); });
  fs::path ancestor = base;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    ancestor /= fs::path(std::string(segments[i]));
    struct stat st {};
    int err = 0;
    if (!lstat_path(ancestor, st, err)) {
      // Nothing can exist below a missing folder, so the rest needs no look.
      if (err == ENOENT) return std::nullopt;
      return "cannot inspect " + quoted_rel(root, ancestor) + ": " + os_error(err).message;
    }
    // lstat reports a link to a folder as a link, so it is refused too.
    if (!S_ISDIR(st.st_mode)) return quoted_rel(root, ancestor) + " on the drive is not a directory";
  }
  return std::nullopt;
}

// True if any segment starts with a dot, except ".kavrel_sync" in any ASCII case. The exception
// covers that segment alone: ".kavrel_sync/.tmp" is still true.
bool is_os_metadata_rel(std::string_view rel) noexcept {
  bool hidden = false;
  for_each_segment(rel, [&](std::string_view seg) {
    if (seg.front() == '.' && !equals_ascii_case_insensitive(seg, ".kavrel_sync")) hidden = true;
  });
  return hidden;
}

bool is_apple_companion_rel(std::string_view rel) noexcept {
  bool companion = false;
  for_each_segment(rel, [&](std::string_view seg) {
    if ((seg.size() >= 2 && seg.starts_with("._")) || seg == ".DS_Store") companion = true;
  });
  return companion;
}

// Splits "00000000T000000Z-12" into the 16-character stamp and 12; without a dash the number is 0.
// Only the form of the stamp is checked, not whether it is a real time.
std::optional<TransactionIdParts> parse_transaction_id(std::string_view text) {
  std::string_view stamp = text;
  std::uint32_t number = 0;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const std::string_view digits = text.substr(dash + 1);
    // Six digits reach 999999 at most, so the sum below cannot overflow 32 bits.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), is_ascii_digit))
      return std::nullopt;
    for (char c : digits) number = number * 10 + static_cast<std::uint32_t>(c - '0');
    stamp = text.substr(0, dash);
  }
  // The length is tested first, which makes the fixed positions 8 and 15 valid to read.
  if (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < 15; ++i)
    if (i != 8 && !is_ascii_digit(stamp[i])) return std::nullopt;
  return TransactionIdParts{std::string(stamp), number};
}

io::IoResult<FileDigest> hash_file(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return digest_stream(fd.get(), {});
}

// Hashes from the descriptor's current position to its end and counts the bytes. A non-empty
// `chunk` gets the same bytes block by block, so a caller can process them in the same pass; its
// first error ends the read. An empty file gives size 0 and the digest of no bytes.
io::IoResult<FileDigest> digest_stream(int fd, const std::function<io::IoStatus(const unsigned char*, std::size_t)>& chunk) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return os_error(ENOMEM);
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (chunk)
      if (auto passed = chunk(buffer.data(), static_cast<std::size_t>(n)); !passed) return passed.take_error();
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return FileDigest{total, hex_lower(digest)};
}

std::string hex_lower(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // The high half comes first: 0x3f becomes "3" and then "f", so 32 bytes give 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace kavrel::engine::club_usb
