// Stem pad FX, slicer pads, the pad FX chain and the quick censor, as the engine sees them.

#include <QSignalSpy>
#include <QtTest>

#include "hardware/hardware_controller.h"
#include "pads_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

// Presses and releases the stem, slicer, effect chain and censor pads and compares the calls that
// reach the engine. Each test builds its own PadsRig, and clearLogs cuts the log where a
// comparison should cover only later calls. What a release needs from its press, such as saved
// gains, the slicer origin or the latch, is kept in the service's per-deck arrays. Slicer timing
// follows the rig's nowMs, which the tests move by hand instead of waiting.
class StemModesTest : public QObject {
  Q_OBJECT
 private slots:
  void stemPadRestoresTheEarlierGainAndReleasesItsSlot() {
    PadsRig rig;
    rig.put(D::a, PadsRig::track(QStringLiteral("t1")));
    rig.deck(D::a).stemGains[0] = 0.8;
    rig.pads().triggerStemPadFx(D::a, 0, true);
    QCOMPARE(rig.engineCalls(), (QStringList{"set_stem_gain(0,0,0)", "set_fx_owned(0,2,0,0.8,1,3)"}));
    QCOMPARE(rig.pads().stemPadFxActive[0], std::optional<int>(0));
    rig.clearLogs();
    rig.pads().triggerStemPadFx(D::a, 0, false);
    // The order counts: the gain comes back first, then the effect is switched off, and only then
    // is the slot's owner released. The 0.8 is the gain the deck had before the press.
    QCOMPARE(rig.engineCalls(), (QStringList{"set_stem_gain(0,0,0.8)", "set_fx_owned(0,2,0,0,0,3)", "release_fx_owner(0,2,3)"}));
    QCOMPARE(rig.deck(D::a).stemGains[0], 0.8);
    QVERIFY(!rig.pads().stemPadFxActive[0] && !rig.pads().savedStemGains[0]);
  }

  // Only the held pad's release restores: the first press's copy of the gains is what comes back.
  void onlyTheHeldPadRestores() {
    PadsRig rig;
    rig.put(D::b, PadsRig::track(QStringLiteral("t1")));
    rig.deck(D::b).stemGains[2] = 0.5;
    QSignalSpy changed(&rig.pads(), &PerformancePadsService::changed);
    rig.pads().triggerStemPadFx(D::b, 0, true);
    rig.pads().triggerStemPadFx(D::b, 3, true);
    rig.clearLogs();
    rig.pads().triggerStemPadFx(D::b, 0, false);
    // Pad 3 has taken over as the active pad, so letting go of pad 0 sends the engine nothing.
    QVERIFY(rig.engineCalls().isEmpty());
    rig.pads().triggerStemPadFx(D::b, 3, false);
    QCOMPARE(rig.engineCalls(), (QStringList{"set_stem_gain(1,2,0.5)", "release_fx_owner(1,2,3)"}));
    QCOMPARE(rig.deck(D::b).stemGains[0], 0.0);
    // Two presses and two releases: even the release of pad 0, which made no engine call, sends
    // the signal.
    QCOMPARE(changed.count(), 4);
    // Pad 2 rolls a quarter beat; pads past 3 are pad 3.
    rig.clearLogs();
    rig.pads().triggerStemPadFx(D::b, 2, true);
    rig.pads().triggerStemPadFx(D::b, 2, false);
    rig.pads().triggerStemPadFx(D::b, 9, true);
    // The roll's release gives up the slot without writing a gain. Pad 9 is still held at the end,
    // so the last line is its mute.
    QCOMPARE(rig.engineCalls(),
             (QStringList{"transport(1,8,0.25,1)", "transport(1,8,0.25,0)", "release_fx_owner(1,2,3)", "set_stem_gain(1,2,0)"}));
  }

  void slicerJumpsInTheWindowAndReturnsWhereTheDeckWouldBe() {
    PadsRig rig;
    rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 120), true, 37.0);
    rig.pads().triggerSlicerPad(D::a, 5, true);
    // At 120 BPM a beat is 0.5 s and the window of eight beats 4 s. Position 37 lies in the window
    // from 36, and pad 5 adds 2.5 s: 38.5.
    QCOMPARE(rig.engineCalls(), (QStringList{"transport(0,13,1,0)", "seek(0,38.5)"}));
    QCOMPARE(rig.deck(D::a).positionS, 38.5);
    // A second press of the hold keeps the first origin.
    rig.nowMs += 500;
    rig.pads().triggerSlicerPad(D::a, 1, true);
    QCOMPARE(rig.deck(D::a).positionS, 36.5);
    rig.nowMs += 1500;
    rig.clearLogs();
    rig.pads().triggerSlicerPad(D::a, 1, false);
    // The deck was playing, so the time held is added to the origin: 37 + 0.5 + 1.5 = 39. Adding
    // nothing would drop it behind the beat.
    QCOMPARE(rig.engineCalls(), (QStringList{"transport(0,13,0,0)", "seek(0,39)"}));
    QVERIFY(!rig.pads().slicerOriginS[0] && !rig.pads().slicerActivePad[0]);
  }

  void slicerTempoAndLimits_data() {
    QTest::addColumn<double>("deckBpm");
    QTest::addColumn<bool>("withTrack");
    QTest::addColumn<double>("durationS");
    QTest::addColumn<double>("positionS");
    QTest::addColumn<int>("pad");
    QTest::addColumn<double>("target");
    // 124 BPM: a beat of 60/124 s, windows of 8 beats from the start.
    QTest::newRow("no tempo, no track: 124") << 0.0 << false << 100.0 << 0.0 << 4 << 4 * 60.0 / 124;
    QTest::newRow("no deck tempo: the track's") << 0.0 << true << 100.0 << 0.0 << 2 << 2.0;
    // 30 is below 40, so the track's 60 BPM counts: windows of 8 s, 12 lies in the one from 8, and
    // pad 1 adds one second.
    QTest::newRow("slow tempo: the track's, at least 40") << 30.0 << true << 100.0 << 12.0 << 1 << 9.0;
    // The window starts at 8 and pad 7 would land on 11.5, past the 10 s track.
    QTest::newRow("clamped to the track end") << 120.0 << true << 10.0 << 9.9 << 7 << 10.0;
  }
  void slicerTempoAndLimits() {
    QFETCH(double, deckBpm);
    QFETCH(bool, withTrack);
    QFETCH(double, durationS);
    QFETCH(double, positionS);
    QFETCH(int, pad);
    QFETCH(double, target);
    PadsRig rig;
    KavrelDeckState& d = rig.put(D::a, PadsRig::track(QStringLiteral("t1"), 60, durationS), false, positionS);
    if (!withTrack) d.track.reset();
    // Tempo and duration are set after put(), which copies both from the track and would overwrite
    // them.
    d.bpm = deckBpm;
    d.durationS = durationS;
    rig.pads().triggerSlicerPad(D::a, pad, true);
    const QStringList seeks = rig.engineCallsOf(QStringLiteral("seek("));
    QCOMPARE(seeks.size(), 1);
    // Cuts "seek(0," and the closing bracket off the line, and allows for a number rounded in the
    // log.
    QVERIFY2(qAbs(seeks[0].mid(7).chopped(1).toDouble() - target) < 1e-4, qPrintable(seeks[0]));
    // Released while paused: exactly back to the origin.
    rig.nowMs += 5000;
    rig.clearLogs();
    rig.pads().triggerSlicerPad(D::a, pad, false);
    QCOMPARE(rig.engineCallsOf(QStringLiteral("seek(")), QStringList{QStringLiteral("seek(0,%1)").arg(positionS)});
  }

  void padFxChainMomentaryAndLatched() {
    PadsRig rig;
    rig.pads().triggerPadFxChain(D::a, 3, true);
    rig.pads().triggerPadFxChain(D::a, 3, false);
    QCOMPARE(rig.engineCalls(), (QStringList{"transport(0,18,1,2)", "set_fx_owned(0,1,2,0.68,1,3)",
                                             "set_fx_owned(0,1,2,0,0,3)", "release_fx_owner(0,1,3)"}));
    rig.clearLogs();
    rig.pads().triggerPadFxChain(D::a, 2, true, true);
    rig.pads().triggerPadFxChain(D::a, 2, false);
    QCOMPARE(rig.pads().padFxChainActive[0], std::optional<int>(2));
    QVERIFY(rig.pads().padFxChainLatched[0]);
    // Another latched preset takes the slot over; a second latched press of it switches it off.
    rig.pads().triggerPadFxChain(D::a, 4, true, true);
    rig.pads().triggerPadFxChain(D::a, 4, true, true);
    // The release of preset 2 leaves no line, and preset 4 takes the slot without an off or a
    // release in between. Only its second press ends with both.
    QCOMPARE(rig.engineCalls(), (QStringList{"transport(0,18,1,1)", "set_fx_owned(0,1,1,0.72,1,3)", "transport(0,18,1,4)",
                                             "set_fx_owned(0,1,3,0.7,1,3)", "set_fx_owned(0,1,3,0,0,3)",
                                             "release_fx_owner(0,1,3)"}));
    QVERIFY(!rig.pads().padFxChainActive[0] && !rig.pads().padFxChainLatched[0]);
    // The release of a preset that is not active changes nothing.
    rig.clearLogs();
    rig.pads().triggerPadFxChain(D::a, 0, true);
    rig.pads().triggerPadFxChain(D::a, 1, false);
    QCOMPARE(rig.pads().padFxChainActive[0], std::optional<int>(0));
    QCOMPARE(rig.engineCalls().size(), 2);
  }

  void quickCensorVocalsEndAtOne() {
    PadsRig rig;
    rig.put(D::c, PadsRig::track(QStringLiteral("t1")));
    rig.deck(D::c).stemGains[0] = 0.6;
    QSignalSpy changed(&rig.pads(), &PerformancePadsService::changed);
    rig.pads().setQuickCensor(D::c, true);
    rig.pads().setQuickCensor(D::c, true);
    rig.pads().setQuickCensor(D::c, false);
    rig.pads().setQuickCensor(D::c, false);
    // Repeated calls with the same value add no lines. Switching off undoes the two transport
    // calls in reverse order, and the gain ends at 1, not at the earlier 0.6.
    QCOMPARE(rig.engineCalls(), (QStringList{"transport(2,13,1,0)", "transport(2,14,1,0)", "set_stem_gain(2,0,0)",
                                             "transport(2,14,0,0)", "transport(2,13,0,0)", "set_stem_gain(2,0,1)"}));
    QCOMPARE(rig.deck(D::c).stemGains[0], 1.0);
    QCOMPARE(changed.count(), 2);
  }

  // Hardware records of kind 214 reach the stem pads: deck a for a deck outside 0..3.
  void hardwareRecordsReachTheStemPads() {
    PadsRig rig;
    HardwareRecord r;
    r.kind = 214;
    r.deck = 7;
    r.code = 9;
    r.value = 1;
    rig.controller->hardware().actions().other(r);
    QCOMPARE(rig.pads().stemPadFxActive[0], std::optional<int>(3));
    r.deck = 1;
    r.code = 1;
    rig.controller->hardware().actions().other(r);
    QCOMPARE(rig.pads().stemPadFxActive[1], std::optional<int>(1));
    // A value of 0.5 already counts as a release; the presses above used 1.
    r.value = 0.5;
    rig.controller->hardware().actions().other(r);
    QVERIFY(!rig.pads().stemPadFxActive[1]);
  }
};

static RegisterSuite<StemModesTest> registerStemModes;

}  // namespace kavrel::app::test

#include "stem_modes_test.moc"
