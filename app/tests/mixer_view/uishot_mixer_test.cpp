// The screenshot tool renders the mixer under Xvfb in both themes: at the design sizes of two and
// four decks, at 1.35 times the design size, and below it (the too-small face). The probes give
// each keyed control's rectangle; a few pixels are checked against the palette.
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "design/kavrel_design.h"
#include "uishot_shot.h"
#include "test_registry.h"

using namespace kavrel::design;

namespace uishot_mixer_test {

using MixerShot = kavrel::app::test::UishotShot;

// Flat fills are checked with the default tolerance of 6. The accent scan passes 48, because an
// edge line is a looser match than a filled area.
bool closeTo(QRgb a, QRgb b, int tolerance = 6) { return kavrel::app::test::rgbNear(a, b, tolerance); }

// The settings travel as command-line arguments and the picture and rectangles come back in
// `shot`. A failed check inside a helper returns only from that helper, so callers test
// `currentTestFailed()` before they read `shot`.
void shootMixer(const QString& theme, const QString& size, double scale, int decks, MixerShot& shot) {
  kavrel::app::test::shootUishot({"mixer", "--theme", theme.toStdString(), "--size", size.toStdString(), "--scale",
                                  QString::number(scale).toStdString(), "--decks", std::to_string(decks)},
                                 KAVREL_TEST_SOURCE_DIR "/lsan.supp", shot);
}

// How many pixels of the rectangle's top edge show the accent colour.
int accentOnTopEdge(const MixerShot& shot, const QRect& r, QRgb accent) {
  int n = 0;
  // Four pixels are skipped at each end, so a rectangle 100 wide gives 92 columns, and the result
  // can be at most width - 8.
  for (int x = r.left() + 4; x <= r.right() - 4; ++x)
    for (int y = r.top(); y <= r.top() + 1; ++y)
      if (closeTo(shot.img.pixel(x, y), accent, 48)) {
        ++n;
        // The break makes this a count of columns: an accent pixel in both rows still counts once.
        break;
      }
  return n;
}

class UishotMixerTest : public QObject {
  Q_OBJECT
 private slots:
  // A skip in `initTestCase` skips the whole class, so a machine without Xvfb reports a skip and
  // not failures.
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void theDirectorsHoldsShowTheAiMarks() {
    MixerShot plain, held;
    shootMixer(QStringLiteral("obsidian"), QStringLiteral("304x536"), 1.0, 2, plain);
    // Theme, scale and decks are left to the tool's defaults here. The comparison with the
    // obsidian accent below depends on the default theme being obsidian.
    kavrel::app::test::shootUishot({"mixer", "--size", "304x536", "--director"}, KAVREL_TEST_SOURCE_DIR "/lsan.supp", held);
    if (QTest::currentTestFailed()) return;
    const QRgb accent = KavrelPalette::of(KavrelThemeId::obsidian).accent;
    for (const char* key : {"mixer.crossfader", "mixer.A.fader"}) {
      const QRect r = held.at.value(QString::fromLatin1(key));
      // `value()` gives a null rectangle of width 0 for an absent key, so this also catches a
      // control that has no probe.
      QVERIFY2(r.width() > 10, key);
      const int marked = accentOnTopEdge(held, r, accent);
      // More than half of the scanned columns must show the accent: at width 100 that is at least
      // 47 of 92.
      QVERIFY2(marked > (r.width() - 8) / 2, qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(key)).arg(marked)));
      // The same edge without the holds must show less than half as much, so a control that is
      // accented anyway does not pass as marked.
      QVERIFY2(accentOnTopEdge(plain, plain.at.value(QString::fromLatin1(key)), accent) < marked / 2, key);
    }
  }

  void mixerFaces_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("decks");
    QTest::addColumn<int>("faceWidth");  // 0: the too-small face
    QTest::addColumn<bool>("master");
    for (const char* theme : {"obsidian", "daylight"}) {
      const QString t = QString::fromLatin1(theme);
      QTest::addRow("%s 304x536 two decks", theme) << t << "304x536" << 1.0 << 2 << 304 << true;
      QTest::addRow("%s 360x536 four decks", theme) << t << "360x536" << 1.0 << 4 << 360 << true;
      // 304 x 1.35 is 410.4 and 536 x 1.35 is 723.6, so the face is expected to be 410 wide in a
      // window of 411.
      QTest::addRow("%s 411x724 at 1.35", theme) << t << "411x724" << 1.35 << 2 << 410 << true;
      // Four decks at this scale would need 360 x 1.35 = 486, more than the window has, and the
      // face is expected to take the full 411.
      QTest::addRow("%s 411x724 four decks at 1.35", theme) << t << "411x724" << 1.35 << 4 << 411 << true;
      // The `master` value of this row is not read, since the test returns early when `faceWidth`
      // is 0.
      QTest::addRow("%s 200x300 too small", theme) << t << "200x300" << 1.0 << 2 << 0 << false;
    }
  }
  void mixerFaces() {
    QFETCH(QString, theme);
    QFETCH(QString, size);
    QFETCH(double, scale);
    QFETCH(int, decks);
    QFETCH(int, faceWidth);
    QFETCH(bool, master);
    MixerShot shot;
    shootMixer(theme, size, scale, decks, shot);
    if (QTest::currentTestFailed()) return;
    const KavrelPalette& p = KavrelPalette::of(theme == QLatin1String("daylight") ? KavrelThemeId::daylight
                                                                                  : KavrelThemeId::obsidian);
    if (faceWidth == 0) {
      QVERIFY(shot.at.contains(QStringLiteral("mixer.tooSmall")));
      QVERIFY(!shot.at.contains(QStringLiteral("mixer.face")));
      QVERIFY(closeTo(shot.img.pixel(2, 2), p.surface));
      return;
    }
    const QRect face = shot.at.value(QStringLiteral("mixer.face"));
    // One pixel of slack covers the rounding of widths such as 410.4.
    QVERIFY2(qAbs(face.width() - faceWidth) <= 1, qPrintable(QString::number(face.width())));
    QCOMPARE(shot.at.contains(QStringLiteral("mixer.meter.master")), master);
    // `QRect::contains` is false for a null rectangle, so an absent probe fails here as well as a
    // control that sticks out of the face.
    for (const char* key : {"mixer.A.TRIM", "mixer.A.fader", "mixer.B.PFL", "mixer.crossfader", "mixer.fusion"})
      QVERIFY2(face.contains(shot.at.value(QString::fromLatin1(key))), key);
    if (decks == 4) QVERIFY(shot.at.contains(QStringLiteral("mixer.D.fader")));
    // The deck tags in their deck colours; the face on the surface colour.
    const QRect tagA = shot.at.value(QStringLiteral("mixer.tag.A"));
    QVERIFY(closeTo(shot.img.pixel(tagA.center()), p.deckA));
    const QRect tagB = shot.at.value(QStringLiteral("mixer.tag.B"));
    QVERIFY(closeTo(shot.img.pixel(tagB.center()), p.deckB));
    const QRect section = shot.at.value(QStringLiteral("mixer.crossfaderSection"));
    // `bottom()` is already the last row inside the rectangle, so this samples the row above it,
    // in the middle of the section.
    QVERIFY(closeTo(shot.img.pixel(section.center().x(), section.bottom() - 1), p.surface));
  }
};

KAVREL_TEST_SUITE(UishotMixerTest)

}  // namespace uishot_mixer_test

#include "uishot_mixer_test.moc"
