/*
 * Builds a row of small keys once, in the constructor, and from then on only refreshes them. The
 * format and broadcast keys read the controller through callbacks whenever their faces are drawn,
 * and a tap goes straight to the controller, so the strip keeps no copy of that state. The
 * controller's changed signal reaches refresh(), which runs the closures in restyle_ to refit and
 * repaint those keys. Colours are fixed when the strip is built.
 */
#include "widgets/dock/quick_record_strip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_chips.h"
#include "widgets/dock/dock_kit.h"
#include "theme/console_palette.h"

namespace kavrel::widgets {

using app::KavrelController;

namespace {

constexpr int kQuickKeyHeight = 20;

// The format keys' bay: panel fill and a border.
class QuickFormatGroup : public QWidget {
 public:
  QuickFormatGroup(QColor fill, QColor edge, QWidget* parent) : QWidget(parent), fill_(fill), edge_(edge) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moved in by half a pixel so that the one-pixel border lies on whole pixels and is not cut
    // off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, fill_);
    p.strokePath(path, QPen(edge_, 1));
  }

 private:
  QColor fill_, edge_;
};

}  // namespace

QuickRecordBroadcastStrip::QuickRecordBroadcastStrip(KavrelController& controller, bool daylight, QColor panel,
                                                     QColor border, QColor text, QColor muted, QColor deckA,
                                                     QColor deckB, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      daylight_(daylight),
      panel_(panel),
      border_(border),
      text_(text),
      muted_(muted),
      deckA_(deckA),
      deckB_(deckB) {
  setObjectName(QStringLiteral("dock_quick_record_strip"));
  KavrelController& c = controller_;
  // The caller's colours replace four entries of the theme's palette. The key faces capture this
  // copy by value, so it must be complete before the first key is made.
  theme::ConsolePalette pal = theme::ConsolePalette::of(daylight_);
  pal.bay = panel;
  pal.edge = border;
  pal.ink = text;
  pal.muted = muted;

  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(new DockText(QStringLiteral("REC"), deckMonoFont(9, 700), muted, row));

  // Makes a key that follows the controller. The callbacks are copied into the face function
  // because it outlives this constructor. They may hold c by reference, since that names the
  // controller itself; true locals must be captured by value.
  auto key = [&](QWidget* parent, const QString& name, std::function<QString()> label,
                 std::function<DockChipLook()> look, QColor colour, std::function<void()> tap) {
    DeckKey* k = makeDockKey(
        parent, name,
        [label, look, colour, pal](const design::PressVisual& v) {
          DeckKeyFace f = dockChipFace(label(), look(), colour, pal, v.pressed, 9);
          f.radius = 5;
          f.insetH = 7;
          f.insetV = 2;
          return f;
        },
        std::move(tap));
    fitDockKey(k, kQuickKeyHeight);
    // A label can change its length, as from "Broadcast" to "LIVE", so the key is fitted again
    // before it is repainted.
    restyle_.push_back([k] {
      fitDockKey(k, kQuickKeyHeight);
      k->refreshSemanticLabel();
      k->update();
    });
    return k;
  };

  auto* group = new QuickFormatGroup(panel, border, row);
  auto* g = new QHBoxLayout(group);
  g->setContentsMargins(2, 2, 2, 2);
  g->setSpacing(2);
  for (app::KavrelRecordingFormat format : kRecordingFormats) {
    g->addWidget(key(
        group, QStringLiteral("dock_quick_rec_") + recordingFormatName(format),
        [format] { return recordingFormatLabel(format); },
        [&c, format] {
          return c.state().recordingFormat == format ? DockChipLook::highlighted : DockChipLook::plain;
        },
        deckB, [&c, format] { c.setRecordingFormat(format); }));
  }
  h->addWidget(group);
  h->addWidget(key(
      row, QStringLiteral("dock_quick_broadcast"),
      [&c] { return c.state().streamingOn ? QStringLiteral("LIVE") : QStringLiteral("Broadcast"); },
      [&c] { return c.state().streamingOn ? DockChipLook::highlighted : DockChipLook::plain; }, deckA,
      [&c] { c.toggleStreaming(); }));
  // "Voice Drop" always reads in the amber accent.
  const QColor amber = pal.amber;
  // Made without the helper above: its label and look never change, so it needs no entry in
  // restyle_.
  DeckKey* voice = makeDockKey(
      row, QStringLiteral("dock_quick_voice_drop"),
      [amber, pal](const design::PressVisual& v) {
        DeckKeyFace f = dockChipFace(QStringLiteral("Voice Drop"), DockChipLook::highlighted, amber, pal, v.pressed, 9);
        f.radius = 5;
        f.insetH = 7;
        f.insetV = 2;
        return f;
      },
      [&c] {
        // Looked up at the tap, so the first pack is the current one. The list is a local copy,
        // which keeps the id valid throughout the trigger.
        const std::vector<app::KavrelFxPackItem> packs = c.mcVoicePacks();
        if (packs.empty())
          c.setActiveDockTab(app::KavrelDockTab::sampler);
        else
          c.triggerVoiceDrop(packs.front().id);
      });
  fitDockKey(voice, kQuickKeyHeight);
  h->addWidget(voice);
  h->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  // The five pixels at the top leave room for the one-pixel rule that paintEvent() draws at y = 0.
  layout->setContentsMargins(0, 5, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new HorizontalScroller(row, this));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&controller_, &KavrelController::changed, this, &QuickRecordBroadcastStrip::refresh);
}

void QuickRecordBroadcastStrip::refresh() {
  for (const auto& restyle : restyle_) restyle();
}

void QuickRecordBroadcastStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(0, 0, width(), 1), border_);
}

}  // namespace kavrel::widgets
