/*
 * Shows one card with three sign-in tabs over a KavrelController and forwards the user's input to
 * it. build creates the widgets once; refresh then sets text, visibility and busy state from the
 * current tab and the controller, each time the controller reports a change or the user switches.
 * The card stands outside the row layout: applyLayout picks the wide or narrow form and the card's
 * width, and placeCard sets its geometry. applyLayout must run before the first refresh, because
 * placeCard depends on the width, form and heading height it works out.
 */
#include "widgets/account/auth_gate_screen.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "widgets/account/account_kit.h"
#include "widgets/top_bar/top_bar_parts.h"

namespace kavrel::widgets {

namespace {

constexpr QRgb kAmber = 0xFFE8A33D;
const QString kDefaultStageName = QStringLiteral("Resident DJ");
// The card's heading on each tab, in the tabs' order.
const QString kHeadings[] = {QStringLiteral("Sign in to KavrelDJ"), QStringLiteral("Create your KavrelDJ account"),
                             QStringLiteral("Sign in with a one-time code")};

// The product mark in its tile framed in the accent colour.
class MarkTile : public QWidget {
 public:
  MarkTile(int side, QColor frame, QWidget* parent) : QWidget(parent), frame_(std::move(frame)) { setFixedSize(side, side); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(frame_, 1.5));
    p.setBrush(QColor::fromRgba(BrandTile::kTileFill));
    p.drawRoundedRect(r, 8, 8);
    // For a tile of side 44, r is 42 wide and the inset 9.24, which leaves the mark 23.52.
    const double inset = r.width() * 0.22;
    BrandTile::paintMark(p, r.adjusted(inset, inset, -inset, -inset), QColor::fromRgba(BrandTile::kMarkBars),
                         QColor::fromRgba(BrandTile::kMarkAccent));
  }

 private:
  QColor frame_;
};

// The colour goes into the label's own palette, so it needs no style sheet.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

// A label above a new field, in a block of its own that shows and hides as one.
QWidget* fieldBlock(const QString& title, const QString& key, const QString& hint, const NavColours& c, QWidget* parent,
                    QLineEdit*& field) {
  // The new field is handed back through the reference argument but belongs to the block, so
  // hiding the block takes title and field away together and the parent card frees both.
  auto* block = new QWidget(parent);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(label(title, navSansFont(12.5, 600), c.muted, block));
  field = makeAccountField(key, hint, c, block);
  v->addWidget(field);
  return block;
}

}  // namespace

// The signal is connected after build, since refresh touches nearly every widget build creates.
// applyLayout comes before refresh for the measurements placeCard uses.
AuthGateScreen::AuthGateScreen(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("auth_gate_screen"));
  setAutoFillBackground(true);
  build();
  connect(&controller_, &app::KavrelController::changed, this, [this] { refresh(); });
  applyLayout();
  refresh();
}

// Called twice, for the product column and for the card; applyLayout shows just one of the two
// rows at a time.
QWidget* AuthGateScreen::makeMarkRow(QWidget* parent) {
  const NavColours c = NavColours::of(controller_);
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  h->addWidget(new MarkTile(44, c.accent, row));
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  words->addWidget(label(QStringLiteral("KAVRELDJ"), navSansFont(20, 800), c.ink, row));
  words->addWidget(label(QStringLiteral("v2.0 · ") + runningPlatformName().toUpper() + QStringLiteral(" EDITION"), navMonoFont(11, 500),
                         c.muted, row));
  h->addLayout(words);
  return row;
}

// Runs once, from the constructor. It leaves the heading, the password label and the main button
// without text; refresh fills them in.
void AuthGateScreen::build() {
  const NavColours c = NavColours::of(controller_);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, c.background);
  setPalette(pal);

  rowLayout_ = new QHBoxLayout(this);
  rowLayout_->setContentsMargins(10, 10, 10, 10);
  // The screen takes whatever size the window has; the card follows it (applyLayout).
  rowLayout_->setSizeConstraint(QLayout::SetNoConstraint);

  // The product column of the wide layout.
  leftColumn_ = new QWidget(this);
  auto* left = new QVBoxLayout(leftColumn_);
  left->setSpacing(18);
  left->addStretch(1);
  left->addWidget(makeMarkRow(leftColumn_));
  auto* headline = label(QStringLiteral("Built for the booth. Fast on every deck."), navSansFont(34, 800), c.ink, leftColumn_);
  headline->setWordWrap(true);
  left->addWidget(headline);
  auto* feature = new QHBoxLayout;
  feature->setSpacing(12);
  auto* icon = label(QStringLiteral("♫"), navSansFont(22, 700), c.deckC, leftColumn_);
  icon->setAlignment(Qt::AlignTop);
  feature->addWidget(icon);
  auto* featureText = new QVBoxLayout;
  featureText->addWidget(label(QStringLiteral("Your library, ready in minutes"), navSansFont(15, 700), c.ink, leftColumn_));
  auto* body = label(QStringLiteral("KavrelDJ finds your music folders, playlists, and Rekordbox or Apple Music libraries, then "
                                    "analyzes BPM and Camelot keys automatically."),
                     navSansFont(13), c.muted, leftColumn_);
  body->setWordWrap(true);
  featureText->addWidget(body);
  feature->addLayout(featureText, 1);
  left->addLayout(feature);
  left->addStretch(1);

  // The card.
  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("auth_card"));
  card_->setAttribute(Qt::WA_StyledBackground);
  // The id selector limits the frame to the card itself. A rule without it would also apply to the
  // labels and fields inside.
  card_->setStyleSheet(QStringLiteral("#auth_card { background: %1; border: 1px solid %2; border-radius: 14px; }")
                           .arg(c.surface.name(), c.outline.name()));
  auto* v = new QVBoxLayout(card_);
  v->setContentsMargins(22, 22, 22, 22);
  v->setSpacing(10);
  cardMarkRow_ = makeMarkRow(card_);
  auto* markLine = new QHBoxLayout;
  markLine->addStretch(1);
  markLine->addWidget(cardMarkRow_);
  markLine->addStretch(1);
  v->addLayout(markLine);
  heading_ = label(QString(), navSansFont(19, 800), c.ink, card_);
  heading_->setWordWrap(true);
  v->addWidget(heading_);

  auto* tabRow = new QHBoxLayout;
  tabRow->setSpacing(4);
  // The rows have to follow the order of the Tab values, because refresh marks button i as
  // selected when the tab's number is i, and kHeadings is indexed by the same number.
  const struct {
    const char* key;
    const char* text;
    QColor accent;
    Tab tab;
  } tabs[] = {{"auth_tab_signin", "Sign In", c.deckA, Tab::signIn},
              {"auth_tab_signup", "Create Account", c.deckC, Tab::createAccount},
              {"auth_tab_otp", "Email Code", QColor::fromRgba(kAmber), Tab::emailCode}};
  for (int i = 0; i < 3; ++i) {
    auto* t = new AccountButton(QString::fromLatin1(tabs[i].key), AccountButtonLook::tab, card_);
    t->setColours(c);
    t->setAccent(tabs[i].accent);
    t->setText(QString::fromLatin1(tabs[i].text));
    // The tab is copied for the lambda to hold by value, since the array is local to build and
    // gone when a button is tapped.
    const Tab target = tabs[i].tab;
    t->setTap([this, target] { selectTab(target); });
    tabs_[i] = t;
    tabRow->addWidget(t, 1);
  }
  v->addLayout(tabRow);

  stageBlock_ = fieldBlock(QStringLiteral("DJ Stage Name"), QStringLiteral("auth_stage_name_field"), QStringLiteral("♪  DJ Nova"), c,
                           card_, stageField_);
  v->addWidget(stageBlock_);

  emailLabel_ = label(QStringLiteral("Email Address"), navSansFont(12.5, 600), c.muted, card_);
  v->addWidget(emailLabel_);
  emailField_ = makeAccountField(QStringLiteral("auth_email_field"), QStringLiteral("@  you@example.com"), c, card_);
  emailField_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  v->addWidget(emailField_);

  passwordBlock_ = new QWidget(card_);
  auto* pv = new QVBoxLayout(passwordBlock_);
  pv->setContentsMargins(0, 0, 0, 0);
  auto* prow = new QHBoxLayout;
  passwordLabel_ = label(QString(), navSansFont(12.5, 600), c.muted, passwordBlock_);
  prow->addWidget(passwordLabel_, 1);
  forgot_ = new AccountButton(QStringLiteral("auth_forgot_password_btn"), AccountButtonLook::text, passwordBlock_);
  forgot_->setColours(c);
  forgot_->setAccent(c.accent);
  forgot_->setText(QStringLiteral("Forgot password?"));
  // The row is as high with the link as without it (it shows on one tab only).
  passwordLabel_->setMinimumHeight(forgot_->sizeHint().height());
  // The result is dropped here as in the other taps: what the user sees comes from the
  // controller's notice and state, read in refresh. The address is taken from the field at the
  // moment of the tap.
  forgot_->setTap([this] { (void)controller_.requestPasswordReset(emailField_->text()); });
  prow->addWidget(forgot_);
  pv->addLayout(prow);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(6);
  passwordField_ = makeAccountField(QStringLiteral("auth_password_field"), QStringLiteral("Enter password"), c, passwordBlock_);
  fieldRow->addWidget(passwordField_, 1);
  eye_ = new AccountButton(QStringLiteral("auth_password_visibility_btn"), AccountButtonLook::tonal, passwordBlock_);
  eye_->setColours(c);
  eye_->setAccent(c.muted);
  eye_->setFixedWidth(44);
  // The tap only flips the flag; refresh turns it into the echo mode, the eye icon and the
  // button's text.
  eye_->setTap([this] {
    obscurePassword_ = !obscurePassword_;
    refresh();
  });
  fieldRow->addWidget(eye_);
  pv->addLayout(fieldRow);
  v->addWidget(passwordBlock_);

  codeBlock_ = fieldBlock(QStringLiteral("6-Digit Verification Code"), QStringLiteral("auth_otp_field"), QStringLiteral("123456"), c,
                          card_, codeField_);
  codeField_->setInputMethodHints(Qt::ImhDigitsOnly);
  v->addWidget(codeBlock_);

  notice_ = new QLabel(card_);
  notice_->setObjectName(QStringLiteral("auth_status_notice"));
  notice_->setWordWrap(true);
  notice_->setFont(navSansFont(13));
  v->addWidget(notice_);

  primary_ = new AccountButton(QStringLiteral("auth_primary_submit_btn"), AccountButtonLook::filled, card_);
  primary_->setColours(c);
  primary_->setFixedHeight(44);
  primary_->setTap([this] { submit(); });
  v->addWidget(primary_);

  resend_ = new AccountButton(QStringLiteral("auth_resend_code_btn"), AccountButtonLook::text, card_);
  resend_->setColours(c);
  resend_->setAccent(c.accent);
  resend_->setText(QStringLiteral("Resend Code"));
  resend_->setTap([this] { (void)controller_.requestAccountEmailCode(emailField_->text()); });
  v->addWidget(resend_);

  // Prefilled fields: the signed-in (or restored) address, and a stage name other than the default.
  emailField_->setText(controller_.accountEmail().value_or(QString()));
  const QString stage = controller_.stageName();
  // The default name is left out, so the field shows its hint instead of a name the user never
  // chose.
  if (stage != kDefaultStageName) stageField_->setText(stage);

  connect(emailField_, &QLineEdit::returnPressed, this, [this] { emailEntered(); });
  // Enter walks the Create Account tab from stage name to email to password and submits from
  // there. qOverload picks the setFocus without a reason argument.
  connect(stageField_, &QLineEdit::returnPressed, emailField_, qOverload<>(&QWidget::setFocus));
  connect(passwordField_, &QLineEdit::returnPressed, this, [this] { submit(); });
  connect(codeField_, &QLineEdit::returnPressed, this, [this] { submit(); });

  // The card is placed by hand (placeCard) in the room the stretch keeps for it.
  rowLayout_->addWidget(leftColumn_, 52);
  rowLayout_->addStretch(48);
}

void AuthGateScreen::emailEntered() {
  if (tab_ == Tab::emailCode) {
    // Enter asks for a code only while none has been sent. Afterwards it does nothing here, so it
    // cannot request a second code by accident; that is left to the resend button.
    if (!controller_.accountCodeSent()) submit();
    return;
  }
  // On the other tabs Enter moves on.
  if (passwordBlock_->isVisible()) passwordField_->setFocus();
}

void AuthGateScreen::selectTab(Tab tab) {
  tab_ = tab;
  refresh();
}

AuthGateScreen::Draft AuthGateScreen::draft() const { return {tab_, emailField_->text()}; }

// Only the tab and the address travel in a draft; password, code and stage name do not. An empty
// address keeps the one build prefilled. selectTab comes last and refreshes the screen.
void AuthGateScreen::restore(const Draft& draft) {
  if (!draft.email.isEmpty()) emailField_->setText(draft.email);
  selectTab(draft.tab);
}

// The email tab has two steps behind one button: it requests a code first and verifies it once the
// controller says one was sent. The button's text in refresh follows the same condition.
void AuthGateScreen::submit() {
  switch (tab_) {
    case Tab::emailCode:
      if (controller_.accountCodeSent())
        (void)controller_.verifyAccountEmailCode(codeField_->text(), emailField_->text());
      else
        (void)controller_.requestAccountEmailCode(emailField_->text());
      return;
    case Tab::createAccount: {
      // The call may lead to this screen being destroyed before it returns. The guarded pointer
      // turns null then, and the check below stops before a member is touched. The other cases
      // return straight after their call and need no guard.
      QPointer<AuthGateScreen> self(this);
      const bool created = controller_.signUpWithAccountPassword(emailField_->text(), passwordField_->text(), stageField_->text());
      if (!self) return;
      // Waiting for the confirmation code: the code tab has its field.
      if (created && !controller_.isAccountSignedIn() && controller_.accountCodeSent()) selectTab(Tab::emailCode);
      return;
    }
    case Tab::signIn:
      (void)controller_.signInWithAccountPassword(emailField_->text(), passwordField_->text());
      return;
  }
}

void AuthGateScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyLayout();
}

// Chooses the form, then sizes the card, then measures the headings at that card width, and places
// the card last. Each step uses the one before, so the order matters.
void AuthGateScreen::applyLayout() {
  // Both dimensions must be large enough; a wide but low window gets the narrow form.
  wide_ = width() >= kWideMinWidth && height() >= kWideMinHeight;
  leftColumn_->setVisible(wide_);
  cardMarkRow_->setVisible(!wide_);
  if (wide_) {
    // The two columns together take at most 980, centred. At width 1200 the side margins are 110
    // and the card's share of 470 is capped at 440; at width 800 the total is 780, the margins 10
    // and the card 374 wide.
    const int total = std::min(width() - 20, 980);
    rowLayout_->setContentsMargins((width() - total) / 2, 10, (width() - total) / 2, 10);
    card_->setFixedWidth(std::min(440, total * 48 / 100));
  } else {
    rowLayout_->setContentsMargins(10, 10, 10, 10);
    card_->setFixedWidth(std::max(0, std::min(460, width() - 20)));
  }
  QFont f = heading_->font();
  f.setPixelSize(width() >= 360 ? 19 : 17);
  heading_->setFont(f);
  // The tallest of the three headings at this width (a long one may wrap).
  QLabel probe;
  probe.setFont(f);
  probe.setWordWrap(true);
  const QMargins m = card_->layout()->contentsMargins();
  const int inner = std::max(0, card_->width() - m.left() - m.right());
  tallestHeading_ = 0;
  for (const QString& text : kHeadings) {
    probe.setText(text);
    tallestHeading_ = std::max(tallestHeading_, probe.heightForWidth(inner));
  }
  placeCard();
}

// Gives the height the card would have on its tallest tab without a notice. placeCard centres by
// this value, so the card's top edge stays put when the tab changes or a notice appears, and only
// the bottom edge moves.
int AuthGateScreen::steadyCardHeight(int width) const {
  const auto heightOf = [](const QWidget* w, int at) {
    return w->hasHeightForWidth() ? w->heightForWidth(at) : w->sizeHint().height();
  };
  const QMargins m = card_->layout()->contentsMargins();
  const int inner = std::max(0, width - m.left() - m.right());
  const int spacing = static_cast<const QBoxLayout*>(card_->layout())->spacing();
  // Each part counts one layout spacing with it, because a hidden widget takes its spacing out of
  // the column too. The heading is always there, so only its height is exchanged.
  const auto part = [&](const QWidget* w) { return heightOf(w, inner) + spacing; };
  // The card as it stands, less what differs between tabs (the parts shown on some tabs only,
  // the heading, the notice) ...
  int height = heightOf(card_, width);
  const QWidget* varying[] = {stageBlock_, passwordBlock_, codeBlock_, resend_, notice_};
  // isHidden is true only for parts hidden explicitly. isVisible would be false for all of them
  // until the window is shown, and the first placement would then subtract nothing.
  for (const QWidget* w : varying)
    if (!w->isHidden()) height -= part(w);
  height -= heightOf(heading_, inner);
  // ... and plus the tallest tab's parts and heading.
  const int tallest = std::max({part(stageBlock_) + part(passwordBlock_), part(passwordBlock_), part(codeBlock_) + part(resend_)});
  return height + tallest + tallestHeading_;
}

void AuthGateScreen::placeCard() {
  const int w = card_->width();
  int x = (width() - w) / 2;
  if (wide_) {
    const int total = std::min(width() - 20, 980);
    // At width 1200 the total is 980, the right end is 1090, and a card 440 wide starts at 650.
    x = (width() + total) / 2 - w;  // the right end of the two columns
  }
  // The top comes from the steady height, the height below from the card's real content, which
  // includes a notice. The top never goes above 10.
  const int top = std::max(10, (height() - steadyCardHeight(w)) / 2);
  const int h = card_->hasHeightForWidth() ? card_->heightForWidth(w) : card_->sizeHint().height();
  card_->setGeometry(x, top, w, h);
}

// Derives the whole display from the tab and the controller and keeps no state of its own, so it
// can be called at any time and as often as needed.
void AuthGateScreen::refresh() {
  const bool busy = controller_.isAccountAuthBusy();
  const bool codeSent = controller_.accountCodeSent();
  const NavColours c = NavColours::of(controller_);
  heading_->setText(kHeadings[static_cast<int>(tab_)]);
  for (int i = 0; i < 3; ++i) tabs_[i]->setSelected(static_cast<int>(tab_) == i);

  stageBlock_->setVisible(tab_ == Tab::createAccount);
  passwordBlock_->setVisible(tab_ != Tab::emailCode);
  passwordLabel_->setText(tab_ == Tab::createAccount ? QStringLiteral("Password (8+ characters)") : QStringLiteral("Password"));
  forgot_->setVisible(tab_ == Tab::signIn);
  forgot_->setEnabledLook(!busy);
  passwordField_->setEchoMode(obscurePassword_ ? QLineEdit::Password : QLineEdit::Normal);
  // The open eye while the text is hidden, the crossed eye while it shows.
  eye_->setEyeIcon(!obscurePassword_);
  // This text is not painted, since the eye takes its place; it serves as the tooltip and the
  // semantic label.
  eye_->setText(obscurePassword_ ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
  // The code field and the resend button appear only once a code was sent; before that the tab
  // shows just the address and the main button.
  const bool codeShown = tab_ == Tab::emailCode && codeSent;
  codeBlock_->setVisible(codeShown);
  resend_->setVisible(codeShown);
  resend_->setEnabledLook(!busy);

  // Trimming makes a notice of blanks count as none, and the label is hidden instead of leaving an
  // empty frame.
  const QString notice = controller_.statusNotice().value_or(QString()).trimmed();
  notice_->setVisible(!notice.isEmpty());
  notice_->setText(notice);
  const bool error = accountNoticeIsError(notice);
  notice_->setProperty("errorLook", error);
  // Text and border take the full tint, the background the same colour at 0.12.
  const QColor tint = error ? c.danger : c.accent;
  QColor fill = tint;
  fill.setAlphaF(0.12);
  notice_->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); color: %5; border: 1px solid %5;"
                                        " border-radius: 8px; padding: 8px 10px; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF())
                             .arg(tint.name()));

  // The main button wears the same colour as the selected tab in build.
  primary_->setAccent(static_cast<int>(tab_) == 0 ? c.deckA : tab_ == Tab::createAccount ? c.deckC : QColor::fromRgba(kAmber));
  primary_->setEnabledLook(!busy);
  primary_->setSpinner(busy);
  // Busy is tested before the tab, so every tab shows the same text while a request runs. The
  // glyph is cleared because the spinner stands in its place.
  if (busy) {
    primary_->setText(QStringLiteral("Signing in..."));
    primary_->setGlyph(QString());
  } else if (tab_ == Tab::signIn) {
    primary_->setText(QStringLiteral("Sign In"));
    primary_->setGlyph(QStringLiteral("→"));
  } else if (tab_ == Tab::createAccount) {
    primary_->setText(QStringLiteral("Create Account"));
    primary_->setGlyph(QStringLiteral("+"));
  } else {
    primary_->setText(codeSent ? QStringLiteral("Verify Code & Sign In") : QStringLiteral("Send 6-Digit Code"));
    primary_->setGlyph(QStringLiteral("✉"));
  }
  // Parts, heading and notice may all have changed the card's height, and no layout manages the
  // card, so it has to be placed again here.
  placeCard();
}

}  // namespace kavrel::widgets
