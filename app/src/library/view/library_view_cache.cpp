#include "library/view/library_view_cache.h"

#include <QHash>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/view/camelot_compatibility.h"
#include "library/view/library_view_state.h"
#include "library/view/row_prefetch.h"
#include "library/view/search_dsl.h"
#include "library/view/track_user_facts.h"

namespace kavrel::app {

struct LibraryViewCache::BaseSummary {
  BaseKey baseKey;
  // Which summary of its cache this is (1 for the first).
  int serial = 0;
  // Every library track but non-music, with its facts; the lists below index it.
  std::vector<SortEntry> entries;
  // Worked out for the first view that needs them, on the thread that computes it: the entries'
  // tie-break places, and their version group keys with each entry's group numbered below
  // versionGroupCount.
  std::once_flag ranked;
  std::once_flag keyed;
  std::vector<std::uint32_t> versionGroupOf;
  std::size_t versionGroupCount = 0;
  // Each entry's joinedFreeText, made once: for a library the worker computes, on the worker
  // ahead of the first search (a share at a time while no view is asked for); else by the first
  // computation that searches free text. A computation on the worker never waits for them: until
  // they are whole it looks into each text by itself, which finds the same. textsMade and
  // freeTexts change under textsLock; textsReady says they are whole.
  std::mutex textsLock;
  std::size_t textsMade = 0;
  std::vector<QString> freeTexts;
  std::atomic<bool> textsReady{false};
  // The worker was asked to make them (UI thread only).
  bool textsAsked = false;
  // Each entry's notes lower-cased, as the store held them at notesRevision.
  std::mutex notesLock;
  qint64 notesRevision = -1;
  std::shared_ptr<const std::vector<QString>> lowerNotes;
  std::vector<std::uint32_t> songs;
  std::vector<std::uint32_t> playTracks;
  std::vector<std::uint32_t> myMusicTracks;
  std::vector<std::uint32_t> remixSourceTracks;
  std::vector<std::uint32_t> sampleTracks;
  std::shared_ptr<const LibraryCounts> counts;
};

// What one computation of the snapshot reads: shared data nobody changes while it runs.
struct LibraryViewCache::Job {
  std::shared_ptr<BaseSummary> base;
  // Without a summary: what the worker builds it from first (the library as an immutable list,
  // the volumes, its key and serial).
  SharedTrackList baseTracks;
  std::vector<ExternalMusicVolume> baseVolumes;
  BaseKey baseKey;
  int baseSerial = 0;
  ViewKey key;
  bool genreFilter = false;
  QString drivePrefix;
  std::optional<QSet<QString>> crateIds;
  std::optional<QSet<QString>> playlistIds;
  std::optional<QSet<QString>> groupIds;
  QString deckAKey;
  QString deckBKey;
  double tempoA = 0;
  double tempoB = 0;
  std::shared_ptr<const TrackUserFacts> facts;
  // The computation makes the summary's free texts when a search needs them before they are
  // whole (on the UI thread, which no worker makes them for).
  bool makeTexts = false;
  std::uint64_t generation = 0;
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

// The summary of `tracks`; none when `dropped` says the work is no longer wanted.
std::shared_ptr<BaseSummary> rebuildBase(const std::vector<KavrelTrack>& tracks, const std::vector<ExternalMusicVolume>& volumes,
                                         const LibraryViewCache::BaseKey& key, const std::function<bool()>& dropped = {}) {
  auto summary = std::make_shared<BaseSummary>();
  summary->baseKey = key;
  auto counts = std::make_shared<LibraryCounts>();

  std::vector<QString> prefixes;
  Tally drives;
  for (const ExternalMusicVolume& volume : volumes) {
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

  summary->entries.reserve(tracks.size());
  std::size_t seen = 0;
  for (const KavrelTrack& track : tracks) {
    if (dropped && (++seen & 4095) == 0 && dropped()) return nullptr;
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
      if (meta->lowerPath.startsWith(prefixes[v])) drives.add(volumes[v].path);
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

namespace {

// A search that looks into the notes over at least this many tracks reads them from a table made
// once per change of the store, not track by track from the store.
constexpr std::size_t kNotesTableFrom = 1000;
// A dropped computation ends within this many tracks.
constexpr std::size_t kDropCheckEvery = 4096;

// How many free texts the worker makes between two looks for a view asked of it.
constexpr std::size_t kTextsShare = 4096;

// Makes up to `count` more of the summary's free texts; whether they are whole.
bool makeFreeTexts(BaseSummary& base, std::size_t count) {
  std::lock_guard lock(base.textsLock);
  if (base.textsReady.load(std::memory_order_relaxed)) return true;
  const std::size_t n = base.entries.size();
  if (base.textsMade == 0) base.freeTexts.reserve(n);
  const std::size_t end = base.textsMade + std::min(count, n - base.textsMade);
  for (; base.textsMade < end; ++base.textsMade) base.freeTexts.push_back(joinedFreeText(*base.entries[base.textsMade].meta));
  if (base.textsMade < n) return false;
  base.textsReady.store(true, std::memory_order_release);
  return true;
}

std::shared_ptr<const std::vector<QString>> lowerNotesOf(BaseSummary& base, const TrackUserFacts& facts) {
  std::lock_guard lock(base.notesLock);
  if (base.lowerNotes && base.notesRevision == facts.revision()) return base.lowerNotes;
  auto notes = std::make_shared<std::vector<QString>>(base.entries.size());
  // Without notes stored for any track, every track's are empty: nothing to look up.
  if (facts.holdsNotes())
    for (std::size_t k = 0; k < base.entries.size(); ++k)
      if (const QString note = facts.noteFor(*base.entries[k].track); !note.isEmpty()) (*notes)[k] = lowerText(note);
  base.lowerNotes = notes;
  base.notesRevision = facts.revision();
  return notes;
}

// The snapshot of a job; none when `dropped` (asked between the stages and every few thousand
// tracks) says a newer request wants another one.
std::shared_ptr<LibraryViewSnapshot> computeSnapshot(const LibraryViewCache::Job& job, const std::function<bool()>& dropped) {
  BaseSummary& base = *job.base;
  const LibraryViewCache::ViewKey& key = job.key;
  const TrackUserFacts& facts = *job.facts;

  // 1. The list of the effective use.
  const std::vector<std::uint32_t>* list = &base.songs;
  if (key.use == LibraryUse::samples) list = &base.sampleTracks;
  else if (key.use == LibraryUse::remixSource) list = &base.remixSourceTracks;
  else if (key.use == LibraryUse::myMusic) list = &base.myMusicTracks;
  else if (key.use == LibraryUse::play) list = &base.playTracks;

  // 2..6. Crate, source playlist and auto group narrow by id; then the decks and the per-track
  // tests from the cheap ones to the search.
  const bool samplesUse = key.use == LibraryUse::samples;
  const std::optional<SampleCategory> category = samplesUse ? key.sampleCategory : std::nullopt;
  const SearchQuery search(key.search);
  static const KeyCompatibility viewRule = areCamelotCompatibleFast;

  const QString* freeTexts = nullptr;
  if (search.hasFreeText()) {
    if (job.makeTexts) (void)makeFreeTexts(base, base.entries.size());
    if (base.textsReady.load(std::memory_order_acquire)) freeTexts = base.freeTexts.data();
  }
  std::shared_ptr<const std::vector<QString>> notes;
  if (search.readsNotes() && list->size() >= kNotesTableFrom) notes = lowerNotesOf(base, facts);

  auto passes = [&](const KavrelTrack& t, const CachedTrackMeta* meta, std::uint32_t at) {
    if (job.crateIds && !job.crateIds->contains(t.id)) return false;
    if (job.playlistIds && !job.playlistIds->contains(t.id)) return false;
    if (job.groupIds && !job.groupIds->contains(t.id)) return false;
    if (key.fitsDeckA && !fitsDeckFast(t, job.deckAKey, job.tempoA)) return false;
    if (key.fitsDeckB && !fitsDeckFast(t, job.deckBKey, job.tempoB)) return false;
    if (category && t.sampleCategory != category) return false;
    if (key.remixesOnly && !meta->isRemix) return false;
    if (job.genreFilter && meta->lowerGenre != key.genre) return false;
    if (!job.drivePrefix.isEmpty() && !meta->lowerPath.startsWith(job.drivePrefix)) return false;
    if (!key.camelotKey.isEmpty() && t.camelotKey.toUpper() != key.camelotKey &&
        !(key.harmonicNeighborhood && areCamelotCompatibleFast(key.camelotKey, t.camelotKey)))
      return false;
    if (!key.bpmZone.isEmpty() && meta->bpmZone != key.bpmZone) return false;
    if (!key.energyTier.isEmpty() && meta->energyTier != key.energyTier) return false;
    if (key.topRated && facts.ratingFor(t) < 4) return false;
    if (key.clubMixes && !meta->isClubMix) return false;
    if (key.neverPlayed || key.withNotes) {
      const TrackUserMetadata user = facts.metaFor(t);
      if (key.neverPlayed && user.playCount > 0) return false;
      if (key.withNotes && user.notes.isEmpty()) return false;
    }
    return search.isEmpty() || search.matches(t, *meta, viewRule, facts, freeTexts ? freeTexts + at : nullptr,
                                              notes ? notes->data() + at : nullptr);
  };

  // Equal sort values fall to the tie-break order, worked out once per summary.
  if (list->size() >= 2) std::call_once(base.ranked, [&base] { rankTieBreaks(base.entries); });
  if (key.groupVersions)
    std::call_once(base.keyed, [&base] {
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
    });
  const auto droppedNow = [&dropped] { return dropped && dropped(); };
  // The rows as places in the summary: nothing is copied until the snapshot takes its records.
  std::vector<std::uint32_t> rows;
  rows.reserve(list->size());
  for (std::size_t k = 0; k < list->size(); ++k) {
    if (k % kDropCheckEvery == kDropCheckEvery - 1 && droppedNow()) return nullptr;
    // The record (the search reads its key when the texts miss) and the search text ahead.
    if (k + row_prefetch::kNear < list->size()) {
      const std::uint32_t ahead = (*list)[k + row_prefetch::kNear];
      row_prefetch::forRead(&base.entries[ahead].track->camelotKey);
      if (freeTexts) row_prefetch::forRead(freeTexts[ahead].constData());
    }
    const std::uint32_t at = (*list)[k];
    if (passes(*base.entries[at].track, base.entries[at].meta, at)) rows.push_back(at);
  }
  if (droppedNow()) return nullptr;

  // 7. Sorted.
  sortEntryIndices(base.entries, rows, key.sortColumn, key.sortAscending, facts);
  if (droppedNow()) return nullptr;

  auto snapshot = std::make_shared<LibraryViewSnapshot>();
  if (key.groupVersions) {
    snapshot->versionGroups = groupTrackVersions(base.entries, rows, base.versionGroupOf, base.versionGroupCount,
                                                 [&facts](const KavrelTrack& t) { return facts.ratingFor(t); });
    if (droppedNow()) return nullptr;
  }
  snapshot->tracks.reserve(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k + row_prefetch::kFar < rows.size()) row_prefetch::forRead(&base.entries[rows[k + row_prefetch::kFar]]);
    if (k + row_prefetch::kNear < rows.size()) row_prefetch::sharedCount(base.entries[rows[k + row_prefetch::kNear]].track);
    snapshot->tracks.push_back(base.entries[rows[k]].track);
  }
  snapshot->songCount = int(base.songs.size());
  snapshot->playUseCount = int(base.playTracks.size());
  snapshot->myMusicCount = int(base.myMusicTracks.size());
  snapshot->remixSourceCount = int(base.remixSourceTracks.size());
  snapshot->sampleCount = int(base.sampleTracks.size());
  snapshot->counts = base.counts;
  return snapshot;
}

}  // namespace

// The worker thread: it computes the newest job it was given (a job not started yet gives way to
// a newer one) and hands the snapshot to the cache through the cache's event queue.
struct LibraryViewCache::Worker {
  explicit Worker(LibraryViewCache* cache) : cache(cache) {
    thread = QThread::create([this] { serve(); });
    thread->setObjectName(QString::fromLatin1(kThreadName));
    thread->start();
  }
  ~Worker() {
    {
      std::lock_guard guard(lock);
      stopped = true;
      next.reset();
      trash.clear();
      texts.reset();
    }
    newest.fetch_add(1);
    wake.notify_all();
    thread->wait();
    delete thread;
  }
  void dispose(std::shared_ptr<const void> value) {
    {
      std::lock_guard guard(lock);
      if (stopped) return;
      trash.push_back(std::move(value));
    }
    wake.notify_one();
  }
  // Makes the summary's free texts while no view is asked for (in place of any other summary's).
  void prepareTexts(std::shared_ptr<BaseSummary> base) {
    {
      std::lock_guard guard(lock);
      if (stopped) return;
      texts = std::move(base);
    }
    wake.notify_one();
  }
  void post(Job job) {
    {
      std::lock_guard guard(lock);
      newest.store(job.generation);
      next = std::move(job);
    }
    wake.notify_one();
  }
  void serve() {
#if defined(__linux__)
    // The view gives way to the UI thread where the two share a core.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
#endif
    for (;;) {
      std::optional<Job> job;
      std::shared_ptr<BaseSummary> making;
      {
        std::unique_lock guard(lock);
        wake.wait(guard, [this] { return stopped || next.has_value() || !trash.empty() || texts; });
        if (stopped) return;
        job = std::move(next);
        next.reset();
        if (!job) making = texts;
      }
      // Nothing leaves the thread: an answer that could not be posted leaves the view as it was
      // until the next request.
      if (job) {
        try {
          answer(*job);
        } catch (...) {
        }
      }
      // The job's shares (the last share of an old summary frees it) and the values the UI
      // thread has done with go once the newest answer is on its way.
      job.reset();
      std::vector<std::shared_ptr<const void>> freed;
      {
        std::lock_guard guard(lock);
        freed.swap(trash);
      }
      freed.clear();
      // A share of the free texts; a view asked for meanwhile waits for one share at most.
      if (making) {
        bool whole = true;
        try {
          whole = makeFreeTexts(*making, kTextsShare);
        } catch (...) {
        }
        if (whole) {
          std::lock_guard guard(lock);
          if (texts == making) texts.reset();
        }
      }
    }
  }
  void answer(Job& job) {
    const std::uint64_t generation = job.generation;
    const auto dropped = [this, generation] { return newest.load() != generation; };
    std::shared_ptr<const LibraryViewSnapshot> snapshot;
    // The summary built here, handed over with the snapshot.
    std::shared_ptr<BaseSummary> built;
    bool failed = false;
    try {
      if (!job.base && job.baseTracks) {
        built = rebuildBase(*job.baseTracks, job.baseVolumes, job.baseKey, dropped);
        if (!built) return;
        built->serial = job.baseSerial;
        job.base = built;
        // The list goes with the job, here (its last share frees a whole library).
      }
      if (job.base) snapshot = computeSnapshot(job, dropped);
    } catch (...) {
      failed = true;
      built.reset();
    }
    if (!snapshot && !failed) return;
    computed.fetch_add(1);
    QMetaObject::invokeMethod(
        cache, [cache = cache, generation, snapshot = std::move(snapshot), built = std::move(built), failed]() mutable {
          cache->workerAnswered(generation, std::move(snapshot), std::move(built), failed);
        },
        Qt::QueuedConnection);
  }

  static constexpr const char* kThreadName = "kavrel-libview";
  static constexpr int kNiceness = 10;
  LibraryViewCache* cache;
  QThread* thread = nullptr;
  std::mutex lock;
  std::condition_variable wake;
  std::optional<Job> next;
  // The summary whose free texts are to be made.
  std::shared_ptr<BaseSummary> texts;
  // Values the UI thread has done with, freed here.
  std::vector<std::shared_ptr<const void>> trash;
  bool stopped = false;
  // The generation of the newest job: a job of another one is dropped.
  std::atomic<std::uint64_t> newest{0};
  std::atomic<int> computed{0};
};

LibraryViewSnapshot::~LibraryViewSnapshot() {
  // The rows and groups are let go in order, each row's shared parts asked for a few rows ahead.
  using namespace row_prefetch;
  for (std::size_t g = 0; g < versionGroups.size(); ++g) {
    if (g + kFar < versionGroups.size()) forRead(&versionGroups[g + kFar]);
    if (g + kNear < versionGroups.size()) {
      const VersionedTrackGroup& ahead = versionGroups[g + kNear];
      textCount(ahead.key);
      textCount(ahead.baseTitle);
      sharedCount(ahead.primary);
      forRead(ahead.versions.data());
    }
    VersionedTrackGroup& group = versionGroups[g];
    group.key = QString();
    group.baseTitle = QString();
    group.primary.reset();
    std::vector<TrackRef>().swap(group.versions);
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (k + kNear < tracks.size()) sharedCount(tracks[k + kNear]);
    tracks[k].reset();
  }
}

LibraryViewCache::LibraryViewCache(QObject* parent) : QObject(parent) {}

LibraryViewCache::~LibraryViewCache() = default;

int LibraryViewCache::workerComputedCount() const { return worker_ ? worker_->computed.load() : 0; }

void LibraryViewCache::disposeLater(std::shared_ptr<const void> value) {
  if (worker_ && value) worker_->dispose(std::move(value));
}

void LibraryViewCache::invalidate() {
  base_.reset();
  lastViewKey_.reset();
  lastSnapshot_.reset();
  crateIds_.reset();
  catalogStars_ = {};
  if (pendingKey_) {
    dropPending();
    emit updated();
  }
}

void LibraryViewCache::dropPending() {
  ++generation_;
  if (worker_) worker_->newest.store(generation_);
  pendingKey_.reset();
}

LibraryViewCache::ViewKey LibraryViewCache::prepareKey(const LibraryViewInputs& in) {
  const BaseKey baseKey = baseKeyOf(in);
  if (!base_ || !(base_->baseKey == baseKey)) {
    base_ = rebuildBase(in.tracks, in.volumes, baseKey);
    base_->serial = ++baseSerials_;
    ++baseRebuilds_;
    lastViewKey_.reset();
  }
  return viewKeyOf(in, baseKey);
}

LibraryViewCache::Job LibraryViewCache::prepareJob(const LibraryViewInputs& in, const ViewKey& key,
                                                   std::shared_ptr<const TrackUserFacts> facts) {
  Job job;
  job.base = base_;
  job.key = key;
  job.facts = std::move(facts);
  if (key.activeCrateId) {
    // The crate's tracks among the songs, asked of the crates once per summary and crate change.
    if (!crateIds_ || crateIds_->baseSerial != base_->serial || crateIds_->crateId != *key.activeCrateId ||
        crateIds_->changeCounter != key.crateChangeCounter) {
      std::vector<TrackRef> songs;
      songs.reserve(base_->songs.size());
      for (const std::uint32_t at : base_->songs) songs.push_back(base_->entries[at].track);
      crateIds_ = CrateIds{base_->serial, *key.activeCrateId, key.crateChangeCounter,
                           in.tracksInCrate ? in.tracksInCrate(*key.activeCrateId, songs) : QSet<QString>()};
    }
    job.crateIds = crateIds_->ids;
  }
  fillJobFilters(job, in);
  return job;
}

void LibraryViewCache::fillJobFilters(Job& job, const LibraryViewInputs& in) {
  if (const QStringList* ids = playlistTrackIds(in, job.key.sourcePlaylistId)) job.playlistIds = idSet(*ids);
  if (const QStringList* ids = autoGroupTrackIds(in.browse)) job.groupIds = idSet(*ids);
  job.deckAKey = in.deckA.keyText;
  job.deckBKey = in.deckB.keyText;
  job.tempoA = deckTempoOf(in.deckA);
  job.tempoB = deckTempoOf(in.deckB);
  job.genreFilter = in.view.selectedGenreFilter().has_value();
  if (const auto& drive = in.view.selectedDrivePath()) {
    job.drivePrefix = lowerText(QString(*drive).replace(u'\\', u'/'));
    if (!job.drivePrefix.endsWith(u'/')) job.drivePrefix += u'/';
  }
}

std::shared_ptr<const CatalogStarsCopy> LibraryViewCache::catalogStarsFor(const LibraryViewInputs& in, int baseSerial) {
  if (!in.catalogRatings) return nullptr;
  const auto& ratings = *in.catalogRatings;
  CatalogStarsAt& at = catalogStars_;
  // Copied again when the library, the store or the list changed (a rating set in place comes
  // with a store change: the controller sets the store's rating beside the catalog's).
  if (!at.copy || at.baseSerial != baseSerial || at.storeRevision != in.store.revision() ||
      at.ratings != static_cast<const void*>(ratings.data()) || at.count != ratings.size())
    at = CatalogStarsAt{baseSerial, in.store.revision(), ratings.data(), ratings.size(),
                        std::make_shared<const CatalogStarsCopy>(ratings)};
  return at.copy;
}

void LibraryViewCache::takeIn(std::shared_ptr<const LibraryViewSnapshot> snapshot, ViewKey key) {
  ++snapshotBuilds_;
  disposeLater(std::exchange(lastSnapshot_, std::move(snapshot)));
  shown_ = lastSnapshot_;
  lastViewKey_ = std::move(key);
}

void LibraryViewCache::computeNow(const LibraryViewInputs& in, ViewKey key) {
  if (pendingKey_) dropPending();
  Job job = prepareJob(in, key, std::make_shared<StoreUserFacts>(in.store));
  job.makeTexts = true;
  takeIn(computeSnapshot(job, {}), std::move(key));
}

std::shared_ptr<const LibraryViewSnapshot> LibraryViewCache::resolve(const LibraryViewInputs& in) {
  ViewKey key = prepareKey(in);
  // A view on its way is older than this one: whoever waits for it is told to ask again.
  const bool waited = pendingKey_.has_value();
  if (lastSnapshot_ && lastViewKey_ && *lastViewKey_ == key) {
    if (waited) dropPending();
  } else {
    computeNow(in, std::move(key));
  }
  if (waited) emit updated();
  return lastSnapshot_;
}

bool LibraryViewCache::postWithNewBase(const LibraryViewInputs& in) {
  const BaseKey baseKey = baseKeyOf(in);
  if (base_ && base_->baseKey == baseKey) return false;
  // Only a large library's, with a view to show meanwhile, and when nothing on this thread needs
  // the summary first (an active crate's tracks are asked of the crates among its songs).
  if (!shown_ || in.tracks.size() < backgroundFrom_ || workerFailed_ || !in.sharedTracks || in.activeCrateId) return false;
  ViewKey key = viewKeyOf(in, baseKey);
  if (pendingKey_ && *pendingKey_ == key) return true;
  SharedTrackList tracks = in.sharedTracks();
  if (!tracks || tracks->size() != in.tracks.size()) return false;
  if (!worker_) worker_ = std::make_unique<Worker>(this);
  const int serial = ++baseSerials_;
  Job job;
  job.key = key;
  job.baseTracks = std::move(tracks);
  job.baseVolumes = in.volumes;
  job.baseKey = baseKey;
  job.baseSerial = serial;
  job.facts = std::make_shared<CopiedUserFacts>(in.store.storedEntries(), catalogStarsFor(in, serial), in.store.revision());
  fillJobFilters(job, in);
  job.generation = ++generation_;
  worker_->post(std::move(job));
  lastViewKey_.reset();
  pendingKey_ = std::move(key);
  return true;
}

std::shared_ptr<const LibraryViewSnapshot> LibraryViewCache::request(const LibraryViewInputs& in) {
  // A library that changed: its summary is built on the worker with the view.
  if (postWithNewBase(in)) return shown_;
  ViewKey key = prepareKey(in);
  // The free texts of a library the worker computes are made there before the first search.
  if (in.tracks.size() >= backgroundFrom_ && !std::exchange(base_->textsAsked, true)) {
    if (!worker_) worker_ = std::make_unique<Worker>(this);
    worker_->prepareTexts(base_);
  }
  if (lastSnapshot_ && lastViewKey_ && *lastViewKey_ == key) {
    if (pendingKey_) dropPending();
    return lastSnapshot_;
  }
  if (pendingKey_ && *pendingKey_ == key) return shown_;
  if (!shown_ || in.tracks.size() < backgroundFrom_ || std::exchange(workerFailed_, false)) {
    computeNow(in, std::move(key));
    return lastSnapshot_;
  }
  if (!worker_) worker_ = std::make_unique<Worker>(this);
  Job job = prepareJob(in, key, std::make_shared<CopiedUserFacts>(in.store.storedEntries(), catalogStarsFor(in, base_->serial), in.store.revision()));
  job.generation = ++generation_;
  worker_->post(std::move(job));
  pendingKey_ = std::move(key);
  return shown_;
}

void LibraryViewCache::workerAnswered(std::uint64_t generation, std::shared_ptr<const LibraryViewSnapshot> snapshot,
                                      std::shared_ptr<BaseSummary> base, bool failed) {
  // An answer for an older request is left: the newest one's follows.
  if (generation != generation_ || !pendingKey_) {
    disposeLater(std::move(base));
    return;
  }
  ViewKey key = std::move(*pendingKey_);
  pendingKey_.reset();
  // A failed computation is done again at once at the next request, where a fault shows.
  if (failed) {
    workerFailed_ = true;
  } else {
    if (base) {
      disposeLater(std::exchange(base_, std::move(base)));
      ++baseRebuilds_;
      // A summary built there is a large library's: its free texts are made next, before a search.
      if (!std::exchange(base_->textsAsked, true)) worker_->prepareTexts(base_);
    }
    takeIn(std::move(snapshot), std::move(key));
  }
  emit updated();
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
