// The parsed DJ instruction: which of its parts count as manipulation changes; the postures and
// set shapes with their names, labels and tags.
#include <QtTest>

#include "autodj/brain/dj_instruction_directive.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace directive_test {

// Checks the directive and its text lookups as plain values, with no controller or engine running.
// One test starts from a directive that must not count as a manipulation change and alters a
// single field per case; the other pins the exact wording of a sample of postures and shapes.
class DirectiveTest : public QObject {
  Q_OBJECT
 private slots:
  void manipulationChangesCountOnlyHowTheSetIsPlayed() {
    DjInstructionDirective shapeAndEnergy;
    shapeAndEnergy.shape = DjSetShape::rollercoaster;
    shapeAndEnergy.energyBias = 0.16;
    shapeAndEnergy.targetBpm = 128;
    shapeAndEnergy.moods = {QStringLiteral("dark")};
    QVERIFY(!shapeAndEnergy.hasManipulationChanges());
    // Each case sets one field alone, so a field that hasManipulationChanges() overlooks cannot
    // hide behind another. Choosing KavrelExitFx::none counts too: asking for no exit effect is
    // still an instruction.
    const std::vector<std::function<void(DjInstructionDirective&)>> each{
        [](DjInstructionDirective& d) { d.avoidedSignatures.insert(DjTransitionSignature::bassSwap); },
        [](DjInstructionDirective& d) { d.preferredActionKinds.insert(AiActionKind::echoThrow); },
        [](DjInstructionDirective& d) { d.posture = DjManipulationPosture::dubEchoSpace; },
        [](DjInstructionDirective& d) { d.blendBars = 16; },
        [](DjInstructionDirective& d) { d.actionLevel = KavrelAiActionLevel::wild; },
        [](DjInstructionDirective& d) { d.exitFx = KavrelExitFx::none; },
    };
    for (const auto& set : each) {
      // A fresh copy per case keeps one case's field from carrying over into the next.
      DjInstructionDirective d = shapeAndEnergy;
      set(d);
      QVERIFY(d.hasManipulationChanges());
    }
    // The ordered sets keep the first insertion of each value.
    DjInstructionDirective d;
    d.avoidedActionKinds.insert(AiActionKind::loopBuild);
    d.avoidedActionKinds.insert(AiActionKind::bassSwap);
    // Inserting loopBuild again returns false and leaves it ahead of bassSwap, so values() still
    // holds two entries.
    QVERIFY(!d.avoidedActionKinds.insert(AiActionKind::loopBuild));
    QCOMPARE(d.avoidedActionKinds.values(), (std::vector<AiActionKind>{AiActionKind::loopBuild, AiActionKind::bassSwap}));
  }

  void posturesAndShapes() {
    QCOMPARE(manipulationPostureName(DjManipulationPosture::balancedClub), QStringLiteral("balancedClub"));
    QCOMPARE(manipulationPostureLabel(DjManipulationPosture::turntablistCutsAndScratch),
             QStringLiteral("Turntablist Cuts, Scratches & Spinbacks"));
    QCOMPARE(manipulationPostureLabel(DjManipulationPosture::cleanMinimal), QStringLiteral("Clean Minimal Selector"));
    QCOMPARE(setShapeLabel(DjSetShape::upwardCurve), QStringLiteral("Up, Up & Away"));
    QCOMPARE(setShapeTag(DjSetShape::rollercoaster), QStringLiteral("COASTER"));
    QCOMPARE(setShapeName(DjSetShape::flatTracky), QStringLiteral("flatTracky"));
    // Only the opening words are pinned; the rest of the description can change without failing
    // here.
    QVERIFY(setShapeDescription(DjSetShape::theWorkOut).startsWith(QStringLiteral("Shifts up in stepped marathon gears")));
  }
};

KAVREL_TEST_SUITE(DirectiveTest)

}  // namespace directive_test

#include "directive_test.moc"
