/*
 * Turns mouse, touch, wheel, key and accessibility input into travel values and offers them to the
 * owner. Drags run through dragUpdate, the tracker and emitValue, which also opens the gesture;
 * wheel turns, arrow and page keys and accessibility actions run through emitStep. Both paths end
 * in send, which drops a value equal to the current one. The owner has to answer with setValue,
 * because the next step starts from shownValue again. Gesture ends are reported through
 * KFrameScope, which holds them back while a frame is being produced.
 */
#include "design/k_control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "design/kavrel_design.h"
#include "design/k_pressable.h"

namespace kavrel::design {

namespace {

// Zero belongs to neither side: the result is false when a or b is exactly 0.
bool sameSign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

bool shiftIn(Qt::KeyboardModifiers m) { return m.testFlag(Qt::ShiftModifier); }

// A slider to assistive technology: its label, its value text, the increase and decrease
// actions, and the travel value (0..1) through the value interface.
class KTravelAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit KTravelAccessible(KTravelControl* control)
      : QAccessibleWidget(control, QAccessible::Slider), control_(control) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast is needed because the value interface is a second base class with its own address,
    // and a void pointer cannot be adjusted later.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QVariant currentValue() const override { return control_->shownValue(); }
  // The value changes only through the owner: readers step it with the increase and decrease
  // actions.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.01; }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return control_->semanticLabel();
      case QAccessible::Value:
        return control_->semanticValue();
      default:
        return QAccessibleWidget::text(t);
    }
  }

  // The inner parts are not part of the tree.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::increaseAction(),
            QAccessibleActionInterface::decreaseAction()};
  }

  // Both actions go through emitStep, so clamping and the centre detent apply as they do to a
  // wheel step.
  void doAction(const QString& name) override {
    if (name == QAccessibleActionInterface::increaseAction()) control_->emitStep(0.01);
    if (name == QAccessibleActionInterface::decreaseAction()) control_->emitStep(-0.01);
  }

 private:
  KTravelControl* control_;
};

QAccessibleInterface* travelFactory(const QString&, QObject* object) {
  // The cast also matches subclasses, so one factory serves each kind of travel control. Null
  // tells Qt that this factory has nothing for the object.
  if (auto* control = qobject_cast<KTravelControl*>(object)) return new KTravelAccessible(control);
  return nullptr;
}

}  // namespace

// ---- frame scope -----------------------------------------------------------------------------

namespace {

// Number of nested scopes now open. It is a plain int without locking, hence the UI thread rule.
int frameDepth = 0;

std::vector<std::function<void()>>& afterFrameQueue() {
  // Allocated once and not deleted, so the queue stays usable while other static objects are
  // destroyed at exit.
  static auto* queue = new std::vector<std::function<void()>>();
  return *queue;
}

}  // namespace

KFrameScope::KFrameScope() { ++frameDepth; }

KFrameScope::~KFrameScope() {
  // An inner scope only lowers the depth; the queue waits for the outermost one. That also covers
  // scopes opened by queued work, which would otherwise start a second drain inside the first.
  if (frameDepth > 1) {
    --frameDepth;
    return;
  }
  // Work queued by the queued work itself still runs after this frame, in order.
  std::vector<std::function<void()>>& queue = afterFrameQueue();
  // The depth is still 1 here, so afterFrame calls made by running work append to the queue
  // instead of running at once. If A and B are queued and A queues C, the order is A, B, C. The
  // index and the fresh size() allow for that growth, which would invalidate iterators.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    // Moved out before the call, since a push_back during the call may reallocate the vector and
    // move the function that is running.
    std::function<void()> work = std::move(queue[i]);
    if (work) work();
  }
  queue.clear();
  frameDepth = 0;
}

bool KFrameScope::active() { return frameDepth > 0; }

void KFrameScope::afterFrame(std::function<void()> work) {
  // An empty function is dropped, so endGesture can pass an unset callback without checking it.
  if (!work) return;
  if (frameDepth > 0) {
    afterFrameQueue().push_back(std::move(work));
    return;
  }
  work();
}

// ---- rules -----------------------------------------------------------------------------------

double KControlRules::clamp01(double x) {
  // std::clamp would pass NaN through, because its comparisons with NaN are false.
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, 0.0, 1.0);
}

QString KControlRules::percent(double x) {
  // For example, 0.125 gives 12.5, which rounds to 13 and reads "13 %".
  const long n = std::lround(clamp01(x) * 100.0);
  return QString::number(n) + QStringLiteral(" %");
}

bool KControlRules::shiftHeld() {
  return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool KControlRules::isAbsoluteKey(const QKeyEvent& e) {
  return e.key() == Qt::Key_Home || e.key() == Qt::Key_End;
}

std::optional<double> KControlRules::valueForKey(const QKeyEvent& e, bool shift, double value) {
  if (e.type() != QEvent::KeyPress) return std::nullopt;  // key-down and repeat only
  // Shift makes the arrow keys ten times finer; the page keys keep their 0.1 step either way.
  const double s = shift ? 0.001 : 0.01;
  switch (e.key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      return clamp01(value + s);
    case Qt::Key_Down:
    case Qt::Key_Left:
      return clamp01(value - s);
    case Qt::Key_PageUp:
      return clamp01(value + 0.1);
    case Qt::Key_PageDown:
      return clamp01(value - 0.1);
    case Qt::Key_Home:
      return 0.0;
    case Qt::Key_End:
      return 1.0;
    default:
      return std::nullopt;
  }
}

// Looks at the key only, not at the event type, and does not clamp. Home and End give 0 because
// they set a value instead of stepping.
double KControlRules::stepForKey(const QKeyEvent& e, bool shift) {
  const double s = shift ? 0.001 : 0.01;
  switch (e.key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      return s;
    case Qt::Key_Down:
    case Qt::Key_Left:
      return -s;
    case Qt::Key_PageUp:
      return 0.1;
    case Qt::Key_PageDown:
      return -0.1;
    default:
      return 0.0;
  }
}

// With width 0.02, a drag from 0.45 to 0.56 changes sides and returns 0.5. On the next update
// previous is 0.5, so 0.56 passes. Values inside the band return 0.5 wherever the drag came from.
double KControlRules::applyDetent(double value, double previous, double width) {
  // The small tolerance keeps the band edge inside: 0.52 - 0.5 comes out slightly above 0.02 in
  // binary arithmetic.
  if (std::abs(value - 0.5) <= width + 1e-9) return 0.5;
  if (previous == 0.5) return value;
  if (sameSign(value - 0.5, previous - 0.5)) return value;
  return 0.5;
}

double KControlRules::applyDetentStep(double next, double current) {
  const double n = next - 0.5;
  const double c = current - 0.5;
  // A step that starts at the centre may leave it freely, otherwise a 0.01 step could not get out
  // of the band.
  if (std::abs(c) <= 1e-9) return next;
  // Has to come before the band test: 0.51 to 0.52 moves away and passes, while 0.53 to 0.52 moves
  // inwards and snaps to 0.5.
  if (sameSign(n, c) && std::abs(n) > std::abs(c)) return next;
  if (std::abs(n) <= 0.020000001) return 0.5;
  if (sameSign(n, c)) return next;
  // The step would jump over the centre, such as 0.55 to 0.45 with a page key, so it stops there.
  return 0.5;
}

// ---- drag tracker ----------------------------------------------------------------------------

void KDragTracker::down(QPointF position, double value, bool shift) {
  const bool first = pointers == 0;
  ++pointers;
  // Only the first pointer sets the anchor. Later ones just raise the count, and move re-anchors
  // when it sees the changed count.
  if (!first) return;
  anchor = position;
  anchorValue = value;
  lastValue = value;
  anchorFine = shift;
  anchorPointers = 1;
}

void KDragTracker::up() {
  if (pointers > 0) --pointers;
  if (pointers == 0) anchor.reset();
}

void KDragTracker::panZoomDown(QPointF position, double value, bool shift) {
  // A pan-zoom counts in both panZooms and pointers. move subtracts it from the pointer count, so
  // it does not switch on fine mode by itself.
  ++panZooms;
  down(position, value, shift);
}

void KDragTracker::panZoomUp() {
  if (panZooms > 0) --panZooms;
  up();
}

double KDragTracker::move(QPointF focal, int pointerCount, const Axis& axis, bool centreDetent,
                          double pixelsPerTravel, double value, bool shift, double detentWidth) {
  const int count = std::max(1, pointerCount - panZooms);
  const bool fine = count >= 2 || shift;
  // With no pointer registered, lastValue may be left from an earlier drag, so the value passed in
  // replaces it.
  if (!anchor && pointers == 0) lastValue = KControlRules::clamp01(value);
  if (anchor && fine == anchorFine && count == anchorPointers) {
    const double d = axis(focal - *anchor);
    // Measured from the anchor, not from the previous update. With an anchor value of 0.5 and 100
    // pixels per travel, 20 pixels give 0.7, or 0.52 in fine mode. A drag past an end has to come
    // back over the same distance before the value moves again.
    double v = KControlRules::clamp01(anchorValue + d / pixelsPerTravel * (fine ? 0.1 : 1.0));
    if (centreDetent) v = KControlRules::applyDetent(v, lastValue, detentWidth);
    // Stored after the detent, so the next update knows the drag has already stopped at the
    // centre.
    lastValue = v;
    return v;
  }
  // Starts a new segment and gives up this update's movement. A second finger shifts the focal
  // point to the middle of both, and counting that as travel would make the value jump.
  anchor = focal;
  anchorValue = lastValue;
  anchorFine = fine;
  anchorPointers = count;
  return lastValue;
}

// ---- base control ----------------------------------------------------------------------------

KTravelControl::KTravelControl(QWidget* parent) : QWidget(parent) {
  // The static initialiser runs once per process, on the first control built, so the factory is
  // not installed again for each control.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(travelFactory);
    return true;
  }();
  (void)factoryInstalled;
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Passing this as context ends the connection with the control. An unfocused control has no
  // highlight to change.
  connect(FocusHighlight::instance(), &FocusHighlight::changed, this, [this] {
    if (focused_) lookChanged();
  });
}

KTravelControl::~KTravelControl() {
  // A drag in progress still reports its end, but never from inside this destructor: the owner
  // is usually being destroyed around it. The report runs from the event loop instead.
  if (!inGesture_) return;
  inGesture_ = false;
  if (!onGestureEnd_) return;
  // The callback is moved out because the members are gone when the timer fires. The application
  // is the timer's context for the same reason; without an application the report is dropped.
  std::function<void()> report = std::move(onGestureEnd_);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QTimer::singleShot(0, app, [report = std::move(report)] { KFrameScope::afterFrame(report); });
  }
}

void KTravelControl::setValue(double value) {
  // NaN differs from itself, so it needs its own test; otherwise each repeated NaN would repaint
  // and be announced again. The raw value is stored, and onChanged is not called from here.
  if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
  value_ = value;
  update();
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent ev(this, semanticValue());
    QAccessible::updateAccessibility(&ev);
  }
}

void KTravelControl::setCentreDetent(bool on) {
  centreDetent_ = on;
  update();
}

void KTravelControl::setSemanticLabel(const QString& label) {
  semanticLabel_ = label;
  setAccessibleName(label);
}

bool KTravelControl::keyboardFocus() const {
  return focused_ && FocusHighlight::instance()->showsKeyboardFocus();
}

QString KTravelControl::valueText(double travel) const { return KControlRules::percent(travel); }

// Starts from the owner's value, not from the last one sent: if the owner ignores a change, the
// same step offers the same value again.
double KTravelControl::stepped(double x) const {
  const double current = shownValue();
  const double n = KControlRules::clamp01(current + x);
  return centreDetent_ ? KControlRules::applyDetentStep(n, current) : n;
}

// Turns the key's target back into a step so that subclasses can rescale it. The target is already
// clamped: at 0.995 an Up key gives 0.005.
double KTravelControl::keyStep(const QKeyEvent&, bool, double keyValue) const {
  return keyValue - shownValue();
}

void KTravelControl::emitStep(double x) { send(stepped(x)); }

void KTravelControl::emitValue(double v, double previous, bool drag) {
  v = KControlRules::clamp01(v);
  // On a drag the tracker has already applied the detent. Repeating it with the same previous
  // value gives the same result.
  if (centreDetent_) v = KControlRules::applyDetent(v, previous, detentWidth());
  // The gesture opens with the first drag value that differs from the owner's, and before that
  // value is sent. A drag that changes nothing reports neither start nor end.
  if (drag && !inGesture_ && v != value_) {
    inGesture_ = true;
    if (onGestureStart_) onGestureStart_();
  }
  send(v);
}

void KTravelControl::send(double x) {
  // Compares with the raw value: if the owner holds 1.2, a move to 1.0 is still sent. Exact
  // equality with 0.5 below works because the detents return that literal.
  if (x == value_) return;
  if (centreDetent_ && x == 0.5) KHaptics::selection();
  if (onChanged_) {
    auto callback = onChanged_;  // the owner may rebuild or replace this control
    callback(x);
  }
}

void KTravelControl::endGesture() {
  if (!inGesture_) return;
  // Cleared before the report, so a nested call or the destructor does not report the end twice.
  inGesture_ = false;
  // A copy: the owner may rebuild or replace this control from the report.
  KFrameScope::afterFrame(onGestureEnd_);
}

void KTravelControl::setPressed(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  lookChanged();
}

// Uses the pure virtual boxSize, so the base constructor must not call it; a concrete class does
// so once it is constructed far enough.
void KTravelControl::refreshBox() {
  setFixedSize(boxSize());
  updateGeometry();
  update();
}

bool KTravelControl::event(QEvent* e) {
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::Polish ||
      e->type() == QEvent::ParentChange) {
    refreshBox();
  }
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // Handled here and reported as handled, so that Qt goes on sending updates and does not
      // synthesise mouse events, which would apply the same drag twice.
      touch(static_cast<QTouchEvent*>(e));
      return true;
    default:
      return QWidget::event(e);
  }
}

void KTravelControl::pointerDown(QPointF pos, bool shift) {
  tracker_.down(pos, shownValue(), shift);
  setPressed(true);
}

void KTravelControl::pointerUp() {
  tracker_.up();
  // The control stays pressed, and the gesture open, until only pan-zoom pointers remain.
  if (tracker_.pointers <= tracker_.panZooms) {
    setPressed(false);
    endGesture();
  }
}

void KTravelControl::dragUpdate(QPointF focal, int pointers, bool shift) {
  // Read before move, which overwrites lastValue; emitValue needs the older one to notice a
  // crossing of the centre.
  const double previous = tracker_.lastValue;
  const double v =
      tracker_.move(focal, pointers, [this](QPointF d) { return axisDistance(d); }, centreDetent_,
                    pixelsPerTravel(), shownValue(), shift, detentWidth());
  emitValue(v, previous, /*drag=*/true);
}

void KTravelControl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || mouseDown_) {
    e->ignore();
    return;
  }
  e->accept();
  mouseDown_ = true;
  dragging_ = false;
  pressPos_ = e->position();
  pointerDown(e->position(), shiftIn(e->modifiers()));
}

void KTravelControl::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!mouseDown_) return;
  if (!dragging_) {
    const QPointF d = e->position() - pressPos_;
    // The anchor stays at the press point while the pointer is within the slop, so the first drag
    // update includes that distance and the cap catches up.
    if (std::hypot(d.x(), d.y()) <= KControlRules::kSlop) return;
    dragging_ = true;
    setFocus(Qt::MouseFocusReason);
  }
  dragUpdate(e->position(), 1, shiftIn(e->modifiers()));
}

void KTravelControl::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (!mouseDown_ || e->button() != Qt::LeftButton) return;
  mouseDown_ = false;
  if (dragging_) {
    dragging_ = false;
    tracker_.end();
  }
  pointerUp();
}

void KTravelControl::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt sends the double click in place of the second press; a release follows.
  if (e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  // With the button already marked as down, a second mousePressEvent would ignore the event, so it
  // is only accepted.
  if (mouseDown_) {
    e->accept();
  } else {
    mousePressEvent(e);
  }
  // Sent as a plain change, not as a drag, so a reset opens no gesture.
  emitValue(resetValue_, shownValue(), /*drag=*/false);
}

void KTravelControl::touch(QTouchEvent* e) {
  e->accept();
  int down = 0;
  QPointF sum;
  // Registers new touches and averages those still down. Released points are left out, so the
  // focal point belongs to the remaining fingers.
  for (const QEventPoint& p : e->points()) {
    if (p.state() == QEventPoint::Pressed) tracker_.down(p.position(), shownValue(), false);
    if (p.state() == QEventPoint::Released) continue;
    ++down;
    sum += p.position();
  }
  if (e->type() == QEvent::TouchBegin) {
    setPressed(true);
    touchDragging_ = false;
    touchStart_ = down > 0 ? sum / down : QPointF();
  }
  if (down > 0 && e->type() == QEvent::TouchUpdate) {
    const QPointF focal = sum / down;
    if (!touchDragging_) {
      const QPointF d = focal - touchStart_;
      if (std::hypot(d.x(), d.y()) > KControlRules::kSlop) {
        touchDragging_ = true;
        setFocus(Qt::OtherFocusReason);
      }
    }
    // Shift is passed as false: fine mode comes from a second finger here.
    if (touchDragging_) dragUpdate(focal, down, false);
  }
  for (const QEventPoint& p : e->points()) {
    // Runs after the drag update so that the last movement counts before the gesture closes. A
    // cancel lifts every point, whatever its state.
    if (p.state() == QEventPoint::Released || e->type() == QEvent::TouchCancel) pointerUp();
  }
  // The final event may not list every registered touch. The loop below lifts the rest, so the
  // control cannot stay pressed.
  if (e->type() == QEvent::TouchEnd || e->type() == QEvent::TouchCancel) {
    touchDragging_ = false;
    tracker_.end();
    while (tracker_.pointers > tracker_.panZooms) pointerUp();
  }
}

void KTravelControl::wheelEvent(QWheelEvent* e) {
  QPoint angle = e->angleDelta();
  // Some devices report pixel movement only. Just the sign is used further down, so one event
  // makes one step however large its delta is.
  if (angle.isNull()) angle = e->pixelDelta();
  const double delta = wheelDelta(angle);
  if (delta == 0) {
    e->ignore();
    return;
  }
  // Accepting claims the wheel: enclosing scroll areas do not see it.
  e->accept();
  const double s = shiftIn(e->modifiers()) ? KControlRules::kFineWheelStep : KControlRules::kWheelStep;
  emitStep(delta > 0 ? s : -s);
}

void KTravelControl::keyPressEvent(QKeyEvent* e) {
  const bool shift = shiftIn(e->modifiers());
  const auto v = KControlRules::valueForKey(*e, shift, shownValue());
  if (!v || !hasFocus()) {
    e->ignore();
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
  // Home and End go straight to send, without the detent. The other keys go through emitStep: Page
  // Up at 0.45 with the detent on stops at 0.5.
  if (KControlRules::isAbsoluteKey(*e)) {
    send(*v);
  } else {
    emitStep(keyStep(*e, shift, *v));
  }
}

void KTravelControl::keyReleaseEvent(QKeyEvent* e) {
  e->ignore();
  QWidget::keyReleaseEvent(e);
}

void KTravelControl::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  focused_ = true;
  lookChanged();
}

void KTravelControl::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  focused_ = false;
  lookChanged();
}

}  // namespace kavrel::design
