#pragma once
// What the library view reads of the DJ's own data about its tracks (star rating, notes, play
// count, the loved flag): on the UI thread straight from the track metadata store, on the view's
// worker from a copy taken when its computation was asked for.

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "library/catalog/track_metadata_store.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class TrackUserFacts {
 public:
  virtual ~TrackUserFacts() = default;
  virtual TrackUserMetadata metaFor(const KavrelTrack& track) const = 0;
  virtual int ratingFor(const KavrelTrack& track) const = 0;
  virtual bool isFavorite(const KavrelTrack& track) const = 0;
  // The entry stored for the track, none when there is none.
  virtual std::optional<TrackUserMetadata> storedFor(const KavrelTrack& track) const = 0;
  // Whether a stored entry holds notes: without one, no track has notes.
  virtual bool holdsNotes() const = 0;
  // The store's change counter the answers belong to.
  virtual qint64 revision() const = 0;
  // The notes and the play count are the stored entry's alone (without one, none and 0): they
  // never ask for the catalog's rating as metaFor does.
  QString noteFor(const KavrelTrack& track) const {
    const auto stored = storedFor(track);
    return stored ? stored->notes : QString();
  }
  int playCountFor(const KavrelTrack& track) const {
    const auto stored = storedFor(track);
    return stored ? stored->playCount : 0;
  }
};

// The store itself: UI thread only, like the store.
class StoreUserFacts final : public TrackUserFacts {
 public:
  explicit StoreUserFacts(const TrackMetadataStore& store) : store_(store) {}
  TrackUserMetadata metaFor(const KavrelTrack& track) const override { return store_.metaFor(track); }
  int ratingFor(const KavrelTrack& track) const override { return store_.ratingFor(track); }
  bool isFavorite(const KavrelTrack& track) const override { return store_.isFavorite(track); }
  std::optional<TrackUserMetadata> storedFor(const KavrelTrack& track) const override { return store_.lookupStored(track); }
  bool holdsNotes() const override { return store_.storedEntries().holdsNotes(); }
  qint64 revision() const override { return store_.revision(); }

 private:
  const TrackMetadataStore& store_;
};

// The catalog's star ratings by key, copied for readers on any thread. The copy of the list is
// cheap; the look-up table is made on the first look-up, on the thread that asks.
class CatalogStarsCopy {
 public:
  explicit CatalogStarsCopy(std::vector<std::pair<QString, int>> ratings) : ratings_(std::move(ratings)) {}
  // The stars under `key`, 0 when none.
  int starsFor(const QString& key) const;

 private:
  std::vector<std::pair<QString, int>> ratings_;
  mutable std::once_flag indexed_;
  mutable QHash<QString, int> byKey_;
};

// A copy of the store's entries (its containers shared until the store changes them) and of the
// catalog's ratings: answers as the store answered at `revision`, on any thread.
class CopiedUserFacts final : public TrackUserFacts {
 public:
  CopiedUserFacts(StoredTrackEntries entries, std::shared_ptr<const CatalogStarsCopy> catalog, qint64 revision)
      : entries_(std::move(entries)), catalog_(std::move(catalog)), revision_(revision) {}
  TrackUserMetadata metaFor(const KavrelTrack& track) const override;
  int ratingFor(const KavrelTrack& track) const override;
  bool isFavorite(const KavrelTrack& track) const override;
  std::optional<TrackUserMetadata> storedFor(const KavrelTrack& track) const override { return entries_.lookup(track); }
  bool holdsNotes() const override { return entries_.holdsNotes(); }
  qint64 revision() const override { return revision_; }

 private:
  int catalogStars(const KavrelTrack& track) const { return catalog_ ? catalog_->starsFor(track.id) : 0; }

  StoredTrackEntries entries_;
  std::shared_ptr<const CatalogStarsCopy> catalog_;
  qint64 revision_ = 0;
};

}  // namespace kavrel::app
