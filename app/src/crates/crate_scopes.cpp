// The AI set scope of the crate service: which crates, saved playlists and smart crates the set
// planner and the auto-DJ draw their candidates from.
#include <QSet>

#include <algorithm>

#include "crates/crate_curator_service.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/search_dsl.h"

namespace kavrel::app {

namespace {

const QString kCratePrefix = QStringLiteral("crate:");
const QString kPlaylistPrefix = QStringLiteral("playlist:");
const QString kSmartPrefix = QStringLiteral("smart:");

const KeyCompatibility& crateKeyRule() {
  static const KeyCompatibility rule = [](const QString& a, const QString& b) {
    return CrateCuratorService::_areCamelotCompat(a, b);
  };
  return rule;
}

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
  for (const KavrelSavedPlaylist& playlist : library_.playlists()) {
    const QSet<QString> ids(playlist.trackIds.begin(), playlist.trackIds.end());
    int count = 0;
    for (const KavrelTrack& track : tracks)
      if (ids.contains(track.id)) ++count;
    out.push_back({kPlaylistPrefix + playlist.id, playlist.name, count, 2});
  }
  const TrackMetadataStore& metadata = store();
  for (const KavrelSmartCrateRule& rule : library_.smartCrates()) {
    const SearchQuery query(rule.query.trimmed().toLower());
    int count = 0;
    for (const KavrelTrack& track : tracks) {
      const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
      if (meta->isFullSong && (query.isEmpty() || query.matches(track, *meta, crateKeyRule(), metadata))) ++count;
    }
    out.push_back({kSmartPrefix + rule.id, rule.name, count, 4});
  }
  return out;
}

void CrateCuratorService::setAiSetScopes(const QStringList& ids) {
  QStringList next;
  for (const QString& id : ids)
    if (!id.trimmed().isEmpty() && !next.contains(id)) next.append(id);
  const QSet<QString> nextSet(next.begin(), next.end());
  const QSet<QString> currentSet(scopeIds_.begin(), scopeIds_.end());
  if (nextSet == currentSet) return;
  scopeIds_ = next;
  _bump(true, true);
}

void CrateCuratorService::toggleAiSetScope(const QString& id) {
  if (scopeIds_.removeAll(id) == 0) scopeIds_.append(id);
  _bump(true, true);
}

void CrateCuratorService::clearAiSetScopes() {
  if (scopeIds_.isEmpty()) return;
  scopeIds_.clear();
  _bump(true, true);
}

AiSetCandidatePool CrateCuratorService::resolveAiSetCandidatePool(const std::vector<KavrelTrack>& pool) const {
  if (scopeIds_.isEmpty()) return AiSetCandidatePool::whole(pool);
  QSet<QString> ids;
  QSet<QString> keys;
  std::vector<SearchQuery> queries;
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
        queries.emplace_back(rule->query.trimmed().toLower());
        if (queries.back().isEmpty()) anyEmptyQuery = true;
      }
    }
  }
  const TrackMetadataStore& metadata = store();
  std::vector<KavrelTrack> out;
  QSet<QString> taken;
  taken.reserve(qsizetype(std::min<std::size_t>(pool.size(), std::size_t(ids.size() + keys.size()) + 1024)));
  for (const KavrelTrack& track : pool) {
    bool take = ids.contains(track.id);
    if (!take && (!keys.isEmpty() || (!queries.empty() && !anyEmptyQuery))) {
      const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
      if (!keys.isEmpty()) {
        // Most tracks have a file: their key is the cached memory key, looked up without a copy.
        take = hasPathMemoryKey(*meta) ? keys.contains(meta->trackMemoryKey) : keys.contains(durableTrackKey(track, *meta));
      }
      for (std::size_t q = 0; !take && q < queries.size(); ++q) take = queries[q].matches(track, *meta, crateKeyRule(), metadata);
    } else if (!take) {
      take = anyEmptyQuery;
    }
    // Each id once: most tracks are left out, so the check waits until a track would be taken.
    if (!take || taken.contains(track.id)) continue;
    taken.insert(track.id);
    out.push_back(track);
  }
  return AiSetCandidatePool::scoped(std::move(out));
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
  if (names.isEmpty()) return QStringLiteral("Selected Crates");
  if (names.size() == 1) return names.front();
  if (names.size() == 2) return names[0] + QStringLiteral(" + ") + names[1];
  // Joined bit by bit: a name may itself hold "%1".
  return QString::number(names.size()) + QStringLiteral(" Crates (") + names[0] + QStringLiteral(", ") + names[1] +
         QStringLiteral(" +") + QString::number(names.size() - 2) + QStringLiteral(")");
}

}  // namespace kavrel::app
