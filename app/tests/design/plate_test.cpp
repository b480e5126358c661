// Plate style and layout, the pressable plate's pointer and key handling, and the ready-made keys.

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <map>

#include "design/k_buttons.h"
#include "design/k_skin.h"
#include "design/k_tooltip.h"
#include "kit_test.h"

using namespace kavrel::design;

// Builds real windows of keys, drives them with window-system mouse events and directly sent key
// events, and checks which callbacks ran and what look the plates report. PlateBench supplies the
// shared scene and counts activations by object name, while the free helpers turn short position
// tags into points and events. Tests that use the bench build a fresh one, act on it and then read
// its counts, visual() or the tooltip, so no count carries over. The others check style and layout
// functions against tables, or sizes and accessibility on small hosts of their own. The metatype
// declaration lets KKeyKind be a data column.
Q_DECLARE_METATYPE(KKeyKind)

namespace {

// A window of named plates that count their activations.
struct PlateBench {
  // Every plate sits below this widget, directly or through another one, so destroying it deletes
  // them all.
  QWidget host;
  // Activations by object name. operator[] inserts 0 for a name that has not fired yet, so tests
  // can read any plate without checking for the entry first.
  std::map<QString, int> fires;

  // The design scope goes in before the plates, because add() fixes each plate's size from its
  // size hint and no layout corrects it later. The positions keep the groups apart, so a press
  // aimed at one plate cannot land on a neighbour.
  PlateBench() {
    host.setObjectName(QStringLiteral("bench"));
    KavrelDesign::install(&host, KavrelPalette::obsidian(), 1.0);
    host.resize(640, 400);
    add(new KButton(QStringLiteral("Play"), KButtonEmphasis::secondary, &host), "plain", {40, 40});

    // A plate that holds other plates, for the tests on who gets a press. It is 160 x 100 with its
    // children near opposite corners, which leaves bare area of its own at the bottom right.
    auto* outer = new KPressable(&host);
    outer->setObjectName(QStringLiteral("outer"));
    outer->setGeometry(200, 40, 160, 100);
    count(outer, "outer");
    add(new KButton(QStringLiteral("Cue"), KButtonEmphasis::secondary, outer), "inner", {10, 10});
    auto* innerBlocked = new KButton(QStringLiteral("Eject"), KButtonEmphasis::secondary, outer);
    innerBlocked->setPlateEnabled(false);
    add(innerBlocked, "inner_blocked", {88, 60});

    auto* blocked = new KButton(QStringLiteral("Record"), KButtonEmphasis::secondary, &host);
    blocked->setPlateEnabled(false);
    blocked->setReason(QStringLiteral("No input device"));
    add(blocked, "blocked", {40, 160});

    auto* area = new QScrollArea(&host);
    area->setObjectName(QStringLiteral("area"));
    area->setGeometry(400, 160, 200, 120);
    auto* content = new QWidget();
    // Taller than the 120 px area so that the vertical bar has a range to scroll. The scroll area
    // does not resize its widget by default, so this size holds.
    content->resize(180, 600);
    // At this point content has no parent, so the key is measured outside any scope. The fallback
    // is obsidian at 1.0, the same as the bench installs, so the size still fits after setWidget()
    // takes content over.
    add(new KButton(QStringLiteral("Sync"), KButtonEmphasis::secondary, content), "scrolled", {10, 10});
    area->setWidget(content);

    add(new KButton(QStringLiteral("Other"), KButtonEmphasis::secondary, &host), "other", {40, 280});
    host.show();
    QApplication::setActiveWindow(&host);
    // Focus tests need an active window, since hasFocus() is false without one. A failure only
    // warns here, which lets the pointer tests go on and gives a reason in the log when a focus
    // test then fails.
    if (!QTest::qWaitForWindowActive(&host)) qWarning("bench window is not active");
  }

  // The callback captures this, so the bench has to stay at one address while its plates can fire.
  // The name is copied into the lambda.
  void count(KPressable* plate, const char* name) {
    plate->setOnPressed([this, n = QString::fromLatin1(name)] { ++fires[n]; });
  }

  // The name set here is the key for both plate() and fires. The position is relative to the
  // plate's parent, so inner at {10, 10} stands at (210, 50) in the host.
  void add(KPressable* plate, const char* name, QPoint at) {
    plate->setObjectName(QString::fromLatin1(name));
    count(plate, name);
    plate->move(at);
    plate->resize(plate->sizeHint());
  }

  // The search is recursive, so plates inside outer or the scroll area are found by name too. An
  // unknown name gives null.
  KPressable* plate(const QString& name) { return host.findChild<KPressable*>(name); }
  // Computed on each call, so it has to be asked for again after a scroll or a move.
  QRect rectOf(const QString& name) { return rectIn(plate(name), &host); }
};

// Positions relative to a plate: its centre, or n pixels beyond its right edge at mid height.
QPoint at(const QRect& r, const QString& where) {
  if (where == QLatin1String("c")) return r.center();
  if (where.startsWith(QLatin1String("right+"))) {
    // mid(6) drops the six characters of the prefix, so "right+17" yields 17. QRect::right() is
    // the last column inside the rectangle, and the offset counts from there.
    return QPoint(r.right() + where.mid(6).toInt(), r.center().y());
  }
  // Four pixels in from the corner. For outer this is (155, 95) in its own coordinates, below
  // inner_blocked, which starts at y 60 and is 32 high, so outer itself gets the press.
  if (where == QLatin1String("corner")) return r.bottomRight() - QPoint(4, 4);
  return r.center();
}

// Mouse input through the window system, so that Qt picks the innermost widget and grabs.
void press(QWidget* host, QPoint pos) { QTest::mousePress(host->windowHandle(), Qt::LeftButton, {}, pos); }
// windowHandle() is null until the widget has a native window, so the host must be shown before
// any of these mouse helpers is used.
void moveTo(QWidget* host, QPoint pos) { QTest::mouseMove(host->windowHandle(), pos); }
void release(QWidget* host, QPoint pos) { QTest::mouseRelease(host->windowHandle(), Qt::LeftButton, {}, pos); }
void click(QWidget* host, QPoint pos) { press(host, pos); release(host, pos); }

// Sends straight to the given widget whether or not it has focus, which is what lets a test show
// that an unfocused plate ignores keys. When accepted is given, it receives the event's state
// after delivery.
void sendKey(QWidget* w, QEvent::Type type, int key, bool repeat = false,
             Qt::KeyboardModifiers mods = Qt::NoModifier, bool* accepted = nullptr) {
  QKeyEvent e(type, key, mods, QString(), repeat);
  QCoreApplication::sendEvent(w, &e);
  if (accepted) *accepted = e.isAccepted();
}

}  // namespace

class PlateTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives the inputs of plateStyleFor() and the expected colours. Cells go in by position
  // and QTest checks their type against the column, so an empty colour is written 0u and not 0.
  void plateStyles_data() {
    QTest::addColumn<KKeyKind>("kind");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<quint32>("fill");
    QTest::addColumn<quint32>("edge");  // 0: no edge
    QTest::addColumn<quint32>("label");
    QTest::addColumn<bool>("dashed");
    const KavrelPalette& p = KavrelPalette::obsidian();
    QTest::newRow("key rest") << KKeyKind::key << false << false << false << false << quint32(p.plate) << quint32(p.edge) << quint32(p.inkDim) << false;
    QTest::newRow("key pressed") << KKeyKind::key << true << false << false << false << quint32(p.platePressed) << quint32(p.edge) << quint32(p.ink) << false;
    QTest::newRow("key on") << KKeyKind::key << false << false << true << false << quint32(p.plate) << quint32(p.edge) << quint32(p.ink) << false;
    QTest::newRow("key selected") << KKeyKind::key << false << false << false << true << quint32(p.plate) << quint32(p.ink) << quint32(p.ink) << false;
    QTest::newRow("amber rest") << KKeyKind::amberPrimary << false << false << false << false << quint32(p.accent) << quint32(p.accent) << quint32(p.onAccent) << false;
    QTest::newRow("amber pressed") << KKeyKind::amberPrimary << true << false << false << false << quint32(p.accentPressed) << quint32(p.accentPressed) << quint32(p.onAccent) << false;
    // A fill of 0 means fully transparent, alpha included; opaque black would be 0xFF000000 and
    // fail.
    QTest::newRow("ground rest") << KKeyKind::ground << false << false << false << false << 0u << 0u << quint32(p.inkDim) << false;
    QTest::newRow("quiet pressed") << KKeyKind::quiet << true << false << false << false << quint32(p.plate) << 0u << quint32(p.ink) << false;
    QTest::newRow("ground selected") << KKeyKind::ground << false << false << false << true << 0u << quint32(p.ink) << quint32(p.ink) << false;
    // Every other input is set as well, to show that disabled overrides them: no amber fill, no
    // selected edge, dim label, dashed outline.
    QTest::newRow("disabled amber on selected") << KKeyKind::amberPrimary << true << true << true << true << 0u << quint32(p.edge) << quint32(p.inkDim) << true;
    QTest::newRow("disabled ground") << KKeyKind::ground << false << true << false << false << 0u << quint32(p.edge) << quint32(p.inkDim) << true;
  }

  void plateStyles() {
    QFETCH(KKeyKind, kind);
    QFETCH(bool, pressed);
    QFETCH(bool, disabled);
    QFETCH(bool, on);
    QFETCH(bool, selected);
    QFETCH(quint32, fill);
    QFETCH(quint32, edge);
    QFETCH(quint32, label);
    QFETCH(bool, dashed);
    for (bool hovered : {false, true}) {  // hover and focus never change the style
      // The one flag fills both the hover and the focus slot, so each row runs once with neither
      // and once with both and must give the same style.
      const PressVisual v{pressed, hovered, hovered, disabled};
      const KPlateStyle s = plateStyleFor(KavrelPalette::obsidian(), v, kind, on, selected);
      QCOMPARE(s.fill.rgba(), fill);
      QCOMPARE(s.edge.has_value(), edge != 0);
      // The optional edge is read only when a colour is expected; the line above has already
      // failed the test if its presence differs.
      if (edge) QCOMPARE(s.edge->rgba(), edge);
      QCOMPARE(s.label.rgba(), label);
      QCOMPARE(s.dashed, dashed);
    }
  }

  // Checks the layout functions on plain numbers, without creating a widget.
  void hitBoxAndContentLayout() {
    const HitBoxLayout small = layoutHitBox({40, 20}, 32);
    QCOMPARE(small.box, QSizeF(40, 32));
    // The hit box grows only in the direction that is too small, and the plate is centred in it:
    // (32 - 20) / 2 = 6 down, 0 across since 40 already exceeds 32.
    QCOMPARE(small.plate.topLeft(), QPointF(0, 6));
    QCOMPARE(layoutHitBox({10, 10}, 43.2).box, QSizeF(43.2, 43.2));
    // The third argument caps the box. Width stops at 30 although 43.2 is wanted, while a height
    // of 43.2 stays under the cap of 100.
    QCOMPARE(layoutHitBox({10, 10}, 43.2, {30, 100}).box, QSizeF(30, 43.2));

    // With a leading mark the gap is a third of the free width, held within 4 .. gap.
    struct Row {
      double maxWidth;
      double expectGap;
    };
    // Free width is what remains after the 10 wide mark and the 60 wide label. 200 leaves 130, a
    // third is about 43 and is cut to 8; 88 leaves 18 and gives 6; 73 leaves 3, and a third of 1
    // is raised to 4.
    for (const Row& r : {Row{200, 8}, Row{10 + 60 + 3 * 6, 6}, Row{10 + 60 + 3, 4}}) {
      KeyContentInput in;
      in.maxWidth = r.maxWidth;
      in.leading = QSizeF(10, 10);
      in.labelMaxWidth = 60;
      in.labelMinWidth = 40;
      in.gap = 8;
      in.inset = 12;
      const KeyContentLayout l = layoutKeyContent(in);
      QVERIFY2(qFuzzyCompare(l.gap, r.expectGap), qPrintable(QString::number(l.gap)));
    }
    // A label wider than the box keeps its widest word and overflows the box.
    KeyContentInput tight;
    tight.maxWidth = 30;
    tight.labelMaxWidth = 80;
    tight.labelMinWidth = 50;
    KeyContentLayout l = layoutKeyContent(tight);
    QCOMPARE(l.labelWidth, 50.0);
    // The label is 50 wide and the box only 20, so it sticks out on both sides and its left edge
    // goes negative.
    l.place(20, 10);
    QVERIFY(l.label.left() < 0);

    // With 5 of busy room the 30 high content is centred in 45, leaving 7.5 above and below. With
    // no room asked for, the result is the whole box.
    QCOMPARE(placeBusyClear({100, 45}, {100, 30}, 5), QRectF(0, 7.5, 100, 30));
    QCOMPARE(placeBusyClear({100, 45}, {100, 30}, 0), QRectF(0, 0, 100, 45));
  }

  // The height adds up as 20 of content and 3 of bottom padding, 23, then 5 more once busy room is
  // reserved. The reserve changes the size hint only, so the plate is resized to it before the
  // content's position is checked.
  void keyPlateReservesBusyRoom() {
    KKeyPlate plate;
    auto* content = new QWidget();
    content->setFixedSize(50, 20);
    content->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    plate.setContent(content);
    plate.setPadding(QMarginsF(0, 0, 0, 3));
    QCOMPARE(plate.sizeHint().height(), 23);
    plate.setReserveBusyRoom(true);
    QCOMPARE(plate.busyRoom(), 5.0);
    QCOMPARE(plate.sizeHint().height(), 28);
    plate.resize(plate.sizeHint());
    plate.show();
    QCOMPARE(content->geometry().top(), 2);  // centred in the extra height (25 - 20) / 2
  }

  // Points are tags for at(), measured from the target plate. Slack around a plate is 18 px: a
  // release at 17 still fires, a move to 25 ends the press.
  void pointerPresses_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("path");  // press point, moves..., release point
    QTest::addColumn<QString>("fired");     // plate expected to fire once, or "" for none
    QTest::newRow("release inside fires once") << "plain" << QStringList{"c", "c"} << "plain";
    QTest::newRow("release 17 px outside fires") << "plain" << QStringList{"c", "right+17", "right+17"} << "plain";
    // The pointer comes back to the centre before the release, so this row fails if leaving the
    // slack merely suspends the press.
    QTest::newRow("drift beyond 18 px cancels for good") << "plain" << QStringList{"c", "right+25", "c", "c"} << "";
    QTest::newRow("inner plate wins") << "inner" << QStringList{"c", "c"} << "inner";
    QTest::newRow("outer fires outside the inner") << "outer" << QStringList{"corner", "corner"} << "outer";
    QTest::newRow("blocked plate never fires") << "blocked" << QStringList{"c", "c"} << "";
    // Plate inner_blocked lies inside outer. A press on it must be used up there, or outer would
    // fire for a key that looks dead.
    QTest::newRow("blocked inner plate keeps the press from the outer") << "inner_blocked" << QStringList{"c", "c"} << "";
  }

  // Plays the path through the window and then looks at all counters, not only the target's, so a
  // press that reaches a second plate is caught.
  void pointerPresses() {
    QFETCH(QString, target);
    QFETCH(QStringList, path);
    QFETCH(QString, fired);
    PlateBench bench;
    const QRect r = bench.rectOf(target);
    press(&bench.host, at(r, path.first()));
    // Only the middle points are moves. {"c", "c"} makes none, and a path of four makes two.
    for (int i = 1; i + 1 < path.size(); ++i) moveTo(&bench.host, at(r, path[i]));
    release(&bench.host, at(r, path.last()));
    int total = 0;
    for (const auto& [name, n] : bench.fires) total += n;
    if (fired.isEmpty()) {
      QCOMPARE(total, 0);
    } else {
      QCOMPARE(bench.fires[fired], 1);
      QCOMPARE(total, 1);
    }
  }

  // A click shorter than kMinPressedLookMs keeps the pressed look for the rest of that time, while
  // the callback runs once. The clock starts before the press, so the elapsed time covers the
  // whole look; the 1 ms allowed covers rounding to whole milliseconds.
  void quickClickKeepsPressedLook() {
    PlateBench bench;
    KPressable* plain = bench.plate(QStringLiteral("plain"));
    const QPoint c = bench.rectOf(QStringLiteral("plain")).center();
    QElapsedTimer clock;
    clock.start();
    press(&bench.host, c);
    release(&bench.host, c);
    QVERIFY(plain->visual().pressed);
    QTRY_VERIFY_WITH_TIMEOUT(!plain->visual().pressed, 2000);
    QVERIFY2(clock.elapsed() >= KPressable::kMinPressedLookMs - 1, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bench.fires["plain"], 1);

    // A press held longer than the minimum drops its look at the release.
    press(&bench.host, c);
    QTest::qWait(KPressable::kMinPressedLookMs + 20);
    release(&bench.host, c);
    QVERIFY(!plain->visual().pressed);
  }

  // Scrolling the content under a held pointer must end the press, both its look and its
  // activation.
  void scrollCancelsPointerPress() {
    PlateBench bench;
    auto* area = bench.host.findChild<QScrollArea*>(QStringLiteral("area"));
    KPressable* scrolled = bench.plate(QStringLiteral("scrolled"));
    const QPoint c = bench.rectOf(QStringLiteral("scrolled")).center();
    press(&bench.host, c);
    QVERIFY(scrolled->visual().pressed);
    area->verticalScrollBar()->setValue(5);
    QVERIFY(!scrolled->visual().pressed);  // dropped at once, not after 80 ms
    // The content moved up by 5, so this point is still the middle of the plate. Nothing but the
    // scroll can explain why it does not fire.
    release(&bench.host, c - QPoint(0, 5));
    QCOMPARE(bench.fires["scrolled"], 0);
    // The next press works again.
    const QPoint c2 = bench.rectOf(QStringLiteral("scrolled")).center();
    click(&bench.host, c2);
    QCOMPARE(bench.fires["scrolled"], 1);
  }

  // The counts are running totals, one for each step, so a row shows at which step the plate fires
  // and not only that it did.
  void keys_data() {
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("firesAfterEach");
    QTest::newRow("space fires on key-up") << true << QStringList{"down Space", "up Space"} << QList<int>{0, 1};
    QTest::newRow("repeats are swallowed") << true << QStringList{"down Space", "repeat Space", "repeat Space", "up Space"} << QList<int>{0, 0, 0, 1};
    // Both keys can activate, but only the release of the key that started the press counts.
    QTest::newRow("enter up after space down is ignored") << true << QStringList{"down Space", "up Return", "up Space"} << QList<int>{0, 0, 1};
    QTest::newRow("return") << true << QStringList{"down Return", "up Return"} << QList<int>{0, 1};
    QTest::newRow("keypad enter") << true << QStringList{"down KeypadEnter", "up KeypadEnter"} << QList<int>{0, 1};
    QTest::newRow("key-down without focus is ignored") << false << QStringList{"down Space", "up Space"} << QList<int>{0, 0};
    QTest::newRow("losing focus cancels") << true << QStringList{"down Space", "blur", "up Space"} << QList<int>{0, 0, 0};
    QTest::newRow("a second key while held does nothing") << true << QStringList{"down Space", "down Return", "up Return", "up Space"} << QList<int>{0, 0, 0, 1};
  }

  // Turns each step into events for plain and compares the total after it. At the end the plate
  // must not be left in a press, whichever way the row went.
  void keys() {
    QFETCH(bool, focused);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, firesAfterEach);
    PlateBench bench;
    KPressable* plain = bench.plate(QStringLiteral("plain"));
    // For the unfocused rows another key takes the focus, while the events still go to plain.
    bench.plate(focused ? QStringLiteral("plain") : QStringLiteral("other"))->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(plain->hasFocus() == focused);
    for (int i = 0; i < steps.size(); ++i) {
      const QStringList parts = steps[i].split(' ');
      if (parts[0] == QLatin1String("blur")) {
        bench.plate(QStringLiteral("other"))->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!plain->hasFocus());
      } else {
        const bool keypad = parts[1] == QLatin1String("KeypadEnter");
        const int key = keypad ? Qt::Key_Enter
                               : parts[1] == QLatin1String("Space") ? Qt::Key_Space : Qt::Key_Return;
        const Qt::KeyboardModifiers mods = keypad ? Qt::KeypadModifier : Qt::NoModifier;
        if (parts[0] == QLatin1String("repeat")) {
          // Auto-repeat is sent as a release followed by a press, both flagged as repeats. A plate
          // that missed the flag would fire on this release although the key is still held.
          sendKey(plain, QEvent::KeyRelease, key, true, mods);
          sendKey(plain, QEvent::KeyPress, key, true, mods);
        } else {
          sendKey(plain, parts[0] == QLatin1String("down") ? QEvent::KeyPress : QEvent::KeyRelease,
                  key, false, mods);
        }
      }
      QVERIFY2(bench.fires["plain"] == firesAfterEach[i], qPrintable(steps[i]));
    }
    QVERIFY(!plain->isPressing());
  }

  // Focus and its ring are separate: the ring shows only while the last input came from the
  // keyboard. Both the plate's visual state and the frame widget are checked, since they have to
  // agree.
  void focusRingFollowsLastInputKind() {
    PlateBench bench;
    auto* plain = qobject_cast<KButton*>(bench.plate(QStringLiteral("plain")));
    plain->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(plain->hasFocus());
    sendKey(&bench.host, QEvent::KeyPress, Qt::Key_Shift);  // any key marks keyboard use
    QVERIFY(plain->visual().focused);
    QVERIFY(plain->focusFrame()->isFocused());
    // A pointer press elsewhere (which takes no focus) hides the ring but keeps the focus.
    click(&bench.host, bench.rectOf(QStringLiteral("other")).center());
    QVERIFY(plain->hasFocus());
    QVERIFY(!plain->visual().focused);
    QVERIFY(!plain->focusFrame()->isFocused());
  }

  void keysStyleFromTheScopeTheyArePlacedUnder() {
    // Built before it has a parent, the key must restyle once placed below a daylight scope.
    auto* button = new KButton(QStringLiteral("Load"));
    // Lives on the stack and owns the button once that is placed below middle, so the button made
    // with new needs no delete.
    QWidget root;
    KavrelDesign::install(&root, KavrelPalette::daylight(), 1.35);
    auto* middle = new QWidget(&root);
    button->setParent(middle);
    root.show();
    QCOMPARE(button->body()->plateStyle().fill.rgba(), KavrelPalette::daylight().plate);
    // 32 x 1.35 is 43.2, rounded up to 44.
    QCOMPARE(button->sizeHint().height(), 44);
    // A scope change restyles and resizes at once.
    KavrelDesign::find(button)->set(KavrelPalette::obsidian(), 1.0);
    QCOMPARE(button->body()->plateStyle().fill.rgba(), KavrelPalette::obsidian().plate);
    QCOMPARE(button->sizeHint().height(), 32);
  }

  // A plate has to reject keys it does not use, because Qt passes a rejected key on to the parent
  // widget and an accepted one stops there.
  void keyEventsOnlyConsumedWhenHandled() {
    PlateBench bench;
    KPressable* plain = bench.plate(QStringLiteral("plain"));
    plain->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(plain->hasFocus());
    // Starts as true so that the first check depends on sendKey() really writing the result.
    bool accepted = true;
    sendKey(plain, QEvent::KeyPress, Qt::Key_A, false, Qt::NoModifier, &accepted);
    QVERIFY(!accepted);  // left to the enclosing widgets
    sendKey(plain, QEvent::KeyPress, Qt::Key_Space, false, Qt::NoModifier, &accepted);
    QVERIFY(accepted);
    sendKey(plain, QEvent::KeyRelease, Qt::Key_Return, false, Qt::NoModifier, &accepted);
    QVERIFY(!accepted);  // not the held key
    sendKey(plain, QEvent::KeyRelease, Qt::Key_Space, false, Qt::NoModifier, &accepted);
    QVERIFY(accepted);
  }

  // Goes through the ways a blocked plate shows its reason: hover, click and key press. The
  // tooltip is hidden between hover and click, so the click has to bring it up by itself.
  void blockedPlateExplainsForTwoSeconds() {
    PlateBench bench;
    KPressable* blocked = bench.plate(QStringLiteral("blocked"));
    QVERIFY(blocked->visual().disabled);
    QVERIFY(blocked->reasonTooltip() != nullptr);
    QVERIFY(!blocked->reasonTooltip()->isShowing());
    // Hovering explains as well.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(blocked, &enter);
    QVERIFY(blocked->reasonTooltip()->isShowing());
    blocked->reasonTooltip()->hide();
    QElapsedTimer clock;
    clock.start();
    click(&bench.host, bench.rectOf(QStringLiteral("blocked")).center());
    QVERIFY(blocked->reasonTooltip()->isShowing());
    auto* bubble = bench.host.findChild<QWidget*>(QStringLiteral("KTooltip.bubble"));
    // The bubble must let the mouse through, or it could cover neighbouring keys and take their
    // clicks while it shows.
    QVERIFY(bubble && bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Keyboard attempts explain too, and never fire.
    blocked->setFocus(Qt::TabFocusReason);
    sendKey(blocked, QEvent::KeyPress, Qt::Key_Space);
    sendKey(blocked, QEvent::KeyRelease, Qt::Key_Space);
    blocked->activate();
    QCOMPARE(bench.fires["blocked"], 0);
    // Started just after the event that began the wait, so the measured time can fall slightly
    // short of the full period; the 50 ms below allow for that.
    clock.restart();  // the key press restarted the 2 s
    QTRY_VERIFY_WITH_TIMEOUT(!blocked->reasonTooltip()->isShowing(), 5000);
    QVERIFY2(clock.elapsed() >= KPressable::kReasonShowMs - 50, qPrintable(QString::number(clock.elapsed())));

    // An empty reason shows nothing; an enabled plate has no reason tooltip.
    blocked->setReason(QString());
    QVERIFY(blocked->reasonTooltip() == nullptr);
    QVERIFY(bench.plate(QStringLiteral("plain"))->reasonTooltip() == nullptr);
  }

  // Reads toggle and button through Qt's accessibility interfaces, as assistive software would.
  // The interfaces belong to Qt's cache and are not deleted here.
  void accessibility() {
    QWidget host;
    int changes = 0;
    bool last = false;
    auto* toggle = new KToggle(QStringLiteral("Key lock"), true, [&](bool v) { ++changes; last = v; }, &host);
    auto* button = new KButton(QStringLiteral("Eject"), KButtonEmphasis::secondary, &host);
    button->setPlateEnabled(false);
    button->setReason(QStringLiteral("Deck is playing"));

    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(toggle);
    QVERIFY(t);
    QCOMPARE(t->role(), QAccessible::CheckBox);
    QCOMPARE(t->text(QAccessible::Name), QStringLiteral("Key lock"));
    QCOMPARE(t->text(QAccessible::Value), QStringLiteral("On"));
    QVERIFY(t->state().checkable && t->state().checked);
    QVERIFY(t->actionInterface());
    t->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(changes, 1);
    QCOMPARE(last, false);  // asks for the negation; the toggle waits for its owner
    QVERIFY(toggle->value());
    // Here the test plays the owner and accepts the new value. Name, value and state are then read
    // through the same interface, so they have to be live and not stored at creation.
    toggle->setValue(false);
    QCOMPARE(t->text(QAccessible::Value), QStringLiteral("Off"));
    QVERIFY(!t->state().checked);

    QAccessibleInterface* b = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(b->role(), QAccessible::Button);
    QCOMPARE(b->text(QAccessible::Name), QStringLiteral("Eject"));
    QCOMPARE(b->text(QAccessible::Description), QStringLiteral("Deck is playing"));
    QVERIFY(b->state().disabled);
    // A disabled key offers no action at all, so a client cannot try to press it.
    QVERIFY(b->actionInterface()->actionNames().isEmpty());
  }

  void keySizesAndLabels_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("minWidth");
    QTest::addColumn<int>("minHeight");
    // Both minimums have a floor: 64 x 0.85 and 64 x 1.0 stay below 66, and 32 x 0.85 is 27.2, so
    // 32 holds. Only at 1.35 do the scaled values win.
    QTest::newRow("0.85") << 0.85 << 66 << 32;
    QTest::newRow("1.0") << 1.0 << 66 << 32;
    QTest::newRow("1.35") << 1.35 << 87 << 44;  // 86.4 x 43.2 rounded up to whole pixels
  }

  // Measures keys, rows and toggles at one scale. Heights round up so that a hit area is not cut
  // below its minimum.
  void keySizesAndLabels() {
    QFETCH(double, scale);
    QFETCH(int, minWidth);
    QFETCH(int, minHeight);
    QWidget host;
    KavrelDesign::install(&host, KavrelPalette::obsidian(), scale);
    auto* close = new KButton(QStringLiteral("Ok"), KButtonEmphasis::secondary, &host);
    QVERIFY(close->sizeHint().width() >= minWidth);
    QCOMPARE(close->sizeHint().height(), minHeight);
    QCOMPARE(close->body()->objectName(), QStringLiteral("KButton.body"));
    auto* touch = new KButton(QStringLiteral("Ok"), KButtonEmphasis::secondary, &host);
    touch->setTouchSized(true);
    // 48 is both the base and the floor: 0.85 would give 40.8 and stays at 48, while 1.35 gives
    // 64.8 and rounds up to 65.
    QCOMPARE(touch->sizeHint().height(), int(std::ceil(std::max(48.0, 48 * scale))));
    auto* row = new KListRow(QStringLiteral("Crate"), false, &host);
    QVERIFY(row->sizeHint().width() >= int(std::max(200 * scale, 66.0)));
    QVERIFY(row->sizeHint().height() >= int(std::ceil(std::max(32.0, 32 * scale))));

    auto* centred = new KButton(QStringLiteral("Show technical details"), KButtonEmphasis::secondary, &host);
    auto* hyphen = new KButton(QStringLiteral("Re-scan"), KButtonEmphasis::secondary, &host);
    // Alignment depends on whether the label can break. "Ok" cannot and stays left; a space or a
    // hyphen makes a key's label centred. The toggle below keeps its label left although it
    // contains a space.
    QCOMPARE(close->label()->effectiveAlignment(), Qt::AlignLeft);
    QCOMPARE(centred->label()->effectiveAlignment(), Qt::AlignHCenter);
    QCOMPARE(hyphen->label()->effectiveAlignment(), Qt::AlignHCenter);
    auto* toggle = new KToggle(QStringLiteral("Key lock"), false, {}, &host);
    QCOMPARE(toggle->findChild<KLabel*>()->effectiveAlignment(), Qt::AlignLeft);
    QCOMPARE(toggle->led()->objectName(), QStringLiteral("KToggle.led"));
    // The lamp rounds to the nearest pixel and has no floor: at 1.35 it is 13.5, so 14.
    QCOMPARE(toggle->led()->sizeHint().width(), int(std::lround(10 * scale)));
  }

  void listRowPadding() {
    QWidget host;
    KavrelDesign::install(&host, KavrelPalette::obsidian(), 0.85);
    auto* row = new KListRow(QStringLiteral("Crate"), true, &host);
    row->resize(row->sizeHint());
    // Top 3.4 (4 x 0.85) and bottom 10 (never below 10).
    QCOMPARE(row->body()->objectName(), QStringLiteral("KListRow.body"));
    const QRect label = row->label()->geometry();
    QCOMPARE(label.top(), 3);
    // QRect::bottom() is the last row inside, hence the + 1 to get the first row below the label.
    // One pixel of tolerance covers the rounding of fractional padding.
    QVERIFY(qAbs(row->body()->height() - (label.bottom() + 1) - 10) <= 1);
    // The row was built as selected, which shows as an edge in the ink colour.
    QCOMPARE(row->body()->plateStyle().edge->rgba(), KavrelPalette::obsidian().ink);
  }
};

KIT_TEST(PlateTest)
#include "plate_test.moc"
