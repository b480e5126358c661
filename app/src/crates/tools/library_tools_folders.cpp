#include "crates/tools/library_tools_folders.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "state/durable_file.h"

namespace kavrel::app {

namespace {

void guardPrivateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    throw FileSystemError(QStringLiteral("Cannot create the folder"), path, errno);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) throw FileSystemError(QStringLiteral("Cannot inspect"), path, errno);
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
    throw FileSystemError(QStringLiteral("Refusing a folder that is a link or not a folder"), path);
  if (info.st_uid != ::getuid()) throw FileSystemError(QStringLiteral("Refusing a folder owned by another user"), path);
  if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
    throw FileSystemError(QStringLiteral("Cannot make the folder private"), path, errno);
}

}  // namespace

QString libraryToolsExportFolder(const QString& name) {
  const char* home = std::getenv("HOME");
  QString base;
  if (home && *home) {
    base = QString::fromLocal8Bit(home) + QStringLiteral("/.kavreldj");
    createFolders(base);
  } else {
    base = QDir::tempPath() + QStringLiteral("/.kavreldj");
    guardPrivateFolder(base);
  }
  const QString folder = base + QLatin1Char('/') + name;
  createFolders(folder);
  return folder;
}

}  // namespace kavrel::app
