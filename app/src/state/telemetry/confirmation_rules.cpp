/*
 * Tracks accepted mixer actions until a telemetry frame settles them. Bus events reach receive,
 * which keeps at most one pending action per deck and kind; observe then judges the pending
 * actions against a frame and reports settled ones back to the bus. The bus is held by reference
 * and used again on disposal, so it must outlive this object.
 */
#include "state/telemetry/confirmation_rules.h"

#include <cmath>
#include <vector>

#include "state/variant_number.h"

namespace kavrel::app {

// A kind added here also needs a case in evaluate: the default there is cannotJudge, and observe
// leaves such an action pending.
std::optional<std::chrono::milliseconds> ConfirmationRules::windowFor(DeckActionKind kind) {
  switch (kind) {
    case DeckActionKind::trim:
    case DeckActionKind::fader:
    case DeckActionKind::crossfader:
      return std::chrono::milliseconds(250);
    default:
      return std::nullopt;
  }
}

ConfirmationRules::Verdict ConfirmationRules::near(const Reading<double>& x, double target, double tol) {
  // A NaN would fail the comparison below and pass for a real mismatch, so it is sorted out first.
  if (!x.hasValue() || !std::isfinite(x.value()) || !std::isfinite(target)) return Verdict::cannotJudge;
  return target - tol <= x.value() && x.value() <= target + tol ? Verdict::holds : Verdict::fails;
}

ConfirmationRules::Verdict ConfirmationRules::near(const Reading<double>& x, const QVariant& target, double tol) {
  const std::optional<double> t = variantNumber(target);
  if (!t) return Verdict::cannotJudge;
  return near(x, *t, tol);
}

ConfirmationRules::Verdict ConfirmationRules::evaluate(const DeckActionEvent& event, const TelemetryFrame& frame) {
  if (event.kind == DeckActionKind::crossfader)
    return near(ReadingValue<double>{frame.master.crossfader}, event.value, 0.01);
  if (!event.deck) return Verdict::cannotJudge;
  const DeckTelemetry& deck = frame.decks[static_cast<std::size_t>(deckIndex(*event.deck))];
  switch (event.kind) {
    case DeckActionKind::trim: {
      if (event.value.typeId() == QMetaType::fromType<TrimDbTarget>().id()) {
        const double db = event.value.value<TrimDbTarget>().db;
        // Silence as a target has no finite dB value and near would refuse it, so the linear gain
        // is compared with exactly 0 instead.
        if (std::isinf(db) && db < 0) {
          if (!deck.trimGain.hasValue()) return Verdict::cannotJudge;
          return deck.trimGain.value() == 0 ? Verdict::holds : Verdict::fails;
        }
        return near(deck.trimDb, db, 0.1);
      }
      return near(deck.trimGain, event.value, 0.01);
    }
    case DeckActionKind::fader:
      return near(deck.faderGain, event.value, 0.01);
    default:
      return Verdict::cannotJudge;
  }
}

ConfirmationRules::ConfirmationRules(DeckActionBus& bus, MonotonicClock clock) : bus_(bus), clock_(std::move(clock)) {
  subscription_ = bus_.subscribe([this](const DeckActionEvent& e) { receive(e); });
}

ConfirmationRules::~ConfirmationRules() { dispose(); }

void ConfirmationRules::receive(const DeckActionEvent& event) {
  const Key key{event.deck ? deckIndex(*event.deck) : -1, event.kind};
  if (event.phase == ActionPhase::requested) {
    // A new request supersedes the pending one of the same deck and kind.
    pending_.erase(key);
  } else if (event.phase == ActionPhase::accepted && windowFor(event.kind)) {
    pending_.insert_or_assign(key, event);
  }
}

void ConfirmationRules::observe(const TelemetryFrame& frame) {
  if (pending_.empty() || bus_.isDisposed()) return;
  const std::int64_t now = clock_().count();
  // Iterates over a copy, because the erase below, or a bus event reaching receive during
  // completion, changes pending_.
  std::vector<std::pair<Key, DeckActionEvent>> snapshot(pending_.begin(), pending_.end());
  for (const auto& [key, event] : snapshot) {
    const Verdict verdict = evaluate(event, frame);
    if (verdict == Verdict::cannotJudge) continue;
    const std::int64_t age = now - event.atMicros;
    const std::int64_t window = std::chrono::microseconds(*windowFor(event.kind)).count();
    // With a window of 250000 microseconds, a match at age 250000 is confirmed; a mismatch at
    // 249999 waits for another frame, and at 250000 it completes as unconfirmed, as does a match
    // first seen at 250001.
    const bool confirmed = verdict == Verdict::holds && age <= window;
    if (!confirmed && age < window) continue;
    // Erased before the bus is told, so an action accepted for the same key during that call is
    // not removed with the old one.
    pending_.erase(key);
    bus_.completeFromTelemetry(event, confirmed);
  }
}

void ConfirmationRules::dispose() {
  pending_.clear();
  if (subscription_) bus_.unsubscribe(*subscription_);
  subscription_.reset();
}

}  // namespace kavrel::app
