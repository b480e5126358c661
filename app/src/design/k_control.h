#pragma once
// Shared rules of the continuous controls (faders, crossfader, knobs): travel values in 0..1,
// the key table, the centre detents, the drag tracker, and the base widget that turns pointer,
// wheel, key and accessibility input into reported travel values. The controls never store
// their value: the owner passes it in and gets every new value through onChanged.

#include <QPointF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QKeyEvent;
class QTouchEvent;

namespace kavrel::design {

class KFocusFrame;

// Marks the production of a frame (the per-frame tick, building or laying out a page). Work
// that must not run in the middle of a frame is queued with `afterFrame` and runs, in order,
// right after the outermost scope ends. UI thread only.
class KFrameScope {
 public:
  KFrameScope();
  ~KFrameScope();
  KFrameScope(const KFrameScope&) = delete;
  KFrameScope& operator=(const KFrameScope&) = delete;

  static bool active();
  // Runs `work` at once outside a frame, else right after the frame.
  static void afterFrame(std::function<void()> work);
};

class KControlRules {
 public:
  static constexpr double kDefaultDetentWidth = 0.02;
  static constexpr double kSlop = 3.0;  // logical pixels of movement before a drag starts
  static constexpr double kWheelStep = 0.01;
  static constexpr double kFineWheelStep = 0.001;

  // 0 for NaN, else x clamped into [0, 1].
  static double clamp01(double x);
  // "50 %": clamp01(x) x 100 rounded half away from zero, a blank and a percent sign.
  static QString percent(double x);
  // Whether Shift is down, as Qt last saw the keyboard.
  static bool shiftHeld();
  static bool isAbsoluteKey(const QKeyEvent& e);
  // The travel value a key sets; none for key-up events and keys outside the table.
  static std::optional<double> valueForKey(const QKeyEvent& e, bool shift, double value);
  // The signed step of an arrow or page key, 0 for any other key.
  static double stepForKey(const QKeyEvent& e, bool shift);
  // Centre detent of a drag: a drag that crosses 0.5 stops there for one update.
  static double applyDetent(double value, double previous, double width = kDefaultDetentWidth);
  // Centre detent of a key, wheel or accessibility step from `current` to `next`.
  static double applyDetentStep(double next, double current);
};

// Turns the focal point of a drag into a travel value relative to where the drag segment was
// anchored. Fine mode (ten times finer) holds with Shift or two touches; any change of mode or
// pointer count re-anchors at the present point so the value never jumps.
class KDragTracker {
 public:
  using Axis = std::function<double(QPointF)>;

  void down(QPointF position, double value, bool shift);
  void up();
  void panZoomDown(QPointF position, double value, bool shift);
  void panZoomUp();
  double move(QPointF focal, int pointerCount, const Axis& axis, bool centreDetent,
              double pixelsPerTravel, double value, bool shift,
              double detentWidth = KControlRules::kDefaultDetentWidth);
  void end() { anchor.reset(); }

  std::optional<QPointF> anchor;
  double anchorValue = 0;
  bool anchorFine = false;
  int anchorPointers = 1;
  double lastValue = 0;
  int pointers = 0;
  int panZooms = 0;
};

// The input and value paths common to the linear control and the knob.
class KTravelControl : public QWidget {
  Q_OBJECT
 public:
  explicit KTravelControl(QWidget* parent = nullptr);
  ~KTravelControl() override;

  // The owner's value; the control only shows it (clamp01 applies before any use).
  void setValue(double value);
  double value() const { return value_; }
  double shownValue() const { return KControlRules::clamp01(value_); }
  void setOnChanged(std::function<void(double)> onChanged) { onChanged_ = std::move(onChanged); }
  void setResetValue(double value) { resetValue_ = value; }
  double resetValue() const { return resetValue_; }
  void setCentreDetent(bool on);
  bool centreDetent() const { return centreDetent_; }
  void setSemanticLabel(const QString& label);
  QString semanticLabel() const { return semanticLabel_; }
  void setOnGestureStart(std::function<void()> cb) { onGestureStart_ = std::move(cb); }
  // The end report may come after the control is gone (a control destroyed mid-gesture reports
  // it from the event loop), so it must not reach into the control's owner unguarded.
  void setOnGestureEnd(std::function<void()> cb) { onGestureEnd_ = std::move(cb); }

  bool isPressed() const { return pressed_; }
  bool inGesture() const { return inGesture_; }
  // Focused while the keyboard drives the UI: the control shows its focus highlight.
  bool keyboardFocus() const;
  const KDragTracker& tracker() const { return tracker_; }

  // The accessibility value texts: now, after one step up and after one step down.
  virtual QString valueText(double travel) const;
  QString semanticValue() const { return valueText(shownValue()); }
  QString increasedValue() const { return valueText(stepped(0.01)); }
  QString decreasedValue() const { return valueText(stepped(-0.01)); }
  // Accessibility increase (+0.01) and decrease (-0.01).
  void emitStep(double x);

 protected:
  virtual double axisDistance(QPointF displacement) const = 0;
  virtual double pixelsPerTravel() const = 0;
  virtual double detentWidth() const { return KControlRules::kDefaultDetentWidth; }
  // The signed wheel delta that counts, in Qt's sign (positive scrolls up or left); 0 ignores.
  virtual double wheelDelta(QPoint angle) const = 0;
  // The step of an accepted non-absolute key.
  virtual double keyStep(const QKeyEvent& e, bool shift, double keyValue) const;
  virtual double stepped(double x) const;
  // Called when the pressed state or the keyboard focus highlight changes.
  virtual void lookChanged() { update(); }
  // The new box size after a design scope change.
  virtual QSize boxSize() const = 0;

  void refreshBox();
  void emitValue(double v, double previous, bool drag);
  void send(double x);
  // Ends an active gesture; the report waits for the end of a frame in production.
  void endGesture();

  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void pointerDown(QPointF pos, bool shift);
  void pointerUp();
  void dragUpdate(QPointF focal, int pointers, bool shift);
  void touch(QTouchEvent* e);
  void setPressed(bool pressed);

  double value_ = 0;
  double resetValue_ = 0;
  bool centreDetent_ = false;
  QString semanticLabel_;
  std::function<void(double)> onChanged_;
  std::function<void()> onGestureStart_;
  std::function<void()> onGestureEnd_;

  bool focused_ = false;
  bool pressed_ = false;
  bool inGesture_ = false;
  KDragTracker tracker_;
  bool mouseDown_ = false;
  bool dragging_ = false;
  QPointF pressPos_;
  int touchCount_ = 0;
  bool touchDragging_ = false;
  QPointF touchStart_;
};

}  // namespace kavrel::design
