/*
 * Writes a settings file while restoring or clearing a leftover backup beside it.
 */
#include "settings/settings_files.h"

#include <QFile>

#include <sys/stat.h>

namespace kavrel::app {

bool LocalSettingsFiles::isOwnBackup(const QString& path) const {
  // lstat does not follow links, so a symbolic link fails the regular-file test.
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

void writeAtomicSettingsFile(const LocalSettingsFiles& files, const QString& path, const QByteArray& bytes) {
  const QString backup = path + QStringLiteral(".bak");
  files.createDirectory();
  if (!files.exists(path) && files.isOwnBackup(backup)) files.rename(backup, path);
  const bool replacing = files.exists(path);
  writeStoreFile(path, bytes);
  // Reached only after the write succeeded; a throw above keeps the backup.
  if (replacing && files.isOwnBackup(backup)) files.remove(backup);
}

}  // namespace kavrel::app
