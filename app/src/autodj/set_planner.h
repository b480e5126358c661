#pragma once
// One set plan round trip over the planned queue: the brief filter and the planner shortlist pick
// the candidates, the request goes to the engine's set planner through the session's service, the
// checked answer becomes planned slots (locked places kept) and the outcome becomes a status line.
// A failed plan leaves the queue as it was (only a fresh plan with no matching track empties it),
// and the session then keeps the automatic planner from asking again until an input changes.
// UI thread only; the planner call blocks for as long as the engine plans.

#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

#include "autodj/setplan/set_brief.h"
#include "autodj/setplan/set_brief_filter.h"
#include "autodj/setplan/set_plan_session.h"
#include "controller/controller_state.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

// The situation a plan is made from.
struct SetPlanSituation {
  // The library's tracks, in library order.
  std::vector<KavrelTrack> library;
  // The catalog's ratings: the stars held for a track (none without a rating) and how many
  // ratings there are.
  std::function<std::optional<int>(const KavrelTrack&)> catalogRating;
  int ratingCount = 0;
  const TrackMetadataStore* metadata = nullptr;
  qint64 metadataRevision = 0;
  // The AI-set crate scope: its pool of a track list (the list itself without a scope), its label
  // (none without a scope) and its revision.
  std::function<std::vector<KavrelTrack>(const std::vector<KavrelTrack>&)> candidatePool;
  std::optional<QString> scopeLabel;
  int scopeRevision = 0;
  KavrelSetBrief brief;
  KavrelTransitionStyle style = KavrelTransitionStyle::club;
  QString boothWhisper;
  // 0: automatic.
  int blendLengthBars = 0;
  std::optional<KavrelTrack> onAirTrack;
  bool autoMixActive = false;
  // Rewrites the freshly made slots of a plan that worked (all of them, or the two an append
  // adds) before they are queued: the slots, whether the plan continues from the on-air track
  // (next or append) and the plan's prompt. None: the slots are queued as planned.
  std::function<void(std::vector<KavrelPlannedSlot>& planned, bool continuing, const QString& prompt)> postProcessSlots;
};

struct SetPlanRunOptions {
  // Adds at most two slots after the queue, continuing the accepted plan.
  bool append = false;
  // Asked for by the DJ: the planner seed moves on first.
  bool explicitPlan = false;
  // Plans on from the track on air, keeping what was played out of the plan.
  bool next = false;
  std::optional<QString> presetKind;
  std::optional<QString> startTrackId;
};

class KavrelSetPlanner {
 public:
  explicit KavrelSetPlanner(SetPlanSession& session) : session_(session) {}

  // The crate scope's pool of the library, filtered and ranked for the brief.
  static SetBriefFilterResult briefCandidates(const SetPlanSituation& situation);
  SetPlanOutcome runSetPlan(const SetPlanSituation& situation, const SetPlanRunOptions& options);
  // A fresh set asked for by the DJ (or a ready-made one).
  SetPlanOutcome planFreshSet(const SetPlanSituation& situation, const std::optional<QString>& presetKind = {});
  // The set planned on from the track on air.
  SetPlanOutcome planNextSet(const SetPlanSituation& situation);
  // Fills an empty queue with the full songs the brief filter keeps, in the filter's own order
  // (at most 500), one hand-picked slot each, without asking the engine; a queue holding slots is
  // left as it is. With no song to take the failure is recorded as a plan's would be and
  // answered; a filled queue clears the last failure.
  std::optional<SetPlanFailed> fillQueueInCuratedOrder(const SetPlanSituation& situation);
  // What a plan depends on, in order; equal inputs mean a failed plan would fail again.
  QVariantList setPlanInputs(const SetPlanSituation& situation) const;
  bool allowsAutomaticPlan(const SetPlanSituation& situation) { return session_.allowsAutomaticPlan(setPlanInputs(situation)); }

  std::vector<KavrelPlannedSlot>& queue() { return queue_; }
  const std::vector<KavrelPlannedSlot>& queue() const { return queue_; }
  // The tracks played out of the set, oldest first.
  std::vector<KavrelTrack>& playedHistory() { return playedHistory_; }
  SetPlanSession& session() { return session_; }
  // The status line of the last plan ("Set planned: …" or "Set plan failed: … (…)").
  const QString& lastStatus() const { return lastStatus_; }

 private:
  SetPlanSession& session_;
  std::vector<KavrelPlannedSlot> queue_;
  std::vector<KavrelTrack> playedHistory_;
  QString lastStatus_;
};

}  // namespace kavrel::app
