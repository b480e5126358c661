// Writing import reports into real library database files, and re-imports that keep what hangs
// on a track.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../crate_db/fixture.h"
#include "imports/import_helpers.h"
#include "imports/rekordbox.h"

namespace kavrel::engine::imports {
namespace {

using crate_db::testing::CrateDbTest;
using crate_db::testing::RawDb;

LibraryImportReport rekordbox_report(const std::string& tracks, const std::string& playlists) {
  auto r = rekordbox::import_rekordbox_xml("<DJ_PLAYLISTS><COLLECTION>" + tracks + "</COLLECTION>" + playlists +
                                           "</DJ_PLAYLISTS>");
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(r).value() : LibraryImportReport{};
}

const char* const kFirstImport =
    R"(<TRACK TrackID="1" Name="Old Title" Artist="A" Album="First LP" AverageBpm="124" Location="/tmp/kv/a.mp3">
         <TEMPO Inizio="0.2" Bpm="124"/>
         <POSITION_MARK Type="0" Start="1" Num="0"/><POSITION_MARK Type="0" Start="2" Num="5"/>
         <POSITION_MARK Type="0" Start="3" Num="-1"/><POSITION_MARK Type="0" Start="4" Num="-1"/>
         <POSITION_MARK Type="4" Start="8" End="10"/><POSITION_MARK Type="4" Start="16" End="20"/>
       </TRACK>
       <TRACK TrackID="2" Name="B" Artist="Bee" Comments="hi" Location="/tmp/kv/b.mp3"/>)";
const char* const kPlaylists =
    R"(<PLAYLISTS><NODE Type="0" Name="ROOT"><NODE Type="1" Name="Set"><TRACK Key="2"/><TRACK Key="1"/><TRACK Key="2"/>
       </NODE><NODE Type="1" Name="Solo"><TRACK Key="1"/></NODE></NODE></PLAYLISTS>)";

class PersistTest : public CrateDbTest {
 protected:
  void persist(const LibraryImportReport& report) {
    auto done = report.persist_to_db(db());
    ASSERT_TRUE(done) << done.error().display();
  }
};

TEST_F(PersistTest, EmptyReportWritesNothing) {
  persist(LibraryImportReport{});
  RawDb raw(path_);
  EXPECT_EQ(raw.value("SELECT (SELECT COUNT(*) FROM tracks) + (SELECT COUNT(*) FROM playlists)"), "0");
}

TEST_F(PersistTest, WritesTracksCuesLoopsGridsAndPlaylists) {
  const auto report = rekordbox_report(kFirstImport, kPlaylists);
  persist(report);
  persist(report);  // replaying a report changes nothing
  const std::string a = report.tracks[0].id(), b = report.tracks[1].id();
  RawDb raw(path_);
  EXPECT_EQ(raw.rows("SELECT id, title, album, comments, origin FROM tracks ORDER BY title"),
            (std::vector<std::string>{b + "|B|NULL|hi|user_import", a + "|Old Title|First LP|NULL|user_import"}));
  EXPECT_EQ(raw.rows("SELECT slot, position_s FROM hot_cues WHERE track_id = '" + a + "' ORDER BY slot"),
            (std::vector<std::string>{"0|1.0", "5|2.0"}));
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM memory_cues WHERE track_id = '" + a + "'"), "2");
  EXPECT_EQ(raw.rows("SELECT id, start_s, end_s FROM saved_loops ORDER BY start_s"),
            (std::vector<std::string>{a + "_lp_0|8.0|10.0", a + "_lp_1|16.0|20.0"}));
  EXPECT_EQ(raw.value("SELECT bpm || '|' || first_beat_s || '|' || beats_json FROM beat_grids"), "124.0|0.2|[0.2]");
  EXPECT_EQ(raw.rows("SELECT name, parent_id, sort_order, created_at FROM playlists ORDER BY sort_order"),
            (std::vector<std::string>{"Set|NULL|0|0", "Solo|NULL|1|0"}));
  const std::string set_id = deterministic_track_id("rb_pl", "Set");
  EXPECT_EQ(raw.rows("SELECT track_id FROM playlist_tracks WHERE playlist_id = '" + set_id + "' ORDER BY position"),
            (std::vector<std::string>{b, a, b}));
}

TEST_F(PersistTest, ReimportKeepsWhatHangsOnTheTrack) {
  persist(rekordbox_report(kFirstImport, kPlaylists));
  const std::string a = deterministic_track_id("rb", "/tmp/kv/a.mp3");
  {
    RawDb raw(path_);
    ASSERT_EQ(raw.exec("INSERT INTO track_ratings (track_id, rating, loved) VALUES ('" + a + "', 5, 1);"
                       "INSERT INTO playlists (id, name) VALUES ('mine', 'Mine');"
                       "INSERT INTO playlists (id, name, parent_id) VALUES ('child', 'Child', '" +
                       deterministic_track_id("rb_pl", "Set") + "');"
                       "INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES ('mine', '" + a + "', 0);"
                       "INSERT INTO track_sections (track_id, label, start_s, end_s) VALUES ('" + a + "', 'Drop', 30, 60);"
                       "INSERT INTO track_stems (track_id, cache_dir) VALUES ('" + a + "', '/tmp/stems');"
                       "INSERT INTO track_lyrics (track_id, lrc_text) VALUES ('" + a + "', '[00:01.00]la');"
                       "UPDATE tracks SET has_stems = 1, energy = 8 WHERE id = '" + a + "';"),
              "");
  }
  // The second export of the same collection: new title and comment, one hot cue moved, no memory
  // cues, one loop, no grid, no album.
  persist(rekordbox_report(
      R"(<TRACK TrackID="1" Name="New Title" Artist="A" Comments="re-cued" Location="/tmp/kv/a.mp3">
           <POSITION_MARK Type="0" Start="7" Num="2"/><POSITION_MARK Type="4" Start="30" End="31"/></TRACK>)",
      ""));
  RawDb raw(path_);
  EXPECT_EQ(raw.value("SELECT rating || '|' || loved FROM track_ratings WHERE track_id = '" + a + "'"), "5|1");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = 'mine'"), "1");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM playlist_tracks WHERE track_id = '" + a + "'"), "3");
  EXPECT_EQ(raw.value("SELECT label FROM track_sections WHERE track_id = '" + a + "'"), "Drop");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM track_stems"), "1");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM track_lyrics"), "1");
  EXPECT_EQ(raw.value("SELECT title || '|' || album || '|' || comments || '|' || has_stems || '|' || energy "
                      "FROM tracks WHERE id = '" + a + "'"),
            "New Title|First LP|re-cued|1|8");
  EXPECT_EQ(raw.rows("SELECT slot, position_s FROM hot_cues WHERE track_id = '" + a + "'"),
            std::vector<std::string>{"2|7.0"});
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM memory_cues WHERE track_id = '" + a + "'"), "0");
  EXPECT_EQ(raw.rows("SELECT id, start_s FROM saved_loops WHERE track_id = '" + a + "'"),
            std::vector<std::string>{a + "_lp_0|30.0"});
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM beat_grids"), "0");

  // The full-text index follows the updated row.
  crate_db::CrateQuery query;
  query.text = "new title";
  auto found_new = db().query_tracks(query);
  ASSERT_TRUE(found_new);
  EXPECT_EQ(found_new->size(), 1u);
  query.text = "old";
  auto found_old = db().query_tracks(query);
  ASSERT_TRUE(found_old);
  EXPECT_TRUE(found_old->empty());

  // Re-importing the playlists keeps a user's child playlist below an imported one.
  persist(rekordbox_report(kFirstImport, kPlaylists));
  EXPECT_EQ(raw.value("SELECT parent_id FROM playlists WHERE id = 'child'"), deterministic_track_id("rb_pl", "Set"));
}

TEST_F(PersistTest, HotCueSlotAboveSevenStopsAtThatCue) {
  auto report = rekordbox_report(
      R"(<TRACK TrackID="1" Location="/tmp/kv/a.mp3"><POSITION_MARK Type="0" Start="1" Num="3"/></TRACK>
         <TRACK TrackID="2" Location="/tmp/kv/b.mp3"><POSITION_MARK Type="0" Start="1" Num="1"/></TRACK>)",
      kPlaylists);
  report.tracks[0].hot_cues.push_back(HotCue{9, 2.0, std::nullopt, std::nullopt});
  report.tracks[0].hot_cues.push_back(HotCue{4, 3.0, std::nullopt, std::nullopt});
  auto done = report.persist_to_db(db());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "crate db error: invalid query or field `slot`: hot cue slot must be 0..=7, got 9");
  RawDb raw(path_);
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM tracks"), "2");
  EXPECT_EQ(raw.rows("SELECT slot FROM hot_cues"), std::vector<std::string>{"3"});
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM playlists"), "0");
}

}  // namespace
}  // namespace kavrel::engine::imports
