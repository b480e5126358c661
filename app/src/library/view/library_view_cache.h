#pragma once
// What the library browser shows, computed from the library and the view state: the filtered and
// sorted rows, the version groups and the counts beside the sidebar entries. Two layers: a
// summary that depends only on the library (its split by use and every count), rebuilt when a
// cheap fingerprint of the library changes, and the snapshot, recomputed from the summary when an
// input of the view changes. With nothing changed `resolve` hands back the same snapshot object.
//
// The snapshot is computed on the UI thread (`resolve`) or, for a large library, on the cache's
// worker thread (`request`): the UI thread prepares a job that holds only shared, immutable
// data (the summary, the view's inputs copied, a copy of the DJ's track data) and the worker
// computes the rows from it alone. A newer request drops an older computation; only the newest
// one's snapshot is taken in, on the UI thread. The cache itself is used on the UI thread only.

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

class CatalogStarsCopy;
class LibraryBrowseState;
class LibraryViewState;
class TrackMetadataStore;
class TrackUserFacts;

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
  // The catalog's star ratings by key, which the store falls back to for a track it holds no
  // rating for; none when the store falls back to none. The worker reads a copy of them.
  const std::vector<std::pair<QString, int>>* catalogRatings = nullptr;
  LibraryDeckFacts deckA{};
  LibraryDeckFacts deckB{};
  // `tracks` as an immutable list that another thread may read: a large library's summary is
  // then built on the worker. None: it is built on the thread that asks.
  std::function<SharedTrackList()> sharedTracks{};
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
  LibraryViewSnapshot() = default;
  LibraryViewSnapshot(const LibraryViewSnapshot&) = default;
  LibraryViewSnapshot(LibraryViewSnapshot&&) = default;
  LibraryViewSnapshot& operator=(const LibraryViewSnapshot&) = default;
  LibraryViewSnapshot& operator=(LibraryViewSnapshot&&) = default;
  ~LibraryViewSnapshot();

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

  // Libraries of at least this many tracks are computed on the worker by `request`.
  static constexpr std::size_t kBackgroundFromTracks = 5000;

  explicit LibraryViewCache(QObject* parent = nullptr);
  // Stops the worker (a computation under way ends at its next check) and waits for it.
  ~LibraryViewCache() override;

  // The snapshot for the inputs, computed now; the previous object itself when no input changed.
  std::shared_ptr<const LibraryViewSnapshot> resolve(const LibraryViewInputs& inputs);
  // The snapshot for the inputs when it is the last one. Otherwise, for a library of at least
  // backgroundFrom() tracks with a snapshot to show meanwhile, the computation goes to the
  // worker (one under way for other inputs is dropped), the snapshot made last comes back, and
  // `updated` follows once the new snapshot is the last one. Otherwise it is computed now, as
  // resolve does.
  std::shared_ptr<const LibraryViewSnapshot> request(const LibraryViewInputs& inputs);
  // Lets the worker free `value` (a large view the UI thread has done with) when the cache has a
  // worker; frees it now otherwise.
  void disposeLater(std::shared_ptr<const void> value);
  // A computation on the worker is under way for the newest request.
  bool isComputing() const { return pendingKey_.has_value(); }
  std::size_t backgroundFrom() const { return backgroundFrom_; }
  void setBackgroundFrom(std::size_t tracks) { backgroundFrom_ = tracks; }

  // Forgets the summary and the snapshot: the next resolve builds both. Replacing the library
  // wholesale calls this. A computation under way is dropped (and `updated` asks for the view
  // again).
  void invalidate();
  // The last snapshot, kept until the next resolve or invalidate; none before the first.
  const std::shared_ptr<const LibraryViewSnapshot>& lastSnapshot() const { return lastSnapshot_; }

  // How many times the summary and the snapshot were built (for checks that work is reused);
  // snapshots computed on the worker count once taken in.
  int baseRebuildCount() const { return baseRebuilds_; }
  int snapshotBuildCount() const { return snapshotBuilds_; }
  // Computations the worker finished, taken in or not (any thread may ask).
  int workerComputedCount() const;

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
  struct Job;

  static BaseKey baseKeyOf(const LibraryViewInputs& inputs);
  static ViewKey viewKeyOf(const LibraryViewInputs& inputs, const BaseKey& base);

 signals:
  // A snapshot computed on the worker is the last one now, or the computation under way was
  // dropped by invalidate or by a resolve: ask for the view again.
  void updated();

 private:
  struct Worker;
  // The summary for the inputs (rebuilt when its key changed) and the view key.
  ViewKey prepareKey(const LibraryViewInputs& inputs);
  // The job for the view key over the current summary, with `facts` as the DJ's data.
  Job prepareJob(const LibraryViewInputs& inputs, const ViewKey& key, std::shared_ptr<const TrackUserFacts> facts);
  // Computes the snapshot for the key now, over the store itself.
  void computeNow(const LibraryViewInputs& inputs, ViewKey key);
  void takeIn(std::shared_ptr<const LibraryViewSnapshot> snapshot, ViewKey key);
  // The computation under way is for older inputs: its answer will be left.
  void dropPending();
  void workerAnswered(std::uint64_t generation, std::shared_ptr<const LibraryViewSnapshot> snapshot,
                      std::shared_ptr<BaseSummary> base, bool failed);
  std::shared_ptr<const CatalogStarsCopy> catalogStarsFor(const LibraryViewInputs& inputs, int baseSerial);
  // The job's filters from the view key it holds and the inputs.
  void fillJobFilters(Job& job, const LibraryViewInputs& inputs);
  // For a changed library of request's background case: the summary and the view are computed
  // on the worker, and true comes back. False: the summary is built here as before.
  bool postWithNewBase(const LibraryViewInputs& inputs);

  std::shared_ptr<BaseSummary> base_;
  std::optional<ViewKey> lastViewKey_;
  std::shared_ptr<const LibraryViewSnapshot> lastSnapshot_;
  // The snapshot made last, kept through invalidate: shown while the next one is computed.
  std::shared_ptr<const LibraryViewSnapshot> shown_;
  int baseRebuilds_ = 0;
  // The number the next summary is given (its serial).
  int baseSerials_ = 0;
  int snapshotBuilds_ = 0;
  std::size_t backgroundFrom_ = kBackgroundFromTracks;

  std::unique_ptr<Worker> worker_;
  // The newest request's number: a worker's answer for another one is left.
  std::uint64_t generation_ = 0;
  // The key of the worker's computation for the newest request.
  std::optional<ViewKey> pendingKey_;
  // A computation on the worker failed: the next request computes at once.
  bool workerFailed_ = false;
  // The crate's tracks among the songs, for the summary, crate and crate change they were
  // asked for.
  struct CrateIds {
    int baseSerial = 0;
    QString crateId;
    std::int64_t changeCounter = 0;
    QSet<QString> ids;
  };
  std::optional<CrateIds> crateIds_;
  // The catalog ratings copied for the worker, and what they were copied at.
  struct CatalogStarsAt {
    int baseSerial = 0;
    qint64 storeRevision = -1;
    const void* ratings = nullptr;
    std::size_t count = 0;
    std::shared_ptr<const CatalogStarsCopy> copy;
  };
  CatalogStarsAt catalogStars_;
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
