// The sign-in screen and the profile dialog, found by their keys, over a controller whose account
// requests go to a scripted loopback server.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "account_rig.h"
#include "widgets/account/account_kit.h"
#include "widgets/account/auth_gate_screen.h"
#include "widgets/account/onboarding_profile_dialog.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::AccountButton;
using kavrel::widgets::AuthGateScreen;
using kavrel::widgets::OnboardingProfileDialog;

namespace {

// The search is recursive and finds hidden widgets too, so a key must exist even when its field
// isn't shown. A widget of another class than W counts as missing. qFatal ends the program, which
// lets callers use the result without a null check.
template <class W = QWidget>
W* key(QWidget* root, const char* name) {
  W* w = root->findChild<W*>(QString::fromLatin1(name));
  if (!w) qFatal("no widget keyed %s", name);
  return w;
}
AccountButton* button(QWidget* root, const char* name) { return key<AccountButton>(root, name); }
// isVisibleTo asks whether the widget would be seen if root were shown, so a parent hidden between
// the two counts as well, but the state of the window itself does not.
bool shown(QWidget* root, const char* name) { return key(root, name)->isVisibleTo(root); }

// The delay applies to the two token routes only. Code requests and sign-up are answered at once,
// so a test can prepare a sent code quickly and still hold a sign-in or a refresh open long enough
// to look at the busy state.
QVariantMap accountScript(int signInDelayMs = 0) {
  return {{"POST /api/auth/otp/send", QVariantList{answer(200, QVariantMap{{"ok", true}})}},
          {"POST /auth/v1/signup", QVariantList{answer(200, QVariantMap{{"email", "new@example.org"}})}},
          {"POST /auth/v1/token?grant_type=password", QVariantList{answer(200, session("acc", "ref"), signInDelayMs)}},
          {"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(200, session("acc", "ref"), signInDelayMs)}},
          {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList{QVariantMap{{"stage_name", "Profile Name"}}})}}};
}

// Runs `check` once, while the event loop runs inside an account request started after it.
void duringRequest(std::function<void()> check) { QTimer::singleShot(150, std::move(check)); }

}  // namespace

// Each slot builds its own data folder and rig, with MemorySecrets in place of a keyring, so no
// sign-in carries over from one slot to the next. Account requests block their caller while
// running the event loop, which is why results are compared straight after a click or a call.
class AccountScreensTest : public QObject {
  Q_OBJECT
 private slots:
  void signInScreenTabs() {
    MockAccountServer mock(accountScript());
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    // The setting goes in before the screen is built, so the empty field checked below is a choice
    // made by the screen and not a missing value. noticeLooks stores another name in the same way
    // and finds it prefilled.
    rig.fakes->settingValues.insert(QStringLiteral("app.stageName"), QStringLiteral("Resident DJ"));
    AuthGateScreen screen(*rig.controller);
    screen.resize(860, 540);
    screen.show();
    QCOMPARE(screen.objectName(), QStringLiteral("auth_gate_screen"));
    QCOMPARE(screen.tab(), AuthGateScreen::Tab::signIn);
    // The hidden fields exist from the start and are only switched by tab, so both the shown and
    // the hidden ones are checked here.
    QVERIFY(shown(&screen, "auth_password_field") && shown(&screen, "auth_forgot_password_btn"));
    QVERIFY(!shown(&screen, "auth_stage_name_field") && !shown(&screen, "auth_otp_field"));
    QCOMPARE(key<QLineEdit>(&screen, "auth_password_field")->echoMode(), QLineEdit::Password);
    QCOMPARE(button(&screen, "auth_primary_submit_btn")->text(), QStringLiteral("Sign In"));
    // The default stage name is no name to prefill.
    QVERIFY(key<QLineEdit>(&screen, "auth_stage_name_field")->text().isEmpty());

    button(&screen, "auth_tab_signup")->activate();
    QCOMPARE(screen.tab(), AuthGateScreen::Tab::createAccount);
    QVERIFY(shown(&screen, "auth_stage_name_field") && !shown(&screen, "auth_forgot_password_btn"));
    QCOMPARE(button(&screen, "auth_primary_submit_btn")->text(), QStringLiteral("Create Account"));
    QVERIFY(button(&screen, "auth_tab_signup")->selected() && !button(&screen, "auth_tab_signin")->selected());

    // On the code tab, Enter in the address field asks for a code once; after that it does nothing.
    button(&screen, "auth_tab_otp")->activate();
    QVERIFY(!shown(&screen, "auth_password_field") && !shown(&screen, "auth_otp_field"));
    QCOMPARE(button(&screen, "auth_primary_submit_btn")->text(), QStringLiteral("Send 6-Digit Code"));
    auto* email = key<QLineEdit>(&screen, "auth_email_field");
    email->setText(QStringLiteral("dj@example.org"));
    // The key press returns after the send request has been answered, so the sent flag and the
    // code field can be checked without waiting.
    QTest::keyClick(email, Qt::Key_Return);
    QVERIFY(rig.controller->accountCodeSent());
    QVERIFY(shown(&screen, "auth_otp_field") && shown(&screen, "auth_resend_code_btn"));
    QCOMPARE(button(&screen, "auth_primary_submit_btn")->text(), QStringLiteral("Verify Code & Sign In"));
    QTest::keyClick(email, Qt::Key_Return);
    // One request in total: the first Enter sent the code and the second sent nothing. A resend or
    // an attempt to verify the empty code would have made it two.
    QCOMPARE(mock.requests().size(), 1);
    // The code field belongs to the code tab only; the flag survives tab changes.
    button(&screen, "auth_tab_signin")->activate();
    QVERIFY(!shown(&screen, "auth_otp_field"));
    button(&screen, "auth_tab_otp")->activate();
    QVERIFY(shown(&screen, "auth_otp_field"));

    // The eye shows and hides the password.
    button(&screen, "auth_tab_signin")->activate();
    // The field starts in Password mode, as checked at the top, so a single press must give
    // Normal.
    button(&screen, "auth_password_visibility_btn")->activate();
    QCOMPARE(key<QLineEdit>(&screen, "auth_password_field")->echoMode(), QLineEdit::Normal);
  }

  void noticeLooks() {
    QTemporaryDir data;
    // No mock server stands behind this address. The slot only posts statuses to the controller,
    // so it needs no answer.
    AccountRig rig(configFor(QStringLiteral("http://127.0.0.1:9")), data.path(), std::make_shared<MemorySecrets>());
    rig.fakes->settingValues.insert(QStringLiteral("app.stageName"), QStringLiteral("DJ Kavrel"));
    AuthGateScreen screen(*rig.controller);
    screen.show();
    QCOMPARE(key<QLineEdit>(&screen, "auth_stage_name_field")->text(), QStringLiteral("DJ Kavrel"));
    QVERIFY(!shown(&screen, "auth_status_notice"));
    // Each row pairs a notice text with the look it must get. The rows mix account messages with a
    // deck message, which the screen shows as well.
    const struct {
      const char* text;
      bool error;
    } cases[] = {{"Sign-in failed: Invalid email or password", true},
                 {"Sent 6-digit sign-in code to dj@example.org. Check your inbox.", false},
                 {"Choose a password with at least 8 characters.", true},
                 {"Enter both your email and password.", true},
                 {"Account session could not be saved to secure storage.", true},
                 {"Signed in as dj@example.org", false},
                 {"Deck A loaded", false}};
    for (const auto& k : cases) {
      // The kind is derived from the expected look, failure for an error and result otherwise, so
      // text and kind agree in each row.
      rig.controller->postStatus({QString::fromUtf8(k.text), k.error ? StatusKind::failure : StatusKind::result});
      auto* notice = key<QLabel>(&screen, "auth_status_notice");
      QVERIFY(notice->isVisibleTo(&screen));
      QCOMPARE(notice->text(), QString::fromUtf8(k.text));
      // The look is read from a dynamic property of the label. A property that isn't set reads as
      // false, so the error rows are the ones that prove it gets set, and the plain rows after
      // them that it is cleared again.
      QVERIFY2(notice->property("errorLook").toBool() == k.error, k.text);
    }
    // A text of spaces only counts as no notice, so the label left visible by the last row must
    // disappear.
    rig.controller->postStatus({QStringLiteral("   "), StatusKind::progress});
    QVERIFY(!shown(&screen, "auth_status_notice"));
  }

  // The card stays where it stands on every tab and with any notice: the tabs never move under
  // the pointer, only the card's bottom does. It stands centred on its tallest tab.
  void signInCardStaysStill() {
    MockAccountServer mock(accountScript());
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    AuthGateScreen screen(*rig.controller);
    screen.show();
    // By the limits checked in wideAndNarrow, the first two sizes get the wide layout and 500x800
    // the narrow one, so the card is held to its place in both.
    for (const QSize size : {QSize(1280, 800), QSize(860, 600), QSize(500, 800)}) {
      screen.resize(size);
      QApplication::processEvents();
      QWidget* card = key(&screen, "auth_card");
      QWidget* signIn = key(&screen, "auth_tab_signin");
      // The reference positions are taken on the sign-in tab without a notice, after the events of
      // the resize have run. Each round ends by restoring exactly that state, so the next size
      // starts from the same point.
      const QPoint cardAt = card->pos();
      const QPoint tabsAt = signIn->mapTo(&screen, QPoint(0, 0));
      const QString where = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
      // Pending layout work is run first, since a position read right after a tab change could
      // still be the old one. A failed check leaves only this lambda, but the slot is marked as
      // failed and the message names the size and the step.
      const auto still = [&](const char* step) {
        QApplication::processEvents();
        const QString at = where + QLatin1Char(' ') + QLatin1String(step);
        QVERIFY2(card->pos() == cardAt, qPrintable(at));
        // The tab button is mapped to screen coordinates because its own position is relative to
        // its parent and would not reveal a shift of the card.
        QVERIFY2(signIn->mapTo(&screen, QPoint(0, 0)) == tabsAt, qPrintable(at));
        // Still whole: the primary button stands inside the card.
        QWidget* primary = key(&screen, "auth_primary_submit_btn");
        QVERIFY2(card->rect().contains(QRect(primary->mapTo(card, QPoint(0, 0)), primary->size())), qPrintable(at));
      };
      button(&screen, "auth_tab_signup")->activate();
      still("create account");
      // Create account is the tab where the card must stand in the middle. At a height of 800 its
      // centre has to be at 399 to 401; the one pixel allows for integer rounding.
      QVERIFY2(qAbs(card->geometry().center().y() - size.height() / 2) <= 1, qPrintable(where));
      button(&screen, "auth_tab_otp")->activate();
      still("email code");
      // The text is long on purpose: it has to wrap over several lines, which makes the card grow
      // much more than a short notice would.
      rig.controller->postStatus({QStringLiteral("Sign-in failed: Invalid email or password. Check the address, then try "
                                                 "again or ask for a one-time code instead."),
                                  StatusKind::failure});
      still("a long notice");
      // The blank status removes the long notice before the sign-in tab is compared, and keeps it
      // out of the next size.
      rig.controller->postStatus({QStringLiteral("   "), StatusKind::progress});
      button(&screen, "auth_tab_signin")->activate();
      still("sign in");
    }
    // The code field and the resend link come and go below the tabs too.
    QVERIFY(rig.controller->requestAccountEmailCode(QStringLiteral("dj@example.org")));
    QWidget* card = key(&screen, "auth_card");
    const QPoint cardAt = card->pos();
    button(&screen, "auth_tab_otp")->activate();
    QApplication::processEvents();
    QVERIFY(shown(&screen, "auth_otp_field"));
    QCOMPARE(card->pos(), cardAt);
  }

  void busyOnEveryTab() {
    MockAccountServer mock(accountScript(900));
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    AuthGateScreen screen(*rig.controller);
    screen.show();
    // The code is sent before the slow request because the resend button checked below belongs to
    // the state after sending. This route has no delay.
    QVERIFY(rig.controller->requestAccountEmailCode(QStringLiteral("dj@example.org")));
    key<QLineEdit>(&screen, "auth_password_field")->setText(QStringLiteral("pw"));
    bool checked = false;
    duringRequest([&] {
      AccountButton* primary = button(&screen, "auth_primary_submit_btn");
      // Switching tabs during the request must not bring back a normal label: the primary button
      // reads the same on each tab and stays blocked and spinning.
      for (const char* tab : {"auth_tab_signin", "auth_tab_signup", "auth_tab_otp"}) {
        // The tabs stay usable.
        QVERIFY(!button(&screen, tab)->isBlocked());
        button(&screen, tab)->activate();
        QCOMPARE(primary->text(), QStringLiteral("Signing in..."));
        QVERIFY(primary->spinning() && primary->isBlocked());
      }
      QVERIFY(button(&screen, "auth_resend_code_btn")->isBlocked());
      // The forgotten-password button is shown on the sign-in tab only, so the check goes back
      // there first. That is also the tab the running request was started from.
      button(&screen, "auth_tab_signin")->activate();
      QVERIFY(button(&screen, "auth_forgot_password_btn")->isBlocked());
      checked = true;
    });
    key<QLineEdit>(&screen, "auth_email_field")->setText(QStringLiteral("dj@example.org"));
    // submit() returns only when the sign-in is over. The timer has fired by then, so `checked`
    // tells whether the checks inside ran to their end.
    screen.submit();
    QVERIFY(checked);
    QVERIFY(rig.controller->isAccountSignedIn());
    // The busy look has to go with the request; a flag left set would keep the button blocked
    // after a finished sign-in.
    QVERIFY(!button(&screen, "auth_primary_submit_btn")->isBlocked());
    QVERIFY(!button(&screen, "auth_primary_submit_btn")->spinning());
  }

  void signUpEndsOnTheCodeTab() {
    // The scripted sign-up answer holds an email address but no tokens, so sign-up can't end
    // signed in and the screen has to move on to asking for a code.
    MockAccountServer mock(accountScript());
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    AuthGateScreen screen(*rig.controller);
    screen.show();
    button(&screen, "auth_tab_signup")->activate();
    key<QLineEdit>(&screen, "auth_stage_name_field")->setText(QStringLiteral("DJ New"));
    key<QLineEdit>(&screen, "auth_email_field")->setText(QStringLiteral("new@example.org"));
    // Eight characters is the shortest password that fits the notice about "at least 8 characters"
    // in noticeLooks.
    key<QLineEdit>(&screen, "auth_password_field")->setText(QStringLiteral("12345678"));
    QTest::keyClick(key<QLineEdit>(&screen, "auth_password_field"), Qt::Key_Return);
    QCOMPARE(screen.tab(), AuthGateScreen::Tab::emailCode);
    QVERIFY(shown(&screen, "auth_otp_field"));
    // The label shows that the code counts as sent already; otherwise the button would offer to
    // send one.
    QCOMPARE(button(&screen, "auth_primary_submit_btn")->text(), QStringLiteral("Verify Code & Sign In"));
    // The stage name is stored at sign-up, before any code has been verified.
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("DJ New")));
  }

  void wideAndNarrow() {
    QTemporaryDir data;
    AccountRig rig(configFor(QStringLiteral("http://127.0.0.1:9")), data.path(), std::make_shared<MemorySecrets>());
    AuthGateScreen screen(*rig.controller);
    screen.show();
    struct Size {
      int w, h;
      bool wide;
      int card;
    };
    // 860x540 is the smallest wide size: one pixel less in either direction, 859x800 or 860x539,
    // gives the narrow layout. The narrow card is 460 wide, but at a window of 400 it is 380,
    // which leaves 10 on each side. A card of 0 means the width isn't compared.
    for (const Size& s : {Size{860, 540, true, 0}, Size{859, 800, false, 460}, Size{860, 539, false, 460}, Size{400, 700, false, 380},
                          Size{1400, 900, true, 0}}) {
      screen.resize(s.w, s.h);
      QApplication::processEvents();
      QCOMPARE(screen.wideLayout(), s.wide);
      QWidget* card = key(&screen, "auth_card");
      if (s.wide) {
        // In the wide layout the card only has an upper limit on its width, and its right edge
        // must lie past the middle of the window.
        QVERIFY(card->width() <= 440);
        QVERIFY(card->geometry().right() > s.w / 2);
      } else {
        QCOMPARE(card->width(), s.card);
        // The narrow card is centred across the window, with two pixels allowed for integer
        // halves.
        QVERIFY(qAbs(card->geometry().center().x() - s.w / 2) <= 2);
      }
    }
  }

  void profileDialogSignedIn() {
    MockAccountServer mock(accountScript());
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    // The sign-in comes before the dialog is built, so the dialog opens in its signed-in form,
    // with the sign-in fields folded away behind the re-verify button.
    QVERIFY(rig.controller->signInWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("pw")));
    // This sets the flag that saving the profile must clear at the end of the slot.
    rig.controller->openOnboarding();
    OnboardingProfileDialog dialog(*rig.controller);
    dialog.resize(1000, 900);
    dialog.show();
    QCOMPARE(dialog.objectName(), QStringLiteral("onboarding_dialog"));
    QVERIFY(dialog.card()->width() <= OnboardingProfileDialog::kCardMaxWidth);
    QVERIFY(dialog.card()->height() <= OnboardingProfileDialog::kCardMaxHeight);
    QVERIFY(dialog.findChild<QLabel*>()->parentWidget());
    for (const char* k : {"onboarding_refresh_session_btn", "onboarding_reverify_toggle_btn", "onboarding_launch_wizard_btn",
                          "onboarding_signout_btn"})
      QVERIFY2(shown(&dialog, k), k);
    for (const char* k : {"onboarding_email_field", "onboarding_password_field", "onboarding_otp_field", "onboarding_signin_submit_btn",
                          "onboarding_auth_mode_toggle"})
      QVERIFY2(!shown(&dialog, k), k);
    QCOMPARE(button(&dialog, "onboarding_reverify_toggle_btn")->text(), QStringLiteral("Re-Verify"));
    auto* email = key<QLineEdit>(&dialog, "onboarding_email_field");
    // The field is emptied so that the address found after unfolding can only come from the
    // account.
    email->clear();
    button(&dialog, "onboarding_reverify_toggle_btn")->activate();
    QCOMPARE(button(&dialog, "onboarding_reverify_toggle_btn")->text(), QStringLiteral("Hide Verify"));
    QVERIFY(shown(&dialog, "onboarding_email_field") && shown(&dialog, "onboarding_signin_submit_btn"));
    QCOMPARE(email->text(), QStringLiteral("dj@example.org"));
    email->setText(QStringLiteral("typed@example.org"));
    button(&dialog, "onboarding_reverify_toggle_btn")->activate();
    // Folding and unfolding again must not overwrite a typed address. The account's address is
    // filled in only while the field is empty, as the step before showed.
    button(&dialog, "onboarding_reverify_toggle_btn")->activate();
    QCOMPARE(email->text(), QStringLiteral("typed@example.org"));

    // Code mode: no code field until a code was sent.
    QCOMPARE(button(&dialog, "onboarding_signin_submit_btn")->text(), QStringLiteral("Send 6-Digit Sign-In Code"));
    QVERIFY(!shown(&dialog, "onboarding_otp_field"));
    // The code goes to the typed address. The scripted route doesn't depend on the address, so it
    // is answered with success all the same.
    button(&dialog, "onboarding_signin_submit_btn")->activate();
    QVERIFY(shown(&dialog, "onboarding_otp_field") && shown(&dialog, "onboarding_resend_code_btn"));
    // Password mode, and its sign-in brings the profile's stage name into the field.
    button(&dialog, "onboarding_auth_mode_toggle")->activate();
    QCOMPARE(button(&dialog, "onboarding_auth_mode_toggle")->text(), QStringLiteral("Use Email Code"));
    // A code has been sent by now, yet password mode hides its field: the mode decides first, then
    // the sent flag.
    QVERIFY(shown(&dialog, "onboarding_password_field") && !shown(&dialog, "onboarding_otp_field"));
    key<QLineEdit>(&dialog, "onboarding_password_field")->setText(QStringLiteral("pw"));
    email->setText(QStringLiteral("dj@example.org"));
    // The sign-in also reads the profile row of the script, and its stage_name is what must appear
    // in the field.
    button(&dialog, "onboarding_signin_submit_btn")->activate();
    QCOMPARE(key<QLineEdit>(&dialog, "onboarding_stage_name_field")->text(), QStringLiteral("Profile Name"));

    // Routing chips always set their routing.
    button(&dialog, "onboarding_routing_splitMono")->activate();
    QCOMPARE(rig.controller->state().audioRouting, KavrelAudioRouting::splitMono);
    QVERIFY(button(&dialog, "onboarding_routing_splitMono")->selected());

    // Only spaces: the stored name stays, onboarding completes and the dialog's flag clears.
    key<QLineEdit>(&dialog, "onboarding_stage_name_field")->setText(QStringLiteral("   "));
    button(&dialog, "onboarding_save_profile_btn")->activate();
    // This name was stored by the sign-in above, not by the save: a field of spaces writes no
    // name, but the save still completes the first run.
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Profile Name")));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(true));
    QVERIFY(!rig.controller->state().onboardingOpen);
  }

  void profileDialogBusySet() {
    MockAccountServer mock(accountScript(900));
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    // Sign-in waits for its own 900 ms answer here, before the dialog exists. The refresh further
    // down is the request the checks look into.
    QVERIFY(rig.controller->signInWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("pw")));
    QVERIFY(rig.controller->requestAccountEmailCode(QStringLiteral("dj@example.org")));
    OnboardingProfileDialog dialog(*rig.controller);
    dialog.resize(900, 900);
    dialog.show();
    // Unfolding makes the sign-in fields and the resend button part of the dialog before the
    // request begins.
    button(&dialog, "onboarding_reverify_toggle_btn")->activate();
    bool checked = false;
    duringRequest([&] {
      for (const char* k : {"onboarding_signin_submit_btn", "onboarding_resend_code_btn", "onboarding_auth_mode_toggle",
                            "onboarding_refresh_session_btn", "onboarding_reverify_toggle_btn", "onboarding_signout_btn"})
        QVERIFY2(button(&dialog, k)->isBlocked(), k);
      // The wizard, routing and save buttons stay usable, since they don't depend on the account
      // request that is running.
      for (const char* k : {"onboarding_launch_wizard_btn", "onboarding_routing_quadMasterPfl", "onboarding_routing_splitMono",
                            "onboarding_routing_systemStereo", "onboarding_save_profile_btn"})
        QVERIFY2(!button(&dialog, k)->isBlocked(), k);
      // The refresh was started from another button, yet the submit button shows the busy text:
      // its label follows the shared busy state and not its own press.
      QCOMPARE(button(&dialog, "onboarding_signin_submit_btn")->text(), QStringLiteral("Connecting..."));
      checked = true;
    });
    button(&dialog, "onboarding_refresh_session_btn")->activate();
    QVERIFY(checked);
    QVERIFY(!button(&dialog, "onboarding_signout_btn")->isBlocked());
    // Sign-out clears the overlay's flag; signed out, the sign-in fields show.
    rig.controller->openOnboarding();
    button(&dialog, "onboarding_signout_btn")->activate();
    QVERIFY(!rig.controller->state().onboardingOpen);
    QVERIFY(!shown(&dialog, "onboarding_signout_btn"));
    QVERIFY(shown(&dialog, "onboarding_email_field"));
  }
};

KAVREL_TEST_SUITE(AccountScreensTest)
#include "screens_test.moc"
