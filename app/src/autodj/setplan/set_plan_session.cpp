#include "autodj/setplan/set_plan_session.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

namespace kavrel::app {

SetPlanOutcome UnboundSetPlanPort::plan(const SetPlanRequest&) {
  return SetPlanFailed{QStringLiteral("engine_unavailable"), QStringLiteral("Native set planner is unavailable")};
}

namespace {

const std::map<QString, QString>& reasonTexts() {
  static const std::map<QString, QString> texts = [] {
    const char* const rows[][2] = {
        {"start", "Set opener"},
        {"energy_fit", "Fits energy target"},
        {"steer_target", "Fits steering target"},
        {"steer_hard_miss", "Outside steering target"},
        {"steer_rank_miss", "Outside steering rank"},
        {"steer_lane_miss", "Outside steering style"},
        {"steer_bonus", "Steering preference"},
        {"energy_step", "Energy step"},
        {"tempo_holds", "Tempo holds"},
        {"tempo_smooth", "Smooth tempo"},
        {"tempo_big", "Large tempo change"},
        {"tempo_reset", "Tempo reset"},
        {"near_set_tempo", "Near set tempo"},
        {"ramp_against", "Against tempo ramp"},
        {"last_night_out_of_band", "Outside previous night range"},
        {"key_match", "Keys match"},
        {"key_clash", "Keys clash"},
        {"key_path", "Harmonic path"},
        {"key_run", "Harmonic run"},
        {"rule7_lift", "Harmonic lift"},
        {"sound_same", "Same sound"},
        {"sound_close", "Similar sound"},
        {"sound_clash", "Sound contrast"},
        {"near_duplicate", "Similar recording"},
        {"sound_band", "Sound range"},
        {"lane_same", "Same style"},
        {"lane_step", "Style step"},
        {"lane_change", "Style change"},
        {"lane_run", "Style run"},
        {"lane_secondary", "Secondary style"},
        {"lane_avoid", "Avoided style"},
        {"vocal_over", "Vocal overlap"},
        {"lead_after_lead", "Consecutive lead vocals"},
        {"instrumental_break", "Instrumental break"},
        {"role_fit", "Fits chapter role"},
        {"closer_demand", "Closing selection"},
        {"hook", "Hook"},
        {"hook_quota", "Hook balance"},
        {"hook_after_hook", "Consecutive hooks"},
        {"familiar", "Familiar track"},
        {"loved", "Favorite"},
        {"rated", "Rated track"},
        {"proven", "Previously effective"},
        {"operator_prior", "DJ preference"},
        {"played_recently", "Recently played"},
        {"followed", "Followed artist"},
        {"pair_lab_tested", "Tested pair"},
        {"pair_fatigue", "Repeated pair"},
        {"smooth_link", "Smooth link"},
        {"fx_only", "Effects link"},
        {"family_mix", "Related recordings"},
        {"double_drop", "Double drop"},
        {"preview", "Previewed"},
        {"preview_content", "Preview content"},
        {"reserved_early", "Reserved for later"},
        {"closer_early", "Early closer"},
        {"discovery", "Discovery"},
        {"signature", "Signature track"},
        {"alternation", "Alternating styles"},
        {"family_callback", "Related callback"},
        {"clean", "Clean link"},
        {"unknown_identity", "Unknown identity"},
    };
    std::map<QString, QString> out;
    for (const auto& row : rows) out.emplace(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
    return out;
  }();
  return texts;
}

SetPlanFailed invalidAnswer(const char* message) {
  return {QStringLiteral("E_INVALID_RESPONSE"), QString::fromLatin1(message)};
}

std::optional<QString> nonEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

QString SetPlanService::reasonText(const QString& code) {
  const auto it = reasonTexts().find(code);
  return it == reasonTexts().end() ? code : it->second;
}

std::optional<int> SetPlanService::harmonicScore(const std::optional<QString>& prevKey, const QString& key) {
  static const QRegularExpression camelot(QStringLiteral("^0?([1-9]|1[0-2])([AB])$"));
  const QRegularExpressionMatch a = camelot.match(prevKey.value_or(QString()));
  const QRegularExpressionMatch b = camelot.match(key);
  if (!a.hasMatch() || !b.hasMatch()) return std::nullopt;
  int d = std::abs(a.captured(1).toInt() - b.captured(1).toInt());
  if (d > 6) d = 12 - d;
  const bool sameLetter = a.captured(2) == b.captured(2);
  if (d == 0) return sameLetter ? 100 : 92;
  if (d == 1) return sameLetter ? 92 : 80;
  if (d == 2) return 80;
  if (d == 3) return 68;
  return 54;
}

SetPlanRequest SetPlanService::buildRequest(const SetPlanRequestInputs& in) {
  SetPlanRequest request;
  request.tracks.reserve(in.candidates.size());
  for (const KavrelTrack& t : in.candidates) {
    SetPlanTrack track;
    track.id = t.id;
    track.uri = t.assetPath;
    track.title = t.title;
    track.artist = t.artist;
    track.genre = nonEmpty(t.genre);
    track.camelot = nonEmpty(t.camelotKey);
    track.durationS = t.durationS;
    track.rating = in.rating ? std::clamp(in.rating(t), 0, 5) : 0;
    track.analysed = t.isAnalyzed;
    if (t.bpm > 0) track.bpm = t.bpm;
    if (t.isAnalyzed || t.energy > 0) track.energy = t.energy;
    if (t.isAnalyzed) {
      track.keyConfidence = t.keyConfidence;
      track.energyConfidence = t.energyConfidence;
    }
    request.tracks.push_back(std::move(track));
  }
  const QString preset = in.presetKind.value_or(QString());
  if (preset == QLatin1String("peak5")) {
    request.pace = SetPlanPace::fast;
    request.targetMinutes = 30;
  } else if (preset == QLatin1String("rave3h")) {
    request.pace = SetPlanPace::club;
    request.targetMinutes = 180;
  } else {
    request.pace = in.style == KavrelTransitionStyle::peakTime    ? SetPlanPace::fast
                   : in.style == KavrelTransitionStyle::longBlend ? SetPlanPace::longBlends
                                                                  : SetPlanPace::club;
    request.targetMinutes = std::clamp(in.minutes, 5, 720);
  }
  request.night = in.night;
  request.exclude = in.exclude;
  request.prompt = in.prompt;
  request.seed = in.seed;
  request.startTrackId = in.startTrackId;
  request.style = static_cast<SetPlanStyle>(static_cast<int>(in.style));
  return request;
}

SetPlanOutcome SetPlanService::plan(const SetPlanRequest& request) {
  SetPlanOutcome outcome = port_->plan(request);
  if (const SetPlanOk* ok = std::get_if<SetPlanOk>(&outcome)) return checkAnswer(request, *ok);
  return outcome;
}

SetPlanOutcome SetPlanService::checkAnswer(const SetPlanRequest& request, const SetPlanOk& answer) {
  const char* inconsistent = "Engine returned an inconsistent set plan";
  if (answer.plannedOrder.isEmpty() || !std::isfinite(answer.score)) return invalidAnswer(inconsistent);
  QSet<QString> requested, excluded(request.exclude.begin(), request.exclude.end()), facts, why, planned;
  for (const SetPlanTrack& t : request.tracks) requested.insert(t.id);
  for (const SetPlanExcluded& e : answer.excluded) excluded.insert(e.trackId);
  for (const SetPlanTrackFacts& f : answer.facts) {
    if (facts.contains(f.trackId)) return invalidAnswer(inconsistent);
    facts.insert(f.trackId);
  }
  for (const SetPlanWhy& w : answer.why) {
    if (why.contains(w.trackId) || !std::isfinite(w.linkScore)) return invalidAnswer(inconsistent);
    why.insert(w.trackId);
  }
  for (const QString& id : answer.plannedOrder) {
    if (planned.contains(id) || !requested.contains(id) || excluded.contains(id) || !facts.contains(id) ||
        !why.contains(id))
      return invalidAnswer(inconsistent);
    planned.insert(id);
  }
  if (answer.startSeconds.size() != static_cast<std::size_t>(answer.plannedOrder.size())) return invalidAnswer(inconsistent);
  for (double s : answer.startSeconds)
    if (!std::isfinite(s) || s < 0) return invalidAnswer(inconsistent);
  for (std::size_t i = 1; i < answer.startSeconds.size(); ++i)
    if (answer.startSeconds[i] < answer.startSeconds[i - 1]) return invalidAnswer("Engine returned unordered start times");
  return answer;
}

std::optional<std::vector<KavrelPlannedSlot>> SetPlanService::plannedSlots(const SetPlanOk& answer, int blendBars,
                                                                    const std::optional<QString>& prevKey,
                                                                    const std::vector<KavrelPlannedSlot>& keptSlots,
                                                                    const std::vector<KavrelTrack>& candidates) {
  QHash<QString, const KavrelTrack*> byId;
  for (const KavrelTrack& t : candidates)
    if (!byId.contains(t.id)) byId.insert(t.id, &t);
  std::map<std::size_t, const KavrelPlannedSlot*> locked;
  QSet<QString> lockedIds;
  for (std::size_t i = 0; i < keptSlots.size(); ++i) {
    if (!keptSlots[i].locked) continue;
    if (lockedIds.contains(keptSlots[i].track.id)) return std::nullopt;
    lockedIds.insert(keptSlots[i].track.id);
    locked.emplace(i, &keptSlots[i]);
  }
  std::vector<const KavrelTrack*> free;
  for (const QString& id : answer.plannedOrder) {
    if (lockedIds.contains(id)) continue;
    // A planned id the candidates do not hold cannot be shown; the answer checks keep this out.
    if (const KavrelTrack* t = byId.value(id, nullptr)) free.push_back(t);
  }
  const std::size_t count = locked.size() + free.size();
  if (!locked.empty() && locked.rbegin()->first >= count) return std::nullopt;

  const QSet<QString> plannedIds(answer.plannedOrder.begin(), answer.plannedOrder.end());
  const auto whyOf = [&](const QString& id) -> const SetPlanWhy* {
    for (const SetPlanWhy& w : answer.why)
      if (w.trackId == id) return &w;
    return nullptr;
  };
  const auto keyEstimated = [&](const QString& id) {
    for (const SetPlanTrackFacts& f : answer.facts)
      if (f.trackId == id) return f.key == SetPlanFactGrade::estimated;
    return false;
  };
  std::vector<KavrelPlannedSlot> out;
  out.reserve(count);
  std::size_t nextFree = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const auto lockedAt = locked.find(j);
    const KavrelPlannedSlot* keptSlot = lockedAt == locked.end() ? nullptr : lockedAt->second;
    const KavrelTrack& track = keptSlot ? keptSlot->track : *free[nextFree++];
    KavrelPlannedSlot slot;
    slot.track = track;
    slot.energy = track.energy;
    slot.slotId = keptSlot ? keptSlot->slotId : track.id + QStringLiteral("_") + QString::number(j);
    if (keptSlot && !plannedIds.contains(track.id)) {
      slot.aiReason = keptSlot->aiReason;
    } else {
      QStringList texts;
      if (const SetPlanWhy* w = whyOf(track.id))
        for (qsizetype r = 0; r < w->reasons.size() && r < 3; ++r) texts << reasonText(w->reasons[r]);
      if (keyEstimated(track.id)) texts << QStringLiteral("Estimated key");
      slot.aiReason = texts.join(QStringLiteral(" · "));
    }
    for (const SetPlanChapter& chapter : answer.chapters)
      if (chapter.trackKeys.contains(track.id)) {
        slot.phaseLabel = chapter.name;
        break;
      }
    if (blendBars >= 1) slot.blendBars = blendBars;
    slot.locked = keptSlot != nullptr;
    slot.harmonicScore = harmonicScore(out.empty() ? prevKey : std::optional(out.back().track.camelotKey), track.camelotKey);
    out.push_back(std::move(slot));
  }
  return out;
}

KavrelPlannedSlot SetPlanService::manualSlot(const KavrelTrack& track, int position, int blendBars,
                                             const std::optional<QString>& prevKey) {
  KavrelPlannedSlot slot;
  slot.slotId = track.id + QStringLiteral("_") + QString::number(position);
  slot.track = track;
  slot.energy = track.energy;
  if (blendBars >= 1) slot.blendBars = blendBars;
  slot.aiReason = QStringLiteral("Your pick");
  slot.harmonicScore = harmonicScore(prevKey, track.camelotKey);
  return slot;
}

SetPlanSession::SetPlanSession(std::shared_ptr<SetPlanService> service, NightProvider nightProvider,
                               std::optional<std::uint32_t> seedValue)
    : seed(seedValue.value_or(QRandomGenerator::system()->generate())),
      service_(std::move(service)),
      nightProvider_(std::move(nightProvider)) {}

void SetPlanSession::accept(const SetPlanRequest& request, const SetPlanOk& answer, bool appending) {
  lastRequest_ = request;
  if (!appending) plannedStartSeconds_.clear();
  const qsizetype n = std::min<qsizetype>(answer.plannedOrder.size(), static_cast<qsizetype>(answer.startSeconds.size()));
  for (qsizetype i = 0; i < n; ++i)
    plannedStartSeconds_.insert(answer.plannedOrder[i], answer.startSeconds[static_cast<std::size_t>(i)]);
}

void SetPlanSession::recordOutcome(const SetPlanOutcome& outcome, bool appending, const QVariantList& inputs) {
  const SetPlanFailed* failure = std::get_if<SetPlanFailed>(&outcome);
  if (!appending) lastFailure_ = failure ? std::optional<SetPlanFailed>(*failure) : std::nullopt;
  failedInputs_ = failure ? std::optional<QVariantList>(retryInputs(inputs)) : std::nullopt;
}

bool SetPlanSession::allowsAutomaticPlan(const QVariantList& inputs) {
  if (!failedInputs_) return true;
  if (*failedInputs_ == retryInputs(inputs)) return false;
  failedInputs_.reset();
  lastFailure_.reset();
  return true;
}

SetPlanNight SetPlanSession::nightFor(std::optional<double> arcStartSecond, bool continuing) const {
  const SetPlanNight fresh = nightProvider_ ? nightProvider_() : SetPlanNight{};
  SetPlanNight night = continuing && lastRequest_ ? lastRequest_->night : fresh;
  night.arcStartSecond = arcStartSecond.value_or(fresh.arcStartSecond);
  return night;
}

std::optional<double> SetPlanSession::continuationStartSecond(const QStringList& trackIds) const {
  for (const QString& id : trackIds) {
    const auto it = plannedStartSeconds_.constFind(id);
    if (it != plannedStartSeconds_.constEnd()) return *it;
  }
  return std::nullopt;
}

QVariantList SetPlanSession::retryInputs(const QVariantList& inputs) const {
  // The inputs, then the fresh night's curation, its moods and one record per phase.
  QVariantList out = inputs;
  const SetPlanNight night = nightProvider_ ? nightProvider_() : SetPlanNight{};
  out << static_cast<int>(night.curation) << static_cast<qlonglong>(night.moods.size());
  for (SetPlanMood mood : night.moods) out << static_cast<int>(mood);
  for (const SetPlanPhase& phase : night.phases)
    out << QVariant(QVariantList{static_cast<int>(phase.kind), phase.share, phase.targetEnergy, phase.bpmLift});
  return out;
}

}  // namespace kavrel::app
