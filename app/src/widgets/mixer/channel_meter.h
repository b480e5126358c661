#pragma once
// The channel meter beside a strip's fader and the master meter of the mixer face: both turn the
// telemetry hub's readings into the bars of a KMeter.

#include <QWidget>
#include <functional>

#include "state/deck_action_bus.h"

namespace kavrel::app {
class TelemetryHub;
}
namespace kavrel::design {
class KMeter;
class KOneShotTimers;
}  // namespace kavrel::design

namespace kavrel::widgets {

class ChannelMeter : public QWidget {
  Q_OBJECT
 public:
  // `height` in design units; `clearClip` resets the channel's clip lamp.
  ChannelMeter(app::TelemetryHub& hub, app::KavrelDeckId deck, double height, std::function<void()> clearClip,
               bool showScale, QWidget* parent = nullptr, design::KOneShotTimers* timers = nullptr);
  design::KMeter* meter() const { return meter_; }

  QSize sizeHint() const override;

 private:
  void refresh();
  app::TelemetryHub& hub_;
  app::KavrelDeckId deck_;
  std::function<void()> clearClip_;
  design::KMeter* meter_;
};

class MasterMeter : public QWidget {
  Q_OBJECT
 public:
  MasterMeter(app::TelemetryHub& hub, double height, QWidget* parent = nullptr,
              design::KOneShotTimers* timers = nullptr);
  design::KMeter* meter() const { return meter_; }

  QSize sizeHint() const override;

 private:
  void refresh();
  app::TelemetryHub& hub_;
  design::KMeter* meter_;
};

}  // namespace kavrel::widgets
