/*
 * Offers several ways to send a text instruction to the running set and redraws the panel around
 * one lasting input field. Typed text, pivot chips and style chips all pass through steer(), which
 * hands the text to the controller extension. rebuild() runs once at construction and again on
 * each changed signal; it empties the layout except for the whisper field and creates the rest
 * from current state. Chips leave the popover open, while Return, the apply button and the
 * emergency button close it through toggleSlyPopover(). The emergency button sends no text and
 * works on the mix controls directly.
 */
#include "widgets/modals/sly_booth_popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "autodj/brain/dj_set_psychology.h"
#include "controller/kavrel_controller.h"
#include "library/library_keys.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/set_architect/architect_kit.h"

namespace kavrel::widgets {

namespace {

// The label is what the chip shows and what its object name is derived from; the prompt is the
// longer text placed in the field and steered with. Changing a label therefore also changes the
// object name.
struct SlyStyle {
  const char* label;
  const char* prompt;
};
const SlyStyle kSlyStyles[] = {
    {"Rollercoaster Reset", "Switch to The Rollercoaster: peak hard then drop tempo to reset crowd physiology with drop-swaps"},
    {"Up, Up & Away", "Up, Up and Away upward curve: push energy and faster tempo continuously"},
    {"Riding the Waves", "Riding the Waves: undulate energy with smooth breather dips and dub echo washes"},
    {"Work-Out Gears", "The Work-Out stepped marathon gears with built-in breather plateaus"},
    {"Flat / Tracky Hypnotic", "Flat / Tracky Set: locked hypnotic steady groove with long blends and no scratches"},
    {"Stem Mashup & Vocals", "Vocal stem mashups, acapella echoes, and groove drum swaps"},
    {"Cuts & Spinbacks", "Turntablist quick cuts, vinyl scratches, and spinbacks"},
    {"Clean Minimal", "Clean mix, minimal FX, let the tracks breathe"},
};

}  // namespace

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// The strings are more than captions: they are sent as the whisper, stored as the selected brief
// and compared with controller state, so a reworded label no longer matches a brief stored under
// the old wording.
const QStringList& SlyBoothPopover::pivotLabels() {
  static const QStringList labels{QStringLiteral("5★ PEAK CRATE"), QStringLiteral("PEAK RAVE ARC"),
                                  QStringLiteral("Deep Hypnotic Build"), QStringLiteral("Vocal Anthem Pivot"),
                                  QStringLiteral("Reset to Smooth Warmup")};
  return labels;
}

SlyBoothPopover::SlyBoothPopover(app::KavrelController& controller, QWidget* parent)
    : ModalLayer(QStringLiteral("sly_booth_popover"), kPanelMaxWidth, kPanelMaxHeight, parent), controller_(controller) {
  // The field must exist before the first rebuild(), which puts it into the layout. Its text is
  // read from the controller only here; later rebuilds leave alone what the user has typed.
  whisper_ = new QLineEdit(controller_.state().boothWhisper, content());
  whisper_->setObjectName(QStringLiteral("sly_whisper_input"));
  whisper_->setPlaceholderText(QStringLiteral("Tell the DJ on the sly (playlist arc + live moves, stems, cuts, tempo...)"));
  connect(whisper_, &QLineEdit::returnPressed, this, [this] {
    steer(whisper_->text());
    controller_.toggleSlyPopover();
  });
  connect(&controller_, &app::KavrelController::changed, this, &SlyBoothPopover::rebuild);
  rebuild();
}

// Passes the text on as it stands, with no trimming and no check for empty input.
void SlyBoothPopover::steer(const QString& text) { app::KavrelPhase12ControllerExt::steerLiveDjOnTheSly(controller_, text); }

void SlyBoothPopover::rebuild() {
  const SteeringLook look = SteeringLook::of(controller_);
  const app::KavrelControllerState& s = controller_.state();
  setPanelLook(look.c.panel, modalAlpha(look.accent, 0.6), 1.2);
  QVBoxLayout* v = contentLayout();
  whisper_->setParent(content());
  // The field is named as the one widget to keep. Recreating it like the others would lose the
  // text, cursor and focus whenever a notification arrives during typing.
  clearSteeringLayout(v, {whisper_});
  QWidget* host = content();

  auto* head = new QHBoxLayout;
  head->addWidget(steeringText(host, {}, QStringLiteral("✦"), look.accent, navSansFont(16, 700), false));
  head->addWidget(steeringText(host, QStringLiteral("sly_title"), QStringLiteral("Sly Booth Pivot & AI Set Whisper"), look.c.text,
                               modalDisplayFont(15)),
                  1);
  head->addWidget(steeringCloseKey(host, QStringLiteral("sly_close_btn"), look, [this] { controller_.toggleSlyPopover(); }));
  v->addLayout(head);

  const app::DjCrowdArousalSnapshot crowd = app::DjSetPsychologyService::computeCrowdState(controller_);
  // A recommended pacing dip turns the banner's text, border and tint amber; otherwise they use
  // the accent colour.
  const QColor tone = crowd.pacingDipRecommended ? look.amber : look.accent;
  QLabel* banner = steeringText(host, QStringLiteral("sly_crowd_arousal_banner"), crowd.label, tone, modalMonoFont(11.5));
  // %1 fills both the text and the border colour. The background needs the HexArgb form, because
  // plain name() drops the alpha and would give a solid fill instead of a faint tint.
  banner->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 6px; padding: 6px; background: %2; }")
                            .arg(tone.name(), modalAlpha(tone, 0.08).name(QColor::HexArgb)));
  banner->setProperty("warning", crowd.pacingDipRecommended);
  v->addWidget(banner);

  v->addWidget(whisper_);
  // Qt hides a widget when its parent changes, so the field is shown explicitly after being put
  // back.
  whisper_->show();

  v->addWidget(steeringHeading(host, QStringLiteral("Quick Set Pivots"), look));
  auto* pivots = new DockWrap(6, 6, host);
  for (const QString& label : pivotLabels()) {
    pivots->addWidget(steeringChip(pivots, QStringLiteral("sly_pivot_") + app::slugKey(label), label,
                                   s.selectedSetBrief == label || s.boothWhisper == label, look, [this, label] {
                                     whisper_->setText(label);
                                     steer(label);
                                     controller_.setSelectedSetBrief(label);
                                   }));
  }
  v->addWidget(pivots);

  v->addWidget(steeringHeading(host, QStringLiteral("Psychological Crowd Shapes & Song Manipulation"), look));
  auto* styles = new DockWrap(6, 6, host);
  for (const SlyStyle& style : kSlyStyles) {
    const QString label = QString::fromUtf8(style.label);
    const QString prompt = QString::fromUtf8(style.prompt);
    // The prompt is captured by value because the handler outlives this loop pass. Unlike a pivot,
    // a style steers without touching the selected brief.
    auto* plate = steeringChip(styles, QStringLiteral("sly_style_") + app::slugKey(label), label, false, look, [this, prompt] {
      whisper_->setText(prompt);
      steer(prompt);
    });
    // No value rather than false: a style is a one-time action, and no state is kept that could
    // mark it as selected.
    plate->setSelectedState(std::nullopt);
    styles->addWidget(plate);
  }
  v->addWidget(styles);

  auto* actions = new QHBoxLayout;
  actions->addWidget(steeringButton(host, QStringLiteral("sly_emergency_echo_btn"), QStringLiteral("Emergency Safe Echo"), false, look,
                                    [this] {
                                      // The exit move and its echo effect are chosen before the
                                      // mix is triggered, so both are in place when it starts.
                                      controller_.selectMixMove(app::KavrelMixMove::fxExit);
                                      controller_.selectExitFx(app::KavrelExitFx::echo);
                                      controller_.triggerAutoMixNow();
                                      controller_.toggleSlyPopover();
                                    }));
  actions->addStretch(1);
  actions->addWidget(steeringButton(host, QStringLiteral("sly_apply_whisper_btn"), QStringLiteral("Apply Booth Whisper"), true, look,
                                    [this] {
                                      // The text is copied once, so the steering and the pivot
                                      // check below work on the same string even if a notification
                                      // arrives in between.
                                      const QString text = whisper_->text();
                                      steer(text);
                                      const QString trimmed = text.trimmed();
                                      // Typing a pivot by hand counts as picking it: " PEAK RAVE
                                      // ARC " trims to a known label and becomes the selected
                                      // brief. Other text leaves the brief as it was. The match is
                                      // case-sensitive.
                                      if (pivotLabels().contains(trimmed)) controller_.setSelectedSetBrief(trimmed);
                                      controller_.toggleSlyPopover();
                                    }));
  v->addLayout(actions);
  v->addStretch(1);
}

}  // namespace kavrel::widgets
