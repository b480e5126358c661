// Track audio preparation on an exFAT stick image (a plain folder where images cannot be mounted):
// copies, transcodes checked with ffprobe, unchanged files found on a second run, suffixed names
// beside different files, and metadata-only entries.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "../../support/temp_dir.h"
#include "club_usb/export/track_audio.h"
#include "images.h"

namespace kavrel::engine::club_usb {
namespace track_audio_test {
namespace {

using kavrel::test_support::run;

// Paths come back relative to dir and sorted, because directory order is unspecified. A folder
// that can't be opened sets ec and gives an empty list instead of a throw.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a stick at stick_ and a separate folder src_ for its source files, so the
// exporter's input normally lies outside the stick. make() builds a source, request() describes
// it, and install() puts the staged result where a later run can find it.
class TrackAudio : public test::ScratchTest {
 protected:
  void SetUp() override {
    test::ScratchTest::SetUp();
    // The && chain fails when one of the tools is absent. Skipping leaves SetUp before the image
    // exists; TearDown still runs, and resetting an empty optional does nothing.
    if (run({"sh", "-c", "command -v sox && command -v ffmpeg && command -v ffprobe"}).status != 0)
      GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed";
    image_.emplace(test::ImageKind::exfat, dir_, "128K");
    // An empty text from mount() means the image is in use. Otherwise the image is dropped and a
    // plain folder stands in, so the tests still run without mount rights.
    if (image_->mount().empty()) {
      stick_ = image_->root();
    } else {
      image_.reset();
      stick_ = dir_ / "stick";
      fs::create_directories(stick_);
    }
    src_ = dir_ / "src";
    fs::create_directories(src_);
  }
  void TearDown() override {
    // The image was set up with dir_, so it has to go before the base class deletes that folder.
    image_.reset();
    test::ScratchTest::TearDown();
  }

  // sox makes the PCM files, ffmpeg the MP3s.
  fs::path make(const std::string& name, const std::vector<std::string>& format) {
    // The name picks the tool, and the test is case-sensitive: "song.WAVE" goes to sox. The format
    // options must stand directly before the output name, where ffmpeg applies them to the output.
    if (name.ends_with(".mp3")) {
      std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.4"};
      cmd.insert(cmd.end(), format.begin(), format.end());
      cmd.push_back((src_ / name).string());
      const auto r = run(cmd);
      EXPECT_EQ(r.status, 0) << r.output;
      return src_ / name;
    }
    // With -n sox has no input file and the sound comes from the synth effect: 0.4 s of sine
    // sweeping from 300 to 900 Hz. Effects have to follow the output name, so they are added last.
    std::vector<std::string> cmd = {"sox", "-n"};
    cmd.insert(cmd.end(), format.begin(), format.end());
    cmd.push_back((src_ / name).string());
    for (const char* s : {"synth", "0.4", "sine", "300-900"}) cmd.push_back(s);
    const auto r = run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    return src_ / name;
  }

  // Staging lies on the stick itself, with one folder per id, so runs with different ids do not
  // see each other's staged files.
  fs::path stage(const std::string& id) const { return stick_ / ".kavrel_stage" / id; }

  // Artist, album and title are fixed, so requests for the same kind of file compete for the same
  // name, Song, unless the test changes the title. Options not set here keep their defaults.
  TrackAudioRequest request(const fs::path& source, const std::string& staging_id) const {
    TrackAudioRequest rq;
    rq.staging_root = stage(staging_id);
    rq.stick_root = stick_;
    rq.location = source.string();
    rq.duration_s = 0.4;
    rq.artist = "Artist";
    rq.album = "Album";
    rq.title = "Song";
    rq.library_sample_rate = 44100;
    return rq;
  }

  // Moves the staged file into its place on the stick, as an install would.
  void install(const StagedTrackAudio& r, const std::string& staging_id) const {
    // contents_path starts with "/", and joining an absolute path with operator/ would throw away
    // the staging folder, so the first character is cut off.
    const fs::path staged = stage(staging_id) / r.contents_path.substr(1);
    fs::create_directories(r.stick_path.parent_path());
    // Source and target are both below stick_. fs::rename can't move a file from one file system
    // to another.
    fs::rename(staged, r.stick_path);
  }

  // Empty when the plain folder is used.
  std::optional<test::StickImage> image_;
  fs::path stick_;
  fs::path src_;
};

// Four runs build on each other's files on the stick. Each run gets a new UsedRelPaths, so a
// suffix can come only from files found on disk and not from names reserved by an earlier run.
TEST_F(TrackAudio, CopiedThenFoundUnchangedThenSuffixedBesideADifferentFile) {
  // The type is given with -t, and the odd extension must come out as "wav" in the target name.
  const fs::path source = make("song.WAVE", {"-t", "wav", "-r", "44100", "-b", "16", "-c", "2"});
  UsedRelPaths used;
  auto first = prepare_track_audio_staged(request(source, "T1"), used);
  ASSERT_TRUE(first) << first.error().display();
  const StagedTrackAudio& a = first.value();
  EXPECT_EQ(a.status, StagedAudioStatus::Copied);
  EXPECT_EQ(a.contents_path, "/Contents/Artist/Album/Song.wav");
  EXPECT_EQ(a.stick_path, stick_ / "Contents/Artist/Album/Song.wav");
  EXPECT_EQ(test::read_file(stage("T1") / "Contents/Artist/Album/Song.wav"), test::read_file(source));
  EXPECT_EQ(a.size, fs::file_size(source));
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.bit_depth, 16);
  // 44100 Hz * 16 bits * 2 channels / 1000 is 1411.2, cut to 1411.
  EXPECT_EQ(a.bit_rate, 1411u);
  ASSERT_TRUE(a.decoded);
  EXPECT_EQ(a.decoded->sample_rate, 44100u);
  EXPECT_TRUE(a.warnings.empty());
  // Without this move the next run would find nothing on the stick to compare with.
  install(a, "T1");

  // The next export finds it and writes nothing.
  UsedRelPaths again;
  // The folder is made by hand, so the empty listing below shows that nothing was written, not
  // that the folder couldn't be read.
  fs::create_directories(stage("T2"));
  auto second = prepare_track_audio_staged(request(source, "T2"), again);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second.value().status, StagedAudioStatus::Unchanged);
  EXPECT_EQ(second.value().contents_path, "/Contents/Artist/Album/Song.wav");
  EXPECT_EQ(second.value().size, fs::file_size(source));
  EXPECT_TRUE(files_below(stage("T2")).empty());

  // A different file of the same size and name stays; the new one takes "_2".
  std::string other = test::read_file(source);
  // XOR with a nonzero value always changes the byte. The length stays the same, so comparing
  // sizes is not enough to tell the two files apart.
  other[other.size() - 1] ^= 0x55;
  fs::remove(a.stick_path);
  test::write_file(a.stick_path, other);
  UsedRelPaths third_used;
  auto third = prepare_track_audio_staged(request(source, "T3"), third_used);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(third.value().status, StagedAudioStatus::Copied);
  EXPECT_EQ(third.value().contents_path, "/Contents/Artist/Album/Song_2.wav");
  EXPECT_EQ(test::read_file(a.stick_path), other);

  // A name already staged (with nothing on the stick) is passed over too.
  test::write_file(stage("T4") / "Contents/Artist/Album/Song_2.wav", "staged");
  UsedRelPaths fourth_used;
  auto fourth = prepare_track_audio_staged(request(source, "T4"), fourth_used);
  ASSERT_TRUE(fourth);
  // Song.wav is taken by the different file on the stick and Song_2.wav by the staged one, which
  // leaves _3. T3 was never installed, so the stick itself has no Song_2.wav.
  EXPECT_EQ(fourth.value().contents_path, "/Contents/Artist/Album/Song_3.wav");
  EXPECT_EQ(test::read_file(stage("T4") / "Contents/Artist/Album/Song_2.wav"), "staged");
}

TEST_F(TrackAudio, TranscodedToTwentyFourBitWavAndFoundSampleExact) {
  // The last field is the rate expected after transcoding: 22050 doubles to 44100, 192000 falls to
  // a quarter, 48000, and 32000 goes to 44100.
  const struct {
    std::string name;
    std::vector<std::string> format;
    std::uint32_t rate;
  } cases[] = {
      {"eight.wav", {"-r", "22050", "-b", "8", "-c", "1"}, 44100},
      {"hires.wav", {"-r", "192000", "-b", "24", "-c", "2"}, 48000},
      {"slow.mp3", {"-ar", "32000", "-ac", "2", "-c:a", "libmp3lame"}, 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = make(c.name, c.format);
    TrackAudioRequest rq = request(source, "A-" + c.name);
    // "eight.wav" gives the title "eight". With the shared title Song, the second case would meet
    // the first one's file and get a suffix.
    rq.title = c.name.substr(0, c.name.find('.'));
    UsedRelPaths used;
    auto r = prepare_track_audio_staged(rq, used);
    ASSERT_TRUE(r) << r.error().display();
    const StagedTrackAudio& t = r.value();
    EXPECT_EQ(t.status, StagedAudioStatus::Transcoded);
    EXPECT_EQ(t.contents_path, "/Contents/Artist/Album/" + rq.title + ".wav");
    EXPECT_EQ(t.sample_rate, c.rate);
    EXPECT_EQ(t.bit_depth, 24);
    // The output is stereo even for the mono source: 24 * 44100 * 2 / 1000 gives 2116 after
    // integer division, and 48000 Hz gives 2304.
    EXPECT_EQ(t.bit_rate, 24 * c.rate * 2 / 1000);
    ASSERT_EQ(t.warnings.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks that the warning begins
    // with the title.
    EXPECT_EQ(t.warnings[0].rfind(rq.title + ": ", 0), 0u) << t.warnings[0];
    const fs::path staged = rq.staging_root / t.contents_path.substr(1);
    EXPECT_EQ(t.size, fs::file_size(staged));
    // ffprobe reads the staged file itself, so the fields reported above are not just checked
    // against each other. A missing key makes at() throw and fails the test.
    const auto p = test::ffprobe_stream(staged);
    EXPECT_EQ(p.at("codec_name"), "pcm_s24le");
    EXPECT_EQ(p.at("channels"), "2");
    EXPECT_EQ(p.at("sample_rate"), std::to_string(c.rate));
    install(t, "A-" + c.name);

    UsedRelPaths again;
    // This staging folder does not exist yet and must not be created. The stick's WAV has other
    // bytes than the source, so Unchanged can't come from comparing the two files directly.
    rq.staging_root = stage("B-" + c.name);
    auto second = prepare_track_audio_staged(rq, again);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(second.value().status, StagedAudioStatus::Unchanged);
    EXPECT_FALSE(fs::exists(rq.staging_root));
  }
  // A stick copy at another depth is no match: the new file takes "_2".
  const fs::path source = src_ / "eight.wav";
  const fs::path existing = stick_ / "Contents/Artist/Album/eight.wav";
  fs::remove(existing);
  // Rate and channel count equal those of the transcode; the depth is 16 instead of 24 bits.
  ASSERT_EQ(run({"sox", source.string(), "-b", "16", "-c", "2", "-r", "44100", existing.string()}).status, 0);
  TrackAudioRequest rq = request(source, "C");
  rq.title = "eight";
  UsedRelPaths used;
  auto third = prepare_track_audio_staged(rq, used);
  ASSERT_TRUE(third);
  EXPECT_EQ(third.value().status, StagedAudioStatus::Transcoded);
  EXPECT_EQ(third.value().contents_path, "/Contents/Artist/Album/eight_2.wav");
}

TEST_F(TrackAudio, MissingSourcesAndRefusals) {
  TrackAudioRequest rq = request(src_ / "gone.flac", "M");
  // The metadata-only entry below is still expected to show 44100 Hz, not this library rate.
  rq.library_sample_rate = 22050;
  UsedRelPaths used;
  // request() leaves strict_copy at its default, under which a missing source is an error.
  auto strict = prepare_track_audio_staged(rq, used);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().is_not_found());
  EXPECT_EQ(strict.error().message, "source audio file not found for club USB export: " + (src_ / "gone.flac").string());

  rq.strict_copy = false;
  // The same `used` is passed again, and the name below has no suffix: the failed call has
  // reserved nothing.
  auto meta = prepare_track_audio_staged(rq, used);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta.value().status, StagedAudioStatus::MetadataOnly);
  EXPECT_EQ(meta.value().contents_path, "/Contents/Artist/Album/Song.flac");
  // There is no file to measure, so the size is 0, while rate, depth and bit rate still hold CD
  // values, 44100 * 16 * 2 / 1000 = 1411.
  EXPECT_EQ(meta.value().size, 0u);
  EXPECT_EQ(meta.value().sample_rate, 44100u);
  EXPECT_EQ(meta.value().bit_rate, 1411u);
  EXPECT_EQ(meta.value().bit_depth, 16);
  EXPECT_EQ(meta.value().warnings,
            std::vector<std::string>{"source file `" + (src_ / "gone.flac").string() +
                                     "` missing; exported metadata-only reference `Contents/Artist/Album/Song.flac`"});
  EXPECT_FALSE(fs::exists(stage("M")));

  // Needs transcoding but transcoding is off.
  const fs::path eight = make("eight.wav", {"-r", "22050", "-b", "8", "-c", "1"});
  TrackAudioRequest off = request(eight, "N");
  off.transcode_allowed = false;
  // Both reasons must appear in one message, depth first and then rate, joined by "; ".
  auto refused = prepare_track_audio_staged(off, used);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io::IoErrorKind::UnsupportedFormat);
  EXPECT_EQ(refused.error().message,
            "8-bit WAV is unsupported (requires 16 or 24-bit PCM); sample rate 22050 Hz is unsupported on CDJ "
            "hardware (requires 44.1/48/88.2/96 kHz)");

  // Inspection failures name the file relative to the stick.
  test::write_file(stick_ / "Music/bad.flac", std::string(50, 'x'));
  auto bad = prepare_track_audio_staged(request(stick_ / "Music/bad.flac", "N"), used);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid FLAC header in `Music/bad.flac`");
  // Both requests with id N were refused, and neither may leave a staging folder behind.
  EXPECT_FALSE(fs::exists(stage("N")));
}

TEST_F(TrackAudio, CompressedBitRateNeverBelow128) {
  // make() always produces 0.4 s, so this one-second file is built here. At 32 kbit/s it holds
  // about 4000 bytes; even spread over the 0.4 s stated by request() that is about 80 kbit/s,
  // still below the expected 128.
  const fs::path mp3 = src_ / "tiny.mp3";
  ASSERT_EQ(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-ar", "44100", "-c:a",
                 "libmp3lame", "-b:a", "32k", mp3.string()})
                .status,
            0);
  UsedRelPaths used;
  auto r = prepare_track_audio_staged(request(mp3, "P"), used);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().status, StagedAudioStatus::Copied);
  EXPECT_EQ(r.value().bit_rate, 128u);
  EXPECT_EQ(r.value().contents_path, "/Contents/Artist/Album/Song.mp3");
}

}  // namespace
}  // namespace track_audio_test
}  // namespace kavrel::engine::club_usb
