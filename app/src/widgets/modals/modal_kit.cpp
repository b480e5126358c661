/*
 * Builds the common frame and controls of the overlays and paints them by hand. A layer covers its
 * parent, centres one panel on each resize and offers a scrolled content layout for its subclasses
 * to fill. Keys and switches give the navigation key base a painter callback that reads their
 * current look at paint time, so changing one means storing values and asking for a repaint. The
 * setters for text, look, panel look and switch position return early when nothing differs, which
 * keeps it cheap for a dialog to push its state again on every notification.
 */
#include "widgets/modals/modal_kit.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "widgets/dock/dock_kit.h"

namespace kavrel::widgets {

namespace {

// The panel: a rounded fill with a border; its child is the scroll area.
class ModalPanel final : public QWidget {
 public:
  using QWidget::QWidget;
  // Written by setPanelLook, which also asks for the repaint; a direct write would not show until
  // the next paint.
  QColor fill, border;
  double borderWidth = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the rectangle shrinks by half the pen: a 1.2 px border
    // is inset by 0.6 and its outer edge is not cut off by the widget's rectangle.
    const double h = borderWidth / 2;
    p.setPen(QPen(border, borderWidth));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(h, h, -h, -h), 14, 14);
  }
};

}  // namespace

ModalColours ModalColours::of(bool daylight, const QColor& wellDaylight, const QColor& wellDark) {
  ModalColours c;
  // The QRgb constructor ignores the alpha byte, so these six-digit values come out opaque.
  c.panel = QColor(daylight ? 0xFAF9F6 : 0x171A1E);
  c.line = QColor(daylight ? 0xD9D8D5 : 0x2E333B);
  c.text = QColor(daylight ? 0x141619 : 0xF2F1EC);
  c.secondary = QColor(daylight ? 0x565C66 : 0x9DA3AE);
  c.well = daylight ? wellDaylight : wellDark;
  return c;
}

// The factors multiply: a colour at alpha 0.5 with opacity 0.14 ends at 0.07.
QColor modalAlpha(QColor colour, double opacity) {
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

void colourModalLabel(QLabel* label, const QColor& colour) {
  // HexArgb keeps the alpha in the style sheet, where the plain colour name would drop it.
  const QString sheet = QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb));
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

QFont modalDisplayFont(double size) { return navSansFont(size, 700); }

// The mono family's figures are all of one width.
QFont modalMonoFont(double size, int weight) { return navMonoFont(size, weight); }

// ---- ModalLayer ----

ModalLayer::ModalLayer(const QString& key, int maxWidth, int maxHeight, QWidget* parent)
    : QWidget(parent), maxW_(maxWidth), maxH_(maxHeight) {
  setObjectName(key);
  // Mouse events that children leave unhandled stop at this layer instead of travelling on to the
  // workspace below.
  setAttribute(Qt::WA_NoMousePropagation);
  panel_ = new ModalPanel(this);
  panel_->setObjectName(key + QStringLiteral("_panel"));
  auto* outer = new QVBoxLayout(panel_);
  outer->setContentsMargins(1, 1, 1, 1);
  scroll_ = new QScrollArea(panel_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeDockScrollTransparent(scroll_);
  content_ = new QWidget(scroll_);
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(18, 16, 18, 16);
  layout_->setSpacing(12);
  // The content has its layout before it is handed over, as QScrollArea expects; a layout added
  // later can leave the content invisible.
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  // Covers the parent once. Nothing here follows later parent resizes, so the host must set the
  // geometry again.
  if (parent) setGeometry(parent->rect());
}

void ModalLayer::setPanelLook(const QColor& fill, const QColor& border, double borderWidth) {
  // The cast holds because the constructor makes panel_ a ModalPanel and nothing replaces it.
  auto* p = static_cast<ModalPanel*>(panel_);
  if (p->fill == fill && p->border == border && p->borderWidth == borderWidth) return;
  p->fill = fill;
  p->border = border;
  p->borderWidth = borderWidth;
  p->update();
}

void ModalLayer::placePanel() {
  const int margin = 24;
  // The margin is the total per axis, 12 px a side. With a 500 x 620 maximum in an 800 x 600
  // layer, the panel is 500 x 576 at (150, 12). A layer smaller than the margin gives size 0,
  // never a negative one.
  const int w = std::min(maxW_, std::max(0, width() - margin));
  const int h = std::min(maxH_, std::max(0, height() - margin));
  panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ModalLayer::resizeEvent(QResizeEvent*) { placePanel(); }

void ModalLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(scrim_ * 255))));
}

void ModalLayer::setScrimOpacity(double opacity) {
  scrim_ = opacity;
  update();
}


// The scrim takes every pointer event and does nothing with it.
void ModalLayer::mousePressEvent(QMouseEvent* e) { e->accept(); }
void ModalLayer::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void ModalLayer::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void ModalLayer::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void ModalLayer::wheelEvent(QWheelEvent* e) { e->accept(); }

// ---- ModalKey ----

ModalKey::ModalKey(const QString& key, const QString& text, QWidget* parent) : NavKey(parent), text_(text) {
  if (!key.isEmpty()) setObjectName(key);
  setSemanticLabel(text);
  look_.font = navSansFont(12, 600);
  setPainter([this](QPainter& p, const QRectF& r, const design::PressVisual& v) { paintKey(p, r, v); });
}

void ModalKey::setText(const QString& text) {
  if (text == text_) return;
  // Compared before text_ changes: the semantic label follows the text only while it still equals
  // the old one, so a label set separately survives.
  const bool label = semanticLabel() == text_;
  text_ = text;
  if (label) setSemanticLabel(text);
  updateGeometry();
  update();
}

void ModalKey::setLook(const Look& look) {
  if (look == look_) return;
  // Of the look, only the font enters sizeHint, so other changes need a repaint but no new layout.
  const bool resized = look.font != look_.font;
  look_ = look;
  if (resized) updateGeometry();
  update();
}

void ModalKey::setGlyph(std::function<void(QPainter&, const QRectF&, const QColor&)> glyph, double width) {
  glyph_ = std::move(glyph);
  glyphWidth_ = width;
  updateGeometry();
}

QSize ModalKey::sizeHint() const {
  const QFontMetricsF m(look_.font);
  // 12 px of padding on each side, plus the glyph and its 5 px gap. Text 40 wide with a glyph of
  // 12 gives 40 + 24 + 17 = 81; the height never falls below 30.
  const double w = m.horizontalAdvance(text_) + 24 + (glyph_ ? glyphWidth_ + 5 : 0);
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(std::max(30.0, m.height() + 12)))};
}

void ModalKey::paintKey(QPainter& p, const QRectF& r, const design::PressVisual& v) const {
  const double h = look_.borderWidth / 2;
  p.setPen(look_.border.alpha() ? QPen(look_.border, look_.borderWidth) : Qt::NoPen);
  p.setBrush(v.pressed ? look_.pressedFill : look_.fill);
  p.drawRoundedRect(r.adjusted(h, h, -h, -h), look_.radius, look_.radius);
  p.setFont(look_.font);
  p.setPen(look_.text);
  if (!glyph_) {
    p.drawText(r, Qt::AlignCenter, text_);
    return;
  }
  // Glyph, gap and text are centred as one group: with text 40 and glyph 12 it starts 28.5 px left
  // of the centre. The text box gets one spare pixel against rounding.
  const double tw = QFontMetricsF(look_.font).horizontalAdvance(text_);
  const double x = r.center().x() - (tw + glyphWidth_ + 5) / 2;
  glyph_(p, QRectF(x, r.top(), glyphWidth_, r.height()), look_.text);
  // Set again because the glyph painter may have left another pen.
  p.setPen(look_.text);
  p.drawText(QRectF(x + glyphWidth_ + 5, r.top(), tw + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// ---- ModalSwitch ----

ModalSwitch::ModalSwitch(const QString& key, const QString& label, std::function<void(bool)> onChange, QWidget* parent)
    : NavKey(parent) {
  setObjectName(key);
  setSemanticLabel(label);
  setToggled(false);
  // The tap leaves on_ alone. The thumb moves only when the owner calls setOn, so a change the
  // owner does not take up is never shown.
  setTap([this, onChange = std::move(onChange)] { onChange(!on_); });
  setPainter([this](QPainter& p, const QRectF& r, const design::PressVisual&) {
    const QRectF track(r.center().x() - 18, r.center().y() - 10, 36, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? modalAlpha(accent_, 0.55) : track_);
    p.drawRoundedRect(track, 10, 10);
    p.setBrush(on_ ? accent_ : QColor(0xBDBDBD));
    // The thumb's centre lies 10 px from the track's end with a radius of 8, which leaves a 2 px
    // rim.
    p.drawEllipse(QPointF(on_ ? track.right() - 10 : track.left() + 10, track.center().y()), 8, 8);
  });
}

void ModalSwitch::setOn(bool on, const QColor& accent, const QColor& track) {
  if (on == on_ && accent == accent_ && track == track_) return;
  on_ = on;
  accent_ = accent;
  track_ = track;
  setToggled(on);
  update();
}

}  // namespace kavrel::widgets
