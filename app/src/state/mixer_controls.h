#pragma once
// The ranges of the mixer's continuous controls and the hold timers of held controls.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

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
  // Moves a pending timer's deadline to `delay` from now, keeping its callback; false when the
  // timer is not pending (or the timers cannot move one), and the caller starts a new one.
  virtual bool restart(int /*id*/, std::chrono::milliseconds /*delay*/) { return false; }
};

// The Qt timers are kept and reused, and a restart only moves the deadline: a timer that comes
// due before it waits on for the rest. A control held on every frame costs no timer work then.
class QtHoldTimers final : public HoldTimers {
 public:
  ~QtHoldTimers() override;
  int start(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel(int id) override;
  bool restart(int id, std::chrono::milliseconds delay) override;

 private:
  struct Entry {
    int id = 0;  // 0: free, its timer waits for the next start
    QTimer* timer = nullptr;
    std::chrono::steady_clock::time_point due;
    std::function<void()> fire;
  };
  Entry* find(int id);
  void fired(std::size_t index);

  // Parent of every timer.
  QObject owner_;
  std::vector<Entry> entries_;
  int nextId_ = 1;
};

}  // namespace kavrel::app
