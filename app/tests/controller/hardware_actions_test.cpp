// The default hardware application actions over the stand-in engine: level curves, the load
// button's double press, beat FX codes, pad modes, and the kinds nothing serves.
#include <QtTest>

#include <cmath>

#include "controller/controller_catalog.h"
#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using D = KavrelDeckId;

namespace hardware_actions_test {

// Drives the hardware actions the way a controller would and checks what comes out: engine calls
// in the rig's log, on-screen notices, and mixer or deck state. Each test slot builds its own
// ControllerRig, so nothing carries over between slots, but the calls within a slot build on one
// another and their order matters. otherRecord makes the generic records that go through other(),
// where the kind picks the action.
HardwareRecord otherRecord(int kind, int deck = -1, double value = 0.0) {
  HardwareRecord r;
  r.kind = kind;
  r.deck = deck;
  r.value = value;
  return r;
}

class HardwareActionsTest : public QObject {
  Q_OBJECT
 private slots:
  void levelCurves() {
    // The master curve is quadratic with a top of 1.9952623 (about +6 dB): 0.5 gives 0.25 ×
    // 1.9952623 = 0.498815575. Levels above 1 are held at that top.
    QVERIFY(std::abs(hardwareMasterGain(0.5) - 0.498815575) < 1e-12);
    QCOMPARE(hardwareMasterGain(1.0), 1.9952623);
    QCOMPARE(hardwareMasterGain(3.0), 1.9952623);
    QCOMPARE(hardwareHeadphoneGain(-1.0), 0.0);
    ControllerRig rig;
    const HardwareAppActions& a = rig.controller->hardware().actions();
    a.setMasterVolumeOutput(0.5);
    // The log prints gains to six significant digits, so the expected text is the rounded curve
    // value.
    QVERIFY2(rig.logged("set_master_gain(0.498816)"), rig.engineLog().c_str());
    a.other(otherRecord(212, -1, 1.0));
    QVERIFY2(rig.logged("set_master_gain(1.99526)"), rig.engineLog().c_str());
    // The filter knob's 0 to 1 maps to -1 to 1 with 0.5 as neutral; 1.2 would give 1.4 and is held
    // at 1.
    a.filterChanged(0, 0.5);
    QCOMPARE(rig.controller->mixer().requested(D::a).filter, 0.0);
    a.filterChanged(0, 1.2);
    QCOMPARE(rig.controller->mixer().requested(D::a).filter, 1.0);
  }

  void loadButtonDoublePressClonesTheOtherDeck() {
    ControllerRig rig;
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{rig.song(QStringLiteral("one")), rig.song(QStringLiteral("two"))});
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("first")));
    const HardwareAppActions& a = rig.controller->hardware().actions();
    rig.controller->hardware().stepBrowseIndex(5, 2);  // past the end: the last track
    a.loadSelectedTrack(1);
    QCOMPARE(rig.notice(), QStringLiteral("Loaded two title → Deck B"));
    // A quick second press on the same deck copies the other deck's track instead of loading the
    // selection again.
    a.loadSelectedTrack(1);
    QCOMPARE(rig.notice(), QStringLiteral("Instant Doubles: first title → Deck B"));
    // Half a second outlasts the double-press window, so the next press is a plain load again.
    QTest::qWait(500);
    a.loadSelectedTrack(1);
    QCOMPARE(rig.notice(), QStringLiteral("Loaded two title → Deck B"));

    ControllerRig empty;
    empty.controller->hardware().actions().loadSelectedTrack(0);
    QVERIFY(!empty.deck(D::a).track);
  }

  void beatFxCodes() {
    ControllerRig rig;
    HardwareController& hw = rig.controller->hardware();
    const HardwareAppActions& a = hw.actions();
    a.fxControl(std::nullopt, 3);
    QCOMPARE(hw.beatFxTypeIndex(), 6);
    QCOMPARE(rig.notice(), QStringLiteral("Beat FX: ") + fxTypeLabel(KavrelFxType::vinylBrake) + QStringLiteral(" (1B · MST)"));
    a.fxControl(std::nullopt, 0);
    QCOMPARE(hw.beatFxTypeIndex(), 0);
    // Four presses end at 1/4, not at the 1/16 that halving one beat four times would give.
    for (int i = 0; i < 4; ++i) a.fxControl(std::nullopt, 1);
    QCOMPARE(hw.beatFxDivision(), 0.25);
    QCOMPARE(rig.notice(), QStringLiteral("Beat FX Division: 1/4"));

    hw.setBeatFxEnabled(true, false);
    hw.setBeatFxDepth(0.5, false);
    // Cleared after the effect is set up, so the calls found below come from the target changes
    // alone.
    rig.clearLogs();
    a.fxControl(std::nullopt, 6);
    QVERIFY2(rig.logged("set_fx(0,0,0,0.5,1)") && rig.logged("set_fx(1,0,0,0.5,1)"), rig.engineLog().c_str());
    a.fxControl(std::nullopt, 4);
    // Narrowing the target to CH1 has to switch deck B's effect off, with depth 0, or it would
    // keep sounding there.
    QVERIFY2(rig.logged("set_fx(1,0,0,0,0)"), rig.engineLog().c_str());
    QCOMPARE(rig.notice(), QStringLiteral("Beat FX Target: CH1"));
    QVERIFY(rig.deck(D::a).fx[0].enabled);
    QVERIFY(!rig.deck(D::b).fx[0].enabled);
  }

  void padModesAndUnservedKinds() {
    ControllerRig rig;
    const HardwareAppActions& a = rig.controller->hardware().actions();
    a.padModeChanged(0, 4);
    QCOMPARE(rig.notice(), QStringLiteral("Deck A Pad Mode: Hot Cue"));
    a.padModeChanged(2, 9);
    QCOMPARE(rig.notice(), QStringLiteral("Deck C Pad Mode: Hot Cue"));
    a.padModeChanged(1, 5);
    QCOMPARE(rig.notice(), QStringLiteral("Deck B Pad Mode: FX Stabs"));
    // Read beforehand because kind 204 toggles the layout; the check then holds for either
    // starting value.
    const bool fourDeck = rig.state().fourDeck;
    a.other(otherRecord(204));
    QCOMPARE(rig.state().fourDeck, !fourDeck);
    // A kind without an action must throw, so an unserved control is reported rather than silently
    // ignored.
    for (int kind : {208, 214, 216, 3})
      QVERIFY_THROWS_EXCEPTION(HardwareActionUnconnected, a.other(otherRecord(kind)));
  }
};

KAVREL_TEST_SUITE(HardwareActionsTest)

}  // namespace hardware_actions_test

#include "hardware_actions_test.moc"
