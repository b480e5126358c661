// The co-pilot's deck readings through the real mixer controller, its mode against the auto-DJ,
// the headphone sandbox and key nudge, the booth radar and the dead-air loop of the frame step.

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

#include "copilot_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

// Drives the co-pilot service through a real controller and mixer, with decks filled in by hand
// instead of loaded from files. Each test builds its own CoPilotRig, so no mode, fader or flag
// carries over from one to the next. Some checks write public service or deck fields directly to
// reach a state quickly, then call the service or its port and read back fields, mixer channels or
// the engine log.
class CoPilotServiceTest : public QObject {
  Q_OBJECT
 private slots:
  // The letters of `decks` and the entries of `faders` are both indexed by deck number, so each
  // row needs four of each.
  void onAirDeckFollowsFadersAndCrossfader_data() {
    QTest::addColumn<double>("crossfader");
    QTest::addColumn<QString>("decks");  // per deck a..d: '-' empty, 'p' playing, 's' stopped
    QTest::addColumn<QList<double>>("faders");
    QTest::addColumn<QString>("onAir");
    QTest::newRow("left: a beats b") << 0.0 << "pp--" << QList<double>{1, 1, 1, 1} << "A";
    QTest::newRow("left, only b loaded: weight 0 still wins") << 0.0 << "-p--" << QList<double>{1, 1, 1, 1} << "B";
    QTest::newRow("centred tie: the earlier deck") << 0.5 << "pp--" << QList<double>{1, 1, 1, 1} << "A";
    // Playing outranks level: A is stopped at full fader, B plays at 0.1, and B is the deck heard.
    QTest::newRow("centred: paused a loses to quiet b") << 0.5 << "sp--" << QList<double>{1, 0.1, 1, 1} << "B";
    // With the crossfader fully right, D at half fader still beats A at full, so the crossfader
    // side counts as well as the fader.
    QTest::newRow("right: d over a") << 1.0 << "p--p" << QList<double>{1, 1, 1, 0.5} << "D";
    QTest::newRow("nothing loaded") << 0.5 << "----" << QList<double>{1, 1, 1, 1} << "";
  }
  void onAirDeckFollowsFadersAndCrossfader() {
    QFETCH(double, crossfader);
    QFETCH(QString, decks);
    QFETCH(QList<double>, faders);
    QFETCH(QString, onAir);
    CoPilotRig rig;
    rig.mixer().setCrossfader(crossfader);
    for (int i = 0; i < 4; ++i) {
      const D id = D(i);
      // Faders are set on empty decks too, so an unloaded deck at full fader is shown not to be
      // picked.
      rig.mixer().setFader(id, faders[i]);
      if (decks[i] != u'-') rig.put(id, CoPilotRig::track(QStringLiteral("t%1").arg(i)), decks[i] == u'p');
    }
    const std::optional<D> heard = rig.service().resolveOnAirDeckId();
    // No deck on air becomes an empty string, which lets the last row state its expectation as
    // text.
    QCOMPARE(heard ? deckLetter(*heard) : QString(), onAir);
  }

  void targetTempoAndKeyReadings() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    QCOMPARE(s.resolveTargetDeckId(), D::a);  // nothing loaded
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a"), 128, QStringLiteral("8A")));
    // An empty optional names no on-air deck. With only A loaded the target is B, while the passed
    // decks below give C to D and B to A.
    QCOMPARE(s.resolveTargetDeckId(std::optional<D>()), D::b);
    QCOMPARE(s.resolveTargetDeckId(D::c), D::d);
    QCOMPARE(s.resolveTargetDeckId(D::b), D::a);

    KavrelDeckState& a = rig.deck(D::a);
    a.tempoRatio = 2.0;  // 256 is out of range: the track's tempo
    QCOMPARE(s.effectiveBpmForDeck(D::a), 128.0);
    // The deck keeps the 128 that put() copied, so 128 × 2 is still refused; the fallback, the
    // track's 30, is refused as well, which leaves 0.
    a.track->bpm = 30;
    QCOMPARE(s.effectiveBpmForDeck(D::a), 0.0);
    // 128 × 1.05 = 134.4 is in range, so the deck's own tempo is used and the track's 30 no longer
    // matters.
    a.tempoRatio = 1.05;
    QCOMPARE(s.effectiveBpmForDeck(D::a), 128 * 1.05);

    QCOMPARE(s.audibleKeyForDeck(D::a), QStringLiteral("8A"));
    a.keyShiftSemitones = 7;
    // The expected key comes from the wheel itself, so this checks that the service applies the
    // deck's shift, not which key results.
    QCOMPARE(s.audibleKeyForDeck(D::a), theme::CamelotWheel::shiftBySemitones(QStringLiteral("8A"), 7));
    QCOMPARE(s.audibleKeyForDeck(D::c), QStringLiteral("--"));  // unloaded: the default text unchanged
  }

  // The crate browser takes the on-air key from the controller's port: the shifted key.
  void portServesTheShiftedKey() {
    CoPilotRig rig;
    rig.put(D::b, CoPilotRig::track(QStringLiteral("b"), 128, QStringLiteral("5B")), true);
    rig.deck(D::b).keyShiftSemitones = -3;
    CoPilotPort& port = *rig.controller->neighbours().coPilot;
    const std::optional<QString> key = port.audibleKeyForDeck(D::b);
    QVERIFY(key.has_value());
    QCOMPARE(*key, theme::CamelotWheel::shiftBySemitones(QStringLiteral("5B"), -3));
    // Guards the comparison above: if the wheel returned its input unchanged, an unshifted key
    // would pass there.
    QVERIFY(*key != QStringLiteral("5B"));
  }

  void steeringStoresAndNotifiesOnChangesOnly() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    QSignalSpy spy(&s, &AssistanceCoPilotService::changed);
    s.setPromptFilter(QStringLiteral("  deep  "));
    // Trims to the same "deep" as the call before, so it stays silent. The hold and ±6 calls are
    // silent too because they match the starting values, which leaves one signal in total.
    s.setPromptFilter(QStringLiteral("deep "));
    QCOMPARE(s.promptFilter, QStringLiteral("deep"));
    s.setVibeSteer(CoPilotVibeSteer::hold);
    s.setBpmWindow(CoPilotBpmWindow::plusMinus6);
    QCOMPARE(spy.count(), 1);
    // Set by hand, so the toggle takes its release path with no deck loaded.
    s.emergencyLoopEngaged = true;
    s.toggleEmergencyDeadAirLoop();
    QVERIFY(!s.emergencyLoopEngaged);
    QCOMPARE(vibeSteerLabel(CoPilotVibeSteer::moreLikeThis), QStringLiteral("More Like This"));
    QCOMPARE(bpmWindowLabel(CoPilotBpmWindow::plusMinus2), QStringLiteral("±2"));
    QVERIFY(std::isinf(bpmWindowWidth(CoPilotBpmWindow::any)));
  }

  void modeFollowsAndSwitchesTheAutoDj() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    QCOMPARE(s.mode, AssistanceMode::coPilot);
    // With nothing to play the auto-DJ stays off, and the mode with it.
    s.setMode(AssistanceMode::fullAi);
    QVERIFY(!rig.controller->state().autoDjOn);
    QCOMPARE(s.mode, AssistanceMode::coPilot);
    QVERIFY2(rig.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("AUTO stays off: ")),
             qPrintable(rig.controller->statusNotice().value_or(QString())));
    // One loaded deck, even stopped, is enough for the auto-DJ to start.
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")));
    s.setMode(AssistanceMode::fullAi);
    QVERIFY(rig.controller->state().autoDjOn);
    QCOMPARE(s.mode, AssistanceMode::fullAi);  // the toggle's call back changed nothing
    // Raised by hand to show that going to manual also drops the emergency loop flag.
    s.emergencyLoopEngaged = true;
    s.setMode(AssistanceMode::manual);
    QVERIFY(!rig.controller->state().autoDjOn);
    QCOMPARE(s.mode, AssistanceMode::manual);
    QVERIFY(!s.emergencyLoopEngaged);
    rig.controller->toggleAutoDj();
    QCOMPARE(s.mode, AssistanceMode::fullAi);
    rig.controller->toggleAutoDj();
    // Switching the auto-DJ off from the controller lands in co-pilot, although the mode before it
    // was switched on was manual.
    QCOMPARE(s.mode, AssistanceMode::coPilot);
    // The controller reads and sets the mode through its port.
    rig.controller->setAssistanceMode(AssistanceMode::manual);
    QCOMPARE(s.mode, AssistanceMode::manual);
    QCOMPARE(rig.controller->assistanceMode(), AssistanceMode::manual);
  }

  void sandboxRestoresTheRememberedDeck() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    rig.put(D::b, CoPilotRig::track(QStringLiteral("b")), true, 42);
    rig.mixer().setFader(D::b, 0.8);
    s.toggleHeadphoneSandbox(D::b);
    QVERIFY(s.headphoneSandboxActive);
    QCOMPARE(rig.mixer().channel(D::b).value().fader, 0.0);
    QVERIFY(rig.mixer().channel(D::b).value().pfl);
    // Stands for the deck moving on while it is previewed, so the return to 42 can be told from no
    // seek at all.
    rig.deck(D::b).positionS = 90;
    // The second toggle names C, yet it must close the sandbox on B, the deck remembered when it
    // opened. C's fader stays at 1.
    s.toggleHeadphoneSandbox(D::c);
    QVERIFY(!s.headphoneSandboxActive);
    QCOMPARE(rig.mixer().channel(D::b).value().fader, 0.8);
    QVERIFY(!rig.mixer().channel(D::b).value().pfl);
    QCOMPARE(rig.mixer().channel(D::c).value().fader, 1.0);
    // Either sign of the return is accepted: a logged seek on engine deck 1, which is B, or the
    // deck state back at 42. The log helper returns an empty list when the stub is not available.
    QVERIFY(!rig.engineCallsOf(QStringLiteral("seek(1,42")).isEmpty() || rig.deck(D::b).positionS == 42);
  }

  void keyNudgeClampsAndHideLowersThePrior() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")));
    rig.deck(D::a).keyShiftSemitones = 11;
    // 11 + 2 would be 13; the shift stops at 12.
    s.applyKeyMatchNudge(D::a, 2);
    QCOMPARE(rig.deck(D::a).keyShiftSemitones, 12);
    const KavrelTrack t = CoPilotRig::track(QStringLiteral("x"));
    // A fixed clock gives the hide and the reading below the same time, so no elapsed time can
    // alter the exact -4.
    s.memory().setClockForTesting([] { return std::int64_t(1'700'000'000'000); });
    s.hideForTonight(t);
    QVERIFY(s.hiddenForTonight.count(QStringLiteral("x")));
    QCOMPARE(s.hideCounter, 1);
    QCOMPARE(s.memory().recordPriorFor(t, s.memory().nowMs()), -4.0);
  }

  void boothRadar() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    // With no deck loaded the snapshot still carries a label and a score, while its optional
    // fields stay empty.
    BoothRadarSnapshot empty = s.evaluateBoothRadar();
    QCOMPARE(empty.nextSectionLabel, QStringLiteral("OUTRO"));
    QVERIFY(!empty.barsToNextSection && !empty.targetDeckId && !empty.vocalClash && !empty.lowClash);
    QCOMPARE(empty.mixScore, 88);

    KavrelTrack out = CoPilotRig::track(QStringLiteral("out"), 128, QStringLiteral("8A"));
    out.sections = {{QStringLiteral("Verse"), 0, 60.2}, {QStringLiteral("pass"), 60.2, 90},
                    {QStringLiteral("chorus"), 90, 240}, {QStringLiteral("Outro"), 240, 300}};
    KavrelTrack in = CoPilotRig::track(QStringLiteral("in"), 128, QStringLiteral("9A"));
    in.sections = {{QStringLiteral("Intro"), 0, 32}, {QStringLiteral("Drop"), 32, 100}};
    in.timedLyrics = {{QStringLiteral("la"), 1, 2}};
    rig.put(D::a, out, true, 60);
    rig.put(D::b, in, true, 0);
    rig.mixer().setCrossfader(0.0);
    BoothRadarSnapshot r = s.evaluateBoothRadar();
    QCOMPARE(r.onAirDeckId, std::optional<D>(D::a));
    QCOMPARE(r.targetDeckId, std::optional<D>(D::b));
    QCOMPARE(r.nextSectionLabel, QStringLiteral("CHORUS"));  // 60.2 is within a quarter second
    // At 128 BPM a bar of four beats lasts 1.875 s; from 60 to the chorus at 90 is 30 s, or 16
    // bars.
    QCOMPARE(r.barsToNextSection, std::optional<int>(16));
    QCOMPARE(r.playBarToDrop, std::optional<int>(111));
    QVERIFY(r.vocalClash);
    QCOMPARE(r.vocalClashBars, 16);
    QVERIFY(r.lowClash);
    // One step up the wheel, 8A to 9A, scores 96; less 18 and 12 for the clashes it gives 66.
    QCOMPARE(r.mixScore, 96 - 18 - 12);  // lift, both clashes

    // This and the next three lines change low EQ, stem gain, loudness and key together, so the
    // checks below show their joint effect.
    rig.mixer().setEq(D::b, std::nullopt, std::nullopt, -6.0);
    rig.deck(D::b).stemGains[0] = 0.3;
    rig.deck(D::b).track->integratedLufs = -8;
    rig.deck(D::b).track->camelotKey = QStringLiteral("3B");
    r = s.evaluateBoothRadar();
    QVERIFY(!r.lowClash && !r.vocalClash);
    QCOMPARE(r.mixScore, 64 - 10);  // a clash and a 6 dB level step

    rig.deck(D::a).positionS = 296;
    r = s.evaluateBoothRadar();
    QCOMPARE(r.nextSectionLabel, QStringLiteral("END"));
    // 4 s remain, about 2.13 bars, and the count is rounded up to 3. The last section began at
    // 240, so the end of the track is the next mark.
    QCOMPARE(r.barsToNextSection, std::optional<int>(3));

    rig.deck(D::b).track->camelotKey = QStringLiteral("3A");  // +1 semitone: 3A -> 10A? whatever locks
    const std::optional<int> nudge = theme::CamelotWheel::semitoneNudgeToLock(QStringLiteral("3A"), QStringLiteral("8A"));
    r = s.evaluateBoothRadar();
    QCOMPARE(r.keyNudgeSemitones, nudge);
    // A target key is present exactly when there is a nudge to reach it.
    QCOMPARE(r.keyNudgeTargetKey.has_value(), nudge.has_value());
  }

  void deadAirLoopEngagesOnceFromTheFrameStep_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("loops");
    QTest::newRow("co-pilot") << int(AssistanceMode::coPilot) << 1;
    QTest::newRow("full AI") << int(AssistanceMode::fullAi) << 0;
    QTest::newRow("manual") << int(AssistanceMode::manual) << 0;
  }
  void deadAirLoopEngagesOnceFromTheFrameStep() {
    QFETCH(int, mode);
    QFETCH(int, loops);
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    // Stored directly because setMode(fullAi) goes through the auto-DJ, which stays off while
    // nothing is loaded and would leave the mode at co-pilot.
    s.storeMode(AssistanceMode(mode));
    // 5 beats before the end at 128 BPM; the other deck loaded but stopped.
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true, 300 - 5 * 60.0 / 128);
    rig.put(D::b, CoPilotRig::track(QStringLiteral("b")), false);
    // Fully left puts A on air, the deck that is about to run out.
    rig.mixer().setCrossfader(0.0);
    // Drops the setup's engine calls so the transport counts below cover the frame steps alone.
    rig.clearLogs();
    CoPilotPort& port = *rig.controller->neighbours().coPilot;
    port.stepFrame();
    QCOMPARE(s.emergencyLoopEngaged, loops == 1);
    QCOMPARE(rig.engineCallsOf(QStringLiteral("transport(0,")).size(), loops);
    // Plays the part of the loop having taken hold on the deck. The second step must then add no
    // transport call, so the count stays at 1, or at 0 in the other modes.
    rig.deck(D::a).loop.active = loops == 1;
    port.stepFrame();
    QCOMPARE(rig.engineCallsOf(QStringLiteral("transport(0,")).size(), loops);
  }
};

// Constructed during static initialisation, so the suite is registered without a call from
// anywhere in this file.
static RegisterSuite<CoPilotServiceTest> registerCoPilotService;

}  // namespace kavrel::app::test

#include "copilot_service_test.moc"
