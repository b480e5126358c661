// Cues, loops, beat grids, sections, playlists and extended track metadata.

#include <cmath>

#include "fixture.h"

namespace kavrel::engine::crate_db::testing {
namespace {

// Every test starts with tracks A, B and C in the library, because cues, grids, sections and
// playlist entries refer to tracks and the foreign key refuses unknown ones. Tests write through
// db() and check the stored form through RawDb, or plant rows through RawDb and read them back
// through db().
class TrackData : public CrateDbTest {
 protected:
  void SetUp() override {
    CrateDbTest::SetUp();
    for (const char* id : {"A", "B", "C"}) {
      ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(plain_track(id))));
    }
  }
  // Returns by value, so each raw().exec(...) works on a temporary that is gone at the end of the
  // statement.
  RawDb raw() { return RawDb(path_); }
};

TEST_F(TrackData, TrackWithoutDataGivesEmptyResults) {
  EXPECT_TRUE(db().list_hot_cues("A")->empty());
  EXPECT_TRUE(db().list_memory_cues("A")->empty());
  EXPECT_TRUE(db().list_saved_loops("A")->empty());
  // This answer has two layers: value() takes off the success layer, and what is false is the
  // optional inside. A track without a grid is therefore not an error.
  EXPECT_FALSE(db().get_beat_grid("A").value());
  EXPECT_TRUE(db().list_track_sections("A")->empty());
}

TEST_F(TrackData, CuesAndLoopsComeBackSorted) {
  RawDb r(path_);
  // Rows go in out of order (slots 5, 0, 3; m2 before m1; l2 before l1), so insertion order cannot
  // pass for sorting. The cue of track B must stay out of the answer for A.
  ASSERT_EQ(r.exec("INSERT INTO hot_cues VALUES ('A', 5, 50.0, 'Drop', '#00FF00'), ('A', 0, 1.5, NULL, NULL), "
                   "('A', 3, 30.0, NULL, NULL), ('B', 1, 9.0, NULL, NULL);"
                   "INSERT INTO memory_cues VALUES ('m2', 'A', 20.0, 'Two', NULL), ('m1', 'A', 10.0, NULL, '#FFF');"
                   "INSERT INTO saved_loops VALUES ('l2', 'A', 40.0, 48.0, 16, NULL, NULL), "
                   "('l1', 'A', 8.0, 10.0, 4, 'Vox', NULL);"),
            "");
  const auto hot = db().list_hot_cues("A").value();
  ASSERT_EQ(hot.size(), 3u);
  EXPECT_EQ(hot[0].slot, 0);
  EXPECT_EQ(hot[1].slot, 3);
  EXPECT_EQ(hot[2].slot, 5);
  EXPECT_EQ(hot[2].label, "Drop");
  EXPECT_EQ(hot[2].color_hex, "#00FF00");
  // A NULL label comes back as an empty optional, not as an empty string.
  EXPECT_FALSE(hot[0].label);
  const auto mem = db().list_memory_cues("A").value();
  ASSERT_EQ(mem.size(), 2u);
  EXPECT_EQ(mem[0].id, "m1");
  EXPECT_EQ(mem[0].color_hex, "#FFF");
  const auto loops = db().list_saved_loops("A").value();
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].id, "l1");
  EXPECT_EQ(loops[0].beats, 4.0F);
  EXPECT_EQ(loops[1].end_s, 48.0);

  // A slot outside 0..7 cannot be stored.
  EXPECT_NE(r.exec("INSERT INTO hot_cues VALUES ('A', 8, 1.0, NULL, NULL)"), "");
}

TEST_F(TrackData, UnreadableCueRowIsAnError) {
  // SQLite keeps text that is not a number as text even in a numeric column, so the insert
  // succeeds and the bad position only shows when the row is read.
  ASSERT_EQ(raw().exec("INSERT INTO memory_cues VALUES ('m1', 'A', 'soon', NULL, NULL)"), "");
  auto r = db().list_memory_cues("A");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CrateDbError::Kind::Sqlite);
}

TEST_F(TrackData, BeatGridRoundTripsThroughCompactJson) {
  BeatGridRecord grid{"A", 124.0, 0.5, 0.9, true, {0.5, 1.0, 1.5}, 77};
  ASSERT_TRUE(db().upsert_beat_grid(grid));
  // The stored text is compared exactly: no spaces, and 1.0 keeps its fraction.
  EXPECT_EQ(raw().value("SELECT beats_json FROM beat_grids WHERE track_id = 'A'"), "[0.5,1.0,1.5]");
  const auto back = db().get_beat_grid("A").value();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->beats_s, grid.beats_s);
  EXPECT_EQ(back->bpm, 124.0);
  EXPECT_EQ(back->first_beat_s, 0.5);
  EXPECT_EQ(back->confidence, 0.9);
  EXPECT_TRUE(back->is_variable);
  EXPECT_EQ(back->updated_at, 77);

  // A second upsert for the same track overwrites the first. An empty beat list is stored as [],
  // not as NULL, and reads back as empty.
  grid.beats_s = {};
  grid.is_variable = false;
  ASSERT_TRUE(db().upsert_beat_grid(grid));
  EXPECT_EQ(raw().value("SELECT beats_json FROM beat_grids WHERE track_id = 'A'"), "[]");
  EXPECT_TRUE(db().get_beat_grid("A").value()->beats_s.empty());

  // Numbers keep a short form, large ones get a signed exponent and negative zero keeps its sign.
  // NaN has no JSON form and becomes null, which get_beat_grid refuses to read back, as the
  // damaged list test shows.
  EXPECT_EQ(beats_to_json({0.1, 2.0, 1e300, -0.0, std::nan("")}), "[0.1,2.0,1e+300,-0.0,null]");

  // A grid for an unknown track is refused by the foreign key.
  grid.track_id = "nobody";
  auto refused = db().upsert_beat_grid(grid);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("FOREIGN KEY"), std::string::npos) << refused.error().display();
}

TEST_F(TrackData, DamagedBeatListIsAJsonError) {
  // A null element, an object in place of the array, a text that breaks off, and a number in
  // quotes: the reader converts none of them.
  for (const char* stored : {"[1.0, null]", "{}", "[1,", "[\"1\"]"}) {
    // OR REPLACE lets each pass overwrite the grid left by the pass before.
    ASSERT_EQ(raw().exec(std::string("INSERT OR REPLACE INTO beat_grids (track_id, bpm, first_beat_s, beats_json) "
                                     "VALUES ('A', 120, 0, '") + stored + "')"),
              "");
    auto r = db().get_beat_grid("A");
    ASSERT_FALSE(r) << stored;
    EXPECT_EQ(r.error().kind, CrateDbError::Kind::Json) << stored;
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(r.error().display().rfind("json serialization error: ", 0), 0u);
  }
  // Spaces and whole numbers are still valid: 1 is read as 1.0.
  ASSERT_EQ(raw().exec("UPDATE beat_grids SET beats_json = ' [ 1 , 2.5 ] '"), "");
  EXPECT_EQ(db().get_beat_grid("A").value()->beats_s, (std::vector<double>{1.0, 2.5}));
}

TEST_F(TrackData, SectionsAreReplacedAllOrNothing) {
  // Given with starts 200, 0 and 64, expected back by start. Sorting by label would put Drop
  // first, so the check on Intro rules that out.
  const std::vector<TrackSectionRecord> three = {
      {"Outro", 200, 240, 0.2, std::nullopt}, {"Intro", 0, 32, 0.3, "#111111"}, {"Drop", 64, 96, 0.9, std::nullopt}};
  ASSERT_TRUE(db().replace_track_sections("A", three));
  auto sections = db().list_track_sections("A").value();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].label, "Intro");
  EXPECT_EQ(sections[0].color_hex, "#111111");
  EXPECT_EQ(sections[2].label, "Outro");

  // The third row is refused: the earlier sections stay as they were.
  ASSERT_EQ(raw().exec("CREATE TRIGGER no_boom BEFORE INSERT ON track_sections WHEN new.label = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  // "New" passes the trigger and "boom" does not, so the failure comes in the middle of the call.
  // The count of 3 afterwards shows that the old rows survived and "New" did not stay.
  auto failed = db().replace_track_sections("A", {{"New", 0, 1, 0.5, std::nullopt}, {"boom", 1, 2, 0.5, std::nullopt}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(db().list_track_sections("A")->size(), 3u);
  ASSERT_EQ(raw().exec("DROP TRIGGER no_boom"), "");

  // An empty list is a valid replacement and clears the sections.
  ASSERT_TRUE(db().replace_track_sections("A", {}));
  EXPECT_TRUE(db().list_track_sections("A")->empty());
  EXPECT_FALSE(db().replace_track_sections("nobody", three));
}

TEST_F(TrackData, PlaylistContentsAndOrder) {
  // beta and Zed tie on sort_order 1. Zed is expected first although its id is the later one,
  // which fits its lower created_at (0 against 5) as well as a case-sensitive name order.
  ASSERT_EQ(raw().exec("INSERT INTO playlists (id, name, sort_order, created_at) VALUES "
                       "('p1', 'beta', 1, 5), ('p2', 'Zed', 1, 0), ('p3', 'alpha', 0, 0), ('p4', 'Child', 2, 0);"
                       "UPDATE playlists SET parent_id = 'p1' WHERE id = 'p4';"),
            "");
  const auto playlists = db().list_playlists().value();
  std::vector<std::string> names;
  for (const auto& p : playlists) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zed", "beta", "Child"}));
  EXPECT_EQ(playlists[2].created_at, 5);
  EXPECT_EQ(playlists[3].parent_id, "p1");

  // The position is the index in the list, so a track may appear twice: A is stored at 0 and again
  // at 2.
  ASSERT_TRUE(db().set_playlist_tracks("p1", {"A", "B", "A"}, 0));
  EXPECT_EQ(raw().rows("SELECT track_id || position FROM playlist_tracks WHERE playlist_id = 'p1' ORDER BY position"),
            (std::vector<std::string>{"A0", "B1", "A2"}));

  // C exists and "missing" does not. One unknown track refuses the whole list, and the three
  // earlier entries stay.
  auto refused = db().set_playlist_tracks("p1", {"C", "missing"}, 0);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("FOREIGN KEY"), std::string::npos);
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = 'p1'"), "3");

  // An empty list removes the entries but not the playlist itself.
  ASSERT_TRUE(db().set_playlist_tracks("p1", {}, 0));
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM playlist_tracks"), "0");
  EXPECT_EQ(raw().value("SELECT COUNT(*) FROM playlists WHERE id = 'p1'"), "1");
}

TEST_F(TrackData, ExtendedMetadataMap) {
  // Unlike a playlist, this batch passes over the unknown track "nobody" and still stores the
  // other two.
  ASSERT_TRUE(db().upsert_track_extended_meta_batch({{"A", {"Album A", std::nullopt, "/a.jpg"}},
                                                     {"B", {std::nullopt, "only comments", std::nullopt}},
                                                     {"nobody", {"X", "Y", "Z"}}}));
  auto map = db().list_track_extended_meta_map().value();
  ASSERT_EQ(map.size(), 2u);
  // operator[] would add a missing key, so the size is checked before this line, and the absence
  // of A is tested with count further down.
  EXPECT_EQ(map["A"], (TrackExtendedMeta{"Album A", std::nullopt, "/a.jpg"}));
  EXPECT_EQ(map["B"], (TrackExtendedMeta{std::nullopt, "only comments", std::nullopt}));

  // Metadata with no value set takes the track out of the map.
  ASSERT_TRUE(db().upsert_track_extended_meta_batch({{"A", {}}}));
  map = db().list_track_extended_meta_map().value();
  EXPECT_EQ(map.count("A"), 0u);
  EXPECT_TRUE(db().upsert_track_extended_meta_batch({}));
}

}  // namespace
}  // namespace kavrel::engine::crate_db::testing
