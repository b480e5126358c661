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

QVariantList KavrelSetPlanner::setPlanInputs(const SetPlanSituation& s) const {
  QVariantList inputs;
  inputs << QVariant(QVariantList{briefRecord(s.brief), static_cast<int>(s.style), s.boothWhisper, s.blendLengthBars,
                                  static_cast<qlonglong>(session_.seed), s.scopeRevision});
  inputs << static_cast<qlonglong>(s.library.size());
  if (s.library.size() <= 500) {
    for (const KavrelTrack& t : s.library)
      inputs << QVariant(QVariantList{trackRecord(t), s.catalogRating ? s.catalogRating(t).value_or(0) : 0});
  } else {
    inputs << QVariant(QVariantList{s.library.front().id, s.library.back().id, s.ratingCount, s.metadataRevision});
  }
  inputs << static_cast<qlonglong>(queue_.size());
  for (const KavrelPlannedSlot& slot : queue_) inputs << slotRecord(slot);
  inputs << (s.onAirTrack ? QVariant(s.onAirTrack->id) : QVariant());
  for (const KavrelTrack& t : playedHistory_) inputs << t.id;
  return inputs;
}

SetBriefFilterResult KavrelSetPlanner::briefCandidates(const SetPlanSituation& s) {
  const std::vector<KavrelTrack> pool = s.candidatePool ? s.candidatePool(s.library) : s.library;
  const SetBriefFilterInputs filterInputs{s.catalogRating, s.scopeLabel, s.boothWhisper, s.metadata};
  return SetBriefFilter::filter(pool, s.brief, filterInputs);
}

SetPlanOutcome KavrelSetPlanner::runSetPlan(const SetPlanSituation& s, const SetPlanRunOptions& o) {
  const bool continuing = o.next || o.append;
  if (o.explicitPlan) ++session_.seed;

  // The candidates: the crate scope's pool, filtered and ranked for the brief, then shortlisted.
  const SetBriefFilterResult filtered = briefCandidates(s);
  const std::int64_t seed = o.append && session_.lastRequest() ? session_.lastRequest()->seed : session_.seed;
  QStringList mustKeep;
  if (o.startTrackId) mustKeep << *o.startTrackId;
  for (const KavrelPlannedSlot& slot : queue_)
    if (slot.locked) mustKeep << slot.track.id;
  std::vector<KavrelTrack> candidates = SetBriefFilter::shortlistForPlanner(filtered.tracks, s.brief, mustKeep, seed);

  std::optional<double> arcStart;
  if (o.append) {
    QStringList ids;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) ids << it->track.id;
    if (s.onAirTrack) ids << s.onAirTrack->id;
    for (auto it = playedHistory_.rbegin(); it != playedHistory_.rend(); ++it) ids << it->id;
    arcStart = session_.continuationStartSecond(ids);
  }
  if (o.next && s.onAirTrack &&
      std::none_of(candidates.begin(), candidates.end(), [&](const KavrelTrack& t) { return t.id == s.onAirTrack->id; }))
    candidates.insert(candidates.begin(), *s.onAirTrack);

  const int minutes = continuing && session_.lastRequest() ? session_.lastRequest()->targetMinutes : s.brief.durationMinutes;
  QStringList exclude;
  if (continuing) {
    if (o.append)
      for (const KavrelPlannedSlot& slot : queue_) addOnce(exclude, slot.track.id);
    for (const KavrelTrack& t : playedHistory_) addOnce(exclude, t.id);
    if (s.onAirTrack) addOnce(exclude, s.onAirTrack->id);
  }

  SetPlanRequestInputs requestInputs;
  requestInputs.exclude = exclude;
  requestInputs.night = session_.nightFor(arcStart, continuing);
  requestInputs.presetKind = o.presetKind;
  requestInputs.prompt = filtered.prompt;
  if (s.catalogRating)
    requestInputs.rating = [&s](const KavrelTrack& t) { return s.catalogRating(t).value_or(0); };
  requestInputs.seed = seed;
  requestInputs.startTrackId = o.startTrackId;
  requestInputs.style = s.style;
  requestInputs.minutes = minutes;
  requestInputs.candidates = candidates;
  SetPlanRequest request = SetPlanService::buildRequest(requestInputs);
  SetPlanBriefAdapter::attachWireOverrides(request, s.brief, o.presetKind);
  SetPlanOutcome outcome = session_.service().plan(request);

  const auto* portFailure = std::get_if<SetPlanFailed>(&outcome);
  if (candidates.empty() && !s.library.empty() && !(portFailure && portFailure->error == QLatin1String("engine_unavailable"))) {
    outcome = noMatchingTracks(filtered);
    if (!continuing) queue_.clear();
  } else if (const SetPlanOk* ok = std::get_if<SetPlanOk>(&outcome)) {
    std::vector<KavrelPlannedSlot> kept;
    if (!o.append) {
      kept = queue_;
      if (o.next && s.autoMixActive && !kept.empty()) kept.front().locked = true;
    }
    std::optional<QString> prevKey;
    if (o.append && !queue_.empty())
      prevKey = queue_.back().track.camelotKey;
    else if (s.onAirTrack)
      prevKey = s.onAirTrack->camelotKey;
    std::optional<std::vector<KavrelPlannedSlot>> built =
        SetPlanService::plannedSlots(*ok, s.blendLengthBars, prevKey, kept, candidates);
    if (!built) {
      outcome = SetPlanFailed{QStringLiteral("E_LOCK_CONFLICT"),
                              QStringLiteral("Too few planned tracks to preserve locked positions")};
    } else {
      if (!o.append) queue_.clear();
      if (o.append && built->size() > 2) built->resize(2);
      if (s.postProcessSlots) s.postProcessSlots(*built, continuing, filtered.prompt);
      queue_.insert(queue_.end(), built->begin(), built->end());
      session_.accept(request, *ok, o.append);
    }
  }
  session_.recordOutcome(outcome, o.append, setPlanInputs(s));
  lastStatus_ = setPlanStatusLine(outcome);
  return outcome;
}

SetPlanOutcome KavrelSetPlanner::planFreshSet(const SetPlanSituation& situation, const std::optional<QString>& presetKind) {
  SetPlanRunOptions options;
  options.explicitPlan = true;
  options.presetKind = presetKind;
  return runSetPlan(situation, options);
}

std::optional<SetPlanFailed> KavrelSetPlanner::fillQueueInCuratedOrder(const SetPlanSituation& s) {
  constexpr std::size_t kCuratedLimit = 500;
  if (!queue_.empty()) return std::nullopt;
  const SetBriefFilterResult filtered = briefCandidates(s);
  if (filtered.tracks.empty()) {
    const SetPlanFailed failure = noMatchingTracks(filtered);
    session_.recordOutcome(failure, false, setPlanInputs(s));
    lastStatus_ = setPlanStatusLine(failure);
    return failure;
  }
  const std::size_t count = std::min(filtered.tracks.size(), kCuratedLimit);
  queue_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const KavrelTrack& track = filtered.tracks[i];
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
  if (situation.onAirTrack) options.startTrackId = situation.onAirTrack->id;
  return runSetPlan(situation, options);
}

}  // namespace kavrel::app
