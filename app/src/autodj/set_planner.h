#pragma once
// One set plan round trip over the planned queue: the brief filter and the planner shortlist pick
// the candidates, the request goes to the engine's set planner through the session's service, the
// checked answer becomes planned slots (locked places kept) and the outcome becomes a status line.
// A failed plan leaves the queue as it was (only a fresh plan with no matching track empties it),
// and the session then keeps the automatic planner from asking again until an input changes.
//
// A round trip has three steps: beginSetPlan takes what the plan reads (UI thread), makeSetPlan
// filters, asks the engine and builds the slots from that alone (any thread: it blocks for as
// long as the engine plans), and finishSetPlan takes the result in (UI thread). runSetPlan runs
// the three at once. Each begin supersedes the plans begun before it: a result whose plan was
// superseded, or made from a queue that has changed since, is dropped.

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "autodj/setplan/set_brief.h"
#include "autodj/setplan/set_brief_filter.h"
#include "autodj/setplan/set_plan_session.h"
#include "controller/controller_state.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

// The situation a plan is made from. The look-ups (ratings, the DJ's metadata) read only what
// they hold, so that a plan may call them on another thread.
struct SetPlanSituation {
  // The library's tracks, in library order (none: an empty library).
  SharedTrackList library;
  const std::vector<KavrelTrack>& tracks() const;
  // The catalog's ratings: the stars held for a track (none without a rating) and how many
  // ratings there are.
  std::function<std::optional<int>(const KavrelTrack&)> catalogRating;
  int ratingCount = 0;
  // The DJ's ratings, loves and notes of a track; the catalog ratings alone without it.
  std::function<TrackUserMetadata(const KavrelTrack&)> userMetadata;
  qint64 metadataRevision = 0;
  // The AI-set crate scope: its pool of a track list (the list itself without a scope), its label
  // (none without a scope) and its revision. The pool is asked for on the UI thread.
  std::function<SharedTrackList(const SharedTrackList&)> candidatePool;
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

// What one plan reads, taken when it is begun: values and shared immutable records only.
struct SetPlanJob {
  std::uint64_t generation = 0;
  SetPlanRunOptions options;
  // The crate scope's pool of the library.
  SharedTrackList pool;
  bool libraryEmpty = true;
  KavrelSetBrief brief;
  SetBriefFilterInputs filterInputs;
  std::function<int(const KavrelTrack&)> rating;
  std::int64_t seed = 0;
  QStringList mustKeep;
  QStringList exclude;
  SetPlanNight night;
  KavrelTransitionStyle style = KavrelTransitionStyle::club;
  int minutes = 120;
  int blendLengthBars = 0;
  std::optional<KavrelTrack> onAirTrack;
  std::optional<QString> prevKey;
  // The slots whose locked places the plan keeps.
  std::vector<KavrelPlannedSlot> kept;
  // The queue when the plan was begun.
  std::vector<KavrelPlannedSlot> queue;
};

// What makeSetPlan made of a job.
struct SetPlanWork {
  SetPlanOutcome outcome;
  SetPlanRequest request;
  // The planner prompt.
  QString prompt;
  // The new slots of an accepted plan.
  std::optional<std::vector<KavrelPlannedSlot>> planned;
  // No track was eligible while the library holds some (a fresh plan then empties the queue).
  bool noMatch = false;
};

class KavrelSetPlanner {
 public:
  explicit KavrelSetPlanner(SetPlanSession& session) : session_(session) {}

  // The crate scope's pool of the library, filtered and ranked for the brief.
  static SetBriefFilterResult briefCandidates(const SetPlanSituation& situation);
  SetPlanOutcome runSetPlan(const SetPlanSituation& situation, const SetPlanRunOptions& options);
  // Begins a plan (an explicit one moves the seed on) and supersedes the plans begun before.
  SetPlanJob beginSetPlan(const SetPlanSituation& situation, const SetPlanRunOptions& options);
  // The plan of a job, on any thread; `service` only plans.
  static SetPlanWork makeSetPlan(const SetPlanJob& job, SetPlanService& service);
  // Takes the work of `job` in: the queue, the session's bookkeeping and the status line, with
  // the situation the job was begun from. False, changing nothing, when another plan was begun
  // since or the queue is no longer the one the job was begun with.
  bool finishSetPlan(const SetPlanSituation& situation, const SetPlanJob& job, const SetPlanWork& work);
  // No plan was begun after `job`'s.
  bool isLatest(const SetPlanJob& job) const { return job.generation == generation_; }
  // A begun plan is neither finished nor superseded yet.
  bool planInFlight() const { return inFlight_ != 0 && inFlight_ == generation_; }
  // Supersedes the plan in flight, if any.
  void cancelPlanInFlight() { ++generation_; }
  // A job whose plan could not be made: it is no longer in flight.
  void abandonSetPlan(const SetPlanJob& job) {
    if (job.generation == generation_) inFlight_ = 0;
  }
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
  // A track whose card the set could not load: continuing plans keep it out, as they keep out the
  // played ones; a fresh plan tries it again.
  void keepOutUnloadable(const QString& trackId);
  SetPlanSession& session() { return session_; }
  // The status line of the last plan ("Set planned: …" or "Set plan failed: … (…)").
  const QString& lastStatus() const { return lastStatus_; }
  // The last plan failed (its status line says why).
  bool lastFailed() const { return lastFailed_; }

 private:
  SetPlanSession& session_;
  std::uint64_t generation_ = 0;
  std::uint64_t inFlight_ = 0;
  std::vector<KavrelPlannedSlot> queue_;
  std::vector<KavrelTrack> playedHistory_;
  QStringList unloadable_;
  QString lastStatus_;
  bool lastFailed_ = false;
};

}  // namespace kavrel::app
