// The AI set scope of the crate service: which crates, saved playlists and smart crates the set
// planner and the auto-DJ draw their candidates from.
#include <QSet>

#include <algorithm>

#include "crates/crate_curator_service.h"
#include "crates/crate_track_index.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/search_dsl.h"

namespace kavrel::app {

namespace {

// A scope id is one of these prefixes followed by the entry's own id, so "crate:abc" is crate
// "abc" once `mid(6)` has cut the prefix. The same strings build the options and take the ids
// apart again, and `setAiSetScopes` and `toggleAiSetScope` hand scope ids to `_bump` with persist
// on, so changing a prefix would orphan ids already chosen.
const QString kCratePrefix = QStringLiteral("crate:");
const QString kPlaylistPrefix = QStringLiteral("playlist:");
const QString kSmartPrefix = QStringLiteral("smart:");

const KeyCompatibility& crateKeyRule() {
  static const KeyCompatibility rule = [](const QString& a, const QString& b) {
    return CrateCuratorService::_areCamelotCompat(a, b);
  };
  return rule;
}

// Linear search that returns the first match, or null when the id is gone. The pointer leads into
// `list` itself, so use it before that list changes.
template <class List>
const typename List::value_type* firstWithId(const List& list, const QString& id) {
  for (const auto& entry : list)
    if (entry.id == id) return &entry;
  return nullptr;
}

}  // namespace

std::vector<AiSetScopeOption> CrateCuratorService::availableAiSetScopes() {
  std::vector<AiSetScopeOption> out;
  const std::vector<KavrelTrack>& tracks = library();
  for (const DjCrate& crate : crates_)
    out.push_back({kCratePrefix + crate.id, crate.name, countTracksInCrate(crate.id, tracks), crate.colorSlot});
  CrateTrackIndex& index = trackIndex(tracks);
  const CrateTrackIndex::Positions& byId = index.idPositions();
  for (const KavrelSavedPlaylist& playlist : library_.playlists()) {
    // Every library track under one of the playlist's ids, once however often it is listed.
    const QSet<QString> ids(playlist.trackIds.begin(), playlist.trackIds.end());
    // Records sharing an id form a chain: `head` gives one position, `next` the following one, and
    // a negative value ends it. An id held by two library records therefore adds 2, while an id
    // the library lacks adds nothing.
    int count = 0;
    for (const QString& id : ids) {
      const auto it = byId.head.constFind(id);
      if (it == byId.head.constEnd()) continue;
      for (int t = *it; t >= 0; t = byId.next[std::size_t(t)]) ++count;
    }
    out.push_back({kPlaylistPrefix + playlist.id, playlist.name, count, 2});
  }
  QStringList smartTexts;
  for (const KavrelSmartCrateRule& rule : library_.smartCrates()) {
    // The trimmed, lower-case text is what the index is asked with. `resolveAiSetCandidatePool`
    // prepares it the same way, so both ask for the same matches.
    const QString text = rule.query.trimmed().toLower();
    smartTexts.append(text);
    // Null stands for a query without tokens, which lets every full song count.
    const std::vector<char>* matched = SearchQuery(text).isEmpty() ? nullptr : &index.smartMatches(text, tracks, crateKeyRule(), store());
    int count = 0;
    for (std::size_t i = 0; i < index.size(); ++i)
      if (index.meta(i).isFullSong && (!matched || (*matched)[i])) ++count;
    out.push_back({kSmartPrefix + rule.id, rule.name, count, 4});
  }
  index.keepSmartMatches(smartTexts);
  return out;
}

void CrateCuratorService::setAiSetScopes(const QStringList& ids) {
  QStringList next;
  for (const QString& id : ids)
    if (!id.trimmed().isEmpty() && !next.contains(id)) next.append(id);
  // Compared as sets, so order alone is no change: with [a, b] in place, [b, a] returns here,
  // keeps the old order and triggers no save or signal.
  const QSet<QString> nextSet(next.begin(), next.end());
  const QSet<QString> currentSet(scopeIds_.begin(), scopeIds_.end());
  if (nextSet == currentSet) return;
  scopeIds_ = next;
  _bump(true, true);
}

void CrateCuratorService::toggleAiSetScope(const QString& id) {
  // `removeAll` returns how many entries it removed; 0 means the id was not in the scope, so it is
  // added at the end.
  if (scopeIds_.removeAll(id) == 0) scopeIds_.append(id);
  _bump(true, true);
}

void CrateCuratorService::clearAiSetScopes() {
  if (scopeIds_.isEmpty()) return;
  scopeIds_.clear();
  _bump(true, true);
}

// Collects the scope into track ids, durable keys and smart queries, then admits each pool track
// that meets at least one of them, in pool order. Scope ids whose crate, playlist or rule no
// longer exists add nothing; if none resolves, the result is an empty scoped pool, not the whole
// list.
AiSetCandidatePool CrateCuratorService::resolveAiSetCandidatePool(const std::vector<KavrelTrack>& pool) const {
  // The result only points at `pool`, so the caller's list must outlive it.
  if (scopeIds_.isEmpty()) return AiSetCandidatePool::whole(pool);
  QSet<QString> ids;
  QSet<QString> keys;
  QStringList queries;
  bool anyEmptyQuery = false;
  for (const QString& scope : scopeIds_) {
    if (scope.startsWith(kCratePrefix)) {
      const int i = indexOf(scope.mid(kCratePrefix.size()));
      if (i < 0) continue;
      for (const QString& id : crates_[std::size_t(i)].trackIds) ids.insert(id);
      for (const QString& key : crates_[std::size_t(i)].trackKeys) keys.insert(key);
    } else if (scope.startsWith(kPlaylistPrefix)) {
      if (const KavrelSavedPlaylist* playlist = firstWithId(library_.playlists(), scope.mid(kPlaylistPrefix.size())))
        for (const QString& id : playlist->trackIds) ids.insert(id);
    } else if (scope.startsWith(kSmartPrefix)) {
      if (const KavrelSmartCrateRule* rule = firstWithId(library_.smartCrates(), scope.mid(kSmartPrefix.size()))) {
        const QString text = rule->query.trimmed().toLower();
        if (SearchQuery(text).isEmpty())
          anyEmptyQuery = true;
        else if (!queries.contains(text))
          queries.append(text);
      }
    }
  }
  std::vector<KavrelTrack> out;
  if (anyEmptyQuery) {
    // A smart crate without tokens admits every track: the pool, each id once.
    QSet<QString> taken;
    for (const KavrelTrack& track : pool) {
      // The first record of an id wins: ids A, B, A give A, B.
      if (taken.contains(track.id)) continue;
      taken.insert(track.id);
      out.push_back(track);
    }
    return AiSetCandidatePool::scoped(std::move(out));
  }
  // The ids, keys and smart crate matches of the pool's tracks come from the index, worked out
  // again only for records it has not seen; the hash filters leave the exact look-ups to the few
  // tracks that may be wanted.
  CrateTrackIndex& index = trackIndex(pool);
  const TrackMetadataStore& metadata = store();
  // The store's address is compared along with its revision, since two stores could carry equal
  // revision numbers. `queries` is compared in order, so the same texts in another order are
  // worked out anew.
  if (poolMemo_ && poolMemo_->indexEpoch == index.epoch() && poolMemo_->store == &metadata &&
      poolMemo_->storeRevision == metadata.revision() && poolMemo_->queries == queries && poolMemo_->ids == ids &&
      poolMemo_->keys == keys)
    return AiSetCandidatePool::scoped(poolMemo_->tracks);
  HashFilter idFilter;
  HashFilter keyFilter;
  for (const QString& id : ids) idFilter.insert(CrateTrackIndex::hashOf(id));
  for (const QString& key : keys) keyFilter.insert(CrateTrackIndex::hashOf(key));
  std::vector<const std::vector<char>*> matches;
  for (const QString& text : queries) matches.push_back(&index.smartMatches(text, pool, crateKeyRule(), metadata));
  QStringList smartTexts;
  // Lists the text of every rule, not just those in scope. The texts in `queries` come from these
  // same rules, so they are all included while `matches` still points at their results.
  for (const KavrelSmartCrateRule& rule : library_.smartCrates()) smartTexts.append(rule.query.trimmed().toLower());
  index.keepSmartMatches(smartTexts);
  const bool anyKeys = !keys.isEmpty();
  const std::vector<char>& sharesId = index.sharesId();
  // The positions first, then one copy of each record taken.
  std::vector<std::size_t> admitted;
  QSet<QString> taken;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    // A filter hit only means "perhaps", so the exact set look-up has to follow it. Position `i`
    // means the same track in `pool`, the index and each match list, which holds because
    // `trackIndex(pool)` ran first.
    bool take = idFilter.mayContain(index.idHash(i)) && ids.contains(index.id(i));
    if (!take && anyKeys) take = keyFilter.mayContain(index.keyHash(i)) && keys.contains(index.key(i));
    for (std::size_t q = 0; !take && q < matches.size(); ++q) take = (*matches[q])[i] != 0;
    if (!take) continue;
    // Each id once: only the few ids listed more than once go through the set.
    if (sharesId[i]) {
      if (taken.contains(index.id(i))) continue;
      taken.insert(index.id(i));
    }
    admitted.push_back(i);
  }
  out.reserve(admitted.size());
  for (const std::size_t i : admitted) out.push_back(pool[i]);
  auto tracks = std::make_shared<const std::vector<KavrelTrack>>(std::move(out));
  // `ids` and `keys` are moved out here and must not be read afterwards. `tracks` is copied as a
  // shared pointer, so the memo and the returned pool share one immutable list.
  poolMemo_ = PoolMemo{std::move(ids), std::move(keys), queries, &metadata, metadata.revision(), index.epoch(), tracks};
  return AiSetCandidatePool::scoped(std::move(tracks));
}

QString CrateCuratorService::activeScopeSummaryLabel() const {
  if (scopeIds_.isEmpty()) return QStringLiteral("All Songs");
  QStringList names;
  for (const QString& scope : scopeIds_) {
    if (scope.startsWith(kCratePrefix)) {
      const int i = indexOf(scope.mid(kCratePrefix.size()));
      if (i >= 0) names.append(crates_[std::size_t(i)].name);
    } else if (scope.startsWith(kPlaylistPrefix)) {
      if (const KavrelSavedPlaylist* playlist = firstWithId(library_.playlists(), scope.mid(kPlaylistPrefix.size())))
        names.append(playlist->name);
    } else if (scope.startsWith(kSmartPrefix)) {
      if (const KavrelSmartCrateRule* rule = firstWithId(library_.smartCrates(), scope.mid(kSmartPrefix.size())))
        names.append(rule->name);
    }
  }
  // Reached when ids are selected but none of them resolves to a name any more.
  if (names.isEmpty()) return QStringLiteral("Selected Crates");
  if (names.size() == 1) return names.front();
  // From three names on, the count comes first: A, B, C and D give "4 Crates (A, B +2)". It counts
  // resolved names, playlists and smart crates included, so stale ids are left out.
  if (names.size() == 2) return names[0] + QStringLiteral(" + ") + names[1];
  // Joined bit by bit: a name may itself hold "%1".
  return QString::number(names.size()) + QStringLiteral(" Crates (") + names[0] + QStringLiteral(", ") + names[1] +
         QStringLiteral(" +") + QString::number(names.size() - 2) + QStringLiteral(")");
}

}  // namespace kavrel::app
