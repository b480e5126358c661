/*
 * Builds the wizard's frame once and afterwards only restyles and refills it from the controller's
 * state. build() makes the header, pills, step area and footer; refresh() recolours them, has
 * rebuildStep() swap the step's content and brings the hub layer in line. Taps either change step_
 * or call the controller, whose change signals lead back to refresh(), so widgets show controller
 * state instead of setting their own. Geometry runs separately, from resizeEvent() to placeCard().
 * The stage name field is made before the Profile step and outlives every step change, because the
 * footer and the Launch step read it too.
 */
#include "widgets/onboarding/onboarding_wizard_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "design/engine_status_chip.h"
#include "theme/console_palette.h"
#include "widgets/account/account_kit.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

// Indexed by step number, so the order must match the branches in rebuildStep(). build() adds the
// one-based number, which makes index 0 read "1. Profile".
const char* const kPillLabels[OnboardingWizardScreen::kSteps] = {"Profile", "Music", "Audio", "Guide", "Launch"};

QVariant settingValue(const app::KavrelController& c, const char* id) {
  return c.neighbours().settings->value(QString::fromLatin1(id));
}

bool firstRunCompleted(const app::KavrelController& c) {
  const QVariant v = settingValue(c, "app.firstRun.completed");
  // The type check comes first because toBool() would also convert values such as the number 1 or
  // the text "true". Only a stored boolean true counts; an absent (invalid) value reads as not
  // completed.
  return v.typeId() == QMetaType::Bool && v.toBool();
}

}  // namespace

// Merges two palettes: neutral colours come from NavColours, the deck and amber accents from
// ConsolePalette. onAccent is the palette's colour for content on amber.
WizardColours WizardColours::of(bool daylight) {
  const NavColours n = NavColours::of(daylight);
  const theme::ConsolePalette p = theme::ConsolePalette::of(daylight);
  WizardColours c;
  c.daylight = daylight;
  c.background = n.background;
  c.surface = n.surface;
  c.border = n.outline;
  c.text = n.ink;
  c.muted = n.muted;
  c.deckA = p.deckA;
  c.deckB = p.deckB;
  c.deckC = p.deckC;
  c.amber = p.amber;
  c.onAccent = p.onAmber;
  return c;
}

// build() has to run first, since refresh() dereferences the widgets it creates. The controller is
// held by reference and read on each paint, so it must outlive the screen.
OnboardingWizardScreen::OnboardingWizardScreen(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("onboarding_wizard_screen"));
  build();
  connect(&controller_, &app::KavrelController::changed, this, [this] { refresh(); });
  connect(&controller_.engineSession(), &app::EngineSessionController::changed, this, [this] { refresh(); });
  connect(&controller_.streaming(), &app::StreamingController::changed, this, [this] { refresh(); });
  refresh();
}

// Leaves a total side inset of 16 or 40, then clamps: a width of 1000 gives 960 and so 820, 700
// gives 660, and 300 gives 284 and so 300. Below 316 the minimum wins over the inset. The inset
// changes at the compact limit, so 599 gives 583 but 600 gives 560.
int OnboardingWizardScreen::cardWidthFor(int width) {
  const int inset = width < kCompactBelow ? 16 : 40;
  return std::clamp(width - inset, kCardMin, kCardMax);
}

// Depends on compact_, which placeCard() sets, so the answer follows the last layout.
QString OnboardingWizardScreen::title() const {
  return compact_ ? QStringLiteral("Getting Started") : QStringLiteral("KavrelDJ Getting Started Wizard");
}

// Takes any number and keeps it as given. Values outside 0 to 4 are displayed as the Launch step
// by refresh() and rebuildStep(), while step() still returns the raw value.
void OnboardingWizardScreen::setStep(int step) {
  step_ = step;
  refresh();
}

void OnboardingWizardScreen::nextStep() {
  if (step_ == 0) controller_.updateStageName(stageField_->text());
  // Step 4 is the last, so from there on the button finishes the wizard instead of advancing. The
  // index is written out here, in refresh() and in rebuildStep(); a change to kSteps has to reach
  // all of them.
  if (step_ > 3) {
    controller_.finishOnboardingWizard(stageField_->text());
    return;
  }
  setStep(step_ + 1);
}

void OnboardingWizardScreen::prevStep() {
  if (step_ > 0) setStep(step_ - 1);
}

// Runs once, from the constructor. Colours given here are only starting values, because refresh()
// sets them again for the current theme.
void OnboardingWizardScreen::build() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("wizard_card"));
  // Makes the card paint the background and border that refresh() gives it by style sheet.
  card_->setAttribute(Qt::WA_StyledBackground);
  cardLayout_ = new QVBoxLayout(card_);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  icon_ = wizardLabel(QStringLiteral("✦"), navSansFont(20, 700), c.deckA, card_);
  header->addWidget(icon_);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = wizardLabel(QString(), navSansFont(17.5, 800), c.text, card_);
  title_->setObjectName(QStringLiteral("wizard_title"));
  // Ignoring the width hint keeps a long title or account name from forcing the card wider; both
  // labels take whatever room the stretch leaves them.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subtitle_ = wizardLabel(QString(), navSansFont(12.5), c.muted, card_);
  subtitle_->setObjectName(QStringLiteral("wizard_subtitle"));
  subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  closeBtn_ = wizardButton("wizard_close_btn", AccountButtonLook::text, QStringLiteral("✕"), c.text, c, card_);
  closeBtn_->setSemanticLabel(QStringLiteral("Close Wizard"));
  closeBtn_->setToolTip(QStringLiteral("Close Wizard"));
  closeBtn_->setFixedWidth(36);
  closeBtn_->setTap([this] { controller_.closeOnboardingWizard(); });
  header->addWidget(closeBtn_);
  signOutBtn_ = wizardButton("wizard_signout_btn", AccountButtonLook::text, QStringLiteral("Switch Account"), c.deckA, c, card_);
  signOutBtn_->setTap([this] { controller_.signOutAccount(); });
  header->addWidget(signOutBtn_);
  cardLayout_->addLayout(header);

  // The step pills, in a row that scrolls sideways.
  auto* pillRow = new QWidget;
  pillRow->setObjectName(QStringLiteral("wizard_pill_row"));
  // The id selector limits the transparent background to the row itself, so the pills inside do
  // not inherit it.
  pillRow->setStyleSheet(QStringLiteral("#wizard_pill_row { background: transparent; }"));
  auto* pills = new QHBoxLayout(pillRow);
  pills->setContentsMargins(0, 2, 0, 2);
  pills->setSpacing(6);
  for (int i = 0; i < kSteps; ++i) {
    const QString key = QStringLiteral("wizard_step_pill_%1").arg(i);
    pills_[i] = wizardButton(key.toLatin1().constData(), AccountButtonLook::tab,
                             QStringLiteral("%1. %2").arg(i + 1).arg(QLatin1String(kPillLabels[i])), c.deckA, c, pillRow);
    // Pills jump straight to any step, forwards or back. i is captured by value because the loop
    // variable is gone when the tap arrives.
    pills_[i]->setTap([this, i] { setStep(i); });
    pills->addWidget(pills_[i]);
  }
  pills->addStretch(1);
  auto* pillScroll = new HorizontalScroller(pillRow, card_);
  makeDockScrollTransparent(pillScroll);
  cardLayout_->addWidget(pillScroll);

  dividers_[0] = wizardDivider(c, card_);
  cardLayout_->addWidget(dividers_[0]);
  auto* scroll = new QScrollArea(card_);
  scroll->setObjectName(QStringLiteral("wizard_step_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stepHost_ = new QWidget(scroll);
  stepHost_->setObjectName(QStringLiteral("wizard_step_host"));
  stepLayout_ = new QVBoxLayout(stepHost_);
  stepLayout_->setContentsMargins(2, 4, 8, 4);
  // The layout is installed before this call because QScrollArea needs it by then. Step widgets
  // added later are sized through it, as the area is set to resize its widget.
  scroll->setWidget(stepHost_);
  makeDockScrollTransparent(scroll);
  cardLayout_->addWidget(scroll, 1);
  dividers_[1] = wizardDivider(c, card_);
  cardLayout_->addWidget(dividers_[1]);

  // The footer: Back and Skip to Booth at the left end, the primary button at the right.
  footer_ = new QWidget(card_);
  // A QBoxLayout instead of a QHBoxLayout, because placeCard() switches its direction on narrow
  // cards.
  footerLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, footer_);
  footerLayout_->setContentsMargins(0, 0, 0, 0);
  auto* left = new QHBoxLayout;
  left->setSpacing(8);
  backBtn_ = wizardButton("wizard_back_btn", AccountButtonLook::tonal, QStringLiteral("Back"), c.muted, c, footer_);
  backBtn_->setGlyph(QStringLiteral("←"));
  backBtn_->setTap([this] { prevStep(); });
  skipBtn_ = wizardButton("wizard_skip_to_booth_btn", AccountButtonLook::text, QStringLiteral("Skip to Booth"), c.muted, c, footer_);
  skipBtn_->setTap([this] { controller_.finishOnboardingWizard(stageField_->text()); });
  left->addWidget(backBtn_);
  left->addWidget(skipBtn_);
  left->addStretch(1);
  footerLayout_->addLayout(left, 1);
  nextBtn_ = wizardButton("wizard_next_btn", AccountButtonLook::filled, QString(), c.deckA, c, footer_);
  nextBtn_->setFixedHeight(42);
  nextBtn_->setTap([this] { nextStep(); });
  footerLayout_->addWidget(nextBtn_, 0, Qt::AlignRight);
  cardLayout_->addWidget(footer_);

  // The stage name field lives as long as the screen; it starts with the stored name.
  stageField_ = makeAccountField(QStringLiteral("wizard_stage_name_field"), QStringLiteral("Enter DJ Stage Name"),
                                 NavColours::of(c.daylight), nullptr);
  // Set before the signal is connected, so loading the stored name is not sent back to the
  // controller as an edit. After that each change of the text is passed on at once.
  stageField_->setText(controller_.stageName());
  connect(stageField_, &QLineEdit::textChanged, this, [this](const QString& text) { controller_.updateStageName(text); });
  // Has to follow the creation of stageField_, which buildProfileStep() moves into its own layout.
  // The step starts hidden and outside stepLayout_; rebuildStep() adds it when it is due.
  profileStep_ = buildProfileStep(c);
  profileStep_->setParent(stepHost_);
  profileStep_->hide();
}

void OnboardingWizardScreen::refresh() {
  // Stops recursion when something below makes a watched object report a change. The nested call
  // is dropped, not queued. The flag is cleared only on the last line, so an early return added in
  // between would block all later refreshes.
  if (refreshing_) return;
  refreshing_ = true;
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  const NavColours n = NavColours::of(c.daylight);
  card_->setStyleSheet(QStringLiteral("#wizard_card { background: %1; border: 1px solid %2; border-radius: 18px; }")
                           .arg(c.surface.name(), c.border.name()));
  for (QWidget* d : dividers_) d->setStyleSheet(QStringLiteral("background: %1;").arg(c.border.name()));
  setWizardLabelColour(icon_, c.deckA);
  setWizardLabelColour(title_, c.text);
  setWizardLabelColour(subtitle_, c.muted);
  const std::optional<QString>& email = controller_.accountEmail();
  subtitle_->setText((email && !email->isEmpty() ? *email : QStringLiteral("Signed In")) + QStringLiteral(" · ") +
                     runningPlatformName());
  // Exactly one of the two header buttons shows: closing is offered once the first run is
  // completed, switching account before that.
  const bool completed = firstRunCompleted(controller_);
  closeBtn_->setVisible(completed);
  signOutBtn_->setVisible(!completed);
  closeBtn_->setColours(n);
  closeBtn_->setAccent(c.text);
  signOutBtn_->setColours(n);
  signOutBtn_->setAccent(c.deckA);

  for (int i = 0; i < kSteps; ++i) {
    AccountButton* pill = pills_[i];
    pill->setColours(n);
    // With step_ 2, pills 0 and 1 are earlier, 2 is current, 3 and 4 are later. An out-of-range
    // step makes the last pill current, matching the content rebuildStep() picks. Earlier means a
    // lower index, not a visited step: jumping straight to Launch ticks the other four.
    const bool current = i == step_ || (i == kSteps - 1 && (step_ < 0 || step_ >= kSteps));
    const bool earlier = !current && i < step_;
    pill->setSelected(current || earlier);
    pill->setAccent(current ? c.deckA : earlier ? c.amber : c.muted);
    pill->setGlyph(current ? QString() : earlier ? QStringLiteral("✓") : QStringLiteral("○"));
    pill->setProperty("pillState", current ? "current" : earlier ? "done" : "later");
  }

  backBtn_->setVisible(step_ > 0);
  // Hidden on the last step, where the primary button makes the same finishing call.
  skipBtn_->setVisible(step_ < 4);
  for (AccountButton* b : {backBtn_, skipBtn_, nextBtn_}) b->setColours(n);
  backBtn_->setAccent(c.muted);
  skipBtn_->setAccent(c.muted);
  const bool last = step_ >= 4;
  nextBtn_->setText(last ? QStringLiteral("Launch KavrelDJ Booth") : QStringLiteral("Continue"));
  nextBtn_->setGlyph(last ? QStringLiteral("▶") : QStringLiteral("→"));
  nextBtn_->setAccent(last ? c.amber : c.deckA);

  rebuildStep();
  syncHubLayer();
  update();
  refreshing_ = false;
}

// Replaces the content on each refresh, even when the step is unchanged. Music, Audio, Guide and
// Launch are built anew, so anything they must remember belongs in the screen's members, not in
// their widgets. The Profile step is the exception and is only shown or hidden.
void OnboardingWizardScreen::rebuildStep() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  const int step = (step_ >= 0 && step_ < kSteps) ? step_ : 4;
  if (stepContent_ != nullptr && stepContent_ != profileStep_) {
    stepLayout_->removeWidget(stepContent_);
    retireView(stepContent_);
  }
  stepContent_ = nullptr;
  if (step == 0) {
    // shownStep_ still holds the previous step here and is updated at the end. Staying on Profile
    // therefore leaves the layout alone, and typing, which can trigger a refresh, keeps its focus.
    // The initial -1 makes the first call add the step.
    if (shownStep_ != 0) {
      stepLayout_->addWidget(profileStep_);
      profileStep_->show();
    }
    refreshProfileStep(c);
    stepContent_ = profileStep_;
  } else {
    // Taken out and hidden but not retired, because stageField_ lives inside it and is still read
    // on later steps.
    if (shownStep_ == 0) {
      stepLayout_->removeWidget(profileStep_);
      profileStep_->hide();
    }
    QWidget* content = step == 1 ? buildMusicDiscoveryStep(c)
                       : step == 2 ? buildAudioHardwareStep(c)
                       : step == 3 ? buildWalkthroughStep(c)
                                   : buildReadyStep(c);
    content->setParent(stepHost_);
    stepLayout_->addWidget(content);
    // A child added to an already visible parent stays hidden until it is shown explicitly.
    content->show();
    stepContent_ = content;
  }
  shownStep_ = step;
}

QWidget* OnboardingWizardScreen::buildProfileStep(const WizardColours& c) {
  auto* w = new QWidget(stepHost_);
  w->setObjectName(QStringLiteral("wizard_profile_step"));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  v->addWidget(wizardLabel(QStringLiteral("Your DJ Stage Name"), navSansFont(13, 700), c.text, w));
  stageField_->setParent(w);
  v->addWidget(stageField_);
  v->addWidget(wizardLabel(QStringLiteral("Booth Appearance & Deck Mode"), navSansFont(13, 700), c.text, w));
  DockWrap* chips = wizardChipRow(w);
  const struct {
    const char* key;
    const char* text;
  } defs[] = {{"wizard_chip_dark", "Dark Mode"},
              {"wizard_chip_daylight", "Daylight Mode"},
              {"wizard_chip_two_deck", "2-Deck Classic"},
              {"wizard_chip_four_deck", "4-Deck C/A/B/D"}};
  for (int i = 0; i < 4; ++i) {
    auto* chip = wizardButton(defs[i].key, AccountButtonLook::tab, QString::fromUtf8(defs[i].text), c.deckA, c, chips);
    chip->setTap([this, i] {
      // Chips 0 and 1 choose the theme, 2 and 3 the deck count; the second of each pair passes
      // true. The selected look comes later, from refreshProfileStep(). Its selected array relies
      // on this same order.
      if (i < 2) controller_.setDaylightTheme(i == 1);
      else controller_.setFourDeckMode(i == 3);
    });
    addWizardChip(chips, chip);
    profileChips_[i] = chip;
  }
  v->addWidget(chips);
  v->addStretch(1);
  return w;
}

void OnboardingWizardScreen::refreshProfileStep(const WizardColours& c) {
  const NavColours n = NavColours::of(c.daylight);
  styleAccountField(stageField_, n);
  // Direct children only, so the two headings are recoloured and labels nested deeper, such as
  // inside a chip, are left alone.
  for (QLabel* l : profileStep_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) setWizardLabelColour(l, c.text);
  const bool selected[4] = {!controller_.state().daylightTheme, controller_.state().daylightTheme,
                            !controller_.state().fourDeck, controller_.state().fourDeck};
  for (int i = 0; i < 4; ++i) {
    profileChips_[i]->setColours(n);
    profileChips_[i]->setAccent(c.deckA);
    profileChips_[i]->setSelected(selected[i]);
  }
}

// Builds a summary from the values of the moment. It has no update path of its own and stays
// current because each refresh builds it again.
QWidget* OnboardingWizardScreen::buildReadyStep(const WizardColours& c) {
  auto* w = new QWidget(stepHost_);
  w->setObjectName(QStringLiteral("wizard_ready_step"));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* box = wizardBox(QStringLiteral("wizard_ready_card"), c.surface, c.deckA, 1.0, w);
  auto* b = new QVBoxLayout(box);
  b->setContentsMargins(14, 12, 14, 12);
  b->setSpacing(8);
  const QString typed = stageField_->text().trimmed();
  // A field that is empty or holds only spaces falls back to the controller's name, so "  " does
  // not produce a greeting without one.
  const QString name = typed.isEmpty() ? controller_.stageName() : typed;
  auto* greeting = wizardLabel(QStringLiteral("✔  Your Booth Is Ready, ") + name + QStringLiteral("!"), navSansFont(16, 800),
                               c.text, box);
  greeting->setObjectName(QStringLiteral("wizard_ready_greeting"));
  greeting->setWordWrap(true);
  b->addWidget(greeting);

  const std::optional<QString>& email = controller_.accountEmail();
  const app::LibraryPort& library = *controller_.neighbours().library;
  const app::KavrelControllerState& s = controller_.state();
  struct Row {
    const char* key;
    QString label, value;
    QWidget* trailing;
  };
  auto* chip = new design::EngineStatusChip(controller_.engineSession().status(), {}, box);
  chip->setObjectName(QStringLiteral("wizard_ready_engine_chip"));
  const Row rows[] = {
      {"wizard_ready_account", QStringLiteral("Account"), email && !email->isEmpty() ? *email : QStringLiteral("Verified"), nullptr},
      {"wizard_ready_library", QStringLiteral("Library Ready"),
       QStringLiteral("%1 tracks · %2 playlists").arg(library.tracks().size()).arg(library.savedPlaylists().size()), nullptr},
      {"wizard_ready_audio", QStringLiteral("Audio Output"), wizardRoutingLabel(s.audioRouting), chip},
      {"wizard_ready_theme", QStringLiteral("Theme & Decks"),
       (s.daylightTheme ? QStringLiteral("Daylight") : QStringLiteral("Dark")) + QStringLiteral(" · ") +
           (s.fourDeck ? QStringLiteral("4-Deck") : QStringLiteral("2-Deck")),
       nullptr},
  };
  for (const Row& r : rows) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* label = wizardLabel(r.label, navMonoFont(11.5, 600), c.muted, box);
    // The fixed width lines the values up in one column across the separate row layouts.
    label->setFixedWidth(104);
    row->addWidget(label);
    auto* value = new WizardElidedLabel(r.value, navSansFont(13.5, 700), c.text, box);
    value->setObjectName(QString::fromLatin1(r.key));
    row->addWidget(value, 1);
    if (r.trailing != nullptr) {
      row->addSpacing(8);
      row->addWidget(r.trailing);
    }
    b->addLayout(row);
  }
  v->addWidget(box);
  auto* note = wizardLabel(
      QStringLiteral("You can re-open this Getting Started Wizard anytime from Top Bar → Profile or Settings."),
      navSansFont(12.5), c.muted, w);
  note->setWordWrap(true);
  v->addWidget(note);
  v->addStretch(1);
  return w;
}

// Compares the hub's open state with the layer and acts only when they differ, so repeated
// refreshes neither stack dialogs nor rebuild an open one. The QPointer turns null if the dialog
// is destroyed elsewhere.
void OnboardingWizardScreen::syncHubLayer() {
  const bool open = controller_.streaming().hubOpen();
  if (open && !hubLayer_) {
    hubLayer_ = makeStreamingHubDialog(controller_.streaming(), this);
    hubLayer_->setGeometry(rect());
    hubLayer_->show();
    hubLayer_->raise();
  } else if (!open && hubLayer_) {
    retireView(hubLayer_);
    hubLayer_ = nullptr;
  }
}

// Positions the card by hand, as the screen itself has no layout. A window 1000 wide gives a card
// of 820 at x 90 with padding 20, leaving the title 820 - 40 - 190 = 590. compact_ is set early
// because title() reads it.
void OnboardingWizardScreen::placeCard() {
  const int w = width();
  compact_ = w < kCompactBelow;
  const int cardW = cardWidthFor(w);
  const int margin = compact_ ? 8 : 18;
  const int cardH = std::max(0, height() - 2 * margin);
  card_->setGeometry((w - cardW) / 2, margin, cardW, cardH);
  const int pad = compact_ ? 12 : 20;
  cardLayout_->setContentsMargins(pad, pad, pad, pad);
  cardLayout_->setSpacing(compact_ ? 12 : 20);
  // The font goes in before the text is elided, since the measuring uses the label's own metrics.
  // The tooltip keeps the full title.
  title_->setFont(navSansFont(compact_ ? 15 : 17.5, 800));
  const QString full = title();
  title_->setText(title_->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, cardW - 2 * pad - 190)));
  title_->setToolTip(full);
  // The footer's two groups stack when the card is too narrow for both on one line.
  footerLayout_->setDirection(cardW - 2 * pad < 460 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  if (hubLayer_) hubLayer_->setGeometry(rect());
}

void OnboardingWizardScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCard();
}

void OnboardingWizardScreen::paintEvent(QPaintEvent*) {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  QPainter p(this);
  QLinearGradient g(rect().topLeft(), rect().bottomRight());
  g.setColorAt(0, c.background);
  QColor tint = c.deckA;
  tint.setAlphaF(0.10f);
  // The middle stop is an opaque mix of nine parts background and one part deckA, channel by
  // channel: red 0.2 with deckA red 1.0 gives 0.28.
  g.setColorAt(0.55, QColor::fromRgbF(c.background.redF() * 0.9 + tint.redF() * 0.1, c.background.greenF() * 0.9 + tint.greenF() * 0.1,
                                      c.background.blueF() * 0.9 + tint.blueF() * 0.1));
  // darker() divides the brightness by the factor over 100, so daylight fades by 1.04 and dark by
  // a stronger 1.2.
  g.setColorAt(1, c.background.darker(c.daylight ? 104 : 120));
  p.fillRect(rect(), g);
}

}  // namespace kavrel::widgets
