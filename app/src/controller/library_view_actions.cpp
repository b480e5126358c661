// The library view on the central controller: the view and browse state, the view cache's
// inputs, the search test, the automatic groups, the deck reconciliation after a change of the
// library and the library's grouping actions.
#include <QDateTime>

#include <algorithm>

#include "controller/controller_catalog.h"
#include "controller/library_analysis_service.h"
#include "controller/kavrel_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/search_dsl.h"

namespace kavrel::app {

namespace {

LibraryDeckFacts deckFacts(const KavrelDeckState& deck) {
  LibraryDeckFacts facts;
  facts.loaded = deck.isLoaded;
  facts.keyText = deck.track ? deck.track->camelotKey : deck.keyText;
  facts.bpm = deck.bpm;
  facts.tempoRatio = deck.tempoRatio;
  if (deck.track) facts.trackBpm = deck.track->bpm;
  return facts;
}

}  // namespace

LibraryViewInputs KavrelController::libraryViewInputs(std::vector<ExternalMusicVolume> volumes) const {
  LibraryViewInputs in{.tracks = neighbours_.library->tracks(),
                       .store = catalog_->metadata(),
                       .view = *libraryView_,
                       .browse = *libraryBrowse_,
                       .volumes = std::move(volumes)};
  in.showSamplesAndStems = hardware_->showSamplesAndStems();
  // Without a crate service (tests, tools) no crate is active.
  if (CratesPort* crates = neighbours_.crates.get()) {
    in.activeCrateId = crates->activeCrateId();
    in.crateChangeCounter = crates->changeCounter();
    in.tracksInCrate = [crates](const QString& crateId, const std::vector<TrackRef>& songs) {
      std::vector<KavrelTrack> tracks;
      tracks.reserve(songs.size());
      for (const TrackRef& song : songs) tracks.push_back(*song);
      QSet<QString> ids;
      for (const KavrelTrack& track : crates->tracksInCrate(crateId, tracks)) ids.insert(track.id);
      return ids;
    };
  }
  in.playlists = &neighbours_.library->savedPlaylists();
  // The store falls back to the catalog's ratings (ControllerCatalog binds it so).
  in.catalogRatings = &catalog_->catalogRatings();
  in.deckA = deckFacts(deck(KavrelDeckId::a));
  in.deckB = deckFacts(deck(KavrelDeckId::b));
  // The library shared with the set plan where it holds one of the same tracks (after the
  // library's arrival), else copied when asked for.
  in.sharedTracks = [library = neighbours_.library] { return library->sharedTracks(); };
  in.isAnalyzingLibrary = libraryAnalysis_->isAnalyzingLibrary();
  in.analysisCompletedCount = libraryAnalysis_->analysisCompletedCount();
  return in;
}

std::shared_ptr<const LibraryViewSnapshot> KavrelController::resolveLibraryView(std::vector<ExternalMusicVolume> volumes) {
  return libraryViewCache().resolve(libraryViewInputs(std::move(volumes)));
}

std::shared_ptr<const LibraryViewSnapshot> KavrelController::requestLibraryView(std::vector<ExternalMusicVolume> volumes) {
  return libraryViewCache().request(libraryViewInputs(std::move(volumes)));
}

std::vector<KavrelTrack> KavrelController::filteredTracks() const { return kavrel::app::filteredTracks(libraryViewInputs()); }

std::vector<TrackRef> KavrelController::libraryBrowseRows() { return browseRows(libraryViewCache(), libraryViewInputs()); }

bool KavrelController::matchesSearchDsl(const KavrelTrack& track, const QString& query) const {
  return controllerMatchesSearchDsl(track, query, catalog_->metadata());
}

void KavrelController::rebuildAutoGroups() { libraryBrowse_->rebuildAutoGroups(); }

void KavrelController::syncDecksToRealSongs(std::optional<std::vector<KavrelDeckId>> onlyDecks) {
  DeckReconciliation choice = reconcileDecks(neighbours_.library->tracks(), decks_, catalog_->metadata());
  if (onlyDecks) {
    const auto left = [&onlyDecks](KavrelDeckId id) { return std::find(onlyDecks->begin(), onlyDecks->end(), id) == onlyDecks->end(); };
    std::erase_if(choice.clearDecks, left);
    if (left(KavrelDeckId::a)) choice.deckA.reset();
    if (left(KavrelDeckId::b)) choice.deckB.reset();
  }
  for (const KavrelDeckId id : choice.clearDecks) emptyDeck(id);
  // The application's own loads: no track of them was put there by the DJ's hand.
  const AutoDjLoad own(*this);
  if (choice.deckA) loadTrack(KavrelDeckId::a, *choice.deckA);
  if (choice.deckB) loadTrack(KavrelDeckId::b, *choice.deckB);
}

void KavrelController::autoOrganizeLibrary() {
  LibraryBrowseState& browse = *libraryBrowse_;
  holdLibraryNotifications_ = true;
  if (browse.libraryGroupMode() == KavrelLibraryGroupMode::all) browse.selectLibraryGroupMode(KavrelLibraryGroupMode::genres);
  browse.rebuildAutoGroups();
  const std::vector<KavrelAutoGroup>& groups = browse.autoGroups();
  // A rebuild without groups has cleared the selection; choosing the selected group again would.
  if (!groups.empty() && browse.selectedAutoGroupId() != groups.front().id) browse.selectAutoGroup(groups.front().id);
  holdLibraryNotifications_ = false;
  setStatus(StatusNotice{QStringLiteral("Auto-Grouped %1 tracks (%2 %3 crates)")
                             .arg(neighbours_.library->tracks().size())
                             .arg(groups.size())
                             .arg(displayLabel(browse.libraryGroupMode())),
                         StatusKind::result});
  notifyListeners();
}

void KavrelController::saveCurrentSearchAsSmartCrate(const QString& name) {
  const std::int64_t now = wallClockMicros_ ? wallClockMicros_() : QDateTime::currentMSecsSinceEpoch() * 1000;
  holdLibraryNotifications_ = true;
  const QString status = libraryBrowse_->saveCurrentSearchAsSmartCrate(
      name, catalog_->smartCrates(),
      [this] {
        if (!smokeMode_) neighbours_.library->savePersistedLibrary();
      },
      now);
  holdLibraryNotifications_ = false;
  setStatus(StatusNotice{catalog_->withUnsavedChangeNotice(status), StatusKind::result});
  notifyListeners();
}

}  // namespace kavrel::app
