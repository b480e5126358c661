#pragma once
// The controls the pro DJ suite draws its tabs with: the pill (its only button), a continuous
// double-valued slider, the text of one of its single-line fields, and the bordered section card.
// Each takes its colours from the design palette in force where it sits.

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

#include "design/k_pressable.h"
#include "state/deck_state.h"

namespace kavrel::widgets {

// "<value × 100, rounded half away from zero>%".
QString suitePercent(double value);
// A number without decimals, rounded half away from zero (never "-0").
QString suiteWhole(double value);
// The index of a deck into the services' per-deck arrays.
inline std::size_t suiteDeck(app::KavrelDeckId deck) { return static_cast<std::size_t>(app::deckIndex(deck)); }
// The suite's captions, titles and pill labels: bold capitals of the sans family.
QFont suiteCaptionFont(int pixelSize);

// A rounded pill that fires on release. Active: filled with the accent, label in the on-accent
// colour; else the raised surface with the normal text and the panel border.
class SuitePill : public design::KPressable {
  Q_OBJECT
 public:
  SuitePill(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);
  void setLook(bool active, const QString& label);
  bool active() const { return active_; }
  QString label() const { return label_; }

 protected:
  void visualChanged(const design::PressVisual& visual) override;

 private:
  class Face;
  Face* face_ = nullptr;
  bool active_ = false;
  QString label_;
};

// A horizontal slider between a minimum and a maximum. It shows its value clamped into the range
// and calls `onChanged` with every new value while the thumb is pressed or dragged; setting the
// shown value never calls it.
class SuiteSlider : public QWidget {
  Q_OBJECT
 public:
  SuiteSlider(double min, double max, std::function<void(double)> onChanged, QWidget* parent = nullptr);
  void setShownValue(double value);
  // The value as given (not clamped).
  double value() const { return value_; }
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  // The thumb's position as a fraction 0..1 of the track.
  double fraction() const;
  // Moves the thumb to `value` as a drag would (keyboard, tests).
  void dragTo(double value);
  QSize sizeHint() const override { return {120, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  double valueAt(double x) const;
  double min_, max_;
  double value_ = 0;
  bool dragging_ = false;
  std::function<void(double)> onChanged_;
};

// The text behind one single-line field of the suite: it outlives the field (a tab switch builds
// the field again) and goes with the dialog.
class SuiteText : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  QString text() const { return text_; }
  void setText(const QString& text);
  void clear() { setText(QString()); }

 signals:
  void changed();

 private:
  QString text_;
};

// A bordered card on the raised surface with a title in small bold capitals over its content.
class SuiteCard : public QWidget {
  Q_OBJECT
 public:
  SuiteCard(const QString& title, QWidget* content, QWidget* parent = nullptr);
  QString title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
};

}  // namespace kavrel::widgets
