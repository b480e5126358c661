/*
 * Turns a NowNextKeyFace, a plain description of a key, into a size and into pixels, and wraps it
 * in a pressable widget. NowNextKey stores a function that yields a face for the press state;
 * setLook() asks it once to size the key, and paintEvent() asks again at each repaint.
 * consoleKeyFace() and heroKeyFace() fill in the two shared looks. NowNextConsoleGroup lays such
 * keys in a row and paints the frame behind them.
 */
#include "widgets/now_next/now_next_keys.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "theme/console_palette.h"

namespace kavrel::widgets {

namespace {

QFont consoleFont(const QStringList& families, double size, int weight) {
  QFont f;
  f.setFamilies(families);
  // Qt takes whole pixel sizes above zero, so 7.8 becomes 8 and 9.2 becomes 9, and a tiny size is
  // held at 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  return f;
}

}  // namespace

QFont nowNextMonoFont(double size, int weight) {
  QFont f = consoleFont({QStringLiteral("IBM Plex Mono"), QStringLiteral("monospace")}, size, weight);
  f.setStyleHint(QFont::Monospace);
  return f;
}

QFont nowNextSansFont(double size, int weight) {
  return consoleFont({QStringLiteral("IBM Plex Sans"), QStringLiteral("sans-serif")}, size, weight);
}

void paintNowNextIcon(QPainter& p, NowNextIcon icon, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // The shorter side sets the unit; the shapes below are fractions of it around the centre, so an
  // icon keeps its proportions in an oblong box.
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  // The upright side sits at left and the tip at right. A right value below left turns the arrow
  // round, as skipBack does with 0.34 and -0.22.
  const auto triangle = [&](double left, double right, double half) {
    QPainterPath path;
    path.moveTo(c + QPointF(left * s, -half * s));
    path.lineTo(c + QPointF(right * s, 0));
    path.lineTo(c + QPointF(left * s, half * s));
    path.closeSubpath();
    p.drawPath(path);
  };
  switch (icon) {
    case NowNextIcon::play: triangle(-0.3, 0.38, 0.38); break;
    case NowNextIcon::pause: {
      const double w = 0.22 * s, h = 0.7 * s;
      p.drawRoundedRect(QRectF(c.x() - 0.28 * s, c.y() - h / 2, w, h), 1, 1);
      p.drawRoundedRect(QRectF(c.x() + 0.06 * s, c.y() - h / 2, w, h), 1, 1);
      break;
    }
    case NowNextIcon::stop: p.drawRoundedRect(QRectF(c.x() - 0.32 * s, c.y() - 0.32 * s, 0.64 * s, 0.64 * s), 1.2, 1.2); break;
    case NowNextIcon::skipBack:
      p.drawRect(QRectF(c.x() - 0.36 * s, c.y() - 0.32 * s, 0.12 * s, 0.64 * s));
      triangle(0.34, -0.22, 0.32);
      break;
    case NowNextIcon::skipForward:
      triangle(-0.34, 0.22, 0.32);
      p.drawRect(QRectF(c.x() + 0.24 * s, c.y() - 0.32 * s, 0.12 * s, 0.64 * s));
      break;
    case NowNextIcon::recordDot: p.drawEllipse(c, s / 2, s / 2); break;
    case NowNextIcon::sparkle: {
      QPainterPath path;
      // Four tips lie half a unit from the centre. The control points at 0.14 pull the curves
      // between them inwards, which gives the star its hollow sides.
      const double r = 0.5 * s, w = 0.14 * s;
      path.moveTo(c + QPointF(0, -r));
      path.quadTo(c + QPointF(w, -w), c + QPointF(r, 0));
      path.quadTo(c + QPointF(w, w), c + QPointF(0, r));
      path.quadTo(c + QPointF(-w, w), c + QPointF(-r, 0));
      path.quadTo(c + QPointF(-w, -w), c + QPointF(0, -r));
      p.drawPath(path);
      break;
    }
    case NowNextIcon::collapse: {
      // Two corners pointing in.
      p.setBrush(Qt::NoBrush);
      // The only glyph that is stroked, not filled, so it swaps brush and pen; the restore at the
      // end puts the caller's back.
      p.setPen(QPen(colour, std::max(1.2, 0.13 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const double a = 0.42 * s, b = 0.1 * s;
      QPainterPath path;
      path.moveTo(c + QPointF(-a, -b));
      path.lineTo(c + QPointF(-b, -b));
      path.lineTo(c + QPointF(-b, -a));
      path.moveTo(c + QPointF(a, b));
      path.lineTo(c + QPointF(b, b));
      path.lineTo(c + QPointF(b, a));
      p.drawPath(path);
      break;
    }
    case NowNextIcon::none: break;
  }
  p.restore();
}

// For an icon of 12 alone with the console key's insets of 6 and 4 and border of 0.9, this gives
// 12 + 2 * 6.9 = 25.8 wide and 12 + 2 * 4.9 = 21.8 high, which setLook() rounds up to 26 by 22.
QSizeF nowNextKeyFaceSize(const NowNextKeyFace& face) {
  const QFontMetricsF fm(face.font);
  const double textW = face.text.isEmpty() ? 0 : fm.horizontalAdvance(face.text);
  const double iconW = face.icon == NowNextIcon::none ? 0 : face.iconSize;
  // The gap counts only between two visible parts, so an icon or a label alone stays centred.
  const double gap = iconW > 0 && textW > 0 ? face.iconGap : 0;
  const double contentH = std::max(iconW, textW > 0 ? fm.height() : 0.0);
  return {iconW + gap + textW + 2 * (face.insetH + face.borderWidth), contentH + 2 * (face.insetV + face.borderWidth)};
}

void paintNowNextKeyFace(QPainter& p, const QRectF& box, const NowNextKeyFace& face) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double bw = face.borderWidth;
  // A stroke straddles its path, so the path moves in by half the border width to keep the outer
  // edge inside the box.
  const QRectF plate = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  QPainterPath path;
  path.addRoundedRect(plate, face.radius, face.radius);
  p.fillPath(path, face.fill);
  if (bw > 0 && face.border.alpha() > 0) p.strokePath(path, QPen(face.border, bw));
  // These measurements repeat those of nowNextKeyFaceSize(); change both together, or the content
  // will no longer fit the size the key was given.
  const QFontMetricsF fm(face.font);
  const double textW = face.text.isEmpty() ? 0 : fm.horizontalAdvance(face.text);
  const double iconW = face.icon == NowNextIcon::none ? 0 : face.iconSize;
  const double gap = iconW > 0 && textW > 0 ? face.iconGap : 0;
  const double contentW = iconW + gap + textW;
  double x = box.center().x() - contentW / 2;
  const double cy = box.center().y();
  if (iconW > 0) {
    paintNowNextIcon(p, face.icon, QRectF(x, cy - iconW / 2, iconW, iconW),
                     face.iconColour.isValid() ? face.iconColour : face.content);
    x += iconW + gap;
  }
  if (textW > 0) {
    p.setFont(face.font);
    p.setPen(face.content);
    // The extra pixel leaves room for rounding of the measured text width.
    p.drawText(QRectF(x, cy - fm.height() / 2, textW + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, face.text);
  }
  p.restore();
}

NowNextKeyFace consoleKeyFace(const QString& label, NowNextIcon icon, bool lit, const QColor& accent, const QColor& idle) {
  NowNextKeyFace f;
  f.text = label;
  f.icon = label.isEmpty() ? icon : NowNextIcon::none;
  f.iconSize = 12;
  f.font = nowNextMonoFont(7.8, 700);
  f.radius = 4;
  f.insetH = 6;
  f.insetV = 4;
  f.borderWidth = 0.9;
  if (lit) {
    f.fill = theme::consoleAlpha(accent, 0.20);
    f.border = theme::consoleAlpha(accent, 0.65);
    f.content = accent;
  } else {
    // The unlit border is invisible but keeps its 0.9 width, so a key does not change size when it
    // lights up.
    f.fill = Qt::transparent;
    f.border = Qt::transparent;
    f.content = theme::consoleAlpha(idle, 0.88);
  }
  return f;
}

NowNextKeyFace heroKeyFace(const QString& label, NowNextIcon icon, bool lit, bool solid, const QColor& accent,
                           const QColor& idleText, bool large, bool pressed) {
  NowNextKeyFace f;
  f.text = label;
  f.icon = icon;
  f.insetH = large ? 11 : 5;
  f.insetV = large ? 5.5 : 3.8;
  f.radius = large ? 5.5 : 4.5;
  f.iconSize = icon == NowNextIcon::recordDot ? (large ? 10.5 : 8.5) : (large ? 15.5 : 11.5);
  f.iconGap = large ? 4 : 2.5;
  f.font = nowNextMonoFont(large ? 11.2 : 9.2, 800);
  // Three states in order of weight: a filled accent with black text, a tinted accent with accent
  // text, and the unlit tint. Only the unlit tint reacts to the press.
  if (lit && solid) {
    f.fill = accent;
    f.content = Qt::black;
  } else if (lit) {
    f.fill = theme::consoleAlpha(accent, 0.24);
    f.content = accent;
  } else {
    f.fill = theme::consoleAlpha(accent, pressed ? 0.22 : (large ? 0.14 : 0.12));
    f.content = idleText;
  }
  f.border = lit ? accent : theme::consoleAlpha(accent, large ? 0.85 : 0.65);
  f.borderWidth = lit ? (large ? 1.35 : 1.2) : (large ? 1.25 : 0.95);
  return f;
}

NowNextKey::NowNextKey(const QString& objectName, QWidget* parent) : design::KPressable(parent) {
  setObjectName(objectName);
  setTightPlate(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setOnPressed([this] {
    if (tap_) tap_();
  });
}

// Stores the face before measuring it, as face() calls the stored function. The size is taken for
// the press state of this moment, and a later press only repaints, so a face should measure the
// same pressed and released.
void NowNextKey::setLook(FaceFn face, bool lit, bool announceToggle) {
  face_ = std::move(face);
  lit_ = lit;
  if (announceToggle) setToggled(lit);
  const NowNextKeyFace current = this->face();
  // A semantic label given before the first setLook() is kept. Otherwise the label follows the
  // face's text from look to look, and the autoLabel property marks it as replaceable; a label set
  // by hand after that is overwritten by the next look.
  if (semanticLabel().isEmpty() || property("autoLabel").toBool()) {
    setSemanticLabel(current.text);
    setProperty("autoLabel", true);
  }
  const QSizeF natural = nowNextKeyFaceSize(current);
  // Rounded up so that a fraction of a pixel never cuts the content.
  const QSize size(static_cast<int>(std::ceil(natural.width())), static_cast<int>(std::ceil(natural.height())));
  // The layout is disturbed only when the size really changes; a new colour alone ends in a
  // repaint.
  if (size != size_) {
    size_ = size;
    setFixedSize(size);
    updateGeometry();
  }
  update();
}

QSize NowNextKey::sizeHint() const { return size_; }

void NowNextKey::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintNowNextKeyFace(p, QRectF(0, 0, width(), height()), face());
}

NowNextConsoleGroup::NowNextConsoleGroup(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The cast relies on the constructor having installed a QHBoxLayout. Keys stand from left to right
// in the order they are added.
void NowNextConsoleGroup::addKey(QWidget* key) { static_cast<QHBoxLayout*>(layout())->addWidget(key, 0, Qt::AlignVCenter); }

void NowNextConsoleGroup::setSpacing(int spacing) { layout()->setSpacing(spacing); }

void NowNextConsoleGroup::setColours(const QColor& fill, const QColor& border) {
  if (fill == fill_ && border == border_) return;
  fill_ = fill;
  border_ = border;
  update();
}

void NowNextConsoleGroup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset centres the 1 px outline on the edge pixels, so it is neither blurred nor
  // cut off.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(path, fill_);
  p.strokePath(path, QPen(border_, 1));
}

}  // namespace kavrel::widgets
