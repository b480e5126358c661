// The screenshot tool renders the workspace scene under Xvfb at the desktop, compact and wide
// sizes in both themes: the picture has the asked size and shows the theme's background and
// surface colours.
#include <QStandardPaths>
#include <QtTest>

#include "design/kavrel_design.h"
#include "test_registry.h"
#include "uishot_shot.h"

using kavrel::app::test::UishotShot;
using kavrel::design::KavrelPalette;
using kavrel::design::KavrelThemeId;

namespace uishot_workspace_test {

bool hasColour(const QImage& img, QRgb colour) {
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3)
      if (kavrel::app::test::rgbNear(img.pixel(x, y), colour, 4)) return true;
  return false;
}

class UishotWorkspaceTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) QSKIP("xvfb-run is needed");
  }

  void shots_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QSize>("size");
    for (const char* theme : {"obsidian", "daylight"})
      for (const QSize size : {QSize(1440, 900), QSize(1280, 800), QSize(959, 700), QSize(1521, 900)})
        QTest::addRow("%s %dx%d", theme, size.width(), size.height()) << QString::fromLatin1(theme) << size;
  }
  void shots() {
    QFETCH(QString, theme);
    QFETCH(QSize, size);
    UishotShot shot;
    kavrel::app::test::shootUishot({"workspace", "--theme", theme.toStdString(), "--size",
                                    QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString()},
                                   KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp", shot);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.img.size(), size);
    const KavrelPalette& p = KavrelPalette::of(theme == QLatin1String("daylight") ? KavrelThemeId::daylight : KavrelThemeId::obsidian);
    QVERIFY(hasColour(shot.img, p.background));
    QVERIFY(hasColour(shot.img, p.surface));
  }
};

KAVREL_TEST_SUITE(UishotWorkspaceTest)

}  // namespace uishot_workspace_test

#include "uishot_workspace_test.moc"
