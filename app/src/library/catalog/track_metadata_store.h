#pragma once
// What the DJ says about each track apart from the track record: star rating, notes, play count
// and the loved flag, stored under several durable keys (id, file path, song identity) so an
// entry survives a re-import, a moved or re-cased path or a second copy of the song. Also the
// discovery and set-planning lists. Persisted to "track_metadata.json" in the hidden per-user folder; UI thread only.

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/kavrel_track.h"

namespace kavrel::app {

class RatingMap;

struct TrackUserMetadata {
  int rating = 0;
  QString notes;
  int playCount = 0;
  bool favorite = false;
  std::optional<int> lovedPrior;
  bool clearedRating = false;
  bool clearedLove = false;

  // Throws TrackFormatError for a value of the wrong type under one of the keys.
  static TrackUserMetadata fromJson(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJson() const;
  bool operator==(const TrackUserMetadata&) const = default;
};

// The stored entries under their keys, in storage order, with the look-up indexes over them. A
// copy costs a few reference counts (the containers are shared until one side changes), so a
// save can take one on the UI thread and read it on a worker while the store goes on changing.
class StoredTrackEntries {
 public:
  // The star rating of a track id in the library catalog (0 when none).
  using CatalogRating = std::function<int(const QString& trackId)>;

  bool isEmpty() const { return byKey_.isEmpty(); }
  // Whether an entry holds notes.
  bool holdsNotes() const;
  bool contains(const QString& key) const { return byKey_.contains(key); }
  // The entry under `key`; a default one when none.
  TrackUserMetadata value(const QString& key) const { return byKey_.value(key); }
  std::optional<TrackUserMetadata> entry(const QString& key) const;
  const QStringList& keyOrder() const { return keyOrder_; }

  // Stores `meta` under `key` (appended to the order when new) and indexes it.
  void put(const QString& key, const TrackUserMetadata& meta);
  // Song keys were stored under another name: song look-ups stay on.
  void noteSongKeys() { hasSongKeys_ = true; }
  // The entry of a track: under its raw path, else its id, else its song identity.
  std::optional<TrackUserMetadata> lookup(const KavrelTrack& track) const;

  // The durable ratings of the catalog document for `tracks`, set over the ratings already in
  // `out`: the stored "path:" and "song:" ratings, then each track's effective rating (stored,
  // else `catalogRating`) under its id, raw path and song keys; a rating the DJ cleared stays
  // out.
  void exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks, const CatalogRating& catalogRating,
                                   RatingMap& out) const;

  // One write of an import: the entry stored under a key.
  using Write = std::pair<QString, TrackUserMetadata>;
  // Imports catalog ratings here as TrackMetadataStore::importCatalogRatings does, and answers the
  // writes it made in order (a copy run in a worker tells the store what to write).
  std::vector<Write> importCatalogRatings(const std::vector<std::pair<QString, int>>& ratings,
                                          const std::vector<KavrelTrack>& tracks, const CatalogRating& catalogRating);

 private:
  QHash<QString, TrackUserMetadata> byKey_;
  QStringList keyOrder_;
  QHash<QString, TrackUserMetadata> idIndex_;
  QHash<QString, TrackUserMetadata> pathIndex_;
  QHash<QString, TrackUserMetadata> songIndex_;
  QSet<QString> songTitles_;
  bool hasSongKeys_ = false;
};

// The answers of the store's look-ups from the entry stored for a track (none when it has none)
// and the catalog's star rating of the track's id (`catalogStars()`, asked only when the entry
// does not decide): the DJ's data with the catalog rating where the store holds no rating; a
// rating the DJ cleared stays 0.
template <class CatalogStars>
TrackUserMetadata userMetadataFrom(const std::optional<TrackUserMetadata>& stored, CatalogStars&& catalogStars) {
  if (stored) return *stored;
  TrackUserMetadata meta;
  if (const int catalog = catalogStars(); catalog >= 1) meta.rating = catalog < 5 ? catalog : 5;
  return meta;
}
template <class CatalogStars>
int userRatingFrom(const std::optional<TrackUserMetadata>& stored, CatalogStars&& catalogStars) {
  if (stored && stored->clearedRating && stored->rating == 0) return 0;
  if (stored && stored->rating > 0) return stored->rating;
  return catalogStars();
}
// A love the DJ removed is stored with the flag off.
inline bool userFavoriteFrom(const std::optional<TrackUserMetadata>& stored) { return stored && stored->favorite; }

class TrackMetadataStore final : public QObject {
  Q_OBJECT
 public:
  // The controller's star rating of a track id (0 when none).
  using CatalogRating = StoredTrackEntries::CatalogRating;

  // The store of `owner` (a child object of it), made and loaded on first use.
  static TrackMetadataStore& of(QObject& owner, bool smokeMode, CatalogRating catalogRating);
  // The same with the file given (empty keeps the store in memory).
  static TrackMetadataStore& of(QObject& owner, const QString& storagePath, CatalogRating catalogRating);

  // "<HOME or USERPROFILE>/.kavreldj/track_metadata.json", the folder made when missing; empty in
  // smoke mode, without a home folder or when the folder cannot be made.
  static QString resolveStoragePath(bool smokeMode);

  // Loads `storagePath` at once (an empty path keeps the store in memory only).
  TrackMetadataStore(QString storagePath, CatalogRating catalogRating, QObject* parent = nullptr);
  ~TrackMetadataStore() override;

  // ---- look-ups ----
  TrackUserMetadata metaFor(const KavrelTrack& track) const;
  int ratingFor(const KavrelTrack& track) const;
  bool isFavorite(const KavrelTrack& track) const;
  QString noteFor(const KavrelTrack& track) const { return metaFor(track).notes; }
  int playCountFor(const KavrelTrack& track) const { return metaFor(track).playCount; }
  bool isExcludedFromAiSets(const KavrelTrack& track) const;
  std::optional<TrackUserMetadata> lookupStored(const KavrelTrack& track) const;

  // ---- changes ----
  void recordPlay(const KavrelTrack& track);
  void setRating(const KavrelTrack& track, int stars);
  void toggleFavorite(const KavrelTrack& track);
  void setNotes(const KavrelTrack& track, const QString& text);
  // Adds a folder (trimmed; blank does nothing) to the folders music discovery skips, unless the
  // same text is there already; saves and notifies when it was added.
  void addExcludedFolder(const QString& folder);

  // Copies catalog ratings (key and stars) into the store where it holds no rating yet: "path:"
  // and "song:" keys as they are, a library track's id under all its durable keys, any other key
  // under "id:" and the key.
  void importCatalogRatings(const std::vector<std::pair<QString, int>>& ratings, const std::vector<KavrelTrack>& tracks);
  // Takes over the entries of a copy of storedEntries() taken at this revision on which an import
  // made `writes`: the same entries that import would have left here. Hands back the entries
  // replaced (to be freed wherever the caller likes).
  StoredTrackEntries adoptImportedEntries(StoredTrackEntries entries, const std::vector<StoredTrackEntries::Write>& writes);
  // The catalog rating lookup the store falls back to.
  const CatalogRating& catalogRating() const { return catalogRating_; }

  // Imports a ratings file and a loved file of another program (either may be none or missing):
  // keys naming a library track (its id, a "path:" or "song:" key, or a path starting "/" or
  // "~/") are written under all the track's durable keys; other keys are stored under their
  // canonical key. A rating the DJ cleared, or a love the DJ removed, is left alone. Answers the
  // number of ratings plus loves imported; a file that cannot be read or decoded ends its part
  // of the import, keeping what was imported before.
  int importExternalRatingsJson(const std::vector<KavrelTrack>& tracks, const std::optional<QString>& lovedPath,
                                const std::optional<QString>& ratingsPath);

  // ---- AI-set decisions ----
  static bool matchesDoNotPlay(const QString& notes);
  static double aiPriorityScore(const TrackUserMetadata& meta, const QStringList& tokens);
  static QStringList tokenizePrompt(const QString& prompt);

  // ---- catalog document ----
  // The "ratings" of the catalog document for `tracks`: an object of key to stars, in the order
  // the keys were first added.
  nlohmann::ordered_json exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks) const;
  // The same, set over the ratings already in `out`.
  void exportDurableCatalogRatings(const std::vector<KavrelTrack>& tracks, RatingMap& out) const;

  // ---- lists ----
  QStringList excludedFolders() const { return excludedFolders_; }
  QSet<QString> ownArtistAliases() const { return ownArtistAliases_; }
  QStringList peakTimeThumpersOrder() const { return peakTimeThumpersOrder_; }
  QStringList recentThumpersOpeners() const { return recentThumpersOpeners_; }
  QHash<QString, QString> unreadableTrackErrors() const { return unreadableTrackErrors_; }
  // Lists the track (a blank id does nothing) with the error of its last failed analysis, or
  // takes it off the list; each change is saved with the debounced save.
  void setUnreadableTrackError(const QString& trackId, const QString& error);
  void clearUnreadableTrackError(const QString& trackId);

  // Change counter of the stored data.
  qint64 revision() const { return revision_; }
  // Every stored key in storage order, and one entry.
  QStringList storedKeys() const { return entries_.keyOrder(); }
  std::optional<TrackUserMetadata> storedEntry(const QString& key) const { return entries_.entry(key); }
  // A copy of the stored entries that another thread may read.
  StoredTrackEntries storedEntries() const { return entries_; }

  // ---- persistence ----
  QString storagePath() const { return storagePath_; }
  // The file document.
  nlohmann::ordered_json buildPayload() const;
  // Where an unreadable file was set aside before the first write (empty when none was).
  QString setAsidePath() const { return setAsidePath_; }
  // Writes a pending debounced save now (or the data again when the last write failed) and waits,
  // at most `limit`, for the writes to end. True when everything reached the file.
  bool flush(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the file may not be written in this run (asked before each write: the library's lock
  // is another process's); while it answers true nothing is written or set aside, and the values
  // stay in memory.
  void setWriteRefused(std::function<bool()> refused) { writeRefused_ = std::move(refused); }
  // A write is running, due or to be tried again (what flush() would wait for).
  bool writeDue() const { return running_.has_value() || saveTimer_.isActive() || writeAgain_ || lastSaveFailure_.has_value(); }
  // Why the last write failed, while no later write has succeeded.
  const std::optional<QString>& lastSaveFailure() const { return lastSaveFailure_; }

 signals:
  void changed();
  // A rating change the decks holding the track mirror.
  void ratingChanged(const QString& trackId, int rating);
  // One file write ended.
  void saved(bool ok);
  // A write failed (emitted before saved(false)); the data stays in memory.
  void saveFailed(const QString& path, const QString& reason);

 private:
  void load();
  void putKey(const QString& key, const TrackUserMetadata& meta);
  void writeDurableEntry(const KavrelTrack& track, const TrackUserMetadata& meta);
  void ensureInPeakTimeThumpers(const KavrelTrack& track);
  void commit(const KavrelTrack& track, const TrackUserMetadata& meta, bool mirrorRating);
  void saveSoon();
  void startWrite();
  void writeEnded(const QString& failure);
  // Notes the end of a write: empty `failure` for success.
  void noteWrite(const QString& failure);

  QString storagePath_;
  CatalogRating catalogRating_;

  StoredTrackEntries entries_;
  qint64 revision_ = 0;

  QStringList excludedFolders_;
  QSet<QString> ownArtistAliases_;
  QStringList ownArtistAliasOrder_;
  QStringList peakTimeThumpersOrder_;
  QStringList recentThumpersOpeners_;
  QHash<QString, QString> unreadableTrackErrors_;
  QStringList unreadableOrder_;


  QTimer saveTimer_;
  // A running write; it answers why it failed (empty when it succeeded).
  std::optional<QFuture<QString>> running_;
  std::optional<QString> lastSaveFailure_;
  std::function<bool()> writeRefused_;
  bool writeAgain_ = false;
  quint64 writeGeneration_ = 0;
  // The file on disk could not be read whole: it is set aside before the first write.
  bool setAsideBeforeWrite_ = false;
  // The file could not be read (it is no regular file, or the read failed), and why: it is left
  // as it is and no write replaces it in this run.
  std::optional<QString> unreadFile_;
  QString unreadFileReason() const;
  QString setAsidePath_;
};

}  // namespace kavrel::app
