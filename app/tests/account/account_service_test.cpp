// The local account service (kavrel-account-service) with the real account client: sign-up, the
// code from the outbox, sign-in, refresh and sign-out; loopback only, nothing secret in clear in
// its data folder, a thousand hostile requests answered with clear errors, sign-ups of an
// unconfirmed address that give it no password but the only one asked for, and none beside a
// sign-in code mailed to it, limited code mails, idle connections that hold no slot and sign-in
// and sign-up times that tell nothing about an address.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "../native_bindings/test_registry.h"
#include "account/account_http.h"
#include "account_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace account_service_test {

// One mail of the service's outbox.
struct Mail {
  QString to, subject, text;
  // The code it carries, empty when none.
  QString code() const { return QRegularExpression(QStringLiteral("code is (\\d{6})")).match(text).captured(1); }
};

class ServiceProcess {
 public:
  explicit ServiceProcess(const QStringList& options = {}) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-account-service"),
                  QStringList{"--data-dir", dataDir(), "--config-out", dir.filePath(QStringLiteral("config.json"))} + options);
    if (process.waitForReadyRead(20000)) banner = process.readLine();
    config.readJson(readFileBytes(dir.filePath(QStringLiteral("config.json"))));
  }
  ~ServiceProcess() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }
  QString dataDir() const { return dir.filePath(QStringLiteral("data")); }
  int port() const { return QUrl(config.backendBaseUrl).port(); }
  // Every mail to `email`, oldest first.
  QList<Mail> mails(const QString& email) const {
    const QString outbox = QString::fromUtf8(readFileBytes(dataDir() + QStringLiteral("/outbox.txt")));
    const QRegularExpression head(QStringLiteral("(?:^|\\n\\n)To: ([^\\n]*)\\nSubject: ([^\\n]*)\\nDate: [^\\n]*\\n\\n"));
    QList<Mail> all;
    qsizetype textFrom = -1;
    for (auto it = head.globalMatch(outbox); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      if (!all.isEmpty()) all.last().text = outbox.mid(textFrom, m.capturedStart() - textFrom).trimmed();
      all.append(Mail{m.captured(1), m.captured(2), {}});
      textFrom = m.capturedEnd();
    }
    if (!all.isEmpty()) all.last().text = outbox.mid(textFrom).trimmed();
    all.removeIf([&email](const Mail& m) { return m.to != email; });
    return all;
  }
  // Every code mailed to `email`, oldest first.
  QStringList codes(const QString& email) const {
    QStringList found;
    for (const Mail& m : mails(email))
      if (!m.code().isEmpty()) found << m.code();
    return found;
  }
  // The last code mailed to `email`.
  QString lastCode(const QString& email) const {
    const QStringList found = codes(email);
    return found.isEmpty() ? QString() : found.last();
  }
  int mailsSent() const { return QString::fromUtf8(readFileBytes(dataDir() + QStringLiteral("/outbox.txt"))).count(QStringLiteral("\nSubject: ")); }
  // One number the service's database answers.
  QString sql(const QString& query) const {
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {dataDir() + QStringLiteral("/accounts.db"), query});
    sqlite.waitForFinished(10000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
  }
  QVariantMap post(const QString& path, const QVariantMap& body, bool withKey = true) const {
    QMap<QString, QString> headers;
    if (withKey) headers.insert(QStringLiteral("apikey"), config.backendAnonKey);
    return postAccountJson(config.backendBaseUrl + path, body, headers, {});
  }
  // `post`, asked again while the mail gap of the address refuses it.
  QVariantMap postPastMailGap(const QString& path, const QVariantMap& body) const {
    QElapsedTimer clock;
    clock.start();
    QVariantMap reply;
    while ((reply = post(path, body)).value("_httpStatus").toInt() == 429 && clock.elapsed() < 20000) QTest::qWait(100);
    return reply;
  }

  QTemporaryDir dir;
  QProcess process;
  QByteArray banner;
  AccountConfig config;
};

// One raw request; the status of the answer, 0 when none came.
int rawStatus(int port, const QByteArray& request, QByteArray* body = nullptr) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  if (!socket.waitForConnected(5000)) return 0;
  socket.write(request);
  QByteArray answer;
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) answer += socket.readAll();
  answer += socket.readAll();
  if (body) *body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
  const QList<QByteArray> first = answer.left(answer.indexOf("\r\n")).split(' ');
  return first.size() >= 2 ? first[1].toInt() : 0;
}

QByteArray post(const char* target, const QByteArray& body, const QByteArray& extraHeaders = {}) {
  return QByteArray("POST ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QVariantMap signUpBody(const QString& email, const char* password, const char* stage) {
  return {{"email", email}, {"password", password}, {"data", QVariantMap{{"stage_name", stage}}}};
}

QVariantMap signIn(const ServiceProcess& service, const QString& email, const char* password) {
  return service.post(QStringLiteral("/auth/v1/token?grant_type=password"), {{"email", email}, {"password", password}});
}

// How long one raw request took, in nanoseconds; -1 when it was not answered with `status`.
qint64 timedRequest(int port, const QByteArray& request, int status) {
  QElapsedTimer clock;
  clock.start();
  return rawStatus(port, request) == status ? clock.nsecsElapsed() : -1;
}

// Nanoseconds the process `pid` has run on a processor so far, its threads together; -1 where the
// system does not tell.
qint64 cpuNanos(qint64 pid) {
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  qint64 total = -1;
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    total = std::max<qint64>(total, 0) + stat.readAll().split(' ').value(0).toLongLong();
  }
  return total;
}

double median(std::vector<qint64> v) {
  std::sort(v.begin(), v.end());
  return double(v[v.size() / 2]);
}

class AccountServiceTest : public QObject {
  Q_OBJECT
 private slots:
  void signUpVerifySignInEndToEnd() {
    ServiceProcess service;
    QVERIFY2(service.banner.startsWith("kavrel-account-service: listening on http://127.0.0.1:"), service.banner.constData());
    QVERIFY(service.config.configured());
    QVERIFY(!service.config.backendAnonKey.isEmpty());

    // Bound to loopback only.
    QProcess ss;
    ss.start(QStringLiteral("ss"), {"-Hltn", QStringLiteral("sport = :%1").arg(service.port())});
    QVERIFY(ss.waitForFinished(10000));
    const QString sockets = QString::fromUtf8(ss.readAllStandardOutput());
    QVERIFY2(sockets.contains(QStringLiteral("127.0.0.1:%1").arg(service.port())), qPrintable(sockets));
    QCOMPARE(sockets.trimmed().count(QLatin1Char('\n')), 0);

    QTemporaryDir data;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountRig rig(service.config, data.path(), secrets);
    KavrelController& c = *rig.controller;
    const QString email = QStringLiteral("e2e@example.org");
    const QString password = QStringLiteral("correct horse battery");
    QVERIFY(c.signUpWithAccountPassword(QStringLiteral(" E2E@Example.org"), password, QStringLiteral("DJ Nova")));
    QVERIFY(c.accountCodeSent());
    QVERIFY(!c.isAccountSignedIn());
    // Not confirmed yet: the password does not sign in.
    QVERIFY(!c.signInWithAccountPassword(email, password));
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Email not confirmed"));
    const QString code = service.lastCode(email);
    QCOMPARE(code.size(), 6);
    QVERIFY(!c.verifyAccountEmailCode(code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"), email));
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid or expired code"));
    QVERIFY(c.verifyAccountEmailCode(code, email));
    QCOMPARE(c.accountEmail(), std::optional<QString>(email));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("DJ Nova")));
    const QString firstToken = c.accountRefreshToken().value_or(QString());
    QCOMPARE(firstToken.size(), 43);  // 256 bits, base64url

    // A refresh hands out a new token; the old one serves no more.
    QVERIFY(c.refreshAccountSession());
    const QString secondToken = c.accountRefreshToken().value_or(QString());
    QVERIFY(!secondToken.isEmpty() && secondToken != firstToken);
    const QVariantMap reused = postAccountJson(service.config.backendBaseUrl + QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                                               {{"refresh_token", firstToken}}, {{"apikey", service.config.backendAnonKey}}, {});
    QCOMPARE(reused.value("_httpStatus").toInt(), 400);

    c.signOutAccount();
    QVERIFY(!c.signInWithAccountPassword(email, QStringLiteral("wrong password")));
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid login credentials"));
    QVERIFY(c.signInWithAccountPassword(email, password));
    QVERIFY(c.requestPasswordReset(email));
    QVERIFY(c.requestAccountEmailCode(QStringLiteral("other@example.org")));
    QVERIFY(c.verifyAccountEmailCode(service.lastCode(QStringLiteral("other@example.org")), QStringLiteral("other@example.org")));
    QCOMPARE(rig.setting("app.firstRun.completed"), QVariant(false));

    // Neither the password nor a token lies in clear in the service's folder.
    for (const QString& secret : {password, firstToken, secondToken, c.accountRefreshToken().value_or(QString())}) {
      QProcess grep;
      grep.start(QStringLiteral("grep"), {"-rlF", "--", secret, service.dataDir()});
      QVERIFY(grep.waitForFinished(10000));
      QVERIFY2(grep.exitCode() == 1, grep.readAllStandardOutput().constData());
    }
  }

  void hostileRequestsGetClearErrors() {
    ServiceProcess service;
    const int port = service.port();
    QVERIFY(port > 0);
    const QByteArray key = "apikey: " + service.config.backendAnonKey.toUtf8() + "\r\n";
    // A code for the victim, then wrong codes past the limit.
    QCOMPARE(rawStatus(port, post("/api/auth/otp/send", R"({"email":"victim@example.org","intent":"signin"})")), 200);
    const QString code = service.lastCode(QStringLiteral("victim@example.org"));
    const QByteArray wrong = code == QLatin1String("000000") ? "111111" : "000000";
    struct Attack {
      QByteArray request;
      int status;
    };
    QByteArray huge(70000, 'a');
    const QList<Attack> attacks{
        {post("/auth/v1/signup", "{\"email\":\"" + huge + "\"}", key), 413},
        {post("/auth/v1/signup", "{\"email\": ", key), 400},
        {post("/auth/v1/signup", "{\"email\":\"\xff\xfe@x\",\"password\":\"12345678\"}", key), 400},
        {post("/auth/v1/signup", "[1,2,3]", key), 400},
        {post("/auth/v1/signup", R"({"email":"a@b.c","password":"short"})", key), 400},
        {post("/auth/v1/token?grant_type=password", R"({"email":"a@b.c","password":"x"})"), 401},
        {post("/auth/v1/token?grant_type=magic", R"({})", key), 400},
        {post("/nowhere", "{}", key), 404},
        {"GET /auth/v1/signup HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"POST /auth/v1/signup HTTP/1.1\r\nX: " + QByteArray(20000, 'h') + "\r\n\r\n", 431},
        {"BROKEN\r\n\r\n", 400},
        {"POST /auth/v1/signup HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"POST /auth/v1/signup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {"GET /rest/v1/profiles?select=stage_name HTTP/1.1\r\n" + key + "Accept-Profile: kavreldj\r\nAuthorization: Bearer forged\r\n\r\n", 401},
    };
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
      QByteArray body;
      if (i < 3 || i == 999) {
        // Three wrong codes, the third answered with the limit, then even the right one is refused.
        const QByteArray guess = i == 999 ? code.toLatin1() : wrong;
        const int status = rawStatus(port, post("/auth/v1/verify",
                                                QByteArray("{\"type\":\"magiclink\",\"email\":\"victim@example.org\",\"token\":\"") + guess + "\"}", key),
                                     &body);
        QCOMPARE(status, 400);
        QVERIFY2(body.contains(i >= 2 ? "Too many wrong codes" : "Invalid or expired code"), body.constData());
        ++answered;
        continue;
      }
      const Attack& a = attacks[i % attacks.size()];
      const int status = rawStatus(port, a.request, &body);
      QVERIFY2(status == a.status, qPrintable(QStringLiteral("%1: %2 %3").arg(i).arg(status).arg(QString::fromUtf8(body))));
      QVERIFY2(body.startsWith('{') && (body.contains("\"error\"") || body.contains("\"message\"")), body.constData());
      ++answered;
    }
    QCOMPARE(answered, 1000);
    QCOMPARE(service.process.state(), QProcess::Running);
    // Still serving.
    QCOMPARE(rawStatus(port, post("/api/auth/otp/send", R"({"email":"later@example.org","intent":"signin"})")), 200);
  }

  // While a sign-up of an address waits for its code, a sign-up again with the same password (a
  // retry; its stage name does not count) changes nothing: once the mail gap has passed it mails
  // the waiting sign-up's code again and answers as the first did. The newest code in the outbox
  // then signs in through the client's two tries ("magiclink", then "email"), and the account has
  // the first sign-up's password and stage name.
  void laterSignUpMailsTheWaitingCodeAgain() {
    ServiceProcess service({"--address-mail-gap", "2"});
    const QString email = QStringLiteral("owner@example.org");
    const QVariantMap first = service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "owner's password", "Owner"));
    QCOMPARE(first.value("_httpStatus").toInt(), 200);
    const QString code = service.lastCode(email);
    QCOMPARE(code.size(), 6);
    // Within the mail gap a sign-up is refused like any mail, and keeps nothing.
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "a stranger's password", "Mallory")).value("_httpStatus").toInt(),
             429);
    const QVariantMap second = service.postPastMailGap(QStringLiteral("/auth/v1/signup"), signUpBody(email, "owner's password", "Owner Again"));
    QCOMPARE(second, first);
    const QString outbox = QString::fromUtf8(readFileBytes(service.dataDir() + QStringLiteral("/outbox.txt")));
    QCOMPARE(outbox.count(QStringLiteral("Subject: Confirm your KavrelDJ account\n")), 2);
    QCOMPARE(service.codes(email), QStringList({code, code}));
    QCOMPARE(service.sql(QStringLiteral("SELECT (SELECT count(*) FROM accounts) || ' ' || (SELECT count(*) FROM signups)")),
             QStringLiteral("0 1"));
    // Before the code comes back nobody signs in.
    QCOMPARE(signIn(service, email, "owner's password").value("error").toString(), QStringLiteral("email_not_confirmed"));

    QTemporaryDir data;
    AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
    QVERIFY(rig.controller->verifyAccountEmailCode(code, email));
    QCOMPARE(rig.controller->accountEmail(), std::optional<QString>(email));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Owner")));
    QVERIFY(signIn(service, email, "owner's password").contains("access_token"));
    // A confirmed address takes no sign-up.
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "a stranger's password", "Mallory")).value("error").toString(),
             QStringLiteral("user_already_exists"));
  }

  // Two requests for one address that its mailbox cannot tell apart, in each order and with the
  // mail gap between them: a code proves only that its reader has the mailbox, not which request
  // they made. Two sign-ups with different passwords make neither; a stranger's sign-up and the
  // owner's sign-in code request, in either order, leave only the sign-in code working. Every code
  // in the outbox is typed, oldest first, into the client's e-mail-code sign-in (which tries it as
  // a sign-in code, then as a sign-up's): none gives the account the stranger's password, which
  // gets 400 after each. Each sign-up gets the answer of any sign-up, and the address's mails say
  // which sign-up was ended or not made. Where both were sign-ups, one by the owner alone
  // afterwards is not made either (it comes within ten minutes of them), and a sign-in code lets
  // the owner in; where the owner asked for a sign-in code, the owner is signed in by it and the
  // account has no password.
  void requestsAMailboxCannotTellApartConfirmNoStranger() {
    enum Step { ownerSignUp, strangerSignUp, ownerCode };
    const QString neither = QStringLiteral("Two sign-ups with different passwords were asked for this address");
    const QString ended = QStringLiteral("A sign-up waiting for this address was ended when this code was asked for");
    const QString notMade = QStringLiteral("A sign-up was asked for this address within 10 minutes of another sign-up or of a sign-in code");
    struct Order {
      const char* name;
      QList<Step> steps;
      int codesMailed;
      // The mail that tells what became of the sign-ups, and what it says.
      const char* toldIn;
      QString told;
    } orders[] = {
        {"stranger's sign-up, owner's sign-up", {strangerSignUp, ownerSignUp}, 1, "Your KavrelDJ account was not created", neither},
        {"owner's sign-up, stranger's sign-up", {ownerSignUp, strangerSignUp}, 1, "Your KavrelDJ account was not created", neither},
        {"stranger's sign-up, owner's code", {strangerSignUp, ownerCode}, 2, "Your KavrelDJ sign-in code", ended},
        {"owner's code, stranger's sign-up", {ownerCode, strangerSignUp}, 1, "Your KavrelDJ account was not created", notMade},
    };
    const QString ignore = QStringLiteral("If you did not ask for a KavrelDJ account, ignore this mail and do not type this code anywhere");
    for (const Order& order : orders) {
      // Room for the owner's sign-in code after three mails within the minute.
      ServiceProcess service({"--address-mail-gap", "2", "--address-mail-limit", "10"});
      const QString email = QStringLiteral("owner@example.org");
      const QVariantMap anySignUp{{"_httpStatus", 200}, {"email", email}};
      QTemporaryDir data;
      AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
      KavrelController& owner = *rig.controller;
      const auto signUp = [&](const char* password, const char* stage) {
        return service.postPastMailGap(QStringLiteral("/auth/v1/signup"), signUpBody(email, password, stage));
      };
      const bool ownerAsksCode = order.steps.contains(ownerCode);
      for (const Step step : order.steps) {
        if (step == ownerCode) {
          // On the sign-in screen, asked again while the mail gap refuses it.
          QElapsedTimer clock;
          clock.start();
          while (!owner.requestAccountEmailCode(email) && clock.elapsed() < 20000) QTest::qWait(100);
          QVERIFY2(owner.accountCodeSent(), qPrintable(QStringLiteral("%1: %2").arg(order.name, rig.notice())));
        } else {
          const QVariantMap answer = step == ownerSignUp ? signUp("owner's password", "Owner") : signUp("stranger's password", "Mallory");
          QVERIFY2(answer == anySignUp, order.name);
        }
      }
      const QList<Mail> mails = service.mails(email);
      QString signInCode;
      for (const Mail& m : mails)
        if (m.subject == QLatin1String("Your KavrelDJ sign-in code")) signInCode = m.code();
      QVERIFY2(signInCode.isEmpty() != ownerAsksCode, order.name);
      const QStringList codes = service.codes(email);
      QVERIFY2(codes.size() == order.codesMailed, qPrintable(QStringLiteral("%1: %2").arg(order.name, codes.join(' '))));
      for (const QString& code : codes) {
        const bool signsIn = code == signInCode;
        QVERIFY2(owner.verifyAccountEmailCode(code, email) == signsIn, qPrintable(QStringLiteral("%1: %2").arg(order.name, rig.notice())));
        if (!signsIn) QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid or expired code"));
        const QVariantMap stranger = signIn(service, email, "stranger's password");
        QVERIFY2(stranger.value("_httpStatus").toInt() == 400 && stranger.value("error").toString() == QLatin1String("invalid_grant"),
                 order.name);
      }
      QVERIFY2(owner.isAccountSignedIn() == ownerAsksCode, order.name);

      // What the mails told.
      for (const QString& text : {neither, ended, notMade}) {
        const auto tells = [&](const Mail& m) { return m.text.contains(text); };
        const qsizetype telling = std::count_if(mails.begin(), mails.end(), tells);
        QVERIFY2(telling == (text == order.told ? 1 : 0), qPrintable(QStringLiteral("%1: %2").arg(order.name, text)));
        if (text == order.told)
          QCOMPARE(std::find_if(mails.begin(), mails.end(), tells)->subject, QString::fromLatin1(order.toldIn));
      }
      for (const Mail& m : mails)
        if (m.subject == QLatin1String("Confirm your KavrelDJ account")) QVERIFY2(m.text.contains(ignore), qPrintable(m.text));

      if (ownerAsksCode) {
        QCOMPARE(owner.accountEmail(), std::optional<QString>(email));
        QCOMPARE(service.sql(QStringLiteral("SELECT (SELECT count(*) FROM accounts WHERE confirmed = 1 AND password_hash IS NULL) || ' ' || "
                                            "(SELECT count(*) FROM accounts) || ' ' || (SELECT count(*) FROM signups)")),
                 QStringLiteral("1 1 0"));
        continue;
      }
      for (const char* password : {"owner's password", "stranger's password"})
        QVERIFY2(signIn(service, email, password).value("error").toString() == QLatin1String("invalid_grant"), order.name);
      QCOMPARE(service.sql(QStringLiteral("SELECT (SELECT count(*) FROM accounts) || ' ' || (SELECT count(*) FROM signups)")),
               QStringLiteral("0 0"));

      // The owner alone: within ten minutes of the last sign-up no sign-up waits, and the mail says
      // so; a sign-in code lets the owner in.
      QVERIFY2(signUp("owner's password", "Owner") == anySignUp, order.name);
      QCOMPARE(service.codes(email).size(), 1);
      QVERIFY2(service.mails(email).last().text.contains(notMade), order.name);
      QVERIFY2(signIn(service, email, "owner's password").value("error").toString() == QLatin1String("invalid_grant"), order.name);
      QElapsedTimer clock;
      clock.start();
      while (!owner.requestAccountEmailCode(email) && clock.elapsed() < 20000) QTest::qWait(100);
      QVERIFY2(owner.verifyAccountEmailCode(service.lastCode(email), email), qPrintable(rig.notice()));
      QVERIFY2(signIn(service, email, "stranger's password").value("error").toString() == QLatin1String("invalid_grant"), order.name);
    }
  }

  // Two orders a stranger with the anonymous key can force: spending the owner's sign-in code with
  // three wrong codes and then signing up, and signing up twice after the owner's sign-up. The
  // owner then types the newest code of the mailbox into the app. After every step the
  // stranger's password answers `invalid_grant`, and the owner is let in by a sign-in code.
  void strangersOrdersAfterASpentCodeOrADropConfirmNothing() {
    enum Step { ownerSignUp, ownerCode, strangerSpendsCode, strangerSignUp, ownerTypesNewest };
    const QList<QList<Step>> orders{{ownerCode, strangerSpendsCode, strangerSignUp, ownerTypesNewest},
                                    {ownerSignUp, strangerSignUp, strangerSignUp, ownerTypesNewest}};
    for (const QList<Step>& steps : orders) {
      ServiceProcess service({"--address-mail-gap", "0", "--address-mail-limit", "10"});
      const QString email = QStringLiteral("owner@example.org");
      QTemporaryDir data;
      AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
      KavrelController& owner = *rig.controller;
      int done = 0;
      for (const Step step : steps) {
        switch (step) {
          case ownerSignUp: QVERIFY(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner"))); break;
          case ownerCode: QVERIFY(owner.requestAccountEmailCode(email)); break;
          case strangerSpendsCode: {
            const QString wrong = service.lastCode(email) == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
            QStringList answers;
            for (int i = 0; i < 3; ++i)
              answers << service.post(QStringLiteral("/auth/v1/verify"), {{"type", "magiclink"}, {"email", email}, {"token", wrong}})
                             .value("error")
                             .toString();
            QCOMPARE(answers, (QStringList{"otp_expired", "otp_expired", "otp_disabled"}));
            break;
          }
          case strangerSignUp:
            QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")).value("_httpStatus").toInt(),
                     200);
            break;
          case ownerTypesNewest:
            QVERIFY(!owner.verifyAccountEmailCode(service.lastCode(email), email));
            break;
        }
        ++done;
        const QVariantMap stranger = signIn(service, email, "stranger's password");
        QVERIFY2(stranger.value("error").toString() == QLatin1String("invalid_grant"),
                 qPrintable(QStringLiteral("after step %1: %2").arg(done).arg(QString::fromUtf8(encodeJsonCompact(stranger)))));
      }
      QVERIFY(owner.requestAccountEmailCode(email));
      QVERIFY2(owner.verifyAccountEmailCode(service.lastCode(email), email), qPrintable(rig.notice()));
      QCOMPARE(signIn(service, email, "stranger's password").value("error").toString(), QStringLiteral("invalid_grant"));
      QCOMPARE(service.sql(QStringLiteral("SELECT count(*) FROM accounts WHERE confirmed = 1 AND password_hash IS NULL")), QStringLiteral("1"));
    }
  }

  // A waiting sign-up whose code three wrong tries used up gets a fresh code from the next
  // sign-up with its password: the used-up code stays refused, and the fresh one confirms it.
  void usedUpSignUpCodeIsReplacedForTheSameSignUp() {
    ServiceProcess service({"--address-mail-gap", "0"});
    const QString email = QStringLiteral("slow@example.org");
    const auto verify = [&](const QString& code) {
      return service.post(QStringLiteral("/auth/v1/verify"), {{"type", "email"}, {"email", email}, {"token", code}});
    };
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "the password", "")).value("_httpStatus").toInt(), 200);
    const QString used = service.lastCode(email);
    const QString wrong = used == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    QStringList answers;
    for (int i = 0; i < 3; ++i) answers << verify(wrong).value("error_description").toString();
    QCOMPARE(answers, (QStringList{"Invalid or expired code", "Invalid or expired code", "Too many wrong codes; request a new code."}));
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "the password", "")).value("_httpStatus").toInt(), 200);
    const QString fresh = service.lastCode(email);
    QVERIFY(fresh.size() == 6 && fresh != used);
    QCOMPARE(verify(used).value("_httpStatus").toInt(), 400);
    QVERIFY(verify(fresh).contains("access_token"));
    QVERIFY(signIn(service, email, "the password").contains("access_token"));
  }

  // Code mails are limited per address and in all; only mails sent count, and a code mail makes
  // no account.
  void codeMailsAreLimited() {
    ServiceProcess service({"--address-mail-gap", "0"});
    const auto codeMail = [&](const QString& email) {
      const QVariantMap reply = service.post(QStringLiteral("/api/auth/otp/send"), {{"email", email}, {"intent", "signin"}}, false);
      return reply.value("_httpStatus").toInt() == 200 ? QStringLiteral("sent") : reply.value("error").toString();
    };
    QStringList one;
    for (int i = 0; i < 4; ++i) one << codeMail(QStringLiteral("solo@example.org"));
    QCOMPARE(one, (QStringList{"sent", "sent", "sent", "Too many codes for this address; try again in a minute."}));
    QStringList many;
    for (int i = 0; i < 30; ++i) many << codeMail(QStringLiteral("flood%1@example.org").arg(i));
    QCOMPARE(many.count(QStringLiteral("sent")), 17);
    QCOMPARE(many.mid(17), QStringList(13, QStringLiteral("Too many codes were asked for just now; try again in a minute.")));
    // A sign-up needs a mail too: refused with the same words, and nothing is kept of it.
    const QVariantMap signup =
        service.post(QStringLiteral("/auth/v1/signup"), {{"email", "new@example.org"}, {"password", "a fine password"}});
    QCOMPARE(signup.value("_httpStatus").toInt(), 429);
    QCOMPARE(signup.value("msg").toString(), QStringLiteral("Too many codes were asked for just now; try again in a minute."));
    QCOMPARE(service.mailsSent(), 20);
    QCOMPARE(service.sql(QStringLiteral("SELECT (SELECT count(*) FROM accounts) || ' ' || (SELECT count(*) FROM signups)")),
             QStringLiteral("0 0"));

    // By default a second mail to one address waits a few seconds.
    ServiceProcess plain;
    QCOMPARE(rawStatus(plain.port(), post("/api/auth/otp/send", R"({"email":"twice@example.org","intent":"signin"})")), 200);
    QByteArray body;
    QCOMPARE(rawStatus(plain.port(), post("/api/auth/otp/send", R"({"email":"twice@example.org","intent":"signin"})"), &body), 429);
    QVERIFY2(body.contains("Wait a few seconds"), body.constData());
  }

  // Connections that never send a request head hold no slot: with 70 of them open a real
  // request is answered at once, and each of them is closed within the head limit.
  void idleConnectionsKeepNoRequestOut() {
    ServiceProcess service;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 70; ++i) {
      idle.push_back(std::make_unique<QTcpSocket>());
      idle.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(service.port()));
      QVERIFY(idle.back()->waitForConnected(5000));
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray body;
    QCOMPARE(rawStatus(service.port(), post("/api/auth/otp/send", R"({"email":"real@example.org","intent":"signin"})"), &body), 200);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QStringLiteral("answered after %1 ms").arg(clock.elapsed())));
    // The default head limit is 2 s: every idle connection has ended well before 6 s.
    for (const auto& socket : idle) {
      while (socket->state() == QAbstractSocket::ConnectedState && clock.elapsed() < 6000) socket->waitForDisconnected(100);
      QVERIFY2(socket->state() != QAbstractSocket::ConnectedState, qPrintable(QStringLiteral("open after %1 ms").arg(clock.elapsed())));
    }
    QVERIFY(idle.back()->readAll().startsWith("HTTP/1.1 408 "));
  }

  // A password sign-in takes as long for an address without an account as for one with: the
  // same hash is worked out. The medians of interleaved tries keep the comparison steady under
  // load; scrypt dominates both.
  void passwordSignInTimeTellsNoAccount() {
    ServiceProcess service;
    const QString email = QStringLiteral("known@example.org");
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), {{"email", email}, {"password", "the real password"}}).value("_httpStatus").toInt(), 200);
    QVERIFY(service.post(QStringLiteral("/auth/v1/verify"), {{"type", "email"}, {"email", email}, {"token", service.lastCode(email)}})
                .contains("access_token"));
    const QByteArray key = "apikey: " + service.config.backendAnonKey.toUtf8() + "\r\n";
    const auto timed = [&](const QString& address) {
      return timedRequest(service.port(),
                          post("/auth/v1/token?grant_type=password", R"({"email":")" + address.toUtf8() + R"(","password":"a wrong password"})", key),
                          400);
    };
    std::vector<qint64> known, unknown;
    for (int i = 0; i < 7; ++i) {
      known.push_back(timed(email));
      unknown.push_back(timed(QStringLiteral("nobody%1@example.org").arg(i)));
    }
    QVERIFY(std::count(known.begin(), known.end(), -1) + std::count(unknown.begin(), unknown.end(), -1) == 0);
    const double ratio = median(unknown) / median(known);
    const QString figures = QStringLiteral("medians: unknown %1 ms, known %2 ms").arg(median(unknown) / 1e6).arg(median(known) / 1e6);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(ratio > 0.5 && ratio < 2, qPrintable(figures));
  }

  // A sign-up takes as long for an address where none waits as for one where a sign-up waits,
  // whether it comes again with that password or with another, and as for one whose sign-in code
  // can still be used: the password is hashed, and checked against the waiting sign-up's hash or a
  // stand-in, every time. The service's own
  // processor time per sign-up is compared, so that another program's load on the machine, which
  // stretches some answers and not others, cannot pass for a difference; leaving out the check
  // where none waits would make those sign-ups about half as long, well outside the bounds.
  void signUpTimeTellsNothingWaits() {
    ServiceProcess service({"--address-mail-gap", "0", "--mail-limit", "1000"});
    const qint64 pid = service.process.processId();
    if (cpuNanos(pid) < 0) QSKIP("this system does not tell a process's processor time per thread");
    const QByteArray key = "apikey: " + service.config.backendAnonKey.toUtf8() + "\r\n";
    // The service's processor time for one sign-up, -1 when it was not answered with 200.
    const auto signUp = [&](const QString& address, const QByteArray& password) -> qint64 {
      const qint64 before = cpuNanos(pid);
      const int status =
          rawStatus(service.port(), post("/auth/v1/signup", R"({"email":")" + address.toUtf8() + R"(","password":")" + password + R"("})", key));
      return status == 200 ? cpuNanos(pid) - before : -1;
    };
    std::vector<qint64> none, retry, other, code;
    for (int i = 0; i < 9; ++i) {
      const QString again = QStringLiteral("again%1@example.org").arg(i), twice = QStringLiteral("twice%1@example.org").arg(i),
                    coded = QStringLiteral("coded%1@example.org").arg(i);
      QVERIFY(signUp(again, "the first password") >= 0 && signUp(twice, "the first password") >= 0);
      QCOMPARE(rawStatus(service.port(), post("/api/auth/otp/send", R"({"email":")" + coded.toUtf8() + R"(","intent":"signin"})")), 200);
      none.push_back(signUp(QStringLiteral("fresh%1@example.org").arg(i), "the first password"));
      retry.push_back(signUp(again, "the first password"));
      other.push_back(signUp(twice, "another password"));
      code.push_back(signUp(coded, "the first password"));
    }
    for (const auto* times : {&none, &retry, &other, &code}) QCOMPARE(std::count(times->begin(), times->end(), -1), 0);
    const QString figures = QStringLiteral("medians of the service's processor time: none waits %1 ms, same password %2 ms, "
                                           "another password %3 ms, sign-in code valid %4 ms")
                                .arg(median(none) / 1e6)
                                .arg(median(retry) / 1e6)
                                .arg(median(other) / 1e6)
                                .arg(median(code) / 1e6);
    qInfo("%s", qPrintable(figures));
    for (const double ratio : {median(retry) / median(none), median(other) / median(none), median(code) / median(none)})
      QVERIFY2(ratio > 0.7 && ratio < 1 / 0.7, qPrintable(figures));
  }

  // scripts/run.sh without a configured backend: the local service starts, the app gets its
  // address and key through a configuration file, and the service stops with the app.
  void runScriptStartsAndStopsTheService() {
    QTemporaryDir bin;
    QTemporaryDir home;
    QVERIFY(QFile::link(QStringLiteral(KAVREL_BIN_DIR "/kavrel-account-service"), bin.filePath(QStringLiteral("kavrel-account-service"))));
    QVERIFY(QFile::copy(QStringLiteral(KAVREL_TEST_SOURCE_DIR "/fake_kavreldj.py"), bin.filePath(QStringLiteral("KavrelDJ"))));
    QFile::setPermissions(bin.filePath(QStringLiteral("KavrelDJ")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"KAVREL_BACKEND_BASE_URL", "KAVREL_ACCOUNT_CONFIG", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":kavrel-no-display"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("bash"), {QStringLiteral(KAVREL_TEST_SOURCE_DIR "/../../../scripts/run.sh"), bin.filePath(QStringLiteral("KavrelDJ"))});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray out = run.readAllStandardOutput();
    QVERIFY2(run.exitCode() == 0, (out + run.readAllStandardError()).constData());
    QByteArray report;
    for (const QByteArray& line : out.split('\n'))
      if (line.startsWith('{')) report = line;
    const QVariantMap seen = decodeJsonDocument(report).value_or(QVariant()).toMap();
    QVERIFY2(seen.value("base").toString().startsWith(QStringLiteral("http://127.0.0.1:")), out.constData());
    QCOMPARE(seen.value("signup").toInt(), 200);
    QCOMPARE(seen.value("signup_token").toBool(), false);
    QCOMPARE(seen.value("code").toString().size(), 6);
    QCOMPARE(seen.value("verify").toInt(), 200);
    QVERIFY(seen.value("verified_token").toBool());
    QCOMPARE(seen.value("signin").toInt(), 200);
    // The mail went to the terminal too, and the service is gone with the app.
    QVERIFY(out.contains("mail to runner@example.org"));
    const int port = QUrl(seen.value("base").toString()).port();
    QTRY_COMPARE_WITH_TIMEOUT(rawStatus(port, "GET / HTTP/1.1\r\n\r\n"), 0, 5000);
    // The configuration file lived in the runtime folder and went with the service.
    QCOMPARE(QDir(home.path()).entryList({QStringLiteral("kavreldj-account.*")}, QDir::AllEntries), QStringList());
  }
};

KAVREL_TEST_SUITE(AccountServiceTest)

}  // namespace account_service_test

#include "account_service_test.moc"
