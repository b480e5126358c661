#include <gtest/gtest.h>

#include <cmath>

#include "instruments/scratch_routine.h"
#include "performer/master_moves_223.h"

using kavrel::engine::evaluate_scratch_routine;
using kavrel::engine::ScratchRoutineRunner;

namespace {
constexpr float kSlow = 0.8f, kFast = 1.0f;
double offset(std::uint16_t n, double phi, float intensity = kSlow) {
  return evaluate_scratch_routine(n, phi, 120.0, intensity).offset_s;
}
}  // namespace

TEST(ScratchRoutines, StrokesLandOnTheirBeatsAt120Bpm) {
  // Baby: 0.085 s forward in a quarter beat (0.125 s), back in the next quarter.
  EXPECT_NEAR(offset(32, 0.25 - 1e-9), 0.085, 1e-6);
  EXPECT_NEAR(offset(32, 0.25), 0.085, 1e-9);
  EXPECT_NEAR(offset(32, 0.5 - 1e-9), 0.0, 1e-6);
  // Mid-stroke: attack 0.18, release 0.3 of 0.125 s, so the peak is 0.085 / 0.095 s.
  EXPECT_NEAR(offset(32, 0.125), (0.01125 + 0.04) * 0.085 / 0.095, 1e-9);
  EXPECT_TRUE(evaluate_scratch_routine(32, 0.3, 120, kSlow).gate_open);
  // Tear: forward 0.15 s over a third of a beat, then back 0.075 s twice.
  EXPECT_NEAR(offset(37, 1.0 / 3 - 1e-9), 0.15, 1e-6);
  EXPECT_NEAR(offset(37, 2.0 / 3 - 1e-9), 0.075, 1e-6);
  EXPECT_NEAR(offset(37, 1.0 - 1e-9), 0.0, 1e-6);
  EXPECT_LT(evaluate_scratch_routine(37, 0.5, 120, kSlow).velocity, 0.0);
  // Spinback, fast: a 2-beat cycle that rewinds 2 s of track and fades to 0.125.
  const auto end = evaluate_scratch_routine(40, 2.0 - 1e-9, 120, kFast);
  EXPECT_NEAR(end.offset_s, -2.0, 1e-6);
  EXPECT_NEAR(end.level, 0.125f, 1e-5);
  EXPECT_FALSE(end.gate_open);
  EXPECT_TRUE(evaluate_scratch_routine(40, 1.96, 120, kFast).gate_open);
  EXPECT_FALSE(evaluate_scratch_routine(40, 1.975, 120, kFast).gate_open);
  EXPECT_NEAR(evaluate_scratch_routine(40, 0.2, 120, kFast).velocity, -4.0, 1e-9);
  EXPECT_NEAR(evaluate_scratch_routine(40, 1.5, 120, kFast).level, 1.0f, 1e-6);
  // Not fast: a one-beat cycle rewinding 1 s.
  EXPECT_NEAR(evaluate_scratch_routine(40, 1.0 - 1e-9, 120, kSlow).offset_s, -1.0, 1e-6);
}

TEST(ScratchRoutines, TempoClampAndGenericRoutine) {
  EXPECT_EQ(kavrel::engine::scratch_routine_bpm(300, 1.0), 240.0);
  EXPECT_EQ(kavrel::engine::scratch_routine_bpm(30, 1.0), 40.0);
  EXPECT_EQ(kavrel::engine::scratch_routine_bpm(std::nan(""), 1.0), 120.0);
  // Routine 150 has no own pattern: a one-beat pair of 0.145 s and the kinematics' gate.
  EXPECT_FALSE(kavrel::engine::scratch_routine_has_pattern(150));
  EXPECT_NEAR(offset(150, 0.5 - 1e-9), 0.145, 1e-6);
  EXPECT_NEAR(offset(150, 1.0 - 1e-9), 0.0, 1e-6);
  for (double phi : {0.1, 0.7, 1.3, 1.9}) {
    const auto m = evaluate_scratch_routine(150, phi, 120, kSlow);
    const auto k = kavrel::engine::performer::evaluate_turntablist_kinematics(
        150, static_cast<float>(phi / 2 - std::floor(phi / 2)), kSlow);
    EXPECT_EQ(m.gate_open, k.gate_open);
    EXPECT_FLOAT_EQ(m.level, (std::fmod(phi, 2.0) < 1 ? 1.0f : 0.86f) * k.level);
  }
}

TEST(ScratchRoutines, FlareClicksAndReversedFader) {
  const double h = 0.25;
  // Forward stroke sounds except around its click at h/2; the backward stroke is silent.
  EXPECT_TRUE(evaluate_scratch_routine(174, 0.1, 120, kSlow).gate_open);
  EXPECT_FALSE(evaluate_scratch_routine(174, (h / 2) / 0.5, 120, kSlow).gate_open);
  EXPECT_FALSE(evaluate_scratch_routine(174, 0.7, 120, kSlow).gate_open);

  auto fader_at = [](std::uint8_t option, double beats) {
    ScratchRoutineRunner r;
    r.start(174, kSlow, option, 0.0, 48000.0);
    const float in[2] = {0, 0}, normal[2] = {0, 0};
    float out[2];
    const auto frames = static_cast<int>(beats * 0.5 * 48000);
    for (int i = 0; i < frames; ++i) r.shape(in, normal, 120.0, out);
    return r.fader();
  };
  EXPECT_GT(fader_at(0, 0.1), 0.5f);
  EXPECT_EQ(fader_at(0, 0.7), 0.0f);
  EXPECT_EQ(fader_at(1, 0.1), 0.0f);
  EXPECT_GT(fader_at(1, 0.7), 0.5f);
}

TEST(ScratchRoutines, RunnerClockPositionAndFades) {
  ScratchRoutineRunner r;
  r.start(32, kSlow, 0, 10000.0, 48000.0);
  EXPECT_EQ(r.ramp_frames(), 36u);
  EXPECT_EQ(r.entry_fade_frames(), 192u);
  const float in[2] = {0.0f, 0.0f}, normal[2] = {0.5f, -0.5f};
  float out[2];
  r.shape(in, normal, 120.0, out);
  EXPECT_FLOAT_EQ(out[0], 0.5f);  // the entry fade starts on normal playback
  for (int i = 1; i < 6000; ++i) r.shape(in, normal, 120.0, out);
  EXPECT_NEAR(r.clock_beats(), 0.25, 1e-9);
  const auto f = r.locate(120.0, 44100.0, 1e9);
  EXPECT_NEAR(f.position_frames, 10000.0 + 0.085 * 44100.0, 1e-3);
  // Positions stay inside the track.
  EXPECT_EQ(r.locate(120.0, 44100.0, 5000.0).position_frames, 5000.0);
  // A constant input is blocked (DC) once the fade is over.
  ScratchRoutineRunner dc;
  dc.start(32, kSlow, 0, 0.0, 48000.0);
  const float one[2] = {1.0f, 1.0f};
  for (int i = 0; i < 48000; ++i) dc.shape(one, one, 120.0, out);
  EXPECT_LT(std::fabs(out[0]), 1e-3f);
}

TEST(ScratchRoutines, ExitFadeHandsBackToPlayback) {
  kavrel::engine::ScratchRoutineExit exit;
  exit.begin(1000.0, -2.0, 0.8f, 48000.0);
  int frames = 0;
  float first_mix = -1, last_mix = -1;
  double last_pos = 0;
  while (exit.active()) {
    const auto s = exit.next(1e6);
    if (frames == 0) first_mix = s.mix;
    last_mix = s.mix;
    last_pos = s.read_position;
    EXPECT_EQ(s.gain, 0.8f);
    ++frames;
  }
  EXPECT_EQ(frames, 192);
  EXPECT_EQ(first_mix, 0.0f);
  EXPECT_GT(last_mix, 0.99f);
  EXPECT_EQ(last_pos, 1000.0 - 2.0 * 191);
  exit.begin(3.0, -2.0, 1.0f, 8000.0);  // short rates still fade over 16 frames; positions stop at 0
  EXPECT_EQ(exit.remaining(), 32u);
  for (int i = 0; i < 4; ++i) exit.next(100.0);
  EXPECT_EQ(exit.next(100.0).read_position, 0.0);
}

TEST(ScratchRoutines, HostileInputsStayFinite) {
  for (std::uint16_t n : {0, 32, 37, 40, 116, 150, 212, 214, 217, 220, 400}) {
    for (double bpm : {0.0, -5.0, std::nan(""), 1e9}) {
      const auto m = evaluate_scratch_routine(n, std::nan(""), bpm, 1.0f);
      EXPECT_TRUE(std::isfinite(m.offset_s) && std::isfinite(m.velocity)) << n << " " << bpm;
    }
  }
}
