#include "controller/library_maintenance_service.h"

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_keys.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"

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

}  // namespace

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
