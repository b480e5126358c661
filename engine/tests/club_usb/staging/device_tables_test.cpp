// Numbering of the device databases: name tables with their fallbacks, track rows, cue rows and
// playlist entries.
#include <gtest/gtest.h>

#include "club_usb/staging/device_tables.h"
#include "staging_fixture.h"

namespace kavrel::engine::club_usb::test {
namespace device_tables_test {

using device_formats::PdbNamedRow;

// The index is split by 4096: the quotient names the P folder, the remainder the inner folder as
// four upper-case hex digits. 4096 * 3 + 0xABC gives P003 and 0ABC.
TEST(DeviceTables, AnalysisFoldersCountFromP000AndWrapEvery4096) {
  EXPECT_EQ(anlz_folder_rel(0), "PIONEER/USBANLZ/P000/0000");
  EXPECT_EQ(anlz_folder_rel(4095), "PIONEER/USBANLZ/P000/0FFF");
  EXPECT_EQ(anlz_folder_rel(4096), "PIONEER/USBANLZ/P001/0000");
  EXPECT_EQ(anlz_folder_rel(4096 * 3 + 0xABC), "PIONEER/USBANLZ/P003/0ABC");
}

TEST(DeviceTables, NameTablesNumberFirstAppearanceWithTheirFallbacks) {
  // Two spaces and an empty string both count as no artist, so these two tracks share the row
  // Unknown Artist.
  auto blank1 = library_track("a", "  ", std::string("Live"));
  auto blank2 = library_track("b", "", std::string(" "));
  auto named = library_track("c", "Ana", std::string("Live"));
  named.record.summary.genre = "House";
  named.record.summary.musical_key = "Am";
  // Differs from `Ana` in case alone and gets a row of its own: names are compared exactly.
  auto keyed = library_track("d", "ana", std::nullopt);
  // Both kinds of key are set, and the Camelot key wins: the table below has 05B and no C.
  keyed.record.summary.camelot_key = contracts::CamelotKey::parse("05B").value();
  keyed.record.summary.musical_key = "C";
  keyed.record.summary.genre = "  ";
  const std::vector<device_formats::StagedTrack> staged{staged_of(blank1), staged_of(blank2), staged_of(named),
                                                        staged_of(keyed)};
  const auto t = build_pioneer_tables(staged, {}, {}, "2026-12-18");

  EXPECT_EQ(t.artists, (std::vector<PdbNamedRow>{{1, "Unknown Artist"}, {2, "Ana"}, {3, "ana"}}));
  EXPECT_EQ(t.genres, (std::vector<PdbNamedRow>{{1, "Electronic"}, {2, "House"}}));
  EXPECT_EQ(t.keys, (std::vector<PdbNamedRow>{{1, "08A"}, {2, "Am"}, {3, "05B"}}));
  // An album row stands for a name together with its artist, so `Live` appears twice under
  // different ids.
  ASSERT_EQ(t.albums.size(), 4u);  // Live by Unknown Artist, Singles, Live by Ana, Singles by ana
  EXPECT_EQ(t.albums[0].name, "Live");
  EXPECT_EQ(t.albums[0].artist_id, 1u);
  // The second track's album is a single space, which falls back to Singles just as an absent
  // album does.
  EXPECT_EQ(t.albums[1].name, "Singles");
  EXPECT_EQ(t.albums[2].name, "Live");
  EXPECT_EQ(t.albums[2].artist_id, 2u);
  EXPECT_EQ(t.albums[2].id, 3u);
  EXPECT_EQ(t.albums[3].artist_id, 3u);

  ASSERT_EQ(t.tracks.size(), 4u);
  EXPECT_EQ(t.tracks[0].artist_id, 1u);
  EXPECT_EQ(t.tracks[1].artist_id, 1u);
  EXPECT_EQ(t.tracks[1].album_id, 2u);
  EXPECT_EQ(t.tracks[2].album_id, 3u);
  EXPECT_EQ(t.tracks[2].genre_id, 2u);
  EXPECT_EQ(t.tracks[2].key_id, 2u);
  EXPECT_EQ(t.tracks[3].key_id, 3u);
  // A genre of blanks falls back to Electronic and reuses row 1 instead of adding another.
  EXPECT_EQ(t.tracks[3].genre_id, 1u);
  EXPECT_EQ(t.colors.size(), 8u);
  EXPECT_EQ(t.colors[7], (PdbNamedRow{8, "Purple"}));
}

// The first track goes over the upper limits, the second tests rounding and an unreadable colour,
// the third a negative length and a file name that is not UTF-8.
TEST(DeviceTables, TrackRowsCarryTheExportDateRoundedValuesAndCaps) {
  auto t = library_track("x");
  t.record.summary.duration_s = 7200.4;
  // The play count is held at 65535, the largest 16-bit value, instead of wrapping to 4464.
  t.record.summary.plays = 70000;
  t.record.summary.rating = 9;
  t.record.summary.color_hex = "#ff0000";
  auto s = staged_of(t, "/Contents/Artist/Album/Title.wav");
  // More than 32 bits can hold: the row gets 4294967295, not the remainder.
  s.file_size = 5'000'000'000ull;
  auto half = library_track("y");
  half.record.summary.duration_s = 2.5;
  half.record.summary.color_hex = "not a colour";
  half.record.summary.bpm = 128.5;
  auto neg = library_track("z");
  neg.record.summary.duration_s = -3;
  // The byte 0xFF cannot occur in UTF-8, so the row takes the name track.wav instead.
  auto odd_name = staged_of(neg, std::string("/Contents/A/B/\xff.wav"));
  const auto tables = build_pioneer_tables({s, staged_of(half), odd_name}, {}, {}, "2026-12-18");
  const auto& r = tables.tracks;
  EXPECT_EQ(r[0].date_added, "2026-12-18");
  EXPECT_EQ(r[0].release_date, "");
  EXPECT_EQ(r[0].year, 0);
  EXPECT_EQ(r[0].duration_s, 7200);
  EXPECT_EQ(r[0].play_count, 65535);
  EXPECT_EQ(r[0].rating, 5);
  EXPECT_EQ(r[0].file_size, 4294967295u);
  EXPECT_EQ(r[0].color_id, 2);  // red
  EXPECT_EQ(r[0].file_name, "Title.wav");
  EXPECT_EQ(r[0].disc_number, 1);
  EXPECT_EQ(r[0].bpm, 120.0);
  // The analysis folder counts from 0 while row ids count from 1, so the second track has folder
  // 0001 and id 2.
  EXPECT_EQ(r[1].analyze_path, "/PIONEER/USBANLZ/P000/0001/ANLZ0000.DAT");
  EXPECT_EQ(r[1].id, 2u);
  EXPECT_EQ(r[1].track_number, 2u);
  EXPECT_EQ(r[1].duration_s, 3);     // halves away from zero
  EXPECT_EQ(r[1].color_id, 6);       // the default #00E5FF is aqua
  EXPECT_EQ(r[1].bpm, 128.5);
  // A negative duration becomes 0 and does not wrap round to a large number.
  EXPECT_EQ(r[2].duration_s, 0);
  EXPECT_EQ(r[2].color_id, 0);       // no colour text
  EXPECT_EQ(r[2].file_name, "track.wav");
}

TEST(DeviceTables, CueRowsSkipHighSlotsAndReadColourTexts) {
  auto t = library_track("x");
  struct HotCueCase {
    std::uint8_t slot;
    std::optional<std::string> colour;
    device_formats::Rgb expected;
  };
  const device_formats::Rgb red{255, 0, 0};
  // Leading # signs may be absent or repeated, but six hex digits are needed: `#f00` and `red` are
  // not read and get a fallback colour, as does a cue without colour text.
  const std::vector<HotCueCase> cases = {
      {0, "#ff0000", red},     {1, "ff0000", red},           {2, "##FF0000", red},
      {3, "#f00", {168, 85, 247}}, {4, "red", {245, 158, 11}}, {7, std::nullopt, {236, 72, 153}},
  };
  for (const auto& c : cases) t.hot_cues.push_back({c.slot, 1.0 + c.slot, std::nullopt, c.colour});
  // Slot 7 is the highest that is written; slot 8 leaves no row, which the size check below relies
  // on.
  t.hot_cues.push_back({8, 9.0, std::string("gone"), std::nullopt});
  t.memory_cues.push_back({"m0", 0.0004, std::string("M"), std::nullopt});
  t.memory_cues.push_back({"m1", 2.0, std::nullopt, std::nullopt});
  // Ends before it starts. The row keeps the start and lifts the end to it, 10000 ms for both.
  t.saved_loops.push_back({"l0", 10.0, 8.0, 4.0f, std::nullopt, std::nullopt});
  // The start of 1000.5 ms rounds up to 1001, and the blanks around the colour text are ignored.
  t.saved_loops.push_back({"l1", 1.0005, 2.0, 4.0f, std::string("L"), std::string(" #0000ff ")});
  const auto cues = build_pioneer_tables({staged_of(t)}, {}, {}, "d").cues;

  // Six hot cues, two memory cues and two loops, written in that order, so the fixed indexes 6 to
  // 9 below depend on the number of cases.
  ASSERT_EQ(cues.size(), cases.size() + 4);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cues[i].color, cases[i].expected);
    // Hot cues are stored as slot plus one, because 0 marks a row that is no hot cue, as for `m0`
    // below.
    EXPECT_EQ(cues[i].hot_cue, cases[i].slot + 1);
    // -1 stands for a cue without an end; loops carry a real end and kind 4.
    EXPECT_EQ(cues[i].end_ms, -1);
    EXPECT_EQ(cues[i].kind, 0u);
    EXPECT_EQ(cues[i].content_id, 1u);
  }
  EXPECT_EQ(cues[5].hot_cue, 8);
  const auto& m0 = cues[6];
  EXPECT_EQ(m0.label, "M");
  EXPECT_EQ(m0.start_ms, 0);
  EXPECT_EQ(m0.hot_cue, 0);
  EXPECT_EQ(m0.color, (device_formats::Rgb{0, 229, 255}));
  EXPECT_EQ(cues[7].color, (device_formats::Rgb{255, 46, 99}));  // second memory cue: palette index 1
  const auto& backwards = cues[8];
  EXPECT_EQ(backwards.kind, 4u);
  EXPECT_EQ(backwards.start_ms, 10000);
  EXPECT_EQ(backwards.end_ms, 10000);
  const auto& loop = cues[9];
  EXPECT_EQ(loop.start_ms, 1001);  // halves away from zero
  EXPECT_EQ(loop.end_ms, 2000);
  EXPECT_EQ(loop.color, (device_formats::Rgb{0, 0, 255}));
  EXPECT_EQ(loop.color_id, 7);
}

TEST(DeviceTables, PlaylistEntriesKeepPositionGapsAndFollowTheLaterDuplicate) {
  // Two staged tracks share the id `A`: both get a row, 1 and 3, and a playlist naming `A` is
  // pointed at row 3.
  const std::vector<device_formats::StagedTrack> staged{staged_of(library_track("A")), staged_of(library_track("B")),
                                                        staged_of(library_track("A"))};
  const std::vector<imports::ImportedPlaylist> playlists{{"p1", "First", {"A", "X", "B"}}, {"p2", "Second", {"X"}}};
  const auto t = build_pioneer_tables(staged, {}, playlists, "d");
  // The second playlist names nothing but an unknown track and is still listed in the tree,
  // without entries.
  ASSERT_EQ(t.playlist_tree.size(), 2u);
  EXPECT_EQ(t.playlist_tree[1].name, "Second");
  EXPECT_EQ(t.playlist_tree[1].id, 2u);
  EXPECT_EQ(t.playlist_tree[1].sort_order, 1u);
  EXPECT_EQ(t.playlist_tree[1].parent_id, 0u);
  ASSERT_EQ(t.playlist_entries.size(), 2u);
  EXPECT_EQ(t.playlist_entries[0].entry_index, 1u);
  EXPECT_EQ(t.playlist_entries[0].track_id, 3u);  // the later staged "A"
  // `X` was not staged, so position 2 is left out and `B` keeps its position 3.
  EXPECT_EQ(t.playlist_entries[1].entry_index, 3u);
  EXPECT_EQ(t.playlist_entries[1].track_id, 2u);
  EXPECT_EQ(t.tracks.size(), 3u);
}

TEST(DeviceTables, ArtworkInputsSortedByNumber) {
  // Given in reverse order, so a builder that kept the input order would fail here.
  std::vector<device_formats::GeneratedArtwork> art(2);
  art[0].number = 2;
  art[0].db_path = "/PIONEER/Artwork/00002.jpg";
  art[1].number = 1;
  art[1].db_path = "/PIONEER/Artwork/00001.jpg";
  const auto t = build_pioneer_tables({}, art, {}, "d");
  ASSERT_EQ(t.artwork.size(), 2u);
  EXPECT_EQ(t.artwork[0].id, 1u);
  EXPECT_EQ(t.artwork[0].path, "/PIONEER/Artwork/00001.jpg");
}

}  // namespace device_tables_test
}  // namespace kavrel::engine::club_usb::test
