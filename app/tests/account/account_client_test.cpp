// The account operations of the controller against a scripted server on loopback: the requests
// each one sends, the refusals that send nothing, transport failures as status 0, TLS, the
// generation guard against a sign-out during a sign-in, and the start-up restore.
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "account/account_http.h"
#include "account_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace {

// QVariantList::value gives an invalid QVariant for an index past the end, and that turns into an
// empty map. A request that was not sent therefore shows up as a failed comparison in the test and
// not as an out-of-range access.
QVariantMap req(const QVariantList& log, int i) { return log.value(i).toMap(); }
QVariantMap bodyOf(const QVariantList& log, int i) { return req(log, i).value(QStringLiteral("body")).toMap(); }
// The map lookup is case-sensitive, so callers pass header names in lower case, as the log holds
// them. A header that was not sent comes back as an empty string, which the checks for an absent
// apikey rely on.
QString header(const QVariantList& log, int i, const char* name) {
  return req(log, i).value(QStringLiteral("headers")).toMap().value(QString::fromLatin1(name)).toString();
}

}  // namespace

// The slots share no members: each one builds its own rig and temporary folder and, where requests
// matter, its own server script, so a slot can be run alone. The class is declared in a .cpp file
// with Q_OBJECT, which is why the generated .moc file has to be included after it.
class AccountClientTest : public QObject {
  Q_OBJECT
 private slots:
  // Walks one controller through a whole account life and checks the request log only at the end.
  // A route's answers are given out in order and the last one has to keep serving: the single
  // profile answer here covers three reads. A route key may carry a query or leave it out, as the
  // token and profile routes show.
  void theSevenOperationsSendTheirRequests() {
    MockAccountServer mock({
        {"POST /api/auth/otp/send", QVariantList{answer(200, QVariantMap{{"ok", true}})}},
        {"POST /auth/v1/verify",
         QVariantList{answer(400, QVariantMap{{"error_description", "Token has expired"}}), answer(200, session("acc-1", "ref-1"))}},
        {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList{QVariantMap{{"stage_name", "  Nova  "}}})}},
        {"POST /auth/v1/signup", QVariantList{answer(200, QVariantMap{{"email", "new@example.org"}})}},
        {"POST /auth/v1/token?grant_type=password", QVariantList{answer(200, session("acc-2", "ref-2"))}},
        {"POST /auth/v1/recover", QVariantList{answer(200, QVariantMap())}},
        {"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(200, QVariantMap{{"access_token", "acc-3"}})}},
    });
    QVERIFY(mock.port() > 0);
    QTemporaryDir data;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountRig rig(configFor(mock.base()), data.path(), secrets);
    KavrelController& c = *rig.controller;
    // The data folder is new and holds no stored address, so the sign-in screen has to be asked
    // for before anything else happens.
    QVERIFY(c.mustShowAuthGate());

    QVERIFY(c.requestAccountEmailCode(QStringLiteral(" DJ@Example.org ")));
    QVERIFY(c.accountCodeSent());
    QCOMPARE(rig.notice(), QStringLiteral("Sent 6-digit sign-in code to dj@example.org. Check your inbox."));

    // The first verification kind fails, the second signs in.
    QVERIFY(c.verifyAccountEmailCode(QStringLiteral(" 123456 "), QStringLiteral("DJ@example.org")));
    QCOMPARE(c.accountEmail(), std::optional<QString>("dj@example.org"));
    QCOMPARE(c.accountRefreshToken(), std::optional<QString>("ref-1"));
    QVERIFY(!c.accountCodeSent());
    QVERIFY(!c.isAccountAuthBusy());
    // One completed sign-in raises the generation by one. The refused first verification kind
    // belongs to the same call and must not count, or work that compares generations would take
    // the session for a different one.
    QCOMPARE(c.accountSessionGeneration(), 1);
    QCOMPARE(rig.notice(), QStringLiteral("Signed in as dj@example.org"));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Nova")));
    // The address is new to this data folder, so the first run starts over. The stage name came
    // from the profile read, with the spaces around "  Nova  " removed.
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(false));
    QCOMPARE(secrets->token(), std::optional<QString>("ref-1"));
    const QString metadata = data.filePath(QStringLiteral("account_preferences.json"));
    // Compares the exact bytes: the file holds the address and nothing else. The refresh token
    // belongs in the secret store, so a further key in this file would fail here.
    QCOMPARE(readFileBytes(metadata), QByteArray(R"({"email":"dj@example.org"})"));

    // A sign-up the backend wants confirmed first: the code field, nobody new signed in.
    QVERIFY(c.signUpWithAccountPassword(QStringLiteral("new@example.org"), QStringLiteral("pass word"), QStringLiteral("  Stage  ")));
    QVERIFY(c.accountCodeSent());
    // The typed stage name replaces "Nova" in the settings at once, before the new address has
    // been confirmed.
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Stage")));
    QCOMPARE(rig.notice(), QStringLiteral("Account created for new@example.org! Check your email for the verification code or link, "
                                          "then sign in."));

    // The same address again keeps the completed first run.
    rig.fakes->settingValues.insert(QStringLiteral("app.firstRun.completed"), true);
    QVERIFY(c.signInWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("pw")));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(true));
    QCOMPARE(secrets->token(), std::optional<QString>("ref-2"));

    QVERIFY(c.requestPasswordReset(QStringLiteral("dj@example.org")));
    QCOMPARE(rig.notice(), QStringLiteral("Password reset link sent to dj@example.org. Check your inbox."));

    // A refresh whose reply has no new refresh token keeps the old one.
    QVERIFY(c.refreshAccountSession());
    QCOMPARE(c.accountRefreshToken(), std::optional<QString>("ref-2"));

    // Sign-out has to undo four things together: the address and token in memory, the stored
    // secret, the metadata file and the first-run flag. It sends no request, as the list of
    // targets below shows.
    c.signOutAccount();
    QVERIFY(!c.accountEmail());
    QVERIFY(!c.accountRefreshToken());
    QVERIFY(!secrets->token());
    QVERIFY(!QFile::exists(metadata));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(false));
    QVERIFY(c.mustShowAuthGate());

    const QVariantList log = mock.requests();
    const QStringList targets = mock.targets();
    const QString profiles = QStringLiteral("GET /rest/v1/profiles?select=stage_name&limit=1");
    // A single verification call accounts for two verify requests, one per kind. The profile is
    // read after each of the two sign-ins and after the refresh, which makes three reads, while
    // the sign-up and the password reset cause none.
    QCOMPARE(targets, (QStringList{"POST /api/auth/otp/send", "POST /auth/v1/verify", "POST /auth/v1/verify", profiles,
                                   "POST /auth/v1/signup", "POST /auth/v1/token?grant_type=password", profiles,
                                   "POST /auth/v1/recover", "POST /auth/v1/token?grant_type=refresh_token", profiles}));
    // Request 0 goes to the /api path and must not carry the key; the requests after it go to
    // /auth/v1 or /rest/v1 and must.
    for (int i = 0; i < log.size(); ++i) {
      QCOMPARE(header(log, i, "content-type"), QStringLiteral("application/json; charset=utf-8"));
      QCOMPARE(header(log, i, "apikey"), i == 0 ? QString() : kAnonKey);
    }
    QCOMPARE(bodyOf(log, 0), (QVariantMap{{"email", "dj@example.org"}, {"intent", "signin"}}));
    // The code was typed as " 123456 " and is sent trimmed. The kind "magiclink" is tried first
    // and "email" second, so request 2 repeats the attempt with the other type.
    QCOMPARE(bodyOf(log, 1), (QVariantMap{{"type", "magiclink"}, {"email", "dj@example.org"}, {"token", "123456"}}));
    QCOMPARE(bodyOf(log, 2).value("type"), QVariant("email"));
    QCOMPARE(header(log, 3, "authorization"), QStringLiteral("Bearer acc-1"));
    // Accept-Profile is the PostgREST header that selects the schema a read is made from; the
    // write in the next test uses Content-Profile for the same purpose.
    QCOMPARE(header(log, 3, "accept-profile"), QStringLiteral("kavreldj"));
    QCOMPARE(bodyOf(log, 4), (QVariantMap{{"email", "new@example.org"}, {"password", "pass word"},
                                          {"data", QVariantMap{{"stage_name", "Stage"}}}}));
    QCOMPARE(bodyOf(log, 5), (QVariantMap{{"email", "dj@example.org"}, {"password", "pw"}}));
    QCOMPARE(header(log, 6, "authorization"), QStringLiteral("Bearer acc-2"));
    QCOMPARE(bodyOf(log, 7), (QVariantMap{{"email", "dj@example.org"}}));
    QCOMPARE(bodyOf(log, 8), (QVariantMap{{"refresh_token", "ref-2"}}));
    // The refresh reply brought a new access token but no refresh token, so the two are taken over
    // separately: this read already uses acc-3 while ref-2 stays the stored refresh token.
    QCOMPARE(header(log, 9, "authorization"), QStringLiteral("Bearer acc-3"));
  }

  // The requests after a sign-up the backend wants confirmed: the sign-up and the verification
  // keep their paths and body keys, and only once a code opened a session for the address are
  // the password and stage name typed at sign-up sent, with that session's access token: a
  // wrong code, a code after sign-out, after a sign-in of another address or after a sign-up of
  // another address sends neither, and nothing is sent twice; code requests of any address
  // meanwhile take nothing away, and a sign-up of the address again holds what it typed. What
  // could not be set is said beside the sign-in.
  void theSignUpsPasswordGoesOnlyWithItsCodesSession() {
    MockAccountServer mock({
        {"POST /auth/v1/signup", QVariantList{answer(200, QVariantMap{{"email", "x"}})}},
        {"POST /api/auth/otp/send", QVariantList{answer(200, QVariantMap{{"ok", true}})}},
        {"POST /auth/v1/verify",
         QVariantList{answer(400, QVariantMap{{"msg", "Invalid or expired code"}}), answer(400, QVariantMap{{"msg", "Invalid or expired code"}}),
                      answer(400, QVariantMap{{"msg", "Invalid or expired code"}}), answer(200, session("acc-1", "ref-1")),
                      answer(200, session("acc-2", "ref-2"))}},
        {"PUT /auth/v1/user", QVariantList{answer(200, QVariantMap{{"email", "x"}}), answer(200, QVariantMap{{"email", "x"}}),
                                           answer(200, QVariantMap{{"email", "x"}}),
                                           answer(500, QVariantMap{{"msg", "The account store failed."}})}},
        {"POST /rest/v1/profiles", QVariantList{QVariantMap{{"status", 201}, {"raw", ""}}, answer(500, QVariantMap{{"message", "boom"}})}},
        {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}},
    });
    QTemporaryDir data;
    AccountConfig config = configFor(mock.base());
    auto secrets = std::make_shared<MemorySecrets>();
    AccountRig rig(config, data.path(), secrets);
    KavrelController& c = *rig.controller;
    const QString email = QStringLiteral("new@example.org");
    // In this script PUT is used for setting the password alone, so the number of PUTs is the
    // number of passwords sent. The log is read anew on each call.
    const auto puts = [&] { return mock.targets().filter(QStringLiteral("PUT ")); };

    QVERIFY(c.signUpWithAccountPassword(email, QStringLiteral("typed password"), QStringLiteral("  Stage  ")));
    // A refused code must leave the typed password waiting, and so must the request for a new code
    // after it; otherwise 222222 would sign in without setting anything.
    QVERIFY(!c.verifyAccountEmailCode(QStringLiteral("111111"), email));
    QVERIFY(c.requestAccountEmailCode(email));
    QVERIFY(c.verifyAccountEmailCode(QStringLiteral("222222"), email));
    QCOMPARE(rig.notice(), QStringLiteral("Signed in as new@example.org"));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Stage")));
    const QString profiles = QStringLiteral("GET /rest/v1/profiles?select=stage_name&limit=1");
    // After the accepted code the password is set first, then the stage name is saved, and the
    // profile is read last. That read returns an empty list here, which must not clear the stage
    // name "Stage" from the settings.
    QCOMPARE(mock.targets(), (QStringList{"POST /auth/v1/signup", "POST /auth/v1/verify", "POST /auth/v1/verify", "POST /api/auth/otp/send",
                                          "POST /auth/v1/verify", "POST /auth/v1/verify", "PUT /auth/v1/user", "POST /rest/v1/profiles",
                                          profiles}));
    const QVariantList log = mock.requests();
    QCOMPARE(bodyOf(log, 0), (QVariantMap{{"email", email}, {"password", "typed password"}, {"data", QVariantMap{{"stage_name", "Stage"}}}}));
    // Indexes 1, 2, 4 and 5 are the verify requests; 3 is the request for a code. QVariantMap
    // returns its keys sorted, so the exact list proves that neither the password nor the stage
    // name travels with a code.
    for (const int i : {1, 2, 4, 5}) QCOMPARE(bodyOf(log, i).keys(), (QStringList{"email", "token", "type"}));
    QCOMPARE(bodyOf(log, 5), (QVariantMap{{"type", "email"}, {"email", email}, {"token", "222222"}}));
    QCOMPARE(bodyOf(log, 6), (QVariantMap{{"password", "typed password"}}));
    QCOMPARE(bodyOf(log, 7), (QVariantMap{{"stage_name", "Stage"}}));
    for (const int i : {6, 7}) {
      QCOMPARE(header(log, i, "authorization"), QStringLiteral("Bearer acc-1"));
      QCOMPARE(header(log, i, "apikey"), kAnonKey);
      QCOMPARE(header(log, i, "content-type"), QStringLiteral("application/json; charset=utf-8"));
    }
    QCOMPARE(header(log, 7, "content-profile"), QStringLiteral("kavreldj"));
    // With this preference PostgREST merges the posted row into an existing one with the same key,
    // so saving the stage name also works for an account that already has a profile row.
    QCOMPARE(header(log, 7, "prefer"), QStringLiteral("resolution=merge-duplicates"));

    // Taken once: the next code's session sets nothing.
    c.signOutAccount();
    QVERIFY(c.verifyAccountEmailCode(QStringLiteral("333333"), email));
    // Still the one PUT from the first session: the typed password was given up once it had been
    // used, so signing in again with a code has nothing left to send.
    QCOMPARE(puts().size(), 1);

    struct Case {
      const char* name;
      std::function<void()> between;  // after the sign-up of `address`, before its code
      const char* passwordSet;        // none when nothing is set
    };
    const QString address = QStringLiteral("later@example.org"), other = QStringLiteral("other@example.org");
    // Each step runs between the sign-up and its code. A QVERIFY inside one of these lambdas
    // returns from the lambda only: a failed step marks the test as failed, but the loop goes on
    // to the verification.
    const Case cases[] = {
        {"sign-out", [&] { c.signOutAccount(); }, nullptr},
        {"another address signed in first", [&] { QVERIFY(c.verifyAccountEmailCode(QStringLiteral("444444"), other)); c.signOutAccount(); }, nullptr},
        {"another address signed up", [&] { QVERIFY(c.signUpWithAccountPassword(other, QStringLiteral("other password"), QString())); }, nullptr},
        {"codes asked for it and another address",
         [&] { QVERIFY(c.requestAccountEmailCode(other)); QVERIFY(c.requestAccountEmailCode(address)); }, "later password"},
        {"a sign-up of it again", [&] { QVERIFY(c.signUpWithAccountPassword(address, QStringLiteral("newer password"), QString())); },
         "newer password"},
    };
    for (const Case& k : cases) {
      c.signOutAccount();
      QVERIFY(c.signUpWithAccountPassword(address, QStringLiteral("later password"), QString()));
      // Counted before the step in between, so a password sent during that step is caught as well,
      // for example when another address signs in first.
      const qsizetype before = puts().size();
      k.between();
      QVERIFY2(c.verifyAccountEmailCode(QStringLiteral("555555"), address), k.name);
      QVERIFY2(puts().size() == before + (k.passwordSet ? 1 : 0), k.name);
      // The last request is the profile read and the one before it the PUT, hence size minus 2.
      // This holds because these sign-ups typed no stage name; with one, the profile write would
      // stand between the two.
      if (k.passwordSet)
        QVERIFY2(bodyOf(mock.requests(), int(mock.requests().size()) - 2) == (QVariantMap{{"password", k.passwordSet}}), k.name);
    }

    // Neither could be set: the DJ is signed in and told.
    c.signOutAccount();
    // Meets the fourth PUT answer and the second profile write answer, both 500. The stage name is
    // still tried after the password has failed, and the notice joins both reasons, one taken from
    // "msg" and the other from "message".
    QVERIFY(c.signUpWithAccountPassword(QStringLiteral("third@example.org"), QStringLiteral("third password"), QStringLiteral("Third")));
    QVERIFY(c.verifyAccountEmailCode(QStringLiteral("666666"), QStringLiteral("third@example.org")));
    QCOMPARE(c.accountEmail(), std::optional<QString>("third@example.org"));
    QCOMPARE(rig.notice(), QStringLiteral("Signed in as third@example.org, but the password typed at sign-up could not be set (The account "
                                          "store failed.) and the stage name could not be saved to the account (boom). Sign in with an "
                                          "e-mail code."));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Third")));

    // The passwords were held in memory only: in no file of the data folder, the secret store or
    // the settings.
    for (const char* typed : {"typed password", "later password", "other password", "newer password", "third password"}) {
      // Hidden files are listed too, so a file whose name starts with a dot is searched like the
      // others.
      for (const QFileInfo& file : QDir(data.path()).entryInfoList(QDir::Files | QDir::Hidden))
        QVERIFY2(!readFileBytes(file.filePath()).contains(typed), qPrintable(file.fileName()));
      // std::as_const keeps the range-for from detaching the implicitly shared Qt container, which
      // would copy it just to read it.
      for (const QString& secret : std::as_const(secrets->secrets)) QVERIFY(!secret.contains(QLatin1String(typed)));
      for (const QVariant& value : std::as_const(rig.fakes->settingValues)) QVERIFY(!value.toString().contains(QLatin1String(typed)));
    }
  }

  // A code sign-in says that the account has no password where the verification's `user` says
  // so and nothing typed at sign-up here waited to be set; an account with a password, a reply
  // that does not tell, and a sign-up's password set with the session say "Signed in as …" alone.
  void aCodeSignInSaysWhenTheAccountHasNoPassword() {
    // An invalid QVariant leaves `user` out of the reply altogether, which is how the "not told"
    // case differs from a user whose has_password is given.
    const auto verified = [](const QVariant& user) {
      QVariantMap reply = session("acc", "ref");
      if (user.isValid()) reply.insert(QStringLiteral("user"), user);
      return answer(200, reply);
    };
    const QVariantMap none{{"email", "dj@example.org"}, {"has_password", false}};
    // Only a boolean false may bring the longer notice. The string "false" is there because
    // QVariant::toBool would turn it into false as well, so a plain conversion would wrongly claim
    // that the account has no password.
    const struct {
      const char* name;
      QVariant user;
      bool signUpFirst;
      const char* notice;
    } cases[] = {
        {"no password", none, false,
         "Signed in as dj@example.org with the e-mail code. This account has no password, so only e-mail codes sign in to it."},
        {"a password", QVariantMap{{"email", "dj@example.org"}, {"has_password", true}}, false, "Signed in as dj@example.org"},
        {"not told", QVariant(), false, "Signed in as dj@example.org"},
        {"told in another shape", QVariantMap{{"has_password", "false"}}, false, "Signed in as dj@example.org"},
        {"the sign-up's password set", none, true, "Signed in as dj@example.org"},
    };
    // A new server and rig per case keep the PUT count and the waiting sign-up from carrying over
    // to the next one.
    for (const auto& k : cases) {
      MockAccountServer mock({{"POST /auth/v1/signup", QVariantList{answer(200, QVariantMap{{"email", "dj@example.org"}})}},
                              {"POST /auth/v1/verify", QVariantList{verified(k.user)}},
                              {"PUT /auth/v1/user", QVariantList{answer(200, QVariantMap{{"email", "dj@example.org"}})}},
                              {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}}});
      QTemporaryDir data;
      AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
      if (k.signUpFirst)
        QVERIFY(rig.controller->signUpWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("typed password"), QString()));
      QVERIFY2(rig.controller->verifyAccountEmailCode(QStringLiteral("123456"), QStringLiteral("DJ@example.org ")), k.name);
      QVERIFY2(rig.notice() == QLatin1String(k.notice), qPrintable(QStringLiteral("%1: %2").arg(k.name, rig.notice())));
      // With the sign-up first, the reply still says that there is no password, but one has just
      // been set, so one PUT is expected together with the short notice.
      QVERIFY2(mock.targets().filter(QStringLiteral("PUT ")).size() == (k.signUpFirst ? 1 : 0), k.name);
    }
  }

  // Refused arguments set their notice and send nothing; the rules differ per operation.
  void argumentRulesPerOperation() {
    MockAccountServer mock({
        {"POST /auth/v1/signup", QVariantList{answer(200, QVariantMap())}},
        {"POST /auth/v1/verify", QVariantList{answer(400, QVariantMap{{"msg", "bad code"}})}},
        {"POST /auth/v1/token?grant_type=password", QVariantList{answer(400, QVariantMap())}},
    });
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    KavrelController& c = *rig.controller;
    struct Refusal {
      std::function<bool()> call;
      const char* notice;
    };
    // The values sit at the edge of their rule. "1234567" is one character short of eight, and "
    // 12345 " is seven characters long but only five digits once trimmed. An address of spaces
    // counts as empty.
    const Refusal refusals[] = {
        {[&] { return c.requestAccountEmailCode(QStringLiteral("nobody")); }, "Enter a valid email address first."},
        {[&] { return c.requestPasswordReset(QStringLiteral("  ")); }, "Enter your account email first to send a password reset link."},
        {[&] { return c.signUpWithAccountPassword(QStringLiteral("nobody"), QStringLiteral("longenough"), {}); },
         "Enter a valid email address to create your KavrelDJ account."},
        {[&] { return c.signUpWithAccountPassword(QStringLiteral("a@b.c"), QStringLiteral("1234567"), {}); },
         "Choose a password with at least 8 characters."},
        {[&] { return c.verifyAccountEmailCode(QStringLiteral(" 12345 "), QStringLiteral("a@b.c")); },
         "Enter both your email and the 6-digit verification code."},
        {[&] { return c.verifyAccountEmailCode(QStringLiteral("123456"), QStringLiteral(" ")); },
         "Enter both your email and the 6-digit verification code."},
        {[&] { return c.signInWithAccountPassword(QStringLiteral("a@b.c"), QString()); }, "Enter both your email and password."},
    };
    for (const Refusal& r : refusals) {
      QVERIFY(!r.call());
      QCOMPARE(rig.notice(), QString::fromUtf8(r.notice));
      // A refusal must not leave the busy state set, or the sign-in screen would stay blocked
      // although no reply is on its way.
      QVERIFY(!c.isAccountAuthBusy());
    }
    QVERIFY(mock.requests().isEmpty());

    // Counted as typed: seven characters and a space are eight, sent with the space.
    QVERIFY(c.signUpWithAccountPassword(QStringLiteral("a@b.c"), QStringLiteral("1234567 "), {}));
    // Verification and password sign-in send an address without "@"; a longer code goes unchanged.
    QVERIFY(!c.verifyAccountEmailCode(QStringLiteral("1234567"), QStringLiteral("nobody")));
    // Both verification kinds are refused here, and the notice carries the backend's own text from
    // "msg".
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: bad code"));
    QVERIFY(!c.signInWithAccountPassword(QStringLiteral("nobody"), QStringLiteral("pw")));
    // The scripted 400 has an empty body, so there is no text to pass on and the fixed wording for
    // wrong credentials is used.
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid email or password"));
    const QVariantList log = mock.requests();
    // One sign-up, two verify attempts for the single code and one password sign-in make four; the
    // seven refusals above added none.
    QCOMPARE(log.size(), 4);
    QCOMPARE(bodyOf(log, 0).value("password"), QVariant("1234567 "));
    // No stage name was typed, so the `data` key is left out instead of being sent empty.
    QVERIFY(!bodyOf(log, 0).contains("data"));
    QCOMPARE(bodyOf(log, 1).value("token"), QVariant("1234567"));
    QCOMPARE(bodyOf(log, 3).value("email"), QVariant("nobody"));
  }

  // Whatever goes wrong on the way arrives as status 0 with the failure's text.
  void transportFailuresAreStatusZero() {
    // The routes cover replies that arrive but are odd: text that is not JSON, a body of spaces,
    // an array where an object is usual, and a body that brings its own _httpStatus.
    MockAccountServer mock({
        {"POST /plain", QVariantList{QVariantMap{{"status", 200}, {"raw", "hello, not json"}}}},
        {"POST /latin1", QVariantList{QVariantMap{{"status", 200}, {"hex", "7b2261223a22ff227d"}}}},
        {"POST /empty", QVariantList{QVariantMap{{"status", 204}, {"raw", "  "}}}},
        {"POST /array", QVariantList{answer(201, QVariantList{1, 2})}},
        {"POST /status", QVariantList{answer(200, QVariantMap{{"_httpStatus", 299}, {"ok", true}})}},
        {"POST /stall", QVariantList{QVariantMap{{"stall", true}, {"delay_ms", 5000}}}},
        {"POST /auth/v1/token?grant_type=password", QVariantList{QVariantMap{{"status", 200}, {"raw", "<html>"}}}},
    });
    const AccountHttpTimeouts quick{3000, 3000};
    struct Case {
      const char* path;
      int status;
      bool error;
    };
    // A blank body counts as an empty object and keeps its 204. The array is valid JSON, so it is
    // no error, but it has no keys to merge. The _httpStatus of 299 in the body wins over the 200
    // of the response.
    for (const Case& k : {Case{"/plain", 0, true}, Case{"/latin1", 0, true}, Case{"/empty", 204, false}, Case{"/array", 201, false},
                          Case{"/status", 299, false}}) {
      const QVariantMap reply = postAccountJson(mock.base() + QString::fromLatin1(k.path), {}, {}, quick);
      QCOMPARE(reply.value("_httpStatus").toInt(), k.status);
      QCOMPARE(!reply.value("error").toString().isEmpty(), k.error);
      // A good reply holds _httpStatus plus the keys of the body: two for /status, which also has
      // "ok", and one for the blank body and the array.
      if (!k.error) QCOMPARE(reply.size(), k.status == 299 ? 2 : 1);
    }

    // The defaults, and a stalled server under shortened time-outs.
    const AccountConfig defaults;
    QCOMPARE(defaults.connectTimeoutMs, 12000);
    QCOMPARE(defaults.responseTimeoutMs, 15000);
    QCOMPARE(defaults.profileTimeoutMs, 8000);
    QElapsedTimer t;
    t.start();
    const QVariantMap stalled = postAccountJson(mock.base() + QStringLiteral("/stall"), {}, {}, {300, 300});
    QCOMPARE(stalled.value("_httpStatus").toInt(), 0);
    QVERIFY(stalled.value("error").toString().contains(QStringLiteral("did not answer")));
    // The server stalls for 5000 ms and the client may wait 300 ms, so staying under 4000 ms shows
    // that the client gave up by itself and did not sit out the stall.
    QVERIFY(t.elapsed() < 4000);

    // Plain http to anything but loopback is refused before a connection is made.
    for (const char* url : {"http://192.0.2.10/auth/v1/verify", "http://example.org/x", "ftp://127.0.0.1/x", ""}) {
      t.restart();
      const QVariantMap refused = postAccountJson(QString::fromLatin1(url), {{"password", "secret"}}, {}, quick);
      QCOMPARE(refused.value("_httpStatus").toInt(), 0);
      QVERIFY(!refused.value("error").toString().isEmpty());
      // The time-outs in `quick` are 3000 ms, so an answer within 1000 ms cannot be a connection
      // attempt that timed out. The ftp address points at loopback, which shows that the scheme is
      // checked and not the host alone.
      QVERIFY(t.elapsed() < 1000);
    }
    QTemporaryDir data;
    AccountRig rig(configFor(QStringLiteral("http://192.0.2.10")), data.path(), std::make_shared<MemorySecrets>());
    QVERIFY(!rig.controller->signInWithAccountPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: The account server address must use https."));

    // A 200 that is no JSON fails the operation with the decoder's text.
    AccountRig plain(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    QVERIFY(!plain.controller->signInWithAccountPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    QVERIFY(plain.notice().startsWith(QStringLiteral("Sign-in failed: ")));
    // The wording for wrong credentials must not appear here: the server answered 200, and a reply
    // that cannot be read says nothing about the password.
    QVERIFY(plain.notice() != QStringLiteral("Sign-in failed: Invalid email or password"));
  }

  // A certificate the system does not trust fails the request; trusted, the same server answers.
  void tlsErrorsAreNeverIgnored() {
    // Needs the openssl command on the PATH; without it the test fails at the check of its exit
    // code. The certificate is made anew on each run, so its two days of validity are enough.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // The subjectAltName entry matters: the client connects to an IP address, and the certificate
    // has to name that address. Otherwise the second request would still fail on the host name
    // after the certificate is trusted.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    MockAccountServer mock({{"POST /auth/v1/verify", QVariantList{answer(200, QVariantMap{{"ok", true}})}}}, cert, key);
    QVERIFY(mock.port() > 0);
    const QString url = mock.base("https") + QStringLiteral("/auth/v1/verify");
    const QVariantMap untrusted = postAccountJson(url, {}, {}, {5000, 5000});
    QCOMPARE(untrusted.value("_httpStatus").toInt(), 0);
    QVERIFY(!untrusted.value("error").toString().isEmpty());
    // The handshake failed before any HTTP was sent, so the server has logged no request and its
    // one scripted answer is left for the trusted attempt.
    QVERIFY(mock.requests().isEmpty());

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = before;
    trusted.addCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(trusted);
    const QVariantMap reply = postAccountJson(url, {}, {}, {5000, 5000});
    // The default configuration applies to the whole process. It is put back before the checks
    // because a failing QCOMPARE returns from the function at once and would leave the certificate
    // trusted for the tests that follow.
    QSslConfiguration::setDefaultConfiguration(before);
    QCOMPARE(reply.value("_httpStatus").toInt(), 200);
    QCOMPARE(reply.value("ok"), QVariant(true));
  }

  // A sign-in that completes after a sign-out changes nothing: the DJ stays signed out and no
  // token is stored again.
  void aSignOutDuringASignInStaysSignedOut() {
    MockAccountServer mock({
        {"POST /auth/v1/token?grant_type=password", QVariantList{answer(200, session("acc", "late-token"), 1200)}},
        {"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(200, session("acc", "late-refresh"), 1200)}},
        {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}},
    });
    QTemporaryDir data;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountRig rig(configFor(mock.base()), data.path(), secrets);
    KavrelController& c = *rig.controller;
    // The sign-in call waits for its reply while events are still handled, so this timer fires
    // inside it: the sign-out comes at 300 ms and the answer at 1200 ms.
    QTimer::singleShot(300, &c, [&c] { c.signOutAccount(); });
    QVERIFY(!c.signInWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("pw")));
    QVERIFY(!c.accountEmail());
    QVERIFY(!c.accountRefreshToken());
    QVERIFY(!c.isAccountAuthBusy());
    // The one step comes from the sign-out. The late reply finds a generation other than the one
    // it started with and is dropped, so it adds no second step, stores no token and reads no
    // profile.
    QCOMPARE(c.accountSessionGeneration(), 1);
    QVERIFY(!secrets->token());
    QVERIFY(!QFile::exists(data.filePath(QStringLiteral("account_preferences.json"))));
    QVERIFY(rig.notice().startsWith(QStringLiteral("Signed out.")));
    QCOMPARE(mock.targets(), QStringList{"POST /auth/v1/token?grant_type=password"});
  }

  // A refused refresh forgets the token in memory only; the next refresh asks to verify again
  // without a request.
  void aRefusedRefreshDropsOnlyTheMemoryToken() {
    // The profile route answers 500 throughout, which shows that a failed profile read does not
    // fail the sign-in.
    MockAccountServer mock({
        {"POST /auth/v1/token?grant_type=password", QVariantList{answer(200, session("acc", "ref-1"))}},
        {"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(401, QVariantMap{{"error_description", "Invalid Refresh Token"}})}},
        {"GET /rest/v1/profiles", QVariantList{answer(500, QVariantMap())}},
    });
    QTemporaryDir data;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountRig rig(configFor(mock.base()), data.path(), secrets);
    KavrelController& c = *rig.controller;
    QVERIFY(c.signInWithAccountPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    QVERIFY(!c.refreshAccountSession());
    QVERIFY(!c.accountRefreshToken());
    QCOMPARE(c.accountEmail(), std::optional<QString>("a@b.c"));
    // The stored token outlives the refusal, so memory and secret store differ on purpose from
    // here on until the next sign-in.
    QCOMPARE(secrets->token(), std::optional<QString>("ref-1"));
    QCOMPARE(rig.notice(), QStringLiteral("Session expired (Invalid Refresh Token) — verify with a 6-digit code or password below to "
                                          "sync a@b.c."));
    const int sent = mock.requests().size();
    QVERIFY(!c.refreshAccountSession());
    QVERIFY(rig.notice().startsWith(QStringLiteral("Session needs re-verification for a@b.c")));
    // With no token in memory there is nothing to send, so the second refresh answers false from
    // local state and the count of requests stays as it was.
    QCOMPARE(mock.requests().size(), sent);
    // Another address restarts the first run; the same one does not.
    rig.fakes->settingValues.insert(QStringLiteral("app.firstRun.completed"), true);
    QVERIFY(c.signInWithAccountPassword(QStringLiteral("A@B.C "), QStringLiteral("pw")));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(true));
    QVERIFY(c.signInWithAccountPassword(QStringLiteral("other@b.c"), QStringLiteral("pw")));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(false));
  }

  // A stored session: the address at once (no sign-in screen), the token after the first frame,
  // then one silent refresh.
  void aStoredSessionRestoresWithOneSilentRefresh() {
    MockAccountServer mock({
        {"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(200, session("acc", "ref-new"))}},
        {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}},
    });
    QTemporaryDir data;
    writeFileBytes(data.filePath(QStringLiteral("account_preferences.json")), R"({"email":" DJ@example.org"})");
    auto secrets = std::make_shared<MemorySecrets>();
    secrets->secrets.insert(AccountTokenStore::kTokenKey, QStringLiteral("stored-ref"));
    AccountRig rig(configFor(mock.base()), data.path(), secrets);
    KavrelController& c = *rig.controller;
    rig.fakes->settingValues.insert(QStringLiteral("app.firstRun.completed"), true);
    // The address is read from the file and normalised without the event loop having run, while
    // the token is still absent. The sign-in screen is therefore decided by the address alone and
    // does not wait for the secret store.
    QCOMPARE(c.accountEmail(), std::optional<QString>("dj@example.org"));
    QVERIFY(!c.mustShowAuthGate());
    QVERIFY(!c.mustShowOnboardingWizard());
    QVERIFY(!c.accountRefreshToken());
    // Nothing is restored until this call. The stored token is then loaded and used for the
    // refresh, and the reply replaces it with ref-new, first in memory and then in the store,
    // hence the two polling checks.
    c.completeStartupGate();
    QTRY_COMPARE_WITH_TIMEOUT(c.accountRefreshToken(), std::optional<QString>("ref-new"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(secrets->token(), std::optional<QString>("ref-new"), 5000);
    // Leaves time for a second refresh to reach the server, so the exact list of targets below
    // proves that there was just one.
    QTest::qWait(200);
    QCOMPARE(mock.targets(), (QStringList{"POST /auth/v1/token?grant_type=refresh_token",
                                          "GET /rest/v1/profiles?select=stage_name&limit=1"}));
    QCOMPARE(bodyOf(mock.requests(), 0), (QVariantMap{{"refresh_token", "stored-ref"}}));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(true));
    QVERIFY(rig.notice().isEmpty());
  }

  // The sign-out comes before the start-up gate completes. The restore that follows must find
  // neither an address nor a token, although both were on disk when the controller was built.
  void aSignOutWhileTheRestoreWaitsStopsIt() {
    MockAccountServer mock({{"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(200, session("a", "r"))}}});
    QTemporaryDir data;
    writeFileBytes(data.filePath(QStringLiteral("account_preferences.json")), R"({"email":"dj@example.org"})");
    auto secrets = std::make_shared<MemorySecrets>();
    secrets->secrets.insert(AccountTokenStore::kTokenKey, QStringLiteral("stored-ref"));
    AccountRig rig(configFor(mock.base()), data.path(), secrets);
    KavrelController& c = *rig.controller;
    c.signOutAccount();
    c.completeStartupGate();
    // Gives a restore that wrongly started time to send its request before the log is checked for
    // being empty.
    QTest::qWait(400);
    QVERIFY(!c.accountEmail());
    QVERIFY(!c.accountRefreshToken());
    QVERIFY(mock.requests().isEmpty());
    QVERIFY(!secrets->token());
  }

  // The store is made to fail from the start, so loading, saving and clearing each have to report
  // their own notice. The address comes from the file and does not depend on the store.
  void aFailedRestoreKeepsTheAddressAndSaysSo() {
    QTemporaryDir data;
    writeFileBytes(data.filePath(QStringLiteral("account_preferences.json")), R"({"email":"dj@example.org"})");
    auto secrets = std::make_shared<MemorySecrets>();
    secrets->fail = true;
    AccountRig rig(configFor(QStringLiteral("http://127.0.0.1:9")), data.path(), secrets);
    rig.controller->completeStartupGate();
    QTRY_COMPARE_WITH_TIMEOUT(rig.notice(), QStringLiteral("Account session could not be restored from secure storage."), 5000);
    QCOMPARE(rig.controller->accountEmail(), std::optional<QString>("dj@example.org"));
    // A save that fails keeps the state in memory and answers false.
    QVERIFY(!rig.controller->saveAccountSession());
    QCOMPARE(rig.notice(), QStringLiteral("Account session could not be saved to secure storage."));
    rig.controller->signOutAccount();
    QCOMPARE(rig.notice(), QStringLiteral("Sign-out could not clear secure storage. Please try again."));
    // The address is dropped from memory even though the stored secret could not be cleared, so
    // the DJ counts as signed out despite the notice.
    QVERIFY(!rig.controller->accountEmail());
  }

  // Smoke mode and controllers without a data folder of their own keep no account on disk.
  void noDataFolderNoStoredSession() {
    // The last argument turns smoke mode on. A folder is given here and still yields no session
    // path, and the sign-in screen is left out; the controller with an empty folder has no path
    // either but does ask for a sign-in.
    AccountRig smoke(configFor(QStringLiteral("http://127.0.0.1:9")), QDir::tempPath(), std::make_shared<MemorySecrets>(), true);
    QVERIFY(!smoke.controller->effectiveAccountSessionPath());
    QVERIFY(!smoke.controller->mustShowAuthGate());
    AccountRig bare(configFor(QStringLiteral("http://127.0.0.1:9")), QString(), std::make_shared<MemorySecrets>());
    QVERIFY(!bare.controller->effectiveAccountSessionPath());
    QVERIFY(bare.controller->mustShowAuthGate());
  }
};

KAVREL_TEST_SUITE(AccountClientTest)
#include "account_client_test.moc"
