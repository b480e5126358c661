/*
 * Builds the button, toggle and list row from shared parts: a key plate as the body, a label on it
 * and a focus frame around it. Each constructor assembles the parts and then reaches
 * visualChanged(), which takes colours, sizes and text style from the design scope and the press
 * state. Setters that alter the look go through the same method, so there is one place where
 * appearance is decided.
 */
#include "design/k_buttons.h"

#include <QPainter>
#include <algorithm>

#include "design/k_skin.h"
#include "design/k_tooltip.h"

namespace kavrel::design {

KTextStyle keyLabelStyle(const KavrelDesignData& design, const QColor& color) {
  return design.text(text_tokens::keyLabel, color);
}

KButton::KButton(const QString& label, KButtonEmphasis emphasis, QWidget* parent)
    : KPressable(parent), emphasis_(emphasis) {
  setObjectName(QStringLiteral("KButton"));
  setSemanticLabel(label);
  body_ = new KKeyPlate();
  body_->setObjectName(QStringLiteral("KButton.body"));
  label_ = new KLabel(label);
  content_ = new KKeyContent(label_, 14);
  body_->setContent(content_);
  body_->setReserveBusyRoom(true);
  setPlate(body_);
  frame_ = new KFocusFrame(body_, /*inset=*/false, /*tight=*/false, this);
  // Has to come last, since it styles the body, content, label and frame made above.
  visualChanged(visual());
}

QString KButton::shownText() const { return label_ != nullptr ? label_->text() : QString(); }

KKeyKind KButton::kind() const {
  switch (emphasis_) {
    case KButtonEmphasis::primary:
      return KKeyKind::amberPrimary;
    case KButtonEmphasis::quiet:
      return KKeyKind::quiet;
    case KButtonEmphasis::secondary:
      break;
  }
  // Secondary emphasis leaves the switch and gets the ordinary key.
  return KKeyKind::key;
}

void KButton::setTouchSized(bool touchSized) {
  touchSized_ = touchSized;
  visualChanged(visual());
  updateGeometry();
}

void KButton::setTooltip(const QString& tooltip) {
  // The tooltip is created on the first call; later calls only change its message.
  if (!tooltip_) tooltip_ = new KTooltip(this, tooltip, /*reactive=*/true);
  tooltip_->setMessage(tooltip);
}

void KButton::visualChanged(const PressVisual& v) {
  // Does nothing until the parts exist. content_ is not checked, so it must be set before anything
  // that can lead here once the body and label are there.
  if (!body_ || !label_) return;
  const KavrelDesignData d = KavrelDesign::of(this);
  const KPlateStyle style = plateStyleFor(d.p(), v, kind());
  body_->setPlateStyle(style);
  const double minHeight = touchSized_ ? d.minTouch() : 32 * d.scale;
  // The width does not go below 66: scale 1 gives 64 and is raised to 66, scale 1.5 gives 96. The
  // height is 32 times the scale unless the button is touch sized.
  body_->setMinimumPlateSize(QSizeF(std::max(64 * d.scale, 66.0), minHeight));
  content_->setInset(14 * d.scale, 0);
  label_->setTextStyle(keyLabelStyle(d, style.label));
  if (frame_) frame_->setFocused(v.focused);
  updateGeometry();
}

KLed::KLed(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("KToggle.led"));
  // Presses on the light pass through to the toggle that holds it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KLed::setState(KLedState state) {
  if (state == state_) return;
  state_ = state;
  update();
}

QSize KLed::sizeHint() const {
  // Rounded to whole pixels, halves upwards: scale 1.25 gives 12.5 and a side of 13.
  const int side = static_cast<int>(std::lround(10 * KavrelDesign::of(this).scale));
  return {side, side};
}

void KLed::paintEvent(QPaintEvent*) {
  const KavrelPalette& p = KavrelDesign::of(this).p();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tokenColor(state_ == KLedState::on ? p.accent : p.platePressed));
  painter.drawEllipse(QRectF(rect()));
}

KToggle::KToggle(const QString& label, bool value, std::function<void(bool)> onChanged,
                 QWidget* parent)
    : KPressable(parent), value_(value), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("KToggle"));
  setSemanticLabel(label);
  body_ = new KKeyPlate();
  body_->setObjectName(QStringLiteral("KToggle.body"));
  label_ = new KLabel(label);
  label_->setAlign(Qt::AlignLeft);
  led_ = new KLed();
  content_ = new KKeyContent(label_, 12, 8, led_);
  body_->setContent(content_);
  body_->setReserveBusyRoom(true);
  // A press only reports the wanted value. value_ stays as it is until the owner calls setValue(),
  // so a change the owner refuses leaves the toggle showing the old state.
  setOnPressed([this] {
    if (onChanged_) onChanged_(!value_);
  });
  setPlate(body_);
  frame_ = new KFocusFrame(body_, /*inset=*/false, /*tight=*/false, this);
  // value_ is already set, but this call carries it to the toggled state, the spoken value, the
  // light and the plate, so all the parts must exist by now.
  setValue(value);
}

void KToggle::setValue(bool value) {
  value_ = value;
  setToggled(value);
  setSemanticValue(value ? QStringLiteral("On") : QStringLiteral("Off"));
  led_->setState(value ? KLedState::on : KLedState::off);
  visualChanged(visual());
}

void KToggle::visualChanged(const PressVisual& v) {
  if (!body_ || !label_) return;
  const KavrelDesignData d = KavrelDesign::of(this);
  const KPlateStyle style = plateStyleFor(d.p(), v, KKeyKind::key, value_);
  body_->setPlateStyle(style);
  // Only the height scales here: at scale 1.5 the minimum is 66 by 48.
  body_->setMinimumPlateSize(QSizeF(66, 32 * d.scale));
  content_->setInset(12 * d.scale, 8 * d.scale);
  label_->setTextStyle(keyLabelStyle(d, style.label));
  // The light's size hint depends on the scale, so its layout has to ask for it again.
  led_->updateGeometry();
  if (frame_) frame_->setFocused(v.focused);
  updateGeometry();
}

KListRow::KListRow(const QString& label, bool selected, QWidget* parent)
    : KPressable(parent), selected_(selected) {
  setObjectName(QStringLiteral("KListRow"));
  setSemanticLabel(label);
  setSelectedState(selected);
  // The row takes the width it is offered and keeps the height of its size hint; a label too long
  // for that width is elided.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  body_ = new KKeyPlate();
  body_->setObjectName(QStringLiteral("KListRow.body"));
  label_ = new KLabel(label);
  label_->setElide(true);
  label_->setAlign(Qt::AlignLeft);
  body_->setContent(label_);
  setPlate(body_);
  frame_ = new KFocusFrame(body_, /*inset=*/true, /*tight=*/false, this);
  visualChanged(visual());
}

void KListRow::setSelected(bool selected) {
  selected_ = selected;
  setSelectedState(selected);
  visualChanged(visual());
}

void KListRow::visualChanged(const PressVisual& v) {
  if (!body_ || !label_) return;
  const KavrelDesignData d = KavrelDesign::of(this);
  // Selection reaches the plate style as its own argument, separate from the toggled one, which is
  // false for a row.
  body_->setPlateStyle(plateStyleFor(d.p(), v, KKeyKind::ground, false, selected_));
  const double s = d.scale;
  // The bottom padding is at least 10: at scale 1 the top gets 4 and the bottom 10, and from scale
  // 2.5 upwards they are equal.
  body_->setPadding(QMarginsF(12 * s, 4 * s, 12 * s, std::max(4 * s, 10.0)));
  body_->setMinimumPlateSize(QSizeF(std::max(200 * s, 66.0), KitSkinScope::minHitAt(this)));
  // Unlike the button and toggle, the row passes no colour from the plate style, so its label does
  // not follow the press state.
  label_->setTextStyle(d.text(text_tokens::body));
  if (frame_) frame_->setFocused(v.focused);
  updateGeometry();
}

}  // namespace kavrel::design
