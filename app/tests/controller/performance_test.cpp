// Effect slots, stems, sampler, voice drops, talkover, fusion, the pattern player, the XY pad,
// remix slices and slots and the maximizer: one table of actions with the state, notice and engine
// calls each leaves, over the logging stand-in engine.
#include <QtTest>

#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using D = KavrelDeckId;
using S = KavrelStemRole;

namespace performance_test {

// Counts the places where needle occurs in log. The search resumes one character after each hit,
// so overlapping occurrences count separately.
int countOf(const std::string& log, const std::string& needle) {
  int n = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// Each slot builds its own ControllerRig, so no state passes from one slot to the next. Inside a
// slot the steps do build on each other.
class PerformanceActionsTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs the table on a single rig. Rows inherit the state left by the rows above them, so moving,
  // removing or inserting one can change what later rows should expect.
  void actions() {
    ControllerRig rig;
    KavrelController& c = *rig.controller;
    // The checks read s after their action has run, so it has to refer to the live state. A copy
    // taken here would still show the values from before the first row.
    const KavrelControllerState& s = rig.state();
    struct Row {
      const char* name;
      std::function<void()> action;
      std::vector<std::string> lines;  // engine calls, in order
      QString notice;                  // empty: unchanged
      // May be left empty when the engine calls and the notice already say enough.
      std::function<bool()> check;
    };
    // Several rows only make sense after their neighbours. Bass gain 3.5 on deck C is held at 2,
    // then muted to 0, and the unmute gives 1, not the earlier 2. Duck depth 30 is stored as 24
    // while talkover is off, and that stored 24 is what switching talkover on sends. Out-of-range
    // input is mostly pulled to the nearest limit here: effect slot 7 becomes 2, pad 70 becomes
    // 63, and swing 0.9 goes out as 0.35.
    const std::vector<Row> rows = {
        {"fx slot 7 acts on slot 2", [&] { c.toggleFxSlot(D::a, 7); }, {"set_fx(0,2,2,0.3,1)"}, {},
         [&] { return rig.deck(D::a).fx[2].enabled; }},
        {"type keeps a disabled slot disabled", [&] { c.toggleFxSlot(D::b, 0, KavrelFxType::flanger); }, {"set_fx(1,0,3,0.28,0)"}, {},
         [&] { return !rig.deck(D::b).fx[0].enabled && rig.deck(D::b).fx[0].type == KavrelFxType::flanger; }},
        {"wet/dry clamped", [&] { c.toggleFxSlot(D::b, 1, std::nullopt, 1.7); }, {"set_fx(1,1,1,1,1)"}, {},
         [&] { return rig.deck(D::b).fx[1].wetDry == 1.0; }},
        {"stem gain clamped", [&] { c.setStemGain(D::c, S::bass, 3.5); }, {"set_stem_gain(2,2,2)"}, {},
         [&] { return rig.deck(D::c).stemGains[2] == 2.0; }},
        {"stem mute", [&] { c.toggleStemMute(D::c, S::bass); }, {"set_stem_gain(2,2,0)"}, {},
         [&] { return rig.deck(D::c).stemMuted[2]; }},
        {"stem unmute restores 1.0", [&] { c.toggleStemMute(D::c, S::bass); }, {"set_stem_gain(2,2,1)"}, {},
         [&] { return rig.deck(D::c).stemGains[2] == 1.0; }},
        {"acapella", [&] { c.applyDeckStemIsolation(D::a, QStringLiteral("acap")); },
         {"set_stem_gain(0,0,1)", "set_stem_gain(0,1,0)", "set_stem_gain(0,2,0)", "set_stem_gain(0,3,0)"},
         QStringLiteral("Deck A: ACAP Isolated"), [&] { return rig.deck(D::a).stemMuted[1] && !rig.deck(D::a).stemMuted[0]; }},
        {"acapella again returns to full", [&] { c.applyDeckStemIsolation(D::a, QStringLiteral("acap")); },
         {"set_stem_gain(0,1,1)", "set_stem_gain(0,3,1)"}, QStringLiteral("Deck A: Full Mix Stems"),
         [&] { return rig.deck(D::a).stemIsolation == QStringLiteral("FULL"); }},
        {"instrumental", [&] { c.applyDeckStemIsolation(D::b, QStringLiteral("Inst")); }, {"set_stem_gain(1,0,0)"},
         QStringLiteral("Deck B: INST Isolated"), [&] { return rig.deck(D::b).stemGains[3] == 1.0; }},
        {"pad 70 is pad 63", [&] { c.triggerSamplerPad(70, 1.8); }, {"trigger_sampler(63,1)"}, {},
         [&] { return s.lastTriggeredPad == 63; }},
        {"sampler level", [&] { c.setSamplerMasterLevel(2); }, {"sampler_set_level(1.5)"}, {},
         [&] { return s.samplerMasterLevel == 1.5; }},
        {"page 5 with eight pads", [&] { c.setActivePadPage(5); }, {}, {}, [&] { return s.activePadPage == 0; }},
        {"page 20 with 64 pads", [&] { c.setSamplerBankMode(KavrelSamplerBankMode::pads64); c.setActivePadPage(20); }, {}, {},
         [&] { return s.activePadPage == 7; }},
        {"stop every pad", [&] { c.stopAllSamplerPads(); }, {"sampler_stop(255)"}, {}, {}},
        {"hands up voice on pad 6", [&] { c.triggerVoiceDrop(QStringLiteral("Hands Up Hype")); }, {"trigger_sampler(6,1)"}, {},
         [&] { return s.lastVoiceDrop == QStringLiteral("Hands Up Hype"); }},
        {"other voice on pad 7", [&] { c.triggerVoiceDrop(QStringLiteral("3-2-1 Drop Countdown")); }, {"trigger_sampler(7,1)"}, {}, {}},
        {"duck depth while off sends nothing", [&] { c.setDuckDepthDb(30); }, {}, {}, [&] { return s.duckDepthDb == 24; }},
        {"talkover on", [&] { c.setTalkoverMode(QStringLiteral("AUTO")); }, {"set_talkover(1,24)"}, {}, {}},
        {"duck depth while on", [&] { c.setDuckDepthDb(6); }, {"set_talkover(1,6)"}, {}, {}},
        {"fusion", [&] { c.setCrossfaderFusion(KavrelCrossfaderFusion::bassDrop); }, {"set_crossfader_fusion(4)"},
         QStringLiteral("Crossfader Fusion: BASS Armed (RT Engine)"), {}},
        {"fusion off", [&] { c.setCrossfaderFusion(KavrelCrossfaderFusion::off); }, {"set_crossfader_fusion(0)"},
         QStringLiteral("Crossfader Fusion OFF"), {}},
        {"swing clamped", [&] { c.setPatternSwing(0.9); }, {"set_pattern_player(0,1,0.72,0.35)"}, {}, {}},
        {"lane 0 cell mirrors the sequencer", [&] { c.togglePatternMatrixCell(0, 2); }, {"set_pattern_step(0,2,0.95)"}, {},
         [&] { return s.patternMatrix[0][2] && s.sequencerSteps[2]; }},
        {"lane 3 cell leaves the sequencer", [&] { c.togglePatternMatrixCell(3, 3); }, {"set_pattern_step(3,3,0)"}, {},
         [&] { return !s.patternMatrix[3][3] && !s.sequencerSteps[3]; }},
        {"XY pad right", [&] { c.updateXyFxPad(true, 1.0, 2.0); }, {"set_xy_fx_pad(1,1,1)", "set_filter(0,0.75)"}, {},
         [&] { return s.xyFxPadY == 1.0; }},
        {"XY pad left", [&] { c.updateXyFxPad(true, 0.0, 0.5); }, {"set_filter(0,-0.75)"}, {}, {}},
        {"XY pad off", [&] { c.updateXyFxPad(false, 0.3, 0.5); }, {"set_xy_fx_pad(0,0.3,0.5)", "set_filter(0,0)"}, {}, {}},
        {"remix slice muted", [&] { c.toggleRemixSliceMute(3); }, {"transport(0,33,0.5,0)"}, {},
         [&] { return c.remixSliceMuted()[3]; }},
        {"remix slice back", [&] { c.toggleRemixSliceMute(3); }, {"transport(0,33,0,0)"}, {}, {}},
        {"live remix slot 2 from deck B", [&] { c.toggleLiveRemixSlot(2); }, {"sampler_stop(50)"}, {},
         [&] { return !s.liveRemixSlots[2]; }},
        {"live remix slot 2 on again", [&] { c.toggleLiveRemixSlot(2); },
         {"transport(1,43,50,4)", "sampler_configure_slot(50,1,0,0,124)", "transport(1,42,50,124)",
          "trigger_sampler(50,0.95)"},
         {}, [&] { return s.liveRemixSlots[2]; }},
        {"maximizer bypassed", [&] { c.toggleClubMaximizer(); }, {"set_club_maximizer(0,2.4,0.3)"},
         QStringLiteral("Club Maximizer Bypassed"), {}},
        {"maximizer on", [&] { c.toggleClubMaximizer(); }, {"set_club_maximizer(1,2.4,0.3)"},
         QStringLiteral("Club Maximizer ON (+2.4 dB · Warmth)"), {}},
    };
    for (const Row& row : rows) {
      // Without this, a call logged by an earlier row could satisfy this row's list, and rows that
      // expect silence would fail.
      rig.clearLogs();
      // Read before the action, because a row with an empty notice expects this very text to
      // survive. "Deck B: INST Isolated", for example, has to stay through the sampler rows that
      // follow it.
      const QString before = rig.notice();
      row.action();
      const std::string log = rig.engineLog();
      // Start of the search for the next expected line. It only moves forward, which is what
      // enforces the order. Calls that the row does not list may stand between the expected ones.
      std::size_t at = 0;
      for (const std::string& line : row.lines) {
        const std::size_t found = log.find(line + "\n", at);
        // The added newline ties the match to the end of a log line. A failure returns from the
        // whole slot, so later rows do not run on a state that is already off.
        QVERIFY2(found != std::string::npos, (std::string(row.name) + ": no " + line + " in\n" + log).c_str());
        at = found;
      }
      // An empty list is stricter than a filled one: the engine must get no call at all, as when a
      // pad page is chosen.
      if (row.lines.empty()) QVERIFY2(log.empty(), (std::string(row.name) + ": " + log).c_str());
      QCOMPARE(rig.notice(), row.notice.isEmpty() ? before : row.notice);
      // Calling an empty std::function would throw, hence the test first.
      if (row.check) QVERIFY2(row.check(), row.name);
      // Rows that send nothing to the engine are held to this too, since their state still moved.
      QVERIFY2(rig.changed->count() >= 1, row.name);
    }
  }

  void kitsAndTheSequencerSendTheWholeMatrix() {
    ControllerRig rig;
    rig.controller->setPatternKit(KavrelPatternKit::afroPerc);
    const std::string log = rig.engineLog();
    // Eight lanes of sixteen steps make 128 calls: cells that are off are sent as well as those
    // that are on.
    QCOMPARE(countOf(log, "set_pattern_step("), 128);
    // The level is the last argument, so this counts the cells sent at 0.92. The eight terms add
    // up to 42, which leaves 86 of the 128 calls with another level.
    QCOMPARE(countOf(log, ",0.92)\n"), 4 + 4 + 4 + 6 + 2 + 2 + 4 + 16);
    // The leading 0 shows that choosing a kit does not start the player. The same call carries 1
    // once the sequencer is switched on below.
    QVERIFY(rig.logged("set_pattern_player(0,3,0.72,0.08)"));
    QVERIFY(rig.logged("set_pattern_step(7,10,0.92)"));
    QCOMPARE(rig.notice(), QStringLiteral("Pattern Player Kit: Afro Perc"));
    QCOMPARE(rig.state().patternMatrix, patternForKit(KavrelPatternKit::afroPerc));
    QCOMPARE(rig.state().sequencerSteps[6], true);  // a kit leaves the sequencer's steps alone
    // Otherwise the kit's 128 step calls would be added to those of the switch-on and the count
    // would be 256.
    rig.clearLogs();
    rig.controller->toggleStudioSequencer();
    QVERIFY(rig.logged("set_pattern_player(1,3,0.72,0.08)"));
    QCOMPARE(countOf(rig.engineLog(), "set_pattern_step("), 128);
    rig.clearLogs();
    rig.controller->toggleStudioSequencer();
    // Switching off sends no steps; only switching on repeats the matrix.
    QCOMPARE(countOf(rig.engineLog(), "set_pattern_step("), 0);
  }

  // Calls with an index outside the range, or with the value already set, must leave no signal, no
  // engine call and no changed cell.
  void ignoredCallsChangeNothing() {
    ControllerRig rig;
    // A copy this time, not a reference, so that the matrix can be compared with how it was before
    // the calls.
    const KavrelControllerState before = rig.state();
    // Lanes run from 0 to 7 and steps from 0 to 15, so 8 and 16 are the first values past the end.
    // These indexes are dropped, not clamped as an effect slot is.
    rig.controller->togglePatternMatrixCell(8, 0);
    rig.controller->togglePatternMatrixCell(0, 16);
    rig.controller->togglePatternMatrixCell(-1, 3);
    rig.controller->toggleRemixSliceMute(8);
    rig.controller->toggleLiveRemixSlot(-1);
    // The mode is off in a new rig, so setting it to false is no change and must not signal.
    rig.controller->setSeparateStemsMode(false);
    QCOMPARE(rig.changed->count(), 0);
    QVERIFY(rig.engineLog().empty());
    QCOMPARE(rig.state().patternMatrix, before.patternMatrix);
    rig.controller->setSeparateStemsMode(true);
    rig.controller->toggleSeparateStemsMode();
    // One signal for setting the mode to true and one for the toggle back to false. The ignored
    // calls above added none.
    QCOMPARE(rig.changed->count(), 2);
    QVERIFY(!rig.state().separateStemsMode);
  }

  // With no engine to call, the actions must still update the state and the notice, so neither may
  // depend on an engine call having gone through.
  void withoutAnEngineTheStateStillMoves() {
    ControllerRig rig("none");
    rig.controller->toggleRemixSliceMute(0);
    rig.controller->toggleFxSlot(D::a, 0);
    rig.controller->setPatternKit(KavrelPatternKit::tr808);
    QVERIFY(rig.controller->remixSliceMuted()[0]);
    QVERIFY(rig.deck(D::a).fx[0].enabled);
    QCOMPARE(rig.notice(), QStringLiteral("Pattern Player Kit: 808 Kit"));
  }
};

KAVREL_TEST_SUITE(PerformanceActionsTest)

}  // namespace performance_test

#include "performance_test.moc"
