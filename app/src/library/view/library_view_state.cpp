/*
 * Holds the library browser's sort, filters, grouping and vibe choices as plain fields, and
 * announces edits through `changed`. Text filters pass through one normaliser before they are
 * compared or stored, so "off" has a single form. Setters that touch several fields write all of
 * them before emitting, so a directly connected listener reads a consistent state. Group lists
 * come from a bound builder that is run again when the mode changes or a smart crate is saved, and
 * the rebuild itself emits nothing.
 */
#include "library/view/library_view_state.h"

#include <algorithm>
#include <array>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"

namespace kavrel::app {

namespace {

// The trimmed text, or none for a missing or blank one.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
  // A blank text and a missing one both become none, so the setters' equality checks treat "  " as
  // an unset filter and do not notify again.
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

bool startsAscending(LibrarySortColumn column) {
  return column == LibrarySortColumn::title || column == LibrarySortColumn::artist ||
         column == LibrarySortColumn::version || column == LibrarySortColumn::key;
}

// The order here is the order of cycling. The "✨" that `vibeEmojiForTrack` falls back to is not in
// the list.
const std::array<QString, 6>& vibeCycle() {
  static const std::array<QString, 6> cycle{QStringLiteral("🔥"), QStringLiteral("⚡"), QStringLiteral("💎"),
                                            QStringLiteral("🌊"), QStringLiteral("🥁"), QStringLiteral("🌙")};
  return cycle;
}

}  // namespace

// ---- LibraryViewState ----

void LibraryViewState::setSort(LibrarySortColumn column) {
  if (column == sortColumn_) {
    // From the default of recent, descending, choosing recent gives ascending; choosing title then
    // gives ascending, and title once more descending.
    sortAscending_ = !sortAscending_;
  } else {
    sortColumn_ = column;
    sortAscending_ = startsAscending(column);
  }
  emit changed();
}

void LibraryViewState::setDensityMode(LibraryDensityMode mode) {
  if (mode == densityMode_) return;
  densityMode_ = mode;
  emit changed();
}

void LibraryViewState::toggleGroupVersions() {
  groupVersions_ = !groupVersions_;
  // Without this, groups opened earlier would still be open when grouping is turned on again.
  if (!groupVersions_) expandedVersionGroups_.clear();
  emit changed();
}

void LibraryViewState::toggleExpandedVersionGroup(const QString& key) {
  // `remove` returns true only when the key was there, so one call both closes an open group and
  // tells that a closed one must be inserted.
  if (!expandedVersionGroups_.remove(key)) expandedVersionGroups_.insert(key);
  emit changed();
}

void LibraryViewState::selectInspectedTrack(const std::optional<QString>& trackId) {
  if (trackId == inspectedTrackId_) return;
  inspectedTrackId_ = trackId;
  emit changed();
}

void LibraryViewState::toggleCoPilotSplit() {
  showCoPilotSplit_ = !showCoPilotSplit_;
  emit changed();
}

void LibraryViewState::setShowCoPilotSplit(bool shown) {
  if (shown == showCoPilotSplit_) return;
  showCoPilotSplit_ = shown;
  emit changed();
}

void LibraryViewState::toggleFilterTopRated() {
  topRated_ = !topRated_;
  emit changed();
}

void LibraryViewState::toggleFilterNeverPlayed() {
  neverPlayed_ = !neverPlayed_;
  emit changed();
}

void LibraryViewState::toggleFilterWithNotes() {
  withNotes_ = !withNotes_;
  emit changed();
}

void LibraryViewState::toggleFilterClubMixes() {
  clubMixes_ = !clubMixes_;
  emit changed();
}

void LibraryViewState::clearQuickFilters() {
  libraryUse_.reset();
  sampleCategory_.reset();
  genre_.reset();
  drivePath_.reset();
  camelotKey_.reset();
  bpmZone_.reset();
  energyTier_.reset();
  // The harmonic flag is cleared with the key; `setSelectedCamelotKeyFilter` would leave it set
  // for the next key chosen.
  remixesOnly_ = harmonicNeighborhood_ = false;
  topRated_ = neverPlayed_ = withNotes_ = clubMixes_ = false;
  emit changed();
}

void LibraryViewState::setSelectedLibraryUse(const std::optional<LibraryUse>& use, bool remixesOnly,
                                             const std::optional<SampleCategory>& sampleCategory) {
  libraryUse_ = use;
  // An empty `use` compares unequal to samples, so clearing the use also drops the category.
  sampleCategory_ = use == LibraryUse::samples ? sampleCategory : std::nullopt;
  remixesOnly_ = remixesOnly;
  if (use == LibraryUse::samples || use == LibraryUse::remixSource) genre_.reset();
  emit changed();
}

void LibraryViewState::setSelectedGenreFilter(const std::optional<QString>& genre) {
  const std::optional<QString> value = trimmedOrNone(genre);
  // Equal genre alone is not enough to return: under samples or remixes-only the call still has
  // work to do. With no genre set and remixes-only on, passing none goes on, turns that flag off
  // and notifies.
  if (value == genre_ && libraryUse_ != LibraryUse::samples && !remixesOnly_) return;
  genre_ = value;
  remixesOnly_ = false;
  // Clearing the genre leaves the use and the sample category as they are; only a real genre moves
  // the view to the play use.
  if (value) {
    libraryUse_ = LibraryUse::play;
    sampleCategory_.reset();
  }
  emit changed();
}

void LibraryViewState::setSelectedDrivePath(const std::optional<QString>& path) {
  const std::optional<QString> value = trimmedOrNone(path);
  if (value == drivePath_) return;
  drivePath_ = value;
  emit changed();
}

void LibraryViewState::setSelectedCamelotKeyFilter(const std::optional<QString>& key) {
  std::optional<QString> value = trimmedOrNone(key);
  // Upper-casing comes before the comparison, so "8a" while "8A" is set counts as no change.
  if (value) value = value->toUpper();
  if (value == camelotKey_) return;
  camelotKey_ = value;
  emit changed();
}

void LibraryViewState::setSelectedCamelotKeyFilterWithMode(const std::optional<QString>& key, bool harmonicNeighborhood) {
  std::optional<QString> value = trimmedOrNone(key);
  if (value) value = value->toUpper();
  // Key and mode are compared together and stored under one notification, so a listener never sees
  // the new key with the old mode.
  if (value == camelotKey_ && harmonicNeighborhood == harmonicNeighborhood_) return;
  camelotKey_ = value;
  harmonicNeighborhood_ = harmonicNeighborhood;
  emit changed();
}

void LibraryViewState::setSelectedBpmZoneFilter(const std::optional<QString>& zone) {
  const std::optional<QString> value = trimmedOrNone(zone);
  if (value == bpmZone_) return;
  bpmZone_ = value;
  emit changed();
}

void LibraryViewState::setSelectedEnergyTierFilter(const std::optional<QString>& tier) {
  const std::optional<QString> value = trimmedOrNone(tier);
  if (value == energyTier_) return;
  energyTier_ = value;
  emit changed();
}

// ---- smart crate from the search ----

SmartCrateFromSearch smartCrateFromSearch(const QString& name, const QString& searchQuery, std::size_t existingCrates,
                                          std::int64_t nowMicros) {
  QString crateName = name.trimmed();
  // The number is the crate count plus one: two existing crates give "Smart Crate 3".
  if (crateName.isEmpty()) crateName = QStringLiteral("Smart Crate ") + QString::number(existingCrates + 1);
  QString query = searchQuery.trimmed();
  if (query.isEmpty()) query = QStringLiteral("energy:>=7");
  // The id is only as distinct as `nowMicros`: two calls with the same value make the same id. The
  // name and query are copied in, since the status text below still reads them.
  KavrelSmartCrateRule crate{QStringLiteral("smart_") + QString::number(nowMicros), crateName, query};
  QString status = QStringLiteral("Saved Smart Crate \"") + crateName + QStringLiteral("\" (") + query + u')';
  return SmartCrateFromSearch{std::move(crate), std::move(status)};
}

// ---- LibraryBrowseState ----

void LibraryBrowseState::setSearchQuery(const QString& text) {
  if (text == searchQuery_) return;
  searchQuery_ = text;
  emit changed();
}

void LibraryBrowseState::selectLibraryGroupMode(KavrelLibraryGroupMode mode) {
  // The mode is stored before the rebuild because the builder is called with it. There is no
  // equality check, so choosing the current mode again clears the selection and refreshes the
  // groups.
  groupMode_ = mode;
  selectedAutoGroupId_.reset();
  rebuildAutoGroups();
  emit changed();
}

void LibraryBrowseState::selectAutoGroup(const std::optional<QString>& id) {
  // Passing none ends with no selection either way. The id is not checked against the current
  // groups here; the next rebuild drops one that no group has.
  if (id == selectedAutoGroupId_) selectedAutoGroupId_.reset();
  else selectedAutoGroupId_ = id;
  emit changed();
}

void LibraryBrowseState::selectSourcePlaylist(const std::optional<QString>& playlistId) {
  sourcePlaylistId_ = playlistId;
  emit changed();
}

void LibraryBrowseState::toggleFilterFitsDeckA() {
  fitsDeckA_ = !fitsDeckA_;
  emit changed();
}

void LibraryBrowseState::toggleFilterFitsDeckB() {
  fitsDeckB_ = !fitsDeckB_;
  emit changed();
}

void LibraryBrowseState::rebuildAutoGroups() {
  // Cleared first so that a missing builder leaves an empty list rather than the groups of an
  // earlier mode.
  autoGroups_.clear();
  if (builder_) autoGroups_ = builder_(groupMode_);
  if (selectedAutoGroupId_ && std::none_of(autoGroups_.begin(), autoGroups_.end(), [&](const KavrelAutoGroup& g) {
        return g.id == *selectedAutoGroupId_;
      }))
    selectedAutoGroupId_.reset();
}

QString LibraryBrowseState::saveCurrentSearchAsSmartCrate(const QString& name, std::vector<KavrelSmartCrateRule>& smartCrates,
                                                          const std::function<void()>& saveCatalog, std::int64_t nowMicros) {
  // The crate count is read before the insertion, so the default name does not count the new
  // crate.
  SmartCrateFromSearch made = smartCrateFromSearch(name, searchQuery_, smartCrates.size(), nowMicros);
  // Inserted before the rebuild and the save, so a builder or `saveCatalog` reading this same
  // vector finds the new crate. The insertion shifts every element, so references into the vector
  // do not survive the call.
  smartCrates.insert(smartCrates.begin(), made.crate);
  groupMode_ = KavrelLibraryGroupMode::smartCrates;
  rebuildAutoGroups();
  if (saveCatalog) saveCatalog();
  emit changed();
  return made.statusText;
}

QString LibraryBrowseState::vibeEmojiForTrack(const KavrelTrack& track) const {
  // A chosen emoji wins over everything derived. Otherwise energy goes before genre: 9 gives "🔥",
  // 8 gives "⚡", and 7 or less falls to the genre, where "afro deep" gives "🥁" because afro is
  // tested first.
  if (const auto it = vibeEmojis_.constFind(track.id); it != vibeEmojis_.cend()) return *it;
  const int energy = track.energyRating();
  if (energy > 8) return QStringLiteral("🔥");
  if (energy > 7) return QStringLiteral("⚡");
  const QString& genre = TrackMetaCache::of(track)->lowerGenre;
  if (genre.contains(QLatin1StringView("afro"))) return QStringLiteral("🥁");
  if (genre.contains(QLatin1StringView("deep"))) return QStringLiteral("🌊");
  return QStringLiteral("✨");
}

void LibraryBrowseState::cycleTrackVibeEmoji(const QString& trackId) {
  const auto& cycle = vibeCycle();
  // Only a stored emoji is advanced, not the derived one on show: a track showing "⚡" by its
  // energy goes to "🔥" first. After "🌙" the cycle wraps to "🔥".
  QString next = cycle.front();
  if (const auto it = vibeEmojis_.constFind(trackId); it != vibeEmojis_.cend()) {
    const auto at = std::find(cycle.begin(), cycle.end(), *it);
    if (at != cycle.end()) next = std::next(at) == cycle.end() ? cycle.front() : *std::next(at);
  }
  vibeEmojis_.insert(trackId, next);
  emit changed();
}

int LibraryBrowseState::crateStemSlotForTrack(const KavrelTrack& track) {
  const QString& genre = TrackMetaCache::of(track)->lowerGenre;
  // The first match wins, so the order matters: "techno" contains "tech" and must be tested before
  // it, or it would get slot 4. "Melodic techno" gives 1, "melodic tech house" 2 and "tech house"
  // 4.
  if (genre.contains(QLatin1StringView("techno"))) return 1;
  if (genre.contains(QLatin1StringView("afro"))) return 0;
  if (genre.contains(QLatin1StringView("melodic"))) return 2;
  if (genre.contains(QLatin1StringView("tech"))) return 4;
  if (genre.contains(QLatin1StringView("garage")) || genre.contains(QLatin1StringView("bass"))) return 3;
  return 5;
}

std::vector<KavrelTrack> filterEligibleGroupTracks(const std::vector<KavrelTrack>& tracks, const TrackMetadataStore& store) {
  // The result holds copies of the tracks, so it does not depend on `tracks` staying alive.
  std::vector<KavrelTrack> eligible;
  for (const KavrelTrack& track : tracks)
    if (TrackMetaCache::of(track)->isFullSong && !store.isExcludedFromAiSets(track)) eligible.push_back(track);
  return eligible;
}

}  // namespace kavrel::app
