/*
 * Runs the planner from a whole request to a finished plan and checks who opens, who is left out
 * and why, which requests are refused, and what a prompt contributes. Tests start from the same
 * small request of five tracks, change a few fields, and compare the plan or error that comes
 * back. The plan is read by position, so the checks also fix the order of its lists. Two tests go
 * below the full planner: one grades bare tracks into a crate, the other reads director settings
 * straight from prompt text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "fixture.h"
#include "set_plan/planner.h"

namespace kavrel::engine::set_plan {
namespace planner_test {

using Kind = SetPlanError::Kind;

// Five tracks with the same key, energy and confidences and with tempos from 123.5 to 125, so no
// track is ruled out until a test changes a field. It returns by value, which lets a test edit its
// request freely.
contracts::SetPlanRequest five_tracks() {
  auto r = test::request();
  r.tracks = {test::track("a", 124), test::track("b", 124.5), test::track("c", 125), test::track("d", 123.5),
              test::track("e", 124.2)};
  for (auto& t : r.tracks) {
    t.camelot = "8A";
    t.energy = 0.5f;
    t.energy_confidence = 0.8f;
    t.key_confidence = 0.8f;
  }
  return r;
}

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A start track that is also listed in exclude becomes an anchor: the set continues from it, but
// it takes no place in the order. The second half clears exclude and shows the same track as a
// normal opener.
TEST(SetPlanner, AnchorOpensButIsNotPlanned) {
  auto r = five_tracks();
  r.start_track_id = "c";
  r.exclude = {"c"};
  const auto plan = set_plan::plan(r);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_FALSE(listed(plan->planned_order, "c"));
  ASSERT_EQ(plan->excluded.size(), 1u);
  EXPECT_EQ(plan->excluded[0].track_id, "c");
  EXPECT_EQ(plan->excluded[0].reason, "excluded");
  ASSERT_FALSE(plan->why.empty());
  // The first planned track is scored as a link from the anchor, so it carries a nonzero score and
  // reasons other than "start". Its start time is above zero for the same reason: time has already
  // passed on the anchor.
  EXPECT_NE(plan->why[0].reasons, std::vector<std::string>{"start"});
  EXPECT_NE(plan->why[0].link_score, 0.0);
  EXPECT_EQ(plan->start_seconds.size(), plan->planned_order.size());
  EXPECT_GT(plan->start_seconds[0], 0.0);

  r.exclude.clear();
  const auto open = set_plan::plan(r);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->planned_order[0], "c");
  EXPECT_EQ(open->why[0].reasons, std::vector<std::string>{"start"});
  EXPECT_EQ(open->why[0].link_score, 0.0);
  EXPECT_EQ(open->start_seconds[0], 0.0);
  EXPECT_EQ(open->facts.size(), 5u);
}

TEST(SetPlanner, Refusals) {
  struct Case {
    const char* name;
    // A plain function pointer is enough here because the generic lambdas below capture nothing;
    // the parameter type in this signature fixes their auto.
    void (*shape)(contracts::SetPlanRequest&);
    Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"unknown start", [](auto& r) { r.start_track_id = "zz"; }, Kind::StartNotInRequest, "startTrackId is not in tracks"},
      {"short start", [](auto& r) { r.start_track_id = "a"; r.tracks[0].duration_s = 10; }, Kind::Planner,
       "startTrackId was excluded"},
      {"short anchor", [](auto& r) { r.start_track_id = "a"; r.exclude = {"a"}; r.tracks[0].duration_s = 10; },
       Kind::Planner, "startTrackId was excluded"},
      {"start below floor", [](auto& r) {
         // Being below the floor refuses a start track that is not in exclude. The next test lists
         // the same kind of track in exclude, and there it is accepted as an anchor.
         r.curation = contracts::Curation::HitsOnly;
         r.start_track_id = "a";
         r.tracks[0].popularity_tier = 0;
       }, Kind::Planner, "startTrackId was excluded"},
      {"only the anchor", [](auto& r) {
         // The anchor does not count as plannable. With all five ids excluded, the set has
         // something to continue from but nothing to place, which gives EmptyCrate rather than a
         // planner error.
         r.start_track_id = "a";
         r.exclude = {"a", "b", "c", "d", "e"};
       }, Kind::EmptyCrate, "no plannable track remains after exclusions"},
      {"invalid", [](auto& r) { r.target_minutes = 1.0f; }, Kind::InvalidRequest,
       "targetMinutes: must be finite in 5..=720"},
  };
  for (const Case& c : cases) {
    // A new request for each case keeps one shape's edits from reaching the next.
    auto r = five_tracks();
    c.shape(r);
    const auto plan = set_plan::plan(r);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().kind, c.kind) << c.name;
    EXPECT_EQ(plan.error().display(), c.text) << c.name;
  }
}

TEST(SetPlanner, ExclusionReasonsAndCurationFloor) {
  auto r = five_tracks();
  r.curation = contracts::Curation::HitsOnly;
  // Tiers 0 to 3 straddle the HitsOnly floor: a and b fall below it, while c at tier 2 and d at
  // tier 3 stay.
  r.tracks[0].popularity_tier = 0;
  r.tracks[1].popularity_tier = 1;
  r.tracks[2].popularity_tier = 2;
  r.tracks[3].popularity_tier = 3;
  r.tracks[4].duration_s = 10;
  r.exclude = {"e"};
  const auto plan = set_plan::plan(r);
  ASSERT_TRUE(plan) << plan.error().display();
  // Exclusions follow request order (a, b, e) whichever rule caused them, and the facts still
  // cover all five tracks.
  ASSERT_EQ(plan->excluded.size(), 3u);
  EXPECT_EQ(plan->excluded[0].reason, "below_curation");
  EXPECT_EQ(plan->excluded[1].reason, "below_curation");
  EXPECT_EQ(plan->excluded[2].track_id, "e");
  EXPECT_EQ(plan->excluded[2].reason, "excluded");  // also too short: listed once
  EXPECT_EQ(plan->facts.size(), 5u);
  EXPECT_EQ(plan->facts[4].track_id, "e");
  EXPECT_TRUE(listed(plan->planned_order, "c"));
  EXPECT_TRUE(listed(plan->planned_order, "d"));

  // Below the floor but listed in exclude: it stays in the crate as the anchor.
  r.start_track_id = "a";
  r.exclude = {"a"};
  const auto anchored = set_plan::plan(r);
  ASSERT_TRUE(anchored) << anchored.error().display();
  EXPECT_FALSE(listed(anchored->planned_order, "a"));
}

TEST(SetPlanner, ChaptersAndDeterminism) {
  auto r = five_tracks();
  r.seed = 99;
  const auto a = set_plan::plan(r);
  const auto b = set_plan::plan(r);
  ASSERT_TRUE(a && b);
  // Comparing the serialised text checks each field that is written out, without listing them
  // here.
  EXPECT_EQ(a->serialize().dump(), b->serialize().dump());
  ASSERT_EQ(a->chapters.size(), 4u);
  EXPECT_EQ(a->chapters[3].name, "Reset & Close");
  EXPECT_EQ(a->chapters[3].role, "closer");
  EXPECT_EQ(a->chapters[0].preferred_lanes, std::vector<std::string>{"TechHouse"});
}

TEST(SetPlanner, BuildCrateGradesEveryTrack) {
  auto r = five_tracks();
  r.tracks[1].bpm.reset();
  r.tracks[3].duration_s = 10;
  // Grading sees only the tracks, with no exclude list or curation. Here b loses its tempo and d
  // lasts 10 s, so a, c and e remain in request order.
  const CrateBuild built = build_crate(r.tracks);
  EXPECT_EQ(built.facts.size(), 5u);
  EXPECT_EQ(built.kept_ids, (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(built.crate.count, 3u);
  ASSERT_EQ(built.grading_exclusions.size(), 2u);
  EXPECT_EQ(built.grading_exclusions[0].reason, "bpm_unknown");
  EXPECT_EQ(built.grading_exclusions[1].reason, "too_short");
}

TEST(SetPlanner, PromptPivotAndQuickCut) {
  struct Case {
    const char* prompt;
    bool anchored;
    std::optional<double> bpm;
    std::uint32_t tracks;
    bool quick_cut;
  };
  // Tempo and track count are accepted as a pair: when one is missing or out of range, neither is
  // set. So 8 tracks at 250 BPM gives no tempo and a count of 0. Among several tempos the first
  // usable one wins: 90 before 128, but 128 after an unusable 300. A quick cut needs more than its
  // own words: "go to house, quick cut" is refused even with an anchor, while the same request
  // worded with "pivot" is taken.
  const Case cases[] = {
      {"pivot to techno over 8 tracks at 132 BPM", false, 132.0, 8, false},
      {"PIVOT TO TECHNO OVER 8 TRACKS AT 132 BPM.", true, 132.0, 8, false},
      {"pivot to techno over 40 tracks at 132 BPM", false, std::nullopt, 0, false},
      {"pivot to techno over 8 tracks at 250 BPM", false, std::nullopt, 0, false},
      {"pivot to techno over 8 tracks at 132bpm", false, 132.0, 8, false},
      {"132bpm, over +12 songs.", false, 132.0, 12, false},
      {"over 8 tracks at 90 bpm then 128 bpm", false, 90.0, 8, false},
      {"over 8 tracks at 300 bpm then 128 bpm", false, 128.0, 8, false},
      {"over - tracks at 128 bpm", false, std::nullopt, 0, false},
      {"at 128 bpm", false, std::nullopt, 0, false},
      {"pivot to house, quick cut", true, std::nullopt, 0, true},
      {"pivot to house, quick-cut", false, std::nullopt, 0, false},
      {"go to house, quick cut", true, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    const SetDirector d = director_settings(c.prompt, c.anchored);
    EXPECT_EQ(d.tempo_pivot_bpm, c.bpm) << c.prompt;
    EXPECT_EQ(d.pivot_tracks, c.tracks) << c.prompt;
    EXPECT_EQ(d.quick_cut_first_link, c.quick_cut) << c.prompt;
  }
}

}  // namespace planner_test
}  // namespace kavrel::engine::set_plan
