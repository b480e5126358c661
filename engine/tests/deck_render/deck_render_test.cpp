// The deck render block end to end on one deck: pitch with and without key lock, block-length
// limits, the playback watchdog, the render clock, sample-exact pre-triggers and the channel end
// (fader curves, filter mapping, cue send, meters, activity hold, flip gate).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "dsp/fast_paths.h"
#include "render_fixture.h"

namespace kavrel::engine {
namespace {

using testing::DeckRig;
using testing::kRate;
using testing::sine_track;

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

TEST(DeckPitch, KeyLockHoldsThePitchAtTempo106) {
  DeckRig rig;
  rig.load(sine_track(440.0, 4.0));
  rig.deck.set_tempo(1.06);
  rig.deck.key_lock = true;
  rig.play();
  std::vector<float> out = rig.run(2.0);
  out.erase(out.begin(), out.begin() + 24000);
  const double hz = testing::zero_crossing_hz(out, kRate);
  EXPECT_NEAR(testing::cents(hz, 440.0), 0.0, 3.0) << hz;
  EXPECT_GT(peak(out), 0.35f);  // the splices keep the level
}

TEST(DeckPitch, WithoutKeyLockTempoAndPitchMultiply) {
  // tempo, pitch cents, expected Hz
  for (const auto& [tempo, cents_, hz] : {std::tuple{1.0, 100.0f, 466.1638}, std::tuple{1.06, 100.0f, 494.1336},
                                          std::tuple{1.06, 0.0f, 466.4}}) {
    DeckRig rig;
    rig.load(sine_track(440.0, 4.0));
    rig.deck.set_tempo(tempo);
    rig.deck.set_pitch_cents(cents_);
    rig.play();
    std::vector<float> out = rig.run(2.0);
    out.erase(out.begin(), out.begin() + 24000);
    const double measured = testing::zero_crossing_hz(out, kRate);
    EXPECT_NEAR(testing::cents(measured, hz), 0.0, 3.0) << tempo << " " << cents_ << " measured " << measured;
  }
}

// Level of one frequency in a signal (Goertzel), as an amplitude.
double tone_level(const std::vector<float>& x, double hz) {
  const double w = 2.0 * M_PI * hz / kRate, c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2.0 * std::sqrt(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / static_cast<double>(x.size());
}

TEST(DeckPitch, TonePlayWithoutStemsShiftsOnlyAboveTheSplit) {
  auto t = sine_track(100.0, 3.0, kRate, 0.3f);
  for (std::size_t i = 0; i < t->mix.left.size(); ++i) {
    const auto v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 2000.0 * static_cast<double>(i) / kRate));
    t->mix.left[i] += v;
    t->mix.right[i] += v;
  }
  DeckRig rig;
  rig.load(t);
  rig.play();
  (void)rig.run(0.2);
  rig.deck.set_tone_play(true, 300.0f);
  (void)rig.run(0.1);
  const std::vector<float> out = rig.run(0.5);
  const double raised = 2000.0 * std::exp2(3.0 / 12.0);
  EXPECT_NEAR(tone_level(out, 100.0), 0.3, 0.03);   // below the split: unchanged
  EXPECT_GT(tone_level(out, raised), 0.2);           // above: three semitones up
  EXPECT_LT(tone_level(out, 2000.0), 0.03);

  rig.deck.set_tone_play(false, 0.0f);
  (void)rig.run(0.1);
  const std::vector<float> back = rig.run(0.5);
  EXPECT_NEAR(tone_level(back, 2000.0), 0.3, 0.01);
  EXPECT_LT(tone_level(back, raised), 0.01);
}

TEST(DeckPitch, KeyLockStandsAsideInReverse) {
  DeckRig rig;
  rig.load(sine_track(440.0, 6.0));
  rig.deck.seek(5.0);
  rig.deck.set_tempo(1.06);
  rig.deck.key_lock = true;
  rig.deck.read_state.reverse = true;
  rig.play();
  std::vector<float> out = rig.run(2.0);
  out.erase(out.begin(), out.begin() + 24000);
  EXPECT_NEAR(testing::cents(testing::zero_crossing_hz(out, kRate), 440.0 * 1.06), 0.0, 3.0);
}

TEST(DeckSourceGains, StemEqAndFusionLanesScaleTheStemLayers) {
  auto t = sine_track(440.0, 2.0);
  for (auto& stem : t->stems) stem = t->mix;
  t->stems_ready = 1;
  DeckRig rig;
  rig.load(t);
  rig.deck.set_eq_mode(1);
  ASSERT_TRUE(rig.deck.stem_mode);
  rig.deck.eq_low_db = -24.0f;  // below the kill threshold
  rig.play();
  rig.block(512);               // long enough for the 5 ms approach to land
  const auto& g = rig.deck.render_state.layer_current;
  EXPECT_EQ(g[0], 0.0f);                // full mix off in stem mode
  EXPECT_EQ(g[3], 0.0f);                // bass follows the low band
  EXPECT_NEAR(g[2], 0.45f, 1e-6f);      // drums keep 45 % of the high factor
  EXPECT_NEAR(g[1], 1.0f, 1e-6f);       // vocals follow the high band
  rig.deck.mix_in.fusion_active = true;
  rig.deck.mix_in.fusion_lanes = {0.5f, 1, 1, 1, 1, 2.0f};
  rig.block(512);
  EXPECT_NEAR(g[1], 0.5f, 1e-6f);
  EXPECT_NEAR(g[6], 1.0f, 1e-6f);       // lanes clamp at 1
  EXPECT_EQ(rig.deck.layer_gains[1], 1.0f);  // the stored targets stay as they were
}

TEST(DeckRenderBlock, EmptyBlockTouchesNeitherBusesNorDeck) {
  DeckRig rig;
  DeckBufferSwapper swapper = rig.deck.take_swapper();
  ASSERT_TRUE(swapper.load_shared_track(sine_track(440.0, 1.0)));
  std::vector<float> bus(512, 0.25f), empty;
  rig.deck.render_block(0, bus, bus, 1.0, bus, bus);
  rig.deck.render_block(512, bus, bus, 1.0, empty, bus);
  EXPECT_FALSE(rig.deck.has_track);  // the swap waits for a real block
  EXPECT_EQ(rig.deck.render_state.clock->published_blocks(), 0u);
  EXPECT_TRUE(std::all_of(bus.begin(), bus.end(), [](float v) { return v == 0.25f; }));
  rig.block(64);
  EXPECT_TRUE(rig.deck.has_track);
}

TEST(DeckRenderBlock, LongRequestsRenderAtMost4096Frames) {
  DeckRig rig;
  rig.load(sine_track(440.0, 2.0));
  rig.play();
  std::vector<float> l(6000, 7.0f), r(6000, 7.0f), cl(6000, 7.0f), cr(6000, 7.0f);
  rig.deck.render_block(6000, l, r, 1.0, cl, cr);
  EXPECT_NEAR(rig.deck.position_frames, 4096.0, 1e-9);
  EXPECT_TRUE(std::all_of(l.begin() + 4096, l.end(), [](float v) { return v == 7.0f; }));
  EXPECT_NE(l[4095], 7.0f);
}

TEST(DeckWatchdog, StalledStartSeeksToTheExpectedPosition) {
  DeckRig rig;
  rig.load(sine_track(440.0, 60.0));
  rig.deck.set_tempo(1.2);
  rig.deck.seek(10.0);
  rig.play();
  rig.now += 0.3;  // no block for 0.3 s after the start: nothing was rendered
  rig.block(512);
  const double expected = 10.0 + (0.3 + 0.15) * 1.2 + 512 * 1.2 / kRate;
  EXPECT_NEAR(rig.deck.position_frames / kRate, expected, 1e-3);
}

TEST(DeckWatchdog, StalledStartWrapsIntoTheActiveLoop) {
  DeckRig rig;
  rig.load(sine_track(440.0, 20.0));
  rig.deck.seek(10.9);
  ASSERT_TRUE(rig.deck.read_state.install_loop(LoopRegion{true, 10.0, 11.0, 2.0f, 0.0f},
                                               rig.deck.position_frames, 20.0));
  rig.deck.commands.published_loop = rig.deck.read_state.loop;  // as a loop command publishes it
  rig.play();
  rig.now += 0.3;
  rig.block(480);
  // 10.9 + 0.45 = 11.35 s wraps to 10.35 s; the block then reads 10 ms.
  EXPECT_NEAR(rig.deck.position_frames / kRate, 10.36, 1e-3);
}

// An output whose clock runs slower than the wall clock (a starved sound server, a sound card's
// crystal) hands the deck every block later than the wall clock expects; the deck renders each
// of them, so it plays on without skipping ahead, however far the wall clock runs away from it.
TEST(DeckWatchdog, ASlowOutputClockNeverMakesThePlayingDeckSkip) {
  DeckRig rig;
  rig.load(sine_track(440.0, 60.0));
  rig.play();
  double rendered = 0;
  for (int b = 0; b < 40 * 48000 / 256; ++b) {
    rig.block(256);
    rig.now += 0.08 * 256 / kRate;  // 8 % behind the wall clock: 3.2 s over the 40 s
    rendered += 256;
    ASSERT_NEAR(rig.deck.position_frames, rendered, 1.0) << "after " << rendered / kRate << " s";
  }
  EXPECT_FALSE(rig.deck.watchdog_moved);
}

TEST(DeckRenderClock, RingWrapsAfter256BlocksAndFillStops) {
  DeckRig rig;
  for (int i = 0; i < 300; ++i) rig.block(128);
  const RenderClock& c = *rig.deck.render_state.clock;
  EXPECT_EQ(c.published_blocks(), 300u);
  EXPECT_EQ(c.fill_count(), 256u);
  EXPECT_EQ(c.write_index(), 300u % 256u);
  EXPECT_EQ(c.sequence(), 600u);
  RenderClock::View v;
  ASSERT_TRUE(c.read(v));
  const double last_time = rig.now - 128 / kRate;
  EXPECT_DOUBLE_EQ(v.ring[(300 - 1) % 256].time_s, last_time);
  EXPECT_NEAR(v.smoothed_block, 128.0, 1e-6);
  EXPECT_DOUBLE_EQ(v.first_block_time, 1.0);
}

TEST(DeckRenderClock, FirstAudibleWaitsForASampleAbove1e4) {
  auto t = sine_track(440.0, 1.0);
  std::fill(t->mix.left.begin(), t->mix.left.end(), 0.0f);
  std::fill(t->mix.right.begin(), t->mix.right.end(), 0.0f);
  t->mix.left[1000] = 1e-4f;  // not above the threshold
  t->mix.left[3000] = 0.5f;
  DeckRig rig;
  rig.load(t);
  rig.play();
  const double start = rig.now;
  for (int b = 0; b < 8; ++b) rig.block(512);
  const double first = rig.deck.render_state.clock->first_audible();
  EXPECT_NEAR(first, start + 3000 / kRate, 1e-9);
}

TEST(DeckPreTriggers, SameBeatFiresTogetherInsideTheBlock) {
  DeckRig rig;
  rig.load(sine_track(440.0, 30.0));  // 120 BPM from 0 s: beat 16 is at 8 s
  rig.deck.seek((8.0 * kRate - 100.0) / kRate);
  for (const auto& [slot, beat] : {std::pair{0, 16.0}, std::pair{1, 16.0}, std::pair{2, 16.00005}, std::pair{3, 17.0}})
    rig.deck.pre_triggers[slot] = PreTriggerSlot{beat, 0, 0, 0, 4, 1};
  rig.play();
  const auto due = rig.deck.next_due_pre_trigger(512);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->frame, 100u);
  EXPECT_EQ(due->slot, 0u);
  rig.block(512);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(rig.deck.pre_triggers[s].state, 2) << s;
  EXPECT_EQ(rig.deck.pre_triggers[3].state, 1);
  EXPECT_NEAR(rig.deck.position_frames, 8.0 * kRate - 100.0 + 512.0, 1e-6);
}

TEST(DeckPreTriggers, DueAtFrameZeroFiresBeforeTheRead) {
  DeckRig rig;
  rig.load(sine_track(440.0, 30.0));
  rig.deck.seek(8.0);
  rig.deck.pre_triggers[5] = PreTriggerSlot{16.0, 0, 0, 0, 4, 1};
  rig.play();
  const auto due = rig.deck.next_due_pre_trigger(512);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->frame, 0u);
  rig.block(512);
  EXPECT_EQ(rig.deck.pre_triggers[5].state, 2);
}

TEST(DeckChannel, FaderCurves) {
  for (const auto& [level, curve, gain] :
       {std::tuple{0.5f, 3, 0.25f}, std::tuple{0.5f, 2, 1.0f}, std::tuple{0.02f, 2, 0.4f}, std::tuple{0.5f, 1, 0.70710678f},
        std::tuple{0.5f, 7, 0.70710678f}, std::tuple{0.5f, 0, 0.5f}, std::tuple{1.5f, 0, 1.0f}, std::tuple{-1.0f, 1, 0.0f}}) {
    EXPECT_NEAR(fader_curve_gain(level, static_cast<std::uint8_t>(curve)), gain, 1e-6) << level << " " << curve;
  }
}

TEST(DeckChannel, FilterKnobMapping) {
  for (const auto& [pos, lp, hp] : {std::tuple{-1.0f, 160.0f, 10.0f}, std::tuple{1.0f, 20000.0f, 10000.0f},
                                    std::tuple{0.004f, 20000.0f, 10.0f}, std::tuple{-0.5f, 1788.854f, 10.0f},
                                    std::tuple{0.5f, 20000.0f, 316.2278f}, std::tuple{-3.0f, 160.0f, 10.0f}}) {
    const FilterCutoffs c = filter_cutoffs(pos);
    EXPECT_NEAR(c.low_pass_hz, lp, lp * 1e-5) << pos;
    EXPECT_NEAR(c.high_pass_hz, hp, hp * 1e-5) << pos;
  }
}

TEST(DeckChannel, CueBusGetsThePreFaderSignalOnlyWithHeadphoneCue) {
  DeckRig rig;
  rig.load(sine_track(1000.0, 4.0));
  rig.deck.channel_fader = 0.0f;
  rig.play();
  (void)rig.run(0.1);
  rig.block(512);
  EXPECT_EQ(peak(rig.main_l), 0.0f);
  EXPECT_EQ(peak(rig.cue_l), 0.0f);
  rig.deck.headphone_cue = true;
  rig.block(512);
  EXPECT_EQ(peak(rig.main_l), 0.0f);
  EXPECT_NEAR(peak(rig.cue_l), 0.5f, 0.01f);
  EXPECT_NEAR(peak(rig.cue_r), 0.5f, 0.01f);
}

TEST(DeckChannel, MetersReadThePreFaderPairAndLatchClipping) {
  DeckRig rig;
  rig.load(sine_track(1000.0, 4.0));
  rig.deck.channel_fader = 0.0f;  // the first meter pair sits before the fader
  rig.play();
  (void)rig.run(0.5);
  DeckMeters::Readout m = rig.deck.render_state.meters.readout();
  EXPECT_NEAR(m.peak_db[0], -6.02f, 0.05f);
  EXPECT_NEAR(m.rms_db[1], -9.03f, 0.05f);
  EXPECT_LT(m.cue_rms_db[0], -100.0f);  // the second pair follows the fader
  EXPECT_FALSE(m.clip);

  DeckRig loud;
  loud.load(sine_track(1000.0, 1.0, kRate, 1.5f));
  loud.play();
  (void)loud.run(0.05);
  EXPECT_TRUE(loud.deck.render_state.meters.readout().clip);
  EXPECT_TRUE(loud.deck.clip);
}

TEST(DeckChannel, MetersSideBySideKeepTheSameStateAsOneByOne) {
  // Two meters fed the same four signals, one with the four side by side: loud and clipping
  // frames, non-finite and signed-zero samples, a tail that decays below the floor and silence
  // long enough to empty the window; every field must match bit for bit after every push.
  DeckMeters plain, fast;
  plain.prepare(8000.0);
  fast.prepare(8000.0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < 9000; ++i) {
    std::array<float, 4> x{};
    if (i < 200) {
      x = {5e-12f, 1e-13f, 2e-12f, -0.0f};  // peaks held just above the floor and dropped below it
    } else if (i < 3000) {
      const auto s = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
      x = {0.9f * s, -0.5f * s, i % 500 == 7 ? 1.5f : 0.3f * s, i % 3 == 0 ? -0.0f : 1e-7f * s};
      if (i % 701 == 3) x[i % 4] = i % 2 ? nan : -inf;
    } else if (i < 3100) {
      x = {1e-30f, 0.0f, -1e-20f, 0.0f};
    }
    kavrel::engine::dsp::set_fast_instrument_paths(false);
    plain.push(x);
    kavrel::engine::dsp::set_fast_instrument_paths(true);
    fast.push(x);
    ASSERT_EQ(std::memcmp(fast.peaks.data(), plain.peaks.data(), sizeof plain.peaks), 0) << i;
    ASSERT_EQ(std::memcmp(fast.sums.data(), plain.sums.data(), sizeof plain.sums), 0) << i;
    ASSERT_EQ(fast.counts, plain.counts) << i;
    ASSERT_EQ(fast.clip, plain.clip) << i;
    ASSERT_EQ(fast.index, plain.index) << i;
  }
  EXPECT_TRUE(fast.clip);
  EXPECT_EQ(fast.counts, (std::array<std::int32_t, 4>{}));
}

TEST(DeckChannel, SilentMeterWindowReturnsExactlyToZero) {
  DeckRig rig;
  rig.load(sine_track(1000.0, 0.2));
  rig.play();
  (void)rig.run(0.2);  // the track ends and the deck stops
  (void)rig.run(0.4);  // longer than the 0.3 s window
  const DeckMeters& m = rig.deck.render_state.meters;
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(m.sums[k], 0.0) << k;
    EXPECT_EQ(m.counts[k], 0) << k;
  }
}

TEST(DeckChannel, ActivityHoldRunsOutHalfASecondAfterTheLastSound) {
  DeckRig rig;
  rig.load(sine_track(1000.0, 4.0));
  rig.play();
  (void)rig.run(0.05);
  EXPECT_GE(rig.deck.activity_hold_frames, 23000u);
  rig.deck.channel_fader = 0.0f;
  (void)rig.run(0.45);
  EXPECT_GT(rig.deck.activity_hold_frames, 0u);
  (void)rig.run(0.1);
  EXPECT_EQ(rig.deck.activity_hold_frames, 0u);
}

TEST(DeckFlip, GateRules) {
  // state, mode, bar position, open
  for (const auto& [state, mode, x, open] :
       {std::tuple{2, 1, 0.25, 0.0f}, std::tuple{2, 1, 0.75, 1.0f}, std::tuple{2, 1, 1.25, 0.0f},
        std::tuple{2, 1, 1.75, 1.0f}, std::tuple{1, 1, 0.25, 1.0f}, std::tuple{1, 1, 0.75, 0.0f},
        std::tuple{1, 2, 0.1, 1.0f}, std::tuple{1, 2, 2.2, 0.0f}, std::tuple{3, 0, 0.45, 0.0f},
        std::tuple{3, 0, 3.2, 0.0f}, std::tuple{4, 0, 3.1, 1.0f}, std::tuple{0, 1, 0.25, 1.0f}}) {
    EXPECT_EQ(flip_gate_rule(static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(mode), x), open)
        << state << " " << mode << " " << x;
  }
}

TEST(DeckFlip, HeldGateLetsTheBassThrough) {
  // The partner deck of pattern 1 is closed in the first half of the beat; a slow tempo keeps
  // the bar position there for the whole test.
  for (const auto& [hz, hold, min_peak, max_peak] :
       {std::tuple{60.0, true, 0.4f, 0.6f}, std::tuple{60.0, false, 0.0f, 1e-6f}, std::tuple{3000.0, true, 0.0f, 0.02f}}) {
    DeckRig rig;
    rig.load(sine_track(hz, 2.0));
    rig.deck.mix_in.flip_state = 2;
    rig.deck.mix_in.flip_mode = 1;
    rig.deck.mix_in.flip_beat = 0.0;
    rig.deck.mix_in.flip_tempo = 1e-3;
    rig.deck.mix_in.flip_hold = hold;
    rig.play();
    (void)rig.run(0.3);
    rig.block(512);
    EXPECT_GE(peak(rig.main_l), min_peak) << hz << " " << hold;
    EXPECT_LE(peak(rig.main_l), max_peak) << hz << " " << hold;
  }
}

}  // namespace
}  // namespace kavrel::engine
