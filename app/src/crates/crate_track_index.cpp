/*
 * Keeps facts about each position of a track list in step with that list, so an unchanged record
 * costs little more than a pointer comparison. refresh reworks the records whose cached facts
 * differ and stamps them with a raised epoch_. Look-ups by id and key are built on demand and
 * carry the epoch they belong to, and smart matches rework just the positions stamped since their
 * last run. refresh must come first whenever the list changes, and smartMatches needs the list it
 * was last given.
 */
#include "crates/crate_track_index.h"

#include <QStringList>

#include "crates/crate_curator_service.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"

namespace kavrel::app {

std::uint32_t CrateTrackIndex::hashOf(const QString& text) { return std::uint32_t(qHash(text, 0)); }

namespace {

// Needs the text the position was linked under, so it runs before ids_ or keys_ is overwritten. In
// the chain 2, 5, 7, removing 5 makes 2 point to 7.
void unlinkPosition(CrateTrackIndex::Positions& positions, const QString& text, int i) {
  const auto it = positions.head.find(text);
  if (it == positions.head.end()) return;
  std::vector<int>& next = positions.next;
  if (*it == i) {
    if (next[std::size_t(i)] < 0)
      positions.head.erase(it);
    else
      *it = next[std::size_t(i)];
  } else {
    int t = *it;
    while (next[std::size_t(t)] >= 0 && next[std::size_t(t)] != i) t = next[std::size_t(t)];
    if (next[std::size_t(t)] == i) next[std::size_t(t)] = next[std::size_t(i)];
  }
  next[std::size_t(i)] = -1;
}

void linkPosition(CrateTrackIndex::Positions& positions, const QString& text, int i) {
  const auto it = positions.head.find(text);
  if (it == positions.head.end()) {
    positions.head.insert(text, i);
    positions.next[std::size_t(i)] = -1;
  } else {
    // Goes in at the head without walking the chain, which is why patched chains lose their order.
    positions.next[std::size_t(i)] = *it;
    *it = i;
  }
}

}  // namespace

void CrateTrackIndex::refresh(const std::vector<KavrelTrack>& tracks) {
  const std::size_t n = tracks.size();
  if (n != ids_.size()) {
    // Shorter: the positions past the end go. Longer: the new ones are worked out below.
    metas_.resize(n);
    ids_.resize(n);
    keys_.resize(n);
    idHashes_.resize(n);
    keyHashes_.resize(n);
    stamps_.resize(n, 0);
    ++epoch_;
  }
  // Positions made for the current epoch follow a few replaced records; many replaced records
  // or another length build them anew when next asked for.
  bool idsLive = idPositionsEpoch_ == epoch_;
  // A changed length has just raised epoch_, so both flags are false then and the patching below
  // does not touch a next vector of the old length.
  bool keysLive = keyPositionsEpoch_ == epoch_;
  std::size_t changes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const KavrelTrack& track = tracks[i];
    // A record's fields never change once its facts are read, and the facts kept here cannot be
    // freed and their address reused: the same facts mean the same record. (Compared without
    // taking a share of them: most records are unchanged.)
    if (const CachedTrackMeta* seen = track.metaSlot.peek(); seen && seen == metas_[i].get()) continue;
    std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
    if (meta == metas_[i]) continue;
    // Raised once, before the first stamp is written, so the changed positions carry an epoch
    // newer than any earlier match run.
    if (changes++ == 0) ++epoch_;
    // For 100 tracks patching stops at the 27th change. The half-patched chains keep their old
    // epoch, so the next request rebuilds them.
    if (changes > n / 4 + 1) idsLive = keysLive = false;
    QString key = CrateCuratorService::durableTrackKey(track, *meta);
    if (idsLive && ids_[i] != track.id) {
      unlinkPosition(idPositions_, ids_[i], int(i));
      linkPosition(idPositions_, track.id, int(i));
    }
    if (keysLive && keys_[i] != key) {
      unlinkPosition(keyPositions_, keys_[i], int(i));
      linkPosition(keyPositions_, key, int(i));
    }
    keys_[i] = std::move(key);
    keyHashes_[i] = hashOf(keys_[i]);
    ids_[i] = track.id;
    idHashes_[i] = hashOf(track.id);
    metas_[i] = std::move(meta);
    stamps_[i] = epoch_;
  }
  if (changes > 0) {
    // Marks the patched look-up as current; otherwise idPositions would rebuild it.
    if (idsLive) idPositionsEpoch_ = epoch_;
    if (keysLive) keyPositionsEpoch_ = epoch_;
  }
}

void CrateTrackIndex::buildPositions(Positions& out, const std::vector<QString>& texts) {
  const int n = int(texts.size());
  out.head.clear();
  out.head.reserve(n);
  out.next.assign(std::size_t(n), -1);
  // Runs backwards because linkPosition inserts at the head, so a fresh chain starts at its lowest
  // position.
  for (int t = n - 1; t >= 0; --t) linkPosition(out, texts[std::size_t(t)], t);
}

const CrateTrackIndex::Positions& CrateTrackIndex::idPositions() {
  if (idPositionsEpoch_ != epoch_) {
    buildPositions(idPositions_, ids_);
    idPositionsEpoch_ = epoch_;
  }
  return idPositions_;
}

const CrateTrackIndex::Positions& CrateTrackIndex::keyPositions() {
  if (keyPositionsEpoch_ != epoch_) {
    buildPositions(keyPositions_, keys_);
    keyPositionsEpoch_ = epoch_;
  }
  return keyPositions_;
}

const std::vector<char>& CrateTrackIndex::sharesId() {
  if (sharesIdEpoch_ != epoch_) {
    const Positions& byId = idPositions();
    sharesId_.assign(size(), 0);
    for (const int first : byId.head) {
      // A chain of one means the id is unique, so its byte stays 0.
      if (byId.next[std::size_t(first)] < 0) continue;
      for (int t = first; t >= 0; t = byId.next[std::size_t(t)]) sharesId_[std::size_t(t)] = 1;
    }
    sharesIdEpoch_ = epoch_;
  }
  return sharesId_;
}

const std::vector<char>& CrateTrackIndex::smartMatches(const QString& text, const std::vector<KavrelTrack>& tracks,
                                                       const KeyCompatibility& compatible,
                                                       const TrackMetadataStore& store) {
  auto [it, made] = smart_.try_emplace(text);
  SmartMatches& entry = it->second;
  if (made) entry.query = SearchQuery(text);
  const std::size_t n = size();
  // A new entry has no store and no matches, so its first run covers the whole list. Another
  // store, revision or length does the same.
  const bool all = entry.store != &store || entry.storeRevision != store.revision() || entry.matched.size() != n;
  if (!all && entry.epoch == epoch_) return entry.matched;
  entry.matched.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    if (all || stamps_[i] > entry.epoch) entry.matched[i] = entry.query.matches(tracks[i], *metas_[i], compatible, store);
  entry.store = &store;
  entry.storeRevision = store.revision();
  entry.epoch = epoch_;
  return entry.matched;
}

// References that smartMatches returned for a dropped query become invalid; those for kept queries
// stay valid, as map nodes don't move.
void CrateTrackIndex::keepSmartMatches(const QStringList& keep) {
  std::erase_if(smart_, [&](const auto& entry) { return !keep.contains(entry.first); });
}

}  // namespace kavrel::app
