// The AI studio layout over a controller without an engine: its arrangement rules, the timeline
// gestures, the keys by identifier, the text fields that keep what was typed, and that the
// wheel repaints for a key change of deck A and for nothing else.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QtTest>

#include "design/menu_text.h"
#include "design/k_pressable.h"
#include "studio_rig.h"
#include "test_registry.h"
#include "widgets/layouts/ai_studio_layout.h"
#include "widgets/layouts/studio_mashup_canvas.h"

using namespace kavrel::app;
using kavrel::app::test::StudioRig;
using kavrel::design::KPressable;
using kavrel::widgets::AiStudioLayout;

namespace ai_studio_test {

// Shows the layout in a real window and reaches its parts by object name. The layout works on the
// rig's controller, so the rig must outlive the host; the tests declare it first for that reason.
// The window owns the layout as its child, which is why a plain pointer is enough.
struct Host {
  explicit Host(StudioRig& rig, QSize size = QSize(1440, 900)) {
    layout = new AiStudioLayout(*rig.controller, &window);
    // No Qt layout manager links the two widgets, so the window's size does not carry over and
    // both must be resized, here and in resize().
    window.resize(size);
    layout->resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QApplication::processEvents();
  }
  QWidget* find(const QString& name) {
    // Widgets given to deleteLater stay findable until their deferred delete is delivered, and
    // processEvents alone may not deliver it. Sending those events first keeps a replaced key from
    // being found in place of the new one. It also means that a pointer from an earlier find may
    // be dead after the next call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return layout->findChild<QWidget*>(name);
  }
  QString text(const QString& name) {
    QWidget* w = find(name);
    // A missing widget gives a text that no key shows, so the comparison fails with a readable
    // value instead of a crash.
    if (w == nullptr) return QStringLiteral("<missing>");
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return w->property("text").toString();
  }
  // Activates the key directly instead of sending mouse events, so its position and size play no
  // part. Events are then processed so that the layout has caught up before the next check.
  void press(const QString& name) {
    auto* k = qobject_cast<KPressable*>(find(name));
    QVERIFY2(k != nullptr, qPrintable(name));
    k->activate();
    QApplication::processEvents();
  }
  void resize(QSize size) {
    window.resize(size);
    layout->resize(size);
    QApplication::processEvents();
  }
  QWidget window;
  AiStudioLayout* layout = nullptr;
};

// The buttons argument is the state after the event, so a release passes NoButton. sendEvent
// delivers at once, and the widget has handled the event when this returns.
void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Goes from start to end in a single move, so the end point alone decides the value that a drag
// leaves behind.
void drag(QWidget* w, QPointF from, QPointF to) {
  mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void tap(QWidget* w, QPointF at) {
  mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The tracks are alike except for their ids, q0 upwards, so a swap can be recognised by id alone.
std::vector<KavrelTrack> queueOf(int n) {
  std::vector<KavrelTrack> out;
  for (int i = 0; i < n; ++i) out.push_back(StudioRig::track(QStringLiteral("q%1").arg(i), 124, QStringLiteral("8A")));
  return out;
}

QStringList queueIds(KavrelController& c) {
  QStringList ids;
  for (const KavrelPlannedSlot& s : c.plannedSetQueue()) ids << s.track.id;
  return ids;
}

class AiStudioLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void arrangementRules() {
    // Compact below 760 wide or below 420 high, and one of the two is enough. Exactly 760 by 420
    // is already the wide arrangement.
    QVERIFY(AiStudioLayout::isCompactFor(QSizeF(759, 900)));
    QVERIFY(AiStudioLayout::isCompactFor(QSizeF(1200, 419)));
    QVERIFY(!AiStudioLayout::isCompactFor(QSizeF(760, 420)));
    // The body fills from a height of 175 on, and only when the first argument is true: with false
    // even 400 is not enough.
    QVERIFY(!AiStudioLayout::editorBodyFills(true, 174));
    QVERIFY(AiStudioLayout::editorBodyFills(true, 175));
    QVERIFY(!AiStudioLayout::editorBodyFills(false, 400));
    // The rows fit the content width less 40, held between 160 and 260: 150 gives 110 and is
    // raised to 160, 250 gives 210, and 819 is cut to 260. From 820 on there is no fixed width.
    const std::vector<std::pair<double, std::optional<double>>> prompt{
        {150, 160}, {250, 210}, {300, 260}, {819, 260}, {820, std::nullopt}};
    for (const auto& [content, width] : prompt) QCOMPARE(AiStudioLayout::promptFieldWidth(content), width);
    QCOMPARE(AiStudioLayout::flowPercent(0.945), 95);
    QCOMPARE(AiStudioLayout::flowPercent(0.5), 50);
    QCOMPARE(AiStudioLayout::flowPercent(0.94), 94);
  }

  void gestureRules() {
    const QSizeF size(700, 200);
    using Drag = std::optional<std::pair<int, double>>;
    // Half of the width with seven points lands on the middle one, index 3.
    QCOMPARE(AiStudioLayout::dragTarget({350, 40}, size, 7)->first, 3);
    QCOMPARE(AiStudioLayout::dragTarget({0, 0}, size, 7), Drag(std::make_pair(0, 0.95)));
    // An x of 900 lies outside the 700 wide area and is held to the last index, 6. The value is
    // written as 1 - 0.95 because the pair is compared exactly, and in doubles that difference is
    // not quite equal to 0.05.
    QCOMPARE(AiStudioLayout::dragTarget({900, 90}, size, 7), Drag(std::make_pair(6, 1 - 0.95)));
    // Without points, or with an area of no width, there is no target, and the position is not
    // divided by zero.
    QCOMPARE(AiStudioLayout::dragTarget({10, 10}, size, 0), Drag());
    QCOMPARE(AiStudioLayout::dragTarget({10, 10}, QSizeF(0, 200), 7), Drag());

    using Swap = std::optional<std::pair<int, int>>;
    struct Row {
      double x, y;
      int count;
      Swap swap;
    };
    // At most five columns are used, however many slots there are. With seven slots each column is
    // 140 wide, so x = 600 falls in column 4, whose partner is (4 + 1) mod 5 = 0, and x = 300
    // falls in column 2 with partner 3. With two slots the columns are 350 wide. The last four
    // rows probe the height band: with h = 200, y = 72 and y = 150 count, while 70 and 152 do not.
    const Row rows[] = {
        {100, 100, 1, Swap()},                       // one slot: nothing
        {100, 100, 2, Swap(std::make_pair(0, 1))},   // either half swaps 0 and 1
        {600, 100, 2, Swap(std::make_pair(1, 0))},
        {600, 100, 7, Swap(std::make_pair(4, 0))},   // five columns: the last wraps to the first
        {300, 72, 7, Swap(std::make_pair(2, 3))},    // 0.36 h
        {300, 150, 7, Swap(std::make_pair(2, 3))},   // 0.75 h
        {300, 70, 7, Swap()},                        // 0.35 h
        {300, 152, 7, Swap()},                       // 0.76 h
    };
    for (const Row& r : rows) QCOMPARE(AiStudioLayout::tapSwap({r.x, r.y}, size, r.count), r.swap);
  }

  void arrangesByBoxAndSizesTheEditorBody() {
    StudioRig rig;
    Host host(rig);
    QVERIFY(!host.layout->isCompactArrangement());
    QVERIFY(host.layout->editorBody()->height() > AiStudioLayout::kEditorBodyHeight);
    QVERIFY(host.layout->promptField()->width() > 260);
    QVERIFY(host.find(QStringLiteral("repaint:library")) != nullptr);
    // One pixel under the width limit. The editor body drops to its fixed height, where it was
    // taller before, and the prompt field is held to 260.
    host.resize(QSize(759, 900));
    QVERIFY(host.layout->isCompactArrangement());
    QCOMPARE(host.layout->editorBody()->height(), AiStudioLayout::kEditorBodyHeight);
    QVERIFY(host.layout->promptField()->width() <= 260);
    host.resize(QSize(1200, 419));
    QVERIFY(host.layout->isCompactArrangement());
    // Back to exactly the limits, which shows that the change to compact can be undone and that
    // the library part is present again.
    host.resize(QSize(760, 420));
    QVERIFY(!host.layout->isCompactArrangement());
    QVERIFY(host.find(QStringLiteral("repaint:library")) != nullptr);
  }

  void fieldsAreSeededOnceAndKeepTyping() {
    StudioRig rig;
    Host host(rig);
    QCOMPARE(host.layout->promptField()->text(), QStringLiteral("Build a 90-minute sunset Afro-house to peak melodic techno set"));
    QCOMPARE(host.layout->whisperField()->text(), QStringLiteral("Build energy gradually toward 128 BPM"));
    QVERIFY(host.layout->promptField()->placeholderText().startsWith(QStringLiteral("Ask AI Architect: \"Build a 90m")));
    // The spaces around the text are there on purpose: the controller must receive the trimmed
    // prompt while the field keeps what was typed, spaces included.
    host.layout->promptField()->setText(QStringLiteral("  Deep house warm-up  "));
    host.press(QStringLiteral("ai_prompt_build_btn"));
    QCOMPARE(rig.controller->state().aiPrompt, QStringLiteral("Deep house warm-up"));
    // The controller's new text does not overwrite the field, and submitting does not clear it.
    QCOMPARE(host.layout->promptField()->text(), QStringLiteral("  Deep house warm-up  "));
    // Text made only of spaces is not submitted, so the controller still holds the earlier prompt.
    host.layout->promptField()->setText(QStringLiteral("   "));
    host.press(QStringLiteral("ai_prompt_build_btn"));
    QCOMPARE(rig.controller->state().aiPrompt, QStringLiteral("Deep house warm-up"));
  }

  void keysReadAndActOnTheController() {
    StudioRig rig;
    Host host(rig);
    QCOMPARE(host.text(QStringLiteral("timeline_harmonize_btn")), QStringLiteral("Harmonize 94%"));
    QCOMPARE(host.text(QStringLiteral("ai_studio_flow_readout")), QStringLiteral("Camelot Harmonizer · 94% Harmonic Flow"));
    QCOMPARE(host.text(QStringLiteral("timeline_export_menu")), QStringLiteral("10× Export ▾"));
    QCOMPARE(qobject_cast<KPressable*>(host.find(QStringLiteral("studio_export_modal_btn")))->semanticLabel(),
             QStringLiteral("Open Export Studio"));
    QVERIFY(host.find(QStringLiteral("mixed_in_key_badge")) == nullptr);

    // The studio starts with 4 lanes, so six presses reach the limit of 10. The press after that
    // must change neither the state nor the badge.
    for (int i = 4; i < 10; ++i) host.press(QStringLiteral("timeline_add_sample_lane_btn"));
    QCOMPARE(host.text(QStringLiteral("timeline_add_sample_lane_btn")), QStringLiteral("+ Lane (10/10)"));
    host.press(QStringLiteral("timeline_add_sample_lane_btn"));
    QCOMPARE(rig.controller->state().timelineSampleLanes, 10);
    QCOMPARE(host.text(QStringLiteral("timeline_lane_badge")), QStringLiteral("10/10 Sample Lanes"));

    host.press(QStringLiteral("ai_studio_automation_chip_5"));
    QCOMPARE(rig.controller->state().activeAutomationParam, KavrelAutomationParam::tempo);
    // Reads the label held by the timeline's painter, which shows that the choice went beyond the
    // controller to what is drawn.
    QCOMPARE(host.layout->timeline()->painter().parameterLabel, QStringLiteral("Tempo"));
    host.press(QStringLiteral("ai_studio_transition_chip_3"));
    QCOMPARE(rig.controller->state().transitionStyle, KavrelTransitionStyle::longBlend);
    QVERIFY(qobject_cast<KPressable*>(host.find(QStringLiteral("ai_studio_transition_chip_3")))->selectedState().value_or(false));
    host.press(QStringLiteral("ai_studio_venue_chip_1"));
    QCOMPARE(rig.controller->state().crowdMemoryVenue, QStringLiteral("Rooftop Sunset"));

    // The voice-pack chip of the last drop is lit.
    const std::vector<KavrelFxPackItem> packs = rig.controller->mcVoicePacks();
    QVERIFY(!packs.empty());
    host.press(QStringLiteral("ai_studio_voice_chip_") + packs.front().id);
    // The chip is looked up again after the press, because find may deliver deletes and a pointer
    // from before could be gone.
    QVERIFY(qobject_cast<KPressable*>(host.find(QStringLiteral("ai_studio_voice_chip_") + packs.front().id))
                ->selectedState()
                .value_or(false));
    QVERIFY(!rig.controller->fxKitAssets().empty());
    host.press(QStringLiteral("ai_studio_fx_chip_1"));
    QCOMPARE(rig.controller->state().lastTriggeredPad, 1);

    // The export menu: five items, each carrying the value the controller is given.
    QMenu* menu = host.layout->exportMenu();
    QCOMPARE(menu->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(kavrel::design::shownMenuText(menu->actions()[i]), QString::fromUtf8(AiStudioLayout::exportItems()[static_cast<std::size_t>(i)].text));
      // The visible text and the value handed to the controller are separate, so both are checked
      // against the same table entry.
      QCOMPARE(menu->actions()[i]->data().toString(),
               QString::fromUtf8(AiStudioLayout::exportItems()[static_cast<std::size_t>(i)].value));
    }
    QCOMPARE(menu->actions()[3]->data().toString(), QStringLiteral("YouTube / Mixcloud Tracklist"));
    // The menu must open without blocking, or press would not return while it is up. It is hidden
    // again afterwards so that it does not stay open over the presses that follow.
    host.press(QStringLiteral("timeline_export_menu"));
    QVERIFY(menu->isVisible());
    menu->hide();

    host.press(QStringLiteral("studio_mode_toggle_btn"));
    QCOMPARE(host.text(QStringLiteral("studio_mode_toggle_btn")), QStringLiteral("Mashup Canvas"));
    // The canvas exists only while the mashup mode is on, whereas the timeline is kept and merely
    // hidden, so pointers to the timeline stay good across the toggle.
    QVERIFY(host.layout->canvas() != nullptr);
    QVERIFY(host.layout->timeline()->isHidden());
    host.press(QStringLiteral("studio_mode_toggle_btn"));
    QCOMPARE(host.text(QStringLiteral("studio_mode_toggle_btn")), QStringLiteral("Mashup Mode"));
    QVERIFY(host.layout->canvas() == nullptr);
    QVERIFY(!host.layout->timeline()->isHidden());
  }

  void timelineGesturesReachTheController() {
    StudioRig rig(StudioRig::Engine::none, queueOf(7));
    Host host(rig);
    QWidget* canvas = host.layout->timeline();
    // The real canvas size depends on the arrangement, so the positions below are fractions of it.
    const double w = canvas->width(), h = canvas->height();
    QVERIFY(w > 0 && h > 0);
    drag(canvas, {w / 2, 0.3 * h}, {w / 2, 0});
    QCOMPARE(rig.controller->state().bezierPoints[3], 0.95);
    // The end point, 0.6 h, lies inside the height band for taps, yet a drag must not swap slots.
    // A swap made here would show in the queue order checked below.
    drag(canvas, {w / 2, 0.1 * h}, {w / 2, 0.6 * h});
    QCOMPARE(rig.controller->state().bezierPoints[3], 0.05);

    // Seven slots: five tap columns; the fifth swaps slot 4 with slot 0.
    tap(canvas, {0.9 * w, 0.5 * h});
    QCOMPARE(queueIds(*rig.controller), QStringList({"q4", "q1", "q2", "q3", "q0", "q5", "q6"}));
    tap(canvas, {0.9 * w, 0.3 * h});  // above the slot band
    QCOMPARE(queueIds(*rig.controller).front(), QStringLiteral("q4"));
    // The painter must hold the new order too, or the timeline would go on drawing the old queue.
    QCOMPARE(host.layout->timeline()->painter().plannedSlots.front().track.id, QStringLiteral("q4"));
  }

  void oneSlotTapsDoNothing() {
    StudioRig rig(StudioRig::Engine::none, queueOf(1));
    Host host(rig);
    QWidget* canvas = host.layout->timeline();
    // An unchanged count shows that the tap caused no refresh at all, which the unchanged queue of
    // one track could not prove.
    const int before = host.layout->refreshCount();
    tap(canvas, {canvas->width() * 0.5, canvas->height() * 0.5});
    QCOMPARE(queueIds(*rig.controller), QStringList({"q0"}));
    QCOMPARE(host.layout->refreshCount(), before);
  }

  void wheelRepaintsOnlyForDeckAKey() {
    StudioRig rig;
    Host host(rig);
    auto* wheel = host.layout->wheel();
    QCOMPARE(wheel->size(), QSize(82, 82));
    QCOMPARE(wheel->painter().keyText, QStringLiteral("--"));
    // Both counters are taken as starting values, since showing the window may already have raised
    // them.
    const int repaints = wheel->repaintRequests();
    const int refreshes = host.layout->refreshCount();
    // A change that has nothing to do with the key: the layout must refresh, while the wheel must
    // not ask for a repaint.
    rig.controller->setActiveAutomationParam(KavrelAutomationParam::filter);
    QVERIFY(host.layout->refreshCount() > refreshes);
    QCOMPARE(wheel->repaintRequests(), repaints);
    rig.controller->loadTrack(KavrelDeckId::a, StudioRig::track(QStringLiteral("k"), 124, QStringLiteral("9A")));
    QCOMPARE(wheel->painter().keyText, QStringLiteral("9A"));
    // Exactly one more: the new key is painted, and the other changes that come with loading a
    // track cause no further repaint.
    QCOMPARE(wheel->repaintRequests(), repaints + 1);
  }
};

}  // namespace ai_studio_test

using ai_studio_test::AiStudioLayoutTest;
KAVREL_TEST_SUITE(AiStudioLayoutTest)

#include "ai_studio_layout_test.moc"
