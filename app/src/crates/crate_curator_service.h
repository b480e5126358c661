#pragma once
// The user's crates, one service per controller: the crates themselves (kept in
// "dj_crates.json" in the data folder, saved 200 ms after the last change), the library
// browser's multi-selection, the crate the library view is filtered to, the AI set scope (the
// crates, playlists and smart crates the set planner draws from) and deterministic AI crate
// suggestions scored from the library. Every change bumps `version` and emits `changed`.
// UI thread only.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "crates/dj_crate.h"
#include "library/catalog/catalog_reading.h"
#include "library/kavrel_track.h"
#include "state/status_notice.h"

namespace kavrel::app {

class AsyncCatalogPersister;
struct CachedTrackMeta;
class CrateTrackIndex;
class KavrelController;
class TrackMetadataStore;

// What the service reads of its controller's library; each member answers the live object.
struct CrateLibrary {
  std::function<const std::vector<KavrelTrack>&()> tracks;
  std::function<const std::vector<KavrelSavedPlaylist>&()> playlists;
  std::function<const std::vector<KavrelSmartCrateRule>&()> smartCrates;
  std::function<const TrackMetadataStore&()> store;
  // The catalog's star rating under a track id (0 when none).
  std::function<int(const QString& trackId)> starRating;
  // Why the file at a path may not be written in this run (the library's lock is another
  // process's); none when it may. Empty: always.
  std::function<std::optional<QString>(const QString& path)> writeRefusal;
};

// The optional parts of a new crate (the colour slot defaults to the crate count modulo 6).
struct NewCrate {
  std::optional<int> colorSlot{};
  QString description{};
  std::vector<KavrelTrack> initialTracks{};
  bool isAiCurated = false;
};

// One selectable entry of the AI set scope.
struct AiSetScopeOption {
  QString id;
  QString label;
  int trackCount = 0;
  int colorSlot = 0;
  bool operator==(const AiSetScopeOption&) const = default;
};

// A proposed crate (themed, from the whole library) or a fill proposal for an existing crate.
struct AiCrateSuggestion {
  QString id;
  QString name;
  QString description;
  QString rationale;
  int colorSlot = 0;
  QStringList trackIds;
  std::optional<QString> targetCrateId;
  bool operator==(const AiCrateSuggestion&) const = default;
};

// The candidates an AI set scope admits: with an empty scope the very list passed in, else a
// list of its own (shared by the pools of one unchanged scope and library).
class AiSetCandidatePool {
 public:
  static AiSetCandidatePool whole(const std::vector<KavrelTrack>& pool) {
    AiSetCandidatePool out;
    out.whole_ = &pool;
    return out;
  }
  static AiSetCandidatePool scoped(std::vector<KavrelTrack> tracks) {
    return scoped(std::make_shared<const std::vector<KavrelTrack>>(std::move(tracks)));
  }
  static AiSetCandidatePool scoped(std::shared_ptr<const std::vector<KavrelTrack>> tracks) {
    AiSetCandidatePool out;
    out.scoped_ = std::move(tracks);
    return out;
  }
  const std::vector<KavrelTrack>& tracks() const {
    static const std::vector<KavrelTrack> none;
    return whole_ ? *whole_ : scoped_ ? *scoped_ : none;
  }
  bool isUnscoped() const { return whole_ != nullptr; }
  // The scope's own list (an empty one without a scope).
  std::shared_ptr<const std::vector<KavrelTrack>> shared() const {
    return scoped_ ? scoped_ : std::make_shared<const std::vector<KavrelTrack>>();
  }

 private:
  const std::vector<KavrelTrack>* whole_ = nullptr;
  std::shared_ptr<const std::vector<KavrelTrack>> scoped_;
};

class CrateCuratorService final : public QObject {
  Q_OBJECT
 public:
  // The service of `controller` (a child object named "crateCuratorService"), made on first use;
  // its crate file is read then. A pending save is written when the application is about to quit.
  static CrateCuratorService& of(KavrelController& controller);

  // Reads the crate file at once.
  explicit CrateCuratorService(CrateLibrary library, QObject* parent = nullptr);
  ~CrateCuratorService() override;

  // "<HOME>/.kavreldj/dj_crates.json" (USERPROFILE only when HOME is unset), the folder made when
  // missing; none for an empty home or when the folder cannot be made.
  static std::optional<QString> resolveStoragePath();

  // ---- Crates and membership ----
  std::vector<DjCrate> crates() const { return crates_; }
  QStringList selectedTrackIds() const { return selected_; }
  std::optional<DjCrate> crateById(const QString& crateId) const;
  std::vector<DjCrate> cratesContaining(const KavrelTrack& track) const;
  bool isTrackInCrate(const QString& crateId, const KavrelTrack& track) const;
  // The tracks of `tracks` (the library by default), in their order, that the crate holds.
  std::vector<KavrelTrack> tracksInCrate(const QString& crateId) const;
  std::vector<KavrelTrack> tracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) const;
  // Counted for every crate at once and kept until the version, the length or the first, middle
  // or last id of the list change.
  int countTracksInCrate(const QString& crateId);
  int countTracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks);
  std::int64_t version() const { return version_; }
  std::int64_t scopeVersion() const { return scopeVersion_; }
  const std::optional<QString>& activeCrateId() const { return activeCrateId_; }

  DjCrate createCrate(const QString& name, const NewCrate& options = {});
  void deleteCrate(const QString& crateId);
  void selectActiveCrate(const std::optional<QString>& crateId);
  void addTrackToCrate(const QString& crateId, const KavrelTrack& track);
  void addTracksToCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks);
  void removeTrackFromCrate(const QString& crateId, const KavrelTrack& track);
  void toggleTrackInCrate(const QString& crateId, const KavrelTrack& track);
  void toggleTrackSelection(const QString& trackId);
  void clearSelection();
  // Adds the selected library tracks to the crate and clears the selection; answers how many
  // selected ids named library tracks (0 keeps the selection).
  int addSelectedTracksToCrate(const QString& crateId);

  // ---- AI set scope ----
  QStringList aiSetScopeIds() const { return scopeIds_; }
  bool hasAiSetCrateScope() const { return !scopeIds_.isEmpty(); }
  std::vector<AiSetScopeOption> availableAiSetScopes();
  void setAiSetScopes(const QStringList& ids);
  void toggleAiSetScope(const QString& id);
  void clearAiSetScopes();
  AiSetCandidatePool resolveAiSetCandidatePool(const std::vector<KavrelTrack>& pool) const;
  QString activeScopeSummaryLabel() const;

  // ---- AI crate suggestions ----
  std::vector<AiCrateSuggestion> suggestions() const { return suggestions_; }
  std::vector<AiCrateSuggestion> generateCrateSuggestions();
  std::optional<AiCrateSuggestion> suggestTracksForCrate(const QString& crateId) const;
  std::optional<DjCrate> applySuggestion(const AiCrateSuggestion& suggestion,
                                         const std::optional<QSet<QString>>& onlyTrackIds = std::nullopt,
                                         bool scopeAiSetToCrate = false);
  void dismissSuggestion(const QString& suggestionId);
  void resetDismissedSuggestions();

  // ---- Rules shared by the crate, scope and suggestion code ----
  // "path:" and the normalised path, else the song key of artist and title, else "id:" and the id.
  static QString _durableTrackKey(const KavrelTrack& track);
  // The same with the track's cached facts at hand.
  static QString durableTrackKey(const KavrelTrack& track, const CachedTrackMeta& meta);
  // Whether the durable key is the cached memory key (the track has a path).
  static bool hasPathMemoryKey(const CachedTrackMeta& meta);
  static bool _areCamelotCompat(const QString& a, const QString& b);
  static double _estimatedEnergy(const KavrelTrack& track);
  int _effectiveStars(const KavrelTrack& track) const;
  double _clubQualityRank(const KavrelTrack& track) const;
  bool _isCleanClubCandidate(const KavrelTrack& track) const;

  // ---- Saving ----
  // Whether a change waits for the save timer.
  bool savePending() const;
  // Writes a pending change at once and waits (at most 5 s) for the writes; no save starts
  // afterwards. Disposing the controller and quitting the application call this.
  void flushPendingSave();
  // The writer of the crate file (its `written` signal reports each write).
  AsyncCatalogPersister& writer() { return *writer_; }
  // The last save that failed and has not succeeded since (also a save refused because an
  // unreadable crate file could not be set aside); none when every save went through.
  std::optional<SaveFailure> lastSaveFailure() const;

 signals:
  void changed();
  // A save failed (the crates stay in memory; the next change saves again).
  void saveFailed(const QString& path, const QString& reason);

 private:
  void _bump(bool persist = false, bool scopeChanged = false);
  void _loadSync();
  void _saveSync();
  void _writeNow();
  // Why the crates' file may not be written: an unreadable file that could not be set aside, or
  // the library's lock held elsewhere; none when it may.
  std::optional<QString> writeRefusal(const QString& path) const;
  int indexOf(const QString& crateId) const;
  bool crateMatches(const DjCrate& crate, const KavrelTrack& track) const;
  const std::vector<KavrelTrack>& library() const { return library_.tracks(); }
  const TrackMetadataStore& store() const { return library_.store(); }
  // The index brought up to `tracks`.
  CrateTrackIndex& trackIndex(const std::vector<KavrelTrack>& tracks) const;

  struct CountSignature {
    std::int64_t version = 0;
    std::size_t count = 0;
    QString first;
    QString middle;
    QString last;
    bool operator==(const CountSignature&) const = default;
  };

  CrateLibrary library_;
  std::vector<DjCrate> crates_;
  std::vector<AiCrateSuggestion> suggestions_;
  QSet<QString> dismissed_;
  QStringList scopeIds_;
  QStringList selected_;
  std::optional<QString> activeCrateId_;
  std::int64_t version_ = 0;
  std::int64_t scopeVersion_ = 0;
  std::int64_t nextCrateSeq_ = 1;
  QTimer saveTimer_;
  std::optional<CountSignature> countSignature_;
  QHash<QString, int> countCache_;
  // Each crate's last count with the lists it was made from and the index epoch it was made in.
  struct CrateCount {
    QStringList ids;
    QStringList keys;
    std::uint64_t epoch = 0;
    int count = 0;
  };
  QHash<QString, CrateCount> crateCounts_;
  // Kept between calls for the list last read (most often the library).
  mutable std::unique_ptr<CrateTrackIndex> trackIndex_;
  // The last scoped pool and what it was made from: the same ids, keys and queries over the same
  // records (the index saw no change) and the same store give the same pool.
  struct PoolMemo {
    QSet<QString> ids;
    QSet<QString> keys;
    QStringList queries;
    const TrackMetadataStore* store = nullptr;
    std::int64_t storeRevision = 0;
    std::uint64_t indexEpoch = 0;
    std::shared_ptr<const std::vector<KavrelTrack>> tracks;
  };
  mutable std::optional<PoolMemo> poolMemo_;
  AsyncCatalogPersister* writer_ = nullptr;
  // Set when an unreadable crate file could not be moved aside: it is never written over.
  bool writesBlocked_ = false;
  // A save was refused, and why.
  QString refusedReason_;
  // Why the unreadable crate file could not be set aside.
  QString blockedReason_;
  // A save was refused while writes were blocked.
  bool saveRefused_ = false;
  bool flushed_ = false;
};

}  // namespace kavrel::app
