/*
 * Names each audio file by a digest of its resolved path, size and modification time, and keeps
 * its waveform under that name in one folder. WaveformSource makes the key and WaveformCache turns
 * it into a path, refusing anything that is not a key. The file's modification time doubles as the
 * record of use: read stamps it through touch, and trim deletes the oldest stamps first. read and
 * write run initialize themselves; touch, remove, trim and the overview read do not.
 */
#include "state/waveform/waveform_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "state/stores/store_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace kavrel::app {
namespace {

// The default argument is evaluated at the call, so it picks up the errno of the system call that
// just failed. Callers pass a code of their own where errno says nothing, as with ENOTDIR after a
// stat that succeeded.
[[noreturn]] void throwErrno(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Exactly 64 lower-case hex digits, the form cacheKeyFor produces. Upper case fails, and so does a
// slash or a dot, which is what keeps a key inside the folder once it is part of a path.
bool isKey(const std::string& key) {
  return key.size() == 64 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Makes each parent in turn by cutting at every slash: "/a/b" yields "" (skipped), "/a", then
// "/a/b". Moving `from` past the end after the last part is what stops the loop.
void createFolders(const std::string& folder) {
  std::string prefix;
  std::size_t from = 0;
  while (from <= folder.size()) {
    const std::size_t slash = folder.find('/', from);
    prefix = folder.substr(0, slash);
    from = slash == std::string::npos ? folder.size() + 1 : slash + 1;
    if (prefix.empty()) continue;
    // EEXIST also comes back when the name is a plain file, so the stat after the loop has to
    // confirm that the result is a folder.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) throwErrno("Cannot create " + prefix);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throwErrno("Cannot create " + folder);
  if (!S_ISDIR(st.st_mode)) throwErrno("Cannot create " + folder, ENOTDIR);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The names directly in `folder`, with lstat facts; subfolders and links are reported as such.
template <class Fn>
void forEachEntry(const std::string& folder, Fn&& fn) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) throwErrno("Cannot list " + folder);
  // Entries are looked up relative to the open folder, so the facts belong to the folder being
  // listed even if its path is renamed meanwhile.
  const int dfd = ::dirfd(dir.get());
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throwErrno("Cannot list " + folder);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      throwErrno("Cannot read " + folder + "/" + name);
    }
    fn(name, st);
  }
}

// A file that is already gone counts as deleted, so another process clearing the same folder
// causes no error.
void removeIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno("Cannot delete " + path);
}

}  // namespace

std::array<std::uint8_t, 32> sha256Digest(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256 is unavailable");
  return digest;
}

std::string WaveformSource::cacheKeyFor(const std::string& resolvedPath, std::uint64_t size, std::int64_t mtimeMicros) {
  // The line breaks keep the numbers apart: without them size 12 with time 3 and size 1 with time
  // 23 would both end in "123". Changing this text in any way changes the keys, and files stored
  // under the old ones are no longer found.
  const std::string text = resolvedPath + "\n" + std::to_string(size) + "\n" + std::to_string(mtimeMicros) + "\n1";
  const auto digest = sha256Digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (std::uint8_t b : digest) {
    // High half first: the byte 0xa7 becomes 'a' (167 >> 4 = 10) and then '7' (167 & 15).
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

WaveformSource WaveformSource::read(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) throwErrno("Audio file does not exist", errno == ENOENT ? ENOENT : errno);
  struct stat st {};
  // ENOENT is passed explicitly because stat succeeds on a folder or device and leaves no useful
  // errno.
  if (::stat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode)) throwErrno("Audio file does not exist", ENOENT);
  // Nanoseconds are cut to whole microseconds: 1 s and 500000999 ns give 1500000.
  const std::int64_t micros = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
  WaveformSource source;
  source.resolvedPath = resolved.get();
  source.cacheKey = cacheKeyFor(source.resolvedPath, static_cast<std::uint64_t>(st.st_size), micros);
  return source;
}

std::optional<WaveformSource> WaveformSource::syncKeyForPath(const std::string& path) noexcept {
  try {
    // Surrounding whitespace is trimmed here only; read takes its path as it stands. For " a.wav "
    // first is 1 and last is 5, so five characters remain.
    const auto first = path.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = path.find_last_not_of(" \t\r\n\f\v");
    return read(path.substr(first, last - first + 1));
  } catch (...) {
    return std::nullopt;
  }
}

WaveformCache::WaveformCache(std::string folder, std::uint64_t limitBytes)
    : folder_(std::move(folder)), limit_(limitBytes) {}

std::string WaveformCache::pathFor(const std::string& key) const {
  // Keys are digests; anything else could name a file outside the folder.
  if (!isKey(key)) throw std::invalid_argument("Not a waveform cache key: " + key);
  return folder_ + "/" + key + ".kwvf";
}

void WaveformCache::initialize() {
  if (initialized_) return;
  createFolders(folder_);
  // The temporary files of writes of ended processes (regular files only: a link or anything
  // else of such a name stays, and so does what it names), and those of earlier versions.
  removeFolderLeftoversNative(folder_);
  forEachEntry(folder_, [&](const std::string& name, const struct stat& st) {
    // A name that gets past this has 64 hex digits followed at some point by ".tmp", so it is at
    // least 68 characters long and the compare at position 64 stays in range.
    if (!S_ISREG(st.st_mode) || !endsWith(name, ".tmp") || !isKey(name.substr(0, std::min<std::size_t>(name.size(), 64)))) return;
    // "<key>.<pid>.<microseconds>.<counter>.tmp" of earlier versions; today's names end in
    // "<key>.kwvf.<pid>-<random>.tmp".
    if (name.compare(64, 6, ".kwvf.") != 0) removeIfPresent(folder_ + "/" + name);
  });
  initialized_ = true;
}

std::optional<KwvfData> WaveformCache::read(const std::string& key) {
  initialize();
  const std::string path = pathFor(key);
  // Never waiting on the name, nor reading through a link or anything but a file of its own.
  struct stat st {};
  int fd = -1;
  try {
    fd = openStoreForReading(path, false, kStoreSizeLimit, st);
  } catch (const StoreFileError& e) {
    // A missing file is an ordinary cache miss; other failures are thrown. An error without a
    // system code becomes EINVAL, since code 0 would read as success.
    if (e.osError() == ENOENT) return std::nullopt;
    throw std::system_error(e.osError() != 0 ? e.osError() : EINVAL, std::generic_category(), e.what());
  }
  // Shared because the parser receives the buffer twice: as the bytes to read and as their owner.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>();
  try {
    // The size only reserves memory. The loop reads until the end of the file, so a length that
    // differs from it does no harm.
    buffer->reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    std::uint8_t chunk[65536];
    while (true) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A signal interrupted the read before any data arrived; the same read is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwErrno("Cannot read " + path);
      if (n == 0) break;
      buffer->insert(buffer->end(), chunk, chunk + n);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // Parsing comes before touch, so a rejected file throws here and is not marked as used.
  KwvfData data = KwvfReader::parse(*buffer, buffer);
  touch(key);
  return data;
}

void WaveformCache::write(const std::string& key, std::span<const std::uint8_t> bytes) {
  initialize();
  try {
    writeStoreFileNative(pathFor(key), bytes.data(), bytes.size(), 0644);
  } catch (const StoreFileError& e) {
    throw std::system_error(e.osError() != 0 ? e.osError() : EINVAL, std::generic_category(), e.what());
  }
  // Runs once the new file is in place, so that file counts too: one larger than the whole limit
  // is deleted again. An error from trimming reaches the caller although the bytes were stored.
  trim();
}

void WaveformCache::touch(const std::string& key) {
  const std::string path = pathFor(key);
  // Null times mean the current time, which moves the file to the end of trim's order. A link is
  // stamped itself, not its target.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) throwErrno("Cannot touch " + path);
}

void WaveformCache::remove(const std::string& key) { removeIfPresent(pathFor(key)); }

std::optional<std::vector<double>> WaveformCache::readOverviewRmsSync(const std::string& key) const noexcept {
  // Checked here instead of through pathFor, whose exception would end the program in a noexcept
  // function. The path built below must therefore stay in step with pathFor. This read neither
  // creates the folder nor marks the file as used.
  if (!isKey(key)) return std::nullopt;
  return KwvfReader::readOverviewRmsSync(folder_ + "/" + key + ".kwvf");
}

// With a limit of 100 and files of 40, 50 and 30 from oldest to newest, the total is 120; deleting
// the first leaves 80 and the loop stops. A folder that does not exist makes the listing throw.
void WaveformCache::trim() {
  struct Item {
    std::string path;
    std::uint64_t size;
    struct timespec mtime;
  };
  std::vector<Item> items;
  std::uint64_t total = 0;
  forEachEntry(folder_, [&](const std::string& name, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || !endsWith(name, ".kwvf")) return;
    items.push_back({folder_ + "/" + name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    total += static_cast<std::uint64_t>(st.st_size);
  });
  if (total <= limit_) return;
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (const Item& item : items) {
    if (total <= limit_) break;
    removeIfPresent(item.path);
    // Uses the size from the listing, also when the file had already vanished, so the total keeps
    // falling either way.
    total -= item.size;
  }
}

}  // namespace kavrel::app
