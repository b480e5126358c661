#pragma once
// The controller's planned set served by a set planner over the controller's set plan session:
// the queue of planned slots, the played history and every plan, made from what the controller
// holds at that moment (library, ratings, metadata, crate scope, brief, style, decks). Each plan's
// outcome line goes to the controller's status line and director log. It also runs the
// autonomous auto-DJ over that queue. UI thread only; a fresh plan of a large library may be made
// on a worker (planFreshSetInBackground), taken in on the UI thread.

#include <memory>
#include <vector>

#include "autodj/autonomous_auto_dj.h"
#include "autodj/set_planner.h"
#include "autodj/setplan/crowd_memory_store.h"
#include "controller/neighbour_ports.h"

namespace kavrel::app {

class KavrelPlannedSetPort final : public PlannedSetPort {
 public:
  explicit KavrelPlannedSetPort(KavrelController& controller);
  static PlannedSetFactory factory();

  KavrelSetPlanner& planner() { return planner_; }
  KavrelAutonomousAutoDj& autoDj() { return autoDj_; }
  // What a plan would be made from now.
  SetPlanSituation situation() const;

  // ---- AutoDjPort ----
  void stepAutonomousAutoDj(double dtSeconds) override { autoDj_.step(dtSeconds); }
  std::vector<KavrelTrack> plannedSlotTracks() override;
  std::optional<KavrelTrack> takePlannedSlot(int index) override;
  void insertPlannedSlot(int index, const KavrelTrack& track) override;
  std::optional<KavrelTrack> takeLastPlayedTrack() override;
  std::vector<KavrelTrack> playedSetHistory() override { return planner_.playedHistory(); }
  std::optional<QString> plannerFailure() override;
  bool beginAutonomousMix(KavrelDeckId from, KavrelDeckId to, const KavrelTrack& incoming) override {
    return autoDj_.beginMixToIncoming(from, to, incoming);
  }
  bool beginAutonomousMixWithMove(KavrelDeckId from, KavrelDeckId to, const KavrelTrack& incoming,
                                  KavrelMixChoice chosen) override {
    return autoDj_.beginMixToIncoming(from, to, incoming, chosen);
  }
  void completeAutonomousMix(KavrelDeckId from, KavrelDeckId to) override { autoDj_.completeMix(from, to); }
  bool setWaitsForChannel(KavrelDeckId deck) override { return autoDj_.waitsForChannel(deck); }
  bool allowsAutomaticPlan() override { return planner_.allowsAutomaticPlan(situation()); }
  std::optional<QString> replenishPlannedSetQueue() override;
  bool isSetCandidate(const KavrelTrack& track) override;
  void clearPlannerFailure() override { planner_.session().clearLastFailure(); }
  std::vector<KavrelPlannedSlot> plannedSlotDetails() override { return planner_.queue(); }
  void setPlannedSlotLocked(int index, bool locked) override;
  void reorderPlannedSlots(const std::vector<int>& order) override;
  void replacePlannedSlots(const std::vector<KavrelPlannedSlot>& queue) override { planner_.queue() = queue; }
  void replacePlannedSlotTrack(int index, const KavrelTrack& track, const QString& reason,
                               const std::optional<QString>& previousKey = std::nullopt) override;
  void advancePlannerSeed() override { ++planner_.session().seed; }
  bool planNextSet() override;
  void planPresetSet(const QString& presetKind, bool keepCuratedOrder) override;
  void rememberSetForCrowdMemory(const QString& name, const QString& venue, const QStringList& trackIds) override;
  // Kept in the data folder.
  std::vector<KavrelCrowdMemoryEntry> crowdMemories() const override { return crowdMemories_.entries(); }

  // ---- StartupPort ----
  void planFreshSet(bool notify) override;
  // Above this many library tracks the plan is made on a worker.
  static constexpr std::size_t kBackgroundPlanAbove = 500;
  void planFreshSetInBackground(bool notify) override;
  bool plannedQueueEmpty() override { return planner_.queue().empty(); }

 private:
  // The key a slot put at `index` follows: the slot before it, else the on-air track's.
  std::optional<QString> keyBefore(int index) const;
  // The last plan's outcome as a status: `asked` when the DJ asked for the plan.
  StatusNotice outcomeNotice(bool asked) const;
  void report(bool asked);
  // A plan of `s` made on a worker and taken in when it lands; `statusWhenAsked` is the status
  // line when the set was first asked for (a text set since stays).
  void planInBackground(SetPlanSituation s, const SetPlanRunOptions& options, std::optional<QString> statusWhenAsked);

  KavrelController& controller_;
  KavrelSetPlanner planner_;
  KavrelAutonomousAutoDj autoDj_;
  CrowdMemoryStore crowdMemories_;
  // Gone with the port: a plan that lands later is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kavrel::app
