/*
 * Paints the bar's icons, keys, bays, texts, scroll ends and brand tile with QPainter, and sizes
 * the keys and texts from the same functions that supply their looks. refresh() re-reads those
 * functions, compares the resulting size hint with the stored one and asks for a new layout only
 * when it differs. paintEvent() then calls them again, so a look that changes without a refresh
 * can be drawn at a stale size. Parts that take a palette keep a reference to it: it must outlive
 * them, and new colours in it appear at the next paint.
 */
#include "widgets/top_bar/top_bar_parts.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QtMath>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/k_segmented.h"
#include "design/k_tooltip.h"

namespace kavrel::widgets {

namespace {

// The stroke is a fraction of the icon's side but at least 1 px wide, so small icons stay visible:
// a side of 10.5 gives 1.155 px, while 8 would give 0.88 and is raised to 1.
QPen iconPen(const QColor& colour, double s, double factor = 0.11) {
  return QPen(colour, std::max(1.0, s * factor), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

double textWidth(const QFont& font, const QString& text) {
  return text.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(text);
}

// Rounds up so content is not cut, yet forgives floating-point noise: 73.5 gives 74, but
// 74.0000000001 also gives 74 and not 75.
int ceilInt(double v) { return static_cast<int>(std::ceil(v - 1e-9)); }

}  // namespace

// Shapes are laid out in fractions of the largest centred square, so one drawing serves every
// size. save() and restore() hand the painter back unchanged, because a key goes on to draw its
// text with it; the early return comes before save(), which keeps the pair balanced.
void paintTopBarIcon(QPainter& p, TopBarIcon icon, const QRectF& box, const QColor& colour) {
  if (icon == TopBarIcon::none) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  const QRectF sq(c.x() - s / 2, c.y() - s / 2, s, s);
  // Maps unit coordinates onto the square: with a 10 px square at the origin, at(0.5, 0.2) is (5,
  // 2). Values outside 0 to 1 land outside the square, as the moon and cast shapes need. A QRectF
  // made from two such points takes them as opposite corners, not as position and size.
  auto at = [&](double x, double y) { return QPointF(sq.left() + x * s, sq.top() + y * s); };
  p.setBrush(Qt::NoBrush);
  p.setPen(iconPen(colour, s));
  switch (icon) {
    case TopBarIcon::sparkle: {
      QPainterPath star;
      star.moveTo(at(0.5, 0.0));
      star.quadTo(at(0.56, 0.44), at(1.0, 0.5));
      star.quadTo(at(0.56, 0.56), at(0.5, 1.0));
      star.quadTo(at(0.44, 0.56), at(0.0, 0.5));
      star.quadTo(at(0.44, 0.44), at(0.5, 0.0));
      p.fillPath(star, colour);
      break;
    }
    case TopBarIcon::library:
      p.drawLine(at(0.2, 0.15), at(0.2, 0.85));
      p.drawLine(at(0.45, 0.15), at(0.45, 0.85));
      p.drawLine(at(0.65, 0.2), at(0.85, 0.82));
      break;
    case TopBarIcon::collapse:
      p.drawLine(at(0.1, 0.1), at(0.42, 0.42));
      p.drawLine(at(0.42, 0.18), at(0.42, 0.42));
      p.drawLine(at(0.18, 0.42), at(0.42, 0.42));
      p.drawLine(at(0.9, 0.9), at(0.58, 0.58));
      p.drawLine(at(0.58, 0.82), at(0.58, 0.58));
      p.drawLine(at(0.82, 0.58), at(0.58, 0.58));
      break;
    case TopBarIcon::agenda:
      p.drawRoundedRect(QRectF(at(0.12, 0.12), at(0.88, 0.44)), s * 0.06, s * 0.06);
      p.drawRoundedRect(QRectF(at(0.12, 0.56), at(0.88, 0.88)), s * 0.06, s * 0.06);
      break;
    // The crescent is a disc minus a circle shifted up and to the right. Subtracting the path
    // leaves the cut-out part unpainted, so the icon works on any key fill.
    case TopBarIcon::moon: {
      QPainterPath disc;
      disc.addEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
      QPainterPath bite;
      bite.addEllipse(QRectF(at(0.36, -0.04), at(1.08, 0.68)));
      p.fillPath(disc.subtracted(bite), colour);
      break;
    }
    case TopBarIcon::sun:
      p.setBrush(colour);
      p.drawEllipse(c, s * 0.2, s * 0.2);
      // Eight rays 45 degrees apart run from 0.34 to 0.47 of the side; the disc ends at 0.2, which
      // leaves a gap between them.
      for (int k = 0; k < 8; ++k) {
        const double a = k * M_PI / 4;
        p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * s * 0.34, c + QPointF(std::cos(a), std::sin(a)) * s * 0.47);
      }
      break;
    case TopBarIcon::cast:
      p.drawPolyline(QPolygonF{at(0.1, 0.3), at(0.1, 0.15), at(0.9, 0.15), at(0.9, 0.85), at(0.6, 0.85)});
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so 0
      // to 90 * 16 is the upper right quarter of the ellipse.
      p.drawArc(QRectF(at(-0.3, 0.45), at(0.5, 1.25)), 0, 90 * 16);
      p.drawArc(QRectF(at(-0.12, 0.65), at(0.28, 1.05)), 0, 90 * 16);
      break;
    case TopBarIcon::usb:
      p.drawLine(at(0.5, 0.05), at(0.5, 0.8));
      p.drawPolyline(QPolygonF{at(0.5, 0.6), at(0.22, 0.45), at(0.22, 0.3)});
      p.drawPolyline(QPolygonF{at(0.5, 0.5), at(0.78, 0.38), at(0.78, 0.25)});
      p.setBrush(colour);
      p.drawEllipse(at(0.5, 0.86), s * 0.1, s * 0.1);
      break;
    case TopBarIcon::tune:
      p.drawLine(at(0.1, 0.2), at(0.9, 0.2));
      p.drawLine(at(0.1, 0.5), at(0.9, 0.5));
      p.drawLine(at(0.1, 0.8), at(0.9, 0.8));
      p.setBrush(colour);
      p.drawEllipse(at(0.7, 0.2), s * 0.09, s * 0.09);
      p.drawEllipse(at(0.3, 0.5), s * 0.09, s * 0.09);
      p.drawEllipse(at(0.6, 0.8), s * 0.09, s * 0.09);
      break;
    case TopBarIcon::bluetooth:
    case TopBarIcon::bluetoothConnected:
      p.drawPolyline(QPolygonF{at(0.25, 0.3), at(0.72, 0.72), at(0.48, 0.92), at(0.48, 0.08), at(0.72, 0.28),
                               at(0.25, 0.7)});
      // The connected form adds a dot on each side of the shared shape; without the pen the dots
      // keep their exact radius.
      if (icon == TopBarIcon::bluetoothConnected) {
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(at(0.1, 0.5), s * 0.07, s * 0.07);
        p.drawEllipse(at(0.9, 0.5), s * 0.07, s * 0.07);
      }
      break;
    case TopBarIcon::person:
      p.drawEllipse(at(0.5, 0.3), s * 0.18, s * 0.18);
      p.drawArc(QRectF(at(0.15, 0.58), at(0.85, 1.2)), 0, 180 * 16);
      break;
    case TopBarIcon::search:
      p.drawEllipse(at(0.42, 0.42), s * 0.28, s * 0.28);
      p.drawLine(at(0.63, 0.63), at(0.9, 0.9));
      break;
    case TopBarIcon::cloud: {
      QPainterPath cloud;
      cloud.addEllipse(QRectF(at(0.1, 0.42), at(0.46, 0.82)));
      cloud.addEllipse(QRectF(at(0.28, 0.2), at(0.72, 0.68)));
      cloud.addEllipse(QRectF(at(0.54, 0.38), at(0.92, 0.82)));
      cloud.addRect(QRectF(at(0.28, 0.55), at(0.74, 0.82)));
      // simplified() merges the overlapping parts into one outline; otherwise the stroke would
      // also show their edges inside the cloud.
      p.drawPath(cloud.simplified());
      break;
    }
    case TopBarIcon::addLibrary:
      p.drawRect(QRectF(at(0.28, 0.08), at(0.92, 0.72)));
      p.drawPolyline(QPolygonF{at(0.08, 0.28), at(0.08, 0.92), at(0.72, 0.92)});
      p.drawLine(at(0.6, 0.22), at(0.6, 0.58));
      p.drawLine(at(0.42, 0.4), at(0.78, 0.4));
      break;
    case TopBarIcon::dot:
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(c, s / 2, s / 2);
      break;
    case TopBarIcon::none:
      break;
  }
  p.restore();
}

// An empty run brings no stray space: "128.0" and "TAP" give "128.0 TAP", while a tempo alone
// stays "128.0".
QString topBarFaceText(const TopBarKeyFace& face) {
  if (face.text2.isEmpty()) return face.text;
  if (face.text.isEmpty()) return face.text2;
  return face.text + QLatin1Char(' ') + face.text2;
}

// The face function must be callable, since sizing, refreshing and painting all call it. The
// constructor does not refresh, so the label, tooltip and states are first read when refresh() is
// called.
TopBarKey::TopBarKey(const QString& key, FaceFn face, std::function<void()> action, QWidget* parent)
    : design::KPressable(parent), face_(std::move(face)) {
  setObjectName(key);
  setTightPlate(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setOnPressed(std::move(action));
  // The keyboard's place: a ring inside the key, so the bay's edge never clips it.
  focusFrame_ = new design::KFocusFrame(this, /*inset=*/true, /*tight=*/true);
}

// The face is drawn from the press state, so a change of state needs a repaint. No layout is
// requested here: a face that grew while pressed would be shrunk into the old width by
// paintEvent() until the next refresh.
void TopBarKey::visualChanged(const design::PressVisual& visual) {
  focusFrame_->setFocused(visual.focused);
  update();
}

// Must count runs, icon and gaps as paintEvent() does, or the content would be scaled down. A 40
// px text with a 10.5 px icon, gap 5, inset 8 and a 1 px border needs 55.5 + 16 + 2 = 73.5, so the
// key is 74 wide unless minWidth asks for more.
QSize TopBarKey::sizeHint() const {
  const TopBarKeyFace f = face();
  double content = textWidth(f.font, f.text);
  if (!f.text2.isEmpty()) content += (content > 0 ? f.gap : 0) + textWidth(f.font2, f.text2);
  if (f.icon != TopBarIcon::none) content += f.iconSize + (content > 0 ? f.gap : 0);
  const double w = std::max(f.minWidth, content + 2 * f.insetH + 2 * f.borderWidth);
  return {ceilInt(w), ceilInt(f.height)};
}

void TopBarKey::refresh() {
  // Without a label function the label is the visible text, so a key that shows only an icon needs
  // one to be announced by name.
  if (labelFn_) setSemanticLabel(labelFn_());
  else setSemanticLabel(topBarFaceText(face()));
  if (tooltipFn_) setToolTip(tooltipFn_());
  if (toggledFn_) setToggled(toggledFn_());
  if (selectedFn_) setSelectedState(selectedFn_());
  // lastSize_ starts out invalid, so the first refresh asks for a layout in any case.
  const QSize size = sizeHint();
  if (size != lastSize_) {
    lastSize_ = size;
    updateGeometry();
  }
  update();
}

void TopBarKey::paintEvent(QPaintEvent*) {
  const TopBarKeyFace f = face();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, width(), height());
  const double bw = f.borderWidth;
  // A stroke lies half on each side of its path, so the plate is drawn in by half the border to
  // keep the whole border inside the widget.
  const QRectF plate = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  QPainterPath path;
  path.addRoundedRect(plate, f.radius, f.radius);
  p.fillPath(path, f.fill);
  if (bw > 0 && f.border.alpha() > 0) p.strokePath(path, QPen(f.border, bw));

  const double w1 = textWidth(f.font, f.text);
  const double w2 = textWidth(f.font2, f.text2);
  const double iconW = f.icon == TopBarIcon::none ? 0 : f.iconSize;
  double contentW = iconW;
  if (w1 > 0) contentW += (contentW > 0 ? f.gap : 0) + w1;
  if (w2 > 0) contentW += (contentW > 0 ? f.gap : 0) + w2;
  const double room = box.width() - 2 * f.insetH - 2 * bw;
  // The plate is already painted at this point. Leaving here avoids a division by zero for an
  // empty face and a negative scale for a key narrower than its insets.
  if (contentW <= 0 || room <= 0) return;
  // Content is only ever shrunk, never enlarged: 60 px of content in 48 px of room is drawn at
  // 0.8. The origin moves to the key's centre first, so the scaling is centred and x starts at
  // minus half the unscaled width.
  const double scale = std::min(1.0, room / contentW);
  p.translate(box.center());
  p.scale(scale, scale);
  double x = -contentW / 2;
  if (iconW > 0) {
    paintTopBarIcon(p, f.icon, QRectF(x, -iconW / 2, iconW, iconW), f.iconColour);
    x += iconW + f.gap;
  }
  // Draws one run centred on the middle line and moves x past it. An empty run moves nothing, so
  // it leaves no gap; the extra pixel in the rectangle gives room for rounded glyph widths.
  auto run = [&](const QString& text, const QFont& font, const QColor& colour, double w) {
    if (w <= 0) return;
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(x, -fm.height() / 2, w + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += w + f.gap;
  };
  run(f.text, f.font, f.textColour, w1);
  run(f.text2, f.font2, f.textColour2, w2);
}

// SetFixedSize ties the bay to its row: it resizes itself as keys change and cannot be stretched.
// Keys 30 and 40 px wide and 24 px high give a bay of 30 + 1 + 40 + 6 = 77 by 30.
MachinedBay::MachinedBay(const theme::ConsolePalette& palette, QWidget* parent)
    : QWidget(parent), palette_(palette), row_(new QHBoxLayout(this)) {
  row_->setContentsMargins(3, 3, 3, 3);  // the 1 px edge and 2 px inside it
  row_->setSpacing(1);
  row_->setSizeConstraint(QLayout::SetFixedSize);
}

void MachinedBay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  p.fillPath(path, palette_.bay);
  p.strokePath(path, QPen(palette_.edge, 1));
}

BayDivider::BayDivider(const theme::ConsolePalette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {
  setFixedSize(3, 13);
}

void BayDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(1, 0, 1, height()), theme::consoleAlpha(palette_.edge, 0.65));
}

// Calls the look function during construction, so whatever it reads must already be set up.
TopBarText::TopBarText(const QString& key, std::function<Look()> look, QWidget* parent)
    : QWidget(parent), look_(std::move(look)) {
  setObjectName(key);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  refresh();
}

// Uses the same letter spacing as paintEvent(). Absolute spacing adds its pixels per character, so
// six letters at 1.5 are 9 px wider, and leaving it out here would cut the end of the text.
QSize TopBarText::sizeHint() const {
  const Look l = look_();
  QFont font = l.font;
  if (l.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, l.letterSpacing);
  const QFontMetricsF fm(font);
  return {ceilInt(fm.horizontalAdvance(l.text) + 1), ceilInt(fm.height())};
}

void TopBarText::refresh() {
  setAccessibleName(look_().text);
  const QSize size = sizeHint();
  if (size != lastSize_) {
    lastSize_ = size;
    updateGeometry();
  }
  update();
}

void TopBarText::paintEvent(QPaintEvent*) {
  const Look l = look_();
  QFont font = l.font;
  if (l.letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, l.letterSpacing);
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  p.setPen(l.colour);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, l.text);
}

TopBarEdge::TopBarEdge(bool right, const theme::ConsolePalette& palette, std::function<void()> action, QWidget* parent)
    : design::KPressable(parent), right_(right), palette_(palette) {
  setObjectName(right ? QStringLiteral("topbar_scroll_right_btn") : QStringLiteral("topbar_scroll_left_btn"));
  setSemanticLabel(right ? QStringLiteral("Scroll top bar right") : QStringLiteral("Scroll top bar left"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  // The keyboard reaches every key itself (a focused key scrolls into view); the edge is for the pointer.
  setFocusPolicy(Qt::NoFocus);
  setOnPressed(std::move(action));
}

// At the edge's own size of 34 by 44 the right plate starts at x = 34 - 20 - 4 = 10 and the left
// one at 4, both at y = 12.
QRect TopBarEdge::plateRect() const {
  const int x = right_ ? width() - kPlate - 4 : 4;
  return {x, (height() - kPlate) / 2, kPlate, kPlate};
}

void TopBarEdge::paintEvent(QPaintEvent*) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  // The bar's own gradient, faded in from the row's side towards the edge, so keys slide under it.
  const qreal dpr = devicePixelRatioF();
  // The fade is composed in a separate image because the masking below works on everything already
  // in its target; done straight on the widget it would also erase the keys beneath. The device
  // pixel ratio keeps the image sharp while the drawing uses logical coordinates.
  QImage fade(QSize(qCeil(w * dpr), qCeil(h * dpr)), QImage::Format_ARGB32_Premultiplied);
  fade.setDevicePixelRatio(dpr);
  {
    QPainter f(&fade);
    const theme::ConsoleGradient g = theme::topBarGradient(palette_.daylight);
    QLinearGradient down(0, 0, 0, h);
    down.setColorAt(0, g.top);
    down.setColorAt(1, g.bottom);
    f.fillRect(QRectF(0, 0, w, h), down);
    f.fillRect(QRectF(0, h - 1, w, 1), theme::consoleAlpha(palette_.edge, 0.8));
    // DestinationIn keeps the pixels painted so far and multiplies them by the alpha of what
    // follows; the black of the next gradient is never seen.
    f.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // Runs from the row's side to the bar's edge, so its direction flips with the side. The
    // backdrop is fully opaque from 45 % on, about 15 px into a 34 px edge.
    QLinearGradient across(right_ ? 0 : w, 0, right_ ? w : 0, 0);
    across.setColorAt(0, QColor(0, 0, 0, 0));
    across.setColorAt(0.45, QColor(0, 0, 0, 255));
    across.setColorAt(1, QColor(0, 0, 0, 255));
    f.fillRect(QRectF(0, 0, w, h), across);
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), fade);
  p.setRenderHint(QPainter::Antialiasing);
  const design::PressVisual v = visual();
  const QRectF plate = QRectF(plateRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(v.pressed ? palette_.well : v.hovered ? theme::consoleAlpha(palette_.ink, 0.10) : palette_.bay);
  p.setPen(QPen(palette_.edge, 1));
  p.drawEllipse(plate);
  const QPointF c = plate.center();
  // Mirrors the chevron: its tip lies 2 px right of the centre for the right edge and 2 px left of
  // it for the left one.
  const double d = right_ ? 1.0 : -1.0;
  p.setPen(QPen(palette_.ink, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF{c + QPointF(-2.0 * d, -4.0), c + QPointF(2.0 * d, 0), c + QPointF(-2.0 * d, 4.0)});
}

BrandTile::BrandTile(int side, const theme::ConsolePalette& palette, std::function<void()> action, QWidget* parent)
    : design::KPressable(parent), side_(side), palette_(palette) {
  setFixedSize(side, side);
  setSemanticLabel(QStringLiteral("KavrelDJ"));
  // Without an action the tile is a plain picture, so it leaves the tab order and drops the cursor
  // set for a key.
  if (action) {
    setOnPressed(std::move(action));
  } else {
    setFocusPolicy(Qt::NoFocus);
    unsetCursor();
  }
}

// Centres the largest square that fits in the box and lays the layers out from its corner, so a
// box that is not square does not distort the mark.
void BrandTile::paintMark(QPainter& p, const QRectF& box, const QColor& bars, const QColor& accent) {
  const double side = std::min(box.width(), box.height());
  p.save();
  p.translate(box.center() - QPointF(side / 2, side / 2));
  for (const design::KavrelMarkLayer& layer : design::kKavrelMarkLayers)
    p.fillRect(design::kavrelMarkLayerRect(layer, side), layer.accent ? accent : bars);
  p.restore();
}

void BrandTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(tile, 6, 6);
  p.fillPath(path, QColor::fromRgba(kTileFill));
  p.strokePath(path, QPen(theme::consoleAlpha(palette_.deckA, 0.55), 1));
  paintMark(p, QRectF(rect()).adjusted(3, 3, -3, -3), QColor::fromRgba(kMarkBars), QColor::fromRgba(kMarkAccent));
}

}  // namespace kavrel::widgets
