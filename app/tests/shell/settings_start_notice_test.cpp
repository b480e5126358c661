// A settings file the start cannot use: cut short, empty, random bytes, a named pipe or a link to
// /dev/zero. The first screen tells which file, where it is now and that every setting is at its
// default, over the sign-in screen and over the Getting Started Wizard that follows the sign-in;
// the notice stands until the DJ dismisses it.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "../account/account_rig.h"
#include "../engine_session/session_fixtures.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "shell/kavrel_app.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/workspace/recording_status_notice.h"

using namespace kavrel::app;

namespace settings_start_notice_test {

// Starts the real controller and app on a data folder whose settings file was damaged beforehand,
// then follows the notice from the first screen to its dismissal. A data table names the kind of
// damage, and the test body runs once per row with fresh temporary folders. The notice text read
// on the sign-in screen is kept and looked for again after sign-in, so both screens must show the
// same message. Account server, engine session and neighbours are fakes; only the settings go
// through the real store.
class SettingsStartNoticeTest : public QObject {
  Q_OBJECT
 private slots:
  void anUnreadableSettingsFileIsToldBeforeTheWizard_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"cut short", "empty", "random bytes", "named pipe", "link to /dev/zero"})
      QTest::newRow(kind) << QString::fromLatin1(kind);
  }
  void anUnreadableSettingsFileIsToldBeforeTheWizard() {
    QFETCH(QString, kind);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    QTemporaryDir data;
    const QString folder = data.filePath(QStringLiteral("settings"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/settings.json");
    // The three kinds that are regular files are expected to be renamed to a copy; the pipe and
    // the link are expected to stay in place. This flag picks the matching checks below.
    const bool setAside = kind == QLatin1String("cut short") || kind == QLatin1String("empty") || kind == QLatin1String("random bytes");
    if (kind == QLatin1String("named pipe")) {
      // A plain read-only open of a pipe blocks until a writer appears, and none ever does here,
      // so a start that simply opened the path would hang.
      QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == QLatin1String("link to /dev/zero")) {
      // Reading /dev/zero never reaches an end, so a start that read the whole file would not
      // finish.
      QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
    } else {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      if (kind == QLatin1String("cut short")) {
        // The text stops inside a key, after a complete stage name, so it looks like settings but
        // is not valid JSON.
        f.write("{\"schema\":1,\"values\":{\"app.stageName\":\"DJ Nightfall\",\"app.firstRun.comp");
      } else if (kind == QLatin1String("random bytes")) {
        // The fixed seed gives the same 512 bytes on every run, so a failure can be repeated.
        QByteArray noise(512, '\0');
        QRandomGenerator rng(182);
        for (char& b : noise) b = static_cast<char>(rng.bounded(256));
        f.write(noise);
      }
    }
    {
      // This inner scope destroys the app, then the controller, then the server before HOME is put
      // back.
      kavrel::app::test::SignInServer server;
      auto script = std::make_shared<kavrel::app::test::ScriptedPort::Script>();
      script->start = {std::nullopt, std::nullopt};
      auto fakes = std::make_shared<RecordingNeighbours>();
      KavrelControllerOptions options;
      options.autoStartTicker = false;
      options.smokeMode = false;
      options.dataFolder = data.path();
      options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
      options.neighbours = RecordingNeighbours::all(fakes);
      // The settings are the real store's, read from the data folder.
      options.neighbours.settings = nullptr;
      options.accountSecrets = std::make_shared<kavrel::app::test::MemorySecrets>();
      options.sessionPort = [script](std::shared_ptr<KavrelBindings>) {
        return std::make_unique<kavrel::app::test::ScriptedPort>(script);
      };
      KavrelController controller(std::move(options));
      KavrelApp app(controller, false);
      app.resize(1200, 860);
      app.show();
      // Collects the messages of the strips visible at the moment of the call; hidden ones are
      // skipped, so a dismissed strip no longer counts.
      const auto shown = [&] {
        QStringList out;
        for (auto* strip : app.noticesBand()->findChildren<kavrel::widgets::RecordingStatusNotice*>())
          if (strip->isVisible()) out << strip->message();
        return out;
      };
      QCOMPARE(app.page()->objectName(), QStringLiteral("auth_gate_screen"));
      QCOMPARE(shown().size(), 1);
      const QString told = shown().front();
      QVERIFY2(told.startsWith(QStringLiteral("Settings file %1 could not be read").arg(QDir::toNativeSeparators(file))),
               qPrintable(told));
      QVERIFY2(told.contains(QStringLiteral("every setting ")) && told.contains(QStringLiteral("the stage name")),
               qPrintable(told));
      if (setAside) {
        // The copy's name is read from the disk and then searched for in the message, so the two
        // must agree.
        const QStringList copies = QDir(folder).entryList({QStringLiteral("settings.corrupt-*.json")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(told.contains(QStringLiteral("set aside as %1 in %2").arg(copies.front(), QDir::toNativeSeparators(folder))),
                 qPrintable(told));
      } else {
        QVERIFY2(told.contains(QStringLiteral("it is left as it is")), qPrintable(told));
        // The first half holds for the link, the second for the pipe, which exists but is not a
        // regular file.
        QVERIFY(QFileInfo(file).isSymLink() || !QFileInfo(file).isFile());
      }

      // Signed in: the wizard comes, the notice over it, until dismissed.
      QVERIFY(kavrel::app::test::SignInServer::signIn(controller, QStringLiteral("dj@example.org")));
      QCOMPARE(app.page()->objectName(), QStringLiteral("onboarding_wizard_screen"));
      // The filter matches substrings, so the strip may carry further text after sign-in but must
      // still contain the whole first message, in one strip only.
      QVERIFY2(shown().filter(told).size() == 1, qPrintable(shown().join(QLatin1Char('\n'))));
      // The band has to end above the page, so the notice does not cover the wizard.
      QVERIFY(app.noticesBand()->geometry().bottom() < app.page()->geometry().top());
      for (auto* strip : app.noticesBand()->findChildren<kavrel::widgets::RecordingStatusNotice*>())
        if (strip->isVisible() && strip->message().startsWith(told)) QTest::mouseClick(strip->dismissButton(), Qt::LeftButton);
      QVERIFY(shown().filter(told).isEmpty());
      // Dismissing the notice must leave the wizard where it was.
      QCOMPARE(app.page()->objectName(), QStringLiteral("onboarding_wizard_screen"));
      controller.dispose();
    }
    qputenv("HOME", oldHome);
  }
};

}  // namespace settings_start_notice_test

using settings_start_notice_test::SettingsStartNoticeTest;
KAVREL_TEST_SUITE(SettingsStartNoticeTest)
#include "settings_start_notice_test.moc"
