/*
 * Turns each action sent to the engine into a trail of events. run records the request and then a
 * verdict from the action's status, and completeFromTelemetry can add telemetry's verdict under
 * the same request id. Both pass through record, which stamps the time and calls the listeners.
 * While it delivers, emitting_ makes ensureOpen throw, so a listener cannot record from inside its
 * own call. dispose refuses new requests at once but drops the listeners later, from the event
 * loop.
 */
#include "state/deck_action_bus.h"

#include <QDebug>
#include <QPromise>
#include <QTimer>

#include <exception>
#include <memory>

#include "state/status_notice.h"

namespace kavrel::app {

DeckActionBus::DeckActionBus(MonotonicClock clock) : clock_(std::move(clock)) {}

DeckActionBus::~DeckActionBus() = default;

int DeckActionBus::subscribe(Listener listener) {
  const int id = nextListenerId_++;
  listeners_.push_back({id, std::move(listener)});
  return id;
}

void DeckActionBus::unsubscribe(int id) {
  std::erase_if(listeners_, [id](const Subscription& s) { return s.id == id; });
}

void DeckActionBus::ensureOpen() const {
  if (disposed_) throw StateError("DeckActionBus is disposed");
  if (emitting_) throw StateError("Schedule listener actions after the current receipt");
}

void DeckActionBus::record(std::int64_t requestId, std::optional<KavrelDeckId> deck, DeckActionKind kind,
                           ActionSource source, ActionPhase phase, const QVariant& value) {
  ++eventCount_;
  const DeckActionEvent event{requestId, deck, kind, source, phase, value, clock_().count()};
  // Resets the flag on every way out, exceptions included; a plain false is enough because
  // deliveries never nest.
  struct Emitting {
    bool& flag;
    explicit Emitting(bool& f) : flag(f) { flag = true; }
    ~Emitting() { flag = false; }
  } emitting(emitting_);
  // A snapshot: listeners may subscribe or unsubscribe while they are called. Its buffer is kept
  // between events (no recording reaches here while one is delivered, see ensureOpen).
  delivering_.assign(listeners_.begin(), listeners_.end());
  // Drops the copied callbacks right after the delivery, so what they captured is not kept alive
  // until the next event.
  struct Release {
    std::vector<Subscription>& list;
    ~Release() { list.clear(); }
  } release{delivering_};
  for (const Subscription& s : delivering_) {
    // A listener's fault is the listener's: it is reported and never reaches the action's caller.
    try {
      s.listener(event);
    } catch (const std::exception& e) {
      qWarning("DeckActionBus listener failed: %s", e.what());
    } catch (...) {
      qWarning("DeckActionBus listener failed");
    }
  }
}

int DeckActionBus::run(DeckActionKind kind, Action action, std::optional<KavrelDeckId> deck,
                       ActionSource source, QVariant value) {
  ensureOpen();
  // The id is the number of the request's own event: on a new bus the first run gets 1 and records
  // events 1 and 2, so a run straight after it gets 3.
  const std::int64_t requestId = eventCount_ + 1;
  record(requestId, deck, kind, source, ActionPhase::requested, value);
  int status = 0;
  try {
    status = action();
  } catch (...) {
    record(requestId, deck, kind, source, ActionPhase::rejected, value);
    throw;
  }
  record(requestId, deck, kind, source, status == 0 ? ActionPhase::accepted : ActionPhase::rejected, value);
  return status;
}

void DeckActionBus::completeFromTelemetry(const DeckActionEvent& event, bool confirmed) {
  ensureOpen();
  if (event.phase != ActionPhase::accepted) throw ArgumentError("Only accepted requests can be judged by telemetry");
  record(event.requestId, event.deck, event.kind, event.source,
         confirmed ? ActionPhase::confirmed : ActionPhase::unconfirmed, event.value);
}

QFuture<void> DeckActionBus::dispose() {
  if (closed_) return *closed_;
  disposed_ = true;
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  closed_ = promise->future();
  // A delivery in progress completes first; the stream closes once the current work is done.
  QTimer::singleShot(0, [this, promise, alive = std::weak_ptr<int>(alive_)] {
    // The bus may be gone when the timer fires; its members are touched only while alive_ exists,
    // but the promise finishes either way.
    if (!alive.expired()) listeners_.clear();
    promise->finish();
  });
  return *closed_;
}

}  // namespace kavrel::app
