/*
 * Draws the round jog platter from a stored deck record and turns a left-button drag into
 * callbacks. setDeck and setDiameter store new values and ask for a repaint only when something
 * differs, and paintEvent derives angles, arcs and texts afresh from those fields. The free
 * functions compute rotation, remaining time and badge text; centreTexts gathers the strings, and
 * paintEvent pairs them by index with fonts and colours. The mouse handlers share dragging_ and
 * lastX_, so moves and releases count only after a left press.
 */
#include "widgets/deck/jog_platter.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include <numbers>
#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

namespace {

constexpr QRgb kJogAmber = 0xFFE8A33D;
constexpr QRgb kJogLoopGreen = 0xFF4BB884;
constexpr QRgb kJogGreyReadout = 0xFF9DA3AE;

// The negated test also catches a NaN duration, so an unknown length gives 0 instead of a division
// by zero. A position of 45 s in a 180 s track gives 0.25.
double normalizedPlayhead(const app::DeckVisuals& v) {
  if (!(v.durationS > 0) || !std::isfinite(v.positionS)) return 0;
  return std::clamp(v.positionS / v.durationS, 0.0, 1.0);
}

QColor jogBadgeColour(const app::DeckVisuals& v) {
  return QColor::fromRgba(v.loopActive ? kJogLoopGreen : kJogAmber);
}

// A position past the end is held at zero and reads "-00:00"; the dashes are kept for a deck
// without telemetry or without a track.
QString jogRemaining(const app::DeckVisuals& v) {
  if (!v.hasTelemetry || !v.loaded) return QStringLiteral("--:--");
  return jogRemainingText(std::max(0.0, v.durationS - v.positionS));
}

}  // namespace

// The field width of 2 is a minimum: 125.9 s is floored to 125 and gives "-02:05", while 6000 s
// gives "-100:00".
QString jogRemainingText(double seconds) {
  const long long s = std::isfinite(seconds) && seconds >= 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  return QStringLiteral("-%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// At 120 BPM a position of 2 s is 4 beats, hence 2.2 π plus the scratch angle. The result is not
// wrapped to one turn, and a non-finite sum becomes 0 so that no NaN reaches the painter's sines
// and cosines.
double jogRotation(const app::DeckVisuals& v) {
  const double beats = (v.hasTelemetry ? v.positionS : 0.0) * v.effectiveBpm / 60.0;
  const double r = beats * 0.55 * std::numbers::pi + v.platterAngleDeg * std::numbers::pi / 180.0;
  return std::isfinite(r) ? r : 0.0;
}

// The order of the tests is the priority: an active loop hides slip, and slip hides key lock. A
// 1.5-beat loop reads "LOOP 1B".
QString jogModeBadge(const app::DeckVisuals& v) {
  if (v.loopActive) {
    const double cut = std::isfinite(v.loopBeats) ? std::trunc(v.loopBeats) : 0.0;
    return QStringLiteral("LOOP %1B").arg(static_cast<long long>(cut));
  }
  if (v.slip) return QStringLiteral("SLIP");
  if (v.keyLock) return QStringLiteral("KEY LOCK");
  return QStringLiteral("VINYL");
}

KavrelJogPlatter::KavrelJogPlatter(QWidget* parent) : QWidget(parent) {
  // The area outside the circle is left unpainted, so Qt has to keep filling the background behind
  // the widget.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setCursor(Qt::OpenHandCursor);
}

void KavrelJogPlatter::setDeck(const app::DeckVisuals& visuals, QColor deckColour, bool daylight, int ringLevel) {
  // Clamping comes before the comparison; otherwise a repeated level of 9 would differ from the
  // stored 5 and repaint on each call.
  const int level = std::clamp(ringLevel, 1, 5);
  if (visuals == visuals_ && deckColour == deckColour_ && daylight == daylight_ && level == ringLevel_) return;
  visuals_ = visuals;
  deckColour_ = deckColour;
  daylight_ = daylight;
  ringLevel_ = level;
  update();
}

// Any of the three callbacks may be empty, as the mouse handlers test each one before calling it.
void KavrelJogPlatter::setActions(std::function<void()> onTouch, std::function<void(double)> onTurn,
                                  std::function<void()> onRelease) {
  onTouch_ = std::move(onTouch);
  onTurn_ = std::move(onTurn);
  onRelease_ = std::move(onRelease);
}

void KavrelJogPlatter::setDiameter(double d) {
  if (d == diameter_) return;
  diameter_ = d;
  // sizeHint depends on the diameter, so the parent layout must be told to ask again. The widget
  // does not resize itself, and painting follows its real width and height.
  updateGeometry();
  update();
}

QSize KavrelJogPlatter::sizeHint() const {
  const int d = static_cast<int>(std::lround(diameter_));
  return {d, d};
}

// Returns three texts, or five from a diameter of 96 up. paintEvent relies on this order, so a
// text added or moved here needs the same change in its list of lines.
QStringList KavrelJogPlatter::centreTexts() const {
  const app::DeckVisuals& v = visuals_;
  const double pitch = v.pitchPercent;
  QStringList out{v.keyText, QString::number(v.effectiveBpm, 'f', 2),
                  QStringLiteral("%1%2%").arg(pitch >= 0 ? QStringLiteral("+") : QString()).arg(pitch, 0, 'f', 1)};
  if (diameter_ >= 96) out << jogRemaining(v) << jogModeBadge(v);
  return out;
}

void KavrelJogPlatter::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  const QPointF c(width() / 2.0, height() / 2.0);
  // R leaves a margin of 2 pixels around the largest centred circle, and P is the edge of the
  // turning platter inside it. A side of 4 pixels or less leaves no radius and nothing is drawn.
  const double R = side / 2 - 2, P = 0.89 * R;
  if (R <= 0) return;
  const double rot = jogRotation(visuals_);
  const double level = ringLevel_ / 5.0;
  const QColor groove = daylight_ ? Qt::black : Qt::white;
  const double rotDeg = rot * 180 / std::numbers::pi;

  // The shadow is drawn first and 2.5 pixels lower, so the body painted next covers all but a
  // crescent at the bottom.
  if (!daylight_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 166));
    p.drawEllipse(c + QPointF(0, 2.5), R, R);
  }
  QLinearGradient base(c - QPointF(R, R), c + QPointF(R, R));
  base.setColorAt(0, QColor::fromRgba(daylight_ ? 0xFFE2E8F0 : 0xFF2D374D));
  base.setColorAt(1, QColor::fromRgba(daylight_ ? 0xFF94A3B8 : 0xFF0A0D14));
  p.setPen(Qt::NoPen);
  p.setBrush(base);
  p.drawEllipse(c, R, R);

  QPen tick(withOpacity(groove, 0.16), 1.2, Qt::SolidLine, Qt::RoundCap);
  p.setPen(tick);
  for (int i = 0; i < 36; ++i) {
    // The 36 rim marks stand 10 degrees apart and turn at a fifth of the platter's speed.
    const double a = i / 36.0 * (2 * std::numbers::pi) + 0.2 * rot;
    const QPointF u(std::cos(a), std::sin(a));
    p.drawLine(c + u * 0.945 * R, c + u * 0.995 * R);
  }

  // Qt's conical gradient turns anticlockwise from 3 o'clock; the platter's sweep turns with the
  // screen's clockwise rotation, so the angle is negated.
  QConicalGradient sweep(c, -rotDeg);
  // The first and last colours of each table are equal, which hides the seam where the conical
  // gradient closes on itself.
  const QRgb obs[5] = {0xFF101520, 0xFF242E42, 0xFF0B0E16, 0xFF20293B, 0xFF101520};
  const QRgb day[5] = {0xFFCBD5E1, 0xFFF1F5F9, 0xFF94A3B8, 0xFFF1F5F9, 0xFFCBD5E1};
  for (int i = 0; i < 5; ++i) sweep.setColorAt(i / 4.0, QColor::fromRgba(daylight_ ? day[i] : obs[i]));
  p.setPen(Qt::NoPen);
  p.setBrush(sweep);
  p.drawEllipse(c, P, P);

  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withOpacity(groove, 0.065), 0.65));
  for (int i = 0; i < 9; ++i) {
    const double r = (0.61 + 0.042 * i) * P;
    p.drawEllipse(c, r, r);
  }
  // The ring runs just outside the platter edge (0.91 against 0.89 of R). This faint full circle
  // is the track on which the progress arc is laid.
  const double ringR = 0.91 * R;
  p.setPen(QPen(withOpacity(deckColour_, 0.12 * level), 2.4));
  p.drawEllipse(c, ringR, ringR);

  // Arcs: Qt angles are in 1/16 degree, anticlockwise; screen-clockwise spans are negative.
  auto arc = [&](double radius, double startRad, double spanRad, const QPen& pen) {
    p.setPen(pen);
    const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    p.drawArc(box, static_cast<int>(std::lround(-startRad * 180 / std::numbers::pi * 16)),
              static_cast<int>(std::lround(-spanRad * 180 / std::numbers::pi * 16)));
  };
  // The arc is at least 0.18 radians, about 10 degrees, so it stays visible at the start of a
  // track. It starts at -π/2, which is 12 o'clock.
  const double sweepRad = std::max(normalizedPlayhead(visuals_) * (2 * std::numbers::pi), 0.18);
  // The flare is strongest on the beat and decays through it: at ring level 3 (0.6) the opacity
  // falls from 0.58 at phase 0 to about 0.38 at phase 1.
  const double flare = (0.62 + 0.35 * std::exp(-3.5 * std::clamp(visuals_.beatPhase, 0.0, 1.0))) * level;
  arc(ringR, -std::numbers::pi / 2, sweepRad, QPen(withOpacity(deckColour_, flare), 2.4, Qt::SolidLine, Qt::RoundCap));
  // The slip and loop arcs turn with the platter and use different radii, so both can be seen at
  // once.
  if (visuals_.slip) arc(0.85 * R, rot - 0.5, 1.0, QPen(withOpacity(QColor::fromRgba(kJogAmber), 0.8), 1.8));
  if (visuals_.loopActive)
    arc(0.82 * R, rot, 3 * std::numbers::pi / 4, QPen(withOpacity(QColor::fromRgba(kJogLoopGreen), 0.85), 2.0));

  const QPointF u(std::cos(rot), std::sin(rot));
  // The wider white stroke goes under the deck-coloured one and shows as a thin edge on both sides
  // of the marker.
  p.setPen(QPen(withOpacity(Qt::white, 0.92), 2.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + u * 0.55 * R, c + u * P);
  p.setPen(QPen(deckColour_, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + u * 0.55 * R, c + u * P);

  // Centre disc, dark in both themes.
  const double discR = 0.52 * side / 2;
  QRadialGradient disc(c + QPointF(-0.2 * discR, -0.3 * discR), discR);
  disc.setColorAt(0, QColor::fromRgba(0xFF14171C));
  disc.setColorAt(0.5, QColor::fromRgba(0xFF060910));
  disc.setColorAt(1, QColor::fromRgba(0xFF030407));
  p.setBrush(disc);
  p.setPen(QPen(withOpacity(deckColour_, visuals_.playing ? 0.92 : 0.42), 1.5));
  p.drawEllipse(c, discR, discR);

  const QStringList texts = centreTexts();
  const double D = side;
  struct Line {
    QFont font;
    QColor colour;
  };
  std::vector<Line> lines{
      {deckMonoFont(std::max(7.0, 0.068 * D), 700), visuals_.harmonicMatch ? QColor::fromRgba(kJogAmber) : deckColour_},
      {deckMonoFont(std::max(10.0, 0.115 * D), 700), Qt::white},
      {deckMonoFont(std::max(7.2, 0.074 * D), 600), deckColour_}};
  // Testing the number of texts, not the diameter again, keeps lines and texts equally long; the
  // loops below index both with the same i.
  if (texts.size() > 3) {
    lines.push_back({deckMonoFont(std::max(6.8, 0.068 * D), 600), QColor::fromRgba(kJogGreyReadout)});
    lines.push_back({deckMonoFont(6.2, 700), jogBadgeColour(visuals_)});
  }
  double total = 0, widest = 0;
  std::vector<QSizeF> sizes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QFontMetricsF fm(lines[i].font);
    QSizeF s(fm.horizontalAdvance(texts[static_cast<int>(i)]), fm.height());
    if (i == 4) s += QSizeF(8, 1 + 1);  // badge padding, and the 1-pixel gap above it
    sizes.push_back(s);
    total += s.height();
    widest = std::max(widest, s.width());
  }
  const double room = 2 * discR - 8;
  // The text block is only ever shrunk, by the tighter of width and height. With a side of 100 the
  // disc radius is 26 and the room 44, so a block 55 high is scaled by 0.8. The inner max calls
  // prevent a division by zero.
  const double scale = std::min({1.0, room / std::max(1.0, widest), room / std::max(1.0, total)});
  p.save();
  p.translate(c);
  p.scale(scale, scale);
  double y = -total / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QSizeF s = sizes[i];
    QRectF box(-s.width() / 2, y, s.width(), s.height());
    if (i == 4) {
      box.adjust(0, 1, 0, 0);
      p.setPen(Qt::NoPen);
      p.setBrush(withOpacity(lines[i].colour, 0.22));
      p.drawRoundedRect(box, 3, 3);
    }
    p.setFont(lines[i].font);
    p.setPen(lines[i].colour);
    p.drawText(box, Qt::AlignCenter, texts[static_cast<int>(i)]);
    y += s.height();
  }
  p.restore();
}

void KavrelJogPlatter::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  lastX_ = e->position().x();
  if (onTouch_) onTouch_();
}

void KavrelJogPlatter::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  // Movement is measured from the previous event, not from the press, so the turns add up: 20
  // pixels to the right report 0.9 in total. A purely vertical move reports nothing.
  const double dx = e->position().x() - lastX_;
  lastX_ = e->position().x();
  if (dx != 0 && onTurn_) onTurn_(dx * 0.045);
}

void KavrelJogPlatter::mouseReleaseEvent(QMouseEvent* e) {
  // Letting go of another button does not end the drag. The flag is cleared before the callback,
  // so the widget is already idle when the owner reacts.
  if (!dragging_ || e->button() != Qt::LeftButton) return;
  dragging_ = false;
  if (onRelease_) onRelease_();
}

}  // namespace kavrel::widgets
