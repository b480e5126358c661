#pragma once
// The few file operations of the settings store, on full paths inside one settings folder, and the
// atomic writer the settings file shares with the account session files.

#include <QByteArray>
#include <QString>

#include "state/stores/durable_file.h"

namespace kavrel::app {

struct LocalSettingsFiles {
  QString directory;

  bool exists(const QString& path) const { return pathExists(path); }
  // Creates `directory` with every missing parent.
  void createDirectory() const { createFolders(directory); }
  // The file's bytes; a name that is no regular file (a link, a pipe, a folder) is left unread
  // (FileSystemError), and so is a file larger than `limit`.
  QByteArray read(const QString& path, qint64 limit = qint64(kStoreSizeLimit)) const { return readStoreFile(path, limit); }
  qint64 length(const QString& path) const { return fileLength(path); }
  void rename(const QString& from, const QString& to) const { renameFile(from, to); }
  void remove(const QString& path) const { deleteFileIfPresent(path); }
  // Whether `path` is a backup this store may put back or drop: a regular file with no other name
  // (a link, a folder, a pipe or a second name of another file there is someone else's).
  bool isOwnBackup(const QString& path) const;
};

// Replaces `path` with `bytes` through the one writer of every store (writeStoreFile). A
// "<path>.bak" of the store's own (isOwnBackup) is put back first when the file itself is missing
// and dropped once the file exists. FileSystemError on failure, with no temporary file left.
void writeAtomicSettingsFile(const LocalSettingsFiles& files, const QString& path, const QByteArray& bytes);

}  // namespace kavrel::app
