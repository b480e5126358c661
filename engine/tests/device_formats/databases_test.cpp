/*
 * Builds the databases through the production writers in a temporary folder, then reads them back
 * in separate sqlite3 and Python processes, so the checks see what reached the disk and not the
 * writer's own view. Tests hand the returned path first to the check for leftover SQLite side
 * files and then to the query helper, which compares plain text. The writers refuse a database
 * that already exists, so a test needs its own root folder, and a second write into the same root
 * is how the refusal is provoked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "device_formats/databases.h"
#include "fixture.h"
#include "../support/run_process.h"
#include "../support/temp_dir.h"

namespace kavrel::engine::device_formats {
namespace databases_test {

namespace fs = std::filesystem;
using test_support::run;
using test_support::TempDir;

// Returns the tool's printed rows: columns joined by `|`, rows by a newline, with the final
// newline stripped so that a single value compares directly. A failing query is recorded as a
// non-fatal failure and its error text is returned, so the caller's comparison normally fails as
// well. The read-only flag keeps a check from altering the database under test.
std::string sql(const fs::path& db, const std::string& statement) {
  auto r = run({"sqlite3", "-readonly", "-batch", "-noheader", db.string(), statement});
  EXPECT_EQ(r.status, 0) << r.output;
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

// SQLite keeps a journal beside the database during a transaction, and the other two files while a
// write-ahead-log connection is open. One left behind means the database file may not be complete
// by itself. Callers run this before their first query, so what it finds comes from the writer and
// not from the sqlite3 tool.
void expect_closed_cleanly(const fs::path& db) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(db.string() + suffix)) << db << suffix;
  }
}

TEST(CreateNewSqliteDatabase, RefusesAnythingStandingAtThePathAndLeavesItAlone) {
  TempDir root("kavrel-devdb");
  fs::create_directories(root.path / "PIONEER");
  test_fixture::write_file(root.path / "PIONEER" / "file.db", "keep me");
  fs::create_directories(root.path / "PIONEER" / "folder.db");
  // The link's target does not exist. `fs::exists` follows links and would call this path free,
  // while opening it for creation would make a file at the target; the check on `nowhere` further
  // down rules that out.
  fs::create_symlink(root.path / "nowhere", root.path / "PIONEER" / "link.db");
  for (const char* name : {"file.db", "folder.db", "link.db"}) {
    const fs::path path = root.path / "PIONEER" / name;
    auto db = create_new_sqlite_database(root.path, path);
    ASSERT_FALSE(db) << name;
    EXPECT_EQ(db.error().message, std::string("refusing to write over the existing database `PIONEER/") + name +
                                      "`: club USB databases are built in a staging directory and put in place by the "
                                      "journaled commit");
    // The portable error code is compared apart from the wording, so callers can branch on it
    // without reading the message.
    EXPECT_TRUE(db.error().os_error == std::errc::file_exists);
  }
  EXPECT_EQ(test_fixture::read_file(root.path / "PIONEER" / "file.db"), "keep me");
  EXPECT_TRUE(fs::is_directory(root.path / "PIONEER" / "folder.db"));
  EXPECT_FALSE(fs::exists(root.path / "nowhere"));

  // Neither `a` nor `a/b` exists yet, so creation has to make the parent folders. The file stays
  // at zero bytes because SQLite writes its first page with the first change to the database.
  auto fresh = create_new_sqlite_database(root.path, root.path / "a" / "b" / "new.db");
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(fs::file_size(root.path / "a" / "b" / "new.db"), 0u);
}

TEST(DeviceLibraryPlus, WritesEveryTableInOneCleanDatabase) {
  TempDir root("kavrel-devdb");
  const auto lib = test_fixture::make_library(120);
  std::vector<DeviceLibCueInput> cues = {
      {"Drop", 1000, -1, 1, 0, 2, {255, 0, 0}, 1},
      {"", 5000, 9000, 1, 4, 5, {0, 255, 0}, 0},
      {"Ïntro", 0, -1, 2, 0, 1, {0, 229, 255}, 0},
  };
  auto path = write_device_library_plus(root.path, lib.tracks, lib.genres, lib.artists, lib.albums, lib.keys,
                                        lib.colors, lib.artwork, lib.tree, lib.entries, cues);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(path.value(), root.path / "PIONEER" / "rekordbox" / "exportLibrary.db");
  expect_closed_cleanly(path.value());
  EXPECT_EQ(sql(path.value(), "PRAGMA integrity_check"), "ok");
  // The names are sorted in the inner query because group_concat joins rows in the order in which
  // they reach it. The exact list also catches an extra table, not just an absent one.
  EXPECT_EQ(sql(path.value(), "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                              "ORDER BY name)"),
            "djmdAlbum,djmdArtist,djmdArtwork,djmdColor,djmdContent,djmdCue,djmdGenre,djmdKey,djmdPlaylist,"
            "djmdProperty,djmdSongPlaylist");
  EXPECT_EQ(sql(path.value(), "SELECT COUNT(*) FROM djmdContent"), "120");
  EXPECT_EQ(sql(path.value(), "SELECT COUNT(*) FROM djmdPlaylist"), std::to_string(lib.tree.size()));
  EXPECT_EQ(sql(path.value(), "SELECT COUNT(*) FROM djmdSongPlaylist"), std::to_string(lib.entries.size()));
  EXPECT_EQ(sql(path.value(), "SELECT COUNT(*) FROM djmdCue"), "3");
  // ID 6 is index 5, where the fixture puts its long title with accents and a final emoji, so this
  // row shows that such text is stored whole. The cue query below covers the colour conversion:
  // {0, 229, 255} becomes #00E5FF.
  EXPECT_EQ(sql(path.value(), "SELECT Title FROM djmdContent WHERE ID = 6"), lib.tracks[5].title);
  EXPECT_EQ(sql(path.value(), "SELECT InMsec, OutMsec, Kind, ColorCode, Comment FROM djmdCue WHERE ContentID = 2"),
            "0|-1|0|#00E5FF|Ïntro");

  // A second write finds the database and refuses it.
  auto again = write_device_library_plus(root.path, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
  // The lists are all empty here, yet the call still fails, so the refusal does not depend on
  // there being rows to write.
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("refusing to write over the existing database"), std::string::npos);
}

// Gives a track with a hot cue, a loop and a beat grid, so the performance columns have something
// to hold. The id may repeat between tracks, but the title becomes the file name in
// `contents_path` and has to be usable as one.
DenonTrackInput denon_track(std::uint32_t number, const std::string& id, const std::string& title) {
  DenonTrackInput t;
  auto& s = t.staged.track.record.summary;
  s.id = id;
  s.title = title;
  s.artist = "Artist";
  s.duration_s = 200.0;
  s.bpm = 124.0;
  t.staged.track.hot_cues = {{0, 1.5, std::string("A"), std::string("#ff0000")}};
  t.staged.track.saved_loops = {{"loop", 10.0, 12.0, 4.0f, std::nullopt, std::nullopt}};
  // The beats are 0.48 s apart, close to the 60 / 124 = 0.484 s that the tempo implies.
  t.staged.track.beat_grid = crate_db::BeatGridRecord{id, 124.0, 0.1, 1.0, false, {0.1, 0.58, 1.06}, 0};
  t.contents_path = "/Contents/Artist/Album/" + title + ".mp3";
  t.waveforms = compute_anlz_waveforms(nullptr);
  t.file_size = 1234;
  t.track_number = number;
  t.sample_rate = 44100;
  t.bitrate = 320;
  t.artwork_id = 1;
  return t;
}

TEST(DenonEngineLibrary, WritesBothDatabasesWithInflatablePerformanceData) {
  TempDir root("kavrel-denon");
  const std::vector<DenonTrackInput> tracks = {denon_track(1, "a", "One"), denon_track(2, "b", "Twö"),
                                               denon_track(3, "a", "One again")};
  // `a` belongs to tracks 1 and 3, and `x` to none. The entries form a linked list: entity 1 holds
  // track 3 and points at entity 2, which holds track 2 and ends the list with 0. The empty
  // playlist gets a Playlist row but no entity.
  const std::vector<imports::ImportedPlaylist> playlists = {{"p1", "Warm-up", {"a", "x", "b"}}, {"p2", "Empty", {}}};
  auto paths = write_denon_engine_library(root.path, tracks, playlists, {{1, "\xFF\xD8thumb\xFF\xD9"}});
  ASSERT_TRUE(paths) << paths.error().display();
  const auto [m, p] = paths.value();
  EXPECT_EQ(m, root.path / "Engine Library" / "Database2" / "m.db");
  EXPECT_EQ(p, root.path / "Engine Library" / "Database2" / "p.db");
  for (const auto& db : {m, p}) {
    expect_closed_cleanly(db);
    EXPECT_EQ(sql(db, "PRAGMA integrity_check"), "ok");
  }
  // Looking in sqlite_master tells an existing empty table from an absent one, which a row count
  // on the table itself could not do without an error.
  for (const char* table : {"Information", "AlbumArt", "Track", "Playlist", "PlaylistEntity", "PreparelistEntity", "Pack"}) {
    EXPECT_EQ(sql(m, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") + table + "'"), "1");
  }
  // The stored path goes up one level, which leads to the root from `Engine Library`, not from the
  // `Database2` folder that holds m.db.
  EXPECT_EQ(sql(m, "SELECT id || ':' || path FROM Track ORDER BY id"),
            "1:../Contents/Artist/Album/One.mp3\n2:../Contents/Artist/Album/Twö.mp3\n"
            "3:../Contents/Artist/Album/One again.mp3");
  EXPECT_EQ(sql(m, "SELECT COUNT(*) FROM Playlist"), "2");
  // The missing reference gives no entry; the repeated track id points at its later track.
  EXPECT_EQ(sql(m, "SELECT listId || ':' || trackId || ':' || nextEntityId FROM PlaylistEntity ORDER BY id"),
            "1:3:2\n1:2:0");
  EXPECT_EQ(sql(p, "SELECT COUNT(*) FROM PerformanceData"), "3");

  // Every blob inflates as one zlib stream to data that starts with its column's tag.
  const std::string script =
      "import sqlite3, sys, zlib\n"
      "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
      "cols = ['trackData', 'overviewWaveFormData', 'beatData', 'quickCues', 'loops']\n"
      "for row in db.execute('SELECT trackId, ' + ', '.join(cols) + ' FROM PerformanceData ORDER BY trackId'):\n"
      "    print(row[0], ' '.join(zlib.decompress(b)[:4].decode() + str(len(zlib.decompress(b)) >= 8) for b in row[1:]))\n";
  // The script prints the tag and whether the inflated data has at least 8 bytes. A damaged stream
  // raises an exception in Python, which shows up as a non-zero status.
  auto r = run({"/usr/bin/python3", "-c", script, p.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string line = "TRKDTrue OWFDTrue BEATTrue QCUETrue LOOPTrue\n";
  EXPECT_EQ(r.output, "1 " + line + "2 " + line + "3 " + line);

  auto again = write_denon_engine_library(root.path, tracks, playlists, {});
  ASSERT_FALSE(again);
  // Both databases exist by now and the error names m.db, so a failed second write is reported for
  // that one.
  EXPECT_NE(again.error().message.find("`Engine Library/Database2/m.db`"), std::string::npos);
}

// A tempo no player has (an imported 1e300, or a negative one) is clamped before it becomes an
// integer, as in export.pdb, instead of wrapping to the smallest 64-bit number.
TEST(DeviceDatabases, OutOfRangeTemposAreClampedInBothDatabases) {
  TempDir root("kavrel-devdb-bpm");
  auto lib = test_fixture::make_library(4);
  // Tempos are stored in hundredths: 1e300 stops at 4294967295, the largest unsigned 32-bit value,
  // -5 becomes 0, 128.5 becomes 12850 and NaN becomes 0.
  const double tempos[] = {1e300, -5.0, 128.5, std::nan("")};
  for (std::size_t i = 0; i < 4; ++i) lib.tracks[i].bpm = tempos[i];
  auto plus = write_device_library_plus(root.path, lib.tracks, lib.genres, lib.artists, lib.albums, lib.keys,
                                        lib.colors, lib.artwork, lib.tree, lib.entries, {});
  ASSERT_TRUE(plus) << plus.error().display();
  EXPECT_EQ(sql(plus.value(), "SELECT group_concat(BPM, ',') FROM (SELECT BPM FROM djmdContent ORDER BY ID)"),
            "4294967295,0,12850,0");

  std::vector<DenonTrackInput> tracks;
  for (std::uint32_t i = 0; i < 3; ++i) {
    tracks.push_back(denon_track(i + 1, "t" + std::to_string(i), "T" + std::to_string(i)));
    // Replaces just the summary tempo; the beat grid keeps the 124 set by the helper. This column
    // holds whole BPM, so the upper limit reads 4294967295 / 100, rounded to 42949673, and 128.5
    // rounds up to 129.
    tracks.back().staged.track.record.summary.bpm = tempos[i];
  }
  auto denon = write_denon_engine_library(root.path, tracks, {}, {});
  ASSERT_TRUE(denon) << denon.error().display();
  EXPECT_EQ(sql(denon.value().first, "SELECT group_concat(bpm, ',') FROM (SELECT bpm FROM Track ORDER BY id)"),
            "42949673,0,129");
}

}  // namespace databases_test
}  // namespace kavrel::engine::device_formats
