// Flips on the test's clock, the shared scratch bank and the instant edits through the co-pilot.

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

#include "pads_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

// Time is under the tests' control: recording reads rig.nowMs, and playback steps run when a test
// fires the PadTimer by hand. Index 0 in the service's per-deck arrays is deck a.
class FlipsTest : public QObject {
  Q_OBJECT
 private slots:
  // At 128 BPM a sixteenth lasts 60000 / 128 / 4 = 117.19 ms; 1000 ms is 8.53 of them, rounded to
  // 9, which gives 1055 ms. At 200 BPM it lasts 75 ms, so 1000 ms becomes 13 sixteenths or 975 ms;
  // an unlimited 250 BPM would have given 1020. Without quantizing the time is stored as it is, up
  // to 600000 ms.
  void recordingSnapsToSixteenths_data() {
    QTest::addColumn<double>("bpm");
    QTest::addColumn<bool>("quantize");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<int>("storedMs");
    QTest::newRow("128 BPM: 9 sixteenths") << 128.0 << true << 1000 << 1055;
    QTest::newRow("250 BPM is taken as 200") << 250.0 << true << 1000 << 975;
    QTest::newRow("unquantized") << 128.0 << false << 1003 << 1003;
    QTest::newRow("11 minutes: the cap") << 128.0 << false << 660000 << 600000;
  }
  void recordingSnapsToSixteenths() {
    QFETCH(double, bpm);
    QFETCH(bool, quantize);
    QFETCH(int, afterMs);
    QFETCH(int, storedMs);
    PadsRig rig;
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), bpm));
    rig.pads().flipQuantize[0] = quantize;
    // A cue pressed before recording starts must leave no event.
    rig.pads().recordFlipCueTrigger(D::a, 1.0);
    QVERIFY(rig.pads().flipEvents(D::a).empty());
    rig.pads().startFlipRecord(D::a);
    // Offsets count from startFlipRecord, so the clock is moved between the start and the cue.
    rig.nowMs += afterMs;
    rig.pads().recordFlipCueTrigger(D::a, 12.5);
    QCOMPARE(rig.pads().flipEvents(D::a), (std::vector<FlipCueEvent>{{storedMs, 12.5}}));
  }

  // Jumps follow the recorded gaps (20..60000 ms); the loop waits a beat (150..2000 ms).
  void playbackWaits() {
    PadsRig rig;
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 120));
    // Quantizing would shift the short gap of 5 ms, and the clock steps below rely on the stored
    // offsets being exact.
    rig.pads().flipQuantize[0] = false;
    rig.pads().startFlipRecord(D::a);
    for (const auto& [ms, at] : std::vector<std::pair<int, double>>{{0, 10}, {5, 20}, {90000, 30}}) {
      // The pairs hold offsets from the start, but the clock moves by differences, so the last
      // stored offset is subtracted: the steps are 0, 5 and 89995 ms.
      rig.nowMs += ms - (rig.pads().flipEvents(D::a).empty() ? 0 : rig.pads().flipEvents(D::a).back().offsetMs);
      rig.pads().recordFlipCueTrigger(D::a, at);
    }
    rig.pads().stopFlipRecord(D::a);
    PadTimer& timer = rig.pads().flipTimer[0];
    rig.pads().playFlip(D::a);
    // The first event is played at once, without a timer step. The gap of 5 ms to the second is
    // raised to 20, and the next one of 89995 ms is cut to 60000.
    QCOMPARE(rig.engineCallsOf("seek("), QStringList{"seek(0,10)"});
    QCOMPARE(timer.intervalMs(), 20);
    timer.fireNow();
    QCOMPARE(timer.intervalMs(), 60000);
    timer.fireNow();
    QCOMPARE(rig.engineCallsOf("seek("), (QStringList{"seek(0,10)", "seek(0,20)", "seek(0,30)"}));
    // Without the loop, playback ends by itself at the last event and leaves no timer pending.
    QVERIFY(!rig.pads().flipPlaying[0] && !timer.pending());

    rig.pads().toggleFlipLoop(D::a);
    rig.clearLogs();
    rig.pads().playFlip(D::a);
    timer.fireNow();
    timer.fireNow();
    // After the last event the loop waits one beat before it starts over: 60000 / 120 = 500 ms.
    QCOMPARE(timer.intervalMs(), 500);
    // The tempo changes while the loop runs, and the next lap must use it. The tempo is limited
    // too: 30 BPM waits 1000 ms, a beat at 60, and 400 BPM further down waits 300 ms, a beat at
    // 200.
    rig.deck(D::a).bpm = 30;
    timer.fireNow();
    QCOMPARE(rig.engineCallsOf("seek("), (QStringList{"seek(0,10)", "seek(0,20)", "seek(0,30)", "seek(0,10)"}));
    timer.fireNow();
    timer.fireNow();
    QCOMPARE(timer.intervalMs(), 1000);
    rig.deck(D::a).bpm = 400;
    // Three steps make a full lap: back to the first event, then the second, then the third, after
    // which the loop wait is set again.
    timer.fireNow();
    timer.fireNow();
    timer.fireNow();
    QCOMPARE(timer.intervalMs(), 300);
    // A stop takes effect even with a step due.
    rig.pads().stopFlip(D::a);
    rig.clearLogs();
    timer.fireNow();
    QVERIFY(rig.engineCalls().isEmpty());
  }

  // With nothing recorded, playing must neither set the flag nor emit changed, so listeners are
  // not woken for nothing.
  void playWithoutEventsChangesNothing() {
    PadsRig rig;
    QSignalSpy changed(&rig.pads(), &PerformancePadsService::changed);
    rig.pads().playFlip(D::a);
    QVERIFY(!rig.pads().flipPlaying[0]);
    QCOMPARE(changed.count(), 0);
  }

  // A place stashed from deck a is recalled on deck b: loaded, sought and started.
  void scratchBankAcrossDecks() {
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("t1"), 120, 240, QStringLiteral("/music/one.flac"));
    // A bank slot keeps title, path and position but no track id. The deck must still come up with
    // the id t1, so the track has to be in the library.
    rig.controller->neighbours().library->replaceTracks({t});
    QVERIFY(!rig.pads().triggerScratchBankSlot(D::b, 3));
    // Slot 12 is beyond the bank and is held at the last index, 7.
    rig.pads().assignScratchBankSlot(12, t, 42.5);
    QCOMPARE(rig.pads().scratchBankSlots()[7], (std::optional<ScratchBankSlot>(ScratchBankSlot{t.title, t.assetPath, 42.5})));
    rig.clearLogs();
    QVERIFY(rig.pads().triggerScratchBankSlot(D::b, 7));
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("t1"));
    QVERIFY(rig.deck(D::b).isPlaying);
    QCOMPARE(rig.deck(D::b).positionS, 42.5);
    // A playing deck is not paused.
    QVERIFY(rig.pads().triggerScratchBankSlot(D::b, 7));
    QVERIFY(rig.deck(D::b).isPlaying);
  }

  void instantEditsThroughTheCoPilot() {
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("t1"));
    // Deck a stands at 20 s, inside the verse from 16 to 48, so skipping the verse leads to the
    // Build Up at 48 and the re-drop to the DROP at 64.
    t.sections = {{QStringLiteral("INTRO"), 0, 16}, {QStringLiteral("VERSE"), 16, 48}, {QStringLiteral("Build Up"), 48, 64},
                  {QStringLiteral("DROP"), 64, 96}};
    rig.put(D::a, t, true, 20);
    KavrelTrack noDrop = PadsRig::track(QStringLiteral("t2"));
    // This track is given no sections, so both edits must fall back. The skip goes 16 s on from
    // the position, 30 to 46, and the re-drop takes the first cue that is not negative, 12.5.
    noDrop.cuePointsS = {-1, 12.5, 40};
    rig.put(D::b, noDrop, true, 30);
    rig.pads().applyInstantEdit(D::a, FlipInstantEdit::introPlus8);
    rig.pads().applyInstantEdit(D::a, FlipInstantEdit::skipVerse);
    rig.pads().applyInstantEdit(D::a, FlipInstantEdit::reDrop);
    rig.pads().applyInstantEdit(D::b, FlipInstantEdit::skipVerse);
    rig.pads().applyInstantEdit(D::b, FlipInstantEdit::reDrop);
    const std::vector<ArmedPreTrigger>& armed = rig.coPilot().armedPreTriggers(D::a);
    // Several edits are armed on the deck by now, so the loop is looked up by its kind and not by
    // its place in the list.
    const auto loop = std::find_if(armed.begin(), armed.end(),
                                   [](const ArmedPreTrigger& p) { return p.kind == PreTriggerKind::engageLoop; });
    QVERIFY(loop != armed.end());
    QCOMPARE(loop->label, QStringLiteral("INTRO +8 (8-Bar Loop)"));
    QCOMPARE(loop->boundary, PreTriggerBoundary::nextBar);
    // Eight bars of four beats make 32.
    QCOMPARE(loop->loopBeats, std::optional<double>(32));
    QCOMPARE(rig.chain(D::a), (QStringList{"SKIP VRS → Build Up@48", "RE-DROP@64"}));
    QCOMPARE(rig.chain(D::b), (QStringList{"SKIP VRS → DROP@46", "RE-DROP@12.5"}));
    // The clean edit: the censor for 450 ms.
    rig.pads().applyInstantEdit(D::a, FlipInstantEdit::cleanEdit);
    QVERIFY(rig.pads().quickCensorOn[0]);
    // The censor ends on real time and not on the test's clock, so the test polls for up to 2000
    // ms. The first stem's gain must then be back at 1.0.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.pads().quickCensorOn[0], 2000);
    QCOMPARE(rig.deck(D::a).stemGains[0], 1.0);
  }

  // The routine pads hand word, melody and flip presses to this service.
  void routinePadsForwardHere() {
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("t1"));
    t.cuePointsS = {8.0};
    t.timedLyrics = {{QStringLiteral("yo"), 3.0, 3.5}};
    rig.put(D::a, t);
    // Recording is on, so the hot cue press leaves an event that shows it reached the flip
    // service.
    rig.pads().startFlipRecord(D::a);
    rig.routine().triggerHotCuePad(D::a, 0, true);
    QCOMPARE(int(rig.pads().flipEvents(D::a).size()), 1);
    rig.routine().padModes[0] = ExtendedPadMode::wordPads;
    // The same call as before now plays a word, because the pad mode decides: the deck goes to the
    // lyric's start at 3.0 and not to the cue at 8.0.
    rig.routine().triggerHotCuePad(D::a, 0, true);
    QCOMPARE(rig.pads().activeWordPad[0], std::optional<int>(0));
    QCOMPARE(rig.deck(D::a).positionS, 3.0);
    rig.routine().padModes[0] = ExtendedPadMode::keyboard;
    rig.routine().triggerKeyboardPad(D::a, 3, true);
    QCOMPARE(rig.pads().activeMelodyPad[0], std::optional<int>(3));
    // With the last argument true, pad 7 sets the octave to 1.
    rig.routine().triggerKeyboardPad(D::a, 7, true, true);
    QCOMPARE(rig.pads().melodyOctave[0], 1);
  }
};

// The constructor of this static object registers the suite at program start, so no other code has
// to name it.
static RegisterSuite<FlipsTest> registerFlips;

}  // namespace kavrel::app::test

#include "flips_test.moc"
