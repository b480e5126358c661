/*
 * Paints a twelve-segment key wheel and a three-band set timeline from plain values, and turns
 * pointer input on the timeline into drag and tap callbacks. Small helpers work out the geometry
 * for a given canvas size and paint draws what they return, so positions can be checked without
 * painting. The timeline's vertical split hangs on one value, 0.36 of the height: automation above
 * it, two clip rows below it, sample lanes in the rest.
 */
#include "widgets/layouts/studio_painters.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "theme/kavrel_theme.h"
#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

namespace {

QFont studioPainterFont(double size) { return theme::KavrelTheme::monoReadout(QColor(), size, 700).font(); }

// Thirty degrees less 0.05 rad, about 27.1 degrees, so a gap of nearly 3 degrees parts
// neighbouring segments.
constexpr double kSegmentSweepRad = 0.4735987755982988;

}  // namespace

// ---- Camelot wheel ----

int CamelotWheelPainter::wheelNumber(const QString& keyText) {
  // Digits from anywhere in the text are joined before parsing, so "12B" gives 12. The result is
  // not limited to 1..12, and a number too large for an int falls back to 8 as well.
  QString digits;
  for (const QChar ch : keyText)
    if (ch >= u'0' && ch <= u'9') digits.append(ch);
  bool ok = false;
  const int n = digits.toInt(&ok);
  return ok ? n : 8;
}

CamelotWheelPainter::Segment CamelotWheelPainter::segmentFor(int d, int b) {
  if (d == b) return Segment::current;
  // The wheel is closed, so 12 and 1 are neighbours with a difference of 11.
  const long long diff = std::llabs(static_cast<long long>(d) - b);
  if (diff == 1 || diff == 11) return Segment::neighbour;
  return Segment::neutral;
}

void CamelotWheelPainter::paint(QPainter& p, QSizeF size) const {
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(w / 2, h / 2);
  // The arcs run along r, the middle of the band between radii a and c, with a pen almost as wide
  // as the band. On a 100 by 100 canvas a is 48, c 25.92 and r 36.96, and the pen of 20.08 covers
  // radii 26.92 to 47.
  const double a = 0.48 * std::min(w, h);
  const double c = 0.54 * a;
  const double r = (a + c) / 2;
  const int b = wheelNumber(keyText);
  const QColor neutral = daylight ? QColor(0xD6, 0xDC, 0xE6) : QColor(0x1A, 0x21, 0x30);
  const QRectF ring(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  for (int i = 0; i < 12; ++i) {
    QColor colour;
    switch (segmentFor(i + 1, b)) {
      case Segment::current: colour = withOpacity(current, 0.95); break;
      case Segment::neighbour: colour = withOpacity(neighbour, 0.65); break;
      case Segment::neutral: colour = withOpacity(neutral, 0.70); break;
    }
    QPen pen(colour, std::max(0.0, a - c - 2));
    // Qt's default square cap would lengthen each arc by half the pen width at both ends and paint
    // over the gaps.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts angles counter-clockwise; the wheel's grow clockwise on the screen.
    const double startDeg = i * 30.0 - 105.0;
    const double sweepDeg = kSegmentSweepRad * 180.0 / std::numbers::pi;
    // drawArc takes sixteenths of a degree. Segment 1 starts at -105 degrees, passed as 1680, and
    // sweeps -434, which puts it at twelve o'clock.
    p.drawArc(ring, static_cast<int>(std::lround(-startDeg * 16)), static_cast<int>(std::lround(-sweepDeg * 16)));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(daylight ? QColor(Qt::white) : QColor(0x07, 0x0A, 0x0F));
  p.drawEllipse(centre, c - 2, c - 2);
  p.setPen(current);
  p.setFont(studioPainterFont(13));
  p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, keyText);
  p.restore();
}

// ---- Multitrack timeline ----

QPointF MultitrackTimelinePainter::pointAt(int k, int n, double v, QSizeF size) {
  const double w = size.width();
  const double a = 0.36 * size.height();
  // A single point sits at the left edge, which avoids a division by zero. At height 200, a is 72
  // and v = 0.5 gives y = 72 - 4 - 0.5 * 60 = 38.
  const double x = n > 1 ? k * w / (n - 1) : 0;
  return {x, a - 4 - std::clamp(v, 0.08, 0.94) * (a - 12)};
}

std::vector<MultitrackTimelinePainter::Clip> MultitrackTimelinePainter::clips(QSizeF size) const {
  std::vector<Clip> out;
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return out;
  const double a = 0.36 * h;
  const int taken = static_cast<int>(std::min<std::size_t>(plannedSlots.size(), kMaxClips));
  const int count = std::max(taken, 3);
  const double e = a + 4;
  const double g = (a - 6) / 2;
  // Clips start 0.82 b apart, so each overlaps the one before by 0.18 b. With w = 600 and three
  // clips, b is about 217.9 and the starts are 8, 186.7 and 365.4.
  const double b = (w - 16) / (0.84 * count + 0.16);
  for (int i = 0; i < count; ++i) {
    const double x = 8 + i * 0.82 * b;
    // At w = 100 the third clip starts at 59.4 with 36.6 left, so two are returned. Stopping here,
    // not skipping, keeps a clip's index equal to its slot index.
    const double room = w - x - 4;
    // No valid width is left below the 40-wide minimum: the clip is left out.
    if (room < 40) break;
    const double y = i % 2 == 0 ? e : e + g + 4;
    Clip clip;
    clip.box = QRectF(x, y, std::min(std::max(b, 40.0), room), g);
    clip.placeholder = i >= taken;
    if (clip.placeholder) {
      clip.label = QStringLiteral("Track %1 · 128 BPM").arg(i + 1);
    } else {
      const app::KavrelTrack& t = plannedSlots[static_cast<std::size_t>(i)].track;
      clip.label = t.title + QStringLiteral(" · ") + t.camelotKey;
    }
    out.push_back(clip);
  }
  return out;
}

std::vector<QRectF> MultitrackTimelinePainter::laneBlocks(QSizeF size) const {
  std::vector<QRectF> out;
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return out;
  const double a = 0.36 * h;
  const double y0 = 2 * a + 8;
  const double H = std::max(h - y0 - 4, 12.0);
  const int L = std::clamp(sampleLanes, 1, kMaxLanes);
  for (int j = 0; j < L; ++j) {
    // The start wraps at 0.65 w: at w = 600 five lanes start at 12, 114, 216, 318 and 30.
    const double x = std::fmod(j * w * 0.17, 0.65 * w) + 12;
    out.emplace_back(x, y0 + j * H / L + 1, std::min(0.24 * w, w - x - 8), std::max(H / L - 2.5, 4.0));
  }
  return out;
}

QString MultitrackTimelinePainter::laneLabel(int j) {
  static const std::array<const char*, 5> names{"ACAPELLA", "PERC LOOP", "RISER FX", "SYNTH STAB", "VOX DROP"};
  // j must not be negative, as it indexes the names. From 5 on the names repeat while the number
  // goes on: j = 5 gives "L6 ACAPELLA".
  return QStringLiteral("L%1 ").arg(j + 1) + QLatin1String(names[static_cast<std::size_t>(j % 5)]);
}

// Compares every field, colours included, unlike the wheel. A field added to the struct belongs
// here too, since setPainter schedules no paint when this returns false.
bool MultitrackTimelinePainter::shouldRepaint(const MultitrackTimelinePainter& old) const {
  return points != old.points || plannedSlots != old.plannedSlots || sampleLanes != old.sampleLanes ||
         parameterLabel != old.parameterLabel || deckA != old.deckA || deckB != old.deckB || deckC != old.deckC ||
         accent != old.accent || secondAccent != old.secondAccent || panel != old.panel || border != old.border ||
         text != old.text || muted != old.muted;
}

void MultitrackTimelinePainter::paint(QPainter& p, QSizeF size) const {
  const double w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double a = 0.36 * h;

  p.setPen(QPen(border, 1));
  p.setBrush(panel);
  p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 8, 8);

  p.setPen(QPen(withOpacity(border, 0.42), 0.8));
  for (int k = 1; k <= 15; ++k) p.drawLine(QPointF(k * w / 16, 0), QPointF(k * w / 16, h));
  p.setPen(QPen(border, 1));
  p.drawLine(QPointF(0, a), QPointF(w, a));

  const int n = static_cast<int>(points.size());
  if (n >= 2) {
    const double s = w / (n - 1);
    QPainterPath curve;
    QPointF prev = pointAt(0, n, points[0], size);
    curve.moveTo(prev);
    for (int k = 1; k < n; ++k) {
      const QPointF pt = pointAt(k, n, points[static_cast<std::size_t>(k)], size);
      // Both control points keep the height of their own end, so the curve is flat at each node
      // and never overshoots the two values it joins.
      curve.cubicTo(QPointF(prev.x() + 0.45 * s, prev.y()), QPointF(pt.x() - 0.45 * s, pt.y()), pt);
      prev = pt;
    }
    QPainterPath area = curve;
    area.lineTo(w, a);
    area.lineTo(0, a);
    area.closeSubpath();
    QLinearGradient fill(0, 0, 0, a);
    fill.setColorAt(0, withOpacity(deckA, 0.24));
    fill.setColorAt(1, withOpacity(deckA, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(area);
    QLinearGradient stroke(0, 0, w, 0);
    stroke.setColorAt(0, deckA);
    stroke.setColorAt(0.5, deckC);
    stroke.setColorAt(1, deckB);
    p.setPen(QPen(QBrush(stroke), 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    for (int k = 0; k < n; ++k) {
      const QPointF pt = pointAt(k, n, points[static_cast<std::size_t>(k)], size);
      p.setBrush(deckA);
      p.drawEllipse(pt, 4, 4);
      p.setBrush(Qt::white);
      p.drawEllipse(pt, 2, 2);
    }
  }

  const QFont caption = studioPainterFont(7.5);
  p.setFont(caption);
  p.setPen(deckA);
  const QFontMetricsF captionMetrics(caption);
  p.drawText(QPointF(8, 4 + captionMetrics.ascent()),
             QStringLiteral("AUTOMATION · ") + parameterLabel.toUpper() + QStringLiteral(" (DRAG NODES)"));

  const std::vector<Clip> drawn = clips(size);
  // These repeat the formulas in clips() and must change with them. b is the unclamped width,
  // which a box may exceed or fall short of.
  const int count = std::max(static_cast<int>(std::min<std::size_t>(plannedSlots.size(), kMaxClips)), 3);
  const double b = (w - 16) / (0.84 * count + 0.16);
  const double e = a + 4;
  const double g = (a - 6) / 2;
  for (std::size_t idx = 0; idx < drawn.size(); ++idx) {
    const int i = static_cast<int>(idx);
    const Clip& clip = drawn[idx];
    const QColor lane = i % 2 == 0 ? deckA : deckB;
    const double x = clip.box.x();
    if (i > 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(withOpacity(deckC, 0.16));
      // The tint marks where the previous clip still runs, 0.18 b past this start. Its height a -
      // 2 spans both rows and the 4 px between them.
      p.drawRect(QRectF(x, e, 0.18 * b, a - 2));
    }
    p.setPen(QPen(withOpacity(lane, 0.72), 1.1));
    p.setBrush(withOpacity(lane, 0.18));
    p.drawRoundedRect(clip.box, 5, 5);
    p.setPen(QPen(withOpacity(lane, 0.52), 1.2));
    const double mid = clip.box.y() + 0.62 * g;
    for (double pos = x + 6; pos < x + b - 6 && pos < w - 6; pos += 4) {
      // The bars are a sine of the pixel position, shifted by 1.9 per clip, not audio data.
      const double half = 0.34 * g * (0.6 * std::abs(std::sin(0.14 * pos + 1.9 * i)) + 0.25);
      p.drawLine(QPointF(pos, mid - half), QPointF(pos, mid + half));
    }
    p.setFont(caption);
    p.setPen(text);
    const QString label = captionMetrics.elidedText(clip.label, Qt::ElideRight, std::max(b - 10, 20.0));
    p.drawText(QPointF(x + 5, clip.box.y() + 2.5 + captionMetrics.ascent()), label);
  }

  const double y0 = 2 * a + 8;
  p.setPen(QPen(border, 1));
  p.drawLine(QPointF(0, y0 - 2), QPointF(w, y0 - 2));
  const std::vector<QRectF> blocks = laneBlocks(size);
  const double laneHeight = blocks.empty() ? 0 : std::max(h - y0 - 4, 12.0) / static_cast<double>(blocks.size());
  const QFont laneFont = studioPainterFont(6.8);
  const QFontMetricsF laneMetrics(laneFont);
  p.setFont(laneFont);
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(accent, 0.28));
    p.drawRoundedRect(blocks[j], 3, 3);
    // At height 200 four lanes get 11 px each and are captioned, while five get 8.8 and stay bare.
    if (laneHeight >= 10) {
      p.setPen(accent);
      p.drawText(QPointF(blocks[j].x() + 4, blocks[j].y() + laneMetrics.ascent()), laneLabel(static_cast<int>(j)));
    }
  }
  p.restore();
}

// ---- Views ----

template <class P>
void PainterView<P>::paintEvent(QPaintEvent*) {
  QPainter p(this);
  painter_.paint(p, QSizeF(size()));
}

// paintEvent is defined in this source file, so each painter type used with PainterView has to be
// instantiated here to link.
template class PainterView<CamelotWheelPainter>;
template class PainterView<MultitrackTimelinePainter>;

MultitrackTimelineView::MultitrackTimelineView(QWidget* parent) : PainterView<MultitrackTimelinePainter>(parent) {
  setObjectName(QStringLiteral("studio_timeline_canvas"));
}

void MultitrackTimelineView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragging_ = false;
  pressAt_ = e->position();
  e->accept();
}

void MultitrackTimelineView::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return;
  // Movement below 4 px, horizontal plus vertical, still counts as a tap. Once past it dragging_
  // stays set, so returning to the start point does not turn the release into a tap.
  if (!dragging_ && (e->position() - pressAt_).manhattanLength() < 4) return;
  dragging_ = true;
  if (onDrag_) onDrag_(e->position(), QSizeF(size()));
  e->accept();
}

void MultitrackTimelineView::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressed_ || e->button() != Qt::LeftButton) return;
  pressed_ = false;
  // The callback must leave the view alive, because dragging_ is written after it returns.
  if (!dragging_ && onTap_) onTap_(e->position(), QSizeF(size()));
  dragging_ = false;
  e->accept();
}

}  // namespace kavrel::widgets
