#include "controller/controller_catalog.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <type_traits>
#include <utility>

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
#include "state/durable_file.h"
#include "state/json_text.h"
#include "state/persisted_catalog.h"

namespace kavrel::app {

using ojson = nlohmann::ordered_json;

namespace {

// The decoded object of `bytes`; none for text that is not a JSON object.
std::optional<ojson> parseCatalogObject(const QByteArray& bytes) {
  const CatalogText text = inspectCatalogText(bytes);
  if (!text.isObject()) return std::nullopt;
  return parseCatalogText(text.bytes);
}

// The two copies as the start-up load reads them, and the one it takes.
struct CatalogCopies {
  CatalogText database;
  CatalogText file;
  CatalogSource source = CatalogSource::none;

  const CatalogText* chosen() const {
    return source == CatalogSource::database ? &database : source == CatalogSource::file ? &file : nullptr;
  }
};

// Reads both copies: `storedText` answers the database's text (none without one).
template <class StoredText>
CatalogCopies readCatalogCopies(const QString& catalogPath, const QString& database, const StoredText& storedText) {
  CatalogCopies out;
  if (QFileInfo(database).isFile())
    if (std::optional<QByteArray> text = storedText(database)) out.database = inspectCatalogText(std::move(*text));
  out.file = readCatalogFileText(catalogPath);
  out.source = newestCatalog(out.database, out.file);
  return out;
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

// Removes the streamed previews of earlier versions from `catalog` (in place) and, with
// `writeBack`, writes the cleaned catalog back to the file at once; the report counts them and
// names a failed rewrite.
LegacyCleanupReport pruneLegacyStreamRows(ojson& catalog, const QString& catalogPath, const QString& dataFolder,
                                          bool writeBack) {
  LegacyCleanupReport report;
  if (!mayHoldLegacyStreamRows(catalog)) return report;
  QVariantMap document = catalogToVariant(catalog);
  const int removed = StreamingController::pruneLegacyLibrary(document, dataFolder);
  report.removedRows = removed;
  if (removed > 0 && writeBack) {
    try {
      StreamingController::saveCleanedLibrarySync(catalogPath, document);
    } catch (const FileSystemError& e) {
      report.errors.append(StreamingController::legacyCleanupError(catalogPath, e));
    }
    if (std::optional<ojson> cleaned = catalogFromVariant(document)) catalog = std::move(*cleaned);
  }
  return report;
}

// A copy that could not be set aside stays where it is, and nothing is saved over it.
QString notSetAsideNotice(const SaveFailure& damaged) {
  return QStringLiteral("%1 could not be read (%2) nor set aside: the library is not saved over it")
      .arg(QFileInfo(damaged.path).fileName(), damaged.reason);
}

// The track list or the ratings of a copy could not be read.
QString unreadCopyNotice(const SaveFailure& unread) {
  return QStringLiteral("%1 could not be read (%2): the library's copies stay as they are, and nothing is saved over "
                        "them until a start reads them whole")
      .arg(QFileInfo(unread.path).fileName(), unread.reason);
}

// The library's lock could not be taken: nothing is saved while another process may save it.
QString lockRefusedNotice(const SaveFailure& refusal) {
  return QStringLiteral("%1 is not saved in this run: %2").arg(QFileInfo(refusal.path).fileName(), refusal.reason);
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
  // A catalog was read whole.
  bool read = false;
  // The catalog file could not be used (unreadable, not an object, or an entry of the wrong
  // type), and why.
  bool unreadableFile = false;
  QString fileError;
  // The save generation the copies carry.
  std::int64_t saveGeneration = 0;
  // The copy the library is read from.
  CatalogSource source = CatalogSource::none;
  // The database's copy could not be read, and why.
  std::optional<QString> databaseError;
  // Reading the chosen copy failed (an entry or a rating of the wrong type), and why.
  std::optional<QString> readFailure;
  // The kept tracks whose files could not be tested.
  std::vector<UncheckedTrackFile> uncheckedFiles;
  ojson meta;
  bool needsMigration = false;
  bool scrubbed = false;
  std::vector<KavrelTrack> tracks;
  // A copy of `tracks` (sharing their strings and facts).
  SharedTrackList shared;
  // The streamed previews of earlier versions that the read removed.
  LegacyCleanupReport cleanup;
  // The library database existed when the read started.
  bool databaseThere = false;
};

ControllerCatalog::ControllerCatalog(KavrelController& controller, ControllerCatalogOptions options)
    : controller_(controller), options_(std::move(options)), lock_(std::move(options_.libraryLock)) {
  store_ = &TrackMetadataStore::of(controller_, options_.smokeMode ? QString() : options_.trackMetadataPath,
                                   [this](const QString& id) { return state_.ratingFor(id); });
  persister_ = &AsyncCatalogPersister::of(controller_);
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
  // The database copy follows each file write in the same worker, with the same text (see the
  // persister): the start-up load prefers that copy, so it must never be older than the file. A
  // copy that could not be written is a failed save, reported as one and made again by the next.
  if (const std::optional<QString> path = effectiveLibraryCatalogPath();
      path && !options_.smokeMode && controller_.bindings().engineTable() != nullptr) {
    persister_->setAfterWrite(
        [database = primaryCrateDbPathForCatalog(*path), loader = options_.loader](const QString&, const QByteArray& text) {
          QString error;
          if (!KavrelBindings::crateSyncCatalogInWorker(database, text, loader, &error))
            throw AsyncCatalogPersister::CopyNotWritten{SaveFailure{database, error}};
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
  const std::optional<QString> path = effectiveLibraryCatalogPath();
  if (!path) return;
  // Before the start-up load has been applied (a large catalog is still being read), a save
  // would replace the catalog with the few tracks known so far, and lose the rest if the
  // application quit before the read ends: the save is made once the load has been applied.
  if (!loaded_) {
    saveRequestedWhileLoading_ = true;
    return;
  }
  // Without the library's lock another process may be saving the same library: nothing is saved.
  if (!holdsLibraryLock(*path)) {
    savesRefused_ = true;
    controller_.postLibraryAlert(StatusNotice{lockRefusedNotice(*lockRefusal_), StatusSeverity::error});
    return;
  }
  // Neither copy is written over after one of them could not be read: a later start may read
  // it whole.
  if (unreadCopy_) {
    savesRefused_ = true;
    controller_.postLibraryAlert(StatusNotice{unreadCopyNotice(*unreadCopy_), StatusSeverity::error});
    return;
  }
  // A damaged catalog that could not be set aside is never written over.
  if (damagedCatalog_) {
    setUnreadableCatalogAside(damagedCatalog_->path, damagedCatalog_->reason);
    if (damagedCatalog_) {
      savesRefused_ = true;
      controller_.postLibraryAlert(StatusNotice{notSetAsideNotice(*damagedCatalog_), StatusSeverity::error});
      return;
    }
  }
  // The UI thread only copies what the document needs (the track records share their strings);
  // the document is built and encoded in the saver's worker. The tracks are the library's own,
  // never those of a mounted routine pack; each write gets the next save generation.
  persister_->saveSnapshot(
      [this]() -> AsyncCatalogPersister::EncodeText {
        auto snapshot = std::make_shared<CatalogSnapshot>(takeCatalogSnapshot(state_, controller_.persistedCatalogTracks(), store_));
        snapshot->saveGeneration = ++saveGeneration_;
        return [snapshot = std::shared_ptr<const CatalogSnapshot>(std::move(snapshot))] {
          return QByteArray::fromStdString(buildCatalogMap(*snapshot).dump());
        };
      },
      *path);
}

void ControllerCatalog::syncCatalogToPrimaryCrateDb(const QString& catalogPath, const ojson& catalog) {
  if (controller_.bindings().engineTable() == nullptr || databaseCopyDamaged_ || unreadCopy_ ||
      !holdsLibraryLock(catalogPath))
    return;
  (void)startUiWorker<bool>([database = primaryCrateDbPathForCatalog(catalogPath), loader = options_.loader,
                             text = QByteArray::fromStdString(catalog.dump())] {
    return KavrelBindings::crateSyncCatalogInWorker(database, text, loader);
  });
}

// ---- Loading ----

std::optional<ojson> ControllerCatalog::loadPrimaryCatalogMapSync(const QString& catalogPath) {
  bool fromFile = false;
  return loadPrimaryCatalog(catalogPath, fromFile);
}

std::optional<ojson> ControllerCatalog::loadPrimaryCatalog(const QString& catalogPath, bool& fromFile,
                                                          std::optional<QByteArray>* mirror) {
  fromFile = false;
  KavrelBindings& bindings = controller_.bindings();
  const bool engine = bindings.engineTable() != nullptr;
  const QString database = primaryCrateDbPathForCatalog(catalogPath);
  const CatalogCopies copies = readCatalogCopies(catalogPath, database, [&](const QString& db) -> std::optional<QByteArray> {
    if (!engine) return std::nullopt;
    return bindings.crateLoadCatalogText(db);
  });
  if (copies.database.isDamaged()) keepSavesOffDatabase(copies.database.error, copies.source);
  // A file that cannot be used is kept aside before a save could replace it, whichever copy the
  // library comes from.
  if (copies.file.isDamaged()) setDamagedFileAside(catalogPath, copies.file.error, copies.source);
  saveGeneration_ = std::max(saveGeneration_, loadedSaveGeneration(copies.database, copies.file));
  const CatalogText* chosen = copies.chosen();
  if (chosen == nullptr) return std::nullopt;
  if (copies.source == CatalogSource::file) {
    fromFile = true;
    // The database copy follows the newer file, written only by the holder of the library's lock.
    if (engine && !databaseCopyDamaged_ && holdsLibraryLock(catalogPath)) {
      if (mirror)
        *mirror = copies.file.bytes;
      else
        (void)bindings.crateSyncCatalog(database, copies.file.bytes);
    }
  }
  return parseCatalogText(chosen->bytes);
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
  if (!holdsLibraryLock(*path)) loadNotices_ << lockRefusedNotice(*lockRefusal_);
  // Temporary files of writes a crash cut short.
  removeStaleTemporaryFiles(*path);
  try {
    const QString database = primaryCrateDbPathForCatalog(*path);
    const bool fileThere = pathExists(*path);
    const bool databaseThere = QFileInfo(database).isFile();
    if (!fileThere && !databaseThere) return {};
    // A large catalog (the file, or the database that holds its copy) is read in a worker: the
    // window shows at once and the library fills in when the read arrives.
    if ((fileThere && fileLength(*path) > kLargeCatalogFileBytes) ||
        (databaseThere && fileLength(database) > kLargeCatalogDatabaseBytes)) {
      persister_->setHydrating(true);
      controller_.setStatusText(QStringLiteral("Loading DJ library..."));
      end.background = true;
      hydrateLargeCatalogAsync(*path, databaseThere);
      return {};
    }
    bool fromFile = false;
    std::optional<QByteArray> mirror;
    std::optional<ojson> catalog = loadPrimaryCatalog(*path, fromFile, &mirror);
    if (!catalog) return {};
    return applyLoadedCatalogRaw(*path, std::move(*catalog), fromFile, mirror);
  } catch (...) {
    return {};
  }
}

void ControllerCatalog::finishLoad() {
  if (loaded_) return;
  loaded_ = true;
  persister_->releaseWrites();
  if (std::exchange(saveRequestedWhileLoading_, false)) savePersistedLibrary();
}

LegacyCleanupReport ControllerCatalog::applyLoadedCatalogRaw(const QString& catalogPath, ojson catalog, bool fromFile,
                                                             const std::optional<QByteArray>& mirror) {
  LegacyCleanupReport report;
  // The rows that earlier versions stored for streamed previews go once, written back at once.
  try {
    report = pruneLegacyStreamRows(catalog, catalogPath, controller_.dataFolder(), holdsLibraryLock(catalogPath));
  } catch (...) {
    report.removedRows = 0;
    return report;
  }
  try {
    bool needsMigration = catalogSchemaIsOld(catalog);
    bool scrubbed = false;
    if (const auto it = catalog.find("tracks"); it != catalog.end() && it->is_array()) {
      VolumeCache volumes;
      PersistedTracks read = loadPersistedTracks(*it, volumes, options_.ensureCuesAndSections);
      state_.crateTracks.insert(state_.crateTracks.end(), std::make_move_iterator(read.tracks.begin()),
                                std::make_move_iterator(read.tracks.end()));
      ++tracksRevision_;
      needsMigration = needsMigration || read.needsMigration;
      scrubbed = read.scrubbed;
      noteUncheckedFiles(read.uncheckedFiles);
    }
    applyCatalogSidecars(catalog);
    // Read whole: the database copy follows the newer file.
    if (mirror) (void)controller_.bindings().crateSyncCatalog(primaryCrateDbPathForCatalog(catalogPath), *mirror);
    (void)autoImportLegacyRatingsIfPresent();
    // The migration rebuilds the library that was read (the entries dropped above stay out) and
    // saves it once it is applied, after the constructor has returned.
    if (needsMigration) {
      controller_.libraryMaintenance().reorganizeAndMigrateLibrary(true);
    } else if (scrubbed) {
      savePersistedLibrary();
    }
  } catch (...) {
    // An entry or a rating of the wrong type: what was read before stays, and no save replaces
    // either copy with the part that was read.
    holdSavesAfterFailedRead(fromFile ? CatalogSource::file : CatalogSource::database, currentFailureReason());
  }
  return report;
}

void ControllerCatalog::applyCatalogSidecars(const ojson& catalog) {
  const CatalogSidecars sidecars = parseCatalogSidecars(catalog);
  const qsizetype foldersBefore = state_.watchedFolders.size();
  state_.applySidecars(sidecars);
  store_->importCatalogRatings(sidecars.ratings, state_.crateTracks);
  if (state_.watchedFolders.size() != foldersBefore) controller_.notifyListeners();
}

QString ControllerCatalog::setUnreadableCatalogAside(const QString& catalogPath, const QString& reason) {
  try {
    QString aside = setFileAsideStamped(catalogPath);
    damagedCatalog_.reset();
    return aside;
  } catch (const std::exception& e) {
    // The file stays where it is, and no save replaces it.
    damagedCatalog_ = SaveFailure{catalogPath, reason.isEmpty() ? saveFailureReason(e) : reason};
    return {};
  }
}

void ControllerCatalog::setDamagedFileAside(const QString& catalogPath, const QString& reason, CatalogSource source) {
  const QString aside = setUnreadableCatalogAside(catalogPath, reason);
  if (damagedCatalog_) {
    loadNotices_ << notSetAsideNotice(*damagedCatalog_);
    return;
  }
  if (aside.isEmpty()) return;
  const QString start = source == CatalogSource::database
                            ? QStringLiteral("the library starts from its copy in %1").arg(QFileInfo(*crateDbPath_).fileName())
                            : QStringLiteral("the library starts empty");
  loadNotices_ << QStringLiteral("%1 could not be read (%2) and was set aside as %3 in %4 — %5")
                      .arg(QFileInfo(catalogPath).fileName(), reason, QFileInfo(aside).fileName(),
                           QFileInfo(aside).absolutePath(), start);
}

void ControllerCatalog::keepSavesOffDatabase(const QString& reason, CatalogSource source) {
  databaseCopyDamaged_ = true;
  // The database copy behind each file write (set up at construction) is left out.
  persister_->setAfterWrite({});
  const QString start = source == CatalogSource::file ? QStringLiteral("the library starts from %1")
                                                            .arg(QFileInfo(*effectiveLibraryCatalogPath()).fileName())
                                                      : QStringLiteral("the library starts empty");
  loadNotices_ << QStringLiteral("The catalog copy in %1 could not be read (%2): %3, and nothing is saved into %1, so its "
                                 "tracks and cues stay as they are")
                      .arg(QFileInfo(*crateDbPath_).fileName(), reason, start);
}

void ControllerCatalog::holdSavesAfterFailedRead(CatalogSource source, const QString& reason) {
  const QString path = source == CatalogSource::file ? effectiveLibraryCatalogPath().value_or(QString()) : *crateDbPath_;
  unreadCopy_ = SaveFailure{path, reason};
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

void ControllerCatalog::postLoadNotices() {
  if (loadNotices_.isEmpty() || disposed_ || controller_.isDisposed()) return;
  // The window may not show yet: the terminal hears it too.
  for (const QString& notice : std::as_const(loadNotices_)) {
    qWarning("%s", qPrintable(notice));
    controller_.addLibraryAlert(notice);
  }
  controller_.setStatusText(loadNotices_.join(QStringLiteral(" · ")));
  loadNotices_.clear();
}

void ControllerCatalog::reportSaveFailure(const QString& path, const QString& reason) {
  if (disposed_ || controller_.isDisposed()) return;
  controller_.postLibraryAlert(StatusNotice{app::saveFailureNotice(path, reason), StatusSeverity::error});
}

bool ControllerCatalog::holdsLibraryLock(const QString& catalogPath) {
  if (!lock_) lock_ = std::make_shared<LibraryLock>(catalogPath);
  if (lock_->held()) return true;
  if (!lockRefusal_) lockRefusal_ = SaveFailure{catalogPath, lock_->reason()};
  return false;
}

std::optional<QString> ControllerCatalog::saveFailureNotice() const {
  if (const std::optional<SaveFailure>& failure = persister_->lastFailure())
    return app::saveFailureNotice(failure->path, failure->reason);
  if (const std::optional<QString>& reason = store_->lastSaveFailure()) return app::saveFailureNotice(store_->storagePath(), *reason);
  return std::nullopt;
}

std::optional<QString> ControllerCatalog::savesHeldReason() const {
  if (lockRefusal_) return lockRefusedNotice(*lockRefusal_);
  if (unreadCopy_) return unreadCopyNotice(*unreadCopy_);
  if (damagedCatalog_) return notSetAsideNotice(*damagedCatalog_);
  return std::nullopt;
}

QString ControllerCatalog::withUnsavedChangeNotice(const QString& status) const {
  if (const std::optional<QString> held = savesHeldReason()) return status + QStringLiteral(" · Not saved: ") + *held;
  if (const std::optional<QString> failure = saveFailureNotice()) return status + QStringLiteral(" · ") + *failure;
  return status;
}

void ControllerCatalog::hydrateLargeCatalogAsync(const QString& catalogPath, bool databaseThere) {
  const QString database = primaryCrateDbPathForCatalog(catalogPath);
  const bool engine = controller_.bindings().engineTable() != nullptr;
  // Without the library's lock the read writes nothing back (another process may be saving).
  const bool mayWrite = holdsLibraryLock(catalogPath);
  QFuture<std::shared_ptr<BackgroundRead>> future = startUiWorker<std::shared_ptr<BackgroundRead>>(
      [catalogPath, database, databaseThere, engine, mayWrite, dataFolder = controller_.dataFolder(), loader = options_.loader,
       ensure = options_.ensureCuesAndSections] {
        auto out = std::make_shared<BackgroundRead>();
        out->databaseThere = databaseThere;
        bool fromFile = false;
        try {
          CatalogCopies copies = readCatalogCopies(catalogPath, database, [&](const QString& db) -> std::optional<QByteArray> {
            if (!engine) return std::nullopt;
            return KavrelBindings::crateLoadCatalogTextInWorker(db, loader);
          });
          out->unreadableFile = copies.file.isDamaged();
          out->fileError = copies.file.error;
          if (copies.database.isDamaged()) out->databaseError = copies.database.error;
          out->saveGeneration = loadedSaveGeneration(copies.database, copies.file);
          out->source = copies.source;
          const CatalogText* chosen = copies.chosen();
          if (chosen == nullptr) return out;
          fromFile = copies.source == CatalogSource::file;
          // The database copy follows a newer file once it has been read whole, as the
          // synchronous load keeps it (never a database whose own copy could not be read: its
          // rows stay).
          std::optional<QByteArray> mirror;
          if (fromFile && engine && databaseThere && !out->databaseError && mayWrite) mirror = copies.file.bytes;
          ojson catalog = parseCatalogText(chosen->bytes);
          // Only the document is needed from here on.
          copies = CatalogCopies{};
          if (databaseThere) out->cleanup = pruneLegacyStreamRows(catalog, catalogPath, dataFolder, mayWrite);
          if (const auto it = catalog.find("tracks"); it != catalog.end()) {
            VolumeCache volumes;
            PersistedTracks read = loadPersistedTracks(*it, volumes, ensure);
            out->tracks = std::move(read.tracks);
            // The facts the library views sort and filter by, computed here once: every copy of
            // a record made on the UI thread then shares them.
            for (const KavrelTrack& track : out->tracks) (void)TrackMetaCache::ref(track);
            // A copy for the set plan, made here rather than on the UI thread.
            out->shared = std::make_shared<const std::vector<KavrelTrack>>(out->tracks);
            out->needsMigration = read.needsMigration;
            out->scrubbed = read.scrubbed;
            out->uncheckedFiles = std::move(read.uncheckedFiles);
            catalog.erase(it);
          }
          out->needsMigration = out->needsMigration || catalogSchemaIsOld(catalog);
          // The ratings are applied on the UI thread; a rating of the wrong type fails here too,
          // before the database copy could follow the file.
          (void)parseCatalogSidecars(catalog);
          if (mirror) (void)KavrelBindings::crateSyncCatalogInWorker(database, *mirror, loader);
          mirror.reset();
          out->meta = std::move(catalog);
          out->read = true;
        } catch (...) {
          // What was found of the copies stays; of the reading only its failure.
          BackgroundRead failed;
          failed.databaseThere = databaseThere;
          failed.unreadableFile = out->unreadableFile;
          failed.fileError = out->fileError;
          failed.databaseError = out->databaseError;
          failed.saveGeneration = out->saveGeneration;
          failed.source = out->source;
          if (failed.source != CatalogSource::none) failed.readFailure = currentFailureReason();
          *out = std::move(failed);
        }
        returnFreedMemory();
        return out;
      });
  auto* watcher = new QFutureWatcher<std::shared_ptr<BackgroundRead>>(this);
  connect(watcher, &QFutureWatcher<std::shared_ptr<BackgroundRead>>::finished, this, [this, watcher, catalogPath] {
    watcher->deleteLater();
    std::shared_ptr<BackgroundRead> result;
    try {
      result = watcher->future().result();
    } catch (...) {
    }
    BackgroundRead none;
    applyBackgroundRead(catalogPath, result ? *result : none);
  });
  watcher->setFuture(future);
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
  saveGeneration_ = std::max(saveGeneration_, read.saveGeneration);
  if (read.databaseError) keepSavesOffDatabase(*read.databaseError, read.source);
  if (read.unreadableFile) setDamagedFileAside(catalogPath, read.fileError, read.source);
  if (read.readFailure) holdSavesAfterFailedRead(read.source, *read.readFailure);
  if (!read.read) {
    finish();
    return;
  }
  try {
    // Tracks added meanwhile (an import) stay in front of the loaded ones.
    const bool onlyLoaded = state_.crateTracks.empty();
    if (onlyLoaded)
      state_.crateTracks = std::move(read.tracks);
    else
      state_.crateTracks.insert(state_.crateTracks.end(), std::make_move_iterator(read.tracks.begin()),
                                std::make_move_iterator(read.tracks.end()));
    read.tracks = {};
    ++tracksRevision_;
    // The worker's copy of the loaded tracks is the library as shared (the set plan reads it),
    // for as long as `read` keeps it and nothing changes the tracks.
    if (onlyLoaded && read.shared) {
      sharedTracks_ = read.shared;
      sharedRevision_ = tracksRevision_;
    }
    applyCatalogSidecars(read.meta);
    (void)autoImportLegacyRatingsIfPresent();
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
    if (read.scrubbed && !(asConstructed && read.needsMigration)) savePersistedLibrary();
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
    controller_.setStatusText(QStringLiteral("Library ready (%1 entries)").arg(state_.crateTracks.size()));
    noteUncheckedFiles(read.uncheckedFiles);
    if (read.cleanup.removedRows > 0 || !read.cleanup.errors.isEmpty()) {
      controller_.streaming().noteLibraryCleanup(read.cleanup);
      if (read.cleanup.removedRows > 0)
        controller_.setStatusText(
            QStringLiteral("Removed %1 streamed previews that had been stored as tracks.").arg(read.cleanup.removedRows));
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
    if (read.needsMigration) controller_.libraryMaintenance().reorganizeAndMigrateLibrary(asConstructed);
    if (!asConstructed) {
      const QStringList volumes = controller_.libraryMaintenance().unindexedExternalVolumes();
      if (!volumes.isEmpty() && !controller_.isDiscoveringMusic()) (void)controller_.discoverAllUserMusic(true, volumes);
    }
  } catch (...) {
    // A rating of the wrong type: the tracks stay, and no save replaces either copy with them.
    holdSavesAfterFailedRead(read.source, currentFailureReason());
  }
  finish();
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
  disposed_ = true;
  // Changes made just before quitting reach the files: the queued catalog writes and the store's
  // debounced write, however long a large library's save takes.
  const bool left = persister_->saving() || persister_->hasPending() || store_->writeDue();
  const std::optional<QString> before = controller_.statusNotice();
  if (left) {
    // The window may be gone already: the terminal says it too.
    std::fputs("Saving library\u2026\n", stderr);
    std::fflush(stderr);
    controller_.setStatusText(QStringLiteral("Saving library\u2026"));
  }
  const auto deadline = std::chrono::steady_clock::now() + quitSaveLimit_;
  const QString unfinished = QStringLiteral("the save did not end within %1 s").arg(quitSaveLimit_.count() / 1000.0);
  if (!persister_->dispose(quitSaveLimit_)) {
    // A write that cannot end counts as one that failed.
    if (!persister_->lastFailure()) quitFailures_.push_back(SaveFailure{persister_->unfinishedPath(), unfinished});
  }
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool storeDone = store_->flush(std::max(rest, std::chrono::milliseconds(0)));
  // What still failed after the last try.
  if (const std::optional<SaveFailure>& failure = persister_->lastFailure()) quitFailures_.push_back(*failure);
  if (damagedCatalog_ && savesRefused_) quitFailures_.push_back(*damagedCatalog_);
  if (unreadCopy_ && savesRefused_) quitFailures_.push_back(*unreadCopy_);
  if (lockRefusal_ && savesRefused_) quitFailures_.push_back(*lockRefusal_);
  if (const std::optional<QString>& reason = store_->lastSaveFailure())
    quitFailures_.push_back(SaveFailure{store_->storagePath(), *reason});
  else if (!storeDone)
    quitFailures_.push_back(SaveFailure{store_->storagePath(), unfinished});
  if (left && quitFailures_.empty()) controller_.statusNotice_ = before;
  // The last save has ended: another process may save the library now.
  lock_.reset();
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
