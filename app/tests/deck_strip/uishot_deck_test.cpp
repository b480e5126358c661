// The screenshot tool renders deck A's strip under Xvfb in both themes at the heights where its
// metrics change (compact below 324, 360, the stem bay from 460, full growth at 580), and the four
// strips of four-deck mode; the probes give each keyed control's rectangle.
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "design/kavrel_design.h"
#include "uishot_shot.h"
#include "test_registry.h"

using namespace kavrel::design;

namespace uishot_deck_test {

using DeckShot = kavrel::app::test::UishotShot;

bool nearColour(QRgb a, QRgb b, int tolerance = 8) { return kavrel::app::test::rgbNear(a, b, tolerance); }

void shootDeck(const QString& theme, const QString& size, int decks, DeckShot& shot) {
  kavrel::app::test::shootUishot({"deck", "--theme", theme.toStdString(), "--size", size.toStdString(), "--decks",
                                  std::to_string(decks)},
                                 KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
}

class UishotDeckTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void stripAtItsHeights_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("height");
    for (const char* theme : {"obsidian", "daylight"})
      for (int h : {300, 360, 460, 580})
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(theme)).arg(h))) << QString::fromLatin1(theme) << h;
  }

  void stripAtItsHeights() {
    QFETCH(QString, theme);
    QFETCH(int, height);
    DeckShot shot;
    shootDeck(theme, QStringLiteral("320x%1").arg(height), 2, shot);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.img.size(), QSize(320, height));
    const KavrelPalette& p = theme == QLatin1String("daylight") ? KavrelPalette::daylight() : KavrelPalette::obsidian();
    // Deck A plays in the scene: its PLAY key is filled with the accent and every band fits.
    const QRect play = shot.at.value(QStringLiteral("deck_play_btn_A"));
    QVERIFY(play.isValid());
    const QRgb fill = shot.img.pixel(play.left() + 3, play.center().y());
    QVERIFY2(nearColour(fill, p.accent), qPrintable(QString::number(fill, 16)));
    const QRect pad = shot.at.value(QStringLiteral("deck_A_pad_hotCue_7"));
    QVERIFY(pad.isValid() && pad.bottom() < height);
    QCOMPARE(shot.at.contains(QStringLiteral("deck_quick_stem_bay_A")), height >= 460);
    // Taller strips grow their transport keys.
    QVERIFY(play.height() >= (height >= 580 ? 43 : 22));
  }

  void fourStripsOfFourDeckMode() {
    DeckShot shot;
    shootDeck(QStringLiteral("obsidian"), QStringLiteral("1040x420"), 4, shot);
    if (QTest::currentTestFailed()) return;
    QList<int> xs;
    for (const char* letter : {"C", "A", "B", "D"}) {
      const QRect play = shot.at.value(QStringLiteral("deck_play_btn_") + QLatin1String(letter));
      QVERIFY2(play.isValid(), letter);
      xs << play.x();
    }
    QVERIFY(xs[0] < xs[1] && xs[1] < xs[2] && xs[2] < xs[3]);
    QVERIFY(!shot.at.contains(QStringLiteral("deck_quick_stem_bay_A")));
  }
};

KAVREL_TEST_SUITE(UishotDeckTest)

}  // namespace uishot_deck_test

#include "uishot_deck_test.moc"
