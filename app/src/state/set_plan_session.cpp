/*
 * Keeps what one plan must remember for the next: the last accepted request, the planned start of
 * each track, and the inputs of a failed attempt. Accepting an answer and recording an outcome
 * fill this state; choosing the night and finding the continuation second read it back. The failed
 * inputs hold off automatic planning until they, or the night they are compared with, change.
 */
#include "state/set_plan_session.h"

#include <QRandomGenerator>

namespace kavrel::app {

SetPlanOutcome UnboundSetPlanPort::plan(const SetPlanRequest&) {
  return SetPlanFailed{QStringLiteral("engine_unavailable"), QStringLiteral("Native set planner is unavailable")};
}

SetPlanSession::SetPlanSession(std::shared_ptr<SetPlanService> service, NightProvider nightProvider,
                               std::optional<std::uint32_t> seedValue)
    : seed(seedValue.value_or(QRandomGenerator::system()->generate())),
      service_(std::move(service)),
      nightProvider_(std::move(nightProvider)) {}

void SetPlanSession::accept(const SetPlanRequest& request, const SetPlanOk& answer, bool appending) {
  lastRequest_ = request;
  if (!appending) plannedStartSeconds_.clear();
  // Pairs by index up to the shorter list: five tracks with four starts store four.
  const qsizetype n = std::min<qsizetype>(answer.plannedOrder.size(), static_cast<qsizetype>(answer.startSeconds.size()));
  for (qsizetype i = 0; i < n; ++i)
    plannedStartSeconds_.insert(answer.plannedOrder[i], answer.startSeconds[static_cast<std::size_t>(i)]);
}

void SetPlanSession::recordOutcome(const SetPlanOutcome& outcome, bool appending, const QVariantList& inputs) {
  const SetPlanFailed* failure = std::get_if<SetPlanFailed>(&outcome);
  // A failed extension leaves lastFailure_ as it was, yet its inputs are remembered below like any
  // other's.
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
  // A continued set keeps the last request's night, but its arc start comes from the argument or,
  // without one, from the fresh night.
  night.arcStartSecond = arcStartSecond.value_or(fresh.arcStartSecond);
  return night;
}

std::optional<double> SetPlanSession::continuationStartSecond(const QStringList& trackIds) const {
  // The first listed track with a known start wins, not the earliest start: an unplanned track,
  // then 300, then 240 gives 300.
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
  // The mood count goes in before the moods, so moods and phases of varying number cannot run
  // together. The arc start is not added here, so a change in it alone does not alter this part.
  out << static_cast<int>(night.curation) << static_cast<qlonglong>(night.moods.size());
  for (SetPlanMood mood : night.moods) out << static_cast<int>(mood);
  for (const SetPlanPhase& phase : night.phases)
    out << QVariant(QVariantList{static_cast<int>(phase.kind), phase.share, phase.targetEnergy, phase.bpmLift});
  return out;
}

}  // namespace kavrel::app
