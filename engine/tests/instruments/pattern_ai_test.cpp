// The pattern player's step clock, swing, kits and probabilities, and the AI layer's levels,
// notes in the master key and its behaviour when the clock goes away.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instruments/ai_layer_synth.h"
#include "core/offline_driver.h"
#include "instruments/pattern_player.h"

using namespace kavrel::engine;

namespace {

// Frames between successive steps, rendering one frame at a time.
std::vector<std::size_t> step_lengths(PatternPlayer& p, double rate, double bpm, std::size_t steps) {
  // The player must be on, because an idle one never moves step_index and the loop would not end.
  std::vector<std::size_t> out;
  float l = 0, r = 0;
  std::uint64_t last = p.step_index;
  std::size_t since = 0;
  while (out.size() < steps) {
    p.render_add({&l, 1}, {&r, 1}, rate, bpm);
    ++since;
    if (p.step_index != last) {
      // The first step plays on the very first frame, so that change arrives with since at 1 and
      // measures nothing. It is dropped, and the next change gives the first step's full length.
      if (since > 1 || !out.empty() || last != 0) out.push_back(since);
      since = 0;
      last = p.step_index;
    }
  }
  return out;
}

TEST(PatternPlayer, SwingAlternatesStepLengthsAndTempoIsClamped) {
  // A straight step at 120 BPM is 6000 frames; swing makes even steps 4% longer and odd ones 4%
  // shorter, so each pair still adds up to 12000. The rows for 300 and 30 BPM average 3600 and
  // 12000 frames, the steps of 200 and 60 BPM, which are the tempo limits.
  struct Case {
    double bpm;
    std::size_t even, odd;
  } cases[] = {{120, 6240, 5760}, {300, 3744, 3456}, {30, 12480, 11520}};
  for (const Case& c : cases) {
    PatternPlayer p;
    p.on = true;
    auto lengths = step_lengths(p, 48000, c.bpm, 5);
    // The first entry is the first step's own length (it played on frame 0).
    for (std::size_t i = 0; i < lengths.size(); ++i)
      EXPECT_EQ(lengths[i], i % 2 == 0 ? c.even : c.odd) << c.bpm << " BPM step " << i;
  }
}

TEST(PatternPlayer, DefaultPlaysKickAloneOnTheFirstFrame) {
  PatternPlayer p;
  float l = 0, r = 0;
  p.render_add({&l, 1}, {&r, 1}, 48000, 120);
  EXPECT_EQ(p.voices[0].envelope, 0.0f);  // disabled: nothing moves
  p.on = true;
  p.render_add({&l, 1}, {&r, 1}, 48000, 120);
  EXPECT_GT(p.voices[0].envelope, 0.99f);
  for (std::size_t row = 1; row < 8; ++row) EXPECT_EQ(p.voices[row].envelope, 0.0f) << row;
  EXPECT_NE(l, 0.0f);
  // step_index already points past the step just played, so it reads 1 after step 0.
  EXPECT_EQ(p.step_index, 1u);
}

TEST(PatternPlayer, KitChangeReloadsGrooveButSameKitKeepsEdits) {
  PatternPlayer p;
  p.set_step_velocity(0, 1, 0.5f);
  p.set_step_velocity(9, 1, 0.5f);    // out of range: ignored
  p.set_step_probability(0, 1, NAN);  // non-finite: ignored
  // Kit 1 is the kit a new player starts with, so the edited step survives. The NaN level leaves
  // 0.65, and a swing of 1.0 is held to 0.35.
  p.configure(true, 1, NAN, 1.0f);
  EXPECT_EQ(p.velocity[0][1], 0.5f);
  EXPECT_EQ(p.level, 0.65f);
  EXPECT_EQ(p.swing, 0.35f);
  p.configure(true, 3, 0.5f, 0.1f);
  EXPECT_EQ(p.velocity[0][1], 0.0f);
  EXPECT_EQ(p.velocity[3][0], 0.86f);
  EXPECT_EQ(p.kit, 3);
}

TEST(PatternPlayer, HalfProbabilityFiresAboutHalfAndRepeats) {
  const auto run = [] {
    PatternPlayer p;
    p.on = true;
    for (std::uint8_t s = 0; s < 16; ++s) {
      p.set_step_velocity(0, s, 1.0f);
      p.set_step_probability(0, s, 0.5f);
    }
    std::vector<int> fired;
    float l = 0, r = 0;
    std::uint64_t last = p.step_index;
    for (int f = 0; f < 64 * 6000; ++f) {
      p.render_add({&l, 1}, {&r, 1}, 48000, 120);
      if (p.step_index != last) {
        // A hit sets the envelope near 1 on the step's first frame. A step that was skipped shows
        // the decayed tail of an earlier hit, so the threshold tells the two apart.
        fired.push_back(p.voices[0].envelope > 0.99f);
        last = p.step_index;
      }
    }
    return fired;
  };
  const auto a = run();
  int count = 0;
  for (int v : a) count += v;
  // 64 steps are played, so between 20 and 43 hits pass. The bounds are wide because the draw is
  // random in character, yet a fresh player must repeat it exactly.
  EXPECT_GT(count, static_cast<int>(a.size()) * 3 / 10);
  EXPECT_LT(count, static_cast<int>(a.size()) * 7 / 10);
  EXPECT_EQ(a, run());
}

// ---- AI layer ----

void render_frames(AiLayerSynth& s, std::size_t n, AiLayerClock clock, double rate, std::uint8_t letter,
                   std::uint8_t number, std::vector<float>* out = nullptr) {
  std::vector<float> l(512), r(512);
  for (std::size_t at = 0; at < n; at += 512) {
    const std::size_t m = std::min<std::size_t>(512, n - at);
    // The synth adds to what is in the buffer, so without this the collected left channel would
    // pile up earlier blocks.
    std::fill(l.begin(), l.end(), 0.0f);
    s.render_add({l.data(), m}, {r.data(), m}, clock, rate, letter, number);
    if (out) out->insert(out->end(), l.begin(), l.begin() + m);
    // The clock is a copy, so the beat moves on only within this call and the next call starts
    // wherever its caller says. At 124 BPM and 48000 Hz a full block advances it by about 0.022
    // beats.
    if (clock.present) clock.beat += m * clock.tempo_bpm / 60.0 / rate;
  }
}

TEST(AiLayer, RootTableAndTargetLevels) {
  bool major = false;
  EXPECT_EQ(AiLayerSynth::root_note(0, 8, &major), 33);
  EXPECT_FALSE(major);
  EXPECT_EQ(AiLayerSynth::root_note(1, 8, &major), 36);
  EXPECT_TRUE(major);
  EXPECT_EQ(AiLayerSynth::root_note(2, 5, &major), 33);
  EXPECT_FALSE(major);
  // A number beyond the twelve keys falls back to note 33 but keeps the major flag of its letter.
  EXPECT_EQ(AiLayerSynth::root_note(1, 13, &major), 33);
  EXPECT_TRUE(major);

  // The gain in dB scales the level of the mode: +12 dB is a factor of about 3.98, so 1.2738 comes
  // from roughly 0.32 in mode 3. One second of rendering lets the smoothed level come within 0.2%
  // of its target.
  struct Case {
    std::uint8_t mode;
    float gain_db, target;
  } cases[] = {{2, 0, 0.2496f}, {3, 12, 1.2738f}, {1, -24, 0.0101f}};
  for (const Case& c : cases) {
    AiLayerSynth s;
    s.set_state(0x03, c.gain_db, c.mode);
    render_frames(s, 48000, {true, 124.0, 0.0}, 48000, 0, 8);
    EXPECT_NEAR(s.master_level, c.target, c.target * 0.002) << int(c.mode) << " " << c.gain_db;
  }
}

TEST(AiLayer, BassPlaysTheNotesOfTheMasterKey) {
  AiLayerSynth s;
  s.set_state(0x03, 0.0f, 2);
  // A second of 124 BPM in 8A to bring the level up, then step sixteenth by sixteenth.
  render_frames(s, 48000, {true, 124.0, 0.0}, 48000, 0, 8);
  const auto hz = [](int midi) { return AiLayerSynth::note_hz(midi); };
  struct Case {
    unsigned s;
    float f;
  } cases[] = {{2, 55.0f}, {6, hz(40)}, {10, 55.0f}, {11, hz(43)}, {14, hz(40)}, {15, hz(36)}};
  for (const Case& c : cases) {
    // Beat 64 starts a bar, so c.s is the step within it. The extra 0.01 keeps rounding from
    // landing in the sixteenth before: step 6 is beat 65.51, which is sixteenth 262. One frame is
    // enough, since the note's pitch is set as the step fires.
    const double beat = 64.0 + c.s / 4.0 + 0.01;
    render_frames(s, 1, {true, 124.0, beat}, 48000, 0, 8);
    EXPECT_NEAR(s.bass_hz, c.f, 0.01) << "sixteenth " << c.s;
  }
}

TEST(AiLayer, MajorKeyPadInTheFourthBar) {
  AiLayerSynth s;
  s.set_state(0x04, 0.0f, 2);
  render_frames(s, 4800, {true, 124.0, 0.0}, 48000, 1, 8);
  render_frames(s, 1, {true, 124.0, 12.01}, 48000, 1, 8);  // sixteenth 48: bar 3, step 0
  // In C major, root 36, the fourth bar's chord is built two octaves and a fourth up: 65, 69 and
  // 76, or F, A and E.
  const int B = 36 + 24 + 5;
  EXPECT_NEAR(s.pad_hz[0], AiLayerSynth::note_hz(B), 0.01);
  EXPECT_NEAR(s.pad_hz[1], AiLayerSynth::note_hz(B + 4), 0.01);
  EXPECT_NEAR(s.pad_hz[2], AiLayerSynth::note_hz(B + 11), 0.01);  // odd bar: major seventh
}

TEST(AiLayer, ClockLossFadesOutAndStartsNoNotes) {
  AiLayerSynth s;
  s.set_state(0x1F, 0.0f, 3);
  std::vector<float> out;
  render_frames(s, 24000, {true, 124.0, 0.0}, 48000, 0, 8, &out);
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
  // Kept to show that the sixteenth counter stands still while no clock is present, so no new note
  // can start during the fade.
  const std::uint64_t last = s.last_sixteenth;
  render_frames(s, 14400, {}, 48000, 0, 8);  // 0.3 s
  EXPECT_LT(s.master_level, 0.00001f);
  EXPECT_EQ(s.last_sixteenth, last);
  // Off and faded: nothing moves, not even the layer levels.
  s.set_state(0, 0.0f, 0);
  render_frames(s, 12000, {}, 48000, 0, 8);
  // The copy is taken only after the layers were switched off and given 0.25 s to fade; before
  // that the levels would still be moving.
  const auto levels = s.layer_levels;
  EXPECT_FALSE(s.wants_render());
  render_frames(s, 512, {}, 48000, 0, 8);
  EXPECT_EQ(s.layer_levels, levels);
}

TEST(AiLayer, BackwardJumpFiresTheNewSixteenthAtOnce) {
  AiLayerSynth s;
  s.set_state(0x03, 0.0f, 2);
  // This run ends near beat 10.41, in sixteenth 41. The jump to beat 0.5 must play sixteenth 2 on
  // its first frame, not wait for the count to pass 41 again. Step 2 is the root, 55 Hz.
  render_frames(s, 9600, {true, 124.0, 10.0}, 48000, 0, 8);
  render_frames(s, 1, {true, 124.0, 0.5}, 48000, 0, 8);
  EXPECT_EQ(s.last_sixteenth, 2u);
  EXPECT_NEAR(s.bass_hz, 55.0f, 0.01);
}

TEST(Instruments, PatternPlayerAndAiLayerReachTheMasterThroughTheOfflineDriver) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  // No deck has a track here, so sound on the master has to come from the pattern player that this
  // command turns on.
  driver.engine().push_rt_command(RtAudioCommand::of(RtKind::SetPatternPlayer)
                                      .put<std::uint8_t>(8, 1)
                                      .put<std::uint8_t>(9, 1)
                                      .put<float>(12, 0.65f)
                                      .put<float>(16, 0.04f));
  float peak = 0;
  for (int b = 0; b < 40; ++b) {
    ASSERT_TRUE(driver.render_block());
    for (float v : driver.channel(0)) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.05f);
}

}  // namespace
