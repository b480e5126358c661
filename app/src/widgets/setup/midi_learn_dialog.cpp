#include "widgets/setup/midi_learn_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"
#include "widgets/setup/bluetooth_controller_dialog.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"

namespace kavrel::widgets {

namespace {

const char* const kTargets[5] = {"Deck A Play/Pause", "Deck B Play/Pause", "Crossfader", "Filter A", "Hot Cue 1"};

}  // namespace

QString MidiLearnDialog::chipLabel(const QString& target, const std::map<QString, int>& mappings) {
  const auto it = mappings.find(target);
  if (it == mappings.end()) return target;
  return target + QStringLiteral(" (CC 0x") + QString::number(it->second, 16).toUpper() + QLatin1Char(')');
}

MidiLearnDialog::MidiLearnDialog(app::KavrelController& controller, QWidget* parent, app::HardwareController* hardware)
    : QWidget(parent), controller_(controller), hardware_(hardware ? *hardware : controller.hardware()) {
  setObjectName(QStringLiteral("midi_learn_dialog"));
  build();
  connect(&controller_, &app::KavrelController::changed, this, [this] { refresh(); });
  refresh();
}

void MidiLearnDialog::build() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("midi_learn_card"));
  card_->setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(card_);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(card_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeDockScrollTransparent(scroll);
  content_ = new QWidget(scroll);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(20, 16, 20, 16);
  v->setSpacing(12);
  scroll->setWidget(content_);
  outer->addWidget(scroll);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* title = wizardLabel(QStringLiteral("10-Second Visual MIDI Learn Wizard"), navSansFont(17, 800), c.text, content_);
  title->setObjectName(QStringLiteral("midi_learn_title"));
  title->setWordWrap(true);
  header->addWidget(title, 1);
  auto* bt = wizardButton("midi_learn_bt_pair_btn", AccountButtonLook::filled, QStringLiteral("Bluetooth FLX4"), c.deckA, c, content_);
  bt->setGlyph(QStringLiteral("✱"));
  bt->setSemanticLabel(QStringLiteral("Pair Bluetooth Controller (DDJ-FLX4)"));
  bt->setTap([this] { BluetoothControllerDialog::show(window(), controller_); });
  header->addWidget(bt);
  auto* close = wizardButton("midi_learn_close_btn", AccountButtonLook::text, QStringLiteral("✕"), c.text, c, content_);
  close->setSemanticLabel(QStringLiteral("Close"));
  close->setFixedWidth(36);
  close->setTap([this] { controller_.closeMidiLearn(); });
  header->addWidget(close);
  v->addLayout(header);

  // The showman lock switch: only what was set here since the dialog opened.
  auto* lockRow = new QHBoxLayout;
  auto* lockLabel = wizardLabel(QStringLiteral("Showman Lock (Block accidental load on active playing deck)"), navSansFont(13),
                                c.text, content_);
  lockLabel->setWordWrap(true);
  lockRow->addWidget(lockLabel, 1);
  showman_ = wizardButton("midi_learn_showman_switch", AccountButtonLook::tab, QStringLiteral("OFF"), c.deckA, c, content_);
  showman_->setSemanticLabel(QStringLiteral("Showman Lock (Block accidental load on active playing deck)"));
  showman_->setFixedWidth(64);
  showman_->setTap([this] {
    showmanLockOn_ = !showmanLockOn_;
    (void)hardware_.setShowmanLock(showmanLockOn_ ? 1 : 0);
    refresh();
  });
  lockRow->addWidget(showman_);
  v->addLayout(lockRow);

  chipRow_ = wizardChipRow(content_);
  for (int i = 0; i < 5; ++i) {
    const QString target = QString::fromLatin1(kTargets[i]);
    const QString key = QStringLiteral("midi_learn_target_%1").arg(i);
    chips_[i] = wizardButton(key.toLatin1().constData(), AccountButtonLook::tab, target, c.deckA, c, chipRow_);
    chips_[i]->setTap([this, target] { controller_.startMidiLearn(target); });
    addWizardChip(chipRow_, chips_[i]);
  }
  v->addWidget(chipRow_);

  // The listening box.
  listenBox_ = wizardBox(QStringLiteral("midi_learn_listening_box"), theme::consoleAlpha(c.deckA, 0.14), theme::consoleAlpha(c.deckA, 0.6), 1, content_);
  listenLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, listenBox_);
  listenLayout_->setContentsMargins(12, 10, 12, 10);
  listenText_ = wizardLabel(QString(), navSansFont(13, 600), c.text, listenBox_);
  listenText_->setObjectName(QStringLiteral("midi_learn_listening_text"));
  listenText_->setWordWrap(true);
  listenLayout_->addWidget(listenText_, 1);
  auto* listenButtons = new QHBoxLayout;
  listenButtons->addStretch(1);
  auto* bind = wizardButton("midi_learn_bind_btn", AccountButtonLook::text, QStringLiteral("Bind CC 0x11"), c.deckA, c, listenBox_);
  bind->setTap([this] {
    if (const auto& target = controller_.state().midiLearnTarget) controller_.bindMidiLearn(*target, false);
  });
  auto* cancel = wizardButton("midi_learn_cancel_btn", AccountButtonLook::text, QStringLiteral("Cancel"), c.muted, c, listenBox_);
  cancel->setTap([this] { controller_.cancelMidiLearn(); });
  listenButtons->addWidget(bind);
  listenButtons->addWidget(cancel);
  listenLayout_->addLayout(listenButtons);
  v->addWidget(listenBox_);

  // The conflict box.
  conflictBox_ = wizardBox(QStringLiteral("midi_learn_conflict_box"), theme::consoleAlpha(c.amber, 0.14), theme::consoleAlpha(c.amber, 0.6), 1, content_);
  conflictLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, conflictBox_);
  conflictLayout_->setContentsMargins(12, 10, 12, 10);
  conflictText_ = wizardLabel(QString(), navSansFont(13, 600), c.text, conflictBox_);
  conflictText_->setObjectName(QStringLiteral("midi_learn_conflict_text"));
  conflictText_->setWordWrap(true);
  conflictLayout_->addWidget(conflictText_, 1);
  auto* conflictButtons = new QHBoxLayout;
  conflictButtons->addStretch(1);
  auto* overwrite = wizardButton("midi_learn_overwrite_btn", AccountButtonLook::filled, QStringLiteral("Overwrite"), c.amber, c, conflictBox_);
  overwrite->setTap([this] {
    if (const auto& target = controller_.state().midiLearnTarget) controller_.bindMidiLearn(*target, true);
  });
  conflictButtons->addWidget(overwrite);
  conflictLayout_->addLayout(conflictButtons);
  v->addWidget(conflictBox_);

  auto* padRow = new QHBoxLayout;
  padRow->addStretch(1);
  auto* pads = wizardButton("midi_learn_pad_editor_btn", AccountButtonLook::tab, QStringLiteral("Open Pad Editor & Shortcuts"), c.deckA,
                            c, content_);
  pads->setSemanticLabel(QStringLiteral("Open Pad Editor and Keyboard Shortcuts"));
  pads->setTap([this] {
    QPointer<QWidget> context = window();
    app::KavrelController& controller = controller_;
    controller.closeMidiLearn();
    (void)ProDjSuiteDialog::open(context, controller, 7);
  });
  padRow->addWidget(pads);
  v->addLayout(padRow);
  v->addStretch(1);
}

void MidiLearnDialog::refresh() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  card_->setStyleSheet(QStringLiteral("#midi_learn_card { background: %1; border: 1px solid %2; border-radius: 18px; }")
                           .arg(c.surface.name(), c.border.name()));
  const app::KavrelControllerState& s = controller_.state();
  const std::map<QString, int> mappings = controller_.midiLearnMappings();
  for (int i = 0; i < 5; ++i) {
    const QString target = QString::fromLatin1(kTargets[i]);
    chips_[i]->setText(chipLabel(target, mappings));
    chips_[i]->resize(chips_[i]->sizeHint());
    chips_[i]->setSelected(s.midiLearnTarget && *s.midiLearnTarget == target);
  }
  chipRow_->relayout();
  showman_->setText(showmanLockOn_ ? QStringLiteral("ON") : QStringLiteral("OFF"));
  showman_->setSelected(showmanLockOn_);
  showman_->setToggled(showmanLockOn_);
  listenBox_->setVisible(s.midiLearnTarget.has_value());
  if (s.midiLearnTarget)
    listenText_->setText(QStringLiteral("Listening for hardware move on \"%1\" (%2s)").arg(*s.midiLearnTarget).arg(s.midiLearnWindowSeconds));
  conflictBox_->setVisible(s.midiLearnConflict.has_value());
  if (s.midiLearnConflict) conflictText_->setText(QStringLiteral("Conflict with \"%1\". Overwrite?").arg(*s.midiLearnConflict));
}

void MidiLearnDialog::placeCard() {
  const int w = placeCentredCard(card_, this, kCardMaxWidth, kCardMaxHeight);
  // The boxes span the content's width (the card less its margins and the scroll bar's room).
  const int box = w - 40;
  listenLayout_->setDirection(box >= kListenRowMinWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  conflictLayout_->setDirection(box >= kConflictRowMinWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void MidiLearnDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCard();
}

void MidiLearnDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 166));  // 65 % black
}

}  // namespace kavrel::widgets
