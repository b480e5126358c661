/*
 * Builds the stage view: two deck cards around a mixer column, a beat effects bar below them and
 * the crate browser at the bottom. Each of the first four areas has a permanent host widget and a
 * selection of the state it draws; when that selection changes, only that host is emptied and
 * filled again. Values that move often bypass this: the jog, the deck readout, the crossfader and
 * the loudness chip follow sources of their own. The constructor makes selections first, then
 * hosts, then connections, and ends with one direct call of each build method, which needs both
 * its selection and its host.
 */
#include "widgets/layouts/stage_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/k_pressable.h"
#include "ffi/mixer_bindings.h"
#include "hardware/hardware_controller.h"
#include "state/engine_session.h"
#include "state/mixer_controller.h"
#include "state/transport_session.h"
#include "theme/kavrel_theme.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"
#include "widgets/deck/jog_platter.h"
#include "widgets/deck/quantize_control.h"
#include "widgets/hardware/kavrel_crossfader.h"
#include "widgets/layouts/layout_kit.h"
#include "widgets/workspace/repaint_region.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

using app::KavrelCrossfaderFusion;
using app::KavrelDeckId;

}  // namespace

QString stageFusionText(KavrelCrossfaderFusion mode) { return QStringLiteral("FUSION: ") + app::crossfaderFusionLabel(mode); }

// The index is clamped before the cast, so -1 reads as type 0 and 9 as type 6.
QString stageBeatFxTypeText(int index) {
  return app::fxTypeLabel(static_cast<app::KavrelFxType>(std::clamp(index, 0, 6))).toUpper();
}

// Every value other than 0 and 1, negative ones included, reads as the master.
QString stageBeatFxChannelText(int channel) {
  if (channel == 0) return QStringLiteral("CH1");
  if (channel == 1) return QStringLiteral("CH2");
  return QStringLiteral("MST");
}

StageLayout::StageLayout(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("StageLayout"));
  app::KavrelController* c = &controller_;
  const app::Listenable changes = app::Listenable::of(c, &app::KavrelController::changed);
  lufs_ = app::select({controller_.frameTicks().listenable(), changes}, [this] { return lufsText(); });
  // Returns the function that a deck's selection keeps. It captures the pointer and the id by
  // value because it outlives this constructor. A deck without a track gives an empty id and
  // title.
  auto deckKey = [c](KavrelDeckId id) {
    return [c, id] {
      const app::KavrelDeckState& d = c->deck(id);
      return StageDeckKey{c->state().daylightTheme, d.track ? d.track->id : QString(), d.track ? d.track->title : QString(),
                          d.isLoaded, d.isPlaying, d.keyText, d.harmonicMatch, c->engineSession().hasTelemetry()};
    };
  };
  deckA_ = app::select({changes}, deckKey(KavrelDeckId::a));
  deckB_ = app::select({changes}, deckKey(KavrelDeckId::b));
  mixer_ = app::select({changes}, [c] {
    return StageMixerKey{c->state().daylightTheme, c->state().autoDjOn, c->state().crossfaderFusion};
  });
  // The depth is kept in whole percent, so a move from 0.251 to 0.254 gives an equal key (25) and
  // no reason to build the bar again.
  beatFx_ = app::select({changes, app::Listenable::of(&controller_.hardware(), &app::HardwareController::changed)}, [c] {
    const app::HardwareController& h = c->hardware();
    return StageBeatFxKey{c->state().daylightTheme, h.beatFxTypeIndex(), h.beatFxEnabled(),
                          static_cast<int>(std::lround(h.beatFxDepth() * 100)), h.beatFxChannel(), h.beatFxDivisionLabel()};
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // These hosts stay for the life of the layout, and the build methods replace only what is inside
  // them.
  deckAHost_ = new QWidget;
  mixerHost_ = new QWidget;
  deckBHost_ = new QWidget;
  // The stretch factors 38, 24 and 38 share the width in percent, apart from the two 10 px gaps.
  row->addWidget(new RepaintRegion(QStringLiteral("deck.A"), deckAHost_), 38);
  row->addWidget(new RepaintRegion(QStringLiteral("mixer"), mixerHost_), 24);
  row->addWidget(new RepaintRegion(QStringLiteral("deck.B"), deckBHost_), 38);
  column->addLayout(row, 0);
  column->addSpacing(4);
  beatFxHost_ = new QWidget;
  beatFxHost_->setObjectName(QStringLiteral("stage_beat_fx_bar"));
  beatFxHost_->setFixedHeight(28);
  column->addWidget(beatFxHost_, 0);
  column->addSpacing(4);
  column->addWidget(new RepaintRegion(QStringLiteral("library"), makeCrateBrowser(controller_, false, nullptr)), 1);

  connect(deckA_.get(), &app::SelectedValueBase::changed, this, [this] { buildDeck(KavrelDeckId::a); });
  connect(deckB_.get(), &app::SelectedValueBase::changed, this, [this] { buildDeck(KavrelDeckId::b); });
  connect(mixer_.get(), &app::SelectedValueBase::changed, this, &StageLayout::buildMixer);
  connect(beatFx_.get(), &app::SelectedValueBase::changed, this, &StageLayout::buildBeatFx);
  buildDeck(KavrelDeckId::a);
  buildDeck(KavrelDeckId::b);
  buildMixer();
  buildBeatFx();
}

StageLayout::~StageLayout() = default;

QString StageLayout::lufsText() const { return masterLoudnessText(controller_); }

// The connection handle converts to true only while it stands for a live connection, so it doubles
// as the on/off state.
bool StageLayout::loudnessListening() const { return static_cast<bool>(lufsLink_); }

// Can be called repeatedly with the same argument, since the handle shows whether the link exists.
// Before the first buildMixer() there is no chip and the call does nothing. The chip is the
// connection's context object, so Qt also drops the link when the chip is destroyed.
void StageLayout::followLoudness(bool on) {
  if (lufsChip_ == nullptr) return;
  if (on && !lufsLink_) {
    lufsLink_ = connect(lufs_.get(), &app::SelectedValueBase::changed, lufsChip_,
                        [this] { lufsChip_->setText(lufs_->value()); });
    // The loudness may have changed while nothing listened, so the chip catches up at once instead
    // of waiting for the next change.
    lufsChip_->setText(lufs_->value());
  } else if (!on && lufsLink_) {
    disconnect(lufsLink_);
    lufsLink_ = {};
  }
}

// The chip is updated only while the stage is shown.
void StageLayout::showEvent(QShowEvent*) { followLoudness(true); }
void StageLayout::hideEvent(QHideEvent*) { followLoudness(false); }

// Builds a whole card from one snapshot of the deck's key. Colours, title and the play key's label
// are fixed for that build, and a change of any of them in the key brings another build.
void StageLayout::buildDeck(KavrelDeckId id) {
  QWidget* host = id == KavrelDeckId::a ? deckAHost_ : deckBHost_;
  const StageDeckKey k = (id == KavrelDeckId::a ? deckA_ : deckB_)->value();
  ++(id == KavrelDeckId::a ? deckABuilds_ : deckBBuilds_);
  // This must come before the new layout: Qt refuses to install a second layout on a widget that
  // still has one.
  clearLayoutHost(host);
  const QString letter = app::deckLetter(id);
  const QColor colour = theme::KavrelTheme::deckColor(app::deckIndex(id), k.daylight);
  const QColor ink = k.daylight ? QColor(0x1A1A1A) : QColor(0xF0F0F0);
  const QColor border = k.daylight ? QColor(0xC8C8C8) : QColor(0x3A3A3A);
  auto* outer = new QVBoxLayout(host);
  outer->setContentsMargins(0, 0, 0, 0);
  QColor outline = k.playing ? colour : border;
  // The deck colour is softened to 78 % for a playing deck; a stopped deck keeps the opaque border
  // colour.
  if (k.playing) outline.setAlphaF(0.78f);
  auto* card = new LayoutPlate({}, ink, QColor(0, 0, 0, 0), outline, k.playing ? 1.3 : 1.0, host);
  card->setObjectName(QStringLiteral("stage_deck_card_") + letter);
  outer->addWidget(card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(12);

  app::KavrelController* c = &controller_;
  auto* jog = new KavrelJogPlatter;
  jog->setObjectName(QStringLiteral("stage_jog_") + letter);
  jog->setDiameter(86);
  // The seek action adds its offset to the position read at the moment of the call: at 60 s, an
  // offset of -2.5 seeks to 57.5.
  jog->setActions([c, id] { c->scratchDeck(id, true, 0); },
                  [c, id](double offset) { c->seekDeck(id, c->deck(id).positionS + offset); },
                  [c, id] { c->scratchDeck(id, false, 1); });
  // Gives the jog a selection of its own, so that a change in the visuals repaints the platter
  // without building the card again. The lambda can hold colour and daylight by value because a
  // new theme replaces the card.
  auto visuals = app::selectDeckVisuals(controller_, controller_.deck(id));
  auto paint = [jog, v = visuals.get(), colour, daylight = k.daylight] { jog->setDeck(v->value(), colour, daylight, 4); };
  connect(visuals.get(), &app::SelectedValueBase::changed, jog, paint);
  paint();
  // The jog becomes the owner, so the selection lives exactly as long as the platter that reads
  // it. The raw pointer in the paint lambda stays valid because release() gives up ownership
  // without deleting the object.
  visuals.release()->setParent(jog);
  row->addWidget(new RepaintRegion(QStringLiteral("jog.") + letter, jog), 0, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  row->addLayout(right, 1);
  // The title needs both a loaded deck and a title that isn't empty; a loaded track without a
  // title also reads "Empty".
  auto* title = layoutLabel(QStringLiteral("Deck ") + letter + QStringLiteral(" · ") + (k.loaded && !k.title.isEmpty() ? k.title : QStringLiteral("Empty")),
                      ink, card, QStringLiteral("stage_deck_title_") + letter);
  title->setMinimumWidth(0);
  // With the Ignored policy the label's text width no longer counts in the layout, so a long title
  // is cut off instead of widening the card.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  right->addWidget(title);

  // The readout chip follows telemetry through a selection of its own.
  right->addWidget(makeDeckReadout(controller_, id, colour, ink, k.daylight, QStringLiteral("stage_deck_"), card));

  auto* keys = new QHBoxLayout;
  keys->setSpacing(6);
  // The action toggles whatever the deck is doing when it fires, so only the label and the fill
  // depend on the snapshot.
  keys->addWidget(layoutKey(k.playing ? QStringLiteral("PAUSE") : QStringLiteral("PLAY"), QStringLiteral("stage_deck_play_") + letter,
                      {}, [c, id] { c->togglePlayPause(id); }, QColor(Qt::black), k.playing ? kLayoutAmber : colour, card));
  keys->addWidget(layoutKey(QStringLiteral("SYNC"), QStringLiteral("stage_deck_sync_") + letter, {}, [c, id] { c->syncDeck(id); },
                      colour, QColor(0, 0, 0, 0), card));
  QuantizeControlOptions q;
  q.deck = id;
  q.toggleKey = QStringLiteral("stage_deck_quantize_") + letter;
  auto* quantize = new QuantizeControl(controller_, q, card);
  keys->addWidget(quantize);
  keys->addStretch(1);
  right->addLayout(keys);
  right->addStretch(1);
}

// Replaces the whole mixer column when the theme, the automatic DJ or the fusion mode changes. The
// crossfader's position isn't part of that key, so moving the fader doesn't replace it in the
// middle of a drag.
void StageLayout::buildMixer() {
  ++mixerBuilds_;
  const StageMixerKey k = mixer_->value();
  // The link must be dropped while lufsChip_ still points to the old chip. If the handle were
  // still set, followLoudness(true) below would take the link as present and leave the new chip
  // without updates.
  followLoudness(false);
  clearLayoutHost(mixerHost_);
  lufsChip_ = nullptr;
  const QColor ink = k.daylight ? QColor(0x1A1A1A) : QColor(0xF0F0F0);
  auto* column = new QVBoxLayout(mixerHost_);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  column->setAlignment(Qt::AlignHCenter);
  auto* head = new QHBoxLayout;
  head->addWidget(layoutLabel(QStringLiteral("STAGE MIXER"), ink, mixerHost_));
  lufsChip_ = layoutLabel(lufs_->value(), ink, mixerHost_, QStringLiteral("stage_lufs_chip"));
  head->addWidget(lufsChip_);
  column->addLayout(head);
  // During construction the layout isn't visible yet, and showEvent() makes the link later. When a
  // visible stage is rebuilt no show event follows, so it is made here.
  if (isVisible()) followLoudness(true);
  column->addSpacing(8);

  // The crossfader follows the mixer controller's crossfader state on its own.
  app::MixerController& mixer = controller_.mixer();
  // The first value is read directly, as the connection below reports only later changes. Position
  // and marker start at the same point.
  const app::MixerCrossfaderState x = mixer.crossfader().value();
  const bool armed = k.fusion != KavrelCrossfaderFusion::off;
  auto* fader = new KavrelCrossfader(x.position, x.position, k.autoDj, app::crossfaderCurveName(x.contour), k.daylight,
                                     [&mixer](double v) { mixer.setCrossfader(v); }, armed,
                                     armed ? std::optional<QString>(app::crossfaderFusionLabel(k.fusion)) : std::nullopt, mixerHost_);
  fader->setObjectName(QStringLiteral("stage_crossfader"));
  fader->setFixedHeight(28);
  // The fader is the context object, so the connection ends with it. The captured autoDj can't go
  // stale, because a change of that flag builds a new fader. Capturing the local reference binds
  // to the mixer controller itself, which must outlive the fader.
  connect(&mixer.crossfader(), &app::ValueNotifierBase::changed, fader, [fader, &mixer, autoDj = k.autoDj] {
    const app::MixerCrossfaderState s = mixer.crossfader().value();
    fader->setValue(s.position);
    fader->setMarker(s.position, autoDj);
    fader->setCurveName(app::crossfaderCurveName(s.contour));
  });
  column->addWidget(fader);
  column->addSpacing(6);
  const QColor deckC = theme::KavrelTheme::deckColor(2, k.daylight);
  app::KavrelController* c = &controller_;
  // The next mode is worked out from the state at the time of the press. Setting it changes the
  // mixer key, and the rebuild that follows gives the chip its new text and colours. An armed chip
  // is filled at alpha 40 of 255, about 16 %.
  column->addWidget(layoutKey(stageFusionText(k.fusion), QStringLiteral("stage_fusion_chip"), {},
                        [c] { c->setCrossfaderFusion(nextFusionMode(c->state().crossfaderFusion)); },
                        armed ? deckC : ink, armed ? QColor(deckC.red(), deckC.green(), deckC.blue(), 40) : QColor(0, 0, 0, 0),
                        mixerHost_),
                    0, Qt::AlignHCenter);
  column->addStretch(1);
}

// Fills the bar from one snapshot. Its keys call the hardware controller and don't touch the
// widgets; the new values come back through the selection, which runs this method again.
void StageLayout::buildBeatFx() {
  ++beatFxBuilds_;
  const StageBeatFxKey k = beatFx_->value();
  clearLayoutHost(beatFxHost_);
  const QColor a = theme::KavrelTheme::deckColor(0, k.daylight), b = theme::KavrelTheme::deckColor(1, k.daylight);
  const QColor ink = k.daylight ? QColor(0x1A1A1A) : QColor(0xF0F0F0);
  const QColor none(0, 0, 0, 0);
  // The host outlives the build, so the sheet is emptied when the effect is off, or the old border
  // would remain. The name selector keeps the border off the child widgets, which would otherwise
  // inherit the rule.
  beatFxHost_->setStyleSheet(k.on ? QStringLiteral("#stage_beat_fx_bar{border:1px solid %1;}").arg(layoutRgba(a, 0.7)) : QString());
  auto* outer = new QHBoxLayout(beatFxHost_);
  outer->setContentsMargins(0, 0, 0, 0);
  // Lets a strip wider than the stage scroll sideways within the fixed 28 px height. As the strip
  // is resizable, it fills a wider stage, and the stretch at its end takes up the spare width.
  auto* scroll = new QScrollArea(beatFxHost_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* strip = new QWidget;
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(8);
  app::KavrelController* c = &controller_;
  app::HardwareController* h = &controller_.hardware();
  row->addWidget(layoutLabel(QStringLiteral("BEAT FX"), k.on ? a : ink, strip));
  row->addWidget(layoutKey(stageBeatFxTypeText(k.type), QStringLiteral("stage_beat_fx_select_btn"), QStringLiteral("Select Beat FX"),
                     [h] { h->cycleBeatFxType(); }, k.on ? a : ink, none, strip));
  row->addWidget(layoutKey(QStringLiteral("<"), QStringLiteral("stage_beat_fx_left_btn"), QStringLiteral("Decrease Beat FX beats"),
                     [h] { h->stepBeatFxDivision(-1); }, ink, none, strip));
  row->addWidget(layoutLabel(k.division, ink, strip, QStringLiteral("stage_beat_fx_division_label")));
  row->addWidget(layoutKey(QStringLiteral(">"), QStringLiteral("stage_beat_fx_right_btn"), QStringLiteral("Increase Beat FX beats"),
                     [h] { h->stepBeatFxDivision(1); }, ink, none, strip));
  row->addWidget(layoutKey(stageBeatFxChannelText(k.channel), QStringLiteral("stage_beat_fx_channel_btn"),
                     QStringLiteral("Select Beat FX channel"), [h] { h->cycleBeatFxChannel(); }, b, none, strip));
  row->addWidget(layoutLabel(QStringLiteral("DEPTH %1%").arg(k.depthPercent), ink, strip, QStringLiteral("stage_beat_fx_depth_label")));
  auto* track = new QFrame(strip);
  track->setFixedSize(84, 6);
  track->setStyleSheet(QStringLiteral("background:%1;").arg(layoutRgba(ink, 0.15)));
  auto* bar = new QFrame(track);
  bar->setObjectName(QStringLiteral("stage_beat_fx_depth_bar"));
  // The track is 84 px wide, so a depth of 0.25 draws 21 px, and the clamp keeps the bar inside
  // the track. One percent is 0.84 px, so building only on whole percents keeps the bar within a
  // pixel of the real depth.
  bar->setGeometry(0, 0, static_cast<int>(std::lround(84 * std::clamp(h->beatFxDepth(), 0.0, 1.0))), 6);
  bar->setStyleSheet(QStringLiteral("background:%1;").arg(layoutRgba(k.on ? a : ink)));
  row->addWidget(track);
  const bool on = k.on;
  // The key asks for the opposite of the state it was drawn with, which matches its label, instead
  // of toggling the current one.
  row->addWidget(layoutKey(on ? QStringLiteral("FX ON") : QStringLiteral("FX OFF"), QStringLiteral("stage_beat_fx_on_btn"),
                     QStringLiteral("Toggle Beat FX"), [h, on] { h->setBeatFxEnabled(!on); }, on ? QColor(0, 0, 0) : ink,
                     on ? a : none, strip));
  QuantizeControlOptions q;
  q.fullLabel = true;
  q.divisionMenu = true;
  q.toggleKey = QStringLiteral("stage_quantize_toggle_btn");
  q.menuKey = QStringLiteral("stage_quantize_div_btn");
  row->addWidget(new QuantizeControl(controller_, q, strip));
  const bool live = controller_.state().autoDjOn;
  row->addWidget(layoutKey(live ? QStringLiteral("AI SET LIVE") : QStringLiteral("AI SET"), QStringLiteral("stage_ai_set_btn"),
                     QStringLiteral("Open AI Set Builder"), [c] { c->openSetArchitect(); }, live ? kLayoutAmber : a, none,
                     strip));
  row->addWidget(new AiActionsIntensityBar(controller_, strip));
  row->addStretch(1);
  // The strip has no parent until here, where the scroll area takes ownership of it with its row
  // already filled.
  scroll->setWidget(strip);
}

}  // namespace kavrel::widgets
