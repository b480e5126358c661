#include "controller/in_memory_neighbours.h"

#include "settings/tabs/appearance_account_settings.h"

#include <algorithm>

namespace kavrel::app {

QString SettingsWriter::normalizeStageName(const QString& text) const { return kavrel::app::normalizeStageName(text); }

namespace {
QString letter(KavrelDeckId deck) { return deckLetter(deck); }
QString num(double v) { return QString::number(v, 'g', 10); }
}  // namespace

ControllerNeighbours InMemoryNeighbours::all(const std::shared_ptr<InMemoryNeighbours>& self) {
  ControllerNeighbours n{nullptr, self, nullptr, nullptr, nullptr, self, nullptr, self, self, nullptr};
  if (!self->startupLoad) self->startupLoad = std::make_shared<InMemoryStartupLoad>();
  n.persistedLibrary = self->startupLoad;
  return n;
}

QStringList InMemoryNeighbours::callsOf(const QString& prefix) const {
  QStringList out;
  for (const QString& line : calls)
    if (line.startsWith(prefix)) out.append(line);
  return out;
}

std::vector<KavrelTrack> InMemoryNeighbours::plannableTracks() const {
  if (library) return library->tracks();
  if (startupLoad && startupLoad->library) return startupLoad->library->tracks();
  return {};
}

void InMemoryNeighbours::recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) {
  record(QStringLiteral("tools.recordHistoryPlay(%1,%2)").arg(letter(deck), track.id));
}

void InMemoryNeighbours::samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) {
  record(QStringLiteral("tools.samplePlaybackRate(%1,%2,%3,%4)").arg(letter(deck)).arg(playing).arg(num(tempoRatio), num(playheadS)));
}

void InMemoryNeighbours::triggerSeamlessAiTakeover() { record(QStringLiteral("autoDj.triggerSeamlessAiTakeover")); }

std::optional<KavrelTrack> InMemoryNeighbours::takePlannedSlot(int index) {
  if (index < 0 || index >= static_cast<int>(plannedSlots.size())) return std::nullopt;
  const KavrelTrack track = plannedSlots[static_cast<std::size_t>(index)];
  plannedSlots.erase(plannedSlots.begin() + index);
  plannedEmpty = plannedSlots.empty();
  record(QStringLiteral("autoDj.takePlannedSlot(%1)").arg(index));
  return track;
}

void InMemoryNeighbours::insertPlannedSlot(int index, const KavrelTrack& track) {
  const int at = std::clamp(index, 0, static_cast<int>(plannedSlots.size()));
  plannedSlots.insert(plannedSlots.begin() + at, track);
  plannedEmpty = false;
  record(QStringLiteral("autoDj.insertPlannedSlot(%1,%2)").arg(at).arg(track.id));
}

std::optional<QString> InMemoryNeighbours::replenishPlannedSetQueue() {
  record(QStringLiteral("autoDj.replenishPlannedSetQueue"));
  if (planFailure) return planFailure;
  plannedSlots.insert(plannedSlots.end(), freshPlan.begin(), freshPlan.end());
  plannedEmpty = plannedSlots.empty();
  return std::nullopt;
}

QString InMemoryNeighbours::stageName() const { return settingValues.value(QStringLiteral("app.stageName")).toString(); }

void InMemoryNeighbours::set(const QString& id, const QVariant& value) {
  settingValues.insert(id, value);
  record(QStringLiteral("settings.set(%1,%2)").arg(id, value.toString()));
}

void InMemoryNeighbours::planFreshSet(bool notify) {
  record(QStringLiteral("startup.planFreshSet(%1)").arg(notify ? QStringLiteral("notify") : QStringLiteral("quiet")));
  if (planFailure) return;
  plannedSlots = freshPlan.empty() ? plannableTracks() : freshPlan;
  plannedEmpty = plannedSlots.empty();
}

void InMemoryNeighbours::recomputeTransitionPlan() { record(QStringLiteral("startup.recomputeTransitionPlan")); }

// ---- AutoDjPort: the auto-DJ console ----

std::vector<KavrelPlannedSlot> InMemoryNeighbours::plannedSlotDetails() {
  std::vector<KavrelPlannedSlot> out;
  out.reserve(plannedSlots.size());
  for (const KavrelTrack& track : plannedSlots) {
    const auto it = slotPlans.find(track.id);
    KavrelPlannedSlot slot = it == slotPlans.end() ? KavrelPlannedSlot{} : it->second;
    slot.track = track;
    out.push_back(std::move(slot));
  }
  return out;
}

void InMemoryNeighbours::setPlannedSlotLocked(int index, bool locked) {
  if (index < 0 || index >= static_cast<int>(plannedSlots.size())) return;
  slotPlans[plannedSlots[static_cast<std::size_t>(index)].id].locked = locked;
  record(QStringLiteral("autoDj.setPlannedSlotLocked(%1,%2)").arg(index).arg(locked ? QStringLiteral("on") : QStringLiteral("off")));
}

void InMemoryNeighbours::reorderPlannedSlots(const std::vector<int>& order) {
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != static_cast<int>(i)) return;
  if (sorted.size() != plannedSlots.size()) return;
  std::vector<KavrelTrack> next;
  QStringList ids;
  for (int i : order) {
    next.push_back(plannedSlots[static_cast<std::size_t>(i)]);
    ids.append(next.back().id);
  }
  plannedSlots = std::move(next);
  record(QStringLiteral("autoDj.reorderPlannedSlots(%1)").arg(ids.join(QLatin1Char(','))));
}

void InMemoryNeighbours::replacePlannedSlots(const std::vector<KavrelPlannedSlot>& queue) {
  plannedSlots.clear();
  QStringList ids;
  for (const KavrelPlannedSlot& slot : queue) {
    plannedSlots.push_back(slot.track);
    slotPlans[slot.track.id] = slot;
    ids << slot.track.id;
  }
  plannedEmpty = plannedSlots.empty();
  record(QStringLiteral("autoDj.replacePlannedSlots(%1)").arg(ids.join(QLatin1Char(','))));
}

void InMemoryNeighbours::replacePlannedSlotTrack(int index, const KavrelTrack& track, const QString& reason,
                                                 const std::optional<QString>&) {
  if (index < 0 || index >= static_cast<int>(plannedSlots.size())) return;
  plannedSlots[static_cast<std::size_t>(index)] = track;
  slotPlans[track.id].aiReason = reason;
  record(QStringLiteral("autoDj.replacePlannedSlotTrack(%1,%2)").arg(index).arg(track.id));
}

void InMemoryNeighbours::advancePlannerSeed() { record(QStringLiteral("autoDj.advancePlannerSeed")); }

bool InMemoryNeighbours::planNextSet() {
  record(QStringLiteral("autoDj.planNextSet"));
  return !planFailure;
}

void InMemoryNeighbours::planPresetSet(const QString& presetKind, bool keepCuratedOrder) {
  record(QStringLiteral("autoDj.planPresetSet(%1,%2)")
             .arg(presetKind, keepCuratedOrder ? QStringLiteral("curated") : QStringLiteral("free")));
  if (planFailure) return;
  plannedSlots = freshPlan.empty() ? plannableTracks() : freshPlan;
  plannedEmpty = plannedSlots.empty();
}

void InMemoryNeighbours::rememberSetForCrowdMemory(const QString& name, const QString& venue, const QStringList& trackIds) {
  record(QStringLiteral("autoDj.rememberSetForCrowdMemory(%1,%2,%3)").arg(name, venue, trackIds.join(QLatin1Char(','))));
}

}  // namespace kavrel::app
