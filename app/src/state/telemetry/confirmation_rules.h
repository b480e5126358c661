#pragma once
// Judges accepted mixer actions against the fresh telemetry frames that follow them: an action
// whose kind has a window is confirmed when telemetry shows the requested value within it, and
// unconfirmed when the window runs out first.

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "state/deck_action_bus.h"
#include "state/telemetry/telemetry_frame.h"

namespace kavrel::app {

class ConfirmationRules {
 public:
  enum class Verdict { holds, fails, cannotJudge };

  // The confirmation window of a kind; none for kinds that are never tracked.
  static std::optional<std::chrono::milliseconds> windowFor(DeckActionKind kind);
  // Whether x lies within tol of target (both ends inclusive); cannot judge a missing or
  // non-finite x or target.
  static Verdict near(const Reading<double>& x, const QVariant& target, double tol);
  static Verdict near(const Reading<double>& x, double target, double tol);
  // The rule of the event's kind against a frame.
  static Verdict evaluate(const DeckActionEvent& event, const TelemetryFrame& frame);

  ConfirmationRules(DeckActionBus& bus, MonotonicClock clock);
  ~ConfirmationRules();
  ConfirmationRules(const ConfirmationRules&) = delete;
  ConfirmationRules& operator=(const ConfirmationRules&) = delete;

  void observe(const TelemetryFrame& frame);
  void dispose();
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  using Key = std::pair<int, DeckActionKind>;  // deck index, -1 for none
  void receive(const DeckActionEvent& event);

  DeckActionBus& bus_;
  MonotonicClock clock_;
  std::map<Key, DeckActionEvent> pending_;
  std::optional<int> subscription_;
};

}  // namespace kavrel::app
