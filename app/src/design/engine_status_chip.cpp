/*
 * Draws the chip and turns input into taps. A status gives a tone, the tone gives a dot and a
 * label colour, and retarget() moves the shown colours there, at once or through the transition.
 * The chip paints its own label while a child widget paints the dot, so both are placed from
 * faceSize() to stay aligned. Mouse, keyboard and accessibility actions all end in tap().
 */
#include "design/engine_status_chip.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "design/k_pressable.h"
#include "design/k_tooltip.h"

namespace kavrel::design {

namespace {

// The dot: a circle filled with the chip's dot colour, or a ring for the hollow tone.
class ChipDot : public QWidget {
 public:
  explicit ChipDot(EngineStatusChip* chip) : QWidget(chip), chip_(chip) {
    setObjectName(QStringLiteral("EngineStatusChip.dot"));
    // Clicks on the dot fall through to the chip, which would otherwise miss them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double s = KavrelDesign::of(this).scale;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(0, 0, 8 * s, 8 * s);
    if (EngineStatusChip::toneFor(chip_->status()) == EngineChipTone::hollow) {
      const double ring = 1.5 * s;
      painter.setPen(QPen(chip_->dotColor(), ring));
      painter.setBrush(Qt::NoBrush);
      // A pen straddles its path, so the ellipse is inset by half the ring. At scale 1 the ring is
      // 1.5 wide, the path runs from 0.75 to 7.25 and the outer edge spans 0 to 8, the same as the
      // filled dot.
      painter.drawEllipse(box.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(chip_->dotColor());
      painter.drawEllipse(box);
    }
  }

 private:
  EngineStatusChip* chip_;
};

// Blends all four channels, alpha included: t = 0 gives a, t = 1 gives b, and a red of 0.2 going
// to 0.6 is 0.4 at t = 0.5.
QColor mix(const QColor& a, const QColor& b, double t) {
  const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(static_cast<float>(lerp(a.redF(), b.redF())), static_cast<float>(lerp(a.greenF(), b.greenF())),
                          static_cast<float>(lerp(a.blueF(), b.blueF())), static_cast<float>(lerp(a.alphaF(), b.alphaF())));
}

// One node with the chip's label and no children; a focusable button when the chip has a tap.
class ChipAccessible : public QAccessibleWidget {
 public:
  explicit ChipAccessible(EngineStatusChip* chip)
      : QAccessibleWidget(chip, chip->isButton() ? QAccessible::Button : QAccessible::StaticText), chip_(chip) {}
  QAccessible::Role role() const override { return chip_->isButton() ? QAccessible::Button : QAccessible::StaticText; }
  QString text(QAccessible::Text t) const override {
    // The name is built from the current status on each query, so it cannot lag behind the chip.
    if (t == QAccessible::Name) return EngineStatusChip::semanticsLabelFor(chip_->status());
    if (t == QAccessible::Description) return {};
    return QAccessibleWidget::text(t);
  }
  // Hides the dot, which the base class would report as a child. The count, child() and
  // indexOfChild() have to agree on there being none.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = chip_->isButton();
    s.focused = chip_->isButton() && chip_->hasFocus();
    return s;
  }
  QStringList actionNames() const override {
    return chip_->isButton() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    // No button check is needed: tap() does nothing without a callback.
    if (name == pressAction()) chip_->tap();
  }

 private:
  EngineStatusChip* chip_;
};

// Qt asks its installed factories in turn, and null means the object is not ours, so other widgets
// keep their own interfaces.
QAccessibleInterface* chipFactory(const QString&, QObject* object) {
  if (auto* chip = qobject_cast<EngineStatusChip*>(object)) return new ChipAccessible(chip);
  return nullptr;
}

}  // namespace

EngineStatusChip::EngineStatusChip(app::EngineStatus status, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), status_(std::move(status)), onTap_(std::move(onTap)) {
  // The static initialiser runs once per process, so the factory is installed by the first chip
  // and not again by later ones.
  static const bool installed = [] {
    QAccessible::installFactory(chipFactory);
    return true;
  }();
  (void)installed;
  setObjectName(isButton() ? QStringLiteral("audio_engine_status_btn") : QStringLiteral("EngineStatusChip"));
  setAttribute(Qt::WA_Hover);
  dot_ = new ChipDot(this);
  transition_.setStartValue(0.0);
  transition_.setEndValue(1.0);
  transition_.setDuration(kTransitionMs);
  transition_.setEasingCurve(QEasingCurve::Linear);
  // One t drives both colours, so dot and label arrive together; halfway, at 75 ms, each is an
  // even blend. The dot is a separate widget and gets its own update().
  connect(&transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    dotShown_ = mix(dotFrom_, dotTo_, t);
    labelShown_ = mix(labelFrom_, labelTo_, t);
    dot_->update();
    update();
  });
  if (isButton()) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    frame_ = new KFocusFrame(this, /*inset=*/false, /*tight=*/false);
  } else {
    setFocusPolicy(Qt::NoFocus);
  }
  tooltip_ = new KTooltip(this, status_.userMessage(), /*reactive=*/true);
  setAccessibleName(semanticsLabelFor(status_));
  // The shown colours are still invalid QColors here, so there is nothing to fade from; going at
  // once fills the from, to and shown values of both colours. layoutFace() needs dot_ to exist
  // already.
  retarget(/*atOnce=*/true);
  layoutFace();
}

EngineStatusChip::~EngineStatusChip() = default;

// Whatever is not running, starting or stopped counts as a fault, so a status kind added later
// shows as a fault until it gets a branch here.
EngineChipTone EngineStatusChip::toneFor(const app::EngineStatus& status) {
  if (status.is<app::EngineRunning>()) return EngineChipTone::active;
  if (status.is<app::EngineStarting>()) return EngineChipTone::dim;
  if (status.is<app::EngineStopped>()) return EngineChipTone::hollow;
  return EngineChipTone::fault;
}

QColor EngineStatusChip::dotColorFor(EngineChipTone tone, const KavrelPalette& p) {
  switch (tone) {
    case EngineChipTone::active: return tokenColor(p.accent);
    case EngineChipTone::dim: return tokenColor(p.inkFaint);
    case EngineChipTone::hollow: return tokenColor(p.inkDim);
    case EngineChipTone::fault: break;
  }
  return tokenColor(p.danger);
}

// Only two label colours serve the four tones. A fault has the same label colour as a running
// engine and is told apart by its dot and text.
QColor EngineStatusChip::labelColorFor(EngineChipTone tone, const KavrelPalette& p) {
  switch (tone) {
    case EngineChipTone::dim:
    case EngineChipTone::hollow:
      return tokenColor(p.inkDim);
    case EngineChipTone::active:
    case EngineChipTone::fault:
      break;
  }
  return tokenColor(p.ink);
}

QString EngineStatusChip::semanticsLabelFor(const app::EngineStatus& status) {
  return QStringLiteral("Audio engine: ") + status.userMessage();
}

bool EngineStatusChip::platformReducedMotion() { return false; }

void EngineStatusChip::setStatus(const app::EngineStatus& status) {
  // Compared before status_ is overwritten. An equal status skips the recolouring and layout
  // below, but the tooltip and accessible name are refreshed either way.
  const bool sameLook = status.sameAs(status_);
  status_ = status;
  if (tooltip_) tooltip_->setMessage(status_.userMessage());
  setAccessibleName(semanticsLabelFor(status_));
  if (!sameLook) {
    retarget(!everShown_ || platformReducedMotion());
    updateGeometry();
    layoutFace();
    dot_->update();
    update();
  }
  QAccessibleEvent changedName(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changedName);
}

void EngineStatusChip::tap() {
  if (onTap_) onTap_();
}

void EngineStatusChip::retarget(bool atOnce) {
  const KavrelPalette& p = KavrelDesign::of(this).p();
  const EngineChipTone tone = toneFor(status_);
  const QColor dot = dotColorFor(tone, p);
  const QColor label = labelColorFor(tone, p);
  // Stopped first, so that a tick of the old fade cannot overwrite the colours set below.
  transition_.stop();
  // Changing from one fault to another, such as a missing library to a missing symbol, gives the
  // same two colours, so nothing is animated.
  if (atOnce || (dot == dotShown_ && label == labelShown_)) {
    dotFrom_ = dotTo_ = dotShown_ = dot;
    labelFrom_ = labelTo_ = labelShown_ = label;
    return;
  }
  // A fade starts from what is on screen, not from the old target. If a status arrives 60 ms into
  // a fade, the new one starts at the 40% blend without a jump and takes the full 150 ms.
  dotFrom_ = dotShown_;
  labelFrom_ = labelShown_;
  dotTo_ = dot;
  labelTo_ = label;
  transition_.start();
}

KTextStyle EngineStatusChip::labelStyle() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  KTextStyle style = d.text(text_tokens::readout, labelShown_);
  // The text does not go below 11: scale 0.8 would give 8.8 and is raised to 11, while scale 1.5
  // gives 16.5. The dot has no such floor.
  style.size = std::max(11.0, 11.0 * d.scale);
  return style;
}

// Size of dot, gap and label without padding. At scale 1 a label 60 wide gives 8 + 6 + 60 = 74;
// the height is the larger of the dot and the text line.
QSizeF EngineStatusChip::faceSize() const {
  const double s = KavrelDesign::of(this).scale;
  const KTextStyle style = labelStyle();
  const QFontMetricsF metrics(style.font());
  const double textWidth = metrics.horizontalAdvance(status_.shortLabel());
  return {8 * s + 6 * s + textWidth, std::max(8 * s, style.lineHeight())};
}

// Rounded up so that a fractional label width is not cut. At scale 1 a face 74 wide and 14 high
// asks for 94 by 32 as a button and 78 by 22 as a plain chip.
QSize EngineStatusChip::sizeHint() const {
  const double s = KavrelDesign::of(this).scale;
  const QSizeF face = faceSize();
  if (isButton())
    return {static_cast<int>(std::ceil(face.width() + 20 * s)), static_cast<int>(std::ceil(std::max(32 * s, face.height())))};
  return {static_cast<int>(std::ceil(face.width() + 4 * s)), static_cast<int>(std::ceil(face.height() + 8 * s))};
}

// Centres the face and puts the dot at its left end. In a button 94 wide with a face of 74 the dot
// starts at 10, and paintEvent() starts the label at 10 + 8 + 6 = 24. The two calculations must
// change together.
void EngineStatusChip::layoutFace() {
  const double s = KavrelDesign::of(this).scale;
  const QSizeF face = faceSize();
  const double left = (width() - face.width()) / 2;
  const double d = 8 * s;
  // Rounded up so the widget does not clip the circle: at scale 1.2 the diameter is 9.6 and the
  // side 10.
  const int side = static_cast<int>(std::ceil(d));
  dot_->setGeometry(static_cast<int>(std::lround(left)), static_cast<int>(std::lround((height() - d) / 2)), side, side);
}

bool EngineStatusChip::event(QEvent* e) {
  // Until the chip is first shown its colours follow its scope at once: the first build never
  // fades.
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::ParentChange) {
    retarget(!everShown_ || platformReducedMotion());
    updateGeometry();
    layoutFace();
  } else if (e->type() == QEvent::Show) {
    // Set on the first show and never cleared, so a chip that is hidden and shown again still
    // fades later changes.
    everShown_ = true;
  }
  return QWidget::event(e);
}

// The dot is in no layout, so it has to be placed again whenever the chip's size changes.
void EngineStatusChip::resizeEvent(QResizeEvent*) { layoutFace(); }

void EngineStatusChip::paintEvent(QPaintEvent*) {
  const KavrelDesignData d = KavrelDesign::of(this);
  const double s = d.scale;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (isButton()) {
    const double hair = d.p().hairline;
    // Inset by half the line width, so the whole stroke falls inside the widget instead of losing
    // its outer half.
    const QRectF box = QRectF(rect()).adjusted(hair / 2, hair / 2, -hair / 2, -hair / 2);
    painter.setPen(QPen(tokenColor(d.p().edge), hair));
    painter.setBrush(tokenColor(d.p().plate));
    painter.drawRoundedRect(box, 4 * s, 4 * s);
  }
  const QSizeF face = faceSize();
  const KTextStyle style = labelStyle();
  const double x = (width() - face.width()) / 2 + 8 * s + 6 * s;
  painter.setFont(style.font());
  painter.setPen(labelShown_);
  const QRectF textBox(x, 0, width() - x, height());
  painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, status_.shortLabel());
}

void EngineStatusChip::mouseReleaseEvent(QMouseEvent* e) {
  // The tap happens on release and only inside the chip, so dragging off before letting go cancels
  // it.
  if (isButton() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    e->accept();
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

bool EngineStatusChip::isActivationKey(const QKeyEvent* e) {
  return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
}

void EngineStatusChip::keyPressEvent(QKeyEvent* e) {
  // On a plain chip these keys go to the base class, which leaves them for the parent.
  if (!isButton() || !isActivationKey(e)) {
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
  // Repeats are accepted but do not tap, so holding the key down taps once.
  if (!e->isAutoRepeat()) tap();
}

void EngineStatusChip::keyReleaseEvent(QKeyEvent* e) {
  if (!isButton() || !isActivationKey(e)) {
    QWidget::keyReleaseEvent(e);
    return;
  }
  // The release of a handled key is consumed too, so the parent does not see half of a key stroke.
  e->accept();
}

void EngineStatusChip::focusInEvent(QFocusEvent* e) {
  focused_ = true;
  // The frame exists only on a button, and it lights up only while FocusHighlight reports keyboard
  // focus; losing focus clears it unconditionally.
  if (frame_) frame_->setFocused(FocusHighlight::instance()->showsKeyboardFocus());
  QWidget::focusInEvent(e);
}

void EngineStatusChip::focusOutEvent(QFocusEvent* e) {
  focused_ = false;
  if (frame_) frame_->setFocused(false);
  QWidget::focusOutEvent(e);
}

}  // namespace kavrel::design
