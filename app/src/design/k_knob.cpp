/*
 * Turns a value into a drawn dial and a step request into a new travel. Travel 0..1 maps to
 * clockwise angles from 135 to 405 degrees, which leaves the gap at the bottom. KnobTaper converts
 * between travel and the units of a ControlSpec; useTaper installs its step as the knob's stepper,
 * which then replaces the base class's stepping. On each paint, painter() gathers state, palette
 * and scale into a KKnobPainter, which draws from those fields alone.
 */
#include "design/k_knob.h"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "design/k_pressable.h"
#include "design/k_skin.h"

namespace kavrel::design {

// ---- taper -----------------------------------------------------------------------------------

double KnobTaper::toKnob(double x) const {
  const double c = spec_.centreValue();
  // The early returns also protect the divisions below: the upper half is reached only with c < x
  // < max and the lower only with min < x <= c, so neither divisor is zero. With min 0, centre 20
  // and max 100, x = 60 gives 0.5 + 40 * 0.5 / 80 = 0.75.
  if (std::isnan(x) || x <= spec_.min) return 0.0;
  if (x >= spec_.max) return 1.0;
  if (x > c) return 0.5 + (x - c) * 0.5 / (spec_.max - c);
  return (x - spec_.min) * 0.5 / (c - spec_.min);
}

double KnobTaper::fromKnob(double t) const {
  const double c = spec_.centreValue();
  if (std::isnan(t) || t <= 0) return spec_.min;
  if (t >= 1) return spec_.max;
  if (t == 0.5) return c;
  if (t > 0.5) return c + (t - 0.5) * 2 * (spec_.max - c);
  return spec_.min + t * 2 * (c - spec_.min);
}

double KnobTaper::step(double t, double steps) const {
  const double c = spec_.centreValue();
  const double current = fromKnob(t);
  double next = current + steps * spec_.stepSize;
  // Absorbs rounding, so a step that should land on the centre does so exactly. The product test
  // below catches a jump over it: from 0.3, a step of -0.5 around centre 0 gives -0.2, which
  // becomes 0. Starting at the centre makes the product 0, so the knob can leave it.
  if (std::abs(next - c) < spec_.stepSize * 1e-6) {
    next = c;
  } else if ((current - c) * (next - c) < 0) {
    next = c;  // a step across the centre stops there
  }
  return toKnob(std::clamp(next, spec_.min, spec_.max));
}

// ---- painter ---------------------------------------------------------------------------------

double KKnobPainter::arcWidth() const { return std::max(2.0, 2.5 * scale); }

double KKnobPainter::bodyRadius() const { return diameter / 2 - arcWidth() - 2 * scale; }

double KKnobPainter::focusRingRadius() const {
  // Sets the ring's outer edge against the inner edge of the body line: body radius 17.5, hairline
  // 1 and ring width 2 give 16, so the ring covers 15 to 17.
  return bodyRadius() - hairline / 2 - ringWidth / 2;
}

std::optional<std::pair<double, double>> KKnobPainter::valueArc() const {
  const double theta = 135 + value * 270;
  // With a centre detent the arc grows from the top (270 degrees) to either side: value 0.25 gives
  // (202.5, 67.5) and value 0.75 gives (270, 67.5).
  const double a0 = centreDetent ? 270 : 135;
  if (std::abs(theta - a0) * M_PI / 180 <= 1e-6) return std::nullopt;
  return std::make_pair(std::min(theta, a0), std::abs(theta - a0));
}

void KKnobPainter::paint(QPainter& p, QSizeF size) const {
  const QPointF o(size.width() / 2, size.height() / 2);
  const double s = scale;
  const double w = arcWidth();
  const double r = (diameter - w) / 2;
  const QRectF arcBox(o - QPointF(r, r), QSizeF(2 * r, 2 * r));
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  // Qt's angles run counter-clockwise in sixteenths of a degree.
  auto arc = [&](double start, double sweep, const QColor& colour) {
    p.setPen(QPen(colour, w, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(arcBox, qRound(-start * 16), qRound(-sweep * 16));
  };
  arc(135, 270, trackColour);
  if (auto v = valueArc()) arc(v->first, v->second, accent);

  const double R = bodyRadius();
  p.setPen(Qt::NoPen);
  p.setBrush(focusColour ? focusedFace : bodyFill);
  p.drawEllipse(o, R, R);
  // The disc just drawn stays visible as a band under the ring; the body colour, such as the
  // pressed one, fills only the part inside the ring and its gap.
  if (focusColour && bodyFill != focusedFace) {
    const double inner = focusRingRadius() - ringWidth / 2 - ringGap;
    p.setBrush(bodyFill);
    p.drawEllipse(o, inner, inner);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(bodyLine, hairline));
  p.drawEllipse(o, R, R);

  const double theta = (135 + value * 270) * M_PI / 180;
  const QPointF dir(std::cos(theta), std::sin(theta));
  p.setPen(QPen(pointerColour, std::max(1.5, 2 * s), Qt::SolidLine, Qt::RoundCap));
  p.drawLine(o + dir * (0.25 * R), o + dir * (R - 1.5 * s));

  if (focusColour) {
    const double fr = focusRingRadius();
    p.setPen(QPen(*focusColour, ringWidth));
    p.drawEllipse(o, fr, fr);
  }
  p.restore();
}

// ---- knob ------------------------------------------------------------------------------------

KKnob::KKnob(double value, std::function<void(double)> onChanged, double resetValue,
             bool centreDetent, double diameter, QWidget* parent)
    : KTravelControl(parent), diameter_(diameter) {
  setValue(value);
  setOnChanged(std::move(onChanged));
  setResetValue(resetValue);
  setCentreDetent(centreDetent);
  refreshBox();
}

void KKnob::setDiameter(double diameter) {
  diameter_ = diameter;
  refreshBox();
}

void KKnob::setAccent(std::optional<QColor> accent) {
  accent_ = accent;
  update();
}

void KKnob::useTaper(const KnobTaper& taper) {
  // The taper is captured by value, so the stepper does not depend on the caller's object staying
  // alive.
  setStepper([taper](double t, double n) { return taper.step(t, n); });
}

double KKnob::pixelsPerTravel() const { return 200 * KavrelDesign::of(this).scale; }

QString KKnob::valueText(double travel) const {
  return valueText_ ? valueText_(travel) : KControlRules::percent(travel);
}

double KKnob::keyStep(const QKeyEvent& e, bool shift, double keyValue) const {
  if (stepper_) return KControlRules::stepForKey(e, shift);
  return KTravelControl::keyStep(e, shift, keyValue);
}

double KKnob::stepped(double x) const {
  if (!stepper_) return KTravelControl::stepped(x);
  // A travel change of 0.01 counts as one step, so x = 0.03 asks the stepper for 3. The clamp
  // holds whatever a custom stepper returns within the travel range.
  return KControlRules::clamp01(stepper_(shownValue(), x / 0.01));
}

QSize KKnob::boxSize() const {
  const double d = diameter_ * KavrelDesign::of(this).scale;
  // The small subtraction stops rounding noise from adding a pixel: diameter 100 at scale 1.1
  // computes slightly above 110 and must not become 111.
  const int side = static_cast<int>(std::ceil(std::max(d, KitSkinScope::minHitAt(this)) - 1e-9));
  return QSize(side, side);
}

KKnobPainter KKnob::painter() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  const KavrelPalette& p = d.p();
  KKnobPainter k;
  k.diameter = diameter_ * d.scale;
  if (keyboardFocus()) k.focusColour = tokenColor(p.accent);
  k.ringWidth = 2 * d.scale;
  k.ringGap = 2 * d.scale;
  k.focusedFace = tokenColor(p.plate);
  k.value = shownValue();
  k.centreDetent = centreDetent();
  k.bodyFill = tokenColor(isPressed() ? p.platePressed : p.plate);
  k.bodyLine = tokenColor(isPressed() ? p.ink : p.edge);
  k.trackColour = tokenColor(p.edge);
  k.accent = accent_.value_or(tokenColor(p.accent));
  k.pointerColour = tokenColor(p.ink);
  k.hairline = p.hairline;
  k.scale = d.scale;
  return k;
}

void KKnob::paintEvent(QPaintEvent*) {
  QPainter p(this);
  painter().paint(p, QSizeF(size()));
}

}  // namespace kavrel::design
