#include "library/catalog/library_lock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "state/durable_file.h"

namespace kavrel::app {

namespace {

constexpr const char* kLockFileName = "kavrel_library.lock";

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString LibraryLock::lockPathFor(const QString& catalogPath) {
  return QFileInfo(catalogPath).absolutePath() + QLatin1Char('/') + QLatin1String(kLockFileName);
}

LibraryLock::LibraryLock(const QString& catalogPath) : path_(lockPathFor(catalogPath)) { take(); }

LibraryLock::~LibraryLock() {
  // Closing the descriptor lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

LibraryLock::State LibraryLock::tryAgain() {
  if (state_ == State::busy) take();
  return state_;
}

void LibraryLock::take() {
  const QByteArray native = QFile::encodeName(path_);
  if (fd_ < 0) {
    // Never handed to a child process (a tool the app starts would hold the lock past its end).
    auto open = [&] {
      do fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      while (fd_ < 0 && errno == EINTR);
    };
    open();
    // A library not saved yet: its folder is made, as its first save would make it.
    if (fd_ < 0 && errno == ENOENT) {
      try {
        createFolders(QFileInfo(path_).absolutePath());
        open();
      } catch (const FileSystemError& e) {
        errno = e.osError() != 0 ? e.osError() : ENOENT;
      }
    }
    // A lock file there already can be locked through a descriptor that only reads.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS)) {
      do fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
      while (fd_ < 0 && errno == EINTR);
    }
    if (fd_ < 0) {
      state_ = State::failed;
      reason_ = QStringLiteral("%1 could not be opened in %2 (%3)")
                    .arg(QLatin1String(kLockFileName), QFileInfo(path_).absolutePath(), systemText(errno));
      return;
    }
  }
  int result = 0;
  do result = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result == 0) {
    state_ = State::held;
    reason_.clear();
    return;
  }
  if (errno == EWOULDBLOCK) {
    state_ = State::busy;
    reason_ = QStringLiteral("another KavrelDJ or kavrel-library that may save this library holds its lock (%1)")
                  .arg(QLatin1String(kLockFileName));
    return;
  }
  state_ = State::failed;
  reason_ = QStringLiteral("%1 could not be locked (%2)").arg(QLatin1String(kLockFileName), systemText(errno));
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kavrel::app
