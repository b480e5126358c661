#pragma once
// File steps shared by the library's stores: the atomic replacement with a unique temporary name,
// setting an unreadable file aside before it would be overwritten, and a bounded wait for a
// background write.

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QThread>

#include <chrono>
#include <exception>
#include <vector>

#include "state/status_notice.h"

namespace kavrel::app {

// "<folder>/<stem>.corrupt-<UTC yyyyMMdd-HHmmss>.json" for "<folder>/<stem>.json", with "-2",
// "-3"… after the time when that name is taken.
QString setAsideName(const QString& path, const QDateTime& utc);

// Renames the file at `path` to its set-aside name (the bytes stay as they were); returns the new
// path. Throws FileSystemError when the rename fails; nothing happens when no file is there
// (an empty result).
QString setFileAsideStamped(const QString& path);

// setFileAsideStamped for the library catalog, whose name may be a link to the file the DJ keeps
// elsewhere: there the link stays, so that the library goes on being saved where the DJ keeps it,
// and the bytes of the file it names are kept (written atomically, through a new temporary file
// with that file's permissions) under that file's set-aside name beside it, once: where a copy of
// the same bytes is kept there already (a start that saved nothing), that copy is answered and
// `earlier` set. The next save replaces the file through the link. Throws FileSystemError when
// that cannot be done; nothing happens when no file is there.
QString setCatalogAsideStamped(const QString& path, bool* earlier = nullptr);

// A file of the set-aside names of `path` (setAsideName) that holds `bytes` byte for byte; empty
// when there is none.
QString keptAsideCopy(const QString& path, const QByteArray& bytes);

// Writes `text` over `path` through the one writer of every store (writeStoreFile); on failure the
// temporary file is gone and the error (FileSystemError) is thrown again.
void writeTextAtomic(const QString& path, const QByteArray& text);

// writeTextAtomic for the library catalog, whose name may be a link to the file the DJ keeps
// elsewhere (a library on another drive): the file the link names is replaced, through a temporary
// file beside that file, and the link stays. The temporary file is always created new (never
// through a link or over a file of that name) with the permissions of the file it replaces. A
// link that names no file, or a file that holds no catalog (holdsCatalog), fails the write and is
// left as it is.
void writeCatalogTextAtomic(const QString& path, const QByteArray& text);

// Waits for `future` until `deadline`; true when it finished.
template <class T>
bool waitForFuture(const QFuture<T>& future, std::chrono::steady_clock::time_point deadline) {
  while (!future.isFinished()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QThread::msleep(1);
  }
  return true;
}

// Why a save failed, for the DJ: the operating system's text of a FileSystemError ("No space left
// on device"), else the error's own text.
QString saveFailureReason(const std::exception& error);

// The status-line notice of a file that could not be saved, naming it and the reason.
QString saveFailureNotice(const QString& path, const QString& reason);
// What a save's notices are about: a later save of the same file that goes well ends the notice
// of one that failed.
QString saveSubject(const QString& path);
// The notice of a file that still could not be saved when the application quit; the changes are
// lost unless another file that the next start copies them from keeps them (`keptIn`).
QString saveFailureAtQuitNotice(const QString& path, const QString& reason, const QString& keptIn = {});
// The quit's one notice of all the files that still could not be saved: each named, those that
// failed for the same reason together.
QString savesLostAtQuitNotice(const std::vector<SaveFailure>& failures);

// Deletes the temporary files that writes of processes no longer running left beside `path` (a
// kill between writing and renaming), and beside the file `path` names when it is a link (where
// writeCatalogTextAtomic writes): regular files only (removeStoreLeftovers); errors are ignored.
void removeStaleTemporaryFiles(const QString& path);

}  // namespace kavrel::app
