#pragma once
// The few file operations of the settings store, on full paths inside one settings folder, and the
// atomic writer the settings file shares with the account session files.

#include <QByteArray>
#include <QString>

#include "state/durable_file.h"

namespace kavrel::app {

struct LocalSettingsFiles {
  QString directory;

  bool exists(const QString& path) const { return pathExists(path); }
  // Creates `directory` with every missing parent.
  void createDirectory() const { createFolders(directory); }
  QByteArray read(const QString& path) const { return readWholeFile(path); }
  qint64 length(const QString& path) const { return fileLength(path); }
  void writeFlushed(const QString& path, const QByteArray& bytes) const { writeFileFlushed(path, bytes); }
  void rename(const QString& from, const QString& to) const { renameFile(from, to); }
  void remove(const QString& path) const { deleteFileIfPresent(path); }
};

// Replaces `path` with `bytes` through "<path>.tmp" (flushed, then renamed over the file in one
// step, the folder flushed). A "<path>.bak" is put back first when the file itself is missing and
// dropped once the file exists. On failure the temporary file is deleted and FileSystemError thrown.
void writeAtomicSettingsFile(const LocalSettingsFiles& files, const QString& path, const QByteArray& bytes);

}  // namespace kavrel::app
