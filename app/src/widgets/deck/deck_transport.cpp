/*
 * Lays out and drives a deck's jog platter, transport keys, stem presets, loop row and pitch
 * controls. User actions go straight to the controller or the services, and the results come back
 * through setContext(), which stores the context, refreshes the keys and runs the layout. Key
 * faces are closures that read ctx_ when they run, so they follow the latest context without being
 * set again. Between contexts, two selected values refresh the jog alone or the loop keys alone.
 * The pitch caption and readout are painted by the block itself, in rectangles that layoutBlock()
 * computes.
 */
#include "widgets/deck/deck_transport.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "crates/club_usb/club_usb_manager.h"

namespace kavrel::widgets {

namespace {

// One key of the loop row: the object name without the deck letter, the UTF-8 label, and the gap
// to the next key before any scaling.
struct LoopRowKey {
  const char* name;
  const char* label;
  double gapAfter;
};
// The position in this table selects the action and the face in the constructor: 0 to 3 jump, 4
// halves, 5 doubles, 6 to 8 are IN, OUT and RLP. Reordering the rows means changing those tests as
// well.
constexpr std::array<LoopRowKey, 9> kLoopRow{{{"deck_jump_m16_btn_", "«16", 3},
                                              {"deck_jump_m4_btn_", "«4", 3},
                                              {"deck_jump_p4_btn_", "4»", 3},
                                              {"deck_jump_p16_btn_", "16»", 6},
                                              {"deck_loop_half_btn_", "½", 3},
                                              {"deck_loop_double_btn_", "×2", 4},
                                              {"deck_loop_in_btn_", "IN", 2},
                                              {"deck_loop_out_btn_", "OUT", 2},
                                              {"deck_reloop_btn_", "RLP", 0}}};
// Runs parallel to the first four rows of kLoopRow; the « keys have the negative amounts.
constexpr std::array<double, 4> kJumps{-16, -4, 4, 16};

}  // namespace

// A ratio of 1.05 gives "+5.0%" and 0.975 gives "-2.5%". The plus sign is added by hand because
// number formatting supplies only the minus.
QString deckPitchText(double tempoRatio) {
  const double p = (tempoRatio - 1) * 100;
  return QStringLiteral("%1%2%").arg(p >= 0 ? QStringLiteral("+") : QString()).arg(p, 0, 'f', 1);
}

// ---- DeckPitchSlider ----

DeckPitchSlider::DeckPitchSlider(QWidget* parent) : QWidget(parent) {}

void DeckPitchSlider::setRange(double range) {
  if (range == range_) return;
  range_ = range;
  update();
}

// Does not call onChanged_, so a ratio coming from the controller is not sent back to it as a user
// change.
void DeckPitchSlider::setValue(double ratio) {
  if (ratio == value_) return;
  value_ = ratio;
  update();
}

void DeckPitchSlider::setColours(QColor active, QColor inactive) {
  if (active == active_ && inactive == inactive_) return;
  active_ = active;
  inactive_ = inactive;
  update();
}

// Limits only what is drawn. value_ keeps a ratio outside the range, so widening the range later
// shows it at its true place. A value that is not finite is drawn as 1.0.
double DeckPitchSlider::shownValue() const { return std::clamp(std::isfinite(value_) ? value_ : 1.0, minimum(), maximum()); }

// The inverse of the knob position in paintEvent(), so both must use the same halo and span. At a
// width of 114 the span is 100: x = 57 gives the middle of the range, and x of 7 or less gives the
// minimum. The floor of 1 on the span prevents a division by zero in a very narrow widget.
double DeckPitchSlider::valueAt(double x) const {
  const double halo = 7, span = std::max(1.0, width() - 2 * halo);
  const double t = std::clamp((x - halo) / span, 0.0, 1.0);
  return minimum() + t * (maximum() - minimum());
}

void DeckPitchSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double halo = 7, span = std::max(1.0, width() - 2 * halo), cy = height() / 2.0;
  // The small floor keeps the division defined if both ends of the range are equal.
  const double t = (shownValue() - minimum()) / std::max(1e-9, maximum() - minimum());
  const double x = halo + t * span;
  p.setPen(Qt::NoPen);
  p.setBrush(inactive_);
  p.drawRoundedRect(QRectF(halo, cy - 1.2, span, 2.4), 1.2, 1.2);
  p.setBrush(active_);
  // The active part runs from the left end to the knob, not from the centre.
  p.drawRoundedRect(QRectF(halo, cy - 1.2, x - halo, 2.4), 1.2, 1.2);
  p.drawEllipse(QPointF(x, cy), 4.8, 4.8);
}

// A press moves the knob to the pointer at once; it does not have to start on the knob.
void DeckPitchSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  value_ = valueAt(e->position().x());
  update();
  if (onChanged_) onChanged_(value_);
}

void DeckPitchSlider::mouseMoveEvent(QMouseEvent* e) {
  // Tests buttons(), since button() names no button in a move event.
  if (!(e->buttons() & Qt::LeftButton)) return;
  value_ = valueAt(e->position().x());
  update();
  if (onChanged_) onChanged_(value_);
}

// ---- DeckTransportBlock ----

DeckTransportBlock::DeckTransportBlock(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  const QString letter = app::deckLetter(deck);
  setObjectName(QStringLiteral("deck_transport_") + letter);
  jog_ = new KavrelJogPlatter(this);
  jog_->setObjectName(QStringLiteral("jog.") + letter);
  jog_->setActions([this] { controller_.scratchDeck(deck_, true, 0); },
                   [this](double amount) { controller_.scratchDeck(deck_, true, amount); },
                   [this] { controller_.scratchDeck(deck_, false, 1); });

  // Holds letter by reference, so this helper may be used only inside the constructor. The block
  // is made the parent of each key, which is what lets key() and setContext() find them later.
  auto key = [this, &letter](const QString& name, DeckKey::FaceFn face, std::function<void()> tap) {
    auto* k = new DeckKey(this);
    k->setObjectName(name + letter);
    k->setFace(std::move(face));
    k->setTap(std::move(tap));
    return k;
  };
  play_ = key(
      QStringLiteral("deck_play_btn_"),
      [this](const design::PressVisual&) {
        // The state pointer is tested because ctx_ is empty until the first setContext().
        const bool playing = ctx_.state && ctx_.state->isPlaying;
        const double g = ctx_.metrics.growth;
        const DeckColours& c = ctx_.colours;
        DeckKeyFace f;
        f.fill = playing ? c.accent : withOpacity(c.deck, 0.22);
        f.border = playing ? c.accent : c.deck;
        f.borderWidth = 1.6;
        f.radius = 6;
        f.insetH = 4;
        f.insetV = 2;
        f.icon = playing ? DeckKeyIcon::pause : DeckKeyIcon::play;
        // Icon and text grow together with the metrics: at a growth of 0.5 the icon is 18 and the
        // font 11.6.
        f.iconSize = 4 * g + 16;
        f.iconGap = 2.5;
        f.iconColour = playing ? QColor(Qt::black) : c.ink;
        f.text = playing ? QStringLiteral("PAUSE") : QStringLiteral("PLAY");
        f.font = deckMonoFont(2 * g + 10.6, 800);
        f.textColour = f.iconColour;
        return f;
      },
      [this] { controller_.togglePlayPause(deck_); });
  cue_ = key(
      QStringLiteral("deck_cue_btn_"),
      [this](const design::PressVisual&) {
        DeckKeyFace f;
        f.fill = withOpacity(ctx_.colours.accent, 0.2);
        f.border = ctx_.colours.accent;
        f.borderWidth = 1.4;
        f.radius = 6;
        f.insetH = 2;
        f.text = QStringLiteral("CUE");
        f.font = deckMonoFont(10.2, 800);
        f.textColour = ctx_.colours.accent;
        return f;
      },
      [this] { controller_.cueDeck(deck_); });
  sync_ = key(
      QStringLiteral("deck_sync_btn_"),
      [this](const design::PressVisual&) {
        // The key lights when the tempo is more than 0.1 % away from normal: 1.002 counts, 1.0005
        // does not. It shows the tempo offset, not whether a sync was asked for.
        const bool pitched = ctx_.state && std::abs(ctx_.state->tempoRatio - 1) > 0.001;
        const DeckColours& c = ctx_.colours;
        DeckKeyFace f;
        f.fill = pitched ? withOpacity(c.deck, 0.26) : c.plate;
        f.border = pitched ? c.deck : c.outline;
        f.borderWidth = pitched ? 1.2 : 1.0;
        f.radius = 6;
        f.insetH = 2;
        f.text = QStringLiteral("SYNC");
        f.font = deckMonoFont(10, 800);
        f.textColour = pitched ? c.deck : c.ink;
        return f;
      },
      [this] { controller_.syncDeck(deck_); });
  loop4_ = key(
      QStringLiteral("deck_loop4_btn_"),
      [this](const design::PressVisual&) {
        return deckMicroKeyFace(QStringLiteral("Loop 4B"), ctx_.state && ctx_.state->loop.active, ctx_.colours.green,
                                ctx_.daylight, true);
      },
      [this] { controller_.toggleLoop(deck_, 4); });
  // Makes the face for either preset key. acap is captured by value because the closure outlives
  // this call.
  auto stemKey = [this](bool acap) {
    return [this, acap](const design::PressVisual&) {
      const DeckColours& c = ctx_.colours;
      const QString preset = acap ? QStringLiteral("ACAP") : QStringLiteral("INST");
      // The deck state holds the preset as text, so these strings must match the ones the two taps
      // below pass to applyDeckStemIsolation().
      const bool on = ctx_.state && ctx_.state->stemIsolation == preset;
      const QColor stem = c.stem(acap ? 0 : 1);
      DeckKeyFace f;
      f.fill = on ? withOpacity(stem, 0.25) : c.plate;
      // An AI hold on the stems is marked on the ACAP key alone, and its border takes precedence
      // over the one for an active preset.
      const bool held = acap && ctx_.aiBit(kAiStems);
      f.border = held ? c.accent : on ? stem : c.outline;
      f.borderWidth = held ? 1.3 : 1.0;
      f.radius = 4;
      f.insetV = ctx_.metrics.stemKeyInsetV;
      f.text = preset;
      f.font = deckMonoFont(1.2 * ctx_.metrics.growth + 8.5, 700);
      f.textColour = c.ink;
      return f;
    };
  };
  acap_ = key(QStringLiteral("deck_acap_btn_"), stemKey(true),
              [this] { controller_.applyDeckStemIsolation(deck_, QStringLiteral("ACAP")); });
  inst_ = key(QStringLiteral("deck_inst_btn_"), stemKey(false),
              [this] { controller_.applyDeckStemIsolation(deck_, QStringLiteral("INST")); });

  for (std::size_t i = 0; i < kLoopRow.size(); ++i) {
    const QString label = QString::fromUtf8(kLoopRow[i].label);
    std::function<void()> tap;
    // The jump amount is copied into the closure, and the bound keeps the index inside kJumps.
    if (i < 4) tap = [this, j = kJumps[i]] { controller_.beatJumpDeck(deck_, j); };
    else if (i == 4) tap = [this] { controller_.halveLoop(deck_); };
    else if (i == 5) tap = [this] { controller_.doubleLoop(deck_); };
    else if (i == 6) tap = [this] { controller_.hardware().actions().setLoopIn(app::deckIndex(deck_)); };
    else if (i == 7) tap = [this] { controller_.hardware().actions().setLoopOut(app::deckIndex(deck_)); };
    else tap = [this] { controller_.hardware().actions().reloopExit(app::deckIndex(deck_)); };
    DeckKey::FaceFn face;
    // The first six keys have no active state. The last three follow the loop, which is why the
    // controls_ handler below starts its refresh at index 6.
    if (i < 6) {
      face = [this, i, label](const design::PressVisual&) {
        return deckMicroKeyFace(label, false, i < 4 ? ctx_.colours.deck : ctx_.colours.accent, ctx_.daylight, true);
      };
    } else {
      face = [this, i, label](const design::PressVisual& v) {
        const bool active = ctx_.state && ctx_.state->loop.active;
        return loopMicroKeyFace(label, active, i == 8 ? ctx_.colours.accent : ctx_.colours.deck, ctx_.daylight, v.hovered);
      };
    }
    DeckKey* k = key(QString::fromLatin1(kLoopRow[i].name), std::move(face), std::move(tap));
    if (i >= 6) k->setSemanticLabel(label);
    loopRow_[i] = k;
  }

  pitch_ = new DeckPitchSlider(this);
  pitch_->setObjectName(QStringLiteral("deck_pitch_slider_") + letter);
  // Dragging sends each new value straight to the controller.
  pitch_->setOnChanged([this](double v) { controller_.setTempoRatio(deck_, v); });
  range_ = key(
      QStringLiteral("deck_tempo_range_"),
      [this](const design::PressVisual& v) {
        // 0.08 stands in until the first context brings the services.
        const double r = ctx_.services ? ctx_.services->tempoRange(deck_) : 0.08;
        const DeckColours& c = ctx_.colours;
        DeckKeyFace f;
        f.fill = v.pressed ? withOpacity(c.deck, 0.25) : c.plate;
        // The limit lies just above 0.08, so that range keeps the plain look without an exact
        // floating-point comparison, while a wider one such as 0.1 is highlighted.
        f.border = r > 0.085 ? c.deck : c.outline;
        f.borderWidth = 1;
        f.radius = 3;
        f.insetH = 4;
        f.insetV = 1.5;
        f.text = tempoRangeLabel(r);
        f.font = deckMonoFont(7.8, 700);
        f.textColour = r > 0.085 ? c.deck : c.inkDim;
        return f;
      },
      [this] { deckServicesOf(controller_).cycleTempoRange(deck_); });

  // Lets the jog follow the deck without a whole new context.
  visuals_ = app::selectShownDeckVisuals(controller_, deck_);
  connect(visuals_.get(), &app::SelectedValueBase::changed, this, &DeckTransportBlock::refreshJog);
  controls_ = app::selectDeckTransportControls(controller_, controller_.deck(deck_));
  // Refreshes just the four keys whose faces depend on loop.active: Loop 4B, IN, OUT and RLP.
  connect(controls_.get(), &app::SelectedValueBase::changed, this, [this] {
    loop4_->refreshLook();
    for (std::size_t i = 6; i < loopRow_.size(); ++i) loopRow_[i]->refreshLook();
  });
}

DeckTransportBlock::~DeckTransportBlock() = default;

// The letter comes from ctx_, so a lookup works only after the first setContext(). An unknown name
// gives null.
DeckKey* DeckTransportBlock::key(const QString& name) const { return findChild<DeckKey*>(name + ctx_.letter); }

void DeckTransportBlock::refreshJog() {
  if (!ctx_.state) return;
  jog_->setDeck(visuals_->value(), ctx_.colours.deck, ctx_.daylight, static_cast<int>(controller_.clubUsb().cdjMySettings().jogLcdBrightness));
}

void DeckTransportBlock::setContext(const DeckStripContext& ctx) {
  // Stored first, since the jog, the key faces and the layout below all read the member. The
  // context must carry a state and services; both are used without a test.
  ctx_ = ctx;
  const double r = ctx.services->tempoRange(deck_);
  pitch_->setRange(r);
  pitch_->setValue(ctx.state->tempoRatio);
  pitch_->setColours(ctx.colours.deck, ctx.colours.outline);
  // The pitch reads to assistive tools as the deck's pitch with the text the readout shows.
  pitch_->setAccessibleName(QStringLiteral("Deck %1 pitch").arg(ctx.letter));
  pitch_->setAccessibleDescription(deckPitchText(ctx.state->tempoRatio));
  range_->setSemanticLabel(QStringLiteral("Deck %1 tempo range %2").arg(ctx.letter, tempoRangeLabel(r)));
  refreshJog();
  // The keys are refreshed before layoutBlock(), which asks some of them for their natural width.
  for (DeckKey* k : findChildren<DeckKey*>()) {
    k->refreshSemanticLabel();
    k->refreshLook();
  }
  layoutBlock();
  // Comes after layoutBlock(), which may have moved the two text rectangles. Nothing is repainted
  // if the text, its colour and its place match the last paint.
  if (look() != painted_) update();
}

// Lists what paintEvent() draws from. Anything new painted there has to be added here, or a change
// in it will not trigger a repaint.
DeckTransportBlock::Look DeckTransportBlock::look() const {
  if (!ctx_.state) return {};
  return {pitchCaption_, pitchReadout_, deckPitchText(ctx_.state->tempoRatio), ctx_.colours.inkDim};
}

double DeckTransportBlock::jogSize() const { return deckJogSize(ctx_.metrics, width()); }

// The taller of the stem keys and the Loop 4B key sets the height, because all three share the
// row.
double DeckTransportBlock::secondRowHeight() const {
  return std::max(QFontMetricsF(deckMonoFont(1.2 * ctx_.metrics.growth + 8.5, 700)).height() + 2 * ctx_.metrics.stemKeyInsetV,
                  QFontMetricsF(deckSansFont(8.5, 700)).height() + 6);
}

double DeckTransportBlock::loopRowHeight() const { return QFontMetricsF(deckSansFont(8.5, 700)).height() + 6; }

int DeckTransportBlock::preferredHeight() const {
  const DeckStripMetrics& m = ctx_.metrics;
  // The same sum as column in layoutBlock(); the two must change together, or the rows no longer
  // fit the height asked for.
  const double column = m.transportKeyHeight + m.transportRowGap + secondRowHeight() + m.transportRowGap + loopRowHeight() +
                        ((m.compact || m.heavyShort) ? 1.5 : 3) + deckPitchRowHeight(m);
  return static_cast<int>(std::ceil(std::max(column, jogSize())));
}

void DeckTransportBlock::resizeEvent(QResizeEvent*) { layoutBlock(); }

void DeckTransportBlock::layoutBlock() {
  if (!ctx_.state) return;
  const DeckStripMetrics& m = ctx_.metrics;
  const double jog = jogSize();
  jog_->setDiameter(jog);
  jog_->setGeometry(QRectF(0, (height() - jog) / 2, jog, jog).toRect());
  const double left = jog + (ctx_.fourDeck ? 6 : 10);
  const double W = std::max(0.0, width() - left);
  const double column = m.transportKeyHeight + m.transportRowGap + secondRowHeight() + m.transportRowGap +
                        loopRowHeight() + ((m.compact || m.heavyShort) ? 1.5 : 3) + deckPitchRowHeight(m);
  // When the jog is the taller part the rows are centred beside it: a height of 120 with a column
  // of 100 starts them at 10. A column that is too tall starts at 0.
  double y = std::max(0.0, (height() - column) / 2);
  // Transport row 42 : 29 : 29.
  const double share = std::max(0.0, W - 8) / 100;
  // Two gaps of 4 are taken off before the split. With W = 208 one share is 2: PLAY is 84 wide,
  // CUE starts at 88 and SYNC at 150, each 58 wide, ending at 208.
  play_->setGeometry(QRectF(left, y, 42 * share, m.transportKeyHeight).toRect());
  cue_->setGeometry(QRectF(left + 42 * share + 4, y, 29 * share, m.transportKeyHeight).toRect());
  sync_->setGeometry(QRectF(left + 71 * share + 8, y, 29 * share, m.transportKeyHeight).toRect());
  y += m.transportKeyHeight + m.transportRowGap;
  const double third = std::max(0.0, W - 8) / 3;
  const double h2 = secondRowHeight();
  loop4_->setGeometry(QRectF(left, y, third, h2).toRect());
  acap_->setGeometry(QRectF(left + third + 4, y, third, h2).toRect());
  inst_->setGeometry(QRectF(left + 2 * (third + 4), y, third, h2).toRect());
  y += h2 + m.transportRowGap;
  double natural = 0;
  for (std::size_t i = 0; i < loopRow_.size(); ++i) natural += loopRow_[i]->naturalWidth() + kLoopRow[i].gapAfter;
  // The row shrinks to fit but is never stretched. If it needs 300 and has 240, the scale is 0.8,
  // so a key of 30 becomes 24 and a gap of 3 becomes 2.4.
  const double scale = natural > W && natural > 0 ? W / natural : 1.0;
  double x = left;
  const double lh = loopRowHeight();
  for (std::size_t i = 0; i < loopRow_.size(); ++i) {
    const double w = loopRow_[i]->naturalWidth() * scale;
    // The height shrinks by the same factor, and the key is centred in the unscaled row.
    loopRow_[i]->setGeometry(QRectF(x, y + (lh - lh * scale) / 2, w, lh * scale).toRect());
    x += w + kLoopRow[i].gapAfter * scale;
  }
  y += lh + ((m.compact || m.heavyShort) ? 1.5 : 3);
  const double ph = deckPitchRowHeight(m);
  double px = left;
  // Cleared on each layout; in the four-deck form it stays empty, and paintEvent() then leaves the
  // caption out.
  pitchCaption_ = {};
  if (!ctx_.fourDeck) {
    const double cw = QFontMetricsF(deckMonoFont(8, 600)).horizontalAdvance(QStringLiteral("PITCH")) + 2;
    pitchCaption_ = QRectF(px, y, cw, ph);
    px += cw + 2;
  }
  const double rangeW = range_->naturalWidth();
  const double rangeH = QFontMetricsF(deckMonoFont(7.8, 700)).height() + 3;
  // Measured on a fixed sample, so the slider keeps its width while the digits change.
  const double readW = QFontMetricsF(deckMonoFont(8.5, 600)).horizontalAdvance(QStringLiteral("+00.0%")) + 2;
  const double right = left + W;
  // The row is filled from the right: range key, then readout, and the slider takes what is left,
  // down to zero.
  range_->setGeometry(QRectF(right - rangeW, y + (ph - rangeH) / 2, rangeW, rangeH).toRect());
  pitchReadout_ = QRectF(right - rangeW - 4 - readW, y, readW, ph);
  pitch_->setGeometry(QRectF(px, y, std::max(0.0, pitchReadout_.left() - px - 2), ph).toRect());
}

void DeckTransportBlock::paintEvent(QPaintEvent*) {
  // Records what this paint shows, for the comparison in setContext().
  painted_ = look();
  if (!ctx_.state) return;
  QPainter p(this);
  p.setFont(deckMonoFont(8, 600));
  p.setPen(ctx_.colours.inkDim);
  if (!pitchCaption_.isEmpty()) p.drawText(pitchCaption_, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("PITCH"));
  p.setFont(deckMonoFont(8.5, 600));
  p.drawText(pitchReadout_, Qt::AlignRight | Qt::AlignVCenter, deckPitchText(ctx_.state->tempoRatio));
}

}  // namespace kavrel::widgets
