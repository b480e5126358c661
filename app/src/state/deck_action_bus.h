#pragma once
// Records the actions sent to the engine through it: requested before the action runs, accepted
// or rejected by its native status, and later confirmed or unconfirmed by telemetry. Events reach
// the listeners synchronously, inside the call that records them. UI thread only.

#include <QFuture>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace kavrel::app {

enum class KavrelDeckId { a = 0, b = 1, c = 2, d = 3 };
inline int deckIndex(KavrelDeckId deck) { return static_cast<int>(deck); }

// The application's monotonic time.
using MonotonicClock = std::function<std::chrono::microseconds()>;

enum class DeckActionKind {
  play,
  pause,
  load,
  loopIn,
  loopOut,
  autoLoop,
  loopExit,
  trim,
  fader,
  crossfader,
  keyLock,
  syncMode,
  keyShift,
  stemGain,
  eq,
  filter,
  pfl,
  crossfaderAssign,
  mixerSetting,
};

enum class ActionSource { ui, ai, hardware, system };
enum class ActionPhase { requested, accepted, rejected, confirmed, unconfirmed };

// The value of a trim request: the clamped level in dB, minus infinity at the floor.
struct TrimDbTarget {
  double db = 0;
  bool operator==(const TrimDbTarget&) const = default;
};

struct DeckActionEvent {
  std::int64_t requestId = 0;
  std::optional<KavrelDeckId> deck;
  DeckActionKind kind = DeckActionKind::play;
  ActionSource source = ActionSource::ui;
  ActionPhase phase = ActionPhase::requested;
  QVariant value;
  std::int64_t atMicros = 0;
};

// An action the caller owns, called while DeckActionBus::run runs: nothing is copied or kept, so
// a control written on every frame allocates nothing here.
class DeckActionRef {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, DeckActionRef>>>
  DeckActionRef(F&& f) noexcept  // NOLINT: converts from any callable, like std::function
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o) -> int { return (*static_cast<std::remove_reference_t<F>*>(o))(); }) {}
  int operator()() const { return call_(object_); }

 private:
  void* object_;
  int (*call_)(void*);
};

class DeckActionBus {
 public:
  using Listener = std::function<void(const DeckActionEvent&)>;
  using Action = DeckActionRef;

  explicit DeckActionBus(MonotonicClock clock);
  ~DeckActionBus();
  DeckActionBus(const DeckActionBus&) = delete;
  DeckActionBus& operator=(const DeckActionBus&) = delete;

  // Listeners receive every later event in recording order; the id removes them again.
  int subscribe(Listener listener);
  void unsubscribe(int id);

  // Records the request, runs the action and records its verdict; answers the action's status.
  // A throwing action is recorded as rejected and its error passed on.
  int run(DeckActionKind kind, Action action, std::optional<KavrelDeckId> deck = std::nullopt,
          ActionSource source = ActionSource::ui, QVariant value = {});
  // Records telemetry's verdict on an accepted event.
  void completeFromTelemetry(const DeckActionEvent& event, bool confirmed);
  // Closes the bus at once and its event stream after the current work; the same completion
  // every call.
  QFuture<void> dispose();

  bool isDisposed() const { return disposed_; }
  std::int64_t eventCount() const { return eventCount_; }

 private:
  struct Subscription {
    int id;
    Listener listener;
  };

  void ensureOpen() const;
  void record(std::int64_t requestId, std::optional<KavrelDeckId> deck, DeckActionKind kind, ActionSource source,
              ActionPhase phase, const QVariant& value);

  MonotonicClock clock_;
  std::vector<Subscription> listeners_;
  std::vector<Subscription> delivering_;
  int nextListenerId_ = 1;
  std::int64_t eventCount_ = 0;
  bool disposed_ = false;
  bool emitting_ = false;
  std::optional<QFuture<void>> closed_;
  // Lets the deferred close know whether the bus still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kavrel::app

Q_DECLARE_METATYPE(kavrel::app::TrimDbTarget)
