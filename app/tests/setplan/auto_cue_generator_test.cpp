// The intro loudness of overview levels and the live jump past a silent intro, over level lists
// made here: one level a second unless a row says otherwise, silent up to a given second and loud
// from there on.
#include <QtTest>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "../native_bindings/test_registry.h"
#include "autodj/setplan/auto_cue_generator.h"

using namespace kavrel::app;

namespace auto_cue_generator_test {

using Levels = std::vector<double>;

// Used as input for levels, tempo, playhead and duration, never as an expected result, because NaN
// does not equal itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `count` levels: `quiet` before index `loudFrom`, `loud` from it on.
Levels intro(std::size_t count, std::size_t loudFrom, double quiet = 0.0, double loud = 1.0) {
  // Starts all loud, then quietens the front. The loop also stops at `count`, so a `loudFrom` past
  // the end gives an all-quiet list instead of writing out of range.
  Levels levels(count, loud);
  for (std::size_t i = 0; i < loudFrom && i < count; ++i) levels[i] = quiet;
  return levels;
}

// Silent for 20 s, at 0.5 up to `fullFrom`, at 1 from there on.
Levels stepped(std::size_t fullFrom) {
  // `fullFrom` should be above 20, or the second step overwrites part of the silence. At 300 or
  // more, nothing reaches 1.
  Levels levels = intro(300, 20, 0.0, 0.5);
  for (std::size_t i = fullFrom; i < levels.size(); ++i) levels[i] = 1.0;
  return levels;
}

// Takes the list by value and returns it, so calls can be nested to change several levels. The
// index is not checked and must lie inside the list.
Levels with(Levels levels, std::size_t index, double value) {
  levels[index] = value;
  return levels;
}

}  // namespace auto_cue_generator_test

// The macro has to stand at global scope, hence the closed namespace, and before the columns that
// use these types.
Q_DECLARE_METATYPE(auto_cue_generator_test::Levels)
Q_DECLARE_METATYPE(std::optional<double>)

using namespace auto_cue_generator_test;

// Qt Test pairs each `_data` slot with the slot of the same name and runs that once per row.
class AutoCueGeneratorTest : public QObject {
  Q_OBJECT
 private slots:
  void introLoudness_data() {
    // Values in a row must follow the column order and match the column types exactly, which is
    // why whole numbers are written as 128.0.
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("firstAudible");
    QTest::addColumn<double>("grooveStart");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<double>("reference");

    // The 2.5 s window first reaches a third of the body's level one second before the loud part.
    QTest::newRow("quiet 20 s, groove back to its bar line")
        << intro(300, 20) << 128.0 << 300.0 << 20.0 << 18.75 << true << 1.0;
    // A bar at 128 BPM lasts 4 × 60 / 128 = 1.875 s. The groove found at 21 s goes back to bar 11,
    // at 20.625 s, which rounds to 20.63.
    QTest::newRow("bar line rounded to 2 decimals")
        << intro(300, 22) << 128.0 << 300.0 << 22.0 << 20.63 << true << 1.0;
    // At 60 BPM a bar lasts 4 s, so 19 s lies 0.75 bar after the line at 16 s and is left alone.
    QTest::newRow("more than 0.55 bar after the bar line stays")
        << intro(300, 20) << 60.0 << 300.0 << 20.0 << 19.0 << true << 1.0;
    // A bar at 126 BPM lasts about 1.905 s, and eleven of them end at 20.95 s.
    QTest::newRow("tempo above 210 counts as 126")
        << intro(300, 22) << 240.0 << 300.0 << 22.0 << 20.95 << true << 1.0;
    QTest::newRow("tempo not a number counts as 126")
        << intro(300, 22) << kNaN << 300.0 << 22.0 << 20.95 << true << 1.0;
    // The hiss lifts the window enough to pass one second earlier, at 18 s. That is 9.6 bars, 0.6
    // past the line, so it stays.
    QTest::newRow("faint hiss under the intro still counts as silent")
        << intro(300, 20, 0.05) << 128.0 << 300.0 << 20.0 << 18.0 << true << 1.0;
    QTest::newRow("a lone blip is audible but not the groove")
        << with(intro(300, 20), 5, 1.0) << 128.0 << 300.0 << 5.0 << 18.75 << true << 1.0;
    QTest::newRow("loud from the start") << intro(300, 0) << 128.0 << 300.0 << 0.0 << 0.0 << false << 1.0;
    // Here 5 s is 2.67 bars, too far past the line to be moved.
    QTest::newRow("a quiet start shorter than 8 s")
        << intro(300, 6) << 128.0 << 300.0 << 6.0 << 5.0 << false << 1.0;
    // A level of 0.25 already counts as audible, so the first audible time is 0 although the
    // groove is still found at 18 s.
    QTest::newRow("an intro too loud to be silent")
        << intro(300, 20, 0.25) << 128.0 << 300.0 << 0.0 << 18.0 << false << 1.0;
    QTest::newRow("non-finite and negative body levels are skipped")
        << with(with(with(intro(300, 20), 100, kNaN), 101, -5.0), 102, kInf) << 128.0 << 300.0 << 20.0
        << 18.75 << true << 1.0;
    // The body (45..254 s) at 0.5 up to a second, then at 1: its 75th percentile is the reference.
    QTest::newRow("69 % of the body at half level")
        << stepped(190) << 128.0 << 300.0 << 20.0 << 20.0 << true << 1.0;
    // The lower reference also lowers the bar for the groove: levels of 0.5 now count as full, so
    // it is found at 19 s and moved to 18.75, where the row above stays at 20.
    QTest::newRow("88 % of the body at half level")
        << stepped(230) << 128.0 << 300.0 << 20.0 << 18.75 << true << 0.5;
    // 256 levels over 300 s: times are index / 256 × 300.
    QTest::newRow("levels spread over the track")
        << intro(256, 20) << 128.0 << 300.0 << 23.44 << 22.27 << true << 1.0;
    // A 35 s track searches one point and is capped at 0.
    QTest::newRow("35 s answers 0 for both") << intro(16, 2) << 128.0 << 35.0 << 0.0 << 0.0 << false << 1.0;
    // One level fewer than the 16 in the row above, which still got a reference of 1. From here
    // down nothing is measured and every result is zero.
    QTest::newRow("15 levels") << intro(15, 3) << 128.0 << 300.0 << 0.0 << 0.0 << false << 0.0;
    QTest::newRow("under 30 s") << intro(300, 20) << 128.0 << 29.99 << 0.0 << 0.0 << false << 0.0;
    QTest::newRow("duration not a number") << intro(300, 20) << 128.0 << kNaN << 0.0 << 0.0 << false << 0.0;
    QTest::newRow("infinite duration") << intro(300, 20) << 128.0 << kInf << 0.0 << 0.0 << false << 0.0;
    QTest::newRow("silent track") << Levels(300, 0.0) << 128.0 << 300.0 << 0.0 << 0.0 << false << 0.0;
    QTest::newRow("body not a number") << Levels(300, kNaN) << 128.0 << 300.0 << 0.0 << 0.0 << false << 0.0;
  }
  void introLoudness() {
    QFETCH(Levels, levels);
    QFETCH(double, bpm);
    QFETCH(double, duration);
    QFETCH(double, firstAudible);
    QFETCH(double, grooveStart);
    QFETCH(bool, silent);
    QFETCH(double, reference);
    const IntroLoudnessAnalysis got = AutoCueGenerator::analyzeIntroLoudness(levels, bpm, duration);
    // QCOMPARE on doubles tolerates only a tiny relative error, so the expected times carry the
    // same rounding to 2 decimals as the results.
    QCOMPARE(got.firstAudibleS, firstAudible);
    QCOMPARE(got.grooveStartS, grooveStart);
    QCOMPARE(got.hasSilentIntro, silent);
    QCOMPARE(got.referenceLevel, reference);
  }

  // Compares the whole struct, not single fields. Levels of 0.0001 throughout are too faint to
  // serve as a reference and count as no measurement.
  void noMeasurementIsTheEmptyAnalysis() {
    for (const IntroLoudnessAnalysis& got :
         {AutoCueGenerator::analyzeIntroLoudness(intro(15, 3), 128, 300),
          AutoCueGenerator::analyzeIntroLoudness({}, 128, 300),
          AutoCueGenerator::analyzeIntroLoudness(intro(300, 20), 128, -kInf),
          AutoCueGenerator::analyzeIntroLoudness(Levels(300, 1e-4), 128, 300)})
      QCOMPARE(got, kEmptyIntroLoudness);
  }

  void liveJump_data() {
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("playhead");
    QTest::addColumn<double>("duration");
    QTest::addColumn<std::optional<double>>("jump");
    // Typed as the column is, since a bare std::nullopt would not match it.
    const std::optional<double> none;

    QTest::newRow("from the start to the groove") << intro(300, 20) << 128.0 << 0.0 << 300.0 << std::optional(18.75);
    QTest::newRow("at 12 s, still quiet") << intro(300, 20) << 128.0 << 12.0 << 300.0 << std::optional(18.75);
    // The groove is still 6.25 s ahead here, so it is the playhead's position that rules the jump
    // out, not the distance.
    QTest::newRow("at 12.5 s") << intro(300, 20) << 128.0 << 12.5 << 300.0 << none;
    QTest::newRow("a 45 s track") << intro(45, 10) << 128.0 << 0.0 << 45.0 << std::optional(9.0);
    QTest::newRow("a 44 s track") << intro(44, 10) << 128.0 << 0.0 << 44.0 << none;
    QTest::newRow("15 levels") << intro(15, 3) << 128.0 << 0.0 << 300.0 << none;
    // At 120 BPM a bar lasts 2 s. 21 s is 10.5 bars, and half a bar is within the 0.55 limit, so
    // the jump goes to 20.
    QTest::newRow("the deck's tempo places the bar line")
        << intro(300, 22) << 120.0 << 0.0 << 300.0 << std::optional(20.0);
    // The groove found at 16 s goes back to bar 8, at 15 s. From 12 s that is 3 s ahead, too near;
    // from 10 s, in the next row, it is 5 s.
    QTest::newRow("groove 4 s or less ahead") << intro(300, 17) << 128.0 << 12.0 << 300.0 << none;
    QTest::newRow("groove more than 4 s ahead") << intro(300, 17) << 128.0 << 10.0 << 300.0 << std::optional(15.0);
    QTest::newRow("playhead already in a loud part")
        << with(intro(300, 20), 5, 1.0) << 128.0 << 5.0 << 300.0 << none;
    QTest::newRow("quiet again after the blip")
        << with(intro(300, 20), 5, 1.0) << 128.0 << 7.0 << 300.0 << std::optional(18.75);
    QTest::newRow("no silent intro") << intro(300, 0) << 128.0 << 0.0 << 300.0 << none;
    QTest::newRow("intro too loud") << intro(300, 20, 0.25) << 128.0 << 0.0 << 300.0 << none;
    QTest::newRow("negative playhead looks from the start")
        << intro(300, 20) << 128.0 << -3.0 << 300.0 << std::optional(18.75);
    QTest::newRow("playhead far before the start")
        << intro(300, 20) << 128.0 << -kInf << 300.0 << std::optional(18.75);
    // Unlike minus infinity, NaN is not taken as a position before the start and gives no jump.
    QTest::newRow("playhead not a number") << intro(300, 20) << 128.0 << kNaN << 300.0 << none;
    QTest::newRow("duration not a number") << intro(300, 20) << 128.0 << 0.0 << kNaN << none;
  }
  void liveJump() {
    QFETCH(Levels, levels);
    QFETCH(double, bpm);
    QFETCH(double, playhead);
    QFETCH(double, duration);
    QFETCH(std::optional<double>, jump);
    // Optionals are compared with their own ==, so an empty result matches only an empty one and a
    // time has to match exactly.
    QCOMPARE(AutoCueGenerator::detectLiveSilentIntroJump(levels, bpm, playhead, duration), jump);
  }
};

KAVREL_TEST_SUITE(AutoCueGeneratorTest)
#include "auto_cue_generator_test.moc"
