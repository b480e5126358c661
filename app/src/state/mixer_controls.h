#pragma once
// The ranges of the mixer's continuous controls and the hold timers of held controls.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "design/control_spec.h"

namespace kavrel::app {

using design::ControlSpec;

struct MixerSpecs {
  static const ControlSpec& crossfader();
  static const ControlSpec& channelFader();
  static const ControlSpec& filter();
  static const ControlSpec& eqBand();
  static const ControlSpec& trim();
};

// x clamped into the spec's range (infinities to the bounds); NaN throws InvalidValueError on
// "value" with "must not be NaN".
double clampToSpec(const ControlSpec& spec, double x);

// One-shot timers on the UI thread, cancellable by id.
class HoldTimers {
 public:
  virtual ~HoldTimers() = default;
  virtual int start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel(int id) = 0;
};

class QtHoldTimers final : public HoldTimers {
 public:
  ~QtHoldTimers() override;
  int start(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel(int id) override;

 private:
  // Parent of every timer: a timer dropped while it is being fired is deleted later, at the
  // latest with this object.
  QObject owner_;
  std::map<int, QTimer*> timers_;
  int nextId_ = 1;
};

}  // namespace kavrel::app
