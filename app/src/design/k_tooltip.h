#pragma once
// Message bubbles and the keyboard focus ring that controls wrap around themselves.

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

namespace kavrel::design {

// Where a bubble of `bubble` size goes in an overlay of `overlay` size for a target rectangle
// (overlay coordinates): below the target, above when it would come closer than 8 px to the
// bottom, horizontally centred and kept 8 px from the sides.
QPointF placeTooltip(const QRectF& target, QSizeF bubble, QSizeF overlay, double gap);
// Largest bubble width an overlay allows.
double tooltipMaxWidth(QSizeF overlay);

class KTooltipBubble;

// A message bubble for one target widget. Reactive tooltips show after the mouse rests 500 ms
// on the target (or a touch is held 500 ms); every tooltip shows on demand through showFor. The
// bubble is a mouse-transparent child of the target's window.
class KTooltip : public QObject {
  Q_OBJECT
 public:
  static constexpr int kHoverDelayMs = 500;
  static constexpr int kPressDelayMs = 500;
  static constexpr int kLingerAfterReleaseMs = 1500;

  KTooltip(QWidget* target, const QString& message, bool reactive);
  ~KTooltip() override;

  void setMessage(const QString& message);
  QString message() const { return message_; }
  void setReactive(bool reactive) { reactive_ = reactive; }
  bool reactive() const { return reactive_; }

  void showFor(int ms);
  void hide();
  bool isShowing() const;
  // The bubble while shown (object name "KTooltip.bubble"), else null.
  QWidget* bubble() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool hasMessage() const { return !message_.isEmpty(); }
  void showUntilHidden();
  void showBubble();
  void restartTimer(int ms, void (KTooltip::*then)());
  void onTimer();

  QPointer<QWidget> target_;
  QString message_;
  bool reactive_;
  bool hovering_ = false;
  QTimer timer_;
  void (KTooltip::*timerAction_)() = nullptr;
  QPointer<KTooltipBubble> bubble_;
};

// Paints the focus ring (an accent band with a background-coloured gap band) around or inside
// a target widget. It is a mouse-transparent overlay that follows the target's geometry.
class KFocusFrame : public QWidget {
  Q_OBJECT
 public:
  // An inset ring is drawn inside `target`. An outside ring is drawn in the parent of `anchor`
  // (the control that holds the target; the target's parent when none), so that it is not
  // clipped by the control's own bounds.
  KFocusFrame(QWidget* target, bool inset, bool tight, QWidget* anchor = nullptr);

  void setFocused(bool focused);
  bool isFocused() const { return focused_; }
  double ringWidth() const;
  double gapWidth() const;
  // The target's rectangle in this frame's coordinates.
  QRectF targetRect() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  QWidget* desiredHost() const;
  QPointer<QWidget> target_;
  QPointer<QWidget> anchor_;
  bool inset_;
  bool tight_;
  bool focused_ = false;
};

}  // namespace kavrel::design
