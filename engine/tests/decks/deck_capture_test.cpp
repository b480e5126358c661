// Copies of a loaded deck's audio: loop captures into sampler pads, scratch-pad captures, and the
// audition of a file on the headphone cue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "deck_fixtures.h"

namespace kavrel::engine {
namespace {

using testing::ramp_track;

// Checks how audio leaves a loaded deck: as loop captures in sampler pads, as scratch-pad uploads,
// and next to these a file auditioned on the cue. Loop captures take their window from published
// telemetry, so the tests set the playhead and loop there instead of playing the deck. The
// captured length is then read back from the audio graph, after a block has been rendered.
std::size_t pad_frames(AudioEngine& e, std::uint8_t pad) {
  std::size_t n = 0;
  EXPECT_TRUE(e.with_graph([&](AudioGraph& g) { n = g.sampler.pad_frames(pad); }));
  return n;
}

// What the newest telemetry frame says of deck 0.
void publish_deck0(AudioEngine& e, double playhead_s, bool loop, double loop_in, double loop_out) {
  FfiEngineTelemetry f{};
  f.decks[0].playhead_s = playhead_s;
  f.decks[0].loop_active = loop ? 1 : 0;
  f.decks[0].loop_start_s = loop_in;
  f.decks[0].loop_end_s = loop_out;
  e.telemetry().publish(f, 0);
}

// An active loop wins over the beat count: 10 to 12 s gives 2 s or 88200 frames, where 4 beats at
// 100 BPM would be 2.4 s. Without a loop the length is beats * 60 / BPM, so 0.25 beats give 0.15 s
// or 6615 frames, and 32 beats (19.2 s) are cut to 16 s. At 29.9999 s fewer than five frames
// remain, so the start moves back to leave 64.
TEST(DeckCapture, LoopCaptureWindows) {
  struct Case {
    const char* what;
    double bpm;
    double playhead;
    bool loop;
    double beats;
    std::size_t frames;
  } cases[] = {
      {"active loop 10..12 s", 100, 5, true, 4, 88200},
      {"32 beats at 100 BPM cut to 16 s", 100, 1, false, 32, 705600},
      {"64 beats count as 32", 100, 1, false, 64, 705600},
      {"0.1 beats count as 0.25", 100, 1, false, 0.1, 6615},
      {"no tempo: half a second per beat", 0, 1, false, 2, 44100},
      {"a start in the last frames takes the last 64", 100, 29.9999, false, 4, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OfflineDriver driver(44100, 512);
    ASSERT_TRUE(driver.start().ok());
    AudioEngine& e = driver.engine();
    auto t = ramp_track(44100 * 30, 44100, "cap");
    t->bpm = c.bpm;
    ASSERT_EQ(e.commit_loaded_track(0, "cap", "/x", t), "");
    // No block is rendered between this and the capture, so the frame published here is still the
    // newest one.
    publish_deck0(e, c.playhead, c.loop, 10, 12);
    auto seconds = e.capture_deck_loop_to_sampler(0, 5, c.beats);
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_DOUBLE_EQ(*seconds, static_cast<double>(c.frames) / 44100);
    ASSERT_TRUE(driver.render_block());
    EXPECT_EQ(pad_frames(e, 5), c.frames);
  }
}

TEST(DeckCapture, CaptureErrors) {
  auto e = AudioEngine::new_simulated(512, 44100);
  EXPECT_EQ(e->capture_deck_loop_to_sampler(0, 1, 4).error(), "no loaded audio cached for deck");
  EXPECT_EQ(e->capture_scratch_pad(0).error(), "no loaded audio cached for deck");
  ASSERT_EQ(e->commit_loaded_track(0, "short", "/x", ramp_track(63, 44100, "short")), "");
  // Pads run from 0 to 63. The track is also too short here, so this error shows that the pad
  // index is checked before the length.
  EXPECT_EQ(e->capture_deck_loop_to_sampler(0, 64, 4).error(), "sampler pad 64 out of range");
  // The track has 63 frames, one less than the smallest capture of 64.
  EXPECT_EQ(e->capture_deck_loop_to_sampler(0, 63, 4).error(), "deck audio buffer too short to capture");
}

TEST(DeckCapture, ScratchPadTakesTheAudioAroundThePlayhead) {
  OfflineDriver driver(48000, 512);
  AudioEngine& e = driver.engine();
  auto t = ramp_track(48000 * 10, 48000);
  for (std::size_t i = 0; i < t->mix.left.size(); ++i) t->mix.left[i] = t->mix.right[i] = 0.5f * std::sin(0.05f * i);
  ASSERT_EQ(e.commit_loaded_track(1, "tone", "/x", t), "");
  std::uint64_t last = 0;
  // No block is rendered in this test, so nothing empties the queue: ids 1 to 8 fill it and the
  // ninth capture is refused.
  for (int i = 0; i < 8; ++i) {  // the deck takes up to eight captures between blocks
    auto up = e.capture_scratch_pad(1);
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(up->id, last + 1);
    last = up->id;
    EXPECT_GT(*std::max_element(up->waveform.begin(), up->waveform.end()), 0.0f);
  }
  EXPECT_EQ(e.capture_scratch_pad(1).error(), "scratch pad upload queue full");
}

TEST(DeckCapture, AuditionPlaysOnTheCueOnly) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the rest
  // of the message open.
  EXPECT_EQ(e.audition_transition_wav_pfl("/nonexistent/a.wav").error().rfind("failed to decode sampler WAV `", 0), 0u);
  auto seconds = e.audition_transition_wav_pfl(testing::tone_file("audition.wav", 44100, 1.0));
  ASSERT_TRUE(seconds) << seconds.error();
  // The file is at 44.1 kHz and the engine at 48 kHz. Counting its frames at the engine rate would
  // give about 0.92 s and fail.
  EXPECT_NEAR(*seconds, 1.0, 0.01);
  double cue = 0, master = 0;
  for (int b = 0; b < 20; ++b) {
    ASSERT_TRUE(driver.render_block());
    for (float v : driver.channel(0)) master += static_cast<double>(v) * v;
    for (float v : driver.channel(2)) cue += static_cast<double>(v) * v;
  }
  EXPECT_GT(cue, 1.0);
  EXPECT_LT(master, 1e-6);
}

}  // namespace
}  // namespace kavrel::engine
