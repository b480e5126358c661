// The suite's video mixer tab: a preview of video decks A and B blended by the video crossfader
// (which follows the audio crossfader until it is moved by hand) with the live text banner and
// the logo badge over them, the transition and effect names, and the external output, which
// opens the dual-screen mode. Nothing here talks to the engine.

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "design/kavrel_design.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"
#include "widgets/pro_suite/video_preview.h"

namespace kavrel::widgets {

using design::KavrelDesign;
using design::tokenColor;

void SuiteVideoPreview::setLook(const Look& look) {
  // An equal look costs no repaint, so callers can pass the current state as often as they like. A
  // NaN crossfader is unequal to itself and therefore repaints each time.
  if (look == look_) return;
  look_ = look;
  update();
}

double SuiteVideoPreview::layerOpacity(int deck) const {
  // A crossfader that is not finite counts as the middle, showing both decks at 0.5. For x = 0.25,
  // deck A gets 0.75 and deck B 0.25; values outside 0 to 1 are clamped first, since they would
  // make no valid opacity.
  const double x = std::isfinite(look_.crossfader) ? std::clamp(look_.crossfader, 0.0, 1.0) : 0.5;
  return deck == 0 ? 1 - x : x;
}

void SuiteVideoPreview::paintEvent(QPaintEvent*) {
  const design::KavrelPalette& p = KavrelDesign::of(this).p();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tokenColor(p.background));
  painter.drawRoundedRect(box, 8, 8);

  QFont caption = suiteCaptionFont(13);
  const QRectF inner = box.adjusted(16, 0, -16, 0);
  for (int deck = 0; deck < 2; ++deck) {
    // The painter's opacity applies to the caption as well as the wash and multiplies with the
    // wash's own alpha: at x = 0.5 the tint is laid on at 0.5 × 0.22 = 0.11. Deck B is painted
    // second and so lies over deck A.
    painter.setOpacity(layerOpacity(deck));
    QColor wash = tokenColor(deck == 0 ? p.deckA : p.deckB);
    wash.setAlphaF(0.22f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wash);
    painter.drawRoundedRect(box, 8, 8);
    painter.setFont(caption);
    painter.setPen(tokenColor(p.ink));
    const QString text = (deck == 0 ? QStringLiteral("VIDEO DECK A · ") : QStringLiteral("VIDEO DECK B · ")) +
                         (deck == 0 ? look_.titleA : look_.titleB).value_or(QStringLiteral("SHADER ENGINE"));
    // Each caption is cut to half of the inner width. A starts from the left and B from the right,
    // so long titles do not run into each other.
    painter.drawText(inner, (deck == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, int(inner.width() / 2)));
  }

  if (!look_.banner.isEmpty()) {
    // The deck loop leaves deck B's opacity on the painter; without this reset the banner would
    // fade with the crossfader.
    painter.setOpacity(1);
    QFont bold = suiteCaptionFont(16);
    painter.setFont(bold);
    const QFontMetrics m(bold);
    // The limit leaves room for the plate's padding of 28. In a box 400 wide the text gets at most
    // 352, the plate at most 380, and 10 remain free on either side.
    const QString text = m.elidedText(look_.banner, Qt::ElideRight, int(box.width() - 48));
    const QRectF plate(0, 0, m.horizontalAdvance(text) + 28, m.height() + 14);
    QRectF placed = plate;
    placed.moveCenter(box.center());
    QColor surface = tokenColor(p.surface);
    surface.setAlphaF(0.85f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(surface);
    painter.drawRoundedRect(placed, 6, 6);
    painter.setPen(tokenColor(p.accent));
    painter.drawText(placed, Qt::AlignCenter, text);
  }

  if (look_.logo) {
    painter.setOpacity(0.85);
    QFont small = suiteCaptionFont(10);
    painter.setFont(small);
    const QString text = QStringLiteral("KAVRELDJ LOGO OVERLAY");
    const QFontMetrics m(small);
    // Placed from the right edge: the badge is the text's width plus 16, and it ends 12 px before
    // the box does. Its width thus grows to the left when the text gets longer.
    const QRectF badge(box.right() - 12 - (m.horizontalAdvance(text) + 16), box.top() + 10, m.horizontalAdvance(text) + 16, m.height() + 8);
    painter.setPen(QPen(tokenColor(p.accent), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(badge, 4, 4);
    painter.drawText(badge, Qt::AlignCenter, text);
  }
  // Back to full opacity after the badge's 0.85. The border comes last so that the washes, which
  // fill the same rounded box, do not tint it.
  painter.setOpacity(1);
  painter.setPen(QPen(tokenColor(p.edge), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box, 8, 8);
}

namespace {

// These names serve both as pill labels and as the values stored in the service, so changing one
// also changes what is stored and compared.
const char* const kTransitions[] = {"Dissolve", "Wipe H", "Wipe V", "Zoom", "Luma", "Flash"};
const char* const kEffects[] = {"None", "Thermal", "Kaleidoscope", "Scanlines", "Chromatic", "Mono"};

using Video = app::ProLibraryEditService::VideoChanges;

// An empty deck gives no title, which the preview replaces with its placeholder text.
std::optional<QString> titleOn(app::KavrelController& c, app::KavrelDeckId deck) {
  const auto& track = c.deck(deck).track;
  return track ? std::optional(track->title) : std::nullopt;
}

}  // namespace

// Builds the controls from closures that read the service when they are called, so nothing is
// copied into the tab at build time. They hold references to the service, the controller and the
// banner text, all of which must outlive the tab.
QWidget* buildVideoMixerTab(ProDjSuiteDialog& s) {
  app::ProLibraryEditService& lib = s.library();
  app::KavrelController& controller = s.controller();
  SuiteText& banner = s.text(ProSuiteField::videoText);

  auto* preview = new SuiteVideoPreview();
  // Gathers the whole look afresh on every run; setLook then drops it if nothing in it changed.
  s.bind(preview, [preview, &lib, &controller] {
    preview->setLook({lib.videoCrossfader(), titleOn(controller, app::KavrelDeckId::a), titleOn(controller, app::KavrelDeckId::b),
                      lib.customText, lib.logoVisible});
  });

  // The first touch of the slider unlinks the video crossfader from the audio one.
  QWidget* slider = s.sliderRow(QStringLiteral("VIDEO CROSSFADER"),
                                [&lib](double v) { lib.setVideoConfig(Video{.audioLinkXfader = false, .crossfader = v}); },
                                [&lib] { return suitePercent(lib.videoCrossfader()); }, [&lib] { return lib.videoCrossfader(); }, 0, 1);

  // Each tap names just the one field it changes and inverts the value the service holds at that
  // moment, not the one from when the tab was built.
  std::vector<QWidget*> switches{
      s.pill([&lib] { return lib.audioLinkXfader; },
             [&lib] { return lib.audioLinkXfader ? QStringLiteral("A/V XFADER LINKED") : QStringLiteral("INDEPENDENT XFADER"); },
             [&lib] { lib.setVideoConfig(Video{.audioLinkXfader = !lib.audioLinkXfader}); }),
      s.pill([&lib] { return lib.logoVisible; },
             [&lib] { return lib.logoVisible ? QStringLiteral("LOGO OVERLAY: ON") : QStringLiteral("LOGO OVERLAY: OFF"); },
             [&lib] { lib.setVideoConfig(Video{.logoVisible = !lib.logoVisible}); }),
      // Only ever opens the dual-screen mode, whichever way the output goes.
      s.pill([&lib] { return lib.externalOutput; },
             [&lib] { return lib.externalOutput ? QStringLiteral("EXTERNAL DISPLAY: LIVE") : QStringLiteral("EXTERNAL VIDEO OUT"); },
             [&lib, &controller] {
               lib.setVideoConfig(Video{.externalOutput = !lib.externalOutput});
               // The check turns a toggle into a one-way switch. With output and dual screen both
               // off, a tap turns both on; the next tap ends the output but leaves dual screen on.
               if (!controller.state().dualScreenOn) controller.toggleDualScreen();
             }),
  };

  std::vector<QWidget*> transitions{s.label(QStringLiteral("TRANSITION:"))};
  // The pills act as a single choice without knowing of each other: each compares its own name
  // with the stored one, so a new choice unlights the old. A stored name missing from the list
  // lights none of them.
  for (const char* name : kTransitions)
    transitions.push_back(s.pill([&lib, n = QString::fromUtf8(name)] { return lib.transition == n; }, QString::fromUtf8(name),
                                 [&lib, n = QString::fromUtf8(name)] { lib.setVideoConfig(Video{.transition = n}); }));
  std::vector<QWidget*> effects{s.label(QStringLiteral("VIDEO FX:"))};
  // "None" is an ordinary entry here: choosing it stores that word rather than clearing the field.
  for (const char* name : kEffects)
    effects.push_back(s.pill([&lib, n = QString::fromUtf8(name)] { return lib.effect == n; }, QString::fromUtf8(name),
                             [&lib, n = QString::fromUtf8(name)] { lib.setVideoConfig(Video{.effect = n}); }));

  // Exactly as typed: a banner of blanks shows, an empty one goes.
  QWidget* text = s.row({s.textField(ProSuiteField::videoText, QStringLiteral("Custom live text banner overlay...")),
                         s.pill([] { return true; }, QStringLiteral("UPDATE TEXT"),
                                [&lib, &banner] { lib.setVideoConfig(Video{.customText = banner.text()}); })});

  return s.column({s.sectionCard(QStringLiteral("LIVE VIDEO MIXER · AUDIO-LINKED CROSSFADER · TRANSITIONS · EFFECTS · OVERLAYS"),
                                 s.column({preview, slider, s.flow(switches), s.flow(transitions), s.flow(effects), text}, 8))});
}

}  // namespace kavrel::widgets
