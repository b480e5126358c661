/*
 * Builds the microphone panel as three rows: talkover mode tiles, a ducking readout with its
 * slider, and voice drop tiles. Taps and slider moves go straight to the controller, which holds
 * the state. The way back is its changed signal: refresh() runs a list of small closures, each
 * bringing one widget in line with the controller. Voice tiles have a list of their own because
 * they are rebuilt when the available drops change.
 */
#include "widgets/dock/mic_talkover_body.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_bodies.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/dock/pad_tile.h"
#include "widgets/sections/section_parts.h"

namespace kavrel::widgets {

using app::KavrelController;

namespace {
constexpr double kMaxDuckDb = 24;
constexpr int kSliderMinWidth = 80;
const QStringList kTalkoverModes{QStringLiteral("OFF"), QStringLiteral("TALK"), QStringLiteral("LOCK"),
                                 QStringLiteral("AUTO")};
}  // namespace

// The minus sign is part of the text, so the depth is passed as a positive number: 12 gives "Duck
// -12.0 dB".
QString MicTalkoverDockBody::duckText(double depthDb) {
  return QStringLiteral("Duck -") + QString::number(depthDb, 'f', 1) + QStringLiteral(" dB");
}

MicTalkoverDockBody::MicTalkoverDockBody(KavrelController& controller, bool daylight, QColor accent, QWidget* parent)
    : QWidget(parent), controller_(controller), daylight_(daylight), accent_(accent) {
  setObjectName(QStringLiteral("dock_mic_panel"));
  KavrelController& c = controller_;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // 1. Talkover modes.
  auto* modes = new DockWrap(6, 6, this);
  for (const QString& mode : kTalkoverModes) {
    auto* tile = new PadTile(mode, c.state().talkoverMode == mode, accent_, daylight_, [&c, mode] { c.setTalkoverMode(mode); });
    tile->setObjectName(QStringLiteral("mic_talkover_") + mode.toLower());
    modes->addWidget(tile);
    // The closure keeps a plain pointer to the tile, which is fine because the mode tiles are
    // created once and live as long as this panel.
    restyle_.push_back([tile, &c, mode] { tile->setLit(c.state().talkoverMode == mode); });
  }
  // Added after the tiles' closures so that it runs after them and the wrap measures the tiles in
  // their new state.
  restyle_.push_back([modes] { modes->relayout(); });
  column->addWidget(modes);

  // 2. Ducking depth.
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  duckText_ = new DockText(duckText(c.state().duckDepthDb), deckMonoFont(10.5, 700), accent_, row);
  duckText_->setObjectName(QStringLiteral("mic_duck_readout"));
  h->addWidget(duckText_);
  duck_ = new SectionSlider(QStringLiteral("mic_duck_slider"), 0, kMaxDuckDb, kSliderMinWidth,
                            [&c](double value) { c.setDuckDepthDb(value); }, row);
  duck_->setMinimumWidth(kSliderMinWidth);
  duck_->setMaximumWidth(QWIDGETSIZE_MAX);
  duck_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  duck_->setAccessibleName(QStringLiteral("Talkover duck depth"));
  duck_->setValueQuietly(c.state().duckDepthDb);
  h->addWidget(duck_, 1);
  column->addWidget(row);
  restyle_.push_back([this, &c] {
    duckText_->setText(duckText(c.state().duckDepthDb));
    duck_->setValueQuietly(c.state().duckDepthDb);
  });

  // 3. Voice drops.
  buildVoiceTiles();
  // With this panel as the receiver, Qt drops the connection when the panel is destroyed.
  connect(&controller_, &KavrelController::changed, this, &MicTalkoverDockBody::refresh);
}

void MicTalkoverDockBody::buildVoiceTiles() {
  KavrelController& c = controller_;
  // The tapped tile may be in the old wrap: it goes once the tap has returned.
  auto* fresh = new DockWrap(6, 6, this);
  if (voices_) {
    layout()->replaceWidget(voices_, fresh);
    // deleteLater leaves the old wrap alive until control returns to the event loop, so it is
    // hidden now to keep it from showing together with the new one.
    voices_->hide();
    voices_->deleteLater();
  } else {
    layout()->addWidget(fresh);
  }
  voices_ = fresh;
  // These closures point at tiles of the old wrap; if they stayed, the next refresh would call
  // into deleted widgets.
  restyleVoices_.clear();
  voiceIds_.clear();
  const QColor deckD = theme::ConsolePalette::of(daylight_).deckD;
  for (const app::KavrelFxPackItem& item : c.mcVoicePacks()) {
    // Copied so that the closures below own their id, as item refers to a list that is gone after
    // the loop.
    const QString id = item.id;
    voiceIds_ << id;
    auto* tile = new PadTile(item.title, c.state().lastVoiceDrop == id, deckD, daylight_, [&c, id] { c.triggerVoiceDrop(id); });
    tile->setObjectName(QStringLiteral("mic_voice_drop_") + id);
    voices_->addWidget(tile);
    restyleVoices_.push_back([tile, &c, id] { tile->setLit(c.state().lastVoiceDrop == id); });
  }
  restyleVoices_.push_back([wrap = voices_] { wrap->relayout(); });
  // A child created under a parent that is already visible starts hidden, so a rebuilt wrap has to
  // be shown.
  voices_->show();
}

void MicTalkoverDockBody::refresh() {
  QStringList ids;
  for (const app::KavrelFxPackItem& item : controller_.mcVoicePacks()) ids << item.id;
  // The ids are compared in order, so an added, removed or moved drop causes a rebuild, while a
  // new title under the same id does not. Rebuilding comes before the closures run, so that they
  // reach the new tiles.
  if (ids != voiceIds_) buildVoiceTiles();
  for (const auto& restyle : restyle_) restyle();
  for (const auto& restyle : restyleVoices_) restyle();
}

QWidget* makeMicTalkoverDockBody(KavrelController& controller, bool daylight, QColor accent, QWidget* parent) {
  return new MicTalkoverDockBody(controller, daylight, accent, parent);
}

}  // namespace kavrel::widgets
