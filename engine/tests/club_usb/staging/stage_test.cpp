// Staging a whole export: the layout of each target profile on an exFAT stick (a plain folder
// where images cannot be mounted), read back by our validation, SQLite and the published Pioneer
// reader; a second export of the same library; the guards and settings decisions on the stick.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <set>

#include "../export/images.h"
#include "../fixture.h"
#include "club_usb/staging/stage.h"
#include "club_usb/staging/validation.h"
#include "device_formats/settings.h"
#include "staging_fixture.h"

namespace kavrel::engine::club_usb::test {
namespace stage_test {

using kavrel::test_support::run;

// Every regular file below `root`, relative, sorted.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  // A folder that is not there counts as empty; the iterator would throw on it.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  // Directory order is not specified. Sorting lets callers treat the first analysis file as
  // belonging to the first track.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t count_prefix(const std::vector<std::string>& files, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [&](const std::string& f) { return f.starts_with(prefix); }));
}

// Compares the text of the paths without touching the disk. `/s/a` relative to `/s` is `a`,
// inside; `/t/a` gives `../t/a`, outside. The result is empty when no relative path can be formed.
bool under(const fs::path& base, const fs::path& p) {
  const auto rel = p.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// UTC, because the staged databases are compared with this date; local time would differ from it
// for part of the day.
std::string today_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Gives each test an empty stick folder and a separate folder for generated sources, and wraps the
// calls to make audio, stage an export and install it.
class Staging : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    stick_ = dir_ / "stick";
    fs::create_directories(stick_);
    src_ = dir_ / "src";
    fs::create_directories(src_);
  }

  // The commands are joined with &&, so one absent tool is enough for a test to skip.
  bool have_audio_tools() const {
    return run({"sh", "-c", "command -v sox && command -v ffmpeg && command -v ffprobe"}).status == 0;
  }

  // `-n` means no input file. The options in `format` stand before the output name and so describe
  // the file written; what follows the name is the effect, a sine sweep.
  fs::path sox(const std::string& name, std::vector<std::string> format, const std::string& seconds = "1") {
    std::vector<std::string> cmd = {"sox", "-n"};
    cmd.insert(cmd.end(), format.begin(), format.end());
    cmd.push_back((src_ / name).string());
    for (const auto& s : {std::string("synth"), seconds, std::string("sine"), std::string("300-900")})
      cmd.push_back(s);
    const auto r = run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    return src_ / name;
  }

  fs::path ffmpeg(const std::string& name, std::vector<std::string> format) {
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1"};
    cmd.insert(cmd.end(), format.begin(), format.end());
    cmd.push_back((src_ / name).string());
    const auto r = run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    return src_ / name;
  }

  // The record claims one second at 44100 Hz whatever the file holds, so a test can tell whether a
  // result came from the record or from the audio.
  imports::ImportedTrack track_at(const std::string& id, const fs::path& source, std::string artist,
                                  std::optional<std::string> album, std::string title) {
    auto t = library_track(id, std::move(artist), std::move(album), std::move(title));
    t.record.summary.uri = source.string();
    t.record.summary.duration_s = 1.0;
    t.record.summary.sample_rate = 44100;
    return t;
  }

  // WAV, MP3, FLAC at 96 kHz, AIFF, M4A at 22.05 kHz and a missing source, with cues, loops,
  // sections and a grid.
  std::vector<imports::ImportedTrack> mixed_library() {
    // The order matters: row ids and analysis folders follow it, so `wav` is track 1 in folder
    // 0000 and `gone` track 6 in folder 0005.
    std::vector<imports::ImportedTrack> out;
    out.push_back(track_at("wav", sox("a.wav", {"-r", "44100", "-b", "16", "-c", "2"}), "Ana", "Blue", "Wave"));
    out.push_back(track_at("mp3", ffmpeg("b.mp3", {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k"}), "Ben",
                           std::nullopt, "Layer"));
    out.push_back(track_at("flac", sox("c.flac", {"-r", "96000", "-b", "24", "-c", "2"}), "Cy", "Hi", "Res"));
    out.push_back(track_at("aiff", sox("d.aiff", {"-r", "48000", "-b", "16", "-c", "2"}), "Ana", "Blue", "Apple"));
    out.push_back(track_at("m4a", ffmpeg("e.m4a", {"-ar", "22050", "-c:a", "aac"}), "", "Low", "Rate"));
    out.push_back(track_at("gone", src_ / "missing.wav", "Dee", "Lost", "Away"));
    // Taken after the last push_back, since a growing vector would leave this reference dangling.
    auto& t = out[0];
    t.hot_cues.push_back({0, 0.25, std::string("Drop"), std::string("#ff0000")});
    // Slot 8 is beyond the highest slot written, so this cue must not be counted among the staged
    // ones.
    t.hot_cues.push_back({8, 0.5, std::nullopt, std::nullopt});
    t.memory_cues.push_back({"m", 0.1, std::nullopt, std::nullopt});
    t.saved_loops.push_back({"loop", 0.2, 0.6, 1.0f, std::nullopt, std::nullopt});
    t.sections.push_back({"intro", 0.0, 0.5, 0.4, std::nullopt});
    t.beat_grid = crate_db::BeatGridRecord{"wav", 120.0, 0.0, 1.0, false, {0.0, 0.5}, 0};
    out[2].hot_cues.push_back({3, 0.75, std::nullopt, std::nullopt});
    return out;
  }

  std::vector<imports::ImportedPlaylist> mixed_playlists() const {
    // Eight ids, of which `ghost` and `nobody` are not in the library. `gone` is: it has no audio
    // but remains a track that playlists can name.
    return {{"p1", "Warm", {"wav", "ghost", "mp3", "gone"}}, {"p2", "Peak", {"flac", "aiff", "m4a", "nobody"}}};
  }

  ClubUsbExportOptions options(UsbTargetProfile profile) const {
    ClubUsbExportOptions o;
    o.target_profile = profile;
    o.strict_audio_copy = false;
    return o;
  }

  // The drive is described as exFAT by hand, so the export goes the same way on a plain folder.
  // Use a new `id` for each call on the same stick, or the files of two exports mix.
  contracts::Expected<StagedExport, TxnFailure> stage(const std::string& id, std::vector<imports::ImportedTrack> tracks,
                                                      std::vector<imports::ImportedPlaylist> playlists,
                                                      const ClubUsbExportOptions& o, const ActiveLoopMap& loops = {}) {
    UsbDriveInfo drive;
    drive.mount_path = stick_;
    drive.label = "STICK";
    drive.filesystem = UsbFilesystemKind{UsbFilesystemKind::Tag::ExFat, {}};
    return stage_club_usb(staging(id), stick_, drive, std::move(tracks), std::move(playlists), o, loops);
  }

  fs::path staging(const std::string& id) const { return stick_ / ".kavrel_stage" / id; }

  // Moves the staged tree onto the stick, as the install does.
  void install(const std::string& id) {
    // The list is complete before the first rename, so moving files does not disturb the walk.
    // Source and target are both below `stick_`, and rename replaces a file of the same name.
    for (const auto& rel : files_below(staging(id))) {
      fs::create_directories((stick_ / rel).parent_path());
      fs::rename(staging(id) / rel, stick_ / rel);
    }
    fs::remove_all(staging(id));
  }

  fs::path stick_;
  fs::path src_;
};

class StagingOnImage : public Staging, public ::testing::WithParamInterface<UsbTargetProfile> {
 protected:
  // A skip raised here also keeps the test body from running, so the body can use the audio tools
  // without asking again.
  void SetUp() override {
    Staging::SetUp();
    if (!have_audio_tools()) GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed";
    image_.emplace(ImageKind::exfat, dir_, "128K");
    // An empty answer from mount() means success. Otherwise the image is dropped and `stick_`
    // stays the plain folder made by the base class.
    if (image_->mount().empty()) stick_ = image_->root();
    else image_.reset();
  }
  void TearDown() override {
    // The image was made in `dir_`, so it is let go before the base class ends the scratch folder.
    image_.reset();
    Staging::TearDown();
  }
  std::optional<StickImage> image_;
};

TEST_P(StagingOnImage, LaysOutTheProfileValidatesAndRestagesUnchanged) {
  const UsbTargetProfile profile = GetParam();
  // Each flag is the negation of the other's sole profile, so UniversalBoth turns both on.
  const bool pioneer = profile != UsbTargetProfile::DenonEngineDj;
  const bool denon = profile != UsbTargetProfile::PioneerDualDb;
  const auto library = mixed_library();  // made once: sox dithers differently on every run
  auto staged = stage("t1", library, mixed_playlists(), options(profile));
  ASSERT_TRUE(staged) << staged.error().message;
  const auto& r = staged.value().report;
  const auto& e = staged.value().expectations;
  const auto files = files_below(staging("t1"));

  EXPECT_EQ(count_prefix(files, "Contents/"), 5u);  // the missing source stays a reference
  // Two files for each of five artwork keys. `gone` has a key as well, although it has no audio.
  EXPECT_EQ(count_prefix(files, "PIONEER/Artwork/"), 10u);  // Ana/Blue shared; 5 keys
  // Three files, DAT, EXT and 2EX, for each of six tracks; the track without audio gets its set
  // too.
  EXPECT_EQ(count_prefix(files, "PIONEER/USBANLZ/"), pioneer ? 18u : 0u);
  for (const char* f : {"PIONEER/rekordbox/export.pdb", "PIONEER/rekordbox/exportLibrary.db", "PIONEER/DEVSETTING.DAT",
                        "PIONEER/MYSETTING.DAT", "PIONEER/MYSETTING2.DAT", ".kavrel_sync/library_manifest.json",
                        "PIONEER/USBANLZ/P000/0005/ANLZ0000.2EX"})
    EXPECT_EQ(std::count(files.begin(), files.end(), f), pioneer ? 1 : 0) << f;
  for (const char* f : {"Engine Library/Database2/m.db", "Engine Library/Database2/p.db"})
    EXPECT_EQ(std::count(files.begin(), files.end(), f), denon ? 1 : 0) << f;
  // The 18 analysis files plus the six fixed names checked above, that is the list without its 2EX
  // entry.
  const std::size_t pioneer_files = pioneer ? 18 + 6 : 0;
  // The exact total catches stray files: 5 + 10 + 24 + 2 = 41 for both families, 39 for Pioneer
  // alone and 17 for Denon alone.
  EXPECT_EQ(files.size(), 5 + 10 + pioneer_files + (denon ? 2 : 0));

  EXPECT_EQ(r.track_count, 6u);
  EXPECT_EQ(r.playlist_count, 2u);
  EXPECT_EQ(e.playlist_entries, 6u);  // "ghost" and "nobody" were never staged
  // On `wav` the hot cue in slot 0, the memory cue and the loop, plus the hot cue on `flac`. Slot
  // 8 is left out, and the Denon profile counts none.
  EXPECT_EQ(e.cues, pioneer ? 4u : 0u);
  // How the five divide between copying and transcoding is left open here; the sum says that none
  // was lost or listed twice.
  EXPECT_EQ(r.copied_audio_paths.size() + r.transcoded_audio_paths.size(), 5u);
  EXPECT_EQ(r.skipped_unchanged_count, 0u);
  EXPECT_EQ(r.pdb_path.has_value(), pioneer);
  EXPECT_EQ(r.denon_m_db_path.has_value(), denon);
  // Gathers the reported paths to check that they name the places the files have after the
  // install, not their passing places in the staging folder.
  std::vector<fs::path> paths = r.artwork_paths;
  paths.insert(paths.end(), r.anlz_paths.begin(), r.anlz_paths.end());
  paths.insert(paths.end(), r.copied_audio_paths.begin(), r.copied_audio_paths.end());
  paths.insert(paths.end(), r.transcoded_audio_paths.begin(), r.transcoded_audio_paths.end());
  for (const auto& p : {r.pdb_path, r.device_lib_plus_path, r.devsetting_path, r.denon_m_db_path, r.denon_p_db_path})
    if (p) paths.push_back(*p);
  for (const auto& p : paths) {
    EXPECT_TRUE(under(stick_, p)) << p;
    EXPECT_FALSE(under(stick_ / ".kavrel_stage", p)) << p;
  }
  ASSERT_FALSE(r.warnings.empty());
  if (pioneer) {
    EXPECT_EQ(r.warnings.front().rfind("CDJ-3000X requires OneLibrary.", 0), 0u);
    EXPECT_EQ(r.warnings.back().rfind("Set waveform palette", 0), 0u);
  }

  // Compared with an empty list instead of asking empty(), so a failure prints the problems found.
  EXPECT_EQ(validate_staged_databases(staging("t1"), stick_, e), std::vector<std::string>{});
  for (const char* db : {"PIONEER/rekordbox/exportLibrary.db", "Engine Library/Database2/m.db", "Engine Library/Database2/p.db"}) {
    if (!fs::exists(staging("t1") / db)) continue;
    // An outside reader checks the file; read-only, so that looking does not alter what is staged.
    const auto check = run({"sqlite3", "-readonly", (staging("t1") / db).string(), "PRAGMA integrity_check"});
    EXPECT_EQ(check.output, "ok\n") << db;
  }
  if (pioneer) {
    // sqlite3 separates columns with a bar, so the empty release date shows as two bars in a row:
    // date, nothing, 0.
    const auto q = run({"sqlite3", "-readonly", (staging("t1") / "PIONEER/rekordbox/exportLibrary.db").string(),
                        "SELECT DateCreated, ReleaseDate, ReleaseYear FROM djmdContent WHERE ID = 1"});
    EXPECT_EQ(q.output, today_utc() + "||0\n");
  }

  // The published reader takes the page file and the analysis files as staged.
  if (pioneer && run({"node", "--version"}).status == 0) {
    const fs::path modules = fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / ".." / ".." / ".cache" / "node-tools" / "node_modules";
    if (fs::exists(modules / "rekordbox-parser" / "package.json")) {
      ::setenv("NODE_PATH", modules.c_str(), 1);
      // The page file comes first, then the analysis files in sorted order, so `anlz[0]` below
      // belongs to folder 0000 and thus to the first track.
      std::vector<std::string> args{"node", (fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / "device_formats" / "read_device_files.js").string(),
                                    (staging("t1") / "PIONEER/rekordbox/export.pdb").string()};
      for (const auto& f : files)
        if (f.starts_with("PIONEER/USBANLZ/")) args.push_back((staging("t1") / f).string());
      const auto out = run(args);
      ASSERT_EQ(out.status, 0) << out.output.substr(0, 2000);
      const auto doc = nlohmann::json::parse(out.output);
      EXPECT_EQ(doc["pdb"]["tracks"].size(), 6u);
      EXPECT_EQ(doc["pdb"]["entries"].size(), 6u);
      EXPECT_EQ(doc["pdb"]["playlistTree"].size(), 2u);
      // One row for each artwork key, although each key has two files on the stick.
      EXPECT_EQ(doc["pdb"]["artwork"].size(), 5u);
      EXPECT_EQ(doc["pdb"]["tracks"][0]["dateAdded"], today_utc());
      ASSERT_EQ(doc["anlz"].size(), 18u);
      // The audio path is written in both the page file and the analysis file, and the two must
      // agree.
      EXPECT_EQ(doc["anlz"][0]["path"], doc["pdb"]["tracks"][0]["filePath"]);
    }
  }

  // A second export of the same library finds every audio file in place and stages the rest anew.
  install("t1");
  // Needs the install above: unchanged audio is recognised on the stick, and the same `library` is
  // passed so that the sources are the same bytes.
  auto again = stage("t2", library, mixed_playlists(), options(profile));
  ASSERT_TRUE(again) << again.error().message;
  const auto& r2 = again.value().report;
  EXPECT_EQ(r2.skipped_unchanged_count, 5u);
  EXPECT_TRUE(r2.copied_audio_paths.empty()) << (r2.copied_audio_paths.empty() ? fs::path() : r2.copied_audio_paths[0]);
  EXPECT_TRUE(r2.transcoded_audio_paths.empty());
  const auto files2 = files_below(staging("t2"));
  EXPECT_EQ(count_prefix(files2, "Contents/"), 0u);
  // Less the five audio files already in place and, for Pioneer, the two My Settings files: 41
  // becomes 34 for both families.
  EXPECT_EQ(files2.size(), files.size() - 5 - (pioneer ? 2 : 0));  // My Settings stay the stick's own
  if (pioneer) {
    EXPECT_EQ(r2.warnings.back(), "Existing CDJ My Settings preserved. KavrelDJ booth preferences were not applied.");
  }
  // The audio is now on the stick alone, which is why validation is given the stick as well as the
  // staging folder.
  EXPECT_EQ(validate_staged_databases(staging("t2"), stick_, again.value().expectations), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Profiles, StagingOnImage,
                         ::testing::Values(UsbTargetProfile::PioneerDualDb, UsbTargetProfile::DenonEngineDj,
                                           UsbTargetProfile::UniversalBoth));

TEST_F(Staging, EmptyExportWritesOnePlaceholderAnalysisSet) {
  // The playlist names a track that does not exist, so the export has a playlist but neither
  // tracks nor entries.
  auto staged = stage("t", {}, {{"p", "Empty", {"x"}}}, options(UsbTargetProfile::PioneerDualDb));
  ASSERT_TRUE(staged) << staged.error().message;
  // Folder 0000 gets one set of DAT, EXT and 2EX even though there is no track to analyse.
  EXPECT_EQ(count_prefix(files_below(staging("t")), "PIONEER/USBANLZ/P000/0000/ANLZ0000."), 3u);
  EXPECT_EQ(staged.value().report.anlz_paths.size(), 3u);
  EXPECT_EQ(staged.value().expectations.playlist_entries, 0u);
  EXPECT_EQ(validate_staged_databases(staging("t"), stick_, staged.value().expectations), std::vector<std::string>{});
}

TEST_F(Staging, ExistingDeviceLibraryGuard) {
  const auto pioneer = options(UsbTargetProfile::PioneerDualDb);
  // Ten bytes are fewer than the 16 of an SQLite header, so the file cannot be told apart and is
  // refused differently from a foreign one.
  write_file(stick_ / "PIONEER/rekordbox/exportLibrary.db", "0123456789");
  auto short_file = stage("a", {}, {}, pioneer);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().message.rfind("Cannot identify exportLibrary.db: ", 0), 0u);
  EXPECT_EQ(short_file.error().phase, UsbTransactionPhase::staging);
  // The refusal comes before anything is written to the staged PIONEER folder.
  EXPECT_FALSE(fs::exists(staging("a") / "PIONEER"));

  // Long enough to be judged this time, but without the SQLite header.
  write_file(stick_ / "PIONEER/rekordbox/exportLibrary.db", std::string(64, 'x'));
  auto foreign = stage("b", {}, {}, pioneer);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message,
            "Protected or unrecognized exportLibrary.db. Use a separate drive to preserve your rekordbox library.");
  EXPECT_EQ(read_file(stick_ / "PIONEER/rekordbox/exportLibrary.db"), std::string(64, 'x'));

  // The foreign file is still on the stick. A Denon export does not write that database, so the
  // guard does not apply and there is no warning.
  auto denon = stage("c", {}, {}, options(UsbTargetProfile::DenonEngineDj));
  ASSERT_TRUE(denon) << denon.error().message;
  EXPECT_TRUE(denon.value().report.warnings.empty());

  // The length is given because the literal contains a NUL byte: 16 header bytes plus `rest` make
  // 20. This is no working database, so the header is what lets it through.
  write_file(stick_ / "PIONEER/rekordbox/exportLibrary.db", std::string("SQLite format 3\0rest", 20));
  auto sqlite = stage("d", {}, {}, pioneer);
  ASSERT_TRUE(sqlite) << sqlite.error().message;
  EXPECT_EQ(sqlite.value().report.warnings.front().rfind("CDJ-3000X requires OneLibrary.", 0), 0u);
}

TEST_F(Staging, DeviceSettingsAreKeptOrReplacedWithAWarning) {
  const std::string standard = device_formats::encode_devsetting();
  // Valid in form but different from the standard file, so that keeping it and replacing it give
  // different bytes. The checks below make sure of that before the cases use it.
  std::string own = device_formats::encode_settings_file("PIONEER", "rekordbox", "6.0.0", std::string(32, '\x07'));
  ASSERT_TRUE(device_formats::parse_devsetting(own)) << "fixture must parse";
  ASSERT_EQ(own.size(), 140u);
  ASSERT_NE(own, standard);
  struct Case {
    std::optional<std::string> on_stick;
    std::string staged;
    std::string warning;  // empty: none
  };
  // No file, a valid one, a valid one with a byte too many, and one of the right size with
  // unreadable content. The valid one must be staged byte for byte; the last two give way to the
  // standard file.
  const std::vector<Case> cases = {
      {std::nullopt, standard, ""},
      {own, own, ""},
      {own + "x", standard, "Nonstandard DEVSETTING.DAT replaced with standard device metadata. Original retained in the export backup."},
      {std::string(140, 'z'), standard, "Unrecognized DEVSETTING.DAT replaced with standard device metadata. Original retained in the export backup."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // Removes the previous case's file, which staging leaves alone, so that the case without a
    // file really starts without one.
    fs::remove(stick_ / "PIONEER/DEVSETTING.DAT");
    if (c.on_stick) write_file(stick_ / "PIONEER/DEVSETTING.DAT", *c.on_stick);
    const std::string id = "s" + std::to_string(n++);
    auto staged = stage(id, {}, {}, options(UsbTargetProfile::UniversalBoth));
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(read_file(staging(id) / "PIONEER/DEVSETTING.DAT"), c.staged);
    const auto& w = staged.value().report.warnings;
    EXPECT_EQ(std::count(w.begin(), w.end(), c.warning), c.warning.empty() ? 0 : 1);
    // Two warnings come with each of these exports; replacing the file adds the third.
    EXPECT_EQ(w.size(), c.warning.empty() ? 2u : 3u);
    if (c.on_stick) {
      // Staging does not touch the stick's own file, even when a replacement is staged; the swap
      // belongs to the install.
      EXPECT_EQ(read_file(stick_ / "PIONEER/DEVSETTING.DAT"), *c.on_stick);
    }
  }
}

TEST_F(Staging, MySettingsOnlyWhenTheStickHasNeither) {
  // One of the two names is enough to hold back both, so the stick does not end up with a mixed
  // pair.
  fs::create_directories(stick_ / "PIONEER/MYSETTING2.DAT");  // a folder counts
  auto kept = stage("a", {}, {}, options(UsbTargetProfile::PioneerDualDb));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(fs::exists(staging("a") / "PIONEER/MYSETTING.DAT"));
  EXPECT_FALSE(fs::exists(staging("a") / "PIONEER/MYSETTING2.DAT"));
  EXPECT_EQ(kept.value().report.warnings.back(),
            "Existing CDJ My Settings preserved. KavrelDJ booth preferences were not applied.");
}

TEST_F(Staging, TrackStepRefusalsArtworkKeysAndManifest) {
  if (!have_audio_tools()) GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed";
  // Two seconds long while the record says one, so the loop limits below can only come from the
  // decoded audio.
  const fs::path a = sox("a.wav", {"-r", "44100", "-b", "16", "-c", "2"}, "2");
  // The loop `other` ends far beyond the file but is not the active one, so it must not cause a
  // refusal.
  auto with_loop = [&](double end) {
    auto t = track_at("t", a, "Ana", "Blue", "One");
    t.saved_loops.push_back({"L", 0.5, end, 1.0f, std::nullopt, std::nullopt});
    t.saved_loops.push_back({"other", 0.5, 99.0, 1.0f, std::nullopt, std::nullopt});
    return t;
  };
  // Maps a track id to the id of its active loop.
  const ActiveLoopMap loop{{"t", "L"}};
  // An end exactly at the file's two seconds is still inside; 2.5 is not.
  auto fits = stage("fit", {with_loop(2.0)}, {}, options(UsbTargetProfile::PioneerDualDb), loop);
  EXPECT_TRUE(fits) << fits.error().message;
  auto beyond = stage("beyond", {with_loop(2.5)}, {}, options(UsbTargetProfile::PioneerDualDb), loop);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "Active loop exceeds decoded track bounds for t");
  // Without a source there is no decoded length to hold a loop, so an active loop on such a track
  // is refused with the same message.
  auto missing = stage("gone", {track_at("m", src_ / "nope.wav", "X", "Y", "Z")}, {}, options(UsbTargetProfile::PioneerDualDb),
                       {{"m", "L"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Active loop exceeds decoded track bounds for m");

  // Artwork keys fold case over the whole of Unicode; white space still tells artists apart.
  std::vector<imports::ImportedTrack> tracks = {
      track_at("1", a, "ÀNA", "Blue", "One"),   track_at("2", a, "àna", "BLUE", "Two"),
      track_at("3", a, "ÀNA ", "Blue", "Three"), track_at("4", a, "Solo", std::string(""), "Four"),
      track_at("5", a, "Solo", std::string(""), "Five"), track_at("6", a, "Solo", std::nullopt, "Six"),
      track_at("7", a, "  ", std::nullopt, "Seven")};
  tracks[0].record.summary.camelot_key = contracts::CamelotKey::parse("08A").value();
  tracks[1].record.summary.musical_key = "Am";
  tracks[6].record.summary.rating = 7;
  auto staged = stage("art", tracks, {}, options(UsbTargetProfile::UniversalBoth));
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged.value().report.artwork_paths.size(), 10u);  // keys 1=2, 3, 4=5, 6, 7
  const auto manifest = nlohmann::json::parse(read_file(staging("art") / ".kavrel_sync/library_manifest.json"));
  const auto& entries = manifest["tracks"];
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0]["camelotKey"], "08A");
  // This track has `Am` as its musical key and no Camelot key; the manifest says null and does not
  // derive one.
  EXPECT_TRUE(entries[1]["camelotKey"].is_null());
  // The manifest keeps the artist as given, while the folder for the audio uses the fallback name.
  EXPECT_EQ(entries[6]["artist"], "  ");
  EXPECT_EQ(entries[6]["rating"], 5);
  EXPECT_EQ(entries[6]["relAudioPath"].get<std::string>().rfind("/Contents/Unknown Artist/", 0), 0u);
  EXPECT_EQ(entries[0]["updatedEpochS"], manifest["exportedEpochS"]);
  // The inner query puts the rows in track order before they are joined, so the result reads as
  // one artwork id per track.
  const auto q = run({"sqlite3", "-readonly", (staging("art") / "PIONEER/rekordbox/exportLibrary.db").string(),
                      "SELECT group_concat(ArtworkID) FROM (SELECT ArtworkID FROM djmdContent ORDER BY ID)"});
  EXPECT_EQ(q.output, "1,1,2,3,3,4,5\n");
}

// The stick's copy of each track carries what the players need: a constant grid shorter than the
// track is laid out beat by beat, a track without grid or sections gets them from its audio, a
// variable grid stays as it is, and a track without audio is named as unanalysed.
TEST_F(Staging, StickCopiesGetEveryBeatAndDerivedGridsAndSections) {
  if (!have_audio_tools()) GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed";
  const fs::path a = sox("long.wav", {"-r", "44100", "-b", "16", "-c", "2"}, "8");
  auto constant = track_at("constant", a, "Ana", "Blue", "Constant");
  constant.record.summary.duration_s = 8.0;
  constant.sections.push_back({"intro", 0.0, 8.0, 0.4, std::nullopt});
  // One stored beat at 0.5 s with a tempo of 120 means a beat each half second, to be filled in up
  // to the end of the track.
  constant.beat_grid = crate_db::BeatGridRecord{"constant", 120.0, 0.5, 1.0, false, {0.5}, 0};
  auto bare = track_at("bare", a, "Ana", "Blue", "Bare");
  bare.record.summary.duration_s = 8.0;
  // With the tempo gone as well, the grid has to be found in the audio.
  bare.record.summary.bpm.reset();
  auto variable = track_at("variable", a, "Ana", "Blue", "Variable");
  variable.sections.push_back({"intro", 0.0, 8.0, 0.4, std::nullopt});
  // Marked as variable and unevenly spaced: filling it in from the tempo would put beats where
  // there are none, so the two stored ones must come through alone.
  variable.beat_grid = crate_db::BeatGridRecord{"variable", 120.0, 0.5, 1.0, true, {0.5, 1.1}, 0};
  auto gone = track_at("gone", src_ / "missing.wav", "Dee", "Lost", "Away");

  auto staged = stage("grids", {constant, bare, variable, gone}, {}, options(UsbTargetProfile::UniversalBoth));
  ASSERT_TRUE(staged) << staged.error().message;
  // `bare` is not named, because its grid and sections could be derived; `gone` has no audio to
  // derive them from.
  EXPECT_EQ(staged.value().unanalysed, "`Away` (gone)");
  // `k` is the track's position from 0 and must be a single digit to fit the folder name. A file
  // that does not parse is reported and answered as an empty result, so the other checks still
  // run.
  const auto parsed = [&](std::size_t k, const char* ext) {
    const auto bytes = read_file(staging("grids") / ("PIONEER/USBANLZ/P000/000" + std::to_string(k) + "/ANLZ0000." + ext));
    auto p = device_formats::parse_anlz_activation(bytes);
    EXPECT_TRUE(p) << k << ext;
    return p ? p.value() : device_formats::ParsedAnlz{};
  };
  // From 0.5 to 7.5 in steps of 0.5 is 15 beats; one at 8.0 would fall on the end of the track and
  // is not written.
  EXPECT_EQ(parsed(0, "DAT").beat_count, 15u);  // 0.5, 1.0, ... 7.5
  // A lower bound only, as the exact number depends on what the analysis finds in a plain tone
  // sweep.
  EXPECT_GT(parsed(1, "DAT").beat_count, 8u);
  EXPECT_GT(parsed(1, "EXT").phrase_count, 0u);
  EXPECT_EQ(parsed(2, "DAT").beat_count, 2u);
  // The file exists and parses, with an empty grid.
  EXPECT_EQ(parsed(3, "DAT").beat_count, 0u);
}

}  // namespace stage_test
}  // namespace kavrel::engine::club_usb::test
