#pragma once
// What the library browser shows and how: the sort, density, version grouping, inspected track,
// co-pilot split and every sidebar and quick filter (LibraryViewState), and the search text,
// grouping, fits-deck filters, source playlist and vibe emojis (LibraryBrowseState). Both live in
// memory only and start from their defaults at every launch; each setter notifies as its comment
// says. UI thread only.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "library/catalog/catalog_reading.h"
#include "library/kavrel_track.h"
#include "library/library_enums.h"
#include "library/view/auto_groups.h"
#include "library/view/library_group_mode.h"

namespace kavrel::app {

class TrackMetadataStore;

class LibraryViewState final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  LibrarySortColumn sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return sortAscending_; }
  LibraryDensityMode densityMode() const { return densityMode_; }
  bool groupVersions() const { return groupVersions_; }
  const QSet<QString>& expandedVersionGroups() const { return expandedVersionGroups_; }
  const std::optional<QString>& inspectedTrackId() const { return inspectedTrackId_; }
  bool showCoPilotSplit() const { return showCoPilotSplit_; }
  const std::optional<LibraryUse>& selectedLibraryUseFilter() const { return libraryUse_; }
  const std::optional<SampleCategory>& selectedSampleCategory() const { return sampleCategory_; }
  bool filterRemixesOnly() const { return remixesOnly_; }
  const std::optional<QString>& selectedGenreFilter() const { return genre_; }
  const std::optional<QString>& selectedDrivePath() const { return drivePath_; }
  const std::optional<QString>& selectedCamelotKeyFilter() const { return camelotKey_; }
  bool harmonicNeighborhood() const { return harmonicNeighborhood_; }
  const std::optional<QString>& selectedBpmZoneFilter() const { return bpmZone_; }
  const std::optional<QString>& selectedEnergyTierFilter() const { return energyTier_; }
  bool filterTopRated() const { return topRated_; }
  bool filterNeverPlayed() const { return neverPlayed_; }
  bool filterWithNotes() const { return withNotes_; }
  bool filterClubMixes() const { return clubMixes_; }

  // The current column again flips the direction; another column starts ascending for title,
  // artist, version and key and descending otherwise. Always notifies.
  void setSort(LibrarySortColumn column);
  // Notifies on a change.
  void setDensityMode(LibraryDensityMode mode);
  // Turning grouping off closes every group. Notifies.
  void toggleGroupVersions();
  // Opens or closes one group. Notifies.
  void toggleExpandedVersionGroup(const QString& key);
  // Notifies on a change.
  void selectInspectedTrack(const std::optional<QString>& trackId);
  // Notifies.
  void toggleCoPilotSplit();
  // Notifies on a change.
  void setShowCoPilotSplit(bool shown);
  // Each flips its flag and notifies.
  void toggleFilterTopRated();
  void toggleFilterNeverPlayed();
  void toggleFilterWithNotes();
  void toggleFilterClubMixes();
  // Every sidebar and quick filter off; sort, density, grouping, open groups, inspected track and
  // co-pilot split stay. Notifies.
  void clearQuickFilters();
  // The use (a sample category only with samples); samples and remix sources drop the genre
  // filter. Always notifies.
  void setSelectedLibraryUse(const std::optional<LibraryUse>& use, bool remixesOnly = false,
                             const std::optional<SampleCategory>& sampleCategory = std::nullopt);
  // A genre (trimmed; blank is none) shows the play use with remixes-only off. Choosing the
  // current genre again does nothing while the play use shows it. Notifies otherwise.
  void setSelectedGenreFilter(const std::optional<QString>& genre);
  // Trimmed (upper-cased for the key), blank is none; each notifies on a change. The key filter
  // leaves the harmonic flag alone.
  void setSelectedDrivePath(const std::optional<QString>& path);
  void setSelectedCamelotKeyFilter(const std::optional<QString>& key);
  void setSelectedCamelotKeyFilterWithMode(const std::optional<QString>& key, bool harmonicNeighborhood);
  void setSelectedBpmZoneFilter(const std::optional<QString>& zone);
  void setSelectedEnergyTierFilter(const std::optional<QString>& tier);

 signals:
  void changed();

 private:
  LibrarySortColumn sortColumn_ = LibrarySortColumn::recent;
  bool sortAscending_ = false;
  LibraryDensityMode densityMode_ = LibraryDensityMode::compact;
  bool groupVersions_ = false;
  QSet<QString> expandedVersionGroups_;
  std::optional<QString> inspectedTrackId_;
  bool showCoPilotSplit_ = false;
  std::optional<LibraryUse> libraryUse_;
  std::optional<SampleCategory> sampleCategory_;
  bool remixesOnly_ = false;
  std::optional<QString> genre_;
  std::optional<QString> drivePath_;
  std::optional<QString> camelotKey_;
  bool harmonicNeighborhood_ = false;
  std::optional<QString> bpmZone_;
  std::optional<QString> energyTier_;
  bool topRated_ = false;
  bool neverPlayed_ = false;
  bool withNotes_ = false;
  bool clubMixes_ = false;
};

// A smart crate made from the search field, and the status line that reports it.
struct SmartCrateFromSearch {
  KavrelSmartCrateRule crate;
  QString statusText;
};

// The crate for `name` (trimmed; blank gives "Smart Crate <existing + 1>") and `searchQuery`
// (trimmed; blank gives "energy:>=7"), its id "smart_" and `nowMicros`.
SmartCrateFromSearch smartCrateFromSearch(const QString& name, const QString& searchQuery, std::size_t existingCrates,
                                          std::int64_t nowMicros);

// The controller's half of the view state.
class LibraryBrowseState final : public QObject {
  Q_OBJECT
 public:
  // The groups of a mode over the current library and smart crates.
  using AutoGroupBuilder = std::function<std::vector<KavrelAutoGroup>(KavrelLibraryGroupMode mode)>;

  using QObject::QObject;

  // Whoever owns the library binds how groups are built (buildAutoGroups over its tracks, its
  // smart crates and its search test); without one there are no groups.
  void setAutoGroupBuilder(AutoGroupBuilder builder) { builder_ = std::move(builder); }

  const QString& searchQuery() const { return searchQuery_; }
  KavrelLibraryGroupMode libraryGroupMode() const { return groupMode_; }
  const std::optional<QString>& selectedAutoGroupId() const { return selectedAutoGroupId_; }
  const std::vector<KavrelAutoGroup>& autoGroups() const { return autoGroups_; }
  bool filterFitsDeckA() const { return fitsDeckA_; }
  bool filterFitsDeckB() const { return fitsDeckB_; }
  const std::optional<QString>& selectedSourcePlaylistId() const { return sourcePlaylistId_; }
  const QHash<QString, QString>& trackVibeEmojis() const { return vibeEmojis_; }

  // Stored as typed; notifies on a change.
  void setSearchQuery(const QString& text);
  // Clears the selected group and rebuilds the groups. Notifies.
  void selectLibraryGroupMode(KavrelLibraryGroupMode mode);
  // The selected id again clears the selection. Notifies.
  void selectAutoGroup(const std::optional<QString>& id);
  // Notifies.
  void selectSourcePlaylist(const std::optional<QString>& playlistId);
  void toggleFilterFitsDeckA();
  void toggleFilterFitsDeckB();
  // Fresh groups for the current mode; a selection no new group has is cleared. Does not notify.
  void rebuildAutoGroups();

  // Puts the crate at the front of `smartCrates`, switches to the smart crate groups, rebuilds
  // them and calls `saveCatalog`; notifies and returns the status line text.
  QString saveCurrentSearchAsSmartCrate(const QString& name, std::vector<KavrelSmartCrateRule>& smartCrates,
                                        const std::function<void()>& saveCatalog, std::int64_t nowMicros);

  // The chosen emoji, else one by energy and genre. Changes nothing.
  QString vibeEmojiForTrack(const KavrelTrack& track) const;
  // The next emoji of the cycle ("🔥" first, also after an emoji outside it). Notifies.
  void cycleTrackVibeEmoji(const QString& trackId);
  // The theme slot colour (0..5) a row accents by its genre.
  static int crateStemSlotForTrack(const KavrelTrack& track);

 signals:
  void changed();

 private:
  AutoGroupBuilder builder_;
  QString searchQuery_;
  KavrelLibraryGroupMode groupMode_ = KavrelLibraryGroupMode::all;
  std::optional<QString> selectedAutoGroupId_;
  std::vector<KavrelAutoGroup> autoGroups_;
  bool fitsDeckA_ = false;
  bool fitsDeckB_ = false;
  std::optional<QString> sourcePlaylistId_;
  QHash<QString, QString> vibeEmojis_;
};

// The tracks, in order, that group play may use: full songs not excluded from AI sets (rated one
// star, or notes asking not to play them).
std::vector<KavrelTrack> filterEligibleGroupTracks(const std::vector<KavrelTrack>& tracks, const TrackMetadataStore& store);

}  // namespace kavrel::app
