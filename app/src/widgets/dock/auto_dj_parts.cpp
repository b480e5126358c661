/*
 * Supplies the pieces of the auto-DJ tab: the countdown text and tick, a progress ring, an energy
 * spark line and the strip of plan cards. The ring and spark line only draw the values given at
 * construction, while the cards also send taps to the controller. A strip takes its own list of
 * slots and creates a card once its position comes into view through showing, resizing or
 * scrolling. Cards address the controller by queue position, so a strip and its cards hold good
 * only for the queue order they were built from.
 */
#include "widgets/dock/auto_dj_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "theme/camelot_wheel.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_chips.h"
#include "widgets/modals/command_palette_dialog.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelPlannedSlot;

// Formats as minutes and seconds, rounding down: 125.9 gives "02:05". Minutes are not folded into
// hours, so 3600 gives "60:00". Negative, NaN and infinite input all give "00:00"; the finite
// check must come before the casts, because converting such a value to an integer is undefined.
QString autoDjCountdownText(double seconds) {
  const double s = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
  const auto minutes = static_cast<long long>(s / 60);
  const auto secs = static_cast<long long>(std::floor(s)) % 60;
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
}

// Reduces controller state that changes continuously to coarse whole numbers, so that ticks taken
// on nearby frames come out equal. Mix progress moves in 40 steps: 0.50 and 0.51 both give 20. The
// playhead moves in 200 steps, half a percent each. Finer steps here would mean more distinct
// ticks and so more rebuilding by whoever compares them.
AutoDjCountdownTick autoDjCountdownTick(const KavrelController& c) {
  const app::KavrelControllerState& s = c.state();
  AutoDjCountdownTick tick;
  tick.mixing = s.autoMixInProgress;
  tick.progress40 = static_cast<int>(std::lround(std::clamp(s.mixProgress, 0.0, 1.0) * 40));
  // Rounded down like the seconds in autoDjCountdownText, so the tick changes when the displayed
  // second does.
  tick.secondsLeft = static_cast<int>(std::floor(c.secondsUntilNextMix()));
  tick.playhead200 = static_cast<int>(std::lround(c.normalizedPlayhead(s.onAirDeck) * 200));
  return tick;
}

// ---- Progress ring ----

AutoDjProgressRing::AutoDjProgressRing(double value, QColor colour, QColor edge, QWidget* parent)
    : QWidget(parent), value_(std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0)), colour_(colour), edge_(edge) {
  // By now value_ is finite and within 0 to 1, so painting needs no checks. NaN is replaced before
  // the clamp because std::clamp would pass it through.
  setFixedSize(kSize, kSize);
}

void AutoDjProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  constexpr double kStroke = 3;
  // A pen is centred on its path, so half the stroke would fall outside the widget and be cut off.
  // The inset is that half, 1.5, plus 0.5 of room for antialiasing.
  const QRectF box = QRectF(rect()).adjusted(kStroke / 2 + 0.5, kStroke / 2 + 0.5, -kStroke / 2 - 0.5, -kStroke / 2 - 0.5);
  p.setPen(QPen(withOpacity(edge_, 0.7), kStroke));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(box);
  // At zero only the pale full circle shows, with no arc or round cap on top.
  if (value_ <= 0) return;
  p.setPen(QPen(colour_, kStroke, Qt::SolidLine, Qt::RoundCap));
  // From twelve o'clock, clockwise (Qt counts angles anticlockwise in 1/16 degrees).
  p.drawArc(box, 90 * 16, -static_cast<int>(std::lround(value_ * 360 * 16)));
}

// ---- Spark line ----

SetEnergySparkPainter::SetEnergySparkPainter(std::vector<KavrelPlannedSlot> queue, QColor start, QColor end)
    : slots_(std::move(queue)), start_(start), end_(end) {}

// Maps slots to evenly spaced points, with higher energy nearer the top. The 6 taken from the
// height leaves 3 pixels above and below for the stroke and dots. At height 18, energy 1 gives y =
// 18 - 12 - 3 = 3, and the floor of 0.12 gives 13.56, so a slot with zero or NaN energy still sits
// just above the bottom margin.
std::vector<QPointF> SetEnergySparkPainter::points(const QSizeF& size) const {
  std::vector<QPointF> out;
  const std::size_t n = slots_.size();
  const double w = size.width(), h = size.height();
  for (std::size_t i = 0; i < n; ++i) {
    const double raw = slots_[i].energy;
    const double e = std::clamp(std::isfinite(raw) ? raw : 0.0, 0.12, 1.0);
    // A single slot is centred, which also avoids dividing by n - 1 = 0. Five slots over a width
    // of 200 land at 0, 50, 100, 150 and 200.
    const double x = n == 1 ? w / 2 : static_cast<double>(i) * w / static_cast<double>(n - 1);
    out.emplace_back(x, h - e * (h - 6) - 3);
  }
  return out;
}

// Draws back to front: gradient fill, curve, then dots. An empty queue draws nothing and a single
// slot gets only its dot. The painter belongs to the caller, so its state is saved and restored.
void SetEnergySparkPainter::paint(QPainter& p, const QSizeF& size) const {
  const std::vector<QPointF> pts = points(size);
  if (pts.empty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath line(pts.front());
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const QPointF& a = pts[i - 1];
    const QPointF& b = pts[i];
    const double mx = (a.x() + b.x()) / 2;
    // Both control points sit halfway across, one at each end's height. The curve therefore leaves
    // and enters every point horizontally, joins smoothly and never rises or dips beyond the two
    // energies it connects.
    line.cubicTo(QPointF(mx, a.y()), QPointF(mx, b.y()), b);
  }
  const double h = size.height();
  if (pts.size() > 1) {
    // The fill closes a copy down to the bottom edge. The original stays open, so the later stroke
    // does not outline the sides and base.
    QPainterPath fill = line;
    fill.lineTo(pts.back().x(), h);
    fill.lineTo(pts.front().x(), h);
    fill.closeSubpath();
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, withOpacity(start_, 0.24));
    g.setColorAt(1, withOpacity(end_, 0.02));
    p.fillPath(fill, g);
  }
  QLinearGradient stroke(0, 0, size.width(), 0);
  stroke.setColorAt(0, start_);
  stroke.setColorAt(1, end_);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QBrush(stroke), 1.65, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(line);
  p.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // The first slot gets a larger dot in the start colour to mark where the queue begins.
    p.setBrush(i == 0 ? start_ : end_);
    const double r = i == 0 ? 2.6 : 1.9;
    p.drawEllipse(pts[i], r, r);
  }
  p.restore();
}

SetEnergySpark::SetEnergySpark(SetEnergySparkPainter painter, QWidget* parent)
    : QWidget(parent), painter_(std::move(painter)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(18);
}

void SetEnergySpark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  painter_.paint(p, size());
}

// ---- Plan cards ----

PlanCardColours planCardColours(int index, QColor deckA, QColor deckB, QColor deckC, QColor edge) {
  // The first card takes deck A's colour for stripe and border. Later cards alternate by position,
  // 1 to B, 2 to C, 3 to B, and keep the neutral edge as border.
  if (index == 0) return {withOpacity(deckA, 0.95), withOpacity(deckA, 0.65)};
  const QColor c = index % 2 == 1 ? deckB : deckC;
  return {withOpacity(c, 0.55), edge};
}

namespace {

enum class CardIcon { left, right, remove };

void paintCardIcon(QPainter& p, const QRectF& box, CardIcon icon, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = box.center();
  const double r = 3.2;
  switch (icon) {
    case CardIcon::left: p.drawPolyline(QPolygonF{c + QPointF(r / 2, -r), c + QPointF(-r / 2, 0), c + QPointF(r / 2, r)}); break;
    case CardIcon::right: p.drawPolyline(QPolygonF{c + QPointF(-r / 2, -r), c + QPointF(r / 2, 0), c + QPointF(-r / 2, r)}); break;
    case CardIcon::remove:
      p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
      p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
      break;
  }
  p.restore();
}

DeckKey* cardIconKey(QWidget* parent, const QString& name, const QString& label, CardIcon icon, QColor colour,
                     QColor edge, std::function<void()> tap) {
  auto* key = new DeckKey(parent);
  key->setObjectName(name);
  key->setSemanticLabel(label);
  key->setTap(std::move(tap));
  // Captures by value because the key repaints long after this function's arguments are gone.
  key->setPainter([icon, colour, edge](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    DeckKeyFace f;
    f.radius = 4;
    f.borderWidth = 0.85;
    f.border = withOpacity(edge, 0.8);
    f.fill = v.pressed || v.hovered ? withOpacity(colour, 0.16) : Qt::transparent;
    paintDeckKeyFace(p, box, f);
    paintCardIcon(p, box, icon, colour);
  });
  key->setFixedSize(18, 18);
  return key;
}

// Keys are 18 high, so starting 22 above the bottom leaves 4 pixels beneath them.
constexpr int kCardKeysTop = PlanCard::kHeight - 22;

}  // namespace

PlanCard::PlanCard(KavrelController& c, const KavrelPlannedSlot& slot, int index, const PlanCardTheme& theme,
                   QWidget* parent)
    : QWidget(parent),
      slot_(slot),
      index_(index),
      theme_(theme),
      colours_(planCardColours(index, theme.deckA, theme.deckB, theme.deckC, theme.edge)) {
  // The taps below keep a reference to the controller and a copy of the index. The controller must
  // therefore outlive the card, and after slots are moved or removed the card must be rebuilt, or
  // its keys would act on whichever slot now holds that position.
  setObjectName(QStringLiteral("set_plan_card_%1").arg(index));
  setFixedSize(kWidth, kHeight);
  auto* keys = new QWidget(this);
  auto* row = new QHBoxLayout(keys);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  auto tray = [&](const QString& name, const QString& label, bool lit, QColor accent, std::function<void()> tap) {
    auto* key = new TrayKey(label, lit, accent, theme_.ink, std::move(tap), keys);
    key->setObjectName(name);
    row->addWidget(key);
  };
  const QString n = QString::number(index);
  tray(QStringLiteral("set_card_mix_") + n, QStringLiteral("MIX"), index == 0, theme_.deckA,
       [&c, index] { c.triggerSlotMixNow(index); });
  tray(QStringLiteral("set_card_pfl_") + n, QStringLiteral("PFL"), false, theme_.deckB,
       [&c, index] { c.auditionSlotPfl(index); });
  tray(QStringLiteral("set_card_swap_") + n, QStringLiteral("⇄"), false, theme_.deckC,
       [&c, index] { c.swapSlotWithAlternative(index); });
  // The label and the lit state come from the slot as it was when the card was built; tapping does
  // not update this card itself.
  tray(QStringLiteral("set_card_lock_") + n, slot_.locked ? QStringLiteral("LOCKED") : QStringLiteral("PIN"),
       slot_.locked, theme_.amber, [&c, index] { c.toggleLockSlot(index); });
  row->addStretch(1);
  row->addWidget(cardIconKey(keys, QStringLiteral("set_card_left_") + n, QStringLiteral("Move Earlier"),
                             CardIcon::left, theme_.muted, theme_.edge, [&c, index] { c.moveSlot(index, -1); }));
  row->addWidget(cardIconKey(keys, QStringLiteral("set_card_right_") + n, QStringLiteral("Move Later"),
                             CardIcon::right, theme_.muted, theme_.edge, [&c, index] { c.moveSlot(index, 1); }));
  row->addWidget(cardIconKey(keys, QStringLiteral("set_card_remove_") + n, QStringLiteral("Remove Slot"),
                             CardIcon::remove, theme_.alert, theme_.edge, [&c, index] { c.removeSlot(index); }));
  // The card has no layout of its own, so the key row is placed by hand, from x = 8 to 5 pixels
  // short of the right edge.
  keys->setGeometry(8, kCardKeysTop, kWidth - 13, 18);
}

QString PlanCard::headline() const {
  return QStringLiteral("#%1").arg(index_ + 1, 2, 10, QLatin1Char('0'));
}

QString PlanCard::titleLine() const { return slot_.track.title + QStringLiteral(" · ") + slot_.track.artist; }

// A missing move or blend length becomes a dash, so the line keeps its shape: with neither set it
// reads "— (—B) · " and then the reason.
QString PlanCard::moveLine() const {
  const QString move = slot_.plannedMove ? app::mixMoveLabel(*slot_.plannedMove).toUpper() : QStringLiteral("—");
  const QString bars = slot_.blendBars ? QString::number(*slot_.blendBars) : QStringLiteral("—");
  return move + QStringLiteral(" (") + bars + QStringLiteral("B) · ") + slot_.aiReason;
}

void PlanCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1-pixel border on whole pixels, keeping it sharp and inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath frame;
  frame.addRoundedRect(box, 6, 6);
  p.fillPath(frame, theme_.fill);
  p.save();
  // Clipping makes the square stripe follow the rounded corners. It is lifted before the border is
  // stroked, since it would otherwise cut off the border's outer half.
  p.setClipPath(frame);
  p.fillRect(QRectF(0, 0, 3, height()), colours_.stripe);
  p.restore();
  p.strokePath(frame, QPen(colours_.border, 1));

  const double left = 9, right = width() - 6;
  // 1. Number, phase, BPM and the key badge at the right.
  const QFont numberFont = deckMonoFont(8.5, 700);
  const QFont smallFont = deckMonoFont(7.5, 600);
  double x = left;
  const double row1 = 5, row1H = 14;
  p.setFont(numberFont);
  p.setPen(withOpacity(colours_.stripe, 1.0));
  const QString number = headline();
  const double numberW = QFontMetricsF(numberFont).horizontalAdvance(number);
  p.drawText(QRectF(x, row1, numberW + 1, row1H), Qt::AlignLeft | Qt::AlignVCenter, number);
  x += numberW + 6;

  const QString key = slot_.track.camelotKey;
  const QString code = theme::CamelotWheel::displayCode(key);
  const QFontMetricsF smallMetrics(smallFont);
  // The first row is filled from both ends: number from the left, badge and then BPM from the
  // right. With no key code this stays 0 and the BPM moves to the right edge.
  double badgeW = 0;
  if (!code.isEmpty()) {
    badgeW = smallMetrics.horizontalAdvance(code) + 8;
    const QRectF badge(right - badgeW, row1 + 1, badgeW, row1H - 2);
    QPainterPath pill;
    pill.addRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.fillPath(pill, theme::CamelotWheel::badgeBgFor(key, theme_.daylight));
    p.strokePath(pill, QPen(theme::CamelotWheel::badgeBorderFor(key, theme_.daylight), 0.85));
    p.setFont(smallFont);
    p.setPen(theme::CamelotWheel::colorFor(key, theme_.daylight));
    p.drawText(badge, Qt::AlignCenter, code);
    // Added only after the badge is drawn, as the gap between it and the BPM.
    badgeW += 5;
  }
  const QString bpm = formattedBpm(slot_.track.bpm);
  const double bpmW = smallMetrics.horizontalAdvance(bpm);
  p.setFont(smallFont);
  p.setPen(theme_.muted);
  p.drawText(QRectF(right - badgeW - bpmW, row1, bpmW + 1, row1H), Qt::AlignRight | Qt::AlignVCenter, bpm);
  // The phase label gets whatever remains, less a 6-pixel gap, and is elided to fit. The floor at
  // zero covers a row already filled by the other parts.
  const double phaseW = std::max(0.0, right - badgeW - bpmW - 6 - x);
  p.drawText(QRectF(x, row1, phaseW, row1H), Qt::AlignLeft | Qt::AlignVCenter,
             smallMetrics.elidedText(slot_.phaseLabel.toUpper(), Qt::ElideRight, phaseW));

  // 2. Title and artist.
  const QFont titleFont = deckSansFont(9.5, 700);
  p.setFont(titleFont);
  p.setPen(theme_.ink);
  const double textW = right - left;
  p.drawText(QRectF(left, row1 + row1H + 2, textW, 14), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(titleFont).elidedText(titleLine(), Qt::ElideRight, textW));

  // 3. The planned move, its blend and the reason.
  const QFont moveFont = deckMonoFont(7.2, 600);
  p.setFont(moveFont);
  p.setPen(theme_.muted);
  p.drawText(QRectF(left, row1 + row1H + 18, textW, 12), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(moveFont).elidedText(moveLine(), Qt::ElideRight, textW));
}

PlanCardStrip::PlanCardStrip(KavrelController& controller, std::vector<KavrelPlannedSlot> queue,
                             const PlanCardTheme& theme, QWidget* parent)
    : HorizontalScroller(new QWidget, parent), controller_(controller), slots_(std::move(queue)), theme_(theme) {
  setObjectName(QStringLiteral("autodj_plan_cards"));
  row_ = widget();
  const int n = static_cast<int>(slots_.size());
  // The last card has no gap after it. For an empty queue the sum would be minus one gap, so it is
  // raised to 0.
  row_->setFixedSize(std::max(0, n * (PlanCard::kWidth + kGap) - kGap), PlanCard::kHeight);
  setFixedHeight(PlanCard::kHeight);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisibleCards(); });
}

void PlanCardStrip::resizeEvent(QResizeEvent* e) {
  HorizontalScroller::resizeEvent(e);
  buildVisibleCards();
}

void PlanCardStrip::showEvent(QShowEvent* e) {
  HorizontalScroller::showEvent(e);
  buildVisibleCards();
}

// Creates the cards that overlap the viewport and are not there yet. It is cheap to call
// repeatedly, and cards already built are kept when they scroll away.
void PlanCardStrip::buildVisibleCards() {
  if (slots_.empty()) return;
  const int step = PlanCard::kWidth + kGap;
  const int from = horizontalScrollBar()->value();
  const int to = from + std::max(viewport()->width(), 1);
  const int first = std::max(0, from / step);
  // Both ends are inclusive and limited to the queue. With a step of 200, scrolled to 250 in a
  // viewport 500 wide, the range is 250 to 750, so cards 1 to 3 are needed.
  const int last = std::min(static_cast<int>(slots_.size()) - 1, to / step);
  for (int i = first; i <= last; ++i) {
    if (cards_.count(i)) continue;
    auto* card = new PlanCard(controller_, slots_[static_cast<std::size_t>(i)], i, theme_, row_);
    card->move(i * step, 0);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly,
    // as happens for cards created while scrolling.
    card->show();
    cards_[i] = card;
  }
}

}  // namespace kavrel::widgets
