#include "library/catalog/library_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/stores/durable_file.h"
#include "state/stores/store_file.h"

namespace kavrel::app {

namespace {

constexpr const char* kLockFileName = "kavrel_library.lock";
// A holder's text is a short line; anything longer is no holder's.
constexpr qsizetype kHolderTextLimit = 1024;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The name this program goes by: the application's, else the executable's.
QString programName() {
  const QString name = QCoreApplication::applicationName();
  if (!name.isEmpty()) return name;
#if defined(__GLIBC__)
  return QString::fromLocal8Bit(program_invocation_short_name);
#else
  return QString::fromLocal8Bit(getprogname());
#endif
}

QByteArray holderText() {
  const QJsonObject holder{{QStringLiteral("program"), programName()},
                           {QStringLiteral("pid"), qint64(::getpid())},
                           {QStringLiteral("host"), QSysInfo::machineHostName()}};
  return QJsonDocument(holder).toJson(QJsonDocument::Compact) + '\n';
}

// The holder that the lock file open at `fd` names; none for an empty file, for text that is not
// a holder's, and for a process of this computer that has ended.
std::optional<LibraryLock::Holder> readHolder(int fd) {
  char bytes[kHolderTextLimit];
  ssize_t n = 0;
  do n = ::pread(fd, bytes, sizeof bytes, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0 || n == qsizetype(sizeof bytes)) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(bytes, qsizetype(n)), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue program = object.value(QStringLiteral("program"));
  const QJsonValue pid = object.value(QStringLiteral("pid"));
  const QJsonValue host = object.value(QStringLiteral("host"));
  if (!program.isString() || program.toString().trimmed().isEmpty() || !pid.isDouble() || !host.isString()) return std::nullopt;
  const double number = pid.toDouble();
  if (!(number >= 1 && number <= 4194304) || std::floor(number) != number) return std::nullopt;
  LibraryLock::Holder out{program.toString().trimmed(), qint64(number), host.toString().trimmed()};
  // The text of a holder that ended without emptying the file (it crashed, and the one who holds
  // the lock now could not write it) names no one.
  if (out.host == QSysInfo::machineHostName() && ::kill(pid_t(out.pid), 0) != 0 && errno == ESRCH) return std::nullopt;
  return out;
}

}  // namespace

QString LibraryLock::Holder::described() const {
  if (host.isEmpty()) return QStringLiteral("%1 (process %2)").arg(program).arg(pid);
  return QStringLiteral("%1 (process %2 on %3)").arg(program).arg(pid).arg(host);
}

QString LibraryLock::lockPathFor(const QString& catalogPath) {
  return QFileInfo(catalogPath).absolutePath() + QLatin1Char('/') + QLatin1String(kLockFileName);
}

LibraryLock::LibraryLock(const QString& catalogPath) : path_(lockPathFor(catalogPath)) { take(); }

LibraryLock::~LibraryLock() {
  if (fd_ < 0) return;
  // Emptied while still held: no one who waits reads a holder that has gone.
  if (state_ == State::held && wroteHolder_) (void)::ftruncate(fd_, 0);
  // Closing the descriptor lets the lock go.
  closeFile();
}

LibraryLock::State LibraryLock::tryAgain() {
  if (state_ == State::busy) take();
  return state_;
}

void LibraryLock::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  wroteHolder_ = false;
}

bool LibraryLock::nameStillNamesLockedFile() const {
  struct stat open {};
  struct stat named {};
  if (fd_ < 0 || ::fstat(fd_, &open) != 0) return false;
  if (::lstat(QFile::encodeName(path_).constData(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

LibraryLock::Confirmed LibraryLock::confirm() {
  if (state_ != State::held) return state_ == State::busy ? Confirmed::busy : Confirmed::failed;
  if (nameStillNamesLockedFile()) return Confirmed::same;
  // The file this lock holds has lost the name (deleted, or replaced by another): whoever locks
  // the file of that name now could save the library beside this holder. The lock is taken again
  // by the name before anything is saved.
  closeFile();
  state_ = State::failed;
  take();
  switch (state_) {
    case State::held:
      return Confirmed::retaken;
    case State::busy:
      return Confirmed::busy;
    case State::failed:
      break;
  }
  return Confirmed::failed;
}

bool LibraryLock::moveAside(const QString& what) {
  const QByteArray name = QFile::encodeName(path_);
  const QString aside = asidePathFor(path_);
  const QByteArray asideName = QFile::encodeName(aside);
  const QString folder = QFileInfo(path_).absolutePath();
  int rc = ::rename(name.constData(), asideName.constData());
  if (rc != 0 && (errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST)) {
    // The one moved aside before is replaced, not kept beside it (a folder only when empty).
    struct stat st {};
    if (::lstat(asideName.constData(), &st) == 0)
      (void)(S_ISDIR(st.st_mode) ? ::rmdir(asideName.constData()) : ::unlink(asideName.constData()));
    rc = ::rename(name.constData(), asideName.constData());
  }
  if (rc != 0) {
    const int error = errno;
    state_ = State::failed;
    holder_.reset();
    reason_ = QStringLiteral("%1 in %2 is %3, not a lock file, and could not be moved aside (%4); it is left as it is")
                  .arg(QLatin1String(kLockFileName), folder, what, systemText(error));
    return false;
  }
  movedAside_ = QStringLiteral("%1 in %2 was %3, not a lock file: it was moved aside as %4 and a lock file of its own made")
                    .arg(QLatin1String(kLockFileName), folder, what, QFileInfo(aside).fileName());
  return true;
}

void LibraryLock::take() {
  // A name that changes under the lock (a file moved aside, a waiter whose file lost its name)
  // is opened again; one that keeps changing fails.
  for (int attempt = 0; attempt < 8; ++attempt)
    if (takeOnce()) return;
  closeFile();
  state_ = State::failed;
  holder_.reset();
  reason_ = QStringLiteral("%1 in %2 kept changing while it was being locked")
                .arg(QLatin1String(kLockFileName), QFileInfo(path_).absolutePath());
}

bool LibraryLock::takeOnce() {
  const QByteArray native = QFile::encodeName(path_);
  const QString folder = QFileInfo(path_).absolutePath();
  if (fd_ < 0) {
    // Never handed to a child process (a tool the app starts would hold the lock past its end).
    // Never truncated either: the file may be another holder's, naming it.
    // Never through a link either, and never anything but a regular file: whoever can write the
    // library's folder (a shared or synced drive) could plant a link there to a file of the DJ's,
    // which the holder's text would overwrite and its release empty. A pipe or a device opens
    // without waiting.
    auto open = [&] {
      do fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
      while (fd_ < 0 && errno == EINTR);
      return fd_ < 0 ? errno : 0;
    };
    int error = open();
    // A library not saved yet: its folder is made, as its first save would make it.
    if (error == ENOENT) {
      try {
        createFolders(folder);
        error = open();
      } catch (const FileSystemError& e) {
        error = e.osError() != 0 ? e.osError() : ENOENT;
      }
    }
    // A lock file there already can be locked through a descriptor that only reads. When there is
    // none, why it could not be made is the reason, not that it is missing.
    if (error == EACCES || error == EROFS) {
      do fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0 && (errno == ELOOP || errno == EISDIR)) error = errno;
    }
    if (fd_ < 0) {
      // A link (O_NOFOLLOW answers ELOOP for one, whatever it names) or a folder goes aside, the
      // link itself and never what it names.
      if (error == ELOOP) return !moveAside(QStringLiteral("a symbolic link"));
      if (error == EISDIR) return !moveAside(QStringLiteral("a folder"));
      state_ = State::failed;
      holder_.reset();
      reason_ = QStringLiteral("%1 could not be opened in %2 (%3)").arg(QLatin1String(kLockFileName), folder, systemText(error));
      return true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      const int statError = errno;
      closeFile();
      state_ = State::failed;
      holder_.reset();
      reason_ = QStringLiteral("%1 in %2 could not be inspected (%3); it is left as it is")
                    .arg(QLatin1String(kLockFileName), folder, systemText(statError));
      return true;
    }
    // A pipe, a device: nothing is written to it, and it goes aside.
    if (!S_ISREG(st.st_mode)) {
      closeFile();
      return !moveAside(QString::fromStdString(describeFileType(st.st_mode)));
    }
  }
  int result = 0;
  do result = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    state_ = State::busy;
    holder_ = readHolder(fd_);
    reason_ = holder_ ? QStringLiteral("%1, which may save this library, holds its lock (%2)")
                            .arg(holder_->described(), QLatin1String(kLockFileName))
                      : QStringLiteral("another KavrelDJ or kavrel-library that may save this library holds its lock (%1)")
                            .arg(QLatin1String(kLockFileName));
    return true;
  }
  if (result != 0) {
    state_ = State::failed;
    holder_.reset();
    reason_ = QStringLiteral("%1 could not be locked (%2)").arg(QLatin1String(kLockFileName), systemText(errno));
    closeFile();
    return true;
  }
  // The file waited on may have lost its name meanwhile (moved aside, deleted): the lock is the
  // one of the file the name names now.
  if (!nameStillNamesLockedFile()) {
    closeFile();
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_nlink != 1) {
    // Another name shares the file (a link-based backup): held now, so no one else saves the
    // library, its name goes aside and a file of the lock's own is made and locked. The old one
    // stays locked until then.
    const int shared = fd_;
    fd_ = -1;
    const bool moved = moveAside(QStringLiteral("a file with other names (hard links)"));
    if (!moved) {
      ::close(shared);
      return true;
    }
    const bool done = takeOnce();
    ::close(shared);
    return done;
  }
  state_ = State::held;
  reason_.clear();
  holder_.reset();
  writeHolder();
  return true;
}

void LibraryLock::writeHolder() {
  // In place, through the locked descriptor: a file renamed over this one would be another file,
  // with a lock of its own. A holder that cannot write (a descriptor that only reads, a full
  // drive) still holds the lock, and leaves no part of a text behind.
  const QByteArray text = holderText();
  ssize_t n = 0;
  do n = ::pwrite(fd_, text.constData(), size_t(text.size()), 0);
  while (n < 0 && errno == EINTR);
  if (n > 0) wroteHolder_ = true;
  if (n != ssize_t(text.size()) || ::ftruncate(fd_, off_t(text.size())) != 0) (void)::ftruncate(fd_, 0);
}

}  // namespace kavrel::app
