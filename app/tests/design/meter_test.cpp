// Level meter: scale texts, peak hold on a fake clock, the clip reset button and its
// accessibility node.

#include <QAccessible>
#include <QtTest>
#include <cmath>
#include <limits>
#include <map>

#include "design/k_meter.h"
#include "kit_test.h"

using namespace kavrel::design;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kMeterNaN = std::numeric_limits<double>::quiet_NaN();

// One-shot timers driven by hand.
class FakeTimers : public KOneShotTimers {
 public:
  // Ids count up from 1 and 0 is not handed out. The due time is absolute on the fake clock, so a
  // timer started inside a callback counts from the moment that callback fired.
  Id start(int ms, std::function<void()> fire) override {
    const Id id = ++next_;
    due_.emplace(id, Entry{now_ + ms, std::move(fire)});
    return id;
  }
  void cancel(Id id) override { due_.erase(id); }
  // Each round picks the earliest entry due by the target, sets the clock to its time and runs it,
  // then scans again. A callback that starts a new timer inside the window therefore gets that one
  // fired too, in time order.
  void advance(int ms) {
    const long target = now_ + ms;
    for (;;) {
      auto next = due_.end();
      for (auto it = due_.begin(); it != due_.end(); ++it) {
        // The strict comparison leaves ties to the entry met first; the map is ordered by id, so
        // timers due at the same moment fire in the order they were started.
        if (it->second.at <= target && (next == due_.end() || it->second.at < next->second.at)) next = it;
      }
      if (next == due_.end()) break;
      now_ = next->second.at;
      // The callback is moved out and its entry erased before the call, because the callback may
      // itself start or cancel timers and so change the map.
      auto fire = std::move(next->second.fire);
      due_.erase(next);
      fire();
    }
    now_ = target;
  }
  size_t pending() const { return due_.size(); }

 private:
  struct Entry {
    long at;
    std::function<void()> fire;
  };
  Id next_ = 0;
  long now_ = 0;
  std::map<Id, Entry> due_;
};

KMeterBar peak(double p) { return KMeterBar{p, std::nullopt, std::nullopt}; }

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  // A null widget leaves the count at 0, so a child that was not found shows up as a failed wait
  // for repaints, not as a crash.
  explicit PaintCounter(QWidget* w) {
    if (w) w->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    // Returning false passes the event on, so the widget still paints while it is being counted.
    return false;
  }
  int count = 0;
};

}  // namespace

class MeterTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs fraction() once for each row here. The scale spans -60 to +6, 66 dB in all, so -6
  // sits at (-6 + 60) / 66 = 54/66; values outside are held to the ends and NaN counts as the
  // floor.
  void fraction_data() {
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<double>("fraction");
    QTest::newRow("-60") << -60.0 << 0.0;
    QTest::newRow("-80") << -80.0 << 0.0;
    QTest::newRow("+6") << 6.0 << 1.0;
    QTest::newRow("+9") << 9.0 << 1.0;
    QTest::newRow("-6") << -6.0 << 54.0 / 66;
    QTest::newRow("0") << 0.0 << 60.0 / 66;
    QTest::newRow("NaN") << kMeterNaN << 0.0;
    QTest::newRow("silence") << -kInf << 0.0;
  }
  void fraction() {
    QFETCH(double, dbfs);
    QFETCH(double, fraction);
    QCOMPARE(KEngineMeterScale::fraction(dbfs), fraction);
  }

  // The two texts part ways at three digits: format keeps one decimal throughout, while readout
  // drops it at -100 and replaces values far beyond three digits with a bound such as >+999.
  void texts_data() {
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("readout");
    QTest::newRow("NaN") << kMeterNaN << "\u2212\u221E" << "\u2212\u221E";
    QTest::newRow("silence") << -kInf << "\u2212\u221E" << "\u2212\u221E";
    QTest::newRow("+inf") << kInf << "+\u221E" << "+\u221E";
    QTest::newRow("-12.34") << -12.34 << "\u221212.3" << "\u221212.3";
    QTest::newRow("4") << 4.0 << "+4.0" << "+4.0";
    // Rounds to zero at one decimal, and a rounded zero is shown with neither a minus nor a plus.
    QTest::newRow("-0.04 has no sign") << -0.04 << "0.0" << "0.0";
    QTest::newRow("-100") << -100.0 << "\u2212100.0" << "\u2212100";
    QTest::newRow("-123.4") << -123.4 << "\u2212123.4" << "\u2212123";
    QTest::newRow("12000") << 12000.0 << "+12000.0" << ">+999";
    QTest::newRow("-12000") << -12000.0 << "\u221212000.0" << "<\u2212999";
  }
  void texts() {
    QFETCH(double, dbfs);
    QFETCH(QString, format);
    QFETCH(QString, readout);
    QCOMPARE(KMeterScale::format(dbfs), format);
    QCOMPARE(KEngineMeterScale::readout(dbfs), readout);
  }

  // No reading at all gives an empty optional, whereas silence is a reading: a lone minus infinity
  // comes back as a value. NaN is passed over and does not win or spoil the comparison.
  void loudest() {
    QVERIFY(!KMeter::loudest({std::nullopt, std::nullopt}));
    QCOMPARE(*KMeter::loudest({std::nullopt, -kInf, -20.0, -30.0}), -20.0);
    QCOMPARE(*KMeter::loudest({kMeterNaN, -40.0}), -40.0);
    QVERIFY(std::isinf(*KMeter::loudest({-kInf})));
  }

  // The fake clock is declared before the meter, so it outlives the meter that holds a pointer to
  // it.
  void peakHoldsExactly1500ms() {
    FakeTimers clock;
    KMeter meter(QStringLiteral("Deck A"), 120, false, nullptr, &clock);
    meter.setBars({peak(-3)});
    meter.setBars({peak(-20)});  // lower readings leave the hold alone
    QCOMPARE(meter.held(0), -3.0);
    clock.advance(1499);
    QCOMPARE(meter.held(0), -3.0);
    clock.advance(1);
    QCOMPARE(meter.held(0), -20.0);  // drops to the present level and holds it again
    QVERIFY(meter.holdRunning(0));
    QCOMPARE(meter.readoutText(), QStringLiteral("\u221220.0"));

    // A new higher peak restarts the hold from its own moment.
    clock.advance(1000);
    // The clock stands at 2500 and the hold on -20, renewed at 1500, would end at 3000. The peak
    // of -10 replaces it and runs to 4000, so -10 is still held at 3999 and gives way to -30 one
    // millisecond later.
    meter.setBars({peak(-10)});
    clock.advance(1000);
    meter.setBars({peak(-30)});
    clock.advance(499);
    QCOMPARE(meter.held(0), -10.0);
    clock.advance(1);
    QCOMPARE(meter.held(0), -30.0);

    // Silence at expiry clears the hold; a lost reading clears it at once.
    meter.setBars({peak(-kInf)});
    clock.advance(1500);
    QVERIFY(std::isinf(meter.held(0)));
    QCOMPARE(meter.readoutText(), QStringLiteral("\u2212\u221E"));
    meter.setBars({peak(-8)});
    // A bar without a peak differs from a silent one: the hold ends without waiting for the clock,
    // and the readout shows a dash instead of minus infinity.
    meter.setBars({KMeterBar{}});
    QVERIFY(std::isinf(meter.held(0)));
    QVERIFY(!meter.holdRunning(0));
    QCOMPARE(meter.readoutText(), QStringLiteral("\u2013"));
  }

  void barCountChangeClearsHolds() {
    FakeTimers clock;
    KMeter meter(QStringLiteral("Master"), 120, true, nullptr, &clock);
    meter.setBars({peak(-3)});
    QCOMPARE(meter.columnWidth(), 14.0);
    // Going from one bar to two narrows each column from 14 to 8, and the total of 18 is two
    // columns plus a gap of 2. Had the old hold survived, the first bar would still show -3, since
    // -40 is lower.
    meter.setBars({peak(-40), peak(-50)});
    QCOMPARE(meter.columnWidth(), 8.0);
    QCOMPARE(meter.columnsWidth(), 18.0);
    QCOMPARE(meter.held(0), -40.0);  // cleared, then the new readings were taken
    QCOMPARE(clock.pending(), size_t(2));
    {
      // Its own hold timer is pending until the block ends, so the count returns to 2 only if
      // destroying the meter cancels it.
      KMeter gone(QStringLiteral("x"), 120, false, nullptr, &clock);
      gone.setBars({peak(-1)});
    }
    QCOMPARE(clock.pending(), size_t(2));  // a removed meter leaves no timer behind
  }

  // The owner hands readings on every frame, the same ones while nothing sounds: only a change
  // of a reading, a hold or the clip lamp is drawn again.
  void redrawsOnlyWhatChanged() {
    // Holds run on the fake clock, so the real waits below cannot expire one and cause a repaint
    // of their own.
    FakeTimers clock;
    QWidget host;
    auto* meter = new KMeter(QStringLiteral("Master"), 120, true, &host, &clock);
    const double silence = -kInf;
    meter->setReadings({peak(silence), peak(silence)}, false, {});
    host.resize(200, 250);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    PaintCounter columns(meter->findChild<QWidget*>(QStringLiteral("KMeter.columns")));
    PaintCounter lamp(meter->findChild<QWidget*>(QStringLiteral("KMeter.clipLamp")));
    // Lets paints already queued arrive before the counters are zeroed or compared; otherwise
    // those left from showing the window would be counted as redraws.
    const auto settle = [] {
      QTest::qWait(30);
      QCoreApplication::processEvents();
    };
    settle();
    columns.count = lamp.count = 0;

    for (int frame = 0; frame < 5; ++frame) meter->setReadings({peak(silence), peak(silence)}, false, {});
    settle();
    QCOMPARE(columns.count, 0);
    QCOMPARE(lamp.count, 0);

    // The steps build on each other, each differing from the one before in a single respect. In
    // the second, the level falls to -30 while the hold stays at -12, so only the bar below the
    // mark moves.
    const struct {
      const char* what;
      std::vector<KMeterBar> bars;
      std::optional<bool> clip;
    } changes[] = {{"a level", {peak(-12), peak(silence)}, false},
                   {"the level under the held peak", {peak(-30), peak(silence)}, false},
                   {"the clip lamp", {peak(-30), peak(silence)}, true},
                   {"a reading lost", {peak(-30), KMeterBar{}}, true}};
    for (const auto& c : changes) {
      columns.count = lamp.count = 0;
      meter->setReadings(c.bars, c.clip, {});
      // Columns and lamp are both expected to repaint whichever of them changed. Paints arrive
      // through the event loop, hence the polling; handing over the same readings again must then
      // leave both counts at 0.
      QTRY_VERIFY2(columns.count > 0 && lamp.count > 0, c.what);
      settle();
      columns.count = lamp.count = 0;
      meter->setReadings(c.bars, c.clip, {});
      settle();
      QVERIFY2(columns.count == 0 && lamp.count == 0, c.what);
    }
    // The hold running out is drawn, with the same readings as before.
    columns.count = 0;
    // The clock has not moved since -12 was taken, so this one step ends that hold and the mark
    // drops to the present -30.
    clock.advance(KMeter::kPeakHoldMs);
    QCOMPARE(meter->held(0), -30.0);
    QTRY_VERIFY(columns.count > 0);
  }

  void clickOnLitLampResetsOnce() {
    FakeTimers clock;
    int resets = 0;
    QWidget host;
    auto* meter = new KMeter(QStringLiteral("Deck A"), 120, false, &host, &clock);
    meter->setReadings({peak(2)}, true, [&] { ++resets; });
    host.resize(200, 250);
    host.show();
    // A widget has keyboard focus only while its window is active, so the focus checks further
    // down depend on this.
    QApplication::setActiveWindow(&host);
    QVERIFY(QTest::qWaitForWindowActive(&host));
    QVERIFY(meter->isResettable());
    QCOMPARE(meter->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(meter->cursor().shape(), Qt::PointingHandCursor);
    QWidget* lamp = meter->findChild<QWidget*>(QStringLiteral("KMeter.clipLamp"));
    QVERIFY(lamp);
    const QPoint onLamp = lamp->mapTo(&host, lamp->rect().center());
    QCOMPARE(host.childAt(onLamp), meter);  // the whole meter takes the click
    // The click is sent to the meter itself at the lamp's position, translated from host
    // coordinates.
    QTest::mouseClick(meter, Qt::LeftButton, {}, meter->mapFrom(&host, onLamp));
    QCOMPARE(resets, 1);

    // Keys: Enter on key-down only; repeats and key-up are consumed without action.
    meter->setFocus();
    QTRY_VERIFY(meter->hasFocus());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(meter, &down);
    // The last argument marks the event as an auto-repeat. Of the three key events only the first
    // press may count, taking resets from 1 to 2.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(meter, &repeat);
    QVERIFY(repeat.isAccepted());
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(meter, &up);
    QVERIFY(up.isAccepted());
    QCOMPARE(resets, 2);

    // Lit but without an action, or dark: not focusable, clicks pass through.
    meter->setReadings({peak(2)}, true, {});
    QVERIFY(!meter->isResettable());
    QCOMPARE(meter->focusPolicy(), Qt::NoFocus);
    QVERIFY(!meter->hasFocus());  // the focused meter gave its focus up
    QCOMPARE(meter->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(host.childAt(onLamp) != meter);
    QVERIFY(meter->semanticHint().isEmpty());
    meter->setReadings({peak(2)}, false, [&] { ++resets; });
    // Here the action is present but the lamp is dark, so even a direct call leaves the count at
    // 2.
    meter->activate();
    QCOMPARE(resets, 2);
  }

  void accessibleNode() {
    FakeTimers clock;
    KMeter meter(QStringLiteral("Master"), 120, false, nullptr, &clock);
    meter.setReadings({KMeterBar{}, KMeterBar{}}, std::nullopt, {});
    // The node is fetched once and asked again after each change, so its texts must follow the
    // meter's current readings.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&meter);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Master level, clip lamp no data"));
    QCOMPARE(node->text(QAccessible::Value), QStringLiteral("no data"));
    QCOMPARE(node->childCount(), 0);
    QCOMPARE(meter.readoutText(), QStringLiteral("\u2013"));

    // The bar's three values appear in the value text in the order given, each rounded to one
    // decimal, so -12.34 reads as 12.3 with a minus sign. The lit lamp together with an action
    // makes the role a button.
    meter.setReadings({KMeterBar{-12.34, -18.0, -6.0}}, true, [] {});
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Master level, clipped"));
    QCOMPARE(node->text(QAccessible::Value),
             QStringLiteral("\u221212.3 dBFS peak, \u221218.0 dBFS RMS, \u22126.0 dBFS before the fader"));
    QCOMPARE(node->role(), QAccessible::Button);
    QCOMPARE(meter.semanticHint(), QStringLiteral("Activate to reset the clip lamp"));
    meter.setReadings({KMeterBar{-12.34, -18.0, -6.0}}, false, [] {});
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Master level"));
  }

  // The numeric value assistive tools read: the loudest peak, held to the scale; the floor without
  // a reading or in silence.
  void accessibleValueIsTheLoudestPeak() {
    FakeTimers clock;
    KMeter meter(QStringLiteral("Master"), 120, false, nullptr, &clock);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&meter);
    // A missing node becomes a null value interface, so the check below fails the test instead of
    // dereferencing null.
    QAccessibleValueInterface* value = node ? node->valueInterface() : nullptr;
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toDouble(), KEngineMeterScale::kFloor);
    QCOMPARE(value->maximumValue().toDouble(), KEngineMeterScale::kCeiling);
    const double silence = -std::numeric_limits<double>::infinity();
    // Only the first value of each bar counts: in the third case -12.5 wins although that bar also
    // holds -6. Peaks of 9 and -90 lie off the scale and are reported as its ceiling and floor.
    const struct {
      std::vector<KMeterBar> bars;
      double expected;
    } cases[] = {{{KMeterBar{}, KMeterBar{}}, KEngineMeterScale::kFloor},
                 {{KMeterBar{silence, silence, silence}}, KEngineMeterScale::kFloor},
                 {{KMeterBar{-12.5, -18.0, -6.0}, KMeterBar{-20.0, -24.0, -9.0}}, -12.5},
                 {{KMeterBar{silence, silence, silence}, KMeterBar{-30.0, -36.0, -30.0}}, -30.0},
                 {{KMeterBar{9.0, 3.0, 9.0}}, KEngineMeterScale::kCeiling},
                 {{KMeterBar{-90.0, -95.0, -90.0}}, KEngineMeterScale::kFloor}};
    for (const auto& c : cases) {
      meter.setReadings(c.bars, std::nullopt, {});
      QCOMPARE(value->currentValue().toDouble(), c.expected);
    }
  }
};

// Adds a factory to the registry before main runs; the test object itself is created only when
// main reaches it.
KIT_TEST(MeterTest)
#include "meter_test.moc"
