/*
 * Opens, replaces, detaches and tidies up store files with plain POSIX calls. A write goes to a
 * new temporary file in the target's folder, is flushed and closed, and is then renamed over the
 * target; detaching a hard-linked file takes the same path with the file's own bytes as the
 * source. The temporary name carries the writer's pid, and the cleanup at the end parses that name
 * to tell files of ended processes from those of running ones, so the naming and the parser must
 * change together. Opening, writing and detaching report failures as StoreFileError, while the
 * cleanup skips what it cannot handle.
 */
#include "state/stores/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace kavrel::app {

namespace {

std::string storeErrorText(const std::string& action, const std::string& path, int osError) {
  std::string text = path.empty() ? action : action + ": " + path;
  if (osError != 0) text += " (" + std::string(std::strerror(osError)) + ")";
  return text;
}

// The default argument is evaluated at each call and so takes errno as it stands there. Callers
// that close a descriptor first save errno and pass it; 0 adds no system text to the message.
[[noreturn]] void storeFail(const std::string& action, const std::string& path, int osError = errno) {
  throw StoreFileError(action, path, osError);
}

// "/x/a.json" gives "/x", "/a.json" gives "/" and a bare "a.json" gives ".", so the result can be
// opened as a folder in each case.
std::string storeFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string storeNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Twelve lower-case hex digits no other write of this process or another one uses.
std::string storeRandomPart() {
  unsigned char bytes[6] = {};
  // GRND_NONBLOCK makes the call fail instead of waiting when the kernel's random pool is not
  // ready; a short answer counts as failure too.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    // Without the kernel's randomness: the clock and a counter of this process.
    static std::atomic<std::uint64_t> counter{0};
    // The counter keeps two calls within one clock tick from mixing to the same value.
    const std::uint64_t mix = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::memcpy(bytes, &mix, sizeof bytes);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, so the byte 0x3f becomes "3f". storeAllHex accepts lower-case digits only
    // and has to match this alphabet.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Returns 0 or an errno value instead of throwing. A short write continues with the rest; a write
// that makes no progress ends as EIO, since repeating it could loop forever.
int storeWriteEvery(int fd, const char* data, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    left -= std::size_t(n);
  }
  return 0;
}

// Flushing the file covers its bytes but not its name, so the rename is made durable by flushing
// the folder that holds the entry.
void storeFlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) storeFail("Cannot open folder", folder);
  const int rc = ::fsync(fd);
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename has happened all the same.
  if (rc != 0 && error != EINVAL && error != EROFS) storeFail("Cannot flush folder", folder, error);
}

bool storeAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool storeAllHex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Answers 0 for "no pid", which the caller rejects. Nine digits at most keep the value within a
// 32-bit pid_t: 999999999 still fits, a tenth digit might not.
long storePidOf(std::string_view digits) {
  if (!storeAllDigits(digits) || digits.size() > 9) return 0;
  long pid = 0;
  for (char c : digits) pid = pid * 10 + (c - '0');
  return pid;
}

}  // namespace

StoreFileError::StoreFileError(std::string action, std::string path, int osError)
    : std::runtime_error(storeErrorText(action, path, osError)), action_(std::move(action)), path_(std::move(path)), osError_(osError) {}

std::string describeFileType(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string notRegularFileReason(mode_t mode) {
  return "it is " + describeFileType(mode) + ", not a regular file, and is left as it is";
}

// On success the descriptor belongs to the caller; each failure after the open closes it before
// throwing.
int openStoreForReading(const std::string& path, bool followLinks, std::uint64_t limit, struct stat& st) {
  int fd = -1;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW answers ELOOP for a link, whatever it names.
    if (!followLinks && error == ELOOP) storeFail(notRegularFileReason(S_IFLNK), path, 0);
    storeFail("Cannot open", path, error);
  }
  // The open descriptor is inspected, not the path, so the facts stay true of the file being read
  // even when the name is given to another file meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    storeFail("Cannot inspect", path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    storeFail(notRegularFileReason(st.st_mode), path, 0);
  }
  // The sign is tested before the cast, which would turn a negative size into a huge one. A file
  // of exactly `limit` bytes passes.
  if (st.st_size < 0 || std::uint64_t(st.st_size) > limit) {
    ::close(fd);
    storeFail("it is larger than any store grows (" + std::to_string(st.st_size) + " bytes) and is left as it is", path, 0);
  }
  return fd;
}

void writeStoreFileNative(const std::string& path, const void* data, std::size_t size, int mode) {
  const std::string folder = storeFolderOf(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Whatever has the name and is no file of its own is someone else's: it stays.
    if (!S_ISREG(st.st_mode)) storeFail(notRegularFileReason(st.st_mode), path, 0);
    // An existing file's bits override the caller's `mode`; the mask keeps the set-id and sticky
    // bits along with the nine permission bits.
    mode = int(st.st_mode & 07777);
  } else if (errno != ENOENT) {
    storeFail("Cannot inspect", path);
  }
  std::string temporary;
  int fd = -1;
  // A name taken already (by anything at all) is never opened: another random part is tried.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // Beside the target, because rename() cannot cross file systems. For "/d/a.json" and pid 4242
    // the name is like "/d/a.json.4242-0a1b2c3d4e5f.tmp".
    temporary = folder + "/" + storeNameOf(path) + "." + std::to_string(::getpid()) + "-" + storeRandomPart() + ".tmp";
    do fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode >= 0 ? mode_t(mode) : 0666);
    while (fd < 0 && errno == EINTR);
    // Only a taken name is worth another attempt; a missing folder or a denied permission would
    // fail the same way each time.
    if (fd < 0 && errno != EEXIST) storeFail("Cannot create", temporary);
  }
  if (fd < 0) storeFail("Cannot create", temporary, EEXIST);
  try {
    // The permission bits as they were, whatever the process's mask.
    if (mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0) storeFail("Cannot set the permissions of", temporary);
    if (const int error = storeWriteEvery(fd, static_cast<const char*>(data), size); error != 0) storeFail("Cannot write", temporary, error);
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // bytes never reached the disk.
    if (::fsync(fd) != 0) storeFail("Cannot flush", temporary);
    const int closed = ::close(fd);
    // Cleared before the result is checked, so the handler below does not close the number again
    // after another thread may have been given it.
    fd = -1;
    if (closed != 0) storeFail("Cannot write", temporary);
    // A folder or a pipe that took the name meanwhile is not replaced either.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) storeFail(notRegularFileReason(st.st_mode), path, 0);
    // The switch is atomic: a reader opening the path gets either the whole old file or the whole
    // new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) storeFail("Cannot rename to " + path, temporary);
    storeFlushFolder(folder);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

// Copies the bytes out and renames the copy over this one name, which removes it from the shared
// inode without touching the other names.
void detachStoreFileNative(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    storeFail("Cannot inspect", path);
  }
  if (!S_ISREG(st.st_mode)) storeFail(notRegularFileReason(st.st_mode), path, 0);
  // With a single link there is nothing to separate, and the copy is spared.
  if (st.st_nlink <= 1) return;
  struct stat opened {};
  // The largest signed size serves as the limit, so in effect no size is refused here. Links are
  // not followed, in case one took the name since the check above.
  const int from = openStoreForReading(path, false, std::uint64_t(INT64_MAX), opened);
  const std::string temporary = storeFolderOf(path) + "/" + storeNameOf(path) + "." + std::to_string(::getpid()) + "-" +
                                storeRandomPart() + ".tmp";
  int to = -1;
  do to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(opened.st_mode & 07777));
  while (to < 0 && errno == EINTR);
  if (to < 0) {
    const int error = errno;
    ::close(from);
    storeFail("Cannot create", temporary, error);
  }
  try {
    if (::fchmod(to, mode_t(opened.st_mode & 07777)) != 0) storeFail("Cannot set the permissions of", temporary);
    char chunk[1 << 16];
    while (true) {
      const ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) storeFail("Cannot read", path);
      if (n == 0) break;
      if (const int error = storeWriteEvery(to, chunk, std::size_t(n)); error != 0) storeFail("Cannot write", temporary, error);
    }
    if (::fsync(to) != 0) storeFail("Cannot flush", temporary);
    const int closed = ::close(to);
    to = -1;
    if (closed != 0) storeFail("Cannot write", temporary);
    // Still the file that was copied: the rename gives the name the copy.
    struct stat named {};
    // An inode number is unique only within its file system, so the device is compared as well. A
    // mismatch means another writer replaced the file, and renaming the copy would undo that
    // write.
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
      storeFail("Changed while it was being copied", path, 0);
    if (::rename(temporary.c_str(), path.c_str()) != 0) storeFail("Cannot rename to " + path, temporary);
    storeFlushFolder(storeFolderOf(path));
  } catch (...) {
    if (to >= 0) ::close(to);
    ::close(from);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(from);
}

// For the store "a.json", "a.json.4242-0a1b.tmp" is accepted with pid 4242, and "a.json.bak" is
// refused. `pid` is written only on success.
bool isStoreTemporaryName(std::string_view name, std::string_view storeName, long* pid) {
  // The length test comes first: it guarantees that the index behind the store's name exists and
  // that something follows the dot.
  if (name.size() <= storeName.size() + 1 || name.substr(0, storeName.size()) != storeName || name[storeName.size()] != '.')
    return false;
  std::string_view rest = name.substr(storeName.size() + 1);
  long found = 0;
  if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".tmp") {
    // "<pid>-<random>.tmp"
    rest.remove_suffix(4);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !storeAllHex(rest.substr(dash + 1))) return false;
    found = storePidOf(rest.substr(0, dash));
  } else if (rest.substr(0, 4) == "tmp.") {
    // "tmp.<pid>_<digits>" of earlier versions
    rest.remove_prefix(4);
    const std::size_t bar = rest.find('_');
    if (bar == std::string_view::npos || !storeAllDigits(rest.substr(bar + 1))) return false;
    found = storePidOf(rest.substr(0, bar));
  }
  // Also reached with 0 when neither form matched. A pid of 0 must not get through, because kill()
  // takes it as the caller's whole process group.
  if (found <= 0) return false;
  if (pid) *pid = found;
  return true;
}

namespace {

// Removes the temporary files in `folder` whose writers are gone: those for which `storeOf(name)`
// names the store they were written for. A write of a running process (this one included) may
// still rename its file.
template <typename StoreOf>
void removeDeadWritersFiles(const std::string& folder, StoreOf storeOf) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // Owned by a smart pointer so that the folder is closed on each way out; dirfd() below only
  // borrows its descriptor.
  std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dfd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    // The view may point into the entry's own name, which holds only until the next readdir(); it
    // is used within this pass alone.
    const std::optional<std::string_view> store = storeOf(name);
    long pid = 0;
    if (!store || !isStoreTemporaryName(name, *store, &pid)) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. Success means it runs,
    // and EPERM means it runs under another user; ESRCH alone proves it gone.
    if (pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    // Looked up relative to the open folder, as is the removal, so both act in the folder being
    // listed even if its path is renamed.
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)::unlinkat(dfd, entry->d_name, 0);
  }
}

}  // namespace

void removeFolderLeftoversNative(const std::string& folder) {
  removeDeadWritersFiles(folder, [](std::string_view name) -> std::optional<std::string_view> {
    // "<store>.<pid>-<random>.tmp": the store's name is whatever comes before the pid.
    if (name.size() < 6 || name.substr(name.size() - 4) != ".tmp") return std::nullopt;
    // The random part holds no dash, so the last one ends the pid, and the last dot before it ends
    // the store's name: "my-set.json.77-0f.tmp" gives "my-set.json". The pid and digits are
    // checked afterwards by isStoreTemporaryName.
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::size_t dot = name.rfind('.', dash);
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(0, dot);
  });
}

void removeStoreLeftoversNative(const std::string& path) {
  const std::string store = storeNameOf(path);
  // Each entry is tested against the same store name; the view stays valid because `store`
  // outlives the call.
  removeDeadWritersFiles(storeFolderOf(path), [&store](std::string_view) -> std::optional<std::string_view> { return store; });
}

}  // namespace kavrel::app
