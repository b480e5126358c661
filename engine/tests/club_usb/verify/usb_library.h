#pragma once
// A small library for the export and verification tests: WAV tracks written by the engine's own
// writer (a tone each), with hot cues, a memory cue, a saved loop, a grid and a section, and two
// playlists.

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <optional>

#include "../fixture.h"
#include "club_usb/export/request.h"
#include "device_formats/pdb.h"
#include "imports/import_model.h"
#include "io/audio_writers.h"

namespace kavrel::engine::club_usb::test {

struct UsbLibraryFixture {
  std::vector<imports::ImportedTrack> tracks;
  std::vector<imports::ImportedPlaylist> playlists;
};

// `count` tracks of `seconds` each below `src`, each with a grid and a section; every third track
// has no cues or loops at all.
inline UsbLibraryFixture make_usb_library(const fs::path& src, int count, double seconds = 1.0) {
  UsbLibraryFixture lib;
  fs::create_directories(src);
  const std::uint32_t rate = 44100;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> left(frames), right(frames);
  for (int i = 0; i < count; ++i) {
    const double hz = 220.0 + 20.0 * i;
    for (std::size_t f = 0; f < frames; ++f) {
      left[f] = static_cast<float>(0.4 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(f) / rate));
      right[f] = left[f];
    }
    const fs::path file = src / ("t" + std::to_string(i) + ".wav");
    EXPECT_TRUE(io::write_wav_16_or_24(file.string(), rate, left, right, 16).ok());
    imports::ImportedTrack t;
    t.record.summary.id = "track-" + std::to_string(i);
    t.record.summary.uri = file.string();
    t.record.summary.title = "Tone " + std::to_string(i);
    t.record.summary.artist = "Artist " + std::to_string(i % 4);
    t.record.summary.duration_s = seconds;
    t.record.summary.sample_rate = rate;
    t.record.summary.bpm = 120.0;
    t.album = "Album " + std::to_string(i % 3);
    if (i % 3 != 2) {
      t.hot_cues.push_back({0, 0.25, std::string("A"), std::string("#ff0000")});
      t.hot_cues.push_back({1, 0.5, std::nullopt, std::nullopt});
      t.memory_cues.push_back({"m" + std::to_string(i), 0.1, std::nullopt, std::nullopt});
      t.saved_loops.push_back({"loop" + std::to_string(i), 0.2, 0.6, 1.0f, std::nullopt, std::nullopt});
    }
    // The players need a grid and a phrase structure: every track has them.
    t.sections.push_back({"intro", 0.0, seconds / 2, 0.4, std::nullopt});
    t.beat_grid = crate_db::BeatGridRecord{t.record.summary.id, 120.0, 0.0, 1.0, false, {0.0, 0.5}, 0};
    lib.tracks.push_back(std::move(t));
  }
  imports::ImportedPlaylist a{"pl-a", "Warm", {}}, b{"pl-b", "Peak", {}};
  for (int i = 0; i < count; ++i) (i % 2 == 0 ? a : b).track_ids.push_back("track-" + std::to_string(i));
  lib.playlists = {a, b};
  return lib;
}

inline ClubUsbExportOptions usb_options(UsbTargetProfile profile) {
  ClubUsbExportOptions o;
  o.target_profile = profile;
  return o;
}

struct PublishedReaderCounts {
  std::uint64_t tracks = 0;
  std::uint64_t playlists = 0;
  std::uint64_t hot_cues = 0;
};

// What the published Pioneer reader (rekordbox-parser) finds on a stick: the export.pdb tracks and
// playlist tree, and the hot cues of every track's EXT file. Nothing when node or the reader is
// not installed.
inline std::optional<PublishedReaderCounts> published_reader_counts(const fs::path& stick) {
  using kavrel::test_support::run;
  const fs::path modules = fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / ".." / ".." / ".cache" / "node-tools" / "node_modules";
  if (run({"node", "--version"}).status != 0 || !fs::exists(modules / "rekordbox-parser" / "package.json"))
    return std::nullopt;
  ::setenv("NODE_PATH", modules.c_str(), 1);
  std::vector<std::string> args{"node", (fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / "device_formats" / "read_device_files.js").string(),
                                (stick / "PIONEER/rekordbox/export.pdb").string()};
  auto pdb = device_formats::parse_pdb(read_file(stick / "PIONEER/rekordbox/export.pdb"));
  EXPECT_TRUE(pdb);
  if (!pdb) return std::nullopt;
  for (const auto& t : pdb->tracks) {
    fs::path ext = stick / t.analyze_path.substr(1);
    ext.replace_extension("EXT");
    args.push_back(ext.string());
  }
  const auto out = run(args);
  EXPECT_EQ(out.status, 0) << out.output.substr(0, 2000);
  if (out.status != 0) return std::nullopt;
  const auto doc = nlohmann::json::parse(out.output);
  PublishedReaderCounts c;
  c.tracks = doc["pdb"]["tracks"].size();
  c.playlists = doc["pdb"]["playlistTree"].size();
  for (const auto& file : doc["anlz"])
    for (const auto& list : file["pco2"])
      if (list["type"] == 1) c.hot_cues += list["cues"].size();
  return c;
}

}  // namespace kavrel::engine::club_usb::test
