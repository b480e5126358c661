// Typed booth instructions through the controller and its own director: the full path changes
// the brief and plans again, the live path steers the director only; the post-processing of
// freshly planned slots and the standby re-cue.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "autodj/brain/dj_set_psychology.h"
#include "director_rig.h"
#include "planned_set_seed.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;
using L = KavrelAiActionLevel;

namespace booth_instruction_test {

// Length, genre and the analysed flag are fixed, and the title and path come from the id, so two
// tracks from here differ only in id, energy, tempo and key.
KavrelTrack whisperTrack(const QString& id, double energy, double bpm, const QString& key) {
  KavrelTrack t;
  t.id = id;
  t.title = QStringLiteral("Track ") + id;
  t.artist = QStringLiteral("Artist");
  t.genre = QStringLiteral("House");
  t.energy = energy;
  t.bpm = bpm;
  t.camelotKey = key;
  t.durationS = 300;
  t.isAnalyzed = true;
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".flac");
  return t;
}

std::vector<int> energiesOf(const KavrelSetBrief& brief) {
  std::vector<int> out;
  for (const KavrelPhaseStage& s : brief.phases) out.push_back(s.targetEnergy);
  return out;
}

// Qt Test runs the private slots as separate tests. All but the tool test build their own
// DirectorRig, so no state passes from one to the next.
class BoothInstructionTest : public QObject {
  Q_OBJECT
 private slots:
  void aFullInstructionChangesTheBriefAndPlansAgain() {
    auto planner = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    DirectorRig rig(true, kavrel::app::test::withPlannedSet(planner));
    KavrelController& c = *rig.controller;
    c.catalog().replaceTracks(kavrel::app::test::songs(6));
    QCOMPARE(energiesOf(c.state().setBrief), (std::vector<int>{4, 6, 9, 5}));
    rig.fakes->calls.clear();
    c.submitBoothWhisper(QStringLiteral("  cool down  "));
    // The stages drop by 2, 3, 3 and 3 from the starting 4, 6, 9, 5, so the change is not one
    // fixed step for all of them.
    QCOMPARE(energiesOf(c.state().setBrief), (std::vector<int>{2, 3, 6, 2}));
    QCOMPARE(c.state().setBrief.vibePrompt, QStringLiteral("cool down"));
    QCOMPARE(c.state().boothWhisper, QStringLiteral("cool down"));
    // Nothing plays and the auto-DJ is off: a fresh plan.
    QCOMPARE(planner->requests.size(), std::size_t{1});
    QCOMPARE(c.plannedSetQueue().size(), std::size_t{4});
    QVERIFY(DjSetPsychologyService::stateOf(c).instructionApplied);

    // A shape replaces the stages; a blank instruction does nothing at all.
    c.submitBoothWhisper(QStringLiteral("rollercoaster 124-130 with 5 star tracks"));
    const KavrelSetBrief& brief = c.state().setBrief;
    QCOMPARE(brief.occasionPreset, QStringLiteral("The Rollercoaster"));
    QCOMPARE(brief.phases, DjSetPsychologyService::shapeStages(DjSetShape::rollercoaster));
    QCOMPARE(brief.bpmMin, 124.0);
    QCOMPARE(brief.bpmMax, 130.0);
    QCOMPARE(brief.minStars, 5);
    QCOMPARE(c.state().mixMove, KavrelMixMove::dropSwap);
    QCOMPARE(DjSetPsychologyService::activeShapeOf(c), DjSetShape::rollercoaster);
    // The spy, the cleared call list and the request count all start here, after the real
    // instructions, so what they record can come only from the two blank ones.
    QSignalSpy changed(&c, &KavrelController::changed);
    rig.fakes->calls.clear();
    const std::size_t plans = planner->requests.size();
    // Spaces alone go through the full path and a null string through the live path; both must
    // return before they emit, call or plan.
    c.submitBoothWhisper(QStringLiteral("   "));
    c.setBoothWhisper(QString());
    QCOMPARE(changed.count(), 0);
    QVERIFY(rig.fakes->calls.isEmpty());
    QCOMPARE(planner->requests.size(), plans);
  }

  void aMashupInstructionSwitchesItsLayersOn() {
    DirectorRig rig;
    KavrelController& c = *rig.controller;
    // Starting at subtle makes the layer check count: indices 0, 3 and 4 must be switched on by
    // the instruction, which goes straight to the service here and not through the controller.
    c.setAiActionLevel(L::subtle);  // only BASS and FX
    (void)DjSetPsychologyService::applyFullInstruction(c, QStringLiteral("mashup with vocal echo"), false);
    const std::array<bool, 5>& layers = c.state().aiPerformerLayers;
    QVERIFY(layers[0] && layers[3] && layers[4]);
    QCOMPARE(c.state().mixMove, KavrelMixMove::stemBuild);
    QCOMPARE(c.state().blendLengthBars, 16);
    QCOMPARE(c.state().transitionStyle, KavrelTransitionStyle::club);
  }

  void aLiveWhisperSteersOnlyTheDirector() {
    auto planner = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    DirectorRig rig(true, kavrel::app::test::withPlannedSet(planner));
    KavrelController& c = *rig.controller;
    c.catalog().replaceTracks(kavrel::app::test::songs(6));
    QCOMPARE(c.state().aiActionLevel, L::balanced);
    // A copy, not a reference: a reference would follow the state, and the comparison below would
    // pass whatever changed.
    const KavrelSetBrief before = c.state().setBrief;
    rig.fakes->calls.clear();
    c.setBoothWhisper(QStringLiteral(" keep it smooth "));
    QCOMPARE(c.state().boothWhisper, QStringLiteral("keep it smooth"));
    QCOMPARE(c.state().aiActionLevel, L::subtle);
    // A failed QVERIFY leaves the test function, so this line also guards the dereference that
    // follows.
    QVERIFY(rig.director->steerDirective());
    QCOMPARE(rig.director->steerDirective()->posture, std::optional(DjManipulationPosture::cleanMinimal));
    AiScheduledAction bass;
    bass.kind = AiActionKind::bassSwap;
    QCOMPARE(rig.director->dimReasonFor(bass, false, c.state().aiPerformerLayers, c.state().aiActionLevel),
             std::optional<QString>(QStringLiteral("Skipped for current DJ instruction")));
    QCOMPARE(c.state().setBrief, before);
    QVERIFY(planner->requests.empty());
    QCOMPARE(DjSetPsychologyService::stateOf(c).posture, DjManipulationPosture::cleanMinimal);
    QVERIFY(!DjSetPsychologyService::stateOf(c).instructionApplied);
  }

  void freshSlotsStayWithoutAnInstruction() {
    DirectorRig rig;
    KavrelController& c = *rig.controller;
    std::vector<KavrelPlannedSlot> planned;
    for (int i = 0; i < 4; ++i) {
      KavrelPlannedSlot s;
      s.slotId = QStringLiteral("s%1").arg(i);
      s.track = whisperTrack(QStringLiteral("t%1").arg(i), 0.3 + 0.2 * i, 120 + i, i % 2 ? QStringLiteral("9A") : QStringLiteral("3B"));
      planned.push_back(s);
    }
    // The service edits the vector in place, so the untouched state has to be kept for comparison.
    const std::vector<KavrelPlannedSlot> asPlanned = planned;
    DjSetPsychologyService::postProcessPlannedSlots(c, planned, false, QString());
    QCOMPARE(planned, asPlanned);

    // The same slots under a rollercoaster prompt: dealt along the shape, labelled and decided.
    planned[3].locked = true;
    // The label goes on the slot that holds t1, to show below that it travels with its track.
    planned[1].phaseLabel = QStringLiteral("PEAK");
    DjSetPsychologyService::postProcessPlannedSlots(c, planned, false, QStringLiteral("rollercoaster"));
    QCOMPARE(DjSetPsychologyService::activeShapeOf(c), DjSetShape::rollercoaster);
    QCOMPARE(planned[3].track.id, QStringLiteral("t3"));
    QStringList ids;
    for (const KavrelPlannedSlot& s : planned) {
      ids << s.track.id;
      QVERIFY(s.plannedMove && s.blendBars);
    }
    // Energies run 0.3, 0.5, 0.7, 0.9 for t0 to t3. The three free slots are dealt as 0.5, 0.7,
    // 0.3, while the locked t3 keeps the last place.
    QCOMPARE(ids.join(','), QStringLiteral("t1,t2,t0,t3"));
    QCOMPARE(planned[0].phaseLabel, QStringLiteral("PEAK"));
    QVERIFY(planned[1].phaseLabel.startsWith(QStringLiteral("COASTER · ")));
    // The score must be worked out after the reordering: slot 1 now holds t2 in 3B and follows t1
    // in 9A, whereas as planned it held t1 and followed t0.
    QCOMPARE(planned[1].harmonicScore, SetPlanService::harmonicScore(planned[0].track.camelotKey, planned[1].track.camelotKey));
  }

  void theStandbyDeckHoldingTheNextTrackIsSeekedNotReloaded() {
    DirectorRig rig(true, kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
    KavrelController& c = *rig.controller;
    const KavrelTrack onAir = whisperTrack(QStringLiteral("air"), 0.6, 124, QStringLiteral("8A"));
    const KavrelTrack next = whisperTrack(QStringLiteral("next"), 0.7, 124, QStringLiteral("9A"));
    kavrel::app::test::seedPlannedSet(c, {next});
    c.loadTrack(D::a, onAir);
    c.loadTrack(D::b, next);
    // The engine has taken both loads.
    for (const D id : {D::a, D::b}) {
      // Length and tempo match the loaded tracks, so deck state and track data agree when the cue
      // is planned.
      KavrelDeckState& d = c.mutableDeck(id);
      d.isLoaded = true;
      d.durationS = 300;
      d.bpm = 124;
    }
    c.mutableDeck(D::a).positionS = 200;
    // A marker position: the standby deck has to leave it, which makes the seek visible.
    c.mutableDeck(D::b).positionS = 77;
    c.togglePlayPause(D::a);
    QVERIFY(c.deck(D::a).isPlaying);
    // Clears the loads made during set-up, so a load found in the log can come only from the
    // re-cue.
    rig.mix.clear();
    DjSetPsychologyService::recueStandbyDeckIfIdle(c);
    const std::string log = rig.mix.log();
    QVERIFY2(log.find("load") == std::string::npos, log.c_str());
    const std::optional<SmartTransitionCuePlan> plan = c.cuePlans().planForDeck(1);
    QVERIFY(plan);
    // Were the planned cue itself 77, the position check below would hold without a seek.
    QVERIFY(plan->incomingCueS != 77);
    QCOMPARE(c.deck(D::b).positionS, plan->incomingCueS);

    // Another track on the standby deck is replaced by the next one.
    c.loadTrack(D::b, onAir);
    rig.mix.clear();
    DjSetPsychologyService::recueStandbyDeckIfIdle(c);
    QCOMPARE(c.deck(D::b).track->id, QStringLiteral("next"));
    // Nothing happens while nothing plays and the auto-DJ is off.
    c.togglePlayPause(D::a);
    // The wrong track is on standby again, as in the case above, but deck a has been stopped; the
    // track must therefore stay.
    c.loadTrack(D::b, onAir);
    DjSetPsychologyService::recueStandbyDeckIfIdle(c);
    QCOMPARE(c.deck(D::b).track->id, QStringLiteral("air"));
  }

  void theToolPrintsTheDirective() {
    QProcess p;
    p.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-autodj"),
            {QStringLiteral("parse"), QStringLiteral("hypnotic stem blends, 124-130"), QStringLiteral("--reference-bpm"),
             QStringLiteral("124")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QJsonObject out = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(out.value(QStringLiteral("shape")).toString(), QStringLiteral("flatTracky"));
    QCOMPARE(out.value(QStringLiteral("posture")).toString(), QStringLiteral("hypnoticLongBlend"));
    QCOMPARE(out.value(QStringLiteral("mixMove")).toString(), QStringLiteral("stemBuild"));
    QCOMPARE(out.value(QStringLiteral("blendBars")).toInt(), 32);
    QCOMPARE(out.value(QStringLiteral("bpmRange")).toArray(), (QJsonArray{124.0, 130.0}));
    // A missing key reads as undefined, for which isNull is false, so the tool must print the
    // field with an explicit null. The text gives a range, not a single tempo.
    QVERIFY(out.value(QStringLiteral("targetBpm")).isNull());
    QCOMPARE(out.value(QStringLiteral("preferredSignatures")).toArray().first().toString(),
             QStringLiteral("stemProgressiveSwap"));
    QVERIFY(out.value(QStringLiteral("hasManipulationChanges")).toBool());
    // The finished QProcess can be started again. With no text to parse the tool exits with 2, the
    // code it also gives for bad input in brain_test.cpp.
    p.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-autodj"), {QStringLiteral("parse")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
  }
};

}  // namespace booth_instruction_test

using namespace booth_instruction_test;
// The macro stands outside the namespace and finds the class through the using directive above.
// The moc include after it is needed because the Q_OBJECT class is defined in a source file.
KAVREL_TEST_SUITE(BoothInstructionTest)
#include "booth_instruction_test.moc"
