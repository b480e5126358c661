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
  if (std::isnan(x)) throw InvalidValueError(QStringLiteral("value"), x, QStringLiteral("must not be NaN"));
  return std::clamp(x, spec.min, spec.max);
}

QtHoldTimers::~QtHoldTimers() = default;

int QtHoldTimers::start(std::chrono::milliseconds delay, std::function<void()> fire) {
  const int id = nextId_++;
  auto* timer = new QTimer(&owner_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->deleteLater();
    timers_.erase(it);
    fire();
  });
  timers_[id] = timer;
  timer->start(delay);
  return id;
}

void QtHoldTimers::cancel(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

}  // namespace kavrel::app
