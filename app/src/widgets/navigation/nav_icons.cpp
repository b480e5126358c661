/*
 * Draws the navigation glyphs as vector strokes and fills in a single colour. paintNavIcon maps a
 * 24-unit grid onto the largest centred square of the target box and then runs the case for the
 * requested icon, so the coordinates in the switch are grid units with y growing downwards. Cases
 * start from an outline pen and an empty brush and may change both, because the painter's state is
 * saved before and restored after. The star helper supplies the path for the icons with sparkles.
 */
#include "widgets/navigation/nav_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kavrel::widgets {

namespace {

// Glyphs are drawn on a 24 × 24 grid.
constexpr double kGrid = 24.0;

// Four-pointed star: eight corners 45 degrees apart, taking the outer and inner radius in turn.
// The first angle is -90 degrees, which points up. With centre (10, 13) and radii 8 and 2.4 the
// path starts at (10, 5) and goes on to about (11.7, 11.3).
QPainterPath star(QPointF c, double outer, double inner) {
  QPainterPath path;
  for (int i = 0; i < 8; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double a = M_PI / 4 * i - M_PI / 2;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0) path.moveTo(pt);
    else path.lineTo(pt);
  }
  path.closeSubpath();
  return path;
}

}  // namespace

void paintNavIcon(QPainter& p, NavIcon icon, const QRectF& box, const QColor& colour) {
  // The shorter side decides, so the glyph is not stretched: a box of 20 × 30 gives a 20-pixel
  // glyph set 5 pixels down.
  const double side = std::min(box.width(), box.height());
  // Leaves before save(), so the painter's state stack stays balanced; it also avoids a zero or
  // negative scale.
  if (side <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shift has to precede the scaling, since it is in the caller's units; the other way round
  // it would be scaled too.
  p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  p.scale(side / kGrid, side / kGrid);
  // The width is in grid units and scales with the glyph: at 20 pixels the line is about 1.6
  // pixels thick.
  QPen pen(colour, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // There is no default, so a value without a case draws nothing and still reaches the restore
  // below.
  switch (icon) {
    case NavIcon::album:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 12), 3, 3);
      break;
    case NavIcon::musicLibrary:
      p.drawRect(QRectF(3, 3, 14, 14));
      p.drawPolyline(QPolygonF({QPointF(21, 7), QPointF(21, 21), QPointF(7, 21)}));
      p.drawLine(QPointF(12, 6), QPointF(12, 13));
      p.drawEllipse(QPointF(10, 13), 2, 1.6);
      break;
    case NavIcon::autoMode: {
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
      // one runs from 30 to 270 degrees and leaves the lower right open, with the arrowhead at its
      // upper end.
      p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 240 * 16);
      p.drawPolyline(QPolygonF({QPointF(16, 3), QPointF(19.5, 7.5), QPointF(14.5, 9)}));
      p.setFont(QFont(QStringLiteral("sans-serif"), 1));
      QFont f = p.font();
      // Eight grid units, not screen pixels: the painter's scaling applies to text as well, so the
      // letter keeps its proportion to the ring.
      f.setPixelSize(8);
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRectF(4, 4, 16, 16), Qt::AlignCenter, QStringLiteral("A"));
      break;
    }
    case NavIcon::sparkle:
      p.setBrush(colour);
      // Filled without an outline, because the round joins of the pen would blunt the thin points.
      p.setPen(Qt::NoPen);
      p.drawPath(star(QPointF(10, 13), 8, 2.4));
      p.drawPath(star(QPointF(18.5, 5.5), 3.5, 1.1));
      break;
    case NavIcon::grid:
      // Squares of 7 units at a pitch of 9 cover 4 to 11 and 13 to 20, which leaves a gap of 2 and
      // equal margins.
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) p.drawRoundedRect(QRectF(4 + c * 9, 4 + r * 9, 7, 7), 1.2, 1.2);
      break;
    case NavIcon::layers:
      p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(21, 8), QPointF(12, 13), QPointF(3, 8)}));
      // Only the lower edges of the two sheets underneath are drawn, as the one on top would hide
      // the rest.
      p.drawPolyline(QPolygonF({QPointF(3, 12.5), QPointF(12, 17.5), QPointF(21, 12.5)}));
      p.drawPolyline(QPolygonF({QPointF(3, 16.5), QPointF(12, 21.5), QPointF(21, 16.5)}));
      break;
    case NavIcon::microphone:
      p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
      // The lower half of the ellipse; its lowest point is (12, 17), where the stand begins.
      p.drawArc(QRectF(5.5, 7, 13, 10), 180 * 16, 180 * 16);
      p.drawLine(QPointF(12, 17), QPointF(12, 21));
      p.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
      break;
    case NavIcon::gear:
      p.drawEllipse(QPointF(12, 12), 3, 3);
      p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
      // Eight teeth as short spokes from the rim at radius 6.5 out to 9; the first goes from
      // (18.5, 12) to (21, 12).
      for (int i = 0; i < 8; ++i) {
        const double a = M_PI / 4 * i;
        p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                   QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
      }
      break;
    case NavIcon::headphones:
      p.drawArc(QRectF(4, 4, 16, 16), 0, 180 * 16);
      p.drawRoundedRect(QRectF(3.5, 12, 4.5, 8), 1.5, 1.5);
      p.drawRoundedRect(QRectF(16, 12, 4.5, 8), 1.5, 1.5);
      break;
    case NavIcon::bolt:
      p.setBrush(colour);
      p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(5, 13.5), QPointF(11.5, 13.5), QPointF(10.5, 21.5),
                               QPointF(19, 10.5), QPointF(12.5, 10.5)}));
      break;
    case NavIcon::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      // The handle starts just outside the lens, whose edge on this diagonal is at about 14.7.
      p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
      break;
    case NavIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case NavIcon::chevronLeft:
      p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
      break;
    case NavIcon::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
      break;
    case NavIcon::backArrow:
      p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
      p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
      break;
    case NavIcon::radar:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
      p.drawLine(QPointF(12, 12), QPointF(18.5, 5.5));
      break;
    case NavIcon::folder:
      p.drawPolygon(QPolygonF({QPointF(3, 6), QPointF(9, 6), QPointF(11, 8.5), QPointF(21, 8.5), QPointF(21, 19),
                               QPointF(3, 19)}));
      break;
    case NavIcon::audioFile:
      p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
      p.drawLine(QPointF(11.5, 10), QPointF(11.5, 16.5));
      p.drawEllipse(QPointF(10, 16.5), 1.8, 1.5);
      break;
    case NavIcon::stream:
      p.drawEllipse(QPointF(12, 12), 1.6, 1.6);
      // Pairs of 90-degree arcs: from -45 degrees for the right side and from 135 for the left, at
      // radius 5 and then 9.
      p.drawArc(QRectF(7, 7, 10, 10), -45 * 16, 90 * 16);
      p.drawArc(QRectF(7, 7, 10, 10), 135 * 16, 90 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), -45 * 16, 90 * 16);
      p.drawArc(QRectF(3, 3, 18, 18), 135 * 16, 90 * 16);
      break;
    case NavIcon::drum:
      p.drawEllipse(QRectF(4, 6, 16, 5));
      p.drawLine(QPointF(4, 8.5), QPointF(4, 17));
      p.drawLine(QPointF(20, 8.5), QPointF(20, 17));
      // The bottom rim shows its front half only. Its ellipse has its middle at y = 17, where the
      // two side lines end.
      p.drawArc(QRectF(4, 14.5, 16, 5), 180 * 16, 180 * 16);
      break;
    case NavIcon::tune:
      for (int i = 0; i < 3; ++i) {
        const double y = 6 + i * 6;
        // The middle slider has its knob at the right and the outer two at the left.
        const double knob = i == 1 ? 15 : 8;
        p.drawLine(QPointF(4, y), QPointF(20, y));
        p.setBrush(colour);
        p.drawEllipse(QPointF(knob, y), 2, 2);
        p.setBrush(Qt::NoBrush);
      }
      break;
    case NavIcon::usb:
      p.drawLine(QPointF(12, 3), QPointF(12, 19));
      p.drawPolyline(QPolygonF({QPointF(9.5, 6), QPointF(12, 3), QPointF(14.5, 6)}));
      p.drawPolyline(QPolygonF({QPointF(12, 14), QPointF(7, 10.5), QPointF(7, 8)}));
      p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(17, 9), QPointF(17, 7)}));
      p.setBrush(colour);
      p.drawEllipse(QPointF(12, 20), 1.8, 1.8);
      break;
    case NavIcon::piano:
      p.drawRect(QRectF(3, 5, 18, 14));
      for (int i = 1; i < 4; ++i) p.drawLine(QPointF(3 + i * 4.5, 12), QPointF(3 + i * 4.5, 19));
      p.setBrush(colour);
      // Each black key is 2 wide and centred on a separator: for i = 1 it spans 6.5 to 8.5 around
      // the line at 7.5, and ends at y = 12 where that line begins.
      for (int i = 1; i < 4; ++i) p.drawRect(QRectF(2 + i * 4.5, 5, 2, 7));
      break;
    case NavIcon::disc:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QPointF(12, 12), 1.5, 1.5);
      p.drawArc(QRectF(6, 6, 12, 12), 20 * 16, 70 * 16);
      break;
    case NavIcon::screen:
      p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
      p.drawLine(QPointF(12, 16), QPointF(12, 20));
      p.drawLine(QPointF(8, 20), QPointF(16, 20));
      break;
    case NavIcon::wizard:
      p.drawLine(QPointF(4, 20), QPointF(15, 9));
      p.setBrush(colour);
      // The pen is dropped only after the wand has been stroked, since a line needs it and the
      // star does not.
      p.setPen(Qt::NoPen);
      p.drawPath(star(QPointF(17.5, 6.5), 4.5, 1.4));
      break;
    case NavIcon::person:
      p.drawEllipse(QPointF(12, 8), 4, 4);
      // The upper half of an ellipse centred at y = 20.5 forms the shoulders.
      p.drawArc(QRectF(4.5, 14, 15, 13), 0, 180 * 16);
      break;
    case NavIcon::logout:
      p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
      p.drawLine(QPointF(9, 12), QPointF(20, 12));
      p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
      break;
  }
  // Gives the caller back its own pen, brush, font, transform and render hints.
  p.restore();
}

}  // namespace kavrel::widgets
