#include "controller/library_maintenance_service.h"

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/discovery/library_discovery_engine.h"
#include "library/library_keys.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"

#include <QSet>

#include <algorithm>

namespace kavrel::app {

namespace {

// `path` lower-cased with forward slashes and without trailing slashes, then one slash: what
// every path inside the folder starts with.
QString folderPrefix(QString path) {
  path = lowerText(std::move(path));
  path.replace(u'\\', u'/');
  while (path.endsWith(u'/')) path.chop(1);
  return path + u'/';
}

// Backslashes turned into "/", lower case: the key a source and the paths below it compare by.
QString sourceKey(QString path) {
  path.replace(u'\\', u'/');
  return lowerText(std::move(path));
}

QString lastSegment(const QString& path) {
  const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.back();
}

}  // namespace

std::vector<MusicSourceRecord> summarizeMusicSources(const std::vector<ExternalMusicVolume>& volumes,
                                                     const QStringList& watchedFolders,
                                                     const std::vector<KavrelTrack>& tracks) {
  std::vector<MusicSourceRecord> out;
  std::vector<QString> keys;
  auto add = [&](MusicSourceRecord record) {
    const QString key = sourceKey(record.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(key);
    out.push_back(std::move(record));
  };
  for (const ExternalMusicVolume& volume : volumes) add({true, false, QStringLiteral("SSD · ") + volume.name, volume.path, 0});
  for (const QString& folder : watchedFolders) add({false, true, lastSegment(folder), folder, 0});
  std::vector<QString> songPaths;
  for (const KavrelTrack& track : tracks)
    if (TrackMetaCache::of(track)->isFullSong) songPaths.push_back(sourceKey(track.assetPath));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const QString prefix = keys[i] + u'/';
    out[i].playableCount =
        int(std::count_if(songPaths.begin(), songPaths.end(), [&prefix](const QString& p) { return p.startsWith(prefix); }));
  }
  return out;
}

QStringList findUnindexedExternalVolumes(const std::vector<ExternalMusicVolume>& volumes,
                                         const std::vector<KavrelTrack>& tracks) {
  if (volumes.empty()) return {};
  std::vector<QString> paths;
  paths.reserve(tracks.size());
  for (const KavrelTrack& track : tracks) paths.push_back(sourceKey(track.assetPath));
  QStringList out;
  for (const ExternalMusicVolume& volume : volumes) {
    const QString prefix = sourceKey(volume.path) + u'/';
    if (std::none_of(paths.begin(), paths.end(), [&prefix](const QString& p) { return p.startsWith(prefix); }))
      out << volume.path;
  }
  return out;
}

DeckReconciliation reconcileDecks(const std::vector<KavrelTrack>& library, const std::array<KavrelDeckState, 4>& decks,
                                  const TrackMetadataStore& store) {
  DeckReconciliation out;
  for (const KavrelDeckState& deck : decks)
    if (deck.track && !TrackMetaCache::of(*deck.track)->isFullSong) out.clearDecks.push_back(deck.id);
  const std::vector<KavrelTrack> eligible = filterEligibleGroupTracks(library, store);
  if (eligible.empty()) return out;
  auto cleared = [&out](KavrelDeckId id) {
    return std::find(out.clearDecks.begin(), out.clearDecks.end(), id) != out.clearDecks.end();
  };
  const KavrelDeckState& a = decks[0];
  const KavrelDeckState& b = decks[1];
  const bool keepA = a.isLoaded && !cleared(KavrelDeckId::a);
  if (!keepA) out.deckA = eligible.front();
  std::optional<QString> avoid;
  if (out.deckA) avoid = out.deckA->id;
  else if (a.track) avoid = a.track->id;
  if ((b.isLoaded && !cleared(KavrelDeckId::b)) || eligible.size() < 2) return out;
  const auto other = std::find_if(eligible.begin(), eligible.end(),
                                  [&avoid](const KavrelTrack& t) { return !avoid || t.id != *avoid; });
  out.deckB = other != eligible.end() ? *other : eligible[1];
  return out;
}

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

void LibraryMaintenanceService::replaceCrateTracks(std::vector<KavrelTrack> tracks, bool persist,
                                                   CrateMutationOptions options) {
  if (onCrateMutation) onCrateMutation(CrateMutation{std::move(tracks), persist, std::move(options)});
  if (controller_) controller_->libraryViewCache().invalidate();
  emit changed();
}

std::vector<MusicSourceRecord> LibraryMaintenanceService::summarizeMusicSources() const {
  if (!controller_) return {};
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

int KavrelController::purgeSampleAndDemoTracks() {
  LibraryPort& library = *neighbours_.library;
  QSet<QString> ids;
  std::vector<KavrelTrack> kept;
  for (const KavrelTrack& track : library.tracks()) {
    if (TrackMetaCache::of(track)->isSampleOrStem) ids.insert(track.id);
    else kept.push_back(track);
  }
  if (ids.isEmpty()) {
    setStatusText(QStringLiteral("Library clean — 0 sample/demo tracks found"));
    notifyListeners();
    return 0;
  }
  const int removed = int(library.tracks().size() - kept.size());
  library.replaceTracks(kept);
  if (AutoDjPort* autoDj = neighbours_.autoDj.get()) {
    const std::vector<KavrelTrack> planned = autoDj->plannedSlotTracks();
    for (int i = int(planned.size()) - 1; i >= 0; --i)
      if (ids.contains(planned[std::size_t(i)].id)) (void)autoDj->takePlannedSlot(i);
  }
  for (const KavrelDeckState& deck : decks_)
    if (deck.track && ids.contains(deck.track->id)) emptyDeck(deck.id);
  rebuildAutoGroups();
  neighbours_.startup->planFreshSet(false);
  if (!smokeMode_) library.savePersistedLibrary();
  libraryViewCache().invalidate();
  setStatusText(QStringLiteral("Removed %1 sample/demo file%2").arg(removed).arg(removed == 1 ? QString() : QStringLiteral("s")));
  notifyListeners();
  return removed;
}

void LibraryMaintenanceService::removeWatchedFolder(const QString& folder) {
  const QString trimmed = folder.trimmed();
  if (trimmed.isEmpty() || !controller_) return;
  controller_->catalog().metadata().addExcludedFolder(trimmed);
  WatchedFolderRemoval removal =
      withoutWatchedFolder(trimmed, controller_->neighbours().library->tracks(), controller_->catalog().watchedFolders());
  replaceCrateTracks(std::move(removal.tracks), true,
                     {.statusMessage = std::move(removal.statusText), .watchedFolders = std::move(removal.watchedFolders)});
}

void LibraryMaintenanceService::reorganizeAndMigrateLibrary(bool silent) {
  // Extended by the library upkeep (reading the old entries again, reorganising, saving).
  ++migrationRequests_;
  lastMigrationSilent_ = silent;
}

}  // namespace kavrel::app
