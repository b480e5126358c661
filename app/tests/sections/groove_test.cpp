// The production studio page: the step-cell cycle through the routine-pack service and the
// controller's matrix, the engine pattern steps it leads to, the playhead on the sequencer step,
// the grid's minimum width, and the clip looper's capture key.
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "performance/routines/routine_pack_service.h"
#include "sections_rig.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/sections/section_parts.h"
#include "widgets/sections/studio_groove_view.h"

namespace groove_test {

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::DeckKey;
using kavrel::widgets::StudioGrooveView;

// CL HAT step 4 (index 3) is off in the starting 909 kit.
constexpr int kLane = 2;
// The widget name "pattern_cell_2_3" and the logged calls "set_pattern_step(2,3,…" in the tests
// below spell out the same two zero-based indexes, so a change of kLane or kStep has to be made in
// those strings as well.
constexpr int kStep = 3;

// Reads the controller's own matrix, which is separate from the velocity and probability stored by
// RoutinePackService. A cell can be on here with no stored velocity, or off here with one. Lane
// and step are used as indexes without a check, so they must lie inside the matrix.
bool matrixCell(const KavrelController& c, int lane, int step) {
  return c.state().patternMatrix[static_cast<std::size_t>(lane)][static_cast<std::size_t>(step)];
}

// Qt Test runs each private slot as one test and feeds stepCellCycle once per row of
// stepCellCycle_data, pairing the two by name. Each test builds its own rig, so no pattern state
// carries over from one to the next.
class GrooveTest : public QObject {
  Q_OBJECT
 private slots:
  // The first three columns are the cell before the press. "call" holds the expected velocity and
  // probability after it, joined by a comma, and "matrixAfter" the expected matrix cell.
  void stepCellCycle_data() {
    QTest::addColumn<bool>("matrixOn");
    QTest::addColumn<double>("velocity");
    QTest::addColumn<double>("probability");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("matrixAfter");
    QTest::newRow("off goes to the full hit") << false << 0.0 << 1.0 << "0.95,1" << true;
    QTest::newRow("0.05 counts as unset") << false << 0.05 << 1.0 << "0.95,1" << true;
    QTest::newRow("matrix cell alone is drawn at 92 % and goes soft") << true << 0.0 << 1.0 << "0.55,1" << true;
    QTest::newRow("full hit goes soft") << true << 0.95 << 1.0 << "0.55,1" << true;
    QTest::newRow("soft hit goes to half chance") << true << 0.55 << 1.0 << "0.85,0.5" << true;
    // Going off is the one change in this table that clears a matrix cell. The stored step returns
    // to velocity 0 at probability 1, not to its old 0.5, so the next press starts again from the
    // full hit.
    QTest::newRow("half chance goes off with its matrix cell") << true << 0.85 << 0.5 << "0,1" << false;
    QTest::newRow("stored step without matrix cell goes off, matrix untouched") << false << 0.85 << 0.5 << "0,1" << false;
    // Velocity alone does not pick the next state: 0.95 at probability 1 goes soft in the row
    // above, while 0.95 at 0.85 goes off.
    QTest::newRow("high velocity at low probability goes off") << true << 0.95 << 0.85 << "0,1" << false;
  }

  void stepCellCycle() {
    QFETCH(bool, matrixOn);
    QFETCH(double, velocity);
    QFETCH(double, probability);
    QFETCH(QString, call);
    QFETCH(bool, matrixAfter);
    SectionsRig rig(KavrelStudioSection::studio);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    // The cell is off in the starting kit, so one toggle turns it on. With matrixOn false it is
    // left as it is.
    if (matrixOn) rig.controller->togglePatternMatrixCell(kLane, kStep);
    RoutinePackService& drums = RoutinePackService::of(*rig.controller);
    drums.setDrumStep(kLane, kStep, velocity, probability);
    // Setting up the cell may itself reach the engine. Clearing here means that the lines checked
    // below come from the click alone.
    rig.clearLogs();

    click(rig.find(QStringLiteral("pattern_cell_2_3")));
    // The two parts are used twice: as numbers against the service, and as raw text inside the
    // expected log lines. They must therefore be written as the engine log prints them, such as
    // "0.55" and "1".
    const QStringList parts = call.split(',');
    QCOMPARE(drums.drumStepVelocity(kLane, kStep), parts[0].toDouble());
    QCOMPARE(drums.drumStepProbability(kLane, kStep), parts[1].toDouble());
    QCOMPARE(matrixCell(*rig.controller, kLane, kStep), matrixAfter);
    // The stored values reach the engine's pattern player, and a flipped matrix cell is sent too.
    QVERIFY2(rig.logged("set_pattern_step(2,3," + parts[0].toStdString() + ")"), rig.engineLog().c_str());
    QVERIFY2(rig.logged("pattern_set_step_prob(2,3," + parts[1].toStdString() + ")"), rig.engineLog().c_str());
  }

  // Presses one cell through the whole cycle without resetting it, where the table test sets up
  // each state afresh. It reads the service, the matrix and the label but no engine log, so it
  // does not ask for engineReady().
  void fourPressesWalkTheCycleAndTheLabelFollows() {
    SectionsRig rig(KavrelStudioSection::studio);
    auto* cell = rig.find<DeckKey>(QStringLiteral("pattern_cell_2_3"));
    QCOMPARE(cell->semanticLabel(), QStringLiteral("CL HAT step 4 vel 0% prob 100%"));
    const RoutinePackService& drums = RoutinePackService::of(*rig.controller);
    const std::pair<double, double> walk[] = {{0.95, 1}, {0.55, 1}, {0.85, 0.5}, {0, 1}};
    for (const auto& [velocity, probability] : walk) {
      click(cell);
      QCOMPARE(drums.drumStepVelocity(kLane, kStep), velocity);
      QCOMPARE(drums.drumStepProbability(kLane, kStep), probability);
    }
    // The first press switched the matrix cell on and the fourth switched it off again. Two more
    // presses then give 0.95 and 0.55, which is the 55 % in the label below.
    QVERIFY(!matrixCell(*rig.controller, kLane, kStep));
    click(cell);
    click(cell);
    QCOMPARE(cell->semanticLabel(), QStringLiteral("CL HAT step 4 vel 55% prob 100%"));
    // The kick's first step is on in the kit and has no stored velocity: drawn at 92 %.
    QCOMPARE(rig.find<DeckKey>(QStringLiteral("pattern_cell_0_0"))->semanticLabel(),
             QStringLiteral("KICK step 1 vel 92% prob 100%"));
  }

  void playheadFollowsTheSequencerStepOnly() {
    SectionsRig rig(KavrelStudioSection::studio);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    auto* view = rig.find<StudioGrooveView>(QStringLiteral("studio_section_view"));
    QVERIFY(view != nullptr);
    KavrelController& c = *rig.controller;
    // Collects every step of lane 0 that is drawn with the playhead. Comparing the whole list
    // shows both that the right step is lit and that no second one is.
    const auto playheads = [&] {
      QList<int> out;
      for (int s = 0; s < 16; ++s)
        if (kavrel::widgets::stepCellLook(c, 0, s).playhead) out << s;
      return out;
    };
    QCOMPARE(playheads(), QList<int>{});
    click(rig.find(QStringLiteral("studio_play_pattern_btn")));
    QVERIFY(c.state().studioSequencerOn);
    QCOMPARE(playheads(), QList<int>{c.state().sequencerStep});
    // One frame passes before the count is read, so a repaint still due from starting the pattern
    // is part of the baseline and not of the difference checked below.
    rig.frameTick();
    const int repaints = view->playheadRepaints();
    // Frames without a new step repaint nothing; a new step repaints the grid once.
    rig.frameTick();
    rig.frameTick();
    QCOMPARE(view->playheadRepaints(), repaints);
    const int before = c.state().sequencerStep;
    // Runs at most four frames of 113 ms and stops as soon as the step moves, so exactly one step
    // change is measured. The expected step wraps: after 15 comes 0.
    for (int i = 0; i < 4 && c.state().sequencerStep == before; ++i) rig.nextFrame(113);
    QCOMPARE(c.state().sequencerStep, (before + 1) % 16);
    QCOMPARE(view->playheadRepaints(), repaints + 1);
    QCOMPARE(playheads(), QList<int>{(before + 1) % 16});
    // The same key that started the pattern stops it, and the playhead then disappears instead of
    // resting on the last step.
    click(rig.find(QStringLiteral("studio_play_pattern_btn")));
    QCOMPARE(playheads(), QList<int>{});
  }

  void narrowGridKeepsItsWidthAndScrolls() {
    SectionsRig rig(KavrelStudioSection::studio, RigEngine::logging, QSize(420, 800));
    auto* grid = rig.find(QStringLiteral("studio_step_grid"));
    auto* scroll = rig.find<QScrollArea>(QStringLiteral("studio_step_grid_scroll"));
    QVERIFY(grid && scroll);
    // A layout can force a window wider than the size asked for. This makes sure that the window
    // really is narrower than the grid's 560, without which the two checks below would prove
    // nothing. The message prints the actual width.
    QVERIFY2(rig.window->width() < 560, qPrintable(QString::number(rig.window->width())));
    QVERIFY(grid->width() >= 560);
    QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    // Beat gaps: step 5 stands further from step 4 than step 4 from step 3.
    const auto x = [&](int s) { return rig.find(QStringLiteral("pattern_cell_0_%1").arg(s))->geometry(); };
    // Cell names count from 0, so x(4) is step 5. QRect::right() is left + width - 1, which makes
    // both distances one larger than the visible gap and leaves the comparison unaffected.
    QVERIFY(x(4).left() - x(3).right() > x(3).left() - x(2).right());
  }

  void captureKeyFillsTheFirstEmptySlotElseTheFirst() {
    SectionsRig rig(KavrelStudioSection::studio);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    // Slots 8..15 start empty: the key captures into pad 40 (slot 8), eight bars.
    click(rig.find(QStringLiteral("studio_clip_capture_btn")));
    // The pad number is the slot number plus 32: slot 8 gives 40 here, slot 0 gives 32 further
    // down, and slot 5 triggers pad 37.
    QVERIFY2(rig.logged("transport(0,43,40,32)"), rig.engineLog().c_str());
    QVERIFY(rig.studio().clipSlots()[8].isPlaying);
    // The click filled slot 8 and this loop fills 9 to 15, so no empty slot is left. The log is
    // cleared afterwards so that the next transport line can only come from the second click.
    for (int i = 9; i < 16; ++i) rig.studio().captureDeckLoopToClipSlot(i);
    rig.clearLogs();
    // With every slot holding a clip the key captures into the first.
    click(rig.find(QStringLiteral("studio_clip_capture_btn")));
    QVERIFY2(rig.logged("transport(0,43,32,16)"), rig.engineLog().c_str());
    click(rig.find(QStringLiteral("studio_clip_slot_5")));
    QVERIFY2(rig.logged("trigger_sampler(37,1)"), rig.engineLog().c_str());
    QCOMPARE(rig.find<DeckKey>(QStringLiteral("studio_clip_slot_5"))->face().text.left(2), QStringLiteral("▶ "));
  }

  void kitChipsAndSwingReachTheController() {
    SectionsRig rig(KavrelStudioSection::studio);
    click(rig.find(QStringLiteral("studio_kit_techHouse")));
    QCOMPARE(rig.controller->state().patternKit, KavrelPatternKit::techHouse);
    auto* swing = rig.find<kavrel::widgets::SectionSlider>(QStringLiteral("studio_swing_slider"));
    QVERIFY(swing);
    // The slider works in fractions and the readout in whole percent: 0.2 becomes "SWING 20%". The
    // controller's value is compared with a small tolerance because it has passed through the
    // slider's position.
    swing->moveTo(0.2);
    QVERIFY(qAbs(rig.controller->state().patternSwing - 0.2) < 0.001);
    QCOMPARE(rig.find<kavrel::widgets::SectionText>(QStringLiteral("studio_swing_readout"))->text(), QStringLiteral("SWING 20%"));
  }
};

KAVREL_TEST_SUITE(GrooveTest)

}  // namespace groove_test

#include "groove_test.moc"
