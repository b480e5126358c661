/*
 * Sizes, draws and assembles the straight faders on top of the input handling in KTravelControl.
 * KLinearControl supplies the parts that depend on direction: box size, drag axis, wheel sign and
 * painting. For each paint it copies state, palette and scale into a fresh KFaderPainter, so a
 * change needs no more than an update. Box and painter must agree that the length is the travel
 * plus one cap thickness, which leaves half a cap at each end. KFader is the vertical form, and
 * KCrossfader sets a horizontal one between two labels.
 */
#include "design/k_fader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "design/k_layout.h"
#include "design/k_skin.h"
#include "design/k_tooltip.h"

namespace kavrel::design {

namespace {
// Unscaled. Both boxSize and painter multiply it by the design scale; if they used different
// values, the cap would no longer fit its box at the ends.
constexpr double kCapThickness = 22;
}

// Expects lengths that are already scaled and a value in 0..1. Marks are clamped below but the
// value is not, which is why painter() passes shownValue().
void KFaderPainter::paint(QPainter& p, QSizeF size) const {
  const double W = size.width();
  const double H = size.height();
  const double s = scale;
  const double L = length;
  const double T = capThickness;
  const double B = capBreadth;
  const double k = tickLength;
  const bool horizontal = axis == KAxis::horizontal;
  const double c = horizontal ? H / 2 : W / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);

  // Track.
  const QRectF track = horizontal ? QRectF(W / 2 - L / 2, c - 2 * s, L, 4 * s)
                                  : QRectF(c - 2 * s, H / 2 - L / 2, 4 * s, L);
  p.fillRect(track, trackFill);
  p.setPen(QPen(trackLine, hairline));
  p.setBrush(Qt::NoBrush);
  p.drawRect(track);

  // Ticks.
  p.setPen(QPen(tickColour, std::max(1.0, s)));
  for (const KFaderMark& m : marks) {
    // The half cap puts a mark where the cap centre stands at the same value: with L 200 and T 22,
    // position 0.5 gives 111, the middle of a 222 pixel box.
    const double u = std::clamp(m.position, 0.0, 1.0) * L + T / 2;
    // A horizontal fader has ticks on both sides of the cap, a vertical one only on the left.
    if (horizontal) {
      const double top = c - B / 2 - 2 * s;
      const double bottom = c + B / 2 + 2 * s;
      p.drawLine(QPointF(u, top - k), QPointF(u, top));
      p.drawLine(QPointF(u, bottom), QPointF(u, bottom + k));
    } else {
      p.drawLine(QPointF(c - B / 2 - 6 * s, H - u), QPointF(c - B / 2 - 2 * s, H - u));
    }
  }

  // Cap.
  const double along = T / 2 + L * value;
  // Widget y grows downwards, so the vertical position is taken from the bottom. With L 200, T 22
  // and H 222, value 0 puts the centre at y 211 and value 1 at y 11.
  const QPointF centre = horizontal ? QPointF(along, c) : QPointF(c, H - along);
  const QSizeF capSize = horizontal ? QSizeF(T, B) : QSizeF(B, T);
  const QRectF cap(centre - QPointF(capSize.width() / 2, capSize.height() / 2), capSize);
  QPainterPath capPath;
  capPath.addRoundedRect(cap, 2 * s, 2 * s);
  p.fillPath(capPath, capFill);
  // capRim is set only while pressed; otherwise the outline takes the ordinary cap line colour.
  p.strokePath(capPath, QPen(capRim.value_or(capLine), hairline));

  // Grip lines and the centre line, across the cap.
  auto across = [&](double offset, double inset, const QPen& pen) {
    // offset runs along the travel and inset shortens the line at both cap edges, so one helper
    // serves both directions.
    p.setPen(pen);
    if (horizontal) {
      p.drawLine(QPointF(centre.x() + offset, cap.top() + inset),
                 QPointF(centre.x() + offset, cap.bottom() - inset));
    } else {
      p.drawLine(QPointF(cap.left() + inset, centre.y() + offset),
                 QPointF(cap.right() - inset, centre.y() + offset));
    }
  };
  // The lower limit of one pixel keeps the lines visible at small scales.
  const QPen grip(capLine, std::max(1.0, s));
  across(-0.3 * T, 5 * s, grip);
  across(0.3 * T, 5 * s, grip);
  // The centre line marks the exact value. It is longer and thicker than the grip lines.
  across(0, 3 * s, QPen(accent, std::max(1.5, 2 * s)));
  p.restore();
}

KLinearControl::KLinearControl(KAxis axis, double value, std::function<void(double)> onChanged,
                               double resetValue, double length,
                               std::function<void()> onGestureStart,
                               std::function<void()> onGestureEnd, QWidget* parent)
    : KTravelControl(parent), axis_(axis), length_(length) {
  setValue(value);
  setOnChanged(std::move(onChanged));
  setResetValue(resetValue);
  setOnGestureStart(std::move(onGestureStart));
  setOnGestureEnd(std::move(onGestureEnd));
  // lookChanged uses this pointer without a check, so the frame has to exist before the control
  // can receive focus.
  frame_ = new KFocusFrame(this, /*inset=*/false, /*tight=*/false);
  // The control passes through a tooltip without a message unchanged.
  refreshBox();
}

void KLinearControl::setLength(double length) {
  length_ = length;
  refreshBox();
}

void KLinearControl::setMarks(std::vector<KFaderMark> marks) {
  marks_ = std::move(marks);
  update();
}

void KLinearControl::setAccent(std::optional<QColor> accent) {
  accent_ = accent;
  update();
}

double KLinearControl::travelPixels() const { return length_ * KavrelDesign::of(this).scale; }

QSize KLinearControl::boxSize() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  const double s = d.scale;
  const bool horizontal = axis_ == KAxis::horizontal;
  const double breadth = (horizontal ? 28 : 30) * s;
  const double tickRoom = horizontal ? 2 * (2 * s + 4 * s) : 0;
  // The tick room is a gap of 2 and a tick of 4 on each side, as drawn by the painter. At scale 1
  // a horizontal fader needs 28 + 12 = 40 pixels across, or more if the minimum hit size is
  // larger.
  const double cross = std::max(KitSkinScope::minHitAt(this), breadth + tickRoom);
  const double along = travelPixels() + kCapThickness * s;
  // Rounds up so that nothing is cut off. The small subtraction stops a rounding error just above
  // a whole number from adding a pixel.
  const int a = static_cast<int>(std::ceil(along - 1e-9));
  const int x = static_cast<int>(std::ceil(cross - 1e-9));
  return horizontal ? QSize(a, x) : QSize(x, a);
}

KFaderPainter KLinearControl::painter() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  const KavrelPalette& p = d.p();
  const double s = d.scale;
  const bool horizontal = axis_ == KAxis::horizontal;
  KFaderPainter f;
  f.axis = axis_;
  f.value = shownValue();
  f.length = travelPixels();
  f.capThickness = kCapThickness * s;
  f.capBreadth = (horizontal ? 28 : 30) * s;
  f.tickLength = 4 * s;
  f.marks = marks_;
  f.trackFill = tokenColor(p.background);
  f.trackLine = tokenColor(p.edge);
  f.capLine = tokenColor(p.edge);
  // The pressed colour wins over the theme. At rest, dark palettes use the outline colour and
  // light ones the plate colour.
  f.capFill = tokenColor(isPressed() ? p.platePressed : (p.dark ? p.outline : p.plate));
  if (isPressed()) f.capRim = tokenColor(p.ink);
  f.accent = accent_.value_or(tokenColor(p.ink));
  f.tickColour = tokenColor(p.inkDim);
  f.hairline = p.hairline;
  f.scale = s;
  return f;
}

double KLinearControl::axisDistance(QPointF d) const {
  // Dragging up makes y smaller, so the sign is turned to raise the value: 20 pixels up give +20.
  return axis_ == KAxis::vertical ? -d.y() : d.x();
}

double KLinearControl::wheelDelta(QPoint angle) const {
  // A horizontal fader adds both wheel axes, so an ordinary vertical wheel moves it too. A sum of
  // 0 leaves the event to the parent.
  return axis_ == KAxis::vertical ? angle.y() : angle.x() + angle.y();
}

void KLinearControl::lookChanged() {
  frame_->setFocused(keyboardFocus());
  update();
}

void KLinearControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  painter().paint(p, QSizeF(size()));
}

KFader::KFader(double value, std::function<void(double)> onChanged, double resetValue,
               double length, std::vector<KFaderMark> marks, std::optional<QColor> accent,
               const QString& semanticLabel, std::function<void()> onGestureStart,
               std::function<void()> onGestureEnd, QWidget* parent)
    : KLinearControl(KAxis::vertical, value, std::move(onChanged), resetValue, length,
                     std::move(onGestureStart), std::move(onGestureEnd), parent) {
  setMarks(std::move(marks));
  setAccent(accent);
  setSemanticLabel(semanticLabel);
}

KCrossfader::KCrossfader(double value, std::function<void(double)> onChanged, double length,
                         const QString& labelA, const QString& labelB, const QColor& colourA,
                         const QColor& colourB, const QString& semanticLabel,
                         std::function<void()> onGestureStart,
                         std::function<void()> onGestureEnd, QWidget* parent)
    : QWidget(parent), colourA_(colourA), colourB_(colourB) {
  // The control and both labels are created without a parent; adding them to the layout below
  // makes this widget their parent and owner.
  control_ = new KLinearControl(KAxis::horizontal, value, std::move(onChanged), 0.5, length,
                                std::move(onGestureStart), std::move(onGestureEnd));
  control_->setObjectName(QStringLiteral("KCrossfader.control"));
  control_->setMarks({KFaderMark{0.5}});
  // Together with the reset value and the mark at 0.5, the detent makes the middle easy to find
  // and return to.
  control_->setCentreDetent(true);
  control_->setSemanticLabel(semanticLabel);
  tagA_ = new KLabel(labelA);
  tagB_ = new KLabel(labelB);
  tagA_->setObjectName(QStringLiteral("KCrossfader.tagA"));
  tagB_->setObjectName(QStringLiteral("KCrossfader.tagB"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(tagA_, 0, Qt::AlignVCenter);
  row->addWidget(control_, 0, Qt::AlignVCenter);
  row->addWidget(tagB_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Comes last because restyle uses both labels and the layout.
  restyle();
}

void KCrossfader::restyle() {
  const KavrelDesignData d = KavrelDesign::of(this);
  // The label styles are computed from the current design, so they have to be set again after each
  // design change.
  tagA_->setTextStyle(d.text(text_tokens::micro, colourA_, 600));
  tagB_->setTextStyle(d.text(text_tokens::micro, colourB_, 600));
  // The spacing is rounded to whole pixels: at scale 1.25 it is 10.
  if (auto* row = qobject_cast<QHBoxLayout*>(layout())) row->setSpacing(qRound(8 * d.scale));
}

bool KCrossfader::event(QEvent* e) {
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::Polish ||
      e->type() == QEvent::ParentChange) {
    // Only labels and spacing are renewed here; the inner control measures itself again in its own
    // event handler.
    restyle();
  }
  return QWidget::event(e);
}

}  // namespace kavrel::design
