/*
 * Checks how audio is cut out of a track into a scratch capture and how a voice then plays that
 * capture. Pad holds the two halves that belong together: uploads and gestures go in through the
 * controller and take hold when the voice renders its next block. The tests therefore queue first,
 * render a chosen number of frames, and then read the voice's state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instruments/scratch_pad.h"

using kavrel::engine::ScratchPadVoice;
using kavrel::engine::ScratchPcm;

namespace {

// A sine track of a given amplitude.
struct Track {
  std::vector<float> left, right;
  Track(std::size_t frames, float level = 0.5f) : left(frames), right(frames) {
    for (std::size_t i = 0; i < frames; ++i) left[i] = right[i] = level * std::sin(0.05f * static_cast<float>(i));
  }
};

std::unique_ptr<ScratchPcm> capture(const Track& t, double rate, double playhead) {
  return ScratchPcm::capture(1, t.left.data(), t.left.size(), t.right.data(), t.right.size(), rate, playhead);
}

struct Pad {
  // Must stay above halves: members are initialised in declaration order, and the constructor
  // passes this counter on while building halves.
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::pair<kavrel::engine::ScratchPadController, ScratchPadVoice> halves;
  explicit Pad(double rate) : halves(ScratchPadVoice::with_reap_overflows(overflows, rate)) {}
  kavrel::engine::ScratchPadController& ctl() { return halves.first; }
  ScratchPadVoice& voice() { return halves.second; }
  std::vector<float> render(std::size_t n) {
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    voice().render_add(l.data(), n, r.data(), n);
    return l;
  }
};

}  // namespace

TEST(ScratchPadCapture, WindowAnchorAndWaveform) {
  const Track sixty(60 * 44100);
  auto early = capture(sixty, 44100, 44100);
  EXPECT_EQ(early->frames(), 176400u);
  EXPECT_EQ(early->left[0], sixty.left[0]);
  // The anchor lies 0.32 s into the window, 0.32 * 44100 = 14112 frames, although the playhead is
  // a full second into the track.
  EXPECT_EQ(early->anchor, 14112.0);

  // With half a second of track left after the playhead, the window slides back to stay four
  // seconds long and ends on the track's last frame.
  auto late = capture(sixty, 44100, 59.5 * 44100);
  EXPECT_EQ(late->frames(), 176400u);
  EXPECT_EQ(late->left.back(), sixty.left.back());
  EXPECT_EQ(late->left.front(), sixty.left[sixty.left.size() - 176400]);

  const Track one(44100);
  auto whole = capture(one, 44100, 30000);
  EXPECT_EQ(whole->frames(), 44100u);
  EXPECT_DOUBLE_EQ(whole->anchor, 0.32 * 44100);
  // A sine of amplitude 0.5 has RMS 0.354, times 1.7 = 0.60.
  for (float w : whole->waveform) EXPECT_NEAR(w, 0.601, 0.03);

  const Track tiny(1);
  auto single = capture(tiny, 4000, 0);  // the rate is raised to 8000
  EXPECT_EQ(single->sample_rate, 8000.0);
  // 0.32 s at 8000 Hz would be frame 2560, past the one frame there is, so the anchor drops to 0.
  EXPECT_EQ(single->anchor, 0.0);
  auto empty = ScratchPcm::capture(3, nullptr, 0, nullptr, 0, 48000, 0);
  EXPECT_EQ(empty->frames(), 0u);
  for (float w : empty->waveform) EXPECT_EQ(w, 0.0f);
}

TEST(ScratchPadVoiceTest, ThrowPlaysAtNormalSpeedForItsFramesThenGlides) {
  Pad pad(48000);
  const Track t(4 * 48000);
  const auto up = pad.ctl().upload_pcm_with_waveform(t.left.data(), t.left.size(), t.right.data(), t.right.size(),
                                                     48000, 0);
  ASSERT_EQ(up.id, 1u);
  ASSERT_TRUE(pad.ctl().send_gesture(0.0, 1.0, true, false));
  pad.render(1);
  EXPECT_EQ(pad.voice().throw_countdown(), 3599);  // 0.075 s at 48 kHz, one frame used
  pad.render(3599);
  EXPECT_EQ(pad.voice().throw_countdown(), 0);
  EXPECT_NEAR(pad.voice().velocity(), 1.0, 1e-3);
  const double at_end = pad.voice().position();
  // From the anchor at 15360, 3600 frames at full speed would reach 18960; the bound of 18360
  // leaves 600 frames of slack.
  EXPECT_GT(at_end, 0.32 * 48000 + 3000);
  pad.render(4000);
  EXPECT_LT(std::fabs(pad.voice().velocity()), 0.007);
  EXPECT_LT(pad.voice().position() - at_end, 1.0 / 0.035 + 1);  // the glide covers about 1/0.035 frames
}

TEST(ScratchPadVoiceTest, DragStopsAtTheEndAndFallsSilent) {
  Pad pad(48000);
  const Track t(48000);
  pad.ctl().upload_pcm_with_waveform(t.left.data(), t.left.size(), t.right.data(), t.right.size(), 48000, 0);
  ASSERT_TRUE(pad.ctl().send_gesture(100.0, 1.5, false, true));  // far beyond the capture
  pad.render(48000);
  EXPECT_LE(pad.voice().position(), 47999.0);
  EXPECT_NEAR(pad.voice().position(), 47999.0, 3.0);  // the spring stops once slower than the floor
  const auto tail = pad.render(4096);
  EXPECT_EQ(pad.voice().gain(), 0.0);
  EXPECT_LT(std::fabs(tail.back()), 1e-6f);
}

TEST(ScratchPadVoiceTest, OnlyTheLastGestureOfABlockActs) {
  Pad pad(48000);
  const Track t(48000);
  pad.ctl().upload_pcm_with_waveform(t.left.data(), t.left.size(), t.right.data(), t.right.size(), 48000, 0);
  pad.ctl().send_gesture(0.0, 1.0, true, false);  // a throw, overtaken by a drag
  pad.ctl().send_gesture(0.1, 1.0, false, true);
  pad.render(64);
  // A throw still in force would show 3600 - 64 = 3536 here.
  EXPECT_EQ(pad.voice().throw_countdown(), 0);
  EXPECT_GT(pad.voice().velocity(), 0.0);
  EXPECT_FALSE(pad.ctl().send_gesture(std::nan(""), 1.0, false, true));
}

TEST(ScratchPadVoiceTest, NinthUploadBeforeTheVoiceRunsFails) {
  Pad pad(48000);
  const Track t(1000);
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(pad.ctl().upload_pcm_with_waveform(t.left.data(), 1000, t.right.data(), 1000, 48000, 0).id,
              static_cast<std::uint64_t>(i));
  // Uploads wait until the voice renders, and eight of them fill the queue; id 0 marks the
  // refusal.
  const auto ninth = pad.ctl().upload_pcm_with_waveform(t.left.data(), 1000, t.right.data(), 1000, 48000, 0);
  EXPECT_EQ(ninth.id, 0u);
  for (float w : ninth.waveform) EXPECT_EQ(w, 0.0f);
  // One render takes all eight waiting captures and keeps the newest; the seven it passed over go
  // back to the controller for reap_retired to collect.
  pad.render(16);
  EXPECT_EQ(pad.voice().capture_id(), 8u);
  EXPECT_EQ(pad.ctl().reap_retired(), 7u);

}
