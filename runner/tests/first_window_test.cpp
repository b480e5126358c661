// The main window's first frame: the size rule at its edges, and the real KavrelDJ executable (with
// the probe in place of the UI application) under an X server with a 1920 x 1200 screen, whose
// window the X server places at 1440 x 900 in the middle of the screen.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <string>

#include "test_registry.h"
#include "window/main_window_frame.h"
#include "xvfb_child.h"

namespace first_window_test {

using kavrel::runner::mainWindowFrame;

// The X server's geometry of the runner's window, as the probe prints it ("X=240" lines).
std::map<QString, int> xGeometry(const std::string& output) {
  std::map<QString, int> values;
  for (const QString& line : QString::fromStdString(output).split(QLatin1Char('\n'))) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    bool ok = false;
    const int value = line.mid(eq + 1).trimmed().toInt(&ok);
    if (eq > 0 && ok) values[line.left(eq)] = value;
  }
  return values;
}

class RunnerFirstWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void frameBelowTheMinimumBecomesTheDefaultSize() {
    const QRect screen(0, 0, 1920, 1200);
    struct Row {
      QSize read;
      QSize expected;
    } rows[] = {
        {{640, 480}, {1440, 900}},   {{1280, 799}, {1440, 900}}, {{1279, 800}, {1440, 900}},
        {{1280, 800}, {1280, 800}},  {{1600, 1000}, {1600, 1000}},
    };
    for (const Row& row : rows) {
      const QRect frame = mainWindowFrame(QRect(QPoint(30, 40), row.read), screen);
      QCOMPARE(frame.size(), row.expected);
      QCOMPARE(frame.topLeft(), QPoint((1920 - row.expected.width()) / 2, (1200 - row.expected.height()) / 2));
    }
    // Centred on the available area, wherever it starts (a panel at the top or left).
    QCOMPARE(mainWindowFrame(QRect(0, 0, 640, 480), QRect(100, 28, 1820, 1172)), QRect(290, 164, 1440, 900));
    // Without a screen the origin stays as read.
    QCOMPARE(mainWindowFrame(QRect(30, 40, 640, 480), QRect()), QRect(30, 40, 1440, 900));
  }

  void newWindowOnA1920x1200Screen() {
    if (!kavrel::app::test::haveAll({"Xvfb", "xauth", "mcookie", "xdotool"}))
      QSKIP("Xvfb, xauth and xdotool are needed (scripts/setup.sh installs them)");
    // A new window: a home with nothing saved in it.
    QVERIFY2(xGeometryOfRun({}) == QRect(240, 150, 1440, 900), qPrintable(lastOutput_));
    // A geometry given at start (Qt's -geometry) still wins over the default one.
    QVERIFY2(xGeometryOfRun({"-geometry", "1600x1000+30+40"}) == QRect(30, 40, 1600, 1000), qPrintable(lastOutput_));
  }

 private:
  // bin/KavrelDJ with the probe as lib/libkavrel_app.so, run under an X server of its own with a
  // 1920 x 1200 screen, in a home of its own: the X server's frame of its window.
  QRect xGeometryOfRun(const std::vector<std::string>& args) {
    QTemporaryDir root, home;
    if (!QDir().mkpath(root.filePath(QStringLiteral("lib"))) ||
        !QFile::copy(QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ"), root.filePath(QStringLiteral("KavrelDJ"))) ||
        !QFile::copy(QStringLiteral(KAVREL_PROBE_UI), root.filePath(QStringLiteral("lib/libkavrel_app.so"))))
      return {};
    std::vector<std::string> command{"-s", "-screen 0 1920x1200x24", root.filePath(QStringLiteral("KavrelDJ")).toStdString()};
    command.insert(command.end(), args.begin(), args.end());
    // The xcb platform brings in D-Bus and fontconfig, whose own leaks are not ours (see
    // runSelfUnderXvfb).
    std::string sanitizer = qEnvironmentVariable("ASAN_OPTIONS").toStdString();
    sanitizer += (sanitizer.empty() ? "" : ":") + std::string("fast_unwind_on_malloc=0");
    const auto r = kavrel::app::test::runUnderXvfb(
        command, {"KAVREL_PROBE_WINDOW=1", "HOME=" + home.path().toStdString(),
                  "XDG_CONFIG_HOME=" + home.filePath(QStringLiteral("config")).toStdString(),
                  "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home.filePath(QStringLiteral("no-bus")).toStdString(),
                  "ASAN_OPTIONS=" + sanitizer,
                  "LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"});
    lastOutput_ = QString::fromStdString(kavrel::app::test::childFailure(r, "KavrelDJ under Xvfb"));
    if (!lastOutput_.isEmpty()) return {};
    lastOutput_ = QString::fromStdString(r.output);
    const std::map<QString, int> g = xGeometry(r.output);
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"})
      if (!g.contains(QString::fromLatin1(key))) return {};
    return {g.at(QStringLiteral("X")), g.at(QStringLiteral("Y")), g.at(QStringLiteral("WIDTH")), g.at(QStringLiteral("HEIGHT"))};
  }

  QString lastOutput_;
};

KAVREL_TEST_SUITE(RunnerFirstWindowTest)

}  // namespace first_window_test

#include "first_window_test.moc"
