/*
 * Builds the account and profile overlay once, then keeps it in step with the controller. The
 * constructor makes the widgets through build(), subscribes to the controller's changed signal and
 * runs refresh(), which works out visibility, labels and enabled looks from the controller's state
 * plus two local flags, usePassword_ and reverifyOpen_. Button taps either call a controller
 * operation or flip one of those flags and call refresh() directly. refresh() never writes to the
 * text fields, so a notification does not overwrite what is being typed. The card is in no layout
 * and is positioned by hand on each resize.
 */
#include "widgets/account/onboarding_profile_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "widgets/account/account_kit.h"

namespace kavrel::widgets {

namespace {

// The colour is fixed in the label's own style sheet when the label is made. name() yields
// #rrggbb, so any alpha in the colour is dropped.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour.name()));
  return l;
}

// The accent starts as the palette's accent; a caller that wants another sets it afterwards, as
// Sign Out does with the danger colour.
AccountButton* button(const char* key, AccountButtonLook look, const QString& text, const NavColours& c, QWidget* parent) {
  auto* b = new AccountButton(QString::fromLatin1(key), look, parent);
  b->setColours(c);
  b->setAccent(c.accent);
  b->setText(text);
  return b;
}

}  // namespace

// build() has to run before refresh(), which dereferences the widgets it makes. The direct
// refresh() at the end gives the first state, since the signal only reports later changes. Passing
// this as the connection's context ends the connection when the dialog is destroyed.
OnboardingProfileDialog::OnboardingProfileDialog(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("onboarding_dialog"));
  build();
  connect(&controller_, &app::KavrelController::changed, this, [this] { refresh(); });
  refresh();
}

// Runs once. Widgets whose text depends on state are created with an empty text and get it from
// refresh().
void OnboardingProfileDialog::build() {
  const NavColours c = NavColours::of(controller_);
  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("onboarding_card"));
  card_->setAttribute(Qt::WA_StyledBackground);
  // The selector names the card's object name, so the border and radius do not spread to child
  // widgets. The two names must stay equal or the card loses its frame.
  card_->setStyleSheet(QStringLiteral("#onboarding_card { background: %1; border: 1px solid %2; border-radius: 16px; }")
                           .arg(c.surface.name(), c.outline.name()));
  auto* outer = new QVBoxLayout(card_);
  outer->setContentsMargins(20, 16, 20, 16);
  auto* titleRow = new QHBoxLayout;
  title_ = plainLabel(QStringLiteral("Account & DJ Profile"), navSansFont(18, 800), c.ink, card_);
  title_->setTextFormat(Qt::PlainText);
  // Ignored lets the layout shrink the title below its text width, so a long title cannot force
  // the card wider; placeCard() then shortens the text to fit.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titleRow->addWidget(title_, 1);
  auto* close = button("onboarding_close_btn", AccountButtonLook::text, QStringLiteral("✕"), c, card_);
  close->setSemanticLabel(QStringLiteral("Close"));
  close->setFixedWidth(36);
  close->setTap([this] { controller_.closeOnboarding(); });
  titleRow->addWidget(close);
  outer->addLayout(titleRow);

  // Only the part below the title row scrolls, so the close button stays reachable in a low
  // window. The content follows the viewport's width, which is why no horizontal bar is needed.
  auto* scroll = new QScrollArea(card_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(navScrollSheet(c, 1.0));
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("onboarding_content"));
  content->setStyleSheet(QStringLiteral("#onboarding_content { background: transparent; }"));
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 8, 6, 8);
  v->setSpacing(12);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // The account card.
  accountCard_ = new QWidget(content);
  accountCard_->setObjectName(QStringLiteral("onboarding_account_signin_card"));
  accountCard_->setAttribute(Qt::WA_StyledBackground);
  auto* a = new QVBoxLayout(accountCard_);
  a->setContentsMargins(14, 12, 14, 12);
  a->setSpacing(8);
  auto* lineRow = new QHBoxLayout;
  accountLine_ = plainLabel(QString(), navSansFont(14, 600), c.ink, accountCard_);
  accountLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lineRow->addWidget(accountLine_, 1);
  modeToggle_ = button("onboarding_auth_mode_toggle", AccountButtonLook::text, QString(), c, accountCard_);
  modeToggle_->setMinimumWidth(130);
  // The mode is known only to this dialog and the controller sends no notification for it, so the
  // tap has to call refresh() itself.
  modeToggle_->setTap([this] {
    usePassword_ = !usePassword_;
    refresh();
  });
  lineRow->addWidget(modeToggle_);
  a->addLayout(lineRow);
  notice_ = new QLabel(accountCard_);
  notice_->setObjectName(QStringLiteral("onboarding_account_status_notice"));
  notice_->setWordWrap(true);
  notice_->setFont(navSansFont(13));
  a->addWidget(notice_);

  accountActions_ = new QWidget(accountCard_);
  auto* actions = new QHBoxLayout(accountActions_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(6);
  refreshBtn_ = button("onboarding_refresh_session_btn", AccountButtonLook::tonal, QStringLiteral("Refresh Session"), c, accountActions_);
  refreshBtn_->setGlyph(QStringLiteral("⟳"));
  refreshBtn_->setTap([this] { (void)controller_.refreshAccountSession(false); });
  reverifyBtn_ = button("onboarding_reverify_toggle_btn", AccountButtonLook::pill, QString(), c, accountActions_);
  reverifyBtn_->setTap([this] { toggleReverify(); });
  wizardBtn_ = button("onboarding_launch_wizard_btn", AccountButtonLook::tonal, QStringLiteral("Setup Wizard"), c, accountActions_);
  // The overlay is closed in the controller before the wizard is opened; keep this order so that
  // the close does not follow the open.
  wizardBtn_->setTap([this] {
    controller_.closeOnboarding();
    controller_.openOnboardingWizard();
  });
  signOutBtn_ = button("onboarding_signout_btn", AccountButtonLook::tonal, QStringLiteral("Sign Out"), c, accountActions_);
  signOutBtn_->setAccent(c.danger);
  signOutBtn_->setTap([this] { controller_.signOutAccount(); });
  for (AccountButton* b : {refreshBtn_, reverifyBtn_, wizardBtn_, signOutBtn_}) actions->addWidget(b, 1);
  a->addWidget(accountActions_);

  emailField_ = makeAccountField(QStringLiteral("onboarding_email_field"), QStringLiteral("you@example.com"), c, accountCard_);
  emailField_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // Filled once from the controller's address, or left empty when it has none. Later only
  // toggleReverify() writes to the field, and only when it is blank.
  emailField_->setText(controller_.accountEmail().value_or(QString()));
  a->addWidget(emailField_);
  passwordField_ = makeAccountField(QStringLiteral("onboarding_password_field"), QStringLiteral("KavrelDJ Password"), c, accountCard_);
  passwordField_->setEchoMode(QLineEdit::Password);
  a->addWidget(passwordField_);
  codeField_ = makeAccountField(QStringLiteral("onboarding_otp_field"), QStringLiteral("6-digit code from your email"), c, accountCard_);
  codeField_->setInputMethodHints(Qt::ImhDigitsOnly);
  a->addWidget(codeField_);
  submitBtn_ = button("onboarding_signin_submit_btn", AccountButtonLook::filled, QString(), c, accountCard_);
  submitBtn_->setGlyph(QStringLiteral("⚡"));
  submitBtn_->setFixedHeight(42);
  submitBtn_->setTap([this] { handleEmailSignInAction(); });
  a->addWidget(submitBtn_);
  resendBtn_ = button("onboarding_resend_code_btn", AccountButtonLook::text, QStringLiteral("Resend Code"), c, accountCard_);
  resendBtn_->setTap([this] { (void)controller_.requestAccountEmailCode(emailField_->text()); });
  a->addWidget(resendBtn_);
  v->addWidget(accountCard_);

  // The DJ profile.
  v->addWidget(plainLabel(QStringLiteral("Stage Name"), navSansFont(12.5, 600), c.muted, content));
  stageField_ = makeAccountField(QStringLiteral("onboarding_stage_name_field"), QStringLiteral("Enter DJ Stage Name"), c, content);
  // The stage name is read here and again after a successful sign-in through this dialog; other
  // controller changes leave the typed name alone.
  stageField_->setText(controller_.stageName());
  v->addWidget(stageField_);
  noticeEcho_ = plainLabel(QString(), navSansFont(12.5), c.accent, content);
  noticeEcho_->setObjectName(QStringLiteral("onboarding_notice_echo"));
  noticeEcho_->setWordWrap(true);
  v->addWidget(noticeEcho_);
  v->addWidget(plainLabel(QStringLiteral("Booth Audio Routing"), navSansFont(12.5, 600), c.muted, content));
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(6);
  const struct {
    const char* key;
    const char* text;
    app::KavrelAudioRouting routing;
  } chips[] = {{"onboarding_routing_quadMasterPfl", "4-Ch Master (1-2) + PFL (3-4)", app::KavrelAudioRouting::quadMasterPfl},
               {"onboarding_routing_splitMono", "Split-Mono", app::KavrelAudioRouting::splitMono},
               {"onboarding_routing_systemStereo", "System Stereo", app::KavrelAudioRouting::systemStereo}};
  for (int i = 0; i < 3; ++i) {
    auto* chip = button(chips[i].key, AccountButtonLook::tab, QString::fromLatin1(chips[i].text), c, content);
    // Copied so that the tap holds the value itself; the table is local and is gone once build()
    // returns.
    const app::KavrelAudioRouting routing = chips[i].routing;
    chip->setTap([this, routing] { controller_.setAudioRouting(routing); });
    chips_[i] = chip;
    chipRow->addWidget(chip, i == 0 ? 2 : 1);
  }
  v->addLayout(chipRow);
  saveBtn_ = button("onboarding_save_profile_btn", AccountButtonLook::filled, QStringLiteral("Save DJ Profile"), c, content);
  saveBtn_->setFixedHeight(44);
  // The name is passed on exactly as typed, without trimming.
  saveBtn_->setTap([this] { controller_.completeOnboarding(stageField_->text()); });
  v->addWidget(saveBtn_);
  // Takes up spare height below the button, so the rows above stay together at the top.
  v->addStretch(1);
}

// Opens or closes the sign-in fields for an account that is already signed in. An address already
// typed is kept; only a blank field, spaces included, is filled with the account's address.
void OnboardingProfileDialog::toggleReverify() {
  reverifyOpen_ = !reverifyOpen_;
  if (emailField_->text().trimmed().isEmpty() && controller_.isAccountSignedIn())
    emailField_->setText(controller_.accountEmail().value_or(QString()));
  refresh();
}

// One button serves three steps. In password mode it signs in at once. In code mode the first
// press requests a code and returns; when the controller reports the code as sent, the next press
// verifies it together with the address now in the field.
void OnboardingProfileDialog::handleEmailSignInAction() {
  // Signing in can set off notifications that close and delete this overlay before the call
  // returns. The guarded pointer then reads null and the stage field is not touched.
  QPointer<OnboardingProfileDialog> self(this);
  bool signedIn = false;
  if (usePassword_) {
    signedIn = controller_.signInWithAccountPassword(emailField_->text(), passwordField_->text());
  } else if (!controller_.accountCodeSent()) {
    (void)controller_.requestAccountEmailCode(emailField_->text());
    // Requesting a code signs nobody in, so there is no new stage name to fetch.
    return;
  } else {
    signedIn = controller_.verifyAccountEmailCode(codeField_->text(), emailField_->text());
  }
  // The sign-in may have brought the profile's stage name.
  if (signedIn && self) stageField_->setText(controller_.stageName());
}

// Recomputes the whole changeable look from current state, so it can run any number of times and
// in any order with the taps.
void OnboardingProfileDialog::refresh() {
  const NavColours c = NavColours::of(controller_);
  const bool busy = controller_.isAccountAuthBusy();
  const bool signedIn = controller_.isAccountSignedIn();
  const bool codeSent = controller_.accountCodeSent();
  // The fields show for anyone signed out, and for a signed-in account only while re-verify is
  // open.
  const bool fields = !signedIn || reverifyOpen_;

  const QColor frame = signedIn ? c.deckC : c.deckA;
  accountCard_->setProperty("signedInLook", signedIn);
  accountCard_->setStyleSheet(QStringLiteral("#onboarding_account_signin_card { background: %1; border: 1px solid %2;"
                                             " border-radius: 12px; }")
                                  .arg(c.plate.name(), frame.name()));
  accountLine_->setText(signedIn ? QStringLiteral("✔  Signed In: ") + controller_.accountEmail().value_or(QString())
                                 : QStringLiteral("→  Sign in to sync your DJ profile on this device"));
  modeToggle_->setVisible(fields);
  modeToggle_->setText(usePassword_ ? QStringLiteral("Use Email Code") : QStringLiteral("Use Password"));
  modeToggle_->setEnabledLook(!busy);

  // Trimmed first, so a notice made only of spaces counts as none and both notice labels stay
  // hidden.
  const QString notice = controller_.statusNotice().value_or(QString()).trimmed();
  notice_->setVisible(!notice.isEmpty());
  notice_->setText(notice);
  // One tint serves text and border: the single arg() call fills both places marked %1.
  const QColor tint = accountNoticeIsError(notice) ? c.danger : c.accent;
  notice_->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px; padding: 6px 8px;"
                                        " background: transparent; }")
                             .arg(tint.name()));

  accountActions_->setVisible(signedIn);
  refreshBtn_->setEnabledLook(!busy);
  reverifyBtn_->setText(reverifyOpen_ ? QStringLiteral("Hide Verify") : QStringLiteral("Re-Verify"));
  reverifyBtn_->setEnabledLook(!busy);
  signOutBtn_->setEnabledLook(!busy);

  emailField_->setVisible(fields);
  passwordField_->setVisible(fields && usePassword_);
  // Signed out in code mode with no code sent, only the address and the send button show. Once a
  // code is sent, the code field and Resend Code join them. Switching to password mode hides both
  // again, even though the code remains sent.
  const bool codeShown = fields && !usePassword_ && codeSent;
  codeField_->setVisible(codeShown);
  resendBtn_->setVisible(codeShown);
  resendBtn_->setEnabledLook(!busy);
  submitBtn_->setVisible(fields);
  submitBtn_->setEnabledLook(!busy);
  // Busy wins over the rest. The other cases are tested in the same order as in
  // handleEmailSignInAction(), so the label names what a press will do; keep the two in step.
  submitBtn_->setText(busy          ? QStringLiteral("Connecting...")
                      : usePassword_ ? QStringLiteral("Sign In with Password")
                      : codeSent     ? QStringLiteral("Verify Code & Sign In")
                                     : QStringLiteral("Send 6-Digit Sign-In Code"));

  noticeEcho_->setVisible(!notice.isEmpty());
  noticeEcho_->setText(notice);
  const app::KavrelAudioRouting routing = controller_.state().audioRouting;
  const app::KavrelAudioRouting order[] = {app::KavrelAudioRouting::quadMasterPfl, app::KavrelAudioRouting::splitMono,
                                           app::KavrelAudioRouting::systemStereo};
  for (int i = 0; i < 3; ++i) chips_[i]->setSelected(order[i] == routing);
}

// Centres the card with at least 12 pixels free on each side. An 800 × 600 window gives a width of
// min(590, 776) = 590 and a height of min(780, 576) = 576, placed at 105, 12. Below 24 pixels the
// size stops at zero instead of going negative.
void OnboardingProfileDialog::placeCard() {
  const int w = std::min(kCardMaxWidth, std::max(0, width() - 24));
  const int h = std::min(kCardMaxHeight, std::max(0, height() - 24));
  card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  // One line, cut with an ellipsis when the card is narrow.
  const QString title = QStringLiteral("Account & DJ Profile");
  // Cut from the full title each time, not from the label's current text, so widening the window
  // brings the missing letters back. The 100 pixels cover the 40 of side margins, the 36 of the
  // close button and some spacing.
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(0, w - 100)));
  title_->setToolTip(title);
}

void OnboardingProfileDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCard();
}

void OnboardingProfileDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Alpha 166 of 255 is about 0.65. The card is a child widget, so it is drawn on top of this fill
  // and is not darkened.
  p.fillRect(rect(), QColor(0, 0, 0, 166));  // 65 % black
}

}  // namespace kavrel::widgets
