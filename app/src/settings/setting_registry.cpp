/*
 * Keeps setting definitions in two forms, a list in registration order and a hash by id, which
 * registerAll fills together. The screen order and the apply order are worked out afresh from the
 * list on each call, so callers get their own list of shared definitions.
 */
#include "settings/setting_registry.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace kavrel::app {

void SettingRegistry::registerAll(const SettingDefList& definitions) {
  SettingDefList combined = ordered_;
  QSet<QString> ids(byId_.keyBegin(), byId_.keyEnd());
  for (const auto& def : definitions) {
    if (ids.contains(def->id)) throw ArgumentError("Duplicate setting: " + def->id.toStdString());
    ids.insert(def->id);
    combined.append(def);
  }
  // Called only for its exception: the sorted result is dropped, and since the members are still
  // untouched a cycle leaves the registry as it was.
  dependencyOrder(combined);
  for (const auto& def : definitions) byId_.insert(def->id, def);
  ordered_ = std::move(combined);
  emit changed();
}

SettingDefList SettingRegistry::all() const {
  std::vector<qsizetype> index(static_cast<std::size_t>(ordered_.size()));
  std::iota(index.begin(), index.end(), 0);
  std::sort(index.begin(), index.end(), [&](qsizetype a, qsizetype b) {
    const SettingDef& da = *ordered_[a];
    const SettingDef& db = *ordered_[b];
    if (da.tab != db.tab) return static_cast<int>(da.tab) < static_cast<int>(db.tab);
    if (da.order != db.order) return da.order < db.order;
    // std::sort is not stable, so the registration index settles ties.
    return a < b;
  });
  SettingDefList out;
  out.reserve(ordered_.size());
  for (const qsizetype i : index) out.append(ordered_[i]);
  return out;
}

SettingDefList SettingRegistry::applicationOrder() const { return dependencyOrder(all()); }

SettingDefList SettingRegistry::dependencyOrder(const SettingDefList& definitions) {
  SettingDefList remaining = definitions;
  QSet<QString> remainingIds;
  for (const auto& def : remaining) remainingIds.insert(def->id);
  SettingDefList result;
  result.reserve(remaining.size());
  while (!remaining.isEmpty()) {
    // The scan restarts at the front after each pick, which keeps the input order where
    // dependencies allow: for [c needing b, b, a] it yields b, c, a.
    const auto next = std::find_if(remaining.begin(), remaining.end(), [&](const SettingDef::Ptr& def) {
      return std::none_of(def->dependsOn.begin(), def->dependsOn.end(),
                          [&](const QString& dep) { return remainingIds.contains(dep); });
    });
    if (next == remaining.end()) throw ArgumentError("Settings dependency cycle.");
    result.append(*next);
    remainingIds.remove((*next)->id);
    remaining.erase(next);
  }
  return result;
}

}  // namespace kavrel::app
