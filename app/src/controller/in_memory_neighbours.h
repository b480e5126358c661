#pragma once
// One in-memory stand-in for the neighbour ports of the controller whose services are not wired
// yet (the library is the controller's own catalog): it keeps what the real services would keep
// (settings, the planned queue) in memory, records each call as one line
// ("tools.recordHistoryPlay(A,t1)") in call order, and is the controller's default until the services
// themselves are wired. The AI action director is never
// stood in for: the application builds the real one. Its planned queue and planning members are a
// recorder for tests: a controller built with a planned-set factory (the application's, the dock
// scene's) keeps its queue in the set planner and hands only the other members on to this one.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <vector>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class InMemoryNeighbours final : public LibraryToolsPort,
                                 public AutoDjPort,
                                 public SettingsWriter,
                                 public StartupPort {
 public:
  // Every port of `self` (which must be an InMemoryNeighbours) but the library, which the
  // controller's catalog serves, and the co-pilot, which the controller's co-pilot service serves.
  static ControllerNeighbours all(const std::shared_ptr<InMemoryNeighbours>& self);

  // ---- What the stand-in holds (tests set these) ----
  QVariantMap settingValues;
  bool plannedEmpty = true;
  // The planned set's slots (`plannedEmpty` follows them), what a fresh plan holds (the library
  // when empty), the planner's failure (a plan then leaves the queue as it is) and the brief's
  // summary.
  std::vector<KavrelTrack> plannedSlots;
  std::vector<KavrelTrack> freshPlan;
  std::optional<QString> planFailure;
  // One line per call, in call order.
  QStringList calls;
  // Lines that begin with `prefix`.
  QStringList callsOf(const QString& prefix) const;

  // ---- LibraryToolsPort ----
  void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) override;
  void samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) override;
  // ---- AutoDjPort ----
  void triggerSeamlessAiTakeover() override;
  std::vector<KavrelTrack> plannedSlotTracks() override { return plannedSlots; }
  std::optional<KavrelTrack> takePlannedSlot(int index) override;
  void insertPlannedSlot(int index, const KavrelTrack& track) override;
  // The played set history is the real planned set's (KavrelPlannedSetPort): none here.
  std::optional<KavrelTrack> takeLastPlayedTrack() override { return std::nullopt; }
  std::vector<KavrelTrack> playedSetHistory() override { return {}; }
  std::optional<QString> plannerFailure() override { return planFailure; }
  bool allowsAutomaticPlan() override { return !planFailure; }
  // Recorded as "autoDj.replenishPlannedSetQueue"; appends `freshPlan` unless a failure is set.
  std::optional<QString> replenishPlannedSetQueue() override;
  // Every track, unless `setCandidateIds` names the kept ones.
  std::optional<QStringList> setCandidateIds;
  bool isSetCandidate(const KavrelTrack& track) override { return !setCandidateIds || setCandidateIds->contains(track.id); }
  // ---- SettingsWriter ----
  QString stageName() const override;
  void set(const QString& id, const QVariant& value) override;
  QVariant value(const QString& id) const override { return settingValues.value(id); }
  // ---- StartupPort ----
  void planFreshSet(bool notify) override;
  bool plannedQueueEmpty() override { return plannedEmpty && plannedSlots.empty(); }
  void recomputeTransitionPlan() override;

  // ---- AutoDjPort: the auto-DJ console ----
  // The plan details of each planned track, by track id (a track without an entry gets the
  // defaults).
  std::map<QString, KavrelPlannedSlot> slotPlans;
  std::vector<KavrelPlannedSlot> plannedSlotDetails() override;
  void setPlannedSlotLocked(int index, bool locked) override;
  void reorderPlannedSlots(const std::vector<int>& order) override;
  // Recorded as "autoDj.replacePlannedSlots(<ids>)".
  void replacePlannedSlots(const std::vector<KavrelPlannedSlot>& queue) override;
  void replacePlannedSlotTrack(int index, const KavrelTrack& track, const QString& reason,
                               const std::optional<QString>& previousKey = std::nullopt) override;
  void advancePlannerSeed() override;
  bool planNextSet() override;
  void planPresetSet(const QString& presetKind, bool keepCuratedOrder) override;
  void rememberSetForCrowdMemory(const QString& name, const QString& venue, const QStringList& trackIds) override;

  // ---- The planner failure ----
  void clearPlannerFailure() override { planFailure.reset(); }

 public:
  // ---- Start-up load ----
  // Off for the stand-in that serves a running application: nothing would ever read the lines.
  bool recordCalls = true;
  // The persisted library's load, served by `startupLoad`.
  std::shared_ptr<class InMemoryStartupLoad> startupLoad;
  // The library a fresh plan is made from; the one the start-up load filled when none is given.
  const LibraryPort* library = nullptr;

 private:
  // The library a fresh plan is made from: the one the start-up load filled, if any.
  std::vector<KavrelTrack> plannableTracks() const;
  void record(const QString& line) {
    if (recordCalls) calls.append(line);
  }
};

// The library catalog's start-up load, in memory: puts `tracks` into the library, answers
// `report`, and counts the loads.
class InMemoryStartupLoad final : public PersistedLibraryPort {
 public:
  LegacyCleanupReport report;
  std::vector<KavrelTrack> tracks;
  int loads = 0;
  // Runs inside the load (tests look at the controller's state at that moment).
  std::function<void()> onLoad;
  // The library the load filled.
  LibraryPort* library = nullptr;

  LegacyCleanupReport loadPersistedLibrarySync(LibraryPort& into) override {
    ++loads;
    library = &into;
    if (!tracks.empty()) into.replaceTracks(tracks);
    if (onLoad) onLoad();
    return report;
  }
};

}  // namespace kavrel::app
