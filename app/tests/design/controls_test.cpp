// Faders, crossfader and knobs driven as a user would: keys, drags, wheel, double click and the
// accessibility actions, with an owner that rebuilds the control with every reported value.

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>

#include "design/k_fader.h"
#include "design/k_knob.h"
#include "design/k_pressable.h"
#include "design/k_tooltip.h"
#include "kit_test.h"

using namespace kavrel::design;

namespace {

// Drives real widgets with synthetic input and checks what they report. Input goes from the mouse,
// wheel, key and touch helpers into a control, out through its callbacks to an Owner, and back in
// through setValue(), so the next event acts on the value the owner accepted. An Owner has to
// outlive its control, as the callbacks capture its address, so it is declared first. Drags that
// change the value are bracketed by a start and an end report, while keys and double clicks send
// values alone. kNone marks a row where nothing may be reported.
const double kNone = std::numeric_limits<double>::quiet_NaN();

// The owner of a control: records what the control reports and passes it back in.
struct Owner {
  QList<double> reported;
  int starts = 0;
  int ends = 0;
  // Borrowed, not owned. While it is null, values are recorded but not passed back; clear it
  // before deleting the control.
  KTravelControl* control = nullptr;
  std::function<void(double)> onChanged() {
    return [this](double v) {
      reported << v;
      // Relies on setValue() not reporting in turn, or one key press would show up as several
      // values.
      if (control) control->setValue(v);
    };
  }
  std::function<void()> onStart() {
    return [this] {
      // A failed QCOMPARE returns from this lambda alone: the test is marked as failed but runs
      // on, with starts left as it was.
      QCOMPARE(starts, ends);  // never two starts without an end between them
      ++starts;
    };
  }
  std::function<void()> onEnd() {
    return [this] { ++ends; };
  }
};

// By position: minimum, maximum, default, centre, then step. The 12 dB above the centre fill half
// the travel, so a 0.5 dB step there moves it by 0.5 / 24, about 0.021.
ControlSpec controlTrimSpec() {
  return {QStringLiteral("trim"), -24, 12, 0, 0.0, 0.5, QStringLiteral("dB"), QStringLiteral("Trim"), true};
}

// Fills the two button arguments as Qt does: the button that caused the event, which a move does
// not have, and the buttons still down, which a release no longer has. A move without the left
// button held would be a plain hover. sendEvent() is synchronous, so callers can check the result
// on the next line.
void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::KeyboardModifiers mods = {}) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, mods);
  QApplication::sendEvent(w, &e);
}

// Sends a wheel event to whatever widget lies under `pos` of `top`, as the window would.
QWidget* wheelAt(QWidget* top, QPoint pos, QPoint angle, Qt::KeyboardModifiers mods = {}) {
  // childAt() gives null where no child lies under the point; the top widget then gets the event
  // itself.
  QWidget* target = top->childAt(pos);
  if (!target) target = top;
  const QPointF local = target->mapFrom(top, pos);
  QWheelEvent e(local, target->mapToGlobal(local), QPoint(), angle, Qt::NoButton, mods,
                Qt::NoScrollPhase, false);
  // An ignored wheel event is passed on to the parents, so a control that did not accept it would
  // let a surrounding scroll area move.
  QApplication::sendEvent(target, &e);
  return target;
}

// The cap centre of a vertical fader at its present value.
QPointF capOf(KLinearControl* f) {
  // The travel leaves 11 px free at both ends. A vertical control counts from the bottom: with a
  // height of 182 and 160 px of travel, value 0 sits at y 171 and value 1 at y 11. A horizontal
  // one counts from the left.
  const double along = 11 + f->travelPixels() * f->shownValue();
  return f->axis() == KAxis::vertical ? QPointF(f->width() / 2.0, f->height() - along)
                                      : QPointF(along, f->height() / 2.0);
}

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT
 private slots:
  // Start and reported are travel fractions; the knob rows work theirs out from dB, so
  // trim.toKnob(6) is 0.75. A key that cannot change the value, such as Up at 1.0, must stay
  // silent. Fader arrows move by 0.01 of travel, knob arrows by 0.5 dB.
  void keyTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<double>("reported");  // NaN: nothing reported
    const KnobTaper trim(controlTrimSpec());
    QTest::newRow("fader up") << "fader" << 0.5 << int(Qt::Key_Up) << false << 0.51;
    QTest::newRow("fader shift up") << "fader" << 0.5 << int(Qt::Key_Up) << true << 0.501;
    QTest::newRow("fader shift left") << "fader" << 0.5 << int(Qt::Key_Left) << true << 0.499;
    QTest::newRow("fader top, up") << "fader" << 1.0 << int(Qt::Key_Up) << false << kNone;
    QTest::newRow("fader top, end") << "fader" << 1.0 << int(Qt::Key_End) << false << kNone;
    QTest::newRow("fader home") << "fader" << 1.0 << int(Qt::Key_Home) << true << 0.0;
    QTest::newRow("fader page down") << "fader" << 1.0 << int(Qt::Key_PageDown) << false << 0.9;
    QTest::newRow("knob up one dB step") << "knob" << trim.toKnob(6) << int(Qt::Key_Up) << false << trim.toKnob(6.5);
    QTest::newRow("knob shift up") << "knob" << trim.toKnob(6) << int(Qt::Key_Up) << true << trim.toKnob(6.05);
    QTest::newRow("knob page up") << "knob" << trim.toKnob(6) << int(Qt::Key_PageUp) << false << trim.toKnob(11);
    QTest::newRow("knob page up clamps") << "knob" << trim.toKnob(11.5) << int(Qt::Key_PageUp) << false << 1.0;
    QTest::newRow("knob down stops at centre") << "knob" << trim.toKnob(0.25) << int(Qt::Key_Down) << false << 0.5;
    QTest::newRow("knob down from centre") << "knob" << 0.5 << int(Qt::Key_Down) << false << trim.toKnob(-0.5);
    QTest::newRow("knob end") << "knob" << 0.5 << int(Qt::Key_End) << false << 1.0;
  }

  // Builds both controls from the same start value and sends the key to the one the row names.
  // They share one Owner, so a report from the other control would fail the row too.
  void keyTable() {
    QFETCH(QString, name);
    QFETCH(double, start);
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(double, reported);
    Owner owner;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* fader = new KFader(start, owner.onChanged(), 0.75, 160, {}, std::nullopt,
                             QStringLiteral("Volume"), owner.onStart(), owner.onEnd());
    fader->setObjectName(QStringLiteral("fader"));
    auto* knob = new KKnob(start, owner.onChanged(), 0.5, true, 40);
    knob->setObjectName(QStringLiteral("knob"));
    // Makes the knob's keys step in the spec's dB instead of in travel.
    knob->useTaper(KnobTaper(controlTrimSpec()));
    knob->setDetentWidth(0.01);
    layout->addWidget(fader);
    layout->addWidget(knob);
    host.show();
    QApplication::setActiveWindow(&host);
    // Keyboard focus takes effect in an active window, so the focus check below depends on this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(&host));

    auto* control = byName<KTravelControl>(&host, name);
    QVERIFY(control);
    owner.control = control;
    control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(control->hasFocus());
    QTest::keyClick(control, static_cast<Qt::Key>(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
    if (std::isnan(reported)) {
      QVERIFY(owner.reported.isEmpty());
    } else {
      QCOMPARE(owner.reported.size(), 1);
      // An absolute tolerance also works for the Home row, whose expected value is 0.
      QVERIFY2(std::abs(owner.reported[0] - reported) < 1e-12,
               qPrintable(QString::number(owner.reported[0], 'g', 17)));
    }
    QCOMPARE(owner.starts, 0);  // keys report through onChanged alone

    // Keys outside the table go on to the ancestors.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(control, &other);
    // Qt offers an ignored key to the parents in turn. None of them takes it here, so the flag is
    // still clear afterwards.
    QVERIFY(!other.isAccepted());
  }

  void dragSweepsTheFader() {
    Owner owner;
    KFader fader(0.0, owner.onChanged(), 0.75, 160, {}, std::nullopt, QStringLiteral("Volume"),
                 owner.onStart(), owner.onEnd());
    owner.control = &fader;
    fader.show();
    // 160 px of travel plus 11 px at either end make 182.
    QCOMPARE(fader.size(), QSize(32, 182));
    const QPointF start = capOf(&fader);
    mouse(&fader, QEvent::MouseButtonPress, start);
    mouse(&fader, QEvent::MouseMove, start + QPointF(0, -2));  // inside the slop
    QVERIFY(owner.reported.isEmpty());
    QCOMPARE(owner.starts, 0);
    // Twenty moves of 10 px. The top is reached at 160, so the last four, 170 to 200, must report
    // nothing.
    for (int dy = 10; dy <= 200; dy += 10) mouse(&fader, QEvent::MouseMove, start + QPointF(0, -dy));
    // The distance runs from the press, so the pixels spent inside the slop are not lost.
    QCOMPARE(owner.reported.value(0), 10.0 / 160);  // the cap follows the pointer one to one
    QCOMPARE(fader.value(), 1.0);
    QCOMPARE(owner.reported.count(1.0), 1);  // pushing past the end reports nothing more
    QCOMPARE(owner.starts, 1);
    QCOMPARE(owner.ends, 0);
    QVERIFY(fader.isPressed());
    mouse(&fader, QEvent::MouseButtonRelease, start + QPointF(0, -200));
    QCOMPARE(owner.ends, 1);
    QVERIFY(!fader.isPressed());

    // A drag that never changes the value reports no gesture at all.
    owner.reported.clear();
    // Asked for again because the cap has moved: the value is now 1.0.
    const QPointF top = capOf(&fader);
    mouse(&fader, QEvent::MouseButtonPress, top);
    mouse(&fader, QEvent::MouseMove, top + QPointF(0, -30));
    mouse(&fader, QEvent::MouseButtonRelease, top + QPointF(0, -30));
    // A start is held back until the value first changes. Here the fader is already at 1.0, so the
    // counts below are still those of the first drag.
    QVERIFY(owner.reported.isEmpty());
    QCOMPARE(owner.starts, 1);
    QCOMPARE(owner.ends, 1);
  }

  void shiftMidDragReanchors() {
    Owner owner;
    KFader fader(0.2, owner.onChanged(), 0.75, 160, {}, std::nullopt, QStringLiteral("Volume"),
                 owner.onStart(), owner.onEnd());
    owner.control = &fader;
    fader.show();
    QApplication::setActiveWindow(&fader);
    const QPointF start = capOf(&fader);
    mouse(&fader, QEvent::MouseButtonPress, start);
    mouse(&fader, QEvent::MouseMove, start + QPointF(0, -40));
    // 40 / 160 = 0.25 on top of the starting 0.2.
    QCOMPARE(fader.value(), 0.45);
    QVERIFY(fader.hasFocus());  // a drag takes keyboard focus

    const double before = fader.value();
    QTest::keyPress(&fader, Qt::Key_Shift, Qt::ShiftModifier);
    // Same position as the move before, so a change could come from nothing but the switch to fine
    // mode. This move sets the anchor for the fine part.
    mouse(&fader, QEvent::MouseMove, start + QPointF(0, -40), Qt::ShiftModifier);
    QCOMPARE(fader.value(), before);  // no jump on the mode change
    mouse(&fader, QEvent::MouseMove, start + QPointF(0, -56), Qt::ShiftModifier);
    QVERIFY(std::abs(fader.value() - (before + 0.01)) < 1e-12);  // 16 px fine = 0.01
    QTest::keyRelease(&fader, Qt::Key_Shift, Qt::NoModifier);
    const double fine = fader.value();
    mouse(&fader, QEvent::MouseMove, start + QPointF(0, -56));
    QCOMPARE(fader.value(), fine);  // releasing Shift re-anchors too
    // Full rate again: 16 / 160 = 0.1.
    mouse(&fader, QEvent::MouseMove, start + QPointF(0, -72));
    QVERIFY(std::abs(fader.value() - (fine + 0.1)) < 1e-12);
    mouse(&fader, QEvent::MouseButtonRelease, start + QPointF(0, -72));
    // Changing the rate does not split the gesture: two re-anchors, yet one start and one end.
    QCOMPARE(owner.starts, 1);
    QCOMPARE(owner.ends, 1);
  }

  // The whole travel of a knob takes 200 px, against the 160 set for the faders here, so 20 px are
  // 0.1, or 0.01 with Shift.
  void knobDrag() {
    Owner owner;
    KKnob knob(0.0, owner.onChanged(), 0.5, false, 40);
    knob.setOnGestureStart(owner.onStart());
    knob.setOnGestureEnd(owner.onEnd());
    owner.control = &knob;
    knob.show();
    const QPointF o(knob.width() / 2.0, knob.height() / 2.0);
    mouse(&knob, QEvent::MouseButtonPress, o);
    for (int dy = 20; dy <= 200; dy += 20) mouse(&knob, QEvent::MouseMove, o + QPointF(3, -dy));
    QCOMPARE(knob.value(), 1.0);  // 200 px up sweeps the travel whatever the diameter
    mouse(&knob, QEvent::MouseButtonRelease, o + QPointF(0, -200));

    // Set from outside between two drags; the next press has to take this as its base.
    knob.setValue(0.3);
    mouse(&knob, QEvent::MouseButtonPress, o, Qt::ShiftModifier);
    mouse(&knob, QEvent::MouseMove, o + QPointF(0, -20), Qt::ShiftModifier);
    QVERIFY(std::abs(knob.value() - 0.31) < 1e-12);
    mouse(&knob, QEvent::MouseButtonRelease, o + QPointF(0, -20), Qt::ShiftModifier);
    QCOMPARE(owner.starts, 2);
    QCOMPARE(owner.ends, 2);

    // Drag detent at the knob's own width.
    knob.setCentreDetent(true);
    knob.setDetentWidth(0.01);
    knob.setValue(0.51);
    mouse(&knob, QEvent::MouseButtonPress, o);
    mouse(&knob, QEvent::MouseMove, o + QPointF(0, 2));  // within the slop
    // 0.51 - 4 / 200 = 0.49. The 2 px inside the slop are part of that distance.
    mouse(&knob, QEvent::MouseMove, o + QPointF(0, 4));  // computed 0.49: across the centre
    QCOMPARE(knob.value(), 0.5);
    mouse(&knob, QEvent::MouseButtonRelease, o + QPointF(0, 4));
  }

  void wheelGoesToTheControlUnderThePointer() {
    Owner faderOwner;
    Owner knobOwner;
    QScrollArea area;
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    auto* fader = new KFader(0.5, faderOwner.onChanged(), 0.75, 160, {}, std::nullopt,
                             QStringLiteral("Volume"), {}, {});
    fader->setObjectName(QStringLiteral("fader"));
    auto* knob = new KKnob(0.5, knobOwner.onChanged(), 0.5, false, 40);
    knob->setObjectName(QStringLiteral("knob"));
    faderOwner.control = fader;
    knobOwner.control = knob;
    layout->addWidget(fader);
    layout->addWidget(knob);
    // Makes the content taller than the 400 px area, which gives the bar a range.
    layout->addSpacing(1200);
    area.setWidget(content);
    area.resize(300, 400);
    area.show();
    QScrollBar* bar = area.verticalScrollBar();
    // Without a range, the later checks that the bar stays at 0 would pass whatever the controls
    // did.
    QVERIFY(bar->maximum() > 0);

    auto* f = byName<KFader>(&area, QStringLiteral("fader"));
    const QPoint overFader = f->mapTo(&area, capOf(f).toPoint());
    // An angle of 120 is one wheel notch and moves the control by 0.01, or by 0.001 with Shift.
    // The returned target shows that the event went to the fader itself, not to a child of it or
    // to the viewport.
    QCOMPARE(wheelAt(&area, overFader, QPoint(0, -120)), f);  // scrolling down lowers it
    QCOMPARE(faderOwner.reported, QList<double>{0.49});
    QCOMPARE(bar->value(), 0);
    QVERIFY(knobOwner.reported.isEmpty());
    wheelAt(&area, overFader, QPoint(0, 120), Qt::ShiftModifier);
    QCOMPARE(faderOwner.reported.size(), 2);
    QVERIFY(std::abs(faderOwner.reported[1] - 0.491) < 1e-12);
    QCOMPARE(bar->value(), 0);

    auto* k = byName<KKnob>(&area, QStringLiteral("knob"));
    wheelAt(&area, k->mapTo(&area, k->rect().center()), QPoint(0, 120));
    // This knob has no taper, so a notch is 0.01 of travel rather than a step in dB.
    QCOMPARE(knobOwner.reported, QList<double>{0.51});
    QCOMPARE(faderOwner.reported.size(), 2);
    QCOMPARE(bar->value(), 0);

    // Over empty space the area scrolls, so the checks above could see it.
    wheelAt(&area, QPoint(150, 380), QPoint(0, -120));
    QVERIFY(bar->value() > 0);
  }

  void doubleClickResets() {
    Owner owner;
    KFader fader(0.3, owner.onChanged(), 0.75, 160, {}, std::nullopt, QStringLiteral("Volume"),
                 owner.onStart(), owner.onEnd());
    owner.control = &fader;
    fader.show();
    // A double click also contains ordinary presses and releases, yet a single value is all that
    // may arrive.
    QTest::mouseDClick(&fader, Qt::LeftButton, {}, capOf(&fader).toPoint());
    QCOMPARE(owner.reported, QList<double>{0.75});

    Owner xOwner;
    KCrossfader xf(0.7, xOwner.onChanged(), 160, QStringLiteral("A"), QStringLiteral("B"),
                   Qt::red, Qt::blue, QStringLiteral("Crossfader"), xOwner.onStart(), xOwner.onEnd());
    // The crossfader wraps a linear control; input and values go through that inner one.
    xOwner.control = xf.control();
    xf.show();
    QTest::mouseDClick(xf.control(), Qt::LeftButton, {}, capOf(xf.control()).toPoint());
    QCOMPARE(xOwner.reported, QList<double>{0.5});
    QTest::mouseDClick(xf.control(), Qt::LeftButton, {}, capOf(xf.control()).toPoint());
    QCOMPARE(xOwner.reported, QList<double>{0.5});  // staying at the centre sends nothing
    QCOMPARE(owner.starts + owner.ends + xOwner.starts + xOwner.ends, 0);
  }

  void crossfaderDetentAndWheel() {
    Owner owner;
    KCrossfader xf(0.55, owner.onChanged(), 160, QStringLiteral("A"), QStringLiteral("B"),
                   Qt::red, Qt::blue, QStringLiteral("Crossfader"), owner.onStart(), owner.onEnd());
    KLinearControl* c = xf.control();
    owner.control = c;
    xf.show();
    QCOMPARE(c->size(), QSize(182, 40));
    const QPointF start = capOf(c);
    mouse(c, QEvent::MouseButtonPress, start);
    // 0.55 - 16 / 160 = 0.45 has crossed the centre, so it is held at 0.5.
    mouse(c, QEvent::MouseMove, start + QPointF(-16, 0));  // computed 0.45
    QCOMPARE(c->value(), 0.5);
    // The distance still counts from the press, not from the held centre: 0.55 - 17.6 / 160 =
    // 0.44. The previous value is now 0.5, so this is no crossing and goes through.
    mouse(c, QEvent::MouseMove, start + QPointF(-17.6, 0));  // computed 0.44
    QVERIFY(std::abs(c->value() - 0.44) < 1e-12);
    mouse(c, QEvent::MouseButtonRelease, start + QPointF(-17.6, 0));
    QCOMPARE(owner.starts, 1);
    QCOMPARE(owner.ends, 1);

    // Scrolling right moves it towards A; Qt gives a negative horizontal angle for that.
    c->setValue(0.6);
    QWheelEvent right(capOf(c), c->mapToGlobal(capOf(c)), QPoint(), QPoint(-120, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &right);
    // One notch to the right lowers the value by 0.01; A is at the 0 end.
    QVERIFY(std::abs(c->value() - 0.59) < 1e-12);
  }

  void accessibility() {
    Owner owner;
    KFader fader(0.5, owner.onChanged(), 0.75, 160, {}, std::nullopt, QStringLiteral("Volume A"), {}, {});
    owner.control = &fader;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&fader);
    QVERIFY(node);
    QCOMPARE(node->role(), QAccessible::Slider);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Volume A"));
    QCOMPARE(node->text(QAccessible::Value), QStringLiteral("50 %"));
    QCOMPARE(node->childCount(), 0);
    // Asking for the next value must not change the present one: the decrease below still starts
    // from 0.5 and gives 0.49.
    QCOMPARE(fader.increasedValue(), QStringLiteral("51 %"));
    // The action goes through the owner as well: it is told 0.49 and passes it back, after which
    // the node reads 49 %.
    node->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(owner.reported, QList<double>{0.49});
    QCOMPARE(node->text(QAccessible::Value), QStringLiteral("49 %"));

    // A knob's value text comes from its owner.
    const KnobTaper trim(controlTrimSpec());
    KKnob knob(trim.toKnob(6), {}, 0.5, true, 40);
    knob.useTaper(trim);
    // The formatter gets travel, not dB, and keeps its own copy of the taper. increasedValue()
    // runs the stepped value through it too, so 6 dB and one step of 0.5 read 6.5 dB.
    knob.setValueText([trim](double t) { return QString::number(trim.fromKnob(t)) + QStringLiteral(" dB"); });
    QCOMPARE(knob.semanticValue(), QStringLiteral("6 dB"));
    QCOMPARE(knob.increasedValue(), QStringLiteral("6.5 dB"));
  }

  void twoTouchesMoveAtTheFineRate() {
    Owner owner;
    KFader fader(0.2, owner.onChanged(), 0.75, 160, {}, std::nullopt, QStringLiteral("Volume"),
                 owner.onStart(), owner.onEnd());
    owner.control = &fader;
    fader.show();
    // Touch events reach a widget through its window, so that has to be up first.
    QVERIFY(QTest::qWaitForWindowExposed(&fader));
    const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
    QPointingDevice* screen = device.get();
    const QPoint a = capOf(&fader).toPoint() + QPoint(-4, 0);
    const QPoint b = a + QPoint(8, 0);
    // The sequence sends its points when the temporary dies at the end of the statement, so both
    // fingers arrive in one event.
    QTest::touchEvent(&fader, screen).press(0, a).press(1, b);
    QVERIFY(fader.isPressed());
    // Past the slop the second finger re-anchors the drag without a jump, then moves finely.
    QTest::touchEvent(&fader, screen).move(0, a + QPoint(0, -10)).move(1, b + QPoint(0, -10));
    QVERIFY(owner.reported.isEmpty());
    QTest::touchEvent(&fader, screen).move(0, a + QPoint(0, -26)).move(1, b + QPoint(0, -26));
    // The 16 px since the new anchor count at a tenth: 16 / 160 / 10 = 0.01.
    QVERIFY(std::abs(fader.value() - 0.21) < 1e-12);
    QTest::touchEvent(&fader, screen).release(0, a + QPoint(0, -26)).release(1, b + QPoint(0, -26));
    QVERIFY(!fader.isPressed());
    // Two fingers make one gesture, with one start and one end.
    QCOMPARE(owner.starts, 1);
    QCOMPARE(owner.ends, 1);
  }

  void focusHighlightFollowsTheInputKind() {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* fader = new KFader(0.5, {}, 0.75, 160, {}, std::nullopt, QStringLiteral("Volume"), {}, {});
    auto* knob = new KKnob(0.5, {}, 0.5, true, 40);
    layout->addWidget(fader);
    layout->addWidget(knob);
    host.show();
    QApplication::setActiveWindow(&host);
    QVERIFY(QTest::qWaitForWindowActive(&host));
    // The mode belongs to a shared instance and may have been left either way by earlier input, so
    // it is set before the focus checks.
    FocusHighlight::instance()->setMode(FocusHighlight::Mode::keyboard);
    fader->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(fader->hasFocus());
    QVERIFY(fader->focusFrame()->isFocused());
    // No focus call comes in between: the ring has to follow the mode change by itself.
    FocusHighlight::instance()->setMode(FocusHighlight::Mode::pointer);
    QVERIFY(!fader->focusFrame()->isFocused());  // no ring while the pointer drives the UI

    FocusHighlight::instance()->setMode(FocusHighlight::Mode::keyboard);
    knob->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(knob->hasFocus());
    QVERIFY(!fader->focusFrame()->isFocused());
    QVERIFY(knob->painter().focusColour.has_value());  // the knob draws its own ring
    // Losing focus has to empty focusColour, because an empty colour is what stands for no ring.
    knob->clearFocus();
    QVERIFY(!knob->painter().focusColour.has_value());
  }

  void disposingEndsTheGesture() {
    Owner owner;
    // Created with new so that it can be deleted in the middle of a drag.
    auto* fader = new KFader(0.2, owner.onChanged(), 0.75, 160, {}, std::nullopt,
                             QStringLiteral("Volume"), owner.onStart(), owner.onEnd());
    owner.control = fader;
    fader->show();
    const QPointF start = capOf(fader);
    mouse(fader, QEvent::MouseButtonPress, start);
    // 20 / 160 = 0.125 changes the value, which opens the gesture that the deletion has to close.
    mouse(fader, QEvent::MouseMove, start + QPointF(0, -20));
    QCOMPARE(owner.starts, 1);
    // Cleared first, so the Owner is not left with a dangling pointer.
    owner.control = nullptr;
    delete fader;
    // Never from inside the destructor (the owner is usually being destroyed around it): once,
    // from the event loop.
    QCOMPARE(owner.ends, 0);
    QCoreApplication::processEvents();
    QCOMPARE(owner.ends, 1);
    QCoreApplication::processEvents();
    QCOMPARE(owner.ends, 1);
  }

  // While a KFrameScope is open, the end report is queued until the outermost scope closes, and
  // work queued later follows it. With no scope open, the report arrives within the release
  // itself.
  void gestureEndWaitsForTheFrame() {
    Owner owner;
    KKnob knob(0.5, owner.onChanged(), 0.5, false, 48);
    owner.control = &knob;
    knob.setOnGestureStart(owner.onStart());
    knob.setOnGestureEnd(owner.onEnd());
    knob.show();
    const QPointF c(knob.width() / 2.0, knob.height() / 2.0);
    mouse(&knob, QEvent::MouseButtonPress, c);
    mouse(&knob, QEvent::MouseMove, c + QPointF(0, -30));
    QCOMPARE(owner.starts, 1);
    // Declared outside the scopes because the queued lambda writes to it by reference when the
    // frame closes.
    QStringList order;
    {
      const KFrameScope frame;
      {
        // Closing this inner scope must not run the queue; that is left to the outer one.
        const KFrameScope nested;
        mouse(&knob, QEvent::MouseButtonRelease, c + QPointF(0, -30));
        QCOMPARE(owner.ends, 0);
      }
      QCOMPARE(owner.ends, 0);  // still inside the outer frame
      // Queued after the release, so it must see ends at 1; a 0 would mean that it ran ahead of
      // the report.
      KFrameScope::afterFrame([&] { order << QString::number(owner.ends); });
    }
    QCOMPARE(owner.ends, 1);
    QCOMPARE(order, QStringList{"1"});  // queued work runs in order, after the end report
    QVERIFY(!knob.inGesture());
    // Outside a frame the report is at once.
    mouse(&knob, QEvent::MouseButtonPress, c);
    // 30 px down is a change of 0.15, enough to open a second gesture.
    mouse(&knob, QEvent::MouseMove, c + QPointF(0, 30));
    mouse(&knob, QEvent::MouseButtonRelease, c + QPointF(0, 30));
    QCOMPARE(owner.starts, 2);
    QCOMPARE(owner.ends, 2);
  }
};

KIT_TEST(ControlsTest)
#include "controls_test.moc"
