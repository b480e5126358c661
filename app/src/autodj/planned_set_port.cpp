#include "autodj/planned_set_port.h"

#include <algorithm>

#include "autodj/brain/dj_set_psychology.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "ffi/ui_worker.h"
#include "library/catalog/track_metadata_store.h"

#include <QFutureWatcher>
#include <QScopeGuard>

namespace kavrel::app {

KavrelPlannedSetPort::KavrelPlannedSetPort(KavrelController& controller)
    : controller_(controller),
      planner_(controller.setPlanner()),
      autoDj_(controller, planner_, [this] { return situation(); }),
      crowdMemories_(!controller.smokeModeOn()) {}

PlannedSetFactory KavrelPlannedSetPort::factory() {
  return [](KavrelController& controller) -> std::shared_ptr<PlannedSetPort> {
    return std::make_shared<KavrelPlannedSetPort>(controller);
  };
}

SetPlanSituation KavrelPlannedSetPort::situation() const {
  const KavrelController& c = controller_;
  const KavrelControllerState& state = c.state();
  SetPlanSituation s;
  s.library = c.neighbours().library->sharedTracks();
  const ControllerCatalog& catalog = c.catalog();
  auto ratings = std::make_shared<const CatalogRatings>(catalog.catalogRatings());
  s.catalogRating = [ratings](const KavrelTrack& track) { return ratings->find(track); };
  s.ratingCount = ratings->size();
  // The store's look-up over a copy of its entries, falling back to the catalog stars by id as
  // the store does: a plan made on a worker reads what the store held when it was asked for.
  auto entries = std::make_shared<const StoredTrackEntries>(catalog.metadata().storedEntries());
  s.userMetadata = [entries, ratings](const KavrelTrack& track) {
    return userMetadataFrom(entries->lookup(track), [&] { return ratings->starsUnder(track.id); });
  };
  s.metadataRevision = catalog.metadata().revision();
  if (const std::shared_ptr<CratesPort>& crates = c.neighbours().crates) {
    s.candidatePool = [crates](const SharedTrackList& pool) { return crates->aiSetCandidatePool(pool); };
    s.scopeLabel = crates->aiSetScopeLabel();
    s.scopeRevision = crates->aiSetScopeRevision();
  }
  s.brief = state.setBrief;
  s.style = state.transitionStyle;
  s.boothWhisper = state.boothWhisper;
  s.blendLengthBars = state.blendLengthBars;
  s.onAirTrack = c.deck(state.onAirDeck).track;
  s.autoMixActive = state.autoMixInProgress;
  KavrelController* controller = &controller_;
  s.postProcessSlots = [controller](std::vector<KavrelPlannedSlot>& planned, bool continuing, const QString& prompt) {
    DjSetPsychologyService::postProcessPlannedSlots(*controller, planned, continuing, prompt);
  };
  return s;
}

StatusNotice KavrelPlannedSetPort::outcomeNotice(bool asked) const {
  // A plan the DJ asked for answers them; one made in the background is progress. A plan made
  // ends a failed refill of the set going on.
  if (planner_.lastFailed()) return StatusNotice{planner_.lastStatus(), asked ? StatusKind::refusal : StatusKind::progress};
  return StatusNotice{planner_.lastStatus(), asked ? StatusKind::result : StatusKind::progress, status_subject::autoPlan};
}

void KavrelPlannedSetPort::report(bool asked) { controller_.reportSetPlanOutcome(outcomeNotice(asked)); }

void KavrelPlannedSetPort::planFreshSet(bool notify) {
  SetPlanRunOptions options;
  options.explicitPlan = notify;
  planner_.runSetPlan(situation(), options);
  report(notify);
}

void KavrelPlannedSetPort::planFreshSetInBackground(bool notify) {
  SetPlanSituation s = situation();
  if (s.tracks().size() <= kBackgroundPlanAbove) {
    planFreshSet(notify);
    return;
  }
  SetPlanRunOptions options;
  options.explicitPlan = notify;
  // A status text set after the plan was asked for stays, as it would have followed the plan's.
  planInBackground(std::move(s), options, controller_.statusNotice());
}

void KavrelPlannedSetPort::planInBackground(SetPlanSituation s, const SetPlanRunOptions& options,
                                            std::optional<QString> statusWhenAsked) {
  auto job = std::make_shared<const SetPlanJob>(planner_.beginSetPlan(s, options));
  std::shared_ptr<SetPlanService> service = controller_.setPlanner().sharedService();
  // The worker lets go of the job itself: what only it still holds is freed there.
  QFuture<std::shared_ptr<const SetPlanWork>> future = startUiWorker<std::shared_ptr<const SetPlanWork>>(
      [job, service]() mutable {
        auto work = std::make_shared<const SetPlanWork>(KavrelSetPlanner::makeSetPlan(*job, *service));
        job.reset();
        return work;
      });
  auto* watcher = new QFutureWatcher<std::shared_ptr<const SetPlanWork>>(&controller_);
  QObject::connect(watcher, &QFutureWatcherBase::finished, &controller_,
                   [this, watcher, job, s = std::move(s), statusWhenAsked = std::move(statusWhenAsked),
                    alive = std::weak_ptr<bool>(alive_)]() mutable {
                     watcher->deleteLater();
                     // The plan's copy of the library is freed on a worker (here it would hold
                     // the UI thread up), and the memory goes back to the system.
                     const auto release = qScopeGuard([&] {
                       (void)startUiWorker<bool>([library = std::move(s.library), job = std::move(job)]() mutable {
                         library.reset();
                         job.reset();
                         returnFreedMemory();
                         return true;
                       });
                     });
                     if (alive.expired() || controller_.isDisposed()) return;
                     std::shared_ptr<const SetPlanWork> work;
                     try {
                       work = watcher->future().result();
                     } catch (...) {
                     }
                     if (!work) {
                       // The worker failed: nothing was planned, and the queue stays as it was.
                       planner_.abandonSetPlan(*job);
                       return;
                     }
                     if (planner_.finishSetPlan(s, *job, *work)) {
                       controller_.reportLandedSetPlan(outcomeNotice(job->options.explicitPlan), statusWhenAsked);
                       return;
                     }
                     // The queue changed while the plan was made (a track queued, a slot locked,
                     // moved or taken) and no other plan was asked for since: the set is planned
                     // again from the queue as it is now, its locked slots kept. The seed an
                     // explicit plan moved on stays where it is.
                     if (!planner_.isLatest(*job)) return;
                     SetPlanRunOptions again = job->options;
                     again.explicitPlan = false;
                     planInBackground(situation(), again, statusWhenAsked);
                   });
  watcher->setFuture(future);
}

void KavrelPlannedSetPort::planPresetSet(const QString& presetKind, bool keepCuratedOrder) {
  // The rave arc keeps its curated order through the preset's wire overrides; any other curated
  // set is the filter's own order, queued without the engine.
  if (keepCuratedOrder && presetKind != QLatin1String("rave3h")) {
    if (planner_.fillQueueInCuratedOrder(situation())) report(true);
    return;
  }
  planner_.planFreshSet(situation(), presetKind);
  report(true);
}

bool KavrelPlannedSetPort::planNextSet() {
  const SetPlanOutcome outcome = planner_.planNextSet(situation());
  report(true);
  return std::holds_alternative<SetPlanOk>(outcome);
}

std::optional<QString> KavrelPlannedSetPort::replenishPlannedSetQueue() {
  const SetPlanOutcome outcome = autoDj_.replenishQueue();
  if (const auto* failed = std::get_if<SetPlanFailed>(&outcome)) return setPlanStatusLine(*failed);
  return std::nullopt;
}

bool KavrelPlannedSetPort::isSetCandidate(const KavrelTrack& track) {
  const SetBriefFilterResult kept = KavrelSetPlanner::briefCandidates(situation());
  return std::any_of(kept.tracks.begin(), kept.tracks.end(), [&](const KavrelTrack& t) { return t.id == track.id; });
}

std::optional<QString> KavrelPlannedSetPort::plannerFailure() {
  const std::optional<SetPlanFailed>& failure = planner_.session().lastFailure();
  if (!failure) return std::nullopt;
  return setPlanStatusLine(*failure);
}

std::vector<KavrelTrack> KavrelPlannedSetPort::plannedSlotTracks() {
  std::vector<KavrelTrack> out;
  out.reserve(planner_.queue().size());
  for (const KavrelPlannedSlot& slot : planner_.queue()) out.push_back(slot.track);
  return out;
}

std::optional<KavrelTrack> KavrelPlannedSetPort::takePlannedSlot(int index) {
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (index < 0 || index >= static_cast<int>(queue.size())) return std::nullopt;
  KavrelTrack track = queue[static_cast<std::size_t>(index)].track;
  queue.erase(queue.begin() + index);
  return track;
}

std::optional<QString> KavrelPlannedSetPort::keyBefore(int index) const {
  const std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (index > 0 && index <= static_cast<int>(queue.size()))
    return queue[static_cast<std::size_t>(index - 1)].track.camelotKey;
  if (const std::optional<KavrelTrack>& onAir = controller_.deck(controller_.state().onAirDeck).track)
    return onAir->camelotKey;
  return std::nullopt;
}

void KavrelPlannedSetPort::insertPlannedSlot(int index, const KavrelTrack& track) {
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  const int at = std::clamp(index, 0, static_cast<int>(queue.size()));
  KavrelPlannedSlot slot =
      SetPlanService::manualSlot(track, at, controller_.state().blendLengthBars, keyBefore(at));
  queue.insert(queue.begin() + at, std::move(slot));
}

std::optional<KavrelTrack> KavrelPlannedSetPort::takeLastPlayedTrack() {
  std::vector<KavrelTrack>& played = planner_.playedHistory();
  if (played.empty()) return std::nullopt;
  KavrelTrack track = played.back();
  played.pop_back();
  return track;
}

void KavrelPlannedSetPort::setPlannedSlotLocked(int index, bool locked) {
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (index < 0 || index >= static_cast<int>(queue.size())) return;
  queue[static_cast<std::size_t>(index)].locked = locked;
}

void KavrelPlannedSetPort::reorderPlannedSlots(const std::vector<int>& order) {
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (order.size() != queue.size()) return;
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != static_cast<int>(i)) return;
  std::vector<KavrelPlannedSlot> next;
  next.reserve(queue.size());
  for (int i : order) next.push_back(queue[static_cast<std::size_t>(i)]);
  queue = std::move(next);
}

void KavrelPlannedSetPort::replacePlannedSlotTrack(int index, const KavrelTrack& track, const QString& reason,
                                                   const std::optional<QString>& previousKey) {
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (index < 0 || index >= static_cast<int>(queue.size())) return;
  KavrelPlannedSlot& slot = queue[static_cast<std::size_t>(index)];
  KavrelPlannedSlotChanges changes;
  changes.track = track;
  changes.aiReason = reason;
  changes.harmonicScore = SetPlanService::harmonicScore(previousKey ? previousKey : keyBefore(index), track.camelotKey);
  slot = slot.with(changes);
}

void KavrelPlannedSetPort::rememberSetForCrowdMemory(const QString& name, const QString& venue,
                                                     const QStringList& trackIds) {
  crowdMemories_.remember(name, venue, trackIds);
}

}  // namespace kavrel::app
