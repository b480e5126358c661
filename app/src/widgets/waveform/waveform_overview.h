#pragma once
// The whole-track stripe of a deck: the overview waveform with the played part dimmer, the
// playhead, tap and drag seeking, ±5 s accessibility steps and a hover pill naming the section.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "controller/neighbour_ports.h"
#include "state/waveform/waveform_controller.h"
#include "waveform/waveform_mesh.h"

namespace kavrel::app {

class WaveformHoverPill;

class WaveformOverview : public QWidget {
  Q_OBJECT
 public:
  explicit WaveformOverview(QWidget* parent = nullptr);
  ~WaveformOverview() override;

  void setContent(const WaveformState& state, std::optional<double> playheadSeconds, double durationSeconds,
                  std::vector<TrackSection> sections);
  void setOnSeek(std::function<void(double)> onSeek) { onSeek_ = std::move(onSeek); }

  // The usable duration: finite and above 0, else none.
  std::optional<double> duration() const;
  // "m:ss of m:ss" at the playhead moved by `step` seconds; none without duration and playhead.
  std::optional<QString> positionText(double step) const;
  // Seeks by ±seconds from the playhead (the accessibility actions use ±5).
  void step(double seconds);
  std::optional<double> hoverFraction() const { return hoverFraction_; }
  QWidget* pill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void seekTo(double x);
  void onHover(QPointF local);
  void clearHover();
  void updatePill();

  WaveformState state_;
  std::optional<double> playhead_;
  double duration_ = 0;
  std::vector<TrackSection> sections_;
  std::function<void(double)> onSeek_;
  WaveformMeshCache cache_;
  std::optional<double> hoverFraction_;
  std::optional<double> hoverSeconds_;
  std::optional<QPoint> hoverPoint_;  // window coordinates of the stripe's top edge
  QPointer<WaveformHoverPill> pill_;
};

// Registers the stripe's accessibility (a slider with ±5 s steps when it can seek).
void installWaveformOverviewAccessibility();

}  // namespace kavrel::app
