// Stem edit tracks: the mixing of stems, the names on the stick, the playlists, and a staged export
// with edits checked by ffprobe and found unchanged when exported again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "../fixture.h"
#include "club_usb/staging/stage.h"
#include "club_usb/staging/stem_edits.h"
#include "staging_fixture.h"

namespace kavrel::engine::club_usb::test {
namespace stem_edits_test {

using kavrel::test_support::run;
using stems::StemKind;

TEST(StemMix, SumsPresentStemsWithinTheFrameCountAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  stems::SeparatedStems s;
  s.stems[StemKind::Drums] = {{1.0f, 0.5f, nan, 0.25f, 9.0f}, {1.0f, -0.5f, 0.1f}};
  s.stems[StemKind::Bass] = {{1.0f, 0.25f, 0.5f, inf, 9.0f}, {-0.25f, -0.75f, -0.5f, 0.3f}};
  s.stems[StemKind::Vocals] = {{0.3f}, {0.3f}};
  // The expected left values fit a running sum that resets a non-finite result to zero after each
  // stem. At index 2 the drums' NaN becomes 0 and the bass adds 0.5, giving 0.5. At index 3, 0.25
  // plus infinity is not finite, so the 0.25 is lost too and the result is 0. At index 0, 1.0 +
  // 1.0 is clamped to 1.0.
  const auto drums_bass = mix_stem_slices(s, {StemKind::Drums, StemKind::Bass}, 4);
  // Frames beyond the count, or beyond a stem's shorter channel, are left out.
  EXPECT_EQ(drums_bass.left, (std::vector<float>{1.0f, 0.75f, 0.5f, 0.0f}));
  EXPECT_EQ(drums_bass.right, (std::vector<float>{0.75f, -1.0f, -0.4f, 0.3f}));
  // Stems missing from the map count as silence: the result still has the 2 frames asked for.
  const auto absent = mix_stem_slices(s, {StemKind::Melody, StemKind::Guitar}, 2);
  EXPECT_EQ(absent.left, (std::vector<float>{0.0f, 0.0f}));
  const auto vocals = mix_stem_slices(s, {StemKind::Vocals}, 3);
  EXPECT_EQ(vocals.right, (std::vector<float>{0.3f, 0.0f, 0.0f}));
}

TEST(ParkedAudio, RoundTripsThroughItsScratchFile) {
  auto scratch = ScratchFolder::create("kavrel-parked-test");
  ASSERT_TRUE(scratch);
  const fs::path where = scratch.value().path();
  io::DecodedAudio a;
  // Left holds 3 samples and right 2, so each channel's length has to survive the trip on its own;
  // one shared count would pad or cut a channel.
  a.left = {0.1f, -0.2f, 0.3f};
  a.right = {0.4f, 0.5f};
  a.sample_rate = 44100;
  a.duration_s = 3.0 / 44100;
  a.integrated_lufs = -9.5f;
  auto parked = park_decoded_audio(where / "one.f32", std::move(a));
  ASSERT_TRUE(parked);
  EXPECT_TRUE(a.left.empty());
  auto back = load_parked_audio(parked.value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value().left, (std::vector<float>{0.1f, -0.2f, 0.3f}));
  EXPECT_EQ(back.value().right, (std::vector<float>{0.4f, 0.5f}));
  EXPECT_EQ(back.value().integrated_lufs, -9.5f);
  EXPECT_FALSE(park_decoded_audio(where / "one.f32", io::DecodedAudio{}));  // never over a file
  { auto gone = std::move(scratch.value()); }
  // Moving the folder into a local that dies at the end of the block removes it along with the
  // parked file, though the parked handle is still in scope.
  EXPECT_FALSE(fs::exists(where));
}

class StemEdits : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    stick_ = dir_ / "stick";
    staging_ = stick_ / ".kavrel_stage" / "t";
    fs::create_directories(staging_);
  }
  static io::DecodedAudio tone(std::size_t frames) {
    io::DecodedAudio a;
    a.sample_rate = a.source_sample_rate = 44100;
    for (std::size_t i = 0; i < frames; ++i) {
      a.left.push_back(0.3f * std::sin(0.05f * static_cast<float>(i)));
      a.right.push_back(0.3f * std::sin(0.07f * static_cast<float>(i)));
    }
    a.duration_s = static_cast<double>(frames) / 44100;
    return a;
  }
  io::IoResult<StemEditsOutcome> generate(const std::vector<device_formats::StagedTrack>& staged,
                                          const std::vector<imports::ImportedPlaylist>& playlists) {
    // The index is the track's position in staged. Index 2 answers with a success that holds no
    // audio, which is not an error; other tracks get 4410 frames, a tenth of a second.
    const DecodedAudioSource source = [](std::size_t i) -> io::IoResult<std::optional<io::DecodedAudio>> {
      if (i == 2) return std::optional<io::DecodedAudio>();  // a track without audio is passed over
      return std::optional<io::DecodedAudio>(tone(4410));
    };
    return generate_stem_edits_staged(staging_, stick_, staged, source, playlists, used_, dir_ / "scratch");
  }
  fs::path stick_;
  fs::path staging_;
  UsedRelPaths used_;
};

TEST_F(StemEdits, NamesFallbacksSuffixesAndTheSinglePlaylist) {
  // The second track has the same artist and title, and its name becomes 54 letters plus "_2",
  // again 56 characters: the suffix replaces letters and does not lengthen the name.
  const std::string long_title(56, 'T');
  auto first = library_track("a", "Ana", std::nullopt, long_title);
  // The grid carries the source's id "a" and the record claims stems; an edit has to change both,
  // as it has its own id and no stems.
  first.beat_grid = crate_db::BeatGridRecord{"a", 120.0, 0.0, 1.0, false, {0.0}, 0};
  first.record.summary.has_stems = true;
  auto second = library_track("b", "Ana", std::nullopt, long_title);
  auto silent = library_track("c", "Ana", std::nullopt, "Quiet");
  auto untitled = library_track("d", "Ana", std::string("LP"), "");
  auto st = staged_of(first);
  st.artwork_id = 7;
  // The given playlist names "zzz", which is no staged track, so no edit belongs to it and one
  // fallback playlist of all edits is made instead.
  auto made = generate({st, staged_of(second), staged_of(silent), staged_of(untitled)}, {{"p", "Other", {"zzz"}}});
  ASSERT_TRUE(made) << made.error().display();
  const auto& edits = made.value().edits;
  // Tracks a, b and d give three edits each, in the order Acapella, Instrumental, Drums+Bass; c
  // has no audio. So a has indexes 0 to 2, b 3 to 5 and d 6 to 8.
  ASSERT_EQ(edits.size(), 9u);
  const std::string folder = "/Contents/Ana/Singles/Stems/";
  EXPECT_EQ(edits[0].stick_path, folder + long_title + " [Acapella].wav");
  EXPECT_EQ(edits[1].stick_path, folder + long_title + " [Instrumental].wav");
  EXPECT_EQ(edits[2].stick_path, folder + long_title + " [Drums+Bass].wav");
  EXPECT_EQ(edits[3].stick_path, folder + std::string(54, 'T') + "_2 [Acapella].wav");
  EXPECT_EQ(edits[6].stick_path, "/Contents/Ana/LP/Stems/Track [Acapella].wav");
  const auto& e = edits[1];
  EXPECT_EQ(e.track.id(), "a__instrumental");
  EXPECT_EQ(e.track.beat_grid->track_id, "a__instrumental");
  EXPECT_EQ(e.track.record.summary.title, long_title + " [Instrumental]");
  EXPECT_EQ(e.track.record.summary.uri, e.stick_path);
  EXPECT_FALSE(e.track.record.summary.has_stems);
  EXPECT_EQ(e.source_track_id, "a");
  EXPECT_EQ(e.artwork_id, 7u);
  EXPECT_EQ(e.sample_rate, 44100u);
  // 44100 x 24 bits x 2 channels = 2116800 bits a second, cut down to 2116 whole kilobits.
  EXPECT_EQ(e.bitrate_kbps, 2116u);
  EXPECT_FALSE(e.already_on_stick);
  EXPECT_FALSE(e.waveforms.detail.empty());
  // The leading slash must go: joining a path that starts with one would drop staging_ and look
  // from the root of the file system.
  EXPECT_EQ(e.bytes, fs::file_size(staging_ / e.stick_path.substr(1)));
  // An empty title becomes "Track" in the file name only; in the record it stays empty, so the
  // suffix's leading space remains.
  EXPECT_EQ(edits[8].track.record.summary.title, " [Drums+Bass]");
  for (const auto& entry : fs::recursive_directory_iterator(staging_))
    EXPECT_NE(entry.path().extension(), ".kavrel-part") << entry.path();
  ASSERT_EQ(made.value().playlists.size(), 1u);
  const auto& all = made.value().playlists[0];
  EXPECT_EQ(all.id, "kavrel_stem_edits");
  EXPECT_EQ(all.name, "Stem Edits");
  EXPECT_EQ(all.track_ids.size(), 9u);
  EXPECT_EQ(all.track_ids[3], "b__acapella");
}

TEST_F(StemEdits, DifferentFileOnTheStickTakesTheNextName) {
  const std::string folder = "Contents/Ana/Album/Stems/";
  write_file(stick_ / folder / "Song [Acapella].wav", "someone else's file");
  // In the playlist, x is no staged track and adds nothing, while a is named twice: 2 x 3 edits =
  // 6 entries.
  auto made = generate({staged_of(library_track("a", "Ana", std::string("Album"), "Song"))},
                       {{"p", "Set", {"a", "x", "a"}}});
  ASSERT_TRUE(made) << made.error().display();
  // The number is chosen for each file, not for the track: the taken Acapella name moves to Song_2
  // while the Instrumental keeps Song.
  EXPECT_EQ(made.value().edits[0].stick_path, "/" + folder + "Song_2 [Acapella].wav");
  EXPECT_EQ(made.value().edits[1].stick_path, "/" + folder + "Song [Instrumental].wav");
  ASSERT_EQ(made.value().playlists.size(), 1u);
  EXPECT_EQ(made.value().playlists[0].id, "p__stem_edits");
  EXPECT_EQ(made.value().playlists[0].name, "Set [Stem Edits]");
  EXPECT_EQ(made.value().playlists[0].track_ids.size(), 6u);  // the track's edits once per reference
}

TEST_F(StemEdits, StagedExportWritesTwentyFourBitEditsAndFindsThemAgain) {
  if (run({"sh", "-c", "command -v sox && command -v ffprobe"}).status != 0) GTEST_SKIP() << "sox and ffprobe are needed";
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  std::vector<imports::ImportedTrack> tracks;
  for (const char* name : {"one", "two"}) {
    const fs::path f = src / (std::string(name) + ".wav");
    ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-b", "24", "-c", "2", f.string(), "synth", "1", "sine", "200-800"}).status, 0);
    auto t = library_track(name, "Ana", std::string("Album"), name);
    t.record.summary.uri = f.string();
    t.record.summary.duration_s = 1.0;
    tracks.push_back(std::move(t));
  }
  const std::vector<imports::ImportedPlaylist> playlists{{"p", "Set", {"two", "one"}}};
  ClubUsbExportOptions o;
  o.target_profile = UsbTargetProfile::UniversalBoth;
  o.include_stem_edits = true;
  // The staging's scratch folders go to a temporary folder of this test's own: in the shared one,
  // another program's export may have one of its own at the same moment.
  const fs::path temp = dir_ / "temp";
  fs::create_directories(temp);
  const char* outer = std::getenv("TMPDIR");
  // setenv may overwrite the storage getenv points into, so the old value is copied first. An
  // unset variable is kept apart from an empty one, because it is restored with unsetenv.
  const std::optional<std::string> outer_temp = outer ? std::optional<std::string>(outer) : std::nullopt;
  ::setenv("TMPDIR", temp.c_str(), 1);
  auto staged = stage_club_usb(staging_, stick_, UsbDriveInfo{}, tracks, playlists, o, {});
  // Restored before the first ASSERT: a failing ASSERT leaves the test at once, and later tests in
  // the process would inherit a TMPDIR inside this test's folder.
  if (outer_temp) ::setenv("TMPDIR", outer_temp->c_str(), 1); else ::unsetenv("TMPDIR");
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_TRUE(fs::is_empty(temp)) << "a scratch folder was left behind";
  const auto& r = staged.value().report;
  // 2 tracks x 3 edits = 6, so 2 + 6 = 8 tracks. The playlists are Set with 2 entries and its stem
  // edits version with 6, together 8 entries.
  EXPECT_EQ(r.stem_edit_count, 6u);
  EXPECT_EQ(r.track_count, 8u);
  EXPECT_EQ(r.playlist_count, 2u);
  EXPECT_EQ(r.copied_audio_paths.size(), 8u);
  EXPECT_EQ(staged.value().expectations.playlist_entries, 8u);
  EXPECT_EQ(validate_staged_databases(staging_, stick_, staged.value().expectations), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(staging_ / "PIONEER/USBANLZ/P000/0007/ANLZ0000.DAT"));
  for (const char* edit : {"[Acapella]", "[Instrumental]", "[Drums+Bass]"}) {
    const auto info = ffprobe_stream(staging_ / "Contents/Ana/Album/Stems" / (std::string("one ") + edit + ".wav"));
    EXPECT_EQ(info.at("bits_per_sample"), "24") << edit;
    EXPECT_EQ(info.at("channels"), "2") << edit;
  }

  // Installed, then exported again: every edit is found on the stick as it is.
  for (const auto& e : fs::recursive_directory_iterator(staging_)) {
    if (!e.is_regular_file()) continue;
    // Staging lies under the stick, so the path relative to staging_ drops the staging folders and
    // gives the file's final place.
    const fs::path to = stick_ / fs::relative(e.path(), staging_);
    fs::create_directories(to.parent_path());
    fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
  }
  fs::remove_all(staging_);
  auto again = stage_club_usb(staging_, stick_, UsbDriveInfo{}, tracks, playlists, o, {});
  ASSERT_TRUE(again) << again.error().message;
  // The 2 library files and the 6 edits are all recognised, which needs the edits to come out the
  // same on both runs.
  EXPECT_EQ(again.value().report.skipped_unchanged_count, 8u);
  EXPECT_TRUE(again.value().report.copied_audio_paths.empty());
  // Empty folders are allowed, but Contents itself has to exist: the iterator throws on a missing
  // folder.
  for (const auto& e : fs::recursive_directory_iterator(staging_ / "Contents"))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  EXPECT_EQ(validate_staged_databases(staging_, stick_, again.value().expectations), std::vector<std::string>{});
}

}  // namespace stem_edits_test
}  // namespace kavrel::engine::club_usb::test
