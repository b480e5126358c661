// Value rules of the continuous controls, the drag tracker and the knob taper.

#include <QKeyEvent>
#include <QtTest>
#include <cmath>
#include <limits>

#include "design/k_control.h"
#include "design/k_knob.h"
#include "kit_test.h"

using namespace kavrel::design;

namespace {

// Checks the arithmetic behind faders and knobs without showing a widget: clamping, key steps,
// centre detents, drag tracking, the taper between travel and units, and the painter's angles.
// Control values are travel fractions from 0 to 1, which the taper maps to units such as dB. The
// drag tests call KDragTracker in gesture order, since move() measures from the anchor that down()
// set. NaN serves twice: as bad input, and as the table mark for no value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// By position: minimum, maximum, default, centre, then step. The centre splits the range unevenly,
// 24 dB below and 12 above, so the two halves of the taper have different slopes.
ControlSpec trimSpec() {
  return {QStringLiteral("trim"), -24, 12, 0, 0.0, 0.5, QStringLiteral("dB"), QStringLiteral("Trim"), true};
}
ControlSpec eqSpec() {
  return {QStringLiteral("eqBand"), -60, 6, 0, 0.0, 0.5, QStringLiteral("dB"), QStringLiteral("EQ"), false};
}

// Screen y grows downwards, so the sign is flipped to make an upward drag raise the value.
double vertical(QPointF d) { return -d.y(); }

}  // namespace

class ControlRulesTest : public QObject {
  Q_OBJECT
 private slots:
  void clampAndPercent_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("clamped");
    QTest::addColumn<QString>("percent");
    QTest::newRow("NaN") << kNaN << 0.0 << "0 %";
    QTest::newRow("below") << -0.3 << 0.0 << "0 %";
    QTest::newRow("above") << 1.7 << 1.0 << "100 %";
    QTest::newRow("half") << 0.5 << 0.5 << "50 %";
    // 0.125 is exact in binary, so 12.5 is a true tie and has to give 13, not the even 12.
    QTest::newRow("half rounds away from zero") << 0.125 << 0.125 << "13 %";
    QTest::newRow("1.2") << 1.2 << 1.0 << "100 %";
  }
  void clampAndPercent() {
    QFETCH(double, x);
    QFETCH(double, clamped);
    QFETCH(QString, percent);
    QCOMPARE(KControlRules::clamp01(x), clamped);
    // percent() gets the raw value, not the clamped one, so it has to clamp for itself.
    QCOMPARE(KControlRules::percent(x), percent);
  }

  // The value and the step of a key can disagree. Home and End give a value but a step of 0, and a
  // key-up gives no value yet still has its step. Shift divides the arrow steps by ten and leaves
  // the page step at 0.1.
  void keyTable_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");  // NaN: no value
    QTest::addColumn<double>("step");
    const int down = QEvent::KeyPress;
    const int up = QEvent::KeyRelease;
    QTest::newRow("up") << down << int(Qt::Key_Up) << false << 0.5 << 0.51 << 0.01;
    QTest::newRow("right shift") << down << int(Qt::Key_Right) << true << 0.5 << 0.501 << 0.001;
    QTest::newRow("down") << down << int(Qt::Key_Down) << false << 0.5 << 0.49 << -0.01;
    QTest::newRow("left shift") << down << int(Qt::Key_Left) << true << 0.5 << 0.499 << -0.001;
    QTest::newRow("page up clamps") << down << int(Qt::Key_PageUp) << false << 0.95 << 1.0 << 0.1;
    QTest::newRow("page down") << down << int(Qt::Key_PageDown) << true << 0.55 << 0.45 << -0.1;
    QTest::newRow("home") << down << int(Qt::Key_Home) << true << 0.7 << 0.0 << 0.0;
    QTest::newRow("end") << down << int(Qt::Key_End) << false << 0.2 << 1.0 << 0.0;
    QTest::newRow("key-up gives nothing") << up << int(Qt::Key_Up) << false << 0.5 << kNaN << 0.01;
    QTest::newRow("other key") << down << int(Qt::Key_A) << false << 0.5 << kNaN << 0.0;
  }
  void keyTable() {
    QFETCH(int, type);
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(double, value);
    QFETCH(double, expected);
    QFETCH(double, step);
    // The event carries no modifiers even in the shift rows, so the fine step must come from the
    // separate argument.
    const QKeyEvent e(static_cast<QEvent::Type>(type), key, Qt::NoModifier);
    const auto v = KControlRules::valueForKey(e, shift, value);
    // NaN is unequal even to itself, so the mark has to be tested with isnan.
    if (std::isnan(expected)) {
      QVERIFY(!v.has_value());
    } else {
      QVERIFY(v.has_value());
      QCOMPARE(*v, expected);
    }
    QCOMPARE(KControlRules::stepForKey(e, shift), step);
  }

  // The detent holds a value at 0.5 when it falls inside the band or has crossed the centre since
  // the previous one: 0.45 to 0.53 stops at 0.5 although 0.53 is outside the band. Starting
  // exactly on 0.5 is no crossing, which lets a drag leave.
  void dragDetent_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("previous");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("expected");
    QTest::newRow("inside the band") << 0.52 << 0.6 << 0.02 << 0.5;
    QTest::newRow("jump across the centre") << 0.53 << 0.45 << 0.02 << 0.5;
    QTest::newRow("leaving the centre is free") << 0.53 << 0.5 << 0.02 << 0.53;
    QTest::newRow("same side") << 0.53 << 0.55 << 0.02 << 0.53;
    QTest::newRow("narrow band") << 0.515 << 0.6 << 0.01 << 0.515;
  }
  void dragDetent() {
    QFETCH(double, value);
    QFETCH(double, previous);
    QFETCH(double, width);
    QFETCH(double, expected);
    QCOMPARE(KControlRules::applyDetent(value, previous, width), expected);
  }

  // Steps snap on the way towards the centre: 0.53 - 0.01 = 0.52 snaps, while 0.55 reaches 0.54
  // and stays. From 0.5 the step to 0.49 must stand, or the arrow keys could not get away from the
  // centre, as their step is smaller than the band.
  void stepDetent_data() {
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("expected");
    QTest::newRow("0.53 down snaps") << 0.53 << -0.01 << 0.5;
    QTest::newRow("0.55 down approaches") << 0.55 << -0.01 << 0.54;
    QTest::newRow("0.505 down snaps") << 0.505 << -0.01 << 0.5;
    QTest::newRow("from the centre is free") << 0.5 << -0.01 << 0.49;
    QTest::newRow("moving away") << 0.49 << -0.01 << 0.48;
    QTest::newRow("page across stops") << 0.55 << -0.1 << 0.5;
    QTest::newRow("page across from below") << 0.45 << 0.1 << 0.5;
  }
  void stepDetent() {
    QFETCH(double, current);
    QFETCH(double, step);
    QFETCH(double, expected);
    const double next = KControlRules::clamp01(current + step);
    // The new value comes first and the one it left second; swapped, a step away from the centre
    // would look like one towards it.
    QCOMPARE(KControlRules::applyDetentStep(next, current), expected);
  }

  void trackerFollowsAndReanchors() {
    KDragTracker t;
    t.down(QPointF(10, 100), 0.2, false);
    // 40 px up over a travel of 160 adds 0.25 to the starting 0.2. The fine tracker below adds a
    // tenth of that, 0.025.
    QCOMPARE(t.move(QPointF(10, 60), 1, vertical, false, 160, 0.2, false), 0.45);

    KDragTracker fine;
    fine.down(QPointF(10, 100), 0.2, true);
    QCOMPARE(fine.move(QPointF(10, 60), 1, vertical, false, 160, 0.2, true), 0.225);

    // Shift pressed mid-drag: the update re-anchors without moving, then goes ten times finer.
    KDragTracker mid;
    mid.down(QPointF(0, 100), 0.2, false);
    QCOMPARE(mid.move(QPointF(0, 84), 1, vertical, false, 160, 0.2, false), 0.3);
    // These 14 px are dropped, as this point becomes the new anchor at 0.3. The next 16 px then
    // add 16 / 160 / 10 = 0.01.
    QCOMPARE(mid.move(QPointF(0, 70), 1, vertical, false, 160, 0.3, true), 0.3);
    QVERIFY(qFuzzyCompare(mid.move(QPointF(0, 54), 1, vertical, false, 160, 0.3, true), 0.31));
    // Two touches are fine mode too; adding the finger re-anchors.
    QVERIFY(qFuzzyCompare(mid.move(QPointF(0, 40), 2, vertical, false, 160, 0.31, false), 0.31));

    // An update after the drag ended anchors at the last value.
    mid.end();
    const double last = mid.lastValue;
    // The 0.9 passed in loses against lastValue, so a late update cannot make the value jump.
    QCOMPARE(mid.move(QPointF(0, 0), 2, vertical, false, 160, 0.9, false), last);
    QCOMPARE(mid.anchor.value(), QPointF(0, 0));
  }

  void trackerPointersAndDetent() {
    KDragTracker t;
    t.down(QPointF(0, 0), 0.6, false);
    t.down(QPointF(50, 50), 0.6, false);  // a second pointer does not move the anchor
    QCOMPARE(t.anchor.value(), QPointF(0, 0));
    t.up();
    QVERIFY(t.anchor.has_value());
    t.up();
    QVERIFY(!t.anchor.has_value());
    // This matters for the reuse below: from a count of -1, the next down() would only reach 0.
    t.up();  // never below zero
    QCOMPARE(t.pointers, 0);

    // With the detent, a drag from 0.6 whose computed value is 0.51 reports 0.5.
    t.down(QPointF(0, 0), 0.6, false);
    auto horizontal = [](QPointF d) { return d.x(); };
    // -14.4 / 160 = -0.09, which takes 0.6 to 0.51.
    QCOMPARE(t.move(QPointF(-14.4, 0), 1, horizontal, true, 160, 0.6, false), 0.5);

    // A trackpad pan counts as one pointer, not as a second touch.
    KDragTracker pan;
    pan.panZoomDown(QPointF(0, 0), 0.4, false);
    // 16 / 160 = 0.1 is the full rate; taken as two touches, the pan would add 0.01 and give 0.41.
    QCOMPARE(pan.move(QPointF(16, 0), 1, horizontal, false, 160, 0.4, false), 0.5);
    pan.panZoomUp();
    QCOMPARE(pan.panZooms, 0);
    QVERIFY(!pan.anchor.has_value());
  }

  // Each side of the centre fills half the travel in a straight line: for trim, -12 dB is halfway
  // from -24 to 0 and sits at 0.25, and +6 dB is halfway from 0 to 12 and sits at 0.75.
  void taperRoundTrips_data() {
    QTest::addColumn<bool>("eq");
    QTest::addColumn<double>("units");
    QTest::addColumn<double>("travel");
    QTest::newRow("trim min") << false << -24.0 << 0.0;
    QTest::newRow("trim -12") << false << -12.0 << 0.25;
    QTest::newRow("trim centre") << false << 0.0 << 0.5;
    QTest::newRow("trim +6") << false << 6.0 << 0.75;
    QTest::newRow("trim max") << false << 12.0 << 1.0;
    QTest::newRow("eq -30") << true << -30.0 << 0.25;
    QTest::newRow("eq +3") << true << 3.0 << 0.75;
    QTest::newRow("eq min") << true << -60.0 << 0.0;
  }
  void taperRoundTrips() {
    QFETCH(bool, eq);
    QFETCH(double, units);
    QFETCH(double, travel);
    const KnobTaper taper(eq ? eqSpec() : trimSpec());
    QCOMPARE(taper.toKnob(units), travel);
    QCOMPARE(taper.fromKnob(travel), units);
  }

  void taperEdges() {
    const KnobTaper trim(trimSpec());
    QCOMPARE(trim.toKnob(-30), 0.0);
    QCOMPARE(trim.toKnob(99), 1.0);
    QCOMPARE(trim.toKnob(kNaN), 0.0);
    QCOMPARE(trim.fromKnob(-1), -24.0);
    QCOMPARE(trim.fromKnob(kNaN), -24.0);
    // No centre: the default stands in.
    ControlSpec fader{QStringLiteral("channelFader"), 0, 1, 1, std::nullopt, 0.01, {}, {}, false};
    QCOMPARE(KnobTaper(fader).spec().centreValue(), 1.0);
  }

  // Steps count in dB, not in travel: one is the spec's 0.5 dB, so ten steps take 6 to 11. From
  // 0.25 a step down would give -0.25, which crosses the centre and therefore stops at 0.
  void taperSteps_data() {
    QTest::addColumn<double>("fromDb");
    QTest::addColumn<double>("steps");
    QTest::addColumn<double>("toDb");
    QTest::newRow("arrow up") << 6.0 << 1.0 << 6.5;
    QTest::newRow("shift arrow up") << 6.0 << 0.1 << 6.05;
    QTest::newRow("page up") << 6.0 << 10.0 << 11.0;
    QTest::newRow("page up clamps") << 11.5 << 10.0 << 12.0;
    QTest::newRow("across the centre stops") << 0.25 << -1.0 << 0.0;
    QTest::newRow("from the centre") << 0.0 << -1.0 << -0.5;
    QTest::newRow("bottom clamps") << -23.8 << -10.0 << -24.0;
  }
  void taperSteps() {
    QFETCH(double, fromDb);
    QFETCH(double, steps);
    QFETCH(double, toDb);
    const KnobTaper trim(trimSpec());
    const double t = trim.step(trim.toKnob(fromDb), steps);
    QCOMPARE(t, trim.toKnob(toDb));
    // An absolute tolerance, since the expected value can be 0, where a relative comparison leaves
    // no room.
    QVERIFY(std::abs(trim.fromKnob(t) - toDb) < 1e-9);
  }

  void knobPainterArcs() {
    KKnobPainter p;
    p.diameter = 40;
    p.value = 0;
    QVERIFY(!p.valueArc());  // at the arc start: no value arc
    p.value = 1;
    // The pair is start angle and sweep in degrees. The full arc starts at 135 and covers 270, so
    // its middle, 135 + 135 = 270, is the top.
    QCOMPARE(p.valueArc()->first, 135.0);
    QCOMPARE(p.valueArc()->second, 270.0);
    p.centreDetent = true;
    p.value = 0.5;
    QVERIFY(!p.valueArc());
    p.value = 0.25;  // a centred knob grows from the top to either side
    // 135 + 0.25 * 270 = 202.5 is where the value points; the other 67.5 degrees lead up to the
    // top at 270.
    QCOMPARE(p.valueArc()->first, 202.5);
    QCOMPARE(p.valueArc()->second, 67.5);
    p.scale = 1;
    p.hairline = 1;
    p.ringWidth = 2;
    QCOMPARE(p.bodyRadius(), 20 - 2.5 - 2);
    QCOMPARE(p.focusRingRadius(), 15.5 - 0.5 - 1);
  }
};

KIT_TEST(ControlRulesTest)
#include "control_rules_test.moc"
