// The local account service (kavrel-account-service) with the real account client: sign-up, the
// code from the outbox, sign-in, refresh and sign-out; loopback only, nothing secret in clear in
// its data folder, a thousand hostile requests answered with clear errors, an account's password
// set only with the session a code from its mail opened (the orders of an owner's and a
// stranger's requests that once gave a stranger's password to the account, on the service's own
// clock and on a clock of the test's), a code typed however long after "Create Account" setting
// what was typed there, a code sign-in that says when the account has no password, the owner's
// codes never kept waiting by a stranger's sign-ups, limited code mails, idle connections that
// hold no slot and sign-in and sign-up times that tell nothing about an address.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../native_bindings/live_widgets.h"
#include "../native_bindings/test_registry.h"
#include "account/account_http.h"
#include "account_rig.h"
#include "widgets/account/account_kit.h"
#include "widgets/account/auth_gate_screen.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace account_service_test {

// One mail of the service's outbox.
struct Mail {
  QString to, subject, text;
  // The code it carries, empty when none.
  QString code() const { return QRegularExpression(QStringLiteral("code is (\\d{6})")).match(text).captured(1); }
};

// The service with a data folder of its own; with `testClock`, its wall clock is the test's
// (`setClockMs`, `advanceClock`), starting at the real time.
class ServiceProcess {
 public:
  explicit ServiceProcess(const QStringList& options = {}, bool testClock = false) {
    QStringList args{"--data-dir", dataDir(), "--config-out", dir.filePath(QStringLiteral("config.json"))};
    if (testClock) {
      clockMs = QDateTime::currentMSecsSinceEpoch();
      setClockMs(clockMs);
      args << "--clock-file" << dir.filePath(QStringLiteral("clock"));
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-account-service"), args + options);
    if (process.waitForReadyRead(20000)) banner = process.readLine();
    config.readJson(readFileBytes(dir.filePath(QStringLiteral("config.json"))));
  }
  ~ServiceProcess() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }
  QString dataDir() const { return dir.filePath(QStringLiteral("data")); }
  void setClockMs(qint64 ms) {
    clockMs = ms;
    QSaveFile file(dir.filePath(QStringLiteral("clock")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(ms));
    QVERIFY(file.commit());
  }
  void advanceClock(qint64 ms) { setClockMs(clockMs + ms); }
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
  qint64 clockMs = 0;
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

// What the stranger's password answers, when not `invalid_grant`; empty when it does.
QString strangerAnswer(const ServiceProcess& service, const QString& email) {
  const QVariantMap reply = signIn(service, email, "stranger's password");
  if (reply.value("_httpStatus").toInt() == 400 && reply.value("error").toString() == QLatin1String("invalid_grant")) return {};
  return QString::fromUtf8(encodeJsonCompact(reply));
}

// A request with the access token `token` (none when empty) and `extra` headers.
QVariantMap withSession(const ServiceProcess& service, const QByteArray& method, const QString& path, const QVariantMap& body,
                        const QString& token, QMap<QString, QString> extra = {}) {
  extra.insert(QStringLiteral("apikey"), service.config.backendAnonKey);
  if (!token.isEmpty()) extra.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
  return sendAccountJson(method, service.config.backendBaseUrl + path, body, extra, {});
}

// The stage name of the account's profile.
QString profileStageName(const ServiceProcess& service, const QString& email) {
  return service.sql(QStringLiteral("SELECT stage_name FROM accounts WHERE email = '%1'").arg(email));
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

// The sign-in screen's or the wizard's text field `name`, and a press of its button `name`.
QLineEdit* field(QWidget* screen, const char* name) { return screen->findChild<QLineEdit*>(QString::fromLatin1(name)); }
void press(QWidget* screen, const char* name) {
  auto* b = screen->findChild<kavrel::widgets::AccountButton*>(QString::fromLatin1(name));
  QVERIFY2(b && b->isVisible(), name);
  b->activate();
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
    // The service kept nothing of the sign-up: before its code the password signs in nowhere.
    QVERIFY(!c.signInWithAccountPassword(email, password));
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid login credentials"));
    const QString code = service.lastCode(email);
    QCOMPARE(code.size(), 6);
    QVERIFY(!c.verifyAccountEmailCode(code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"), email));
    QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid or expired code"));
    QVERIFY(c.verifyAccountEmailCode(code, email));
    QCOMPARE(c.accountEmail(), std::optional<QString>(email));
    QCOMPARE(rig.notice(), QStringLiteral("Signed in as e2e@example.org"));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("DJ Nova")));
    QCOMPARE(profileStageName(service, email), QStringLiteral("DJ Nova"));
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

    // The password is set only with the access token of a session a code opened; the stage name
    // with that of any session.
    const QString byPassword = signIn(service, email, "correct horse battery").value("access_token").toString();
    QVERIFY(c.requestAccountEmailCode(email));
    const QString byCode = service.post(QStringLiteral("/auth/v1/verify"), {{"type", "magiclink"}, {"email", email}, {"token", service.lastCode(email)}})
                               .value("access_token")
                               .toString();
    QVERIFY(!byPassword.isEmpty() && !byCode.isEmpty());
    const QString user = QStringLiteral("/auth/v1/user"), profiles = QStringLiteral("/rest/v1/profiles");
    const QMap<QString, QString> schema{{QStringLiteral("Content-Profile"), QStringLiteral("kavreldj")}};
    const struct {
      const char* method;
      QString path;
      QVariantMap body;
      QString token;
      QMap<QString, QString> extra;
      int status;
      const char* error;
    } uses[] = {
        {"PUT", user, {{"password", "a new password"}}, QString(), {}, 401, "bad_jwt"},
        {"PUT", user, {{"password", "a new password"}}, QStringLiteral("forged"), {}, 401, "bad_jwt"},
        {"PUT", user, {{"password", "a new password"}}, firstToken, {}, 401, "bad_jwt"},
        {"PUT", user, {{"password", "a new password"}}, byPassword, {}, 403, "reauthentication_needed"},
        {"PUT", user, {{"password", "short"}}, byCode, {}, 400, "weak_password"},
        {"PUT", user, {{"password", "a new password"}, {"email", "x@example.org"}}, byCode, {}, 400, "validation_failed"},
        {"POST", user, {{"password", "a new password"}}, byCode, {}, 405, "method"},
        {"PUT", user, {{"password", "correct horse battery"}}, byCode, {}, 200, ""},
        {"POST", profiles, {{"stage_name", "DJ Nova"}}, byPassword, {}, 406, ""},
        {"POST", profiles, {{"stage_name", 7}}, byPassword, schema, 400, ""},
        {"POST", profiles, {{"stage_name", "DJ Nova"}, {"id", "someone"}}, byPassword, schema, 400, ""},
        {"POST", profiles, {{"stage_name", "DJ Nova"}}, QStringLiteral("forged"), schema, 401, ""},
        {"POST", profiles, {{"stage_name", "  DJ Nova  "}}, byPassword, schema, 201, ""},
    };
    for (const auto& u : uses) {
      const QVariantMap reply = withSession(service, u.method, u.path, u.body, u.token, u.extra);
      const QString what = QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(u.method), u.path, QString::fromUtf8(encodeJsonCompact(reply)));
      QVERIFY2(reply.value("_httpStatus").toInt() == u.status, qPrintable(what));
      if (*u.error) QVERIFY2(reply.value("error").toString() == QLatin1String(u.error), qPrintable(what));
    }
    QVERIFY(signIn(service, email, "correct horse battery").contains("access_token"));
    QCOMPARE(profileStageName(service, email), QStringLiteral("DJ Nova"));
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

  // In the window: "Create Account" with a stage name, an address and a password, then the code
  // the service mailed typed into the code field: signed in, and the first-run wizard shows the
  // stage name typed at sign-up. After a restart (signed out), the password typed at sign-up signs
  // in on the sign-in screen, and the stage name comes back from the account's profile.
  void createAccountInTheWindow() {
    using kavrel::widgets::AuthGateScreen;
    ServiceProcess service;
    QTemporaryDir data;
    auto secrets = std::make_shared<MemorySecrets>();
    const QString email = QStringLiteral("window@example.org");
    {
      AccountRig rig(service.config, data.path(), secrets);
      rig.fakes->settingValues.insert(QStringLiteral("app.stageName"), QStringLiteral("Resident DJ"));
      auto gate = std::make_unique<AuthGateScreen>(*rig.controller);
      gate->resize(900, 700);
      gate->show();
      press(gate.get(), "auth_tab_signup");
      QTest::keyClicks(field(gate.get(), "auth_stage_name_field"), QStringLiteral("DJ Window"));
      QTest::keyClicks(field(gate.get(), "auth_email_field"), email);
      QTest::keyClicks(field(gate.get(), "auth_password_field"), QStringLiteral("window password"));
      press(gate.get(), "auth_primary_submit_btn");
      QCOMPARE(gate->tab(), AuthGateScreen::Tab::emailCode);
      QVERIFY(field(gate.get(), "auth_otp_field")->isVisible());
      QTest::keyClicks(field(gate.get(), "auth_otp_field"), service.lastCode(email));
      press(gate.get(), "auth_primary_submit_btn");
      QVERIFY2(rig.controller->isAccountSignedIn(), qPrintable(rig.notice()));
      QVERIFY(rig.controller->mustShowOnboardingWizard());
      gate.reset();
      kavrel::widgets::OnboardingWizardScreen wizard(*rig.controller);
      wizard.resize(900, 800);
      wizard.show();
      QCOMPARE(field(&wizard, "wizard_stage_name_field")->text(), QStringLiteral("DJ Window"));
    }
    AccountRig rig(service.config, data.path(), secrets);
    QCOMPARE(rig.controller->accountEmail(), std::optional<QString>(email));
    rig.controller->signOutAccount();
    AuthGateScreen gate(*rig.controller);
    gate.resize(900, 700);
    gate.show();
    QCOMPARE(gate.tab(), AuthGateScreen::Tab::signIn);
    QLineEdit* address = field(&gate, "auth_email_field");
    address->clear();
    QTest::keyClicks(address, email);
    QTest::keyClicks(field(&gate, "auth_password_field"), QStringLiteral("window password"));
    press(&gate, "auth_primary_submit_btn");
    QVERIFY2(rig.controller->isAccountSignedIn(), qPrintable(rig.notice()));
    QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("DJ Window")));
  }

  // A sign-up again, the owner's or a stranger's, mails nothing within a minute of the last
  // sign-up mail, and then mails the address's code again while it can be used, valid for the
  // full time from then: the code the owner holds keeps working. The owner's app types it, is
  // signed in, and sets the password and stage name typed at sign-up; the stranger's sign-ups gave
  // the account nothing. On the test's clock.
  void aSignUpAgainMailsTheLiveCodeAtMostOnceAMinute() {
    ServiceProcess service({}, true);
    const QString email = QStringLiteral("owner@example.org");
    QTemporaryDir data;
    AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
    KavrelController& owner = *rig.controller;
    QVERIFY(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner")));
    const QString code = service.lastCode(email);
    QCOMPARE(code.size(), 6);
    const QVariantMap anySignUp{{"_httpStatus", 200}, {"email", email}};
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")), anySignUp);
    QVERIFY(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner")));
    QCOMPARE(service.codes(email), QStringList{code});
    service.advanceClock(61000);
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")), anySignUp);
    QCOMPARE(service.codes(email), (QStringList{code, code}));
    QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(strangerAnswer(service, email)));
    // Ten and a half minutes after the first mail, nine and a half after the second.
    service.advanceClock(9 * 60000 + 30000);
    QVERIFY2(owner.verifyAccountEmailCode(code, email), qPrintable(rig.notice()));
    QCOMPARE(rig.notice(), QStringLiteral("Signed in as owner@example.org"));
    QVERIFY(signIn(service, email, "owner's password").contains("access_token"));
    QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(strangerAnswer(service, email)));
    QCOMPARE(profileStageName(service, email), QStringLiteral("Owner"));
    QCOMPARE(service.sql(QStringLiteral("SELECT count(*) FROM codes")), QStringLiteral("0"));
    // What the mail says its code does.
    for (const Mail& m : service.mails(email)) {
      QCOMPARE(m.subject, QStringLiteral("Confirm your KavrelDJ account"));
      QVERIFY2(m.text.startsWith(QStringLiteral("Your KavrelDJ verification code is %1. It is valid for 10 minutes.\n\nThis code confirms "
                                                "this address and signs in to its KavrelDJ account, nothing more")
                                     .arg(code)),
               qPrintable(m.text));
    }
    // A confirmed address takes no sign-up.
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")).value("error").toString(),
             QStringLiteral("user_already_exists"));
  }

  // "Create Account", then the newest code typed 11, 30 or 90 minutes later, a stranger's sign-up
  // in between: at 11 minutes the code the stranger's sign-up mailed again, at 30 and 90 the
  // owner's first code refused as expired, then "Resend Code" and its code. However late the code
  // comes, the owner's app sets the password and stage name typed at sign-up: the owner's password
  // signs in and the stage name is on the profile; the stranger's gave the account neither. On
  // the test's clock; the app holds what was typed on no clock at all.
  void aCodeTypedLongAfterCreateAccountSetsWhatWasTyped() {
    const struct {
      int minutes, strangerAt;
      bool resend;
    } cases[] = {{11, 5, false}, {30, 20, true}, {90, 45, true}};
    for (const auto& k : cases) {
      const QString when = QStringLiteral("%1 minutes later").arg(k.minutes);
      ServiceProcess service({}, true);
      const qint64 start = service.clockMs;
      const QString email = QStringLiteral("owner@example.org");
      QTemporaryDir data;
      AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
      KavrelController& owner = *rig.controller;
      QVERIFY(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner")));
      const QString first = service.lastCode(email);
      service.setClockMs(start + k.strangerAt * 60000);
      QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")).value("_httpStatus").toInt(),
               200);
      QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(when));
      service.setClockMs(start + k.minutes * 60000);
      if (k.resend) {
        QVERIFY2(!owner.verifyAccountEmailCode(first, email), qPrintable(when));
        QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid or expired code"));
        QVERIFY2(owner.requestAccountEmailCode(email), qPrintable(when + QStringLiteral(": ") + rig.notice()));
        QVERIFY(service.lastCode(email) != first);
      } else {
        QCOMPARE(service.lastCode(email), first);
      }
      QVERIFY2(owner.verifyAccountEmailCode(service.lastCode(email), email), qPrintable(when + QStringLiteral(": ") + rig.notice()));
      QCOMPARE(rig.notice(), QStringLiteral("Signed in as owner@example.org"));
      QVERIFY2(signIn(service, email, "owner's password").contains("access_token"), qPrintable(when));
      QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(when + QStringLiteral(": ") + strangerAnswer(service, email)));
      QCOMPARE(profileStageName(service, email), QStringLiteral("Owner"));
      QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Owner")));
    }
  }

  // A code typed in the window with nothing typed there at sign-up waiting to be set: for an
  // account without a password (none was ever set: its first code was typed here), the DJ is told
  // it is signed in with the e-mail code and the account has no password, on the sign-in screen
  // and then on the first-run wizard; for an account with a password, "Signed in as …" alone. The
  // verification's reply says which in the last field of its `user`.
  void aCodeSignInSaysInTheWindowWhenTheAccountHasNoPassword() {
    using kavrel::widgets::AuthGateScreen;
    ServiceProcess service;
    const QString bare = QStringLiteral("bare@example.org"), kept = QStringLiteral("kept@example.org");
    // The kept account signed up, confirmed and given its password elsewhere.
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(kept, "kept password", "Kept")).value("_httpStatus").toInt(), 200);
    QByteArray raw;
    QCOMPARE(rawStatus(service.port(),
                       post("/auth/v1/verify", R"({"type":"email","email":"kept@example.org","token":")" + service.lastCode(kept).toUtf8() + R"("})",
                            "apikey: " + service.config.backendAnonKey.toUtf8() + "\r\n"),
                       &raw),
             200);
    QVERIFY2(raw.endsWith(R"(,"user":{"email":"kept@example.org","has_password":false}})"), raw.constData());
    const QString token = decodeJsonDocument(raw).value_or(QVariant()).toMap().value("access_token").toString();
    QCOMPARE(withSession(service, "PUT", QStringLiteral("/auth/v1/user"), {{"password", "kept password"}}, token).value("_httpStatus").toInt(), 200);
    QCOMPARE(signIn(service, kept, "kept password").value("user").toMap(), (QVariantMap{{"email", kept}, {"has_password", true}}));

    const struct {
      QString email;
      QString notice;
    } cases[] = {
        {bare, QStringLiteral("Signed in as bare@example.org with the e-mail code. This account has no password, so only e-mail codes sign in "
                              "to it.")},
        {kept, QStringLiteral("Signed in as kept@example.org")},
    };
    for (const auto& k : cases) {
      QTemporaryDir data;
      AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
      auto gate = std::make_unique<AuthGateScreen>(*rig.controller);
      gate->resize(900, 700);
      gate->show();
      press(gate.get(), "auth_tab_otp");
      QTest::keyClicks(field(gate.get(), "auth_email_field"), k.email);
      press(gate.get(), "auth_primary_submit_btn");
      QVERIFY2(field(gate.get(), "auth_otp_field")->isVisible(), qPrintable(rig.notice()));
      QTest::keyClicks(field(gate.get(), "auth_otp_field"), service.lastCode(k.email));
      press(gate.get(), "auth_primary_submit_btn");
      QVERIFY2(rig.controller->isAccountSignedIn(), qPrintable(rig.notice()));
      QCOMPARE(gate->findChild<QLabel*>(QStringLiteral("auth_status_notice"))->text(), k.notice);
      QVERIFY(rig.controller->mustShowOnboardingWizard());
      gate.reset();
      kavrel::widgets::OnboardingWizardScreen wizard(*rig.controller);
      wizard.resize(900, 800);
      wizard.show();
      wizard.setStep(1);
      QCOMPARE(liveKeyed<QLabel>(&wizard, QStringLiteral("wizard_library_status"))->text(), k.notice);
    }
  }

  // The orders in which an owner's and a stranger's requests for one address once gave the account
  // the stranger's password: a sign-up of the stranger's ten minutes after the owner's sign-up or
  // code request, "Resend Code" and "Create Account" again beside the stranger's repeated
  // sign-ups, and a sign-up of the stranger's in the last second of the owner's code. On the test's
  // clock, and the orders that need no clock of the test's on the service's own as well. After
  // every step the stranger's password answers `invalid_grant`; the owner's app, typing the
  // newest code of the mailbox, is signed in, and the password and stage name it typed at sign-up
  // (where it signed up) are the account's.
  void ordersThatOnceGaveAStrangersPasswordLetNoStrangerIn() {
    enum Step { ownerSignUp, ownerCode, strangerSignUp, strangerSignUps, ownerTypesOwn, ownerTypesNewest, pastLifetime, aLifetime };
    const char* const names[] = {"owner's sign-up",   "owner's code request",        "stranger's sign-up",
                                 "stranger's sign-up every 0.1 s", "owner types its own code", "owner types the newest code",
                                 "10 min 1 s pass",   "10 min pass"};
    struct Order {
      const char* name;
      QList<Step> steps;
    };
    const Order orders[] = {
        {"ten minutes after the owner's sign-up", {ownerSignUp, pastLifetime, strangerSignUp, ownerTypesOwn, ownerTypesNewest}},
        {"ten minutes after the owner's code", {ownerCode, pastLifetime, strangerSignUp, ownerTypesOwn, ownerTypesNewest}},
        {"Resend Code beside the stranger's sign-ups", {ownerSignUp, strangerSignUps, ownerCode, strangerSignUps, ownerTypesNewest}},
        {"Create Account again beside the stranger's sign-ups", {strangerSignUps, ownerSignUp, strangerSignUps, ownerTypesNewest}},
        {"the last second of the owner's code", {ownerCode, aLifetime, strangerSignUp, ownerTypesNewest}},
        {"the last second of the owner's sign-up's code", {ownerSignUp, aLifetime, strangerSignUp, ownerTypesNewest}},
    };
    for (const bool testClock : {true, false}) {
      for (const Order& order : orders) {
        if (!testClock && (order.steps.contains(pastLifetime) || order.steps.contains(aLifetime))) continue;
        const QString run = QString::fromLatin1(order.name) + (testClock ? QStringLiteral(" (test clock)") : QString());
        ServiceProcess service({}, testClock);
        const QString email = QStringLiteral("owner@example.org");
        QTemporaryDir data;
        AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
        KavrelController& owner = *rig.controller;
        QString after;
        bool signedUp = false;
        int ownCode = -1;
        for (const Step step : order.steps) {
          after += (after.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromLatin1(names[step]);
          const QString where = run + QStringLiteral(": ") + after;
          switch (step) {
            case ownerSignUp:
              QVERIFY2(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner")),
                       qPrintable(where + QStringLiteral(": ") + rig.notice()));
              signedUp = true;
              if (ownCode < 0) ownCode = int(service.codes(email).size()) - 1;
              break;
            case ownerCode:
              QVERIFY2(owner.requestAccountEmailCode(email), qPrintable(where + QStringLiteral(": ") + rig.notice()));
              if (ownCode < 0) ownCode = int(service.codes(email).size()) - 1;
              break;
            case strangerSignUp:
            case strangerSignUps:
              for (int i = 0; i < (step == strangerSignUp ? 1 : 5); ++i) {
                if (i > 0) QTest::qWait(100);
                QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory"))
                             .value("_httpStatus")
                             .toInt(),
                         200);
              }
              break;
            case ownerTypesOwn:
              QVERIFY2(!owner.verifyAccountEmailCode(service.codes(email).value(ownCode), email), qPrintable(where));
              QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid or expired code"));
              break;
            case ownerTypesNewest:
              QVERIFY2(owner.verifyAccountEmailCode(service.lastCode(email), email), qPrintable(where + QStringLiteral(": ") + rig.notice()));
              break;
            case pastLifetime: service.advanceClock(10 * 60000 + 1000); break;
            case aLifetime: service.advanceClock(10 * 60000); break;
          }
          QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(where + QStringLiteral(": ") + strangerAnswer(service, email)));
        }
        QCOMPARE(owner.accountEmail(), std::optional<QString>(email));
        QVERIFY2(signIn(service, email, "owner's password").contains("access_token") == signedUp, qPrintable(run));
        QCOMPARE(profileStageName(service, email), signedUp ? QStringLiteral("Owner") : QString());
        if (signedUp) QCOMPARE(rig.setting("app.stageName"), QVariant(QStringLiteral("Owner")));
        // Later sign-ups of the stranger's are refused, and give the account nothing.
        QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")).value("error").toString(),
                 QStringLiteral("user_already_exists"));
        QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(run));
      }
    }
  }

  // Two requests for one address that its mailbox cannot tell apart, in each order: a code
  // proves only that its reader has the mailbox, not which request they made, and now it needs to
  // prove no more. Every code in the outbox is typed, oldest first, into the owner's app until one
  // signs in: the owner is signed in, and where it signed up its password (and no other) opens
  // the account; the stranger's password answers `invalid_grant` after each. Each sign-up gets the
  // answer of any sign-up, and every confirmation mail says what its code does. (The earlier
  // checks that two sign-ups made neither, that a sign-in code ended a waiting sign-up and that
  // a sign-up beside a code was not made, with the mails that said so, went with those guards.)
  void requestsAMailboxCannotTellApartConfirmNoStranger() {
    enum Step { ownerSignUp, strangerSignUp, ownerCode };
    struct Order {
      const char* name;
      QList<Step> steps;
      QList<bool> signsIn;  // each code of the outbox, typed in turn
    } orders[] = {
        {"stranger's sign-up, owner's sign-up", {strangerSignUp, ownerSignUp}, {true}},
        {"owner's sign-up, stranger's sign-up", {ownerSignUp, strangerSignUp}, {true}},
        {"stranger's sign-up, owner's code", {strangerSignUp, ownerCode}, {false, true}},
        {"owner's code, stranger's sign-up", {ownerCode, strangerSignUp}, {true}},
    };
    const QString ignore = QStringLiteral("If you did not ask for a KavrelDJ account, ignore this mail: without this code nobody signs in "
                                          "to the account or gives it a password.");
    for (const Order& order : orders) {
      ServiceProcess service;
      const QString email = QStringLiteral("owner@example.org");
      const QVariantMap anySignUp{{"_httpStatus", 200}, {"email", email}};
      QTemporaryDir data;
      AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
      KavrelController& owner = *rig.controller;
      for (const Step step : order.steps) {
        switch (step) {
          case ownerSignUp:
            QVERIFY2(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner")), order.name);
            break;
          case strangerSignUp:
            QVERIFY2(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "stranger's password", "Mallory")) == anySignUp,
                     order.name);
            break;
          case ownerCode: QVERIFY2(owner.requestAccountEmailCode(email), qPrintable(rig.notice())); break;
        }
        QVERIFY2(strangerAnswer(service, email).isEmpty(), order.name);
      }
      const QStringList codes = service.codes(email);
      QVERIFY2(codes.size() >= order.signsIn.size(), qPrintable(QStringLiteral("%1: %2").arg(order.name, codes.join(' '))));
      for (qsizetype i = 0; i < order.signsIn.size(); ++i) {
        QVERIFY2(owner.verifyAccountEmailCode(codes[i], email) == order.signsIn[i],
                 qPrintable(QStringLiteral("%1: %2").arg(order.name, rig.notice())));
        if (!order.signsIn[i]) QCOMPARE(rig.notice(), QStringLiteral("Sign-in failed: Invalid or expired code"));
        QVERIFY2(strangerAnswer(service, email).isEmpty(), order.name);
      }
      QCOMPARE(owner.accountEmail(), std::optional<QString>(email));
      for (const Mail& m : service.mails(email))
        if (m.subject == QLatin1String("Confirm your KavrelDJ account")) QVERIFY2(m.text.contains(ignore), qPrintable(m.text));
      const bool signedUp = order.steps.contains(ownerSignUp);
      QVERIFY2(signIn(service, email, "owner's password").contains("access_token") == signedUp, order.name);
      QCOMPARE(service.sql(QStringLiteral("SELECT (SELECT count(*) FROM accounts WHERE confirmed = 1) || ' ' || "
                                          "(SELECT count(*) FROM accounts WHERE password_hash IS NULL) || ' ' || "
                                          "(SELECT count(*) FROM codes)")),
               signedUp ? QStringLiteral("1 0 0") : QStringLiteral("1 1 0"));
    }
  }

  // Two orders a stranger with the anonymous key can force: spending the owner's sign-in code with
  // three wrong codes and then signing up, and signing up twice after the owner's sign-up. The
  // owner then types the newest code of the mailbox into the app and is signed in (the earlier
  // check that it was not, which a sign-up beside a code made so, went with that guard). After
  // every step the stranger's password answers `invalid_grant`; where the owner signed up, its
  // password opens the account.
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
          case ownerTypesNewest: QVERIFY2(owner.verifyAccountEmailCode(service.lastCode(email), email), qPrintable(rig.notice())); break;
        }
        ++done;
        QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(QStringLiteral("after step %1: %2").arg(done).arg(strangerAnswer(service, email))));
      }
      QCOMPARE(owner.accountEmail(), std::optional<QString>(email));
      const bool signedUp = steps.contains(ownerSignUp);
      QCOMPARE(signIn(service, email, "owner's password").contains("access_token"), signedUp);
      QCOMPARE(service.sql(QStringLiteral("SELECT count(*) FROM accounts WHERE confirmed = 1 AND password_hash IS NULL")),
               signedUp ? QStringLiteral("0") : QStringLiteral("1"));
    }
  }

  // While a stranger repeats its sign-up of the owner's address every 0.1 s, the owner's "Resend
  // Code" gets a code at once (the stranger's sign-ups mail at most once a minute and never make
  // the address's own code requests wait), and that code signs the owner in with the password it
  // typed at sign-up.
  void resendGetsACodeWhileAStrangerRepeatsItsSignUp() {
    ServiceProcess service;
    const QString email = QStringLiteral("owner@example.org");
    QTemporaryDir data;
    AccountRig rig(service.config, data.path(), std::make_shared<MemorySecrets>());
    KavrelController& owner = *rig.controller;
    QVERIFY(owner.signUpWithAccountPassword(email, QStringLiteral("owner's password"), QStringLiteral("Owner")));
    const QByteArray strangerSignUp =
        post("/auth/v1/signup", encodeJsonCompact(signUpBody(email, "stranger's password", "Mallory")),
             "apikey: " + service.config.backendAnonKey.toUtf8() + "\r\n");
    std::atomic<bool> stop{false};
    std::atomic<int> signUps{0}, refused{0};
    std::thread stranger([&] {
      for (auto next = std::chrono::steady_clock::now(); !stop; next += std::chrono::milliseconds(100)) {
        std::this_thread::sleep_until(next);
        (rawStatus(service.port(), strangerSignUp) == 200 ? signUps : refused)++;
      }
    });
    QTest::qWait(1500);
    QElapsedTimer clock;
    clock.start();
    int resends = 0;
    while (clock.elapsed() < 60000) {
      ++resends;
      if (owner.requestAccountEmailCode(email)) break;
      QTest::qWait(1000);
    }
    const qint64 waited = clock.elapsed();
    QTest::qWait(1500);
    stop = true;
    stranger.join();
    qInfo("the stranger signed up %d times; resend %d, after %lld ms", int(signUps), resends, waited);
    QCOMPARE(int(refused), 0);
    QVERIFY(signUps >= 20);
    QVERIFY2(owner.accountCodeSent() && waited < 60000, qPrintable(rig.notice()));
    QCOMPARE(resends, 1);
    // The sign-up mailed once; the code request once.
    QCOMPARE(service.codes(email).size(), 2);
    QCOMPARE(service.mails(email).last().subject, QStringLiteral("Your KavrelDJ sign-in code"));
    QVERIFY2(owner.verifyAccountEmailCode(service.lastCode(email), email), qPrintable(rig.notice()));
    QVERIFY(signIn(service, email, "owner's password").contains("access_token"));
    QVERIFY2(strangerAnswer(service, email).isEmpty(), qPrintable(strangerAnswer(service, email)));
  }

  // A code three wrong tries used up is replaced by the next sign-up that mails (a minute after the
  // last), and the used-up code stays refused. On the test's clock.
  void aUsedUpCodeIsReplacedByTheNextSignUpMail() {
    ServiceProcess service({}, true);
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
    QCOMPARE(service.codes(email), QStringList{used});
    service.advanceClock(61000);
    QCOMPARE(service.post(QStringLiteral("/auth/v1/signup"), signUpBody(email, "the password", "")).value("_httpStatus").toInt(), 200);
    const QString fresh = service.lastCode(email);
    QVERIFY(fresh.size() == 6 && fresh != used);
    QCOMPARE(verify(used).value("_httpStatus").toInt(), 400);
    QVERIFY(verify(fresh).contains("access_token"));
    // The sign-up's code confirmed the address and no more: the account has no password.
    QCOMPARE(signIn(service, email, "the password").value("error").toString(), QStringLiteral("invalid_grant"));
  }

  // Code mails are limited per address and in all; only mails sent count, a code mail makes no
  // account, and a sign-up's mail never makes the address's code request wait.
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
    QCOMPARE(service.sql(QStringLiteral("SELECT (SELECT count(*) FROM accounts) || ' ' || (SELECT count(*) FROM codes WHERE email = "
                                        "'new@example.org')")),
             QStringLiteral("0 0"));

    // By default a second code mail to one address waits a few seconds, but not for a sign-up's.
    ServiceProcess plain;
    QCOMPARE(rawStatus(plain.port(), post("/api/auth/otp/send", R"({"email":"twice@example.org","intent":"signin"})")), 200);
    QByteArray body;
    QCOMPARE(rawStatus(plain.port(), post("/api/auth/otp/send", R"({"email":"twice@example.org","intent":"signin"})"), &body), 429);
    QVERIFY2(body.contains("Wait a few seconds"), body.constData());
    QCOMPARE(plain.post(QStringLiteral("/auth/v1/signup"), signUpBody(QStringLiteral("after@example.org"), "a fine password", ""))
                 .value("_httpStatus")
                 .toInt(),
             200);
    QCOMPARE(rawStatus(plain.port(), post("/api/auth/otp/send", R"({"email":"after@example.org","intent":"signin"})"), &body), 200);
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
    const QString session = service.post(QStringLiteral("/auth/v1/verify"), {{"type", "email"}, {"email", email}, {"token", service.lastCode(email)}})
                                .value("access_token")
                                .toString();
    QCOMPARE(withSession(service, "PUT", QStringLiteral("/auth/v1/user"), {{"password", "the real password"}}, session).value("_httpStatus").toInt(),
             200);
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

  // A sign-up takes as long for a fresh address as for one signed up for a moment ago (whose
  // sign-up mails nothing within the minute), whether with the same password or another, and as
  // for one whose sign-in code can still be used (whose code it mails again): every sign-up checks
  // its password against a stand-in hash, as a password sign-in does. The service's own
  // processor time per sign-up is compared, so that another program's load on the machine, which
  // stretches some answers and not others, cannot pass for a difference; leaving out the check
  // where nothing was asked before would make those sign-ups far shorter, well outside the bounds.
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
    const QString figures = QStringLiteral("medians of the service's processor time: fresh address %1 ms, same password %2 ms, "
                                           "another password %3 ms, sign-in code live %4 ms")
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
    QCOMPARE(seen.value("password_set").toInt(), 200);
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
