/*
 * Runs the built command line tool as a separate process and checks its exit status and printed
 * text. The exits and arrivals commands read one structure file, while shape and guards read an
 * outgoing and an incoming one. Status 0 means the answer was printed, even when it reports
 * problems with the plan; 1 means a file could not be read or parsed; 2 means the arguments were
 * wrong. Some cases first write their own structure file to the temporary directory and hand its
 * path to the tool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "fixture.h"

namespace kavrel::engine::transition {
namespace {

const std::string kTool = std::string(KAVREL_BIN_DIR) + "/kavrel-transition";

TEST(TransitionToolTest, PrintsExitsAndArrivals) {
  const auto exits = test_support::run({kTool, "exits", test::fixture_path("club_track.json")});
  EXPECT_EQ(exits.status, 0) << exits.output;
  // The whole text is compared, down to the last digit of each score, so merely adding the parts
  // of a score in another order can break it. The rows run from the highest score down, except for
  // the tail, which closes the list even below a negative score.
  EXPECT_EQ(exits.output,
            "airtime: Club · ×1.00 · jitter -10 % · window 79-130 · deadline 588\n"
            "448\t3.1999999999999997\t0\t0\toutro\n"
            "384\t1.3000000000000003\t0\t6\tdrop 2 +32\n"
            "512\t1.12\t0\t6\toutro +16\n"
            "320\t-0.47999999999999976\t0\t6\tdrop 2 +16\n"
            "516\t0\t0\t7\ttail\n");

  const auto fast = test_support::run(
      {kTool, "exits", "--style", "2", "--weight", "0", test::fixture_path("excerpt_short.json")});
  EXPECT_EQ(fast.status, 0) << fast.output;
  EXPECT_EQ(fast.output,
            "airtime: excerpt · usable body to 32 · 8 bars\n"
            "48\t2\t0\t6\tlast bar\n"
            "32\t0\t0\t7\ttail\n");

  const auto arrivals =
      test_support::run({kTool, "arrivals", test::fixture_path("arrivals_track.json")});
  EXPECT_EQ(arrivals.status, 0) << arrivals.output;
  // Equal scores are listed by beat: 128 comes before 320, both with 4.
  EXPECT_EQ(arrivals.output,
            "128\t4\t2\t1\tDrop after the build\n"
            "320\t4\t2\t1\tdrop 2 after the build\n"
            "192\t1.7000000000000002\t5\t1\tgroove\n"
            "256\t0.29999999999999993\t4\t1\tbreak dip\n"
            "32\t0.19999999999999996\t6\t1\tfirst phrase\n");
}

TEST(TransitionToolTest, ShapesOneMove) {
  const std::string out = test::fixture_path("club_track.json");
  const std::string in = test::fixture_path("arrivals_track.json");
  const auto cut = test_support::run({kTool, "shape", "--move", "cut", "--bpm", "120", out, in});
  EXPECT_EQ(cut.status, 0) << cut.output;
  // 92 is the length of the expected prefix, so the two must change together.
  EXPECT_EQ(cut.output.substr(0, 92),
            R"({"move":5,"exitFx":0,"outStartBeat":64.0,"arrivalBeat":4.0,"endBeat":4.5,"overlapBeats":0.0,)");
  // The JSON takes one line and each report about the plan would add another, so a single newline
  // also proves that nothing was reported.
  EXPECT_EQ(std::count(cut.output.begin(), cut.output.end(), '\n'), 1) << cut.output;

  const auto fade = test_support::run({kTool, "shape", "--move", "fade", "--overlap", "32",
                                       "--vocal-safe", out, in});
  EXPECT_EQ(fade.status, 0) << fade.output;
  EXPECT_NE(fade.output.find(R"("arrivalBeat":32.0,"endBeat":40.0,"overlapBeats":32.0)"),
            std::string::npos);
  EXPECT_EQ(std::count(fade.output.begin(), fade.output.end(), '\n'), 1) << fade.output;

  // A plan start off the bar is shaped all the same and reported.
  const auto off = test_support::run(
      {kTool, "shape", "--move", "eq_swap", "--out-start", "66", out, in});
  EXPECT_EQ(off.status, 0) << off.output;
  // 66 is two beats into a four-beat bar. The leading newline in the search text makes sure the
  // report has a line of its own after the JSON.
  EXPECT_NE(off.output.find("\nplan start off the bar grid\n"), std::string::npos) << off.output;

  // Move names are case sensitive: "fade" is accepted above, "Fade" is not.
  const auto bad = test_support::run({kTool, "shape", "--move", "Fade", out, in});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("unknown variant"), std::string::npos) << bad.output;
  EXPECT_EQ(test_support::run({kTool, "shape", "--move", "fade", out}).status, 2);
}

TEST(TransitionToolTest, JudgesAPlanWithTheGuards) {
  // The club track in A minor, heard three semitones up on the outgoing deck: the tier of the
  // keys on their decks stays t0, the full check hears a third.
  std::string text = test::fixture_text("club_track.json");
  const std::string keyless =
      R"("key_facts": {"key_present":0,"pitch_class":0,"key_mode":0,"key_quality":0,"key_confidence":0.0,)";
  const auto at = text.find(keyless);
  // The replacement depends on the exact spelling in the fixture. Stopping here matters because
  // replace() throws when given npos as a position.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, keyless.size(),
               R"("key_facts": {"key_present":1,"pitch_class":9,"key_mode":1,"key_quality":0,"key_confidence":0.9,)");
  const std::string keyed = testing::TempDir() + "/keyed_structure.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool opens it.
  std::ofstream(keyed, std::ios::binary) << text;

  // The same file plays on both decks, so the shift of 3 is the only difference in pitch between
  // them. The last verdict column, 4, is the number of beats allowed, which the 32-beat overlap
  // exceeds.
  const auto r = test_support::run(
      {kTool, "guards", "--move", "fade", "--overlap", "32", "--out-shift", "3", keyed, keyed});
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string third = "tier\tt0\nverdict\tt3\t0.9\t4\n";
  EXPECT_EQ(r.output.substr(0, third.size()), third) << r.output;
  EXPECT_NE(r.output.find("\nvocal\t0\t"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nproblem\taudible_key_clash\taudible pitch allows 4.0 beats; plan needs "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nproblem\tkeys_clash\ttonal overlap "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nhold\t"), std::string::npos) << r.output;

  // Key lock and no shift: the same key, no limit and no arm to judge.
  const auto locked = test_support::run(
      {kTool, "guards", "--move", "fade", "--overlap", "32", "--key-lock", keyed, keyed});
  const std::string same = "tier\tt0\nverdict\tt0\t0.9\tnone\n";
  EXPECT_EQ(locked.output.substr(0, same.size()), same) << locked.output;
  EXPECT_EQ(locked.output.find("audible_key_clash"), std::string::npos) << locked.output;

  // Each row breaks one rule of the arguments: no move given, a rate that is not a number, and a
  // guards option passed to shape.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {kTool, "guards", keyed, keyed},
           {kTool, "guards", "--move", "fade", "--out-rate", "fast", keyed, keyed},
           {kTool, "shape", "--move", "fade", "--key-lock", keyed, keyed}})
    EXPECT_EQ(test_support::run(args).status, 2) << args[1];
}

TEST(TransitionToolTest, RefusesBadInput) {
  const std::string bad = testing::TempDir() + "/bad_structure.json";
  {
    // The inner block closes the stream, so its contents are on disk before the first case runs.
    std::ofstream out(bad);
    out << "{\"intel\": 5}";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_start;
  };
  // The rows with a wrong style or command also name the malformed file, yet expect status 2 and
  // not 1: arguments are judged before the file is parsed. In the first row, column 12 is the
  // closing brace just after the 5.
  for (const Case& c : {
           Case{{kTool, "exits", bad}, 1,
                "kavrel-transition: " + bad +
                    ": invalid type: integer `5`, expected struct TrackIntel at line 1 column 12"},
           Case{{kTool, "arrivals", "/nonexistent/structure.json"}, 1,
                "kavrel-transition: cannot read /nonexistent/structure.json"},
           Case{{kTool, "exits", "--style", "3", bad}, 2, "kavrel-transition: --style takes 0, 1 or 2"},
           Case{{kTool, "plan", bad}, 2, "kavrel-transition: unknown command `plan`"},
           Case{{kTool, "exits"}, 2, "kavrel-transition: no structure file given"},
       }) {
    const auto r = test_support::run(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output.substr(0, c.output_start.size()), c.output_start) << r.output;
  }
}

}  // namespace
}  // namespace kavrel::engine::transition
