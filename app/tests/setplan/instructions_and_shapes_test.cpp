// Typed DJ instructions read into directives, track contours, the crowd reading and the
// reshaping of unlocked planned queue along each set shape; the key rules of the controller.
#include <QtTest>

#include <cmath>

#include "../native_bindings/test_registry.h"
#include "autodj/brain/dj_set_psychology.h"
#include "controller/kavrel_controller.h"

using namespace kavrel::app;

namespace instructions_and_shapes_test {

using K = AiActionKind;
using G = DjTransitionSignature;
using L = KavrelAiActionLevel;

// Takes what the reshaping weighs, namely energy, tempo and key, and leaves the rest equal. Energy
// is a fraction up to 1. Tests that depend on title, album or sections set them afterwards.
KavrelTrack song(const QString& id, double energy, double bpm, const QString& key = QStringLiteral("8A")) {
  KavrelTrack t;
  t.id = id;
  t.title = QStringLiteral("Song ") + id;
  t.genre = QStringLiteral("House");
  t.energy = energy;
  t.bpm = bpm;
  t.camelotKey = key;
  return t;
}

// Copies id and energy from the track, so slot and track agree from the start. A test that changes
// the track later has to mind that the slot keeps its own energy.
KavrelPlannedSlot slotOf(const KavrelTrack& t, bool locked = false) {
  KavrelPlannedSlot s;
  s.slotId = t.id;
  s.track = t;
  s.energy = t.energy;
  s.locked = locked;
  return s;
}

// Reads the ids from the tracks and not from the slots, as the tracks are what the tests follow
// through a reshape.
QStringList idsOf(const std::vector<KavrelPlannedSlot>& queue) {
  QStringList out;
  for (const KavrelPlannedSlot& s : queue) out << s.track.id;
  return out;
}

// Twelve tracks spread over energy, tempo and keys.
std::vector<KavrelPlannedSlot> twelve() {
  // Fixed by hand and repeating 8A once. The expected orders further down depend on this list, so
  // any change here means working all of them out again.
  static const char* const keys[] = {"8A", "9A", "3B", "8B", "10A", "1A", "9B", "12A", "7A", "8A", "4B", "11A"};
  std::vector<KavrelPlannedSlot> out;
  for (int i = 0; i < 12; ++i) {
    // 7 has no common factor with 12, so the remainders hit each value from 0 to 11 once and the
    // energies spread from 0.3 to 0.96 without repeats. For i = 4 it is 28 % 12 = 4, giving 0.54.
    const double energy = 0.3 + ((i * 7) % 12) * 0.06;
    // The same trick with 5 gives each tempo from 118 to 129 once, in another order than the
    // energies. For i = 4 it is 20 % 12 = 8, giving 126 BPM.
    const double bpm = 118 + ((i * 5) % 12);
    out.push_back(slotOf(song(QStringLiteral("t%1").arg(i), energy, bpm, QString::fromLatin1(keys[i]))));
  }
  return out;
}

// Follows an instruction from text to directive and on to its effect on the queue, with the track
// and crowd readings in between. Parsing and key rules are tables of input and expectation, while
// reshaping is compared as strings of ids. The exact orders come from scores that weigh several
// things at once, so a small change of a weight can alter them without a crash or a lost track.
class InstructionsAndShapesTest : public QObject {
  Q_OBJECT
 private slots:
  void instructionTable() {
    // The reference is the tempo a spoken target is measured against, and the check looks just at
    // the fields its phrase should or should not touch.
    struct Row {
      const char* text;
      std::optional<double> reference;
      std::function<bool(const DjInstructionDirective&)> check;
    };
    const std::vector<Row> rows{
        {"No scratching, keep it smooth", std::nullopt,
         [](const DjInstructionDirective& d) {
           // A negated word must not switch on what it names: scratching lands among the avoided
           // actions and signatures, and no scratch style is set.
           return d.posture == DjManipulationPosture::cleanMinimal && d.actionLevel == L::subtle && d.blendBars == 16 &&
                  d.avoidedActionKinds.contains(K::vinylScratch) && d.avoidedSignatures.contains(G::scratchInDrop) &&
                  !d.scratchChild && d.exitFx == KavrelExitFx::none;
         }},
        {"hands off", std::nullopt,
         [](const DjInstructionDirective& d) {
           // Same posture as the row before but a stronger level: off instead of subtle.
           return d.posture == DjManipulationPosture::cleanMinimal && d.actionLevel == L::off;
         }},
        {"Backspin into the drop", std::nullopt,
         [](const DjInstructionDirective& d) {
           // One word sets several fields together: posture, move, exit effect, level and the
           // single preferred action.
           return d.posture == DjManipulationPosture::turntablistCutsAndScratch && d.mixMove == KavrelMixMove::fxExit &&
                  d.exitFx == KavrelExitFx::brake && d.actionLevel == L::wild &&
                  d.preferredActionKinds.values() == std::vector<K>{K::backspinWhip};
         }},
        // Any of the three hyphens joins "quick" and "cut".
        {"quick\u2011cut scratch chirps", std::nullopt,
         [](const DjInstructionDirective& d) {
           // The text uses U+2011, the non-breaking hyphen, which looks like a plain one but is
           // another character. "chirps" in the plural has to find the chirp style.
           return d.mixMove == KavrelMixMove::cut && d.scratchChild == DjScratchChild::chirp &&
                  d.exitFx == KavrelExitFx::none;
         }},
        {"hypnotic stem blends", std::nullopt,
         [](const DjInstructionDirective& d) {
           // Two hints combine: hypnotic settles shape and posture, and stem settles the move and
           // the signature that comes first.
           return d.shape == DjSetShape::flatTracky && d.posture == DjManipulationPosture::hypnoticLongBlend &&
                  d.mixMove == KavrelMixMove::stemBuild && d.blendBars == 32 &&
                  d.preferredSignatures.values().front() == G::stemProgressiveSwap && d.moods == QStringList{"Deep"};
         }},
        {"mashup with vocal echo", std::nullopt,
         [](const DjInstructionDirective& d) {
           // The exit effect is unset here, which differs from the explicit none in earlier rows:
           // unset leaves the choice open, none rules effects out. The word echo next to vocal
           // does not choose one.
           return d.posture == DjManipulationPosture::stemVocalMashup && !d.exitFx &&
                  d.moods == QStringList{"Vocal", "Anthems"};
         }},
        {"take it to 128 bpm over 6 tracks", 124.0,
         [](const DjInstructionDirective& d) {
           // 128 against the reference 124 gives a delta of 4. Asking for a higher tempo alone
           // implies neither a shape nor more energy.
           return d.targetBpm == 128.0 && d.bpmDelta == 4 && d.rampTracks == 6 && !d.shape && d.energyBias == 0;
         }},
        {"build energy, take it to 128 bpm over 6 tracks", 124.0,
         [](const DjInstructionDirective& d) {
           // With "build energy" in front, the shape and a bias of 0.16 are added while the tempo
           // part stays the same. The tolerance is there because the bias is a floating-point
           // value.
           return d.shape == DjSetShape::upwardCurve && std::abs(d.energyBias - 0.16) < 1e-12 && d.bpmDelta == 4;
         }},
        // A target far off the reference is clamped; without a reference it stays a target only.
        {"go to 180 bpm", 124.0, [](const DjInstructionDirective& d) { return d.bpmDelta == 32; }},
        {"go to 128 bpm", std::nullopt,
         [](const DjInstructionDirective& d) { return d.targetBpm == 128.0 && d.bpmDelta == 0; }},
        {"124-130", std::nullopt,
         [](const DjInstructionDirective& d) { return d.bpmRange == std::pair{124.0, 130.0} && !d.targetBpm; }},
        {"130-124 bpm", std::nullopt, [](const DjInstructionDirective& d) { return !d.bpmRange && !d.targetBpm; }},
        {"keep 124 to 130 bpm, slow down", std::nullopt,
         [](const DjInstructionDirective& d) { return d.bpmRange && d.bpmDelta == 0; }},
        {"slow down", 124.0, [](const DjInstructionDirective& d) { return d.bpmDelta == -6; }},
        {"push the tempo", std::nullopt, [](const DjInstructionDirective& d) { return d.bpmDelta == 4; }},
        {"play 8 bars loops", std::nullopt,
         [](const DjInstructionDirective& d) {
           // A bar count sets the blend length, and loops fill two preferred lists whose order is
           // compared too.
           return d.blendBars == 8 && d.preferredActionKinds.values() == std::vector<K>{K::loopBuild, K::loopHold} &&
                  d.preferredSignatures.values() == std::vector<G>{G::loopRollDropSwap, G::infiniteLoopTexture};
         }},
        {"cool down with a dark warehouse tech house 5 star set", std::nullopt,
         [](const DjInstructionDirective& d) {
           // The bias is negative, so adding 0.18 should give about zero. "dark warehouse" yields
           // one mood, not two, and "Tech House" must win over the shorter House.
           return std::abs(d.energyBias + 0.18) < 1e-12 && d.moods == QStringList{"Dark"} &&
                  d.genrePreset == QStringLiteral("Tech House") && d.minStars == 5;
         }},
        {"rollercoaster", std::nullopt,
         [](const DjInstructionDirective& d) {
           // Naming this shape also brings a posture and a mix move, so a single word changes how
           // the set is played and not just its course.
           return d.shape == DjSetShape::rollercoaster && d.posture == DjManipulationPosture::dynamicDropReset &&
                  d.mixMove == KavrelMixMove::dropSwap;
         }},
        {"no backspin, some drum swap", std::nullopt,
         [](const DjInstructionDirective& d) {
           // Compare with the backspin row above: negated, it leaves the posture unset and the
           // level at balanced. The wish after the comma is still read.
           return !d.posture && d.actionLevel == L::balanced && d.avoidedActionKinds.contains(K::backspinWhip) &&
                  d.preferredSignatures.contains(G::grooveCircuitDrumBridge);
         }},
        {"   ", 124.0,
         [](const DjInstructionDirective& d) {
           // Blank text is kept as typed but changes nothing. The reference tempo given with it
           // must not turn into a delta.
           return d.text == QStringLiteral("   ") && !d.shape && !d.posture && d.energyBias == 0 && d.bpmDelta == 0 &&
                  !d.hasManipulationChanges() && d.moods.isEmpty();
         }},
    };
    for (const Row& row : rows) {
      const DjInstructionDirective d =
          DjSetPsychologyService::parseInstruction(QString::fromUtf8(row.text), row.reference);
      // The text is passed as the message, since the check itself cannot say which row failed. A
      // failure ends the test, so the rows after it do not run.
      QVERIFY2(row.check(d), row.text);
    }
  }

  void manipulationChangesCountOnlyHowTheSetIsPlayed() {
    DjInstructionDirective d;
    d.shape = DjSetShape::rollercoaster;
    d.energyBias = 0.16;
    d.moods = {QStringLiteral("Deep")};
    // Shape, energy and moods say what the set should feel like, not how transitions are done, so
    // they leave this false.
    QVERIFY(!d.hasManipulationChanges());
    // One entry in an avoided list is enough, even when no preference is given.
    d.avoidedSignatures.insert(G::backspinSlam);
    QVERIFY(d.hasManipulationChanges());
  }

  void contours() {
    KavrelTrack tool = song(QStringLiteral("dt"), 0.9, 124);
    tool.title = QStringLiteral("Dub Tool");
    // At 0.9 the energy outweighs the title: a tool this hot still counts as a spiker. Lowered to
    // 0.6 below, it becomes a flat groove.
    QCOMPARE(DjSetPsychologyService::classifyTrackContour(tool), DjTrackContour::peakySpiker);
    tool.energy = 0.6;
    QCOMPARE(DjSetPsychologyService::classifyTrackContour(tool), DjTrackContour::flatGroove);
    // A drop section, or a wide spread between intro and peak, spikes a mid-energy track.
    KavrelTrack plain = song(QStringLiteral("p"), 0.6, 124);
    QCOMPARE(DjSetPsychologyService::classifyTrackContour(plain), DjTrackContour::flatGroove);
    // The name "Main Drop" contains the word rather than being equal to it, and that is enough.
    plain.sections = {{QStringLiteral("Intro"), 0, 16}, {QStringLiteral("Main Drop"), 16, 60}};
    QCOMPARE(DjSetPsychologyService::classifyTrackContour(plain), DjTrackContour::peakySpiker);
    // The same times with a harmless name, which shows that the name made the difference and not
    // the number or length of the sections.
    plain.sections = {{QStringLiteral("Intro"), 0, 16}, {QStringLiteral("Verse"), 16, 60}};
    QCOMPARE(DjSetPsychologyService::classifyTrackContour(plain), DjTrackContour::flatGroove);
    // The sections stay as they were, so the twelve timed words alone turn the result.
    plain.timedLyrics.assign(12, TimedLyricWord{QStringLiteral("la"), 0, 1});
    QCOMPARE(DjSetPsychologyService::classifyTrackContour(plain), DjTrackContour::peakySpiker);
  }

  void crowdReading() {
    std::vector<KavrelTrack> window;
    // The mean is (3 × 0.9 + 2 × 0.5) / 5 = 0.74, which is the 74% in both labels.
    for (double e : {0.9, 0.9, 0.9, 0.5, 0.5}) window.push_back(song(QStringLiteral("w"), e, 124));
    const DjCrowdArousalSnapshot arch =
        DjSetPsychologyService::crowdStateOf(window, DjSetShape::archClassic, DjManipulationPosture::balancedClub);
    QVERIFY(arch.pacingDipRecommended);
    // The advice takes the place in the label where the posture would otherwise stand.
    QCOMPARE(arch.label, QStringLiteral("ARCH · Arousal 74% (Pacing dip recommended to prevent room burnout)"));
    const DjCrowdArousalSnapshot up =
        DjSetPsychologyService::crowdStateOf(window, DjSetShape::upwardCurve, DjManipulationPosture::cleanMinimal);
    // The same five tracks, so the arousal is equal. With another shape and posture no dip is
    // advised.
    QVERIFY(!up.pacingDipRecommended);
    QCOMPARE(up.label, QStringLiteral("UPWARD · Arousal 74% · Clean Minimal Selector"));
    // Without tracks there is no percentage to show, and the label falls back to the names of
    // shape and posture.
    QCOMPARE(DjSetPsychologyService::crowdStateOf({}, DjSetShape::theWorkOut, DjManipulationPosture::balancedClub).label,
             QStringLiteral("The Work-Out · Club Bass-Swap & Phrase FX"));
  }

  // Golden orders of twelve queue (slot 4 locked) per shape, with no instruction beyond it.
  void reshapeGoldens() {
    struct Row {
      DjSetShape shape;
      const char* order;
    };
    const std::vector<Row> rows{
        {DjSetShape::archClassic, "t2,t10,t11,t3,t4,t1,t5,t8,t6,t9,t0,t7"},
        {DjSetShape::upwardCurve, "t0,t9,t1,t6,t4,t11,t8,t3,t10,t5,t2,t7"},
        {DjSetShape::rollercoaster, "t6,t3,t0,t1,t4,t5,t7,t11,t10,t2,t8,t9"},
        {DjSetShape::theWorkOut, "t9,t0,t1,t6,t4,t11,t8,t2,t10,t5,t7,t3"},
        {DjSetShape::ridingTheWaves, "t6,t3,t10,t11,t4,t9,t0,t1,t8,t5,t2,t7"},
        {DjSetShape::flatTracky, "t11,t6,t1,t9,t4,t8,t2,t7,t0,t3,t10,t5"},
    };
    // An empty instruction gives a neutral directive, so the orders depend on shape and tracks
    // alone.
    const DjInstructionDirective none = DjSetPsychologyService::parseInstruction(QString());
    for (const Row& row : rows) {
      // Built anew for each row because reshaping changes the queue in place. Otherwise a shape
      // would start from the result of the one before.
      std::vector<KavrelPlannedSlot> queue = twelve();
      queue[4].locked = true;
      DjSetPsychologyService::_reshapeUnlockedSlots(queue, std::nullopt, none, nullptr, row.shape);
      QCOMPARE(idsOf(queue).join(','), QString::fromLatin1(row.order));
      // The others move around the locked slot, which must keep both its track and its place.
      QCOMPARE(queue[4].track.id, QStringLiteral("t4"));
      // Sorted, the ids must equal the original twelve: reshaping may reorder tracks but not lose
      // or repeat one.
      QStringList sorted = idsOf(queue);
      sorted.sort();
      QStringList expected = idsOf(twelve());
      expected.sort();
      QCOMPARE(sorted, expected);
    }
  }

  void reshapeEdges() {
    const DjInstructionDirective none = DjSetPsychologyService::parseInstruction(QString());
    // One unlocked slot: nothing moves.
    std::vector<KavrelPlannedSlot> two{slotOf(song(QStringLiteral("a"), 0.9, 120)), slotOf(song(QStringLiteral("b"), 0.2, 126), true)};
    // A falls to B in energy, the opposite of a rising shape. Still, with B locked there is no
    // second slot to trade places with.
    DjSetPsychologyService::_reshapeUnlockedSlots(two, std::nullopt, none, nullptr, DjSetShape::upwardCurve);
    QCOMPARE(idsOf(two).join(','), QStringLiteral("a,b"));
    // Equal tracks under the flat shape keep their order (ties go to the earlier one).
    std::vector<KavrelPlannedSlot> same{slotOf(song(QStringLiteral("x"), 0.5, 124)), slotOf(song(QStringLiteral("y"), 0.5, 124)),
                                        slotOf(song(QStringLiteral("z"), 0.5, 124))};
    // All the tracks score the same, so this fixes how ties are resolved and keeps repeated
    // reshaping from shuffling a queue.
    DjSetPsychologyService::_reshapeUnlockedSlots(same, std::nullopt, none, nullptr, DjSetShape::flatTracky);
    QCOMPARE(idsOf(same).join(','), QStringLiteral("x,y,z"));
    // After a hot live track and one more hot pick the next position asks for a flat groove
    // breather instead of the coaster's peak.
    auto coaster = [&](const KavrelTrack* live) {
      std::vector<KavrelPlannedSlot> hot{slotOf(song(QStringLiteral("h1"), 0.9, 124)),
                                         slotOf(song(QStringLiteral("h2"), 0.92, 124)),
                                         slotOf(song(QStringLiteral("h3"), 0.88, 124)),
                                         slotOf(song(QStringLiteral("cool"), 0.35, 124))};
      // The last tracks of the queue do not matter here, so the helper returns the first two
      // positions.
      DjSetPsychologyService::_reshapeUnlockedSlots(hot, 124.0, none, live, DjSetShape::rollercoaster);
      return idsOf(hot).mid(0, 2).join(',');
    };
    const KavrelTrack live = song(QStringLiteral("live"), 0.95, 124);
    QCOMPARE(coaster(nullptr), QStringLiteral("h3,h1"));
    // The first pick is h3 in both cases. The live track at 0.95 changes the second, which becomes
    // the 0.35 track instead of h1.
    QCOMPARE(coaster(&live), QStringLiteral("h3,cool"));
    // A decade named in the instruction pulls its tracks forward.
    std::vector<KavrelPlannedSlot> eras{slotOf(song(QStringLiteral("new"), 0.25, 124)), slotOf(song(QStringLiteral("old"), 0.9, 124))};
    // The year stands in the album text, and 1994 has to be recognised as part of the 1990s.
    eras[1].track.album = QStringLiteral("Classics 1994");
    const DjInstructionDirective nineties = DjSetPsychologyService::parseInstruction(QStringLiteral("some 1990s house"));
    DjSetPsychologyService::_reshapeUnlockedSlots(eras, std::nullopt, nineties, nullptr, DjSetShape::upwardCurve);
    // "old" stood second and has 0.9 energy against 0.25, yet it opens a rising set because of the
    // decade.
    QCOMPARE(idsOf(eras).join(','), QStringLiteral("old,new"));
    // A ramp to a target BPM walks the tempo up track by track.
    std::vector<KavrelPlannedSlot> tempo{slotOf(song(QStringLiteral("f"), 0.5, 128)), slotOf(song(QStringLiteral("s"), 0.5, 124)),
                                         slotOf(song(QStringLiteral("m"), 0.5, 126))};
    // From 122 to 128 over 4 tracks is a rise of 1.5 BPM per track.
    const DjInstructionDirective ramp =
        DjSetPsychologyService::parseInstruction(QStringLiteral("take it to 128 bpm over 4 tracks"), 122.0);
    DjSetPsychologyService::_reshapeUnlockedSlots(tempo, 122.0, ramp, nullptr, DjSetShape::flatTracky);
    // Energy and key are equal throughout, so tempo alone sorts them: 124, 126, 128.
    QCOMPARE(idsOf(tempo).join(','), QStringLiteral("s,m,f"));
  }

  void camelotRules() {
    struct Row {
      const char* a;
      const char* b;
      bool compatible;
      int score;
    };
    // Both functions run on the same pairs because they answer different questions: a score can be
    // high where compatibility is denied. Same number or neighbouring number within a letter is
    // compatible, and 12 and 1 are neighbours. Three steps apart score 68, and six, the far side
    // of the wheel, score 54. Case counts, so "8a" and "9A" do not pass as neighbours.
    const std::vector<Row> rows{
        {"8A", "8B", true, 92},   {"8A", "9A", true, 92},  {"12B", "1B", true, 92}, {"8A", "9B", false, 80},
        {"8a", "9A", false, 80},  {"8A", "10B", false, 80}, {"8A", "11A", false, 68}, {"8A", "2A", false, 54},
        {"8A", "", false, 54},    {"", "", false, 100},     {"8A", "8A", true, 100}, {"xA", "xA", false, 100},
    };
    for (const Row& row : rows) {
      const QString a = QString::fromLatin1(row.a);
      const QString b = QString::fromLatin1(row.b);
      QVERIFY2(KavrelController::_areCamelotCompatible(a, b) == row.compatible, row.a);
      // Equal texts score 100 before anything is parsed, so even "" and "xA" do against
      // themselves, while the compatibility test rejects them as unreadable. One missing key gives
      // the lowest score in the table, 54.
      QVERIFY2(KavrelController::_harmonicTransitionScore(a, b) == row.score, row.b);
    }
    // A key that is absent altogether is treated like an unreadable one: not compatible with
    // anything here.
    QVERIFY(!KavrelController::_areCamelotCompatible(std::nullopt, QStringLiteral("8A")));
  }
};

}  // namespace instructions_and_shapes_test

using namespace instructions_and_shapes_test;
// The class lives in a namespace that is already closed, so the using directive above is needed
// for this line to find it.
KAVREL_TEST_SUITE(InstructionsAndShapesTest)
#include "instructions_and_shapes_test.moc"
