/*
 * Sends JSON requests to the planning exports and checks the answers: set plans, pair lab lookups,
 * transition vets and prompt plans. Requests come from small builders whose values depend only on
 * an index, which lets the same request be sent twice and its answers compared byte by byte.
 * Refusals are matched in full where the text is fixed, and by their beginning where details
 * follow. Tests that need files on disk keep them in temporary folders.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>

#include "kavrel/engine.h"
#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "take_text.h"
#include "transition/critic/pair_lab.h"

namespace planning_exports_test {

using nlohmann::json;

// Spreads the values by arithmetic instead of a random generator, so that track i is the same on
// each run. For i = 1, u is 0.919, which gives a tempo of 130.866, a length of 400.56 seconds, key
// 6A and an energy of 0.4325.
json plan_track(int i) {
  static const char* genres[] = {"Tech House", "House", "Deep House", "Techno", "Melodic House", "Disco"};
  const double u = static_cast<double>((i * 7919) % 1000) / 1000.0;
  char id[16];
  // Padded to four digits: index 0 becomes t0000, the id that the refusal cases name.
  std::snprintf(id, sizeof id, "t%04d", i);
  return json{{"id", id},
              {"uri", std::string("file:///m/") + id + ".flac"},
              {"title", std::string("Song ") + id},
              {"artist", "Artist " + std::to_string(i % 37)},
              {"genre", genres[i % 6]},
              {"durationS", 180.0 + 240.0 * u},
              {"bpm", 118.0 + 14.0 * u},
              {"camelot", std::to_string(1 + (i * 5) % 12) + ((i % 3) ? "A" : "B")},
              {"energy", 0.2 + 0.75 * static_cast<double>((i * 31) % 100) / 100.0},
              {"rating", i % 6},
              {"analysed", true},
              {"keyConfidence", 0.3 + 0.7 * u},
              {"energyConfidence", 0.9 - 0.5 * u}};
}

// A request that passes validation as it stands; the refusal cases each spoil a copy of it in one
// respect.
json plan_request(int tracks) {
  json list = json::array();
  for (int i = 0; i < tracks; ++i) list.push_back(plan_track(i));
  return json{{"schemaVersion", 1},     {"tracks", list},        {"exclude", json::array()},
              {"prompt", "warm house into techno"},                 {"targetMinutes", 240.0},
              {"style", "club"},        {"pace", "club"},        {"seed", 42},
              {"arcStartSecond", 0.0},  {"moods", json::array()}, {"phases", json::array()},
              {"curation", "deep_crate"}, {"surprise", 0.25},
              {"harmony", {{"keyStyle", "balanced"}, {"keyPriority", 0.5}, {"bpmTolerance", 4.0}}}};
}

std::string plan_set(const std::string& request) { return take(kavrel_engine_ai_plan_set_v2_json(request.c_str())); }

TEST(PlanningExports, PlanTransitionRefusesWithoutIntel) {
  EXPECT_EQ(kavrel_engine_plan_transition_json(nullptr), nullptr);
  const std::string fixed =
      R"({"error":"E_INTEL_UNAVAILABLE","message":"No measured track intel: a transition cannot be previewed","ok":false})";
  EXPECT_EQ(take(kavrel_engine_plan_transition_json("{}")), fixed);
  // Text that is neither JSON nor UTF-8 gets the same answer as an empty object, so the refusal
  // does not depend on what the request says.
  EXPECT_EQ(take(kavrel_engine_plan_transition_json("not json \xff")), fixed);
}

TEST(PlanningExports, SetPlanRefusalsCarryTheirCodes) {
  EXPECT_EQ(take(kavrel_engine_ai_plan_set_v2_json(nullptr)),
            R"({"error":"E_INVALID_REQUEST","message":"request_json: null pointer","ok":false})");
  // The encoding is judged before the JSON, which is why the message names UTF-8 and not a parse
  // error.
  EXPECT_EQ(plan_set("{\"a\":\"\xff\"}"),
            R"({"error":"E_INVALID_REQUEST","message":"request_json: invalid UTF-8","ok":false})");

  struct Case {
    const char* name;
    json request;
    const char* code;
    const char* message;  // empty: any
  };
  json unknown_start = plan_request(3);
  unknown_start["startTrackId"] = "nope";
  json only_anchor = plan_request(2);
  only_anchor["startTrackId"] = "t0000";
  // The start track is in the request but excluded with the only other one, so the answer is about
  // the empty crate and not about the start.
  only_anchor["exclude"] = {"t0000", "t0001"};
  json short_start = plan_request(3);
  short_start["startTrackId"] = "t0000";
  // Five seconds passes the request checks; it is the planner that drops the track, hence a code
  // of its own.
  short_start["tracks"][0]["durationS"] = 5.0;
  json bad_minutes = plan_request(3);
  bad_minutes["targetMinutes"] = 1.0;
  const Case cases[] = {
      {"not a request", json::array({1}), "E_INVALID_REQUEST", ""},
      {"validation", bad_minutes, "E_INVALID_REQUEST", "targetMinutes: must be finite in 5..=720"},
      {"unknown start", unknown_start, "E_START_NOT_IN_REQUEST", "startTrackId is not in tracks"},
      {"only the anchor", only_anchor, "E_EMPTY_CRATE", "no plannable track remains after exclusions"},
      {"planner", short_start, "E_PLANNER", "startTrackId was excluded"},
  };
  for (const Case& c : cases) {
    const std::string text = plan_set(c.request.dump());
    const json answer = json::parse(text);
    // Exactly ok, error and message, with no part of a plan beside them.
    EXPECT_EQ(answer.size(), 3u) << c.name;
    EXPECT_EQ(answer["ok"], false) << c.name;
    EXPECT_EQ(answer["error"], c.code) << c.name << ": " << text;
    if (*c.message) EXPECT_EQ(answer["message"], c.message) << c.name;
  }
  EXPECT_NE(plan_set("{").find("\"E_INVALID_REQUEST\""), std::string::npos);
}

TEST(PlanningExports, TwoHundredTrackPlanReadByJq) {
  const std::string request = plan_request(200).dump();
  const std::string first = plan_set(request);
  EXPECT_EQ(plan_set(request), first);  // the same bytes on every run
  kavrel::test_support::TempDir dir("plan-export");
  const auto path = dir / "plan.json";
  std::ofstream(path) << first;
  // Has a separate program read the plan, so the check does not rest on the library that parses
  // JSON elsewhere in these tests. The line ends that jq prints are stripped before comparing.
  const auto jq = [&](const std::string& filter) {
    auto result = kavrel::test_support::run({"jq", "-r", filter, path.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  };
  EXPECT_EQ(jq(".ok"), "true");
  // keys_unsorted reports the order in the file; plain keys would sort the names itself and hide a
  // writer that did not.
  EXPECT_EQ(jq("keys_unsorted | join(\",\")"), "chapters,excluded,facts,ok,plannedOrder,score,startSeconds,why");
  EXPECT_EQ(jq(".facts | length"), "200");
  EXPECT_EQ(jq("[.chapters[].name] | join(\",\")"), "Warmup,Build,Peak,Reset & Close");
  // Four chapters of 45 entries make 180, fewer than the 200 tracks offered.
  EXPECT_EQ(jq("[.chapters[].trackKeys | length] | join(\",\")"), "45,45,45,45");
  // The opening track has start as its sole reason; later entries, checked below, need at least
  // one of some kind.
  EXPECT_EQ(jq(".why[0].reasons | join(\",\")"), "start");
  EXPECT_EQ(jq("(.plannedOrder | length) == (.why | length) and (.why | length) == (.startSeconds | length)"), "true");
  EXPECT_EQ(jq(".plannedOrder | length > 10"), "true");
  EXPECT_EQ(jq("[.why[1:][] | .reasons | length > 0] | all"), "true");
  EXPECT_EQ(jq("[.plannedOrder[]] | unique | length == (. | length)"), "true");
}

TEST(PlanningExports, PairLabLookup) {
  EXPECT_EQ(take(kavrel_engine_pair_lab_lookup_json(nullptr)),
            R"({"error":"null or invalid UTF-8 pair lab lookup request","ok":false})");
  const json missing = json::parse(take(kavrel_engine_pair_lab_lookup_json("{}")));
  EXPECT_EQ(missing.size(), 2u);
  // Compared by its beginning only, which leaves room for details after the field name.
  EXPECT_EQ(missing["error"].get<std::string>().rfind("invalid pair lab lookup JSON: missing field `pairLabPath`", 0), 0u)
      << missing;

  kavrel::test_support::TempDir dir("pair-lookup");
  const std::string store = (dir / "pairs-v1.jsonl").string();
  // A store that has not been written yet counts as empty, not as an error.
  const json none = json::parse(take(kavrel_engine_pair_lab_lookup_json(json{{"pairLabPath", store}}.dump().c_str())));
  EXPECT_EQ(none, json::parse(R"({"count":0,"ok":true,"records":[]})"));

  for (int i = 0; i < 3; ++i) {
    kavrel::engine::transition::PairLabRecord r;
    r.from_track_id = "a";
    r.to_track_id = "b" + std::to_string(i);
    r.score = 50.0 + i;
    // The store keeps one record to a line, so the line end has to be added to the record's text.
    ASSERT_TRUE(kavrel::engine::transition::append_pair_lab_line(store, kavrel::engine::transition::write_pair_lab_record(r) + "\n"));
  }
  // A null toTrackId sets no filter, so the three records that start from "a" are found.
  const std::string all = take(kavrel_engine_pair_lab_lookup_json(
      json{{"pairLabPath", store}, {"fromTrackId", "a"}, {"toTrackId", nullptr}}.dump().c_str()));
  const json answer = json::parse(all);
  EXPECT_EQ(answer["count"], 3);
  // b2 was written last and also has the highest score, 52, so it leads the answer.
  EXPECT_EQ(answer["records"][0]["toTrackId"], "b2");
  // Positions in the raw text are compared, since the parsed object sorts its keys and would pass
  // in any case.
  EXPECT_LT(all.find("\"auditionWavPath\""), all.find("\"chosenMove\""));  // record keys sorted too
  // A limit of 0 is raised to 1 instead of returning nothing.
  const json one = json::parse(take(kavrel_engine_pair_lab_lookup_json(json{{"pairLabPath", store}, {"limit", 0}}.dump().c_str())));
  EXPECT_EQ(one["count"], 1);
  // The array form of the request, in key order.
  const json arr = json::parse(take(kavrel_engine_pair_lab_lookup_json(json::array({store, "a", "b1", 5}).dump().c_str())));
  EXPECT_EQ(arr["count"], 1);
}

TEST(PlanningExports, VetAndAuditionShareOneBody) {
  EXPECT_EQ(take(kavrel_engine_vet_transition_json(nullptr)),
            R"({"error":"null or invalid UTF-8 vet transition request","ok":false})");
  const json bad = json::parse(take(kavrel_engine_audition_transition_json(R"({"fromTrackId":"a"})")));
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid PairVetRequest JSON: missing field", 0), 0u) << bad;

  // With both paths empty the vet still succeeds, so audio files are not a condition for a record.
  const std::string request = R"({"fromTrackId":"a","toTrackId":"b","fromPath":"","toPath":""})";
  json vet = json::parse(take(kavrel_engine_vet_transition_json(request.c_str())));
  json audition = json::parse(take(kavrel_engine_audition_transition_json(request.c_str())));
  ASSERT_EQ(vet["ok"], true) << vet;
  ASSERT_EQ(audition["ok"], true) << audition;
  // The request names no move, so this is the default.
  EXPECT_EQ(vet["record"]["requestedMove"], "bass_swap");
  EXPECT_TRUE(vet["record"]["auditionWavPath"].is_null());
  // The two calls run at different moments, so the timestamp is taken out before the answers are
  // compared.
  vet["record"].erase("timestampS");
  audition["record"].erase("timestampS");
  EXPECT_EQ(vet, audition);

  // An audition file under a plain file cannot be written: the vet fails and says why.
  kavrel::test_support::TempDir dir("vet-fail");
  std::ofstream(dir / "plain") << "x";
  const json failed = json::parse(take(kavrel_engine_vet_transition_json(
      json{{"fromTrackId", "a"}, {"toTrackId", "b"}, {"fromPath", ""}, {"toPath", ""},
           {"auditionOutputPath", (dir / "plain").string() + "/out.wav"}}.dump().c_str())));
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed["error"].get<std::string>().rfind("transition vet failed: ", 0), 0u) << failed;
}

TEST(PlanningExports, PromptArchitect) {
  EXPECT_EQ(take(kavrel_engine_prompt_architect_json(nullptr)), R"({"error":"null prompt JSON","ok":false})");
  // A prompt without a tracks list is refused with a fixed text that does not name the missing
  // field.
  EXPECT_EQ(take(kavrel_engine_prompt_architect_json(R"({"prompt":"deep house"})")),
            R"({"error":"invalid prompt architect request JSON","ok":false})");
  // Tempos run from 120 to 123 and energies are whole numbers from 3 to 6. The "extra" key shows
  // that unknown fields are ignored.
  json tracks = json::array();
  for (int i = 0; i < 4; ++i)
    tracks.push_back({{"id", "p" + std::to_string(i)}, {"title", "T"}, {"artist", "A"}, {"genre", "deep house"},
                      {"bpm", 120 + i}, {"energy", 3 + i}, {"durationS", 360.0}, {"vibeTags", json::array()},
                      {"camelotKey", "8A"}, {"extra", 1}});
  const std::string text =
      take(kavrel_engine_prompt_architect_json(json{{"prompt", "1h deep house"}, {"tracks", tracks}}.dump().c_str()));
  const json answer = json::parse(text);
  EXPECT_EQ(answer["ok"], true) << text;
  EXPECT_TRUE(answer["plan"]["slots"].is_array());
  // The prompt comes back unchanged, with "1h" still in it.
  EXPECT_EQ(answer["plan"]["spec"]["rawPrompt"], "1h deep house");
  EXPECT_LT(text.find("\"estimatedMinutes\""), text.find("\"slots\""));
}

}  // namespace planning_exports_test
