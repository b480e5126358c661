#pragma once
// What the library browser shows, computed from the library and the view state: the filtered and
// sorted rows, the version groups and the counts beside the sidebar entries. Two layers: a
// summary that depends only on the library (its split by use and every count), rebuilt when a
// cheap fingerprint of the library changes, and the snapshot, recomputed from the summary when an
// input of the view changes. With nothing changed `resolve` hands back the same snapshot object.
// UI thread only.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "library/catalog/catalog_reading.h"
#include "library/kavrel_track.h"
#include "library/library_enums.h"
#include "library/view/auto_groups.h"
#include "library/discovery/external_music_volume.h"
#include "library/view/library_group_mode.h"
#include "library/view/track_ordering.h"

namespace kavrel::app {

class LibraryBrowseState;
class LibraryViewState;
class TrackMetadataStore;

// What the view reads of one deck.
struct LibraryDeckFacts {
  bool loaded = false;
  // The loaded track's Camelot key, or the deck's own key text without a track.
  QString keyText = QStringLiteral("--");
  double bpm = 128;
  double tempoRatio = 1;
  // The loaded track's tempo, none without a track.
  std::optional<double> trackBpm;
};

// The ids of a crate's tracks among the given songs.
using TracksInCrate = std::function<QSet<QString>(const QString& crateId, const std::vector<TrackRef>& songs)>;

// Everything the view is computed from; the owner of the library fills it for each call.
struct LibraryViewInputs {
  const std::vector<KavrelTrack>& tracks;
  const TrackMetadataStore& store;
  const LibraryViewState& view;
  const LibraryBrowseState& browse;
  std::vector<ExternalMusicVolume> volumes{};
  // The hardware's "show samples and stems" switch.
  bool showSamplesAndStems = false;
  std::optional<QString> activeCrateId{};
  std::int64_t crateChangeCounter = 0;
  TracksInCrate tracksInCrate{};
  const std::vector<KavrelSavedPlaylist>* playlists = nullptr;
  LibraryDeckFacts deckA{};
  LibraryDeckFacts deckB{};
  bool isAnalyzingLibrary = false;
  int analysisCompletedCount = 0;
};

// A count list in display order: label and count.
using CountList = std::vector<std::pair<QString, int>>;

struct LibraryCounts {
  int remixCount = 0;
  int unanalyzedCount = 0;
  // Songs per volume path, in volume order (every volume listed, 0 included).
  CountList driveCounts;
  CountList genreCounts;
  std::vector<std::pair<SampleCategory, int>> sampleCategoryCounts;
  CountList keyCounts;
  CountList bpmZoneCounts;
  CountList energyTierCounts;
};

struct LibraryViewSnapshot {
  std::vector<TrackRef> tracks;
  std::vector<VersionedTrackGroup> versionGroups;
  int songCount = 0;
  int playUseCount = 0;
  int myMusicCount = 0;
  int remixSourceCount = 0;
  int sampleCount = 0;
  // Shared with the summary it came from; never changed after the build.
  std::shared_ptr<const LibraryCounts> counts;
};

class LibraryViewCache final : public QObject {
  Q_OBJECT
 public:
  // The cache of `owner` (a child object of it), made empty on first use.
  static LibraryViewCache& of(QObject& owner);

  using QObject::QObject;

  // The snapshot for the inputs; the previous object itself when no input changed.
  std::shared_ptr<const LibraryViewSnapshot> resolve(const LibraryViewInputs& inputs);
  // Forgets the summary and the snapshot: the next resolve builds both. Replacing the library
  // wholesale calls this.
  void invalidate();
  // The last snapshot, kept until the next resolve or invalidate; none before the first.
  const std::shared_ptr<const LibraryViewSnapshot>& lastSnapshot() const { return lastSnapshot_; }

  // How many times the summary and the snapshot were built (for checks that work is reused).
  int baseRebuildCount() const { return baseRebuilds_; }
  int snapshotBuildCount() const { return snapshotBuilds_; }

  struct BaseKey {
    int trackCount = 0;
    QString firstId;
    QString middleId;
    QString lastId;
    QString firstUseAndGenre;
    QString volumePaths;
    int analysisProgress = 0;
    bool operator==(const BaseKey&) const = default;
  };
  struct ViewKey {
    BaseKey base;
    std::optional<LibraryUse> use;
    std::optional<SampleCategory> sampleCategory;
    bool remixesOnly = false;
    std::optional<QString> sourcePlaylistId;
    std::optional<QString> activeCrateId;
    std::int64_t crateChangeCounter = 0;
    KavrelLibraryGroupMode groupMode = KavrelLibraryGroupMode::all;
    std::optional<QString> autoGroupId;
    bool fitsDeckA = false;
    QString deckAKey;
    std::int64_t deckATempo = 0;
    bool fitsDeckB = false;
    QString deckBKey;
    std::int64_t deckBTempo = 0;
    QString search;
    QString genre;
    QString drivePath;
    QString camelotKey;
    bool harmonicNeighborhood = false;
    QString bpmZone;
    QString energyTier;
    bool topRated = false;
    bool clubMixes = false;
    bool neverPlayed = false;
    bool withNotes = false;
    bool groupVersions = false;
    LibrarySortColumn sortColumn = LibrarySortColumn::recent;
    bool sortAscending = false;
    qint64 metadataVersion = 0;
    bool operator==(const ViewKey&) const = default;
  };
  struct BaseSummary;

  static BaseKey baseKeyOf(const LibraryViewInputs& inputs);
  static ViewKey viewKeyOf(const LibraryViewInputs& inputs, const BaseKey& base);

 private:
  std::shared_ptr<BaseSummary> base_;
  std::optional<ViewKey> lastViewKey_;
  std::shared_ptr<const LibraryViewSnapshot> lastSnapshot_;
  int baseRebuilds_ = 0;
  int snapshotBuilds_ = 0;
};

// Whether the search text reads ratings, loves, plays or notes, so a change of them can change
// what it finds.
bool searchReadsUserMetadata(const QString& search);

// The view's fits-deck test: a tempo within 60..210 whose ratio to the deck tempo is near 1, 2 or
// ½, and a key the view's Camelot rule accepts.
bool fitsDeckFast(const KavrelTrack& track, const QString& deckKey, double deckTempo);
// The controller's fits-deck test: an empty deck fits everything; else the controller's Camelot
// rule (a missing key never fits) and the same tempo ratios without the tempo window.
bool trackFitsDeck(const KavrelTrack& track, const LibraryDeckFacts& deck);

// The controller's simpler road, used when the view has no rows: the library's songs (or its
// samples and stems with the hardware switch), limited by source playlist, auto group, the
// fits-deck filters and the search with the controller's Camelot rule; in library order.
std::vector<KavrelTrack> filteredTracks(const LibraryViewInputs& inputs);

// The rows the hardware browse and load actions walk: the last snapshot's rows, else
// filteredTracks.
std::vector<TrackRef> browseRows(const LibraryViewCache& cache, const LibraryViewInputs& inputs);

}  // namespace kavrel::app
