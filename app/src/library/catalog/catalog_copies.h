#pragma once
// The two copies of the library catalog: the file "library_catalog.json" and the text the library
// database keeps of it. Every save stamps one rising save generation into the document, so that
// after a crash between the two writes the load can tell which copy is the newer one; documents
// of older versions carry none (generation 0) and readers that do not know the key ignore it.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

// The top-level key of the save generation (a positive integer).
inline constexpr const char* kCatalogSaveGenerationKey = "saveGeneration";

// One copy of the catalog as read, inspected without building the document.
struct CatalogText {
  enum class State {
    // No such file or no stored copy.
    absent,
    // The copy could not be reached: a test, an open or a read of its file failed (no permission,
    // a failing drive, a link whose target is gone; `error` holds the operating system's text).
    unreached,
    // The database cannot be read, or its stored copy cannot be handed over (`error` says why).
    broken,
    // Nested deeper than kMaxJsonNesting.
    tooDeep,
    // Not JSON, or JSON that is no object (`error` holds the parser's text).
    notObject,
    object,
  };
  State state = State::absent;
  QByteArray bytes;
  // The document's "saveGeneration"; 0 when it has none (or it is no positive integer).
  std::int64_t saveGeneration = 0;
  // "tracks" is an array.
  bool hasTrackArray = false;
  QString error;

  bool isObject() const { return state == State::object; }
  bool isUnreached() const { return state == State::unreached; }
  // The copy was reached, but no catalog can be taken from its content.
  bool isDamaged() const { return state == State::broken || state == State::tooDeep || state == State::notObject; }
};

// Checks `bytes` in one pass (JSON, nesting, an object at the top) and reads its save generation
// and whether its tracks are an array. The text kept is `bytes` with every lone surrogate escape
// as U+FFFD (withLoneSurrogatesReplaced), which every later reader of the copy takes.
CatalogText inspectCatalogText(QByteArray bytes);

// Whether a text begins as every catalog the library writes does: an object whose first member
// is "version" (white space allowed around the brace).
bool beginsAsCatalog(QByteArrayView text);

// Whether a copy's text is a catalog: an object with a "tracks" array, or a text that begins as
// one (a damaged catalog, which a save may repair).
bool holdsCatalog(const CatalogText& text);

// The catalog file at `path`: absent when nothing has that name. Where the name is a link to a
// file that holds no catalog (holdsCatalog; a text file of notes, another program's document), the
// copy counts as one that cannot be reached: no save writes through the link over that file, and
// nothing of it is set aside.
CatalogText readCatalogFileText(const QString& path);

// Why a file could not be reached, for the DJ: the operating system's text, after the link's
// target when the name is a link ("link to /media/x/library_catalog.json: No such file or
// directory").
QString unreachedReason(const QString& path, const class FileSystemError& error);

// Why the library database at `path` is neither opened nor written (none when it may be), by
// the catalog's rule: a link there is used only when it names a regular file that is empty (a
// database yet to be made on another drive) or holds an SQLite database (whose tables the open
// looks at before it writes: another program's database is refused there); a link to anything
// else (a text, a folder, a pipe, nothing), a folder, a pipe or a device is left as it is. A
// database with other names (hard links, after a link-based backup of the library folder) is
// given a file of its own first, and so are its write-ahead log and rollback journal, copied, so
// that the other names keep their bytes; a shared-memory index with other names is set aside
// ("<name>-shm.aside"), to be made again by SQLite: all of it when `mayWrite` (the library's lock
// is held); otherwise it is left as it is too. Where a side file is no regular file nothing is
// done here: the open refuses it. The test never waits on a name.
std::optional<QString> libraryDatabaseRefusal(const QString& path, bool mayWrite);

enum class CatalogSource { none, database, file };

// Which copy the load takes: of the copies that can be used (the database's when it is an object
// with a "tracks" array, the file when it is an object) the one with the higher save generation;
// on equal generations the database's, which the load consults first.
CatalogSource newestCatalog(const CatalogText& database, const CatalogText& file);

// The generation the next save continues from: the highest of the usable copies.
std::int64_t loadedSaveGeneration(const CatalogText& database, const CatalogText& file);

// The document of a text that inspectCatalogText found to be an object.
nlohmann::ordered_json parseCatalogText(const QByteArray& bytes);

}  // namespace kavrel::app
