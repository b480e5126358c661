// Importing library files of other programs through the C interface into a real database file:
// format hints and detection, one fixture per format, the conversions of playlists and live
// sets, and the error answers.

#include "imports/library_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "../crate_db/fixture.h"
#include "../ffi/take_text.h"
#include "ffi/library/crate_db_handle.h"
#include "imports/ableton.h"
#include "imports/import_helpers.h"
#include "imports/serato.h"
#include "kavrel/crate_db.h"

namespace kavrel::engine::imports {
namespace {

using crate_db::testing::expect_database_intact;
using crate_db::testing::RawDb;
using crate_db::testing::TempDirTest;

// Each row goes through the two steps an import uses to choose a reader: the hint is normalised,
// then resolved together with the path. A recognised explicit hint wins over the file name, so
// "Serato_Crate" with a.xml gives serato_crate, and ableton_als needs no path. An empty hint and
// "auto" in either case leave the choice to the path.
TEST(LibraryFileFormat, HintsAndDetectionByFileName) {
  struct Case {
    std::string hint, path;
    // No value means that the hint is refused. There is no fallback to the path: "engine" with
    // a.xml gives nothing, although "auto" finds a format for other .xml names.
    std::optional<std::string> format;
  };
  // A hinted "m3u" keeps its name, while a detected .m3u file is reported as m3u8. Several
  // programs write .xml, so the rest of the path decides there, and a VirtualDJ name beats an
  // itunes folder. Whatever is not recognised falls to rekordbox: no extension, a bare ".crate", a
  // last extension of .bak, or an extension that is not valid UTF-8.
  const Case cases[] = {
      {" M3U ", "/x/list.txt", "m3u"},
      {"Serato_Crate", "/x/a.xml", "serato_crate"},
      {"ableton_als", "", "ableton_als"},
      {"", "/x/list.M3U", "m3u8"},
      {"auto", "/x/list.m3u8", "m3u8"},
      {"AUTO", "/Music/iTunes/Collection.XML", "apple_music"},
      {"auto", "/Music/Apple/Library.xml", "apple_music"},
      {"auto", "/data/VirtualDJ/database.xml", "virtualdj"},
      {"auto", "/data/itunes/VirtualDJ.xml", "virtualdj"},
      {"auto", "/data/export.xml", "rekordbox"},
      {"auto", "/data/collection.NML", "traktor"},
      {"auto", "/data/Set.als", "ableton"},
      {"auto", "/data/Subcrates/House.crate", "serato"},
      {"auto", "/data/collection", "rekordbox"},
      {"auto", "/data/.crate", "rekordbox"},
      {"auto", "/data/list.m3u.bak", "rekordbox"},
      {"auto", "/data/list.\xFF", "rekordbox"},
      {"engine", "/x/a.xml", std::nullopt},
      {"rekordbox xml", "/x/a.xml", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_import_format(normalize_format_hint(c.hint), c.path), c.format)
        << c.hint << " " << c.path;
  }
}

// Tests act through the C handle but check results by SQL through a separate RawDb on the same
// file, so they see what was really stored.
class CrateImportExportTest : public TempDirTest {
 protected:
  void SetUp() override {
    // The base class must run first, because dir_ belongs to it and the next line builds the
    // database path from it.
    TempDirTest::SetUp();
    db_path_ = dir_ / "library.db";
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without an open
    // database.
    ASSERT_EQ(kavrel_engine_crate_open(db_path_.c_str(), &handle_), 0);
  }
  void TearDown() override {
    // The order matters: the handle is closed first, so that the check looks at a database the
    // engine has finished with, and the base teardown comes last, so that the file is still there
    // to be checked.
    kavrel_engine_crate_close(handle_);
    expect_database_intact(db_path_);
    TempDirTest::TearDown();
  }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // Names may carry a folder, such as "iTunes/Library.xml", which detection needs to see in the
    // path.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes exactly as given, zeros included. The temporary stream closes at
    // the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // An empty format asks for detection, just as "auto" does.
  std::string import(const std::string& path, const std::string& format) {
    return take(kavrel_engine_crate_import_file_json(handle_, path.c_str(), format.c_str()));
  }

  // Gives one string per row with the columns joined by "|", which is the form the expected values
  // are written in.
  std::vector<std::string> rows(const std::string& sql) { return RawDb(db_path_).rows(sql); }

  std::filesystem::path db_path_;
  KavrelCrateDbHandle* handle_ = nullptr;
};

// Builds the whole answer as text, and tests compare it character by character. The keys therefore
// have to stay in this alphabetical order without spaces. `warnings` is inserted as it stands and
// must already be a JSON array.
std::string success(const std::string& format, int imported, bool offline, int playlists,
                    int skipped, const std::string& warnings = "[]") {
  return R"({"format":")" + format + R"(","importedValidCount":)" + std::to_string(imported) +
         R"(,"missingDriveMarkedOffline":)" + (offline ? "true" : "false") +
         R"(,"ok":true,"playlistCount":)" + std::to_string(playlists) +
         R"(,"skippedInvalidCount":)" + std::to_string(skipped) + R"(,"warnings":)" + warnings +
         "}";
}

// The crate comes from the engine's own exporter, with nothing but the uri set on each track, so
// the import of this fixture also depends on the export.
std::string crate_bytes(const std::vector<std::string>& paths) {
  std::vector<ImportedTrack> tracks(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) tracks[i].record.summary.uri = paths[i];
  const auto bytes = serato::export_serato_crate(tracks);
  return {bytes.begin(), bytes.end()};
}

// One small file per format, each imported by its hints and by detection from its name.
TEST_F(CrateImportExportTest, ImportsEveryFormatByHintAndByDetection) {
  struct Fixture {
    std::string name, content;
    std::vector<std::string> hints;  // the last one is the detected name
    std::string answer_tail;         // the answer after the format name
  };
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  const std::vector<Fixture> fixtures = {
      {"list.m3u",
       "#EXTM3U\n#EXTINF:-1,A - "
       "One\n/tmp/kv/1.mp3\n/tmp/kv/2.mp3\n#EXTINF:3,Three\n/tmp/kv/3.mp3\n",
       {"m3u", "m3u8", "m3u8"},
       ""},
      {"House.crate",
       crate_bytes({"/tmp/kv/a.mp3", "/kavrel-no-such-drive/b.mp3"}),
       {"serato", "serato_crate", "serato"},
       ""},
      {"collection.nml",
       xml +
           R"(<NML VERSION="19"><COLLECTION><ENTRY TITLE="T" ARTIST="A"><LOCATION DIR="/:tmp/:kv/:" FILE="t.mp3"/>
         </ENTRY><ENTRY TITLE="No location"/></COLLECTION></NML>)",
       {"traktor", "traktor_nml", "traktor"},
       ""},
      {"export.xml",
       xml +
           R"(<DJ_PLAYLISTS Version="1.0.0"><COLLECTION Entries="1"><TRACK TrackID="1" Name="R" Location="file://localhost/tmp/kv/r.mp3"/>
         </COLLECTION><PLAYLISTS><NODE Type="0" Name="ROOT"><NODE Type="1" Name="Set"><TRACK Key="1"/></NODE></NODE></PLAYLISTS></DJ_PLAYLISTS>)",
       {"rekordbox", "rekordbox_xml", "rekordbox"},
       ""},
      {"VirtualDJ/database.xml",
       R"(<VirtualDJ_Database Version="8"><Song FilePath="/tmp/kv/v.mp3"/><Song FilePath=" "/></VirtualDJ_Database>)",
       {"virtualdj", "virtualdj_xml", "virtualdj"},
       ""},
      {"iTunes/Library.xml",
       xml +
           R"(<plist version="1.0"><dict><key>Tracks</key><dict><key>7</key><dict><key>Track ID</key><integer>7</integer>
         <key>Name</key><string>I</string><key>Location</key><string>file:///tmp/kv/i.m4a</string></dict></dict>
         <key>Playlists</key><array><dict><key>Name</key><string>P</string><key>Playlist Items</key><array>
         <dict><key>Track ID</key><integer>7</integer></dict></array></dict></array></dict></plist>)",
       {"apple_music", "apple_music_xml", "apple_music"},
       ""},
  };
  // Entries match the fixtures by index, and "%" holds the place of the format name. A track on a
  // drive that is not mounted still counts as imported but sets the offline flag, hence 2 and true
  // for the crate. Entries without a usable location are skipped with a warning.
  const std::string expected[] = {
      success("%", 3, false, 0, 0),
      success("%", 2, true, 0, 0),
      success("%", 1, false, 0, 1, R"(["Traktor <ENTRY> missing <LOCATION>"])"),
      success("%", 1, false, 1, 0),
      success("%", 1, false, 0, 1, R"(["VirtualDJ <Song> missing FilePath"])"),
      success("%", 1, false, 1, 0),
  };
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string path = write(fixtures[i].name, fixtures[i].content);
    for (std::size_t h = 0; h < fixtures[i].hints.size(); ++h) {
      // The last hint is not passed on: "auto" goes in, and the answer must name that format. For
      // list.m3u the third round sends "auto" and expects "m3u8".
      const bool detect = h + 1 == fixtures[i].hints.size();
      std::string want = expected[i];
      want.replace(want.find('%'), 1, fixtures[i].hints[h]);
      EXPECT_EQ(import(path, detect ? "auto" : fixtures[i].hints[h]), want) << path;
    }
  }
  // 3 + 2 + 1 + 1 + 1 + 1 = 9 tracks, although each file was imported three times: a repeated
  // import must not add rows.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tracks"), (std::vector<std::string>{"9"}));
  // In LIKE, "_" matches exactly one character, so i.m4a and the track on the absent drive drop
  // out and 7 of the 9 rows remain. A missing title becomes the file stem, and the EXTINF length
  // of -1 is stored as 0.0.
  EXPECT_EQ(rows("SELECT uri, title, artist, duration_s, sample_rate, origin FROM tracks WHERE uri "
                 "LIKE '/tmp/kv/_.mp3' ORDER BY uri"),
            (std::vector<std::string>{"/tmp/kv/1.mp3|One|A|0.0|44100|user_import",
                                      "/tmp/kv/2.mp3|2|Unknown Artist|0.0|44100|user_import",
                                      "/tmp/kv/3.mp3|Three|Unknown Artist|3.0|44100|user_import",
                                      "/tmp/kv/a.mp3|a|Unknown Artist|0.0|44100|user_import",
                                      "/tmp/kv/r.mp3|R|Unknown Artist|0.0|44100|user_import",
                                      "/tmp/kv/t.mp3|T|A|0.0|44100|user_import",
                                      "/tmp/kv/v.mp3|v|Unknown Artist|0.0|44100|user_import"}));
  // The id is built with the prefix "m3u", although the last import of this file was reported as
  // m3u8.
  EXPECT_EQ(rows("SELECT id FROM tracks WHERE uri = '/tmp/kv/1.mp3'"),
            (std::vector<std::string>{deterministic_track_id("m3u", "/tmp/kv/1.mp3")}));
}

TEST_F(CrateImportExportTest, AbletonSetsBecomeTracksWithGridsAndOnePlaylist) {
  using ableton::AbletonTrackClip;
  std::vector<AbletonTrackClip> clips(3);
  clips[0] = {"", "Intro", "", "/tmp/kv/intro.wav", 4, 120, 0, 8, 44100};
  clips[1] = {"", "No file", "", "", 4, 120, 8, 16, 44100};
  clips[2] = {"", " ", "", "/tmp/kv/drop.wav", 2, 120, 16, 24, 4000};
  // The writer counts the 4000 Hz clip's samples at 8000 Hz, so it reads back twice as long.
  const std::string path = (dir_ / "sets" / "Friday Mix.als").string();
  // The tempo of 124 given here is the one that comes back for the tracks and grids, not the 120
  // of the clips.
  ASSERT_TRUE(ableton::export_ableton_als(path, "Friday", clips, 124));
  EXPECT_EQ(import(path, "ableton"),
            success("ableton", 2, false, 1, 1,
                    R"(["Ableton clip `No file` missing file path; skipped"])"));

  const std::string first = deterministic_track_id("als", "/tmp/kv/intro.wav:Intro:0");
  // The id joins path, raw clip name and clip index. The skipped clip keeps its number, so this
  // one has index 2 and not 1, and the blank name stays in the id although the title becomes
  // "drop".
  const std::string second = deterministic_track_id("als", "/tmp/kv/drop.wav: :2");
  // Descending uri order puts intro.wav before drop.wav.
  EXPECT_EQ(rows("SELECT id, title, artist, bpm, analyzed, duration_s, sample_rate, album FROM "
                 "tracks ORDER BY uri DESC"),
            (std::vector<std::string>{first + "|Intro|Ableton Live|124.0|1|4.0|44100|KavrelDJ",
                                      second + "|drop|Ableton Live|124.0|1|4.0|8000|KavrelDJ"}));
  // Which of the two ids sorts first is not known in advance, so min and max give the expected
  // order. The rows are otherwise equal.
  EXPECT_EQ(rows("SELECT track_id, bpm, first_beat_s, confidence, is_variable, beats_json FROM "
                 "beat_grids ORDER BY track_id"),
            (std::vector<std::string>{std::min(first, second) + "|124.0|0.0|0.9|0|[0.0]",
                                      std::max(first, second) + "|124.0|0.0|0.9|0|[0.0]"}));
  // The playlist takes its name from the file stem, "Friday Mix", not from the "Friday" given to
  // the exporter. Positions follow the clip order.
  EXPECT_EQ(
      rows("SELECT p.id, p.name, t.track_id FROM playlists p JOIN playlist_tracks t ON "
           "t.playlist_id = p.id "
           "ORDER BY t.position"),
      (std::vector<std::string>{deterministic_track_id("als_pl", path) + "|Friday Mix|" + first,
                                deterministic_track_id("als_pl", path) + "|Friday Mix|" + second}));

  // A set without any clip that has a file gives no playlist.
  const std::string empty = (dir_ / "Empty.als").string();
  ASSERT_TRUE(ableton::export_ableton_als(empty, "Empty", {clips[1]}, 120));
  // Having nothing to import is still a success, with the skipped clip counted and warned about.
  EXPECT_EQ(import(empty, ""), success("ableton", 0, false, 0, 1,
                                       R"(["Ableton clip `No file` missing file path; skipped"])"));
}

TEST_F(CrateImportExportTest, LaterPlaylistImportsKeepEarlierTracks) {
  const std::string one = write("one.m3u", "/tmp/kv/a.mp3\n/tmp/kv/b.mp3\n");
  // Entries without a title take the file stem, else "Track".
  const std::string two = write("two.m3u8",
                                "#EXTINF:-1,X - Other\n/tmp/kv/c.mp3\n#EXTINF:7\n/tmp/kv/d.mp3\n"
                                "#EXTINF:8, \n/tmp/kv/..\n");
  EXPECT_EQ(import(one, "auto"), success("m3u8", 2, false, 0, 0));
  EXPECT_EQ(import(two, "auto"), success("m3u8", 3, false, 0, 0));
  // The count tells how many entries of the file were imported, not how many rows are new, so it
  // is 2 again.
  EXPECT_EQ(import(one, "auto"), success("m3u8", 2, false, 0, 0));  // again: the same rows, updated
  // "X - Other" splits into artist and title. "#EXTINF:7" has no comma and its length is not
  // taken, so d.mp3 has 0.0, while "#EXTINF:8, " gives 8.0 with a blank title.
  EXPECT_EQ(rows("SELECT uri, title, artist, duration_s FROM tracks ORDER BY uri"),
            (std::vector<std::string>{
                "/tmp/kv/..|Track|Unknown Artist|8.0", "/tmp/kv/a.mp3|a|Unknown Artist|0.0",
                "/tmp/kv/b.mp3|b|Unknown Artist|0.0", "/tmp/kv/c.mp3|Other|X|0.0",
                "/tmp/kv/d.mp3|d|Unknown Artist|0.0"}));
}

TEST_F(CrateImportExportTest, AnswersErrorsAndNullForBadArguments) {
  struct Case {
    std::string path, hint, answer;
  };
  const std::string missing = (dir_ / "missing.m3u").string();
  // An unsupported hint is reported in its normalised form, so " Engine " reads `engine`. An empty
  // answer marks the case where just the start of the message is compared.
  const Case cases[] = {
      {write("a.xml", ""), "engine",
       R"({"error":"unsupported or unrecognized format: unsupported crate import format `engine`","ok":false})"},
      {write("b.xml", ""), " Engine ",
       R"({"error":"unsupported or unrecognized format: unsupported crate import format `engine`","ok":false})"},
      // Playlist files that cannot be read as text are told in the reader's own words.
      {missing, "m3u", R"({"error":"No such file or directory","ok":false})"},
      {write("latin1.m3u", "/tmp/\xE9.mp3\n"), "auto",
       R"({"error":"file is not valid UTF-8 text","ok":false})"},
      {write("empty.m3u", "# nothing\n"), "m3u",
       R"({"error":"corrupt or malformed audio/library payload: empty or invalid M3U8 playlist","ok":false})"},
      {(dir_ / "missing.xml").string(), "rekordbox",
       R"({"error":"io error: No such file or directory","ok":false})"},
      {write("plain.als", "<Ableton/>"), "auto",
       R"({"error":"corrupt or malformed audio/library payload: failed to decompress .als gzip stream: incorrect header check","ok":false})"},
      {write("bad.crate", std::string("otrk\0\0\0\0", 8)), "serato",
       R"({"error":"corrupt or malformed audio/library payload: Serato crate missing `vrsn` header","ok":false})"},
      {write("bad.nml", "<NML"), "auto", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = import(c.path, c.hint);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with(R"({"error":"xml parse error: )")) << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.path;
    }
  }
  // None of the failed imports may leave a track behind.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tracks"), (std::vector<std::string>{"0"}));

  // This file is valid, so the null answers below come from the arguments. Null pointers and text
  // that is not UTF-8 give null instead of a JSON error.
  const std::string path = write("ok.m3u", "/a.mp3\n");
  EXPECT_EQ(kavrel_engine_crate_import_file_json(nullptr, path.c_str(), "auto"), nullptr);
  EXPECT_EQ(kavrel_engine_crate_import_file_json(handle_, nullptr, "auto"), nullptr);
  EXPECT_EQ(kavrel_engine_crate_import_file_json(handle_, path.c_str(), nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_crate_import_file_json(handle_, "/tmp/\xFF.m3u", "auto"), nullptr);
  EXPECT_EQ(kavrel_engine_crate_import_file_json(handle_, path.c_str(), "m3u\xFF"), nullptr);
}

// Reading and parsing never wait for the handle: a file that fails to parse is answered while
// another call holds the database.
TEST_F(CrateImportExportTest, ParsesWithoutTheHandlesLock) {
  const std::string bad = write("broken.nml", "<NML><COLLECTION>");
  // This thread holds the handle's lock, so the import has to run on another one.
  std::unique_lock held(handle_->lock);
  // The async policy forces a thread of its own. A deferred task would not start during wait_for,
  // and the test would fail for the wrong reason.
  auto answer = std::async(std::launch::async, [&] { return import(bad, "auto"); });
  // The time limit turns an import stuck on the lock into a failed check instead of a hanging
  // test.
  const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Released before get(), which would otherwise block for ever if the import were waiting for
  // this lock.
  held.unlock();
  EXPECT_TRUE(answered) << "the import waited for the handle's lock";
  EXPECT_TRUE(answer.get().starts_with(R"({"error":"xml parse error: )"));
}

}  // namespace
}  // namespace kavrel::engine::imports
