// The UI's catalog document: sync into the database and load back.

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace kavrel::engine::crate_db::testing {
namespace {

using nlohmann::json;

// Checks what a catalog document leaves behind in SQLite and what comes back when it is loaded.
// The tests build a JSON document, pass it through sync, then read the tables with plain SQL on a
// RawDb of the same file, so that stored rows are judged apart from the database class's own
// queries. Rows the catalog did not create are planted directly in between, to show what a later
// sync may touch. Many expected values are columns joined with || into one string, where a NULL
// would swallow the whole result, hence the IFNULL wrappers.
class CatalogSync : public CrateDbTest {
 protected:
  // Returns the number of tracks the sync reports. A refused document fails the test here with its
  // error text and yields 0, so a caller that expects 0 still cannot pass on an error.
  size_t sync(const json& doc) {
    auto r = db().sync_app_catalog_json(doc.dump());
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // Each call builds a new RawDb on the database file; tests that need several statements on one
  // handle keep the result in a variable.
  RawDb raw() { return RawDb(path_); }
  // Builds a track entry with an id, path, title and artist. Keys in extra are merged last, so
  // they can replace the defaults as well as add to them.
  static json track(const std::string& id, json extra = json::object()) {
    json t = {{"id", id}, {"assetPath", "/Music/Cat/" + id + ".mp3"}, {"title", "T " + id}, {"artist", "A"}};
    t.update(extra);
    return t;
  }
};

TEST_F(CatalogSync, TrackEntriesBecomeRows) {
  const json full = track("t1", {{"genre", "House"}, {"album", "LP"}, {"durationS", 300.5}, {"bpm", 30},
                                 {"camelotKey", "8a"}, {"energy", 0.77}, {"isAnalyzed", false},
                                 {"integratedLufs", -8.25}});
  // Same id as full but later in the array, so the title check on t1 shows that the last entry for
  // an id wins.
  json second = full;
  second["title"] = "Second wins";
  // The entries sit on the edges of each rule: bpm 25 and 261 are dropped while 30 and 260 are
  // kept, and energies at or below zero count as unset. The last ones lack a usable id or path, or
  // are no objects at all.
  const json doc = {
      {"tracks",
       {full,
        track("t2", {{"bpm", 25}, {"energy", 0.04}, {"genre", "  "}, {"durationS", -3}}),
        track("t3", {{"bpm", 260}, {"energy", 1.4}, {"isAnalyzed", "yes"}}),
        track("t4", {{"bpm", 261}, {"energy", 0}}),
        track("t5", {{"energy", -1}, {"camelotKey", "13A"}}),
        json{{"id", " t6 "}, {"uri", " /Music/u.mp3 "}},
        json{{"id", "t7"}, {"assetPath", nullptr}, {"uri", "/Music/x.mp3"}},
        json{{"id", ""}, {"assetPath", "/Music/y.mp3"}},
        json{{"id", "t8"}, {"assetPath", "   "}},
        json{{"assetPath", "/Music/z.mp3"}},
        second,
        json("not an object")}},
      {"ratings", {{"t1", 7}, {"t2", 4.5}, {"t3", -1}, {"t4", 3}}},
  };
  EXPECT_EQ(sync(doc), 6u);  // t1..t6, t1 counted once
  // t6 is stored under its trimmed id. t7 is left out although it has a uri: a null assetPath does
  // not fall back to it. A blank path, an empty id and a missing id also drop the entry.
  EXPECT_EQ(raw().rows("SELECT id FROM tracks ORDER BY id"),
            (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6"}));
  // Shows the conversions on one full row: key 8a becomes 08A, energy 0.77 becomes 8 on the
  // ten-step scale, rating 7 is capped at 5, and the folder name Cat comes from the path.
  EXPECT_EQ(raw().value("SELECT title || '|' || genre || '|' || album || '|' || duration_s || '|' || bpm || '|' || "
                        "camelot || '|' || energy || '|' || analyzed || '|' || rating || '|' || sample_rate || '|' "
                        "|| loudness_lufs || '|' || folder_name || '|' || origin FROM tracks WHERE id = 't1'"),
            "Second wins|House|LP|300.5|30.0|08A|8|0|5|48000|-8.25|Cat|local");
  // Energy 0.04 would round to 0 but is raised to 1, and 1.4 is capped at 10. Only a real false
  // clears analyzed: the string yes and a missing key both give 1. Ratings 4.5 and -1 end as 0, a
  // negative duration as 0.0, and the blank genre and key 13A as NULL.
  EXPECT_EQ(raw().rows("SELECT id, IFNULL(bpm, 'NULL'), IFNULL(energy, 'NULL'), rating, analyzed, IFNULL(genre, "
                       "'NULL'), IFNULL(camelot, 'NULL'), duration_s FROM tracks WHERE id IN ('t2', 't3', 't4', 't5') "
                       "ORDER BY id"),
            (std::vector<std::string>{"t2|NULL|1|0|1|NULL|NULL|0.0", "t3|260.0|10|0|1|NULL|NULL|0.0",
                                      "t4|NULL|NULL|3|1|NULL|NULL|0.0", "t5|NULL|NULL|0|1|NULL|NULL|0.0"}));
  EXPECT_EQ(raw().value("SELECT uri || '|' || title || '|' || artist FROM tracks WHERE id = 't6'"),
            "/Music/u.mp3|Untitled|Unknown Artist");
  // Only tracks with a rating above zero get a row here, so t2 and t3 have none. The row also
  // carries the track's converted energy.
  EXPECT_EQ(raw().rows("SELECT track_id || ':' || rating || ':' || IFNULL(energy, 'NULL') FROM track_ratings ORDER BY "
                       "track_id"),
            (std::vector<std::string>{"t1:5:8", "t4:3:NULL"}));
  EXPECT_EQ(raw().value("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'"), doc.dump());
}

TEST_F(CatalogSync, SyncingTwiceKeepsCuesGridsSectionsAndPlaylistEntries) {
  const json doc = {{"tracks", {track("t1"), track("t2")}}, {"ratings", {{"t1", 3}}}};
  ASSERT_EQ(sync(doc), 2u);
  RawDb r = raw();
  // These rows and columns have no counterpart in the document, so the second sync has nothing to
  // restore them from if it removes them.
  ASSERT_EQ(r.exec("INSERT INTO hot_cues VALUES ('t1', 0, 1.0, 'A', NULL);"
                   "INSERT INTO memory_cues VALUES ('m', 't1', 2.0, NULL, NULL);"
                   "INSERT INTO saved_loops VALUES ('l', 't1', 4.0, 8.0, 4, NULL, NULL);"
                   "INSERT INTO playlists (id, name) VALUES ('rb_1', 'Imported');"
                   "INSERT INTO playlist_tracks VALUES ('rb_1', 't1', 0, 0);"
                   "UPDATE tracks SET plays = 9, color_hex = '#ABCDEF', has_stems = 1, comments = 'kept' WHERE id = 't1';"),
            "");
  ASSERT_TRUE(db().upsert_beat_grid({"t1", 120, 0.1, 1, false, {0.1, 0.6}, 0}));
  ASSERT_TRUE(db().replace_track_sections("t1", {{"Intro", 0, 8, 0.4, std::nullopt}}));
  // An update in place keeps the rowid, while deleting and inserting the track again can change it
  // and take dependent rows along.
  const std::string rowid_before = r.value("SELECT rowid FROM tracks WHERE id = 't1'");

  json changed = doc;
  changed["tracks"][0]["title"] = "Renamed";
  ASSERT_EQ(sync(changed), 2u);

  EXPECT_EQ(db().list_hot_cues("t1")->size(), 1u);
  EXPECT_EQ(db().list_memory_cues("t1")->size(), 1u);
  EXPECT_EQ(db().list_saved_loops("t1")->size(), 1u);
  EXPECT_TRUE(db().get_beat_grid("t1").value());
  EXPECT_EQ(db().list_track_sections("t1")->size(), 1u);
  EXPECT_EQ(r.value("SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = 'rb_1'"), "1");
  // The new title arrives while plays 9, the colour, the stems flag 1 and the comment stay,
  // followed by the unchanged rowid.
  EXPECT_EQ(r.value("SELECT title || plays || color_hex || has_stems || comments || rowid FROM tracks WHERE id = 't1'"),
            "Renamed9#ABCDEF1kept" + rowid_before);
  // The text search must follow the rename too, and it matches regardless of case.
  CrateQuery q;
  q.text = "renamed";
  EXPECT_EQ(ids_of(*db().query_tracks(q)), std::vector<std::string>{"t1"});
}

// Rows from an import share the tables with the catalog's own rows, so a sync that removes what
// the document no longer lists has to tell the two apart.
TEST_F(CatalogSync, ImportedTracksAndPlaylistsSurvive) {
  TrackSummary imported = plain_track("rekordbox_00112233aabbccdd");
  imported.origin = TrackOrigin::UserImport;
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(imported)));
  ASSERT_EQ(raw().exec("INSERT INTO playlists (id, name) VALUES ('rekordbox_pl', 'Imported');"
                       "INSERT INTO playlist_tracks VALUES ('rekordbox_pl', 'rekordbox_00112233aabbccdd', 0, 0);"),
            "");

  ASSERT_EQ(sync({{"tracks", {track("t1"), track("t2")}}, {"playlists", {{{"id", "p1"}, {"trackIds", {"t1"}}}}}}), 2u);
  // The catalog drops t2 and p1: only the catalog's own rows go.
  ASSERT_EQ(sync({{"tracks", {track("t1")}}, {"playlists", json::array()}}), 1u);

  EXPECT_EQ(raw().rows("SELECT id FROM tracks ORDER BY id"),
            (std::vector<std::string>{"rekordbox_00112233aabbccdd", "t1"}));
  EXPECT_EQ(raw().rows("SELECT id FROM playlists"), std::vector<std::string>{"rekordbox_pl"});
  // The one entry left belongs to the imported playlist; p1's entry went with p1.
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM playlist_tracks"), "1");

  // An empty track list removes the catalog's tracks, never the imported one.
  ASSERT_EQ(sync({{"tracks", json::array()}}), 0u);
  EXPECT_EQ(raw().rows("SELECT id FROM tracks"), std::vector<std::string>{"rekordbox_00112233aabbccdd"});
}

// A document without a track array must not be read as an empty catalog, because an empty list
// removes the catalog's tracks.
TEST_F(CatalogSync, DocumentsWithoutTrackListOrNotJsonAreRefused) {
  ASSERT_EQ(sync({{"tracks", {track("t1")}}}), 1u);
  const std::string stored = raw().value("SELECT value_json FROM app_catalog_kv");
  // All of these parse as JSON but have no array under tracks, so they share one error that names
  // the field.
  for (const char* text : {"{}", "[]", "{\"tracks\": {}}", "{\"tracks\": null}", "42", "{\"playlists\": []}"}) {
    auto r = db().sync_app_catalog_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(),
              "invalid query or field `tracks`: catalog document has no tracks array; nothing was changed");
  }
  // These fail in the parser: empty text, an unclosed object, text after the end, and a byte that
  // is not valid UTF-8.
  for (const char* text : {"", "{", "{\"tracks\": [] } x", "{\"tracks\": [\"\xff\"]}"}) {
    auto r = db().sync_app_catalog_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, CrateDbError::Kind::Json) << text;
    EXPECT_EQ(r.error().display().rfind("json serialization error: ", 0), 0u);
  }
  // One of the refused texts holds an empty track list before its trailing text; had it been
  // applied, t1 would be gone.
  EXPECT_EQ(db().track_count().value(), 1u);
  EXPECT_EQ(raw().value("SELECT value_json FROM app_catalog_kv"), stored);
}

TEST_F(CatalogSync, PlaylistsAndSmartCrates) {
  ASSERT_EQ(sync({{"tracks", {track("t1"), track("t2")}},
                  {"playlists",
                   {{{"id", "p1"}, {"name", "Warmup"}, {"trackIds", {"ghost", "t1", 5, "t2", "t1"}}},
                    "skipped but counted",
                    {{"name", "no id"}},
                    {{"id", "p2"}}}},
                  {"smartCrates",
                   {{{"id", "s1"}, {"name", "Fast"}, {"query", "bpm>=130"}, {"minBpm", 130}},
                    {{"id", "s2"}, {"query", 5}, {"queryText", "ignored"}},
                    {{"id", "s3"}, {"queryText", "house"}, {"maxBpm", "x"}}}}}),
            2u);
  // The sort order is the index in the array, and skipped entries still use up a number: p1 is 0,
  // the string 1, the nameless-id object 2, so p2 gets 3.
  EXPECT_EQ(raw().rows("SELECT id || '|' || name || '|' || sort_order FROM playlists ORDER BY id"),
            (std::vector<std::string>{"p1|Warmup|0", "p2|Playlist|3"}));
  // Positions are indexes into trackIds in the same way. The unknown ghost at 0 and the number at
  // 2 are skipped, which leaves t1 at 1, t2 at 3 and the repeated t1 at 4; t11 reads as t1
  // followed by 1.
  EXPECT_EQ(raw().rows("SELECT track_id || position FROM playlist_tracks ORDER BY position"),
            (std::vector<std::string>{"t11", "t23", "t14"}));
  // queryText is used only when query is absent: s2 has a query of the wrong type and ends with
  // empty text, while s3 takes house. A non-numeric maxBpm becomes NULL.
  EXPECT_EQ(raw().rows("SELECT id || '|' || name || '|' || query_text || '|' || IFNULL(min_bpm, 'NULL') || '|' || "
                       "IFNULL(max_bpm, 'NULL') FROM smart_crates ORDER BY id"),
            (std::vector<std::string>{"s1|Fast|bpm>=130|130.0|NULL", "s2|Smart Crate||NULL|NULL",
                                      "s3|Smart Crate|house|NULL|NULL"}));

  // Without the keys, playlists and crates stay as they are.
  ASSERT_EQ(sync({{"tracks", {track("t1"), track("t2")}}}), 2u);
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM playlists"), "2");
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM smart_crates"), "3");
  // An empty array clears the crates, unlike a missing key. Dropping t2 also removes its playlist
  // entry, and the remaining positions 1 and 4 are not renumbered.
  ASSERT_EQ(sync({{"tracks", {track("t1")}}, {"smartCrates", json::array()}}), 1u);
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM smart_crates"), "0");
  EXPECT_EQ(raw().rows("SELECT track_id || position FROM playlist_tracks ORDER BY position"),
            (std::vector<std::string>{"t11", "t14"}));
}

TEST_F(CatalogSync, ClearedRatingRemovesRatingRow) {
  ASSERT_EQ(sync({{"tracks", {track("t1")}}, {"ratings", {{"t1", 4}}}}), 1u);
  // Ratings differ from playlists and crates: leaving out the key clears them.
  ASSERT_EQ(sync({{"tracks", {track("t1")}}}), 1u);
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM track_ratings"), "0");
  EXPECT_EQ(raw().value("SELECT rating FROM tracks"), "0");
}

// Another connection's write transaction, ended within the busy time-out: the sync waits for it
// (its first statements only read once the catalog table exists) and then writes everything.
TEST_F(CatalogSync, WaitsForAnotherWriterWithinTheBusyTimeout) {
  ASSERT_EQ(sync({{"tracks", {track("t1")}}, {"playlists", json::array()}}), 1u);
  RawDb writer(path_);
  // BEGIN IMMEDIATE takes the write lock at once, so the sync below meets a held lock until the
  // thread commits.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE; INSERT INTO smart_crates (id, name) VALUES ('s', 'S');"), "");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    writer.exec("COMMIT");
  });
  const json doc = {{"tracks", {track("t1"), track("t2")}}, {"playlists", {{{"id", "p"}, {"trackIds", {"t2"}}}}}};
  auto synced = db().sync_app_catalog_json(doc.dump());
  // Joined before the assertion, since a failed ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  release.join();
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(*synced, 2u);
  EXPECT_EQ(raw().rows("SELECT id FROM tracks ORDER BY id"), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(raw().rows("SELECT playlist_id || ':' || track_id FROM playlist_tracks"), std::vector<std::string>{"p:t2"});
  EXPECT_EQ(raw().value("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'"), doc.dump());
  // The other writer's crate survives because the document has no smartCrates key.
  EXPECT_EQ(raw().value("SELECT id FROM smart_crates"), "s");
}

TEST_F(CatalogSync, LoadReturnsStoredTextOrBuildsFromRows) {
  // With nothing stored and no tracks, the call succeeds but holds no document.
  EXPECT_FALSE(db().load_app_catalog_json().value());

  TrackSummary a = plain_track("a");
  a.uri = "/m/a.mp3";
  a.energy = 7;
  a.rating = 4;
  a.bpm = 126.0;
  a.camelot_key = CamelotKey{1, CamelotMode::A};
  a.genre = "Techno";
  TrackSummary b = plain_track("b");
  b.analyzed = true;
  auto ra = TrackInsertRecord::from_summary(a);
  ra.added_at = 2;
  ASSERT_TRUE(db().insert_tracks_batch({ra, TrackInsertRecord::from_summary(b)}));

  const auto built = db().load_app_catalog_json().value();
  ASSERT_TRUE(built);
  // The comparison is on exact text, with object keys in alphabetical order. Energy 7 turns back
  // into 0.7, and only the rated track appears under ratings. Track b, left mostly as plain_track
  // made it, comes out with bpm 0, an empty key, energy 0.5 and the genre Uncategorized.
  EXPECT_EQ(*built,
            R"({"catalogSchemaVersion":2,"playlists":[],"ratings":{"a":4},"smartCrates":[],"source":"sqlite_crate_db",)"
            R"("tracks":[{"artist":"Someone","assetPath":"/m/a.mp3","bpm":126.0,"camelotKey":"01A","durationS":200.0,)"
            R"("energy":0.7,"genre":"Techno","id":"a","isAnalyzed":false,"title":"Title a"},)"
            R"({"artist":"Someone","assetPath":"/Music/b.mp3","bpm":0,"camelotKey":"","durationS":200.0,"energy":0.5,)"
            R"("genre":"Uncategorized","id":"b","isAnalyzed":true,"title":"Title b"}],"version":1,"watchedFolders":[]})");

  // The double space and the unknown key would expose any parsing and rewriting: the stored text
  // has to come back byte for byte, ahead of a document built from rows.
  const std::string text = R"({"tracks":[],  "custom": "kept as sent"})";
  ASSERT_TRUE(db().sync_app_catalog_json(text));
  EXPECT_EQ(db().load_app_catalog_json().value(), text);
}

}  // namespace
}  // namespace kavrel::engine::crate_db::testing
