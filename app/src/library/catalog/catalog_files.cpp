#include "library/catalog/catalog_files.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "library/catalog/catalog_copies.h"
#include "state/stores/durable_file.h"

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

namespace {

QString renameAsideStamped(const QString& path) {
  const QString target = setAsideName(path, QDateTime::currentDateTimeUtc());
  renameFile(path, target);
  return target;
}

// The first bytes of the file at `path` (enough to tell how its text begins); empty when it cannot
// be read (the whole read then says why).
QByteArray firstBytesOf(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char bytes[256];
  ssize_t n = 0;
  do n = ::read(fd, bytes, sizeof bytes);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? QByteArray(bytes, qsizetype(n)) : QByteArray();
}

}  // namespace

QString setFileAsideStamped(const QString& path) {
  if (!pathExists(path)) return {};
  return renameAsideStamped(path);
}

QString keptAsideCopy(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  QString stem = info.fileName();
  if (stem.endsWith(QStringLiteral(".json"))) stem.chop(5);
  const QString prefix = stem + QStringLiteral(".corrupt-");
  QStringList names;
  try {
    names = listFolder(info.path());
  } catch (...) {
    return {};
  }
  names.sort();
  for (const QString& name : std::as_const(names)) {
    if (!name.startsWith(prefix) || !name.endsWith(QStringLiteral(".json"))) continue;
    const QString aside = info.path() + QLatin1Char('/') + name;
    try {
      if (fileLength(aside) == bytes.size() && readWholeFile(aside) == bytes) return aside;
    } catch (...) {
      // One that cannot be read keeps nothing a start could rely on.
    }
  }
  return {};
}

QString setCatalogAsideStamped(const QString& path, bool* earlier) {
  if (earlier) *earlier = false;
  QString target;
  try {
    target = resolveLinkedFile(path);
  } catch (const FileSystemError& e) {
    throw FileSystemError(unreachedReason(path, e), path);
  }
  if (target == path) return setFileAsideStamped(path);
  if (!pathExists(target)) return {};
  const QByteArray bytes = readWholeFile(target);
  // The file stays where it is: a start that saves nothing finds it again, and its copy kept then.
  if (QString kept = keptAsideCopy(target, bytes); !kept.isEmpty()) {
    if (earlier) *earlier = true;
    return kept;
  }
  const QString aside = setAsideName(target, QDateTime::currentDateTimeUtc());
  writeStoreFile(aside, bytes, filePermissions(target));
  return aside;
}

void writeTextAtomic(const QString& path, const QByteArray& text) { writeStoreFile(path, text); }

void writeCatalogTextAtomic(const QString& path, const QByteArray& text) {
  QString target;
  try {
    target = resolveLinkedFile(path);
  } catch (const FileSystemError& e) {
    // Said as the start says it: where the link points, and why that cannot be reached.
    throw FileSystemError(unreachedReason(path, e), path);
  }
  // Through a link only over a catalog: the file it names may be anything of the DJ's (or of
  // whoever could write the library's folder).
  if (target != path && !beginsAsCatalog(firstBytesOf(target))) {
    const CatalogText there = readCatalogFileText(path);
    if (there.isUnreached()) throw FileSystemError(there.error, path);
  }
  // The temporary file is a new one, with the permissions of the file it replaces: in a folder
  // outside the library a name found there is never written through.
  int mode = -1;
  try {
    mode = filePermissions(target);
  } catch (const FileSystemError& e) {
    throw FileSystemError(unreachedReason(path, e), path);
  }
  writeStoreFile(target, text, mode);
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

QString saveSubject(const QString& path) { return QStringLiteral("save:") + QFileInfo(path).absoluteFilePath(); }

QString saveFailureAtQuitNotice(const QString& path, const QString& reason, const QString& keptIn) {
  if (!keptIn.isEmpty())
    return QStringLiteral("Could not save %1 when quitting: %2 — the changes are kept in %3 and the next start copies them "
                          "into %1 (%4)")
        .arg(QFileInfo(path).fileName(), reason, QFileInfo(keptIn).fileName(), path);
  return QStringLiteral("Could not save %1 when quitting: %2 — the changes since its last save are lost (%3)")
      .arg(QFileInfo(path).fileName(), reason, path);
}

QString savesLostAtQuitNotice(const std::vector<SaveFailure>& failures) {
  if (failures.empty()) return {};
  if (failures.size() == 1) return saveFailureAtQuitNotice(failures.front().path, failures.front().reason, failures.front().keptIn);
  // A copy whose changes another file keeps has a sentence of its own; the others are grouped by
  // their reason, in the order first met.
  QStringList parts;
  std::vector<std::pair<QString, QStringList>> groups;
  for (const SaveFailure& f : failures) {
    if (!f.keptIn.isEmpty()) {
      parts << saveFailureAtQuitNotice(f.path, f.reason, f.keptIn);
      continue;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == f.reason; });
    if (it == groups.end()) it = groups.insert(groups.end(), {f.reason, {}});
    const QString name = QFileInfo(f.path).fileName();
    if (!it->second.contains(name)) it->second << name;
  }
  for (const auto& [reason, names] : groups) {
    QString listed = names.size() == 1 ? names.front()
                                       : QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")) +
                                             QStringLiteral(" and ") + names.back();
    parts << QStringLiteral("Could not save %1 when quitting: %2 — the changes since %3 last save are lost")
                 .arg(listed, reason, names.size() == 1 ? QStringLiteral("its") : QStringLiteral("their"));
  }
  return parts.join(QStringLiteral(" · "));
}

void removeStaleTemporaryFiles(const QString& path) {
  removeStoreLeftovers(path);
  QString linked;
  try {
    linked = resolveLinkedFile(path);
  } catch (...) {
    return;
  }
  if (linked != path) removeStoreLeftovers(linked);
}

}  // namespace kavrel::app
