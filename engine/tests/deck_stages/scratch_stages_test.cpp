// Scratch routines and the scratch-pad voice as the deck's render stages: start on the beat with
// slip, the platter path, the exit cross-fade back to the slip position, and the pad's throw.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixtures.h"

namespace kavrel::engine::testing {
namespace {

// Renders frames of the routine in blocks, as the deck's source stage does.
std::vector<float> render_routine(StageDeck& d, std::size_t frames, std::size_t block = 500) {
  std::vector<float> out;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    EXPECT_TRUE(d.deck.scratch_routine_running());
    d.deck.render_scratch_routine(n, 0.0);
    out.insert(out.end(), d.deck.work->source_l.begin(), d.deck.work->source_l.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return std::sqrt(s / static_cast<double>(std::max<std::size_t>(x.size(), 1)));
}

struct RoutineDeck : StageDeck {
  RoutineDeck() {
    load(make_track(10.0, 120.0, 0.0, [](std::size_t i) { return sine(440.0, i); }));
    deck.playing = true;
    deck.position_frames = 1.3 * kRate;  // beat 2.6: the routine starts at beat 2 (1.0 s)
  }
  void start(std::uint16_t routine, float intensity = 0.8f) {
    deck.scratch_routine = routine;
    deck.scratch_intensity = intensity;
  }
};

TEST(DeckScratchRoutine, BabyScratchStartsOnTheBeatWithSlipAndStrokesForwardAndBack) {
  RoutineDeck d;
  d.start(32);
  ASSERT_TRUE(d.deck.scratch_routine_running());
  EXPECT_TRUE(d.deck.read_state.slip_enabled);
  EXPECT_TRUE(d.deck.read_state.slip_running);
  EXPECT_TRUE(d.deck.read_state.holds & kHoldScratch);
  EXPECT_EQ(d.deck.read_state.slip_position, 1.3 * kRate);

  // 120 BPM, not fast: 0.085 s forward in a quarter beat (6000 frames), then back.
  const auto first = render_routine(d, 6000);
  EXPECT_NEAR(d.deck.position_frames, 1.0 * kRate + 0.085 * kRate, 8.0);
  render_routine(d, 6000);
  EXPECT_NEAR(d.deck.position_frames, 1.0 * kRate, 8.0);
  // The slip position kept moving at normal speed while the routine played.
  EXPECT_NEAR(d.deck.read_state.slip_position, 1.3 * kRate + 12000.0, 1e-6);
  EXPECT_GT(rms(first), 0.05);  // the fader stays open
}

TEST(DeckScratchRoutine, StopFadesTheLastSoundOutWhileTheTrackContinuesFromTheSlipPosition) {
  RoutineDeck d;
  d.start(33);
  render_routine(d, 9000);
  const double slip = d.deck.read_state.slip_position;

  d.deck.scratch_routine = 0;
  EXPECT_FALSE(d.deck.scratch_routine_running());
  EXPECT_EQ(d.deck.position_frames, slip);
  EXPECT_FALSE(d.deck.read_state.slip_enabled);  // the slip mode from before the routine
  EXPECT_FALSE(d.deck.read_state.holds & kHoldScratch);
  ASSERT_TRUE(d.in().routine_exit.active());

  // The exit cross-fade lasts max(0.004 s, 16 frames) = 192 frames and leaves the rest alone.
  auto& w = *d.deck.work;
  std::fill(w.source_l.begin(), w.source_l.end(), 0.25f);
  std::fill(w.source_r.begin(), w.source_r.end(), 0.25f);
  d.deck.render_scratch_routine_exit(512);
  EXPECT_FALSE(d.in().routine_exit.active());
  EXPECT_NE(w.source_l[0], 0.25f);
  for (std::size_t i = 192; i < 512; ++i) ASSERT_EQ(w.source_l[i], 0.25f) << i;
}

TEST(DeckScratchRoutine, SwitchingKeepsTheSavedSlipAndATrackSwapEndsWithoutAnExit) {
  RoutineDeck d;
  d.deck.read_state.slip_enabled = false;
  d.start(32);
  render_routine(d, 3000);
  d.start(150);  // a generic routine: new pattern from the playhead's beat, slip mode still saved
  render_routine(d, 3000);
  EXPECT_EQ(d.in().routine.routine(), 150);
  EXPECT_FALSE(d.in().saved_slip_enabled);

  d.load(make_track(10.0, 120.0, 0.0, [](std::size_t) { return 0.1f; }, "next"));
  EXPECT_EQ(d.deck.scratch_routine, 0);
  EXPECT_FALSE(d.deck.scratch_routine_running());
  EXPECT_FALSE(d.in().routine.running());
  EXPECT_FALSE(d.in().routine_exit.active());
  EXPECT_EQ(d.deck.position_frames, 0.0);
}

TEST(DeckScratchRoutine, RoutineNearTheEndStartsNoLaterThan4096FramesBeforeIt) {
  RoutineDeck d;
  d.load(make_track(2.0, 0.0, 0.0, [](std::size_t i) { return sine(440.0, i); }));  // no grid
  d.deck.playing = true;
  d.deck.position_frames = 2.0 * kRate - 100.0;
  d.start(40, 1.1f);
  ASSERT_TRUE(d.deck.scratch_routine_running());
  EXPECT_EQ(d.in().routine_position, 2.0 * kRate - 4096.0);
}

TEST(DeckScratchPad, ThrowPlaysTheCaptureIntoTheSourcePairAndGlidesToRest) {
  StageDeck d;
  auto controller = d.in().take_scratch_pad_controller();
  ASSERT_TRUE(controller.has_value());
  EXPECT_FALSE(d.in().take_scratch_pad_controller().has_value());  // taken once

  std::vector<float> l(static_cast<std::size_t>(kRate)), r(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = sine(300.0, i);
  const ScratchUpload up = controller->upload_pcm_with_waveform(l.data(), l.size(), r.data(), r.size(), kRate, 0.5 * kRate);
  ASSERT_EQ(up.id, 1u);
  ASSERT_TRUE(controller->send_gesture(0.0, 1.0, true, false));

  auto& w = *d.deck.work;
  std::vector<float> out;
  for (int b = 0; b < 20; ++b) {
    std::fill(w.source_l.begin(), w.source_l.end(), 0.0f);
    std::fill(w.source_r.begin(), w.source_r.end(), 0.0f);
    d.deck.add_scratch_pad_voice(512);
    out.insert(out.end(), w.source_l.begin(), w.source_l.begin() + 512);
  }
  const ScratchPadVoice& v = d.in().pad_voice;
  const double anchor = 0.32 * kRate;
  // 3600 frames at normal speed, then the velocity relaxes towards 0 (1/0.035 frames per e-fold).
  EXPECT_GT(v.position() - anchor, 3600.0 - 1.0 / 0.035);
  EXPECT_LT(v.position() - anchor, 3600.0 + 1.0 / 0.035 + 1.0);
  EXPECT_LT(std::fabs(v.velocity()), 1e-3);
  std::vector<float> during(out.begin() + 500, out.begin() + 3000);
  std::vector<float> after(out.end() - 2000, out.end());
  EXPECT_GT(rms(during), 0.2);
  EXPECT_LT(rms(after), 1e-4);
}

}  // namespace
}  // namespace kavrel::engine::testing

namespace kavrel::engine::testing {
namespace {

// Either half may go first at teardown: captures the voice holds or has not taken yet are freed
// once nobody is left to reap them (the sanitizer's leak check watches this test).
TEST(DeckScratchPad, ControllerDroppedBeforeTheDeckLeavesNothingBehind) {
  std::vector<float> l(4800, 0.1f);
  for (int order = 0; order < 2; ++order) {
    auto d = std::make_unique<StageDeck>();
    auto controller = d->in().take_scratch_pad_controller();
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->upload_pcm_with_waveform(l.data(), l.size(), l.data(), l.size(), kRate, 0).id, 1u);
    d->deck.add_scratch_pad_voice(64);  // the voice takes the first capture
    ASSERT_EQ(controller->upload_pcm_with_waveform(l.data(), l.size(), l.data(), l.size(), kRate, 0).id, 2u);
    if (order == 0) {
      controller.reset();
      d.reset();
    } else {
      d.reset();
      controller.reset();
    }
  }
}

}  // namespace
}  // namespace kavrel::engine::testing
