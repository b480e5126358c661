#pragma once
// The controller's set planner: the service that hands a request to the engine's set planner
// through its port, and the session around it that keeps the planner seed, the last accepted
// request with the planned start second of each of its tracks, and the last failure with the
// inputs it was planned from, so that a failed plan is not asked for again automatically until
// one of those inputs changes. The session is the UI thread's; the service only plans, and a
// worker may call it.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "ffi/set_plan_port.h"
#include "ffi/set_plan_request.h"

namespace kavrel::app {

// The port used while the engine library is not loaded: every request fails with
// "engine_unavailable".
class UnboundSetPlanPort final : public SetPlanPort {
 public:
  SetPlanOutcome plan(const SetPlanRequest& request) override;
};

// What a request is built from.
struct SetPlanRequestInputs {
  QStringList exclude;
  SetPlanNight night;
  // "peak5" or "rave3h" for a ready-made set.
  std::optional<QString> presetKind;
  QString prompt;
  // The catalog's stars of a track, 0..5.
  std::function<int(const KavrelTrack&)> rating;
  std::int64_t seed = 0;
  std::optional<QString> startTrackId;
  KavrelTransitionStyle style = KavrelTransitionStyle::club;
  int minutes = 120;
  std::vector<KavrelTrack> candidates;
};

class SetPlanService {
 public:
  explicit SetPlanService(std::shared_ptr<SetPlanPort> port) : port_(std::move(port)) {}

  static SetPlanRequest buildRequest(const SetPlanRequestInputs& inputs);
  // The port's outcome (synchronous; blocks while the engine plans), checked: an answer that does
  // not hang together fails with "E_INVALID_RESPONSE".
  SetPlanOutcome plan(const SetPlanRequest& request);
  // The checks of an answer to `request`; the answer itself when it passes.
  static SetPlanOutcome checkAnswer(const SetPlanRequest& request, const SetPlanOk& answer);
  // The planned slots of an accepted answer, locked slots of `keptSlots` kept at their positions;
  // none when the free planned tracks cannot fill the places between them.
  static std::optional<std::vector<KavrelPlannedSlot>> plannedSlots(const SetPlanOk& answer, int blendBars,
                                                                    const std::optional<QString>& prevKey,
                                                             const std::vector<KavrelPlannedSlot>& keptSlots,
                                                             const std::vector<KavrelTrack>& candidates);
  // A slot the DJ picked by hand ("Your pick").
  static KavrelPlannedSlot manualSlot(const KavrelTrack& track, int position, int blendBars,
                                      const std::optional<QString>& prevKey);
  // 100, 92, 80, 68 or 54 by the distance of two Camelot keys ("8A", "08A"; case-sensitive);
  // none unless both are keys.
  static std::optional<int> harmonicScore(const std::optional<QString>& prevKey, const QString& key);
  // The display text of a planner reason code; an unknown code as it is.
  static QString reasonText(const QString& code);

  SetPlanPort& port() { return *port_; }

 private:
  std::shared_ptr<SetPlanPort> port_;
};

class SetPlanSession {
 public:
  using NightProvider = std::function<SetPlanNight()>;

  // `seed` defaults to a value drawn from the system's secure random source, 0..2^32-1.
  SetPlanSession(std::shared_ptr<SetPlanService> service, NightProvider nightProvider,
                 std::optional<std::uint32_t> seed = std::nullopt);

  SetPlanService& service() { return *service_; }
  // The service for a plan made on a worker, which may outlive the session.
  std::shared_ptr<SetPlanService> sharedService() const { return service_; }
  // Raised by one for every explicit plan.
  std::int64_t seed = 0;
  const std::optional<SetPlanRequest>& lastRequest() const { return lastRequest_; }
  const std::optional<SetPlanFailed>& lastFailure() const { return lastFailure_; }
  // Forgets the last failure (a slot the DJ queued by hand makes the set playable).
  void clearLastFailure() { lastFailure_.reset(); }

  // Takes an accepted plan: its request becomes the last one and each planned track's start
  // second is remembered (a fresh plan forgets those of earlier plans first).
  void accept(const SetPlanRequest& request, const SetPlanOk& answer, bool appending);
  // Remembers a failure (of a plan that does not append) and the inputs of any failed attempt.
  void recordOutcome(const SetPlanOutcome& outcome, bool appending, const QVariantList& inputs);
  // False while the inputs are those of the last failed attempt; once they differ the failure
  // is forgotten.
  bool allowsAutomaticPlan(const QVariantList& inputs);
  // A fresh night from the provider; a continuing plan keeps the last request's moods, phases and
  // curation. The arc starts at `arcStartSecond` when given.
  SetPlanNight nightFor(std::optional<double> arcStartSecond, bool continuing) const;
  // The planned start second of the first of these tracks that has one.
  std::optional<double> continuationStartSecond(const QStringList& trackIds) const;

 private:
  QVariantList retryInputs(const QVariantList& inputs) const;

  std::shared_ptr<SetPlanService> service_;
  NightProvider nightProvider_;
  std::optional<SetPlanRequest> lastRequest_;
  QHash<QString, double> plannedStartSeconds_;
  std::optional<SetPlanFailed> lastFailure_;
  std::optional<QVariantList> failedInputs_;
};

}  // namespace kavrel::app
