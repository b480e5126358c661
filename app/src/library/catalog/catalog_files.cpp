#include "library/catalog/catalog_files.h"

#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "library/catalog/catalog_copies.h"
#include "state/durable_file.h"

namespace kavrel::app {

QString setAsideName(const QString& path, const QDateTime& utc) {
  const QFileInfo info(path);
  QString stem = info.fileName();
  if (stem.endsWith(QStringLiteral(".json"))) stem.chop(5);
  const QString folder = info.path();
  const QString base = folder + QLatin1Char('/') + stem + QStringLiteral(".corrupt-") +
                       utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString candidate = base + QStringLiteral(".json");
  for (int n = 2; pathExists(candidate); ++n) candidate = base + QStringLiteral("-%1.json").arg(n);
  return candidate;
}

QString setFileAsideStamped(const QString& path) {
  if (!pathExists(path)) return {};
  const QString target = setAsideName(path, QDateTime::currentDateTimeUtc());
  renameFile(path, target);
  return target;
}

QString setCatalogAsideStamped(const QString& path) {
  QString target;
  try {
    target = resolveLinkedFile(path);
  } catch (const FileSystemError& e) {
    throw FileSystemError(unreachedReason(path, e), path);
  }
  if (target == path) return setFileAsideStamped(path);
  if (!pathExists(target)) return {};
  const QString aside = setAsideName(target, QDateTime::currentDateTimeUtc());
  writeTextAtomic(aside, readWholeFile(target));
  return aside;
}

void writeTextAtomic(const QString& path, const QByteArray& text) {
  using namespace std::chrono;
  const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  replaceFileAtomically(path, path + QStringLiteral(".tmp.%1_%2").arg(qint64(::getpid())).arg(micros), text);
}

void writeCatalogTextAtomic(const QString& path, const QByteArray& text) {
  QString target;
  try {
    target = resolveLinkedFile(path);
  } catch (const FileSystemError& e) {
    // Said as the start says it: where the link points, and why that cannot be reached.
    throw FileSystemError(unreachedReason(path, e), path);
  }
  writeTextAtomic(target, text);
}

QString saveFailureReason(const std::exception& error) {
  if (const auto* fs = dynamic_cast<const FileSystemError*>(&error); fs != nullptr) {
    if (fs->osError() != 0) return QString::fromLocal8Bit(std::strerror(fs->osError()));
    return fs->message();
  }
  return QString::fromUtf8(error.what());
}

QString saveFailureNotice(const QString& path, const QString& reason) {
  return QStringLiteral("Could not save %1: %2 — your changes are kept and saved again at the next change")
      .arg(QFileInfo(path).fileName(), reason);
}

QString saveFailureAtQuitNotice(const QString& path, const QString& reason, const QString& keptIn) {
  if (!keptIn.isEmpty())
    return QStringLiteral("Could not save %1 when quitting: %2 — the changes are kept in %3 and the next start copies them "
                          "into %1 (%4)")
        .arg(QFileInfo(path).fileName(), reason, QFileInfo(keptIn).fileName(), path);
  return QStringLiteral("Could not save %1 when quitting: %2 — the changes since its last save are lost (%3)")
      .arg(QFileInfo(path).fileName(), reason, path);
}

namespace {

void removeStaleTemporaryFilesBeside(const QString& path) {
  const QFileInfo info(path);
  const QString prefix = info.fileName() + QStringLiteral(".tmp.");
  QStringList names;
  try {
    names = listFolder(info.path());
  } catch (...) {
    return;
  }
  for (const QString& name : names) {
    if (!name.startsWith(prefix)) continue;
    const QString rest = name.mid(prefix.size());
    const qsizetype bar = rest.indexOf(u'_');
    bool ok = false;
    const qint64 pid = rest.left(bar).toLongLong(&ok);
    if (bar <= 0 || !ok || pid <= 0) continue;
    // A write of a running process (this one included) may still rename its file.
    if (pid == qint64(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    deleteQuietly(info.path() + QLatin1Char('/') + name);
  }
}

}  // namespace

void removeStaleTemporaryFiles(const QString& path) {
  removeStaleTemporaryFilesBeside(path);
  QString linked;
  try {
    linked = resolveLinkedFile(path);
  } catch (...) {
    return;
  }
  if (linked != path) removeStaleTemporaryFilesBeside(linked);
}

}  // namespace kavrel::app
