#pragma once
// Small synchronous file operations for the UI's own stores, over POSIX. Every failure is thrown
// as a FileSystemError that names the path and carries the operating system's error number, so
// that callers can tell a broken file system from a broken document.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

#include "state/stores/store_file.h"

namespace kavrel::app {

class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(const QString& message, const QString& path, int osError = 0);

  // What failed, without the path (e.g. "Cannot delete"); what() adds the path and the system's text.
  const QString& message() const { return message_; }
  const QString& path() const { return path_; }
  // The errno of the failed call; 0 when the failure has no operating system error.
  int osError() const { return osError_; }
  // "<description> (errno <n>)", empty without an operating system error.
  QString osErrorText() const;
  // Why it failed, for the DJ: the operating system's text ("No space left on device"), else the
  // message.
  QString reason() const;

 private:
  QString message_;
  QString path_;
  int osError_;
};

// Whether anything (file, folder, link, even a dangling one) has that name.
bool pathExists(const QString& path);
// The type bits (S_IFMT of lstat) of whatever has the name, a link not followed; 0 when nothing
// has it.
unsigned fileTypeOf(const QString& path);
// Creates the folder and every missing parent.
void createFolders(const QString& path);
// Creates the folder with mode 0700 when it is missing (its parent must exist).
void createPrivateFolder(const QString& path);
// True when the name is a real folder (not a link) owned by this user and writable by no other
// user: a folder in a shared place that nobody else can have planted or filled.
bool isOwnPrivateFolder(const QString& path);
// Every byte of a file, links followed. The open never waits (a named pipe, a device), and
// anything but a regular file, or one larger than `limit`, is left unread: FileSystemError.
QByteArray readWholeFile(const QString& path, qint64 limit = qint64(kStoreSizeLimit));
// The same for a store's own file, whose name is never followed: a link there is left unread as
// well (a store that keeps its file elsewhere through a link reads it with readWholeFile).
QByteArray readStoreFile(const QString& path, qint64 limit = qint64(kStoreSizeLimit));
// Opens the file as readWholeFile does and reads its first byte (if it has one): throws when
// either fails.
void checkReadable(const QString& path);
// Size of a file in bytes.
qint64 fileLength(const QString& path);
// Writes the whole file (created or truncated, through a link) and flushes it to the device
// before returning. No store writes this way (see writeStoreFile); tests plant files with it.
void writeFileFlushed(const QString& path, const QByteArray& bytes);
// Renames in one step (replacing the target), then flushes the folder of the target.
void renameFile(const QString& from, const QString& to);
// Deletes a file or a link (never what a link points to); nothing when the name is free.
void deleteFileIfPresent(const QString& path);
// The names in a folder (without "." and "..").
QStringList listFolder(const QString& path);
// Deletes a folder with everything in it; a link is deleted as a link (its target untouched) and a
// missing entry is skipped. The first failure is thrown and ends the removal.
void removeTree(const QString& path);
// Deletes a file, keeping quiet about any failure (clean-up after an earlier error).
void deleteQuietly(const QString& path) noexcept;
// Flushes a folder's entries (a rename in it) to the device.
void syncFolder(const QString& path);

// The file a write to `path` replaces when the name may be a link to a file kept elsewhere: `path`
// itself when it is no symbolic link (or nothing has the name); for a link, or a chain of them,
// the resolved path of the file it names. Throws a FileSystemError naming the link when it names
// nothing that can be found (a dangling link, a loop).
QString resolveLinkedFile(const QString& path);

// The one writer of every store (state/store_file.h): `bytes` go into a temporary file made new
// beside `path` ("<name>.<pid>-<random>.tmp", never a name found there), flushed and renamed over
// `path`, the folder flushed after. A name that is no regular file (a link, a folder, a pipe) is
// left as it is and the write fails. The new file keeps the permission bits of the one it
// replaces; a first one gets `mode` when it is not negative. FileSystemError on failure, with no
// temporary file left.
void writeStoreFile(const QString& path, const QByteArray& bytes, int mode = -1);

// Deletes the temporary files that writes of ended processes left beside `path` (regular files
// only, links never followed); errors are ignored.
void removeStoreLeftovers(const QString& path);

// A FileSystemError that says a name is no regular file (e.g. a named pipe) and is left as it is.
bool isNotRegularFileError(const FileSystemError& error);

// The permission bits of the file at `path` (links followed); -1 when nothing is there.
int filePermissions(const QString& path);

// Renames a damaged file to "<path>.corrupt", or "<path>.corrupt.<n>" with the first free n from
// 1, and answers the new name.
QString setFileAside(const QString& path);

}  // namespace kavrel::app
