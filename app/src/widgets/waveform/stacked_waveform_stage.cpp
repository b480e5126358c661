/*
 * Shows a stack of deck waveforms under a row of keys, and turns mouse, touch, trackpad and wheel
 * input into seeks and zooms. Clicks and gestures write to KavrelController or its waveform view;
 * their change signals run rebuild(), which sets the height, matches the lanes to the visible
 * decks and updates the keys from state. The gesture layer is the parent of the lanes, which let
 * the mouse through, so it receives the input and picks a deck by vertical position. Telemetry
 * takes shorter paths: the first deck's transport updates the ribbon, and a deck's own telemetry
 * refreshes its lane. The split handle is a separate widget that changes the height fraction
 * rebuild() reads. The controller is held by reference, so it must outlive these widgets.
 */
#include "widgets/waveform/stacked_waveform_stage.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "design/k_layout.h"
#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"

namespace kavrel::app {

namespace {

// Measuring and painting both take their font from here, so the widths computed in sizeHint() and
// LyricLine::setText() fit what is drawn. The colour has no effect on the width, which is why
// measuring code may pass any ink.
design::KTextStyle stageRibbonText(const design::KavrelDesignData& d, QRgb colour) {
  design::KTextStyle s = d.text(design::text_tokens::micro, design::tokenColor(colour));
  s.letterSpacing = 0.0;
  return s;
}

// laneLine() measures this style as well, so a change of size here also changes the minimum stage
// height.
design::KTextStyle stagePlateTitleText(const design::KavrelDesignData& d) {
  design::KTextStyle s = d.text(design::text_tokens::readout, design::tokenColor(d.p().ink));
  s.size = 11;
  return s;
}

WaveformView stageViewFor(KavrelController& controller, const DeckWaveformRecord& r) {
  // Mono is the one style with its own rendering here; rgb and stem both map to spectral3. The
  // visible length comes from the shared waveform view, so the lanes zoom together.
  const WaveformStyle style =
      controller.waveformView().style() == KavrelWaveformStyle::mono ? WaveformStyle::mono : WaveformStyle::spectral3;
  return WaveformView(r.shade, style, r.playheadSeconds, controller.waveformView().seconds());
}

// The array order is the order of the keys in the ribbon, from left to right.
constexpr KavrelOverlay kStageOverlays[] = {KavrelOverlay::beatgrid, KavrelOverlay::phrase, KavrelOverlay::cue,
                                            KavrelOverlay::loop,     KavrelOverlay::lyrics, KavrelOverlay::aiTransition};
constexpr KavrelWaveformStyle kStageStyles[] = {KavrelWaveformStyle::rgb, KavrelWaveformStyle::mono,
                                                KavrelWaveformStyle::stem};

QString stageOverlayKeyName(KavrelOverlay o) {
  // Indexed by the numeric value of the enum, so the names must stay in the declaration order of
  // KavrelOverlay, and a new overlay needs an entry here before it gets a key.
  static const char* names[] = {"beatgrid", "phrase", "cue", "loop", "lyrics", "ai_transition"};
  return QStringLiteral("waveform_overlay_") + QLatin1String(names[static_cast<int>(o)]);
}

QWidget* stageSeparator(QWidget* parent) {
  auto* holder = new QWidget(parent);
  // The 1 px bar sits at x = 6, which leaves 6 px free on either side: 6 + 1 + 6 = 13.
  holder->setFixedWidth(13);
  holder->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* bar = new design::KFill(&design::KavrelPalette::edge, holder);
  bar->setObjectName(QStringLiteral("ribbon_separator"));
  bar->setGeometry(6, 0, 1, 16);
  holder->setMinimumHeight(16);
  return holder;
}

}  // namespace

QString overlayLabel(KavrelOverlay overlay) {
  switch (overlay) {
    case KavrelOverlay::beatgrid: return QStringLiteral("Beatgrid");
    case KavrelOverlay::phrase: return QStringLiteral("Phrase");
    case KavrelOverlay::cue: return QStringLiteral("Cue");
    case KavrelOverlay::loop: return QStringLiteral("Loop");
    case KavrelOverlay::lyrics: return QStringLiteral("Lyrics");
    case KavrelOverlay::aiTransition: return QStringLiteral("AI Transition");
  }
  // Reached just for a value outside the enumerators above; the result is then a null string.
  return {};
}

QString waveformStyleLabel(KavrelWaveformStyle style) {
  switch (style) {
    case KavrelWaveformStyle::rgb: return QStringLiteral("Spectral");
    case KavrelWaveformStyle::mono: return QStringLiteral("Mono");
    case KavrelWaveformStyle::stem: return QStringLiteral("Stems");
  }
  return {};
}

// A word counts as active from 0.5 s before its start until 2.5 s after its end, so neighbouring
// words overlap into a readable phrase. With words at 10.0-10.4 and 14.0-14.5, p = 12 shows the
// first word. At p = 13.2 neither window matches (the first ends at 12.9, the second opens at
// 13.5), and the line falls back to all words.
QString activeLyricText(const std::vector<TimedLyricWord>& words, double p, bool hasTrack) {
  if (!hasTrack || words.empty()) return QStringLiteral("Lyrics: Instrumental / No timed lyrics");
  QStringList active, all;
  for (const TimedLyricWord& w : words) {
    all << w.word;
    if (w.startS - 0.5 <= p && p <= w.endS + 2.5) active << w.word;
  }
  return QStringLiteral("Lyrics: ") + (active.isEmpty() ? all : active).join(QLatin1Char(' '));
}

// ---- StageRibbonKey ----

StageRibbonKey::StageRibbonKey(const QString& label, double height, bool dot, QWidget* parent)
    : QAbstractButton(parent), height_(height), dot_(dot) {
  setText(label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
}

// Gives the key three states: no value is a plain push button, while true and false make it a
// checkable toggle. The early return matters because rebuildRibbon() calls this on every transport
// tick of the first deck, mostly with an unchanged value.
void StageRibbonKey::setActive(std::optional<bool> active) {
  if (active == active_) return;
  active_ = active;
  setCheckable(active.has_value());
  setChecked(active.value_or(false));
  update();
}

void StageRibbonKey::setLabel(const QString& label) {
  if (label == text()) return;
  setText(label);
  setAccessibleName(label);
  // The width depends on the text, so the layout has to ask for sizeHint() again; a repaint alone
  // would leave the new label in the old width.
  updateGeometry();
}

QSize StageRibbonKey::sizeHint() const {
  const design::KavrelDesignData d = design::KavrelDesign::of(this);
  const double textWidth = QFontMetricsF(stageRibbonText(d, d.p().ink).font()).horizontalAdvance(text());
  // The dot takes 11 px, 6 for the circle and 5 for the gap. The test on active_ asks whether a
  // state exists, not whether it is on, so a key keeps its width when toggled. A 40 px label with
  // a dot gives 11 + 40 + 14 = 65 px; a 10 px label without one gives 24 and is raised to the
  // minimum of 32.
  const double content = (dot_ && active_ ? 11 : 0) + textWidth;
  return {static_cast<int>(std::ceil(std::max(32.0, content + 14))), static_cast<int>(height_)};
}

void StageRibbonKey::paintEvent(QPaintEvent*) {
  const design::KavrelDesignData d = design::KavrelDesign::of(this);
  // The look follows active_, the value last handed in from the controller, and not the checked
  // state kept by the button itself.
  const bool on = active_.value_or(false);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, width(), height());
  // Keys without a dot show "on" as a filled plate; keys with a dot show it through the dot's
  // colour instead.
  if (on && !dot_) {
    p.setPen(Qt::NoPen);
    p.setBrush(design::tokenColor(d.p().platePressed));
    p.drawRoundedRect(box, 4, 4);
  }
  // Laid over the active plate with a 12 % ink tint, so a press remains visible on a key that is
  // already on.
  if (isDown()) {
    QColor ink = design::tokenColor(d.p().ink);
    ink.setAlphaF(0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(box, 4, 4);
  }
  const design::KTextStyle text = stageRibbonText(d, on ? d.p().ink : d.p().inkDim);
  const QFontMetricsF metrics(text.font());
  const double textWidth = metrics.horizontalAdvance(this->text());
  const bool showDot = dot_ && active_.has_value();
  // Centres dot and label as one group, using the same 11 px as sizeHint().
  double x = (width() - ((showDot ? 11 : 0) + textWidth)) / 2;
  if (showDot) {
    p.setPen(Qt::NoPen);
    p.setBrush(design::tokenColor(on ? d.p().accent : d.p().edge));
    p.drawEllipse(QRectF(x, height() / 2.0 - 3, 6, 6));
    x += 11;
  }
  p.setFont(text.font());
  p.setPen(text.color);
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, this->text());
  if (hasFocus()) {
    p.setPen(QPen(design::tokenColor(d.p().accent), 1));
    p.setBrush(Qt::NoBrush);
    // The half pixel inset puts the 1 px outline inside the widget; on the bare edge half of the
    // stroke would be cut off.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

// ---- StageLane ----

class StageLane::Overlay : public QWidget {
 public:
  // Transparent layer above a lane's waveform that draws the markers and the deck plate. It stays
  // separate from the waveform widget so that either can repaint on its own schedule.
  Overlay(StageLane* lane) : QWidget(lane), lane_(lane) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  // Builds a new painter from the current controller state and asks for a repaint if something
  // visible differs. It runs on telemetry, so the comparison is what keeps unchanged frames from
  // being drawn again.
  void refresh() {
    KavrelController& c = lane_->controller_;
    const KavrelDeckState& deck = c.deck(lane_->deck_);
    // Stays empty while the deck has no track or its waveform data is not ready; paintEvent() then
    // draws the plate alone.
    std::optional<LaneOverlayPainter> next;
    if (deck.track) {
      const DeckWaveformRecord r = lane_->waveform_->builder().read();
      if (r.state.kind == WaveformState::Kind::ready && r.state.data)
        next.emplace(LaneOverlayInputs::from(c, deck, *deck.track, stageViewFor(c, r)));
    }
    const auto plate = lane_->plateText();
    // The order of the tests matters: if just one of the two painters exists, the first test is
    // already true and *painter_ is not read. When shouldRepaint() runs, both are known to hold a
    // value.
    const bool repaint = next.has_value() != painter_.has_value() || (next && next->shouldRepaint(*painter_)) ||
                         plate != plate_;
    // Stored even when no repaint is requested, so a paint that Qt triggers by itself, such as
    // after a resize, uses the latest inputs.
    painter_ = std::move(next);
    plate_ = plate;
    if (repaint) update();
  }
  const std::optional<LaneOverlayPainter>& painter() const { return painter_; }
  // Counts paint events that really ran, not update() calls, which Qt may merge into one paint.
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter p(this);
    if (painter_) painter_->paint(p, size());
    const design::KavrelDesignData d = design::KavrelDesign::of(this);
    const design::KTextStyle deckText = stageRibbonText(d, d.p().inkDim);
    const design::KTextStyle title = stagePlateTitleText(d);
    const QFontMetricsF deckMetrics(deckText.font()), titleMetrics(title.font());
    const double deckWidth = deckMetrics.horizontalAdvance(plate_.first);
    double titleWidth = 0;
    QString titleShown;
    if (plate_.second) {
      // Room left for the title after 8 px at the right edge, 8 px of plate padding and 8 px
      // between the two texts. At width 400 with a deck label of 36 the title may take 340; the
      // plate is then 36 + 8 + 340 + 8 = 392 wide and starts exactly at x = 0. The lower bound
      // keeps a very narrow lane from passing a negative width.
      const double room = std::max(0.0, width() - 8 - 8 - deckWidth - 8);
      titleShown = titleMetrics.elidedText(*plate_.second, Qt::ElideRight, room);
      titleWidth = titleMetrics.horizontalAdvance(titleShown);
    }
    const double inner = deckWidth + (plate_.second ? 8 + titleWidth : 0);
    const double h = std::max(deckMetrics.height(), plate_.second ? titleMetrics.height() : 0.0);
    // The plate hangs in the top right corner, so its left edge is worked out from its content;
    // the extra 8 is the 4 px of padding on each side.
    const double left = width() - 8 - (inner + 8);
    p.fillRect(QRectF(left, 0, inner + 8, h), design::tokenColor(d.p().background));
    p.setFont(deckText.font());
    p.setPen(deckText.color);
    p.drawText(QRectF(left + 4, 0, deckWidth + 1, h), Qt::AlignLeft | Qt::AlignVCenter, plate_.first);
    if (plate_.second) {
      p.setFont(title.font());
      p.setPen(title.color);
      p.drawText(QRectF(left + 4 + deckWidth + 8, 0, titleWidth + 1, h), Qt::AlignLeft | Qt::AlignVCenter, titleShown);
    }
  }

 private:
  StageLane* lane_;
  std::optional<LaneOverlayPainter> painter_;
  std::pair<QString, std::optional<QString>> plate_;
};

StageLane::StageLane(KavrelController& controller, KavrelDeckId deck, bool compact, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck), compact_(compact) {
  setObjectName(QStringLiteral("waveform_lane_") + deckLetter(deck));
  // Also covers the child widgets, so mouse input falls through to the gesture layer that is the
  // parent of the lane.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  KavrelController* c = &controller;
  // The callbacks look up style and window length when they are called, so a change in the
  // waveform view needs no new lane. They hold a pointer to the controller and a copy of the deck
  // id, not the lane itself.
  waveform_ = new DeckWaveformLane(
      controller, deck, [c](const DeckWaveformRecord& r) { return stageViewFor(*c, r); },
      [c, deck](const DeckWaveformRecord&) -> std::optional<QString> {
        // A deck without a track passes a null pointer, so the check for separated stems is made
        // in that case too. The message applies to the stem style; returning nullopt means there
        // is none.
        const auto& track = c->deck(deck).track;
        if (c->waveformView().style() == KavrelWaveformStyle::stem &&
            !waveformViewsOf(*c).hasSeparatedStemsOnDisk(track ? &*track : nullptr))
          return QStringLiteral("Stems not separated for this track");
        return std::nullopt;
      },
      this);
  // Created after the waveform and left out of the layout: siblings stack in creation order, so it
  // lies on top, and resizeEvent() has to size it by hand.
  overlay_ = new Overlay(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(waveform_);
  overlay_->setGeometry(rect());  // then in resizeEvent
  // The waveform refreshes itself on its builder's changes. Deck telemetry refreshes it as well:
  // the deck fields that telemetry writes into the controller (such as isLoaded) change silently.
  connect(&waveform_->builder(), &DeckWaveformBuilder::changed, this, &StageLane::refreshOverlay);
  connect(&controller.telemetryHub().deck(deckIndex(deck)), &ValueNotifierBase::changed, this, &StageLane::refresh);
  // The first fill cannot wait for a signal, since the deck may be idle and its waveform already
  // built.
  refreshOverlay();
}

const std::optional<LaneOverlayPainter>& StageLane::overlayPainter() const { return overlay_->painter(); }
int StageLane::overlayPaints() const { return overlay_->paints; }

std::pair<QString, std::optional<QString>> StageLane::plateText() const {
  const KavrelDeckState& d = controller_.deck(deck_);
  std::optional<QString> title;
  // The tempo shown is the one being played: a 128 bpm track at ratio 1.02 reads 130.56. In
  // compact mode, or without a track, the plate holds just the deck letter.
  if (d.track && !compact_)
    title = d.track->title + QStringLiteral(" · ") + QString::number(d.track->bpm * d.tempoRatio, 'f', 2);
  return {QStringLiteral("Deck ") + deckLetter(deck_), title};
}

void StageLane::resizeEvent(QResizeEvent* event) {
  overlay_->setGeometry(rect());
  overlay_->raise();
  QWidget::resizeEvent(event);
}

void StageLane::setCompact(bool compact) {
  compact_ = compact;
  refresh();
}

void StageLane::refreshOverlay() { overlay_->refresh(); }

// Updates both layers, for changes that can affect either one, such as a new style, zoom or track.
// A change in the builder alone goes through refreshOverlay() instead.
void StageLane::refresh() {
  overlay_->refresh();
  waveform_->refresh();
}

// ---- WaveformGestureLayer ----

class WaveformGestureLayer::HoverOverlay : public QWidget {
 public:
  explicit HoverOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The pill is an empty child that carries the geometry and an object name for the deck; its
    // box, dot and text are painted by the overlay in paintEvent().
    pill_ = new QWidget(this);
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_->hide();
  }
  // Takes the place of QWidget::show() for this class and does not change the widget's own
  // visibility. The overlay needs its final size before the call, because the line and the pill
  // are clamped against width() and height().
  void show(double x, double y, KavrelDeckId deck, const QString& text, QRgb colour) {
    lineX_ = std::clamp(x, 0.0, std::max(0.0, width() - 1.0));
    colour_ = colour;
    text_ = text;
    pill_->setObjectName(QStringLiteral("stage_hover_section_pill_") + deckLetter(deck));
    const QFont font = pillFont();
    const QFontMetricsF m(font);
    // Left padding 7, dot 6, gap 5, then the text and 7 on the right. The first three add up to
    // the 18 px offset at which paintEvent() starts the text.
    const int pw = static_cast<int>(std::ceil(7 + 6 + 5 + m.horizontalAdvance(text) + 7));
    const int ph = static_cast<int>(std::ceil(m.height() + 6));
    // The pill sits 10 px right of the pointer and stops 156 px before the right edge. The inner
    // max keeps the upper bound from falling below the lower one, which std::clamp requires: at
    // width 120 the bounds are 6 and 6.
    const double left = std::clamp(x + 10, 6.0, std::max(width() - 156.0, 6.0));
    const double top = std::clamp(y - 26, 4.0, std::max(height() - 26.0, 4.0));
    pill_->setGeometry(static_cast<int>(left), static_cast<int>(top), pw, ph);
    pill_->show();
    visible_ = true;
    update();
  }
  // The old text stays in text_, so a reader has to check shown() first, as hoverText() does.
  void hideAll() {
    if (!visible_) return;
    visible_ = false;
    pill_->hide();
    update();
  }
  const QString& text() const { return text_; }
  bool shown() const { return visible_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!visible_) return;
    QPainter p(this);
    QColor line = QColor::fromRgba(colour_);
    line.setAlphaF(0.65f);
    p.fillRect(QRectF(lineX_, 0, 1, height()), line);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(pill_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = QColor::fromRgba(colour_);
    border.setAlphaF(0.85f);
    p.setPen(QPen(border, 1));
    p.setBrush(QColor::fromRgba(0xEB0B1018));
    p.drawRoundedRect(box, 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colour_));
    p.drawEllipse(QRectF(box.left() + 7, box.center().y() - 3, 6, 6));
    p.setFont(pillFont());
    p.setPen(QColor::fromRgba(0xFFF1F5F9));
    p.drawText(QRectF(box.left() + 18, box.top(), box.width() - 18, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  static QFont pillFont() { return theme::KavrelTheme::monoReadout(Qt::white, 9.4, 800).font(); }
  QWidget* pill_;
  double lineX_ = 0;
  QRgb colour_ = 0xFF60A5FA;
  QString text_;
  bool visible_ = false;
};

WaveformGestureLayer::WaveformGestureLayer(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("waveform_gesture_layer"));
  // Without tracking, Qt sends move events just while a button is held, and the hover pill would
  // not follow a free pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  hover_ = new HoverOverlay(this);
}

void WaveformGestureLayer::resizeEvent(QResizeEvent* event) {
  hover_->setGeometry(rect());
  hover_->raise();
  QWidget::resizeEvent(event);
}

// Splits the height into equal bands, one per deck, ignoring the 1 px dividers. With three decks
// and a height of 300, y = 150 gives floor(1.5) = 1, the second deck. Positions on or beyond an
// edge are clamped to the nearest deck: y = 300 computes 3 and becomes 2.
std::optional<KavrelDeckId> WaveformGestureLayer::deckAt(double y) const {
  if (decks_.empty()) return std::nullopt;
  // At least 1, so a layer that has no height yet does not divide by zero.
  const double h = std::max(1, height());
  const int n = static_cast<int>(decks_.size());
  const int i = std::clamp(static_cast<int>(std::floor(y / h * n)), 0, n - 1);
  return decks_[static_cast<std::size_t>(i)];
}

double WaveformGestureLayer::touchDistance() const {
  if (pointers_.size() < 2) return 0;
  const QPointF d = pointers_[0].second - pointers_[1].second;
  return std::hypot(d.x(), d.y());
}

// Tracks a pointer under its id; a repeated press of a known id just moves it, so a finger cannot
// be counted twice. Exactly two pointers start a pinch. A third one stops it, but zooming_ stays
// set, so no seek starts while those fingers are still down.
void WaveformGestureLayer::pointerDown(int id, QPointF p) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [id](const auto& e) { return e.first == id; });
  if (it == pointers_.end())
    pointers_.emplace_back(id, p);
  else
    it->second = p;
  if (pointers_.size() == 2) {
    zooming_ = true;
    // The lower bound of 1 px keeps the later ratio finite when both fingers report the same
    // point.
    pinchDistance_ = std::max(touchDistance(), 1.0);
  } else {
    pinchDistance_.reset();
  }
}

void WaveformGestureLayer::pointerMove(int id, QPointF p) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [id](const auto& e) { return e.first == id; });
  if (it == pointers_.end()) return;
  it->second = p;
  if (pinchDistance_ && pointers_.size() == 2) {
    const double d = std::max(touchDistance(), 1.0);
    // Works in small steps from the previous distance. Moving the fingers from 100 to 200 px apart
    // multiplies the window by 0.5, so less time fills the same width and the view zooms in.
    controller_.waveformView().multiplySeconds(*pinchDistance_ / d);
    pinchDistance_ = d;
  }
}

void WaveformGestureLayer::pointerUp(int id) {
  pointers_.erase(std::remove_if(pointers_.begin(), pointers_.end(), [id](const auto& e) { return e.first == id; }),
                  pointers_.end());
  // Lifting any finger ends the pinch, and it resumes on a new press that makes two pointers
  // again. zooming_ lasts until the last finger is up, so the finger left over from a pinch cannot
  // seek the deck by accident.
  pinchDistance_.reset();
  if (pointers_.empty()) zooming_ = false;
}

// Fixes the deck and its playhead at the moment of the press. The drag stays with that deck even
// if the pointer later crosses into another lane.
void WaveformGestureLayer::dragStart(QPointF p) {
  dragDeck_ = deckAt(p.y());
  scrubbing_ = false;
  dragOrigin_ = p;
  dragStartSeconds_ =
      dragDeck_ ? playheadSecondsOf(controller_.telemetryHub().transport(deckIndex(*dragDeck_)).value()) : 0;
}

void WaveformGestureLayer::dragUpdate(QPointF q) {
  const double w = width();
  if (!dragDeck_ || zooming_ || !(w > 0)) return;
  if (!(controller_.deck(*dragDeck_).durationS > 0)) return;
  // Measured from the press, not from the last event, so the target does not drift while the seeks
  // themselves move the playhead.
  const QPointF delta = q - dragOrigin_;
  // A drag becomes a scrub after at least 4 px sideways, and more sideways than up or down. Once
  // set it holds until the next dragStart(), so later vertical movement does not interrupt it.
  if (!scrubbing_ && std::abs(delta.x()) >= 4 && std::abs(delta.x()) > std::abs(delta.y())) scrubbing_ = true;
  // The track follows the pointer: dragging right goes back in time. On an 800 px wide layer with
  // a 16 s window, 100 px to the right seeks to the start position minus 2 s.
  if (scrubbing_)
    controller_.seekDeck(*dragDeck_, dragStartSeconds_ - delta.x() / w * controller_.waveformView().seconds());
}

// Takes the total scale since the gesture began and applies the part not yet used. Changes under 2
// % are ignored until zooming starts, so resting fingers do not alter the view. Going to 1.05 and
// then 1.10 multiplies by 1 / 1.05 and 1.05 / 1.10, which together make 1 / 1.10.
void WaveformGestureLayer::trackpadUpdate(double scale) {
  if (!(scale > 0)) return;
  if (!zooming_ && std::abs(scale - 1) < 0.02) return;
  zooming_ = true;
  controller_.waveformView().multiplySeconds(lastScale_ / scale);
  lastScale_ = scale;
}

void WaveformGestureLayer::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pointerDown(0, event->position());
  dragPointer_ = 0;
  dragStart(event->position());
  event->accept();
}

void WaveformGestureLayer::mouseMoveEvent(QMouseEvent* event) {
  // The drag is handled before the hover, so the pill is worked out after the seek has been
  // requested.
  if (event->buttons() & Qt::LeftButton) {
    pointerMove(0, event->position());
    if (dragPointer_ == 0) dragUpdate(event->position());
  }
  onHover(event->position());
  event->accept();
}

void WaveformGestureLayer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pointerUp(0);
  dragDeck_.reset();
  dragPointer_.reset();
  event->accept();
}

void WaveformGestureLayer::wheelEvent(QWheelEvent* event) {
  // Scrolling down is a positive delta here: it widens the window.
  const double dy = !event->pixelDelta().isNull() ? -event->pixelDelta().y() : -event->angleDelta().y();
  if (dy != 0) {
    // The exponential makes equal steps cancel out: a wheel notch of 120 down multiplies the
    // window by about 1.35, and one up by about 0.74. The factor can never reach zero or turn
    // negative.
    controller_.waveformView().multiplySeconds(std::exp(dy / 400.0));
    event->accept();  // no scrollable around the stage scrolls too
    return;
  }
  // Purely horizontal scrolling is passed on, so a parent can still use it.
  event->ignore();
}

bool WaveformGestureLayer::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* touch = static_cast<QTouchEvent*>(e);
      for (const QEventPoint& point : touch->points()) {
        const int id = point.id() + 1;  // 0 is the mouse
        const QPointF pos = point.position();
        if (e->type() == QEvent::TouchCancel || point.state() == QEventPoint::Released) {
          pointerUp(id);
          // Only the finger that began the drag can end it; another finger lifting leaves the deck
          // of the drag in place.
          if (dragPointer_ == id) {
            dragDeck_.reset();
            dragPointer_.reset();
          }
        } else if (point.state() == QEventPoint::Pressed) {
          // Read before pointerDown() adds the point, since afterwards the list is never empty.
          // Just the first finger on an otherwise untouched layer starts a drag.
          const bool first = pointers_.empty();
          pointerDown(id, pos);
          if (first) {
            dragPointer_ = id;
            dragStart(pos);
          }
        } else if (point.state() == QEventPoint::Updated) {
          pointerMove(id, pos);
          if (dragPointer_ == id) dragUpdate(pos);
        }
      }
      // Accepting TouchBegin is what makes Qt deliver the rest of the sequence here; an unaccepted
      // touch may be turned into mouse events instead.
      e->accept();
      return true;
    }
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(e);
      if (g->gestureType() == Qt::BeginNativeGesture) {
        lastScale_ = 1;
        nativeScale_ = 1;
      } else if (g->gestureType() == Qt::ZoomNativeGesture) {
        // Each zoom event reports a relative change, so they are multiplied up: two events of 0.1
        // give 1.1 * 1.1 = 1.21, the running total that trackpadUpdate() expects.
        nativeScale_ *= 1 + g->value();
        trackpadUpdate(nativeScale_);
      } else if (g->gestureType() == Qt::EndNativeGesture) {
        // A trackpad pinch adds no pointers, so pointerUp() would not clear this flag; left set,
        // it would block the next mouse drag.
        zooming_ = false;
      }
      e->accept();
      return true;
    }
    default:
      return QWidget::event(e);
  }
}

void WaveformGestureLayer::leaveEvent(QEvent*) { clearHover(); }

void WaveformGestureLayer::onHover(QPointF p) {
  if (decks_.empty() || height() <= 0) {
    clearHover();
    return;
  }
  hoverPosition_ = p;
  hoverDeck_ = deckAt(p.y());
  refreshHover();
}

void WaveformGestureLayer::clearHover() {
  if (!hoverPosition_ && !hoverDeck_) return;
  hoverPosition_.reset();
  hoverDeck_.reset();
  hover_->hideAll();
}

std::optional<QString> WaveformGestureLayer::hoverText() const {
  if (!hover_->shown()) return std::nullopt;
  return hover_->text();
}

// Works from the stored pointer position and the current playhead, so it needs no new mouse event.
// If there is no position, no track or no known duration, it hides the pill but keeps the position
// for a later call.
void WaveformGestureLayer::refreshHover() {
  const double w = width(), h = height();
  if (!hoverPosition_ || !hoverDeck_ || !(w > 0)) {
    hover_->hideAll();
    return;
  }
  const KavrelDeckState& deck = controller_.deck(*hoverDeck_);
  if (!deck.track || !(deck.durationS > 0)) {
    hover_->hideAll();
    return;
  }
  const double playhead = playheadSecondsOf(controller_.telemetryHub().transport(deckIndex(*hoverDeck_)).value());
  const double span = controller_.waveformView().seconds();
  // The playhead lies in the middle of the layer. With the playhead at 60 s, a 16 s window and the
  // pointer at 600 of 800 px, t = 60 + (0.75 - 0.5) * 16 = 64 s. The clamp covers the blank space
  // before and after a track: a result of -5 becomes 0.
  const double t = std::clamp(playhead + (hoverPosition_->x() / w - 0.5) * span, 0.0, deck.durationS);
  const auto section = resolveTrackSectionAt(waveformViewsOf(controller_).sectionsForDisplay(*deck.track), t);
  // A time outside the known sections still gets a pill, with a neutral name and the default
  // colour.
  const QString name = section ? formatTrackSectionDisplayLabel(section->label) : QStringLiteral("TRACK");
  const QRgb colour = section ? trackSectionAccentColor(section->label) : 0xFF60A5FA;
  const QString text = QStringLiteral("Deck ") + deckLetter(*hoverDeck_) + QStringLiteral(" · ") + name +
                       QStringLiteral(" · ") + waveformClockText(t);
  hover_->setGeometry(rect());
  // Lanes added by rebuild() later than this overlay stack above it, so it is raised again before
  // it is shown.
  hover_->raise();
  hover_->show(hoverPosition_->x(), hoverPosition_->y(), *hoverDeck_, text, colour);
  (void)h;
}

// ---- Ribbon parts that follow the first deck's transport ----

class StackedWaveformStage::LyricLine : public QWidget {
 public:
  // Sizes itself to its text, so a long lyric widens the ribbon row, which scrolls, instead of
  // being cut off.
  explicit LyricLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waveform_lyric_line"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    const design::KavrelDesignData d = design::KavrelDesign::of(this);
    setFixedWidth(static_cast<int>(std::ceil(QFontMetricsF(stageRibbonText(d, d.p().inkDim).font()).horizontalAdvance(text_))) + 1);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const design::KavrelDesignData d = design::KavrelDesign::of(this);
    const design::KTextStyle s = stageRibbonText(d, d.p().inkDim);
    p.setFont(s.font());
    p.setPen(s.color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  QString text_;
};

// Four boxes, each 8 px wide with a 2 px gap, with the current beat in the accent colour.
// setBeat() expects 0 to 3; any other value would light none of them.
class StackedWaveformStage::BeatIndicator : public QWidget {
 public:
  explicit BeatIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waveform_beat_indicator"));
    setFixedWidth(4 * 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setBeat(int box) {
    if (box == box_) return;
    box_ = box;
    update();
  }
  int box() const { return box_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const design::KavrelDesignData d = design::KavrelDesign::of(this);
    const double top = (height() - 4) / 2.0;
    for (int i = 0; i < 4; ++i)
      p.fillRect(QRectF(i * 10, top, 8, 4), design::tokenColor(i == box_ ? d.p().accent : d.p().edge));
  }

 private:
  int box_ = 0;
};

// ---- StackedWaveformStage ----

double StackedWaveformStage::heightFor(double fraction, double a, bool compact, double maxHeight) {
  // Keeps the stage between 14 % and 40 % of the available height a, then between 68 and 108 px in
  // compact mode below 460 px. With a = 400 and a fraction of 0.3, that is 120 and then 108. The
  // maximum is applied last, so it wins even over the lower bounds.
  double h = std::clamp(fraction * a, 0.14 * a, 0.4 * a);
  if (compact && a < 460) h = std::clamp(h, 68.0, 108.0);
  return std::min(h, maxHeight);
}

// The plate puts the deck label beside the title, so the taller of the two styles is the least
// height a lane needs for its text.
double StackedWaveformStage::laneLine(const QWidget* context) {
  const design::KavrelDesignData d = design::KavrelDesign::of(context);
  return std::max(stageRibbonText(d, d.p().ink).lineHeight(), stagePlateTitleText(d).lineHeight());
}

// Adds the n - 1 dividers of 1 px, the ribbon and one text line per lane. The 34 is the full size
// key height of 32 plus 1 px under the keys and 1 px of bottom margin; compact mode needs 5 px
// less.
double StackedWaveformStage::minHeightFor(const QWidget* context, int n) {
  return (n - 1) + 34 + n * laneLine(context);
}

StackedWaveformStage::StackedWaveformStage(KavrelController& controller, double availableHeight, bool compact,
                                           double maxHeight, QWidget* parent)
    : QWidget(parent), controller_(controller), available_(availableHeight), compact_(compact), maxHeight_(maxHeight) {
  setObjectName(QStringLiteral("stacked_waveform_stage"));
  setAccessibleName(QStringLiteral("Stacked Waveform Stage"));
  setAutoFillBackground(false);
  const double k = compact ? 27 : 32;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 1);
  outer->setSpacing(0);

  // The ribbon: one row that scrolls sideways when it is wider than the stage.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("waveform_ribbon"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // One pixel more than the keys, matching the bottom margin of the row's layout, which leaves
  // exactly k for the keys.
  scroll->setFixedHeight(static_cast<int>(k + 1));
  // Filled with the surface of the theme in force, also after a theme toggle.
  auto* row = new design::KFill(&design::KavrelPalette::surface, scroll);
  row->setObjectName(QStringLiteral("waveform_ribbon_row"));
  auto* keys = new QHBoxLayout(row);
  keys->setContentsMargins(6, 0, 6, 1);
  keys->setSpacing(0);
  for (KavrelWaveformStyle style : kStageStyles) {
    auto* key = new StageRibbonKey(waveformStyleLabel(style), k, false, row);
    key->setObjectName(QStringLiteral("waveform_style_") + waveformStyleLabel(style).toLower());
    // The click changes the controller alone. The key gets its new look when the change signal
    // comes back through rebuild() to setActive(), so a change made elsewhere shows up in the same
    // way.
    connect(key, &QAbstractButton::clicked, this, [this, style] { controller_.setWaveformStyle(style); });
    styleKeys_[style] = key;
    keys->addWidget(key);
  }
  keys->addWidget(stageSeparator(row));
  for (KavrelOverlay overlay : kStageOverlays) {
    auto* key = new StageRibbonKey(overlayLabel(overlay), k, true, row);
    key->setObjectName(stageOverlayKeyName(overlay));
    connect(key, &QAbstractButton::clicked, this, [this, overlay] { controller_.toggleOverlay(overlay); });
    overlayKeys_[overlay] = key;
    keys->addWidget(key);
  }
  // A widget and not layout spacing, so that rebuildRibbon() can hide the gap together with the
  // lyric line.
  lyricGap_ = new QWidget(row);
  lyricGap_->setFixedWidth(6);
  keys->addWidget(lyricGap_);
  lyric_ = new LyricLine(row);
  keys->addWidget(lyric_);
  keys->addWidget(stageSeparator(row));
  stemsKey_ = new StageRibbonKey(QStringLiteral("Spread Stems"), k, true, row);
  stemsKey_->setObjectName(QStringLiteral("waveform_stems_btn"));
  connect(stemsKey_, &QAbstractButton::clicked, this, [this] { controller_.toggleSeparateStemsMode(); });
  keys->addWidget(stemsKey_);
  mixLinkKey_ = new StageRibbonKey(QStringLiteral("Mix Link"), k, true, row);
  mixLinkKey_->setObjectName(QStringLiteral("mix_point_link_btn"));
  connect(mixLinkKey_, &QAbstractButton::clicked, this, [this] { controller_.toggleMixPointLink(); });
  keys->addWidget(mixLinkKey_);
  keys->addWidget(stageSeparator(row));
  beat_ = new BeatIndicator(row);
  keys->addWidget(beat_);
  keys->addWidget(stageSeparator(row));
  auto* zoomOut = new StageRibbonKey(QStringLiteral("Zoom -"), k, false, row);
  zoomOut->setObjectName(QStringLiteral("waveform_zoom_out"));
  connect(zoomOut, &QAbstractButton::clicked, this, [this] { controller_.waveformView().zoomOut(); });
  keys->addWidget(zoomOut);
  auto* zoomIn = new StageRibbonKey(QStringLiteral("Zoom +"), k, false, row);
  zoomIn->setObjectName(QStringLiteral("waveform_zoom_in"));
  connect(zoomIn, &QAbstractButton::clicked, this, [this] { controller_.waveformView().zoomIn(); });
  keys->addWidget(zoomIn);
  // Takes up the spare width on a wide stage, so the keys stay packed to the left at their hinted
  // size.
  keys->addStretch(1);
  scroll->setWidget(row);
  outer->addWidget(scroll);

  gestures_ = new WaveformGestureLayer(controller, this);
  column_ = new QVBoxLayout(gestures_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  outer->addWidget(gestures_, 1);

  connect(&controller, &KavrelController::changed, this, &StackedWaveformStage::rebuild);
  connect(&controller.waveformView(), &WaveformViewController::changed, this, &StackedWaveformStage::rebuild);
  // Listens to all four transports and compares with the first visible deck when the signal
  // arrives, so the connections can stay as they are when the deck order changes.
  for (int i = 0; i < 4; ++i)
    connect(&controller.telemetryHub().transport(i), &ValueNotifierBase::changed, this, [this, i] {
      if (!order_.empty() && deckIndex(order_.front()) == i) rebuildRibbon();
    });
  // Has to come last: it uses the keys, the lyric line, the beat boxes, the gesture layer and its
  // column.
  rebuild();
}

void StackedWaveformStage::setAvailableHeight(double availableHeight, double maxHeight) {
  available_ = availableHeight;
  maxHeight_ = maxHeight;
  rebuild();
}

// Returned from top to bottom, as on screen. Each id in order_ has an entry in lanes_ because
// rebuild() updates the two together; at() would throw otherwise.
std::vector<StageLane*> StackedWaveformStage::lanes() const {
  std::vector<StageLane*> out;
  for (KavrelDeckId id : order_) out.push_back(lanes_.at(id));
  return out;
}

StageRibbonKey* StackedWaveformStage::overlayKey(KavrelOverlay overlay) const { return overlayKeys_.at(overlay); }
QString StackedWaveformStage::lyricLine() const { return lyric_->text(); }
bool StackedWaveformStage::lyricLineShown() const { return !lyric_->isHidden(); }
int StackedWaveformStage::beatBox() const { return beat_->box(); }

// Runs on every change of the controller or the waveform view. The layout is touched just when the
// visible decks differ; otherwise this sets the height and refreshes the contents.
void StackedWaveformStage::rebuild() {
  setFixedHeight(static_cast<int>(std::round(
      heightFor(controller_.state().waveformHeightFraction, available_, compact_, maxHeight_))));
  const std::vector<KavrelDeckId> order = controller_.visibleDecks();
  if (order != order_) {
    // Lanes keep their identity by deck: switching modes adds or removes lanes around A and B.
    for (QWidget* divider : dividers_) delete divider;
    dividers_.clear();
    while (column_->count() > 0) delete column_->takeAt(0);  // the items only; lanes stay
    for (auto it = lanes_.begin(); it != lanes_.end();) {
      if (std::find(order.begin(), order.end(), it->first) == order.end()) {
        // Removing its layout item does not destroy a lane, so one whose deck is no longer visible
        // is deleted here, before its map entry is erased.
        delete it->second;
        it = lanes_.erase(it);
      } else {
        ++it;
      }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) {
        auto* divider = new design::KFill(&design::KavrelPalette::outline, gestures_);
        divider->setObjectName(QStringLiteral("waveform_lane_divider"));
        divider->setFixedHeight(1);
        divider->setAttribute(Qt::WA_TransparentForMouseEvents);
        dividers_.push_back(divider);
        column_->addWidget(divider);
      }
      auto found = lanes_.find(order[i]);
      // A lane that stays visible is put back as it is, along with its waveform builder; a new one
      // is created just for a deck that had none. Going from decks A and B to four decks creates
      // two lanes.
      if (found == lanes_.end()) found = lanes_.emplace(order[i], new StageLane(controller_, order[i], compact_, gestures_)).first;
      column_->addWidget(found->second, 1);
      // A child created after its parent is on screen starts hidden, so a lane added later needs
      // this call.
      found->second->show();
    }
    order_ = order;
    // The gesture layer gets the same order as the column, so that deckAt() finds the deck whose
    // lane is under the pointer.
    gestures_->setDecks(order_);
  }
  for (auto& [id, lane] : lanes_) lane->refresh();
  rebuildRibbon();
}

// Copies controller state into the keys, the lyric line and the beat boxes. It is called for each
// transport change of the first deck and relies on the setters below to return early when nothing
// changed.
void StackedWaveformStage::rebuildRibbon() {
  const KavrelControllerState& s = controller_.state();
  for (auto& [style, key] : styleKeys_) key->setActive(controller_.waveformView().style() == style);
  for (auto& [overlay, key] : overlayKeys_) key->setActive(s.overlays.count(overlay) > 0);
  stemsKey_->setLabel(s.separateStemsMode ? QStringLiteral("Stems Expanded") : QStringLiteral("Spread Stems"));
  stemsKey_->setActive(s.separateStemsMode);
  mixLinkKey_->setLabel(s.mixPointLinkArmed ? QStringLiteral("MPL ARMED") : QStringLiteral("Mix Link"));
  mixLinkKey_->setActive(s.mixPointLinkArmed);
  const bool lyrics = s.overlays.count(KavrelOverlay::lyrics) > 0;
  lyric_->setVisible(lyrics);
  lyricGap_->setVisible(lyrics);
  // With no deck visible there is no position to follow; the keys above are up to date by then,
  // while the lyric text and beat keep their last values.
  if (order_.empty()) return;
  const KavrelDeckState& first = controller_.deck(order_.front());
  if (lyrics) {
    const std::vector<TimedLyricWord> words =
        first.track ? waveformViewsOf(controller_).lyricWordsFor(*first.track) : std::vector<TimedLyricWord>{};
    lyric_->setText(activeLyricText(words, first.positionS, first.track.has_value()));
  }
  // Counts whole beats since the start and keeps the remainder by 4. At 120 bpm and ratio 1,
  // position 10.5 s gives 21 beats and lights box 1. The mask also keeps negative positions within
  // 0 to 3: -1 gives 3.
  const double beat = std::floor(first.positionS * first.bpm * first.tempoRatio / 60.0);
  // Converting an infinite or NaN double to an integer is undefined, so such a value falls back to
  // the first box.
  beat_->setBeat(std::isfinite(beat) ? static_cast<int>(static_cast<long long>(beat) & 3) : 0);
}

// ---- WaveformSplitHandle ----

WaveformSplitHandle::WaveformSplitHandle(KavrelController& controller, double availableHeight, double maxStageHeight,
                                         double height, QWidget* parent)
    : QWidget(parent), controller_(controller), available_(availableHeight), maxStage_(maxStageHeight) {
  setObjectName(QStringLiteral("waveform_split_handle"));
  setFixedHeight(static_cast<int>(std::round(height)));
  setCursor(Qt::SizeVerCursor);
  // The colours depend on the daylight setting in the controller state, so a theme change has to
  // repaint the handle. qOverload picks the update() without arguments among its overloads.
  connect(&controller, &KavrelController::changed, this, qOverload<>(&QWidget::update));
}

void WaveformSplitHandle::setLimits(double availableHeight, double maxStageHeight) {
  available_ = availableHeight;
  maxStage_ = maxStageHeight;
}

// At most 3 px high and 1 px less than the handle. A handle 1 px high gives 0, and paintEvent()
// then leaves the grip out.
QSizeF WaveformSplitHandle::gripSize() const { return {56, std::min(height() - 1.0, 3.0)}; }

// The stored fraction can ask for more height than the stage may show. That excess is taken off
// first, so an upward drag acts at once instead of crossing a dead zone. With 0.4 * 700 = 280
// against a limit of 250 the excess is 30: moving up by 5 sends -35, and moving down by 5 sends
// -30, which stops at the limit.
void WaveformSplitHandle::dragBy(double dy) {
  const double excess = controller_.state().waveformHeightFraction * available_ - maxStage_;
  const double delta = excess > 0 ? std::min(dy, 0.0) - excess : dy;
  controller_.adjustWaveformSplitByDelta(delta, available_);
}

void WaveformSplitHandle::mousePressEvent(QMouseEvent* event) {
  // Global coordinates, because the handle itself moves as the stage is resized; a position
  // relative to the widget would shift with it and make the drag jitter.
  lastY_ = event->globalPosition().y();
  event->accept();
}

void WaveformSplitHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const double y = event->globalPosition().y();
  const double dy = y - lastY_;
  // Stored for each event, so the next one reports just the movement since then; dragBy() expects
  // steps, not the distance from the press.
  lastY_ = y;
  if (dy != 0) dragBy(dy);
  event->accept();
}

void WaveformSplitHandle::paintEvent(QPaintEvent*) {
  const bool daylight = controller_.state().daylightTheme;
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(daylight ? 0xFFFAF9F6 : 0xFF0A0D13));
  // The bottom pixel row is a dividing line, which is why gripSize() leaves one pixel of the
  // height free.
  p.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(daylight ? 0xFFD9D8D5 : 0xFF2E333B));
  const QSizeF grip = gripSize();
  if (grip.height() > 0) {
    QColor c = QColor::fromRgba(daylight ? 0xFF8E939A : 0xFF6B717B);
    c.setAlphaF(0.75f);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF((width() - grip.width()) / 2, (height() - grip.height()) / 2, grip.width(), grip.height()), 2, 2);
  }
}

}  // namespace kavrel::app
