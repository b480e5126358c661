// The screenshot tool renders the suite under Xvfb at each of its tabs in both themes: the
// panel at its fixed size in the middle of the dimmed window, and the selected tab's pill filled
// with the accent.
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

#include "design/kavrel_design.h"
#include "support/run_process.h"
#include "test_registry.h"
#include "uishot_shot.h"

using namespace kavrel::design;

namespace uishot_suite_test {

class UishotSuiteTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void suiteAtItsTabs_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("tab");
    for (const char* theme : {"obsidian", "daylight"})
      for (int tab = 0; tab < 8; ++tab)
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(theme)).arg(tab))) << QString::fromLatin1(theme) << tab;
  }

  void suiteAtItsTabs() {
    QFETCH(QString, theme);
    QFETCH(int, tab);
    kavrel::app::test::UishotShot shot;
    kavrel::app::test::shootUishot({"suite", "--theme", theme.toStdString(), "--size", "1440x900", "--tab", std::to_string(tab)},
                                   KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
    if (QTest::currentTestFailed()) return;
    const KavrelPalette& p = theme == QLatin1String("daylight") ? KavrelPalette::daylight() : KavrelPalette::obsidian();
    const QRect panel = shot.at.value(QStringLiteral("pro_suite_panel"));
    QCOMPARE(panel, QRect(180, 100, 1080, 700));
    // Outside the panel the window lies under the scrim, darker than its own background.
    QVERIFY(qGray(shot.img.pixel(20, 20)) < qGray(tokenColor(p.background).rgb()));
    QVERIFY(kavrel::app::test::rgbNear(shot.img.pixel(panel.center().x(), panel.bottom() - 4), p.surface, 10));
    for (int i = 0; i < 8; ++i) {
      const QRect key = shot.at.value(QStringLiteral("pro_suite_tab_%1").arg(i));
      QVERIFY(key.isValid() && panel.contains(key));
      const bool accent = kavrel::app::test::rgbNear(shot.img.pixel(key.left() + 4, key.center().y()), p.accent, 10);
      QCOMPARE(accent, i == tab);
    }
  }

  void tabIsCheckedForTheScene() {
    const auto bad = kavrel::test_support::run({KAVREL_BIN_DIR "/kavrel-uishot", "suite", "--tab", "8", "-o", "/dev/null"});
    QCOMPARE(bad.status, 2);
    QVERIFY(bad.output.find("--tab must be 0..7") != std::string::npos);
  }
};

KAVREL_TEST_SUITE(UishotSuiteTest)

}  // namespace uishot_suite_test

#include "uishot_suite_test.moc"
