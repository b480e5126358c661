/*
 * Keeps a per-track record of rating, notes, plays and love in memory, and mirrors it to a JSON
 * file. The constructor loads the file through putKey(), which fills the key hash and the look-up
 * indexes together. An edit takes a copy from metaFor(), changes it and hands it to commit(),
 * which stores it under the track's durable keys, raises revision_ and starts the debounced save.
 * The save builds the document on the store's own thread and writes it on a worker, one write at a
 * time. The imports put entries directly and save once at the end, while flush() finishes a
 * running write and writes what is still due itself.
 */
#include "library/catalog/track_metadata_store.h"

#include <QFutureWatcher>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ffi/ui_worker.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/rating_map.h"
#include "library/json_fields.h"
#include "library/library_keys.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_nesting.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

using ojson = nlohmann::ordered_json;
using json_fields::qs;
using json_fields::utf8;

namespace {

// Doubles as the child object name by which of() finds a store it made earlier.
constexpr const char* kStoreName = "kavrel-track-metadata";
// Counted from the latest change, as every saveSoon() restarts the timer.
constexpr int kSaveDebounceMs = 250;
constexpr int kMaxPlayCount = 999999;
constexpr int kRecentOpenersKept = 5;

// Brings a stored number into the star range: 9 becomes 5 and -2 becomes 0.
int clampStars(double value) { return std::clamp(json_fields::truncated<int>(value), 0, 5); }

// The trimmed asset path, lower-cased with "\" read as "/"; empty for a blank path.
QString fastRawPath(const KavrelTrack& track) {
  const QString trimmed = track.assetPath.trimmed();
  return trimmed.isEmpty() ? QString() : normalizedLowerPath(trimmed);
}

// A blank title gives no key; otherwise the untitled tracks of one artist would share one entry.
QString songKeyOf(const KavrelTrack& track) {
  return track.title.trimmed().isEmpty() ? QString() : durableSongKey(track.artist, track.title);
}

const QRegularExpression& doNotPlayPattern() {
  // Built on first use and kept, since matching runs for each track looked at. The word boundaries
  // at both ends make "broken" match but not "unbroken".
  static const QRegularExpression pattern(
      QStringLiteral("\\b(do\\s+not\\s+play|don'?t\\s+play|dont\\s+play|never\\s+play|skip\\s+(?:track|in\\s+sets?|this)|"
                     "bad\\s+(?:master|rip|audio|quality)|corrupt|broken|no\\s+auto|exclude|avoid\\s+in\\s+sets?)\\b"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// The texts of an array's elements, trimmed when asked, without empty ones.
QStringList texts(const ojson& array, bool trim) {
  QStringList out;
  for (const ojson& element : array) {
    QString text = json_fields::textForm(element);
    if (trim) text = text.trimmed();
    if (!text.isEmpty()) out << text;
  }
  return out;
}

ojson textArray(const QStringList& list) {
  ojson out = ojson::array();
  for (const QString& text : list) out.push_back(utf8(text));
  return out;
}

}  // namespace

// ---- TrackUserMetadata ----

TrackUserMetadata TrackUserMetadata::fromJson(const ojson& object) {
  // A missing key keeps the member's default, so older or shorter entries load as they are.
  TrackUserMetadata meta;
  if (auto rating = json_fields::number(object, "rating")) meta.rating = clampStars(*rating);
  if (const ojson* notes = json_fields::present(object, "notes")) {
    // Within load() this ends the whole read, not just this entry: the entries before it stay and
    // the file is marked to be set aside.
    if (!notes->is_string()) throw TrackFormatError("notes");
    meta.notes = qs(notes->get_ref<const std::string&>());
  }
  if (auto plays = json_fields::number(object, "playCount"))
    meta.playCount = std::clamp(json_fields::truncated<int>(*plays), 0, kMaxPlayCount);
  meta.favorite = json_fields::flag(object, "favorite");
  if (auto prior = json_fields::number(object, "lovedPrior")) meta.lovedPrior = clampStars(*prior);
  meta.clearedRating = json_fields::flag(object, "clearedRating");
  meta.clearedLove = json_fields::flag(object, "clearedLove");
  return meta;
}

ojson TrackUserMetadata::toJson() const {
  ojson out{{"rating", rating}, {"notes", utf8(notes)}, {"playCount", playCount}, {"favorite", favorite}};
  // The last three keys are written only when they say something; fromJson() reads their absence
  // as none or false, so the round trip loses nothing.
  if (lovedPrior) out["lovedPrior"] = *lovedPrior;
  if (clearedRating) out["clearedRating"] = true;
  if (clearedLove) out["clearedLove"] = true;
  return out;
}

// ---- creation and loading ----

TrackMetadataStore& TrackMetadataStore::of(QObject& owner, bool smokeMode, CatalogRating catalogRating) {
  // Only direct children count, so a store belonging to an object nested inside the owner is not
  // taken for the owner's own.
  auto* found = owner.findChild<TrackMetadataStore*>(QString::fromLatin1(kStoreName), Qt::FindDirectChildrenOnly);
  if (found) return *found;
  return of(owner, resolveStoragePath(smokeMode), std::move(catalogRating));
}

TrackMetadataStore& TrackMetadataStore::of(QObject& owner, const QString& storagePath, CatalogRating catalogRating) {
  auto* found = owner.findChild<TrackMetadataStore*>(QString::fromLatin1(kStoreName), Qt::FindDirectChildrenOnly);
  // Once a store exists, the path and rating look-up given by later calls are ignored; the first
  // call decides both.
  if (found) return *found;
  auto* made = new TrackMetadataStore(storagePath, std::move(catalogRating), &owner);
  // Without the name the next of() call would not find this store and would make a second one over
  // the same file. The owner deletes it as its child.
  made->setObjectName(QString::fromLatin1(kStoreName));
  return *made;
}

QString TrackMetadataStore::resolveStoragePath(bool smokeMode) {
  if (smokeMode) return {};
  // USERPROFILE is asked only when HOME is not set at all.
  QString home = qEnvironmentVariableIsSet("HOME") ? qEnvironmentVariable("HOME") : qEnvironmentVariable("USERPROFILE");
  if (home.isEmpty()) return {};
  // A folder that cannot be made turns into an empty path, which load(), saveSoon() and
  // startWrite() take to mean memory only.
  try {
    const QString folder = home + QStringLiteral("/.kavreldj");
    createFolders(folder);
    return folder + QStringLiteral("/track_metadata.json");
  } catch (...) {
    return {};
  }
}

TrackMetadataStore::TrackMetadataStore(QString storagePath, CatalogRating catalogRating, QObject* parent)
    : QObject(parent), storagePath_(std::move(storagePath)), catalogRating_(std::move(catalogRating)) {
  // With a stand-by that answers 0, the look-ups can call catalogRating_ without testing it first.
  if (!catalogRating_) catalogRating_ = [](const QString&) { return 0; };
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDebounceMs);
  connect(&saveTimer_, &QTimer::timeout, this, &TrackMetadataStore::startWrite);
  // Loading fills the members without commit() or saveSoon(), so revision_ stays 0 and opening a
  // store does not by itself cause a write.
  load();
}

TrackMetadataStore::~TrackMetadataStore() {
  // A change whose debounced save has not fired yet still reaches the file.
  if (saveTimer_.isActive() || writeAgain_) flush();
}

void TrackMetadataStore::load() {
  if (storagePath_.isEmpty()) return;
  removeStaleTemporaryFiles(storagePath_);
  // Whatever stops the reading keeps the entries read before it. The file is then set aside before
  // the first write: rewriting it from a partial read would lose every later entry.
  try {
    // No file is the normal first run: neither the set-aside flag nor unreadFile_ is set, and the
    // first save creates it.
    if (!pathExists(storagePath_)) return;
    QByteArray bytes;
    // Reading has its own handler because its failure has another outcome than a parse failure:
    // the file stays under its name and later saves are turned down, instead of the file being set
    // aside and replaced.
    try {
      bytes = readStoreFile(storagePath_);
    } catch (const FileSystemError& e) {
      // A name that is no regular file, or a file that cannot be read, is left as it is: nothing
      // is set aside or saved over it in this run.
      unreadFile_ = e.reason();
      return;
    }
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    bytes = withLoneSurrogatesReplaced(bytes);
    const ojson document = ojson::parse(bytes.constData(), bytes.constData() + bytes.size());
    // Valid JSON of another shape, such as an array, holds nothing to load, but it is still kept
    // by setting it aside.
    if (!document.is_object()) {
      setAsideBeforeWrite_ = true;
      return;
    }
    // Entries are put in document order, which rebuilds keyOrder_, so the next save writes the
    // keys in the same order. Values that are not objects are passed over.
    if (const auto it = document.find("tracks"); it != document.end() && it->is_object())
      for (const auto& [key, value] : it->items())
        if (value.is_object()) putKey(qs(key), TrackUserMetadata::fromJson(value));
    if (const auto it = document.find("excludedFolders"); it != document.end() && it->is_array())
      excludedFolders_ = texts(*it, true);
    if (const auto it = document.find("ownArtistAliases"); it != document.end() && it->is_array()) {
      ownArtistAliases_.clear();
      ownArtistAliasOrder_.clear();
      // The set answers membership and the list keeps the order for saving. A repeated alias is
      // dropped, so the two always hold the same texts.
      for (const QString& alias : texts(*it, true))
        if (!ownArtistAliases_.contains(alias)) {
          ownArtistAliases_.insert(alias);
          ownArtistAliasOrder_ << alias;
        }
    }
    if (const auto it = document.find("peakTimeThumpersOrder"); it != document.end() && it->is_array())
      peakTimeThumpersOrder_ = texts(*it, false);
    if (const auto it = document.find("recentThumpersOpeners"); it != document.end() && it->is_array())
      recentThumpersOpeners_ = texts(*it, false).mid(0, kRecentOpenersKept);
    if (const auto it = document.find("unreadableTrackErrors"); it != document.end() && it->is_object()) {
      unreadableTrackErrors_.clear();
      unreadableOrder_.clear();
      for (const auto& [key, value] : it->items()) {
        const QString k = qs(key);
        // The order list takes a key only once, while the hash takes the newest text.
        // buildPayload() walks the list and looks up the hash, so the two must name the same ids.
        if (!unreadableTrackErrors_.contains(k)) unreadableOrder_ << k;
        unreadableTrackErrors_.insert(k, json_fields::textForm(value));
      }
    }
  } catch (...) {
    setAsideBeforeWrite_ = true;
  }
}

// ---- keys and look-ups ----

std::optional<TrackUserMetadata> StoredTrackEntries::entry(const QString& key) const {
  // Tells a key that is absent from one that holds a default entry, which value() does not.
  const auto it = byKey_.constFind(key);
  if (it == byKey_.cend()) return std::nullopt;
  return *it;
}

void StoredTrackEntries::put(const QString& key, const TrackUserMetadata& meta) {
  // A key that is put again keeps its place in the order; only its entry changes.
  if (!byKey_.contains(key)) keyOrder_ << key;
  byKey_.insert(key, meta);
  if (key.startsWith(QLatin1String("id:"))) {
    // The index drops the prefix so that lookup() can ask with the plain track id, without
    // building a string. Each index holds its own copy of the entry, so an entry must be changed
    // through put() or the indexes go stale.
    idIndex_.insert(key.mid(3), meta);
  } else if (key.startsWith(QLatin1String("path:"))) {
    // "path:/m/a.mp3" is indexed as "/m/a.mp3", the same slot the bare key "/m/a.mp3" takes below.
    // Of the two, the one put last answers the look-up.
    pathIndex_.insert(key.mid(5), meta);
  } else if (key.startsWith(QLatin1String("song:"))) {
    hasSongKeys_ = true;
    songIndex_.insert(key, meta);
    const qsizetype bar = key.indexOf(QLatin1Char('|'));
    // Keeps the title part for the quick test in lookup(). In "song:abba|sos" the bar is at 9 and
    // "sos" is added; "song:|sos", with the bar at 5, still counts, but a key with nothing after
    // the bar adds no title.
    if (bar >= 5 && bar < key.size() - 1) songTitles_.insert(key.mid(bar + 1));
  } else {
    pathIndex_.insert(key, meta);
  }
}

bool StoredTrackEntries::holdsNotes() const {
  return std::any_of(byKey_.cbegin(), byKey_.cend(), [](const TrackUserMetadata& meta) { return !meta.notes.isEmpty(); });
}

std::optional<TrackUserMetadata> StoredTrackEntries::lookup(const KavrelTrack& track) const {
  // Look-ups run for whole libraries, so each stage is skipped while its index is empty, before
  // any string is built for it.
  if (byKey_.isEmpty()) return std::nullopt;
  if (!pathIndex_.isEmpty()) {
    const QString raw = fastRawPath(track);
    // The first hit ends the search even when its rating is 0. That is how an entry with a cleared
    // rating gets its say instead of being passed over for another key.
    if (!raw.isEmpty())
      if (const auto it = pathIndex_.constFind(raw); it != pathIndex_.cend()) return *it;
  }
  if (!idIndex_.isEmpty())
    if (const auto it = idIndex_.constFind(track.id); it != idIndex_.cend()) return *it;
  // The title test is a filter: the full song key is built only for tracks whose title some stored
  // song key has.
  if (hasSongKeys_ && songTitles_.contains(normalizeKeyPart(track.title)))
    if (const auto it = songIndex_.constFind(songKeyOf(track)); it != songIndex_.cend()) return *it;
  return std::nullopt;
}

void StoredTrackEntries::exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks,
                                                     const CatalogRating& catalogRating, RatingMap& out) const {
  // First pass: stored path and song ratings go out even when no track in the list has them, so
  // ratings of files not in the library now are kept. Bare paths and "id:" keys are left out.
  for (const QString& key : keyOrder_) {
    if (!key.startsWith(QLatin1String("path:")) && !key.startsWith(QLatin1String("song:"))) continue;
    const int rating = byKey_.value(key).rating;
    if (rating > 0) out.set(utf8(key), std::min(rating, 5));
  }
  for (const KavrelTrack& track : tracks) {
    const auto stored = lookup(track);
    int effective = 0;
    // Three cases: a stored rating above 0 wins, a cleared one skips the track, and anything else
    // asks the catalog. An entry with plays but no rating, not cleared, and a catalog value of 3
    // thus exports 3.
    if (stored && stored->rating > 0)
      effective = stored->rating;
    else if (stored && stored->clearedRating && stored->rating == 0)
      continue;
    else
      effective = catalogRating(track.id);
    if (effective < 1) continue;
    // The bare id is the key here, without the "id:" prefix used in the store. Running after the
    // first pass, this sets the track's effective rating over what that pass put under the same
    // path or song key.
    out.set(utf8(track.id), effective);
    const QString raw = fastRawPath(track);
    if (!raw.isEmpty()) out.set(utf8(QStringLiteral("path:") + raw), effective);
    const QString song = songKeyOf(track);
    if (!song.isEmpty()) out.set(utf8(song), effective);
  }
}

void TrackMetadataStore::putKey(const QString& key, const TrackUserMetadata& meta) { entries_.put(key, meta); }

void TrackMetadataStore::writeDurableEntry(const KavrelTrack& track, const TrackUserMetadata& meta) {
  // The same entry goes under every key of the track, because lookup() stops at the first key it
  // finds: a key left out would go on answering with old data. For the path "/Music/A.mp3" this
  // writes "path:/music/a.mp3", "/music/a.mp3", a differing durable path key if there is one, the
  // song key and the id key.
  const QString raw = fastRawPath(track);
  if (!raw.isEmpty()) {
    const QString fastKey = QStringLiteral("path:") + raw;
    putKey(fastKey, meta);
    putKey(raw, meta);
    const QString durable = durablePathKey(track.assetPath);
    if (!durable.isEmpty() && durable != fastKey) putKey(durable, meta);
  }
  const QString song = songKeyOf(track);
  if (!song.isEmpty()) putKey(song, meta);
  // Written without a condition, so a track with neither path nor title still has an entry that
  // can be found.
  putKey(QStringLiteral("id:") + track.id, meta);
}

std::optional<TrackUserMetadata> TrackMetadataStore::lookupStored(const KavrelTrack& track) const {
  return entries_.lookup(track);
}

// Gives the starting point of each edit. The result is a copy that is later committed whole, so
// fields the edit does not touch must come through here unchanged.
TrackUserMetadata TrackMetadataStore::metaFor(const KavrelTrack& track) const {
  return userMetadataFrom(lookupStored(track), [&] { return catalogRating_(track.id); });
}

int TrackMetadataStore::ratingFor(const KavrelTrack& track) const {
  // The catalog is asked when there is no entry, or when the entry has rating 0 without
  // clearedRating.
  return userRatingFrom(lookupStored(track), [&] { return catalogRating_(track.id); });
}

bool TrackMetadataStore::isFavorite(const KavrelTrack& track) const { return userFavoriteFrom(lookupStored(track)); }

bool TrackMetadataStore::isExcludedFromAiSets(const KavrelTrack& track) const {
  const TrackUserMetadata meta = metaFor(track);
  // One star is read as a rejection and has the same effect as a "do not play" note; 0 stars means
  // unrated and does not exclude.
  return meta.rating == 1 || matchesDoNotPlay(meta.notes);
}

// ---- changes ----

void TrackMetadataStore::commit(const KavrelTrack& track, const TrackUserMetadata& meta, bool mirrorRating) {
  // Stored before any signal goes out, so a slot that reads the store back gets the new entry.
  // revision_ is likewise raised before changed().
  writeDurableEntry(track, meta);
  // Only rating edits and love toggles ask for this; plays and notes leave the stars alone.
  if (mirrorRating) emit ratingChanged(track.id, meta.rating);
  ++revision_;
  saveSoon();
  emit changed();
}

void TrackMetadataStore::setUnreadableTrackError(const QString& trackId, const QString& error) {
  if (trackId.isEmpty()) return;
  // A second error for the same track replaces the text but keeps its place in the list.
  if (!unreadableTrackErrors_.contains(trackId)) unreadableOrder_ << trackId;
  unreadableTrackErrors_.insert(trackId, error);
  ++revision_;
  saveSoon();
  emit changed();
}

void TrackMetadataStore::clearUnreadableTrackError(const QString& trackId) {
  // An id that was not listed changes nothing, so there is no save and no signal.
  if (!unreadableTrackErrors_.remove(trackId)) return;
  unreadableOrder_.removeAll(trackId);
  ++revision_;
  saveSoon();
  emit changed();
}

void TrackMetadataStore::recordPlay(const KavrelTrack& track) {
  TrackUserMetadata meta = metaFor(track);
  // Counting stops at the limit, the same one fromJson() applies. For a track without an entry,
  // metaFor() supplies the catalog rating, so a first play on a 4-star track stores 4 stars and 1
  // play.
  meta.playCount = std::min(meta.playCount + 1, kMaxPlayCount);
  commit(track, meta, false);
}

void TrackMetadataStore::addExcludedFolder(const QString& folder) {
  const QString trimmed = folder.trimmed();
  if (trimmed.isEmpty() || excludedFolders_.contains(trimmed)) return;
  excludedFolders_ << trimmed;
  ++revision_;
  saveSoon();
  emit changed();
}

void TrackMetadataStore::ensureInPeakTimeThumpers(const KavrelTrack& track) {
  const QString raw = fastRawPath(track);
  // Prefers the path key, so the place in the list does not depend on the id; the id is used only
  // for a track without a path. Nothing is saved here: the callers follow with commit() or, in an
  // import, with saveSoon().
  const QString key = raw.isEmpty() ? QStringLiteral("id:") + track.id : QStringLiteral("path:") + raw;
  if (!peakTimeThumpersOrder_.contains(key)) peakTimeThumpersOrder_ << key;
}

void TrackMetadataStore::setRating(const KavrelTrack& track, int stars) {
  stars = std::clamp(stars, 0, 5);
  TrackUserMetadata meta = metaFor(track);
  meta.rating = stars;
  // Setting 0 is remembered as a decision. Without the flag userRatingFrom() would fall back to
  // the catalog and the old stars would come back.
  meta.clearedRating = stars == 0;
  // A love implies five stars, so a lower rating ends it. A loved track with lovedPrior 3 that is
  // set to 4 ends as not loved, rating 4, with nothing left to restore.
  if (stars < 5 && meta.favorite) {
    meta.favorite = false;
    meta.lovedPrior.reset();
  }
  if (stars == 5) ensureInPeakTimeThumpers(track);
  commit(track, meta, true);
}

void TrackMetadataStore::toggleFavorite(const KavrelTrack& track) {
  TrackUserMetadata meta = metaFor(track);
  if (!meta.favorite) {
    // Must be taken before the rating becomes 5, as it is what the second toggle restores: 3 stars
    // turn into 5 when loved and back into 3 when unloved.
    meta.lovedPrior = meta.rating;
    meta.favorite = true;
    meta.rating = 5;
    meta.clearedRating = false;
    meta.clearedLove = false;
    ensureInPeakTimeThumpers(track);
  } else {
    // An entry may be loved without a remembered rating. Its five stars are then put down to the
    // love and become 0, while any other rating is kept.
    const int restored = std::clamp(meta.lovedPrior ? *meta.lovedPrior : (meta.rating == 5 ? 0 : meta.rating), 0, 5);
    meta.favorite = false;
    meta.rating = restored;
    meta.lovedPrior.reset();
    // Going back to 0 counts as cleared, so the catalog rating does not fill the gap.
    meta.clearedRating = restored == 0;
    // Keeps importExternalRatingsJson() from loving the track again.
    meta.clearedLove = true;
  }
  commit(track, meta, true);
}

void TrackMetadataStore::setNotes(const KavrelTrack& track, const QString& text) {
  TrackUserMetadata meta = metaFor(track);
  // Blank text becomes an empty note, which holdsNotes() and the note matching treat as none.
  meta.notes = text.trimmed();
  commit(track, meta, false);
}

namespace {

// The keys a track's durable entry is written under (see TrackMetadataStore::writeDurableEntry).
template <class Put>
void putDurable(const KavrelTrack& track, const TrackUserMetadata& meta, const Put& put);

}  // namespace

std::vector<StoredTrackEntries::Write> StoredTrackEntries::importCatalogRatings(
    const std::vector<std::pair<QString, int>>& ratings, const std::vector<KavrelTrack>& tracks,
    const CatalogRating& catalogRating) {
  std::vector<Write> writes;
  if (ratings.empty()) return writes;
  // The pointers refer into the caller's vector and are used only during this call. When two
  // tracks share an id, the later one is found.
  QHash<QString, const KavrelTrack*> byId;
  for (const KavrelTrack& track : tracks) byId.insert(track.id, &track);
  // Stores and records in one step, so the returned list matches what was done, in the same order.
  // The "this->" is needed because the lambda's own name hides the member function.
  const auto put = [&](const QString& key, const TrackUserMetadata& meta) {
    this->put(key, meta);
    writes.emplace_back(key, meta);
  };
  auto importUnderKey = [&](const QString& key, int stars) {
    // Starts from the entry already there, so its notes and play count survive; a rating above 0
    // makes the import leave the key alone.
    TrackUserMetadata meta = value(key);
    if (meta.rating > 0) return;
    meta.rating = stars;
    put(key, meta);
  };
  for (const auto& [key, stars0] : ratings) {
    // An imported pair always stands for at least one star: 0 becomes 1, and 9 becomes 5.
    const int stars = std::clamp(stars0, 1, 5);
    if (key.startsWith(QLatin1String("path:")) || key.startsWith(QLatin1String("song:"))) {
      importUnderKey(key, stars);
    } else if (const KavrelTrack* track = byId.value(key)) {
      TrackUserMetadata meta;
      // The present rating is searched under all keys of the track, then in the catalog. If the
      // catalog says 3 and the import says 5, nothing is written. When two pairs name the same
      // track, the first one wins, since the second finds its rating.
      if (auto stored = lookup(*track)) {
        meta = *stored;
      } else if (const int catalog = catalogRating(track->id); catalog >= 1) {
        meta.rating = std::min(catalog, 5);
      }
      if (meta.rating > 0) continue;
      meta.rating = stars;
      putDurable(*track, meta, put);
    } else {
      importUnderKey(QStringLiteral("id:") + key, stars);
    }
  }
  return writes;
}

void TrackMetadataStore::importCatalogRatings(const std::vector<std::pair<QString, int>>& ratings,
                                              const std::vector<KavrelTrack>& tracks) {
  // An import without writes leaves revision_ alone and saves nothing. One that did write is
  // saved, but changed() is not emitted.
  if (entries_.importCatalogRatings(ratings, tracks, catalogRating_).empty()) return;
  ++revision_;
  saveSoon();
}

StoredTrackEntries TrackMetadataStore::adoptImportedEntries(StoredTrackEntries entries,
                                                           const std::vector<StoredTrackEntries::Write>& writes) {
  // Nothing was imported, so the store keeps its own entries and the copy goes straight back.
  if (writes.empty()) return entries;
  // Replaces everything at once. A change made to the store after the copy was taken would be lost
  // here, which is why the copy has to be of the current revision.
  std::swap(entries_, entries);
  ++revision_;
  saveSoon();
  return entries;
}

namespace {

template <class Put>
void putDurable(const KavrelTrack& track, const TrackUserMetadata& meta, const Put& put) {
  // Has to write the same keys in the same order as TrackMetadataStore::writeDurableEntry(). If
  // the two drift apart, an entry made by a catalog import misses keys that a later edit updates,
  // or the reverse.
  const QString raw = fastRawPath(track);
  if (!raw.isEmpty()) {
    const QString fastKey = QStringLiteral("path:") + raw;
    put(fastKey, meta);
    put(raw, meta);
    const QString durable = durablePathKey(track.assetPath);
    if (!durable.isEmpty() && durable != fastKey) put(durable, meta);
  }
  const QString song = songKeyOf(track);
  if (!song.isEmpty()) put(song, meta);
  put(QStringLiteral("id:") + track.id, meta);
}

}  // namespace

namespace {

// The keys of a loved list: the elements of an array, or the keys of an object whose value is
// true or a number above 0.
QStringList lovedKeysOf(const nlohmann::ordered_json& value) {
  QStringList keys;
  // Elements that are not strings are taken by their JSON text, so the number 42 names the key
  // "42".
  if (value.is_array()) {
    for (const auto& element : value)
      keys << (element.is_string() ? qs(element.get<std::string>()) : qs(element.dump()));
  } else if (value.is_object()) {
    for (const auto& [key, flag] : value.items()) {
      // For {"a": true, "b": 0, "c": 2, "d": "yes"} the keys are "a" and "c": text and null never
      // switch a key on.
      const bool on = flag.is_boolean() ? flag.get<bool>() : flag.is_number() && flag.get<double>() > 0;
      if (on) keys << qs(key);
    }
  }
  return keys;
}

// "~" at the front of a path stands for HOME (when set and not empty).
QString expandHome(const QString& path) {
  const QString home = qEnvironmentVariable("HOME");
  if (path.startsWith(QLatin1Char('~')) && !home.isEmpty()) return home + path.mid(1);
  return path;
}

bool isPathLike(const QString& key) { return key.startsWith(QLatin1Char('/')) || key.startsWith(QLatin1String("~/")); }

}  // namespace

int TrackMetadataStore::importExternalRatingsJson(const std::vector<KavrelTrack>& tracks,
                                                  const std::optional<QString>& lovedPath,
                                                  const std::optional<QString>& ratingsPath) {
  // The keys are computed once for the whole library, so each imported key costs a few hash
  // look-ups. The pointers refer into the tracks argument and do not outlive the call.
  QHash<QString, const KavrelTrack*> byId, byPath, bySong;
  for (const KavrelTrack& track : tracks) {
    byId.insert(track.id, &track);
    if (!track.assetPath.trimmed().isEmpty()) byPath.insert(durablePathKey(track.assetPath), &track);
    bySong.insert(QStringLiteral("song:") + normalizeKeyPart(track.artist) + QLatin1Char('|') + normalizeKeyPart(track.title),
                  &track);
  }
  auto resolveKey = [&](const QString& key) -> const KavrelTrack* {
    // An exact id goes first, so an id that happens to look like a path or a prefixed key still
    // finds its track.
    if (const KavrelTrack* track = byId.value(key)) return track;
    if (key.startsWith(QLatin1String("path:"))) {
      const QString rest = key.mid(5);
      if (const KavrelTrack* track = byPath.value(durablePathKey(rest))) return track;
      // The second try goes without durablePathKey(): for "path:C:\Music\A.mp3" it asks for
      // "path:c:/music/a.mp3".
      return byPath.value(QStringLiteral("path:") + rest.toLower().replace(QLatin1Char('\\'), QLatin1Char('/')));
    }
    if (key.startsWith(QLatin1String("song:"))) return bySong.value(key.toLower());
    if (isPathLike(key)) return byPath.value(durablePathKey(expandHome(key)));
    return nullptr;
  };
  // Names the place for a key that matches no library track, so that its data can be found if the
  // track turns up later. The result can be empty, and both loops skip such a key.
  auto canonicalStorageKey = [&](const QString& key) -> QString {
    if (key.startsWith(QLatin1String("song:"))) {
      entries_.noteSongKeys();
      return key.toLower();
    }
    if (key.startsWith(QLatin1String("path:"))) return durablePathKey(key.mid(5));
    if (isPathLike(key)) return durablePathKey(expandHome(key));
    return QStringLiteral("id:") + key;
  };
  auto decodeFile = [](const QString& path) -> std::optional<nlohmann::ordered_json> {
    // A missing file is simply nothing to import. Any other trouble leaves by exception and ends
    // in the handler of the part that asked.
    if (!pathExists(path)) return std::nullopt;
    const QByteArray bytes = withLoneSurrogatesReplaced(readWholeFile(path));
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
  };

  int count = 0;
  // Ratings go before loves so that a love can remember the imported stars: a track with 3 in the
  // ratings file that is also in the loved file ends with rating 5 and lovedPrior 3.
  if (ratingsPath) {
    try {
      if (const std::optional<nlohmann::ordered_json> document = decodeFile(*ratingsPath); document && document->is_object()) {
        const auto nested = document->find("ratings");
        // Accepts both layouts, a table under "ratings" or the document itself as the table. The
        // reference points into the document, which stays alive for the loop.
        const nlohmann::ordered_json& table = nested != document->end() && nested->is_object() ? *nested : *document;
        for (const auto& [rawKey, value] : table.items()) {
          if (!value.is_number()) continue;
          // Clamped while still a double, because converting a number too large for int would be
          // undefined: 1e300 gives 5, 3.9 gives 3 and 0 gives 1.
          const int stars = static_cast<int>(std::clamp(std::trunc(value.get<double>()), 1.0, 5.0));
          const QString key = qs(rawKey);
          if (const KavrelTrack* track = resolveKey(key)) {
            TrackUserMetadata meta = metaFor(*track);
            // For a library track the imported stars replace an existing rating; only a cleared
            // one holds them off.
            if (meta.clearedRating) continue;
            meta.rating = stars;
            writeDurableEntry(*track, meta);
            if (stars == 5) ensureInPeakTimeThumpers(*track);
            // Counts imported keys, not tracks: a track named by both its id and its path adds
            // two.
            ++count;
            continue;
          }
          const QString storageKey = canonicalStorageKey(key);
          if (storageKey.isEmpty()) continue;
          TrackUserMetadata meta = entries_.value(storageKey);
          // A key without a track is treated more carefully: any rating already stored there
          // stays.
          if (meta.clearedRating || meta.rating > 0) continue;
          meta.rating = stars;
          putKey(storageKey, meta);
          ++count;
        }
      }
    } catch (...) {
      // The ratings end here; what was imported stays and the loved file follows.
    }
  }
  if (lovedPath) {
    try {
      if (const std::optional<nlohmann::ordered_json> document = decodeFile(*lovedPath)) {
        QStringList keys;
        if (document->is_object()) {
          const auto loved = document->find("loved");
          const auto entries = document->find("entries");
          // Looks for "loved", then "entries", and otherwise reads the object itself as the table
          // of flags.
          keys = lovedKeysOf(loved != document->end() ? *loved : entries != document->end() ? *entries : *document);
        } else {
          keys = lovedKeysOf(*document);
        }
        for (const QString& key : keys) {
          if (const KavrelTrack* track = resolveKey(key)) {
            TrackUserMetadata meta = metaFor(*track);
            // Loving a loved track again would store its 5 as lovedPrior and lose the rating to go
            // back to.
            if (meta.clearedLove || meta.favorite) continue;
            meta.lovedPrior = meta.rating;
            meta.favorite = true;
            meta.rating = 5;
            writeDurableEntry(*track, meta);
            ensureInPeakTimeThumpers(*track);
            ++count;
            continue;
          }
          const QString storageKey = canonicalStorageKey(key);
          if (storageKey.isEmpty()) continue;
          TrackUserMetadata meta = entries_.value(storageKey);
          if (meta.clearedLove) continue;
          meta.lovedPrior = meta.rating;
          meta.favorite = true;
          meta.rating = 5;
          putKey(storageKey, meta);
          ++count;
        }
      }
    } catch (...) {
      // The import ends here, keeping what was imported.
    }
  }
  // The whole import counts as one change, with one revision step, one save and one signal however
  // many keys it took. ratingChanged() is not emitted for the single tracks.
  if (count > 0) {
    ++revision_;
    saveSoon();
    emit changed();
  }
  return count;
}

// ---- AI-set decisions ----

bool TrackMetadataStore::matchesDoNotPlay(const QString& notes) {
  return !notes.isEmpty() && doNotPlayPattern().match(notes).hasMatch();
}

double TrackMetadataStore::aiPriorityScore(const TrackUserMetadata& meta, const QStringList& tokens) {
  // Far below anything the rest can give, whose lowest result is -12 for two stars, so a rejected
  // track sorts last whatever its notes match.
  if (meta.rating == 1 || matchesDoNotPlay(meta.notes)) return -1000;
  double score = 0;
  switch (meta.rating) {
    case 5: score = 24; break;
    case 4: score = 14; break;
    case 3: score = 2; break;
    case 2: score = -12; break;
    // Unrated tracks start at 0, between two and three stars; one star has already returned above.
    default: break;
  }
  if (meta.favorite) score += 6;
  if (!meta.notes.isEmpty() && !tokens.isEmpty()) {
    const QString lower = meta.notes.toLower();
    // The tokens must be lower case, as tokenizePrompt() makes them. They match inside words too,
    // and each counts once: five stars, loved, with one token in the notes gives 24 + 6 + 18 = 48.
    for (const QString& token : tokens)
      if (lower.contains(token)) score += 18;
  }
  return score;
}

QStringList TrackMetadataStore::tokenizePrompt(const QString& prompt) {
  // Needs only words of three letters or more, since shorter ones fall to the length test.
  static const QSet<QString> stopWords{
      QStringLiteral("the"),   QStringLiteral("and"),   QStringLiteral("for"),    QStringLiteral("with"),
      QStringLiteral("set"),   QStringLiteral("mix"),   QStringLiteral("music"),  QStringLiteral("songs"),
      QStringLiteral("tracks"), QStringLiteral("play"), QStringLiteral("build"),  QStringLiteral("from"),
      QStringLiteral("into"),  QStringLiteral("that"),  QStringLiteral("this")};
  static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
  const QString text = prompt.trimmed().toLower();
  QStringList tokens;
  if (text.isEmpty()) return tokens;
  // "Build a deep-house set for 2am" gives "deep", "house" and "2am": "build", "set" and "for" are
  // stop words and "a" is too short. A repeated word is kept once, so it cannot score twice.
  for (const QString& piece : text.split(separators, Qt::SkipEmptyParts))
    if (piece.size() >= 3 && !stopWords.contains(piece) && !tokens.contains(piece)) tokens << piece;
  return tokens;
}

// ---- catalog ratings ----

ojson TrackMetadataStore::exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks) const {
  RatingMap out;
  exportDurableCatalogRatings(tracks, out);
  return out.toJson();
}

void TrackMetadataStore::exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks, RatingMap& out) const {
  entries_.exportDurableCatalogRatings(tracks, catalogRating_, out);
}

// ---- persistence ----

ojson TrackMetadataStore::buildPayload() const {
  ojson stored = ojson::object();
  // Walks keyOrder() rather than the hash, whose order is arbitrary, so that the file keeps a
  // stable order from save to save.
  for (const QString& key : entries_.keyOrder()) stored[utf8(key)] = entries_.value(key).toJson();
  ojson errors = ojson::object();
  for (const QString& key : unreadableOrder_) errors[utf8(key)] = utf8(unreadableTrackErrors_.value(key));
  // load() finds the lists by name and does not read the version number.
  return ojson{{"schemaVersion", 3},
               {"tracks", std::move(stored)},
               {"excludedFolders", textArray(excludedFolders_)},
               {"ownArtistAliases", textArray(ownArtistAliasOrder_)},
               {"peakTimeThumpersOrder", textArray(peakTimeThumpersOrder_)},
               {"recentThumpersOpeners", textArray(recentThumpersOpeners_)},
               {"unreadableTrackErrors", std::move(errors)}};
}

void TrackMetadataStore::saveSoon() {
  if (storagePath_.isEmpty()) return;
  // Starting a running timer begins its interval again, so a burst of edits ends in a single
  // write.
  saveTimer_.start();
}

void TrackMetadataStore::startWrite() {
  // Returns without a signal; the changed data simply stays in memory.
  if (storagePath_.isEmpty() || (writeRefused_ && writeRefused_())) return;
  // One write in flight: a save that comes due meanwhile is written right after it, with the
  // data of that moment.
  if (running_) {
    writeAgain_ = true;
    return;
  }
  if (unreadFile_) {
    noteWrite(unreadFileReason());
    emit saved(false);
    return;
  }
  if (setAsideBeforeWrite_) {
    try {
      // The flag is dropped only after the move succeeded, so a failed attempt is made again at
      // the next write and the old content is never overwritten before it has a new name.
      setAsidePath_ = setFileAsideStamped(storagePath_);
      setAsideBeforeWrite_ = false;
    } catch (const std::exception& e) {
      // The unreadable file stays; no write over it.
      noteWrite(QStringLiteral("the unreadable file could not be set aside (%1)").arg(saveFailureReason(e)));
      emit saved(false);
      return;
    }
  }
  // The document is built here and then owned by the task along with a copy of the path. The
  // worker therefore touches no member of the store, which may go on changing or even be destroyed
  // meanwhile.
  auto payload = std::make_shared<ojson>(buildPayload());
  running_ = startUiWorker<QString>([payload, path = storagePath_]() -> QString {
    // The outcome travels as text, empty for success, so no exception has to cross from the worker
    // to the watcher.
    try {
      writeTextAtomic(path, QByteArray::fromStdString(payload->dump()));
      return {};
    } catch (const std::exception& e) {
      return saveFailureReason(e);
    } catch (...) {
      return QStringLiteral("unknown error");
    }
  });
  // Lets the finished slot tell whether its write is still the one being waited for; flush()
  // raises the number once it has taken the result itself.
  const quint64 generation = ++writeGeneration_;
  auto* watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, generation] {
    const QString failure = watcher->future().result();
    watcher->deleteLater();
    if (generation == writeGeneration_) writeEnded(failure);
  });
  // Set after the connection, so that a write that ends at once is still reported.
  watcher->setFuture(*running_);
}

QString TrackMetadataStore::unreadFileReason() const {
  // May be called only while unreadFile_ holds a reason, which both callers test first.
  return QStringLiteral("it could not be read (%1), and nothing is saved over it in this run").arg(*unreadFile_);
}

void TrackMetadataStore::noteWrite(const QString& failure) {
  if (failure.isEmpty()) {
    // Dropping the old failure also ends the retry, since flush() and writeDue() take a kept
    // failure as work still to do.
    lastSaveFailure_.reset();
    return;
  }
  lastSaveFailure_ = failure;
  emit saveFailed(storagePath_, failure);
}

void TrackMetadataStore::writeEnded(const QString& failure) {
  // Must come before startWrite() below, which would otherwise see a write still running and
  // merely set writeAgain_ again.
  running_.reset();
  noteWrite(failure);
  emit saved(failure.isEmpty());
  if (writeAgain_) {
    writeAgain_ = false;
    startWrite();
  }
}

bool TrackMetadataStore::flush(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Noted before the next lines clear both signs of pending work, which are cleared so the same
  // change is not written a second time by the timer.
  bool due = saveTimer_.isActive() || writeAgain_;
  saveTimer_.stop();
  writeAgain_ = false;
  if (running_) {
    // The running write is waited for before another starts, so two writes never work on the file
    // at the same time.
    if (!waitForFuture(*running_, deadline)) return false;
    // The watcher's finished slot may still be waiting in the event queue. With the number raised
    // it skips writeEnded(), which would report this result again.
    ++writeGeneration_;  // its report is no longer wanted
    const QString failure = running_->result();
    running_.reset();
    noteWrite(failure);
  }
  // A write that failed is tried once more.
  due = due || lastSaveFailure_.has_value();
  // With nothing due, no file, or writing refused, there is nothing for this call to do.
  if (!due || storagePath_.isEmpty() || (writeRefused_ && writeRefused_())) return true;
  if (unreadFile_) {
    noteWrite(unreadFileReason());
    return false;
  }
  try {
    if (setAsideBeforeWrite_) {
      setAsidePath_ = setFileAsideStamped(storagePath_);
      setAsideBeforeWrite_ = false;
    }
    // Written on the calling thread, so the result is known on return. A failure is announced
    // through saveFailed(), but saved() is not emitted from here.
    writeTextAtomic(storagePath_, QByteArray::fromStdString(buildPayload().dump()));
    noteWrite({});
    return true;
  } catch (const std::exception& e) {
    noteWrite(saveFailureReason(e));
    return false;
  }
}

}  // namespace kavrel::app
