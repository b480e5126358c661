// The director's deck feature primitives over the logging stand-in engine: what reaches the engine
// for each sequence of calls (sent once, changes beyond the tolerance only, loop and roll resizes in
// at most six steps, the merge drop, slip shared by its holders); a refused command sent again by
// the next call and a refused off sequence by the next off call or release; the director's own
// effects and brake switched off by every release; and the held state without an engine.
#include <QtTest>

#include <functional>

#include "director_rig.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;

namespace managed_controls_test {

struct Row {
  const char* name;
  std::function<void(AiActionDirector&)> setup;  // not logged
  std::function<void(AiActionDirector&)> act;
  const char* sent;  // the transport commands of `act`
};

std::string times(const char* line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(line) + "\n";
  return out;
}

class ManagedControlsTest : public QObject {
  Q_OBJECT
 private slots:
  void eachSequenceSendsOnlyWhatChanged() {
    using A = AiActionDirector;
    const std::vector<Row> rows{
        {"identical calls send once", {}, [](A& d) { d.setAiColorFx(D::a, 3, 0.5); d.setAiColorFx(D::a, 3, 0.5); },
         "transport(0,25,3,0.5)\n"},
        {"extended first call sends division, parameters, effect", {},
         [](A& d) { d.setAiExtendedFx(D::a, 12, 0.4, 0.75, 0.62, 1, 0.55); },
         "transport(0,24,0.75,1)\ntransport(0,23,0.62,0.55)\ntransport(0,22,12,0.4)\n"},
        {"extended +0.01 sends nothing", [](A& d) { d.setAiExtendedFx(D::a, 12, 0.4); },
         [](A& d) { d.setAiExtendedFx(D::a, 12, 0.41); }, ""},
        {"extended +0.02 sends the effect only", [](A& d) { d.setAiExtendedFx(D::a, 12, 0.4); },
         [](A& d) { d.setAiExtendedFx(D::a, 12, 0.42); }, "transport(0,22,12,0.42)\n"},
        {"extended effect change alone", [](A& d) { d.setAiExtendedFx(D::a, 12, 0.4); },
         [](A& d) { d.setAiExtendedFx(D::a, 20, 0.4); }, "transport(0,22,20,0.4)\n"},
        {"extended off", [](A& d) { d.setAiExtendedFx(D::a, 12, 0.4); }, [](A& d) { d.setAiExtendedFx(D::a, 12, 0.01); },
         "transport(0,22,0,0)\ntransport(0,24,0.5,15)\n"},
        {"groove gain 0.01 nothing, 0.02 gain and roll, pattern mode only",
         [](A& d) { d.setAiGrooveCircuit(D::b, 1, 2, 0.8); },
         [](A& d) {
           d.setAiGrooveCircuit(D::b, 1, 2, 0.81);
           d.setAiGrooveCircuit(D::b, 1, 2, 0.82);
           d.setAiGrooveCircuit(D::b, 1, 3, 0.82);
         },
         "transport(1,32,0.82,0)\ntransport(1,31,1,3)\n"},
        {"groove off sequence", [](A& d) { d.setAiGrooveCircuit(D::b, 2, 1); }, [](A& d) { d.setAiGrooveCircuit(D::b, 0, 0); },
         "transport(1,32,1,0)\ntransport(1,33,0,0)\ntransport(1,31,0,0)\n"},
        {"colour off on a deck not held sends nothing", {}, [](A& d) { d.setAiColorFx(D::a, 0, 0.5); d.setAiColorFx(D::a, 2, 0.005); }, ""},
        {"roll 1 to 0.25: two halvings", [](A& d) { d.setAiSlipRoll(D::a, true, 1); },
         [](A& d) { d.setAiSlipRoll(D::a, true, 0.25); }, "transport(0,3,0.5,0)\ntransport(0,3,0.5,0)\n"},
        {"roll 1 to 0.75: a halving then a doubling", [](A& d) { d.setAiSlipRoll(D::a, true, 1); },
         [](A& d) { d.setAiSlipRoll(D::a, true, 0.75); }, "transport(0,3,0.5,0)\ntransport(0,3,2,0)\n"},
        {"roll 8 to 0.0625: six halvings", [](A& d) { d.setAiSlipRoll(D::a, true, 8); },
         [](A& d) { d.setAiSlipRoll(D::a, true, 0.0625); }, nullptr},
        {"merge drop, then the amount before it goes out again", [](A& d) { d.setAiMergeFx(D::a, 2, 0.5); },
         [](A& d) { d.setAiMergeFx(D::a, 2, -1); d.setAiMergeFx(D::a, 2, 0.5); },
         "transport(0,27,2,-1)\ntransport(0,27,2,0.5)\n"},
        {"a roll ending under a slip reverse keeps slip on",
         [](A& d) { d.setAiSlipReverse(D::a, true); d.setAiSlipRoll(D::a, true, 1); },
         [](A& d) { d.setAiSlipRoll(D::a, false, 0.5); }, "transport(0,8,0.5,0)\n"},
        {"a reverse ending under only a slip-locked loop switches slip off",
         [](A& d) { d.setAiLoop(D::a, true, 4, true); d.setAiSlipReverse(D::a, true); },
         [](A& d) { d.setAiSlipReverse(D::a, false); }, "transport(0,14,0,0)\ntransport(0,13,0,0)\n"},
        {"loop off with no loop at all sends nothing", {}, [](A& d) { d.setAiLoop(D::c, false, 4); }, ""},
        {"loop resize 4 to 16: two doublings", [](A& d) { d.setAiLoop(D::a, true, 4); },
         [](A& d) { d.setAiLoop(D::a, true, 16); }, "transport(0,3,2,0)\ntransport(0,3,2,0)\n"},
        {"tone play moves under half a cent send nothing", [](A& d) { d.setAiTonePlay(D::a, true, 100); },
         [](A& d) { d.setAiTonePlay(D::a, true, 100.4); d.setAiTonePlay(D::a, true, 101); },
         "transport(0,47,101,1)\n"},
        // Whatever the release, the director's own effects go off: the DJ has no control of them,
        // and an echo out left on would keep the deck silent with its fader open.
        {"a release without restore switches the director's own effects off",
         [](A& d) {
           d.setAiExtendedFx(D::a, 2, 0.6);
           d.setAiColorFx(D::a, 1, 0.5);
           d.setAiMergeFx(D::a, 2, 0.5);
           d.setAiGrooveCircuit(D::a, 1, 2);
         },
         [](A& d) {
           d.releaseDeckManagedControls(D::a, false);
           d.releaseDeckManagedControls(D::a, true);
         },
         "transport(0,22,0,0)\ntransport(0,24,0.5,15)\ntransport(0,25,0,0)\ntransport(0,27,2,0)\n"
         "transport(0,32,1,0)\ntransport(0,33,0,0)\ntransport(0,31,0,0)\n"},
        {"a release without restore after the merge drop only forgets it", [](A& d) { d.setAiMergeFx(D::a, 2, -1); },
         [](A& d) {
           d.releaseDeckManagedControls(D::a, false);
           d.releaseDeckManagedControls(D::a, true);
         },
         ""},
        // Nor does the brake of a vinyl brake exit stay held: it keeps the deck at a standstill
        // that reads as playing.
        {"a release without restore lets the brake go",
         [](A& d) {
           ProTransitionDecision brake;
           brake.mixMove = KavrelMixMove::fxExit;
           brake.exitFx = KavrelExitFx::brake;
           brake.blendBars = 2;
           d.beginTransition(D::b, D::a);
           for (double p = 0; p <= 0.95 && !d.holds(D::a).brakeStarted; p += 0.05)
             d.stepTransition(&brake, D::b, KavrelMixMove::fxExit, D::a, p, p);
           QVERIFY(d.holds(D::a).brakeStarted);
         },
         [](A& d) {
           d.releaseDeckManagedControls(D::a, false);
           d.releaseDeckManagedControls(D::a, true);
         },
         "transport(0,15,0,0)\n"},
        {"scratch routine intensity is sent clamped by the binding", {},
         [](A& d) { d.setAiRtScratchRoutine(D::a, 113, 1.5); d.setAiRtScratchRoutine(D::a, 113, 1.49); },
         "transport(0,45,113,1.25)\n"},
    };
    for (const Row& row : rows) {
      DirectorRig rig;
      QVERIFY(rig.director);
      if (row.setup) row.setup(*rig.director);
      rig.mix.clear();
      row.act(*rig.director);
      const std::string want = row.sent ? std::string(row.sent) : times("transport(0,3,0.5,0)", 6);
      QVERIFY2(rig.transports() == want, qPrintable(QStringLiteral("%1: sent\n%2").arg(QString::fromUtf8(row.name),
                                                                                    QString::fromStdString(rig.transports()))));
    }
  }

  void rollAndLoopStatesFollowTheirHolders() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    // Six doublings reach 4 beats on the engine while 8 are held.
    d.setAiSlipRoll(D::a, true, 0.0625);
    rig.mix.clear();
    d.setAiSlipRoll(D::a, true, 8);
    QCOMPARE(rig.transports(), times("transport(0,3,2,0)", 6));
    QCOMPARE(rig.holds(D::a).slipRollBeats, std::optional<double>(8));
    // Slip belongs to the deck: the reverse's end leaves it on under the roll.
    d.setAiSlipReverse(D::a, true);
    d.setAiSlipReverse(D::a, false);
    QVERIFY(rig.controller->deck(D::a).slipOn);
    d.setAiSlipRoll(D::a, false, 0.5);
    QVERIFY(!rig.controller->deck(D::a).slipOn);
    // An AI loop mirrors its region; its off form also exits a loop the user made.
    rig.controller->mutableDeck(D::b).positionS = 10;
    d.setAiLoop(D::b, true, 4);
    const KavrelLoopRegion& loop = rig.controller->deck(D::b).loop;
    QVERIFY(loop.active);
    QCOMPARE(loop.startS, 10.0);
    QCOMPARE(loop.endS, 10.0 + 4 * 60.0 / 128.0);
    rig.controller->mutableDeck(D::c).loop = KavrelLoopRegion{1, 3, 4, true};
    rig.mix.clear();
    d.setAiLoop(D::c, false, 4);
    QCOMPARE(rig.transports(), std::string("transport(2,5,0,0)\n"));
    QCOMPARE(rig.controller->deck(D::c).loop, KavrelLoopRegion{});
  }

  void refusedCommandsGoAgain() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    // A full command ring: the value is tried, not recorded, and the next call sends it again.
    rig.mix.fail("transport", -3);
    d.setAiColorFx(D::a, 3, 0.5);
    QCOMPARE(rig.transports(), std::string("transport(0,25,3,0.5)\n"));
    rig.mix.fail("", 0);
    rig.mix.clear();
    d.setAiColorFx(D::a, 3, 0.5);
    d.setAiColorFx(D::a, 3, 0.5);
    QCOMPARE(rig.transports(), std::string("transport(0,25,3,0.5)\n"));

    // A refused off sequence keeps the hold: the next off call sends it again, then nothing.
    rig.mix.fail("transport", -3);
    d.setAiColorFx(D::a, 0, 0);
    QVERIFY(rig.holds(D::a).colorFx);
    rig.mix.fail("", 0);
    rig.mix.clear();
    d.setAiColorFx(D::a, 0, 0);
    d.setAiColorFx(D::a, 0, 0);
    QCOMPARE(rig.transports(), std::string("transport(0,25,0,0)\n"));
    QVERIFY(!rig.holds(D::a).colorFx);

    // The same through the release: the routine, the flip and the loop stay held until their off
    // sequences were taken.
    d.setAiRtScratchRoutine(D::b, 32);
    d.setAiRtFlipRhythmFlip(D::b, 2);
    d.setAiLoop(D::b, true, 8);
    rig.mix.fail("transport", -3);
    d.releaseAllControls(true);
    QVERIFY(rig.holds(D::b).scratchRoutine && rig.holds(D::b).flip && rig.holds(D::b).loop);
    rig.mix.fail("", 0);
    rig.mix.clear();
    d.releaseAllControls(true);
    const std::string sent = rig.transports();
    for (const char* line : {"transport(1,5,0,0)", "transport(1,45,0,1)", "transport(1,46,0,0)"})
      QVERIFY2(sent.find(line) != std::string::npos, sent.c_str());
    QVERIFY(!rig.holds(D::b).scratchRoutine && !rig.holds(D::b).flip && !rig.holds(D::b).loop);
    rig.mix.clear();
    d.releaseAllControls(true);
    QCOMPARE(rig.transports(), std::string());
  }

  void withoutAnEngineEveryPrimitiveStillHolds() {
    DirectorRig rig(false);
    QVERIFY(rig.director);
    QVERIFY(!rig.controller->bindings().engineTable());
    AiActionDirector& d = *rig.director;
    d.setAiGrooveCircuit(D::a, 1, 2);
    d.setAiMergeFx(D::a, 2, 0.5);
    d.setAiColorFx(D::a, 1, -0.4);
    d.setAiExtendedFx(D::a, 12, 0.4);
    d.setAiSlipReverse(D::a, true);
    d.setAiSlipRoll(D::b, true, 1);
    d.setAiLoop(D::c, true, 4, true);
    d.setAiTonePlay(D::a, true, 200);
    d.setAiRtFlipRhythmFlip(D::a, 2);
    d.setAiRtScratchRoutine(D::a, 113);
    d.setFxSlot(D::a, 0, KavrelFxType::flanger, true, 0.6);
    d.setStemMute(D::a, KavrelStemRole::drums, true);
    const auto& a = rig.holds(D::a);
    QVERIFY(a.groove && a.mergeFx && a.colorFx && a.extendedFx && a.slipReverse && a.tonePlay && a.flip &&
            a.scratchRoutine);
    QCOMPARE(a.grooveMode, std::optional<int>(1));
    QCOMPARE(a.extendedFxSent->amount, 0.4);
    QCOMPARE(a.tonePlayCents, std::optional<double>(200));
    QVERIFY(rig.holds(D::b).slipRoll && rig.holds(D::c).loop && rig.holds(D::c).loopSlip);
    const KavrelDeckState& deckA = rig.controller->deck(D::a);
    QVERIFY(deckA.slipOn && rig.controller->deck(D::b).slipOn && rig.controller->deck(D::c).slipOn);
    QVERIFY(rig.controller->deck(D::c).loop.active);
    QCOMPARE(deckA.fx[0], (KavrelFxSlot{KavrelFxType::flanger, 0.6, true}));
    QVERIFY(deckA.stemMuted[1] && deckA.stemGains[1] == 0.0);
    QCOMPARE(a.stemRestore, std::optional<std::vector<double>>(std::vector<double>(6, 1.0)));
    // The off forms let go; a slip-locked loop leaves slip set, its switch going with its command.
    d.setAiLoop(D::c, false, 4);
    QVERIFY(!rig.holds(D::c).loop && rig.controller->deck(D::c).slipOn);
    d.setAiColorFx(D::a, 0, 0);
    QVERIFY(!rig.holds(D::a).colorFx);
  }

  void effectSlotsAndStems() {
    DirectorRig rig;
    AiActionDirector& d = *rig.director;
    d.setFxSlot(D::a, 1, KavrelFxType::reverb, true, 0.5);
    QVERIFY(rig.logged("set_fx_owned(0,1,1,0.5,1,2)"));
    rig.mix.clear();
    d.setFxSlot(D::a, 1, KavrelFxType::reverb, true, 0.505);
    QCOMPARE(rig.mix.log(), std::string());
    // A refused owned set leaves the slot as it was.
    rig.mix.fail("set_fx_owned", -3);
    d.setFxSlot(D::a, 1, KavrelFxType::phaser, true, 0.5);
    QCOMPARE(rig.controller->deck(D::a).fx[1].type, KavrelFxType::reverb);
    // Unmuting gives gain 1.0; only the restore puts the saved gains back.
    rig.controller->mutableDeck(D::b).stemGains[0] = 0.4;
    d.setStemMute(D::b, KavrelStemRole::vocals, true);
    d.setStemMute(D::b, KavrelStemRole::vocals, false);
    QCOMPARE(rig.controller->deck(D::b).stemGains[0], 1.0);
    d.restoreDeckStems(D::b, rig.holds(D::b).stemRestore);
    QCOMPARE(rig.controller->deck(D::b).stemGains[0], 0.4);
    QVERIFY(rig.logged("set_stem_gain(1,0,0.4)"));
  }
};

KAVREL_TEST_SUITE(ManagedControlsTest)

}  // namespace managed_controls_test

#include "managed_controls_test.moc"
