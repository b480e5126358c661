/*
 * Maps file operations on QString paths to POSIX calls, encoding names on the way in and decoding
 * them on the way out. A failed call generally leaves as a FileSystemError built from errno, so
 * code that has to close a descriptor first saves errno and puts it back before throwing. Both
 * whole-file readers share one open-and-loop routine and differ only in whether links are
 * followed. Opening for reading and writing a store are handed to the native store functions,
 * whose StoreFileError is translated into the Qt-side type.
 */
#include "state/stores/durable_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavrel::app {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Takes errno before anything else in its body, since building the exception could change it.
// Callers must arrive with errno still holding the failed call's value.
[[noreturn]] void fail(const QString& what, const QString& path) {
  const int error = errno;
  throw FileSystemError(what, path, error);
}

}  // namespace

// The text for what() is put together from the parts present: "Cannot delete", "/a/b" and EACCES
// give "Cannot delete: /a/b (Permission denied)". An empty path drops the colon, and an osError of
// 0 drops the parentheses.
FileSystemError::FileSystemError(const QString& message, const QString& path, int osError)
    : std::runtime_error((path.isEmpty() ? message : message + QStringLiteral(": ") + path).toStdString() +
                         (osError != 0 ? " (" + std::string(std::strerror(osError)) + ")" : std::string())),
      message_(message),
      path_(path),
      osError_(osError) {}

QString FileSystemError::osErrorText() const {
  if (osError_ == 0) return {};
  return QString::fromLocal8Bit(std::strerror(osError_)) + QStringLiteral(" (errno %1)").arg(osError_);
}

QString FileSystemError::reason() const {
  if (osError_ != 0) return QString::fromLocal8Bit(std::strerror(osError_));
  return message_;
}

unsigned fileTypeOf(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) == 0) return unsigned(st.st_mode & S_IFMT);
  // ENOTDIR means that a parent in the path is no folder, so nothing can have this name either.
  // Other errors leave the question open and are thrown.
  if (errno == ENOENT || errno == ENOTDIR) return 0;
  fail(QStringLiteral("Cannot inspect"), path);
}

bool pathExists(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  fail(QStringLiteral("Cannot inspect"), path);
}

// Recurses upwards until a folder exists, then creates each level on the way back. For "/a/b/c"
// with only "/a" present, it descends through "/a/b" to "/a", then makes "/a/b" and last "/a/b/c".
void createFolders(const QString& path) {
  const QByteArray p = native(path);
  struct stat st {};
  // stat follows links, so a link to a folder counts as the folder.
  if (::stat(p.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    // The stat succeeded and left no error, so one is set by hand for fail() to pick up.
    errno = ENOTDIR;
    fail(QStringLiteral("Cannot create folder"), path);
  }
  const QString parent = QFileInfo(path).path();
  // The root is its own parent; comparing the two ends the recursion there.
  if (!parent.isEmpty() && parent != path) createFolders(parent);
  // Another process may have made the folder since the stat above, so EEXIST is no failure.
  if (::mkdir(p.constData(), 0777) != 0 && errno != EEXIST) fail(QStringLiteral("Cannot create folder"), path);
}

void createPrivateFolder(const QString& path) {
  // The mode applies only to a folder made here. An existing name is accepted without a look at
  // its owner or mode, which is what isOwnPrivateFolder checks.
  if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST) fail(QStringLiteral("Cannot create folder"), path);
}

bool isOwnPrivateFolder(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

namespace {

[[noreturn]] void rethrowStoreError(const StoreFileError& e) {
  throw FileSystemError(QString::fromLocal8Bit(e.action().c_str()), QFile::decodeName(e.path().c_str()), e.osError());
}

int openForReading(const QString& path, bool followLinks, qint64 limit, struct stat& st) {
  try {
    // A negative limit becomes 0 before the cast; as an unsigned number, -1 would turn into the
    // largest limit there is.
    return openStoreForReading(native(path).toStdString(), followLinks, std::uint64_t(std::max<qint64>(limit, 0)), st);
  } catch (const StoreFileError& e) {
    rethrowStoreError(e);
  }
}

QByteArray readOpened(const QString& path, bool followLinks, qint64 limit) {
  struct stat st {};
  const int fd = openForReading(path, followLinks, limit, st);
  QByteArray out;
  // Room for the whole file at once (one byte more for the read that finds its end).
  if (st.st_size > 0) out.reserve(qsizetype(st.st_size) + 1);
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read's error is carried across it.
      const int error = errno;
      ::close(fd);
      errno = error;
      fail(QStringLiteral("Cannot read"), path);
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit as well.
    if (out.size() + n > limit) {
      ::close(fd);
      // No errno is passed, which makes reason() answer with this message.
      throw FileSystemError(QStringLiteral("it is larger than any store grows and is left as it is"), path);
    }
    out.append(chunk, n);
  }
  ::close(fd);
  return out;
}

}  // namespace

QByteArray readWholeFile(const QString& path, qint64 limit) { return readOpened(path, true, limit); }

QByteArray readStoreFile(const QString& path, qint64 limit) { return readOpened(path, false, limit); }

void checkReadable(const QString& path) {
  struct stat st {};
  const int fd = openForReading(path, true, qint64(kStoreSizeLimit), st);
  char first = 0;
  ssize_t n = 0;
  do {
    // One byte is enough to meet an error that shows only on reading. An empty file gives 0 and
    // passes.
    n = ::read(fd, &first, 1);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    errno = error;
    fail(QStringLiteral("Cannot read"), path);
  }
}

namespace {

// Writes every byte to `fd`; 0, or the errno of the write that failed (EIO for one that wrote
// nothing).
int writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    // A write may take fewer bytes than asked: if 4 of 10 were taken, the next round offers the
    // remaining 6.
    data += n;
    left -= n;
  }
  return 0;
}

}  // namespace

qint64 fileLength(const QString& path) {
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) fail(QStringLiteral("Cannot inspect"), path);
  return static_cast<qint64>(st.st_size);
}

void writeFileFlushed(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(QStringLiteral("Cannot create"), path);
  if (const int error = writeAll(fd, bytes); error != 0) {
    ::close(fd);
    errno = error;
    fail(QStringLiteral("Cannot write"), path);
  }
  // Without the flush, a successful return could still leave the bytes only in the system's cache.
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail(QStringLiteral("Cannot flush"), path);
  }
  // A delayed write error can surface at close, so here its result counts.
  if (::close(fd) != 0) fail(QStringLiteral("Cannot write"), path);
}

void syncFolder(const QString& path) {
  const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(QStringLiteral("Cannot open folder"), path);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename has happened all the same.
  if (rc != 0 && error != EINVAL && error != EROFS) {
    errno = error;
    fail(QStringLiteral("Cannot flush folder"), path);
  }
}

void renameFile(const QString& from, const QString& to) {
  if (::rename(native(from).constData(), native(to).constData()) != 0) {
    const int error = errno;
    // Thrown directly because the message has to name the target as well as the source path.
    throw FileSystemError(QStringLiteral("Cannot rename to ") + to, from, error);
  }
  // A throw from here comes after the rename has taken effect. For a bare file name the path is
  // ".", so the current folder is flushed.
  syncFolder(QFileInfo(to).path());
}

void deleteFileIfPresent(const QString& path) {
  if (::unlink(native(path).constData()) != 0 && errno != ENOENT) fail(QStringLiteral("Cannot delete"), path);
}

QStringList listFolder(const QString& path) {
  DIR* dir = ::opendir(native(path).constData());
  if (dir == nullptr) fail(QStringLiteral("Cannot list folder"), path);
  QStringList names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call, as the loop body may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // removeTree relies on these two being left out; it would otherwise descend into the same
    // folder again and into its parent.
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.append(QFile::decodeName(name));
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    fail(QStringLiteral("Cannot list folder"), path);
  }
  return names;
}

void removeTree(const QString& path) {
  const QByteArray p = native(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) {
    if (errno == ENOENT) return;
    fail(QStringLiteral("Cannot inspect"), path);
  }
  // As lstat was used, a link to a folder also takes this branch and loses only the link.
  if (!S_ISDIR(st.st_mode)) {
    deleteFileIfPresent(path);
    return;
  }
  // The children go first because rmdir takes only an empty folder. The names are read in full
  // beforehand, so no folder stays open during the recursion.
  for (const QString& name : listFolder(path)) removeTree(path + QLatin1Char('/') + name);
  if (::rmdir(p.constData()) != 0 && errno != ENOENT) fail(QStringLiteral("Cannot delete folder"), path);
}

void deleteQuietly(const QString& path) noexcept { ::unlink(native(path).constData()); }

QString resolveLinkedFile(const QString& path) {
  const QByteArray p = native(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) {
    if (errno == ENOENT) return path;
    fail(QStringLiteral("Cannot inspect"), path);
  }
  if (!S_ISLNK(st.st_mode)) return path;
  // With a null buffer realpath allocates the result with malloc, hence the free() deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.constData(), nullptr), &std::free);
  if (!resolved) fail(QStringLiteral("Cannot follow the link"), path);
  return QFile::decodeName(resolved.get());
}

int filePermissions(const QString& path) {
  struct stat st {};
  // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
  if (::stat(native(path).constData(), &st) == 0) return int(st.st_mode & 07777);
  if (errno == ENOENT) return -1;
  fail(QStringLiteral("Cannot inspect"), path);
}

void writeStoreFile(const QString& path, const QByteArray& bytes, int mode) {
  try {
    writeStoreFileNative(native(path).toStdString(), bytes.constData(), std::size_t(bytes.size()), mode);
  } catch (const StoreFileError& e) {
    rethrowStoreError(e);
  }
}

void removeStoreLeftovers(const QString& path) { removeStoreLeftoversNative(native(path).toStdString()); }

bool isNotRegularFileError(const FileSystemError& error) {
  // The kind of error is recognised by the ending of its message, so this wording must stay in
  // step with the text of the error it looks for.
  return error.osError() == 0 && error.message().endsWith(QStringLiteral(", not a regular file, and is left as it is"));
}

QString setFileAside(const QString& path) {
  QString target = path + QStringLiteral(".corrupt");
  // renameFile replaces its target, so a taken name has to be passed over. With ".corrupt" and
  // ".corrupt.1" present, the file becomes ".corrupt.2".
  for (int n = 1; pathExists(target); ++n) target = path + QStringLiteral(".corrupt.%1").arg(n);
  renameFile(path, target);
  return target;
}

}  // namespace kavrel::app
