#pragma once
// The dock's TIMELINE body: the quick editor of the next transition and of the planned set's
// timeline. From top to bottom: the zoom pads and three set actions (harmonize, bridge the
// timeline to the live decks, copy the track list) in a row that scrolls sideways; a staggered
// strip of the planned tracks (hidden while nothing is planned); the twelve mix-move pads; the
// exit-effect and overlap pads; and a small drawing of the outgoing and incoming gain curves of
// the transition plan the engine last computed. It reads the controller and calls one controller
// action per pad; it restyles its pads in place when the controller notifies and rebuilds only the
// track strip, and only when the planned tracks change.

#include <QColor>
#include <QPointF>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <vector>

#include "state/deck_state.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class PadTile;

// Draws the two gain lanes of a transition plan: each lane's key points ("beat", "gain") joined in
// list order, 2 units wide, the outgoing lane first. Full gain sits 4 units below the top, silence
// 4 units above the bottom; the lane spans the last point's beat (32 beats when that is missing or
// not above 0). Entries that are not maps, and beats or gains that are not numbers, are skipped.
class TransitionCurvePainter {
 public:
  TransitionCurvePainter(QVariantList outgoing, QVariantList incoming, QColor outgoingColour, QColor incomingColour);
  void paint(QPainter& painter, const QSizeF& size) const;
  // Whether a painter with these lanes would draw differently from `old`.
  bool shouldRepaint(const TransitionCurvePainter& old) const;
  // The points of one lane in a box of `size`.
  static std::vector<QPointF> lanePoints(const QVariantList& keys, const QSizeF& size);
  static constexpr double kStrokeWidth = 2;
  static constexpr double kDefaultSpanBeats = 32;

  const QVariantList& outgoing() const { return outgoing_; }
  const QVariantList& incoming() const { return incoming_; }

 private:
  QVariantList outgoing_, incoming_;
  QColor outgoingColour_, incomingColour_;
};

// The 56-unit box the curve painter fills: dark (light in the daylight theme) with an edge border.
class TransitionCurveBox : public QWidget {
  Q_OBJECT
 public:
  TransitionCurveBox(const TransitionCurvePainter& painter, QColor ground, QColor edge, QWidget* parent = nullptr);
  // Repaints only when the new painter draws differently.
  void setPainter(const TransitionCurvePainter& painter);
  const TransitionCurvePainter& painter() const { return painter_; }
  // How often the box was asked to repaint for new lanes (tests).
  int repaints() const { return repaints_; }
  static constexpr int kHeight = 56;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TransitionCurvePainter painter_;
  QColor ground_, edge_;
  int repaints_ = 0;
};

// The planned tracks as chips, "#" + number + " " + title + " · " + key: even chips in the deck A
// colour along the top, odd chips in the deck B colour along the bottom, each starting halfway
// along the one before, like the two lanes of a timeline. Only the chips in view are painted.
class TimelineSlotStrip : public QWidget {
  Q_OBJECT
 public:
  TimelineSlotStrip(QColor laneA, QColor laneB, QColor ink, bool daylight, QWidget* parent = nullptr);
  void setTracks(const std::vector<app::KavrelTrack>& tracks);
  const std::vector<app::KavrelTrack>& tracks() const { return tracks_; }
  // The chip texts and their boxes, in slot order.
  QStringList chipTexts() const;
  const std::vector<QRectF>& chipRects() const { return rects_; }
  QSize sizeHint() const override;
  static constexpr int kHeight = 44;
  static constexpr double kChipHeight = 20;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor laneA_, laneB_, ink_;
  bool daylight_;
  std::vector<app::KavrelTrack> tracks_;
  std::vector<QRectF> rects_;
};

class TimelineTransitionEditorBody : public QWidget {
  Q_OBJECT
 public:
  TimelineTransitionEditorBody(app::KavrelController& controller, bool daylight, QColor edge, QColor ink, QColor muted,
                               QColor deckA, QColor deckB, QColor deckC, QWidget* parent = nullptr);
  TimelineSlotStrip* slotStrip() const { return strip_; }
  TransitionCurveBox* curveBox() const { return curve_; }
  // How often the track strip was given new tracks (tests).
  int stripBuilds() const { return stripBuilds_; }

 private slots:
  void refresh();

 private:
  PadTile* pad(QWidget* parent, const QString& name, const QString& label, QColor colour, std::function<bool()> lit,
               std::function<void()> tap);
  TransitionCurvePainter currentPainter() const;

  app::KavrelController& controller_;
  bool daylight_;
  QColor deckA_, deckB_;
  QWidget* stripScroller_ = nullptr;
  TimelineSlotStrip* strip_ = nullptr;
  TransitionCurveBox* curve_ = nullptr;
  std::vector<std::function<void()>> restyle_;
  int stripBuilds_ = 0;
};

}  // namespace kavrel::widgets
