#include "library/catalog/catalog_start_read.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "library/catalog/catalog_files.h"
#include "library/kavrel_track.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

namespace {

using ojson = nlohmann::ordered_json;

// The database's copy: absent without an engine or a database file; unreached when the file
// cannot be tested, opened or read.
CatalogText readDatabaseCopy(const CatalogStartInput& in) {
  CatalogText out;
  if (!in.storedCopy || in.databasePath.isEmpty()) return out;
  try {
    if (!pathExists(in.databasePath)) return out;
    // A name that is no library database of the library's own is never handed to the engine: it
    // is left as it is, and so is what it names; like a copy that cannot be reached, it holds
    // every save of this run.
    if (const std::optional<QString> refused = libraryDatabaseRefusal(in.databasePath, in.setAside)) {
      out.state = CatalogText::State::unreached;
      out.error = *refused;
      return out;
    }
    checkReadable(in.databasePath);
  } catch (const FileSystemError& e) {
    out.state = CatalogText::State::unreached;
    out.error = unreachedReason(in.databasePath, e);
    return out;
  }
  return in.storedCopy();
}

bool usable(const CatalogText& text, CatalogSource source) {
  return text.isObject() && (source == CatalogSource::file || text.hasTrackArray);
}

// Runs `read` over a copy's text; why its content cannot be read whole (a value of the wrong type,
// a damaged document) when it cannot, none when it can. Any other failure is thrown.
template <class Read>
std::optional<QString> contentFailureOf(Read&& read) {
  try {
    read();
    return std::nullopt;
  } catch (const TrackFormatError& e) {
    return QString::fromUtf8(e.what());
  } catch (const CatalogFormatError& e) {
    return QString::fromUtf8(e.what());
  } catch (const JsonNestingError& e) {
    return QString::fromUtf8(e.what());
  } catch (const nlohmann::json::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

// Reads one copy whole into `out`; false, with `failure` set, when its content cannot be read (a
// value of the wrong type). Any other failure is thrown.
bool readWhole(const QByteArray& bytes, const CatalogStartInput& in, CatalogStartRead& out, std::optional<QString>& failure) {
  std::optional<QString> why = contentFailureOf([&] {
    VolumeCache volumes;
    const bool cleanUp = in.removeLegacyRows && in.mayHoldLegacyRows && in.mayHoldLegacyRows(bytes);
    if (in.keepDocument || cleanUp) {
      ojson document = parseCatalogText(bytes);
      const int removed = cleanUp ? in.removeLegacyRows(document) : 0;
      CatalogRead read = readCatalogDocument(document, volumes, in.ensureCues, in.stop);
      out.read = std::move(read);
      out.legacyRowsRemoved = removed;
      // The clean-up writes the document back.
      if (in.keepDocument || removed > 0) out.document = std::move(document);
    } else {
      out.read = readCatalogText(std::string_view(bytes.constData(), std::size_t(bytes.size())), volumes, in.ensureCues, in.stop);
    }
  });
  if (!why) return true;
  failure = std::move(why);
  return false;
}

// Why a copy's content cannot be read whole; none when it can. Reads it as the start does, keeping
// nothing of it. Any other failure is thrown.
std::optional<QString> contentFailure(const QByteArray& bytes, const CatalogStartInput& in) {
  return contentFailureOf([&] {
    VolumeCache volumes;
    (void)readCatalogText(std::string_view(bytes.constData(), std::size_t(bytes.size())), volumes, {}, in.stop);
  });
}

// Whether the file at `path` (links followed) was last written before the file at `other`; false
// when either cannot be told.
bool writtenBefore(const QString& path, const QString& other) {
  struct stat a {};
  struct stat b {};
  if (::stat(QFile::encodeName(path).constData(), &a) != 0 || ::stat(QFile::encodeName(other).constData(), &b) != 0) return false;
  return a.st_mtim.tv_sec < b.st_mtim.tv_sec || (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec < b.st_mtim.tv_nsec);
}

}  // namespace

QString keptDatabaseCopy(const QString& databasePath, const QByteArray& text) {
  const QFileInfo info(databasePath);
  return keptAsideCopy(info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".catalog.json"), text);
}

QString databaseCopyAsideName(const QString& databasePath) {
  const QFileInfo info(databasePath);
  return setAsideName(info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".catalog.json"),
                      QDateTime::currentDateTimeUtc());
}

CatalogStartRead readCatalogAtStart(const CatalogStartInput& in) {
  CatalogStartRead out;
  out.database = readDatabaseCopy(in);
  out.file = readCatalogFileText(in.catalogPath);
  if (out.file.isUnreached())
    out.held = SaveFailure{in.catalogPath, out.file.error};
  else if (out.database.isUnreached())
    out.held = SaveFailure{in.databasePath, out.database.error};
  out.saveGeneration = loadedSaveGeneration(out.database, out.file);

  // The newer copy first, the other where it can be used.
  std::vector<CatalogSource> order;
  if (const CatalogSource first = newestCatalog(out.database, out.file); first != CatalogSource::none) {
    order.push_back(first);
    const CatalogSource other = first == CatalogSource::database ? CatalogSource::file : CatalogSource::database;
    if (usable(other == CatalogSource::file ? out.file : out.database, other)) order.push_back(other);
  }
  // A file newer than a database copy the read would not look at is copied over that copy: the
  // stored text is read first, so that one that cannot be read is kept (and, where it had been
  // left alone before, stays so) rather than replaced unseen.
  if (!order.empty() && order.front() == CatalogSource::file && usable(out.database, CatalogSource::database) &&
      in.copyIntoDatabase && !out.held) {
    try {
      out.databaseReadFailure = contentFailure(out.database.bytes, in);
      if (out.databaseReadFailure) std::erase(order, CatalogSource::database);
    } catch (const std::exception& e) {
      out.held = SaveFailure{in.databasePath, saveFailureReason(e)};
    }
  }
  for (const CatalogSource source : order) {
    const bool fromFile = source == CatalogSource::file;
    try {
      if (readWhole(fromFile ? out.file.bytes : out.database.bytes, in, out, fromFile ? out.fileReadFailure : out.databaseReadFailure)) {
        out.source = source;
        break;
      }
    } catch (const std::exception& e) {
      // Not the copy's content (memory, the file system): nothing is known of it, and nothing is
      // saved over either copy.
      if (!out.held) out.held = SaveFailure{fromFile ? in.catalogPath : in.databasePath, saveFailureReason(e)};
      break;
    }
  }

  // A read asked to stop (the application quits) writes nothing.
  stopIfRequested(in.stop);

  // A file that cannot be used is kept aside before a save could replace it.
  if (in.setAside && (out.file.isDamaged() || out.fileReadFailure)) {
    try {
      out.fileAside = setCatalogAsideStamped(in.catalogPath, &out.fileAsideEarlier);
    } catch (const std::exception& e) {
      out.fileNotSetAside = saveFailureReason(e);
    }
  }
  if (out.database.isDamaged()) {
    out.databaseLeftAlone = out.database.error;
  } else if (out.databaseReadFailure) {
    // The stored text is kept beside the database before anything could write over it, once. A
    // start that finds it kept already, with a catalog file written since, leaves the database
    // alone as the start that kept it did (its library came from nothing), whatever the save
    // stamps say: a library saved since from nothing must not prune the rows, and the cues that
    // live only there, of the database it never read. A file older than the kept text is the one
    // that start read (its copy into the database did not go through): the database follows it.
    std::optional<QString> notKept;
    out.databaseAside = keptDatabaseCopy(in.databasePath, out.database.bytes);
    out.databaseAsideEarlier = !out.databaseAside.isEmpty();
    if (in.setAside && !out.databaseAsideEarlier) {
      try {
        const QString aside = databaseCopyAsideName(in.databasePath);
        writeTextAtomic(aside, out.database.bytes);
        out.databaseAside = aside;
      } catch (const std::exception& e) {
        notKept = saveFailureReason(e);
      }
    }
    // Only a library read from the file is written over the kept text: a file written after the
    // text was kept is one a library saved from nothing, while the database was left alone.
    if (notKept)
      out.databaseLeftAlone = *out.databaseReadFailure + QStringLiteral("; it could not be kept aside: ") + *notKept;
    else if (out.databaseAside.isEmpty() || out.source != CatalogSource::file ||
             (out.databaseAsideEarlier && !writtenBefore(in.catalogPath, out.databaseAside)))
      out.databaseLeftAlone = *out.databaseReadFailure;
  }

  // The streamed previews of earlier versions go once, written back at once (never over a file
  // that could not be reached or set aside).
  if (out.legacyRowsRemoved > 0 && in.writeCleanedCatalog && !out.held && !out.fileNotSetAside)
    out.legacyCleanupErrors = in.writeCleanedCatalog(out.document);
  if (!in.keepDocument) out.document = ojson();
  // The database follows a file that was read whole.
  if (out.source == CatalogSource::file && in.copyIntoDatabase && !out.held && !out.databaseLeftAlone)
    out.databaseCopyFailure = in.copyIntoDatabase(out.file.bytes);
  out.file.bytes = {};
  out.database.bytes = {};
  return out;
}

}  // namespace kavrel::app
