// Copy details puts the redacted report on the real X clipboard: the test runs itself again under
// Xvfb with the xcb platform, copies, and reads the clipboard back with xclip while it keeps
// answering the selection.
#include <QProcess>
#include <QtTest>

#include "shell/engine_unavailable_screen.h"
#include "test_registry.h"
#include "xvfb_child.h"

using namespace kavrel::app;

namespace clipboard_test {

class ClipboardTest : public QObject {
  Q_OBJECT
 private slots:
  void copyDetailsShowsTildeForTheHomeFolder() {
    if (qEnvironmentVariableIsSet("KAVREL_CLIPBOARD_CHILD")) {
      EngineUnavailableScreen screen(EngineLibraryMissing{{QStringLiteral("/home/djtest/apps/lib/libkavrel_engine.so")}},
                                     false, nullptr, [] {});
      screen.copyDetails();
      QProcess xclip;
      xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
      // The event loop keeps running so that this process can answer xclip's request.
      QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 10000);
      QCOMPARE(xclip.exitCode(), 0);
      const QString text = QString::fromUtf8(xclip.readAllStandardOutput());
      const QStringList lines = text.split(QLatin1Char('\n'));
      QCOMPARE(lines.value(0), QStringLiteral("KavrelDJ's audio engine is missing."));
      QCOMPARE(lines.value(1), QString());
      QVERIFY2(lines.value(2).startsWith(QStringLiteral("libraryMissing: ")), qPrintable(text));
      QCOMPARE(lines.mid(3), (QStringList{"searched paths:", "~/apps/lib/libkavrel_engine.so"}));
      QVERIFY2(!text.contains(QStringLiteral("/home/djtest")), qPrintable(text));
      return;
    }
    if (!kavrel::app::test::haveAll({"Xvfb", "xclip"}))
      QSKIP("Xvfb and xclip are needed (scripts/setup.sh installs them)");
    kavrel::app::test::runSelfUnderXvfb("KAVREL_CLIPBOARD_CHILD", QStringLiteral("clipboard_test::ClipboardTest"),
                                        {{"HOME", "/home/djtest"}});
  }
};

KAVREL_TEST_SUITE(ClipboardTest)

}  // namespace clipboard_test

#include "clipboard_test.moc"
