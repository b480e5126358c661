/*
 * Lays out two stem columns with the mixer between them and keeps the lanes in step with the
 * controller. A column listens to the controller's change signal and passes it down to its lane
 * area, which re-reads the deck and hands new specs to the same six strips. A press on a lane goes
 * back to the controller, whose notification closes the loop. Geometry runs separately through
 * place() on a resize, and a changed lane height is what it feeds back into the specs.
 */
#include "widgets/layouts/waveforms_stems_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"
#include "widgets/layouts/layout_kit.h"
#include "widgets/mixer/mixer_view.h"
#include "widgets/sections/section_parts.h"
#include "widgets/waveform/layer_waveform_strip.h"
#include "widgets/workspace/repaint_region.h"

namespace kavrel::widgets {

using app::KavrelDeckId;
using app::KavrelStemRole;
using Ext = app::KavrelPhase12ControllerExt;

namespace {

// Layout runs in doubles and is rounded here as the last step. Lanes and columns round both edges
// and subtract, so neighbours meet without a stray pixel between them.
int px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// Solo is derived from the mute flags alone and gains are not looked at: for lane 2 the flags must
// read on, on, off, on, on, on. A lane outside 0 to 5 counts as not soloed.
bool stemLaneSoloed(const app::KavrelDeckState& deck, int lane) {
  if (lane < 0 || lane >= 6) return false;
  for (int i = 0; i < 6; ++i)
    if (deck.stemMuted[static_cast<std::size_t>(i)] != (i != lane)) return false;
  return true;
}

// Pressing solo on a lane that is soloed already finds the mute flags at their targets, so it does
// not lift the solo.
void soloStemLane(app::KavrelController& controller, KavrelDeckId deck, int lane) {
  if (lane < 0 || lane >= 6) return;
  for (int i = 0; i < 6; ++i) {
    const auto role = static_cast<KavrelStemRole>(i);
    const bool targetMuted = i != lane;
    const double targetGain = i == lane ? 1.0 : 0.0;
    // Read again on each pass, so the comparison includes what earlier passes changed.
    const app::KavrelDeckState& d = controller.deck(deck);
    if (d.stemMuted[static_cast<std::size_t>(i)] == targetMuted) {
      if (d.stemGains[static_cast<std::size_t>(i)] != targetGain) controller.setStemGain(deck, role, targetGain);
    } else {
      // The mute call is a toggle, so it must run only where the flag differs; on a matching lane
      // it would flip the flag away from its target.
      controller.toggleStemMute(deck, role);
    }
  }
}

// Stems on disk win over a separation in progress. The column enables the key when the reason is
// empty, so the last case is the one that can be pressed.
StemSeparationKey stemSeparationKey(bool onDisk, bool separating) {
  if (onDisk) return {QStringLiteral("6 STEMS READY"), QStringLiteral("6 stems already separated"), true};
  if (separating) return {QStringLiteral("SEPARATING…"), QStringLiteral("Separating stems"), false};
  return {QStringLiteral("SEPARATE 6 STEMS"), QString(), false};
}

// ---- StemLaneArea ----

double StemLaneArea::laneHeightFor(double areaHeight) {
  const double h = std::isfinite(areaHeight) && areaHeight > 0 ? areaHeight : 300;
  // Six lanes share what five gaps leave. A height of 400 gives 375 / 6 = 62.5; 200 gives 29.2,
  // held at 44, and 600 gives 95.8, held at 72.
  return std::clamp((h - 5 * kGap) / 6, 44.0, 72.0);
}

bool StemLaneArea::scrollsFor(double areaHeight) {
  const double h = std::isfinite(areaHeight) && areaHeight > 0 ? areaHeight : 300;
  // The lower clamp is what makes the lanes outgrow the area: at 200 they need 6 × 44 + 25 = 289.
  // The spare pixel keeps a rounding error at an exact fit from turning on the scroll bar.
  return 6 * laneHeightFor(h) + 5 * kGap > h + 1;
}

StemLaneArea::StemLaneArea(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  setObjectName(QStringLiteral("stem_lanes_") + app::deckLetter(deck));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content keeps the size place() gives it; a resizable one would be fitted to the viewport
  // instead.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  for (int i = 0; i < 6; ++i) {
    const auto role = static_cast<KavrelStemRole>(i);
    app::LayerStripSpec spec;
    spec.role = role;
    spec.deck = deck;
    auto* lane = new app::LayerWaveformStrip(controller_, spec, content_);
    lane->setObjectName(QStringLiteral("stem_lane_") + app::deckLetter(deck) + QStringLiteral("_") + Ext::stemRoleName(role));
    lanes_[static_cast<std::size_t>(i)] = lane;
  }
  scroll_->setWidget(content_);
  // The strips start with a role and a deck alone; this gives them labels, levels and callbacks at
  // the initial lane height.
  refresh();
}

void StemLaneArea::refresh() {
  const app::KavrelDeckState& d = controller_.deck(deck_);
  const bool daylight = controller_.state().daylightTheme;
  // The callbacks capture the controller pointer and plain values, not the deck reference, so a
  // press acts on the state of that moment.
  app::KavrelController* c = &controller_;
  const KavrelDeckId deck = deck_;
  for (int i = 0; i < 6; ++i) {
    const auto role = static_cast<KavrelStemRole>(i);
    const auto at = static_cast<std::size_t>(i);
    app::LayerStripSpec spec;
    spec.label = app::stemRoleLabel(role);
    spec.role = role;
    spec.deck = deck;
    spec.gain = d.stemGains[at];
    spec.muted = d.stemMuted[at];
    spec.solo = stemLaneSoloed(d, i);
    spec.daylight = daylight;
    spec.onGain = [c, deck, role](double v) { c->setStemGain(deck, role, v); };
    spec.onMute = [c, deck, role] { c->toggleStemMute(deck, role); };
    spec.onSolo = [c, deck, i] { soloStemLane(*c, deck, i); };
    spec.height = laneHeight_;
    spec.bottomGap = i < 5 ? kGap : 0;
    lanes_[at]->setSpec(std::move(spec));
  }
}

void StemLaneArea::resizeEvent(QResizeEvent*) { place(); }

void StemLaneArea::place() {
  const double H = height();
  const double h = laneHeightFor(H);
  scrolls_ = scrollsFor(H);
  scroll_->setVerticalScrollBarPolicy(scrolls_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  scroll_->setGeometry(rect());
  // The new height is stored before refresh() because refresh() writes it into the specs. An
  // unchanged height redoes the geometry alone.
  if (h != laneHeight_) {
    laneHeight_ = h;
    refresh();
  }
  // The viewport is resized only once the area shows: take the width from the area itself.
  const int w = std::max(0, width() - (scrolls_ ? scroll_->verticalScrollBar()->sizeHint().width() : 0));
  // Every lane but the last carries its 5 px gap at its bottom.
  double y = 0;
  // Positions add up unrounded: with h = 45.83 the tops fall at 0, 50.83 and 101.67, placed at 0,
  // 51 and 102, so rounding errors do not pile up down the list.
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    const double tall = h + (i + 1 < lanes_.size() ? kGap : 0);
    lanes_[i]->setGeometry(0, px(y), w, px(y + tall) - px(y));
    y += tall;
  }
  content_->resize(w, px(6 * h + 5 * kGap));
}

// ---- DeckStemColumn ----

DeckStemColumn::DeckStemColumn(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  const QString letter = app::deckLetter(deck);
  setObjectName(QStringLiteral("stem_column_") + letter);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  panel_ = new LayoutPlate({}, Qt::white, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), 1, this);
  panel_->setRadius(8);
  outer->addWidget(panel_);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  tag_ = static_cast<LayoutPlate*>(layoutLabel(QStringLiteral("DECK ") + letter + QStringLiteral(" STEMS"), Qt::white, panel_,
                     QStringLiteral("stem_column_tag_") + letter));
  header->addWidget(tag_);
  title_ = new SectionText(QStringLiteral("stem_column_title_") + letter, panel_);
  title_->setMinimumWidth(0);
  // Ignoring the width hint lets a long title shrink to the space the tag, key and tempo leave,
  // instead of widening the column.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(title_, 1);
  separate_ = layoutKey({}, QStringLiteral("stem_separate_") + letter, {}, {}, Qt::white, QColor(0, 0, 0, 0), panel_);
  app::KavrelController* c = &controller_;
  // The track is looked up at the press, so the key acts on what the deck holds then and does
  // nothing without a track.
  separate_->setOnPressed([c, deck] {
    const app::KavrelDeckState& d = c->deck(deck);
    if (d.track) (void)Ext::separateTrackStemsToWaveforms(*c, *d.track);
  });
  header->addWidget(separate_);
  tempo_ = static_cast<LayoutPlate*>(layoutLabel({}, Qt::white, panel_, QStringLiteral("stem_column_bpm_") + letter));
  header->addWidget(tempo_);
  column->addLayout(header);
  lanes_ = new StemLaneArea(controller_, deck, panel_);
  column->addWidget(lanes_, 1);
  connect(&controller_, &app::KavrelController::changed, this, &DeckStemColumn::refresh);
  refresh();
}

void DeckStemColumn::refresh() {
  ++refreshes_;
  const app::KavrelDeckState& d = controller_.deck(deck_);
  const bool daylight = controller_.state().daylightTheme;
  const design::KavrelPalette& p = layoutPalette(daylight);
  const QColor ink = design::tokenColor(p.ink);
  const QColor colour = theme::KavrelTheme::deckColor(app::deckIndex(deck_), daylight);
  panel_->setColours(ink, design::tokenColor(p.surface), design::tokenColor(p.outline), 1);
  tag_->setColours(colour, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), 1);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  title_->setStyle(ink, titleFont);
  // The track is dereferenced below, so the loaded flag alone is not enough.
  const bool loaded = d.isLoaded && d.track.has_value();
  title_->setText(loaded && !d.track->title.isEmpty() ? d.track->title : QStringLiteral("No Track Loaded"));
  separate_->setVisible(loaded);
  if (loaded) {
    const StemSeparationKey key =
        stemSeparationKey(Ext::hasSeparatedStemsOnDisk(controller_, &*d.track), Ext::isSeparatingStemsFor(controller_, &*d.track));
    const QColor accent = key.ready ? kLayoutAmber : colour;
    auto* plate = static_cast<LayoutPlate*>(separate_->plate());
    plate->setText(key.text);
    plate->setColours(accent, withAlpha(accent, 0.14), accent, 1);
    separate_->setPlateEnabled(key.reason.isEmpty());
    separate_->setReason(key.reason);
    separate_->setSemanticLabel(key.text);
  }
  // The tempo as played: 120 BPM at a ratio of 1.05 reads 126.00.
  tempo_->setText(QString::number(d.bpm * d.tempoRatio, 'f', 2));
  tempo_->setColours(colour, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), 1);
  lanes_->refresh();
}

// ---- WaveformsStemsLayout ----

WaveformsStemsLayout::WaveformsStemsLayout(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("waveforms_stems_layout"));
  columnA_ = new DeckStemColumn(controller_, KavrelDeckId::a);
  columnB_ = new DeckStemColumn(controller_, KavrelDeckId::b);
  regionA_ = new RepaintRegion(QStringLiteral("deck.A"), columnA_, this);
  regionB_ = new RepaintRegion(QStringLiteral("deck.B"), columnB_, this);
  mixer_ = new RepaintRegion(QStringLiteral("mixer"), new MixerView(controller_, nullptr), this);
  // Hidden until place() has a size to judge by.
  mixer_->hide();
}

void WaveformsStemsLayout::resizeEvent(QResizeEvent*) { place(); }

void WaveformsStemsLayout::place() {
  const double W = std::max(0.0, width() - 2 * kInset), H = height();
  mixerShown_ = showsMixer(QSizeF(W, H));
  mixer_->setVisible(mixerShown_);
  double mixerW = 0;
  if (mixerShown_) {
    mixerW = std::round(MixerView::widthFor(controller_.state().fourDeck) *
                        MixerView::fitScale(design::KavrelDesign::of(this).scale, H));
  }
  // A layout 1216 wide has W = 1200. With a 400 px mixer 1200 - 8 - 408 = 784 is left, 392 a
  // column; without it 1192, 596 a column. The clamp at zero keeps a very narrow layout from
  // giving negative widths.
  const double free = std::max(0.0, W - kGap - (mixerShown_ ? mixerW + kGap : 0));
  const double colW = free / 2;
  double x = kInset;
  regionA_->setGeometry(px(x), 0, px(x + colW) - px(x), px(H));
  x += colW + kGap;
  if (mixerShown_) {
    mixer_->setGeometry(px(x), 0, px(mixerW), px(H));
    x += mixerW + kGap;
  }
  regionB_->setGeometry(px(x), 0, px(x + colW) - px(x), px(H));
}

}  // namespace kavrel::widgets
