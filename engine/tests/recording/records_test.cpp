// The recorder's value records: option checks in their order and wording, and the result object.
#include <gtest/gtest.h>

#include <string>

#include "contracts/json/reader.h"
#include "recording/records.h"
#include "recording/take_state.h"

using namespace kavrel::engine::recording;

namespace {

struct ValidateCase {
  const char* path;
  RecordingFormat format;
  SampleFormat sample;
  std::uint32_t kbps;
  const char* error;  // nullptr when the options pass
};

TEST(RecordingOptions, ChecksRunInOrderWithTheirTexts) {
  // The first two rows also break a later check (1 kbps for MP3, float samples for FLAC), so
  // getting the path text back proves that the path is checked first. The .ogg row shows that not
  // every foreign extension counts as a mismatch, and the last row that 7 kbps does no harm to a
  // WAV.
  const ValidateCase cases[] = {
      {"", RecordingFormat::Mp3, SampleFormat::Float32, 1, "recording output_path cannot be empty"},
      {" \t\u3000", RecordingFormat::Flac, SampleFormat::Float32, 0, "recording output_path cannot be empty"},
      {"/m/set.WAV", RecordingFormat::Wav, SampleFormat::Pcm16, 0, nullptr},
      {"/m/set.Flac", RecordingFormat::Wav, SampleFormat::Pcm16, 0,
       "recording file extension .flac does not match the WAV format"},
      // The extension check comes before the bitrate check.
      {"/m/set.wav", RecordingFormat::Mp3, SampleFormat::Pcm16, 128,
       "recording file extension .wav does not match the MP3 format"},
      {"/m/set.ogg", RecordingFormat::Flac, SampleFormat::Pcm24, 0, nullptr},
      {"/m/set", RecordingFormat::Mp3, SampleFormat::Pcm16, 256, nullptr},
      {"/m/.wav", RecordingFormat::Mp3, SampleFormat::Pcm16, 192, nullptr},  // a dot name has no extension
      {"/m/set.mp3", RecordingFormat::Mp3, SampleFormat::Pcm16, 128, "MP3 recording supports 192, 256 or 320 kbps, not 128"},
      {"/m/set.mp3", RecordingFormat::Mp3, SampleFormat::Float32, 320, nullptr},
      {"/m/set.flac", RecordingFormat::Flac, SampleFormat::Float32, 0,
       "FLAC recording supports 16-bit or 24-bit samples, not float"},
      {"/m/set.wav", RecordingFormat::Wav, SampleFormat::Float32, 7, nullptr},
  };
  for (const ValidateCase& c : cases) {
    RecordingOptions o{c.path, c.format, c.sample, c.kbps};
    const auto err = o.validate();
    // A wrong pass becomes the text <passed> and fails the comparison readably. The other branch
    // may dereference err in its message because gtest evaluates the streamed part only when the
    // expectation fails.
    if (c.error)
      EXPECT_EQ(err.value_or("<passed>"), c.error) << c.path;
    else
      EXPECT_FALSE(err) << c.path << ": " << *err;
  }
}

TEST(RecordingResult, WritesAllSeventeenKeysSortedWithNullsAndEmptyLists) {
  RecordingResult r;
  r.state = RecordingState::Failed;
  r.format = RecordingFormat::Flac;
  r.error = "disk full";
  const std::string text = r.to_json();
  EXPECT_EQ(text,
            R"({"bitDepth":0,"bitrateKbps":0,"bytes":0,"cuePath":null,"droppedFrames":0,"durationS":0.0,)"
            R"("error":"disk full","format":"flac","frames":0,"path":"","peakDbfs":-120.0,"peakLinear":0.0,)"
            R"("sampleRate":0,"state":"failed","tracklistPath":null,"tracks":[],"warnings":[]})");

  // The same object is reused, so the error has to be reset or the finished result would still
  // carry the disk text.
  r.state = RecordingState::Done;
  r.error.reset();
  r.cue_path = "/m/set.cue";
  // The fields go in as deck, track id, title, artist, frame and seconds, while the JSON sorts its
  // keys. 88200 frames and 2.0 s agree at 44100 Hz.
  r.tracks.push_back({"B", "t-1", "Title", "", 88200, 2.0});
  r.warnings.push_back("w");
  const std::string done = r.to_json();
  EXPECT_NE(done.find(R"("cuePath":"/m/set.cue")"), std::string::npos);
  EXPECT_NE(done.find(R"("error":null)"), std::string::npos);
  EXPECT_NE(done.find(R"("tracks":[{"artist":"","deck":"B","frame":88200,"timeS":2.0,"title":"Title","trackId":"t-1"}])"),
            std::string::npos);
  // Parsing the text back catches broken JSON that the substring searches above would let through.
  auto doc = kavrel::contracts::json::Document::parse(done);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().size(), 17u);
}

// The floor of -120 dB equals a linear peak of 0.000001. A peak of 0.0000005 would give about -126
// and is clamped, while 0.0000011 gives 20·log10(0.0000011) = -119.17 and passes through. Zero has
// no logarithm and lands on the floor.
TEST(RecordingResult, PeakInDbfsHasAFloor) {
  EXPECT_EQ(peak_dbfs(1.0f), 0.0f);
  EXPECT_EQ(peak_dbfs(0.0f), -120.0f);
  EXPECT_EQ(peak_dbfs(0.0000005f), -120.0f);
  EXPECT_NEAR(peak_dbfs(0.0000011f), -119.17f, 0.01f);
  EXPECT_NEAR(peak_dbfs(0.5f), -6.0206f, 1e-3);
}

TEST(RecordingStatus, IdleFormAndStateBytes) {
  const RecordingStatus idle = RecordingStatus::idle();
  EXPECT_TRUE(idle.path.empty());
  EXPECT_FALSE(idle.error);
  EXPECT_EQ(idle.format, 255);
  EXPECT_EQ(idle.state, RecordingState::Idle);
  EXPECT_EQ(idle.frames + idle.bytes + idle.sample_rate + idle.bit_depth, 0u);
  EXPECT_EQ(state_from_byte(4), RecordingState::Failed);
  // 5 is one past the byte for Failed and reads as Idle.
  EXPECT_EQ(state_from_byte(5), RecordingState::Idle);

  // Shared state starts out as Recording. Calling finish stores the result and takes over its
  // state, so a copy can be fetched afterwards.
  SessionShared s;
  EXPECT_EQ(s.current_state(), RecordingState::Recording);
  s.store_peak(0.75f);
  EXPECT_EQ(s.peak_value(), 0.75f);
  RecordingResult r;
  r.state = RecordingState::Done;
  s.finish(r);
  EXPECT_EQ(s.current_state(), RecordingState::Done);
  ASSERT_TRUE(s.result_copy());
}

}  // namespace
