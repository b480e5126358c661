/*
 * Checks the set plan contract in three stages: reading a request from JSON, validating it, and
 * writing a response. Reader tests mostly start from a small accepted document, change it and dump
 * it to text. Validation tests do the same with a SetPlanRequest built in C++, and expect the
 * first broken rule. The reader checks shapes and types while allowed ranges belong to validate,
 * so a request that reads may still be invalid. Response tests compare the whole dumped text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "contracts/ai_plan.h"
#include "contracts/json/reader.h"

namespace kavrel::contracts {
namespace {

using Doc = nlohmann::ordered_json;

// A braced list of name and value pairs becomes a JSON object, and ordered_json keeps the keys in
// the order given here.
Doc base_track(const std::string& id = "t1") {
  return Doc{{"id", id}, {"uri", "file:///a.mp3"}, {"title", "T"}, {"artist", "A"},
             {"durationS", 200.5}, {"rating", 3}, {"analysed", true}};
}

// Leaves out the keys that are optional or have a default, which the first reader test relies on.
// Doc::array makes the one-element list an array beyond doubt, where plain braces could be taken
// as a copy of the track.
Doc base_request() {
  return Doc{{"schemaVersion", 1}, {"tracks", Doc::array({base_track()})}, {"prompt", "warm"},
             {"targetMinutes", 60}, {"style", "club"}, {"pace", "fast"}, {"seed", 42}};
}

Expected<SetPlanRequest, json::Error> read(const Doc& d) { return SetPlanRequest::deserialize(d.dump()); }

// Returns a marker for accepted text, so a case that expects a refusal fails with a readable
// message and error() is not called on a success.
std::string failure(const std::string& text) {
  auto r = SetPlanRequest::deserialize(text);
  return r ? std::string("<read>") : r.error().message;
}
std::string failure(const char* text) { return failure(std::string(text)); }

// rfind with position 0 can match only at the very start. Comparing prefixes lets a case fix the
// key path and the kind of error without the full list of expected names.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// These are the defaults a caller gets for keys it leaves out. They are part of the contract,
// since changing one alters the plan asked for by documents that omit it.
TEST(SetPlanRequestReader, SmallestRequestTakesEveryDefault) {
  auto r = read(base_request());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->schema_version, 1);
  ASSERT_EQ(r->tracks.size(), 1u);
  EXPECT_EQ(r->tracks[0].duration_s, 200.5);
  EXPECT_FALSE(r->start_track_id);
  EXPECT_TRUE(r->exclude.empty());
  EXPECT_EQ(r->arc_start_second, 0.0);
  EXPECT_TRUE(r->moods.empty() && r->phases.empty());
  EXPECT_EQ(r->curation, Curation::HitsOnly);
  EXPECT_EQ(r->surprise, 0.25f);
  EXPECT_EQ(r->harmony.key_style, KeyStyle::Balanced);
  EXPECT_EQ(r->harmony.key_priority, 0.5f);
  EXPECT_EQ(r->harmony.bpm_tolerance, 6.0f);
  EXPECT_FALSE(r->occasion || r->clock_start_hour);
  EXPECT_EQ(r->style, PlanStyle::Club);
  EXPECT_EQ(r->seed, 42u);
}

TEST(SetPlanRequestReader, ReadsOptionalAndDefaultedKeys) {
  Doc d = base_request();
  // Null counts as absent for these optional keys. Keys with a default are stricter: the failure
  // table shows that null for harmony, moods or exclude is a type error.
  d["startTrackId"] = nullptr;
  d["occasion"] = nullptr;
  d["clockStartHour"] = 30;  // range is the validation's
  // A record that is only partly given keeps the defaults of its other keys, here the key style
  // and the tempo tolerance.
  d["harmony"] = Doc{{"keyPriority", 0.8}};
  d["moods"] = {"deep", "deep"};
  d["pace"] = "long_blends";
  // Version 2 reads without error because the reader checks only that the number fits its type;
  // validate is what insists on 1.
  d["schemaVersion"] = 2;
  // A phase may be written as an array that stops after its kind. The share then becomes 1 and the
  // energy and tempo fields stay unset.
  d["phases"] = Doc::array({Doc::array({"peak_time"})});
  // Too large for a float, so it becomes infinity instead of a read error, and validate refuses it
  // later. The rating of 7 below is passed on in the same way.
  d["targetMinutes"] = 1e40;
  d["tracks"][0]["rating"] = 7;
  d["tracks"][0]["vocal"] = Doc{{"class", "lead"}, {"confidence", 0.9}};
  auto r = read(d);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->start_track_id || r->occasion);
  EXPECT_EQ(r->clock_start_hour, 30);
  EXPECT_EQ(r->harmony.key_style, KeyStyle::Balanced);
  EXPECT_EQ(r->harmony.key_priority, 0.8f);
  EXPECT_EQ(r->harmony.bpm_tolerance, 6.0f);
  EXPECT_EQ(r->moods.size(), 2u);
  EXPECT_EQ(r->pace, PlanPace::LongBlends);
  EXPECT_EQ(r->schema_version, 2);
  ASSERT_EQ(r->phases.size(), 1u);
  EXPECT_EQ(r->phases[0].kind, PhaseKind::PeakTime);
  EXPECT_EQ(r->phases[0].share, 1.0f);
  EXPECT_FALSE(r->phases[0].target_energy || r->phases[0].bpm_lift);
  EXPECT_TRUE(std::isinf(r->target_minutes));
  EXPECT_EQ(r->tracks[0].rating, 7);
  EXPECT_EQ(r->tracks[0].vocal->vocal_class, VocalKind::Lead);
}

TEST(SetPlanRequestReader, ArrayFormMayStopAfterTheRequiredKeys) {
  // Nine elements reach as far as seed, the last key without a default. Keys before it cannot be
  // skipped by position, so an absent start track is written as null and an empty exclude list as
  // [].
  const std::string nine =
      R"([1,[["t1","u","T","A",null,200,null,null,null,3,true]],null,[],"p",60,"smooth","club",7])";
  auto r = SetPlanRequest::deserialize(nine);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->seed, 7u);
  EXPECT_EQ(r->surprise, 0.25f);
  EXPECT_EQ(r->tracks[0].id, "t1");

  // Seven elements stop before the last two required keys. The message gives the full count of 17,
  // not the minimum of nine.
  EXPECT_TRUE(starts_with(failure(R"([1,[],null,[],"p",60,"smooth"])"),
                          "invalid length 7, expected struct SetPlanRequest with 17 elements"));
  // Dropping the closing bracket of the nine-element text lets eight defaulted values be appended,
  // which makes 17, and "extra" is the eighteenth. The surplus element is reported as trailing
  // characters, not as a wrong length.
  const std::string eighteen = nine.substr(0, nine.size() - 1) +
                               R"(,0,[],[],"hits_only",0.25,{},null,null,"extra"])";
  EXPECT_TRUE(starts_with(failure(eighteen), "trailing characters")) << failure(eighteen);
  // Exactly 17 elements are accepted, and harmony may be an empty array because all its fields
  // have defaults.
  EXPECT_TRUE(SetPlanRequest::deserialize(nine.substr(0, nine.size() - 1) + R"(,0,[],[],"hits_only",0.25,[],null,null])"));
}

TEST(SetPlanRequestReader, FailuresNameTheKeysOnTheWay) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(Doc&);
    const char* prefix;
  };
  // Reader errors list the keys on the way but no array index: a bad rating gives "tracks:
  // rating:", where validate would say "tracks[0].rating". For moods, the types of the whole list
  // are checked before the names, so ["Deep",5] fails on the integer although the unknown name
  // comes first. Unlike the channel and signal of a mixer test tone, an enumeration is not
  // accepted as a map here.
  const Case cases[] = {
      {"missing seed", [](Doc& d) { d.erase("seed"); }, "missing field `seed`"},
      {"first missing in key order",
       [](Doc& d) {
         // seed is erased first but schemaVersion is reported, which shows that missing keys are
         // named in key order.
         d.erase("seed");
         d.erase("schemaVersion");
       },
       "missing field `schemaVersion`"},
      {"unknown top-level key", [](Doc& d) { d["Prompt"] = "x"; }, "unknown field `Prompt`, expected one of `schemaVersion`"},
      {"unknown key in a track", [](Doc& d) { d["tracks"][0]["bpmTol"] = 1; }, "tracks: unknown field `bpmTol`"},
      {"harmony null", [](Doc& d) { d["harmony"] = nullptr; }, "harmony: invalid type: null"},
      {"arc null", [](Doc& d) { d["arcStartSecond"] = nullptr; }, "arcStartSecond: invalid type: null"},
      {"moods null", [](Doc& d) { d["moods"] = nullptr; }, "moods: invalid type: null"},
      {"exclude null", [](Doc& d) { d["exclude"] = nullptr; }, "exclude: invalid type: null"},
      {"style of the pace", [](Doc& d) { d["style"] = "long_blends"; },
       "style: unknown variant `long_blends`, expected one of `smooth`, `club`, `peak_time`, `long_blend`"},
      {"enumeration as a map", [](Doc& d) { d["style"] = Doc{{"club", nullptr}}; }, "style: invalid type: map"},
      {"mood case", [](Doc& d) { d["moods"] = {"deep", "Deep"}; }, "moods: unknown variant `Deep`"},
      {"mood not a text before an unknown one", [](Doc& d) { d["moods"] = {"Deep", 5}; }, "moods: invalid type: integer"},
      {"occasion", [](Doc& d) { d["occasion"] = "gala"; }, "occasion: unknown variant `gala`"},
      {"version as a real", [](Doc& d) { d["schemaVersion"] = 1.0; }, "schemaVersion: invalid type"},
      {"version too large", [](Doc& d) { d["schemaVersion"] = 70000; }, "schemaVersion: invalid value"},
      {"hour too large", [](Doc& d) { d["clockStartHour"] = 256; }, "clockStartHour: invalid value"},
      {"negative rating", [](Doc& d) { d["tracks"][0]["rating"] = -1; }, "tracks: rating: invalid value"},
      {"tempo as a text", [](Doc& d) { d["tracks"][0]["bpm"] = "120"; }, "tracks: bpm: invalid type: string \"120\", expected f64"},
      {"vocal without confidence", [](Doc& d) { d["tracks"][0]["vocal"] = Doc{{"class", "lead"}}; },
       "tracks: vocal: missing field `confidence`"},
      {"empty phase array", [](Doc& d) { d["phases"] = Doc::array({Doc::array()}); },
       "phases: invalid length 0, expected struct SetPhase with 4 elements"},
      {"phase kind", [](Doc& d) { d["phases"] = Doc::array({Doc{{"kind", "peak"}}}); }, "phases: kind: unknown variant `peak`"},
      {"request not a record", [](Doc& d) { d = "x"; }, "invalid type: string \"x\", expected struct SetPlanRequest"},
      {"duplicate key", [](Doc& d) { d = "DUP"; }, "duplicate field `seed`"},
  };
  for (const auto& c : cases) {
    Doc d = base_request();
    c.change(d);
    std::string text = d.dump();
    // A Doc cannot hold the same key twice, so the case leaves a marker and the text is written by
    // hand. The other required keys are missing too, but the duplicate is met during reading,
    // before missing keys are looked for.
    if (d == "DUP") text = R"({"seed":1,"seed":2})";
    const std::string message = failure(text);
    EXPECT_TRUE(starts_with(message, c.prefix)) << c.name << ": " << message;
  }
}

TEST(SetPlanRequestReader, WholeTextLimits) {
  EXPECT_TRUE(starts_with(failure(base_request().dump() + " x"), "trailing characters"));
  std::string deep = base_request().dump();
  // Inserts a new key just before the closing brace. The 127 nested arrays together with the
  // enclosing object make 128 levels, which is enough to hit the limit.
  deep.insert(deep.size() - 1, R"(,"exclude":)" + std::string(127, '[') + std::string(127, ']'));
  EXPECT_NE(failure(deep).find("recursion limit"), std::string::npos) << failure(deep);
  EXPECT_NE(failure("").find("EOF"), std::string::npos);
}

// ---- validation ----

SetPlanTrack valid_track(std::string id) {
  // Fills in what validate needs and leaves the optional facts unset. Callers must pass different
  // ids when they put several tracks in one request.
  SetPlanTrack t;
  t.id = std::move(id);
  t.uri = "u";
  t.title = "T";
  t.artist = "A";
  t.duration_s = 180;
  return t;
}

SetPlanRequest valid_request() {
  // Everything not set here relies on the member defaults of SetPlanRequest. Those must be valid
  // themselves, including a schema version of 1, or the cases that expect no error would fail.
  SetPlanRequest r;
  r.tracks = {valid_track("a")};
  r.prompt = "p";
  r.target_minutes = 60;
  return r;
}

// An empty string means that validate found nothing wrong, which is how the table marks valid
// requests.
std::string broken_rule(const SetPlanRequest& r) {
  const auto e = r.validate();
  return e ? e->to_string() : std::string();
}

TEST(SetPlanRequestValidation, ReportsTheFirstBrokenRuleWithItsPath) {
  struct Case {
    const char* name;
    void (*change)(SetPlanRequest&);
    const char* display;  // empty: valid
  };
  // The range ends are compared as floats: 0.98f is about 0.98000002, so a comparison with the
  // double 0.98 would refuse it. The arc start must lie below the set length, 60 * 60 = 3600
  // seconds, so 3599.5 passes and 3600 fails. A tempo of 2 to the minus 150 is halfway between
  // zero and the smallest positive float and rounds to zero, so it is refused like 1e-46, while a
  // tempo given as zero or negative is allowed.
  const Case cases[] = {
      {"version first whatever else is broken",
       [](SetPlanRequest& r) {
         // Three rules are broken at once, so the result shows that the version is checked ahead
         // of the track count and the minutes.
         r.schema_version = 2;
         r.tracks.clear();
         r.target_minutes = 1;
       },
       "schemaVersion: must be 1"},
      {"no tracks", [](SetPlanRequest& r) { r.tracks.clear(); }, "tracks: must contain 1..=5000 tracks"},
      {"2000 three-byte characters", [](SetPlanRequest& r) {
         r.prompt.clear();
         // 2000 characters of three bytes each make 6000 bytes, so this passes only if the prompt
         // limit counts characters.
         for (int i = 0; i < 2000; ++i) r.prompt += "\xe2\x82\xac";
       }, ""},
      {"2001 characters", [](SetPlanRequest& r) { r.prompt = std::string(2001, 'x'); },
       "prompt: must contain at most 2000 characters"},
      {"minutes below", [](SetPlanRequest& r) { r.target_minutes = 4.9f; }, "targetMinutes: must be finite in 5..=720"},
      {"minutes at the ends", [](SetPlanRequest& r) { r.target_minutes = 720; }, ""},
      {"minutes infinite", [](SetPlanRequest& r) { r.target_minutes = INFINITY; }, "targetMinutes: must be finite in 5..=720"},
      {"arc just inside", [](SetPlanRequest& r) { r.arc_start_second = 3599.5; }, ""},
      {"arc at the length", [](SetPlanRequest& r) { r.arc_start_second = 3600; },
       "arcStartSecond: must be finite and in [0, targetMinutes * 60)"},
      {"arc minus zero", [](SetPlanRequest& r) { r.arc_start_second = -0.0; }, ""},
      {"arc negative", [](SetPlanRequest& r) { r.arc_start_second = -1; },
       "arcStartSecond: must be finite and in [0, targetMinutes * 60)"},
      {"moods repeated", [](SetPlanRequest& r) { r.moods = {Mood::Dark, Mood::Afro, Mood::Dark}; },
       "moods: duplicates are not allowed"},
      {"13 phases before any phase",
       [](SetPlanRequest& r) { r.phases.assign(13, SetPhase{PhaseKind::WarmUp, 0.1f, {}, {}}); },
       "phases: at most 12 entries"},
      {"12 phases", [](SetPlanRequest& r) { r.phases.assign(12, SetPhase{}); }, ""},
      {"share", [](SetPlanRequest& r) { r.phases = {SetPhase{PhaseKind::WarmUp, 0.2f, {}, {}}}; },
       "phases[0].share: must be finite in 0.25..=2"},
      {"target energy", [](SetPlanRequest& r) { r.phases = {SetPhase{PhaseKind::WarmUp, 1, 0.99f, {}}}; },
       "phases[0].targetEnergy: must be finite in 0.20..=0.98"},
      {"target energy at its ends",
       [](SetPlanRequest& r) { r.phases = {SetPhase{PhaseKind::WarmUp, 1, 0.2f, {}}, SetPhase{PhaseKind::WarmUp, 1, 0.98f, {}}}; },
       ""},
      {"bpm lift in the second phase",
       [](SetPlanRequest& r) { r.phases = {SetPhase{}, SetPhase{PhaseKind::WarmUp, 1, {}, 7.0f}}; },
       "phases[1].bpmLift: must be finite in -4..=6"},
      {"surprise", [](SetPlanRequest& r) { r.surprise = NAN; }, "surprise: must be finite in 0..=1"},
      {"key priority", [](SetPlanRequest& r) { r.harmony.key_priority = 1.5f; },
       "harmony.keyPriority: must be finite in 0..=1"},
      {"bpm tolerance", [](SetPlanRequest& r) { r.harmony.bpm_tolerance = 0.5f; },
       "harmony.bpmTolerance: must be finite in 1..=6"},
      {"hour 23", [](SetPlanRequest& r) { r.clock_start_hour = 23; }, ""},
      {"hour 24", [](SetPlanRequest& r) { r.clock_start_hour = 24; }, "clockStartHour: must be 0..=23"},
      {"duplicate id names the later track",
       [](SetPlanRequest& r) { r.tracks = {valid_track("a"), valid_track("b"), valid_track("a")}; },
       "tracks[2].id: duplicate track id"},
      {"id of 65 bytes", [](SetPlanRequest& r) { r.tracks[0].id = std::string(65, 'x'); },
       "tracks[0].id: must contain 1..=64 UTF-8 bytes"},
      {"id of 66 bytes in 22 characters",
       [](SetPlanRequest& r) {
         r.tracks[0].id.clear();
         // 22 characters of three bytes make 66 bytes, over the limit of 64. Ids are measured in
         // bytes, unlike the prompt.
         for (int i = 0; i < 22; ++i) r.tracks[0].id += "\xe2\x82\xac";
       },
       "tracks[0].id: must contain 1..=64 UTF-8 bytes"},
      {"empty id twice is a length failure",
       [](SetPlanRequest& r) { r.tracks = {valid_track("a"), valid_track(""), valid_track("")}; },
       "tracks[1].id: must contain 1..=64 UTF-8 bytes"},
      {"duration", [](SetPlanRequest& r) { r.tracks[0].duration_s = -1; },
       "tracks[0].durationS: must be finite in 0..=340282346638528860000000000000000000000"},
      {"zero and negative tempo", [](SetPlanRequest& r) {
         r.tracks = {valid_track("a"), valid_track("b")};
         r.tracks[0].bpm = 0;
         r.tracks[1].bpm = -120;
       }, ""},
      {"tempo too small", [](SetPlanRequest& r) { r.tracks[0].bpm = 1e-46; },
       "tracks[0].bpm: positive tempo must be representable in the planner"},
      {"tempo at two to the minus 150", [](SetPlanRequest& r) { r.tracks[0].bpm = 7.006492321624085e-46; },
       "tracks[0].bpm: positive tempo must be representable in the planner"},
      {"tempo too large", [](SetPlanRequest& r) { r.tracks[0].bpm = 1e39; },
       "tracks[0].bpm: must be finite in -340282346638528860000000000000000000000..=340282346638528860000000000000000000000"},
      {"energy confidence", [](SetPlanRequest& r) { r.tracks[0].energy_confidence = 2.0f; },
       "tracks[0].energyConfidence: must be finite in 0..=1"},
      {"rating", [](SetPlanRequest& r) { r.tracks[0].rating = 6; }, "tracks[0].rating: must be 0..=5"},
      {"tier", [](SetPlanRequest& r) { r.tracks[0].popularity_tier = 4; }, "tracks[0].popularityTier: must be 0..=3"},
      {"vocal confidence", [](SetPlanRequest& r) { r.tracks[0].vocal = VocalFact{VocalKind::Lead, 1.5f}; },
       "tracks[0].vocal.confidence: must be finite in 0..=1"},
      {"tracks one after the other",
       [](SetPlanRequest& r) {
         r.tracks = {valid_track("a"), valid_track("b"), valid_track("c"), valid_track("d")};
         // The fault in the last track is set first, yet the first track's rating is reported: one
         // track is checked through before the next, not one field across all tracks.
         r.tracks[3].energy = 2.0f;
         r.tracks[0].rating = 9;
       },
       "tracks[0].rating: must be 0..=5"},
  };
  // Each case starts from a fresh valid request, so a change cannot leak into the next row.
  for (const auto& c : cases) {
    SetPlanRequest r = valid_request();
    c.change(r);
    EXPECT_EQ(broken_rule(r), c.display) << c.name;
  }
}

TEST(SetPlanRequestValidation, TrackCountLimit) {
  SetPlanRequest r = valid_request();
  r.tracks.clear();
  // The ids have to differ, otherwise the duplicate rule would be reported and the count limit
  // would not be what is tested.
  for (int i = 0; i < 5000; ++i) r.tracks.push_back(valid_track("t" + std::to_string(i)));
  EXPECT_EQ(broken_rule(r), "");
  r.tracks.push_back(valid_track("extra"));
  EXPECT_EQ(broken_rule(r), "tracks: must contain 1..=5000 tracks");
}

TEST(SetPlanRequestValidation, ReadThenValidateNamesTheDocumentPath) {
  Doc d = base_request();
  d["tracks"].push_back(base_track("t2"));
  // 1.5 is a proper number, so the reader takes it and validate reports it. The path uses the
  // document's key names and the zero-based index, so the second track is tracks[1].
  d["tracks"][1]["vocal"] = Doc{{"class", "none"}, {"confidence", 1.5}};
  auto r = read(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(broken_rule(*r), "tracks[1].vocal.confidence: must be finite in 0..=1");
}

// ---- response ----

TEST(SetPlanResponseWriter, EmptyResponseWithOkIsStable) {
  // nlohmann::json sorts its keys by name, unlike the ordered Doc used for requests. The added ok
  // therefore lands between facts and plannedOrder, wherever in the code it is set.
  nlohmann::json doc = SetPlanResponse{}.serialize();
  doc["ok"] = true;
  EXPECT_EQ(doc.dump(),
            R"({"chapters":[],"excluded":[],"facts":[],"ok":true,"plannedOrder":[],"score":0.0,)"
            R"("startSeconds":[],"why":[]})");
}

TEST(SetPlanResponseWriter, FullResponseIsWrittenByteForByte) {
  SetPlanResponse r;
  r.planned_order = {"t2", "t1"};
  // JSON has no NaN or infinity, and nlohmann dumps both as null. The score, the link score and
  // the last start time cover this at three places in the document.
  r.score = std::nan("");
  SetPlanChapter open;
  open.name = "Opening";
  open.role = "warm_up";
  open.target_energy = 0.4;
  open.preferred_lanes = {"deep"};
  open.track_keys = {"08A"};
  open.moment_tags = {"first"};
  // Copies the first chapter, so the fields not changed below repeat in the expected text. The
  // first chapter keeps an unset tempo, which is written as null and not left out.
  SetPlanChapter peak = open;
  peak.name = "Peak";
  peak.target_bpm = 124.5;
  peak.reset_before = true;
  peak.alternatives = {"t3"};
  r.chapters = {open, peak};
  // The grades are given by position, with tempo first and key second, while the output lists them
  // sorted by name. That is why "unknown" appears under key, after energy.
  r.facts = {TrackFacts{"t1", FactGrade::Estimated, FactGrade::Unknown, FactGrade::Measured, FactGrade::Measured}};
  r.excluded = {ExcludedTrack{"t9", "too_slow"}};
  r.why = {PlanReason{"t2", INFINITY, {"key_match", "energy_lift"}}};
  r.start_seconds = {0.0, 181.25, NAN};
  // Compares the complete text, so a renamed key, a different number format or a changed list
  // order is noticed. Lists keep the order they were given: t2 stays ahead of t1.
  EXPECT_EQ(
      r.serialize().dump(),
      R"({"chapters":[{"alternatives":[],"momentTags":["first"],"name":"Opening","preferredLanes":["deep"],)"
      R"("resetBefore":false,"role":"warm_up","targetBpm":null,"targetEnergy":0.4,"trackKeys":["08A"]},)"
      R"({"alternatives":["t3"],"momentTags":["first"],"name":"Peak","preferredLanes":["deep"],)"
      R"("resetBefore":true,"role":"warm_up","targetBpm":124.5,"targetEnergy":0.4,"trackKeys":["08A"]}],)"
      R"("excluded":[{"reason":"too_slow","trackId":"t9"}],)"
      R"("facts":[{"bpm":"estimated","energy":"measured","key":"unknown","trackId":"t1","vocal":"measured"}],)"
      R"("plannedOrder":["t2","t1"],"score":null,"startSeconds":[0.0,181.25,null],)"
      R"("why":[{"linkScore":null,"reasons":["key_match","energy_lift"],"trackId":"t2"}]})");
}

}  // namespace
}  // namespace kavrel::contracts
