/*
 * Checks how exits from one track and arrivals into the next are found, scored and ranked, and
 * that floats have a total order to sort by. Most tests load a named track, change a few of its
 * facts and compare the whole ranked list, so order, merging and left-out entries count as much as
 * scores. Exits need an airtime window, which exits_of builds from the same track it searches.
 * Other tests call single steps directly: filters, story data, candidates, scores and ranking.
 * Four beats make a bar throughout, so bar 96 starts at beat 384.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "transition/float_order.h"
#include "transition/mix_points.h"

namespace kavrel::engine::transition {
namespace {

using test::fixture;
namespace mp = mix_points;

// One expected row of an exit ranking. Several tests write the score as a sum, with the distance
// from the ideal beat taken off last, so that a changed weight can be traced to its term.
struct Exit {
  std::string label;
  double beat;
  double score;
  int flag;
  int kind;
};

// Compares position by position, so the right exits in the wrong order fail. Beats must match
// exactly, while scores get 1e-9 of slack for rounding in the sums. The size check leaves this
// helper before the loop could index past the shorter list, but the calling test carries on, so
// the messages carry a name.
void expect_exits(const std::vector<ScoredExit>& got, const std::vector<Exit>& want,
                  const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].label, want[i].label) << name << " #" << i;
    EXPECT_EQ(got[i].beat, want[i].beat) << name << " #" << i;
    EXPECT_NEAR(got[i].score, want[i].score, 1e-9) << name << " #" << i;
    EXPECT_EQ(got[i].flag, want[i].flag) << name << " #" << i;
    EXPECT_EQ(got[i].exit_kind, want[i].kind) << name << " #" << i;
  }
}

// The window the link preview builds for a track's structure (Club, seed 0: 79.2..129.6 bars
// around a target of 100.8, ideal beat 403.2).
AirtimeWindow preview_window(const TrackStructure& s) {
  return airtime::make(airtime::request_for(s, 1));
}

// The weight defaults to 1, the value that leaves the target of a window unchanged in the
// AirtimeWeight test.
std::vector<ScoredExit> exits_of(const TrackStructure& s, std::uint8_t weight = 1) {
  return mp::exit_windows(s, preview_window(s), 1, weight);
}

// The tail stays last with its score of 0 even though "drop 2 +16" comes to 0.5 + 0.32 - 1.3 =
// -0.48: a tail ranks behind the other exits, negative ones included.
TEST(ExitWindowsTest, WholeTrackInsideTheWindow) {
  // outro: 3 + 0.9 (confirmed line) - |448 - 403.2| / 64; the last drop end at the same beat
  // scores the same and gives way to the outro by kind priority.
  expect_exits(exits_of(fixture("club_track.json")),
               {{"outro", 448, 3.2, 0, exit_outro},
                {"drop 2 +32", 384, 1 + 0.75 * 0.8 - 19.2 / 64, 0, exit_phrase},
                {"outro +16", 512, 2.5 + 0.4 * 0.8 - 108.8 / 64, 0, exit_phrase},
                {"drop 2 +16", 320, 0.5 + 0.4 * 0.8 - 83.2 / 64, 0, exit_phrase},
                {"tail", 516, 0, 0, exit_tail}},
               "club");
}

// Rows that keep their values show that a change did not spill over. Relabelling the outro cue
// also removes "outro +16", which hangs on it, and the last drop end then takes beat 448 with the
// same 3.2.
TEST(ExitWindowsTest, StructureVariations) {
  struct Case {
    const char* name;
    // A plain function pointer works because the lambdas capture nothing; a change that captured a
    // local would no longer convert.
    void (*change)(TrackStructure&);
    std::vector<Exit> exits;
  };
  // In the merging case 448.005 falls together with 448: the outro keeps its label and beat but
  // takes over flag 1 from the part end. With grid confidence at 0.5 the phrase exits vanish,
  // while the tail needs no evidence and stays.
  const Case cases[] = {
      {"an outro cue is matched exactly",
       [](TrackStructure& s) { s.cue_points[2].label = "Outro"; },
       {{"last drop end", 448, 3.2, 0, exit_last_drop_end},
        {"drop 2 +32", 384, 1.3, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 516, 0, 0, exit_tail}}},
      {"neighbours merge and keep either flag",
       [](TrackStructure& s) { s.cue_points.push_back({"part end", 448.005, 0, point_part_end}); },
       {{"outro", 448, 3.2, 1, exit_outro},
        {"drop 2 +32", 384, 1.3, 0, exit_phrase},
        {"outro +16", 512, 1.12, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 516, 0, 0, exit_tail}}},
      {"evidence needed: only the outro has a confirmed line",
       [](TrackStructure& s) { s.intel.grid_confidence = 0.5; },
       {{"outro", 448, 3.2, 0, exit_outro}, {"tail", 516, 0, 0, exit_tail}}},
      {"no exit in a flagged bar",
       [](TrackStructure& s) {
         // 130 entries cover bars 0 to 129, so even the tail at 516 (bar 129) has its own entry
         // and is seen as unflagged.
         s.intel.bar_features.no_exit_bars.assign(130, false);
         s.intel.bar_features.no_exit_bars[96] = true;  // beats 384..388
       },
       {{"outro", 448, 3.2, 0, exit_outro},
        {"outro +16", 512, 1.12, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 516, 0, 0, exit_tail}}},
      {"a vocal through the exit",
       [](TrackStructure& s) {
         // Confidence, presence and the probabilities per beat are set together. The 0.8 on beats
         // 380 to 389 surrounds 384 and removes that exit, while 320, 448 and 512 sit on zero
         // probability and stay.
         s.intel.vocal.vocal_confidence = 0.9;
         s.intel.vocal.vocal_presence = 1;
         s.intel.vocal.beat_prob.assign(600, 0.0f);
         for (int b = 380; b < 390; ++b) s.intel.vocal.beat_prob[b] = 0.8f;
       },
       {{"outro", 448, 3.2, 0, exit_outro},
        {"outro +16", 512, 1.12, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 516, 0, 0, exit_tail}}},
      {"tail moved out of a vocal range",
       [](TrackStructure& s) { s.vocal_ranges = {{500, 530}}; },
       {{"outro", 448, 3.2, 0, exit_outro},
        {"drop 2 +32", 384, 1.3, 0, exit_phrase},
        {"outro +16", 512, 1.12, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 500, 0, 0, exit_tail}}},
      {"tail moved out of a vocal and a protected range",
       [](TrackStructure& s) {
         // The vocal range alone moves the tail from 516 to its start at 500. Here 500 lies inside
         // the protected range as well, so the tail has to move a second time, to 490, and settles
         // on 488, the bar line below.
         s.vocal_ranges = {{500, 530}};
         s.protected_ranges = {{490, 501}};
       },
       {{"outro", 448, 3.2, 0, exit_outro},
        {"drop 2 +32", 384, 1.3, 0, exit_phrase},
        {"outro +16", 512, 1.12, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 488, 0, 0, exit_tail}}},
      {"tail on the last clean phrase start",
       [](TrackStructure& s) {
         // The third value is the level of the line. Level 2 at 480 draws the tail back from 516,
         // and the level 1 line at 500 is passed over although it is nearer.
         s.intel.phrase_lines.push_back({480, 0.9, 2, 0, 0});
         s.intel.phrase_lines.push_back({500, 0.9, 1, 0, 0});  // not a phrase start
       },
       {{"outro", 448, 3.2, 0, exit_outro},
        {"drop 2 +32", 384, 1.3, 0, exit_phrase},
        {"outro +16", 512, 1.12, 0, exit_phrase},
        {"drop 2 +16", 320, -0.48, 0, exit_phrase},
        {"tail", 480, 0, 0, exit_tail}}},
      {"no cue points and no structure sections",
       [](TrackStructure& s) {
         // The tail depends on neither cues nor sections, which makes it the one exit left when
         // both lists are empty.
         s.cue_points.clear();
         s.structure_sections.clear();
       },
       {{"tail", 516, 0, 0, exit_tail}}},
  };
  for (const Case& c : cases) {
    // The track is loaded afresh for each case, because change edits it in place and the edits
    // would otherwise pile up.
    TrackStructure s = fixture("club_track.json");
    c.change(s);
    expect_exits(exits_of(s), c.exits, c.name);
  }
}

// Widening goes in steps of 64 beats, and the label tells how many were taken. The tail does not
// count as a find: at 516 it lies inside the window ending at 518.4, yet the budget is still
// widened to reach the part end.
TEST(ExitWindowsTest, BudgetIsWidenedOnlyWhenTheWindowIsEmpty) {
  const TrackStructure late = fixture("late_cue.json");
  // 560 lies 41.6 beats past the window's end (518.4): one step of 64 beats.
  expect_exits(exits_of(late),
               {{"end of part · budget widened ×1", 560, 1 + 0.8 - (560 - 403.2) / 64, 1,
                 exit_part_end},
                {"tail", 516, 0, 0, exit_tail}},
               "late cue");

  AirtimeWindow w;  // nominal 240..400, stretched up to 640
  w.text = "hand";
  w.target_bars = 100;
  w.min_bars = 60;
  w.max_bars = 100;
  w.phrase_bars = 32;
  w.deadline_beat = 2000;
  const auto far = mp::exit_windows(late, w, 1, 1);
  // The part end and the tail again. A started step counts as a whole one, so 2.5 steps read as ×3
  // in the label.
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[0].label, "end of part · budget widened ×3");  // 160 beats past: 2.5 steps

  TrackStructure nearer = late;
  // 420 lies 20 beats past the nominal end of 400, so the first step, up to 464, reaches it.
  // Widening stops there, which is why the part end at 560 is absent and the size stays 2.
  nearer.cue_points.insert(nearer.cue_points.begin(), {"bridge end", 420, 0, point_part_end});
  const auto both = mp::exit_windows(nearer, w, 1, 1);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].label, "bridge end · budget widened ×1");
  EXPECT_EQ(both[0].beat, 420);
}

TEST(ExitWindowsTest, Excerpts) {
  // A 30-second clip: the last bar scores 2 and nothing comes from its cue points or sections.
  expect_exits(exits_of(fixture("excerpt_short.json")),
               {{"last bar", 48, 2, 0, exit_phrase}, {"tail", 32, 0, 0, exit_tail}}, "clip");
  // 40 body bars without evidence: the last bar scores 1; the part end is scored in the window.
  const TrackStructure body = fixture("excerpt_body.json");
  // The part end comes to 1.3 - 2.875 = -1.575 and is still listed before the tail.
  expect_exits(exits_of(body),
               {{"last bar", 388, 1, 0, exit_phrase},
                {"part end", 200, 1 + 0.3 - 184.0 / 64, 1, exit_part_end},
                {"tail", 384, 0, 0, exit_tail}},
               "excerpt body");
  TrackStructure phrased = body;
  // Structural lines (level 1: no phrase start for the tail); 390 lies past the body end - 16.
  phrased.intel.phrase_lines = {{360, 0.9, 1, 2, 1}, {390, 0.9, 1, 2, 1}};
  // The phrase at 360 replaces the last bar instead of joining it, and raises the score from 1 to
  // 2.
  expect_exits(exits_of(phrased),
               {{"last phrase", 360, 2, 0, exit_phrase},
                {"part end", 200, 1 + 0.3 - 184.0 / 64, 1, exit_part_end},
                {"tail", 384, 0, 0, exit_tail}},
               "last phrase");
}

// A NaN deadline yields nothing, not even a tail, whereas an infinite target only removes the
// scored exits. The window is rebuilt in between so that the NaN does not carry over into the
// second check.
TEST(ExitWindowsTest, UnusableWindows) {
  const TrackStructure s = fixture("club_track.json");
  AirtimeWindow w = preview_window(s);
  w.deadline_beat = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(mp::exit_windows(s, w, 1, 1).empty());
  w = preview_window(s);
  w.target_bars = std::numeric_limits<double>::infinity();
  expect_exits(mp::exit_windows(s, w, 1, 1), {{"tail", 516, 0, 0, exit_tail}}, "no target");
}

// Weight 0 scales the bars by 0.8 (100 to 80, 80 to 64) and weight 2 by 1.25 (100 to 125), and the
// text records the factor. A NaN bound stays NaN, so scaling cannot make it look usable. An
// excerpt window keeps its text even at weight 0.
TEST(ExitWindowsTest, AirtimeWeight) {
  AirtimeWindow w;
  w.text = "Club";
  w.target_bars = 100;
  w.min_bars = 80;
  w.max_bars = std::numeric_limits<double>::quiet_NaN();
  const AirtimeWindow same = mp::weighted(w, 1);
  EXPECT_EQ(same.text, "Club");
  EXPECT_EQ(same.target_bars, 100);
  const AirtimeWindow shorter = mp::weighted(w, 0);
  EXPECT_EQ(shorter.text, "Club · weight ×0.8");
  EXPECT_EQ(shorter.target_bars, 80);
  EXPECT_EQ(shorter.min_bars, 64);
  EXPECT_TRUE(std::isnan(shorter.max_bars));
  const AirtimeWindow longer = mp::weighted(w, 2);
  EXPECT_EQ(longer.text, "Club · weight ×1.25");
  EXPECT_EQ(longer.target_bars, 125);
  w.excerpt = true;
  EXPECT_EQ(mp::weighted(w, 0).text, "Club");
}

// The level falls from -8 at bar 147. The NaN at bar 148 does not break the quiet run, so the
// audible part ends at bar 147, which is beat 588.
TEST(ExitWindowsTest, QuietTailRefusesItsBars) {
  TrackStructure s = fixture("club_track.json");
  s.bar_levels.assign(150, -8.0);
  s.bar_levels[147] = -15.0;
  s.bar_levels[148] = std::numeric_limits<double>::quiet_NaN();
  s.bar_levels[149] = -20.0;
  s.earliest_exit = 16;
  const mp::Filters f = mp::Filters::build(s);
  EXPECT_TRUE(f.quiet_tail);
  EXPECT_EQ(f.audible_end_bar, 147u);
  struct Case {
    double beat;
    bool passes;
  };
  // Beats 588 to 599 fall in the quiet bars and are refused; 600 is bar 150, past the last stored
  // level, and passes. At the other end earliest_exit has a small tolerance: 15.995 still counts
  // as 16, but 15.98 does not.
  for (const Case& c : {Case{587.9, true}, Case{588, false}, Case{599, false}, Case{600, true},
                        Case{15.995, true}, Case{15.98, false}, Case{-1, false}})
    EXPECT_EQ(f.passes(s, c.beat), c.passes) << c.beat;
}

TEST(ExitWindowsTest, CandidatesFromCuesAndLongSections) {
  TrackStructure s = fixture("club_track.json");
  // The cues pair a case that yields a candidate with one that does not, such as the build ends at
  // 256 and 100. Their order matters, since candidates come out in cue order, with those from long
  // sections after them.
  s.cue_points = {
      {"phrase", 300, 0, point_phrase_line},     // inside the second drop
      {"phrase", 700, 0, point_phrase_line},     // outside every section
      {"build end", 256, 0, point_build_end},    // an accent drop starts here
      {"build end", 100, 0, point_build_end},    // no accent drop
      {"drop end", 192, 0, point_drop_end},      // the first drop: not the last one
      {"breakdown", 192, 0, point_breakdown},
      {"breakdown", 120, 0, point_breakdown},    // no drop ends before it
      {"end", 30, 0, point_part_end},
      {"tail", 40, 0, point_tail},               // gives nothing
      {"phrase", -4, 0, point_phrase_line},      // negative beat: skipped
  };
  const mp::StoryData story = mp::StoryData::build(s);
  EXPECT_TRUE(story.has_second_drop);
  EXPECT_EQ(story.second_drop_start, 256);
  EXPECT_EQ(story.accent_drops, (std::vector<double>{64, 256}));  // after the intro and the break
  // Each candidate is flattened to one string, so a single comparison covers its fields and a
  // failure prints them readably.
  std::vector<std::string> got;
  for (const mp::Candidate& c : mp::candidates(s, story))
    got.push_back(c.label + "@" + std::to_string(static_cast<int>(c.beat)) + " s" +
                  std::to_string(c.source) + " k" + std::to_string(c.exit_kind) + " f" +
                  std::to_string(c.flag) + (c.mid_track ? " mid" : ""));
  // "+11" is the distance from the second drop in bars: (300 - 256) / 4. The phrase at 700 lies in
  // no section and keeps the cue's own label. Nothing is ranked or merged at this stage, so beats
  // are out of order.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "drop 2 +11@300 s7 k6 f0", "phrase@700 s9 k6 f0",
                     "build end@256 s3 k4 f1 mid", "drop end@192 s5 k3 f0",
                     "breakdown@192 s4 k2 f1 mid", "end@30 s10 k5 f1",
                     "drop 2 +16@320 s7 k6 f0", "drop 2 +32@384 s6 k6 f0"}));
}

TEST(ExitWindowsTest, ScoringRules) {
  TrackStructure s = fixture("club_track.json");
  TrackStructure long_track = s;
  // Only the duration changes, so both stories share the second drop at 256 and score differences
  // come from the track being long.
  long_track.intel.duration_s = 500;
  const mp::StoryData story = mp::StoryData::build(s);
  const mp::StoryData long_story = mp::StoryData::build(long_track);
  EXPECT_TRUE(long_story.long_track);
  struct Case {
    const char* name;
    bool long_one;
    mp::Candidate k;
    double ideal;
    std::uint8_t style, weight;
    double score;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Most rows put the ideal on the candidate's own beat, which makes the distance term zero. From
  // 1.875 at weight 1, weight 2 adds 1 after the second drop and takes 2 before it; weight 0 takes
  // 1 after it, where 255.995 already counts as 256. A long track adds 1 at 320, 16 bars in, but
  // nothing at 388, 33 bars in.
  for (const Case& c : {
           Case{"fast, mid track", false, {"x", 300, 0, 0, true, 4, 3}, 300, 2, 1, 3 + 1},
           Case{"club, weight 1", false, {"x", 300, 0, 0, true, 4, 3}, 300, 1, 1, 1.875},
           Case{"club, weight 2 after the second drop", false, {"x", 300, 0, 0, false, 4, 3}, 300, 1, 2, 2.875},
           Case{"club, weight 2 before it", false, {"x", 200, 0, 0, false, 4, 3}, 200, 1, 2, -0.125},
           Case{"club, weight 0 after it", false, {"x", 255.995, 0, 0, false, 4, 3}, 255.995, 1, 0, 0.875},
           Case{"club, weight 0 before it", false, {"x", 200, 0, 0, false, 4, 3}, 200, 1, 0, 1.875},
           Case{"long track, 16 bars into the second drop", true, {"x", 320, 0, 0, false, 4, 3}, 320, 1, 1, 2.875},
           Case{"long track, 33 bars into it", true, {"x", 388, 0, 0, false, 4, 3}, 388, 1, 1, 1.875},
           Case{"confirmed line near", false, {"x", 448.4, 1, 0, false, 0, 0}, 448.4, 1, 1, 3 + 0.9},
           Case{"distance from the ideal", false, {"x", 448, 1, 0, false, 0, 0}, 480, 1, 1, 3.9 - 0.5},
           Case{"no score", false, {"x", 448, 1, 0, false, 0, 0}, nan, 1, 1, 0},
       }) {
    // The story has to come from the track it is passed with, hence the paired choice. A NaN ideal
    // must give 0 and not NaN, because ranking would put a NaN score first.
    const ScoredExit e = mp::make_window(c.long_one ? long_track : s, c.k,
                                         c.long_one ? long_story : story, c.ideal, c.style,
                                         c.weight, " · s");
    EXPECT_NEAR(e.score, c.score, 1e-9) << c.name;
    EXPECT_EQ(e.label, "x · s") << c.name;
  }
}

// With a plain less-than, NaN compares false against everything, which is no valid order for a
// sort. total_cmp also looks at the sign, giving -NaN, -inf, -1, -0, +0, 1, inf, NaN.
TEST(FloatOrderTest, TotalOrderPlacesEveryValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> d{nan, 1.0, 0.0, -inf, -0.0, -nan, inf, -1.0};
  std::stable_sort(d.begin(), d.end(), [](double a, double b) { return total_cmp(a, b) < 0; });
  // The sign bit is checked separately because -0.0 == 0.0 holds and isnan does not tell the two
  // NaNs apart.
  EXPECT_TRUE(std::isnan(d[0]) && std::signbit(d[0]));
  EXPECT_EQ(d[1], -inf);
  EXPECT_EQ(d[2], -1.0);
  EXPECT_TRUE(d[3] == 0.0 && std::signbit(d[3]));
  EXPECT_TRUE(d[4] == 0.0 && !std::signbit(d[4]));
  EXPECT_EQ(d[5], 1.0);
  EXPECT_EQ(d[6], inf);
  EXPECT_TRUE(std::isnan(d[7]) && !std::signbit(d[7]));
  EXPECT_TRUE(total_cmp(-0.0f, 0.0f) < 0);
  EXPECT_TRUE(total_cmp(std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()) > 0);
  EXPECT_TRUE(total_cmp(2.5f, 2.5f) == 0);
}

// Five exits shrink to three. At beat 50 "a" wins over "x" by kind and keeps its flag; "b" takes
// in the tail 0.005 beats away despite scoring -1 against 0. The NaN score leads because the total
// order places it above 2.
TEST(ExitWindowsTest, RankingOrdersAndMerges) {
  const auto ranked = mp::rank_exits({
      {"tail", 100, 0, 0, exit_tail},
      {"b", 100.005, -1, 0, exit_phrase},  // a tail gives way to any other exit at its beat
      {"x", 50, 2, 0, exit_phrase},
      {"a", 50, 2, 1, exit_build_end},     // equal score and beat: build end first by priority
      {"n", 60, std::numeric_limits<double>::quiet_NaN(), 0, exit_phrase},
  });
  std::vector<std::string> labels;
  for (const ScoredExit& e : ranked) labels.push_back(e.label + ":" + std::to_string(e.flag));
  EXPECT_EQ(labels, (std::vector<std::string>{"n:0", "a:1", "b:0"}));
}

// Phrase alignment of the anchor is not part of this row; WeakLowEndClearsThePhraseAlignment
// checks it.
struct Point {
  std::string reason;
  double beat;
  double score;
};

void expect_points(const std::vector<MixPointScored>& got, const std::vector<Point>& want,
                   const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].reason, want[i].reason) << name << " #" << i;
    EXPECT_EQ(got[i].anchor.beat, want[i].beat) << name << " #" << i;
    EXPECT_NEAR(got[i].score, want[i].score, 1e-9) << name << " #" << i;
  }
}

// The break dip is at bar 64, 16 bars before the second drop level at bar 80; the first 8 bars are
// free, so 8 are charged. The two drops tie at 4 and the earlier beat comes first.
TEST(ArrivalsTest, ScoredAnchors) {
  // Drop level: bars at -8 dB in both drops, so bars 32..63 and 80..111 are at the drop level.
  // The latest drop takes the 1.5 bonus; each drop section before an arrival costs 1.5; the
  // first phrase is 24 bars from the drop level: 0.125 * 0.6 * (24 - 8) = 1.2.
  expect_points(mp::arrivals(fixture("arrivals_track.json"), 1),
                {{"Drop after the build", 128, 4},
                 {"drop 2 after the build", 320, 4 + 1.5 - 1.5},
                 {"groove", 192, 3.2 - 1.5},
                 {"break dip", 256, 2.4 - 1.5 - 0.125 * 0.6 * 8},
                 {"first phrase", 32, 1.4 - 1.2}},
                "club");
}

TEST(ArrivalsTest, Variations) {
  struct Case {
    const char* name;
    void (*change)(TrackStructure&);
    std::uint8_t style;
    std::vector<Point> points;
  };
  // In style 0 the free distance to the drop level grows from 8 to 16 bars and the rate falls from
  // 0.6 to 0.2: the first phrase pays 0.125 * 0.2 * 8 = 0.2 and the break dip nothing. A breakdown
  // counts up to 64 beats before the drop at 320, so 256 yields a point and 255.98 does not.
  const Case cases[] = {
      {"long blends",
       [](TrackStructure&) {}, 0,
       {{"Drop after the build", 128, 3.2},
        {"drop 2 after the build", 320, 3.2 + 1.5 - 1.5},
        {"first phrase", 32, 2.4 - 0.125 * 0.2 * 8},
        {"groove", 192, 3.2 - 1.5},
        {"break dip", 256, 1.6 - 1.5}}},
      {"a drop without an accent is not strong",
       [](TrackStructure& s) {
         // Both label and kind change, and drop 2 falls from 4 to 3.2 before the other terms. It
         // is still the latest drop and keeps the 1.5 bonus.
         s.intel.sections[2].label = "Hook";
         s.intel.sections[2].section_kind = section_hook;
       },
       1,
       {{"Drop after the build", 128, 4},
        {"drop 2", 320, 3.2 + 1.5 - 1.5},
        {"groove", 192, 1.7},
        {"break dip", 256, 0.3},
        {"first phrase", 32, 0.2}}},
      {"a breakdown too far before the drop",
       [](TrackStructure& s) { s.anchors[3].beat = 255.98; }, 1,
       {{"Drop after the build", 128, 4},
        {"drop 2 after the build", 320, 4},
        {"groove", 192, 1.7},
        {"first phrase", 32, 0.2}}},
      {"40 bars before the end of a whole track",
       [](TrackStructure& s) {
         // 160 beats are 40 bars, which costs 3. Cutting the anchors to two leaves the first
         // phrase and the first drop, so that drop is now the latest and earns 1.5.
         s.last_beat = 128 + 160;
         s.anchors.resize(2);
       },
       1, {{"Drop after the build", 128, 4 + 1.5 - 3}, {"first phrase", 32, 0.2}}},
      {"50 bars before the end",
       [](TrackStructure& s) {
         // 200 beats are 50 bars, far enough from the end that nothing is taken off.
         s.last_beat = 128 + 200;
         s.anchors.resize(2);
       },
       1, {{"Drop after the build", 128, 4 + 1.5}, {"first phrase", 32, 0.2}}},
      {"evidence needed",
       [](TrackStructure& s) {
         s.intel.grid_confidence = 0.5;
         s.intel.phrase_lines.push_back({160, 0.9, 3, 0, 0});  // unconfirmed
         // Two anchors share beat 96 and the groove is the one that remains. It keeps its full
         // 3.2: no drop section comes before it, and the drop level at bar 32 is just the free 8
         // bars away.
         s.anchors.push_back({"phrase 96", 96, 0.4, true, point_phrase});
         s.anchors.push_back({"", 96, 0.8, true, point_groove});
         s.anchors.push_back({"", 160, 0.8, true, point_groove});
       },
       1,
       {{"Drop after the build", 128, 4},
        {"drop 2 after the build", 320, 4},
        {"groove", 96, 3.2},
        {"groove", 192, 1.7},
        {"break dip", 256, 0.3},
        {"first phrase", 32, 0.2}}},
      {"anchors 0.004 beat apart",
       [](TrackStructure& s) { s.anchors.push_back({"", 192.004, 0.8, true, point_hook}); }, 1,
       {{"Drop after the build", 128, 4},
        {"drop 2 after the build", 320, 4},
        {"groove", 192, 1.7},
        {"break dip", 256, 0.3},
        {"first phrase", 32, 0.2}}},
      {"excerpt: nothing before the usable start",
       [](TrackStructure& s) {
         // The first phrase at beat 32 drops out, leaving the drop at 128 as the latest one with
         // its bonus.
         s.intel.excerpt = 1;
         s.intel.usable_start = 30;
         s.anchors.resize(2);
       },
       1, {{"Drop after the build", 128, 4 + 1.5}}},
      {"intro whose second half brings the bass",
       [](TrackStructure& s) {
         s.anchors.resize(1);
         s.bar_bands.assign(16, {0.1, 0.5, 0.5});
         // Raising low from 0.1 to 0.26 in bars 8 to 15 renames the first phrase and lifts its
         // base from 1.4 to 3. The 24 bars to the drop level still cost 1.2.
         for (std::size_t i = 8; i < 16; ++i) s.bar_bands[i].low = 0.26;
       },
       1, {{"intro bass half", 32, 4 * 0.75 - 1.2}}},
      {"intro whose bass arrives too softly",
       [](TrackStructure& s) {
         s.anchors.resize(1);
         s.bar_bands.assign(16, {0.1, 0.5, 0.5});
         // One hundredth less than in the case above is not enough, so the point stays an ordinary
         // first phrase with 1.4 - 1.2 = 0.2.
         for (std::size_t i = 8; i < 16; ++i) s.bar_bands[i].low = 0.25;
       },
       1, {{"first phrase", 32, 0.2}}},
  };
  for (const Case& c : cases) {
    TrackStructure s = fixture("arrivals_track.json");
    c.change(s);
    expect_points(mp::arrivals(s, c.style), c.points, c.name);
  }
}

// The low values are indexed by beat. Beat 128 reads 10 against a reference of 80, so that anchor
// alone loses its alignment but stays in the list; beat 32 reads 80 of 80 and keeps it.
TEST(ArrivalsTest, WeakLowEndClearsThePhraseAlignment) {
  TrackStructure s = fixture("arrivals_track.json");
  s.anchors.resize(2);
  s.intel.beat_features = BeatFeatures{};
  s.intel.beat_features->low_reference.assign(200, 80);
  s.intel.beat_features->low_at_beat.assign(200, 80);
  s.intel.beat_features->low_at_beat[128] = 10;
  const auto points = mp::arrivals(s, 1);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].anchor.beat, 128);
  EXPECT_FALSE(points[0].anchor.phrase_aligned);
  EXPECT_TRUE(points[1].anchor.phrase_aligned);
  TrackStructure empty = s;
  empty.anchors.clear();
  EXPECT_TRUE(mp::arrivals(empty, 1).empty());
}

}  // namespace
}  // namespace kavrel::engine::transition
