// The studio's painted views drawn into images and read back by pixel: which wheel segments a
// key text lights, where the automation nodes land, how many clips and sample lanes are drawn,
// and when a new painter asks for a repaint.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <numbers>

#include "test_registry.h"
#include "widgets/layouts/studio_painters.h"

using kavrel::widgets::CamelotWheelPainter;
using kavrel::widgets::CamelotWheelView;
using kavrel::widgets::MultitrackTimelinePainter;

namespace painters_test {

// The expected colours are built from these same constants, so the pixel checks follow any change
// made here. kCurrent is the lit wheel segment and also deck A of the timeline; kAmber is the
// wheel neighbour and both timeline accents.
const QColor kCurrent(0x2E, 0xC4, 0xFF);
const QColor kAmber(0xFF, 0xB0, 0x20);
const QColor kPanel(0x10, 0x14, 0x1C);

// The tolerance is per channel and inclusive, and alpha is ignored. The default of 12 absorbs
// blending and rounding differences but still keeps the wheel's three segment colours and bare
// black apart.
bool near(QColor a, QColor b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Works for either painter, as it needs only paint(QPainter&, QSizeF). The opaque black fill
// matters: translucent paint then blends to a colour that over() can predict.
QImage draw(const auto& painter, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  painter.paint(p, QSizeF(size));
  return image;
}

// Source-over blending on an opaque background, rounded per channel. kCurrent at 0.95 over black
// gives (44, 186, 242).
QColor over(QColor top, double opacity, QColor under) {
  auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * opacity + u * (1 - opacity))); };
  return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

// "C" current, "N" neighbour or "-" for each wheel number 1..12, read at the middle of its arc.
QString litSegments(const QString& key) {
  CamelotWheelPainter wheel{key, kCurrent, kAmber, false};
  const QImage image = draw(wheel, QSize(200, 200));
  // With a 200 x 200 image the radii are 96 outside and 51.84 inside, so the probe circle runs at
  // 73.92, far from both edges of the ring.
  const double a = 96, c = 0.54 * a, r = (a + c) / 2;
  QString out;
  for (int i = 0; i < 12; ++i) {
    // Wheel number i + 1 starts at i x 30 - 105 degrees, and half the sweep is added to reach its
    // middle. For i = 0 that is about -91.4 degrees; with y growing downwards it is almost
    // straight up, at pixel (98, 26).
    const double mid = (i * 30.0 - 105.0) * std::numbers::pi / 180 + 0.4735987755982988 / 2;
    const QColor px = image.pixelColor(static_cast<int>(100 + r * std::cos(mid)), static_cast<int>(100 + r * std::sin(mid)));
    // The idle colour blends to (18, 23, 34), which is more than 12 away from black. A spot with
    // no segment painted therefore gives "?" and fails the comparison instead of passing as "-".
    if (near(px, over(kCurrent, 0.95, Qt::black))) out += u'C';
    else if (near(px, over(kAmber, 0.65, Qt::black))) out += u'N';
    else if (near(px, over(QColor(0x1A, 0x21, 0x30), 0.70, Qt::black))) out += u'-';
    else out += u'?';
  }
  return out;
}

// Slots get ids s0, s1 and so on, shared by slot and track, and the key 8A. Two calls with equal
// arguments give equal painters, which the repaint test relies on.
MultitrackTimelinePainter timeline(std::vector<double> points, int slotCount, int lanes) {
  MultitrackTimelinePainter t;
  t.points = std::move(points);
  for (int i = 0; i < slotCount; ++i) {
    kavrel::app::KavrelPlannedSlot slot;
    slot.slotId = QStringLiteral("s%1").arg(i);
    slot.track.id = slot.slotId;
    slot.track.title = QStringLiteral("Song %1").arg(i);
    slot.track.camelotKey = QStringLiteral("8A");
    t.plannedSlots.push_back(slot);
  }
  t.sampleLanes = lanes;
  t.parameterLabel = QStringLiteral("Volume");
  t.deckA = kCurrent;
  t.deckB = QColor(0xFF, 0x5A, 0x8A);
  t.deckC = QColor(0x7C, 0xFF, 0x6B);
  t.accent = t.secondAccent = kAmber;
  t.panel = kPanel;
  t.border = QColor(0x30, 0x38, 0x48);
  t.text = Qt::white;
  t.muted = Qt::gray;
  return t;
}

// The nodes are looked for as near-white pixels. A threshold of 235 allows slight edge blending
// but rejects the panel and the deck colours.
bool isWhite(QColor c) { return c.red() > 235 && c.green() > 235 && c.blue() > 235; }

class StudioPaintersTest : public QObject {
  Q_OBJECT
 private slots:
  // Position n - 1 of the expected string is wheel number n. The letter of the key has no say in
  // which segments light up, since there are twelve segments and not twenty-four.
  void wheelLightsTheKeyAndItsNeighbours_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("lit");
    //                                  1..12
    QTest::newRow("8A") << "8A" << "------NCN---";
    QTest::newRow("12B across the seam") << "12B" << "N---------NC";
    QTest::newRow("1A") << "1A" << "CN---------N";
    QTest::newRow("no key reads as 8") << "--" << "------NCN---";
    // Numbers off the wheel are not clamped: 0 and 13 match no segment themselves, yet their
    // neighbours still wrap round, to 11 and 1 for 0 and to 12 and 2 for 13.
    QTest::newRow("0A lights no current") << "0A" << "N---------N-";
    QTest::newRow("13A lights 12 and 2") << "13A" << "-N---------N";
  }
  void wheelLightsTheKeyAndItsNeighbours() {
    QFETCH(QString, key);
    QFETCH(QString, lit);
    // Comparing whole strings makes a failure print both wheels, so the wrong segment can be read
    // off directly.
    QCOMPARE(litSegments(key), lit);
  }

  void wheelShowsTheKeyTextAndRepaintsOnlyForKeyOrTheme() {
    // The key text is drawn in the current colour inside the centre disc.
    const QImage image = draw(CamelotWheelPainter{QStringLiteral("8A"), kCurrent, kAmber, false}, QSize(200, 200));
    // The window reaches at most about 22 pixels from the centre, well inside the inner radius of
    // 51.84. Segment 8, lit in nearly the same colour, can't be mistaken for the text.
    bool textSeen = false;
    for (int x = 80; x < 120 && !textSeen; ++x)
      for (int y = 90; y < 110 && !textSeen; ++y) textSeen = near(image.pixelColor(x, y), kCurrent, 30);
    QVERIFY(textSeen);

    CamelotWheelView view;
    view.setPainter({QStringLiteral("8A"), kCurrent, kAmber, false});
    // The baseline is read after the first painter is set, so the test doesn't depend on how many
    // requests that first call makes.
    const int first = view.repaintRequests();
    // New colours alone ask for no repaint; only a changed key or a changed last flag does. A
    // theme change must therefore flip that flag to become visible.
    view.setPainter({QStringLiteral("8A"), Qt::red, Qt::green, false});
    QCOMPARE(view.repaintRequests(), first);
    view.setPainter({QStringLiteral("9A"), Qt::red, Qt::green, false});
    QCOMPARE(view.repaintRequests(), first + 1);
    view.setPainter({QStringLiteral("9A"), Qt::red, Qt::green, true});
    QCOMPARE(view.repaintRequests(), first + 2);
  }

  void automationNodesSitOnTheirColumnsAtTheClampedHeight() {
    const std::vector<double> values{0.18, 0.44, 0.78, 0.92, 0.62, 0.86, 0.98};
    const QImage image = draw(timeline(values, 0, 4), QSize(700, 400));
    for (int k = 0; k < 7; ++k) {
      const QPointF at = MultitrackTimelinePainter::pointAt(k, 7, values[static_cast<std::size_t>(k)], QSizeF(700, 400));
      QVERIFY(std::abs(at.x() - k * 700.0 / 6) < 1e-9);
      // The last node has x = 700, one past the final column, so the probe is clamped to 699.
      const int px = std::clamp(static_cast<int>(at.x()), 0, 699);
      QVERIFY2(isWhite(image.pixelColor(px, static_cast<int>(at.y()))), qPrintable(QString::number(k)));
    }
    // 0.98 is drawn at 0.94: a = 144, so y = 140 - 0.94 x 132, not 140 - 0.98 x 132.
    QCOMPARE(MultitrackTimelinePainter::pointAt(6, 7, 0.98, QSizeF(700, 400)).y(), 140 - 0.94 * 132);
    // The unclamped height would be row 10 and the clamped one is row 15. Neither the node nor the
    // curve may show at row 10.
    QVERIFY(!isWhite(image.pixelColor(699, static_cast<int>(140 - 0.98 * 132))));
    QVERIFY(!near(image.pixelColor(699, static_cast<int>(140 - 0.98 * 132)), kCurrent, 40));

    // One point: no curve and no node, the caption still in the deck colour.
    const QImage single = draw(timeline({0.5}, 0, 4), QSize(700, 400));
    // Only the height is used, 140 - 0.5 x 132 = 74. Column 1 there must still be plain panel.
    const QPointF lone = MultitrackTimelinePainter::pointAt(0, 1, 0.5, QSizeF(700, 400));
    QVERIFY(near(single.pixelColor(1, static_cast<int>(lone.y())), kPanel, 4));
    bool caption = false;
    for (int x = 8; x < 120 && !caption; ++x)
      for (int y = 4; y < 16 && !caption; ++y) caption = near(single.pixelColor(x, y), kCurrent, 30);
    QVERIFY(caption);
  }

  void clipsAreCappedAtFiveAndPaddedToThree() {
    const QSizeF size(700, 400);
    // With no slots planned, three numbered placeholders stand in, so the canvas isn't blank.
    const std::vector<MultitrackTimelinePainter::Clip> empty = timeline({}, 0, 4).clips(size);
    QCOMPARE(empty.size(), std::size_t(3));
    QCOMPARE(empty[0].label, QStringLiteral("Track 1 · 128 BPM"));
    QCOMPARE(empty[2].label, QStringLiteral("Track 3 · 128 BPM"));
    QVERIFY(empty[1].placeholder);

    const MultitrackTimelinePainter eight = timeline({}, 8, 4);
    const std::vector<MultitrackTimelinePainter::Clip> clips = eight.clips(size);
    QCOMPARE(clips.size(), std::size_t(5));
    QCOMPARE(clips[4].label, QStringLiteral("Song 4 · 8A"));
    // Clips alternate between two lanes: odd indexes sit lower and even ones share the upper
    // height.
    QVERIFY(clips[1].box.y() > clips[0].box.y());
    QCOMPARE(clips[2].box.y(), clips[0].box.y());
    const QImage image = draw(eight, size.toSize());
    for (const auto& clip : clips)
      QVERIFY(!near(image.pixelColor(static_cast<int>(clip.box.x() + 3), static_cast<int>(clip.box.center().y())), kPanel, 3));
    // Where a sixth clip would start on the lower lane there is only the panel.
    const double b = (700 - 16) / (0.84 * 5 + 0.16);
    QVERIFY(near(image.pixelColor(static_cast<int>(8 + 5 * 0.82 * b + 2), static_cast<int>(clips[1].box.center().y())), kPanel, 3));

    // A canvas too narrow for the 40-wide minimum leaves the late clips out.
    const std::vector<MultitrackTimelinePainter::Clip> narrow = eight.clips(QSizeF(120, 200));
    QVERIFY(narrow.size() < 5);
    for (const auto& clip : narrow) QVERIFY(clip.box.width() >= 40);
  }

  void sampleLanesAreBoundedAndLabelledOnlyWhenTallEnough() {
    // The lane count is held between 1 and 5, so 0 still gives one block. laneLabel has no such
    // cap: it takes a zero-based index and answers for a sixth lane.
    QCOMPARE(timeline({}, 0, 10).laneBlocks(QSizeF(700, 400)).size(), std::size_t(5));
    QCOMPARE(timeline({}, 0, 0).laneBlocks(QSizeF(700, 400)).size(), std::size_t(1));
    QCOMPARE(MultitrackTimelinePainter::laneLabel(5), QStringLiteral("L6 ACAPELLA"));
    // The label is drawn in the full accent; the block itself is the accent at 28 %.
    auto labelled = [](QSize size) {
      const MultitrackTimelinePainter t = timeline({}, 0, 10);
      const QImage image = draw(t, size);
      const QRectF block = t.laneBlocks(QSizeF(size)).front();
      // The scan stays a pixel inside the block to keep its edge out. Amber at 28 % over the panel
      // is about (83, 64, 29), far beyond the tolerance of 40 from full amber, so a match must
      // come from the text.
      for (int x = static_cast<int>(block.left()) + 1; x < block.right() - 1; ++x)
        for (int y = static_cast<int>(block.top()) + 1; y < block.bottom() - 1; ++y)
          if (near(image.pixelColor(x, y), kAmber, 40)) return true;
      return false;
    };
    QVERIFY(labelled(QSize(700, 400)));   // lanes 20 high
    QVERIFY(!labelled(QSize(700, 200)));  // lanes 8.8 high
  }

  void timelineRepaintsOnlyForWhatItDraws() {
    const MultitrackTimelinePainter base = timeline({0.2, 0.4}, 2, 4);
    // The two painters are separate objects with equal contents, so the comparison has to be by
    // value, slots and points included.
    QVERIFY(!base.shouldRepaint(timeline({0.2, 0.4}, 2, 4)));
    QVERIFY(timeline({0.2, 0.5}, 2, 4).shouldRepaint(base));
    QVERIFY(timeline({0.2, 0.4, 0.6}, 2, 4).shouldRepaint(base));
    QVERIFY(timeline({0.2, 0.4}, 3, 4).shouldRepaint(base));
    QVERIFY(timeline({0.2, 0.4}, 2, 5).shouldRepaint(base));
    // Starting from a copy of base leaves one field different, so the result can be put down to
    // that field alone.
    MultitrackTimelinePainter other = base;
    other.parameterLabel = QStringLiteral("Tempo");
    QVERIFY(other.shouldRepaint(base));
    other = base;
    other.muted = Qt::red;
    QVERIFY(other.shouldRepaint(base));
  }
};

}  // namespace painters_test

using painters_test::StudioPaintersTest;
// The using line above lets the macro take the unqualified class name. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
KAVREL_TEST_SUITE(StudioPaintersTest)

#include "studio_painters_test.moc"
