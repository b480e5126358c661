/*
 * Keeps the track library in order: lists its music sources, works out what the decks should hold,
 * drops sample tracks or a watched folder, and migrates the whole catalog. The free functions
 * compute results from the data passed in, while the service's methods gather that data from the
 * controller and hand changes on through replaceCrateTracks. A migration takes a snapshot on the
 * UI thread, runs migrateCatalog on it, merges the outcome with what the user changed meanwhile
 * and stores it as one change. Small libraries do this on the UI thread; larger ones use one
 * worker for the migration and a second for the merge, with a check in between that the merged
 * data is still current.
 */
#include "controller/library_maintenance_service.h"

#include "autodj/setplan/auto_cue_generator.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "ffi/owned_continuation.h"
#include "ffi/ui_worker.h"
#include "library/cached_track_meta.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/rating_map.h"
#include "library/catalog/track_metadata_store.h"
#include "library/discovery/library_discovery_engine.h"
#include "library/library_keys.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"

#include <QHash>
#include <QPromise>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <optional>

namespace kavrel::app {

namespace {

// `path` lower-cased with forward slashes and without trailing slashes, then one slash: what
// every path inside the folder starts with.
QString folderPrefix(QString path) {
  path = lowerText(std::move(path));
  path.replace(u'\\', u'/');
  while (path.endsWith(u'/')) path.chop(1);
  // The closing slash marks a folder boundary: "C:\Music\" becomes "c:/music/", which matches
  // "c:/music/a.mp3" but not "c:/music2/a.mp3".
  return path + u'/';
}

// Gives the display name of a folder: "D:\Sets\Live\" yields "Live". A path made up only of
// slashes, or an empty one, has no segment and is returned unchanged.
QString lastSegment(const QString& path) {
  const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.back();
}

}  // namespace

// Volumes are added before the watched folders, so a folder that is itself a volume's root appears
// once, as the volume. Sources may nest, and a song inside two of them counts for both.
std::vector<MusicSourceRecord> summarizeMusicSources(const std::vector<ExternalMusicVolume>& volumes,
                                                     const QStringList& watchedFolders,
                                                     const std::vector<KavrelTrack>& tracks) {
  std::vector<MusicSourceRecord> out;
  std::vector<QString> keys;
  // Adds a record unless its normalized path is already listed. It pushes to `keys` and `out`
  // together, so the same index refers to the same source in both; the counting loop below depends
  // on that.
  auto add = [&](MusicSourceRecord record) {
    const QString key = normalizedLowerPath(record.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(key);
    out.push_back(std::move(record));
  };
  for (const ExternalMusicVolume& volume : volumes) add({true, false, QStringLiteral("SSD · ") + volume.name, volume.path, 0});
  for (const QString& folder : watchedFolders) add({false, true, lastSegment(folder), folder, 0});
  // The song paths are normalized once here, so the count for a source is only a prefix
  // comparison. Tracks that are not full songs are left out of the counts.
  std::vector<QString> songPaths;
  for (const KavrelTrack& track : tracks)
    if (TrackMetaCache::of(track)->isFullSong) songPaths.push_back(normalizedLowerPath(track.assetPath));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const QString prefix = keys[i] + u'/';
    out[i].playableCount =
        int(std::count_if(songPaths.begin(), songPaths.end(), [&prefix](const QString& p) { return p.startsWith(prefix); }));
  }
  return out;
}

// Returns the volumes that hold no library track at all. Unlike the playable count above, a sample
// or stem is enough to make a volume count as indexed. The returned path is the volume's own
// spelling, not the normalized one.
QStringList findUnindexedExternalVolumes(const std::vector<ExternalMusicVolume>& volumes,
                                         const std::vector<KavrelTrack>& tracks) {
  if (volumes.empty()) return {};
  std::vector<QString> paths;
  paths.reserve(tracks.size());
  for (const KavrelTrack& track : tracks) paths.push_back(normalizedLowerPath(track.assetPath));
  QStringList out;
  for (const ExternalMusicVolume& volume : volumes) {
    const QString prefix = normalizedLowerPath(volume.path) + u'/';
    if (std::none_of(paths.begin(), paths.end(), [&prefix](const QString& p) { return p.startsWith(prefix); }))
      out << volume.path;
  }
  return out;
}

// Only decides and changes nothing: it returns the decks to clear and the tracks to put on decks A
// and B. All four decks are checked for tracks that are not full songs, but only the first two are
// refilled. `decks` must be in deck order, since entries 0 and 1 are matched with the ids a and b.
DeckReconciliation reconcileDecks(const std::vector<KavrelTrack>& library, const std::array<KavrelDeckState, 4>& decks,
                                  const TrackMetadataStore& store) {
  DeckReconciliation out;
  for (const KavrelDeckState& deck : decks)
    if (deck.track && !TrackMetaCache::of(*deck.track)->isFullSong) out.clearDecks.push_back(deck.id);
  // The tracks group play may use, in library order (filterEligibleGroupTracks), looked for one
  // at a time: only the first ones are wanted, and a large library is not copied for them.
  const auto eligible = [&store](const KavrelTrack& t) { return TrackMetaCache::of(t)->isFullSong && !store.isExcludedFromAiSets(t); };
  const auto firstEligible = [&](auto from, const auto& accept) {
    return std::find_if(from, library.end(), [&](const KavrelTrack& t) { return eligible(t) && accept(t); });
  };
  const auto any = [](const KavrelTrack&) { return true; };
  const auto first = firstEligible(library.begin(), any);
  // Without an eligible track nothing can be loaded, but the decks found above are still reported
  // for clearing.
  if (first == library.end()) return out;
  const auto second = firstEligible(std::next(first), any);
  auto cleared = [&out](KavrelDeckId id) {
    return std::find(out.clearDecks.begin(), out.clearDecks.end(), id) != out.clearDecks.end();
  };
  const KavrelDeckState& a = decks[0];
  const KavrelDeckState& b = decks[1];
  // A deck that is loaded but about to be cleared counts as empty, so it is refilled in the same
  // pass.
  const bool keepA = a.isLoaded && !cleared(KavrelDeckId::a);
  if (!keepA) out.deckA = *first;
  // The id deck A will end up with, whether newly chosen or already there, so that deck B gets a
  // different track.
  std::optional<QString> avoid;
  if (out.deckA) avoid = out.deckA->id;
  else if (a.track) avoid = a.track->id;
  // Deck B is filled only when at least two tracks are eligible; with a single one it is left
  // without a proposal.
  if ((b.isLoaded && !cleared(KavrelDeckId::b)) || second == library.end()) return out;
  // The search starts again at the first eligible track, not the second: with X and Y eligible, B
  // gets Y when A holds X, and X when A holds Y. The fallback to `second` applies when every
  // eligible track has the avoided id.
  const auto other = firstEligible(first, [&avoid](const KavrelTrack& t) { return !avoid || t.id != *avoid; });
  out.deckB = other != library.end() ? *other : *second;
  return out;
}

// Splits off the tracks below `folder` and the matching watched entries. A track goes when its
// path starts with either the canonical or the typed form of the folder, because the library may
// hold either spelling. `folder` must not be blank: its plain prefix would be "/", which absolute
// Unix paths start with. removeWatchedFolder turns blank names away first.
WatchedFolderRemoval withoutWatchedFolder(const QString& folder, const std::vector<KavrelTrack>& tracks,
                                          const QStringList& watchedFolders) {
  const QString trimmed = folder.trimmed();
  const QString canonicalPrefix = folderPrefix(canonicalizePath(trimmed));
  const QString plainPrefix = folderPrefix(trimmed);
  // A watched folder is the same folder whatever its letter case, slashes or trailing slash.
  WatchedFolderRemoval out;
  for (const QString& watched : watchedFolders)
    if (folderPrefix(watched.trimmed()) != plainPrefix) out.watchedFolders << watched;
  for (const KavrelTrack& track : tracks) {
    QString path = track.assetPath;
    path.replace(u'\\', u'/');
    path = lowerText(std::move(path));
    if (!path.startsWith(canonicalPrefix) && !path.startsWith(plainPrefix)) out.tracks.push_back(track);
  }
  out.statusText = QStringLiteral("Removed source \"%1\" (%2 tracks cleared)")
                       .arg(trimmed)
                       .arg(static_cast<qsizetype>(tracks.size() - out.tracks.size()));
  return out;
}

LibraryMaintenanceService& LibraryMaintenanceService::of(KavrelController& controller) {
  return controller.libraryMaintenance();
}

// Asks a running migration to stop through its token but does not wait for it; waiting is the job
// of dispose.
LibraryMaintenanceService::~LibraryMaintenanceService() { stop_.request_stop(); }

// Setting `disposed_` first keeps a new migration from starting. The wait covers the future in
// `running_`, which is the migration worker's and later the merge worker's, and lasts no longer
// than `limit`.
bool LibraryMaintenanceService::dispose(std::chrono::milliseconds limit) {
  disposed_ = true;
  stop_.request_stop();
  return waitForFuture(running_, std::chrono::steady_clock::now() + limit);
}

// The handler gets the mutation first, then the view cache is dropped, then listeners are told. In
// another order a listener could read, or the cache could rebuild, views of the old tracks.
void LibraryMaintenanceService::replaceCrateTracks(std::vector<KavrelTrack> tracks, bool persist,
                                                   CrateMutationOptions options) {
  if (onCrateMutation) onCrateMutation(CrateMutation{std::move(tracks), persist, std::move(options)});
  if (controller_) controller_->libraryViewCache().invalidate();
  emit changed();
}

std::vector<MusicSourceRecord> LibraryMaintenanceService::summarizeMusicSources() const {
  if (!controller_) return {};
  // The namespace is spelled out because the member of the same name hides the free function.
  return kavrel::app::summarizeMusicSources(
      LibraryDiscoveryEngine::detectExternalMusicVolumes(controller_->musicDiscovery().volumeSource()),
      controller_->catalog().watchedFolders(), controller_->neighbours().library->tracks());
}

QStringList LibraryMaintenanceService::unindexedExternalVolumes() const {
  if (!controller_) return {};
  return findUnindexedExternalVolumes(
      LibraryDiscoveryEngine::detectExternalMusicVolumes(controller_->musicDiscovery().volumeSource()),
      controller_->neighbours().library->tracks());
}

int LibraryMaintenanceService::purgeSampleAndDemoTracks() {
  if (!controller_ || controller_->isDisposed()) return 0;
  return controller_->purgeSampleAndDemoTracks();
}

// Removes the tracks whose metadata marks them as a sample or stem, then takes them out of the
// places that may still refer to them: planned slots, decks, auto groups and the planned set. With
// nothing to remove it only sets the status and leaves the library and its saved file alone.
int KavrelController::purgeSampleAndDemoTracks() {
  LibraryPort& library = *neighbours_.library;
  QSet<QString> ids;
  std::vector<KavrelTrack> kept;
  for (const KavrelTrack& track : library.tracks()) {
    if (TrackMetaCache::of(track)->isSampleOrStem) ids.insert(track.id);
    else kept.push_back(track);
  }
  if (ids.isEmpty()) {
    setStatus(StatusNotice{QStringLiteral("Library clean — 0 sample/demo tracks found"), StatusKind::result});
    notifyListeners();
    return 0;
  }
  // Must be computed before replaceTracks, after which the library holds only the kept tracks. It
  // compares list sizes because `ids` is a set and would count tracks sharing an id once.
  const int removed = int(library.tracks().size() - kept.size());
  library.replaceTracks(kept);
  if (AutoDjPort* autoDj = neighbours_.autoDj.get()) {
    // Slots are taken from the back so that the indices still to be visited stay valid: with slots
    // 1 and 3 affected, taking 1 first would move 3 to 2.
    const std::vector<KavrelTrack> planned = autoDj->plannedSlotTracks();
    for (int i = int(planned.size()) - 1; i >= 0; --i)
      if (ids.contains(planned[std::size_t(i)].id)) (void)autoDj->takePlannedSlot(i);
  }
  for (const KavrelDeckState& deck : decks_)
    if (deck.track && ids.contains(deck.track->id)) emptyDeck(deck.id);
  // Groups and the fresh set are built only after the library, slots and decks have let go of the
  // removed tracks, so none of them can be picked again.
  rebuildAutoGroups();
  neighbours_.startup->planFreshSet(false);
  if (!smokeMode_) library.savePersistedLibrary();
  libraryViewCache().invalidate();
  setStatus(StatusNotice{
      catalog_->withUnsavedChangeNotice(
          QStringLiteral("Removed %1 sample/demo file%2").arg(removed).arg(removed == 1 ? QString() : QStringLiteral("s"))),
      StatusKind::result});
  notifyListeners();
  return removed;
}

// Records the folder as excluded even when it is not in the watched list, then sends the remaining
// tracks and watched folders as one mutation, so the two are saved together.
void LibraryMaintenanceService::removeWatchedFolder(const QString& folder) {
  const QString trimmed = folder.trimmed();
  if (trimmed.isEmpty() || !controller_) return;
  controller_->catalog().metadata().addExcludedFolder(trimmed);
  WatchedFolderRemoval removal =
      withoutWatchedFolder(trimmed, controller_->neighbours().library->tracks(), controller_->catalog().watchedFolders());
  replaceCrateTracks(std::move(removal.tracks), true,
                     {.statusMessage = std::move(removal.statusText), .watchedFolders = std::move(removal.watchedFolders)});
}

// The future ends in one of three ways: with a result once the migration is stored, with nullopt
// when it was refused, stopped or no longer wanted, or with the exception that broke it. A request
// made while another migration runs is refused, not queued.
QFuture<std::optional<CatalogMigrationResult>> LibraryMaintenanceService::reorganizeAndMigrateLibrary(bool silent) {
  using Outcome = std::optional<CatalogMigrationResult>;
  if (!controller_ || controller_->isDisposed() || disposed_ || reorganizing_)
    return QtFuture::makeReadyFuture<Outcome>(std::nullopt);
  RoutinePackPort* packs = controller_->neighbours().routinePacks.get();
  if (packs && packs->hasActivePack()) return QtFuture::makeReadyFuture<Outcome>(std::nullopt);
  // Stays set until `done` or `fail` clears it, so each path below must end in exactly one of the
  // two; otherwise later migrations would be refused for good.
  reorganizing_ = true;
  if (!silent) emit changed();
  // The snapshot: plain copies the worker may read.
  TrackMetadataStore& store = controller_->catalog().metadata();
  LibraryPort& library = *controller_->neighbours().library;
  // Shared by the worker and the callbacks, which outlive this call. It must not change after this
  // setup: the merge uses it as the "before" state to tell what the user changed while the
  // migration ran.
  auto snapshot = std::make_shared<CatalogMigrationInput>();
  snapshot->tracks = library.tracks();
  snapshot->ratings = durableRatingsOf(store, snapshot->tracks);
  for (const KavrelSavedPlaylist& playlist : library.savedPlaylists()) snapshot->playlists[playlist.id] = playlist.trackIds;
  for (const QString& alias : store.ownArtistAliases()) snapshot->ownArtistAliases << alias;
  snapshot->ownArtistAliases.sort();
  snapshot->ensureCues = [](KavrelTrack track) { return AutoCueGenerator::ensureCuesAndSections(track); };
  snapshot->stop = stop_.get_token();

  auto promise = std::make_shared<QPromise<Outcome>>();
  promise->start();
  // A failure leaves the library, ratings and playlists as they were and is passed on.
  auto fail = [this, promise](std::exception_ptr error) {
    // Cleared before `changed` goes out, so a listener that asks for a new migration at that
    // moment is not refused.
    reorganizing_ = false;
    emit changed();
    promise->setException(error);
    promise->finish();
  };
  // A routine pack mounted meanwhile discards the result.
  auto stillWanted = [this] {
    if (controller_->isDisposed()) return false;
    RoutinePackPort* packsNow = controller_->neighbours().routinePacks.get();
    return !(packsNow && packsNow->hasActivePack());
  };
  auto done = [this, promise](Outcome outcome) {
    reorganizing_ = false;
    emit changed();
    promise->addResult(std::move(outcome));
    promise->finish();
  };
  // Merges and stores on the UI thread. It serves small libraries and is the fallback when a merge
  // made in the worker is out of date.
  auto finish = [this, snapshot, silent, fail, stillWanted, done](CatalogMigrationResult result) {
    Outcome outcome;
    try {
      if (stillWanted()) {
        applyMigration(*snapshot, result, silent);
        outcome = std::move(result);
      }
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    // Outside the try block, so that an exception thrown while completing cannot reach `fail` and
    // finish the promise a second time.
    done(std::move(outcome));
  };
  // A large library merges in a worker too: the UI thread takes plain copies of what changed
  // meanwhile and, back from the worker, only stores the merge (or merges itself when the
  // library changed again while the worker ran).
  auto finishInWorker = [this, snapshot, silent, fail, stillWanted, done, finish](CatalogMigrationResult result) {
    std::shared_ptr<MergeJob> job;
    try {
      if (!stillWanted()) {
        done(std::nullopt);
        return;
      }
      job = takeMergeJob();
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    // The worker only reads the migration result, so it is still whole afterwards for `finish` to
    // merge again or for `done` to pass to the caller.
    auto migrated = std::make_shared<CatalogMigrationResult>(std::move(result));
    QFuture<bool> merging = startUiWorker<bool>([snapshot, migrated, job] {
      runMergeJob(*snapshot, *migrated, *job);
      return true;
    });
    // Replaces the finished migration's future, so dispose now waits for the merge.
    running_ = merging;
    thenOn(merging, this, [this, snapshot, migrated, job, silent, fail, stillWanted, done, finish](QFuture<bool> merged) {
      try {
        merged.waitForFinished();  // passes on the worker's failure
        if (!stillWanted()) {
          done(std::nullopt);
          return;
        }
        // This check and storeMerge run in the same callback on the UI thread, so no other UI
        // thread event can change the library between them.
        if (!mergeJobStillCurrent(*job)) {
          finish(std::move(*migrated));
          return;
        }
        storeMerge(*job, *migrated, silent);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      done(std::move(*migrated));
    });
  };
  const QFuture<Outcome> future = promise->future();
  // Up to 250 tracks are migrated right here, blocking the UI thread briefly; 251 or more go to a
  // worker.
  if (snapshot->tracks.size() <= 250) {
    std::optional<CatalogMigrationResult> result;
    std::exception_ptr error;
    try {
      result = migrateCatalog(*snapshot);
    } catch (...) {
      error = std::current_exception();
    }
    // Queued even though the work is done, so the caller has its future before the library changes
    // and `changed` is emitted for the outcome. Qt drops the call if the service is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [finish, fail, result = std::move(result), error] { error ? fail(error) : finish(*result); },
        Qt::QueuedConnection);
    return future;
  }
  const QFuture<CatalogMigrationResult> migrating =
      startUiWorker<CatalogMigrationResult>([snapshot, migrate = migrateCatalog] { return migrate(*snapshot); });
  running_ = migrating;
  thenOn(migrating, this, [finishInWorker, fail, done](QFuture<CatalogMigrationResult> migrated) {
        std::optional<CatalogMigrationResult> result;
        try {
          // Rethrows whatever the worker threw. A stop request has its own handler ahead of the
          // general one, so quitting completes with nullopt instead of an error.
          result = migrated.result();
        } catch (const CatalogWorkStopped&) {
          // The application quits: the library stays as it was.
          done(std::nullopt);
          return;
        } catch (...) {
          fail(std::current_exception());
          return;
        }
        finishInWorker(std::move(*result));
      });
  return future;
}

// A three-way merge of the snapshot, the migration's result and the library as it is now. It
// touches nothing but its arguments, which is why it can run in a worker as well as on the UI
// thread.
MigrationMerge mergeMigrationResult(const CatalogMigrationInput& snapshot, const CatalogMigrationResult& result,
                                    const std::vector<KavrelTrack>& current, const std::map<QString, int>& currentRatings,
                                    const std::vector<KavrelSavedPlaylist>& currentPlaylists) {
  MigrationMerge out;
  // Both tables point into the callers' vectors, which must stay unchanged during the call. When
  // an id repeats, the last track with it is used.
  QHash<QString, const KavrelTrack*> snapshotById;
  snapshotById.reserve(qsizetype(snapshot.tracks.size()));
  for (const KavrelTrack& t : snapshot.tracks) snapshotById.insert(t.id, &t);
  QHash<QString, const KavrelTrack*> currentById;
  currentById.reserve(qsizetype(current.size()));
  for (const KavrelTrack& t : current) currentById.insert(t.id, &t);
  // Result ids that still stand for a track of the library: tracks removed meanwhile stay away.
  QSet<QString> alive;
  // Example: the migration folds a and b into a, and the user removes a meanwhile. Since b is
  // still in the library and maps to a, the result's a is kept.
  for (const auto& [from, to] : result.remap)
    if (currentById.contains(from)) alive.insert(to);

  // 1. Tracks: analysis results of meanwhile, then the tracks added meanwhile.
  out.tracks.reserve(result.tracks.size());
  for (const KavrelTrack& r : result.tracks) {
    const auto now = currentById.constFind(r.id);
    if (!alive.contains(r.id) && now == currentById.cend()) continue;
    out.tracks.push_back(r);
    const auto was = snapshotById.constFind(r.id);
    // Without both a before and a now there is nothing to compare, so the migrated track stands as
    // it is.
    if (was == snapshotById.cend() || now == currentById.cend()) continue;
    const KavrelTrack& s = **was;
    const KavrelTrack& c = **now;
    // A difference in one of these fields means the track was analysed while the migration ran.
    // The analysis values are then copied as a group, so that a tempo of 128 found meanwhile does
    // not sit beside cues and sections from the older state. The other fields keep what the
    // migration gave them.
    if (s.isAnalyzed != c.isAnalyzed || s.keyConfidence != c.keyConfidence || s.energyConfidence != c.energyConfidence ||
        s.bpm != c.bpm || s.camelotKey != c.camelotKey || s.durationS != c.durationS) {
      KavrelTrack& m = out.tracks.back();
      m.cuePointsS = c.cuePointsS;
      m.bpm = c.bpm;
      m.camelotKey = c.camelotKey;
      m.musicalKey = c.musicalKey;
      m.durationS = c.durationS;
      m.energy = c.energy;
      m.integratedLufs = c.integratedLufs;
      m.sections = c.sections;
      m.isAnalyzed = c.isAnalyzed;
      m.keyConfidence = c.keyConfidence;
      m.energyConfidence = c.energyConfidence;
    }
  }
  // The result holds input ids only, so a track of the snapshot is never added twice; the paths
  // of the merged list are needed only when something was added meanwhile.
  QSet<QString> addedIds;
  std::optional<QSet<QString>> mergedPaths;
  for (const KavrelTrack& c : current) {
    // A snapshot id that is absent from the result was dropped by the migration and must not
    // return as a new track.
    if (snapshotById.contains(c.id) || addedIds.contains(c.id)) continue;
    if (!mergedPaths) {
      mergedPaths.emplace();
      mergedPaths->reserve(qsizetype(out.tracks.size()));
      for (const KavrelTrack& m : out.tracks) mergedPaths->insert(lowerText(m.assetPath));
    }
    const QString path = lowerText(c.assetPath);
    // A file added under a new id is skipped when the merged list already has its path in any
    // letter case.
    if (mergedPaths->contains(path)) continue;
    addedIds.insert(c.id);
    mergedPaths->insert(path);
    out.tracks.push_back(c);
  }

  // 2. Ratings changed meanwhile win.
  out.ratings = result.ratings;
  // Example: 3 stars in the snapshot and 5 now gives 5, whatever the migration worked out; still 3
  // now leaves the migration's value.
  for (const auto& [key, stars] : currentRatings) {
    const auto before = snapshot.ratings.find(key);
    if (before == snapshot.ratings.end() || before->second != stars) out.ratings[key] = stars;
  }

  // 3. Playlists edited meanwhile: the result's list, then the current ids, each once.
  out.playlists = result.playlistTrackIds;
  for (const KavrelSavedPlaylist& playlist : currentPlaylists) {
    const auto before = snapshot.playlists.find(playlist.id);
    if (before != snapshot.playlists.end() && before->second == playlist.trackIds) continue;
    // Creates an empty list for a playlist made meanwhile, which then simply receives its current
    // ids. For an edited one, the result [a, b] and the current [a, c, b] give [a, b, c].
    QStringList& ids = out.playlists[playlist.id];
    QSet<QString> taken(ids.begin(), ids.end());
    for (const QString& id : playlist.trackIds)
      if (!taken.contains(id)) {
        taken.insert(id);
        ids << id;
      }
  }
  return out;
}

std::map<QString, int> durableRatingsOf(const TrackMetadataStore& store, const std::vector<KavrelTrack>& tracks) {
  std::map<QString, int> out;
  // Held in a named variable because items() only refers to the object; iterating over a temporary
  // would leave it dangling. Values that are not integers are skipped below.
  const nlohmann::ordered_json exported = store.exportDurableCatalogRatings(tracks);
  for (const auto& [key, stars] : exported.items())
    if (stars.is_number_integer()) out[QString::fromStdString(key)] = stars.get<int>();
  return out;
}

// Call on the UI thread: it copies all that the merge reads, so the worker never touches the live
// library or store. The revision is kept to notice later changes to the store.
MergeJob takeMergeJob(const std::vector<KavrelTrack>& current, const std::vector<KavrelSavedPlaylist>& playlists,
                      const std::vector<std::pair<QString, int>>& catalogRatings, const TrackMetadataStore& store) {
  MergeJob job;
  job.current = current;
  job.playlists = playlists;
  job.catalogRatings = catalogRatings;
  job.stored = store.storedEntries();
  job.storeRevision = store.revision();
  return job;
}

// The worker's half: it reads the copies in `job` and leaves its outcome in `job.merged`,
// `job.writes` and the updated `job.stored`, for storeMerge to take over.
void runMergeJob(const CatalogMigrationInput& snapshot, const CatalogMigrationResult& result, MergeJob& job) {
  QHash<QString, int> catalogRatings;
  for (const auto& [key, stars] : job.catalogRatings) catalogRatings.insert(key, stars);
  // Stands in for the live catalog ratings; an id without an entry rates 0. It refers to the local
  // table, so it must not be kept beyond this function.
  const StoredTrackEntries::CatalogRating ratingOf = [&catalogRatings](const QString& id) {
    return catalogRatings.value(id, 0);
  };
  RatingMap exported;
  job.stored.exportDurableCatalogRatings(job.current, ratingOf, exported);
  std::map<QString, int> currentRatings;
  const nlohmann::ordered_json exportedJson = exported.toJson();
  for (const auto& [key, stars] : exportedJson.items())
    if (stars.is_number_integer()) currentRatings[QString::fromStdString(key)] = stars.get<int>();
  job.merged = mergeMigrationResult(snapshot, result, job.current, currentRatings, job.playlists);
  std::vector<std::pair<QString, int>> ratingList(job.merged.ratings.begin(), job.merged.ratings.end());
  // Runs after the merge because the ratings are imported for the merged tracks, not for the
  // tracks the job started with.
  job.writes = job.stored.importCatalogRatings(ratingList, job.merged.tracks, ratingOf);
}

// Tells whether a merge made from `job` still fits the live data. The short comparisons come
// first. Playlists and tracks are compared position by position, so a mere change of order also
// makes the job stale. A field that the merge newly depends on has to be added to the comparison
// here.
bool mergeJobStillCurrent(const MergeJob& job, const std::vector<KavrelTrack>& current,
                          const std::vector<KavrelSavedPlaylist>& playlists,
                          const std::vector<std::pair<QString, int>>& catalogRatings, const TrackMetadataStore& store) {
  if (store.revision() != job.storeRevision || catalogRatings != job.catalogRatings) return false;
  if (playlists.size() != job.playlists.size()) return false;
  for (std::size_t i = 0; i < playlists.size(); ++i)
    if (playlists[i].id != job.playlists[i].id || playlists[i].trackIds != job.playlists[i].trackIds) return false;
  // What the merge and the ratings read of each track.
  if (current.size() != job.current.size()) return false;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const KavrelTrack& a = current[i];
    const KavrelTrack& b = job.current[i];
    if (a.id != b.id || a.assetPath != b.assetPath || a.isAnalyzed != b.isAnalyzed || a.bpm != b.bpm ||
        a.camelotKey != b.camelotKey || a.durationS != b.durationS || a.keyConfidence != b.keyConfidence ||
        a.energyConfidence != b.energyConfidence || a.title != b.title || a.artist != b.artist)
      return false;
  }
  return true;
}

std::shared_ptr<MergeJob> LibraryMaintenanceService::takeMergeJob() const {
  const LibraryPort& library = *controller_->neighbours().library;
  return std::make_shared<MergeJob>(kavrel::app::takeMergeJob(library.tracks(), library.savedPlaylists(),
                                                              controller_->catalog().state().catalogRatings(),
                                                              controller_->catalog().metadata()));
}

// Must read the same sources as takeMergeJob, or the comparison would say nothing about the job.
bool LibraryMaintenanceService::mergeJobStillCurrent(const MergeJob& job) const {
  const LibraryPort& library = *controller_->neighbours().library;
  return kavrel::app::mergeJobStillCurrent(job, library.tracks(), library.savedPlaylists(),
                                           controller_->catalog().state().catalogRatings(), controller_->catalog().metadata());
}

// Call only right after mergeJobStillCurrent returned true, since it stores the worker's entries
// and tracks without merging again. It empties parts of the job, which cannot be used for a second
// store.
void LibraryMaintenanceService::storeMerge(MergeJob& job, const CatalogMigrationResult& result, bool silent) {
  job.stored = controller_->catalog().metadata().adoptImportedEntries(std::move(job.stored), job.writes);
  replaceWithMerge(std::move(job.merged), result, silent);
}

// Reads the library at the moment of the call, so changes made during the migration enter the
// merge. `current` refers to the library's own list and is not used once replaceWithMerge has run.
void LibraryMaintenanceService::applyMigration(const CatalogMigrationInput& snapshot, const CatalogMigrationResult& result,
                                               bool silent) {
  LibraryPort& library = *controller_->neighbours().library;
  TrackMetadataStore& store = controller_->catalog().metadata();
  const std::vector<KavrelTrack>& current = library.tracks();
  MigrationMerge merged =
      mergeMigrationResult(snapshot, result, current, durableRatingsOf(store, current), library.savedPlaylists());

  // The per-track metadata follows the merged ratings.
  std::vector<std::pair<QString, int>> ratingList(merged.ratings.begin(), merged.ratings.end());
  store.importCatalogRatings(ratingList, merged.tracks);
  replaceWithMerge(std::move(merged), result, silent);
}

// The common end of both merge paths. Playlists and ratings are moved out first, while the tracks
// stay in `merged` until the counts are done. Tracks of other uses enter neither count, so the two
// need not add up to the library's size.
void LibraryMaintenanceService::replaceWithMerge(MigrationMerge merged, const CatalogMigrationResult& result, bool silent) {
  CrateMutationOptions options{.playlistTrackIds = std::move(merged.playlists), .ratings = std::move(merged.ratings)};
  if (!silent) {
    int playable = 0;
    int samples = 0;
    for (const KavrelTrack& t : merged.tracks) {
      if (t.libraryUse == LibraryUse::play || t.libraryUse == LibraryUse::myMusic) ++playable;
      if (t.libraryUse == LibraryUse::samples) ++samples;
    }
    options.statusMessage = QStringLiteral("Organized %1 playable songs · %2 samples separated · %3 WIP/duplicates cleaned")
                                .arg(playable)
                                .arg(samples)
                                .arg(result.cleanedCount);
  }
  // One saved change.
  replaceCrateTracks(std::move(merged.tracks), true, std::move(options));
}

}  // namespace kavrel::app
