/*
 * Paints the suite's controls by hand and turns presses, drags and arrow keys into callbacks. A
 * setter or an input handler stores the new state and asks for a repaint, and the paint code reads
 * that state back along with the palette. The pill splits the work: KPressable handles the press,
 * while a child face paints from the pill's label and active flag. In the slider, mouse and
 * keyboard input both end in dragTo, the one place that calls the callback.
 */
#include "widgets/pro_suite/pro_suite_kit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

using design::KavrelDesign;
using design::tokenColor;

// NaN and infinity read as "0%", since llround has no defined result for them. Going through an
// integer also drops the sign of a rounded zero: 0.125 gives 12.5 and so "13%", while -0.004 gives
// -0.4 and so "0%".
QString suitePercent(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0%");
  return QString::number(static_cast<long long>(std::llround(value * 100))) + QLatin1Char('%');
}

QString suiteWhole(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  return QString::number(static_cast<long long>(std::llround(value)));
}

QFont suiteCaptionFont(int pixelSize) {
  QFont f;
  f.setFamilies({QStringLiteral("IBM Plex Sans"), QStringLiteral("sans-serif")});
  f.setPixelSize(pixelSize);
  f.setWeight(QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  return f;
}

// ---- SuitePill ----

class SuitePill::Face : public QWidget {
 public:
  // The face covers the pill, so it lets mouse events through; otherwise the press would land here
  // and not on the pill.
  explicit Face(SuitePill* pill) : QWidget(pill), pill_(pill) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  QSize sizeHint() const override {
    const QFontMetrics m(suiteCaptionFont(11));
    // Measured with the same font paintEvent uses, so the label fits with 11 px to spare on either
    // side.
    return {m.horizontalAdvance(pill_->label()) + 22, 28};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool pressed = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    const design::KavrelPalette& p = KavrelDesign::of(this).p();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 px border on whole pixels and keeps it inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = pill_->active();
    const QColor fill = on ? tokenColor(pressed ? p.accentPressed : p.accent) : tokenColor(pressed ? p.platePressed : p.surface);
    const QColor edge = on ? tokenColor(p.accent) : tokenColor(p.edge);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(r, 7, 7);
    painter.setFont(suiteCaptionFont(11));
    painter.setPen(on ? tokenColor(p.onAccent) : tokenColor(p.ink));
    painter.drawText(rect(), Qt::AlignCenter, pill_->label());
  }

 private:
  SuitePill* pill_;
};

// label_ is set before the face exists, because the face measures and paints the pill's label. The
// closing setLook gets that same label, so it skips the geometry update and just fills in the
// semantic label, tooltip and selected state.
SuitePill::SuitePill(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : KPressable(parent), label_(label) {
  setTightPlate(false);
  face_ = new Face(this);
  setPlate(face_);
  setOnPressed(std::move(onPressed));
  setLook(false, label);
}

void SuitePill::setLook(bool active, const QString& label) {
  // Compared before label_ is overwritten. Just a new label can change the width, so a mere change
  // of the active flag costs a repaint and no new layout.
  const bool resized = label != label_;
  active_ = active;
  label_ = label;
  setSemanticLabel(label);
  setToolTip(label);
  setSelectedState(active);
  if (resized) {
    face_->updateGeometry();
    updateGeometry();
  }
  face_->update();
}

void SuitePill::visualChanged(const design::PressVisual& visual) {
  // face_ is null until the constructor body has made the face; a visual change before that has
  // nothing to paint.
  if (face_ == nullptr) return;
  face_->pressed = visual.pressed;
  face_->update();
}

// ---- SuiteSlider ----

SuiteSlider::SuiteSlider(double min, double max, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), min_(min), max_(max), onChanged_(std::move(onChanged)) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(60);
}

void SuiteSlider::setShownValue(double value) {
  if (value == value_) return;
  value_ = value;
  update();
}

double SuiteSlider::fraction() const {
  // Written as a negation so that NaN bounds fail too. An empty or reversed range puts the thumb
  // at the left end instead of dividing by zero. With a range of -10 to 10, the value 5 gives 15 /
  // 20 = 0.75.
  if (!(max_ > min_) || !std::isfinite(value_)) return 0;
  return (std::clamp(value_, min_, max_) - min_) / (max_ - min_);
}

// Takes the value as given, without clamping, and reports it even when it equals the current one.
// The callback runs last, so it already finds the new value in value().
void SuiteSlider::dragTo(double value) {
  value_ = value;
  update();
  if (onChanged_) onChanged_(value);
}

// Inverse of the thumb position in paintEvent, so both must use the same inset of 8. At a width of
// 120 the span is 104, and x = 60 gives t = 52 / 104 = 0.5. The floor of 1 keeps a very narrow
// slider from dividing by zero.
double SuiteSlider::valueAt(double x) const {
  const double inset = 8;
  const double span = std::max(1.0, width() - 2 * inset);
  const double t = std::clamp((x - inset) / span, 0.0, 1.0);
  return min_ + t * (max_ - min_);
}

void SuiteSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragTo(valueAt(e->position().x()));
}

void SuiteSlider::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) dragTo(valueAt(e->position().x()));
}

void SuiteSlider::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void SuiteSlider::keyPressEvent(QKeyEvent* e) {
  const double step = (max_ - min_) / 100;
  // The stored value may lie outside the range, so the step starts from the clamped one: in 0 to
  // 1, a stored 1.5 moves to 0.99 on Left, not to 1.49.
  const double from = std::clamp(value_, min_, max_);
  if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Down) dragTo(std::max(min_, from - step));
  else if (e->key() == Qt::Key_Right || e->key() == Qt::Key_Up) dragTo(std::min(max_, from + step));
  else QWidget::keyPressEvent(e);
}

void SuiteSlider::paintEvent(QPaintEvent*) {
  const design::KavrelPalette& p = KavrelDesign::of(this).p();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double inset = 8;
  const double y = height() / 2.0;
  // Keeps the track's width from going negative when the widget is narrower than both insets.
  const double x0 = inset, x1 = std::max(inset, width() - inset);
  const double thumb = x0 + fraction() * (x1 - x0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tokenColor(p.edge));
  painter.drawRoundedRect(QRectF(x0, y - 2, x1 - x0, 4), 2, 2);
  painter.setBrush(tokenColor(p.accent));
  painter.drawRoundedRect(QRectF(x0, y - 2, thumb - x0, 4), 2, 2);
  painter.setBrush(tokenColor(hasFocus() ? p.accent : p.ink));
  painter.drawEllipse(QPointF(thumb, y), 7, 7);
}

// ---- SuiteText ----

void SuiteText::setText(const QString& text) {
  // An equal text emits nothing, so a listener that writes the same text back does not start a
  // loop.
  if (text == text_) return;
  text_ = text;
  emit changed();
}

// ---- SuiteCard ----

SuiteCard::SuiteCard(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent), title_(title) {
  auto* layout = new QVBoxLayout(this);
  // The top margin of 32 leaves room for the title, which paintEvent draws between y = 8 and y =
  // 26.
  layout->setContentsMargins(12, 32, 12, 12);
  layout->setSpacing(0);
  layout->addWidget(content);
  setAccessibleName(title);
}

void SuiteCard::paintEvent(QPaintEvent*) {
  const design::KavrelPalette& p = KavrelDesign::of(this).p();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tokenColor(p.edge), 1));
  painter.setBrush(tokenColor(p.plate));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.setFont(suiteCaptionFont(11));
  painter.setPen(tokenColor(p.inkDim));
  const QRect titleBox(12, 8, width() - 24, 18);
  painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(title_, Qt::ElideRight, titleBox.width()));
}

}  // namespace kavrel::widgets
