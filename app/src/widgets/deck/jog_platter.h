#pragma once
// The round platter of a deck: a painted vinyl platter that turns 0.55 π per beat played plus the
// scratch angle, a ring that shows the play position and flares on the beat, slip and loop arcs,
// and a dark centre disc with key, tempo, pitch, remaining time and play mode. A drag is handed
// to the owner as touch, turns (horizontal movement × 0.045) and release. It keeps no state of
// its own: the owner passes the deck's visual record in on every change.

#include <QColor>
#include <QWidget>

#include <functional>

#include "state/transport_session.h"

namespace kavrel::widgets {

// "-mm:ss" of whole seconds (non-finite or negative → 0); minutes grow past two digits.
QString jogRemainingText(double seconds);
// Rotation in radians: beats played × 0.55 π plus the platter angle; beats count only while live.
double jogRotation(const app::DeckVisuals& v);
// The mode badge text: "LOOP nB" (length cut to whole beats), "SLIP", "KEY LOCK" or "VINYL".
QString jogModeBadge(const app::DeckVisuals& v);

class KavrelJogPlatter : public QWidget {
  Q_OBJECT
 public:
  explicit KavrelJogPlatter(QWidget* parent = nullptr);

  void setDeck(const app::DeckVisuals& visuals, QColor deckColour, bool daylight, int ringLevel);
  void setActions(std::function<void()> onTouch, std::function<void(double)> onTurn, std::function<void()> onRelease);
  double diameter() const { return diameter_; }
  void setDiameter(double d);
  double rotation() const { return jogRotation(visuals_); }
  // The texts of the centre disc, top to bottom (tests and accessibility).
  QStringList centreTexts() const;
  int paintCount() const { return paints_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  app::DeckVisuals visuals_;
  QColor deckColour_{0xFF4A9EFF};
  bool daylight_ = false;
  int ringLevel_ = 3;
  double diameter_ = 72;
  bool dragging_ = false;
  double lastX_ = 0;
  int paints_ = 0;
  std::function<void()> onTouch_;
  std::function<void(double)> onTurn_;
  std::function<void()> onRelease_;
};

}  // namespace kavrel::widgets
