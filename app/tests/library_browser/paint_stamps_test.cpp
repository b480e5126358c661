// The rows' kept texts and boxes paint the pixels the direct drawing paints: texts placed by
// each alignment and cut with an ellipsis, rounded boxes at whole and half-pixel places, with and
// without a pen, and the direct path where a copy would not be exact (a scaled painter).
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <functional>

#include "test_registry.h"
#include "widgets/library/library_kit.h"
#include "widgets/library/paint_stamps.h"

using namespace kavrel::widgets::library;

namespace paint_stamps_test {

namespace {

QImage painted(const std::function<void(QPainter&)>& paint, double dpr = 1.0) {
  QImage image(QSize(160, 48) * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(QColor(0x20, 0x22, 0x28));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p);
  return image;
}

// Pixels whose channels differ by more than `tolerance`.
int differing(const QImage& a, const QImage& b, int tolerance = 0) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
      if (std::abs(qRed(pa) - qRed(pb)) > tolerance || std::abs(qGreen(pa) - qGreen(pb)) > tolerance ||
          std::abs(qBlue(pa) - qBlue(pb)) > tolerance || std::abs(qAlpha(pa) - qAlpha(pb)) > tolerance)
        ++n;
    }
  return n;
}

}  // namespace

class PaintStampsTest : public QObject {
  Q_OBJECT
 private slots:
  void textsLikeDrawText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("align");
    QTest::addColumn<QRectF>("box");
    const QRectF box(6.5, 4, 120, 20);
    QTest::newRow("left, centred") << QStringLiteral("Song 12 · Artist") << int(Qt::AlignLeft | Qt::AlignVCenter) << box;
    QTest::newRow("right") << QStringLiteral("124.00") << int(Qt::AlignRight | Qt::AlignVCenter) << box;
    QTest::newRow("centre") << QStringLiteral("8A") << int(Qt::AlignCenter) << box;
    QTest::newRow("symbol") << QStringLiteral("★") << int(Qt::AlignCenter) << QRectF(10, 10, 14, 18);
    QTest::newRow("cut with an ellipsis")
        << QStringLiteral("A very long title that cannot fit in the column at all") << int(Qt::AlignLeft | Qt::AlignVCenter)
        << QRectF(4, 4, 90, 18);
  }
  void textsLikeDrawText() {
    QFETCH(QString, text);
    QFETCH(int, align);
    QFETCH(QRectF, box);
    const QFont font = sansFont(11, QFont::DemiBold);
    TextStamps stamps(font);
    const QColor ink(0xE8, 0xEA, 0xF0);
    const QImage direct = painted([&](QPainter& p) {
      p.setFont(font);
      p.setPen(ink);
      p.drawText(box, Qt::Alignment(align), elided(font, text, box.width()));
    });
    // Twice: the second draw comes from the kept layout.
    for (int round = 0; round < 2; ++round) {
      const QImage kept = painted([&](QPainter& p) {
        p.setPen(ink);
        stamps.draw(p, box, Qt::Alignment(align), text);
      });
      QCOMPARE(differing(direct, kept), 0);
    }
  }

  void boxesLikeDrawRoundedRect_data() {
    QTest::addColumn<QRectF>("box");
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("pen");
    QTest::addColumn<double>("dpr");
    QTest::addColumn<bool>("scaled");
    QTest::newRow("half-pixel card with a pen") << QRectF(0.5, 0.5, 150, 39) << 6.0 << true << 1.0 << false;
    QTest::newRow("fill only") << QRectF(11, 13, 4, 16) << 2.0 << false << 1.0 << false;
    QTest::newRow("fractional place") << QRectF(20.3, 7.7, 40.2, 16) << 4.0 << true << 1.0 << false;
    QTest::newRow("device ratio 2") << QRectF(3.5, 3.5, 60, 20) << 4.0 << true << 2.0 << false;
    QTest::newRow("scaled painter draws directly") << QRectF(3.5, 3.5, 60, 20) << 4.0 << true << 1.0 << true;
  }
  void boxesLikeDrawRoundedRect() {
    QFETCH(QRectF, box);
    QFETCH(double, radius);
    QFETCH(bool, pen);
    QFETCH(double, dpr);
    QFETCH(bool, scaled);
    const auto setUp = [&](QPainter& p) {
      p.translate(2, 1);
      if (scaled) p.scale(1.25, 1.25);
      p.setPen(pen ? QPen(QColor(0x4A, 0x90, 0xE2, 200), 1.3) : QPen(Qt::NoPen));
      p.setBrush(QColor(0xF5, 0x9E, 0x0B, 60));
    };
    const QImage direct = painted([&](QPainter& p) {
      setUp(p);
      p.drawRoundedRect(box, radius, radius);
    }, dpr);
    for (int round = 0; round < 2; ++round) {
      const QImage kept = painted([&](QPainter& p) {
        setUp(p);
        drawRoundedStamp(p, box, radius);
      }, dpr);
      // A copied picture blends once more than the direct fill; a step of one level is rounding.
      QCOMPARE(differing(direct, kept, 1), 0);
    }
  }
};

const test::RegisterSuite<PaintStampsTest> registered;

}  // namespace paint_stamps_test

#include "paint_stamps_test.moc"
