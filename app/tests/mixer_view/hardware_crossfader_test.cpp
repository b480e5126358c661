// The hardware-style crossfader: taps, drags and double taps on its band with the gesture travel
// of its laid-out width (and of 180 before the first layout), the painter's own travel, the
// label line, and a few painted pixels.
#include <QImage>
#include <QtTest>

#include <vector>

#include "test_registry.h"
#include "theme/kavrel_theme.h"
#include "widgets/hardware/kavrel_crossfader.h"

using kavrel::theme::KavrelTheme;
using kavrel::widgets::KavrelCrossfader;
using kavrel::widgets::KavrelCrossfaderPainter;

namespace hardware_crossfader_test {

// A crossfader that records what it sends and takes each value back, as its owner would.
struct Owned {
  // The callback writes each sent value straight back into the view, so a drag continues from the
  // position it has just reported. It captures `this`, so an Owned has to stay where it was built.
  explicit Owned(int width, double value = 0.3, bool show = true)
      : view(value, value, false, QStringLiteral("club"), false, [this](double v) {
          sent.push_back(v);
          view.setValue(v);
        }) {
    view.resize(width, view.sizeHint().height());
    if (show) {
      view.show();
      (void)QTest::qWaitForWindowExposed(&view);
    }
  }
  // Declared before the view, so it is built first and outlives the callback that fills it.
  std::vector<double> sent;
  KavrelCrossfader view;
};

class HardwareCrossfaderTest : public QObject {
  Q_OBJECT
 private slots:
  void tapsUseTheLaidOutTravel_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("x");
    QTest::addColumn<double>("sent");
    // The travel is the width less 12 at either end: 204 - 24 = 180, so x = 12 gives 0 and x = 192
    // gives 180 / 180 = 1.
    QTest::newRow("left edge") << 204 << 12 << 0.0;
    QTest::newRow("right edge") << 204 << 192 << 1.0;
    // (2 - 12) / 180 is negative and is sent as 0.
    QTest::newRow("outside clamps") << 204 << 2 << 0.0;
    // 90 - 24 would be 66, but the gesture divides by 80: (52 - 12) / 80 = 0.5.
    QTest::newRow("90 wide uses travel 80") << 90 << 52 << 0.5;
  }
  void tapsUseTheLaidOutTravel() {
    QFETCH(int, width);
    QFETCH(int, x);
    QFETCH(double, sent);
    Owned o(width);
    QTest::mousePress(o.view.band(), Qt::LeftButton, {}, QPoint(x, 14));
    // Compared before the release, so the press alone must send the value, and send it once.
    QCOMPARE(o.sent, std::vector<double>{sent});
    QTest::mouseRelease(o.view.band(), Qt::LeftButton, {}, QPoint(x, 14));
  }

  // 156 is an assumed width of 180 less 24. The resize to 300 does not count until the widget is
  // shown; then the travel is 300 - 24 = 276.
  void beforeTheFirstLayoutTheTravelIs156() {
    Owned o(300, 0.3, false);
    QCOMPARE(o.view.gestureTravel(), 156.0);
    o.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&o.view));
    QCOMPARE(o.view.gestureTravel(), 276.0);
  }

  void dragsAddToThePositionAndDoubleTapsCentre() {
    Owned o(204, 0.3);
    QWidget* band = o.view.band();
    QTest::mousePress(band, Qt::LeftButton, {}, QPoint(66, 14));  // (66 - 12) / 180 = 0.3
    // 18 pixels are 18 / 180 = 0.1 of the travel, so each move adds 0.1 to the 0.3 of the press.
    QTest::mouseMove(band, QPoint(84, 14));
    QTest::mouseMove(band, QPoint(102, 14));
    QTest::mouseRelease(band, Qt::LeftButton, {}, QPoint(102, 14));
    QCOMPARE(o.sent.size(), std::size_t(3));
    QVERIFY(std::abs(o.sent[0] - 0.3) < 1e-9);
    QVERIFY(std::abs(o.sent[1] - 0.4) < 1e-9);
    QVERIFY(std::abs(o.sent[2] - 0.5) < 1e-9);
    // Away from the centre, and the tap at 190 is as well, so a final 0.5 can come from neither.
    o.view.setValue(0.9);
    o.sent.clear();
    QTest::mouseDClick(band, Qt::LeftButton, {}, QPoint(190, 14));
    // A double click starts with an ordinary press that may send its own value, so just the last
    // one counts.
    QCOMPARE(o.sent.back(), 0.5);
  }

  void painterTravelAndCap() {
    // Unlike the gesture, the painter keeps 90 - 24 = 66, which puts the centre at 12 + 33 = 45.
    // For a width of 20 the difference would be negative and 10 is used.
    QCOMPARE(KavrelCrossfaderPainter::travel(90), 66.0);
    QCOMPARE(KavrelCrossfaderPainter::xFor(90, 0.5), 45.0);
    QCOMPARE(KavrelCrossfaderPainter::travel(20), 10.0);
    QCOMPARE(KavrelCrossfaderPainter::capWidth(28), 24.0);
    QCOMPARE(KavrelCrossfaderPainter::capWidth(10), 16.0);
  }

  void labelLineAndFusionLook() {
    Owned o(240, 0.5);
    QCOMPARE(o.view.centreText(), QStringLiteral("XFADER · CLUB"));
    QCOMPARE(o.view.centreColour(), QColor::fromRgba(0xFF6B717B));
    o.view.setFusion(true, QStringLiteral("ECHO"));
    QCOMPARE(o.view.centreText(), QStringLiteral("XFADER · ECHO"));
    const QColor deckC = KavrelTheme::deckColor(2, false);
    QCOMPARE(o.view.centreColour(), deckC);
    // Armed without a label falls back to the curve name.
    o.view.setFusion(true, std::nullopt);
    QCOMPARE(o.view.centreText(), QStringLiteral("XFADER · CLUB"));

    // The centre line of the cap is drawn in deck C's colour while armed.
    o.view.setFusion(true, QStringLiteral("ECHO"));
    const QImage armed = o.view.band()->grab().toImage();
    // 12 + 0.5 * 216 = 120, the middle of the band.
    const int cx = static_cast<int>(KavrelCrossfaderPainter::xFor(240, 0.5));
    const QColor centre = armed.pixelColor(cx, 14 - 6);
    QVERIFY2(std::abs(centre.red() - deckC.red()) < 24 && std::abs(centre.green() - deckC.green()) < 24 &&
                 std::abs(centre.blue() - deckC.blue()) < 24,
             qPrintable(centre.name()));
    o.view.setFusion(false, std::nullopt);
    const QImage plain = o.view.band()->grab().toImage();
    // The same pixel must change once disarmed, or the colour check above would prove nothing
    // about fusion.
    QVERIFY(plain.pixelColor(cx, 14 - 6) != centre);
  }
};

KAVREL_TEST_SUITE(HardwareCrossfaderTest)

}  // namespace hardware_crossfader_test

#include "hardware_crossfader_test.moc"
