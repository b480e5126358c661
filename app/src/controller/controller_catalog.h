#pragma once
// The controller's library catalog: the tracks, the catalog star ratings, the watched folders,
// the smart crates and the saved playlists; the start-up load of the catalog (from the primary
// library database or "library_catalog.json", large files read in the background), the saves
// through the controller's AsyncCatalogPersister with the database copy behind each file write,
// and the controller's TrackMetadataStore. Serves the controller's library port and its
// persisted-library load. UI thread only.

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "controller/neighbour_ports.h"
#include "ffi/native_loader.h"
#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/catalog_start_read.h"
#include "state/status_notice.h"

namespace kavrel::app {

class AsyncCatalogPersister;
class KavrelController;
class LibraryLock;
class TrackMetadataStore;

struct ControllerCatalogOptions {
  // The catalog file in place of "library_catalog.json" in the data folder (trimmed; blank is
  // ignored).
  QString catalogPathOverride;
  // The controller's own data folder; empty when it has none (tests, tools): the catalog then
  // lives in memory unless an override names its file.
  QString dataFolder;
  // The primary library database; "kavrel_library.db" beside the catalog when blank.
  QString crateDbPath;
  // The track metadata file; the store keeps its data in memory when empty.
  QString trackMetadataPath;
  // Smoke mode: nothing is read or written.
  bool smokeMode = false;
  // The library's lock, taken before the library was read (the app's start, the library tool);
  // the catalog takes it itself before its load, or at its first save, when none is given.
  std::shared_ptr<LibraryLock> libraryLock;
  // The worker-side engine library of the background read and the database copy.
  NativeLoader loader;
  // Completes the cue points and sections of tracks that are not samples; the track as it is
  // when empty.
  EnsureCuesAndSections ensureCuesAndSections;
  // Replaces readCatalogAtStart in the background read (tests that hold the read).
  std::function<CatalogStartRead(const CatalogStartInput&)> backgroundStartRead;
};

class ControllerCatalog final : public QObject, public LibraryPort, public PersistedLibraryPort {
  Q_OBJECT
 public:
  ControllerCatalog(KavrelController& controller, ControllerCatalogOptions options);
  ~ControllerCatalog() override;

  // ---- The catalog state ----
  const std::vector<KavrelTrack>& crateTracks() const { return state_.crateTracks; }
  // Track key to stars, in the order the keys were first added.
  const std::vector<std::pair<QString, int>>& catalogRatings() const { return state_.catalogRatings(); }
  const QStringList& watchedFolders() const { return state_.watchedFolders; }
  const std::vector<KavrelSmartCrateRule>& smartCrates() const { return state_.smartCrates; }
  std::vector<KavrelSmartCrateRule>& smartCrates() { return state_.smartCrates; }
  const CatalogState& state() const { return state_; }
  // The catalog rating under a track id (0 when none).
  int starRatingForTrack(const QString& trackId) const { return state_.ratingFor(trackId); }
  void setCatalogRating(const QString& key, int stars) { state_.setRating(key, stars); }
  TrackMetadataStore& metadata() { return *store_; }
  const TrackMetadataStore& metadata() const { return *store_; }
  AsyncCatalogPersister& persister() { return *persister_; }

  // ---- Paths ----
  // The catalog path: the trimmed override when not blank, else "library_catalog.json" in the
  // data folder (made when missing); none without either, or when the folder cannot be made.
  std::optional<QString> effectiveLibraryCatalogPath() const;
  // The given library database when not blank, else "kavrel_library.db" beside `catalogPath`;
  // worked out once and kept.
  QString primaryCrateDbPathForCatalog(const QString& catalogPath);

  // ---- The saved document ----
  // The catalog document of the library as it is now. A save does not build it here: it takes a
  // snapshot of the state and builds the same document in the saver's worker.
  nlohmann::ordered_json buildMap() const;
  // The "ratings" of the document for `tracks` (the metadata store's durable ratings).
  nlohmann::ordered_json exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks) const;

  // ---- Start-up ----
  // A large catalog is being read in the background.
  bool hydrating() const;
  // The start-up load has been applied (or is not needed): from then on saves write the
  // library. Until then a save is held and made once the load is applied, so that no save
  // replaces the catalog on disk with the part of the library read so far.
  bool loaded() const { return loaded_; }
  // Nothing loads this catalog (smoke mode, or the controller's library is loaded by another
  // port): saves go through from now on.
  void loadNotNeeded() { finishLoad(); }
  // The catalog the start would read from the library's two copies (the database's, consulted
  // when the engine is loaded, and the file), by the start's rule: the newer copy that reads
  // whole, else the other; none when neither does. A newer file that reads whole is also copied
  // into the database (never one that could not be read, nor into a database whose own copy
  // could not be read). Nothing is set aside.
  std::optional<nlohmann::ordered_json> loadPrimaryCatalogMapSync(const QString& catalogPath);
  // Copies the document (as JSON text) into the primary library database in a one-shot worker;
  // nothing without the engine. The saves do this behind each file write themselves.
  void syncCatalogToPrimaryCrateDb(const QString& catalogPath, const nlohmann::ordered_json& catalog);
  // Once per controller: imports "library-ratings.json" and "library-loved.json" of the former
  // application's folders under HOME; answers how many ratings and loves were imported.
  int autoImportLegacyRatingsIfPresent();

  // Ends the start's background read of a large library first: with a change asked to be saved
  // while it ran, waits for it and saves the change together with the whole library read (or,
  // where the read gave no library that may be saved over, tells why the change was not saved);
  // without one, stops it at its next track entry and waits until it has ended. Then finishes the
  // catalog writes and the metadata store's debounced write (a write that failed is tried once
  // more), saying "Saving library…" on the terminal and the status line while one is left; no
  // save starts afterwards. A write that has not ended after kQuitSaveLimit counts as a save that
  // failed at quit. The library's lock stays until releaseLibraryLock(): the controller's other
  // stores are written before it goes.
  void dispose();
  // Lets the library's lock go once every store has been written, unless a library worker still
  // runs (it then goes with the process).
  void releaseLibraryLock();
  // How long the quit waits for the saves in all: far longer than the largest library's save
  // takes, so that only a save that cannot end (a drive that hangs) is given up.
  static constexpr std::chrono::milliseconds kQuitSaveLimit{std::chrono::minutes(10)};
  std::chrono::milliseconds quitSaveLimit() const { return quitSaveLimit_; }
  // Replaces kQuitSaveLimit (tests of a save that cannot end).
  void setQuitSaveLimitForTesting(std::chrono::milliseconds limit) { quitSaveLimit_ = limit; }
  // Another library worker (a migration) still runs at the quit: dispose() keeps the lock until
  // the process ends, so that no other process saves the library while the worker may write.
  void keepLockUntilExit() { keepLockUntilExit_ = true; }

  // ---- Failed saves ----
  // The notice of a catalog or track metadata save that failed and has not succeeded since;
  // none when every save went through.
  std::optional<QString> saveFailureNotice() const;
  // Why no save reaches the library's copies in this run (a copy could not be reached, a damaged
  // catalog file could not be set aside, or the library's lock could not be had), as the status
  // line says it; none while saves go through.
  std::optional<QString> savesHeldReason() const;
  // `status`, a status that reports a change of the library, followed by what keeps the change
  // from the disk: that saves are held, else the notice of a failed save.
  QString withUnsavedChangeNotice(const QString& status) const;
  // Why a store of the library (the track metadata, the library edits, the crates) at `path` may
  // not be written in this run: it lies in the library's folder and the library's lock is another
  // process's (the catalog's notice says so); none when it may be written.
  std::optional<QString> libraryStoreWriteRefusal(const QString& path);
  // This run holds no lock on the library: nothing of it is saved, and `path` (a store of the
  // library's folder) has changes it loses.
  bool changesLost(const QString& path) const { return lockRefusal_ && lostStores_.contains(path); }
  // The notice of a copy of the library that this run does not save into (the database copy it
  // could not read, left as it is); none when every copy is saved.
  const std::optional<QString>& copyLeftUnsaved() const { return databaseLeftAlone_; }
  // How often a save that waits for the library's lock tries again.
  static constexpr std::chrono::milliseconds kLockRetry{250};
  // Whether the library's lock is held now (without taking it).
  bool holdsLibraryLockNow() const;
  // The files that still could not be saved when the catalog was disposed.
  const std::vector<SaveFailure>& saveFailuresAtQuit() const { return quitFailures_; }

  // ---- LibraryPort ----
  const std::vector<KavrelTrack>& tracks() const override { return state_.crateTracks; }
  // Shared while some holder keeps the list and the tracks have not changed since.
  SharedTrackList sharedTracks() const override;
  // Rises with every change of the tracks, one changed in place (an analysis result) included.
  std::uint64_t tracksRevision() const { return tracksRevision_; }
  int ratingFor(const KavrelTrack& track) override;
  void recordPlay(const KavrelTrack& track) override;
  void replaceTracks(const std::vector<KavrelTrack>& tracks) override;
  void replaceTrackAt(std::size_t index, const KavrelTrack& track) override {
    if (index >= state_.crateTracks.size()) return;
    state_.crateTracks[index] = track;
    changedSinceSave_.insert(track.id);
    ++tracksRevision_;
  }
  void insertTracksAtFront(std::vector<KavrelTrack> tracks) override;
  void replaceCatalogRatings(const std::map<QString, int>& ratings) override;
  const std::vector<KavrelSavedPlaylist>& savedPlaylists() const override { return state_.savedPlaylists; }
  void replaceSavedPlaylists(const std::vector<KavrelSavedPlaylist>& playlists) override;
  void replaceWatchedFolders(const QStringList& folders) override;
  void savePersistedLibrary() override;
  void savePersistedLibraryWithin(std::chrono::milliseconds limit) override;
  // A change that work ended by the quit made to the library (a picked import whose scan ended as
  // the quit began): saved by the quit's save, as a save that was waiting is.
  void saveAtQuit();

  // ---- PersistedLibraryPort ----
  // Loads the catalog into this catalog (`library` is the controller's library port, which is
  // this catalog unless the controller was given another).
  LegacyCleanupReport loadPersistedLibrarySync(LibraryPort& library) override;

 private:
  struct BackgroundRead;
  // The input of the start's read of the two copies at `catalogPath`: the database asked through
  // the controller's bindings, or (`inWorker`) through an engine library of the worker's own;
  // `cleanUp`: the streamed previews of earlier versions are removed; `copyIntoDatabase`: a newer
  // file read whole is copied into the database.
  CatalogStartInput startReadInput(const QString& catalogPath, bool inWorker, bool cleanUp, bool copyIntoDatabase);
  // Takes in what the read found of the copies: the save generation, the holds, the copies set
  // aside or left alone, and what the status line says of them.
  void takeStartRead(const QString& catalogPath, const CatalogStartRead& read);
  void applyBackgroundRead(const QString& catalogPath, BackgroundRead& read);
  // Takes in a finished background read, as its arrival does and as the quit does: what it found
  // of the copies (takeStartRead, a failure of the worker holding the saves), then the library it
  // read (takeLoadedLibrary, and the ratings of an earlier program). False when no library came
  // of it. Throws what taking the library in throws (memory).
  bool takeFinishedRead(const QString& catalogPath, BackgroundRead& read);
  // Appends what the background read found (the loaded tracks after the ones added meanwhile, and
  // the sidecars).
  void takeLoadedLibrary(BackgroundRead& read);
  // The quit's end of a background read still running, or whose answer the event loop has not
  // delivered (see dispose()); `changeWaits`: a save was asked for while it ran.
  void endBackgroundReadAtQuit(bool changeWaits, std::chrono::steady_clock::time_point deadline);
  // savePersistedLibrary() without its test of a disposed controller (the quit's own save).
  void saveLibrary();
  // Ends the start-up load: writes are let go and a save asked for meanwhile is made.
  void finishLoad();
  // Applies the library read while the controller is constructed.
  LegacyCleanupReport applyLoadedCatalogRaw(CatalogStartRead& read);
  void applyCatalogSidecars(const CatalogSidecars& sidecars);
  // Reads the catalog and its database copy in a worker; `databaseThere`: the database file
  // exists (the copy is then also brought up to date with a newer file, and the streamed
  // previews of earlier versions are removed, as on the synchronous path).
  void hydrateLargeCatalogAsync(const QString& catalogPath, bool databaseThere);
  // Sets a catalog file that cannot be used aside (its bytes kept under the set-aside name) and
  // answers that name; when that fails (an empty answer), saves stop writing over it until it can
  // be set aside.
  QString setUnreadableCatalogAside(const QString& catalogPath, const QString& reason = {});
  // The status line's words for a copy the start set aside (`side`).
  QString setAsideNotice(const QString& catalogPath, const CatalogStartRead& read, CatalogSource side) const;
  // The database's copy of the catalog could not be read: no save writes into the database (its
  // rows, with the cues that live only there, stay as they are), and the status line says so
  // (and where its text was kept, `aside`, when it was; `keptEarlier`: by an earlier start).
  void keepSavesOffDatabase(const QString& reason, CatalogSource source, const QString& aside = {}, bool keptEarlier = false);
  // A copy could not be reached, or nothing is known of it: both copies stay as they are and no
  // save writes over them in this run; the status line says so.
  void holdSaves(const SaveFailure& unread);
  // The tracks kept although their files could not be tested: told on the status line.
  void noteUncheckedFiles(const std::vector<UncheckedTrackFile>& files);
  // Stored tracks the folder rule left out of the read: a notice of how many, and below which
  // folder.
  void noteStudioLeftOut(const PersistedTracks& read);
  // Puts what the load found on the status line, among the library alerts and on the terminal.
  void postLoadNotices();
  // Posts the notice of a failed save on the status line and among the library alerts.
  void reportSaveFailure(const QString& path, const QString& reason);
  // Whether this catalog holds the library's lock, taking it (without waiting) when it has none
  // yet; when it cannot, no save is made in this run (lockRefusal_ says why).
  bool holdsLibraryLock(const QString& catalogPath);
  enum class SaveLock { held, waiting, refused };
  // Before a save: whether the lock still holds the library (LibraryLock::confirm). A lock taken
  // again by its name marks relocked_ (the next catalog save reads the library again when another
  // process saved it meanwhile); a name that another holder locks now makes the saves wait for it
  // (said once on the status line), tried again every kLockRetry.
  SaveLock lockForSave(const QString& catalogPath);
  // After the lock was taken again: when either copy carries a save stamp above this run's, the
  // library was saved by another process meanwhile: it is read again and this run's changes since
  // its last save are kept over it (the tracks added in front, as a start keeps them; the tracks
  // changed and removed, and the sidecars changed, over the other's). False when the copies could
  // not be read again (the saves are then held).
  bool takeInNewerLibrary(const QString& catalogPath);
  // What the library held when it was last read or saved, against which this run's own changes
  // are told from another writer's.
  void noteSaveBase(const std::vector<KavrelTrack>& tracks);

  KavrelController& controller_;
  ControllerCatalogOptions options_;
  CatalogState state_;
  // Rises with every change of the tracks; the last shared list and the revision it shows.
  std::uint64_t tracksRevision_ = 0;
  mutable std::weak_ptr<const std::vector<KavrelTrack>> sharedTracks_;
  mutable std::uint64_t sharedRevision_ = 0;
  TrackMetadataStore* store_ = nullptr;
  AsyncCatalogPersister* persister_ = nullptr;
  std::optional<QString> crateDbPath_;
  bool legacyRatingsImported_ = false;
  // The start-up load has been applied; a save was asked for before.
  bool loaded_ = false;
  bool saveRequestedWhileLoading_ = false;
  // Runs while a save asked for with a limit waits for the next one (savePersistedLibraryWithin).
  QTimer* saveDue_ = nullptr;
  bool saveAtQuit_ = false;
  // The save generation of the last document written or loaded.
  std::int64_t saveGeneration_ = 0;
  // A damaged catalog file that could not be set aside (why it could not be read), and why it
  // could not be set aside: saves leave it alone.
  std::optional<SaveFailure> damagedCatalog_;
  QString damagedNotSetAside_;
  // The copy that could not be reached: no save in this run.
  std::optional<SaveFailure> unreadCopy_;
  // The database's copy of the catalog could not be read: saves leave the database alone.
  bool databaseCopyDamaged_ = false;
  // The file that keeps the database's unreadable text, while the copy of the library read from
  // the file into the database has not gone through (set before the first save, read by the
  // saver's worker).
  std::shared_ptr<QString> keptDatabaseText_ = std::make_shared<QString>();
  // The library's lock, held from before the load (or the first save) to the end of dispose().
  std::shared_ptr<LibraryLock> lock_;
  // The lock could not be taken: the catalog file and why; no save in this run.
  std::optional<SaveFailure> lockRefusal_;
  // A save was refused because of one of them.
  bool savesRefused_ = false;
  // The notice of the database copy that could not be read and that saves leave as it is.
  std::optional<QString> databaseLeftAlone_;
  // Without the lock: the library's files (the catalog first) whose changes this run could not
  // save, in the order they were refused; each named at the quit.
  QStringList lostStores_;
  // Records that `path` changed in a run without the lock, and says so once on the screen.
  void noteLostStore(const QString& path);
  // What the start-up load has to tell the DJ, in order.
  QStringList loadNotices_;
  std::chrono::milliseconds quitSaveLimit_ = kQuitSaveLimit;
  std::vector<SaveFailure> quitFailures_;
  bool disposed_ = false;
  // The start's background read: its catalog path, its answer, the watcher that applies it (none
  // once applied, or taken by the quit) and what asks it to stop.
  QString readCatalogPath_;
  QFuture<std::shared_ptr<BackgroundRead>> backgroundRead_;
  QObject* readWatcher_ = nullptr;
  std::stop_source readStop_;
  // The library was read and still needs its migration, which this run does not make (the quit
  // took the read in): saves keep the schema that makes the next start migrate it.
  bool migrationPending_ = false;
  // A library worker had not ended when the quit stopped waiting.
  bool keepLockUntilExit_ = false;
  // The library as last read or saved: its track ids and sidecars.
  struct SaveBase {
    bool known = false;
    std::vector<QString> trackIds;
    std::vector<std::pair<QString, int>> ratings;
    QStringList watchedFolders;
    std::vector<KavrelSmartCrateRule> smartCrates;
    std::vector<KavrelSavedPlaylist> savedPlaylists;
  };
  SaveBase saveBase_;
  // Tracks this run changed in place since its last save.
  QSet<QString> changedSinceSave_;
  // The lock's name names a file another holder has locked: saves wait (lockRetry_ tries again).
  bool lockWaiting_ = false;
  // The lock was taken again by its name since the last catalog save.
  bool relocked_ = false;
  QTimer* lockRetry_ = nullptr;
};

}  // namespace kavrel::app
