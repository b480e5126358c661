// The groove circuit (capture lengths, drum machine, roll, trans, releases) and the tone split.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/groove_circuit.h"

using namespace kavrel::engine::dsp;

namespace {

TEST(GrooveCircuit, CaptureTargets) {
  struct Case {
    double rate, beats, bpm;
    std::uint64_t frames;
  } cases[] = {{48000, 4, 120, 96000}, {48000, 16, 60, 192000}, {8000, 1, 1000, 512}, {48000, 4, 20, 96000},
               {48000, 0.2, 120, 24000}};
  for (const Case& c : cases) {
    auto g = std::make_unique<GrooveCircuit>(c.rate);
    g->start_capture(c.beats, c.bpm);
    EXPECT_EQ(g->capture_target, c.frames) << c.beats << " beats at " << c.bpm;
  }
}

TEST(GrooveCircuit, CaptureThenLoopPlaysTheCapturedBandInTime) {
  auto g = std::make_unique<GrooveCircuit>(48000);
  g->start_capture(1, 120);  // 24000 frames
  // Each sample holds its own place in the capture as a fraction, so a value read back later tells
  // which frame was played. The 24000 calls fill the target exactly, and the capture ends by
  // itself.
  for (int i = 0; i < 24000; ++i) g->process(static_cast<float>(i) / 24000.0f, 0.0f, i / 24000.0, 0.5, true);
  EXPECT_FALSE(g->capturing);
  EXPECT_EQ(g->captured_length, 24000u);
  g->set_mode(1, 8);
  // A quarter into any beat plays the frame a quarter into the capture.
  EXPECT_NEAR(g->process(0.9f, 0.9f, 7.25, 0.5, true)[0], 0.25f, 1e-4);
  EXPECT_EQ(g->process(0.9f, 0.9f, 7.25, 0.5, false)[0], 0.0f);  // stopped deck: silent
}

TEST(GrooveCircuit, PatternEightWithoutCaptureRunsTheDrumMachine) {
  auto g = std::make_unique<GrooveCircuit>(48000);
  g->set_mode(1, 8);
  float peak = 0;
  // 12000 frames are half a beat, so the run covers steps 0 and 1 and ends at beat 0.49996, still
  // in step 1.
  for (int i = 0; i < 12000; ++i) peak = std::max(peak, std::fabs(g->process(0, 0, i / 24000.0, 0.5, true)[0]));
  EXPECT_GT(peak, 0.3f);  // the kick on step 0 of the default masks
  EXPECT_EQ(g->last_step, 1);
}

TEST(GrooveCircuit, RollLengths) {
  struct Case {
    double rate, bpm;
    std::uint64_t frames;
  } cases[] = {{44100, 174, 950}, {44100, 300, 551}, {48000, 4000, 128}};
  for (const Case& c : cases) {
    auto g = std::make_unique<GrooveCircuit>(c.rate);
    g->set_gain_roll(1.0f, 1.0f / 16.0f);
    // The roll length depends on the beat length handed to process, so one frame must run before
    // it can be checked. At 174 BPM and 44100 Hz a sixteenth of a beat is 950.4 frames, giving
    // 950; at 4000 BPM it would be 45, below the floor of 128.
    g->process(0.5f, 0.5f, 0, 60.0 / c.bpm, true);
    EXPECT_EQ(g->roll_length, c.frames) << c.bpm;
  }
}

TEST(GrooveCircuit, RollRepeatsTheRingWithACrossfade) {
  auto g = std::make_unique<GrooveCircuit>(48000);
  for (int i = 0; i < 1000; ++i) g->process(static_cast<float>(i) / 1000.0f, 0, 0, 0.25, true);
  g->set_gain_roll(1.0f, 1.0f / 16.0f);  // 1/16 beat at 240 BPM = 750 frames
  std::vector<float> out;
  for (int i = 0; i < 1500; ++i) out.push_back(g->process(-1.0f, 0, 0, 0.25, true)[0]);
  EXPECT_EQ(g->roll_length, 750u);
  EXPECT_EQ(g->ring_write_index, 1000u);  // the ring holds still while rolling
  EXPECT_FLOAT_EQ(out[100], 0.35f);       // ring frames 250..999 repeat
  EXPECT_FLOAT_EQ(out[850], 0.35f);
  // The first 48 frames of each pass fade in from the frames after the loop (silent here).
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  // Frame 24 is halfway through the 48-frame fade: ring frame 274 holds 0.274, and half of it is
  // 0.137. Frame 774 is the same point one pass later.
  EXPECT_NEAR(out[24], 0.137f, 1e-6);
  EXPECT_NEAR(out[774], 0.137f, 1e-6);
}

TEST(GrooveCircuit, TransGateHalfBeat) {
  auto g = std::make_unique<GrooveCircuit>(48000);
  g->set_trans_release(0.5f, 0);
  float first = 0, second = 0;
  for (int i = 0; i < 24000; ++i) {
    const double beat = i / 24000.0;  // 120 BPM
    const float y = g->process(1.0f, 1.0f, beat, 0.5, true)[0];
    // The gate's cycle is half a beat, 12000 frames, open for the first 6000. Both readings come
    // 100 frames before a change, when the level has settled at open or at the closed floor of
    // 0.06.
    if (i == 5900) first = y;
    if (i == 11900) second = y;
  }
  EXPECT_NEAR(first, 1.0f, 1e-3);
  EXPECT_NEAR(second, 0.06f, 1e-3);
}

TEST(GrooveCircuit, EchoReleaseDelayAndEnd) {
  auto g = std::make_unique<GrooveCircuit>(48000);
  g->set_mode(2, 0);
  for (int i = 0; i < 20000; ++i) g->process(i == 8000 ? 1.0f : 0.0f, 0, 0, 0.5, false);
  g->set_trans_release(0, 2);
  // The impulse written at 8000 comes back 12000 frames later (index 20000).
  const float y = g->process(0, 0, 0, 0.5, false)[0];
  EXPECT_NEAR(y, 0.85f, 1e-3);
  // The ten-second bound makes a release that never finishes fail the checks below instead of
  // hanging the test.
  for (int i = 0; i < 48000 * 10 && g->release_amount > 0; ++i) g->process(0, 0, 0, 0.5, false);
  EXPECT_EQ(g->release_amount, 0.0f);
  EXPECT_EQ(g->mode, 0);
  EXPECT_FALSE(g->active());
}

TEST(ToneSplit, MixZeroPassesInputAndFullMixSumsFlat) {
  ToneSplit t;
  t.set_coefficients(ToneSplitCoefficients::at(48000));
  for (double hz : {60.0, 280.0, 1000.0, 5000.0}) {
    // Clearing drops the previous tone's filter state, and the peaks are taken only from the
    // second half, after the filters have settled.
    t.clear();
    t.set_mix(1.0);
    double peak_sum = 0, peak_low = 0;
    ToneSplit passthrough;
    passthrough.set_coefficients(ToneSplitCoefficients::at(48000));
    for (int i = 0; i < 48000; ++i) {
      const float x = static_cast<float>(std::sin(6.283185307179586 * hz * i / 48000.0));
      const auto o = t.sample(0, x);
      const auto p = passthrough.sample(1, x);
      ASSERT_EQ(p.low, x);
      if (i > 24000) {
        peak_sum = std::max(peak_sum, std::fabs(static_cast<double>(o.low + o.high)));
        peak_low = std::max(peak_low, std::fabs(static_cast<double>(o.low)));
      }
    }
    EXPECT_NEAR(peak_sum, 1.0, 0.01) << hz;
    if (hz == 60.0) EXPECT_GT(peak_low, 0.99);
    if (hz == 5000.0) EXPECT_LT(peak_low, 1e-3);
  }
}

}  // namespace
