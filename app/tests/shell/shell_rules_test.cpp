// The shell's rules as tables: smoke arguments, the data folder, the UI scale, home redaction,
// detail lines and the overlay list; and the channel layer with the smoke "ready" start-up.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "controller/kavrel_controller.h"
#include "shell/engine_unavailable_screen.h"
#include "shell/method_channel.h"
#include "shell/platform_bridge.h"
#include "shell/root_shell_state.h"
#include "shell/runtime_config.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;

namespace shell_rules_test {

using Env = KavrelPlatformBridge::HomeEnvironment;

// Checks the shell's small rules one by one, mostly as tables in which a _data slot supplies the
// rows for the slot of the same name. The platform bridge keeps state between calls, so the
// start-up test resets it before, between and after its cases. Channel replies arrive through the
// event loop, and those tests wait for them instead of reading results straight after the call.
// The overlay tests build controllers in smoke mode with a stub loader and compare the state read
// from them.
class ShellRulesTest : public QObject {
  Q_OBJECT
 private slots:
  // The flag counts only as a whole argument: a suffix, another case or a leading space makes it a
  // different word.
  void smokeArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("smoke");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("alone") << QStringList{"--smoke-exit"} << true;
    QTest::newRow("among others") << QStringList{"--verbose", "--smoke-exit", "x"} << true;
    QTest::newRow("longer") << QStringList{"--smoke-exit=1"} << false;
    QTest::newRow("other case") << QStringList{"--SMOKE-EXIT"} << false;
    QTest::newRow("padded") << QStringList{" --smoke-exit"} << false;
  }
  void smokeArguments() {
    QFETCH(QStringList, args);
    QFETCH(bool, smoke);
    const KavrelRuntimeConfig c = KavrelRuntimeConfig::fromEnvironment(args);
    QCOMPARE(c.smokeExit, smoke);
    QVERIFY(!c.isTestEnvironment);
  }

  // A home that is set decides alone, even when blank or empty; the profile is consulted only when
  // the home is absent. Surrounding white space is trimmed, so " / " is treated as the root, which
  // is refused like a blank home. Only a folder found under a home is cached, not the fallback
  // under the temporary folder.
  void dataFolder_data() {
    QTest::addColumn<QString>("home");  // "<unset>" for absent; "<home>" is replaced by a real folder
    QTest::addColumn<QString>("userProfile");
    QTest::addColumn<QString>("expected");  // "<home>/.kavreldj" or "<tmp>/kavreldj"
    QTest::addColumn<bool>("cached");
    QTest::newRow("home") << "<home>" << "<unset>" << "<home>/.kavreldj" << true;
    QTest::newRow("home padded") << "  <home>\t" << "<unset>" << "<home>/.kavreldj" << true;
    QTest::newRow("root") << "/" << "<unset>" << "<tmp>/kavreldj" << false;
    QTest::newRow("root padded") << " / " << "<unset>" << "<tmp>/kavreldj" << false;
    QTest::newRow("blank") << "   " << "<home>" << "<tmp>/kavreldj" << false;
    QTest::newRow("empty home beats profile") << "" << "<home>" << "<tmp>/kavreldj" << false;
    QTest::newRow("profile") << "<unset>" << " <home> " << "<home>/.kavreldj" << true;
    QTest::newRow("neither") << "<unset>" << "<unset>" << "<tmp>/kavreldj" << false;
    // The parent "missing" does not exist, and the expected fallback shows that missing parents of
    // the home are not created.
    QTest::newRow("not creatable") << "<home>/missing/deeper" << "<unset>" << "<tmp>/kavreldj" << false;
    QTest::newRow("a file in the way") << "<blocked>" << "<unset>" << "<tmp>/kavreldj" << false;
  }
  void dataFolder() {
    QFETCH(QString, home);
    QFETCH(QString, userProfile);
    QFETCH(QString, expected);
    QFETCH(bool, cached);
    QTemporaryDir homeDir, tmpDir, blocked;
    // A regular file already holds the name .kavreldj here, so the folder cannot be made in
    // "blocked".
    QFile file(blocked.filePath(QStringLiteral(".kavreldj")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Turns the table's placeholders into real values; "<unset>" becomes an absent variable, which
    // differs from an empty string.
    auto fill = [&](QString v) -> std::optional<QString> {
      if (v == QLatin1String("<unset>")) return std::nullopt;
      v.replace(QStringLiteral("<home>"), homeDir.path());
      v.replace(QStringLiteral("<blocked>"), blocked.path());
      return v;
    };
    expected.replace(QStringLiteral("<home>"), homeDir.path()).replace(QStringLiteral("<tmp>"), tmpDir.path());
    std::optional<QString> cache;
    // The cache is passed in and may be filled by the call; it starts empty for each row, so no
    // row sees another's result.
    const QString got = KavrelPlatformBridge::resolveAppSupportDir(Env{fill(home), fill(userProfile)}, tmpDir.path(), cache);
    QCOMPARE(got, expected);
    // The returned folder must already exist, also when it is the fallback.
    QVERIFY(QFileInfo(got).isDir());
    QCOMPARE(cache.has_value(), cached);
  }

  void dataFolderCacheOutlivesTheEnvironment() {
    QTemporaryDir first, second, tmpDir;
    std::optional<QString> cache;
    const QString a = KavrelPlatformBridge::resolveAppSupportDir(Env{first.path(), {}}, tmpDir.path(), cache);
    // The second home is valid too, so only the filled cache can explain getting the first folder
    // again.
    const QString b = KavrelPlatformBridge::resolveAppSupportDir(Env{second.path(), {}}, tmpDir.path(), cache);
    QCOMPARE(b, a);
    // The fallback is not remembered: a later home is tried again.
    std::optional<QString> none;
    QCOMPARE(KavrelPlatformBridge::resolveAppSupportDir(Env{QStringLiteral("/"), {}}, tmpDir.path(), none),
             tmpDir.filePath(QStringLiteral("kavreldj")));
    QCOMPARE(KavrelPlatformBridge::resolveAppSupportDir(Env{second.path(), {}}, tmpDir.path(), none),
             second.filePath(QStringLiteral(".kavreldj")));
  }

  // Sends six calls through one handler and one unknown channel, and checks that each gets exactly
  // one reply, in the order of the calls.
  void channelReplies() {
    KavrelChannels channels;
    channels.setHandler(QStringLiteral("c"), [](const QString& method, const QVariant& args, KavrelMethodReply reply) {
      if (method == QLatin1String("echo")) reply(KavrelMethodResult::success(args));
      else if (method == QLatin1String("fail")) reply(KavrelMethodResult::error(QStringLiteral("bad"), QStringLiteral("no")));
      else if (method == QLatin1String("twice")) {
        // Only the first reply counts: the caller gets 1, and the 2 is dropped.
        reply(KavrelMethodResult::success(1));
        reply(KavrelMethodResult::success(2));
      } else if (method == QLatin1String("drop")) {
        // never answers
      } else reply(KavrelMethodResult::notImplemented());
    });
    std::vector<KavrelMethodResult> got;
    auto collect = [&got](KavrelMethodResult r) { got.push_back(std::move(r)); };
    channels.invoke(QStringLiteral("c"), QStringLiteral("echo"), QVariantMap{{"a", 1}}, collect);
    QVERIFY(got.empty());  // asynchronous: nothing happens inside invoke
    channels.invoke(QStringLiteral("c"), QStringLiteral("fail"), {}, collect);
    channels.invoke(QStringLiteral("c"), QStringLiteral("twice"), {}, collect);
    channels.invoke(QStringLiteral("c"), QStringLiteral("drop"), {}, collect);
    channels.invoke(QStringLiteral("c"), QStringLiteral("other"), {}, collect);
    channels.invoke(QStringLiteral("nobody"), QStringLiteral("echo"), {}, collect);
    QTRY_COMPARE(got.size(), std::size_t(6));
    QCOMPARE(got[0].kind, KavrelMethodResult::Kind::success);
    QCOMPARE(got[0].value.toMap().value("a").toInt(), 1);
    QCOMPARE(got[1].kind, KavrelMethodResult::Kind::error);
    QCOMPARE(got[1].errorCode, QStringLiteral("bad"));
    QCOMPARE(got[2].value.toInt(), 1);
    // The handler for "drop" lets its reply go without calling it, and the caller still hears
    // notImplemented instead of waiting forever.
    QCOMPARE(got[3].kind, KavrelMethodResult::Kind::notImplemented);
    QCOMPARE(got[4].kind, KavrelMethodResult::Kind::notImplemented);
    // A channel with no handler answers the same way as a handler that does not know the method.
    QCOMPARE(got[5].kind, KavrelMethodResult::Kind::notImplemented);
    // Leaves time for a late second reply to "twice" to show up; the count must still be six.
    QTest::qWait(20);
    QCOMPARE(got.size(), std::size_t(6));
  }

  void smokeStartUpSendsReadyOnce() {
    // The bridge remembers an earlier start-up, so it is cleared first; otherwise "ready" might
    // not be sent at all.
    KavrelPlatformBridge::resetForTests();
    KavrelChannels channels;
    int readies = 0;
    channels.setHandler(QString::fromLatin1(kKavrelSmokeChannel), [&readies](const QString& m, const QVariant&, KavrelMethodReply r) {
      if (m == QLatin1String("ready")) ++readies;
      r(KavrelMethodResult::success());
    });
    const KavrelRuntimeConfig smoke = KavrelRuntimeConfig::fromEnvironment({QStringLiteral("--smoke-exit")});
    int done = 0;
    std::optional<QString> error;
    KavrelPlatformBridge::initialize(smoke, &channels, [&](std::optional<QString> e) { ++done; error = e; });
    QCOMPARE(done, 0);  // waits for the reply
    QTRY_COMPARE(done, 1);
    QVERIFY(!error);
    KavrelPlatformBridge::initialize(smoke, &channels, [&](std::optional<QString>) { ++done; });
    // The second call finishes before it returns, as the bridge is already started, and the count
    // of "ready" below stays at one.
    QCOMPARE(done, 2);
    QTest::qWait(10);
    QCOMPARE(readies, 1);
    QVERIFY(KavrelPlatformBridge::config().smokeExit);

    // A runner without the handler: the failure reaches the caller.
    KavrelPlatformBridge::resetForTests();
    KavrelChannels bare;
    KavrelPlatformBridge::initialize(smoke, &bare, [&](std::optional<QString> e) { error = e; });
    // With no handler the reply is notImplemented, which start-up reports as an error and not as
    // success.
    QTRY_VERIFY(error.has_value());
    // Leaves no started bridge behind for the tests that follow.
    KavrelPlatformBridge::resetForTests();
  }

  // The scale is held between 0.85 and 1.35 and rounded to steps of 0.05. For example 0.92 is 18.4
  // steps and goes down to 18, giving 0.9; 0.93 is 18.6 steps and goes up to 19, giving 0.95. The
  // middle case 1.125 is 22.5 steps and goes up to 1.15.
  void clampScale_data() {
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");
    QTest::newRow("low") << 0.5 << 0.85;
    QTest::newRow("high") << 2.0 << 1.35;
    QTest::newRow("one") << 1.0 << 1.0;
    QTest::newRow("down to grid") << 0.92 << 0.9;
    QTest::newRow("up to grid") << 0.93 << 0.95;
    QTest::newRow("top edge") << 1.35 << 1.35;
    QTest::newRow("mid") << 1.125 << 1.15;
  }
  void clampScale() {
    QFETCH(double, in);
    QFETCH(double, out);
    QCOMPARE(AppearanceController::clampScale(in), out);
  }

  // A home is replaced by "~" only where a whole path name ends: at a separator, or at the end of
  // the text. A trailing separator on the home makes no difference, except for a drive root, and a
  // home of "/" replaces nothing, since it would match every absolute path.
  void redaction_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("home");  // "<none>" for absent
    QTest::addColumn<QString>("expected");
    QTest::newRow("path below") << "/Users/dj/Music/x.wav" << "/Users/dj/" << "~/Music/x.wav";
    QTest::newRow("longer name") << "/Users/djx" << "/Users/dj/" << "/Users/djx";
    QTest::newRow("at the end") << "lib at /Users/dj" << "/Users/dj" << "lib at ~";
    QTest::newRow("twice") << "/h/a:/h/b" << "/h" << "~/a:~/b";
    QTest::newRow("case kept on unix") << "/USERS/DJ/a" << "/Users/dj" << "/USERS/DJ/a";
    // Case is ignored for a home in Windows form and kept for a Unix one, as the row above shows.
    QTest::newRow("windows case ignored") << "c:\\users\\dj\\a" << "C:\\Users\\DJ" << "~\\a";
    QTest::newRow("root home") << "/a/b" << "/" << "/a/b";
    QTest::newRow("no home") << "/a/b" << "<none>" << "/a/b";
    // The first "C:\" is followed by a name and stays; the one at the end of the text is the home
    // itself and becomes "~".
    QTest::newRow("drive root keeps separator") << "C:\\x and C:\\" << "C:\\" << "C:\\x and ~";
    // The dot and the plus in the home are taken literally, so the similar "/hxo+me" is left
    // alone.
    QTest::newRow("regex characters") << "/h.o+me/a /hxo+me/a" << "/h.o+me" << "~/a /hxo+me/a";
  }
  void redaction() {
    QFETCH(QString, text);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    const std::optional<QString> h = home == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(home);
    QCOMPARE(redactHome(text, h), expected);
  }

  void detailLines() {
    const QStringList missing =
        engineDetailLines(EngineLibraryMissing{{QStringLiteral("/p1/lib.so"), QStringLiteral("/p2/lib.so")}}, false);
    // Four lines: the summary, the heading and one line for each of the two paths.
    QCOMPARE(missing.size(), 4);
    QVERIFY(missing[0].startsWith(QStringLiteral("libraryMissing: ")));
    QVERIFY2(missing[0].contains(QStringLiteral("/p1/lib.so, /p2/lib.so")), qPrintable(missing[0]));
    QCOMPARE(missing.mid(1), (QStringList{"searched paths:", "/p1/lib.so", "/p2/lib.so"}));
    // With the flag set, the starting status is still one line, and it mentions the missing first
    // audio frame.
    QCOMPARE(engineDetailLines(EngineStarting{}, true),
             QStringList{"starting: Awaiting successful native start and telemetry poll; no first audio frame within 5 s"});
    const EngineStatus failed = EngineStartFailed{-5};
    QCOMPARE(engineDetailLines(failed, false), QStringList{failed.kind() + ": " + failed.technicalLine()});
  }

  // Opens the same two overlays in opposite order on two controllers; the states must be equal, so
  // the list cannot depend on the order of opening.
  void overlaysAreSortedWhateverTheOrder() {
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.smokeMode = true;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    KavrelController a(options), b(options);
    a.toggleSlyPopover();
    a.toggleCommandPalette();
    b.toggleCommandPalette();
    b.toggleSlyPopover();
    const WorkspaceShellState wa = WorkspaceShellState::read(a);
    QCOMPARE(wa.openOverlays, (QStringList{"commandPalette", "sly"}));
    QVERIFY(wa == WorkspaceShellState::read(b));
    // Changing the theme on one side must make the states differ, which shows that the comparison
    // looks beyond the overlays.
    b.toggleTheme();
    QVERIFY(!(wa == WorkspaceShellState::read(b)));
  }

  // The dialogs opened through the controller and the streaming hub opened on its own controller.
  void dialogOverlaysAndStreamingHub() {
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.smokeMode = true;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    KavrelController c(options);
    QSignalSpy notified(&c, &KavrelController::changed);
    QSignalSpy hubNotified(&c.streaming(), &StreamingController::changed);
    c.toggleDualScreen();
    c.openMusicDiscoveryDialog();
    c.streaming().openHub();
    // Only the two dialogs signal through the main controller; opening the hub signals on its own
    // controller, so a listener needs both to notice every overlay.
    QCOMPARE(notified.size(), 2);
    QCOMPARE(hubNotified.size(), 1);
    // The hub is listed beside the dialogs although its state lives in another controller, and the
    // names come out in alphabetical order.
    QCOMPARE(WorkspaceShellState::read(c).openOverlays, (QStringList{"dualScreen", "musicDiscovery", "streaming"}));
    c.streaming().closeHub();
    c.closeMusicDiscoveryDialog();
    QCOMPARE(WorkspaceShellState::read(c).openOverlays, QStringList{"dualScreen"});
    // The same call that opened the dual screen closes it again, which empties the list.
    c.toggleDualScreen();
    QVERIFY(WorkspaceShellState::read(c).openOverlays.isEmpty());
  }
};

KAVREL_TEST_SUITE(ShellRulesTest)

}  // namespace shell_rules_test

#include "shell_rules_test.moc"
