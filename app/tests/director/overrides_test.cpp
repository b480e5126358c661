// The director's held controls and human overrides over the logging stand-in engine: a touch of
// source ui or hardware takes the control for 16 s (and the mix while the auto-DJ runs) without a
// mixer action inside the bus delivery; controller hardware moves beyond their thresholds; the
// release with and without the saved values; the throttled notification and the held-controls
// signature; the AI layer mirror and the level and layer patterns.
#include <QtTest>

#include "director_rig.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;
using T = AiControlTarget;
using namespace std::chrono_literals;

namespace overrides_test {

HardwareControlEvent control(int code, std::optional<D> deck, double value) {
  HardwareControlEvent e;
  e.code = code;
  e.deck = deck;
  e.value = value;
  e.pressed = value > 0;
  return e;
}

class OverridesTest : public QObject {
  Q_OBJECT
 private slots:
  void aUiFaderDuringTheAutoDjTakesTheFaderAndHandsOver() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    rig.controller->setAutoDjStatus(true, D::a, false);
    QVERIFY(d.setAiFader(D::a, 0.4));
    QVERIFY(d.setAiCrossfader(0.2));
    QVERIFY(d.isControlAiActive(D::a, T::fader) && d.isControlAiActive(std::nullopt, T::crossfader));
    // The DJ's fader: no "Schedule listener actions after the current receipt" from the takeover.
    QCOMPARE(rig.controller->mixer().setFader(D::a, 0.9), 0);
    QVERIFY(!rig.controller->state().autoDjOn);
    QVERIFY(!d.isControlAiActive(D::a, T::fader));
    QCOMPARE(rig.controller->mixer().requested(D::a).fader, 0.9);
    // Released without the saved values: the crossfader stays where the AI left it.
    QCOMPARE(rig.controller->mixer().requestedCrossfader().position, 0.2);
    QVERIFY(d.managedControls().empty());
    rig.advance(15s);
    QVERIFY(d.isOverridden(D::a, T::fader));
    QVERIFY(!d.setAiFader(D::a, 0.1));
    QCOMPARE(rig.controller->mixer().requested(D::a).fader, 0.9);
    rig.advance(1s);  // exactly the end
    QVERIFY(!d.isOverridden(D::a, T::fader));
    QVERIFY(d.setAiFader(D::a, 0.1));
  }

  void onlyHumanSourcesOverrideAndEveryOneNotifies() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    QSignalSpy changed(&d, &AiActionDirector::changed);
    QVERIFY(d.setAiEq(D::b, -6, std::nullopt, std::nullopt));
    (void)rig.controller->mixer().setEq(D::b, std::nullopt, std::nullopt, -3, ActionSource::ai);
    QVERIFY(!d.isOverridden(D::b, T::eqLow));
    const int before = static_cast<int>(changed.count());
    (void)rig.controller->mixer().setPfl(D::b, true);
    QCOMPARE(changed.count(), before + 1);
    QVERIFY(d.managedControls().size() == 1);
    (void)rig.controller->mixer().setEq(D::b, 1.0, std::nullopt, std::nullopt, ActionSource::hardware);
    for (T t : {T::eqHigh, T::eqMid, T::eqLow}) QVERIFY(d.isOverridden(D::b, t));
    QVERIFY(d.managedControls().empty() && !rig.holds(D::b).eqLow);
    // A crossfader touch drops the flips and switches each off.
    d.setAiRtFlipRhythmFlip(D::c, 2);
    rig.mix.clear();
    (void)rig.controller->mixer().setCrossfader(0.7);
    QCOMPARE(rig.transports(), std::string("transport(2,46,0,0)\n"));
    QVERIFY(d.isOverridden(std::nullopt, T::crossfader) && !rig.holds(D::c).flip);
  }

  void hardwareMovesBeyondTheirThresholds() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    HardwareController& hw = rig.controller->hardware();
    auto send = [&](const HardwareControlEvent& e) {
      emit hw.controlEvent(e);
      QApplication::processEvents();
    };
    QVERIFY(d.setAiEq(D::a, -10, -2, 1));
    send(control(9, D::a, 0.50));  // the first event only records
    QVERIFY(!d.isOverridden(D::a, T::eqMid));
    send(control(9, D::a, 0.51));
    QVERIFY(!d.isOverridden(D::a, T::eqMid));
    send(control(9, D::a, 0.53));  // 0.02 from the last value
    for (T t : {T::eqHigh, T::eqMid, T::eqLow}) QVERIFY(d.isOverridden(D::a, t));
    QVERIFY(!d.isDeckAiActive(D::a));
    // Faders count only while the auto-DJ runs, and then hand the mix over.
    QVERIFY(d.setAiFader(D::b, 0.5));
    send(control(6, D::b, 0.2));
    send(control(6, D::b, 0.4));
    QVERIFY(!d.isOverridden(D::b, T::fader) && d.isControlAiActive(D::b, T::fader));
    rig.controller->setAutoDjStatus(true, D::a, false);
    send(control(6, D::b, 0.42));
    QVERIFY(!d.isOverridden(D::b, T::fader) && rig.controller->state().autoDjOn);
    send(control(6, D::b, 0.45));
    QVERIFY(d.isOverridden(D::b, T::fader));
    QVERIFY(!rig.controller->state().autoDjOn);
  }

  void releasePutsTheSavedValuesBackUnlessAHumanOwnsTheControl() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    MixerController& mixer = rig.controller->mixer();
    (void)mixer.setFader(D::a, 0.8);
    (void)mixer.setEq(D::a, -1, -2, -3);
    (void)mixer.setFilter(D::b, 0.3);
    (void)mixer.setCrossfader(0.6);
    rig.advance(20s);  // past those touches' overrides
    d.setAiFader(D::a, 0.2);
    d.setAiEq(D::a, -20, -20, -20);
    d.setAiFilter(D::b, -0.9);
    d.setAiCrossfader(0.0);
    d.setAiFilter(D::c, 0.5);
    (void)mixer.setFilter(D::c, 0.1);  // the DJ's filter on C
    d.releaseAllControls(true);
    QCOMPARE(mixer.requested(D::a).fader, 0.8);
    QCOMPARE(mixer.requested(D::a).eqLowDb, -3.0);
    QCOMPARE(mixer.requested(D::a).eqMidDb, -2.0);
    QCOMPARE(mixer.requested(D::a).eqHighDb, -1.0);
    QCOMPARE(mixer.requested(D::b).filter, 0.3);
    QCOMPARE(mixer.requestedCrossfader().position, 0.6);
    QCOMPARE(mixer.requested(D::c).filter, 0.1);
    QVERIFY(d.managedControls().empty());
    QCOMPARE(d.statusText(), QStringLiteral("AI Actions standing by"));
    // With nothing held: the status text, no notification.
    QSignalSpy changed(&d, &AiActionDirector::changed);
    rig.controller->setAiActionLevel(KavrelAiActionLevel::off);
    QCOMPARE(d.statusText(), QStringLiteral("Manual mixing · AI Actions off"));
    d.releaseAllControls(true);
    QCOMPARE(changed.count(), 0);
  }

  // A release without putting values back lets go of the crossfader too: the next AI move saves
  // the crossfader where it stands then, and its release puts that back, never the old one. The
  // DJ's crossfader during a hold is the DJ's: no release puts the saved one back over it.
  void theCrossfaderHoldGoesWithAReleaseWithoutRestoreAndWithTheDjsMove() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    MixerController& mixer = rig.controller->mixer();
    (void)mixer.setCrossfader(0.0);
    rig.advance(20s);
    d.setAiCrossfader(0.5);
    d.releaseAllControls(false);
    (void)mixer.setCrossfader(1.0, ActionSource::ai);  // where the blend left it
    d.setAiCrossfader(0.7);
    d.releaseAllControls(true);
    QCOMPARE(mixer.requestedCrossfader().position, 1.0);

    d.setAiCrossfader(0.3);
    (void)mixer.setCrossfader(0.9, ActionSource::hardware);
    rig.advance(20s);  // past the override
    d.releaseAllControls(true);
    QCOMPARE(mixer.requestedCrossfader().position, 0.9);
  }

  void aMergeDropThatFiredIsForgottenWithoutACommand() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    d.setAiMergeFx(D::a, 2, 0.6);
    d.setAiMergeFx(D::a, 2, -1);
    rig.mix.clear();
    d.releaseAllControls(true);
    QCOMPARE(rig.transports().find("transport(0,27"), std::string::npos);
    QVERIFY(!rig.holds(D::a).mergeFx);
  }

  void notificationsAreThrottledWhileTheHeldControlsStay() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    QSignalSpy changed(&d, &AiActionDirector::changed);
    d.setAiFader(D::a, 0.5);
    d.setAiFader(D::a, 0.45);
    rig.advance(79ms);
    d.setAiFader(D::a, 0.4);
    QCOMPARE(changed.count(), 1);
    d.setAiFilter(D::a, 0.2);  // a new held control shows at once
    QCOMPARE(changed.count(), 2);
    rig.advance(80ms);
    d.setAiFilter(D::a, 0.25);
    QCOMPARE(changed.count(), 3);
    // 31 x 2, then (s x 37) ^ (d x 17 + t) for A's fader (5) and filter (4).
    std::uint64_t s = 62;
    s = (s * 37) ^ 5u;
    s = (s * 37) ^ 4u;
    QCOMPARE(d.computeActiveControlsSig(), static_cast<std::int64_t>(s));
  }

  void theAiLayerGoesToTheEngineOnlyWhenItChanged() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    rig.controller->setAiActionLevel(KavrelAiActionLevel::subtle);
    QVERIFY2(rig.logged("set_ai_layer_state(18,0,1)"), rig.mix.log().c_str());
    rig.mix.clear();
    d.syncAiLayerAudioEngine();
    d.syncHardwareBoothFeedback();
    QCOMPARE(rig.mix.log().find("set_ai_layer_state"), std::string::npos);
    rig.controller->toggleAiPerformerLayer(0);  // three layers: balanced
    QCOMPARE(rig.controller->state().aiActionLevel, KavrelAiActionLevel::balanced);
    QVERIFY2(rig.logged("set_ai_layer_state(19,0,2)"), rig.mix.log().c_str());
  }

  void levelsAndLayers() {
    struct Case {
      KavrelAiActionLevel level;
      std::array<bool, 5> layers;
    };
    for (const Case& c : {Case{KavrelAiActionLevel::off, {false, false, false, false, false}},
                          Case{KavrelAiActionLevel::subtle, {false, true, false, false, true}},
                          Case{KavrelAiActionLevel::balanced, {true, true, true, false, true}},
                          Case{KavrelAiActionLevel::wild, {true, true, true, true, true}}}) {
      std::array<bool, 5> flags{};
      AiActionDirector::applyIntensityToLayers(c.level, flags);
      QCOMPARE(flags, c.layers);
      QCOMPARE(AiActionDirector::intensityForLayers(flags), c.level);
    }
    QCOMPARE(AiActionDirector::intensityForLayers(std::vector<bool>{true, false, true, false, false}),
             KavrelAiActionLevel::subtle);
    QCOMPARE(AiActionDirector::intensityForLayers(std::vector<bool>{true, true, true, true, false}),
             KavrelAiActionLevel::balanced);
    std::vector<bool> three{true, false, true};
    AiActionDirector::applyIntensityToLayers(KavrelAiActionLevel::wild, three);
    QCOMPARE(three, (std::vector<bool>{true, false, true}));
  }
};

KAVREL_TEST_SUITE(OverridesTest)

}  // namespace overrides_test

#include "overrides_test.moc"
