/*
 * Checks the page file from three sides: generated libraries go through the writer and back
 * through the reader, single strings are compared with fixed encoded sizes and first bytes, and a
 * good file is damaged one place at a time to see the reader refuse it. The fixed numbers matter
 * because a round trip cannot show a mistake that writer and reader share. The damage cases rely
 * on byte offsets in the header, the table directory and the pages, so a change of layout has to
 * be carried over to them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "device_formats/byte_io.h"
#include "device_formats/pdb.h"
#include "fixture.h"

namespace kavrel::engine::device_formats {
namespace pdb_test {

using test_fixture::make_library;

TEST(PdbBytes, RoundTripsEveryTableThroughTheReader) {
  const auto lib = make_library(300);
  const std::string bytes = lib.pdb();
  // The reader finds a page by multiplying its number by the page size, so the file has to be a
  // whole number of pages.
  ASSERT_EQ(bytes.size() % kPdbPageSize, 0u);
  auto parsed = parse_pdb(bytes);
  ASSERT_TRUE(parsed) << parsed.error().display();
  const ParsedPdb& p = *parsed;
  for (std::uint32_t type : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 13u}) EXPECT_TRUE(p.has_table(type)) << type;

  ASSERT_EQ(p.tracks.size(), lib.tracks.size());
  for (std::size_t i = 0; i < lib.tracks.size(); ++i) {
    const auto& in = lib.tracks[i];
    const auto& out = p.tracks[i];
    EXPECT_EQ(out.id, in.id);
    EXPECT_EQ(out.title, in.title) << i;
    EXPECT_EQ(out.file_path, in.file_path);
    EXPECT_EQ(out.analyze_path, in.analyze_path);
    EXPECT_EQ(out.file_name, in.file_name);
    EXPECT_EQ(out.comment, in.comment);
    EXPECT_EQ(out.file_size, in.file_size);
    EXPECT_EQ(out.artist_id, in.artist_id);
    EXPECT_EQ(out.album_id, in.album_id);
    EXPECT_EQ(out.artwork_id, in.artwork_id);
    // The rounded value is signed, so it is cast to the stored unsigned type before the
    // comparison.
    EXPECT_EQ(out.tempo_centi_bpm, static_cast<std::uint32_t>(std::llround(in.bpm * 100)));
    EXPECT_EQ(out.color_id, in.color_id);
    EXPECT_EQ(out.rating, in.rating);
  }
  ASSERT_EQ(p.artists.size(), lib.artists.size());
  for (std::size_t i = 0; i < lib.artists.size(); ++i) {
    EXPECT_EQ(p.artists[i].id, lib.artists[i].first);
    EXPECT_EQ(p.artists[i].name, lib.artists[i].second);
  }
  ASSERT_EQ(p.albums.size(), lib.albums.size());
  for (std::size_t i = 0; i < lib.albums.size(); ++i) {
    EXPECT_EQ(p.albums[i].name, lib.albums[i].name);
    EXPECT_EQ(p.albums[i].artist_id, lib.albums[i].artist_id);
  }
  EXPECT_EQ(p.colors.size(), 8u);
  // Literal names here, unlike the comparisons with `lib` around them, also pin the fixture's own
  // order: colour id 2 is Red.
  EXPECT_EQ(p.colors[1].name, "Red");
  EXPECT_EQ(p.genres[2].name, "Música Popular");
  ASSERT_EQ(p.artworks.size(), lib.artwork.size());
  EXPECT_EQ(p.artworks[0].path, "/PIONEER/Artwork/00001.jpg");
  ASSERT_EQ(p.playlist_nodes.size(), lib.tree.size());
  EXPECT_EQ(p.playlist_nodes[2].name, "Sets — Ñight");
  ASSERT_EQ(p.playlist_entries.size(), lib.entries.size());
  for (std::size_t i = 0; i < lib.entries.size(); ++i) {
    EXPECT_EQ(p.playlist_entries[i].entry_index, lib.entries[i].entry_index);
    EXPECT_EQ(p.playlist_entries[i].track_id, lib.entries[i].track_id);
    EXPECT_EQ(p.playlist_entries[i].playlist_id, lib.entries[i].playlist_id);
  }
}

TEST(PdbBytes, EmptyExportStillHasEveryTable) {
  auto parsed = parse_pdb(build_pdb_bytes({}, {}, {}, {}, {}, {}, {}, {}, {}));
  ASSERT_TRUE(parsed) << parsed.error().display();
  // Twenty table types are listed although the writer takes nine lists and all of them are empty,
  // so a reader finds a table even where there are no rows.
  EXPECT_EQ(parsed->table_types.size(), 20u);
  EXPECT_TRUE(parsed->tracks.empty());
}

TEST(PdbString, ChoosesTheFormAndCutsOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::uint8_t kind;  // first byte
    std::size_t body;   // encoded body bytes
  };
  // Short ASCII text has a one-byte header of (length + 1) * 2 + 1: 3 for an empty string, 9 for
  // `abc` and 255 for 126 letters. At 127 that no longer fits in a byte, so the long form 0x40
  // starts. One non-ASCII character moves the whole text to 0x90 with two bytes per unit. The form
  // is chosen before the cut: 349 letters and an emoji keep 0x90 although only the letters remain.
  const Case cases[] = {
      {"", 0x03, 0},
      {"abc", 0x09, 3},
      {std::string(126, 'a'), 0xFF, 126},
      {std::string(127, 'a'), 0x40, 127},
      {std::string(5000, 'a'), 0x40, kPdbMaxStringBytes},
      {"é", 0x90, 2},
      {"🎧", 0x90, 4},
      // 349 two-byte units fill 698 bytes; the astral character after them needs 4 more and is dropped whole.
      {std::string(349, 'a') + "é" + "🎧", 0x90, 700},
      {std::string(349, 'a') + "🎧", 0x90, 698},
      {"\xff\xfe", 0x90, 4},  // invalid UTF-8 becomes replacement characters
  };
  for (const auto& c : cases) {
    const std::string s = encode_pdb_string(c.text);
    ASSERT_FALSE(s.empty());
    // Plain char may be signed, and 0x90 would then compare as a negative number.
    EXPECT_EQ(static_cast<std::uint8_t>(s[0]), c.kind) << c.text.substr(0, 20);
    // The long forms have one kind byte, a two-byte length and one more byte. That length counts
    // the header too, so `é` with its 2 body bytes stores 6.
    const std::size_t header = (c.kind == 0x40 || c.kind == 0x90) ? 4 : 1;
    EXPECT_EQ(s.size() - header, c.body) << c.text.substr(0, 20);
    if (header == 4) EXPECT_EQ(get_u16le(s, 1), c.body + 4);
  }
}

TEST(PdbBytes, OversizedTextsAreCutAndEveryRowStaysInItsPage) {
  // Six oversized texts share one row, and a row has to fit in a page, so cutting them one by one
  // has to keep the sum small enough too.
  PdbTrackInput t;
  t.id = 1;
  t.title = std::string(4000, 'A');
  t.comment = std::string(4000, 'C');
  t.file_name = std::string(2000, 'n') + "ü";
  t.file_path = "/Contents/" + std::string(3000, 'p');
  t.analyze_path = std::string(3000, 'z');
  t.date_added = std::string(500, '2');
  // Forty copies fill the table with rows of the largest size. The checks read the last one, which
  // comes out wrong if earlier rows overran their space.
  std::vector<PdbTrackInput> tracks(40, t);
  for (std::uint32_t i = 0; i < tracks.size(); ++i) tracks[i].id = i + 1;
  const std::vector<PdbNamedRow> artists{{1, std::string(9000, 'a')}};
  auto parsed = parse_pdb(build_pdb_bytes(tracks, {}, artists, {}, {}, {}, {}, {}, {}));
  ASSERT_TRUE(parsed) << parsed.error().display();
  ASSERT_EQ(parsed->tracks.size(), 40u);
  EXPECT_EQ(parsed->tracks[39].title, std::string(kPdbMaxStringBytes, 'A'));
  // The analysis path has a limit of its own, separate from the one for the title.
  EXPECT_EQ(parsed->tracks[39].analyze_path, std::string(kPdbShortFieldBytes, 'z'));
  EXPECT_EQ(parsed->artists[0].name.size(), kPdbMaxStringBytes);
}

TEST(PdbReader, RefusesBrokenFiles) {
  const std::string good = make_library(40).pdb();
  // The directory starts after 28 header bytes and takes 16 per table, so entry 2 begins at byte
  // 60. Within an entry the first page number is at +8 and the last at +12.
  auto table_at = [](std::uint32_t i) { return 28 + 16 * static_cast<std::size_t>(i); };
  struct Case {
    const char* name;
    // Takes the file by value, so a case damages its own copy and `good` stays intact for the
    // next.
    std::function<std::string(std::string)> damage;
    const char* message_part;
  };
  // The sizes select which check fires. Twenty bytes end before the directory begins, while one
  // page plus 100 bytes keeps the directory readable, so the failure comes when a table leads to a
  // page that is gone.
  const Case cases[] = {
      {"looping chain",
       [&](std::string b) {
         // Point the tracks table's last page back at its first page and its end further on.
         const std::uint32_t first = get_u32le(b, table_at(0) + 8);
         const std::uint32_t last = get_u32le(b, table_at(0) + 12);
         set_u32le(b, static_cast<std::size_t>(last) * kPdbPageSize + 12, first);
         // The number of the next page is at +12 in a page. Moving the table's end out of reach as
         // well keeps the walk from stopping at the old last page, so it has to notice the repeat.
         set_u32le(b, table_at(0) + 12, last + 1000);
         return b;
       },
       "loops"},
      {"page past the end", [&](std::string b) { set_u32le(b, table_at(2) + 8, 99999); return b; }, "outside the file"},
      {"truncated file", [&](std::string b) { return b.substr(0, kPdbPageSize + 100); }, "outside the file"},
      {"short header", [&](std::string b) { return b.substr(0, 20); }, "too short"},
      {"absurd page length", [&](std::string b) { set_u32le(b, 4, 7); return b; }, "page length"},
      {"directory larger than the page", [&](std::string b) { set_u32le(b, 8, 100000); return b; }, "directory"},
      {"string offset past the page",
       [&](std::string b) {
         const std::uint32_t first = get_u32le(b, table_at(0) + 8);
         // Addresses the first row of the page: 40 bytes of page header, 94 of fixed fields, then
         // two-byte string offsets, of which this is number 17. The new value, 65520, lies beyond
         // the page.
         set_u16le(b, static_cast<std::size_t>(first) * kPdbPageSize + 40 + 94 + 2 * 17, 0xFFF0);
         return b;
       },
       "string"},
      {"row offset past the heap",
       [&](std::string b) {
         const std::uint32_t first = get_u32le(b, table_at(2) + 8);
         // `first + 1` times the page size is the end of page `first`; the row offset changed here
         // is stored 6 bytes before it.
         set_u16le(b, static_cast<std::size_t>(first + 1) * kPdbPageSize - 6, 0xFFF0);
         return b;
       },
       "row offset"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pdb(c.damage(good));
    ASSERT_FALSE(parsed) << c.name;
    // The message is checked so that a case cannot pass because some other check refused the file.
    EXPECT_NE(parsed.error().display().find(c.message_part), std::string::npos) << c.name << ": " << parsed.error().display();
  }
}

}  // namespace pdb_test
}  // namespace kavrel::engine::device_formats
