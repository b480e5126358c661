/*
 * Generates a library in memory whose values follow from the row index alone, so a test can work
 * out what to expect at a position and repeated runs give equal input. The rows are linked by ids
 * that start at 1, and the same lists serve as writer input and as the expected result after
 * reading back. Two small helpers move raw bytes to and from disk for the tests that need real
 * files.
 */
#pragma once
// A device library of many tracks for the writer tests: non-ASCII and very long titles, artists
// and albums shared between tracks, playlists with entries, artwork and the eight colours.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device_formats/colors.h"
#include "device_formats/pdb.h"

namespace kavrel::engine::device_formats::test_fixture {

// A row with id n sits at index n - 1 in its list, and tests compare by index, so the order of the
// lists matters as much as their content.
struct Library {
  std::vector<PdbTrackInput> tracks;
  std::vector<PdbNamedRow> genres, artists, keys, colors;
  std::vector<PdbAlbumInput> albums;
  std::vector<PdbArtworkInput> artwork;
  std::vector<PdbPlaylistTreeInput> tree;
  std::vector<PdbPlaylistEntryInput> entries;

  // Genres, artists, keys and colours share one type, so swapping two of these arguments would
  // still compile.
  std::string pdb() const { return build_pdb_bytes(tracks, genres, artists, albums, keys, colors, artwork, tree, entries); }
};

// Quotient and remainder together restore k, so two tracks never share a path. For k = 5000 they
// are 1 and 904, giving `P001/0388`.
inline std::string analysis_path(std::uint32_t k) {
  char text[64];
  std::snprintf(text, sizeof text, "/PIONEER/USBANLZ/P%03u/%04X/ANLZ0000.DAT", k / 4096, k % 4096);
  return text;
}

// A count of 0 is allowed: it gives no tracks and five empty playlists, but still one artist,
// album and artwork.
inline Library make_library(std::uint32_t track_count) {
  Library lib;
  for (std::uint32_t i = 0; i < 8; ++i) lib.colors.emplace_back(i + 1, std::string(kPioneerColorNames[i]));
  lib.genres = {{1, "Electronic"}, {2, "Ambient"}, {3, "Música Popular"}};
  lib.keys = {{1, "08A"}, {2, "Am"}, {3, "11B"}};
  // At least one, because the counts are used as divisors below and fewer than ten tracks would
  // give 0.
  const std::uint32_t artist_count = std::max<std::uint32_t>(1, track_count / 10);
  for (std::uint32_t a = 1; a <= artist_count; ++a) {
    lib.artists.emplace_back(a, a % 3 == 0 ? "Björk Ωmega " + std::to_string(a) : "Artist " + std::to_string(a));
  }
  const std::uint32_t album_count = std::max<std::uint32_t>(1, track_count / 5);
  // Albums cycle through the artists the way tracks do. With 300 tracks there are 30 artists and
  // 60 albums, so the track at k = 30 has artist 1 and album 31, whose artist is also 1.
  for (std::uint32_t b = 1; b <= album_count; ++b) {
    lib.albums.push_back({b % 4 == 0 ? "日本のアルバム " + std::to_string(b) : "Album " + std::to_string(b), b,
                          (b - 1) % artist_count + 1});
  }
  for (std::uint32_t w = 1; w <= album_count; ++w) {
    char path[64];
    std::snprintf(path, sizeof path, "/PIONEER/Artwork/%05u.jpg", w);
    lib.artwork.push_back({path, w});
  }
  for (std::uint32_t k = 0; k < track_count; ++k) {
    PdbTrackInput t;
    const std::uint32_t n = k + 1;
    // Indexes 3, 10, 17 and so on get the same 300 letters, so a title does not identify a track;
    // the id does.
    if (k % 7 == 3) t.title = std::string(300, 'T') + std::to_string(n).substr(0, 0);
    else if (k % 7 == 5) t.title = "Ünïcödé ♫ " + std::string(290, 'x') + " 🎧";  // astral character at the end
    else if (k % 3 == 0) t.title = "Café del Mar " + std::to_string(n);
    else t.title = "Track " + std::to_string(n);
    t.comment = k % 2 ? "" : "comment " + std::to_string(n);
    t.date_added = "2026-11-27";
    t.release_date = "2026-11-27";
    t.analyze_path = analysis_path(k);
    t.file_name = "Track " + std::to_string(n) + ".mp3";
    t.file_path = "/Contents/Artist/Album/Track " + std::to_string(n) + ".mp3";
    // Quarter steps are exact in binary, so the tempo times 100 is a whole number: k = 1 gives
    // 120.25 and 12025.
    t.bpm = 120.0 + (k % 40) * 0.25;
    t.id = t.track_number = n;
    t.sample_rate = 44100;
    t.bitrate = 320;
    t.file_size = 5'000'000 + n;
    t.artist_id = k % artist_count + 1;
    t.album_id = k % album_count + 1;
    t.genre_id = k % 3 + 1;
    t.key_id = k % 3 + 1;
    // There is one artwork per album, so the album id is a valid artwork id too.
    t.artwork_id = t.album_id;
    t.sample_depth = 16;
    t.duration_s = static_cast<std::uint16_t>(180 + k % 100);
    t.disc_number = 1;
    t.play_count = static_cast<std::uint16_t>(k % 50);
    t.year = 2026;
    // Runs from 0 to 8 while the colour rows have ids 1 to 8, so tracks with no matching colour
    // row occur too.
    t.color_id = static_cast<std::uint8_t>(k % 9);
    t.rating = static_cast<std::uint8_t>(k % 6);
    lib.tracks.push_back(std::move(t));
  }
  const std::uint32_t playlist_count = 5;
  for (std::uint32_t p = 0; p < playlist_count; ++p) {
    lib.tree.push_back({p == 2 ? "Sets — Ñight" : "Playlist " + std::to_string(p + 1), p + 1, 0, p, false});
    std::uint32_t position = 1;
    // Start and step both depend on p: playlist 1 takes tracks 1, 6, 11, playlist 5 takes all from
    // track 5 on. The step never falls below 1. With four tracks, playlist 5 stays empty.
    for (std::uint32_t k = p; k < track_count; k += playlist_count - p) {
      lib.entries.push_back({position++, k + 1, p + 1});
    }
  }
  return lib;
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder must already exist. The stream is a temporary, so the bytes are flushed and the file
// closed before the next statement runs.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kavrel::engine::device_formats::test_fixture
