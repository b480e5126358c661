/*
 * Keeps the user's crates, the active crate, the selection and the AI set scope in memory, and
 * mirrors the crates and the scope to a JSON file. Edits change the lists first and then go
 * through one notification step, which raises the counters, starts a delayed save and emits the
 * change signal. Tracks belong to a crate by id or by a durable key. The file is read once at
 * construction, and a final flush closes the writer, after which no save is scheduled. Callbacks
 * supply the library and can refuse a write.
 */
#include "crates/crate_curator_service.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_track_index.h"
#include "library/cached_track_meta.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/track_metadata_store.h"
#include "library/json_fields.h"
#include "library/key_tags.h"
#include "library/view/camelot_compatibility.h"
#include "library/library_keys.h"
#include "library/catalog/catalog_files.h"
#include "state/stores/durable_file.h"
#include "performance/data_folder_file.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

namespace {

using ojson = nlohmann::ordered_json;

// Serves as object name both when the service is made and when it is looked up, so the two uses
// have to agree.
constexpr const char* kCuratorAttachment = "crateCuratorService";
constexpr int kSaveDelayMs = 200;

// Hands over functions instead of data, so each read sees the catalog as it is at that moment.
// Apart from `writeRefusal` they hold the bare controller pointer and must not be called once the
// controller is being torn down.
CrateLibrary libraryOf(KavrelController& controller) {
  KavrelController* c = &controller;
  CrateLibrary library;
  library.tracks = [c]() -> const std::vector<KavrelTrack>& { return c->catalog().crateTracks(); };
  library.playlists = [c]() -> const std::vector<KavrelSavedPlaylist>& { return c->catalog().savedPlaylists(); };
  library.smartCrates = [c]() -> const std::vector<KavrelSmartCrateRule>& { return c->catalog().smartCrates(); };
  library.store = [c]() -> const TrackMetadataStore& { return c->catalog().metadata(); };
  library.starRating = [c](const QString& id) { return c->starRatingForTrack(id); };
  // The service is a child of the controller and flushes once more as it goes, after the
  // controller's catalog is gone: that last flush is told of no refusal.
  library.writeRefusal = [catalog = c->catalogHandle()](const QString& path) -> std::optional<QString> {
    // The locked pointer keeps the catalog alive for the length of the call; a null one means
    // there is nobody left to refuse.
    const std::shared_ptr<ControllerCatalog> live = catalog.lock();
    return live ? live->libraryStoreWriteRefusal(path) : std::nullopt;
  };
  return library;
}

}  // namespace

// Finds the service among the controller's direct children or makes it on first use. The
// controller owns it as its parent, so the reference is good for as long as the controller lives.
CrateCuratorService& CrateCuratorService::of(KavrelController& controller) {
  if (auto* found = controller.findChild<CrateCuratorService*>(QLatin1String(kCuratorAttachment), Qt::FindDirectChildrenOnly))
    return *found;
  auto* made = new CrateCuratorService(libraryOf(controller), &controller);
  // Without this name the next call would not find the child and would make a second service that
  // reads and writes the same file.
  made->setObjectName(QLatin1String(kCuratorAttachment));
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, made, [made] { made->flushPendingSave(); });
  // A failed save says so on the controller's status line and among its library alerts.
  KavrelController* c = &controller;
  connect(made, &CrateCuratorService::saveFailed, &controller, [c](const QString& path, const QString& reason) {
    // A run without the library's lock has said that this change is lost.
    if (c->isDisposed() || c->catalog().changesLost(path)) return;
    c->postLibraryAlert(StatusNotice{saveFailureNotice(path, reason), StatusKind::failure, saveSubject(path)});
  });
  // A save that went through ends the notice of the one that failed.
  connect(&made->writer(), &AsyncCatalogPersister::written, &controller, [c](bool ok) {
    // The subject is worked out from the path just as for the alert above; that shared subject is
    // what links a good write to the notice it ends.
    if (ok && !c->isDisposed())
      if (const std::optional<QString> path = CrateCuratorService::resolveStoragePath()) c->resolveStatus(saveSubject(*path));
  });
  return *made;
}

CrateCuratorService::CrateCuratorService(CrateLibrary library, QObject* parent)
    : QObject(parent), library_(std::move(library)) {
  // Single shot together with a restart on each change means that a burst of edits ends in one
  // write, 200 ms after the last of them.
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { _writeNow(); });
  writer_ = new AsyncCatalogPersister(this);
  connect(writer_, &AsyncCatalogPersister::writeFailed, this, &CrateCuratorService::saveFailed);
  // Comes last because loading asks `library_.writeRefusal`, which the initializer list has
  // already moved into place.
  _loadSync();
}

CrateCuratorService::~CrateCuratorService() {
  // A change whose delayed save has not run yet still reaches the file.
  flushPendingSave();
}

// ---- Storage ----

std::optional<QString> CrateCuratorService::resolveStoragePath() {
  // Anything thrown on the way counts as "no storage". The crates then live in memory alone:
  // loading and saving both return early without a path.
  try {
    const QString home = environmentHomeFolder();
    if (home.isEmpty()) return std::nullopt;
    const QString folder = home + QStringLiteral("/.kavreldj");
    // `mkdir` makes a single level, so a home folder that does not exist ends here with no path
    // instead of being created.
    if (!QDir(folder).exists() && !QDir().mkdir(folder)) return std::nullopt;
    return folder + QStringLiteral("/dj_crates.json");
  } catch (...) {
    return std::nullopt;
  }
}

// Sorts the file into four cases: missing (start empty, saves allowed), unreadable (start empty,
// saves blocked), readable but not a JSON object (set aside, then start empty), and good. Reading
// and parsing have separate handlers because the first kind of failure must leave the file where
// it is.
void CrateCuratorService::_loadSync() {
  const std::optional<QString> path = resolveStoragePath();
  if (!path) return;
  // Temporary files of writes a crash cut short.
  removeStoreLeftovers(*path);
  if (!pathExists(*path)) return;
  ojson document;
  QByteArray bytes;
  try {
    bytes = readStoreFile(*path);
  } catch (const FileSystemError& e) {
    // A name that is no regular file, or a file that cannot be read, stays as it is: no save
    // replaces it in this run.
    writesBlocked_ = true;
    blockedReason_ = QStringLiteral("it could not be read (%1), and nothing is saved over it in this run").arg(e.reason());
    return;
  }
  try {
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    document = ojson::parse(bytes.constData(), bytes.constData() + bytes.size());
    // Valid JSON of another shape, such as `[]`, is thrown into the same handler as broken text
    // and so is also kept aside.
    if (!document.is_object()) throw std::runtime_error("not an object");
  } catch (...) {
    // An unreadable file is kept aside, so the first save cannot write over every crate it held
    // (never by a run that may not write the library's files: it stays, and no save replaces it).
    if (library_.writeRefusal && library_.writeRefusal(*path)) return;
    try {
      (void)setFileAside(*path);
    } catch (const std::exception& e) {
      // With the damaged file still under the store's name, a save would overwrite it, so saving
      // is switched off.
      writesBlocked_ = true;
      blockedReason_ = QStringLiteral("the unreadable file could not be set aside (%1)").arg(saveFailureReason(e));
    }
    return;
  }
  DjCrateDocument read = readDjCrateDocument(document);
  // Each list is taken over only if the document has it, so a file without a scope still brings
  // its crates.
  if (read.hasCrates) crates_ = std::move(read.crates);
  if (read.hasAiSetScope) scopeIds_ = std::move(read.aiSetScopeIds);
}

// An empty result means that writing is allowed. The block set while loading comes before the
// library's own refusal, and a library without that callback refuses nothing.
std::optional<QString> CrateCuratorService::writeRefusal(const QString& path) const {
  if (writesBlocked_) return blockedReason_;
  if (library_.writeRefusal) return library_.writeRefusal(path);
  return std::nullopt;
}

// Writes nothing itself: it starts the delay, or reports a refusal at once. The edit stays in
// memory either way.
void CrateCuratorService::_saveSync() {
  if (flushed_ || !resolveStoragePath()) return;
  if (const std::optional<QString> refused = writeRefusal(*resolveStoragePath())) {
    saveRefused_ = true;
    refusedReason_ = *refused;
    emit saveFailed(*resolveStoragePath(), *refused);
    return;
  }
  saveTimer_.start();
}

std::optional<SaveFailure> CrateCuratorService::lastSaveFailure() const {
  // A refused save never reaches the writer, so the writer cannot know of it; the refusal is
  // therefore asked for first.
  if (saveRefused_) {
    // The path is resolved afresh and may no longer be available, in which case the failure
    // carries an empty one.
    const std::optional<QString> path = resolveStoragePath();
    return SaveFailure{path.value_or(QString()), refusedReason_};
  }
  return writer_->lastFailure();
}

void CrateCuratorService::_writeNow() {
  const std::optional<QString> path = resolveStoragePath();
  // Asked again although `_saveSync` already did, because the answer can change during the delay.
  if (!path || writeRefusal(*path)) return;
  writer_->save(
      [this] {
        // The function captures `this`, so it reads the lists as they are when the writer calls
        // it, not as they were when the save was requested.
        ojson crates = ojson::array();
        for (const DjCrate& crate : crates_) crates.push_back(crate.toJson());
        ojson scopes = ojson::array();
        for (const QString& id : scopeIds_) scopes.push_back(id.toStdString());
        // The braces form a JSON object because each inner pair starts with a string, and
        // `ordered_json` keeps the keys in this order.
        return ojson{{"schemaVersion", 1}, {"crates", std::move(crates)}, {"aiSetScopeIds", std::move(scopes)}};
      },
      *path);
}

// Covers the delay alone; a write already handed to the writer no longer counts as pending.
bool CrateCuratorService::savePending() const { return saveTimer_.isActive(); }

// Runs at most once to the end, though both application quit and the destructor call it. A waiting
// save goes to the writer before the writer is disposed of, and from then on `_saveSync` returns
// early.
void CrateCuratorService::flushPendingSave() {
  if (flushed_) return;
  if (saveTimer_.isActive()) {
    saveTimer_.stop();
    _writeNow();
  }
  flushed_ = true;
  (void)writer_->dispose();
}

// ---- Notification ----

void CrateCuratorService::_bump(bool persist, bool scopeChanged) {
  // The counters move before the signal, so a listener that compares versions already sees the new
  // one.
  ++version_;
  if (scopeChanged) ++scopeVersion_;
  if (persist) _saveSync();
  emit changed();
}

// ---- Keys and membership ----

bool CrateCuratorService::hasPathMemoryKey(const CachedTrackMeta& meta) {
  // The cached memory key is "path:" and the trimmed lower path whenever that path is not blank,
  // else a "song:" key: the first letter tells them apart.
  return meta.trackMemoryKey.startsWith(QLatin1Char('p'));
}

QString CrateCuratorService::_durableTrackKey(const KavrelTrack& track) {
  return durableTrackKey(track, *TrackMetaCache::of(track));
}

// Picks the most telling key there is: the path, else artist and title, else the id. A track with
// the path "/Music/A.mp3" gets "path:/music/a.mp3"; one with neither path nor title and the id 42
// gets "id:42". The key lets a track be recognised after its id has changed.
QString CrateCuratorService::durableTrackKey(const KavrelTrack& track, const CachedTrackMeta& meta) {
  if (hasPathMemoryKey(meta)) return meta.trackMemoryKey;
  if (!track.title.trimmed().isEmpty()) return durableSongKey(track.artist, track.title);
  return QStringLiteral("id:") + track.id;
}

bool CrateCuratorService::_areCamelotCompat(const QString& a, const QString& b) {
  // The library view's wheel rule for two readable keys; a text that is no Camelot key mixes
  // with nothing here.
  return camelotSortOrder(a) < 900 && camelotSortOrder(b) < 900 && areCamelotCompatibleFast(a, b);
}

// Returns the first crate with this id, or -1. The position is good only until the list changes,
// since new crates are inserted at the front.
int CrateCuratorService::indexOf(const QString& crateId) const {
  for (std::size_t i = 0; i < crates_.size(); ++i)
    if (crates_[i].id == crateId) return int(i);
  return -1;
}

bool CrateCuratorService::crateMatches(const DjCrate& crate, const KavrelTrack& track) const {
  // The id is tried first because it is at hand; the durable key has to be worked out from the
  // track's metadata and is needed only when the crate holds keys.
  if (crate.trackIds.contains(track.id)) return true;
  return !crate.trackKeys.isEmpty() && crate.trackKeys.contains(_durableTrackKey(track));
}

// Made on first use and refreshed on every call, so the positions it gives belong to the very list
// passed in.
CrateTrackIndex& CrateCuratorService::trackIndex(const std::vector<KavrelTrack>& tracks) const {
  if (!trackIndex_) trackIndex_ = std::make_unique<CrateTrackIndex>();
  trackIndex_->refresh(tracks);
  return *trackIndex_;
}

std::optional<DjCrate> CrateCuratorService::crateById(const QString& crateId) const {
  const int i = indexOf(crateId);
  if (i < 0) return std::nullopt;
  return crates_[std::size_t(i)];
}

std::vector<DjCrate> CrateCuratorService::cratesContaining(const KavrelTrack& track) const {
  std::vector<DjCrate> out;
  for (const DjCrate& crate : crates_)
    if (crateMatches(crate, track)) out.push_back(crate);
  return out;
}

bool CrateCuratorService::isTrackInCrate(const QString& crateId, const KavrelTrack& track) const {
  const int i = indexOf(crateId);
  return i >= 0 && crateMatches(crates_[std::size_t(i)], track);
}

std::vector<KavrelTrack> CrateCuratorService::tracksInCrate(const QString& crateId) const {
  return tracksInCrate(crateId, library());
}

// Walks the given tracks and not the crate's lists, so the result has the order of `tracks`, and a
// track matched by both id and key appears once. An unknown crate gives an empty list.
std::vector<KavrelTrack> CrateCuratorService::tracksInCrate(const QString& crateId,
                                                            const std::vector<KavrelTrack>& tracks) const {
  std::vector<KavrelTrack> out;
  const int i = indexOf(crateId);
  if (i < 0) return out;
  const DjCrate& crate = crates_[std::size_t(i)];
  // Hash sets are built once per call, so each track costs a lookup instead of a walk through the
  // crate's lists.
  const QSet<QString> ids(crate.trackIds.begin(), crate.trackIds.end());
  const QSet<QString> keys(crate.trackKeys.begin(), crate.trackKeys.end());
  for (const KavrelTrack& track : tracks)
    if (ids.contains(track.id) || (!keys.isEmpty() && keys.contains(_durableTrackKey(track)))) out.push_back(track);
  return out;
}

int CrateCuratorService::countTracksInCrate(const QString& crateId) { return countTracksInCrate(crateId, library()); }

// The first call after a change counts every crate in one go, and later calls with the same
// signature are plain lookups. That suits a view that asks for one crate after another.
int CrateCuratorService::countTracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) {
  // Sums up the list by its size and three ids, so that a repeated call need not walk it. With
  // five tracks the middle one is at index 2. Any notification raises `version_` and thereby voids
  // the signature.
  CountSignature signature;
  signature.version = version_;
  signature.count = tracks.size();
  if (!tracks.empty()) {
    signature.first = tracks.front().id;
    signature.middle = tracks[tracks.size() / 2].id;
    signature.last = tracks.back().id;
  }
  if (countSignature_ != signature) {
    countSignature_ = signature;
    countCache_.clear();
    if (!crates_.empty() && !tracks.empty()) {
      // Track positions by id and by durable key, kept in the index between notifications: one
      // position under a text, further ones chained behind it.
      CrateTrackIndex& index = trackIndex(tracks);
      // Takes the old counts out and leaves the map empty; entries come back only for crates that
      // still exist, so deleted ones drop out.
      QHash<QString, CrateCount> previous = std::exchange(crateCounts_, {});
      const CrateTrackIndex::Positions* byId = nullptr;
      const CrateTrackIndex::Positions* byKey = nullptr;
      std::vector<int> mark;
      for (std::size_t c = 0; c < crates_.size(); ++c) {
        const DjCrate& crate = crates_[c];
        // Two crates of one id: the first one's count, as every look-up by id finds it.
        if (countCache_.contains(crate.id)) continue;
        // A crate whose lists are the very ones counted before, over the same tracks, keeps its
        // count (the kept copies stop either list from being changed in place).
        const auto same = [](const QStringList& a, const QStringList& b) {
          // Qt lists share their storage until one of them is written to, so equal pointers and
          // sizes show equal contents without comparing the strings.
          return a.constData() == b.constData() && a.size() == b.size();
        };
        const auto kept = previous.constFind(crate.id);
        if (kept != previous.constEnd() && kept->epoch == index.epoch() && same(kept->ids, crate.trackIds) &&
            same(kept->keys, crate.trackKeys)) {
          countCache_.insert(crate.id, kept->count);
          crateCounts_.insert(crate.id, *kept);
          continue;
        }
        // The positions are fetched on demand; when every crate keeps its count, neither table is
        // asked for.
        if (!byId) byId = &index.idPositions();
        int count = 0;
        // Without keys there is no second route to a track, so the marks are not needed.
        if (crate.trackKeys.isEmpty()) {
          for (const QString& id : crate.trackIds)
            if (byId->head.contains(id)) ++count;
        } else {
          if (!byKey) byKey = &index.keyPositions();
          // Holds for each track position the index of the crate that last counted it. Each crate
          // stamps its own index, so the array need not be cleared between crates. If crate 2
          // reaches position 5 by id, it stores 2 and counts one; reaching it again by key finds
          // the 2 and adds nothing, while crate 3 may count it anew.
          if (mark.empty()) mark.assign(tracks.size(), -1);
          const auto markAll = [&](const CrateTrackIndex::Positions& positions, const QStringList& list) {
            for (const QString& entry : list) {
              const auto it = positions.head.constFind(entry);
              if (it == positions.head.constEnd()) continue;
              // Follows the chain of tracks that share this text; a negative position ends it.
              for (int t = *it; t >= 0; t = positions.next[std::size_t(t)])
                if (mark[std::size_t(t)] != int(c)) {
                  mark[std::size_t(t)] = int(c);
                  ++count;
                }
            }
          };
          markAll(*byId, crate.trackIds);
          markAll(*byKey, crate.trackKeys);
        }
        countCache_.insert(crate.id, count);
        crateCounts_.insert(crate.id, CrateCount{crate.trackIds, crate.trackKeys, index.epoch(), count});
      }
    }
  }
  // An unknown crate, or an empty track list, has no entry and counts as 0.
  return countCache_.value(crateId, 0);
}

// ---- Crate changes ----

DjCrate CrateCuratorService::createCrate(const QString& name, const NewCrate& options) {
  DjCrate crate;
  const QString trimmed = name.trimmed();
  // A blank name is replaced by a number one above the present count, so with three crates the new
  // one is "Crate 4".
  crate.name = trimmed.isEmpty() ? QStringLiteral("Crate %1").arg(crates_.size() + 1) : trimmed;
  // The sequence number keeps two crates apart that are made within the same microsecond.
  crate.id = QStringLiteral("crate_%1_%2").arg(nowMicros()).arg(nextCrateSeq_++);
  QSet<QString> seen;
  for (const KavrelTrack& track : options.initialTracks) {
    // A repeated track id is passed over as a whole, so a new crate starts with one key for each
    // id.
    if (seen.contains(track.id)) continue;
    seen.insert(track.id);
    crate.trackIds.append(track.id);
    crate.trackKeys.append(_durableTrackKey(track));
  }
  crate.description = options.description.trimmed();
  const long long slot = options.colorSlot ? *options.colorSlot : (long long)(crates_.size() % 6);
  // Brings any chosen slot into 0 to 5: -7 becomes 7 and then 1. The default follows the crate
  // count, so with seven crates present the next also gets slot 1.
  crate.colorSlot = int(std::llabs(slot) % 6);
  crate.isAiCurated = options.isAiCurated;
  crate.updatedAtMicros = nowMicros();
  // New crates go to the front, which moves every existing crate up by one index. The list
  // receives a copy, so the crate returned below does not depend on what listeners do during the
  // notification.
  crates_.insert(crates_.begin(), crate);
  _bump(true);
  return crate;
}

void CrateCuratorService::deleteCrate(const QString& crateId) {
  if (indexOf(crateId) < 0) return;
  std::erase_if(crates_, [&](const DjCrate& c) { return c.id == crateId; });
  // The active crate and the scope are tidied up before the notification, so no listener sees them
  // name the deleted crate.
  if (activeCrateId_ == crateId) activeCrateId_.reset();
  // Scope entries for crates carry the prefix "crate:". The scope revision moves only if such an
  // entry was really removed.
  const bool scoped = scopeIds_.removeAll(QStringLiteral("crate:") + crateId) > 0;
  _bump(true, scoped);
}

void CrateCuratorService::selectActiveCrate(const std::optional<QString>& crateId) {
  // An id that no crate has is treated as no selection, so the active id is never set to a crate
  // that does not exist.
  const std::optional<QString> next = crateId && indexOf(*crateId) >= 0 ? crateId : std::nullopt;
  if (next == activeCrateId_) return;
  activeCrateId_ = next;
  _bump();
}

void CrateCuratorService::addTrackToCrate(const QString& crateId, const KavrelTrack& track) {
  addTracksToCrate(crateId, {track});
}

void CrateCuratorService::addTracksToCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) {
  const int i = indexOf(crateId);
  if (i < 0) return;
  const DjCrate& crate = crates_[std::size_t(i)];
  QStringList ids = crate.trackIds;
  QStringList keys = crate.trackKeys;
  QSet<QString> idSet(ids.begin(), ids.end());
  QSet<QString> keySet(keys.begin(), keys.end());
  // Ids and keys are checked separately, so the two lists need not run in parallel. If a crate
  // holds id a with key k, adding a track with id b and the same key k appends b alone.
  for (const KavrelTrack& track : tracks) {
    if (!idSet.contains(track.id)) {
      idSet.insert(track.id);
      ids.append(track.id);
    }
    const QString key = _durableTrackKey(track);
    if (!keySet.contains(key)) {
      keySet.insert(key);
      keys.append(key);
    }
  }
  // Both lists can only have grown, so equal sizes mean nothing new: no new timestamp, no save and
  // no signal.
  if (ids.size() == crate.trackIds.size() && keys.size() == crate.trackKeys.size()) return;
  // `copyWith` finishes the new crate before the assignment replaces the element that `crate`
  // refers to.
  crates_[std::size_t(i)] = crate.copyWith(std::move(ids), std::move(keys), nowMicros());
  _bump(true, scopeIds_.contains(QStringLiteral("crate:") + crateId));
}

void CrateCuratorService::removeTrackFromCrate(const QString& crateId, const KavrelTrack& track) {
  const int i = indexOf(crateId);
  if (i < 0) return;
  const DjCrate& crate = crates_[std::size_t(i)];
  QStringList ids = crate.trackIds;
  QStringList keys = crate.trackKeys;
  // The id and the key are removed in two separate statements, because a combined condition could
  // stop after the first. A key left behind would keep the track in the crate.
  const bool idsShrank = ids.removeAll(track.id) > 0;
  const bool keysShrank = keys.removeAll(_durableTrackKey(track)) > 0;
  if (!idsShrank && !keysShrank) return;
  crates_[std::size_t(i)] = crate.copyWith(std::move(ids), std::move(keys), nowMicros());
  _bump(true, scopeIds_.contains(QStringLiteral("crate:") + crateId));
}

void CrateCuratorService::toggleTrackInCrate(const QString& crateId, const KavrelTrack& track) {
  // Membership by key counts too, so a track whose id is not listed but whose key is gets removed,
  // not added.
  if (isTrackInCrate(crateId, track))
    removeTrackFromCrate(crateId, track);
  else
    addTrackToCrate(crateId, track);
}

void CrateCuratorService::toggleTrackSelection(const QString& trackId) {
  // `removeAll` reports how many entries went; zero means that the track was not selected, so it
  // is appended. The selection therefore keeps the order in which tracks were picked.
  if (selected_.removeAll(trackId) == 0) selected_.append(trackId);
  _bump();
}

void CrateCuratorService::clearSelection() {
  // An empty selection returns quietly, which spares listeners a signal without a change.
  if (selected_.isEmpty()) return;
  selected_.clear();
  _bump();
}

int CrateCuratorService::addSelectedTracksToCrate(const QString& crateId) {
  if (selected_.isEmpty()) return 0;
  // Points into the library's own list, where the first track of an id wins. The pointers are used
  // up before anything is changed or signalled.
  QHash<QString, const KavrelTrack*> byId;
  for (const KavrelTrack& track : library())
    if (!byId.contains(track.id)) byId.insert(track.id, &track);
  // Copies the tracks in selection order and drops ids the library no longer has, so the listeners
  // that run during the adding cannot invalidate them.
  std::vector<KavrelTrack> found;
  for (const QString& id : selected_)
    if (const KavrelTrack* track = byId.value(id, nullptr)) found.push_back(*track);
  // With none of the selected tracks found, the selection stays as it is.
  if (found.empty()) return 0;
  addTracksToCrate(crateId, found);
  selected_.clear();
  // Adding may already have signalled once; this one tells listeners that the selection is now
  // empty.
  _bump();
  // Counts the selected tracks found in the library, including those the crate already held.
  return int(found.size());
}

}  // namespace kavrel::app
