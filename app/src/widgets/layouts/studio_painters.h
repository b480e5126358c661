#pragma once
// The two painted views of the AI studio: a small Camelot number wheel around a key text, and the
// planned set as a small multitrack arrangement (grid, automation curve, overlapping clips on two
// lanes, sample lanes). The painters are values that draw only what they were built with; the
// views hold one and repaint only when a new one differs from it in what it draws.

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "controller/controller_state.h"

class QPainter;

namespace kavrel::widgets {

struct CamelotWheelPainter {
  enum class Segment { current, neighbour, neutral };

  QString keyText = QStringLiteral("--");
  QColor current;
  QColor neighbour;
  bool daylight = false;

  // The wheel number of a key text: its digits read as a number, 8 when there are none.
  static int wheelNumber(const QString& keyText);
  // How segment `d` (1..12) is lit for wheel number `b`.
  static Segment segmentFor(int d, int b);

  void paint(QPainter& painter, QSizeF size) const;
  // The colours follow the theme and are not compared.
  bool shouldRepaint(const CamelotWheelPainter& old) const {
    return keyText != old.keyText || daylight != old.daylight;
  }
};

struct MultitrackTimelinePainter {
  static constexpr int kMaxClips = 5;
  static constexpr int kMaxLanes = 5;

  std::vector<double> points;
  std::vector<app::KavrelPlannedSlot> plannedSlots;
  int sampleLanes = 4;
  QString parameterLabel;
  QColor deckA, deckB, deckC, accent, secondAccent, panel, border, text, muted;

  struct Clip {
    QRectF box;
    QString label;
    bool placeholder = false;
  };

  // Where point k of n with value v lies (the value clamped to 0.08..0.94 for drawing).
  static QPointF pointAt(int k, int n, double v, QSizeF size);
  // The clips drawn on a canvas: at most five, placeholders up to three, none without room left
  // for the 40-wide minimum.
  std::vector<Clip> clips(QSizeF size) const;
  // The sample lane blocks drawn (one to five).
  std::vector<QRectF> laneBlocks(QSizeF size) const;
  static QString laneLabel(int j);

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const MultitrackTimelinePainter& old) const;
};

// A view drawing a painter; `setPainter` schedules a repaint only when the painter asks for one.
template <class P>
class PainterView : public QWidget {
 public:
  explicit PainterView(QWidget* parent = nullptr) : QWidget(parent) {}
  void setPainter(P painter) {
    const bool repaint = painter.shouldRepaint(painter_);
    painter_ = std::move(painter);
    if (!repaint) return;
    ++repaints_;
    update();
  }
  const P& painter() const { return painter_; }
  // How many repaints a new painter asked for.
  int repaintRequests() const { return repaints_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  P painter_{};
  int repaints_ = 0;
};

using CamelotWheelView = PainterView<CamelotWheelPainter>;

// The timeline view with its pointer gestures: a press that moves is a drag (reported on every
// move), a press released without moving is a tap.
class MultitrackTimelineView : public PainterView<MultitrackTimelinePainter> {
 public:
  using Gesture = std::function<void(QPointF pos, QSizeF size)>;
  explicit MultitrackTimelineView(QWidget* parent = nullptr);
  void setOnDrag(Gesture drag) { onDrag_ = std::move(drag); }
  void setOnTap(Gesture tap) { onTap_ = std::move(tap); }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Gesture onDrag_, onTap_;
  QPointF pressAt_;
  bool pressed_ = false;
  bool dragging_ = false;
};

}  // namespace kavrel::widgets
