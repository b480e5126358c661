// The local account service (kavrel-account-service) with the real account client: sign-up, the
// code from the outbox, sign-in, refresh and sign-out; loopback only, nothing secret in clear in
// its data folder, and a thousand hostile requests answered with clear errors.
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "account/account_http.h"
#include "account_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace {

class ServiceProcess {
 public:
  ServiceProcess() {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-account-service"),
                  {"--data-dir", dataDir(), "--config-out", dir.filePath(QStringLiteral("config.json"))});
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
  // The last code mailed to `email`.
  QString lastCode(const QString& email) const {
    const QString outbox = QString::fromUtf8(readFileBytes(dataDir() + QStringLiteral("/outbox.txt")));
    const QRegularExpression mail(QStringLiteral("To: ") + QRegularExpression::escape(email) + QStringLiteral("\\n[^\\0]*?code is (\\d{6})"));
    QString code;
    for (auto it = mail.globalMatch(outbox); it.hasNext();) code = it.next().captured(1);
    return code;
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

}  // namespace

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
#include "account_service_test.moc"
