/*
 * Resolves the base folder first, then the named one inside it, creating both before the path is
 * returned.
 */
#include "crates/tools/library_tools_folders.h"

#include <QDir>

#include <cstdlib>

#include "state/stores/durable_file.h"

namespace kavrel::app {

namespace {

void guardPrivateFolder(const QString& path) {
  createPrivateFolder(path);
  // Runs after the creation, so it judges the folder now there.
  if (!isOwnPrivateFolder(path))
    throw FileSystemError(QStringLiteral("Refusing a folder that is a link, another user's or writable by all"), path);
}

}  // namespace

QString libraryToolsExportFolder(const QString& name) {
  const char* home = std::getenv("HOME");
  QString base;
  // An empty HOME counts as none; otherwise the base would be "/.kavreldj", at the file system's
  // root.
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
