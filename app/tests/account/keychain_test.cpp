// The refresh token in the real Secret Service: a private session bus (dbus-run-session) with an
// unlocked gnome-keyring-daemon, HOME in a temporary folder. The checks run in a child copy of
// this program inside that session; without the tools the test is skipped with a message.
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "account/account_session_storage.h"
#include "account_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace {

// The parent sets this variable only for the process it starts, and it splits one list of slots
// into two roles. Without it the launcher slot runs and the two token slots skip; with it the
// launcher skips, so the child can't start a further child. Only its presence counts, not its
// value.
bool inChild() { return qEnvironmentVariableIsSet("KAVREL_KEYCHAIN_CHILD"); }

// The stored token as secret-tool finds it; none when it finds nothing.
std::optional<QString> keyringToken() {
  // This asks through a separate program instead of the app's own storage class, so a token counts
  // as stored only if another client of the service can read it. A timeout and a nonzero exit both
  // answer nullopt; trimmed() drops a line end after the secret.
  QProcess p;
  p.start(QStringLiteral("secret-tool"), {"lookup", "server", "KavrelDJ", "user", "account.refreshToken"});
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The files under `root` that hold `needle` (grep -rl).
QStringList filesHolding(const QString& root, const QString& needle) {
  QProcess p;
  // The "--" ends grep's options, so a needle that begins with a dash is still taken as the
  // pattern. No match means no output, and SkipEmptyParts turns that into an empty list instead of
  // a list with one empty string.
  p.start(QStringLiteral("grep"), {"-rl", "--", needle, root});
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// Both token slots share one keyring within the child. tokenInTheKeyringOnly is named first on the
// child's command line and signs out at its end, so legacyTokenAdopted starts without its token;
// their data folders under HOME are separate.
class KeychainTest : public QObject {
  Q_OBJECT
 private slots:
  void inAPrivateSecretService() {
    if (inChild()) QSKIP("this is the child");
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(QLatin1String(tool))));
    QTemporaryDir home;
    QTemporaryDir runtime;
    // The runtime folder gets owner-only rights, which the XDG base directory rules demand of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("KAVREL_KEYCHAIN_CHILD"), QStringLiteral("1"));
    // The inherited address points at the user's own session bus. Removing it keeps the child off
    // that bus and its real keyring; dbus-run-session supplies the private address.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The shell pipes the unlock password in without a line end, and && lets the checks start only
    // after the daemon command succeeds. "$0" is the program path given after the script, and exec
    // replaces the shell with it, so the exit code read below is the test program's.
    child.start(QStringLiteral("dbus-run-session"),
                {"--", "/bin/sh", "-c",
                 "printf kavrel | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" KeychainTest "
                 "tokenInTheKeyringOnly legacyTokenAdopted",
                 QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(240000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitCode() == 0, out.constData());
    // A skipped test still exits with 0, so the exit code alone would accept a child that checked
    // nothing. The output must hold no SKIP and must name both slots as passed.
    QVERIFY2(!out.contains("SKIP"), out.constData());
    for (const char* check : {"PASS   : KeychainTest::tokenInTheKeyringOnly()", "PASS   : KeychainTest::legacyTokenAdopted()"})
      QVERIFY2(out.contains(check), out.constData());
  }

  void tokenInTheKeyringOnly() {
    if (!inChild()) QSKIP("runs inside the private session of inAPrivateSecretService");
    const QString token = QStringLiteral("refresh-7f3a9c1e5b");
    MockAccountServer mock({{"POST /auth/v1/token?grant_type=password",
                             QVariantList{answer(200, QVariantMap{{"access_token", "acc"}, {"refresh_token", token}})}},
                            {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}}});
    // The data folder lies under HOME, so one search of HOME covers the app's files as well as the
    // keyring's own file, which is encrypted and can't show the token in plain text.
    const QString data = qEnvironmentVariable("HOME") + QStringLiteral("/data");
    {
      // The null third argument stands where the screen tests pass MemorySecrets; here the token
      // has to reach the real service, as the lookup below proves. The block ends this rig before
      // the next one opens the same folder.
      AccountRig rig(configFor(mock.base()), data, nullptr);
      QVERIFY(rig.controller->signInWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("pw")));
      QCOMPARE(rig.notice(), QStringLiteral("Signed in as dj@example.org"));
      QCOMPARE(keyringToken(), std::optional<QString>(token));
      QCOMPARE(filesHolding(qEnvironmentVariable("HOME"), token), QStringList());
    }
    {
      // A new start finds the address at once and the token after the first frame.
      AccountRig rig(configFor(mock.base()), data, nullptr, true);
      QVERIFY(!rig.controller->accountEmail());  // smoke mode keeps no session
    }
    AccountRig rig(configFor(mock.base()), data, nullptr);
    QCOMPARE(rig.controller->accountEmail(), std::optional<QString>("dj@example.org"));
    rig.controller->completeStartupGate();
    // The address is there right after construction, but the token arrives only after
    // completeStartupGate(), so the check polls with the event loop running.
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->accountRefreshToken(), std::optional<QString>(token), 10000);
    rig.controller->signOutAccount();
    QVERIFY(rig.notice().startsWith(QStringLiteral("Signed out.")));
    QVERIFY(!keyringToken());
    QVERIFY(!QFile::exists(data + QStringLiteral("/account_preferences.json")));
  }

  void legacyTokenAdopted() {
    if (!inChild()) QSKIP("runs inside the private session of inAPrivateSecretService");
    const QString data = qEnvironmentVariable("HOME") + QStringLiteral("/legacy");
    const QString legacy = data + QStringLiteral("/account_session.json");
    // The old format keeps the token in plain JSON beside other fields. The text is written
    // without spaces, which matters for the stage name check below.
    writeFileBytes(legacy, R"({"email":"old@example.org","refreshToken":"legacy-5d1e8b","stageName":"Ann"})");
    // The refresh is answered with 503, so no new token can replace the adopted one while the
    // keyring is being compared.
    MockAccountServer mock({{"POST /auth/v1/token?grant_type=refresh_token", QVariantList{answer(503, QVariantMap())}}});
    AccountRig rig(configFor(mock.base()), data, nullptr);
    QCOMPARE(rig.controller->accountEmail(), std::optional<QString>("old@example.org"));
    rig.controller->completeStartupGate();
    QTRY_COMPARE_WITH_TIMEOUT(keyringToken(), std::optional<QString>("legacy-5d1e8b"), 10000);
    // The keyring is awaited first and the cleaned file second, each with its own time limit,
    // since the two writes need not show up together.
    QTRY_VERIFY_WITH_TIMEOUT(!readFileBytes(legacy).contains("legacy-5d1e8b"), 5000);
    // The space after the colon was not in the text written above, so this shows the file was
    // rewritten without the token while its other field was kept.
    QVERIFY(readFileBytes(legacy).contains("\"stageName\": \"Ann\""));
    QCOMPARE(filesHolding(qEnvironmentVariable("HOME"), QStringLiteral("legacy-5d1e8b")), QStringList());
    // The silent refresh used the adopted token.
    QTRY_COMPARE_WITH_TIMEOUT(mock.requests().size(), 1, 10000);
    QCOMPARE(mock.requests().value(0).toMap().value("body").toMap().value("refresh_token"), QVariant("legacy-5d1e8b"));
  }
};

// The child gets this class name as its first argument, followed by the two slots to run.
KAVREL_TEST_SUITE(KeychainTest)
#include "keychain_test.moc"
