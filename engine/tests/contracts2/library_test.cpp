/*
 * Checks how library records turn into JSON: as sorted-key values, through the pretty writer, and
 * as part of the catalog document. One helper supplies a track whose optional fields are unset,
 * and the tests set fields on copies to reach the other branches. Many comparisons use exact
 * dumped text, so a changed key name, null rule or number format shows up as a failure.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "contracts/library.h"

namespace kavrel::contracts {
namespace {

TrackSummary bare_track() {
  TrackSummary t;
  t.id = "t1";
  t.uri = "/music/a.flac";
  t.title = "Title";
  t.artist = "Artist";
  t.duration_s = 212.5;
  t.sample_rate = 44100;
  t.plays = 3;
  return t;
}

// nlohmann::json keeps object keys sorted, so the expected text is alphabetical whatever order the
// writer inserts them in.
TEST(LibraryRecords, TrackSummaryWritesEveryKeySorted) {
  EXPECT_EQ(to_json_value(bare_track()).dump(),
            R"({"analyzed":false,"artist":"Artist","bpm":null,"camelotKey":null,"colorHex":null,)"
            R"("durationS":212.5,"energy":null,"genre":null,"hasLyrics":false,"hasStems":false,"id":"t1",)"
            R"("loudnessLufs":null,"musicalKey":null,"origin":"local","plays":3,"rating":0,)"
            R"("sampleRate":44100,"title":"Title","uri":"/music/a.flac"})");

  TrackSummary t = bare_track();
  t.camelot_key = CamelotKey{1, CamelotMode::A};
  t.loudness_lufs = -9.5f;
  t.origin = TrackOrigin::WatchedVault;
  // The checks below use is_null() on the stored value, so the converter itself must replace NaN
  // and infinity with null. Leaving it to dump(), which prints a NaN as null, would fail here.
  t.duration_s = NAN;
  t.bpm = INFINITY;
  const auto doc = to_json_value(t);
  EXPECT_EQ(doc["camelotKey"].dump(), R"({"mode":"A","number":1})");
  EXPECT_EQ(doc["loudnessLufs"], -9.5);
  EXPECT_EQ(doc["origin"], "watched_vault");
  EXPECT_TRUE(doc["durationS"].is_null());
  EXPECT_TRUE(doc["bpm"].is_null());
}

TEST(LibraryRecords, CatalogProjection) {
  TrackSummary bare = bare_track();
  TrackSummary full = bare_track();
  full.id = "t2";
  full.genre = "House";
  full.bpm = 124.0;
  full.camelot_key = CamelotKey{1, CamelotMode::A};
  full.energy = 7;
  full.rating = 4;
  full.analyzed = true;
  const auto doc = catalog_document({bare, full});
  EXPECT_EQ(doc["tracks"][0].dump(),
            R"({"artist":"Artist","assetPath":"/music/a.flac","bpm":0,"camelotKey":"","durationS":212.5,)"
            R"("energy":0.5,"genre":"Uncategorized","id":"t1","isAnalyzed":false,"title":"Title"})");
  // Energy 7 becomes 7/10. The text must read 0.7, so the division has to be done in double: a
  // float 0.7 widened to double prints as 0.699999988079071.
  EXPECT_EQ(doc["tracks"][1]["energy"].dump(), "0.7");
  EXPECT_EQ(doc["tracks"][1]["camelotKey"], "01A");
  EXPECT_EQ(doc["tracks"][1]["bpm"], 124.0);
  // Track t1 has rating 0 and gets no entry.
  EXPECT_EQ(doc["ratings"].dump(), R"({"t2":4})");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["catalogSchemaVersion"], 2);
  EXPECT_EQ(doc["source"], "sqlite_crate_db");
  EXPECT_EQ(doc["playlists"], nlohmann::json::array());
  EXPECT_EQ(doc["watchedFolders"], nlohmann::json::array());
  EXPECT_EQ(doc["smartCrates"], nlohmann::json::array());
}

TEST(LibraryRecords, CuesAndLoopsInBothWriters) {
  const HotCue cue{2, 31.25, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_value(cue).dump(), R"({"colorHex":null,"label":null,"positionS":31.25,"slot":2})");
  // The pretty writer puts slot first, while the sorted value above starts with colorHex.
  EXPECT_EQ(write_pretty(cue), "{\n  \"slot\": 2,\n  \"positionS\": 31.25,\n  \"label\": null,\n  \"colorHex\": null\n}");

  const SavedLoop loop{"l1", 10.0, 12.0, 4.0f, std::string("Drop"), std::string("#FF0000")};
  EXPECT_EQ(to_json_value(loop).dump(),
            R"({"beats":4.0,"colorHex":"#FF0000","endS":12.0,"id":"l1","label":"Drop","startS":10.0})");
  EXPECT_EQ(write_pretty(loop),
            "{\n  \"id\": \"l1\",\n  \"startS\": 10.0,\n  \"endS\": 12.0,\n  \"beats\": 4.0,\n"
            "  \"label\": \"Drop\",\n  \"colorHex\": \"#FF0000\"\n}");

  const MemoryCue memory{"m1", INFINITY, std::string("Intro"), std::nullopt};
  EXPECT_EQ(to_json_value(memory).dump(), R"({"colorHex":null,"id":"m1","label":"Intro","positionS":null})");
}

}  // namespace
}  // namespace kavrel::contracts
