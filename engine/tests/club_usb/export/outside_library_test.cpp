// A library imported from other programs' files (a rekordbox 6 style XML with unanalysed tracks
// and a Traktor collection, all of sox-made audio) exported with the default, verified options to
// a FAT32 stick image. The stick's analysis files are read with the published reader
// rekordbox-parser: every beat of each grid and a phrase list per track. The library's own grid
// and section rows stay as the import left them. fusefat reports no free space at all (its statfs
// is empty), so the export asks the image's own count, read by mtools, instead.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "../../ffi/take_text.h"
#include "../stick_image.h"
#include "club_usb/export/driver.h"
#include "ffi/library/club_usb_library.h"
#include "ffi/library/crate_db_handle.h"
#include "kavrel/crate_db.h"
#include "kavrel/engine.h"

namespace kavrel::engine::club_usb::test {
namespace outside_library_test {

// Runs the query in a separate sqlite3 process opened read-only, so a check cannot alter the
// library it looks at, even while the test's own handle is open. The shell ends each row with a
// newline, which lets callers count rows by counting newlines. A failed query is recorded but does
// not stop the test.
std::string sql(const fs::path& db, const std::string& query) {
  const auto r = run({"sqlite3", "-readonly", db.string(), query});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

class OutsideLibraryExport : public ScratchTest {
 protected:
  // Runs even when the body leaves early through a skip or a failed ASSERT, so the handle may
  // still be null and the image empty. The image is dropped before the base class tears down,
  // because its file stick.img lies in the scratch folder dir_.
  void TearDown() override {
    if (handle_) kavrel_engine_crate_close(handle_);
    image_.reset();
    ScratchTest::TearDown();
  }
  KavrelCrateDbHandle* handle_ = nullptr;
  // Optional because the image is built only once the tool checks have passed, and is emptied
  // again when it cannot be mounted.
  std::optional<MountedImage> image_;
};

TEST_F(OutsideLibraryExport, UnanalysedImportsExportVerifiedWithFullGridsAndPhrases) {
  for (const char* tool : {"sox", "sqlite3", "node"})
    if (!has_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const fs::path modules = fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / ".." / ".." / ".cache" / "node-tools" / "node_modules";
  if (!fs::exists(modules / "rekordbox-parser" / "package.json"))
    GTEST_SKIP() << "rekordbox-parser is missing from " << modules << ": run scripts/setup.sh";
  image_.emplace(Fs::fat32, dir_);
  // mount() answers with an empty string on success and otherwise with the reason, which becomes
  // the skip message: a machine that cannot mount images skips this test instead of failing it.
  if (const std::string why = image_->mount(); !why.empty()) {
    image_.reset();
    GTEST_SKIP() << "FAT32 images cannot be mounted here: " << why;
  }

  // A kick every 0.46875 s (128 BPM) for 19.2 s, a plucked tone, and a noise burst track.
  const fs::path music = dir_ / "Music";
  fs::create_directories(music);
  // The kick's period is 0.06 s of tone plus 0.40875 s of padding, 0.46875 s in all, which is 60 /
  // 128. "repeat 40" adds 40 copies to the first, hence about 41 periods.
  const struct {
    const char* name;
    std::vector<std::string> synth;
  } sources[] = {
      {"kick.wav", {"synth", "0.06", "sine", "60", "fade", "0", "0.06", "0.05", "pad", "0", "0.40875", "repeat", "40"}},
      {"pluck.wav", {"synth", "12", "pluck", "220"}},
      {"noise.wav", {"synth", "10", "pinknoise", "tremolo", "2.13", "90"}},
  };
  for (const auto& s : sources) {
    std::vector<std::string> args = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (music / s.name).string()};
    // sox reads effects after the output file name, so the synth arguments have to follow the
    // path. The 44100 rate given before it is relied on below, where sample counts are turned into
    // seconds.
    args.insert(args.end(), s.synth.begin(), s.synth.end());
    const auto made = run(args);
    ASSERT_EQ(made.status, 0) << made.output;
  }
  const std::string url = "file://localhost" + music.string() + "/";
  std::string traktor_dir = "/:";
  // Traktor writes "/:" where a path has "/". relative_path() drops the leading slash, which the
  // initial "/:" stands for: /tmp/x/Music becomes "/:tmp/:x/:Music/:".
  for (const auto& part : music.relative_path()) traktor_dir += part.string() + "/:";
  // As rekordbox 6 writes it: an unanalysed track has AverageBpm "0.00" and no TEMPO; an analysed
  // one a single constant TEMPO (its first beat and BPM only).
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>
<DJ_PLAYLISTS Version="1.0.0">
  <PRODUCT Name="rekordbox" Version="6.7.4" Company="AlphaTheta"/>
  <COLLECTION Entries="2">
    <TRACK TrackID="11" Name="Kick" Artist="Sox" Composer="" Album="" Grouping="" Genre="" Kind="WAV File"
           Size="3390000" TotalTime="19" DiscNumber="0" TrackNumber="0" Year="0" AverageBpm="128.00"
           DateAdded="2026-11-01" BitRate="1411" SampleRate="44100" Comments="" PlayCount="0" Rating="0"
           Location=")" + url + R"(kick.wav" Remixer="" Tonality="" Label="" Mix="">
      <TEMPO Inizio="0.000" Bpm="128.00" Metro="4/4" Battito="1"/>
    </TRACK>
    <TRACK TrackID="12" Name="Pluck" Artist="Sox" Composer="" Album="" Grouping="" Genre="" Kind="WAV File"
           Size="2117000" TotalTime="12" DiscNumber="0" TrackNumber="0" Year="0" AverageBpm="0.00"
           DateAdded="2026-11-01" BitRate="1411" SampleRate="44100" Comments="" PlayCount="0" Rating="0"
           Location=")" + url + R"(pluck.wav" Remixer="" Tonality="" Label="" Mix=""/>
  </COLLECTION>
  <PLAYLISTS>
    <NODE Type="0" Name="ROOT" Count="1">
      <NODE Name="Sets" Type="0" Count="1"><NODE Name="Friday" Type="1" KeyType="0" Entries="2">
        <TRACK Key="11"/><TRACK Key="12"/></NODE></NODE>
    </NODE>
  </PLAYLISTS>
</DJ_PLAYLISTS>
)";
  // This entry has no tempo, so its grid has to come from the export. It is also in no playlist,
  // yet counts among the three exported tracks, since the default options name no playlists.
  const std::string nml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<NML VERSION="19"><HEAD COMPANY="www.native-instruments.com" PROGRAM="Traktor"></HEAD>
<COLLECTION ENTRIES="1"><ENTRY MODIFIED_DATE="2026/11/1" TITLE="Noise" ARTIST="Sox">
<LOCATION DIR=")" + traktor_dir + R"(" FILE="noise.wav" VOLUME="" VOLUMEID=""></LOCATION>
<INFO BITRATE="1411200" PLAYTIME="10" PLAYTIME_FLOAT="10.000000" IMPORT_DATE="2026/11/1"></INFO>
</ENTRY></COLLECTION><PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES COUNT="0"></SUBNODES></NODE></PLAYLISTS>
</NML>
)";
  for (const auto& [name, text] : {std::pair{"collection.xml", xml}, std::pair{"collection.nml", nml}}) write_file(dir_ / name, text);

  const fs::path lib = dir_ / "library.db";
  ASSERT_EQ(kavrel_engine_crate_open(lib.c_str(), &handle_), 0);
  for (const char* name : {"collection.xml", "collection.nml"}) {
    // Both files go into the same library through the same call, with "auto" in place of a named
    // format. Zero skipped entries means that no track was dropped as invalid.
    const auto imported = nlohmann::json::parse(take(kavrel_engine_crate_import_file_json(handle_, (dir_ / name).c_str(), "auto")));
    ASSERT_EQ(imported["ok"], true) << imported.dump();
    EXPECT_EQ(imported["skippedInvalidCount"], 0) << imported.dump();
  }
  const std::string grids = "SELECT track_id, bpm, first_beat_s, beats_json FROM beat_grids ORDER BY track_id";
  const std::string sections = "SELECT track_id, label, start_s, end_s FROM track_sections ORDER BY id";
  // Snapshots taken before the export, compared as text at the end. The ORDER BY clauses keep the
  // row order fixed, so a difference means changed rows and not another order.
  const std::string grids_before = sql(lib, grids), sections_before = sql(lib, sections);
  ASSERT_EQ(std::count(grids_before.begin(), grids_before.end(), '\n'), 1) << "only the analysed track has a grid";
  // No sections exist beforehand, so a phrase list found on the stick later cannot have been
  // copied from the library.
  ASSERT_EQ(sections_before, "");

  const fs::path stick = image_->mount_point();
  const auto listed = run({"mdir", "-i", (dir_ / "stick.img").string(), "::"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  const auto free_at = listed.output.find(" bytes free");
  ASSERT_NE(free_at, std::string::npos) << listed.output;
  std::string digits;
  // Takes the digits from the start of the line up to " bytes free", dropping the spaces that
  // group them: "66 059 264 bytes free" gives 66059264. If there is no earlier newline, rfind
  // returns npos, and adding 1 wraps to 0, the start of the text.
  for (std::size_t i = listed.output.rfind('\n', free_at) + 1; i < free_at; ++i)
    if (std::isdigit(static_cast<unsigned char>(listed.output[i]))) digits += listed.output[i];
  const std::uint64_t free_bytes = std::stoull(digits);
  ASSERT_GT(free_bytes, 30u << 20);

  auto library = ffi::load_tracks_and_playlists_for_usb(handle_->db);
  ASSERT_TRUE(library) << library.error();
  const ClubUsbExportOptions defaults;
  // Guards the point of the test: were verification off by default, the verify report checked
  // below would say nothing about a default export.
  ASSERT_TRUE(defaults.verify_after_export);
  // The callback ignores the path it is given and returns the figure measured before the export
  // began.
  const auto out = run_export(stick, library->tracks, library->playlists, defaults, 3, {},
                              [&](const fs::path&) -> io::IoResult<std::uint64_t> { return free_bytes; });
  ASSERT_EQ(out.transaction.status, UsbTransactionStatus::committed) << out.transaction.reason.value_or("");
  ASSERT_TRUE(out.report);
  EXPECT_EQ(out.report->track_count, 3u);
  ASSERT_TRUE(out.report->verify_report);
  EXPECT_TRUE(out.report->verify_report->passed);

  std::vector<std::string> files = {(stick / "PIONEER/rekordbox/export.pdb").string()};
  for (const auto& e : fs::recursive_directory_iterator(stick / "PIONEER/USBANLZ"))
    if (e.path().extension() == ".DAT" || e.path().extension() == ".EXT") files.push_back(e.path().string());
  // Directory iteration has no fixed order. Sorting from the second element keeps export.pdb first
  // in the reader's arguments.
  std::sort(files.begin() + 1, files.end());
  // One database plus a .DAT and an .EXT for each of three tracks: 1 + 3 * 2 = 7.
  ASSERT_EQ(files.size(), 7u);
  std::vector<std::string> args{"node", (fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / "device_formats" / "read_device_files.js").string()};
  args.insert(args.end(), files.begin(), files.end());
  ::setenv("NODE_PATH", modules.c_str(), 1);
  // The child process inherits NODE_PATH, set just above, and so finds rekordbox-parser although
  // the script lies elsewhere.
  const auto read = run(args);
  ASSERT_EQ(read.status, 0) << read.output.substr(0, 2000);
  const auto doc = nlohmann::json::parse(read.output);

  std::map<std::string, double> durations;
  for (const auto& [title, file] : {std::pair{"Kick", "kick.wav"}, std::pair{"Pluck", "pluck.wav"}, std::pair{"Noise", "noise.wav"}}) {
    const auto samples = run({"soxi", "-s", (music / file).string()});
    ASSERT_EQ(samples.status, 0) << samples.output;
    // soxi -s prints samples per channel, so dividing by the rate alone gives seconds, whatever
    // the channel count.
    durations[title] = std::stod(samples.output) / 44100.0;
  }
  std::map<std::string, std::string> folder_of;
  for (const auto& t : doc["pdb"]["tracks"]) {
    const std::string analyze = t["analyzePath"];
    // Cutting at the last slash leaves the track's analysis folder, which its .DAT and .EXT share,
    // so one entry gives the title for both. Three entries at the end also prove that no two
    // tracks share a folder.
    folder_of[analyze.substr(0, analyze.rfind('/'))] = t["title"];
  }
  ASSERT_EQ(folder_of.size(), 3u);
  for (const auto& f : doc["anlz"]) {
    const std::string file = f["file"];
    const std::string rel = "/" + fs::relative(fs::path(file).parent_path(), stick).generic_string();
    // Checked before the lookup, because operator[] on a map would quietly insert an empty title
    // for an unknown folder.
    ASSERT_TRUE(folder_of.contains(rel)) << rel;
    const std::string title = folder_of[rel];
    SCOPED_TRACE(title + " " + file);
    if (file.ends_with(".DAT")) {
      // Every beat up to the end of the track, one per 60 / BPM s, numbered 1 to 4 in turn.
      const auto& beats = f["beats"];
      // Besides asking for a real grid, this keeps the divisor below, size() - 1, from reaching
      // zero or wrapping.
      ASSERT_GT(beats.size(), 8u);
      // A beat is an array: its number in the bar, the tempo times 100, and its time in
      // milliseconds.
      const double first = beats[0][2].get<double>() / 1000.0;
      const double last = beats[beats.size() - 1][2].get<double>() / 1000.0;
      const double spacing = (last - first) / static_cast<double>(beats.size() - 1);
      // The last beat may lie up to one interval before the end, and the extra half interval
      // absorbs rounding. With a spacing of 0.46875 s and a last beat at 18.75 s, the grid reaches
      // 19.45 s, past the kick's 19.2 s.
      EXPECT_GT(last + 1.5 * spacing, durations[title]) << "the grid stops before the track ends";
      for (std::size_t i = 1; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i][0], i % 4 + 1) << i;
        EXPECT_GT(beats[i][2].get<double>(), beats[i - 1][2].get<double>()) << i;
      }
      // With a beat at 0, the count is the duration over the period, rounded up: 19.0 s would give
      // 40.53 and so 41 beats.
      if (title == "Kick") {
        // The imported grid (its first beat and BPM) laid out beat by beat up to the end.
        EXPECT_EQ(beats.size(), static_cast<std::size_t>(std::ceil(durations[title] / 0.46875)));
        // Times are whole milliseconds while the period is not, so the mean spacing is compared
        // with a tolerance of 2 ms.
        EXPECT_NEAR(spacing, 0.46875, 0.002);
        EXPECT_EQ(beats[0][1], 12800);
      }
    } else {
      ASSERT_TRUE(f["sizes"].contains("PSSI")) << f.dump();
      EXPECT_GT(f["sizes"]["PSSI"][2].get<int>(), 0) << "a phrase list";
    }
  }
  EXPECT_EQ(sql(lib, grids), grids_before);
  EXPECT_EQ(sql(lib, sections), sections_before);

  // Unmounted before the check, so that fsck reads a file system no driver is still writing to.
  image_->unmount();
  const auto [status, fsck] = image_->fsck();
  EXPECT_EQ(status, 0) << fsck;
}

}  // namespace outside_library_test
}  // namespace kavrel::engine::club_usb::test
