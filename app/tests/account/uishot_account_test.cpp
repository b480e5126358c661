// The sign-in screen's three tabs at the wide and the narrow size, and the profile dialog, as
// kavrel-uishot draws them under Xvfb in both themes.
#include <QStandardPaths>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "../native_bindings/uishot_shot.h"
#include "theme/kavrel_theme.h"

using kavrel::app::test::UishotShot;

namespace {

// The share of the rectangle's pixels near `colour`.
double shareNear(const QImage& img, const QRect& r, const QColor& colour, int tolerance = 24) {
  // QRect's right() and bottom() are inclusive, hence <= in both loops; a 10 by 10 rectangle
  // counts 100 pixels.
  int near = 0;
  int all = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x, ++all)
      if (kavrel::app::test::rgbNear(img.pixel(x, y), colour.rgb(), tolerance)) ++near;
  // A null rectangle runs neither loop, so it yields 0 instead of dividing by zero.
  return all == 0 ? 0 : double(near) / all;
}

}  // namespace

// Each test row takes one shot, then checks its pixels in `img` and its widget rectangles in `at`,
// which are keyed by widget name.
class UishotAccountTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // A skip raised in initTestCase skips the whole class, so no row tries to draw without a
    // display server.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void authScreen_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("theme");
    // 3 tabs × 2 sizes × 2 themes make 12 rows. The widths 860 and 859 sit on either side of the
    // layout switch.
    for (const char* tab : {"signIn", "createAccount", "emailCode"})
      for (const char* size : {"860x540", "859x800"})
        for (const char* theme : {"obsidian", "daylight"})
          QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(QLatin1String(tab), QLatin1String(size), QLatin1String(theme))))
              << QString::fromLatin1(tab) << QString::fromLatin1(size) << QString::fromLatin1(theme);
  }
  void authScreen() {
    QFETCH(QString, tab);
    QFETCH(QString, size);
    QFETCH(QString, theme);
    UishotShot shot;
    kavrel::app::test::shootUishot({"auth", "--tab", tab.toStdString(), "--size", size.toStdString(), "--theme", theme.toStdString()},
                                   KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
    // A failed check inside a helper returns only from the helper, so the test has to stop itself
    // before it reads the shot.
    if (QTest::currentTestFailed()) return;
    const QStringList wh = size.split('x');
    const int w = wh[0].toInt();
    QCOMPARE(shot.img.size(), QSize(w, wh[1].toInt()));
    // The deck colours are looked up for this theme; the emailCode accent is one fixed colour for
    // both.
    const bool daylight = theme == QLatin1String("daylight");
    // The primary button is filled with the selected tab's accent.
    const QColor accent = tab == QLatin1String("signIn")          ? kavrel::theme::KavrelTheme::deckColor(0, daylight)
                          : tab == QLatin1String("createAccount") ? kavrel::theme::KavrelTheme::deckColor(2, daylight)
                                                                  : QColor(0xE8, 0xA3, 0x3D);
    // A name missing from the map gives a null rectangle, whose height of 0 fails the next check.
    const QRect primary = shot.at.value(QStringLiteral("auth_primary_submit_btn"));
    QVERIFY2(primary.height() == 44, qPrintable(QString::number(primary.height())));
    // The 4 px inset keeps the button's edges out of the count, leaving 36 of its 44 rows. Half is
    // enough because the label covers part of the fill.
    QVERIFY(shareNear(shot.img, primary.adjusted(4, 4, -4, -4), accent) > 0.5);
    QVERIFY(shot.at.contains(QStringLiteral("auth_email_field")));
    QCOMPARE(shot.at.contains(QStringLiteral("auth_stage_name_field")), tab == QLatin1String("createAccount"));
    QCOMPARE(shot.at.contains(QStringLiteral("auth_password_field")), tab != QLatin1String("emailCode"));
    // At 860 the button must start right of x = 410; at 859 its centre must lie within 426 to 432.
    if (w >= 860) {
      // Wide: the card on the right half, the product column on the left.
      QVERIFY(primary.left() > w / 2 - 20);
    } else {
      // Narrow: the card alone, centred.
      QVERIFY(qAbs(primary.center().x() - w / 2) <= 3);
    }
  }

  void profileDialog_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("obsidian") << "obsidian";
    QTest::newRow("daylight") << "daylight";
  }
  void profileDialog() {
    QFETCH(QString, theme);
    UishotShot shot;
    // A 590 × 780 card leaves margins of 205 and 60 px here, so pixel (5, 5) shows the scrim.
    kavrel::app::test::shootUishot({"profile", "--size", "1000x900", "--theme", theme.toStdString()},
                                   KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
    if (QTest::currentTestFailed()) return;
    // The scrim darkens the corners; the card is centred and at most 590 × 780.
    QVERIFY(qGray(shot.img.pixel(5, 5)) < 90);
    const QRect save = shot.at.value(QStringLiteral("onboarding_save_profile_btn"));
    // Checked first because a null rectangle's width of 0 would pass the 590 limit below.
    QVERIFY(!save.isEmpty());
    QVERIFY(qAbs(save.center().x() - 500) <= 4);
    QVERIFY(save.width() <= 590);
    QVERIFY(shot.at.contains(QStringLiteral("onboarding_email_field")));
    QVERIFY(shot.at.contains(QStringLiteral("onboarding_signin_submit_btn")));
  }
};

KAVREL_TEST_SUITE(UishotAccountTest)
#include "uishot_account_test.moc"
