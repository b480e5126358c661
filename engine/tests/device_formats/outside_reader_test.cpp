// The published reader of the Pioneer formats (the npm package rekordbox-parser, pinned and
// installed by scripts/fetch-node-tools.sh) reads what our writers produce.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "device_formats/anlz.h"
#include "device_formats/pdb.h"
#include "fixture.h"

namespace kavrel::engine::device_formats {
namespace outside_reader_test {

namespace fs = std::filesystem;
using test_support::run;
using test_support::TempDir;

// Prepares Node for the tests below and turns the reader's output into JSON. A machine without
// Node skips them, but Node without the package is a failure, since that points to an incomplete
// setup.
class OutsideReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests need no check of
    // their own.
    if (run({"node", "--version"}).status != 0) GTEST_SKIP() << "node is not installed: the outside reader checks are skipped";
    const fs::path modules = fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / ".." / ".." / ".cache" / "node-tools" / "node_modules";
    // A fatal failure here stops the test before its body. The path is then exported as NODE_PATH,
    // which is where Node looks for packages that are not installed beside the script.
    ASSERT_TRUE(fs::exists(modules / "rekordbox-parser" / "package.json"))
        << "rekordbox-parser is missing from " << modules << ": run scripts/setup.sh";
    ::setenv("NODE_PATH", modules.c_str(), 1);
  }

  // The first argument is the page file, or `-` for none; analysis files follow and come back in
  // the same order under `anlz`. The output must be pure JSON: after a failed run the status check
  // records the start of the output, and the parser then throws on text it cannot read, which also
  // fails the test.
  nlohmann::json read_with_node(const std::vector<std::string>& files) {
    std::vector<std::string> args{"node", (fs::path(KAVREL_TEST_SOURCE_DIR) / "read_device_files.js").string()};
    args.insert(args.end(), files.begin(), files.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
    return nlohmann::json::parse(r.output);
  }
};

TEST_F(OutsideReader, ReadsAThousandTrackPageFileAsWritten) {
  TempDir dir("kavrel-pdb");
  const auto lib = test_fixture::make_library(1000);
  const std::string bytes = lib.pdb();
  test_fixture::write_file(dir.path / "export.pdb", bytes);
  const auto doc = read_with_node({(dir.path / "export.pdb").string()});
  const auto& pdb = doc["pdb"];
  // Our reader gets the bytes from memory while Node reads the saved file, so both judge the same
  // output independently.
  auto ours = parse_pdb(bytes);
  ASSERT_TRUE(ours) << ours.error().display();

  std::vector<std::uint32_t> tables;
  for (const auto& t : pdb["tables"]) tables.push_back(t.get<std::uint32_t>());
  // Compares the order of the tables as well as their presence.
  EXPECT_EQ(tables, ours->table_types);

  // Sizes are asserted before any indexing, because reading past the end of a constant JSON array
  // is undefined behaviour instead of an error.
  ASSERT_EQ(pdb["tracks"].size(), lib.tracks.size());
  for (std::size_t i = 0; i < lib.tracks.size(); ++i) {
    const auto& in = lib.tracks[i];
    const auto& row = pdb["tracks"][i];
    // Adds the track index to any failure in this pass, which the field comparisons alone would
    // not show.
    SCOPED_TRACE("track " + std::to_string(i));
    EXPECT_EQ(row["id"], in.id);
    EXPECT_EQ(row["title"], in.title);
    EXPECT_EQ(row["filePath"], in.file_path);
    EXPECT_EQ(row["analyzePath"], in.analyze_path);
    EXPECT_EQ(row["filename"], in.file_name);
    EXPECT_EQ(row["comment"], in.comment);
    EXPECT_EQ(row["dateAdded"], in.date_added);
    EXPECT_EQ(row["artistId"], in.artist_id);
    EXPECT_EQ(row["albumId"], in.album_id);
    EXPECT_EQ(row["genreId"], in.genre_id);
    EXPECT_EQ(row["keyId"], in.key_id);
    EXPECT_EQ(row["artworkId"], in.artwork_id);
    // The file holds hundredths of a BPM, so 120.25 is expected as 12025.
    EXPECT_EQ(row["tempo"], std::llround(in.bpm * 100));
    EXPECT_EQ(row["duration"], in.duration_s);
    EXPECT_EQ(row["fileSize"], in.file_size);
    EXPECT_EQ(row["colorId"], in.color_id);
    EXPECT_EQ(row["rating"], in.rating);
    EXPECT_EQ(row["sampleRate"], in.sample_rate);
    EXPECT_EQ(row["bitrate"], in.bitrate);
    EXPECT_EQ(row["trackNumber"], in.track_number);
    EXPECT_EQ(row["year"], in.year);
    EXPECT_EQ(row["playCount"], in.play_count);
    EXPECT_EQ(row["sampleDepth"], in.sample_depth);
    EXPECT_EQ(row["discNumber"], in.disc_number);
    // Our reader agrees with the outside one.
    EXPECT_EQ(ours->tracks[i].title, row["title"]);
    EXPECT_EQ(ours->tracks[i].file_path, row["filePath"]);
  }
  // ASSERT_EQ leaves just this lambda, so a wrong row count in one table does not keep the next
  // ones from being checked. It expands to a bare `return`, which is why the lambda returns
  // nothing.
  auto named = [](const nlohmann::json& rows, const std::vector<PdbNamedRow>& in) {
    ASSERT_EQ(rows.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(rows[i]["id"], in[i].first);
      EXPECT_EQ(rows[i]["name"], in[i].second);
    }
  };
  named(pdb["artists"], lib.artists);
  named(pdb["genres"], lib.genres);
  named(pdb["keys"], lib.keys);
  named(pdb["colors"], lib.colors);
  ASSERT_EQ(pdb["albums"].size(), lib.albums.size());
  for (std::size_t i = 0; i < lib.albums.size(); ++i) {
    EXPECT_EQ(pdb["albums"][i]["id"], lib.albums[i].id);
    EXPECT_EQ(pdb["albums"][i]["artistId"], lib.albums[i].artist_id);
    EXPECT_EQ(pdb["albums"][i]["name"], lib.albums[i].name);
  }
  ASSERT_EQ(pdb["artwork"].size(), lib.artwork.size());
  for (std::size_t i = 0; i < lib.artwork.size(); ++i) EXPECT_EQ(pdb["artwork"][i]["path"], lib.artwork[i].path);
  ASSERT_EQ(pdb["playlistTree"].size(), lib.tree.size());
  for (std::size_t i = 0; i < lib.tree.size(); ++i) {
    EXPECT_EQ(pdb["playlistTree"][i]["id"], lib.tree[i].id);
    EXPECT_EQ(pdb["playlistTree"][i]["name"], lib.tree[i].name);
    EXPECT_EQ(pdb["playlistTree"][i]["sortOrder"], lib.tree[i].sort_order);
    EXPECT_EQ(pdb["playlistTree"][i]["isFolder"], false);
  }
  ASSERT_EQ(pdb["entries"].size(), lib.entries.size());
  for (std::size_t i = 0; i < lib.entries.size(); ++i) {
    EXPECT_EQ(pdb["entries"][i]["entryIndex"], lib.entries[i].entry_index);
    EXPECT_EQ(pdb["entries"][i]["trackId"], lib.entries[i].track_id);
    EXPECT_EQ(pdb["entries"][i]["playlistId"], lib.entries[i].playlist_id);
  }
}

TEST_F(OutsideReader, ReadsEveryAnalysisFile) {
  TempDir dir("kavrel-anlz");
  io::DecodedAudio audio;
  audio.sample_rate = 44100;
  // Twenty seconds of samples. The sine advances 0.01 radians per sample, about 70 Hz at this
  // rate, and both channels carry it at half of full scale.
  audio.left.resize(44100 * 20);
  for (std::size_t i = 0; i < audio.left.size(); ++i) audio.left[i] = static_cast<float>(0.5 * std::sin(i * 0.01));
  audio.right = audio.left;
  // `in` keeps a pointer to this object, so it has to live until the last file is built.
  const auto waves = compute_anlz_waveforms(&audio);

  AnlzInputs in;
  in.audio_path = "/Contents/Ärtist/Älbum/Sông 🎧.wav";
  // Half a second between beats matches 120 BPM. The last one falls at 19.6 s, inside the 20 s
  // duration.
  for (int i = 0; i < 40; ++i) in.beats_s.push_back(0.1 + 0.5 * i);
  in.bpm = 120.0;
  in.duration_s = 20.0;
  // Slots count from 0 here and from 1 in the file, so 0 and 7 read back as 1 and 8. The second
  // cue has neither label nor colour.
  in.hot_cues = {{0, 1.0, std::string("Dröp"), std::string("#ff0000")}, {7, 5.25, std::nullopt, std::nullopt}};
  // This colour has no leading `#`, unlike the hot cue's; both spellings have to be understood,
  // and this one reads back as {0, 0, 255}.
  in.memory_cues = {{"m", 2.0, std::string("Intro"), std::string("0000ff")}};
  in.saved_loops = {{"l1", 4.0, 6.0, 4.0f, std::string("Loop A"), std::nullopt}};
  in.sections = {{"Intro", 0.0, 10.0, 0.5, std::nullopt}, {"Outro", 10.0, 20.0, 0.5, std::nullopt}};
  in.waveforms = &waves;
  // `l1` is the id of the saved loop above. That loop reads back with status 4, where the first
  // hot cue has status 1.
  const std::string dat = build_anlz_dat_with_active_loop(in, std::string("l1"));
  const std::string ext = build_anlz_ext_with_active_loop(in, std::string("l1"));
  const std::string two = build_anlz_2ex(in);
  // No audio, beats, cues or sections, just a path and a duration: the least that the builders are
  // given here.
  AnlzInputs empty;
  empty.audio_path = "/Contents/empty.wav";
  empty.duration_s = 8.0;
  const std::string empty_dat = build_anlz_dat_with_active_loop(empty, std::nullopt);
  const std::string empty_ext = build_anlz_ext_with_active_loop(empty, std::nullopt);
  // The position in this list is the index into `doc["anlz"]` used further down, so reordering it
  // would break those checks. The entries point at the strings above instead of copying them.
  const std::vector<std::pair<std::string, const std::string*>> files = {
      {"ANLZ0000.DAT", &dat}, {"ANLZ0000.EXT", &ext}, {"ANLZ0000.2EX", &two}, {"E.DAT", &empty_dat}, {"E.EXT", &empty_ext}};
  // The dash fills the place of the page file, as this test has none.
  std::vector<std::string> args{"-"};
  for (const auto& [name, bytes] : files) {
    test_fixture::write_file(dir.path / name, *bytes);
    args.push_back((dir.path / name).string());
  }
  const auto doc = read_with_node(args);
  ASSERT_EQ(doc["anlz"].size(), files.size());

  // Section tags and lengths agree with our reader for every file.
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& a = doc["anlz"][f];
    auto ours = parse_anlz_activation(*files[f].second);
    ASSERT_TRUE(ours) << ours.error().display();
    ASSERT_EQ(a["sections"].size(), ours->tags.size()) << files[f].first;
    for (std::size_t s = 0; s < ours->tags.size(); ++s) EXPECT_EQ(a["sections"][s]["tag"], ours->tags[s]);
    EXPECT_EQ(a["lenFile"], files[f].second->size());
    EXPECT_EQ(a["path"], *ours->path);
  }

  const auto& d = doc["anlz"][0];
  EXPECT_EQ(d["path"], in.audio_path);
  ASSERT_EQ(d["beats"].size(), 40u);
  // The three numbers are the beat within the bar, the tempo in hundredths and the time in
  // milliseconds. Beat index 5 is the second of the second bar (5 % 4 + 1 = 2), at 0.1 + 5 * 0.5 =
  // 2.6 s.
  EXPECT_EQ(d["beats"][0], (nlohmann::json{1, 12000, 100}));
  EXPECT_EQ(d["beats"][5], (nlohmann::json{2, 12000, 2600}));
  EXPECT_EQ(d["sizes"]["PWAV"], 400);
  EXPECT_EQ(d["sizes"]["PWV2"], 100);
  // Hot cues come in the first list, of type 1; memory cues and loops share the second, of type 0,
  // with the loop after the memory cue. A cue that is not a loop has 4294967295, all bits set, as
  // its loop time.
  ASSERT_EQ(d["pcob"].size(), 2u);
  EXPECT_EQ(d["pcob"][0]["type"], 1);
  EXPECT_EQ(d["pcob"][0]["cues"][0], (nlohmann::json{{"hotCue", 1}, {"status", 1}, {"type", 1}, {"time", 1000},
                                                      {"loopTime", 4294967295u}}));
  EXPECT_EQ(d["pcob"][0]["cues"][1]["hotCue"], 8);
  EXPECT_EQ(d["pcob"][0]["cues"][1]["time"], 5250);
  EXPECT_EQ(d["pcob"][1]["type"], 0);
  EXPECT_EQ(d["pcob"][1]["cues"][1], (nlohmann::json{{"hotCue", 0}, {"status", 4}, {"type", 2}, {"time", 4000},
                                                      {"loopTime", 6000}}));

  const auto& e = doc["anlz"][1];
  ASSERT_EQ(e["pco2"].size(), 2u);
  const auto& hot = e["pco2"][0]["cues"][0];
  EXPECT_EQ(hot["comment"], "Dröp");
  // Pure red maps to colour id 2, the id under which the fixture's colour table lists Red. The
  // exact RGB value is stored beside it.
  EXPECT_EQ(hot["colorId"], 2);
  EXPECT_EQ(hot["rgb"], (nlohmann::json{255, 0, 0}));
  const auto& memory = e["pco2"][1]["cues"][0];
  EXPECT_EQ(memory["comment"], "Intro");
  EXPECT_EQ(memory["rgb"], (nlohmann::json{0, 0, 255}));
  EXPECT_EQ(memory["colorId"], 7);
  const auto& loop = e["pco2"][1]["cues"][1];
  EXPECT_EQ(loop["type"], 2);
  EXPECT_EQ(loop["loopTime"], 6000);
  EXPECT_EQ(loop["comment"], "Loop A");
  // Bytes per column, number of columns and total bytes: 6 * 1200 = 7200 for PWV4. The 3000
  // columns of the other two are 20 s at 150 per second.
  EXPECT_EQ(e["sizes"]["PWV3"], (nlohmann::json{1, 3000, 3000}));
  EXPECT_EQ(e["sizes"]["PWV4"], (nlohmann::json{6, 1200, 7200}));
  EXPECT_EQ(e["sizes"]["PWV5"], (nlohmann::json{2, 3000, 6000}));
  // The middle number follows the sections given: two here, and none for the track without any.
  EXPECT_EQ(e["sizes"]["PSSI"], (nlohmann::json{24, 2, 2}));

  // The reader does not take PWV6 and PWV7 apart: their tags and lengths are compared above.
  const auto& x = doc["anlz"][2];
  // The tag length includes its own header: 24 + 3000 * 3 = 9024 bytes here and 20 + 1200 * 3 =
  // 3620 below.
  EXPECT_EQ(x["sections"][1]["lenTag"], 24 + 3000 * 3);
  EXPECT_EQ(x["sections"][2]["lenTag"], 20 + 1200 * 3);

  // The file of a track without audio: empty scrolling forms, zeroed fixed previews.
  EXPECT_EQ(doc["anlz"][3]["sizes"]["PWAV"], 400);
  EXPECT_EQ(doc["anlz"][3]["beats"].size(), 0u);
  // The 8 s duration alone produces no columns: without audio the count is 0, while the bytes per
  // column stay at 1.
  EXPECT_EQ(doc["anlz"][4]["sizes"]["PWV3"], (nlohmann::json{1, 0, 0}));
  EXPECT_EQ(doc["anlz"][4]["sizes"]["PSSI"], (nlohmann::json{24, 0, 0}));
}

}  // namespace outside_reader_test
}  // namespace kavrel::engine::device_formats
