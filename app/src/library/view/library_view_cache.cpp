#include "library/view/library_view_cache.h"

#include <QHash>

#include <algorithm>
#include <cmath>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/view/camelot_compatibility.h"
#include "library/view/library_view_state.h"
#include "library/view/search_dsl.h"

namespace kavrel::app {

struct LibraryViewCache::BaseSummary {
  BaseKey baseKey;
  // Every library track but non-music, with its facts; the lists below index it.
  std::vector<SortEntry> entries;
  // The entries know their tie-break places and version group keys (each worked out for the
  // first view that needs them).
  bool ranked = false;
  bool keyed = false;
  // With the keys: each entry's version group, numbered below versionGroupCount.
  std::vector<std::uint32_t> versionGroupOf;
  std::size_t versionGroupCount = 0;
  // Each entry's joinedFreeText, made for the first search with free text.
  std::vector<QString> freeTexts;
  std::vector<std::uint32_t> songs;
  std::vector<std::uint32_t> playTracks;
  std::vector<std::uint32_t> myMusicTracks;
  std::vector<std::uint32_t> remixSourceTracks;
  std::vector<std::uint32_t> sampleTracks;
  std::shared_ptr<const LibraryCounts> counts;
};

namespace {

using BaseSummary = LibraryViewCache::BaseSummary;

const QString kUncategorizedGenre = QStringLiteral("Uncategorized");

const QStringList& bpmZoneOrder() {
  static const QStringList zones{QStringLiteral("< 100"),         QStringLiteral("100\u2013115"),
                                 QStringLiteral("116\u2013123"),  QStringLiteral("124\u2013129"),
                                 QStringLiteral("130\u2013139"),  QStringLiteral("140+")};
  return zones;
}

const QStringList& energyTierOrder() {
  static const QStringList tiers{QStringLiteral("Warmup (1\u20134)"), QStringLiteral("Groove (5\u20136)"),
                                 QStringLiteral("Peak (7\u20138)"), QStringLiteral("Banger (9\u201310)")};
  return tiers;
}

// Counts under labels, remembering the order labels first came in.
class Tally {
 public:
  void add(const QString& label, int by = 1) {
    if (const auto it = index_.constFind(label); it != index_.cend()) {
      list_[*it].second += by;
      return;
    }
    index_.insert(label, list_.size());
    list_.emplace_back(label, by);
  }
  int count(const QString& label) const {
    const auto it = index_.constFind(label);
    return it == index_.cend() ? 0 : list_[*it].second;
  }
  CountList take() { return std::move(list_); }

 private:
  QHash<QString, std::size_t> index_;
  CountList list_;
};

CountList inFixedOrder(const Tally& tally, const QStringList& order) {
  CountList list;
  for (const QString& label : order)
    if (const int n = tally.count(label)) list.emplace_back(label, n);
  return list;
}

QString volumePrefix(const QString& path) { return lowerText(QString(path).replace(u'\\', u'/')) + u'/'; }

std::shared_ptr<BaseSummary> rebuildBase(const LibraryViewInputs& in, const LibraryViewCache::BaseKey& key) {
  auto summary = std::make_shared<BaseSummary>();
  summary->baseKey = key;
  auto counts = std::make_shared<LibraryCounts>();

  std::vector<QString> prefixes;
  Tally drives;
  for (const ExternalMusicVolume& volume : in.volumes) {
    prefixes.push_back(volumePrefix(volume.path));
    drives.add(volume.path, 0);
  }
  counts->sampleCategoryCounts = {{SampleCategory::fxOneShots, 0},
                                  {SampleCategory::bassSynthLoops, 0},
                                  {SampleCategory::topPercLoops, 0},
                                  {SampleCategory::kickdrumsBeats, 0},
                                  {SampleCategory::acapellasVocalTools, 0}};
  Tally genres;
  Tally keys;
  Tally zones;
  Tally tiers;

  for (const KavrelTrack& track : in.tracks) {
    if (!track.isAnalyzed) ++counts->unanalyzedCount;
    // The facts are computed on the library's record, so its copies here share them.
    const auto meta = TrackMetaCache::of(track);
    if (meta->isNonMusic) continue;
    const auto ref = std::uint32_t(summary->entries.size());
    summary->entries.push_back(SortEntry{std::make_shared<const KavrelTrack>(track), meta.get()});
    if (track.libraryUse == LibraryUse::samples || meta->isSampleOrStem) {
      const SampleCategory category = track.sampleCategory.value_or(
          classifySampleCategory(track.assetPath, track.genre, track.title, track.durationS, track.artist));
      for (auto& [c, n] : counts->sampleCategoryCounts)
        if (c == category) ++n;
      summary->sampleTracks.push_back(ref);
      continue;
    }
    if (track.libraryUse == LibraryUse::remixSource) {
      summary->remixSourceTracks.push_back(ref);
      continue;
    }
    summary->songs.push_back(ref);
    if (track.libraryUse == LibraryUse::myMusic) {
      summary->myMusicTracks.push_back(ref);
    } else {
      summary->playTracks.push_back(ref);
      genres.add(meta->genreLabel);
      if (meta->isRemix) ++counts->remixCount;
    }
    if (!track.camelotKey.isEmpty() && meta->camelotOrder < 900) keys.add(track.camelotKey.toUpper());
    if (!meta->bpmZone.isEmpty()) zones.add(meta->bpmZone);
    if (!meta->energyTier.isEmpty()) tiers.add(meta->energyTier);
    for (std::size_t v = 0; v < prefixes.size(); ++v)
      if (meta->lowerPath.startsWith(prefixes[v])) drives.add(in.volumes[v].path);
  }

  counts->driveCounts = drives.take();
  counts->genreCounts = genres.take();
  std::stable_sort(counts->genreCounts.begin(), counts->genreCounts.end(), [](const auto& a, const auto& b) {
    const bool ua = a.first == kUncategorizedGenre;
    const bool ub = b.first == kUncategorizedGenre;
    if (ua != ub) return ub;
    if (a.second != b.second) return a.second > b.second;
    return naturalCompare(a.first, b.first) < 0;
  });
  counts->keyCounts = keys.take();
  std::stable_sort(counts->keyCounts.begin(), counts->keyCounts.end(), [](const auto& a, const auto& b) {
    return camelotSortOrder(a.first) < camelotSortOrder(b.first);
  });
  counts->bpmZoneCounts = inFixedOrder(zones, bpmZoneOrder());
  counts->energyTierCounts = inFixedOrder(tiers, energyTierOrder());
  summary->counts = std::move(counts);
  return summary;
}

// The deck tempo: BPM × tempo ratio, else the loaded track's tempo, else 126.
double deckTempoOf(const LibraryDeckFacts& deck) {
  const double tempo = deck.bpm * deck.tempoRatio;
  if (tempo > 0) return tempo;
  return deck.trackBpm.value_or(126);
}

bool ratioFits(double trackBpm, double deckTempo) {
  const double r = trackBpm / deckTempo;
  return std::abs(r - 1) <= 0.065 || std::abs(r - 2) <= 0.065 || std::abs(r - 0.5) <= 0.065;
}

bool fitsInForce(bool filter, const LibraryDeckFacts& deck) { return filter && deck.loaded; }

const QStringList* playlistTrackIds(const LibraryViewInputs& in, const std::optional<QString>& id) {
  if (!id || !in.playlists) return nullptr;
  for (const KavrelSavedPlaylist& playlist : *in.playlists)
    if (playlist.id == *id) return &playlist.trackIds;
  return nullptr;
}

const QStringList* autoGroupTrackIds(const LibraryBrowseState& browse) {
  const auto& id = browse.selectedAutoGroupId();
  if (!id || browse.libraryGroupMode() == KavrelLibraryGroupMode::all) return nullptr;
  for (const KavrelAutoGroup& group : browse.autoGroups())
    if (group.id == *id) return &group.trackIds;
  return nullptr;
}

QSet<QString> idSet(const QStringList& ids) { return QSet<QString>(ids.begin(), ids.end()); }

QString lowerOrEmpty(const std::optional<QString>& text) { return text ? text->toLower() : QString(); }

}  // namespace

bool searchReadsUserMetadata(const QString& search) {
  static const char* const words[] = {"rating:", "stars:", "loved", "plays:", "unplayed", "note:", "notes:"};
  for (const char* word : words)
    if (search.contains(QLatin1StringView(word))) return true;
  // Free text also looks into the notes.
  return SearchQuery(search).hasFreeText();
}

bool fitsDeckFast(const KavrelTrack& track, const QString& deckKey, double deckTempo) {
  if (!(track.bpm >= 60 && track.bpm <= 210)) return false;
  if (!areCamelotCompatibleFast(deckKey, track.camelotKey)) return false;
  if (!(deckTempo > 40)) deckTempo = 126;
  return ratioFits(track.bpm, deckTempo);
}

bool trackFitsDeck(const KavrelTrack& track, const LibraryDeckFacts& deck) {
  if (!deck.loaded) return true;
  if (!areCamelotCompatible(deck.keyText, track.camelotKey)) return false;
  return ratioFits(track.bpm, std::max(40.0, deckTempoOf(deck)));
}

LibraryViewCache& LibraryViewCache::of(QObject& owner) {
  static const QString name = QStringLiteral("kavrel-library-view-cache");
  if (auto* cache = owner.findChild<LibraryViewCache*>(name, Qt::FindDirectChildrenOnly)) return *cache;
  auto* cache = new LibraryViewCache(&owner);
  cache->setObjectName(name);
  return *cache;
}

LibraryViewCache::BaseKey LibraryViewCache::baseKeyOf(const LibraryViewInputs& in) {
  BaseKey key;
  const auto& tracks = in.tracks;
  const std::size_t n = tracks.size();
  key.trackCount = int(n);
  if (n > 0) {
    key.firstId = tracks.front().id;
    key.lastId = tracks.back().id;
    key.firstUseAndGenre = QString::number(int(tracks.front().libraryUse)) + u':' + tracks.front().genre;
  }
  if (n >= 3) key.middleId = tracks[n / 2].id;
  QStringList paths;
  for (const ExternalMusicVolume& volume : in.volumes) paths << volume.path;
  key.volumePaths = paths.join(u'|');
  key.analysisProgress = in.isAnalyzingLibrary ? in.analysisCompletedCount / 400 : in.analysisCompletedCount;
  return key;
}

LibraryViewCache::ViewKey LibraryViewCache::viewKeyOf(const LibraryViewInputs& in, const BaseKey& base) {
  const LibraryViewState& view = in.view;
  const LibraryBrowseState& browse = in.browse;
  ViewKey key;
  key.base = base;
  key.use = view.selectedLibraryUseFilter();
  if (!key.use && in.showSamplesAndStems) key.use = LibraryUse::samples;
  key.sampleCategory = view.selectedSampleCategory();
  key.remixesOnly = view.filterRemixesOnly();
  key.sourcePlaylistId = browse.selectedSourcePlaylistId();
  key.activeCrateId = in.activeCrateId;
  key.crateChangeCounter = in.activeCrateId ? in.crateChangeCounter : 0;
  key.groupMode = browse.libraryGroupMode();
  key.autoGroupId = browse.selectedAutoGroupId();
  key.fitsDeckA = fitsInForce(browse.filterFitsDeckA(), in.deckA);
  if (key.fitsDeckA) {
    key.deckAKey = in.deckA.keyText;
    key.deckATempo = std::llround(in.deckA.bpm * in.deckA.tempoRatio);
  }
  key.fitsDeckB = fitsInForce(browse.filterFitsDeckB(), in.deckB);
  if (key.fitsDeckB) {
    key.deckBKey = in.deckB.keyText;
    key.deckBTempo = std::llround(in.deckB.bpm * in.deckB.tempoRatio);
  }
  key.search = browse.searchQuery().trimmed().toLower();
  key.genre = lowerOrEmpty(view.selectedGenreFilter());
  key.drivePath = lowerOrEmpty(view.selectedDrivePath());
  key.camelotKey = view.selectedCamelotKeyFilter().value_or(QString());
  key.harmonicNeighborhood = view.harmonicNeighborhood();
  key.bpmZone = view.selectedBpmZoneFilter().value_or(QString());
  key.energyTier = view.selectedEnergyTierFilter().value_or(QString());
  key.topRated = view.filterTopRated();
  key.clubMixes = view.filterClubMixes();
  key.neverPlayed = view.filterNeverPlayed();
  key.withNotes = view.filterWithNotes();
  key.groupVersions = view.groupVersions();
  key.sortColumn = view.sortColumn();
  key.sortAscending = view.sortAscending();
  const bool readsMetadata = key.sortColumn == LibrarySortColumn::rating || key.sortColumn == LibrarySortColumn::plays ||
                             key.groupVersions || key.topRated || key.neverPlayed || key.withNotes ||
                             searchReadsUserMetadata(key.search);
  key.metadataVersion = readsMetadata ? in.store.revision() : 0;
  return key;
}

void LibraryViewCache::invalidate() {
  base_.reset();
  lastViewKey_.reset();
  lastSnapshot_.reset();
}

std::shared_ptr<const LibraryViewSnapshot> LibraryViewCache::resolve(const LibraryViewInputs& in) {
  const BaseKey baseKey = baseKeyOf(in);
  if (!base_ || !(base_->baseKey == baseKey)) {
    base_ = rebuildBase(in, baseKey);
    ++baseRebuilds_;
    lastViewKey_.reset();
  }
  ViewKey key = viewKeyOf(in, baseKey);
  if (lastSnapshot_ && lastViewKey_ && *lastViewKey_ == key) return lastSnapshot_;

  BaseSummary& base = *base_;
  const TrackMetadataStore& store = in.store;
  const LibraryViewState& view = in.view;

  // 1. The list of the effective use.
  const std::vector<std::uint32_t>* list = &base.songs;
  if (key.use == LibraryUse::samples) list = &base.sampleTracks;
  else if (key.use == LibraryUse::remixSource) list = &base.remixSourceTracks;
  else if (key.use == LibraryUse::myMusic) list = &base.myMusicTracks;
  else if (key.use == LibraryUse::play) list = &base.playTracks;

  // 2..4. Crate, source playlist and auto group narrow by id.
  std::optional<QSet<QString>> crateIds;
  if (key.activeCrateId) {
    std::vector<TrackRef> songs;
    songs.reserve(base.songs.size());
    for (const std::uint32_t at : base.songs) songs.push_back(base.entries[at].track);
    crateIds = in.tracksInCrate ? in.tracksInCrate(*key.activeCrateId, songs) : QSet<QString>();
  }
  std::optional<QSet<QString>> playlistIds;
  if (const QStringList* ids = playlistTrackIds(in, key.sourcePlaylistId)) playlistIds = idSet(*ids);
  std::optional<QSet<QString>> groupIds;
  if (const QStringList* ids = autoGroupTrackIds(in.browse)) groupIds = idSet(*ids);

  // 5, 6. Decks, then the per-track tests from the cheap ones to the search.
  const double tempoA = deckTempoOf(in.deckA);
  const double tempoB = deckTempoOf(in.deckB);
  const bool samplesUse = key.use == LibraryUse::samples;
  const std::optional<SampleCategory> category = samplesUse ? key.sampleCategory : std::nullopt;
  QString drivePrefix;
  if (view.selectedDrivePath()) {
    drivePrefix = lowerText(QString(*view.selectedDrivePath()).replace(u'\\', u'/'));
    if (!drivePrefix.endsWith(u'/')) drivePrefix += u'/';
  }
  const SearchQuery search(key.search);
  static const KeyCompatibility viewRule = areCamelotCompatibleFast;

  if (search.hasFreeText() && base.freeTexts.empty()) {
    base.freeTexts.reserve(base.entries.size());
    for (const SortEntry& entry : base.entries) base.freeTexts.push_back(joinedFreeText(*entry.meta));
  }
  const QString* freeTexts = base.freeTexts.empty() ? nullptr : base.freeTexts.data();

  auto passes = [&](const KavrelTrack& t, const CachedTrackMeta* meta, std::uint32_t at) {
    if (crateIds && !crateIds->contains(t.id)) return false;
    if (playlistIds && !playlistIds->contains(t.id)) return false;
    if (groupIds && !groupIds->contains(t.id)) return false;
    if (key.fitsDeckA && !fitsDeckFast(t, in.deckA.keyText, tempoA)) return false;
    if (key.fitsDeckB && !fitsDeckFast(t, in.deckB.keyText, tempoB)) return false;
    if (category && t.sampleCategory != category) return false;
    if (key.remixesOnly && !meta->isRemix) return false;
    if (view.selectedGenreFilter() && meta->lowerGenre != key.genre) return false;
    if (!drivePrefix.isEmpty() && !meta->lowerPath.startsWith(drivePrefix)) return false;
    if (!key.camelotKey.isEmpty() && t.camelotKey.toUpper() != key.camelotKey &&
        !(key.harmonicNeighborhood && areCamelotCompatibleFast(key.camelotKey, t.camelotKey)))
      return false;
    if (!key.bpmZone.isEmpty() && meta->bpmZone != key.bpmZone) return false;
    if (!key.energyTier.isEmpty() && meta->energyTier != key.energyTier) return false;
    if (key.topRated && store.ratingFor(t) < 4) return false;
    if (key.clubMixes && !meta->isClubMix) return false;
    if (key.neverPlayed || key.withNotes) {
      const TrackUserMetadata user = store.metaFor(t);
      if (key.neverPlayed && user.playCount > 0) return false;
      if (key.withNotes && user.notes.isEmpty()) return false;
    }
    return search.isEmpty() || search.matches(t, *meta, viewRule, store, freeTexts ? freeTexts + at : nullptr);
  };

  // Equal sort values fall to the tie-break order, worked out once per summary.
  if (list->size() >= 2 && !base.ranked) {
    rankTieBreaks(base.entries);
    base.ranked = true;
  }
  if (view.groupVersions() && !base.keyed) {
    QHash<QString, std::uint32_t> numbers;
    base.versionGroupOf.resize(base.entries.size());
    for (std::size_t k = 0; k < base.entries.size(); ++k) {
      SortEntry& entry = base.entries[k];
      entry.versionKey = versionGroupKey(*entry.track, *entry.meta);
      auto it = numbers.constFind(entry.versionKey);
      if (it == numbers.cend()) it = numbers.insert(entry.versionKey, std::uint32_t(numbers.size()));
      base.versionGroupOf[k] = *it;
    }
    base.versionGroupCount = std::size_t(numbers.size());
    base.keyed = true;
  }
  // The rows as places in the summary: nothing is copied until the snapshot takes its records.
  std::vector<std::uint32_t> rows;
  rows.reserve(list->size());
  for (const std::uint32_t at : *list)
    if (passes(*base.entries[at].track, base.entries[at].meta, at)) rows.push_back(at);

  // 7. Sorted.
  sortEntryIndices(base.entries, rows, view.sortColumn(), view.sortAscending(), store);

  auto snapshot = std::make_shared<LibraryViewSnapshot>();
  if (view.groupVersions())
    snapshot->versionGroups = groupTrackVersions(base.entries, rows, base.versionGroupOf, base.versionGroupCount,
                                                 [&store](const KavrelTrack& t) { return store.ratingFor(t); });
  snapshot->tracks.reserve(rows.size());
  for (const std::uint32_t at : rows) snapshot->tracks.push_back(base.entries[at].track);
  snapshot->songCount = int(base.songs.size());
  snapshot->playUseCount = int(base.playTracks.size());
  snapshot->myMusicCount = int(base.myMusicTracks.size());
  snapshot->remixSourceCount = int(base.remixSourceTracks.size());
  snapshot->sampleCount = int(base.sampleTracks.size());
  snapshot->counts = base.counts;

  ++snapshotBuilds_;
  lastSnapshot_ = std::move(snapshot);
  lastViewKey_ = std::move(key);
  return lastSnapshot_;
}

std::vector<KavrelTrack> filteredTracks(const LibraryViewInputs& in) {
  const QStringList* playlist = playlistTrackIds(in, in.browse.selectedSourcePlaylistId());
  const std::optional<QSet<QString>> playlistIds = playlist ? std::optional(idSet(*playlist)) : std::nullopt;
  const QStringList* group = autoGroupTrackIds(in.browse);
  const std::optional<QSet<QString>> groupIds = group ? std::optional(idSet(*group)) : std::nullopt;
  const bool fitsA = fitsInForce(in.browse.filterFitsDeckA(), in.deckA);
  const bool fitsB = fitsInForce(in.browse.filterFitsDeckB(), in.deckB);
  const SearchQuery search(in.browse.searchQuery().trimmed().toLower());
  static const KeyCompatibility controllerRule = areCamelotCompatible;

  std::vector<KavrelTrack> out;
  for (const KavrelTrack& t : in.tracks) {
    const auto meta = TrackMetaCache::of(t);
    if (meta->isNonMusic) continue;
    if (in.showSamplesAndStems ? !(t.libraryUse == LibraryUse::samples || meta->isSampleOrStem) : !meta->isFullSong)
      continue;
    if (playlistIds && !playlistIds->contains(t.id)) continue;
    if (groupIds && !groupIds->contains(t.id)) continue;
    if (fitsA && !trackFitsDeck(t, in.deckA)) continue;
    if (fitsB && !trackFitsDeck(t, in.deckB)) continue;
    if (!search.isEmpty() && !search.matches(t, *meta, controllerRule, in.store)) continue;
    out.push_back(t);
  }
  return out;
}

std::vector<TrackRef> browseRows(const LibraryViewCache& cache, const LibraryViewInputs& inputs) {
  if (const auto& snapshot = cache.lastSnapshot(); snapshot && !snapshot->tracks.empty()) return snapshot->tracks;
  std::vector<TrackRef> rows;
  for (KavrelTrack& track : filteredTracks(inputs)) rows.push_back(std::make_shared<const KavrelTrack>(std::move(track)));
  return rows;
}

}  // namespace kavrel::app
