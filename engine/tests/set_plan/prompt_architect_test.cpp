// Prompt reading and the slot-by-slot architect, with the plan's JSON read back by the strict reader.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "contracts/json/reader.h"
#include "set_plan/prompt_architect.h"

namespace kavrel::engine::set_plan {
namespace prompt_architect_test {

using Strings = std::vector<std::string>;

// These defaults are the baseline for the later prompts: a value that differs from them there was
// changed by some word in the prompt.
TEST(PromptParse, EmptyPromptGivesDefaults) {
  const auto s = PromptSetArchitect::parse_prompt("");
  EXPECT_EQ(s.target_minutes, 60);
  EXPECT_TRUE(s.opening_genres.empty());
  EXPECT_TRUE(s.peak_genres.empty());
  EXPECT_EQ(s.min_bpm, 122.0);
  EXPECT_EQ(s.max_bpm, 128.0);
  EXPECT_EQ(s.start_energy, 6);
  EXPECT_EQ(s.peak_energy, 8);
  EXPECT_EQ(s.end_energy, 7);
  EXPECT_EQ(tag(s.set_shape), "arch_classic");
  EXPECT_EQ(tag(s.manipulation_style), "balanced_club");
  EXPECT_EQ(s.raw_prompt, "");
}

// The turn word "to" splits the prompt: "deep house" is read from the left part, and the peak
// genres from the right. The hyphen in "peak-time" counts as a space, and "techno" is listed again
// because it also stands inside the longer phrase. The tempo range spans both halves, 116 to 136.
TEST(PromptParse, SunsetToPeakTimeTechno) {
  const auto s = PromptSetArchitect::parse_prompt("2h deep house sunset to peak-time techno rave");
  EXPECT_EQ(s.target_minutes, 120);
  EXPECT_EQ(s.opening_genres, Strings{"deep house"});
  EXPECT_EQ(s.peak_genres, (Strings{"peak time techno", "techno"}));
  EXPECT_EQ(s.min_bpm, 116.0);
  EXPECT_EQ(s.max_bpm, 136.0);
  EXPECT_EQ(s.start_energy, 5);
  EXPECT_EQ(s.peak_energy, 9);
  EXPECT_EQ(s.end_energy, 8);
  EXPECT_EQ(tag(s.set_shape), "arch_classic");
  EXPECT_EQ(tag(s.manipulation_style), "balanced_club");
}

TEST(PromptParse, Durations) {
  struct Case {
    const char* prompt;
    int minutes;
  };
  // Hours take priority over minutes wherever they stand: "45 min warmup then 2 hours" gives 120.
  // Both units stop at 360, but their lower limits differ, as "5 min" becomes 10 and "0h" becomes
  // 15. A number needs a complete unit, so "2 hou" falls back to the default of 60.
  const Case cases[] = {
      {"90 min", 90},           {"90-minute", 90},        {"90-min", 90},
      {"5 min", 10},            {"8 hours", 360},         {"8h", 360},
      {"0h", 15},               {"+3h", 180},             {"2 hrs", 120},
      {"2 hour", 120},          {"2 hou", 60},
      {"3h then -90-min", 180}, {"3h then 70000 min", 180}, {"45 min warmup then 2 hours", 120},
      {"h min - + 7", 60},      {"1000h", 360},           {"500 minutes", 360},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PromptSetArchitect::parse_prompt(c.prompt).target_minutes, c.minutes) << c.prompt;
  }
}

TEST(PromptParse, TurnWordsCuesAndTables) {
  auto s = PromptSetArchitect::parse_prompt("warm disco into afro-house");
  EXPECT_EQ(s.opening_genres, Strings{"disco"});
  EXPECT_EQ(s.peak_genres, Strings{"afro house"});
  EXPECT_EQ(s.min_bpm, 116.0);
  EXPECT_EQ(s.max_bpm, 128.0);

  // A genre's tempo range replaces the default rather than widening it; otherwise the lower limit
  // would still be 122 instead of 165.
  s = PromptSetArchitect::parse_prompt("drum & bass at sunset");
  EXPECT_EQ(s.min_bpm, 165.0);
  EXPECT_EQ(s.max_bpm, 178.0);
  EXPECT_EQ(s.start_energy, 5);

  // Without a turn word both parts are the whole prompt; a phrase inside a longer one counts.
  s = PromptSetArchitect::parse_prompt("melodic techno");
  EXPECT_EQ(s.opening_genres, (Strings{"melodic techno", "techno"}));
  EXPECT_EQ(s.peak_genres, (Strings{"melodic techno", "techno"}));

  EXPECT_EQ(PromptSetArchitect::parse_prompt("afterparty").end_energy, 6);
  EXPECT_EQ(tag(PromptSetArchitect::parse_prompt("sound system").manipulation_style),
            "stem_vocal_mashup");

  s = PromptSetArchitect::parse_prompt("flat tracky grooves");
  EXPECT_EQ(tag(s.set_shape), "flat_tracky");
  EXPECT_EQ(tag(s.manipulation_style), "hypnotic_long_blend");
  // Shape and style are separate readings of the prompt. This one and the next share the
  // rollercoaster shape but get different styles, so neither may be derived from the other.
  s = PromptSetArchitect::parse_prompt("a rollercoaster with scratch cuts");
  EXPECT_EQ(tag(s.set_shape), "rollercoaster");
  EXPECT_EQ(tag(s.manipulation_style), "turntablist_cuts_and_scratch");
  s = PromptSetArchitect::parse_prompt("abrupt tempo changes");
  EXPECT_EQ(tag(s.set_shape), "rollercoaster");
  EXPECT_EQ(tag(s.manipulation_style), "dynamic_drop_swap");

  // Matching ignores case, while raw_prompt keeps the text exactly as typed. "Warehouse" adds no
  // genre of its own to the opening list.
  s = PromptSetArchitect::parse_prompt("DEEP HOUSE Warehouse");
  EXPECT_EQ(s.opening_genres, Strings{"deep house"});
  EXPECT_EQ(s.max_bpm, 136.0);
  EXPECT_EQ(s.raw_prompt, "DEEP HOUSE Warehouse");
}

// Builds a candidate whose title comes from its id. A null key leaves the track without one; a
// given key must be valid Camelot text, because the parse result is dereferenced unchecked.
PromptTrackCandidate track(std::string id, std::string genre, double bpm, int energy,
                           double seconds = 200.0, const char* key = nullptr,
                           Strings tags = {}) {
  PromptTrackCandidate c;
  // Copied, not moved, because the next line still reads id.
  c.id = id;
  c.title = "Title " + id;
  c.artist = "Artist";
  c.genre = std::move(genre);
  c.bpm = bpm;
  c.energy = static_cast<std::uint8_t>(energy);
  c.duration_s = seconds;
  c.vibe_tags = std::move(tags);
  if (key) c.camelot_key = *contracts::CamelotKey::parse(key);
  return c;
}

// Tempos cycle through 120 to 128 and energies through 4 to 9, so t10 has 121 BPM and energy 8.
// The pairing repeats after 18 tracks, which means a pool of 40 holds candidates that differ only
// in id and title.
std::vector<PromptTrackCandidate> pool(std::size_t n, double seconds) {
  std::vector<PromptTrackCandidate> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(track("t" + std::to_string(i), "house", 120.0 + double(i % 9), 4 + int(i % 6), seconds));
  return out;
}

// Three limits end a set: the number of slots planned for the length, the play time reached, and
// the size of the pool. The cases below hit each in turn.
TEST(PromptArchitect, SlotCountAndPlayTime) {
  EXPECT_TRUE(PromptSetArchitect::build_set("60 min", {}).slots.empty());
  EXPECT_EQ(PromptSetArchitect::build_set("60 min", {}).estimated_minutes, 0.0);

  auto plan = PromptSetArchitect::build_set("60 min", pool(40, 200.0));
  // The slot limit decides here. A 200-s track counts 156 s, so 15 slots come to 2340 s, well
  // short of the hour.
  EXPECT_EQ(plan.slots.size(), 15u);

  // 360-s tracks count 280.8 s each: the hour is reached after 13 slots.
  plan = PromptSetArchitect::build_set("60 min", pool(40, 360.0));
  ASSERT_EQ(plan.slots.size(), 13u);
  // 13 × 280.8 = 3650.4 s. Twelve slots would give 3369.6 s, still under 3600, so a thirteenth is
  // added and the set runs slightly over.
  EXPECT_NEAR(plan.estimated_minutes * 60.0, 3650.4, 1e-6);

  EXPECT_EQ(PromptSetArchitect::build_set("10 min", pool(5, 60.0)).slots.size(), 3u);
  // With two candidates the plan stops at two slots instead of repeating a track.
  EXPECT_EQ(PromptSetArchitect::build_set("10 min", pool(2, 60.0)).slots.size(), 2u);

  // A 60-s track counts 90 s; a 400-s one 312 s.
  EXPECT_NEAR(PromptSetArchitect::build_set("60 min", {track("a", "x", 120, 5, 60.0)}).estimated_minutes * 60.0,
              90.0, 1e-9);
  // Play time is 0.78 of the length, 0.78 × 400 = 312, with a floor of 90 s. The floor applies to
  // the 60-s track above, whose share would be only 46.8 s.
  EXPECT_NEAR(PromptSetArchitect::build_set("60 min", {track("a", "x", 120, 5, 400.0)}).estimated_minutes * 60.0,
              312.0, 1e-9);
}

TEST(PromptArchitect, ShapeTargets) {
  // Arch with 6 / 8 / 7 over 15 slots: 5.5 rounds to 6, the first lift slot reaches 7.
  auto plan = PromptSetArchitect::build_set("60 min", pool(40, 200.0));
  ASSERT_GE(plan.slots.size(), 2u);
  EXPECT_EQ(plan.slots[0].target_energy, 6);
  // Progress here is 1/14, so the climb alone gives 6 + 2 × 0.071 / 0.65 ≈ 6.22, which rounds to
  // 6. It is the lift slot's extra that brings the target to 7.
  EXPECT_EQ(plan.slots[1].target_energy, 7);

  // The work-out's last slot (p = 1) is level 9 less the step dip.
  plan = PromptSetArchitect::build_set("60 min workout", pool(40, 200.0));
  // The exact count matters: the last slot has to sit at the end of the full 15-slot curve for the
  // target of 8 to hold.
  ASSERT_EQ(plan.slots.size(), 15u);
  EXPECT_EQ(plan.slots.back().target_energy, 8);
  EXPECT_EQ(plan.slots[0].target_energy, 5);

  // One candidate: one slot at progress 0.5 (the arch's calm slot at 6 + 2 × 0.5 / 0.65 − 0.5).
  plan = PromptSetArchitect::build_set("anything", {track("a", "x", 120, 5)});
  ASSERT_EQ(plan.slots.size(), 1u);
  // 6 + 1.54 − 0.5 ≈ 7.04, which rounds to 7.
  EXPECT_EQ(plan.slots[0].target_energy, 7);

  plan = PromptSetArchitect::build_set("flat tracky", pool(10, 200.0));
  // The flat shape has no calm or lift swing, so the target stays at 7 from first slot to last.
  for (const auto& s : plan.slots) EXPECT_EQ(s.target_energy, 7);
}

// Score of candidate `b` alone after `a` was chosen first (a has a far higher energy fit).
float second_score(const char* prev_key, const char* key) {
  // Apart from id and title the two tracks differ only in key. On a tie the earlier candidate is
  // taken, which puts a in the first slot and leaves b to be scored against a's key.
  std::vector<PromptTrackCandidate> c{track("a", "x", 125, 6, 200.0, prev_key),
                                      track("b", "x", 125, 6, 200.0, key)};
  auto plan = PromptSetArchitect::build_set("10 min flat tracky", c);
  EXPECT_EQ(plan.slots.size(), 2u);
  // A fatal assertion cannot be used in a function that returns a value, so a wrong slot count
  // returns −1, which matches none of the expected scores.
  return plan.slots.size() == 2 ? plan.slots[1].match_score : -1.0f;
}

TEST(PromptArchitect, KeyFit) {
  // Flat tracky: genre 0.112, tempo 0.22, energy 0.25 × 0.84, continuity 0.12, calm 0.1.
  const double base = 0.112 + 0.22 + 0.25 * 0.84 + 0.12 + 0.1;
  struct Case {
    const char* prev;
    const char* key;
    double fit;
  };
  // Full key fit is 0.21, given for the same key, a neighbouring number or the other mode of the
  // same number. The wheel wraps, so 12A to 1A is a neighbour. If either side has no key the fit
  // is three quarters, 0.1575, which ranks an unknown key above a poor one such as 8A to 2A at
  // 0.042.
  const Case cases[] = {
      {"8A", "8A", 0.21},       {"8A", "7A", 0.21},       {"8A", "9A", 0.21},
      {"8A", "8B", 0.21},       {"8A", "10A", 0.21 * 0.7}, {"8A", "2A", 0.21 * 0.2},
      {"12A", "1A", 0.21},      {"8A", "9B", 0.21 * 0.85}, {"8A", nullptr, 0.1575},
      {nullptr, "8A", 0.1575},
  };
  for (const auto& c : cases) {
    // The largest total in this table is 0.762 + 0.21 = 0.972, so the cap at 1 does not hide any
    // difference in key fit.
    const double want = std::min(1.0, base + c.fit);
    EXPECT_NEAR(second_score(c.prev, c.key), want, 1e-6) << (c.prev ? c.prev : "-") << " " << (c.key ? c.key : "-");
  }
}

TEST(PromptArchitect, ChoiceAndReason) {
  // Equal totals: the earlier candidate wins; no track is chosen twice.
  auto plan = PromptSetArchitect::build_set("10 min", {track("first", "x", 120, 5), track("second", "x", 120, 5)});
  ASSERT_EQ(plan.slots.size(), 2u);
  EXPECT_EQ(plan.slots[0].track_id, "first");
  EXPECT_EQ(plan.slots[1].track_id, "second");

  // The genre (or a vibe tag) decides the match text; the reason keeps the genre as received.
  plan = PromptSetArchitect::build_set("afro house", {track("a", "Afro House", 121.6, 6),
                                                     track("b", "techno", 122, 6)});
  ASSERT_FALSE(plan.slots.empty());
  EXPECT_EQ(plan.slots[0].track_id, "a");
  // The tempo is rounded for the text only: the candidate has 121.6 BPM. Genre matching ignores
  // case, yet the reason shows "Afro House" as it was received.
  EXPECT_EQ(plan.slots[0].reason, "Afro House · 122 BPM · NRG 6/10 · Prompt Match");
  EXPECT_EQ(plan.slots[1].reason, "techno · 122 BPM · NRG 6/10");
  // The genre "house" does not match the prompt; the tag "Nu-DISCO" does, by containing "disco" in
  // another case.
  plan = PromptSetArchitect::build_set("disco", {track("a", "house", 122, 6, 200, nullptr, {"Nu-DISCO"})});
  EXPECT_EQ(plan.slots[0].reason, "house · 122 BPM · NRG 6/10 · Prompt Match");

  // A NaN tempo never wins while a real total exists.
  plan = PromptSetArchitect::build_set("10 min", {track("nan", "x", std::nan(""), 5), track("ok", "x", 300, 1)});
  EXPECT_EQ(plan.slots[0].track_id, "ok");
  plan = PromptSetArchitect::build_set("10 min", {track("nan", "x", std::nan(""), 5)});
  ASSERT_EQ(plan.slots.size(), 1u);
  EXPECT_EQ(plan.slots[0].track_id, "nan");
  // A NaN track is still placed when nothing else is left, but its score is reported as 0 instead
  // of NaN.
  EXPECT_EQ(plan.slots[0].match_score, 0.0f);
}

TEST(PromptArchitect, HypeFollowsLiftMode) {
  // Slot 1 of the arch is a lift slot: the peaky tag wins it over an otherwise equal track.
  std::vector<PromptTrackCandidate> c{track("open", "x", 122, 6), track("plain", "x", 122.5, 7),
                                      track("peaky", "x", 122.5, 7, 200, nullptr, {"Big Anthem"}),
                                      track("spare", "x", 150, 1)};
  auto plan = PromptSetArchitect::build_set("12 min", c);
  ASSERT_GE(plan.slots.size(), 2u);
  EXPECT_EQ(plan.slots[1].track_id, "peaky");
}

TEST(PromptArchitect, PlanJsonHasSortedKeys) {
  auto plan = PromptSetArchitect::build_set("2h deep house sunset to peak-time techno rave",
                                            {track("a\"1", "deep house", 118, 5)});
  const std::string text = to_json(plan);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("{\"estimatedMinutes\":", 0), 0u) << text;
  auto doc = contracts::json::Document::parse(text);
  ASSERT_TRUE(doc) << text;
  // The lambda calls itself, so it needs a named std::function to capture by reference; an auto
  // variable could not be used inside its own initialiser.
  std::function<void(contracts::json::Value)> sorted = [&](contracts::json::Value v) {
    if (v.kind() == contracts::json::Kind::object) {
      // Starting at 1 keeps i − 1 valid and skips objects with fewer than two members. The strict
      // comparison would also fail on a repeated key.
      for (std::size_t i = 1; i < v.size(); ++i) EXPECT_LT(v.member(i - 1).name, v.member(i).name);
      for (std::size_t i = 0; i < v.size(); ++i) sorted(v.member(i).value);
    } else if (v.kind() == contracts::json::Kind::array) {
      for (std::size_t i = 0; i < v.size(); ++i) sorted(v.element(i));
    }
  };
  sorted(doc->root());
  EXPECT_NE(text.find("\"slots\":[{\"matchScore\":"), std::string::npos);
  EXPECT_NE(text.find("\"trackId\":\"a\\\"1\""), std::string::npos);
  // Tempos are written as decimals (136.0) and energies as whole numbers. The text is compared
  // literally, so a change in number formatting fails here even if the values are equal.
  EXPECT_NE(text.find("\"spec\":{\"endEnergy\":8,\"manipulationStyle\":\"balanced_club\",\"maxBpm\":136.0,"
                      "\"minBpm\":116.0,\"openingGenres\":[\"deep house\"],\"peakEnergy\":9,"
                      "\"peakGenres\":[\"peak time techno\",\"techno\"]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"setShape\":\"arch_classic\",\"startEnergy\":5,\"targetMinutes\":120}"), std::string::npos);
}

// A candidate can arrive as an object, read by name, or as an array, read by position with the key
// between tempo and energy. Both forms go through the same reader.
TEST(PromptArchitect, CandidateForms) {
  auto read = [](const char* text) { return contracts::json::read(text, read_prompt_candidate); };
  // The object form tolerates an unknown member and a missing camelotKey, which simply leaves the
  // track without a key.
  auto c = read(R"({"id":"a","title":"T","artist":"A","genre":"house","bpm":122,"energy":6,
                  "durationS":300.5,"vibeTags":["x"],"extra":1})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_FALSE(c->camelot_key);
  EXPECT_EQ(c->duration_s, 300.5);

  // In the array form the key has a fixed place, and lower-case "8a" is accepted.
  c = read(R"(["a","T","A","house",122.5,"8a",6,300,[]])");
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_TRUE(c->camelot_key);
  EXPECT_EQ(c->camelot_key->number, 8);

  struct Case {
    const char* text;
    bool ok;
    bool has_key;
  };
  // Null or unreadable key text such as "Fm" costs only the key; the candidate is kept. A key
  // object with number 13, or a key of the wrong JSON type, rejects the whole candidate. So do a
  // missing vibeTags, a repeated id, an energy of 600, which does not fit in eight bits, and an
  // array one element short.
  const Case cases[] = {
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1,"vibeTags":[],"camelotKey":null})", true, false},
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1,"vibeTags":[],"camelotKey":"Fm"})", true, false},
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1,"vibeTags":[],"camelotKey":{"number":3,"mode":"B"}})", true, true},
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1,"vibeTags":[],"camelotKey":{"number":13,"mode":"B"}})", false, false},
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1,"vibeTags":[],"camelotKey":true})", false, false},
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1})", false, false},
      {R"({"id":"a","id":"b","title":"T","artist":"A","genre":"g","bpm":1,"energy":6,"durationS":1,"vibeTags":[]})", false, false},
      {R"({"id":"a","title":"T","artist":"A","genre":"g","bpm":1,"energy":600,"durationS":1,"vibeTags":[]})", false, false},
      {R"(["a","T","A","g",1,null,6,1])", false, false},
  };
  for (const auto& k : cases) {
    auto r = read(k.text);
    EXPECT_EQ(bool(r), k.ok) << k.text;
    // Only a successful read has a candidate to inspect, so has_key is not compared in the
    // rejected cases.
    if (r) {
      EXPECT_EQ(bool(r->camelot_key), k.has_key) << k.text;
    }
  }
}

}  // namespace prompt_architect_test
}  // namespace kavrel::engine::set_plan
