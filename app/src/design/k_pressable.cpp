/*
 * Turns mouse and key input into a single callback and a visual state for the subclass to draw. A
 * press starts in begin and finishes in end, which calls activate when the release counts;
 * assistive tools enter at activate directly. Between the two, pointerActive_ or heldKey_ records
 * which input owns the press, and cancelled_ makes the coming release silent. State changes reach
 * the subclass through refreshVisual, which compares against the last PressVisual so that an
 * unchanged state causes no restyle. A blocked plate still receives input, but answers with its
 * reason tooltip.
 */
#include "design/k_pressable.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "design/k_skin.h"
#include "design/k_tooltip.h"

namespace kavrel::design {

namespace {

bool g_hapticsEnabled = true;

// Added to the code of a keypad Enter so it differs from an Enter without the keypad modifier. Bit
// 30 is clear in Qt key values and keeps the int positive.
constexpr int kKeypadBit = 1 << 30;

class KPressableAccessible : public QAccessibleWidget {
 public:
  explicit KPressableAccessible(KPressable* plate)
      : QAccessibleWidget(plate, QAccessible::Button), plate_(plate) {}

  // Tests whether a toggle value is present, not what it is, so a plate toggled off is still a
  // check box. A toggle value wins over membership of an exclusive group.
  QAccessible::Role role() const override {
    if (plate_->toggled()) return QAccessible::CheckBox;
    if (plate_->exclusiveGroup()) return QAccessible::RadioButton;
    return QAccessible::Button;
  }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return plate_->semanticLabel();
      case QAccessible::Value:
        return plate_->semanticValue();
      case QAccessible::Description: {
        // While blocked, the reason replaces the shown text, even when the reason is empty.
        if (plate_->isBlocked()) return plate_->reason();
        // A key named for what it does ("Open AI Set Builder") also tells what it shows ("AI SET").
        const QString shown = plate_->shownText();
        return shown != plate_->semanticLabel() ? shown : QString();
      }
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.disabled = plate_->isBlocked();
    // Blocking leaves the QWidget itself enabled, so a blocked plate can still take focus and have
    // its reason read out.
    s.focusable = true;
    s.focused = plate_->hasFocus();
    if (auto toggled = plate_->toggled()) {
      s.checkable = true;
      s.checked = *toggled;
    }
    if (auto selected = plate_->selectedState()) {
      s.selectable = true;
      s.selected = *selected;
      if (plate_->exclusiveGroup()) {
        s.checkable = true;
        s.checked = *selected;
      }
    }
    return s;
  }

  QStringList actionNames() const override {
    if (plate_->isBlocked() || !plate_->hasOnPressed()) return {};
    return {pressAction()};
  }

  void doAction(const QString& name) override {
    if (name == pressAction()) plate_->activate();
  }

 private:
  KPressable* plate_;
};

QAccessibleInterface* pressableFactory(const QString&, QObject* object) {
  if (auto* plate = qobject_cast<KPressable*>(object)) return new KPressableAccessible(plate);
  // A null result lets Qt go on to its other accessibility factories.
  return nullptr;
}

}  // namespace

bool KHaptics::enabled() { return g_hapticsEnabled; }
void KHaptics::setEnabled(bool enabled) { g_hapticsEnabled = enabled; }
void KHaptics::light() { (void)g_hapticsEnabled; }
void KHaptics::selection() { (void)g_hapticsEnabled; }

FocusHighlight::FocusHighlight() {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

// The application owns the object, and the QPointer turns null when it dies, so a later
// application gets a fresh one. Call this only once an application exists, because the filter is
// installed in the constructor alone.
FocusHighlight* FocusHighlight::instance() {
  static QPointer<FocusHighlight> self;
  if (!self) {
    self = new FocusHighlight();
    if (auto* app = QCoreApplication::instance()) self->setParent(app);
  }
  return self;
}

void FocusHighlight::setMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  emit changed();
}

// Runs before the target sees the event, so when a click moves focus the mode is already pointer.
// Returning false lets the event continue to its receiver.
bool FocusHighlight::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      setMode(Mode::keyboard);
      break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      setMode(Mode::pointer);
      break;
    default:
      break;
  }
  return false;
}

KPressable::KPressable(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(pressableFactory);
    return true;
  }();
  (void)factoryInstalled;
  // Tab reaches the plate but a click does not move focus to it.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover, false);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  releaseTimer_.setSingleShot(true);
  releaseTimer_.setTimerType(Qt::PreciseTimer);
  connect(&releaseTimer_, &QTimer::timeout, this, [this] { setPressedLook(false); });
  // A change of input kind alters the focus highlight without any focus event, so the focused
  // plate has to refresh itself here.
  connect(FocusHighlight::instance(), &FocusHighlight::changed, this, [this] {
    if (hasFocus()) refreshVisual();
  });
}

KPressable::~KPressable() {
  releaseTimer_.stop();
  unwatchScrollAreas();
}

void KPressable::setOnPressed(std::function<void()> onPressed) { onPressed_ = std::move(onPressed); }

void KPressable::setPlateEnabled(bool enabled) {
  if (enabled == enabled_) return;
  const bool wasEnabled = enabled_;
  enabled_ = enabled;
  // Blocking in the middle of a press drops it: with pointerActive_ and heldKey_ cleared, the
  // later release finds no press to finish and nothing fires.
  if (wasEnabled && !enabled) {
    pointerActive_ = false;
    heldKey_ = 0;
    unwatchScrollAreas();
    releaseTimer_.stop();
    // Set directly instead of through setPressedLook, so the refresh below reports the released
    // and blocked states as one change.
    pressedLook_ = false;
  }
  setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  syncReasonTooltip();
  refreshVisual();
}

void KPressable::setReason(const QString& reason) {
  reason_ = reason;
  syncReasonTooltip();
}

// The tooltip exists exactly while the plate is blocked and has a reason, which is why other
// methods test only reasonTip_ before showing it.
void KPressable::syncReasonTooltip() {
  const bool shown = isBlocked() && !reason_.isEmpty();
  if (!shown) {
    delete reasonTip_;
    reasonTip_ = nullptr;
    return;
  }
  if (!reasonTip_) {
    reasonTip_ = new KTooltip(this, reason_, /*reactive=*/false);
    reasonTip_->setObjectName(QStringLiteral("KPressable.reason"));
  } else {
    reasonTip_->setMessage(reason_);
  }
}

void KPressable::setTightPlate(bool tight) {
  tightPlate_ = tight;
  layoutPlate();
}

void KPressable::setPlate(QWidget* plate) {
  delete plate_;
  plate_ = plate;
  if (plate_) {
    plate_->setParent(this);
    plate_->show();
  }
  updateGeometry();
  layoutPlate();
  refreshVisual();
  // The refresh above stays silent when the press state is unchanged, yet a new plate has no
  // styling so far, so the current state is handed over once more.
  visualChanged(lastVisual_);
}

// Focus counts here only in keyboard mode. Before any input the mode is unknown and no highlight
// is drawn, although showsKeyboardFocus already returns true then.
PressVisual KPressable::visual() const {
  return {pressedLook_, hovered_,
          hasFocus() && FocusHighlight::instance()->mode() == FocusHighlight::Mode::keyboard,
          isBlocked()};
}

double KPressable::minHit() const { return KitSkinScope::minHitAt(this); }

void KPressable::activate() {
  if (!onPressed_ || isBlocked()) return;
  auto callback = onPressed_;  // the callback may replace or delete this plate
  callback();
}

namespace {
QSize wholeBox(QSizeF plate, double minHit) {
  const QSizeF box = layoutHitBox(plate, minHit).box;
  // The small subtraction keeps floating point noise from adding a pixel: 44.0000000001 stays 44,
  // while 44.2 becomes 45.
  return QSize(static_cast<int>(std::ceil(box.width() - 1e-9)),
               static_cast<int>(std::ceil(box.height() - 1e-9)));
}
}  // namespace

QSize KPressable::sizeHint() const {
  return wholeBox(plate_ ? QSizeF(plate_->sizeHint()) : QSizeF(0, 0), minHit());
}

QSize KPressable::minimumSizeHint() const {
  return wholeBox(plate_ ? QSizeF(plate_->minimumSizeHint()) : QSizeF(0, 0), minHit());
}

void KPressable::layoutPlate() {
  if (!plate_) return;
  if (tightPlate_) {
    plate_->setGeometry(rect());
    return;
  }
  const QSizeF hint = plate_->sizeHint();
  // The hint is cut to the widget's size so the plate cannot stick out. With a width of 48 and a
  // hint of 30, the plate lands at x = 9.
  const QSizeF plate(std::min(hint.width(), double(width())), std::min(hint.height(), double(height())));
  // The plate keeps its own size, centred in the hit box.
  const QRectF placed(QPointF((width() - plate.width()) / 2, (height() - plate.height()) / 2),
                      plate);
  plate_->setGeometry(placed.toRect());
}

void KPressable::resizeEvent(QResizeEvent*) { layoutPlate(); }

bool KPressable::event(QEvent* e) {
  // The design scope is looked up the parent chain, which is complete only once the widget is
  // placed: restyle when it is (re)parented, polished before its first show, or the scope changes.
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::ParentChange ||
      e->type() == QEvent::Polish) {
    layoutPlate();
    visualChanged(lastVisual_);
  }
  return QWidget::event(e);
}

// A hidden or zero-sized plate contains no point, so a release after it was hidden does not fire.
// The slop widens each side: a 40 wide plate accepts x from -18 to 58.
bool KPressable::inside(const QPointF& pos) const {
  if (!isVisible() || width() <= 0 || height() <= 0) return false;
  return QRectF(rect()).adjusted(-kDriftSlop, -kDriftSlop, kDriftSlop, kDriftSlop).contains(pos);
}

void KPressable::begin() {
  cancelled_ = false;
  // A timer left from the previous press would otherwise clear the look during this one.
  releaseTimer_.stop();
  pressClock_.start();
  setPressedLook(true);
}

void KPressable::end(bool activateNow) {
  // The callback may delete this plate, so members are touched afterwards only if the guard is
  // still set.
  QPointer<KPressable> self(this);
  if (activateNow) activate();
  if (self) releaseLook();
}

// Keeps the pressed look for at least kMinPressedLookMs so a quick tap stays visible. A release
// after 30 ms leaves it on for another 50; one after 200 ms clears it at once.
void KPressable::releaseLook() {
  const qint64 elapsed = pressClock_.isValid() ? pressClock_.elapsed() : kMinPressedLookMs;
  const qint64 remaining = kMinPressedLookMs - elapsed;
  if (remaining > 0) {
    releaseTimer_.start(static_cast<int>(remaining));
  } else {
    setPressedLook(false);
  }
}

void KPressable::setPressedLook(bool on) {
  if (on == pressedLook_) return;
  pressedLook_ = on;
  refreshVisual();
}

// Clears the look immediately, without the minimum time. The pointer or key flag is not touched
// here, so a pointer press stays owned until its release.
void KPressable::cancelPress() {
  cancelled_ = true;
  releaseTimer_.stop();
  setPressedLook(false);
}

void KPressable::cancelByScroll() {
  if (!pointerActive_ || cancelled_) return;
  cancelPress();
}

void KPressable::explain() {
  if (reasonTip_) reasonTip_->showFor(kReasonShowMs);
}

// Covers every scroll area up the parent chain, so scrolling an outer area cancels the press as
// well. The connections last only for the press, and any change of a bar's value counts, including
// one made by code.
void KPressable::watchScrollAreas() {
  unwatchScrollAreas();
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area) continue;
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
      scrollWatches_.push_back(
          connect(bar, &QScrollBar::valueChanged, this, [this] { cancelByScroll(); }));
    }
  }
}

void KPressable::unwatchScrollAreas() {
  for (auto& c : scrollWatches_) disconnect(c);
  scrollWatches_.clear();
}

void KPressable::mousePressEvent(QMouseEvent* e) {
  // An ignored press travels on to the parent widget. Qt's default double-click handler also calls
  // this method, so the second press of a fast pair starts a press of its own.
  if (e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  e->accept();  // the innermost plate under the pointer takes the press
  if (isBlocked()) {
    explain();
    return;
  }
  // One input owns the plate at a time: a click during a held key starts nothing, and the reverse
  // holds in keyPressEvent.
  if (isPressing()) return;
  pointerActive_ = true;
  watchScrollAreas();
  KHaptics::light();
  begin();
}

void KPressable::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (!pointerActive_ || cancelled_) return;
  // Drifting out is final for this press. Coming back inside does not rearm it, because the check
  // above returns once cancelled_ is set.
  if (!inside(e->position())) {
    cancelled_ = true;
    releaseLook();
  }
}

void KPressable::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (!pointerActive_ || e->button() != Qt::LeftButton) return;
  const bool fire = !cancelled_ && inside(e->position());
  // Cleared before end runs the callback, so code called from there sees isPressing as false.
  pointerActive_ = false;
  unwatchScrollAreas();
  end(fire);
}

// Zero means the key is not handled, which also matches the idle value of heldKey_.
int KPressable::handledKeyCode(const QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
      return e->key();
    case Qt::Key_Enter:
      return e->key() | ((e->modifiers() & Qt::KeypadModifier) ? kKeypadBit : 0);
    default:
      return 0;
  }
}

void KPressable::keyPressEvent(QKeyEvent* e) {
  const int code = handledKeyCode(e);
  // Ignored keys climb to the parents; this is how arrow keys pressed on a KSegment arrive at
  // KSegmented.
  if (code == 0 || !hasFocus()) {
    e->ignore();
    return;
  }
  e->accept();
  // Repeats are accepted but do nothing, so holding a key fires no more than once. Repeated
  // releases are dropped in the same way, as they would end the press early.
  if (e->isAutoRepeat()) return;
  if (isBlocked()) {
    explain();
    return;
  }
  if (isPressing()) return;
  heldKey_ = code;
  begin();
}

void KPressable::keyReleaseEvent(QKeyEvent* e) {
  const int code = handledKeyCode(e);
  if (code == 0 || code != heldKey_) {
    e->ignore();
    return;
  }
  e->accept();
  if (e->isAutoRepeat()) return;
  heldKey_ = 0;
  end(!cancelled_);
}

void KPressable::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  refreshVisual();
  if (reasonTip_ && FocusHighlight::instance()->showsKeyboardFocus()) {
    reasonTip_->showFor(kReasonShowMs);
  }
}

void KPressable::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  // The key release will go to another widget, so the press is cancelled now. A pointer press does
  // not depend on focus and carries on.
  if (heldKey_ != 0) {
    heldKey_ = 0;
    cancelPress();
  }
  refreshVisual();
}

void KPressable::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  hovered_ = true;
  refreshVisual();
  if (reasonTip_) reasonTip_->showFor(kReasonShowMs);
}

void KPressable::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  hovered_ = false;
  refreshVisual();
}

void KPressable::refreshVisual() {
  const PressVisual v = visual();
  if (v == lastVisual_) return;
  // Stored before the hook runs, so a nested refresh from within visualChanged compares with the
  // new state and does not loop.
  lastVisual_ = v;
  visualChanged(v);
  update();
}

// Empty by default: a subclass that paints from visual(), such as KSegment, needs only the repaint
// that refreshVisual requests.
void KPressable::visualChanged(const PressVisual&) {}

}  // namespace kavrel::design
