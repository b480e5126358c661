// M3U and M3U8 playlists read into entries.

#include "imports/playlists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel::engine::imports::playlists {
namespace {

struct Expected {
  std::string title, artist, location;
  double duration_s;
};

void expect_entries(const std::string& text, const std::vector<Expected>& expected) {
  const auto r = import_m3u8(text);
  ASSERT_TRUE(r) << text << ": " << r.error().display();
  ASSERT_EQ(r.value().size(), expected.size()) << text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TracklistEntry& e = r.value()[i];
    EXPECT_EQ(e.title, expected[i].title) << text;
    EXPECT_EQ(e.artist, expected[i].artist) << text;
    EXPECT_EQ(e.location, expected[i].location) << text;
    EXPECT_EQ(e.duration_s, expected[i].duration_s) << text;
    EXPECT_FALSE(e.bpm);
    EXPECT_FALSE(e.initial_key);
  }
}

TEST(M3uImport, ReadsExtendedAndBareLists) {
  const std::string u = "Unknown Artist";
  expect_entries("#EXTM3U\n", {});
  expect_entries("/music/one.mp3\nrel/two.tar.flac\n",
                 {{"one", u, "/music/one.mp3", 0}, {"two.tar", u, "rel/two.tar.flac", 0}});
  expect_entries("#EXTM3U\n#EXTINF:-1,Artist One - Some Title\n/a.mp3\n",
                 {{"Some Title", "Artist One", "/a.mp3", 0}});
  expect_entries("#EXTINF:215,Some Title\n/a.mp3", {{"Some Title", u, "/a.mp3", 215}});
  expect_entries("#EXTINF: 7.5 ,  A  -  B  \n/a.mp3", {{"B", "A", "/a.mp3", 7.5}});
  expect_entries("#EXTINF:215\n/a.mp3", {{"", u, "/a.mp3", 0}});
  expect_entries("#EXTINF:nope,T\n/a.mp3", {{"T", u, "/a.mp3", 0}});
  expect_entries("#EXTINF:1,Artist - Title - Extended Mix\n/a.mp3",
                 {{"Title - Extended Mix", "Artist", "/a.mp3", 1}});
  // The later #EXTINF describes the entry; one after the last path is dropped.
  expect_entries("#EXTINF:1,A - First\n#EXTINF:2,B - Second\n/a.mp3\n#EXTINF:3,C - Late\n",
                 {{"Second", "B", "/a.mp3", 2}});
  // Directives and other comments keep the pending information; a lower-case #extinf is a comment.
  expect_entries("#EXTINF:4,A - T\n#EXTGRP:x\n/a.mp3\n#extinf:5,B - U\n/b.mp3\n",
                 {{"T", "A", "/a.mp3", 4}, {"b", u, "/b.mp3", 0}});
  expect_entries("#EXTM3U\r\n#EXTINF:9,A - T\r\n/a.mp3\r\n\r\n/b.mp3\r\n",
                 {{"T", "A", "/a.mp3", 9}, {"b", u, "/b.mp3", 0}});
  expect_entries("music/track.mp3\nfile:///My%20Music/a%20b.mp3\n/x/..\n/x/.hidden\n",
                 {{"track", u, "music/track.mp3", 0},
                  {"a%20b", u, "file:///My%20Music/a%20b.mp3", 0},
                  {"Untitled", u, "/x/..", 0},
                  {".hidden", u, "/x/.hidden", 0}});
  expect_entries("/a.mp3\n/a.mp3\n", {{"a", u, "/a.mp3", 0}, {"a", u, "/a.mp3", 0}});
}

TEST(M3uImport, TextWithoutEntriesOrHeaderIsAnError) {
  for (const char* text : {"", "\n \n", "# just a comment\n#EXTINF:1,A - B\n", "#extm3u\n"}) {
    const auto r = import_m3u8(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(),
              "corrupt or malformed audio/library payload: empty or invalid M3U8 playlist");
  }
  const auto header_later = import_m3u8("# list\n#EXTM3U\n");
  ASSERT_TRUE(header_later);
  EXPECT_TRUE(header_later.value().empty());
}

}  // namespace
}  // namespace kavrel::engine::imports::playlists
