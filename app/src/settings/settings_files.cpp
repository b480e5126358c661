#include "settings/settings_files.h"

namespace kavrel::app {

void writeAtomicSettingsFile(const LocalSettingsFiles& files, const QString& path, const QByteArray& bytes) {
  const QString temporary = path + QStringLiteral(".tmp");
  const QString backup = path + QStringLiteral(".bak");
  try {
    files.createDirectory();
    if (!files.exists(path) && files.exists(backup)) files.rename(backup, path);
    files.writeFlushed(temporary, bytes);
    if (files.exists(path)) files.remove(backup);
    files.rename(temporary, path);
  } catch (const FileSystemError&) {
    deleteQuietly(temporary);
    throw;
  }
}

}  // namespace kavrel::app
