/*
 * Shows a deck's planned actions as marker chips on a thin strip and opens one details popover for
 * the chip that is hovered or pressed. `rebuild` copies the director's snapshot and the deck's
 * times into members, then brings the border, markers, playhead and popover in line with them.
 * Markers report pointer events to the lane, which turns them into `shownId_` and `pinned_`;
 * `syncPopover` creates, shows and hides the popover from these. Two single-shot timers delay the
 * switch to another marker and the hiding after the pointer has left. Size changes go through
 * `layoutStrip`, which works from the stored snapshot.
 */
#include "widgets/ai_actions/ai_actions_lane.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "widgets/modals/modal_kit.h"
#include "state/transport_session.h"
#include "widgets/ai_actions/ai_action_popover.h"
#include "widgets/navigation/nav_kit.h"

namespace kavrel::widgets {

using app::AiActionKind;
using app::AiActionStatus;
using app::AiScheduledAction;
using design::tokenColor;

namespace {

const design::KavrelPalette& paletteOf(const QWidget* w) { return design::KavrelDesign::of(w).p(); }

}  // namespace

// ---- The strip's parts ----

// Seven thin vertical lines at eighths of the width; repaints only for a new colour.
class LaneTicks final : public QWidget {
 public:
  explicit LaneTicks(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setColour(const QColor& c) {
    if (c == colour_) return;
    colour_ = c;
    update();
  }
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour_, 0.7));
    for (int i = 1; i <= 7; ++i) {
      // Fractional positions keep the spacing even: at a width of 250 the lines are 31.25 px
      // apart.
      const double x = width() * i / 8.0;
      p.drawLine(QPointF(x, 2), QPointF(x, height() - 2));
    }
  }

 private:
  QColor colour_;
};

// The playhead: a 1.5-px line at a fractional x inside a 3-px box; takes no pointer input.
class LanePlayhead final : public QWidget {
 public:
  explicit LanePlayhead(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  // Splits x into a whole-pixel box position and a fraction drawn inside the box: x = 100.4 puts
  // the box at 100 and the line at about 0.4. The fraction stays below 1, so the 1.5-px line ends
  // before 2.5 and fits the 3-px box. A step that changes only the whole part moves the widget
  // without asking for a repaint here.
  void place(double x, double height, const QColor& colour) {
    const int left = static_cast<int>(std::floor(x));
    const double offset = x - left;
    const QRect box(left, 0, 3, static_cast<int>(std::ceil(height)));
    if (box != geometry()) setGeometry(box);
    if (offset != offset_ || colour != colour_) {
      offset_ = offset;
      colour_ = colour;
      update();
    }
    x_ = x;
  }
  double x() const { return x_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(offset_, 0, 1.5, height()), colour_);
  }

 private:
  // Outside the range of real fractions (0 to below 1), so the first `place` always repaints.
  double offset_ = -1;
  double x_ = 0;
  QColor colour_;
};

// The strip: base colour, a thin border and rounded corners behind the ticks and the markers.
class LaneStrip final : public QWidget {
 public:
  explicit LaneStrip(QWidget* parent) : QWidget(parent) {}
  void setBorder(const QColor& c) {
    if (c == border_) return;
    border_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const design::KavrelPalette& pal = paletteOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, 0.85));
    p.setBrush(tokenColor(pal.background));
    // Inset by half the 0.85 pen, so the border's outer half is not cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.425, 0.425, -0.425, -0.425), 3.5, 3.5);
  }

 private:
  QColor border_;
};

// One marker: the kind's short tag on a chip whose look follows the action's status.
class LaneMarker final : public design::KPressable {
 public:
  // Copies what it needs from the action and keeps no pointer to it, because the lane replaces its
  // snapshot on every rebuild. A changed status or position therefore needs a new marker, which
  // `rebuildMarkers` makes.
  LaneMarker(AiActionsLane* lane, const AiScheduledAction& action, double left)
      : KPressable(lane->strip()), lane_(lane), id_(action.id), kind_(action.kind), status_(action.status),
        tag_(app::aiActionKindTag(action.kind)), left_(left) {
    const QString letter = app::deckLetter(lane->deck());
    setObjectName(QStringLiteral("ai_marker_") + letter + QLatin1Char('_') + tag_);
    setSemanticLabel(QStringLiteral("Deck ") + letter + QLatin1Char(' ') + app::aiActionKindLabel(action.kind) +
                     QStringLiteral(" at ") + AiScheduledAction::formatTimestamp(action.startS) + QStringLiteral("–") +
                     AiScheduledAction::formatTimestamp(action.endS));
    setAttribute(Qt::WA_Hover, true);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The anchor is the marker's centre in strip coordinates; the strip starts at the lane's x =
    // 0, so it holds for the lane too.
    setOnPressed([this] { lane_->onMarkerPressed(id_, left_ + lane_->markerWidth() / 2); });
  }
  const QString& id() const { return id_; }
  const QString& tag() const { return tag_; }
  double left() const { return left_; }
  // True for the marker under the pointer and for the one whose details are shown, so the lane
  // must update the markers whenever `shownId_` changes.
  bool highlighted() const { return hovered_ || (lane_->shownActionId() && *lane_->shownActionId() == id_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const design::KavrelPalette& pal = paletteOf(this);
    const QColor kindAccent = AiActionsLane::accentFor(kind_, lane_->deck(), this);
    const bool hi = highlighted();
    const QColor textColour = tokenColor(pal.ink);
    QColor fill, border, text;
    switch (status_) {
      case AiActionStatus::active:
        fill = border = tokenColor(pal.accent);
        text = tokenColor(pal.onAccent);
        break;
      case AiActionStatus::dimmed:
        fill = modalAlpha(tokenColor(pal.plate), 0.45);
        border = hi ? textColour : modalAlpha(tokenColor(pal.edge), 0.5);
        text = modalAlpha(tokenColor(pal.inkDim), 0.55);
        break;
      case AiActionStatus::done:
        fill = modalAlpha(tokenColor(pal.plate), 0.72);
        border = hi ? textColour : modalAlpha(kindAccent, 0.8);
        text = tokenColor(pal.inkDim);
        break;
      case AiActionStatus::upcoming:
        fill = tokenColor(pal.surface);
        border = hi ? textColour : modalAlpha(kindAccent, 0.8);
        text = textColour;
        break;
    }
    const double bw = status_ == AiActionStatus::active || hi ? 1.1 : 0.8;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, bw));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 2.5, 2.5);
    p.setFont(navMonoFont(lane_->compact() ? 6.6 : 7.0, status_ == AiActionStatus::active ? 900 : 700));
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, tag_);
  }
  void enterEvent(QEnterEvent* e) override {
    KPressable::enterEvent(e);
    hovered_ = true;
    update();
    lane_->onMarkerHover(id_, left_ + lane_->markerWidth() / 2, e->globalPosition().y());
  }
  // Moves are reported as well as the enter, since the lane judges the pointer's vertical travel
  // from them. Moves with the left button down are left out, so a press in progress does not count
  // as hovering.
  void mouseMoveEvent(QMouseEvent* e) override {
    KPressable::mouseMoveEvent(e);
    if (!(e->buttons() & Qt::LeftButton))
      lane_->onMarkerHover(id_, left_ + lane_->markerWidth() / 2, e->globalPosition().y());
  }
  void leaveEvent(QEvent* e) override {
    KPressable::leaveEvent(e);
    hovered_ = false;
    update();
    lane_->onMarkerLeft(id_);
  }

 private:
  AiActionsLane* lane_;
  QString id_;
  AiActionKind kind_;
  AiActionStatus status_;
  QString tag_;
  double left_;
  bool hovered_ = false;
};

// ---- AiActionsLane ----

std::vector<AiActionsLane::Placement> AiActionsLane::layoutMarkers(const std::vector<AiScheduledAction>& actions,
                                                                   double D, double W, double M) {
  // Example with D = 200, W = 240, M = 23: `maxLeft` is 215. Starts at 50 s and 60 s want 48.5 and
  // 60.5; the second is pushed to 48.5 + 23 + 2 = 73.5. The last action goes to 215 whatever its
  // start, even when it is the only one.
  std::vector<Placement> out;
  // Written as `!(D > 0)` so that a NaN duration is refused along with zero and negative ones
  // before the division below.
  if (actions.empty() || !(D > 0) || W <= M) return out;
  // At least 2, so the clamp below never gets an upper bound under its lower one when the strip is
  // barely wider than a marker.
  const double maxLeft = std::max(2.0, W - M - 2);
  double next = 2;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const bool last = i + 1 == actions.size();
    double left = last ? maxLeft : std::clamp(actions[i].startS / D * W - M / 2, 2.0, maxLeft);
    left = std::max(left, next);
    // A marker pushed past the right end is skipped and `next` stays as it was. For the last
    // action, earlier markers are removed instead until it fits: one at 200 would need 225, which
    // is more than 215, so it goes.
    if (left <= maxLeft) {
      out.emplace_back(i, left);
      next = left + M + 2;
    } else if (last && !out.empty()) {
      while (!out.empty() && out.back().second + M + 2 > maxLeft) out.pop_back();
      out.emplace_back(i, maxLeft);
    }
  }
  return out;
}

// Several kinds share a colour. The context widget only supplies the palette, so the result
// belongs to the current theme and must be asked for again when that changes, as the marker does
// on each paint.
QColor AiActionsLane::accentFor(AiActionKind kind, app::KavrelDeckId deck, const QWidget* context) {
  const design::KavrelPalette& p = paletteOf(context);
  const auto slot = [&p](int i) { return QColor::fromRgba(p.waveform.stemColors[static_cast<std::size_t>(i)]); };
  using K = AiActionKind;
  switch (kind) {
    case K::mixIn: {
      const QRgb decks[4] = {p.deckA, p.deckB, p.deckC, p.deckD};
      return tokenColor(decks[app::deckIndex(deck)]);
    }
    case K::mixOut:
    case K::loopBuild:
    case K::slipRollBuild:
    case K::vinylScratch:
    case K::backspinWhip:
    case K::censorReverse: return tokenColor(p.accent);
    case K::dropImpact:
    case K::xfaderChop:
    case K::transGateChop: return tokenColor(p.deckB);
    case K::loopHold:
    case K::grooveSwap:
    case K::halftimeDrop: return tokenColor(p.deckC);
    case K::vocalFusion:
    case K::stemAcapellaLift:
    case K::vocalEchoThrow: return slot(0);
    case K::stemBreak: return slot(1);
    case K::bassSwap: return slot(2);
    case K::hpfSweep:
    case K::lpfTension:
    case K::tonePlayLift:
    case K::flangerJet: return slot(4);
    case K::mergeFxBuild:
    case K::spiralLift:
    case K::echoThrow:
    case K::dubWash: return slot(5);
  }
  // The switch has no default label, so compilers that check enum switches can point out a kind
  // without a case; this line covers a value outside the enumerators.
  return tokenColor(p.accent);
}

QString AiActionsLane::kindSubtitle(AiActionKind kind) {
  using K = AiActionKind;
  switch (kind) {
    case K::mixIn:
    case K::mixOut: return QStringLiteral("TRANSITION");
    case K::bassSwap: return QStringLiteral("EQ MOVE");
    case K::dropImpact:
    case K::hpfSweep:
    case K::spiralLift:
    case K::transGateChop:
    case K::echoThrow:
    case K::flangerJet:
    case K::dubWash:
    case K::lpfTension: return QStringLiteral("FX / EQ CHANGE");
    case K::loopBuild:
    case K::slipRollBuild:
    case K::mergeFxBuild: return QStringLiteral("TENSION BUILD");
    case K::loopHold: return QStringLiteral("LOOP MOVE");
    case K::xfaderChop: return QStringLiteral("CROSSFADER");
    case K::vinylScratch:
    case K::backspinWhip: return QStringLiteral("SCRATCH");
    case K::stemBreak:
    case K::stemAcapellaLift:
    case K::vocalFusion: return QStringLiteral("STEM MOVE");
    case K::vocalEchoThrow: return QStringLiteral("STEM FX");
    case K::grooveSwap:
    case K::halftimeDrop: return QStringLiteral("BEAT REMIX");
    case K::tonePlayLift: return QStringLiteral("PITCH PLAY");
    case K::censorReverse: return QStringLiteral("TRANSPORT");
  }
  return {};
}

AiActionsLane::AiActionsLane(app::KavrelController& controller, app::KavrelDeckId deck, bool compact, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck), compact_(compact) {
  setObjectName(QStringLiteral("ai_actions_lane_") + app::deckLetter(deck));
  setAttribute(Qt::WA_Hover, true);
  // The strip comes first because the ticks and the playhead are its children. Markers are added
  // to it later and so lie above the ticks.
  strip_ = new LaneStrip(this);
  strip_->setObjectName(QStringLiteral("ai_actions_strip_") + app::deckLetter(deck));
  ticks_ = new LaneTicks(strip_);
  playhead_ = new LanePlayhead(strip_);
  playhead_->hide();
  for (QTimer* t : {&showTimer_, &hideTimer_}) {
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
  }
  // The conditions are tested again when the timer fires, since the pointer may have come back or
  // the popover may have been pinned during the delay. This connection is made once, unlike that
  // of `showTimer_`, which `onMarkerHover` renews.
  connect(&hideTimer_, &QTimer::timeout, this, [this] {
    if (pinned_ || popoverHovered_ || laneHovered_) return;
    hideHover();
  });

  connect(&controller_, &app::KavrelController::changed, this, &AiActionsLane::rebuild);
  if (app::DirectorPort* director = controller_.aiActionDirector()) {
    // The director hands over its object and signal as values, so the slot has to be looked up by
    // its normalized signature. `rebuild` must stay a slot without arguments under this name, or
    // the lookup finds nothing.
    const app::Listenable h = director->holdChanges();
    if (h.object) connect(h.object, h.signal, this, metaObject()->method(metaObject()->indexOfSlot("rebuild()")));
  }
  visuals_ = app::selectDeckVisuals(controller_, controller_.deck(deck_));
  connect(visuals_.get(), &app::SelectedValueBase::changed, this, &AiActionsLane::rebuild);
  // Fills the lane at once; the connections above only report later changes.
  rebuild();
}

AiActionsLane::~AiActionsLane() {
  showTimer_.stop();
  hideTimer_.stop();
  if (filtering_) qApp->removeEventFilter(this);
  // The popover is a child of the window, not of the lane, so it would outlive the lane.
  // `popover()` gives null when the window has already deleted it, and deleting null does nothing.
  delete popover();
}

// Rounded up so the strip is not cut: 12 + 1.5 + 17 = 30.5 gives 31, and compact 10.5 + 1 + 14 =
// 25.5 gives 26.
int AiActionsLane::preferredHeight() const {
  return static_cast<int>(std::ceil(headerHeight() + headerGap() + stripHeight()));
}

QSize AiActionsLane::sizeHint() const { return {240, preferredHeight()}; }
QSize AiActionsLane::minimumSizeHint() const { return {0, preferredHeight()}; }

void AiActionsLane::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  updateGeometry();
  // Called directly, because the parent may leave the lane's size as it is and then no resize
  // event would lay out the strip.
  layoutStrip();
  update();
}

QColor AiActionsLane::deckColour() const {
  const design::KavrelPalette& p = paletteOf(this);
  const QRgb decks[4] = {p.deckA, p.deckB, p.deckC, p.deckD};
  return tokenColor(decks[app::deckIndex(deck_)]);
}

// The pointers hold only until the next marker build, which discards the widgets.
std::vector<design::KPressable*> AiActionsLane::markers() const { return {markers_.begin(), markers_.end()}; }

std::optional<double> AiActionsLane::playheadX() const {
  // Asks for the explicit hidden flag and not for visibility, so a position is also reported while
  // the window itself is not on screen.
  if (playhead_->isHidden()) return std::nullopt;
  return playhead_->x();
}

// The result points into `snapshot_` and is valid only until the next `rebuild` assigns it. A null
// result means the plan no longer holds the action.
const AiScheduledAction* AiActionsLane::actionById(const QString& id) const {
  for (const AiScheduledAction& a : snapshot_.actions)
    if (a.id == id) return &a;
  return nullptr;
}

void AiActionsLane::rebuild() {
  const app::KavrelDeckState& d = controller_.deck(deck_);
  app::DirectorPort* director = controller_.aiActionDirector();
  // Without a director the snapshot is empty, which leaves no markers and an empty status line.
  snapshot_ = director ? director->snapshotForDeck(deck_) : app::AiDeckTimelineSnapshot{};
  durationS_ = d.durationS;
  positionS_ = d.positionS;
  // A positive duration is part of the condition because `placePlayhead` divides by it.
  hasTrack_ = d.track.has_value() && d.durationS > 0;
  const bool levelOff = controller_.state().aiActionLevel == app::KavrelAiActionLevel::off;
  const bool active = snapshot_.activeAction.has_value();
  // `shownStatus_` keeps the previous line for this comparison, as `snapshot_` already holds the
  // new one. Only the header area is repainted, and only when its text or colours may differ, so
  // position updates leave it alone.
  if (levelOff != levelOff_ || active != active_ || snapshot_.statusLine != shownStatus_) {
    levelOff_ = levelOff;
    active_ = active;
    shownStatus_ = snapshot_.statusLine;
    update(0, 0, width(), static_cast<int>(std::ceil(headerHeight())));
  }
  const design::KavrelPalette& p = paletteOf(this);
  static_cast<LaneStrip*>(strip_)->setBorder(active_ ? modalAlpha(tokenColor(p.accent), 0.75) : modalAlpha(tokenColor(p.edge), 0.85));
  ticks_->setColour(modalAlpha(tokenColor(p.edge), 0.35));
  rebuildMarkers();
  placePlayhead();
  // Comes last: it looks up the shown action in the new snapshot and places the popover again.
  syncPopover();
}

void AiActionsLane::resizeEvent(QResizeEvent*) { layoutStrip(); }

void AiActionsLane::layoutStrip() {
  // Rounding agrees with `preferredHeight`: 13.5 becomes 14, and 14 + 17 fills the 31 px; compact
  // 11.5 becomes 12, and 12 + 14 fills the 26.
  const int top = static_cast<int>(std::round(headerHeight() + headerGap()));
  strip_->setGeometry(0, top, width(), static_cast<int>(std::round(stripHeight())));
  ticks_->setGeometry(strip_->rect());
  rebuildMarkers();
  placePlayhead();
  if (shownId_) placePopover();
}

// Computes the placement first and compares it with what the present markers were built from. When
// nothing differs the widgets stay, and with them a marker's hover or press in progress. The first
// call always builds, since `builtMarkerWidth_` starts at 0.
void AiActionsLane::rebuildMarkers() {
  const double W = std::max(1, strip_->width());
  const double M = markerWidth();
  const std::vector<Placement> placed = layoutMarkers(snapshot_.actions, durationS_, W, M);
  std::vector<MarkerKey> keys;
  keys.reserve(placed.size());
  for (const auto& [i, left] : placed) {
    const AiScheduledAction& a = snapshot_.actions[i];
    keys.push_back({a.id, a.kind, a.status, left});
  }
  const bool daylight = paletteOf(this).id == design::KavrelThemeId::daylight;
  if (keys == builtMarkers_ && M == builtMarkerWidth_ && daylight == builtDaylight_) return;
  builtMarkers_ = keys;
  builtMarkerWidth_ = M;
  builtDaylight_ = daylight;
  ++markerBuilds_;
  for (LaneMarker* m : markers_) {
    m->hide();
    // Deleted later and not at once, so a marker whose own event handler led here is not destroyed
    // while it still runs. Hiding it first keeps it from showing among the new ones.
    m->deleteLater();
  }
  markers_.clear();
  const double h = strip_->height() - 2;
  for (const auto& [i, left] : placed) {
    auto* m = new LaneMarker(this, snapshot_.actions[i], left);
    m->setGeometry(QRectF(left, 1, M, h).toRect());
    // A child added to a parent that is already visible stays hidden until it is shown.
    m->show();
    markers_.push_back(m);
  }
  // New children are stacked on top, so the playhead has to be lifted above them again.
  playhead_->raise();
}

void AiActionsLane::placePlayhead() {
  if (!hasTrack_) {
    playhead_->hide();
    return;
  }
  const double W = strip_->width();
  const double progress = std::clamp(positionS_ / durationS_, 0.0, 1.0);
  // Stops 1.5 px before the right edge so the whole line stays visible at the end: in a 240-px
  // strip, 50 s of 200 s gives 60, and the end gives 238.5.
  const double x = std::clamp(progress * W, 0.0, std::max(0.0, W - 1.5));
  const design::KavrelPalette& p = paletteOf(this);
  playhead_->place(x, strip_->height(), active_ ? tokenColor(p.accent) : tokenColor(p.ink));
  playhead_->show();
}

void AiActionsLane::paintEvent(QPaintEvent*) {
  ++headerPaints_;
  const design::KavrelPalette& p = paletteOf(this);
  QPainter painter(this);
  const double h = headerHeight();
  const QFont label = navMonoFont(compact_ ? 7.2 : 7.5, 800);
  const QColor labelColour = active_ ? tokenColor(p.accent) : levelOff_ ? tokenColor(p.inkDim) : deckColour();
  const double lw = QFontMetricsF(label).horizontalAdvance(QStringLiteral("AI ACTIONS"));
  painter.setFont(label);
  painter.setPen(labelColour);
  painter.drawText(QRectF(0, 0, lw + 1, h), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("AI ACTIONS"));
  const QFont status = navSansFont(compact_ ? 7.2 : 7.5, active_ ? 700 : 500);
  // The status starts 5 px after the caption's box and gets the remaining width, never below 0 in
  // a narrow lane; longer text is elided.
  const QRectF rest(lw + 1 + 5, 0, std::max(0.0, width() - lw - 6), h);
  painter.setFont(status);
  painter.setPen(active_ ? tokenColor(p.accent) : tokenColor(p.inkDim));
  painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(status).elidedText(snapshot_.statusLine, Qt::ElideRight, rest.width()));
}

// ---- Pointer rules ----

void AiActionsLane::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  // Qt does not send the lane a leave event when the pointer moves onto a child, so this stays
  // true over the strip and the markers.
  laneHovered_ = true;
  hideTimer_.stop();
}

void AiActionsLane::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  laneHovered_ = false;
  lastPointerY_.reset();
  scheduleHoverHideIfIdle();
}

// A press on the pinned marker closes the popover. A press on a marker that is merely shown by
// hovering pins it, and one on another marker moves the pin there.
void AiActionsLane::onMarkerPressed(const QString& id, double anchorX) {
  if (pinned_ && shownId_ == id) {
    closePopover();
    return;
  }
  showAction(id, true, anchorX, width());
}

// With nothing shown, the details open at once. With another action shown, the switch waits 90 ms,
// and each further move that does not head for the popover starts the wait again. While pinned,
// the marker is only recorded as hovered.
void AiActionsLane::onMarkerHover(const QString& id, double anchorX, double y) {
  hoveredMarkers_.insert(id);
  hideTimer_.stop();
  if (pinned_) return;
  if (shownId_) {
    const double lastY = lastPointerY_.value_or(y);
    if (*shownId_ != id) {
      // Screen y grows downward, so the sign is turned for a popover above. If it is above and the
      // last y was 500, a move to 494 counts as 6 px toward it and keeps the popover; a level move
      // counts as 0 and starts the timer.
      double toward = y - lastY;
      if (above_) toward = -toward;
      if (toward <= 0.5) {
        // Each hover connects a new lambda with its own id and anchor; without the disconnect the
        // earlier ones would fire as well.
        showTimer_.disconnect();
        connect(&showTimer_, &QTimer::timeout, this, [this, id, anchorX, y] {
          // `onMarkerLeft` takes the id out of the set, so a marker the pointer has left no longer
          // opens.
          if (pinned_ || popoverHovered_ || !hoveredMarkers_.count(id)) return;
          lastPointerY_ = y;
          showAction(id, false, anchorX, width());
        });
        showTimer_.start(static_cast<int>(kShowDelayMs));
      }
      // Travelling toward the popover across other markers keeps it.
      return;
    }
    lastPointerY_ = y;
    showTimer_.stop();
    return;
  }
  lastPointerY_ = y;
  showAction(id, false, anchorX, width());
}

// Leaving a marker for a bare part of the strip hides nothing, since `laneHovered_` is still true;
// the hide timer starts once the pointer is outside the lane.
void AiActionsLane::onMarkerLeft(const QString& id) {
  hoveredMarkers_.erase(id);
  scheduleHoverHideIfIdle();
}

void AiActionsLane::showAction(const QString& id, bool pinned, double anchorX, double width) {
  showTimer_.stop();
  hideTimer_.stop();
  shownId_ = id;
  anchorX_ = anchorX;
  // Kept with the anchor so `placePopover` can use their ratio and follow the marker's relative
  // place after the lane is resized.
  anchorWidth_ = width;
  pinned_ = pinned;
  for (LaneMarker* m : markers_) m->update();
  syncPopover();
}

void AiActionsLane::scheduleHoverHideIfIdle() {
  if (pinned_ || popoverHovered_ || laneHovered_) return;
  // The 320 ms give the pointer time to cross the gap to the popover, whose hover then stops the
  // timer.
  hideTimer_.start(static_cast<int>(kHideDelayMs));
}

void AiActionsLane::hideHover() {
  if (pinned_) return;
  shownId_.reset();
  for (LaneMarker* m : markers_) m->update();
  syncPopover();
}

// Unlike `hideHover`, this also ends a pinned popover. `popoverHovered_` is reset because a
// leftover true would block every later hover hide.
void AiActionsLane::closePopover() {
  showTimer_.stop();
  hideTimer_.stop();
  popoverHovered_ = false;
  if (!shownId_) return;
  shownId_.reset();
  pinned_ = false;
  for (LaneMarker* m : markers_) m->update();
  syncPopover();
}

void AiActionsLane::onPopoverHover(bool inside) {
  popoverHovered_ = inside;
  if (inside) {
    showTimer_.stop();
    hideTimer_.stop();
  } else {
    scheduleHoverHideIfIdle();
  }
}

// Brings the popover in line with `shownId_` and may be called at any time. The application-wide
// event filter is installed only while an action is shown, and `filtering_` keeps the install and
// remove calls paired.
void AiActionsLane::syncPopover() {
  // The window may have deleted the popover along with its other children; the guard is then null
  // and the raw pointer must not be used.
  if (!popoverGuard_) popover_ = nullptr;
  if (!shownId_) {
    if (popover_) popover_->hide();
    if (filtering_) {
      qApp->removeEventFilter(this);
      filtering_ = false;
    }
    return;
  }
  QWidget* overlay = window();
  if (!popover_) {
    popover_ = new AiActionPopover(this, overlay);
    popoverGuard_ = popover_;
  } else if (popover_->parentWidget() != overlay) {
    // The lane has moved to another window. `setParent` hides the widget, so the `show` at the end
    // is needed for an existing popover too.
    popover_->setParent(overlay);
  }
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  const AiScheduledAction* action = actionById(*shownId_);
  if (!action) {
    // The director re-planned: nothing shows this frame, and the popover closes after it.
    popover_->showNothing();
    // By the time this runs, another action may be shown or a new plan may hold the id again; then
    // the popover stays. The lane as context drops the call if the lane is destroyed first.
    QTimer::singleShot(0, this, [this, id = *shownId_] {
      if (shownId_ != id || actionById(id)) return;
      hoveredMarkers_.clear();
      closePopover();
    });
    return;
  }
  // The content is set before the placement, which asks the popover for its height.
  popover_->setAction(*action);
  placePopover();
  popover_->show();
  popover_->raise();
}

void AiActionsLane::placePopover() {
  if (!popover() || !shownId_) return;
  QWidget* overlay = popover_->parentWidget();
  const QRect R(mapTo(overlay, QPoint(0, 0)), size());
  const double ow = overlay->width(), oh = overlay->height();
  const double w = std::min(kPopoverMaxWidth, ow);
  const double ratio = anchorWidth_ > 0 ? anchorX_ / anchorWidth_ : 0;
  // Centres the popover on the marker, kept inside the lane and then inside the window. A lane at
  // x = 100, 600 wide, with the marker in the middle and w = 292 gives 300 - 146 = 154, so left is
  // 254.
  const double inner = std::clamp(ratio * R.width() - w / 2, 0.0, std::max(0.0, R.width() - w));
  const double left = std::clamp(R.left() + inner, 0.0, std::max(0.0, ow - w));
  // Above when there are 180 px over the lane or at least as much room as below it. With top 150,
  // height 31 and a window height of 400, 219 px below beat 150, so it opens below at 185.
  // `onMarkerHover` uses the result for its direction test.
  above_ = R.top() >= 180 || R.top() >= oh - (R.top() + R.height());
  const int h = popover_->heightFor(static_cast<int>(w));
  const double top = above_ ? (R.top() - 4.0) - h : (R.top() + R.height()) + 4.0;
  popover_->setGeometry(QRectF(left, top, w, h).toRect());
}

bool AiActionsLane::eventFilter(QObject* watched, QEvent* event) {
  // Sees presses for the whole application; the widget test leaves out the same press when it is
  // delivered to a window object.
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && shownId_) {
    const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
    const auto inside = [&global](const QWidget* w) {
      return w && w->isVisible() && QRectF(w->mapToGlobal(QPointF(0, 0)), QSizeF(w->size())).contains(global);
    };
    // Presses in the lane are left to the markers: closing here first would make a press on the
    // pinned marker open it again. The filter returns false, so the press still reaches its
    // target.
    if (!inside(this) && !inside(popover())) closePopover();
  }
  return false;
}

}  // namespace kavrel::widgets
