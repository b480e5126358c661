// Cue sheet and tracklist beside a recording: their texts, the CD-frame rules, never overwriting,
// and CD tools that read the cue sheet and cut the recording by it.
#include "recording/sidecar.h"
#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace {

using namespace kavrel::engine::recording::sidecar;

// Braced initialisers are evaluated from left to right, so the id is built from the title before
// the title is moved away. The time in seconds stays 0.0; the expected texts below take their
// times from frame and sample rate.
TrackStart start(std::string deck, std::string title, std::string artist, std::uint64_t frame) {
  return {std::move(deck), "id-" + title, std::move(title), std::move(artist), frame, 0.0};
}

TEST(Sidecar, CueSheetAndTracklistTexts) {
  // The second start is 100 frames after the first. A CD frame is 44100 / 75 = 588 audio frames,
  // so both round down to 00:02:00 and the second is moved on by one. The first title and artist
  // also carry quotes, a tab and outer blanks to be cleaned.
  const std::vector<TrackStart> tracks = {start("A", "Say \"When\"", " DJ\tOne ", 88200),
                                          start("B", "Second", "", 88200 + 100)};
  EXPECT_EQ(render_cue("set.wav", RecordingFormat::Wav, 44100, tracks),
            "REM COMMENT \"Recorded with KavrelDJ\"\n"
            "TITLE \"set\"\n"
            "FILE \"set.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"Say 'When'\"\n"
            "    PERFORMER \"DJ One\"\n"
            "    REM DECK A\n"
            "    INDEX 00 00:00:00\n"
            "    INDEX 01 00:02:00\n"
            "  TRACK 02 AUDIO\n"
            "    TITLE \"Second\"\n"
            "    REM DECK B\n"
            "    INDEX 01 00:02:01\n");  // same CD frame as track 1: one frame later
  // The tracklist works in whole seconds and does not take over the cue sheet's shift, so both
  // tracks show 00:00:02.
  EXPECT_EQ(render_tracklist("set.wav", 44100, 44100ull * (2 * 3600 + 5 * 60), tracks),
            "KavrelDJ mix recording\n"
            "File: set.wav\n"
            "Duration: 02:05:00\n"
            "Tracks: 2\n"
            "\n"
            "[00:00:02] DJ One - Say 'When' (Deck A)\n"
            "[00:00:02] Second (Deck B)\n");

  // Without track starts the sheet still gets one track that covers the file from 0, named after
  // it. Only the last extension is dropped from the title, and a sample rate of 0 must not cause a
  // division by zero.
  EXPECT_EQ(render_cue("mix.take.mp3", RecordingFormat::Mp3, 0, {}),
            "REM COMMENT \"Recorded with KavrelDJ\"\n"
            "TITLE \"mix.take\"\n"
            "FILE \"mix.take.mp3\" MP3\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"mix.take\"\n"
            "    INDEX 01 00:00:00\n");
  EXPECT_EQ(render_tracklist(".hidden", 0, 0, {}),
            "KavrelDJ mix recording\nFile: .hidden\nDuration: 00:00:00\nTracks: 0\n\n"
            "No track starts were logged during this take.\n");
  // FLAC is declared as WAVE in the FILE line.
  EXPECT_NE(render_cue("set.flac", RecordingFormat::Flac, 48000, {}).find("FILE \"set.flac\" WAVE\n"), std::string::npos);
  EXPECT_NE(render_cue(".hidden", RecordingFormat::Wav, 48000, {}).find("TITLE \".hidden\"\n"), std::string::npos);
}

TEST(Sidecar, CuePositionsInCdFrames) {
  struct Case {
    std::vector<std::uint64_t> frames;
    std::uint32_t rate;
    std::vector<std::string> index01;
    bool index00;
  };
  // In the third row the starts fall on CD frames 75, 75 and 73. Each one must be at least one
  // past the one before, which gives 75, 76 and 77. In the last row 2^64−1 seconds are
  // 307445734561825860 minutes and 15 seconds, so the minutes may grow beyond two digits.
  const Case cases[] = {
      {{0, 4410000}, 44100, {"00:00:00", "01:40:00"}, false},
      {{44100ull * 60 * 101}, 44100, {"101:00:00"}, true},
      {{48000, 48000, 47000}, 48000, {"00:01:00", "00:01:01", "00:01:02"}, true},  // never backwards
      {{1}, 44100, {"00:00:00"}, false},                                           // position 0 in CD frames
      {{75}, 0, {"01:15:00"}, true},                                                // rate 0 counts as 1
      {{~0ull}, 1, {"307445734561825860:15:00"}, true},  // 75·(2^64−1) CD frames: no overflow
  };
  for (const Case& c : cases) {
    std::vector<TrackStart> tracks;
    for (std::uint64_t f : c.frames) tracks.push_back(start("C", "t", "", f));
    const std::string cue = render_cue("x.wav", RecordingFormat::Wav, c.rate, tracks);
    // The search goes on from the last match, so the positions must also appear in the right
    // order.
    std::size_t at = 0;
    for (const std::string& t : c.index01) {
      at = cue.find("    INDEX 01 " + t + "\n", at);
      EXPECT_NE(at, std::string::npos) << t << "\n" << cue;
    }
    // INDEX 00 is expected only when the first track starts after CD frame 0, to cover the audio
    // before it.
    EXPECT_EQ(cue.find("INDEX 00") != std::string::npos, c.index00) << cue;
  }
}

TEST(Sidecar, OnlyNinetyNineTracksFitTheCueSheet) {
  std::vector<TrackStart> tracks;
  for (int i = 0; i < 120; ++i) tracks.push_back(start("D", "T" + std::to_string(i), "", 44100ull * i));
  const std::string cue = render_cue("long.wav", RecordingFormat::Wav, 44100, tracks);
  // Titles count from 0, so track 99 is T98. The remaining 120 − 99 = 21 starts are mentioned in a
  // closing note.
  EXPECT_NE(cue.find("  TRACK 99 AUDIO\n    TITLE \"T98\"\n"), std::string::npos);
  EXPECT_EQ(cue.find("TRACK 100"), std::string::npos);
  // 58 is the length of the expected note with its line break, so this also proves that the note
  // is the last line. A change of wording needs a new number.
  EXPECT_EQ(cue.substr(cue.size() - 58), "REM NOTE \"21 more track starts are in the tracklist file\"\n");
  const std::string list = render_tracklist("long.wav", 44100, 44100ull * 120, tracks);
  EXPECT_NE(list.find("Tracks: 120\n"), std::string::npos);
  // The tracklist has no such limit. T119 starts at 119 s, which is 00:01:59.
  EXPECT_NE(list.find("[00:01:59] T119 (Deck D)\n"), std::string::npos);
}

TEST(Sidecar, CleansFields) {
  const std::string long_text(300, 'e');
  std::string long_wide;
  for (int i = 0; i < 300; ++i) long_wide += "\xc3\xa9";  // é
  // The row with a zero byte passes its length, since a plain C string would end there. The two
  // long rows show that the limit counts characters and not bytes: 200 two-byte letters keep 400
  // bytes, and none is cut in half.
  const std::pair<std::string, std::string> cases[] = {
      {"a \"b\" c", "a 'b' c"},
      {"line\none\x7f" "two", "line one two"},
      {std::string("x\0y", 3), "x y"},
      {"\xc2\x85mid\xc2\x9f", "mid"},  // C1 controls become blanks, then trimmed
      {" \t \t", ""},
      {long_text, std::string(200, 'e')},
      {long_wide, long_wide.substr(0, 400)},
      {"  pad  \xe3\x80\x80", "pad"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_field(in), out) << in;
}

TEST(Sidecar, NeverOverwritesAndWarnsInstead) {
  TempDir dir("kavrel-rec");
  const fs::path audio = dir / "set.wav";
  const auto names = sidecar_candidates(audio, ".cue");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], dir / "set.cue");
  EXPECT_EQ(names[1], dir / "set.wav.cue");
  // For a dot name the short and the long candidate would be the same, so it is listed once.
  EXPECT_EQ(sidecar_candidates(dir / ".wav", ".cue"), std::vector<fs::path>{dir / ".wav.cue"});

  // The first cue name is taken by a foreign file, so the sheet must go to the second name without
  // touching it. Falling back to that name is not worth a warning.
  put_file(dir / "set.cue", "theirs");
  const std::vector<TrackStart> tracks = {start("A", "One", "", 0)};
  auto first = write_sidecars(audio, RecordingFormat::Wav, 44100, 44100, tracks);
  EXPECT_TRUE(first.warnings.empty());
  EXPECT_EQ(first.cue_path, dir / "set.wav.cue");
  EXPECT_EQ(first.tracklist_path, dir / "set.tracklist.txt");
  EXPECT_EQ(file_text(dir / "set.cue"), "theirs");
  EXPECT_EQ(file_text(dir / "set.wav.cue"), render_cue("set.wav", RecordingFormat::Wav, 44100, tracks));

  // Every name taken: the cue sheet gives up with a warning, the tracklist uses its second name.
  auto second = write_sidecars(audio, RecordingFormat::Wav, 44100, 44100, tracks);
  ASSERT_EQ(second.warnings.size(), 1u);
  EXPECT_EQ(second.warnings[0],
            "cue sheet not written: `" + (dir / "set.wav.cue").string() + "` already exists and is never overwritten");
  // The two files are written independently: the tracklist still finds a free name although the
  // cue sheet failed.
  EXPECT_FALSE(second.cue_path);
  EXPECT_EQ(second.tracklist_path, dir / "set.wav.tracklist.txt");

  // Only a taken name leads on to the next candidate. A missing folder is a different failure, so
  // the attempt ends there and never.cue must not appear.
  const fs::path nowhere = dir / "missing" / "x.cue";
  auto failed = write_first_free(std::vector<fs::path>{nowhere, dir / "never.cue"}, "text", "cue sheet");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cue sheet not written to `" + nowhere.string() + "`: No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "never.cue"));
  EXPECT_EQ(write_first_free({}, "text", "tracklist").error(), "no usable file name for the tracklist");

  // The audio name would have to appear in both texts, so one warning covers both files and
  // neither is written.
  auto bad = write_sidecars(dir / "bad\xff.wav", RecordingFormat::Wav, 44100, 0, {});
  EXPECT_EQ(bad.warnings, std::vector<std::string>{"sidecars not written: the audio file name is not valid text"});
}

TEST(Sidecar, CdToolsCutTheRecordingByTheCueSheet) {
  TempDir dir("kavrel-rec");
  const fs::path audio = dir / "set.wav";
  write_wav_file(audio, 44100, SampleFormat::Pcm16, 44100 * 6);
  // The third start is at 4.5 s, half a CD frame past a boundary, so that the rounding can be seen
  // in the cut lengths.
  const std::vector<TrackStart> tracks = {start("A", "One", "Artist", 0), start("B", "Two", "", 44100 * 2),
                                          start("A", "Three", "", 44100 * 4 + 44100 / 2)};
  const auto report = write_sidecars(audio, RecordingFormat::Wav, 44100, 44100 * 6, tracks);
  ASSERT_TRUE(report.cue_path);

  const auto points = test_support::run({"cuebreakpoints", report.cue_path->string()});
  ASSERT_EQ(points.status, 0) << points.output;
  // Three tracks have two cuts between them, so the start at 0 is not printed.
  EXPECT_EQ(points.output, "0:02.00\n0:04.37\n");  // 4.5 s = 4 s + 37 CD frames (37.5 rounded down)

  const fs::path out = dir / "split";
  fs::create_directory(out);
  const auto split = test_support::run({"shnsplit", "-q", "-O", "always", "-d", out.string(), "-f",
                                        report.cue_path->string(), "-o", "wav", audio.string()});
  ASSERT_EQ(split.status, 0) << split.output;
  EXPECT_EQ(ffprobe_stream(out / "split-track01.wav", "duration_ts"), "88200");
  // Track 2 runs from 2 s to 4 s and 37 CD frames, which is 88200 + 37 × 588 = 109956 frames.
  // Track 3 gets the other 66444, and the three lengths add up to the 264600 frames recorded, so
  // nothing is lost at the cuts.
  EXPECT_EQ(ffprobe_stream(out / "split-track02.wav", "duration_ts"), std::to_string(44100 * 2 + 37 * 588));
  EXPECT_EQ(ffprobe_stream(out / "split-track03.wav", "duration_ts"), std::to_string(44100 * 2 - 37 * 588));
}

}  // namespace
}  // namespace kavrel::recording_test
