// The local account service's rules run in this program on a clock of the test's own, with a
// cheap password hash and a mailbox in memory: every order of a few requests an owner and a
// stranger can make for one address leaves the stranger's password signing in nowhere and the
// owner a way in by code; and wrong codes for one address are capped per day.
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "../native_bindings/test_registry.h"
#include "account_service/account_backend.h"
#include "state/json_text.h"

using namespace kavrel::account_service;

namespace account_backend_test {

constexpr qint64 kLifetimeMs = 10 * 60 * 1000;

struct Mail {
  Mail(QString to_, QString subject_, QString text_) : to(std::move(to_)), subject(std::move(subject_)), text(std::move(text_)) {
    static const QRegularExpression mailedCode(QStringLiteral("code is (\\d{6})"));
    code_ = mailedCode.match(text).captured(1);
  }
  QString to, subject, text;
  const QString& code() const { return code_; }

 private:
  QString code_;  // read once: the walk over every order asks for it many times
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
    hooks.deliver = [this](const QString& to, const QString& subject, const QString& text) { mails.append({to, subject, text}); };
    backend_ = std::make_unique<AccountBackend>(database, kKey, limits, std::move(hooks));
  }

  // The answer to one request, its status as `_httpStatus`.
  QVariantMap post(const char* path, const QVariantMap& body, const char* grant = nullptr) {
    AccountRequest r;
    r.method = "POST";
    r.path = path;
    if (grant) r.query = {{"grant_type", grant}};
    r.headers["apikey"] = kKey.toStdString();
    r.body = kavrel::app::encodeJsonCompact(body).toStdString();
    const AccountResponse answer = backend_->handle(r);
    QVariantMap reply = kavrel::app::decodeJsonDocument(answer.body).value_or(QVariant()).toMap();
    reply.insert(QStringLiteral("_httpStatus"), answer.status);
    return reply;
  }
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
  QStringList codes(const QString& email) const {
    QStringList found;
    for (const Mail& m : mails)
      if (m.to == email && !m.code().isEmpty()) found << m.code();
    return found;
  }
  // A code never mailed to `email`.
  QString wrongCode(const QString& email) const {
    const QStringList mailed = codes(email);
    for (int i = 0;; ++i)
      if (const QString c = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')); !mailed.contains(c)) return c;
  }

  qint64 nowMs = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
  QList<Mail> mails;

 private:
  static QString sha(const QString& salt, const QString& password) {
    return QString::fromLatin1(QCryptographicHash::hash((salt + QLatin1Char(':') + password).toUtf8(), QCryptographicHash::Sha256).toHex());
  }
  inline static const QByteArray kKey = "the-test-key";
  int salts_ = 0;
  std::unique_ptr<AccountBackend> backend_;
};

enum Step {
  ownerSignsUp,
  strangerSignsUp,
  ownerAsksCode,
  strangerAsksCode,
  strangerGuessesThrice,
  ownerTypesNewest,
  ownerTypesEach,
  waitPastLifetime,
  kSteps
};
const char* const kStepNames[] = {"owner signs up",       "stranger signs up",          "owner asks a code",
                                  "stranger asks a code", "stranger guesses thrice",    "owner types the newest code",
                                  "owner types each code", "wait past the lifetime"};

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

class AccountBackendTest : public QObject {
  Q_OBJECT
 private slots:
  // Every order of up to five steps an owner and a stranger can take for one address, 20 s apart
  // under the real mail limits, the owner typing codes only while waiting for one (after asking
  // for a sign-up or a code, within its lifetime): after each step the stranger's password signs
  // in nowhere, and after the last the owner, asking for a sign-in code, is in within one code's
  // lifetime.
  void noOrderOfRequestsLetsAStrangersPasswordIn() {
    std::vector<int> steps;
    long orders = 0;
    const std::function<void()> walk = [&] {
      if (!steps.empty()) {
        ++orders;
        QString name;
        for (const int s : steps) name += (name.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromLatin1(kStepNames[s]);
        Backend b;
        for (const int step : steps) {
          b.nowMs += 20000;
          switch (step) {
            case ownerSignsUp: b.signUp(kOwner, "owner's password", "Owner"); break;
            case strangerSignsUp: b.signUp(kOwner, "stranger's password", "Mallory"); break;
            case ownerAsksCode:
            case strangerAsksCode: b.askCode(kOwner); break;
            case strangerGuessesThrice:
              for (int i = 0; i < 3; ++i) b.type(kOwner, b.wrongCode(kOwner));
              break;
            case ownerTypesNewest:
              if (!b.codes(kOwner).isEmpty()) b.type(kOwner, b.codes(kOwner).last());
              break;
            case ownerTypesEach:
              for (const QString& code : b.codes(kOwner))
                if (b.type(kOwner, code).contains("access_token")) break;
              break;
            case waitPastLifetime: b.nowMs += kLifetimeMs; break;
          }
          const QVariantMap stranger = b.signIn(kOwner, "stranger's password");
          if (stranger.contains("access_token")) QFAIL(qPrintable(QStringLiteral("the stranger's password signs in after: ") + name));
        }
        // The owner's way in: a sign-in code, asked again while the mail limits refuse it.
        const qint64 askedMs = b.nowMs;
        while (!b.askCode(kOwner) && b.nowMs - askedMs < kLifetimeMs) b.nowMs += 1000;
        const QVariantMap owner = b.type(kOwner, b.codes(kOwner).value(b.codes(kOwner).size() - 1));
        if (!owner.contains("access_token") || b.nowMs - askedMs >= kLifetimeMs)
          QFAIL(qPrintable(QStringLiteral("the owner has no way in by code after: %1 (%2)").arg(name, owner.value("msg").toString())));
      }
      if (steps.size() == 5) return;
      // The owner types codes while waiting for one: after asking for a sign-up or a code, within
      // its lifetime (the steps are 20 s apart).
      const auto sinceWait = std::find(steps.rbegin(), steps.rend(), int(waitPastLifetime));
      const bool ownerAsked = std::any_of(steps.rbegin(), sinceWait, [](int s) { return s == ownerSignsUp || s == ownerAsksCode; });
      for (int next = 0; next < kSteps; ++next) {
        if ((next == ownerTypesNewest || next == ownerTypesEach) && !ownerAsked) continue;
        steps.push_back(next);
        walk();
        steps.pop_back();
        if (QTest::currentTestFailed()) return;
      }
    };
    walk();
    qInfo("%ld orders", orders);
  }

  // Five minutes of a stranger asking for a sign-in code whenever the limits let it and typing
  // three wrong codes for each: no more than the day's cap of wrong codes count, and past it even
  // the right code answers as an expired one, the next code mail says why, and the day's end
  // lets codes sign in again. The owner's password signs in throughout, and the owner's own
  // sign-up, confirmed through the app's two tries of its code, counted no wrong code.
  void wrongCodesAreCappedPerDay() {
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("accounts.db"));
    Backend b(database);
    QCOMPARE(b.signUp(kOwner, "owner's password", "Owner").value("_httpStatus").toInt(), 200);
    QVERIFY(b.type(kOwner, b.codes(kOwner).last()).contains("access_token"));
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
    while (!b.askCode(kOwner)) b.nowMs += 1000;
    QVERIFY2(b.mails.last().text.contains(QStringLiteral("Too many wrong codes were typed for this address today, so no code signs "
                                                         "in to it before 00:00:00 UTC")),
             qPrintable(b.mails.last().text));
    const QVariantMap refused = b.type(kOwner, b.codes(kOwner).last());
    QCOMPARE(refused.value("error").toString(), QStringLiteral("otp_expired"));
    QCOMPARE(refused.value("msg").toString(), QStringLiteral("Invalid or expired code"));
    QVERIFY(b.signIn(kOwner, "owner's password").contains("access_token"));

    // A new day: a fresh code signs in, and its mail says nothing of the cap.
    b.nowMs = QDateTime(QDate(2026, 6, 2), QTime(0, 0, 1), Qt::UTC).toMSecsSinceEpoch();
    QVERIFY(b.askCode(kOwner));
    QVERIFY(!b.mails.last().text.contains(QStringLiteral("Too many wrong codes")));
    QVERIFY(b.type(kOwner, b.codes(kOwner).last()).contains("access_token"));
  }
};

KAVREL_TEST_SUITE(AccountBackendTest)

}  // namespace account_backend_test

#include "account_backend_test.moc"
