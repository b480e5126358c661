/*
 * Makes and refills the queue of planned slots in three steps: a job is copied from the live
 * state, the plan is made from that job alone, and the result is written back only if neither the
 * generation nor the queue has moved on. The middle step touches no planner state, which is what
 * lets it run on a worker while the other two stay with the planner's owner. A fresh plan, a next
 * set and an append share this path and differ in what they exclude, keep and replace. Outcomes
 * are recorded in the session together with the inputs they were made from.
 */
#include "autodj/set_planner.h"

#include <QSet>

#include <algorithm>

namespace kavrel::app {

namespace {

QVariant briefRecord(const KavrelSetBrief& b) {
  QVariantList phases;
  for (const KavrelPhaseStage& s : b.phases)
    phases << QVariant(QVariantList{s.id, static_cast<int>(s.kind), s.targetEnergy, static_cast<int>(s.share)});
  return QVariantList{b.occasionPreset, b.useClockSchedule, b.durationMinutes, b.vibePrompt, phases, b.curationMode,
                      b.songSource, b.minStars, b.includeUnrated, b.selectedMoods, b.bpmMin, b.bpmMax, b.genrePreset,
                      static_cast<int>(b.pace), b.surpriseAmount, b.harmonizePriority, b.autoPitchLock};
}

QVariant trackRecord(const KavrelTrack& t) {
  return QVariantList{t.id, t.assetPath, t.title, t.artist, t.genre, t.bpm, t.camelotKey, t.durationS, t.energy,
                      t.isAnalyzed};
}

QVariant slotRecord(const KavrelPlannedSlot& s) {
  return QVariantList{s.slotId, trackRecord(s.track), s.locked, s.aiReason, s.phaseLabel};
}

SetPlanFailed noMatchingTracks(const SetBriefFilterResult& filtered) {
  return {QStringLiteral("E_NO_MATCHING_TRACKS"),
          filtered.emptyMessage.value_or(QStringLiteral("No full songs match your AI Set filters"))};
}

void addOnce(QStringList& ids, const QString& id) {
  if (!ids.contains(id)) ids << id;
}

}  // namespace

const std::vector<KavrelTrack>& SetPlanSituation::tracks() const {
  static const std::vector<KavrelTrack> none;
  return library ? *library : none;
}

QVariantList KavrelSetPlanner::setPlanInputs(const SetPlanSituation& s) const {
  const std::vector<KavrelTrack>& library = s.tracks();
  QVariantList inputs;
  inputs << QVariant(QVariantList{briefRecord(s.brief), static_cast<int>(s.style), s.boothWhisper, s.blendLengthBars,
                                  static_cast<qlonglong>(session_.seed), s.scopeRevision});
  inputs << static_cast<qlonglong>(library.size());
  // Up to 500 tracks are written out one by one. A larger library is represented by four values,
  // so the list stays short; front and back are valid there because the library cannot be empty.
  if (library.size() <= 500) {
    for (const KavrelTrack& t : library)
      inputs << QVariant(QVariantList{trackRecord(t), s.catalogRating ? s.catalogRating(t).value_or(0) : 0});
  } else {
    inputs << QVariant(QVariantList{library.front().id, library.back().id, s.ratingCount, s.metadataRevision});
  }
  // The count goes ahead of the slots, so the entries after them keep a clear start whatever the
  // queue's length.
  inputs << static_cast<qlonglong>(queue_.size());
  for (const KavrelPlannedSlot& slot : queue_) inputs << slotRecord(slot);
  // An empty value holds the place when no track is on air, so a played id cannot be taken for the
  // on-air one.
  inputs << (s.onAirTrack ? QVariant(s.onAirTrack->id) : QVariant());
  for (const KavrelTrack& t : playedHistory_) inputs << t.id;
  return inputs;
}

namespace {

SharedTrackList candidatePoolOf(const SetPlanSituation& s) {
  SharedTrackList pool = s.candidatePool ? s.candidatePool(s.library) : s.library;
  // A null pool becomes an empty list, because the callers dereference the result without a check.
  return pool ? pool : std::make_shared<const std::vector<KavrelTrack>>();
}

SetBriefFilterInputs filterInputsOf(const SetPlanSituation& s) {
  SetBriefFilterInputs in;
  in.catalogRating = s.catalogRating;
  in.scopeLabel = s.scopeLabel;
  in.typedPrompt = s.boothWhisper;
  in.userMetadata = s.userMetadata;
  return in;
}

}  // namespace

SetBriefFilterResult KavrelSetPlanner::briefCandidates(const SetPlanSituation& s) {
  const SharedTrackList pool = candidatePoolOf(s);
  return SetBriefFilter::filter(*pool, s.brief, filterInputsOf(s));
}

// Ids gathered here are excluded from next and append plans until a fresh plan clears the list.
void KavrelSetPlanner::keepOutUnloadable(const QString& trackId) { addOnce(unloadable_, trackId); }

SetPlanOutcome KavrelSetPlanner::runSetPlan(const SetPlanSituation& s, const SetPlanRunOptions& o) {
  const SetPlanJob job = beginSetPlan(s, o);
  const SetPlanWork work = makeSetPlan(job, session_.service());
  finishSetPlan(s, job, work);
  return work.outcome;
}

SetPlanJob KavrelSetPlanner::beginSetPlan(const SetPlanSituation& s, const SetPlanRunOptions& o) {
  const bool continuing = o.next || o.append;
  // The seed moves before it is read into the job below, so an explicit fresh plan already uses
  // the new one.
  if (o.explicitPlan) ++session_.seed;

  SetPlanJob job;
  // Starting a job makes older ones stale: if job 3 is still being made when job 4 begins, job 3
  // finds generation 4 on landing and is refused.
  job.generation = inFlight_ = ++generation_;
  job.options = o;
  job.pool = candidatePoolOf(s);
  job.libraryEmpty = s.tracks().empty();
  job.brief = s.brief;
  job.filterInputs = filterInputsOf(s);
  if (s.catalogRating)
    job.rating = [rating = s.catalogRating](const KavrelTrack& t) { return rating(t).value_or(0); };
  // An append takes the seed of the last request, so it continues that set even if the session's
  // seed has moved since.
  job.seed = o.append && session_.lastRequest() ? session_.lastRequest()->seed : session_.seed;
  if (o.startTrackId) job.mustKeep << *o.startTrackId;
  for (const KavrelPlannedSlot& slot : queue_)
    if (slot.locked) job.mustKeep << slot.track.id;

  std::optional<double> arcStart;
  if (o.append) {
    // Newest first, from the end of the set backwards: played P1, P2, on air X and queued Q1, Q2
    // give Q2, Q1, X, P2, P1.
    QStringList ids;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) ids << it->track.id;
    if (s.onAirTrack) ids << s.onAirTrack->id;
    for (auto it = playedHistory_.rbegin(); it != playedHistory_.rend(); ++it) ids << it->id;
    arcStart = session_.continuationStartSecond(ids);
  }
  job.minutes = continuing && session_.lastRequest() ? session_.lastRequest()->targetMinutes : s.brief.durationMinutes;
  // Only an append excludes the queued tracks, since its slots go behind them; a next set replaces
  // the queue and may pick them again. Played, on-air and unloadable tracks are excluded in both
  // cases.
  if (continuing) {
    if (o.append)
      for (const KavrelPlannedSlot& slot : queue_) addOnce(job.exclude, slot.track.id);
    for (const KavrelTrack& t : playedHistory_) addOnce(job.exclude, t.id);
    if (s.onAirTrack) addOnce(job.exclude, s.onAirTrack->id);
    for (const QString& id : unloadable_) addOnce(job.exclude, id);
  } else {
    unloadable_.clear();
  }
  job.night = session_.nightFor(arcStart, continuing);
  job.style = s.style;
  job.blendLengthBars = s.blendLengthBars;
  job.onAirTrack = s.onAirTrack;

  if (!o.append) {
    // The old queue goes along so that its locked slots can hold their positions in the new one.
    // While an automatic mix runs, a next set also locks the front slot, but only in this copy;
    // the live queue is not marked.
    job.kept = queue_;
    if (o.next && s.autoMixActive && !job.kept.empty()) job.kept.front().locked = true;
  }
  if (o.append && !queue_.empty())
    job.prevKey = queue_.back().track.camelotKey;
  else if (s.onAirTrack)
    job.prevKey = s.onAirTrack->camelotKey;
  // This copy is what finishSetPlan compares with the live queue, so it has to be taken unaltered,
  // without the lock set above.
  job.queue = queue_;
  return job;
}

SetPlanWork KavrelSetPlanner::makeSetPlan(const SetPlanJob& job, SetPlanService& service) {
  const SetPlanRunOptions& o = job.options;
  SetPlanWork work;

  // The candidates: the crate scope's pool, filtered and ranked for the brief, then shortlisted.
  // The kept tracks stay places in the pool: only the shortlist is copied.
  std::vector<const KavrelTrack*> ranked;
  // The ranked pointers refer to tracks inside the job's pool, so the job must stay alive until
  // the shortlist has been copied.
  const SetBriefFilterResult filtered = SetBriefFilter::filterInPlace(*job.pool, job.brief, job.filterInputs, ranked);
  work.prompt = filtered.prompt;
  std::vector<KavrelTrack> candidates = SetBriefFilter::shortlistForPlanner(ranked, job.brief, job.mustKeep, job.seed);
  // The next set starts from the on-air track, so it is put back in front when the brief's filters
  // dropped it.
  if (o.next && job.onAirTrack &&
      std::none_of(candidates.begin(), candidates.end(), [&](const KavrelTrack& t) { return t.id == job.onAirTrack->id; }))
    candidates.insert(candidates.begin(), *job.onAirTrack);

  SetPlanRequestInputs requestInputs;
  requestInputs.exclude = job.exclude;
  requestInputs.night = job.night;
  requestInputs.presetKind = o.presetKind;
  requestInputs.prompt = filtered.prompt;
  requestInputs.rating = job.rating;
  requestInputs.seed = job.seed;
  requestInputs.startTrackId = o.startTrackId;
  requestInputs.style = job.style;
  requestInputs.minutes = job.minutes;
  requestInputs.candidates = candidates;
  work.request = SetPlanService::buildRequest(requestInputs);
  SetPlanBriefAdapter::attachWireOverrides(work.request, job.brief, o.presetKind);
  work.outcome = service.plan(work.request);

  // The engine is asked even with no candidates, so that an unavailable engine is reported as such
  // and not as a brief that matches nothing. With an empty library the service's own outcome
  // stands.
  const auto* portFailure = std::get_if<SetPlanFailed>(&work.outcome);
  if (candidates.empty() && !job.libraryEmpty &&
      !(portFailure && portFailure->error == QLatin1String("engine_unavailable"))) {
    work.outcome = noMatchingTracks(filtered);
    work.noMatch = true;
  } else if (const SetPlanOk* ok = std::get_if<SetPlanOk>(&work.outcome)) {
    std::optional<std::vector<KavrelPlannedSlot>> built =
        SetPlanService::plannedSlots(*ok, job.blendLengthBars, job.prevKey, job.kept, candidates);
    // No slots came back because the locked positions could not be filled; the plan turns into a
    // failure and the queue is left alone.
    if (!built) {
      work.outcome = SetPlanFailed{QStringLiteral("E_LOCK_CONFLICT"),
                                   QStringLiteral("Too few planned tracks to preserve locked positions")};
    } else {
      // An append adds at most two slots at a time: a plan of six is cut to its first two.
      if (o.append && built->size() > 2) built->resize(2);
      work.planned = std::move(built);
    }
  }
  return work;
}

bool KavrelSetPlanner::finishSetPlan(const SetPlanSituation& s, const SetPlanJob& job, const SetPlanWork& work) {
  // A refusal changes nothing, not even the recorded outcome, so the caller can still decide
  // whether to plan again.
  if (job.generation != generation_ || queue_ != job.queue) return false;
  inFlight_ = 0;
  const SetPlanRunOptions& o = job.options;
  const bool continuing = o.next || o.append;
  // When nothing matches, a fresh plan empties the queue, locked slots included, while a next set
  // or an append leaves it. Other failures carry no slots and never touch the queue.
  if (work.noMatch) {
    if (!continuing) queue_.clear();
  } else if (work.planned) {
    // Post-processing edits the slots in place, so it works on a copy and sees only the new ones,
    // not those an append goes behind.
    std::vector<KavrelPlannedSlot> built = *work.planned;
    if (!o.append) queue_.clear();
    if (s.postProcessSlots) s.postProcessSlots(built, continuing, work.prompt);
    queue_.insert(queue_.end(), built.begin(), built.end());
    session_.accept(work.request, std::get<SetPlanOk>(work.outcome), o.append);
  }
  // The inputs are taken after the queue was changed, so they describe the queue as this plan left
  // it.
  session_.recordOutcome(work.outcome, o.append, setPlanInputs(s));
  lastStatus_ = setPlanStatusLine(work.outcome);
  lastFailed_ = std::holds_alternative<SetPlanFailed>(work.outcome);
  return true;
}

SetPlanOutcome KavrelSetPlanner::planFreshSet(const SetPlanSituation& situation, const std::optional<QString>& presetKind) {
  SetPlanRunOptions options;
  options.explicitPlan = true;
  options.presetKind = presetKind;
  return runSetPlan(situation, options);
}

std::optional<SetPlanFailed> KavrelSetPlanner::fillQueueInCuratedOrder(const SetPlanSituation& s) {
  constexpr std::size_t kCuratedLimit = 500;
  // A queue that already has slots is left as it is, and the caller gets the same empty result as
  // after a successful fill.
  if (!queue_.empty()) return std::nullopt;
  // A queue filled here is a newer plan than any in flight.
  cancelPlanInFlight();
  const SetBriefFilterResult filtered = briefCandidates(s);
  if (filtered.tracks.empty()) {
    const SetPlanFailed failure = noMatchingTracks(filtered);
    session_.recordOutcome(failure, false, setPlanInputs(s));
    lastStatus_ = setPlanStatusLine(failure);
    lastFailed_ = true;
    return failure;
  }
  const std::size_t count = std::min(filtered.tracks.size(), kCuratedLimit);
  queue_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const KavrelTrack& track = filtered.tracks[i];
    // The first slot has no predecessor and is scored against its own key; slot 3 is scored
    // against the key of track 2.
    const QString& prevKey = i == 0 ? track.camelotKey : filtered.tracks[i - 1].camelotKey;
    queue_.push_back(SetPlanService::manualSlot(track, static_cast<int>(i), s.blendLengthBars, prevKey));
  }
  session_.recordOutcome(SetPlanOk{}, false, setPlanInputs(s));
  return std::nullopt;
}

SetPlanOutcome KavrelSetPlanner::planNextSet(const SetPlanSituation& situation) {
  SetPlanRunOptions options;
  options.explicitPlan = true;
  options.next = true;
  // The start track also enters the job's must-keep list, so the shortlist is told to retain it.
  if (situation.onAirTrack) options.startTrackId = situation.onAirTrack->id;
  return runSetPlan(situation, options);
}

}  // namespace kavrel::app
