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

#include "state/durable_file.h"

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
  ::close(fd_);
}

LibraryLock::State LibraryLock::tryAgain() {
  if (state_ == State::busy) take();
  return state_;
}

void LibraryLock::take() {
  const QByteArray native = QFile::encodeName(path_);
  if (fd_ < 0) {
    // Never handed to a child process (a tool the app starts would hold the lock past its end).
    // Never truncated either: the file may be another holder's, naming it.
    // Never through a link either, and never anything but a regular file: whoever can write the
    // library's folder (a shared or synced drive) could plant a link there to a file of the DJ's,
    // which the holder's text would overwrite and its release empty. A pipe or a device opens
    // without waiting.
    auto open = [&] {
      do fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
      while (fd_ < 0 && errno == EINTR);
      return fd_ < 0 ? errno : 0;
    };
    int error = open();
    // A library not saved yet: its folder is made, as its first save would make it.
    if (error == ENOENT) {
      try {
        createFolders(QFileInfo(path_).absolutePath());
        error = open();
      } catch (const FileSystemError& e) {
        error = e.osError() != 0 ? e.osError() : ENOENT;
      }
    }
    // A lock file there already can be locked through a descriptor that only reads. When there is
    // none, why it could not be made is the reason, not that it is missing.
    if (error == EACCES || error == EROFS) {
      do fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0 && errno == ELOOP) error = ELOOP;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (fd_ < 0) {
      state_ = State::failed;
      holder_.reset();
      // A link (O_NOFOLLOW answers ELOOP for one, whatever it names) is left as it is.
      reason_ = error == ELOOP ? QStringLiteral("%1 in %2 is a symbolic link, not a lock file; the link and what it names "
                                                "are left as they are")
                                     .arg(QLatin1String(kLockFileName), folder)
                               : error == EISDIR
                               ? QStringLiteral("%1 in %2 is a folder, not a lock file; it is left as it is")
                                     .arg(QLatin1String(kLockFileName), folder)
                               : QStringLiteral("%1 could not be opened in %2 (%3)")
                                     .arg(QLatin1String(kLockFileName), folder, systemText(error));
      return;
    }
    // A folder, a pipe, a device, or a file with other names (a hard link to a file of the DJ's)
    // is no lock file: nothing is written to it.
    struct stat st {};
    const bool statted = ::fstat(fd_, &st) == 0;
    const int statError = errno;
    if (!statted || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      ::close(fd_);
      fd_ = -1;
      state_ = State::failed;
      holder_.reset();
      const QString what = !statted            ? QStringLiteral("could not be inspected (%1)").arg(systemText(statError))
                           : S_ISDIR(st.st_mode) ? QStringLiteral("is a folder, not a lock file")
                           : !S_ISREG(st.st_mode)
                               ? QStringLiteral("is no regular file, not a lock file")
                               : QStringLiteral("has other names (hard links), so it is no lock file of its own");
      reason_ = QStringLiteral("%1 in %2 %3; it is left as it is").arg(QLatin1String(kLockFileName), folder, what);
      return;
    }
  }
  int result = 0;
  do result = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result == 0) {
    state_ = State::held;
    reason_.clear();
    holder_.reset();
    writeHolder();
    return;
  }
  if (errno == EWOULDBLOCK) {
    state_ = State::busy;
    holder_ = readHolder(fd_);
    reason_ = holder_ ? QStringLiteral("%1, which may save this library, holds its lock (%2)")
                            .arg(holder_->described(), QLatin1String(kLockFileName))
                      : QStringLiteral("another KavrelDJ or kavrel-library that may save this library holds its lock (%1)")
                            .arg(QLatin1String(kLockFileName));
    return;
  }
  state_ = State::failed;
  holder_.reset();
  reason_ = QStringLiteral("%1 could not be locked (%2)").arg(QLatin1String(kLockFileName), systemText(errno));
  ::close(fd_);
  fd_ = -1;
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
