#pragma once
// The start's read of the library's two copies, the catalog file and the text the library database
// keeps of it: one rule for the read made while the controller is constructed, the background read
// of a large library and the catalog map read alike (on any thread).
//
// - A copy that cannot be reached (a test, an open or a read of its file fails: no permission, a
//   failing drive, a link whose target is gone) holds every save: both copies stay as they are
//   until a start reads them. The library shows the other copy where that reads whole.
// - Of the copies that can be used the newer one is read (the database's on equal save stamps);
//   where its content cannot be read whole (an entry or a rating of the wrong type), the other.
// - A file whose content cannot be read (not JSON, nested too deep, a value of the wrong type) is
//   set aside byte for byte under its set-aside name.
// - A database that cannot be read, or whose stored text is no catalog (empty, a NUL byte, not
//   JSON, nested too deep), is left alone: no save writes into it, so its rows and the cues that
//   live only there stay.
// - A stored catalog with a value of the wrong type is kept byte for byte in a file beside the
//   database, once. Where the library was read from the file, the database follows the library from
//   then on; else the database is also left alone as above (a save of a library read from nothing
//   would remove its rows), and stays so at every later start while it holds the text kept then
//   and the catalog file was written since (by a library saved from nothing), whichever copy is
//   newer. A catalog file older than the kept text is the one the start that kept it read: the
//   database follows it. Before a newer file is copied over a stored copy, that copy is read as
//   well.
// - A file read whole that is the newer copy (or the only one the database can take) is copied
//   into the database; a copy that fails is told, and the next save writes it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_load.h"
#include "state/status_notice.h"

namespace kavrel::app {

struct CatalogStartInput {
  QString catalogPath;
  QString databasePath;
  // The database's copy as the engine hands it over, asked once the database file can be read;
  // empty without an engine (the database is then not consulted).
  std::function<CatalogText()> storedCopy;
  // Whether a copy's text may hold streamed previews of earlier versions (a cheap look at the text:
  // only then is the document decoded whole for the clean-up); empty: no clean-up.
  std::function<bool(const QByteArray&)> mayHoldLegacyRows;
  // Removes the streamed previews of earlier versions from a document, answering how many.
  std::function<int(nlohmann::ordered_json&)> removeLegacyRows;
  // Writes a cleaned document back to the catalog file; answers the error texts of a failed write.
  std::function<QStringList(const nlohmann::ordered_json&)> writeCleanedCatalog;
  // Copies the file's text into the database, answering why that failed (none when it went
  // through); empty: no copy.
  std::function<std::optional<QString>(const QByteArray&)> copyIntoDatabase;
  EnsureCuesAndSections ensureCues;
  // The start sets copies aside; the map read, and a start without the library's lock, do not.
  bool setAside = true;
  // The decoded document of the copy read is handed back (the map read); else the copy is read
  // from its text as it goes by, and the document is kept only while the clean-up needs it.
  bool keepDocument = false;
  // Asked for when the application quits during a background read: the read stops at its next
  // track entry, or before it writes anything, with CatalogWorkStopped.
  std::stop_token stop;
};

struct CatalogStartRead {
  // The copy the library is read from; none: it starts empty.
  CatalogSource source = CatalogSource::none;
  // Both copies as they were found (without their bytes).
  CatalogText file;
  CatalogText database;
  // Reading a copy that is an object failed (a value of the wrong type), and why.
  std::optional<QString> fileReadFailure;
  std::optional<QString> databaseReadFailure;
  // The file could not be used: where it was set aside, or why it could not be (it then stays
  // where it is, and no save may write over it).
  QString fileAside;
  // That copy was kept by an earlier start (a file behind a link, which stays where it is).
  bool fileAsideEarlier = false;
  std::optional<QString> fileNotSetAside;
  // The file that keeps the database's stored text (a stored catalog with a value of the wrong
  // type).
  QString databaseAside;
  // That file was there already: an earlier start kept the same text, and the database has not
  // been written since.
  bool databaseAsideEarlier = false;
  // No save may write into the database, and why.
  std::optional<QString> databaseLeftAlone;
  // The copy of the file into the database failed, and why: the next save writes it.
  std::optional<QString> databaseCopyFailure;
  // A copy could not be reached: no save may write either copy.
  std::optional<SaveFailure> held;
  // The highest save stamp either copy carries.
  std::int64_t saveGeneration = 0;
  // What reading the copy gave, and its document when the input asked for it.
  nlohmann::ordered_json document;
  CatalogRead read;
  int legacyRowsRemoved = 0;
  QStringList legacyCleanupErrors;

  // Why the file's or the database's content could not be used.
  QString fileFailure() const { return fileReadFailure.value_or(file.error); }
  QString databaseFailure() const { return databaseReadFailure.value_or(database.error); }
};

// Reads the copies by the rule above and carries out what it asks of the files (the set-asides,
// the clean-up's rewrite, the copy into the database). Never throws for what it finds on disk;
// throws CatalogWorkStopped when the input's stop is asked for before the files are written (the
// next start then finds them as this one did).
CatalogStartRead readCatalogAtStart(const CatalogStartInput& input);

// The file an earlier start kept the database's stored text in: a file of the set-aside name
// below that holds `text` byte for byte; empty when there is none.
QString keptDatabaseCopy(const QString& databasePath, const QByteArray& text);

// The set-aside name of the database's stored text: "<folder>/<database name without its
// extension>.catalog.corrupt-<UTC yyyyMMdd-HHmmss>.json" beside the database.
QString databaseCopyAsideName(const QString& databasePath);

}  // namespace kavrel::app
