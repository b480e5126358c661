/*
 * Builds one deck's column of bands inside a scroll area and keeps it in step with the controller.
 * The constructor creates the bands and connects the controller, the AI mask and the services to
 * rebuild(), which reads a new DeckStripContext, hands it to the bands and then stacks them by
 * their preferred heights. The shared state is ctx_: labels, FX key faces, border and layout read
 * it, so it is refreshed before anything else. Waveform changes take a shorter path through
 * refreshOverview(), and a resize runs a full rebuild only when the new height changes the
 * metrics.
 */
#include "widgets/deck/deck_strip.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "widgets/deck/deck_header.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/deck/deck_performance_pads.h"
#include "widgets/deck/deck_transport.h"
#include "widgets/waveform/waveform_lane.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/waveform/waveform_overview.h"

namespace kavrel::widgets {

namespace {

// A function, not a constant, because font metrics need a running application. layoutBands() uses
// it for the row and for its keys, so both keep the same height.
double fxRowHeight() { return QFontMetricsF(deckSansFont(8.5, 700)).height() + 6; }
constexpr double kStemBayHeight = 38;
// The AI actions lane takes its compact form below this available height.
constexpr double kAiLaneCompactBelow = 324;

// The FX row: the caption at the left and the slot keys, laid out by the strip.
class DeckFxRow : public QWidget {
 public:
  explicit DeckFxRow(QWidget* parent) : QWidget(parent) {}
  // The bold accent look follows from the text itself, so the literal here must stay equal to the
  // one fxCaption() returns.
  void setLook(const QString& text, const DeckColours& c) {
    if (text == caption && c == colours) return;
    caption = text;
    ai = caption == QLatin1String("AI FX");
    colours = c;
    update();
  }
  QString caption;
  bool ai = false;
  DeckColours colours;
  // Measured on the longer caption at its heavier weight whatever is shown, so the keys beside it
  // do not shift when the caption changes between FX and AI FX.
  double captionWidth() const {
    return QFontMetricsF(deckMonoFont(8.5, 800)).horizontalAdvance(QStringLiteral("AI FX")) + 1;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(deckMonoFont(8.5, ai ? 800 : 600));
    p.setPen(ai ? colours.accent : colours.inkDim);
    p.drawText(QRectF(0, 0, captionWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter, caption);
  }
};

}  // namespace

// ---- OverviewCueOverlay ----

OverviewCueOverlay::OverviewCueOverlay(QWidget* parent) : QWidget(parent) {
  // The overlay lies on top of the overview, so without this it would swallow the clicks that seek
  // the deck.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

bool OverviewCueOverlay::setCues(std::vector<double> cues, double durationS, bool daylight) {
  if (cues == cues_ && durationS == duration_ && daylight == daylight_) return false;
  cues_ = std::move(cues);
  duration_ = durationS;
  daylight_ = daylight;
  update();
  return true;
}

// Maps cue times to pixels: with a duration of 120 s and a width of 400, a cue at 30 s gives x =
// 100 and one at 150 s is held at 400. A cue that is not finite lands at 0, so the result still
// has one entry per cue and the colour order is kept.
std::vector<double> OverviewCueOverlay::lineXs(const std::vector<double>& cues, double durationS, double width) {
  std::vector<double> xs;
  // Written as a negation so that a NaN duration is turned away together with zero and negative
  // ones.
  if (!(durationS > 0)) return xs;
  for (double c : cues) xs.push_back(std::clamp(std::isfinite(c) ? c / durationS : 0.0, 0.0, 1.0) * width);
  return xs;
}

void OverviewCueOverlay::paintEvent(QPaintEvent*) {
  ++paints_;
  const std::vector<double> xs = lineXs(cues_, duration_, width());
  if (xs.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const DeckColours c = DeckColours::of(0, daylight_);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    p.setPen(QPen(withOpacity(c.stem(static_cast<int>(i % 6)), 0.78), 1.2));
    p.drawLine(QPointF(xs[i], 0), QPointF(xs[i], height()));
  }
}

// ---- DeckStrip ----

DeckStrip::DeckStrip(app::KavrelController& controller, KavrelDeckId deck, bool fourDeck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck), fourDeck_(fourDeck) {
  const QString letter = app::deckLetter(deck);
  setObjectName(QStringLiteral("deck_strip_") + letter);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("deck_strip_scroll_") + letter);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // layoutBands() sizes the content itself; a resizable scroll area would override that size.
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  // Created without a parent because setWidget() below takes ownership of it.
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  scroll_->setWidget(content_);

  header_ = new DeckStripHeader(controller_, deck_, content_);
  // The overview and the cue overlay share this parent, so giving both the same geometry lines the
  // cue marks up with the waveform. The overlay is created second and therefore stacks on top.
  auto* band = new QWidget(content_);
  band->setObjectName(QStringLiteral("deck_overview_band_") + letter);
  overview_ = new app::WaveformOverview(band);
  overview_->setObjectName(QStringLiteral("deck_overview_stripe_") + letter);
  overview_->setOnSeek([this](double s) { controller_.seekDeck(deck_, s); });
  cueOverlay_ = new OverviewCueOverlay(band);
  cueOverlay_->setObjectName(QStringLiteral("deck_overview_cues_") + letter);
  builder_ = new app::DeckWaveformBuilder(controller_, deck_, this);
  connect(builder_, &app::DeckWaveformBuilder::changed, this, &DeckStrip::refreshOverview);
  builder_->setListening(true);
  aiLane_ = new AiActionsLane(controller_, deck_, true, content_);
  transport_ = new DeckTransportBlock(controller_, deck_, content_);
  auto* fx = new DeckFxRow(content_);
  fx->setObjectName(QStringLiteral("deck_fx_row_") + letter);
  // Kept as a plain QWidget since DeckFxRow is local to this source file; rebuild() and
  // layoutBands() cast it back.
  fxRow_ = fx;
  for (int i = 0; i < 3; ++i) {
    auto* key = new DeckKey(fxRow_);
    key->setObjectName(QStringLiteral("deck_fx_btn_%1_%2").arg(letter).arg(i));
    key->setTap([this, i] { controller_.toggleFxSlot(deck_, i); });
    key->setFace([this, i](const design::PressVisual&) {
      const app::KavrelFxSlot& slot = ctx_.state->fx[static_cast<std::size_t>(i)];
      // Shifting by the slot gives 1, 2 and 4, the values of kAiFx0 to kAiFx2, so slots and mask
      // bits must keep the same order.
      const bool held = ctx_.aiBit(1 << i);
      return deckMicroKeyFace(fxLabel(i), slot.enabled, held ? ctx_.colours.accent : ctx_.colours.green, ctx_.daylight,
                              true);
    });
    fxKeys_[static_cast<std::size_t>(i)] = key;
  }
  // Stays null in the four-deck form, which is why later uses test the pointer.
  if (!fourDeck_) stemBay_ = new DeckQuickStemBay(controller_, deck_, content_);
  pads_ = new DeckPerformancePads(controller_, deck_, content_);

  // Rebuild sources: the controller, the AI mask, and the services.
  connect(&controller_, &app::KavrelController::changed, this, &DeckStrip::rebuild);
  // Without a director, or with one that offers no object to listen to, this stays empty and the
  // mask is selected over no sources.
  std::vector<app::Listenable> holds;
  if (app::DirectorPort* director = controller_.aiActionDirector()) {
    const app::Listenable h = director->holdChanges();
    if (h.object) holds.push_back(h);
  }
  mask_ = app::select(holds, [this] { return deckAiHighlightMask(controller_, deck_); });
  connect(mask_.get(), &app::SelectedValueBase::changed, this, &DeckStrip::rebuild);
  const app::Listenable services = deckServicesOf(controller_).changes();
  // The signal is known only as a QMetaMethod, and that overload of connect() wants the slot in
  // the same form. It is looked up by its text, so rebuild() must remain a slot with exactly this
  // signature.
  connect(services.object, services.signal, this, metaObject()->method(metaObject()->indexOfSlot("rebuild()")));
  // The first rebuild comes last because it uses every band and the mask created above.
  rebuild();
}

// The builder is a child of the strip and is deleted after this body has run, so it can still be
// told to stop here.
DeckStrip::~DeckStrip() { builder_->setListening(false); }

int DeckStrip::aiHighlightMask() const { return mask_->value(); }

// The stems bit does not count: a mask of 8 still gives FX, while 2 or 10 gives AI FX.
QString DeckStrip::fxCaption() const {
  return (ctx_.aiMask & (kAiFx0 | kAiFx1 | kAiFx2)) ? QStringLiteral("AI FX") : QStringLiteral("FX");
}

// The slot must be 0 to 2; the index is not checked.
DeckKey* DeckStrip::fxKey(int slot) const { return fxKeys_[static_cast<std::size_t>(slot)]; }

QString DeckStrip::fxLabel(int slot) const {
  const app::KavrelFxSlot& s = ctx_.state->fx[static_cast<std::size_t>(slot)];
  QString label = app::fxTypeLabel(s.type);
  // While the AI holds the slot the mix is added, so a wetDry of 0.5 appends " 50%". The bound on
  // the slot matters because 1 << 3 equals kAiStems, which would be taken for a fourth FX slot.
  if (slot < 3 && ctx_.aiBit(1 << slot)) label += QStringLiteral(" %1%").arg(std::lround(s.wetDry * 100));
  return label;
}

// isVisible() also depends on the ancestors, so this is false while the strip itself is hidden.
bool DeckStrip::stemBayShown() const { return stemBay_ && stemBay_->isVisible(); }

QColor DeckStrip::borderColour() const {
  return ctx_.state && ctx_.state->isPlaying ? withOpacity(ctx_.colours.deck, 0.78) : ctx_.colours.outline;
}

double DeckStrip::borderWidth() const { return ctx_.state && ctx_.state->isPlaying ? 1.3 : 1.0; }

QSize DeckStrip::sizeHint() const { return {fourDeck_ ? 260 : 320, 460}; }

// Reads the context once and passes it down. The order matters: the calls below read ctx_, and
// layoutBands() asks the bands for heights that depend on what they were just given.
void DeckStrip::rebuild() {
  ++rebuilds_;
  // A height of zero is passed on as "no height", not as a very short strip.
  const std::optional<double> H = height() > 0 ? std::optional<double>(height()) : std::nullopt;
  ctx_ = DeckStripContext::read(controller_, deck_, fourDeck_, mask_ ? mask_->value() : 0, H);
  header_->setContext(ctx_);
  const app::KavrelDeckState& d = *ctx_.state;
  const bool hasTrack = d.isLoaded && d.track.has_value();
  // Without a track an empty list is sent, which clears the lines of the previous one.
  cueOverlay_->setCues(hasTrack ? d.track->cuePointsS : std::vector<double>{}, d.durationS, ctx_.daylight);
  // Compact under 324 px of available height or in the strip's own compact form.
  aiLane_->setCompact((H && *H < kAiLaneCompactBelow) || ctx_.metrics.compact);
  transport_->setContext(ctx_);
  static_cast<DeckFxRow*>(fxRow_)->setLook(fxCaption(), ctx_.colours);
  for (DeckKey* k : fxKeys_) {
    k->refreshSemanticLabel();
    k->refreshLook();
  }
  if (stemBay_) stemBay_->setState(d, ctx_.aiBit(kAiStems), ctx_.colours);
  pads_->configure(ctx_.daylight, fourDeck_, ctx_.metrics.compact || ctx_.metrics.heavyShort, ctx_.metrics.padHeight);
  refreshOverview();
  layoutBands();
  // The frame repaints only when its border or fill changes.
  const FrameLook look{d.isPlaying, ctx_.daylight, ctx_.colours.deck, ctx_.colours.outline};
  if (look != frameLook_) {
    frameLook_ = look;
    update();
  }
}

// Also runs directly on the builder's changed signal, without a rebuild, so it works with the
// context as last read.
void DeckStrip::refreshOverview() {
  if (!ctx_.state) return;
  const app::KavrelDeckState& d = *ctx_.state;
  const bool hasTrack = d.isLoaded && d.track.has_value();
  const app::DeckWaveformRecord r = builder_->read();
  OverviewInput in;
  in.state = r.state;
  // Left unset without a track, so the overview gets no playhead instead of one at zero.
  if (hasTrack) in.playhead = r.playheadSeconds;
  in.duration = d.durationS;
  if (hasTrack) in.sections = app::waveformViewsOf(controller_).sectionsForDisplay(*d.track);
  // An unchanged input stops here and does not reach the overview.
  if (overviewIn_ && *overviewIn_ == in) return;
  overview_->setContent(in.state, in.playhead, in.duration, in.sections);
  // Moved only after setContent() has used it; moving earlier would hand over an empty section
  // list.
  overviewIn_ = std::move(in);
}

void DeckStrip::resizeEvent(QResizeEvent*) {
  const std::optional<double> H = height() > 0 ? std::optional<double>(height()) : std::nullopt;
  // The heavy flag is taken from the last context, so this comparison detects a change caused by
  // the height alone.
  if (ctx_.state && deckStripMetrics(H, fourDeck_, ctx_.metrics.heavy) != ctx_.metrics) {
    rebuild();
    return;
  }
  // The lane has its own threshold, which a resize can cross while the metrics stay equal: 323 px
  // is compact, 324 px is not unless the metrics say so.
  aiLane_->setCompact((H && *H < kAiLaneCompactBelow) || ctx_.metrics.compact);
  layoutBands();
}

void DeckStrip::layoutBands() {
  const DeckStripMetrics& m = ctx_.metrics;
  const QRect inner = rect().adjusted(static_cast<int>(std::ceil(insetH())), static_cast<int>(std::ceil(insetV())),
                                      -static_cast<int>(std::ceil(insetH())), -static_cast<int>(std::ceil(insetV())));
  scroll_->setGeometry(inner);
  const bool bay = m.stemBay && stemBay_;
  if (stemBay_) stemBay_->setVisible(bay);
  // This sum must list the same heights and gaps as the place() calls below, or the last band is
  // cut off or followed by empty space.
  const double bands = header_->preferredHeight() + m.headerGap + m.overviewHeight + m.overviewGap +
                       aiLane_->preferredHeight() + m.bandGap + transport_->preferredHeight() + m.bandGap + fxRowHeight() +
                       (bay ? m.bandGap + kStemBayHeight : 0) + m.bandGap + pads_->preferredHeight();
  const int total = static_cast<int>(std::ceil(bands));
  int W = inner.width();
  // When the bands do not fit, the scroll bar will appear, so its width is taken off to keep it
  // from covering their right edge.
  if (total > inner.height()) W -= scroll_->verticalScrollBar()->sizeHint().width();
  content_->resize(std::max(0, W), total);
  double y = 0;
  // y is kept unrounded and each rectangle is rounded on its own, so fractions do not add up down
  // the column.
  auto place = [&](QWidget* w, double h) {
    w->setGeometry(QRectF(0, y, W, h).toRect());
    y += h;
  };
  place(header_, header_->preferredHeight());
  y += m.headerGap;
  QWidget* band = overview_->parentWidget();
  place(band, m.overviewHeight);
  overview_->setGeometry(0, 0, band->width(), band->height());
  cueOverlay_->setGeometry(0, 0, band->width(), band->height());
  y += m.overviewGap;
  place(aiLane_, aiLane_->preferredHeight());
  y += m.bandGap;
  place(transport_, transport_->preferredHeight());
  y += m.bandGap;
  place(fxRow_, fxRowHeight());
  {
    auto* fx = static_cast<DeckFxRow*>(fxRow_);
    const double left = fx->captionWidth() + 5;
    // Three keys and two gaps of 4. With W = 300 and left = 40 each key gets 84, at x = 40, 128
    // and 216, and the last ends at 300.
    const double share = std::max(0.0, (W - left - 8) / 3);
    for (int i = 0; i < 3; ++i)
      fxKeys_[static_cast<std::size_t>(i)]->setGeometry(QRectF(left + i * (share + 4), 0, share, fxRowHeight()).toRect());
  }
  if (bay) {
    y += m.bandGap;
    place(stemBay_, kStemBayHeight);
  }
  y += m.bandGap;
  place(pads_, pads_->preferredHeight());
}

void DeckStrip::paintEvent(QPaintEvent*) {
  if (!ctx_.state) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double bw = borderWidth();
  // Pulled in by half the pen width so that the whole stroke falls inside the widget.
  const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  QPainterPath path;
  path.addRoundedRect(box, 10, 10);
  if (ctx_.daylight) {
    p.fillPath(path, QColor::fromRgba(0xFFFAF9F6));
  } else {
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, withOpacity(ctx_.colours.deck, ctx_.state->isPlaying ? 0.05 : 0.018));
    g.setColorAt(0.5, QColor::fromRgba(0xFF0D1017));
    g.setColorAt(1, QColor::fromRgba(0xFF090C12));
    // The gradient's first stop is nearly transparent, so a solid fill has to lie beneath it.
    p.fillPath(path, QColor::fromRgba(0xFF0D1017));
    p.fillPath(path, g);
  }
  p.strokePath(path, QPen(borderColour(), bw));
}

}  // namespace kavrel::widgets
