/*
 * Shows a planned set and lets the user choose how one track passes into the next. The body makes
 * its tiles once, and each tile asks the controller whether it is lit and sends taps back to it.
 * On every changed signal refresh() restyles the tiles, hands the planned tracks to the slot strip
 * if they differ, and gives the curve box a new painter made from the transition plan. The strip
 * works out its chip rectangles when the tracks are set and only draws them later. The curve box
 * likewise repaints only when its painter reports a difference.
 */
#include "widgets/dock/timeline_editor_body.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QVBoxLayout>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "state/variant_number.h"
#include "theme/console_palette.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_bodies.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/dock/pad_tile.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelExitFx;
using app::KavrelMixMove;

namespace {

constexpr KavrelMixMove kMoves[] = {KavrelMixMove::fade,       KavrelMixMove::phraseBlend, KavrelMixMove::eqSwap,
                                    KavrelMixMove::bassSwap,   KavrelMixMove::filterBlend, KavrelMixMove::cut,
                                    KavrelMixMove::dropMix,    KavrelMixMove::dropSwap,    KavrelMixMove::doubleDrop,
                                    KavrelMixMove::fxExit,     KavrelMixMove::stemBuild,   KavrelMixMove::tease};
// Matched to kMoves by index and used in the tiles' object names, so an entry added, removed or
// moved in one array needs the same change in the other.
constexpr const char* kMoveNames[] = {"fade",     "phrase_blend", "eq_swap",     "bass_swap",  "filter_blend", "cut",
                                      "drop_mix", "drop_swap",    "double_drop", "fx_exit",    "stem_build",   "tease"};
constexpr KavrelExitFx kExits[] = {KavrelExitFx::none, KavrelExitFx::echo, KavrelExitFx::wash, KavrelExitFx::brake};
// Follows the order of kExits in the same way.
constexpr const char* kExitNames[] = {"none", "echo", "wash", "brake"};
// Minutes, where 0 stands for the "FIT" key.
constexpr int kZooms[] = {0, 2, 5, 10};
constexpr int kOverlaps[] = {4, 8, 16};
constexpr int kRowGap = 6;

// The lane list under `key` of the plan; empty when it is missing or not a list.
QVariantList laneOf(const QVariantMap& plan, const QString& key) {
  const QVariant v = plan.value(key);
  return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

// The number under `key` of a key point: its default when missing, none when not a finite number.
std::optional<double> keyNumber(const QVariantMap& point, const QString& key, double fallback) {
  const auto it = point.constFind(key);
  // An entry that is present but holds an invalid variant counts as missing and also takes the
  // default.
  if (it == point.constEnd() || !it->isValid()) return fallback;
  const std::optional<double> n = app::variantNumber(*it);
  // An unusable value is kept apart from a missing one, so that the caller can drop the key point
  // instead of drawing it at a default place.
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

// "HARMONIC MATCH 94%".
QString harmonicMatchText(const KavrelController& c) {
  // The match is stored as a fraction: 0.937 becomes 93.7 and is shown rounded as 94%.
  return QStringLiteral("HARMONIC MATCH %1%").arg(std::lround(c.state().timelineHarmonicMatch * 100));
}

}  // namespace

// ---- TransitionCurvePainter ----

TransitionCurvePainter::TransitionCurvePainter(QVariantList outgoing, QVariantList incoming, QColor outgoingColour,
                                               QColor incomingColour)
    : outgoing_(std::move(outgoing)),
      incoming_(std::move(incoming)),
      outgoingColour_(outgoingColour),
      incomingColour_(incomingColour) {}

// Turns key points into widget coordinates, skipping entries that are not maps or have an unusable
// beat or gain. The result can therefore be shorter than the list, or empty.
std::vector<QPointF> TransitionCurvePainter::lanePoints(const QVariantList& keys, const QSizeF& size) {
  std::vector<QPointF> points;
  if (keys.isEmpty()) return points;
  // The last key's beat sets the full width, which relies on the keys being in beat order. The
  // default stays when that beat is missing, unusable or not above zero, so the division below
  // never meets a zero span.
  double span = kDefaultSpanBeats;
  if (keys.last().typeId() == QMetaType::QVariantMap) {
    const std::optional<double> last = keyNumber(keys.last().toMap(), QStringLiteral("beat"), 0);
    if (last && *last > 0) span = *last;
  }
  const double w = size.width();
  const double h = size.height();
  for (const QVariant& entry : keys) {
    if (entry.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap point = entry.toMap();
    const std::optional<double> beat = keyNumber(point, QStringLiteral("beat"), 0);
    const std::optional<double> gain = keyNumber(point, QStringLiteral("gain"), 1);
    if (!beat || !gain) continue;
    // Out-of-range keys are pinned to the edges instead of being dropped: with a span of 32, beat
    // 40 is drawn at 32.
    const double b = std::clamp(*beat, 0.0, span);
    const double g = std::clamp(*gain, 0.0, 1.0);
    // Four pixels stay free above and below, so the stroke at full or zero gain is not drawn on
    // the edge. In a box 200 wide and 100 high with a span of 32, beat 16 at gain 0.5 lands at x =
    // 100, y = 100 - 46 - 4 = 50; gain 1 gives y = 4 and gain 0 gives y = 96.
    points.emplace_back(b / span * w, h - g * (h - 8) - 4);
  }
  return points;
}

void TransitionCurvePainter::paint(QPainter& painter, const QSizeF& size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  auto lane = [&](const QVariantList& keys, const QColor& colour) {
    const std::vector<QPointF> points = lanePoints(keys, size);
    if (points.empty()) return;
    QPen pen(colour, kStrokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // A line needs two points, so a single key is drawn as a dot, which the round cap makes
    // visible at the pen's width.
    if (points.size() == 1) {
      painter.drawPoint(points.front());
      return;
    }
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
  };
  // The incoming lane is drawn second and so lies on top where the curves cross.
  lane(outgoing_, outgoingColour_);
  lane(incoming_, incomingColour_);
  painter.restore();
}

// Compares the raw key lists and colours. The size is left out, because Qt repaints a resized
// widget by itself.
bool TransitionCurvePainter::shouldRepaint(const TransitionCurvePainter& old) const {
  return outgoing_ != old.outgoing_ || incoming_ != old.incoming_ || outgoingColour_ != old.outgoingColour_ ||
         incomingColour_ != old.incomingColour_;
}

// ---- TransitionCurveBox ----

TransitionCurveBox::TransitionCurveBox(const TransitionCurvePainter& painter, QColor ground, QColor edge,
                                       QWidget* parent)
    : QWidget(parent), painter_(painter), ground_(ground), edge_(edge) {
  setObjectName(QStringLiteral("dock_timeline_transition_curve"));
  setAccessibleName(QStringLiteral("Transition gain curves"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TransitionCurveBox::setPainter(const TransitionCurvePainter& painter) {
  // Must be compared before painter_ is overwritten on the next line.
  const bool differs = painter.shouldRepaint(painter_);
  painter_ = painter;
  if (!differs) return;
  // Counts requested repaints, not calls of paintEvent(): Qt may merge several updates or paint
  // for reasons of its own.
  ++repaints_;
  update();
}

void TransitionCurveBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 6, 6);
  p.fillPath(path, ground_);
  // The clip holds the curves inside the rounded corners. It is undone before the border is
  // stroked, as the outer half of that line would be cut away otherwise.
  p.save();
  p.setClipPath(path);
  painter_.paint(p, size());
  p.restore();
  p.strokePath(path, QPen(edge_, 1));
}

// ---- TimelineSlotStrip ----

TimelineSlotStrip::TimelineSlotStrip(QColor laneA, QColor laneB, QColor ink, bool daylight, QWidget* parent)
    : QWidget(parent), laneA_(laneA), laneB_(laneB), ink_(ink), daylight_(daylight) {
  setObjectName(QStringLiteral("dock_timeline_slot_strip"));
  setAccessibleName(QStringLiteral("Planned set timeline"));
  setFixedHeight(kHeight);
}

QStringList TimelineSlotStrip::chipTexts() const {
  QStringList out;
  // The number is filled in first, then title and key in a single call. That way a title that
  // itself contains "%3" is not taken for a placeholder.
  for (std::size_t i = 0; i < tracks_.size(); ++i)
    out << QStringLiteral("#%1 %2 · %3").arg(i + 1).arg(tracks_[i].title, tracks_[i].camelotKey);
  return out;
}

// Lays the chips out anew. Even indexes go to the top lane and odd ones to the bottom, each
// starting a little past the middle of the chip before it. The rectangles stay in step with
// tracks_ by index, which paintEvent() relies on.
void TimelineSlotStrip::setTracks(const std::vector<app::KavrelTrack>& tracks) {
  tracks_ = tracks;
  rects_.clear();
  const QFontMetricsF fm(deckMonoFont(9, 700));
  const QStringList texts = chipTexts();
  // The chips in set order, for screen readers.
  setAccessibleDescription(texts.join(QStringLiteral(", ")));
  constexpr double kPad = 8;
  constexpr double kGap = 4;
  double x = 0;
  // The end of the last chip in each lane: a chip never overlaps the one before it in its lane.
  double laneEnd[2] = {0, 0};
  for (int i = 0; i < texts.size(); ++i) {
    const double w = std::ceil(fm.horizontalAdvance(texts[i])) + 2 * kPad;
    const int lane = i % 2;
    // A lane end of 0 means the lane is still empty and sets no limit. With chips 100, 40 and 100
    // wide, the first starts at 0 and the second at 54; the third would start at 54 + 20 + 4 = 78,
    // but the first ends at 100 in the same lane, so it moves to 104.
    x = std::max(x, laneEnd[lane] > 0 ? laneEnd[lane] + kGap : 0.0);
    const double y = lane == 0 ? 0 : kHeight - kChipHeight;
    rects_.emplace_back(x, y, w, kChipHeight);
    laneEnd[lane] = x + w;
    x += w / 2 + kGap;
  }
  updateGeometry();
  // The width follows the chips, so the strip sizes itself here as well as announcing the new
  // hint.
  resize(sizeHint());
  update();
}

QSize TimelineSlotStrip::sizeHint() const {
  double right = 0;
  // Takes the largest right edge, since a long chip in one lane can reach beyond the last chip in
  // the other.
  for (const QRectF& r : rects_) right = std::max(right, r.right());
  return {static_cast<int>(std::ceil(right)) + 1, kHeight};
}

void TimelineSlotStrip::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(deckMonoFont(9, 700));
  const QStringList texts = chipTexts();
  // Widened by a pixel so that antialiased edges on the border of the exposed area are still
  // drawn. Chips wholly outside it are skipped, which keeps scrolling a long set cheap.
  const QRectF visible = QRectF(e->rect()).adjusted(-1, -1, 1, 1);
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    const QRectF r = rects_[i].adjusted(0.5, 0.5, -0.5, -0.5);
    if (!r.intersects(visible)) continue;
    // The same parity as in setTracks(), so the colour always matches the lane.
    const QColor lane = i % 2 == 0 ? laneA_ : laneB_;
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, withOpacity(lane, daylight_ ? 0.16 : 0.2));
    p.strokePath(path, QPen(withOpacity(lane, 0.75), 1));
    p.setPen(daylight_ ? ink_ : lane.lighter(125));
    p.drawText(r, Qt::AlignCenter, texts[static_cast<int>(i)]);
  }
}

// ---- TimelineTransitionEditorBody ----

TimelineTransitionEditorBody::TimelineTransitionEditorBody(KavrelController& controller, bool daylight, QColor edge,
                                                           QColor ink, QColor muted, QColor deckA, QColor deckB,
                                                           QColor deckC, QWidget* parent)
    : QWidget(parent), controller_(controller), daylight_(daylight), deckA_(deckA), deckB_(deckB) {
  setObjectName(QStringLiteral("dock_timeline_editor_panel"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  KavrelController& c = controller_;
  const QColor amber = theme::ConsolePalette::of(daylight).amber;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRowGap);

  // 1. Zoom and the set actions, scrolling sideways.
  {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(new DockText(QStringLiteral("ZOOM:"), deckMonoFont(9, 700), muted, row));
    for (int minutes : kZooms) {
      const QString label = minutes == 0 ? QStringLiteral("FIT") : QStringLiteral("%1M").arg(minutes);
      const QString name = minutes == 0 ? QStringLiteral("dock_timeline_zoom_fit")
                                        : QStringLiteral("dock_timeline_zoom_%1").arg(minutes);
      h->addWidget(pad(
          row, name, label, deckA, [&c, minutes] { return c.state().timelineZoomMinutes == minutes; },
          [&c, minutes] { c.setTimelineZoomMinutes(minutes); }));
    }
    // This key and the two after it are plain actions and never light up.
    h->addWidget(pad(
        row, QStringLiteral("dock_timeline_harmonize_btn"), QStringLiteral("HARMONIZE"), amber, [] { return false; },
        [&c] { c.harmonizeTimelineArrangement(); }));
    h->addWidget(pad(
        row, QStringLiteral("dock_timeline_perform_live_btn"), QStringLiteral("PERFORM LIVE →"), deckC,
        [] { return false; },
        [&c] { c.performTimelineLive(); }));
    h->addWidget(pad(
        row, QStringLiteral("dock_timeline_copy_list_btn"), QStringLiteral("COPY LIST"), deckB, [] { return false; },
        [&c] { c.copyTracklistToClipboard(); }));
    // The key-flow quality of the planned set as the last harmonize or reorder left it.
    auto* health = new DockText(harmonicMatchText(c), deckMonoFont(9, 700), amber, row);
    health->setObjectName(QStringLiteral("dock_timeline_harmonic_match"));
    health->setAccessibleName(QStringLiteral("Harmonic match"));
    health->setAccessibleDescription(health->text());
    // The text is set once at creation and again on each refresh, with the accessible description
    // kept equal to it.
    restyle_.push_back([health, &c] {
      health->setText(harmonicMatchText(c));
      health->setAccessibleDescription(health->text());
    });
    h->addWidget(health);
    h->addStretch(1);
    column->addWidget(new HorizontalScroller(row, this));
  }

  // 2. The planned tracks, two staggered lanes.
  strip_ = new TimelineSlotStrip(deckA, deckB, ink, daylight);
  stripScroller_ = new HorizontalScroller(strip_, this);
  stripScroller_->setObjectName(QStringLiteral("dock_timeline_slot_strip_scroller"));
  stripScroller_->setFixedHeight(TimelineSlotStrip::kHeight);
  column->addWidget(stripScroller_);

  // 3. The mix moves.
  {
    auto* wrap = new DockWrap(6, 6, this);
    for (std::size_t i = 0; i < std::size(kMoves); ++i) {
      const KavrelMixMove move = kMoves[i];
      wrap->addWidget(pad(
          wrap, QStringLiteral("dock_timeline_move_") + QLatin1String(kMoveNames[i]), app::mixMoveLabel(move), deckC,
          [&c, move] { return c.state().mixMove == move; }, [&c, move] { c.selectMixMove(move); }));
    }
    column->addWidget(wrap);
  }

  // 4. Exit effect and overlap.
  {
    auto* wrap = new DockWrap(6, 6, this);
    auto* caption = new DockText(QStringLiteral("Exit:"), deckSansFont(10, 600), muted);
    // As tall as the tiles, so the caption lines up with them in the wrap.
    caption->setFixedHeight(PadTile::kHeight);
    wrap->addWidget(caption);
    for (std::size_t i = 0; i < std::size(kExits); ++i) {
      const KavrelExitFx fx = kExits[i];
      wrap->addWidget(pad(
          wrap, QStringLiteral("dock_timeline_exit_") + QLatin1String(kExitNames[i]), app::exitFxLabel(fx), deckB,
          [&c, fx] { return c.state().exitFx == fx; }, [&c, fx] { c.selectExitFx(fx); }));
    }
    for (int bars : kOverlaps)
      wrap->addWidget(pad(
          wrap, QStringLiteral("dock_timeline_overlap_%1").arg(bars), QStringLiteral("%1B").arg(bars), deckA,
          [&c, bars] { return c.state().transitionOverlapBars == bars; },
          [&c, bars] { c.setTransitionOverlapBars(bars); }));
    column->addWidget(wrap);
  }

  // 5. The transition's gain curves.
  curve_ = new TransitionCurveBox(currentPainter(), daylight ? QColor(0xF4, 0xF5, 0xF7) : QColor(0x0B, 0x0E, 0x14),
                                  edge, this);
  column->addWidget(curve_);

  // Fills the strip and sets its visibility before the first signal arrives. It has to come after
  // strip_, stripScroller_ and curve_ are made, because refresh() uses all three without checking
  // them.
  refresh();
  connect(&controller_, &KavrelController::changed, this, &TimelineTransitionEditorBody::refresh);
}

PadTile* TimelineTransitionEditorBody::pad(QWidget* parent, const QString& name, const QString& label, QColor colour,
                                           std::function<bool()> lit, std::function<void()> tap) {
  // lit is called here for the first look and moved into the closure further down; that order must
  // stay, as a moved-from function can no longer be relied on.
  auto* tile = new PadTile(label, lit(), colour, daylight_, std::move(tap), parent);
  tile->setObjectName(name);
  restyle_.push_back([tile, lit = std::move(lit)] { tile->setLit(lit()); });
  return tile;
}

// Builds a painter from the plan as it stands now. A lane that is missing from the plan becomes an
// empty list and simply draws nothing.
TransitionCurvePainter TimelineTransitionEditorBody::currentPainter() const {
  const QVariantMap& plan = controller_.transitionPlan();
  return TransitionCurvePainter(laneOf(plan, QStringLiteral("outgoingKeys")),
                                laneOf(plan, QStringLiteral("incomingKeys")),
                                deckA_, deckB_);
}

void TimelineTransitionEditorBody::refresh() {
  for (const auto& restyle : restyle_) restyle();
  // The autoDj neighbour must be present before this body is created, since the constructor
  // already calls refresh().
  const std::vector<app::KavrelTrack> planned = controller_.neighbours().autoDj->plannedSlotTracks();
  // The tracks are laid out again only when they differ, because a changed signal may concern
  // something else entirely. The count check makes the first call go through even when the plan is
  // empty and so equals the strip's initial list.
  if (planned != strip_->tracks() || stripBuilds_ == 0) {
    ++stripBuilds_;
    strip_->setTracks(planned);
  }
  // An empty plan hides the whole scroller, so no blank band is left between the keys and the mix
  // moves.
  stripScroller_->setVisible(!planned.empty());
  curve_->setPainter(currentPainter());
}

// Lets callers create the body as a plain QWidget without needing its class definition.
QWidget* makeTimelineTransitionEditorBody(KavrelController& controller, bool daylight, QColor edge, QColor ink,
                                          QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent) {
  return new TimelineTransitionEditorBody(controller, daylight, edge, ink, muted, deckA, deckB, deckC, parent);
}

}  // namespace kavrel::widgets
