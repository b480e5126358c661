#include "controller/controller_catalog.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "controller/kavrel_controller.h"
#include "controller/library_maintenance_service.h"
#include "crates/club_usb/club_usb_manager.h"
#include "ffi/ui_worker.h"
#include "library/cached_track_meta.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_text.h"
#include "state/stores/persisted_catalog.h"

namespace kavrel::app {

using ojson = nlohmann::ordered_json;

namespace {

// The decoded object of `bytes`; none for text that is not a JSON object.
std::optional<ojson> parseCatalogObject(const QByteArray& bytes) {
  const CatalogText text = inspectCatalogText(bytes);
  if (!text.isObject()) return std::nullopt;
  return parseCatalogText(text.bytes);
}

// The database's copy as the start's read takes it: none without a stored catalog (and without
// track rows to build one from), damaged when the database or its stored text cannot be read.
CatalogText storedCatalogCopy(StoredCatalogText stored) {
  CatalogText out;
  switch (stored.state) {
    case StoredCatalogText::State::none:
      break;
    case StoredCatalogText::State::text:
      return inspectCatalogText(std::move(stored.text));
    case StoredCatalogText::State::unreadable:
      out.state = CatalogText::State::broken;
      out.error = stored.error;
      break;
  }
  return out;
}

// The size of a file for the choice between the two reads: none when nothing has that name, 0
// when it cannot be told (the read then finds out why).
std::optional<qint64> sizeForTheRead(const QString& path) {
  try {
    if (!pathExists(path)) return std::nullopt;
    return fileLength(path);
  } catch (const FileSystemError&) {
    return 0;
  }
}

QVariantMap catalogToVariant(const ojson& catalog) {
  const std::optional<QVariant> decoded = decodeJsonDocument(QByteArray::fromStdString(catalog.dump()));
  return decoded ? decoded->toMap() : QVariantMap{};
}

std::optional<ojson> catalogFromVariant(const QVariantMap& map) { return parseCatalogObject(encodeJsonCompact(map)); }

// Whether a track entry could be a streamed preview of an earlier version (every row that
// StreamingController::isLegacyStreamRow takes for one is among them): the exact test then runs
// on the document's variant form, which only such a catalog pays for.
bool mayHoldLegacyStreamRows(const ojson& catalog) {
  const auto tracks = catalog.find("tracks");
  if (tracks == catalog.end() || !tracks->is_array()) return false;
  for (const ojson& entry : *tracks) {
    if (!entry.is_object()) continue;
    if (const auto provider = entry.find("streamProvider"); provider != entry.end() && !provider->is_null()) return true;
    if (const auto id = entry.find("id"); id != entry.end() && id->is_string() &&
                                          id->get_ref<const std::string&>().starts_with("stream_"))
      return true;
    if (const auto asset = entry.find("assetPath"); asset != entry.end() && asset->is_string()) {
      const std::string& path = asset->get_ref<const std::string&>();
      if (path.starts_with("asset:cache/") || path.find("stream_cache") != std::string::npos) return true;
    }
  }
  return false;
}

// Whether a catalog's text may hold a streamed preview of an earlier version: every row that
// mayHoldLegacyStreamRows looks at names one of these.
bool mayHoldLegacyStreamText(const QByteArray& text) {
  return text.contains("streamProvider") || text.contains("\"stream_") || text.contains("asset:cache") ||
         text.contains("stream_cache");
}

// Removes the streamed previews of earlier versions from `catalog` (in place); answers how many.
int removeLegacyStreamRows(ojson& catalog, const QString& dataFolder) {
  if (!mayHoldLegacyStreamRows(catalog)) return 0;
  QVariantMap document = catalogToVariant(catalog);
  const int removed = StreamingController::pruneLegacyLibrary(document, dataFolder);
  if (removed > 0)
    if (std::optional<ojson> cleaned = catalogFromVariant(document)) catalog = std::move(*cleaned);
  return removed;
}

// Writes the cleaned catalog back to its file at once; answers the error text of a failed write.
QStringList writeCleanedCatalog(const QString& catalogPath, const ojson& catalog) {
  try {
    StreamingController::saveCleanedLibrarySync(catalogPath, catalogToVariant(catalog));
  } catch (const FileSystemError& e) {
    return {StreamingController::legacyCleanupError(catalogPath, e)};
  }
  return {};
}

// A copy that could not be set aside (`why`) stays where it is, and nothing is saved over it.
QString notSetAsideNotice(const SaveFailure& damaged, const QString& why) {
  return QStringLiteral("%1 could not be read (%2) nor set aside (%3): the library is not saved over it")
      .arg(QFileInfo(damaged.path).fileName(), damaged.reason, why);
}

// A copy could not be reached.
QString unreadCopyNotice(const SaveFailure& unread) {
  return QStringLiteral("%1 could not be read (%2): the library's copies stay as they are, and nothing is saved over "
                        "them until a start reads them whole")
      .arg(QFileInfo(unread.path).fileName(), unread.reason);
}

// The library's lock could not be taken: nothing of the run is saved while another process may
// save the library.
QString lockRefusedNotice(const SaveFailure& refusal) {
  return QStringLiteral("This run saves nothing (%1): every change made in it is lost when KavrelDJ quits").arg(refusal.reason);
}

// A store of the library that changed in a run without the lock.
QString lostStoreNotice(const QString& path) {
  return QStringLiteral("%1 is not saved: this change is lost when KavrelDJ quits, as this run saves nothing")
      .arg(QFileInfo(path).fileName());
}

// Copies a catalog's text into the library database; why that failed, none when it went through.
std::optional<QString> copyCatalogIntoDatabase(const QString& database, const QByteArray& text, const NativeLoader& loader) {
  QString error;
  if (KavrelBindings::crateSyncCatalogInWorker(database, text, loader, &error)) return std::nullopt;
  return error.isEmpty() ? QStringLiteral("the library database did not take the copy") : error;
}

// Why the exception being handled was raised, for the DJ.
QString currentFailureReason() {
  try {
    throw;
  } catch (const std::exception& e) {
    return saveFailureReason(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// How long after a large library arrived its freed memory is given back.
constexpr std::chrono::milliseconds kReturnMemoryAfterArrival{3000};

}  // namespace

// What the background read of a large catalog gives.
struct ControllerCatalog::BackgroundRead {
  CatalogStartRead read;
  // A copy of the tracks read (sharing their strings and facts).
  SharedTrackList shared;
  // The library database existed when the read started.
  bool databaseThere = false;
  // The worker failed outside the read of the copies (memory), and why.
  std::optional<QString> failure;
};

ControllerCatalog::ControllerCatalog(KavrelController& controller, ControllerCatalogOptions options)
    : controller_(controller), options_(std::move(options)), lock_(std::move(options_.libraryLock)) {
  if (!options_.backgroundStartRead) options_.backgroundStartRead = readCatalogAtStart;
  store_ = &TrackMetadataStore::of(controller_, options_.smokeMode ? QString() : options_.trackMetadataPath,
                                   [this](const QString& id) { return state_.ratingFor(id); });
  // Without the library's lock the store's file beside the catalog is not written either.
  store_->setWriteRefused([catalog = QPointer<ControllerCatalog>(this)] {
    return catalog && catalog->libraryStoreWriteRefusal(catalog->store_->storagePath()).has_value();
  });
  persister_ = &AsyncCatalogPersister::of(controller_);
  saveDue_ = new QTimer(this);
  saveDue_->setSingleShot(true);
  connect(saveDue_, &QTimer::timeout, this, &ControllerCatalog::savePersistedLibrary);
  // A save that waits for the library's lock tries again.
  lockRetry_ = new QTimer(this);
  lockRetry_->setSingleShot(true);
  lockRetry_->setInterval(kLockRetry);
  connect(lockRetry_, &QTimer::timeout, this, [this] {
    if (lockWaiting_) savePersistedLibrary();
  });
  // A catalog name that is a link (a library kept on another drive) is saved to the file it names.
  persister_->setWriter(&writeCatalogTextAtomic);
  // Nothing is written before the start-up load has been applied (see finishLoad).
  persister_->holdWrites();
  // A rating change reaches every deck that holds the track.
  connect(store_, &TrackMetadataStore::ratingChanged, this, [this](const QString& trackId, int rating) {
    for (const KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d}) {
      KavrelDeckState& deck = controller_.deckForServices(id);
      if (deck.track && deck.track->id == trackId) deck.starRating = rating;
    }
  });
  // A save that fails says so on the status line; the state stays in memory and the next change
  // (or the quit) saves again.
  connect(persister_, &AsyncCatalogPersister::writeFailed, this, &ControllerCatalog::reportSaveFailure);
  connect(store_, &TrackMetadataStore::saveFailed, this, &ControllerCatalog::reportSaveFailure);
  // A save that goes through ends the notices of those that failed: the file's and, written with
  // it, the database copy's.
  connect(persister_, &AsyncCatalogPersister::written, this, [this](bool ok) {
    if (!ok || disposed_ || controller_.isDisposed()) return;
    if (const std::optional<QString> path = effectiveLibraryCatalogPath()) {
      controller_.resolveStatus(saveSubject(*path));
      controller_.resolveStatus(saveSubject(primaryCrateDbPathForCatalog(*path)));
    }
  });
  connect(store_, &TrackMetadataStore::saved, this, [this](bool ok) {
    if (ok && !disposed_ && !controller_.isDisposed()) controller_.resolveStatus(saveSubject(store_->storagePath()));
  });
  // The database copy follows each file write in the same worker, with the same text (see the
  // persister): the start-up load prefers that copy, so it must never be older than the file. A
  // copy that could not be written is a failed save, reported as one and made again by the next.
  if (const std::optional<QString> path = effectiveLibraryCatalogPath();
      path && !options_.smokeMode && controller_.bindings().engineTable() != nullptr) {
    persister_->setAfterWrite([database = primaryCrateDbPathForCatalog(*path), loader = options_.loader,
                               kept = keptDatabaseText_](const QString&, const QByteArray& text) {
      // Whatever took the database's name since the start (a link, a pipe) is left as it is.
      if (const std::optional<QString> refused = libraryDatabaseRefusal(database, true))
        throw AsyncCatalogPersister::CopyNotWritten{SaveFailure{database, *refused}};
      QString error;
      if (!KavrelBindings::crateSyncCatalogInWorker(database, text, loader, &error)) {
        // The file written now still holds the library read from it: the text the database keeps
        // is marked as kept after it, so that the next start brings the database along as well.
        if (!kept->isEmpty()) (void)::utimensat(AT_FDCWD, QFile::encodeName(*kept).constData(), nullptr, 0);
        throw AsyncCatalogPersister::CopyNotWritten{SaveFailure{database, error}};
      }
    });
  }
}

ControllerCatalog::~ControllerCatalog() = default;

std::optional<QString> ControllerCatalog::effectiveLibraryCatalogPath() const {
  if (options_.catalogPathOverride.trimmed().isEmpty() && options_.dataFolder.isEmpty()) return std::nullopt;
  const QString path = app::effectiveLibraryCatalogPath(options_.catalogPathOverride, options_.dataFolder);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

QString ControllerCatalog::primaryCrateDbPathForCatalog(const QString& catalogPath) {
  if (!crateDbPath_) {
    const QString given = options_.crateDbPath.trimmed();
    crateDbPath_ = given.isEmpty() ? QFileInfo(catalogPath).absolutePath() + QStringLiteral("/kavrel_library.db") : given;
  }
  return *crateDbPath_;
}

bool ControllerCatalog::hydrating() const { return persister_->hydrating(); }

// ---- The saved document ----

ojson ControllerCatalog::buildMap() const { return buildCatalogMap(state_, state_.crateTracks, store_); }

ojson ControllerCatalog::exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks) const {
  return store_->exportDurableCatalogRatings(tracks);
}

void ControllerCatalog::savePersistedLibrary() {
  if (disposed_ || options_.smokeMode || controller_.isDisposed()) return;
  saveLibrary();
}

void ControllerCatalog::savePersistedLibraryWithin(std::chrono::milliseconds limit) {
  if (disposed_ || options_.smokeMode || controller_.isDisposed()) return;
  // A save already waiting keeps its own (earlier) time.
  if (!saveDue_->isActive()) saveDue_->start(limit);
}

void ControllerCatalog::saveAtQuit() {
  if (!disposed_ && !options_.smokeMode) saveAtQuit_ = true;
}

void ControllerCatalog::saveLibrary() {
  // This save takes in what a save waiting for it was asked for.
  saveDue_->stop();
  const std::optional<QString> path = effectiveLibraryCatalogPath();
  if (!path) return;
  // Before the start-up load has been applied (a large catalog is still being read), a save
  // would replace the catalog with the few tracks known so far, and lose the rest if the
  // application quit before the read ends: the save is made once the load has been applied.
  if (!loaded_) {
    saveRequestedWhileLoading_ = true;
    return;
  }
  // Without the library's lock another process may be saving the same library: nothing is saved,
  // and the change is lost at the quit (the start said so once). While another holder has the
  // lock's name, the save waits for it.
  switch (lockForSave(*path)) {
    case SaveLock::refused:
      savesRefused_ = true;
      noteLostStore(*path);
      return;
    case SaveLock::waiting:
      return;
    case SaveLock::held:
      break;
  }
  // The lock was taken again by its name: another process may have saved the library meanwhile,
  // and this save must not replace what it saved.
  if (std::exchange(relocked_, false)) (void)takeInNewerLibrary(*path);
  // Neither copy is written over after one of them could not be reached: a later start may read
  // it whole.
  if (unreadCopy_) {
    savesRefused_ = true;
    controller_.postLibraryAlert(StatusNotice{unreadCopyNotice(*unreadCopy_), StatusKind::failure});
    return;
  }
  // A damaged catalog that could not be set aside is never written over.
  if (damagedCatalog_) {
    setUnreadableCatalogAside(damagedCatalog_->path, damagedCatalog_->reason);
    if (damagedCatalog_) {
      savesRefused_ = true;
      controller_.postLibraryAlert(StatusNotice{notSetAsideNotice(*damagedCatalog_, damagedNotSetAside_), StatusKind::failure});
      return;
    }
  }
  // The UI thread only copies what the document needs (the track records share their strings);
  // the document is built and encoded in the saver's worker. The tracks are the library's own,
  // never those of a mounted routine pack; each write gets the next save generation.
  persister_->saveSnapshot(
      [this]() -> AsyncCatalogPersister::EncodeText {
        auto snapshot = std::make_shared<CatalogSnapshot>(takeCatalogSnapshot(state_, controller_.persistedCatalogTracks(), store_));
        noteSaveBase(snapshot->state.crateTracks);
        snapshot->saveGeneration = ++saveGeneration_;
        snapshot->migrationPending = migrationPending_;
        return [snapshot = std::shared_ptr<const CatalogSnapshot>(std::move(snapshot))] {
          return QByteArray::fromStdString(buildCatalogMap(*snapshot).dump());
        };
      },
      *path);
}

void ControllerCatalog::syncCatalogToPrimaryCrateDb(const QString& catalogPath, const ojson& catalog) {
  if (controller_.bindings().engineTable() == nullptr || databaseCopyDamaged_ || unreadCopy_ ||
      !holdsLibraryLock(catalogPath) || libraryDatabaseRefusal(primaryCrateDbPathForCatalog(catalogPath), true))
    return;
  (void)startUiWorker<bool>([database = primaryCrateDbPathForCatalog(catalogPath), loader = options_.loader,
                             text = QByteArray::fromStdString(catalog.dump())] {
    return KavrelBindings::crateSyncCatalogInWorker(database, text, loader);
  });
}

// ---- Loading ----

std::optional<ojson> ControllerCatalog::loadPrimaryCatalogMapSync(const QString& catalogPath) {
  CatalogStartInput input = startReadInput(catalogPath, false, false, !unreadCopy_ && !databaseCopyDamaged_);
  input.setAside = false;
  input.keepDocument = true;
  CatalogStartRead read = readCatalogAtStart(input);
  if (read.source == CatalogSource::none) return std::nullopt;
  return std::move(read.document);
}

CatalogStartInput ControllerCatalog::startReadInput(const QString& catalogPath, bool inWorker, bool cleanUp,
                                                    bool copyIntoDatabase) {
  CatalogStartInput in;
  in.catalogPath = catalogPath;
  in.databasePath = primaryCrateDbPathForCatalog(catalogPath);
  in.ensureCues = options_.ensureCuesAndSections;
  // Without the library's lock the read writes nothing (another process may be saving): no copy
  // is set aside, cleaned or copied into the database.
  const bool mayWrite = holdsLibraryLock(catalogPath);
  copyIntoDatabase = copyIntoDatabase && mayWrite;
  in.setAside = mayWrite;
  KavrelBindings& bindings = controller_.bindings();
  if (bindings.engineTable() != nullptr) {
    const QString database = in.databasePath;
    if (inWorker) {
      in.storedCopy = [database, loader = options_.loader] {
        return storedCatalogCopy(KavrelBindings::crateLoadCatalogTextInWorker(database, loader));
      };
      if (copyIntoDatabase)
        in.copyIntoDatabase = [database, loader = options_.loader](const QByteArray& text) { return copyCatalogIntoDatabase(database, text, loader); };
    } else {
      in.storedCopy = [&bindings, database] { return storedCatalogCopy(bindings.crateLoadCatalogText(database)); };
      if (copyIntoDatabase)
        in.copyIntoDatabase = [&bindings, database](const QByteArray& text) -> std::optional<QString> {
          QString error;
          if (bindings.crateSyncCatalog(database, text, &error)) return std::nullopt;
          return error.isEmpty() ? QStringLiteral("the library database did not take the copy") : error;
        };
    }
  }
  if (cleanUp) {
    in.mayHoldLegacyRows = mayHoldLegacyStreamText;
    in.removeLegacyRows = [dataFolder = controller_.dataFolder()](ojson& catalog) { return removeLegacyStreamRows(catalog, dataFolder); };
    if (mayWrite)
      in.writeCleanedCatalog = [catalogPath](const ojson& catalog) { return writeCleanedCatalog(catalogPath, catalog); };
  }
  return in;
}

LegacyCleanupReport ControllerCatalog::loadPersistedLibrarySync(LibraryPort&) {
  // Every way out of the synchronous load ends it; the background read ends it when applied.
  struct EndLoad {
    ControllerCatalog& catalog;
    bool background = false;
    ~EndLoad() {
      if (background) return;
      catalog.finishLoad();
      catalog.postLoadNotices();
    }
  } end{*this};
  if (options_.smokeMode) return {};
  const std::optional<QString> path = effectiveLibraryCatalogPath();
  if (!path) return {};
  // The lock is held before the library is read: a save must not replace a library that another
  // process saved after this one read it.
  const bool locked = holdsLibraryLock(*path);
  if (!locked) loadNotices_ << lockRefusedNotice(*lockRefusal_);
  // A lock file that was no lock file of its own was moved aside: said once, and the saves go on.
  if (lock_ && !lock_->movedAside().isEmpty()) loadNotices_ << lock_->movedAside();
  // Temporary files of writes a crash cut short (only by the holder of the lock: without it a
  // start writes nothing).
  if (locked) removeStaleTemporaryFiles(*path);
  try {
    const QString database = primaryCrateDbPathForCatalog(*path);
    // A name that cannot be tested is read like any other: the read says why it failed.
    const std::optional<qint64> fileBytes = sizeForTheRead(*path);
    const std::optional<qint64> databaseBytes = sizeForTheRead(database);
    if (!fileBytes && !databaseBytes) return {};
    // A large catalog (the file, or the database that holds its copy) is read in a worker: the
    // window shows at once and the library fills in when the read arrives.
    if ((fileBytes && *fileBytes > kLargeCatalogFileBytes) || (databaseBytes && *databaseBytes > kLargeCatalogDatabaseBytes)) {
      persister_->setHydrating(true);
      controller_.setStatus(StatusNotice{QStringLiteral("Loading DJ library..."), StatusKind::progress});
      end.background = true;
      hydrateLargeCatalogAsync(*path, databaseBytes.has_value());
      return {};
    }
    CatalogStartRead read = readCatalogAtStart(startReadInput(*path, false, true, true));
    takeStartRead(*path, read);
    return applyLoadedCatalogRaw(read);
  } catch (...) {
    // Nothing is known of the copies: neither is saved over.
    holdSaves(SaveFailure{*path, currentFailureReason()});
    return {};
  }
}

void ControllerCatalog::finishLoad() {
  if (loaded_) return;
  loaded_ = true;
  noteSaveBase(state_.crateTracks);
  persister_->releaseWrites();
  if (std::exchange(saveRequestedWhileLoading_, false)) savePersistedLibrary();
}

LegacyCleanupReport ControllerCatalog::applyLoadedCatalogRaw(CatalogStartRead& read) {
  LegacyCleanupReport report;
  report.removedRows = read.legacyRowsRemoved;
  report.errors = read.legacyCleanupErrors;
  if (read.source == CatalogSource::none) return report;
  PersistedTracks& tracks = read.read.tracks;
  state_.crateTracks.insert(state_.crateTracks.end(), std::make_move_iterator(tracks.tracks.begin()),
                            std::make_move_iterator(tracks.tracks.end()));
  ++tracksRevision_;
  noteUncheckedFiles(tracks.uncheckedFiles);
  noteStudioLeftOut(tracks);
  applyCatalogSidecars(read.read.sidecars);
  (void)autoImportLegacyRatingsIfPresent();
  // The migration rebuilds the library that was read (the entries dropped above stay out) and
  // saves it once it is applied, after the constructor has returned.
  if (read.read.needsMigration) {
    controller_.libraryMaintenance().reorganizeAndMigrateLibrary(true);
  } else if (tracks.scrubbed) {
    savePersistedLibrary();
  }
  return report;
}

void ControllerCatalog::applyCatalogSidecars(const CatalogSidecars& sidecars) {
  const qsizetype foldersBefore = state_.watchedFolders.size();
  state_.applySidecars(sidecars);
  store_->importCatalogRatings(sidecars.ratings, state_.crateTracks);
  if (state_.watchedFolders.size() != foldersBefore) controller_.notifyListeners();
}

QString ControllerCatalog::setUnreadableCatalogAside(const QString& catalogPath, const QString& reason) {
  try {
    QString aside = setCatalogAsideStamped(catalogPath);
    damagedCatalog_.reset();
    return aside;
  } catch (const std::exception& e) {
    // The file stays where it is, and no save replaces it.
    damagedCatalog_ = SaveFailure{catalogPath, reason.isEmpty() ? saveFailureReason(e) : reason};
    damagedNotSetAside_ = saveFailureReason(e);
    return {};
  }
}

void ControllerCatalog::takeStartRead(const QString& catalogPath, const CatalogStartRead& read) {
  saveGeneration_ = std::max(saveGeneration_, read.saveGeneration);
  if (read.held) holdSaves(*read.held);
  if (read.fileNotSetAside) {
    damagedCatalog_ = SaveFailure{catalogPath, read.fileFailure()};
    damagedNotSetAside_ = *read.fileNotSetAside;
    loadNotices_ << notSetAsideNotice(*damagedCatalog_, damagedNotSetAside_);
  } else if (!read.fileAside.isEmpty()) {
    loadNotices_ << setAsideNotice(catalogPath, read, CatalogSource::file);
  }
  if (read.databaseLeftAlone)
    keepSavesOffDatabase(*read.databaseLeftAlone, read.source, read.databaseAside, read.databaseAsideEarlier);
  else if (!read.databaseAside.isEmpty())
    loadNotices_ << setAsideNotice(catalogPath, read, CatalogSource::database);
  // The database follows the library read from the file: the copy that failed is made by the
  // next save (each save writes it behind the file).
  if (read.databaseCopyFailure) {
    loadNotices_ << app::saveFailureNotice(*crateDbPath_, *read.databaseCopyFailure);
    if (!read.databaseAside.isEmpty()) *keptDatabaseText_ = read.databaseAside;
  }
  // A start without the library's lock sets nothing aside: it says what it would have.
  if (lockRefusal_) {
    QStringList unmoved;
    if (read.fileAside.isEmpty() && !read.fileNotSetAside && (read.file.isDamaged() || read.fileReadFailure))
      unmoved << QStringLiteral("%1 (it could not be read: %2) stays where it is").arg(QFileInfo(catalogPath).fileName(), read.fileFailure());
    if (read.databaseAside.isEmpty() && read.databaseReadFailure)
      unmoved << QStringLiteral("the text of the catalog copy in %1 is not kept beside it").arg(QFileInfo(*crateDbPath_).fileName());
    if (!unmoved.isEmpty())
      loadNotices_ << QStringLiteral("Without the library's lock nothing is set aside: %1").arg(unmoved.join(QStringLiteral("; ")));
  }
}

QString ControllerCatalog::setAsideNotice(const QString& catalogPath, const CatalogStartRead& read, CatalogSource side) const {
  const bool file = side == CatalogSource::file;
  const CatalogText& copy = file ? read.file : read.database;
  const CatalogText& other = file ? read.database : read.file;
  const QFileInfo aside(file ? read.fileAside : read.databaseAside);
  const QString fileName = QFileInfo(catalogPath).fileName();
  const QString databaseName = QFileInfo(*crateDbPath_).fileName();
  // The save stamps tell the DJ which copy was the newer one.
  const bool stamped = copy.isObject() && copy.saveGeneration > 0;
  const QString stamp = stamped ? QStringLiteral(" (save %1)").arg(copy.saveGeneration) : QString();
  const bool older = stamped && other.saveGeneration < copy.saveGeneration;
  const QString otherStamp = stamped ? QStringLiteral(" (save %1)").arg(other.saveGeneration) : QString();
  QString start = QStringLiteral("the library starts empty");
  if (read.source == CatalogSource::database)
    start = QStringLiteral("the library starts from its %1copy in %2%3").arg(older ? QStringLiteral("older ") : QString(), databaseName, otherStamp);
  else if (read.source == CatalogSource::file)
    start = QStringLiteral("the library starts from %1%2%3").arg(older ? QStringLiteral("the older ") : QString(), fileName, otherStamp);
  const QString name = file ? fileName : QStringLiteral("The catalog copy in %1").arg(databaseName);
  const QString earlier = file && read.fileAsideEarlier ? QStringLiteral(" by an earlier start") : QString();
  return QStringLiteral("%1 could not be read (%2) and was set aside as %3 in %4%5%6 — %7")
      .arg(name, file ? read.fileFailure() : read.databaseFailure(), aside.fileName(), aside.absolutePath(), earlier, stamp, start);
}

void ControllerCatalog::keepSavesOffDatabase(const QString& reason, CatalogSource source, const QString& aside, bool keptEarlier) {
  databaseCopyDamaged_ = true;
  // The database copy behind each file write (set up at construction) is left out.
  persister_->setAfterWrite({});
  const QString start = source == CatalogSource::file ? QStringLiteral("the library starts from %1")
                                                            .arg(QFileInfo(*effectiveLibraryCatalogPath()).fileName())
                                                      : QStringLiteral("the library starts empty");
  const QString kept = aside.isEmpty() ? QString()
                                       : QStringLiteral(" (its text is kept as %1 in %2%3)")
                                             .arg(QFileInfo(aside).fileName(), QFileInfo(aside).absolutePath(),
                                                  keptEarlier ? QStringLiteral(" since an earlier start") : QString());
  databaseLeftAlone_ = QStringLiteral(
                           "The catalog copy in %1 could not be read (%2)%3: %4, and nothing is saved into %1, so its "
                           "tracks and cues stay as they are")
                           .arg(QFileInfo(*crateDbPath_).fileName(), reason, kept, start);
  loadNotices_ << *databaseLeftAlone_;
}

void ControllerCatalog::holdSaves(const SaveFailure& unread) {
  if (unreadCopy_) return;
  unreadCopy_ = unread;
  loadNotices_ << unreadCopyNotice(*unreadCopy_);
}

void ControllerCatalog::noteUncheckedFiles(const std::vector<UncheckedTrackFile>& files) {
  if (files.empty()) return;
  const UncheckedTrackFile& first = files.front();
  if (files.size() == 1)
    loadNotices_ << QStringLiteral("The file of 1 track could not be checked (%1: %2) — it stays in the library")
                        .arg(first.reason, first.path);
  else
    loadNotices_ << QStringLiteral("The files of %1 tracks could not be checked (%2: %3, and %4 more) — they stay in the library")
                        .arg(files.size())
                        .arg(first.reason, first.path)
                        .arg(files.size() - 1);
}

void ControllerCatalog::noteStudioLeftOut(const PersistedTracks& read) {
  if (read.studioLeftOut == 0 || read.firstStudioFolder.isEmpty()) return;
  const QString folder = read.firstStudioFolder;
  const QString name = QFileInfo(QString(folder).replace(u'\\', u'/')).fileName();
  loadNotices_ << QStringLiteral("%1 below %2%3, and files below a folder named %4 count as studio or work material")
                      .arg(read.studioLeftOut == 1
                               ? QStringLiteral("1 stored track left out: it lies")
                               : QStringLiteral("%1 stored tracks left out: they lie").arg(read.studioLeftOut),
                           folder, read.moreStudioFolders ? QStringLiteral(" and other such folders") : QString(), name);
}

void ControllerCatalog::postLoadNotices() {
  if (loadNotices_.isEmpty() || disposed_ || controller_.isDisposed()) return;
  // The window may not show yet: the terminal hears it too.
  for (const QString& notice : std::as_const(loadNotices_)) {
    qWarning("%s", qPrintable(notice));
    controller_.addLibraryAlert(notice);
  }
  controller_.setStatus(StatusNotice{loadNotices_.join(QStringLiteral(" · ")), StatusKind::progress});
  loadNotices_.clear();
}

void ControllerCatalog::reportSaveFailure(const QString& path, const QString& reason) {
  if (disposed_ || controller_.isDisposed()) return;
  controller_.postLibraryAlert(StatusNotice{app::saveFailureNotice(path, reason), StatusKind::failure, saveSubject(path)});
}

std::optional<QString> ControllerCatalog::libraryStoreWriteRefusal(const QString& path) {
  if (options_.smokeMode || path.isEmpty()) return std::nullopt;
  const std::optional<QString> catalog = effectiveLibraryCatalogPath();
  if (!catalog || QFileInfo(path).absolutePath() != QFileInfo(*catalog).absolutePath()) return std::nullopt;
  // After the quit the lock is not taken again: a run that had none still has none.
  if (disposed_ && !lockRefusal_) return std::nullopt;
  if (!disposed_) {
    switch (lockForSave(*catalog)) {
      case SaveLock::held:
        return std::nullopt;
      case SaveLock::waiting:
        return QStringLiteral("it waits for the library's lock: %1").arg(lock_->reason());
      case SaveLock::refused:
        break;
    }
  }
  savesRefused_ = true;
  if (lockRefusal_) noteLostStore(path);
  return lockRefusal_ ? lockRefusal_->reason : QStringLiteral("the library's lock is not held");
}

bool ControllerCatalog::holdsLibraryLockNow() const { return lock_ && lock_->held(); }

void ControllerCatalog::noteLostStore(const QString& path) {
  if (path.isEmpty()) return;
  if (!lostStores_.contains(path)) lostStores_ << path;
  if (disposed_ || controller_.isDisposed()) return;
  // Told at each change, whatever the DJ dismissed before: the band holds it once.
  // The catalog's changes are told by the start's notice and by each change's own status.
  const std::optional<QString> catalog = effectiveLibraryCatalogPath();
  if (catalog && path == *catalog) return;
  controller_.postLibraryAlert(StatusNotice{lostStoreNotice(path), StatusKind::failure, saveSubject(path)});
}

bool ControllerCatalog::holdsLibraryLock(const QString& catalogPath) {
  if (!lock_) lock_ = std::make_shared<LibraryLock>(catalogPath);
  if (lock_->held()) return true;
  // Waiting for a holder of the lock's new file is no refusal.
  if (lockWaiting_) return false;
  if (!lockRefusal_) lockRefusal_ = SaveFailure{catalogPath, lock_->reason()};
  return false;
}

ControllerCatalog::SaveLock ControllerCatalog::lockForSave(const QString& catalogPath) {
  if (lockRefusal_) return SaveLock::refused;
  if (lockWaiting_) {
    const LibraryLock::State state = lock_->tryAgain();
    if (state == LibraryLock::State::busy) {
      if (!lockRetry_->isActive()) lockRetry_->start();
      return SaveLock::waiting;
    }
    lockWaiting_ = false;
    if (state != LibraryLock::State::held) {
      lockRefusal_ = SaveFailure{catalogPath, lock_->reason()};
      return SaveLock::refused;
    }
    relocked_ = true;
    if (!disposed_ && !controller_.isDisposed())
      controller_.postLibraryAlert(
          StatusNotice{QStringLiteral("The library's lock is free again: %1 is saved now, after waiting for it")
                           .arg(QFileInfo(catalogPath).fileName()),
                       StatusKind::result, QStringLiteral("library.lock")});
    return SaveLock::held;
  }
  if (!holdsLibraryLock(catalogPath)) return SaveLock::refused;
  switch (lock_->confirm()) {
    case LibraryLock::Confirmed::same:
      return SaveLock::held;
    case LibraryLock::Confirmed::retaken:
      relocked_ = true;
      return SaveLock::held;
    case LibraryLock::Confirmed::busy:
      lockWaiting_ = true;
      lockRetry_->start();
      if (!disposed_ && !controller_.isDisposed())
        controller_.postLibraryAlert(
            StatusNotice{QStringLiteral("Waiting to save %1: its lock file was replaced while this run held it, and %2; the "
                                        "changes are saved once that one ends")
                             .arg(QFileInfo(catalogPath).fileName(), lock_->reason()),
                         StatusKind::failure, QStringLiteral("library.lock")});
      std::fprintf(stderr, "Waiting to save %s: %s\n", qPrintable(QFileInfo(catalogPath).fileName()), qPrintable(lock_->reason()));
      std::fflush(stderr);
      return SaveLock::waiting;
    case LibraryLock::Confirmed::failed:
      break;
  }
  lockRefusal_ = SaveFailure{catalogPath, lock_->reason()};
  return SaveLock::refused;
}

void ControllerCatalog::noteSaveBase(const std::vector<KavrelTrack>& tracks) {
  saveBase_.known = true;
  saveBase_.trackIds.clear();
  saveBase_.trackIds.reserve(tracks.size());
  for (const KavrelTrack& track : tracks) saveBase_.trackIds.push_back(track.id);
  saveBase_.ratings = state_.catalogRatings();
  saveBase_.watchedFolders = state_.watchedFolders;
  saveBase_.smartCrates = state_.smartCrates;
  saveBase_.savedPlaylists = state_.savedPlaylists;
  changedSinceSave_.clear();
}

bool ControllerCatalog::takeInNewerLibrary(const QString& catalogPath) {
  // The save stamps first: only a library saved by another process since is read whole.
  CatalogStartInput input = startReadInput(catalogPath, false, false, false);
  input.setAside = false;
  const CatalogText file = readCatalogFileText(catalogPath);
  CatalogText database;
  if (const std::optional<QString> refused = libraryDatabaseRefusal(input.databasePath, true)) {
    database.state = CatalogText::State::unreached;
    database.error = *refused;
  } else if (input.storedCopy && pathExists(input.databasePath)) {
    database = input.storedCopy();
  }
  if (loadedSaveGeneration(database, file) <= saveGeneration_ && !file.isUnreached() && !database.isUnreached()) return true;
  const QString name = QFileInfo(catalogPath).fileName();
  RoutinePackPort* packs = controller_.neighbours().routinePacks.get();
  CatalogStartRead read;
  std::optional<QString> failure;
  if (packs && packs->hasActivePack()) {
    failure = QStringLiteral("a routine pack is mounted");
  } else {
    read = readCatalogAtStart(input);
    if (read.held) failure = read.held->reason;
    else if (read.source == CatalogSource::none) failure = QStringLiteral("neither copy could be read");
  }
  if (failure) {
    holdSaves(SaveFailure{catalogPath, QStringLiteral("it was saved by another program while this run's lock file had been "
                                                      "replaced, and could not be read again (%1)")
                                           .arg(*failure)});
    postLoadNotices();
    return false;
  }
  // This run's own changes since its last save, told from the other's by what the library held
  // then: tracks it added stay in front, tracks it removed stay out, tracks it changed in place
  // keep its copy; every other track is the other's.
  std::vector<KavrelTrack>& theirs = read.read.tracks.tracks;
  const QSet<QString> base(saveBase_.trackIds.begin(), saveBase_.trackIds.end());
  QSet<QString> theirIds;
  theirIds.reserve(qsizetype(theirs.size()));
  for (const KavrelTrack& t : theirs) theirIds.insert(t.id);
  QHash<QString, std::size_t> ours;
  ours.reserve(qsizetype(state_.crateTracks.size()));
  for (std::size_t i = 0; i < state_.crateTracks.size(); ++i) ours.insert(state_.crateTracks[i].id, i);
  std::vector<KavrelTrack> merged;
  merged.reserve(theirs.size() + state_.crateTracks.size() / 16);
  int kept = 0;
  for (const KavrelTrack& t : state_.crateTracks)
    if (!base.contains(t.id) && !theirIds.contains(t.id)) {
      merged.push_back(t);
      ++kept;
    }
  for (KavrelTrack& t : theirs) {
    const auto mine = ours.constFind(t.id);
    if (mine == ours.cend()) {
      if (!base.contains(t.id)) merged.push_back(std::move(t));
      continue;
    }
    if (changedSinceSave_.contains(t.id)) {
      merged.push_back(state_.crateTracks[*mine]);
      ++kept;
    } else {
      merged.push_back(std::move(t));
    }
  }
  // The sidecars: what this run changed since its last save over the other's.
  const CatalogSidecars& other = read.read.sidecars;
  std::map<QString, int> ratings(other.ratings.begin(), other.ratings.end());
  std::map<QString, int> baseRatings(saveBase_.ratings.begin(), saveBase_.ratings.end());
  for (const auto& [key, stars] : state_.catalogRatings()) {
    const auto was = baseRatings.find(key);
    if (was == baseRatings.end() || was->second != stars) ratings[key] = stars;
  }
  QStringList folders;
  for (const QString& folder : other.watchedFolders)
    if (!saveBase_.watchedFolders.contains(folder) || state_.watchedFolders.contains(folder)) folders << folder;
  for (const QString& folder : std::as_const(state_.watchedFolders))
    if (!saveBase_.watchedFolders.contains(folder) && !folders.contains(folder)) folders << folder;
  state_.crateTracks = std::move(merged);
  ++tracksRevision_;
  state_.clearRatings();
  for (const auto& [key, stars] : ratings) state_.setRating(key, stars);
  state_.watchedFolders = folders;
  if (state_.smartCrates == saveBase_.smartCrates) state_.smartCrates = other.smartCrates;
  if (state_.savedPlaylists == saveBase_.savedPlaylists) state_.savedPlaylists = other.playlists;
  saveGeneration_ = std::max(saveGeneration_, read.saveGeneration);
  changedSinceSave_.clear();
  if (!disposed_ && !controller_.isDisposed()) {
    controller_.postLibraryAlert(
        StatusNotice{QStringLiteral("%1 was saved by another program while this run's lock file had been "
                                    "replaced: it was read again (save %2), and this run's changes "
                                    "since its last save (%3 tracks) are kept over it")
                         .arg(name)
                         .arg(read.saveGeneration)
                         .arg(kept),
                     StatusKind::result});
    controller_.rebuildAutoGroups();
    controller_.notifyListeners();
  }
  return true;
}

std::optional<QString> ControllerCatalog::saveFailureNotice() const {
  if (const std::optional<SaveFailure>& failure = persister_->lastFailure())
    return app::saveFailureNotice(failure->path, failure->reason);
  if (const std::optional<QString>& reason = store_->lastSaveFailure()) return app::saveFailureNotice(store_->storagePath(), *reason);
  return std::nullopt;
}

std::optional<QString> ControllerCatalog::savesHeldReason() const {
  // A copy that could not be read first: a folder that keeps the lock from being taken keeps the
  // catalog from being read as well, and the read is what the DJ can mend.
  if (unreadCopy_) return unreadCopyNotice(*unreadCopy_);
  if (damagedCatalog_) return notSetAsideNotice(*damagedCatalog_, damagedNotSetAside_);
  if (lockRefusal_) return lockRefusedNotice(*lockRefusal_);
  return std::nullopt;
}

QString ControllerCatalog::withUnsavedChangeNotice(const QString& status) const {
  // Without the lock the change is never saved: it says it is lost.
  if (lockRefusal_ && !unreadCopy_ && !damagedCatalog_)
    return status + QStringLiteral(" · Not saved: lost when KavrelDJ quits, as this run saves nothing");
  if (const std::optional<QString> held = savesHeldReason()) return status + QStringLiteral(" · Not saved: ") + *held;
  if (const std::optional<QString> failure = saveFailureNotice()) return status + QStringLiteral(" · ") + *failure;
  return status;
}

void ControllerCatalog::hydrateLargeCatalogAsync(const QString& catalogPath, bool databaseThere) {
  CatalogStartInput input = startReadInput(catalogPath, true, databaseThere, databaseThere);
  input.stop = readStop_.get_token();
  readCatalogPath_ = catalogPath;
  backgroundRead_ = startUiWorker<std::shared_ptr<BackgroundRead>>(
      [input = std::move(input), databaseThere, startRead = options_.backgroundStartRead] {
        auto out = std::make_shared<BackgroundRead>();
        out->databaseThere = databaseThere;
        try {
          out->read = startRead(input);
          const std::vector<KavrelTrack>& tracks = out->read.read.tracks.tracks;
          // The facts the library views sort and filter by, computed here once: every copy of a
          // record made on the UI thread then shares them.
          for (const KavrelTrack& track : tracks) {
            stopIfRequested(input.stop);
            (void)TrackMetaCache::ref(track);
          }
          // A copy for the set plan, made here rather than on the UI thread.
          if (out->read.source != CatalogSource::none) out->shared = std::make_shared<const std::vector<KavrelTrack>>(tracks);
        } catch (const CatalogWorkStopped&) {
          // The quit asked for it (and takes no answer): nothing is known of the copies.
          out = std::make_shared<BackgroundRead>();
          out->failure = QStringLiteral("the read was stopped");
        } catch (...) {
          out->failure = currentFailureReason();
        }
        returnFreedMemory();
        return out;
      });
  auto* watcher = new QFutureWatcher<std::shared_ptr<BackgroundRead>>(this);
  readWatcher_ = watcher;
  connect(watcher, &QFutureWatcher<std::shared_ptr<BackgroundRead>>::finished, this, [this, watcher, catalogPath] {
    readWatcher_ = nullptr;
    watcher->deleteLater();
    std::shared_ptr<BackgroundRead> result;
    try {
      result = watcher->future().result();
    } catch (...) {
    }
    BackgroundRead none;
    if (!result) none.failure = QStringLiteral("the read did not end");
    applyBackgroundRead(catalogPath, result ? *result : none);
  });
  watcher->setFuture(backgroundRead_);
}

void ControllerCatalog::applyBackgroundRead(const QString& catalogPath, BackgroundRead& read) {
  auto finish = [this] {
    persister_->setHydrating(false);
    finishLoad();
    postLoadNotices();
    if (!controller_.isDisposed()) controller_.notifyListeners();
  };
  if (disposed_ || controller_.isDisposed()) {
    finish();
    return;
  }
  PersistedTracks& loaded = read.read.read.tracks;
  try {
    if (!takeFinishedRead(catalogPath, read)) {
      finish();
      return;
    }
    // The whole library is known: the saves asked for during the read, and the one that drops
    // the entries the reader left out, are made now.
    persister_->setHydrating(false);
    finishLoad();
    // A library with its database copy is applied as a library read while the controller is
    // constructed: a silent migration (which saves on its own) or the save without the dropped
    // entries, then what the constructor does after its own read (groups, decks, the set plan and
    // the start-up discovery, in its order). A large catalog file alone keeps its own road: the
    // save, the set plan, the migration with its status text and the discovery of unindexed
    // external volumes.
    const bool asConstructed = read.databaseThere;
    if (loaded.scrubbed && !(asConstructed && read.read.read.needsMigration)) savePersistedLibrary();
    if (asConstructed) {
      controller_.startWithArrivedLibrary();
    } else {
      controller_.rebuildAutoGroups();
      controller_.clubUsb().rebuildCrates();
      controller_.syncDecksToRealSongs();
      if (!state_.crateTracks.empty()) {
        controller_.neighbours().startup->planFreshSetInBackground(false);
        controller_.recomputeTransitionPlan();
      }
    }
    // The set plan holds the shared copy as long as it needs it; the read's result may outlive
    // this call and must not keep it.
    read.shared.reset();
    controller_.setStatus(
        StatusNotice{QStringLiteral("Library ready (%1 entries)").arg(state_.crateTracks.size()), StatusKind::progress});
    noteUncheckedFiles(loaded.uncheckedFiles);
    noteStudioLeftOut(loaded);
    if (read.read.legacyRowsRemoved > 0 || !read.read.legacyCleanupErrors.isEmpty()) {
      LegacyCleanupReport cleanup;
      cleanup.removedRows = read.read.legacyRowsRemoved;
      cleanup.errors = read.read.legacyCleanupErrors;
      controller_.streaming().noteLibraryCleanup(cleanup);
      if (cleanup.removedRows > 0)
        controller_.setStatus(
            StatusNotice{QStringLiteral("Removed %1 streamed previews that had been stored as tracks.").arg(cleanup.removedRows),
                         StatusKind::progress});
    }
    controller_.notifyListeners();
    // Once the booth has taken the library in (its views, the set plan), the memory that the
    // arrival freed goes back to the system, from a worker: the allocator would otherwise keep
    // it resident for the rest of the run.
    QTimer::singleShot(kReturnMemoryAfterArrival, this, [] {
      (void)startUiWorker<bool>([] {
        returnFreedMemory();
        return true;
      });
    });
    if (read.read.read.needsMigration) controller_.libraryMaintenance().reorganizeAndMigrateLibrary(asConstructed);
    if (!asConstructed) {
      const QStringList volumes = controller_.libraryMaintenance().unindexedExternalVolumes();
      if (!volumes.isEmpty() && !controller_.isDiscoveringMusic()) (void)controller_.discoverAllUserMusic(true, volumes);
    }
  } catch (...) {
    // Not the copies' content (memory): the tracks stay, and no save replaces either copy with them.
    holdSaves(SaveFailure{read.read.source == CatalogSource::file ? catalogPath : *crateDbPath_, currentFailureReason()});
  }
  finish();
}

bool ControllerCatalog::takeFinishedRead(const QString& catalogPath, BackgroundRead& read) {
  takeStartRead(catalogPath, read.read);
  // Nothing is known of what the worker read: neither copy is saved over.
  if (read.failure) holdSaves(SaveFailure{catalogPath, *read.failure});
  if (read.failure || read.read.source == CatalogSource::none) return false;
  takeLoadedLibrary(read);
  (void)autoImportLegacyRatingsIfPresent();
  return true;
}

void ControllerCatalog::takeLoadedLibrary(BackgroundRead& read) {
  PersistedTracks& loaded = read.read.read.tracks;
  // Tracks added meanwhile (an import) stay in front of the loaded ones.
  const bool onlyLoaded = state_.crateTracks.empty();
  if (onlyLoaded)
    state_.crateTracks = std::move(loaded.tracks);
  else
    state_.crateTracks.insert(state_.crateTracks.end(), std::make_move_iterator(loaded.tracks.begin()),
                              std::make_move_iterator(loaded.tracks.end()));
  loaded.tracks = {};
  ++tracksRevision_;
  // The worker's copy of the loaded tracks is the library as shared (the set plan reads it), for
  // as long as `read` keeps it and nothing changes the tracks.
  if (onlyLoaded && read.shared) {
    sharedTracks_ = read.shared;
    sharedRevision_ = tracksRevision_;
  }
  applyCatalogSidecars(read.read.read.sidecars);
}

int ControllerCatalog::autoImportLegacyRatingsIfPresent() {
  if (legacyRatingsImported_) return 0;
  legacyRatingsImported_ = true;
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return 0;
  int imported = 0;
  for (const QString& folder : {home + QStringLiteral("/Library/Application Support/Drevalin"), home + QStringLiteral("/.drevalin")}) {
    const QString ratings = folder + QStringLiteral("/library-ratings.json");
    const QString loved = folder + QStringLiteral("/library-loved.json");
    const bool hasRatings = QFileInfo(ratings).isFile();
    const bool hasLoved = QFileInfo(loved).isFile();
    if (!hasRatings && !hasLoved) continue;
    imported += store_->importExternalRatingsJson(state_.crateTracks, hasLoved ? std::optional<QString>(loved) : std::nullopt,
                                                  hasRatings ? std::optional<QString>(ratings) : std::nullopt);
  }
  return imported;
}

void ControllerCatalog::dispose() {
  if (disposed_) return;
  // A save that waited for work the quit ends is made now, as any other save asked for.
  if (saveDue_->isActive() || std::exchange(saveAtQuit_, false)) saveLibrary();
  // A save that waits for the library's lock (its file was replaced, and another holder has the
  // new one) waits for it at the quit too, as long as the quit waits for any save.
  if (lockWaiting_) {
    const QString waiting = QStringLiteral("Waiting for the library's lock to save the library\u2026");
    std::fprintf(stderr, "%s\n", qPrintable(waiting));
    std::fflush(stderr);
    const auto lockDeadline = std::chrono::steady_clock::now() + quitSaveLimit_;
    while (lockWaiting_ && std::chrono::steady_clock::now() < lockDeadline) {
      QThread::msleep(std::chrono::milliseconds(kLockRetry).count() / 2);
      saveLibrary();
    }
    if (lockWaiting_ && effectiveLibraryCatalogPath())
      quitFailures_.push_back(SaveFailure{*effectiveLibraryCatalogPath(), QStringLiteral("it waited for the library's lock until the "
                                                                                         "quit: %1")
                                                                              .arg(lock_->reason())});
  }
  // The start's background read still runs, or its answer has not been applied yet. A save asked
  // for meanwhile was held until the whole library is known: the quit waits for the read.
  const bool reading = readWatcher_ != nullptr;
  const bool changeWaits = reading && saveRequestedWhileLoading_;
  // Changes made just before quitting reach the files: the queued catalog writes and the store's
  // debounced write, however long a large library's save takes.
  const bool left = changeWaits || persister_->saving() || persister_->hasPending() || store_->writeDue();
  const std::optional<QString> before = controller_.statusNotice();
  if (left) {
    // The window may be gone already: the terminal says it too.
    std::fputs("Saving library\u2026\n", stderr);
    std::fflush(stderr);
    controller_.setStatus(StatusNotice{QStringLiteral("Saving library\u2026"), StatusKind::progress});
  }
  const auto deadline = std::chrono::steady_clock::now() + quitSaveLimit_;
  const QString unfinished = QStringLiteral("the save did not end within %1 s").arg(quitSaveLimit_.count() / 1000.0);
  if (reading) endBackgroundReadAtQuit(changeWaits, deadline);
  disposed_ = true;
  const auto rest = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                             std::chrono::milliseconds(0));
  if (!persister_->dispose(rest)) {
    // A write that cannot end counts as one that failed.
    if (!persister_->lastFailure()) quitFailures_.push_back(SaveFailure{persister_->unfinishedPath(), unfinished});
  }
  const auto restForStore = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool storeDone = store_->flush(std::max(restForStore, std::chrono::milliseconds(0)));
  // What still failed after the last try.
  if (const std::optional<SaveFailure>& failure = persister_->lastFailure()) {
    SaveFailure failed = *failure;
    // Only the database copy fails after its file was written: the file keeps the changes.
    if (const std::optional<QString> file = effectiveLibraryCatalogPath(); file && failed.path != *file) failed.keptIn = *file;
    quitFailures_.push_back(std::move(failed));
  }
  if (damagedCatalog_ && savesRefused_)
    quitFailures_.push_back(SaveFailure{damagedCatalog_->path, QStringLiteral("it could not be read (%1) nor set aside (%2)")
                                                                   .arg(damagedCatalog_->reason, damagedNotSetAside_)});
  if (unreadCopy_ && savesRefused_) quitFailures_.push_back(*unreadCopy_);
  // Without the lock: every store whose changes this run could not save.
  if (lockRefusal_)
    for (const QString& store : std::as_const(lostStores_)) quitFailures_.push_back(SaveFailure{store, lockRefusal_->reason});
  if (const std::optional<QString>& reason = store_->lastSaveFailure())
    quitFailures_.push_back(SaveFailure{store_->storagePath(), *reason});
  else if (!storeDone)
    quitFailures_.push_back(SaveFailure{store_->storagePath(), unfinished});
  if (left && quitFailures_.empty()) controller_.statusNotice_ = before;
}

void ControllerCatalog::releaseLibraryLock() {
  if (keepLockUntilExit_) {
    // A worker that may still write keeps the library locked until the process ends.
    static auto* kept = new std::vector<std::shared_ptr<LibraryLock>>;
    kept->push_back(std::move(lock_));
    return;
  }
  // The last save and the last worker have ended: another process may save the library now.
  lock_.reset();
}

void ControllerCatalog::endBackgroundReadAtQuit(bool changeWaits, std::chrono::steady_clock::time_point deadline) {
  // The answer is taken here: the event loop does not deliver it any more.
  delete std::exchange(readWatcher_, nullptr);
  persister_->setHydrating(false);
  // Nothing waits for the library: the read stops at its next track entry.
  if (!changeWaits) readStop_.request_stop();
  if (!waitForFuture(backgroundRead_, deadline)) {
    readStop_.request_stop();
    keepLockUntilExit_ = true;
    if (changeWaits)
      quitFailures_.push_back(SaveFailure{readCatalogPath_, QStringLiteral("the library was still being read after %1 s, and the "
                                                                           "changes made while it loaded are not saved over it")
                                                                .arg(quitSaveLimit_.count() / 1000.0)});
    return;
  }
  if (!changeWaits) return;
  std::shared_ptr<BackgroundRead> result;
  try {
    result = backgroundRead_.result();
  } catch (...) {
  }
  BackgroundRead none;
  if (!result) none.failure = QStringLiteral("the read did not end");
  BackgroundRead& read = result ? *result : none;
  // As when the read arrives: what it found of the copies holds the save where it must, and a
  // library read whole is saved with the changes made meanwhile. The quit does not migrate: a
  // library that still needs it is saved with the schema that makes the next start migrate it.
  try {
    if (takeFinishedRead(readCatalogPath_, read)) migrationPending_ = read.read.read.needsMigration;
  } catch (...) {
    holdSaves(SaveFailure{read.read.source == CatalogSource::file ? readCatalogPath_ : *crateDbPath_, currentFailureReason()});
  }
  read.shared.reset();
  loaded_ = true;
  saveRequestedWhileLoading_ = false;
  persister_->releaseWrites();
  // A save refused here (a copy that could not be reached or set aside) is told by dispose().
  saveLibrary();
}

// ---- LibraryPort ----

int ControllerCatalog::ratingFor(const KavrelTrack& track) { return std::clamp(store_->ratingFor(track), 0, 5); }

void ControllerCatalog::recordPlay(const KavrelTrack& track) { store_->recordPlay(track); }

void ControllerCatalog::replaceTracks(const std::vector<KavrelTrack>& tracks) {
  state_.crateTracks.assign(tracks.begin(), tracks.end());
  ++tracksRevision_;
}

void ControllerCatalog::insertTracksAtFront(std::vector<KavrelTrack> tracks) {
  if (tracks.empty()) return;
  // The tracks already there are moved along (once), never copied; a list that has to grow keeps
  // some room, so that the next few additions only shift them.
  static_assert(std::is_nothrow_move_constructible_v<KavrelTrack> && std::is_nothrow_move_assignable_v<KavrelTrack>);
  std::vector<KavrelTrack>& list = state_.crateTracks;
  if (list.capacity() >= list.size() + tracks.size()) {
    list.insert(list.begin(), std::make_move_iterator(tracks.begin()), std::make_move_iterator(tracks.end()));
  } else {
    std::vector<KavrelTrack> grown;
    grown.reserve(list.size() + tracks.size() + list.size() / 64);
    grown.insert(grown.end(), std::make_move_iterator(tracks.begin()), std::make_move_iterator(tracks.end()));
    grown.insert(grown.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.swap(grown);
  }
  ++tracksRevision_;
}

SharedTrackList ControllerCatalog::sharedTracks() const {
  if (sharedRevision_ == tracksRevision_)
    if (SharedTrackList held = sharedTracks_.lock()) return held;
  // Kept only while someone holds it: the library is not kept twice.
  SharedTrackList made = std::make_shared<const std::vector<KavrelTrack>>(state_.crateTracks);
  sharedTracks_ = made;
  sharedRevision_ = tracksRevision_;
  return made;
}

void ControllerCatalog::replaceCatalogRatings(const std::map<QString, int>& ratings) {
  state_.clearRatings();
  for (const auto& [key, stars] : ratings) state_.setRating(key, stars);
}

void ControllerCatalog::replaceSavedPlaylists(const std::vector<KavrelSavedPlaylist>& playlists) {
  state_.savedPlaylists.assign(playlists.begin(), playlists.end());
}

void ControllerCatalog::replaceWatchedFolders(const QStringList& folders) { state_.watchedFolders = folders; }

}  // namespace kavrel::app
