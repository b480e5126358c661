/*
 * Clamps control values to fixed ranges and runs one-shot hold timers from a pool of reusable
 * entries. A start claims a free entry or adds one, a restart usually only moves its deadline, and
 * the timeout handler decides whether that deadline has really come. Entries are never erased, so
 * an index stays valid for the life of the pool.
 */
#include "state/mixer_controls.h"

#include <algorithm>
#include <cmath>

#include "ffi/binding_errors.h"

namespace kavrel::app {

const ControlSpec& MixerSpecs::crossfader() {
  static const ControlSpec spec{QStringLiteral("crossfader"), 0.0, 1.0, 0.5, std::nullopt, 0.01, {}, QStringLiteral("Crossfader"), false};
  return spec;
}
const ControlSpec& MixerSpecs::channelFader() {
  static const ControlSpec spec{QStringLiteral("channelFader"), 0.0, 1.0, 1.0, std::nullopt, 0.01, {}, QStringLiteral("Channel fader"), false};
  return spec;
}
const ControlSpec& MixerSpecs::filter() {
  static const ControlSpec spec{QStringLiteral("filter"), -1.0, 1.0, 0.0, 0.0, 0.02, {}, QStringLiteral("Filter"), false};
  return spec;
}
const ControlSpec& MixerSpecs::eqBand() {
  static const ControlSpec spec{QStringLiteral("eqBand"), -60.0, 6.0, 0.0, 0.0, 0.5, QStringLiteral("dB"), QStringLiteral("EQ"), false};
  return spec;
}
const ControlSpec& MixerSpecs::trim() {
  static const ControlSpec spec{QStringLiteral("trim"), -24.0, 12.0, 0.0, 0.0, 0.5, QStringLiteral("dB"), QStringLiteral("Trim"), true};
  return spec;
}

double clampToSpec(const ControlSpec& spec, double x) {
  // Checked first because a NaN fails both comparisons in std::clamp and would come out unchanged.
  if (std::isnan(x)) throw InvalidValueError(QStringLiteral("value"), x, QStringLiteral("must not be NaN"));
  return std::clamp(x, spec.min, spec.max);
}

QtHoldTimers::~QtHoldTimers() = default;

QtHoldTimers::Entry* QtHoldTimers::find(int id) {
  for (Entry& e : entries_)
    if (e.id == id && id != 0) return &e;
  return nullptr;
}

int QtHoldTimers::start(std::chrono::milliseconds delay, std::function<void()> fire) {
  const int id = nextId_++;
  std::size_t index = 0;
  while (index < entries_.size() && entries_[index].id != 0) ++index;
  if (index == entries_.size()) {
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Captures the index, not the entry's address, which a later push_back can invalidate.
    QObject::connect(timer, &QTimer::timeout, timer, [this, index] { fired(index); });
    entries_.push_back({0, timer, {}, {}});
  }
  Entry& e = entries_[index];
  e.id = id;
  e.due = std::chrono::steady_clock::now() + delay;
  e.fire = std::move(fire);
  e.timer->start(delay);
  return id;
}

void QtHoldTimers::cancel(int id) {
  Entry* e = find(id);
  if (e == nullptr) return;
  e->timer->stop();
  e->id = 0;
  e->fire = nullptr;
}

bool QtHoldTimers::restart(int id, std::chrono::milliseconds delay) {
  Entry* e = find(id);
  if (e == nullptr) return false;
  e->due = std::chrono::steady_clock::now() + delay;
  // A running timer is left alone: started at 0 ms for 250 and restarted at 100, it times out at
  // 250, finds the deadline at 350 and waits 100 more.
  if (!e->timer->isActive()) e->timer->start(delay);
  return true;
}

void QtHoldTimers::fired(std::size_t index) {
  Entry& e = entries_[index];
  if (e.id == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < e.due) {
    // Rounds up so that 0.4 ms left waits 1 ms, not 0.
    e.timer->start(std::chrono::ceil<std::chrono::milliseconds>(e.due - now));
    return;
  }
  // The entry is free before the callback runs: it may start or cancel timers itself.
  std::function<void()> fire = std::move(e.fire);
  e.fire = nullptr;
  e.id = 0;
  // Must stay last: a start inside the callback can grow the vector and leave e dangling.
  fire();
}

}  // namespace kavrel::app
