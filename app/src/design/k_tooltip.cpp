/*
 * Places and paints message bubbles and focus rings as mouse-transparent widgets laid over other
 * widgets. A KTooltip filters its target's events and drives one single-shot timer, whose stored
 * member function either shows or hides the bubble; the bubble is created in the target's window
 * when first needed and deleted on hiding. A KFocusFrame filters the events of its target, its
 * anchor and the widgets between target and host, and recomputes its geometry from them while
 * focused. Bubble and frame look up design data when they are placed or painted.
 */
#include "design/k_tooltip.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointingDevice>
#include <QMouseEvent>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>

#include "design/kavrel_design.h"

namespace kavrel::design {

QPointF placeTooltip(const QRectF& target, QSizeF bubble, QSizeF overlay, double gap) {
  double y = target.bottom() + gap;
  // In an overlay 600 high with a gap of 6, a bubble 30 high under a target spanning 540 to 570
  // would end at 606, past the limit of 592, so it moves above to y = 504. With too little room
  // above, y stops at 8 and the bubble may cover the target.
  if (y + bubble.height() > overlay.height() - 8) {
    y = std::max(8.0, target.top() - gap - bubble.height());
  }
  // The inner max keeps the upper bound from falling below 8, because std::clamp is undefined for
  // reversed bounds. An overlay too narrow for the bubble puts it at x = 8.
  const double x = std::clamp(target.center().x() - bubble.width() / 2, 8.0,
                              std::max(8.0, overlay.width() - 8 - bubble.width()));
  return {x, y};
}

double tooltipMaxWidth(QSizeF overlay) { return std::max(0.0, overlay.width() - 16); }

class KTooltipBubble : public QWidget {
 public:
  KTooltipBubble(QWidget* overlay, const QString& message) : QWidget(overlay), message_(message) {
    setObjectName(QStringLiteral("KTooltip.bubble"));
    // A bubble can overlap its target; if it took mouse input, appearing under the cursor would
    // send the target a Leave, which hides the bubble again.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  void placeFor(QWidget* target) {
    QWidget* overlay = parentWidget();
    // Measures with the design data of the target, which may have a nearer scope than the window
    // that parents the bubble.
    const KavrelDesignData d = KavrelDesign::of(target);
    style_ = d.text(text_tokens::caption);
    padX_ = 8 * d.scale;
    padY_ = 6 * d.scale;
    scale_ = d.scale;
    const QSizeF area = overlay->size();
    const double maxText = std::max(0.0, tooltipMaxWidth(area) - 2 * padX_);
    const QFontMetricsF fm(style_.font());
    // The huge height leaves wrapping alone to decide how tall the text gets, and the width stays
    // at least 1 even when the padding uses up the overlay.
    const QRectF text = fm.boundingRect(QRectF(0, 0, std::max(1.0, maxText), 1e6),
                                        Qt::TextWordWrap, message_);
    const QSizeF size(std::min(tooltipMaxWidth(area), text.width() + 2 * padX_),
                      text.height() + 2 * padY_);
    const QRectF targetRect(target->mapTo(overlay, QPoint(0, 0)), QSizeF(target->size()));
    const QPointF at = placeTooltip(targetRect, size, area, 6 * d.scale);
    // toAlignedRect rounds outwards, so a fractional size does not cut off the text.
    setGeometry(QRectF(at, size).toAlignedRect());
    raise();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KavrelDesignData d = KavrelDesign::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double hairline = d.p().hairline;
    painter.setPen(QPen(tokenColor(d.p().outline), hairline));
    painter.setBrush(tokenColor(d.p().plate));
    const double r = 4 * scale_;
    // The pen is centred on the path, so moving in by half a hairline keeps the whole outline
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(hairline / 2, hairline / 2, -hairline / 2,
                                                    -hairline / 2),
                            r, r);
    painter.setFont(style_.font());
    painter.setPen(style_.color);
    painter.drawText(QRectF(rect()).adjusted(padX_, padY_, -padX_, -padY_),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, message_);
  }

 private:
  QString message_;
  KTextStyle style_;
  double padX_ = 8;
  double padY_ = 6;
  double scale_ = 1;
};

KTooltip::KTooltip(QWidget* target, const QString& message, bool reactive)
    : QObject(target), target_(target), message_(message), reactive_(reactive) {
  setObjectName(QStringLiteral("KTooltip"));
  timer_.setSingleShot(true);
  // Qt's default coarse timer may be off by about 5 percent.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &KTooltip::onTimer);
  target->installEventFilter(this);
  if (hasMessage()) target->setAccessibleDescription(message_);
}

KTooltip::~KTooltip() {
  timer_.stop();
  // The bubble is a child of the window, not of this object, so it needs its own delete. The
  // QPointer is already null if the window went first.
  if (bubble_) delete bubble_.data();
}

void KTooltip::setMessage(const QString& message) {
  message_ = message;
  if (target_) target_->setAccessibleDescription(message_);
  if (!hasMessage()) hide();
}

void KTooltip::onTimer() {
  if (timerAction_) (this->*timerAction_)();
}

// One timer serves both showing and hiding, so starting it for one cancels whatever was pending
// for the other.
void KTooltip::restartTimer(int ms, void (KTooltip::*then)()) {
  timerAction_ = then;
  timer_.start(ms);
}

bool KTooltip::isShowing() const { return bubble_ != nullptr && bubble_->isVisible(); }

QWidget* KTooltip::bubble() const { return isShowing() ? bubble_.data() : nullptr; }

void KTooltip::showBubble() {
  if (isShowing() || !target_) return;
  QWidget* overlay = target_->window();
  // Since nothing is created here, showFor on such a target just lets its timer run out on a
  // harmless hide().
  if (overlay == target_) return;  // a top-level target has no overlay to place a bubble in
  if (!bubble_) bubble_ = new KTooltipBubble(overlay, message_);
  bubble_->placeFor(target_);
  bubble_->show();
}

void KTooltip::showUntilHidden() {
  if (!hasMessage() || !target_) return;
  // Cancels a hide left pending by an earlier showFor, which would otherwise cut this display
  // short.
  timer_.stop();
  showBubble();
}

void KTooltip::showFor(int ms) {
  if (!hasMessage() || !target_) return;
  restartTimer(ms, &KTooltip::hide);
  showBubble();
}

// Also cancels a show that is still waiting, so leaving the target before the delay ends means no
// bubble appears.
void KTooltip::hide() {
  timer_.stop();
  if (bubble_) {
    delete bubble_.data();
  }
}

namespace {

// Touch and stylus presses reach most widgets as mouse events made from the touch; they carry
// the touch device. Widgets that take touch events themselves see the touch events.
bool fromNonMouse(const QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      const QPointingDevice* device = static_cast<const QMouseEvent*>(event)->pointingDevice();
      // Touchpads count as mice here, so their clicks take no part in the press-and-hold handling.
      return device != nullptr && device->type() != QInputDevice::DeviceType::Mouse &&
             device->type() != QInputDevice::DeviceType::TouchPad;
    }
    default:
      return false;
  }
}

}  // namespace

bool KTooltip::eventFilter(QObject* watched, QEvent* event) {
  // Only event-driven display depends on reactive_; direct calls to showFor still work.
  if (watched != target_ || !reactive_) return false;
  QEvent::Type type = event->type();
  if (fromNonMouse(event)) {
    // Folds mouse events made from touch into the touch cases below. Real mouse presses keep their
    // type and fall through to the default case.
    type = type == QEvent::TouchBegin || type == QEvent::MouseButtonPress ? QEvent::TouchBegin
                                                                          : QEvent::TouchEnd;
  }
  switch (type) {
    case QEvent::Enter:
      if (hasMessage()) {
        hovering_ = true;
        restartTimer(kHoverDelayMs, &KTooltip::showUntilHidden);
      }
      break;
    case QEvent::Leave:
      hovering_ = false;
      hide();
      break;
    case QEvent::TouchBegin:
      if (hasMessage()) restartTimer(kPressDelayMs, &KTooltip::showUntilHidden);
      break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // A release before 500 ms drops the pending show. A later one finds the bubble visible and
      // replaces its open-ended display with a hide after 1500 ms.
      if (!isShowing()) {
        timer_.stop();
      } else {
        showFor(kLingerAfterReleaseMs);
      }
      break;
    default:
      break;
  }
  return false;
}

KFocusFrame::KFocusFrame(QWidget* target, bool inset, bool tight, QWidget* anchor)
    : QWidget(target), target_(target), anchor_(anchor), inset_(inset), tight_(tight) {
  setObjectName(QStringLiteral("KFocusFrame"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  target->installEventFilter(this);
  if (anchor) anchor->installEventFilter(this);
  hide();
}

// The result is the target or one of its ancestors as long as the anchor is the target or lies
// above it, which mapTo in follow() and targetRect() requires. A target without a parent hosts its
// own ring.
QWidget* KFocusFrame::desiredHost() const {
  if (inset_ || !target_) return target_;
  if (anchor_ && anchor_->parentWidget()) return anchor_->parentWidget();
  return target_->parentWidget() ? target_->parentWidget() : target_.data();
}

double KFocusFrame::ringWidth() const { return KavrelDesign::of(this).focusRing(); }
double KFocusFrame::gapWidth() const { return tight_ ? 0.0 : ringWidth(); }

QRectF KFocusFrame::targetRect() const {
  if (!target_) return {};
  return QRectF(target_->mapTo(parentWidget(), QPoint(0, 0)) - pos(), QSizeF(target_->size()));
}

void KFocusFrame::setFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  // Geometry comes first, so the ring does not flash at its old place when shown.
  follow();
  setVisible(focused_);
  update();
}

void KFocusFrame::follow() {
  if (!target_) return;
  QWidget* host = desiredHost();
  if (host != parentWidget()) {
    setParent(host);
    // Moving any widget between target and host shifts the target within the host without a Move
    // event on the target itself, so each of them is watched. Removing the filter first avoids
    // stacking registrations.
    for (QWidget* w = target_; w != nullptr && w != host; w = w->parentWidget()) {
      w->removeEventFilter(this);
      w->installEventFilter(this);
    }
  }
  const QRect t(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size());
  // At scale 1.1 ring and gap are 2.2 each, so the frame grows by ceil(4.4) = 5 px per side; a
  // tight frame grows by 3.
  const int grow = inset_ ? 0 : static_cast<int>(std::ceil(gapWidth() + ringWidth()));
  setGeometry(t.adjusted(-grow, -grow, grow, grow));
  raise();
  // setParent hides a widget, so a frame that has just changed host must be shown again.
  if (focused_ && !isVisible()) show();
}

bool KFocusFrame::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
      if (focused_) follow();
      break;
    default:
      // The event type is registered at run time and so cannot be a case label.
      if (event->type() == KavrelDesign::changeEventType() && focused_) follow();
      break;
  }
  return false;
}

void KFocusFrame::paintEvent(QPaintEvent*) {
  if (!focused_ || !target_) return;
  const KavrelDesignData d = KavrelDesign::of(this);
  const QRectF r = targetRect();
  const double radius = 4 * d.scale;
  const double ring = ringWidth();
  const double gap = gapWidth();
  const double dir = inset_ ? -1.0 : 1.0;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  // The offset is the distance from the target's edge to the middle of the stroke. At scale 1 an
  // outside gap has offset 1 and covers 0 to 2, and the ring has offset 3 and covers 2 to 4, with
  // corner radius 4 + 3 = 7. Inset bands use negative offsets, so the ring's radius shrinks to 1.
  auto band = [&](double offset, double width, const QColor& colour) {
    const QRectF b = r.adjusted(-offset, -offset, offset, offset);
    const double br = std::max(0.0, radius + offset);
    painter.setPen(QPen(colour, width));
    painter.drawRoundedRect(b, br, br);
  };
  if (gap > 0) band(dir * gap / 2, gap, tokenColor(d.p().background));
  band(dir * (gap + ring / 2), ring, tokenColor(d.p().accent));
}

}  // namespace kavrel::design
