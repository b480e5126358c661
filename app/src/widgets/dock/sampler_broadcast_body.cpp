/*
 * Keeps a column of control rows in step with the controller. build() creates all rows under one
 * content_ widget and, for each control that can change, adds a closure to restyle_. A changed
 * signal runs refresh(), which compares the current shape with the built one and then either
 * builds everything again or just runs those closures. Taps call the controller and change nothing
 * here directly; the new look arrives with the next changed signal. The closures point at widgets
 * under content_, so both are always replaced together.
 */
#include "widgets/dock/sampler_broadcast_body.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_chips.h"
#include "widgets/dock/dock_kit.h"
#include "theme/console_palette.h"
#include "widgets/dock/pad_tile.h"

namespace kavrel::widgets {

using app::KavrelController;

namespace {
constexpr int kSamplerChipHeight = 22;
constexpr int kSamplerCaptionWidth = 74;
}  // namespace

SamplerBroadcastBody::SamplerBroadcastBody(KavrelController& controller, bool daylight, QWidget* parent)
    : QWidget(parent), controller_(controller), daylight_(daylight) {
  setObjectName(QStringLiteral("dock_sampler_panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Needs the layout made just above, because build() adds content_ to layout().
  build();
  connect(&controller_, &KavrelController::changed, this, &SamplerBroadcastBody::refresh);
}

// Holds just the values that decide which rows and tiles exist. With 64 pads, four kit sounds and
// three voice packs it is {true, 4, 3}; a fourth voice pack makes it {true, 4, 4}, which differs
// and leads to a rebuild.
SamplerBroadcastBody::Shape SamplerBroadcastBody::currentShape() const {
  const app::KavrelControllerState& s = controller_.state();
  return {s.samplerBankMode == app::KavrelSamplerBankMode::pads64, s.fxKitAssets.size(), s.mcVoicePacks.size()};
}

void SamplerBroadcastBody::refresh() {
  // The new rows already read the current state, so the closures need not run after a build.
  if (currentShape() != shape_) {
    build();
    return;
  }
  for (const auto& restyle : restyle_) restyle();
}

void SamplerBroadcastBody::build() {
  ++builds_;
  // Taken before any row is made: the pad page row below depends on it, and the next refresh()
  // compares against it.
  shape_ = currentShape();
  // The closures hold bare pointers to the old keys and tiles, so they must go before those
  // widgets are deleted.
  restyle_.clear();
  // A key may be the one whose tap led here: the old rows go once the tap has returned.
  if (content_) {
    // Deletion waits for the event loop, so hiding the old rows and taking them out of the layout
    // keeps them from showing beside the new ones until then.
    content_->hide();
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  KavrelController& c = controller_;
  const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight_);
  const design::KavrelPalette& theme = daylight_ ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(7);

  // A chip key whose label and look come from the controller on every paint; its width follows.
  auto chip = [&](QWidget* parent, const QString& name, std::function<QString()> label,
                  std::function<DockChipLook()> look, QColor colour, std::function<void()> tap) {
    DeckKey* key = makeDockKey(
        parent, name,
        [label, look, colour, pal](const design::PressVisual& v) {
          return dockChipFace(label(), look(), colour, pal, v.pressed);
        },
        std::move(tap));
    fitDockKey(key, kSamplerChipHeight);
    restyle_.push_back([key] {
      fitDockKey(key, kSamplerChipHeight);
      key->refreshSemanticLabel();
      key->update();
    });
    return key;
  };
  auto choice = [](bool on) { return on ? DockChipLook::highlighted : DockChipLook::plain; };
  auto caption = [&](QWidget* parent, const QString& text) {
    auto* t = new DockText(text, deckSansFont(10, 600), pal.muted, parent);
    // A shared minimum width lines up the controls that follow the captions in the different rows.
    t->setMinimumWidth(kSamplerCaptionWidth);
    return t;
  };
  auto row = [&]() {
    auto* w = new QWidget(content_);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    column->addWidget(w);
    return std::make_pair(w, h);
  };

  // 1. Header: title, bank modes, stop-all.
  {
    auto [w, h] = row();
    h->addWidget(new DockText(QStringLiteral("Sampler"), deckSansFont(12, 700), pal.ink, w));
    h->addStretch(1);
    for (app::KavrelSamplerBankMode mode : kSamplerBankModes)
      h->addWidget(chip(
          w, QStringLiteral("sampler_bank_") + samplerBankModeName(mode), [mode] { return samplerBankModeLabel(mode); },
          [&c, mode, choice] { return choice(c.state().samplerBankMode == mode); }, pal.deckA,
          [&c, mode] { c.setSamplerBankMode(mode); }));
    // The look is constantly alert: this key shows no state, it only acts.
    h->addWidget(chip(
        w, QStringLiteral("sampler_stop_btn"), [] { return QStringLiteral("STOP"); }, [] { return DockChipLook::alert; },
        QColor::fromRgba(theme::kConsoleRecordRed), [&c] { c.stopAllSamplerPads(); }));
  }

  // 2. Pad pages, 64 pads only.
  if (shape_.pads64) {
    auto [w, h] = row();
    h->addWidget(caption(w, QStringLiteral("Bank:")));
    // Pages are labelled from 1 but stored from 0, so "P3" sets activePadPage to 2 and is
    // highlighted while it is 2.
    for (int n = 1; n <= 8; ++n)
      h->addWidget(chip(
          w, QStringLiteral("sampler_page_%1").arg(n), [n] { return QStringLiteral("P%1").arg(n); },
          [&c, n, choice] { return choice(c.state().activePadPage == n - 1); }, pal.deckA,
          [&c, n] { c.setActivePadPage(n - 1); }));
    h->addStretch(1);
  }

  // 3. Eight pad tiles: the kit sounds always play pads 0..3; the last four follow the page.
  {
    auto* wrap = new DockWrap(6, 6, content_);
    column->addWidget(wrap);
    const std::vector<app::KavrelFxPackItem> kit = c.fxKitAssets();
    for (std::size_t i = 0; i < kit.size(); ++i) {
      const int pad = static_cast<int>(i);
      // The six stem colours repeat, so a seventh kit sound would take the first colour again.
      const QColor colour = design::tokenColor(theme.waveform.stemColors[i % 6]);
      auto* tile = new PadTile(kit[i].title, c.state().lastTriggeredPad == pad, colour, daylight_,
                               [&c, pad] { c.triggerSamplerPad(pad); });
      tile->setObjectName(QStringLiteral("sampler_pad_tile_%1").arg(pad));
      wrap->addWidget(tile);
      // The label and colour are passed back unchanged; what can alter here is whether this pad
      // was the last one triggered.
      restyle_.push_back([tile, &c, pad, colour, this] {
        tile->setLook(tile->label(), c.state().lastTriggeredPad == pad, colour, daylight_);
      });
    }
    for (int l = 4; l < 8; ++l) {
      // Works out the pad at each call instead of storing it, so the same tile follows a page
      // change. With activePadPage 2 and l = 4 it gives 2 * 8 + 4 = pad 20, shown as "Pad 21".
      auto padOf = [&c, l] { return c.state().activePadPage * 8 + l; };
      auto labelOf = [padOf] { return QStringLiteral("Pad %1").arg(padOf() + 1); };
      auto* tile = new PadTile(labelOf(), c.state().lastTriggeredPad == padOf(), pal.deckC, daylight_,
                               [&c, padOf] { c.triggerSamplerPad(padOf()); });
      // The name counts tiles, not pads, so it stays the same when the page changes. After four
      // kit sounds the names end in 4 to 7.
      tile->setObjectName(QStringLiteral("sampler_pad_tile_%1").arg(kit.size() + static_cast<std::size_t>(l - 4)));
      wrap->addWidget(tile);
      restyle_.push_back([tile, &c, padOf, labelOf, colour = pal.deckC, this] {
        tile->setLook(labelOf(), c.state().lastTriggeredPad == padOf(), colour, daylight_);
      });
    }
    // Added after the tiles' closures, so the wrap is laid out again once their labels have been
    // updated.
    restyle_.push_back([wrap] { wrap->relayout(); });
  }

  // 4. Recording: format chips and the record key that follows the recorder.
  {
    auto [w, h] = row();
    h->addWidget(caption(w, QStringLiteral("Record")));
    for (app::KavrelRecordingFormat format : kRecordingFormats)
      h->addWidget(chip(
          w, QStringLiteral("sampler_rec_format_") + recordingFormatName(format),
          [format] { return recordingFormatLabel(format); },
          [&c, format, choice] { return choice(c.state().recordingFormat == format); }, pal.deckB,
          [&c, format] { c.setRecordingFormat(format); }));
    h->addStretch(1);
    // Label and look both ask isRecording() instead of the chosen format, so the key shows whether
    // the recorder runs.
    h->addWidget(chip(
        w, QStringLiteral("sampler_rec_btn"),
        [&c] { return c.isRecording() ? QStringLiteral("REC ON") : QStringLiteral("REC"); },
        [&c] { return c.isRecording() ? DockChipLook::alert : DockChipLook::plain; }, QColor::fromRgba(theme::kConsoleRecordRed),
        [&c] { c.toggleRecording(); }));
  }

  // 5. Broadcast: protocol chips and the live switch.
  {
    auto [w, h] = row();
    h->addWidget(caption(w, QStringLiteral("Stream")));
    for (app::KavrelStreamProtocol protocol : kStreamProtocols)
      h->addWidget(chip(
          w, QStringLiteral("sampler_stream_") + streamProtocolName(protocol),
          [protocol] { return streamProtocolLabel(protocol); },
          [&c, protocol, choice] { return choice(c.state().streamProtocol == protocol); }, pal.deckA,
          [&c, protocol] { c.setStreamProtocol(protocol); }));
    h->addStretch(1);
    h->addWidget(chip(
        w, QStringLiteral("sampler_broadcast_btn"),
        [&c] { return c.state().streamingOn ? QStringLiteral("LIVE") : QStringLiteral("Broadcast"); },
        [&c, choice] { return choice(c.state().streamingOn); }, pal.deckA, [&c] { c.toggleStreaming(); }));
  }

  // 6. Voice drops and the dual-screen switch.
  {
    auto [w, h] = row();
    h->setAlignment(Qt::AlignTop);
    h->addWidget(caption(w, QStringLiteral("Voice Drop")), 0, Qt::AlignVCenter);
    auto* wrap = new DockWrap(6, 6, w);
    h->addWidget(wrap, 1);
    for (const app::KavrelFxPackItem& item : c.mcVoicePacks()) {
      // The closures outlive the loop's item, so they carry their own copy of the id.
      const QString id = item.id;
      auto* tile = new PadTile(item.title, c.state().lastVoiceDrop == id, pal.deckD, daylight_,
                               [&c, id] { c.triggerVoiceDrop(id); });
      tile->setObjectName(QStringLiteral("sampler_voice_drop_") + id);
      wrap->addWidget(tile);
      // Title and colour are fixed until the next build, so just the lit state is updated.
      restyle_.push_back([tile, &c, id] { tile->setLit(c.state().lastVoiceDrop == id); });
    }
    auto* dual = new PadTile(QStringLiteral("Dual Screen"), c.state().dualScreenOn, pal.deckB, daylight_,
                             [&c] { c.toggleDualScreen(); });
    dual->setObjectName(QStringLiteral("sampler_dual_screen_btn"));
    wrap->addWidget(dual);
    restyle_.push_back([dual, &c] { dual->setLit(c.state().dualScreenOn); });
    restyle_.push_back([wrap] { wrap->relayout(); });
  }
  column->addStretch(1);
  // Qt leaves a child hidden when it is added to a parent that is already visible, so rows made by
  // a later rebuild would not appear without this.
  content_->show();
}

}  // namespace kavrel::widgets
