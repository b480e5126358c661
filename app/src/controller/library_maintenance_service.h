#pragma once
// The library's maintenance service, one per central controller: the one path by which the
// library is changed wholesale (a new track list with, optionally, new catalog ratings, new track
// ids for saved playlists, new watched folders and a status text). It hands each change to its
// crate-mutation handler, which the controller sets while it is built, then forgets the
// controller's library view and notifies. Also the removal of a watched folder and the choice of
// what the decks hold after a change (reconcileDecks). UI thread only.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "library/catalog/catalog_migration.h"
#include "library/catalog/track_metadata_store.h"
#include "library/discovery/external_music_volume.h"
#include "state/deck_state.h"

namespace kavrel::app {

class KavrelController;

// What a wholesale change carries besides the tracks; each part left empty stays as it is.
struct CrateMutationOptions {
  // New track ids by saved playlist id; ids of no saved playlist are ignored.
  std::optional<std::map<QString, QStringList>> playlistTrackIds = std::nullopt;
  // The catalog ratings (stars by track id, "path:" or "song:" key).
  std::optional<std::map<QString, int>> ratings = std::nullopt;
  // Shown on the status line once the change is applied.
  std::optional<QString> statusMessage = std::nullopt;
  std::optional<QStringList> watchedFolders = std::nullopt;
};

struct CrateMutation {
  std::vector<KavrelTrack> tracks;
  // Whether the catalog is saved after the change.
  bool persist = true;
  CrateMutationOptions options;
};

// What the decks should hold after a change of the library: the decks to empty (in deck order)
// and the tracks to load on A and B (none leaves the deck as it is).
struct DeckReconciliation {
  std::vector<KavrelDeckId> clearDecks;
  std::optional<KavrelTrack> deckA;
  std::optional<KavrelTrack> deckB;
  bool operator==(const DeckReconciliation&) const = default;
};

// One source of the music discovery dialog's list.
struct MusicSourceRecord {
  bool isExternal = false;
  bool isWatched = false;
  QString label;
  QString path;
  // Full songs of the library below the path.
  int playableCount = 0;
  bool operator==(const MusicSourceRecord&) const = default;
};

// The mounted volumes first ("SSD · " and the label), then the watched folders (labelled by
// their last path segment); a path is listed once under its first appearance, compared with
// forward slashes in lower case.
std::vector<MusicSourceRecord> summarizeMusicSources(const std::vector<ExternalMusicVolume>& volumes,
                                                     const QStringList& watchedFolders,
                                                     const std::vector<KavrelTrack>& tracks);
// The paths of the volumes no track comes from, in the order given; empty without volumes.
QStringList findUnindexedExternalVolumes(const std::vector<ExternalMusicVolume>& volumes,
                                         const std::vector<KavrelTrack>& tracks);

// Decks holding anything but a full song are emptied; an empty deck A gets the first full song
// that AI sets may use, an empty deck B the first other one (nothing with fewer than two).
DeckReconciliation reconcileDecks(const std::vector<KavrelTrack>& library, const std::array<KavrelDeckState, 4>& decks,
                                  const TrackMetadataStore& store);

// A migration's result with what changed in the library meanwhile: the result's tracks (those
// whose analysis changed meanwhile take the new analysis; those no current track stands for any
// more are left out) followed by the tracks added meanwhile, the result's ratings with the ones
// changed meanwhile, and the result's playlists with the ones edited meanwhile (the result's ids,
// then the current ones, each once).
struct MigrationMerge {
  std::vector<KavrelTrack> tracks;
  std::map<QString, int> ratings;
  std::map<QString, QStringList> playlists;
};
MigrationMerge mergeMigrationResult(const CatalogMigrationInput& snapshot, const CatalogMigrationResult& result,
                                    const std::vector<KavrelTrack>& current, const std::map<QString, int>& currentRatings,
                                    const std::vector<KavrelSavedPlaylist>& currentPlaylists);
// The durable catalog ratings of `tracks` (by id, "path:" and "song:" key).
std::map<QString, int> durableRatingsOf(const TrackMetadataStore& store, const std::vector<KavrelTrack>& tracks);

// The merge of a migration's result run in a worker: plain copies of the library, its playlists,
// its catalog ratings and the stored metadata, taken on the UI thread; the worker makes the same
// merge as applying the result there and the metadata writes the ratings import makes. The UI
// thread then checks that nothing the merge read has changed since (else it merges itself) and
// stores the writes and the merged library.
struct MergeJob {
  std::vector<KavrelTrack> current;
  std::vector<KavrelSavedPlaylist> playlists;
  std::vector<std::pair<QString, int>> catalogRatings;
  StoredTrackEntries stored;
  qint64 storeRevision = 0;
  MigrationMerge merged;
  std::vector<StoredTrackEntries::Write> writes;
};
MergeJob takeMergeJob(const std::vector<KavrelTrack>& current, const std::vector<KavrelSavedPlaylist>& playlists,
                      const std::vector<std::pair<QString, int>>& catalogRatings, const TrackMetadataStore& store);
void runMergeJob(const CatalogMigrationInput& snapshot, const CatalogMigrationResult& result, MergeJob& job);
bool mergeJobStillCurrent(const MergeJob& job, const std::vector<KavrelTrack>& current,
                          const std::vector<KavrelSavedPlaylist>& playlists,
                          const std::vector<std::pair<QString, int>>& catalogRatings, const TrackMetadataStore& store);

class LibraryMaintenanceService : public QObject {
  Q_OBJECT
 public:
  using CrateMutationHandler = std::function<void(const CrateMutation&)>;

  // `controller` owns the library the service changes; without one a replacement only notifies.
  explicit LibraryMaintenanceService(KavrelController* controller = nullptr, QObject* parent = nullptr)
      : QObject(parent), controller_(controller) {}
  // A reorganisation still running in the background is asked to stop (not waited for).
  ~LibraryMaintenanceService() override;

  // The application quits: a reorganisation running in the background stops at its next track
  // and its result is never applied; waits, at most `limit`, until its worker has ended, so that
  // nothing of it runs once the library's lock is let go and the process ends. False when a
  // worker still runs at the limit. No reorganisation starts afterwards.
  bool dispose(std::chrono::milliseconds limit);

  // The service of `controller`.
  static LibraryMaintenanceService& of(KavrelController& controller);

  // True while the library is being reorganised.
  bool isReorganizing() const { return reorganizing_; }

  // Applies a change to the library; the controller sets it to its own while it is built.
  CrateMutationHandler onCrateMutation;
  // Rebuilds the catalog of a reorganisation's snapshot, in its worker above 250 tracks (tests
  // hold it back to end the service while it runs).
  std::function<CatalogMigrationResult(const CatalogMigrationInput&)> migrateCatalog = migrateCatalogSync;

  // Passes the change to the handler (without one the library stays as it is), forgets the
  // controller's library view, then notifies.
  void replaceCrateTracks(std::vector<KavrelTrack> tracks, bool persist, CrateMutationOptions options = {});

  // The sources of the music discovery dialog over the volumes mounted now.
  std::vector<MusicSourceRecord> summarizeMusicSources() const;
  // The mounted volumes without a library track (the start-up discovery walks them).
  QStringList unindexedExternalVolumes() const;
  // Removes every sample, stem and non-song from the library, the planned set and the decks
  // (stopped and unloaded), replans and saves; answers how many tracks left the library.
  int purgeSampleAndDemoTracks();

  // Stops watching `folder` (trimmed; blank does nothing): later discovery skips it, and the
  // tracks inside it (any letter case, sub-folders included, sibling folders that merely share
  // its first letters kept) leave the library in one saved change, with the status line
  // "Removed source \"<folder>\" (<n> tracks cleared)".
  void removeWatchedFolder(const QString& folder);

  // Rebuilds every catalog entry from its file and merges duplicates (migrateCatalogSync) on a
  // snapshot of the library, in a worker above 250 tracks; what changed meanwhile (analysis
  // results, new tracks, ratings, playlist edits) is merged into the result, which then replaces
  // the library in one saved change. Nothing while a reorganisation runs or a routine pack is
  // mounted. `silent` notifies nobody at the start and sets no status text. The snapshot is taken
  // at once; the result is applied from the event loop, never inside the call (a catalog load
  // starts it while the controller is still being built). Completes with the migration's result,
  // or none when it did not run or a routine pack mounted meanwhile discarded it; a failure
  // leaves the library as it was and is passed on.
  QFuture<std::optional<CatalogMigrationResult>> reorganizeAndMigrateLibrary(bool silent);

 signals:
  void changed();

 private:
  KavrelController* controller_ = nullptr;
  // Merges what changed meanwhile into `result` and replaces the library with it, all here.
  void applyMigration(const CatalogMigrationInput& snapshot, const CatalogMigrationResult& result, bool silent);
  void replaceWithMerge(MigrationMerge merged, const CatalogMigrationResult& result, bool silent);
  // The same merge in a worker (see MergeJob): the copies, whether the library is still as copied,
  // and the merge stored.
  std::shared_ptr<MergeJob> takeMergeJob() const;
  bool mergeJobStillCurrent(const MergeJob& job) const;
  void storeMerge(MergeJob& job, const CatalogMigrationResult& result, bool silent);
  bool reorganizing_ = false;
  bool disposed_ = false;
  // Asked for by dispose(): the migration's worker stops at its next track.
  std::stop_source stop_;
  // The worker the running reorganisation waits for (the migration, then the merge).
  QFuture<void> running_;
};

// What is left of a library and its watched folders once `folder` (trimmed, not blank) is no
// longer a source, and the status line that says so.
struct WatchedFolderRemoval {
  std::vector<KavrelTrack> tracks;
  QStringList watchedFolders;
  QString statusText;
};
WatchedFolderRemoval withoutWatchedFolder(const QString& folder, const std::vector<KavrelTrack>& tracks,
                                          const QStringList& watchedFolders);

}  // namespace kavrel::app
