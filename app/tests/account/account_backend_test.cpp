// The local account service's rules run in this program on a clock of the test's own, with a
// cheap password hash and a mailbox in memory: every order of up to six of the steps an owner
// (through the app's rules) and a stranger can take for one address, the clock moved between
// them, and 2,000 random orders of seven, leave the stranger's password signing in nowhere and the
// owner a way in by code; wrong codes for one address are capped per day; and a sign-up's mails
// never keep the address's own code requests waiting.
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "../native_bindings/test_registry.h"
#include "account_service/account_backend.h"
#include "state/stores/json_text.h"

using namespace kavrel::account_service;

namespace account_backend_test {

constexpr qint64 kLifetimeMs = 10 * 60 * 1000;

struct Mail {
  QString to, subject, text, code;
};

// The service's accounts with the test's clock (starting at 08:00 UTC), a salted SHA-256 in place
// of scrypt, and the mails kept in `mails`.
class Backend {
 public:
  explicit Backend(const QString& database = QStringLiteral(":memory:"), AccountLimits limits = {}) {
    AccountHooks hooks;
    hooks.clockMs = [this] { return nowMs; };
    hooks.hashPassword = [this](const QString& password) {
      const QString salt = QString::number(++salts_);
      return salt + QLatin1Char('$') + sha(salt, password);
    };
    hooks.passwordMatches = [](const QString& password, const QString& stored) {
      const QString salt = stored.section(QLatin1Char('$'), 0, 0);
      return !stored.isEmpty() && stored == salt + QLatin1Char('$') + sha(salt, password);
    };
    hooks.deliver = [this](const QString& to, const QString& subject, const QString& text) {
      static const QRegularExpression mailedCode(QStringLiteral("code is (\\d{6})"));
      mails.push_back({to, subject, text, mailedCode.match(text).captured(1)});
    };
    backend_ = std::make_unique<AccountBackend>(database, kKey, limits, std::move(hooks));
  }
  AccountBackend& backend() { return *backend_; }
  static AccountRequest request(const char* method, const char* path, const QVariantMap& body, const char* grant = nullptr) {
    AccountRequest r;
    r.method = method;
    r.path = path;
    if (grant) r.query = {{"grant_type", grant}};
    r.headers["apikey"] = kKey.toStdString();
    r.headers["content-profile"] = "kavreldj";
    r.body = kavrel::app::encodeJsonCompact(body).toStdString();
    return r;
  }
  AccountResponse handle(const AccountRequest& r) { return backend_->handle(r); }

  // The answer to one request, its status as `_httpStatus`.
  QVariantMap send(const char* method, const char* path, const QVariantMap& body, const char* grant = nullptr,
                   const QString& bearer = {}) {
    AccountRequest r = request(method, path, body, grant);
    if (!bearer.isEmpty()) r.headers["authorization"] = "Bearer " + bearer.toStdString();
    const AccountResponse answer = backend_->handle(r);
    QVariantMap reply = kavrel::app::decodeJsonDocument(answer.body).value_or(QVariant()).toMap();
    reply.insert(QStringLiteral("_httpStatus"), answer.status);
    return reply;
  }
  QVariantMap post(const char* path, const QVariantMap& body, const char* grant = nullptr) { return send("POST", path, body, grant); }
  QVariantMap signUp(const QString& email, const char* password, const char* stage) {
    return post("/auth/v1/signup", {{"email", email}, {"password", password}, {"data", QVariantMap{{"stage_name", stage}}}});
  }
  bool askCode(const QString& email) {
    return post("/api/auth/otp/send", {{"email", email}, {"intent", "signin"}}).value("_httpStatus").toInt() == 200;
  }
  // A code typed into the app: first tried as a sign-in code, then as a sign-up's.
  QVariantMap type(const QString& email, const QString& code) {
    QVariantMap reply = post("/auth/v1/verify", {{"type", "magiclink"}, {"email", email}, {"token", code}});
    if (!reply.contains("access_token")) reply = post("/auth/v1/verify", {{"type", "email"}, {"email", email}, {"token", code}});
    return reply;
  }
  QVariantMap signIn(const QString& email, const char* password) {
    return post("/auth/v1/token", {{"email", email}, {"password", password}}, "password");
  }
  // What the app does with the session a code opened after its own sign-up.
  bool setPassword(const QString& accessToken, const char* password) {
    return send("PUT", "/auth/v1/user", {{"password", password}}, nullptr, accessToken).value("_httpStatus").toInt() == 200;
  }
  bool setStageName(const QString& accessToken, const char* stage) {
    return send("POST", "/rest/v1/profiles", {{"stage_name", stage}}, nullptr, accessToken).value("_httpStatus").toInt() == 201;
  }
  QStringList codes(const QString& email) const {
    QStringList found;
    for (const Mail& m : mails)
      if (m.to == email && !m.code.isEmpty()) found << m.code;
    return found;
  }
  // A code never mailed to `email`.
  QString wrongCode(const QString& email) const {
    const QStringList mailed = codes(email);
    for (int i = 0;; ++i)
      if (const QString c = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')); !mailed.contains(c)) return c;
  }

  qint64 nowMs = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
  std::vector<Mail> mails;

 private:
  static QString sha(const QString& salt, const QString& password) {
    return QString::fromLatin1(QCryptographicHash::hash((salt + QLatin1Char(':') + password).toUtf8(), QCryptographicHash::Sha256).toHex());
  }
  inline static const QByteArray kKey = "the-test-key";
  int salts_ = 0;
  std::unique_ptr<AccountBackend> backend_;
};

const QString kOwner = QStringLiteral("owner@example.org");

// The database's count of wrong codes for `email`, read beside the service.
int wrongCodesIn(const QString& database, const QString& email) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const QByteArray query = "SELECT coalesce(sum(count), 0) FROM wrong_codes WHERE email = '" + email.toUtf8() + "'";
    if (sqlite3_prepare_v2(db, query.constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      count = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return count;
}

// The steps of the walk over orders: the owner's through the app's rules, the stranger's with
// the anonymous key and without the owner's mailbox, and the clock moved.
enum Step {
  ownerSignsUp,
  strangerSignsUp,
  ownerAsksCode,  // "Email Code", or "Resend Code" after a sign-up
  strangerAsksCode,
  strangerTypesWrongCodes,
  ownerTypesNewest,
  ownerTypesEach,  // every code in the mailbox, oldest first, until one signs in
  oneSecond,
  aLifetime,
  kSteps
};
const char* const kStepNames[] = {"owner signs up",        "stranger signs up",       "owner asks a code",
                                  "stranger asks a code",  "stranger types 3 wrong codes", "owner types the newest code",
                                  "owner types each code", "1 s passes",              "a code's lifetime passes"};

// The owner's app as its account client keeps it: what its sign-up typed (held, however long it
// takes, until a code of the address signs in), whether it is signed in, whether it set the
// password typed at sign-up with a code's session, and whether a code signed in while it held
// them and setting the password failed.
struct OwnerApp {
  bool holdsSignUp = false;
  bool signedIn = false;
  bool passwordSet = false;
  bool passwordRefused = false;
};

// A walk over orders of steps from one start, on one backend: each order's state is marked and
// undone, so that orders sharing a beginning share its requests.
class Walk {
 public:
  Backend b;
  OwnerApp app;
  std::vector<int> steps;
  long orders = 0;

  // The walk's requests, made once: it sends some millions, and reads of their answers only what
  // it needs.
  const AccountRequest ownerSignUp = Backend::request(
      "POST", "/auth/v1/signup",
      {{"email", kOwner}, {"password", "owner's password"}, {"data", QVariantMap{{"stage_name", "Owner"}}}});
  const AccountRequest strangerSignUp = Backend::request(
      "POST", "/auth/v1/signup",
      {{"email", kOwner}, {"password", "stranger's password"}, {"data", QVariantMap{{"stage_name", "Mallory"}}}});
  const AccountRequest codeRequest = Backend::request("POST", "/api/auth/otp/send", {{"email", kOwner}, {"intent", "signin"}});
  const AccountRequest strangerSignIn =
      Backend::request("POST", "/auth/v1/token", {{"email", kOwner}, {"password", "stranger's password"}}, "password");
  const AccountRequest ownerSignIn =
      Backend::request("POST", "/auth/v1/token", {{"email", kOwner}, {"password", "owner's password"}}, "password");
  AccountRequest verification = Backend::request("POST", "/auth/v1/verify", {});

  bool signUp(const AccountRequest& r) {
    const AccountResponse answer = b.handle(r);
    return answer.status == 200 && !answer.body.contains("access_token");
  }
  bool askCode() { return b.handle(codeRequest).status == 200; }
  // A code typed into the app (a sign-in code's kind first, then a sign-up's): the session's
  // access token, empty when it did not sign in.
  QString type(const QString& code) {
    for (const char* kind : {"magiclink", "email"}) {
      verification.body = "{\"email\":\"owner@example.org\",\"token\":\"" + code.toStdString() + "\",\"type\":\"" + kind + "\"}";
      const AccountResponse answer = b.handle(verification);
      if (answer.status == 200)
        return kavrel::app::decodeJsonDocument(answer.body).value_or(QVariant()).toMap().value("access_token").toString();
    }
    return {};
  }

  // Whether `step` does nothing now, or what another step does (the owner's app shows no sign-in
  // screen once signed in, has no code to type before one was mailed, and typing every code of a
  // mailbox of one is typing the newest), so that another order stands for this one.
  bool idle(int step) const {
    const std::size_t mailed = b.mails.size();
    switch (step) {
      case ownerSignsUp:
      case ownerAsksCode: return app.signedIn;
      case ownerTypesNewest: return app.signedIn || mailed == 0;
      case ownerTypesEach: return app.signedIn || mailed < 2;
      default: return false;
    }
  }

  void ownerTypes(const QString& code) {
    const QString token = type(code);
    if (token.isEmpty()) return;
    // The app sets what its sign-up typed with the session.
    if (app.holdsSignUp) {
      app.passwordSet = b.setPassword(token, "owner's password");
      app.passwordRefused = !app.passwordSet;
      b.setStageName(token, "Owner");
    }
    app.holdsSignUp = false;
    app.signedIn = true;
  }

  void apply(int step) {
    switch (step) {
      case ownerSignsUp:
        if (signUp(ownerSignUp)) app.holdsSignUp = true;
        break;
      case strangerSignsUp: signUp(strangerSignUp); break;
      case ownerAsksCode: askCode(); break;
      case strangerAsksCode: askCode(); break;
      case strangerTypesWrongCodes: {
        const QString wrong = b.wrongCode(kOwner);
        for (int i = 0; i < 3; ++i) type(wrong);
        break;
      }
      case ownerTypesNewest: ownerTypes(b.mails.back().code); break;
      case ownerTypesEach:
        for (std::size_t i = 0; i < b.mails.size() && !app.signedIn; ++i) ownerTypes(b.mails[i].code);
        break;
      case oneSecond: b.nowMs += 1000; break;
      case aLifetime: b.nowMs += kLifetimeMs; break;
    }
  }

  QString name() const {
    QString out;
    for (const int s : steps) out += (out.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromLatin1(kStepNames[s]);
    return out;
  }

  // After every order: the stranger's password signs in nowhere, the owner's app that signed up
  // sets its password with the session of whichever code signs it in, and that password opens
  // the account. Empty when all holds.
  QString fault() {
    const AccountResponse stranger = b.handle(strangerSignIn);
    if (stranger.status != 400 || !stranger.body.startsWith("{\"error\":\"invalid_grant\""))
      return QStringLiteral("the stranger's password answers %1 %2").arg(stranger.status).arg(QString::fromUtf8(stranger.body));
    if (app.passwordRefused) return QStringLiteral("the session of the owner's code did not take the owner's password");
    if (app.passwordSet && b.handle(ownerSignIn).status != 200)
      return QStringLiteral("the owner's password, set with its session, does not sign in");
    return {};
  }

  // The owner's way in by code, a minute later when the mail limits allow it (the next day when
  // the address's wrong codes for the day are used up, as the code's mail says); undone after.
  QString ownerCannotSignIn() {
    if (app.signedIn) return {};
    const OwnerApp kept = app;
    const qint64 keptMs = b.nowMs;
    const std::size_t keptMails = b.mails.size();
    b.backend().mark();
    QString fault;
    b.nowMs += 61000;
    if (!askCode()) {
      fault = QStringLiteral("a code asked a minute later is refused");
    } else if (type(b.mails.back().code).isEmpty()) {
      if (!b.mails.back().text.contains(QStringLiteral("Too many wrong codes were typed for this address today"))) {
        fault = QStringLiteral("the newest code does not sign in, and its mail says nothing of why");
      } else {
        b.nowMs = (b.nowMs / 86400000 + 1) * 86400000 + 1000;
        if (!askCode() || type(b.mails.back().code).isEmpty()) fault = QStringLiteral("the next day's code does not sign in");
      }
    }
    b.backend().undo();
    b.backend().release();
    b.nowMs = keptMs;
    b.mails.resize(keptMails);
    app = kept;
    return fault;
  }

  // Takes `step` from the current state and checks the order it ends; the state is undone by the
  // caller. False on a fault (the test has failed).
  bool take(int step, bool checkOwner) {
    steps.push_back(step);
    ++orders;
    if (!idle(step)) apply(step);
    QString fault = this->fault();
    if (fault.isEmpty() && checkOwner) fault = ownerCannotSignIn();
    if (!fault.isEmpty()) {
      QTest::qFail(qPrintable(QStringLiteral("after %1: %2").arg(name(), fault)), __FILE__, __LINE__);
      return false;
    }
    return true;
  }

  // Every order of up to `depth` more steps from here.
  bool every(int depth) {
    if (depth == 0) return true;
    b.backend().mark();
    const OwnerApp kept = app;
    const qint64 keptMs = b.nowMs;
    const std::size_t keptMails = b.mails.size();
    bool ok = true;
    for (int step = 0; step < kSteps && ok; ++step) {
      if (idle(step)) continue;
      ok = take(step, depth > 1) && every(depth - 1);
      steps.pop_back();
      b.backend().undo();
      app = kept;
      b.nowMs = keptMs;
      b.mails.resize(keptMails);
    }
    b.backend().release();
    return ok;
  }
};

class AccountBackendTest : public QObject {
  Q_OBJECT
 private slots:
  // Every order of up to six steps an owner and a stranger can take for one address: sign-ups,
  // code requests (the owner's "Resend Code" among them), three wrong codes, the owner typing the
  // newest code or every code of its mailbox, with the clock moved 0 s (steps back to back), 1 s,
  // a code's lifetime or more between them; and 2,000 random orders of seven. After each the
  // stranger's password signs in nowhere, the owner's app that signed up sets the owner's password
  // with whichever code signs it in, however late, and that password opens the account, and the
  // owner, asking for a sign-in code, gets in.
  void noOrderOfRequestsLetsAStrangersPasswordIn() {
    Walk walk;
    QVERIFY(walk.every(6));
    const long every = walk.orders;

    std::mt19937 random(179);
    for (int n = 0; n < 2000; ++n) {
      walk.b.backend().mark();
      bool ok = true;
      for (int i = 0; i < 7 && ok; ++i) {
        const int step = int(random() % kSteps);
        ok = walk.take(step, i == 6);
      }
      walk.b.backend().undo();
      walk.b.backend().release();
      walk.steps.clear();
      walk.app = {};
      walk.b.mails.clear();
      walk.b.nowMs = Backend().nowMs;
      if (!ok) return;
    }
    qInfo("%ld orders of up to six steps, 2000 of seven", every);
  }

  // Five minutes of a stranger asking for a sign-in code whenever the limits let it and typing
  // three wrong codes for each: no more than the day's cap of wrong codes count, and past it even
  // the right code answers as an expired one, the next code mail says why (pointing an account
  // with a password to it, and one without only to the time), and the day's end lets codes sign in
  // again. The owner's password signs in throughout, and the owner's own sign-up, confirmed
  // through the app's two tries of its code, counted no wrong code.
  void wrongCodesAreCappedPerDay() {
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("accounts.db"));
    Backend b(database);
    QCOMPARE(b.signUp(kOwner, "owner's password", "Owner").value("_httpStatus").toInt(), 200);
    const QVariantMap session = b.type(kOwner, b.codes(kOwner).last());
    QVERIFY(session.contains("access_token"));
    QVERIFY(b.setPassword(session.value("access_token").toString(), "owner's password"));
    QCOMPARE(wrongCodesIn(database, kOwner), 0);

    const qint64 startMs = b.nowMs;
    int codesMailed = 0, typed = 0;
    while (b.nowMs - startMs < 300000) {
      b.nowMs += 1000;
      if (!b.askCode(kOwner)) continue;
      ++codesMailed;
      for (int i = 0; i < 3; ++i, ++typed) {
        const QVariantMap answer = b.type(kOwner, b.wrongCode(kOwner));
        QVERIFY(!answer.contains("access_token"));
        QVERIFY2(b.signIn(kOwner, "owner's password").contains("access_token"), qPrintable(QString::number(b.nowMs - startMs)));
      }
      QVERIFY(wrongCodesIn(database, kOwner) <= 10);
    }
    qInfo("%d codes mailed, %d wrong codes typed", codesMailed, typed);
    QVERIFY(codesMailed >= 15);
    QCOMPARE(wrongCodesIn(database, kOwner), 10);

    // Past the cap the right code is refused as an expired one, and its mail says why.
    const QString capped = QStringLiteral("Too many wrong codes were typed for this address today, so no code signs in to it before "
                                          "00:00:00 UTC, this one included.");
    while (!b.askCode(kOwner)) b.nowMs += 1000;
    QCOMPARE(b.mails.back().text.mid(b.mails.back().text.indexOf(QStringLiteral("Too many"))),
             capped + QStringLiteral(" Sign in with your password meanwhile, or ask for a new code after that."));
    const QVariantMap refused = b.type(kOwner, b.codes(kOwner).last());
    QCOMPARE(refused.value("error").toString(), QStringLiteral("otp_expired"));
    QCOMPARE(refused.value("msg").toString(), QStringLiteral("Invalid or expired code"));
    QVERIFY(b.signIn(kOwner, "owner's password").contains("access_token"));

    // An address without a password is told only when codes work again, by a sign-in code's mail
    // and by a sign-up's.
    const QString bare = QStringLiteral("bare@example.org");
    QVERIFY(b.askCode(bare));
    for (int i = 0; i < 3; ++i) b.type(bare, b.wrongCode(bare));
    for (int round = 0; round < 3; ++round) {
      b.nowMs += 61000;
      QVERIFY(b.askCode(bare));
      for (int i = 0; i < 3; ++i) b.type(bare, b.wrongCode(bare));
    }
    QCOMPARE(wrongCodesIn(database, bare), 10);
    b.nowMs += 61000;
    const QString onlyTheTime = capped + QStringLiteral(" Ask for a new code after 00:00:00 UTC.");
    QVERIFY(b.askCode(bare));
    QCOMPARE(b.mails.back().text.mid(b.mails.back().text.indexOf(QStringLiteral("Too many"))), onlyTheTime);
    QCOMPARE(b.signUp(bare, "a new password", "").value("_httpStatus").toInt(), 200);
    QCOMPARE(b.mails.back().subject, QStringLiteral("Confirm your KavrelDJ account"));
    QVERIFY2(b.mails.back().text.contains(onlyTheTime + QStringLiteral("\n\n")), qPrintable(b.mails.back().text));

    // A new day: a fresh code signs in, and its mail says nothing of the cap.
    b.nowMs = QDateTime(QDate(2026, 6, 2), QTime(0, 0, 1), Qt::UTC).toMSecsSinceEpoch();
    QVERIFY(b.askCode(kOwner));
    QVERIFY(!b.mails.back().text.contains(QStringLiteral("Too many wrong codes")));
    QVERIFY(b.type(kOwner, b.codes(kOwner).last()).contains("access_token"));
  }

  // A store an earlier version wrote: its confirmed account keeps its password and stage name;
  // the code of a sign-up that waited there confirms the address and signs in, and gives it
  // neither the password nor the stage name that sign-up asked for; an account an older version
  // left unconfirmed with a password takes neither at its code; the tables of the waiting sign-ups
  // and of the holds are gone.
  void anEarlierStoreKeepsItsAccountsAndGivesWaitingSignUpsNothing() {
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("accounts.db"));
    const qint64 now = Backend().nowMs / 1000;
    const auto digest = [](const QString& text) {
      return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    };
    const QString kept = QStringLiteral("kept@example.org"), waiting = QStringLiteral("waiting@example.org"),
                  older = QStringLiteral("older@example.org");
    const QString keptHash = QStringLiteral("7$") + digest(QStringLiteral("7:kept password"));
    const QString strangerHash = QStringLiteral("8$") + digest(QStringLiteral("8:stranger's password"));
    {
      sqlite3* db = nullptr;
      QCOMPARE(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
      const QString script =
          QStringLiteral(
              "CREATE TABLE accounts (email TEXT PRIMARY KEY, password_hash TEXT, confirmed INTEGER NOT NULL DEFAULT 0, "
              "stage_name TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL);"
              "CREATE TABLE codes (email TEXT PRIMARY KEY, code_hash TEXT NOT NULL, purpose TEXT NOT NULL, expires INTEGER NOT NULL, "
              "tries INTEGER NOT NULL DEFAULT 0, sent INTEGER NOT NULL);"
              "CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL, email TEXT NOT NULL, expires INTEGER NOT NULL);"
              "CREATE TABLE signups (email TEXT NOT NULL, code_hash TEXT NOT NULL, password_hash TEXT NOT NULL, stage_name TEXT NOT NULL "
              "DEFAULT '', expires INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0, sent INTEGER NOT NULL);"
              "CREATE TABLE holds (email TEXT PRIMARY KEY, until INTEGER NOT NULL);"
              "CREATE TABLE wrong_codes (email TEXT PRIMARY KEY, day INTEGER NOT NULL, count INTEGER NOT NULL);"
              "INSERT INTO accounts VALUES ('%1', '%2', 1, 'Kept Name', 1);"
              "INSERT INTO accounts VALUES ('%3', '%4', 0, 'Mallory', 1);"
              "INSERT INTO codes VALUES ('%3', '%5', 'magiclink', %6, 0, %7);"
              "INSERT INTO signups VALUES ('%8', '%9', '%4', 'Mallory', %6, 0, %7);"
              "INSERT INTO holds VALUES ('%8', %6);")
              .arg(kept, keptHash, older, strangerHash, digest(older + QStringLiteral(":111111")))
              .arg(now + 300)
              .arg(now - 300)
              .arg(waiting, digest(waiting + QStringLiteral(":222222")));
      QCOMPARE(sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    Backend b(database);
    QVERIFY(b.backend().ready());
    QVERIFY(b.signIn(kept, "kept password").contains("access_token"));
    for (const auto& [email, code] : {std::pair{waiting, QStringLiteral("222222")}, std::pair{older, QStringLiteral("111111")}}) {
      QVERIFY2(b.signIn(email, "stranger's password").value("error").toString() == QLatin1String("invalid_grant"), qPrintable(email));
      QVERIFY2(b.type(email, code).contains("access_token"), qPrintable(email));
      QVERIFY2(b.signIn(email, "stranger's password").value("error").toString() == QLatin1String("invalid_grant"), qPrintable(email));
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    QStringList rows;
    sqlite3_exec(
        db,
        "SELECT email || ' ' || confirmed || ' ' || coalesce(password_hash, 'none') || ' ' || stage_name FROM accounts ORDER BY email; "
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name; SELECT count(*) FROM tokens WHERE via = 'code'",
        [](void* out, int, char** values, char**) {
          static_cast<QStringList*>(out)->append(QString::fromUtf8(values[0]).trimmed());
          return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    QCOMPARE(rows, (QStringList{kept + QLatin1Char(' ') + QStringLiteral("1 ") + keptHash + QStringLiteral(" Kept Name"),
                                older + QStringLiteral(" 1 none"), waiting + QStringLiteral(" 1 none"), "accounts", "codes",
                                "tokens", "wrong_codes", "2"}));
  }
};

KAVREL_TEST_SUITE(AccountBackendTest)

}  // namespace account_backend_test

#include "account_backend_test.moc"
