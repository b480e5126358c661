// Pre-triggers: the bar each boundary targets, the engine queue they are mirrored into (and
// rebuilt at the cap), the automatic loop exit, firing by the engine's counter and by bar, the
// bass restore the UI performs, section chains and the clear on a track swap.

#include <QtTest>

#include "copilot_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;
using B = PreTriggerBoundary;
using K = PreTriggerKind;

// Each private slot runs as a test, and a slot ending in _data supplies the rows for the slot of
// the same name. Every test builds its own rig, so armed triggers and engine logs don't carry
// over.
class PreTriggersTest : public QObject {
  Q_OBJECT
 private slots:
  void boundariesTargetTheirBars_data() {
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("explicitBar");  // 0: none
    QTest::addColumn<int>("target");
    QTest::newRow("13 next bar") << 13 << int(B::nextBar) << 0 << 14;
    // The four and eight bar boundaries are multiples of the bar number: from 13 both land on 16.
    QTest::newRow("13 next 4") << 13 << int(B::next4Bars) << 0 << 16;
    QTest::newRow("13 next 8") << 13 << int(B::next8Bars) << 0 << 16;
    // A bar already on a boundary moves on to the following one, so 16 gives 20 here and 24 for
    // eight bars.
    QTest::newRow("16 next 4") << 16 << int(B::next4Bars) << 0 << 20;
    QTest::newRow("16 next 8") << 16 << int(B::next8Bars) << 0 << 24;
    // An explicit bar counts only when it lies above the current bar; 13 on bar 13 falls back to
    // the boundary and gives 14.
    QTest::newRow("explicit bar equal to the bar is ignored") << 13 << int(B::nextBar) << 13 << 14;
    QTest::newRow("explicit bar above") << 13 << int(B::nextBar) << 30 << 30;
    // The fallback is a plain 13 + 4 = 17, not rounded to a multiple of 4.
    QTest::newRow("next section without sections: +4") << 13 << int(B::nextSection) << 0 << 17;
  }
  void boundariesTargetTheirBars() {
    QFETCH(int, bar);
    QFETCH(int, boundary);
    QFETCH(int, explicitBar);
    QFETCH(int, target);
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true, 0).barIndex = bar;
    PreTriggerArming options;
    // Zero in the table leaves the option unset, so the boundary alone decides.
    if (explicitBar) options.explicitTargetBar = explicitBar;
    const ArmedPreTrigger t = rig.service().armPreTrigger(B(boundary), D::a, QStringLiteral("x"), K::startDeck, options);
    QCOMPARE(t.targetBar, target);
    // The explicit beat is filled in only when the explicit bar was accepted, as with 30 on bar
    // 13.
    QCOMPARE(t.explicitTargetBeat.has_value(), explicitBar > bar);
  }

  void nextSectionUsesTheSectionAhead() {
    CoPilotRig rig;
    KavrelTrack t = CoPilotRig::track(QStringLiteral("a"));
    // The playhead is put at 60 s, so Drop begins only 0.3 s ahead. It is passed over as too close
    // and the target is Break at 120 s.
    t.sections = {{QStringLiteral("Intro"), 0, 60.3}, {QStringLiteral("Drop"), 60.3, 120}, {QStringLiteral("Break"), 120, 200}};
    rig.put(D::a, t, true, 60).barIndex = 33;
    const ArmedPreTrigger armed = rig.service().armPreTrigger(B::nextSection, D::a, QStringLiteral("x"), K::jumpSection);
    QCOMPARE(armed.targetBar, 33 + 32);  // 60 s ahead at 1.875 s a bar
    // 120 s at 128 BPM is 120 × 128 / 60 = beat 256, the same number the engine call below
    // carries.
    QCOMPARE(armed.explicitTargetBeat, std::optional<double>(120 * 128 / 60.0));
    QVERIFY(rig.engineCallsOf(QStringLiteral("queue_pre_trigger(0,3,4,256,0,0,1)")).size() == 1);
  }

  void loopsGetTheirAutomaticExit() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true, 0).barIndex = 9;
    PreTriggerArming loop;
    loop.loopBeats = 32;
    loop.loopCycles = 1;
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("LOOP"), K::engageLoop, loop);
    loop.loopBeats = 8;
    // A cycle count of 0 still gives one pass: the exit is 8 beats, or 2 bars, after bar 10, at
    // bar 12. The first loop leaves after 32 beats, or 8 bars, at bar 18.
    loop.loopCycles = 0;
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("LOOP 8"), K::engageLoop, loop);
    const std::vector<ArmedPreTrigger>& list = s.armedPreTriggers(D::a);
    // Two armings make four entries, since each loop is followed directly by its own exit.
    QCOMPARE(list.size(), std::size_t(4));
    QCOMPARE(list[0].targetBar, 10);
    QCOMPARE(list[1].kind, K::exitLoop);
    QCOMPARE(list[1].label, QStringLiteral("Auto Exit Loop (32B)"));
    QCOMPARE(list[1].targetBar, 18);
    QCOMPARE(list[3].targetBar, 12);
    QCOMPARE(list[3].label, QStringLiteral("Auto Exit Loop (8B)"));
    // Loop: code 4 with its beats at boundary 1; the exit: code 5 with its explicit beat, boundary 4.
    QCOMPARE(rig.engineCallsOf(QStringLiteral("queue_pre_trigger(")),
             (QStringList{"queue_pre_trigger(0,4,1,40,32,0,1)", "queue_pre_trigger(0,5,4,36,0,0,1)",
                          "queue_pre_trigger(0,4,1,40,8,0,1)", "queue_pre_trigger(0,5,4,12,0,0,1)"}));
  }

  void theCapRebuildsTheEngineQueue() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true, 0).barIndex = 13;
    // Fills the list to its cap of 16 with labels 0 to 15.
    for (int i = 0; i < 16; ++i) s.armPreTrigger(B::nextBar, D::a, QString::number(i), K::startDeck);
    // Drops the sixteen calls made so far, so the counts below belong to the seventeenth arming
    // alone.
    rig.clearLogs();
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("16"), K::startDeck);
    QCOMPARE(s.armedPreTriggers(D::a).size(), std::size_t(16));
    // The oldest entry, label 0, made room for the new one.
    QCOMPARE(s.armedPreTriggers(D::a).front().label, QStringLiteral("1"));
    QCOMPARE(rig.engineCallsOf(QStringLiteral("clear_pre_triggers(")), QStringList{"clear_pre_triggers(0)"});
    // The engine's queue is cleared once and then all sixteen remaining triggers are sent again,
    // which keeps it equal to the list after the oldest is dropped.
    QCOMPARE(rig.engineCallsOf(QStringLiteral("queue_pre_trigger(0,")).size(), 16);
    // The bass restore never reaches the engine.
    rig.clearLogs();
    PreTriggerArming at20;
    at20.explicitTargetBar = 20;
    s.armPreTrigger(B::nextBar, D::b, QStringLiteral("bass"), K::restoreBassEq, at20);
    QVERIFY(rig.engineCallsOf(QStringLiteral("queue_pre_trigger(")).isEmpty());
  }

  void firingByCounterAndByBar() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    KavrelDeckState& a = rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true, 0);
    a.barIndex = 13;
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("1"), K::startDeck);    // bar 14
    s.armPreTrigger(B::next4Bars, D::a, QStringLiteral("2"), K::echoOut);   // bar 16
    s.armPreTrigger(B::next8Bars, D::a, QStringLiteral("3"), K::exitLoop);  // bar 16
    PreTriggerArming at20;
    at20.explicitTargetBar = 20;
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("bass"), K::restoreBassEq, at20);
    // Sets only the low band, to -36 dB, so that the restore has something to undo.
    rig.mixer().setEq(D::a, std::nullopt, std::nullopt, -36.0);

    // The first value seen becomes the baseline. Counting from zero would remove all four triggers
    // here.
    a.shadow.preTriggerFiredCount = 5;  // first sight of the counter: nothing counted
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 13), 0);
    // 7 - 5 = 2 fires, which remove the two oldest entries, labels 1 and 2. The tick stays at bar
    // 13, below every target, so nothing fires by bar as well.
    a.shadow.preTriggerFiredCount = 7;  // the engine fired two
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 13), 2);
    QCOMPARE(s.armedPreTriggers(D::a).front().label, QStringLiteral("3"));
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 16), 1);  // its bar, the engine not yet
    // The restore is due at bar 20, so the low band must still be down at 19.
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 19), 0);
    QCOMPARE(rig.mixer().channel(D::a).value().eqLowDb, -36.0);
    // A tick that skips the target bar still fires it, as 21 is past 20; the low band goes back to
    // 0 dB.
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 21), 1);
    QCOMPARE(rig.mixer().channel(D::a).value().eqLowDb, 0.0);

    // The engine's late fire of the trigger the bar removed takes the oldest one left.
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("4"), K::startDeck);
    s.armPreTrigger(B::nextBar, D::a, QStringLiteral("5"), K::startDeck);
    // barIndex is still 13, so both new triggers target bar 14 and a tick at 13 can't fire them by
    // bar. The step from 7 to 8 is one fire and takes label 4.
    a.shadow.preTriggerFiredCount = 8;
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 13), 1);
    QCOMPARE(s.armedPreTriggers(D::a).front().label, QStringLiteral("5"));
  }

  void chainsAndTrackSwaps() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true, 0).barIndex = 5;
    rig.put(D::b, CoPilotRig::track(QStringLiteral("b")), true, 0).barIndex = 5;
    s.queueSectionChain(D::a, QStringLiteral("DROP"), 64);
    s.queueSectionChain(D::a, QStringLiteral("BREAK"), 96);
    s.armPreTrigger(B::nextBar, D::b, QStringLiteral("b"), K::startDeck);
    QCOMPARE(s.sectionChain(D::a).size(), std::size_t(2));
    // The jump is sent for the next bar, 6 × 4 = beat 24, followed by the section's own beat, 64.
    QCOMPARE(rig.engineCallsOf(QStringLiteral("queue_pre_trigger(0,3,1,24,64,")).size(), 1);
    // Both jumps share bar 6, so a single tick fires them, and the section chain must empty along
    // with the armed list.
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 6), 2);
    QVERIFY(s.sectionChain(D::a).empty());

    // Queued again so that the load below has both a trigger and a chain entry to clear.
    s.queueSectionChain(D::a, QStringLiteral("DROP"), 64);
    rig.clearLogs();
    rig.controller->loadTrack(D::a, CoPilotRig::track(QStringLiteral("new")));
    QVERIFY(s.armedPreTriggers(D::a).empty());
    QVERIFY(s.sectionChain(D::a).empty());
    // Loading a track on A clears A alone: the trigger on B stays and the engine gets one clear,
    // for deck 0.
    QCOMPARE(s.armedPreTriggers(D::b).size(), std::size_t(1));
    QCOMPARE(rig.engineCallsOf(QStringLiteral("clear_pre_triggers(")), QStringList{"clear_pre_triggers(0)"});
  }
};

static RegisterSuite<PreTriggersTest> registerPreTriggers;

}  // namespace kavrel::app::test

#include "pre_triggers_test.moc"
