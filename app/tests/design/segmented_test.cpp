// Segmented control, panel and mark.

#include <QAccessible>
#include <QtTest>

#include "design/k_segmented.h"
#include "kit_test.h"

using namespace kavrel::design;

// Drives the segmented control by keyboard and mouse and checks that it only reports a wanted
// value through its callback, leaving the selection to its owner. Segments are looked up by object
// names that carry their index, and events go either to a segment or through the window. The other
// tests check corner and mark geometry as plain numbers, then grab rendered widgets and compare
// single pixels with palette colours.
class SegmentedTest : public QObject {
  Q_OBJECT
 private slots:
  void arrows_data() {
    QTest::addColumn<int>("selected");  // value selected; 9 matches no segment
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("changedTo");  // -1: onChanged not called
    QTest::newRow("right moves forward") << 0 << int(Qt::Key_Right) << 1;
    // The value selected is 1 while the focus sits on segment 0, so the result 2 shows that arrows
    // count from the selection and not from the focused segment.
    QTest::newRow("down moves forward") << 1 << int(Qt::Key_Down) << 2;
    QTest::newRow("up moves back") << 1 << int(Qt::Key_Up) << 0;
    QTest::newRow("left at the first does nothing") << 0 << int(Qt::Key_Left) << -1;
    QTest::newRow("right at the last does nothing") << 2 << int(Qt::Key_Right) << -1;
    // With nothing selected there is no place to step from, so either direction starts at the
    // first segment.
    QTest::newRow("no match: left selects the first") << 9 << int(Qt::Key_Left) << 0;
    QTest::newRow("no match: right selects the first") << 9 << int(Qt::Key_Right) << 0;
  }

  // Selects a value, focuses the first segment and sends it one arrow key. The callback only
  // records, so the selection must still be the old one at the end.
  void arrows() {
    QFETCH(int, selected);
    QFETCH(int, key);
    QFETCH(int, changedTo);
    QList<int> calls;
    KSegmented seg({{0, QStringLiteral("A")}, {1, QStringLiteral("THRU")}, {2, QStringLiteral("B")}},
                   selected, [&](const QVariant& v) { calls << v.toInt(); });
    seg.show();
    QApplication::setActiveWindow(&seg);
    QVERIFY(QTest::qWaitForWindowActive(&seg));
    KSegment* first = seg.findChild<KSegment*>(QStringLiteral("KSegmented.segment.0"));
    QVERIFY(first);
    first->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(first->hasFocus());
    // The key goes to the focused segment, which passes arrows on to the control.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(first, &press);
    // Required for every row, so an arrow is used up at the ends too, where nothing changes.
    // Otherwise it would travel on to the parent widgets.
    QVERIFY(press.isAccepted());
    if (changedTo < 0) {
      QVERIFY(calls.isEmpty());
    } else {
      QCOMPARE(calls, QList<int>{changedTo});
    }
    QCOMPARE(seg.selected().toInt(), selected);  // the owner decides
  }

  // A click on the segment already selected still calls back, giving 1 and then 2. As nobody
  // applies the 2, club stays the selected one for the accessibility checks below.
  void pressingASegment() {
    QList<int> calls;
    KSegmented seg({{0, QStringLiteral("Smooth")}, {1, QStringLiteral("Club")}, {2, QStringLiteral("Cut")}},
                   1, [&](const QVariant& v) { calls << v.toInt(); }, Qt::Vertical);
    seg.resize(seg.sizeHint());
    seg.show();
    QCOMPARE(seg.findChild<QWidget*>(QStringLiteral("KSegmented.well"))->size(), seg.size());
    auto* club = seg.findChild<KSegment*>(QStringLiteral("KSegmented.segment.1"));
    QTest::mouseClick(seg.windowHandle(), Qt::LeftButton, {}, rectIn(club, &seg).center());  // already selected
    auto* cut = seg.findChild<KSegment*>(QStringLiteral("KSegmented.segment.2"));
    QTest::mouseClick(seg.windowHandle(), Qt::LeftButton, {}, rectIn(cut, &seg).center());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(calls, (QList<int>{1, 2}));
    // A column stretches every segment to the widest, each exactly the hit height.
    QCOMPARE(club->width(), cut->width());
    QCOMPARE(club->height(), 32);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(club);
    QCOMPARE(a->role(), QAccessible::RadioButton);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Club"));
    QVERIFY(a->state().selected);
    QVERIFY(!QAccessible::queryAccessibleInterface(cut)->state().selected);
  }

  // The four flags run clockwise from the top left. In a row the first segment has the two left
  // corners, in a column the two top ones; a middle segment has none and a single one has all
  // four.
  void cornersAndRowDividers() {
    QCOMPARE(segmentCorners(0, 3, Qt::Horizontal), (SegmentCorners{true, false, false, true}));
    QCOMPARE(segmentCorners(2, 3, Qt::Horizontal), (SegmentCorners{false, true, true, false}));
    QCOMPARE(segmentCorners(1, 3, Qt::Horizontal), SegmentCorners{});
    QCOMPARE(segmentCorners(0, 3, Qt::Vertical), (SegmentCorners{true, true, false, false}));
    QCOMPARE(segmentCorners(0, 1, Qt::Vertical), (SegmentCorners{true, true, true, true}));

    QWidget host;
    KavrelDesign::install(&host, KavrelPalette::daylight(), 1.0);
    auto* seg = new KSegmented({{0, QStringLiteral("A")}, {1, QStringLiteral("THRU")}, {2, QStringLiteral("B")}},
                               9, {}, Qt::Horizontal, &host);
    seg->resize(seg->sizeHint());
    host.resize(seg->size());
    host.show();
    const QImage img = host.grab().toImage();
    const QRgb edge = KavrelPalette::daylight().edge;
    // Dividers in `edge` stand between neighbouring segments, and only there.
    int dividers = 0;
    // For a height of 32 this is row 4. The loop leaves out two pixels at each end, so the
    // control's own outline is not counted; three segments then give two dividers, each one pixel
    // wide.
    const int y = seg->height() / 2 - 12;  // above the labels
    for (int x = 2; x < seg->width() - 2; ++x) dividers += img.pixel(x, y) == edge ? 1 : 0;
    QCOMPARE(dividers, 2);
    // Nothing matches: no selection bar anywhere.
    const QRgb accent = KavrelPalette::daylight().accent;
    for (int x = 0; x < seg->width(); ++x) {
      for (int yy = 0; yy < seg->height(); ++yy) QVERIFY(img.pixel(x, yy) != accent);
    }
  }

  // The layer array counts from 0, so index 1 is layer 2. At size 48 the expected values are
  // fractions of the side: 9.6 is a fifth, 28.8 three fifths. QRectF edges are exact, so the gap
  // between layers is a plain difference.
  void markGeometry() {
    const QRectF l2 = kavrelMarkLayerRect(kKavrelMarkLayers[1], 48);
    const QRectF l3 = kavrelMarkLayerRect(kKavrelMarkLayers[2], 48);
    QVERIFY(qFuzzyCompare(l2.height(), 9.6));
    QVERIFY(qFuzzyCompare(l2.right(), 28.8));
    QVERIFY(qFuzzyCompare(l3.left(), 19.2));
    QVERIFY(qFuzzyCompare(l3.top() - l2.bottom(), 3.2));
    KavrelMark mark(48);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&mark);
    QCOMPARE(a->role(), QAccessible::Graphic);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("KavrelDJ"));
    const QImage img = mark.grab().toImage();
    // There is no scope around the mark, so it draws in the obsidian fallback colours.
    QCOMPARE(img.pixel(30, 30), KavrelPalette::obsidian().accent);  // layer 3
    QCOMPARE(img.pixel(5, 5), KavrelPalette::obsidian().ink);       // layer 1
  }

  // Padding scales with the design: 10 x 1.5 puts the child at (15, 15). The pixel at (100, 5)
  // lies in that padding strip, so it shows the panel's own fill and not the child.
  void panelPaddingAndFill() {
    QWidget host;
    KavrelDesign::install(&host, KavrelPalette::obsidian(), 1.5);
    auto* child = new QWidget();
    auto* panel = new KPanel(child, true, 10, &host);
    panel->resize(200, 100);
    host.resize(200, 100);
    host.show();
    QCOMPARE(child->geometry().topLeft(), QPoint(15, 15));
    const QImage img = host.grab().toImage();
    QCOMPARE(img.pixel(100, 5), KavrelPalette::obsidian().plate);
  }
};

KIT_TEST(SegmentedTest)
#include "segmented_test.moc"
