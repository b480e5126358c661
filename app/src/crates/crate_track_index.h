#pragma once
// What the crate service reads of every track of a list, kept between calls: each position's id,
// durable key and their hashes, the positions under each id and key, and the smart crate matches.
// A position is worked out again only when its record is another one (its cached facts differ),
// so the answers always equal those of a fresh pass. UI thread only.

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "library/kavrel_track.h"
#include "library/view/search_dsl.h"

namespace kavrel::app {

struct CachedTrackMeta;
class TrackMetadataStore;

class CrateTrackIndex {
 public:
  // Brings every position up to `tracks`.
  void refresh(const std::vector<KavrelTrack>& tracks);

  std::size_t size() const { return ids_.size(); }
  // Grows whenever a refresh changed a position or the length.
  std::uint64_t epoch() const { return epoch_; }
  const QString& id(std::size_t i) const { return ids_[i]; }
  const QString& key(std::size_t i) const { return keys_[i]; }
  const CachedTrackMeta& meta(std::size_t i) const { return *metas_[i]; }
  std::uint32_t idHash(std::size_t i) const { return idHashes_[i]; }
  std::uint32_t keyHash(std::size_t i) const { return keyHashes_[i]; }

  // The hash kept per position for a text.
  static std::uint32_t hashOf(const QString& text);

  // A position of each id or key, and after each position the next one of the same text (-1 at
  // the end of a chain; chains are in no particular order).
  struct Positions {
    QHash<QString, int> head;
    std::vector<int> next;
  };
  const Positions& idPositions();
  const Positions& keyPositions();
  // One byte per position: whether another position holds the same id.
  const std::vector<char>& sharesId();

  // One byte per position of the list last refreshed (passed again as `tracks`): whether the
  // track matches the smart crate query `text` (trimmed and lower-cased). Worked out again for
  // the positions changed since, or for all after a change of the store.
  const std::vector<char>& smartMatches(const QString& text, const std::vector<KavrelTrack>& tracks,
                                        const KeyCompatibility& compatible, const TrackMetadataStore& store);
  // Forgets the matches of every query not in `keep`.
  void keepSmartMatches(const QStringList& keep);

 private:
  struct SmartMatches {
    SearchQuery query{QString()};
    const TrackMetadataStore* store = nullptr;
    std::int64_t storeRevision = -1;
    std::uint64_t epoch = 0;
    std::vector<char> matched;
  };
  void buildPositions(Positions& out, const std::vector<QString>& texts);

  std::vector<std::shared_ptr<const CachedTrackMeta>> metas_;
  std::vector<QString> ids_;
  std::vector<QString> keys_;
  std::vector<std::uint32_t> idHashes_;
  std::vector<std::uint32_t> keyHashes_;
  // The epoch in which each position was last worked out; the epoch grows with every refresh
  // that changed a position.
  std::vector<std::uint64_t> stamps_;
  std::uint64_t epoch_ = 1;
  Positions idPositions_;
  Positions keyPositions_;
  std::uint64_t idPositionsEpoch_ = 0;
  std::uint64_t keyPositionsEpoch_ = 0;
  std::vector<char> sharesId_;
  std::uint64_t sharesIdEpoch_ = 0;
  std::map<QString, SmartMatches> smart_;
};

// A set of 32-bit hashes with false positives (about 1.5 % at a thousand entries): a position
// whose hash is not in it is surely not wanted, so the exact look-up runs for few positions.
class HashFilter {
 public:
  HashFilter() : bits_(kWords, 0) {}
  void insert(std::uint32_t hash) { bits_[(hash >> 6) & (kWords - 1)] |= std::uint64_t(1) << (hash & 63); }
  bool mayContain(std::uint32_t hash) const { return (bits_[(hash >> 6) & (kWords - 1)] >> (hash & 63)) & 1; }

 private:
  static constexpr std::size_t kWords = 1024;
  std::vector<std::uint64_t> bits_;
};

}  // namespace kavrel::app
