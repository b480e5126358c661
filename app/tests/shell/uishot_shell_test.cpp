// The screenshot tool renders the root view (over a simulated running engine, showing the
// workspace) and each form of the engine-unavailable screen in both themes under Xvfb; the
// unavailable screen fills the window with the theme's background and shows its primary action in
// the accent colour.
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "design/kavrel_design.h"
#include "test_registry.h"
#include "xvfb_child.h"

using kavrel::design::KavrelPalette;
using kavrel::design::KavrelThemeId;

namespace uishot_shell_test {

bool closeColour(QRgb a, QRgb b, int tolerance = 10) {
  return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
         qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Renders one shot; an empty image when the tool failed (the reason in `log`).
QImage shootShell(const QStringList& args, QByteArray& log) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("shot.png"));
  std::vector<std::string> command{KAVREL_BIN_DIR "/kavrel-uishot"};
  for (const QString& a : args) command.push_back(a.toStdString());
  command.insert(command.end(), {"-o", png.toStdString()});
  const auto r = kavrel::app::test::runUnderXvfb(command, {"LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"});
  if (r.status != 0 || r.timed_out) {
    log = QByteArray::fromStdString(r.output);
    return {};
  }
  return QImage(png);
}

bool hasColour(const QImage& img, QRgb colour) {
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2)
      if (closeColour(img.pixel(x, y), colour, 6)) return true;
  return false;
}

class UishotShellTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is needed");
  }

  void shots_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("accent");  // the accent colour shows
    for (const char* theme : {"obsidian", "daylight"}) {
      for (const char* size : {"1440x900", "1280x800"})
        QTest::addRow("root %s %s", theme, size) << QStringList{"root", "--theme", theme, "--size", size}
                                                 << (QString::fromLatin1(size) == QLatin1String("1440x900") ? QSize(1440, 900)
                                                                                                          : QSize(1280, 800))
                                                 << false;
      for (const char* form : {"missing", "mismatch", "noOutput", "telemetryLost"})
        for (const char* size : {"599x700", "1440x900"})
          QTest::addRow("unavailable %s %s %s", form, theme, size)
              << QStringList{"unavailable", "--form", form, "--theme", theme, "--size", size}
              << (QString::fromLatin1(size) == QLatin1String("599x700") ? QSize(599, 700) : QSize(1440, 900)) << true;
    }
  }
  void shots() {
    QFETCH(QStringList, args);
    QFETCH(QSize, size);
    QFETCH(bool, accent);
    QByteArray log;
    const QImage img = shootShell(args, log);
    QVERIFY2(!img.isNull(), log.constData());
    QCOMPARE(img.size(), size);
    const KavrelPalette& p = KavrelPalette::of(args.contains("daylight") ? KavrelThemeId::daylight : KavrelThemeId::obsidian);
    if (args.first() == QLatin1String("root")) {
      // The workspace fills the window: its bands cover the corners, the background shows between
      // its views.
      QVERIFY(hasColour(img, p.background));
      return;
    }
    for (const QPoint corner : {QPoint(2, 2), QPoint(size.width() - 3, size.height() - 3)})
      QVERIFY2(closeColour(img.pixel(corner), p.background),
               qPrintable(QStringLiteral("%1 at corner, background %2").arg(img.pixel(corner), 0, 16).arg(p.background, 0, 16)));
    // The primary action is in the accent colour.
    QCOMPARE(hasColour(img, p.accent), accent);
  }
};

KAVREL_TEST_SUITE(UishotShellTest)

}  // namespace uishot_shell_test

#include "uishot_shell_test.moc"
