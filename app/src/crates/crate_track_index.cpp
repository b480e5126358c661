#include "crates/crate_track_index.h"

#include <QStringList>

#include "crates/crate_curator_service.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"

namespace kavrel::app {

std::uint32_t CrateTrackIndex::hashOf(const QString& text) { return std::uint32_t(qHash(text, 0)); }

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
  bool changed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const KavrelTrack& track = tracks[i];
    std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
    // A record's fields never change once its facts are read, and the facts kept here cannot be
    // freed and their address reused: the same facts mean the same record.
    if (meta == metas_[i]) continue;
    if (!changed) {
      changed = true;
      ++epoch_;
    }
    keys_[i] = CrateCuratorService::durableTrackKey(track, *meta);
    keyHashes_[i] = hashOf(keys_[i]);
    ids_[i] = track.id;
    idHashes_[i] = hashOf(track.id);
    metas_[i] = std::move(meta);
    stamps_[i] = epoch_;
  }
}

void CrateTrackIndex::buildPositions(Positions& out, const std::vector<QString>& texts) {
  const int n = int(texts.size());
  out.head.clear();
  out.head.reserve(n);
  out.next.assign(std::size_t(n), -1);
  // Walked from the end: each text's chain runs from its first position onwards.
  for (int t = n - 1; t >= 0; --t) {
    auto it = out.head.find(texts[std::size_t(t)]);
    if (it == out.head.end()) {
      out.head.insert(texts[std::size_t(t)], t);
    } else {
      out.next[std::size_t(t)] = *it;
      *it = t;
    }
  }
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

void CrateTrackIndex::keepSmartMatches(const QStringList& keep) {
  std::erase_if(smart_, [&](const auto& entry) { return !keep.contains(entry.first); });
}

}  // namespace kavrel::app
