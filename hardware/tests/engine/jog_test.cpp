// Jog physics, the cue button, 14-bit control pairs, relative encoders and the jog display packet.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/fine_pair.h"
#include "engine/jog.h"
#include "engine/jog_display.h"
#include "engine/relative.h"

namespace {

using namespace kavrel::hw;
using K = JogOutcome::Kind;

// Covers the outcomes without platter touch. Search mode seeks even on a playing deck, a stopped
// deck seeks in finer steps, and a playing deck outside search mode bends. A delta of zero gives
// no outcome in any of the four mode combinations.
TEST(JogPhysics, SeekBendAndNothing) {
  JogPhysics jog;
  for (const bool playing : {false, true}) {
    for (const bool search : {false, true}) EXPECT_EQ(jog.on_jog(DeckId::A, 0, playing, search, 120, 1, 1).kind, K::None);
  }
  struct Case {
    double bpm;
    std::int16_t delta;
    double seconds;
  };
  // In search mode a tick is a quarter of a beat, so 4 ticks at 60 BPM are one beat, or 1.0 s. A
  // BPM of zero or NaN falls back to 120, which halves that to 0.5 s.
  for (const Case c : {Case{60, 4, 1.0}, Case{0, 4, 0.5}, Case{std::nan(""), 4, 0.5}, Case{120, -2, -0.25}}) {
    const auto o = jog.on_jog(DeckId::A, c.delta, true, true, c.bpm, 0, 0);
    EXPECT_EQ(o.kind, K::Seek);
    EXPECT_DOUBLE_EQ(o.seek_s, c.seconds) << c.bpm;
  }
  const auto stopped = jog.on_jog(DeckId::A, -10, false, false, 120, 0, 0);
  EXPECT_EQ(stopped.kind, K::Seek);
  // Outside search mode a stopped deck moves 0.012 s per tick whatever the BPM, so -10 ticks give
  // -0.12 s.
  EXPECT_NEAR(stopped.seek_s, -0.12, 1e-12);

  // A playing deck bends for 0.12 s per tick; a further tick in the same direction extends it.
  const auto first = jog.on_jog(DeckId::B, 3, true, false, 120, 1'000'000, 1'000'000);
  EXPECT_EQ(first.kind, K::Bend);
  EXPECT_EQ(first.direction, 1);
  // The end time is 120,000 µs after the event, and 3 ticks here reach no further than the single
  // ticks below.
  EXPECT_EQ(first.until_us, 1'120'000u);
  const auto again = jog.on_jog(DeckId::B, 1, true, false, 120, 1'050'000, 1'050'000);
  EXPECT_EQ(again.direction, 1);
  EXPECT_EQ(again.until_us, 1'170'000u);  // target 0.05, position 0.05, plus 0.12
  // A reversed tick flips the direction at once, although the earlier bend would have run until
  // 1,170,000.
  const auto back = jog.on_jog(DeckId::B, -1, true, false, 120, 1'060'000, 1'060'000);
  EXPECT_EQ(back.direction, -1);  // target 0.06, position 0.06, minus 0.12
  EXPECT_EQ(back.until_us, 1'180'000u);
}

// Follows one scratch from touch to release: velocity is smoothed from tick to tick, decays when
// ticks stop, and is cleared on release. State carries over, so each expected value depends on the
// calls before it.
TEST(JogPhysics, ScratchVelocityAndDecay) {
  JogPhysics jog;
  jog.set_platter_touch(DeckId::A, true);
  EXPECT_TRUE(jog.touching(DeckId::A));
  const auto o = jog.on_jog(DeckId::A, 6, true, false, 120, 10'000, 10'000);
  EXPECT_EQ(o.kind, K::Scratch);
  EXPECT_TRUE(o.touching);
  // A tick counts as 0.0025 here and a first event is spread over 4 ms: 6 * 0.0025 / 0.004 = 3.75.
  // The first smoothing step from rest takes 0.6 of that, giving 2.25.
  EXPECT_FLOAT_EQ(o.velocity, 2.25f);
  // Within 2 ms the window accumulates: 12 ticks over 4 ms -> target 7.5 clamped to 6.
  const auto o2 = jog.on_jog(DeckId::A, 6, true, false, 120, 11'000, 11'000);
  EXPECT_NEAR(o2.velocity, 2.25 + (6 - 2.25) * 0.42, 1e-5);
  // After a 19 ms pause the window restarts over that gap; the opposite direction uses the fast
  // factor.
  const auto o3 = jog.on_jog(DeckId::A, -20, true, false, 120, 30'000, 30'000);
  const double prev = 2.25 + (6 - 2.25) * 0.42;
  // The target is about -2.63. Moving 0.78 of the way from 3.825 gives roughly -1.21, so one
  // reversed event is enough to change the sign of the velocity.
  const double target = 0.0025 * -20 / 0.019;
  EXPECT_NEAR(o3.velocity, prev + (target - prev) * 0.78, 1e-5);

  // Decay starts only 24 ms after the last jog event, and later steps need 12 ms each. A call that
  // comes too early returns nothing and leaves the schedule unchanged.
  EXPECT_FALSE(jog.decay_scratch(DeckId::A, 30'000 + 23'999));
  auto v = jog.decay_scratch(DeckId::A, 30'000 + 24'000);
  ASSERT_TRUE(v);
  EXPECT_NEAR(*v, o3.velocity / 2, 1e-5);
  EXPECT_FALSE(jog.decay_scratch(DeckId::A, 54'000 + 11'999));
  std::uint64_t now = 54'000;
  int steps = 0;
  // Halving alone would not reach exactly 0.0 within ten steps, so small velocities have to snap
  // to zero. The step that reaches zero still returns a value, which lets a caller see the stop.
  // The limit of 100 keeps a failing test from looping forever.
  while (jog.current_scratch_velocity(DeckId::A) != 0.0 && steps < 100) {
    now += 12'000;
    ASSERT_TRUE(jog.decay_scratch(DeckId::A, now));
    ++steps;
  }
  EXPECT_LT(steps, 10);
  EXPECT_FALSE(jog.decay_scratch(DeckId::A, now + 100'000));  // velocity 0: nothing more

  // Release drops the scratch state immediately instead of letting it decay.
  jog.set_platter_touch(DeckId::A, false);
  EXPECT_EQ(jog.current_scratch_velocity(DeckId::A), 0.0);
  EXPECT_FALSE(jog.scratch(DeckId::A));
}

TEST(JogPhysics, TouchWithoutVinylModeBendsOrSeeks) {
  JogPhysics jog;
  jog.set_vinyl_mode(DeckId::C, false);
  jog.set_platter_touch(DeckId::C, true);
  // The platter is physically touched, but with vinyl mode off the touch is not reported, and jog
  // events are handled as if the platter were free.
  EXPECT_FALSE(jog.touching(DeckId::C));
  EXPECT_EQ(jog.on_jog(DeckId::C, 1, true, false, 120, 0, 0).kind, K::Bend);
  EXPECT_EQ(jog.on_jog(DeckId::C, 1, false, false, 120, 0, 0).kind, K::Seek);
  // Resolution and sensitivity scale the scratch; resolutions below 64 count as 64.
  JogPhysics low;
  low.set_resolution(DeckId::A, 32);
  low.set_sensitivity(DeckId::A, 0.5f);
  low.set_platter_touch(DeckId::A, true);
  // Movement per tick is sensitivity * 1.8 / resolution. With the floor of 64 the velocity is
  // about 2.11. Using 32 directly would double the target to about 7.03, which the clamp at 6
  // would then cut.
  const double k = 0.5 * 1.8 / 64;
  EXPECT_NEAR(low.on_jog(DeckId::A, 1, false, false, 0, 5, 5).velocity, k / 0.004 * 0.6, 1e-5);
}

TEST(CueStateMachine, PreviewJumpAndSet) {
  CueStateMachine cue;
  const auto kind = [](const CueAction& a) { return a.kind; };
  // A press on a stopped deck within 0.01 s of the cue point starts a preview instead of setting a
  // new cue.
  EXPECT_EQ(kind(cue.on_cue(DeckId::A, true, false, true, 10.01, 10.0, 9.5, true)), CueAction::Kind::StartPreview);
  EXPECT_TRUE(cue.is_previewing(DeckId::A));
  // Releasing the button ends the preview and returns to the cue. A second release finds no
  // preview and is ignored, so a stray release cannot move the deck.
  EXPECT_EQ(kind(cue.on_cue(DeckId::A, false, true, true, 11.0, 10.0, 0, false)), CueAction::Kind::JumpToCue);
  EXPECT_FALSE(cue.is_previewing(DeckId::A));
  EXPECT_EQ(kind(cue.on_cue(DeckId::A, false, true, true, 11.0, 10.0, 0, false)), CueAction::Kind::Ignore);
  EXPECT_EQ(kind(cue.on_cue(DeckId::A, true, true, true, 11.0, 10.0, 0, false)), CueAction::Kind::JumpToCue);
  // Stopped away from the cue, a press yields the supplied position 10.5, not the current 11.0.
  // Both the third flag and the last one must be true for that; the next two calls clear one each
  // and get no position.
  EXPECT_EQ(cue.on_cue(DeckId::A, true, false, true, 11.0, 10.0, 10.5, true).position_s, 10.5);
  EXPECT_EQ(cue.on_cue(DeckId::A, true, false, false, 11.0, 10.0, 10.5, true).position_s, std::nullopt);
  EXPECT_EQ(cue.on_cue(DeckId::A, true, false, true, 11.0, 10.0, 10.5, false).position_s, std::nullopt);
  cue.on_cue(DeckId::B, true, false, true, 3.0, 3.0, 0, false);
  // Pressing play during a preview reports true once and uses the preview up, so the second press
  // reports false.
  EXPECT_TRUE(cue.on_play_pressed(DeckId::B));
  EXPECT_FALSE(cue.on_play_pressed(DeckId::B));
}

TEST(FinePairTracker, PlainFineHoldDrop) {
  using O = FineOutcome::Kind;
  FinePairTracker t;
  struct Step {
    std::uint8_t controller, value;
    std::uint64_t at;
    bool bound_continuous, bound;
    O kind;
    std::uint16_t value_out;
  };
  // The steps share one tracker, so their order matters. Controller 39 is the low half of 7 (7 +
  // 32), and a pair combines as 100 * 128 + 5 = 12805. Once a pair has completed, the next high
  // byte is held back to wait for its low byte. If that one is not followed in time, the high byte
  // after it is passed on plainly again.
  const Step steps[] = {
      {7, 100, 0, true, true, O::Plain, 100},
      {39, 5, 3'000, false, false, O::Fine, 100 * 128 + 5},
      {7, 101, 20'000, true, true, O::HoldMsb, 101},
      {39, 6, 31'001, false, false, O::DropLsb, 0},     // 11 ms after its MSB
      {7, 102, 40'000, true, true, O::Plain, 102},      // the MSB before never got its LSB
      {39, 7, 30'000, false, false, O::Fine, 102 * 128 + 7},  // 10 ms before counts too
      {40, 1, 30'000, false, false, O::DropLsb, 0},     // nothing pending on CC 8
      {40, 1, 30'000, true, true, O::PassThrough, 0},   // a bound LSB-range controller
      {70, 1, 30'000, false, false, O::PassThrough, 0},
      {7, 1, 30'000, false, true, O::PassThrough, 0},   // bound, not continuous
  };
  for (const auto& s : steps) {
    const auto o = t.process_cc("dev", 0, s.controller, s.value, s.at, false, s.bound_continuous, s.bound);
    EXPECT_EQ(o.kind, s.kind) << int(s.controller) << "@" << s.at;
    if (s.kind != O::PassThrough && s.kind != O::DropLsb) {
      EXPECT_EQ(o.value, s.value_out);
    }
  }
  EXPECT_EQ(t.process_cc("dev", 0, 7, 1, 0, true, true, true).kind, O::PassThrough);  // generic preset
  EXPECT_EQ(t.process_cc("dev", 1, 7, 1, 0, false, true, true).kind, O::Plain);       // channels separate
  t.remove_device("dev");
  // Without the removal this call would return HoldMsb, as in the third step, because the last
  // pair on channel 0 had completed.
  EXPECT_EQ(t.process_cc("dev", 0, 7, 1, 0, false, true, true).kind, O::Plain);
}

// In Auto mode, values within 4 ticks of zero in one encoding fix the mode, and the same call
// already returns ticks in it. Values 5 ticks out are read but leave the mode open, since they are
// weaker evidence.
TEST(RelativeGuess, ObserveTable) {
  using M = RelativeMode;
  struct Case {
    M start;
    std::uint8_t v;
    std::optional<std::int16_t> ticks;
    M after;
  };
  // Seven-bit 0x46 is 6 in the centred reading but falls outside the range accepted while
  // guessing, so it is read as 70 - 128 = -58. The rest positions 0x00 and 0x40 give no ticks in
  // Auto. In a fixed mode the other encoding's rest value is a real movement of -64. Bit 7 is
  // ignored, so 0xFF equals 0x7F.
  const Case cases[] = {
      {M::Auto, 0x7F, -1, M::TwosComplement}, {M::Auto, 0x3F, -1, M::Centered64},
      {M::Auto, 0x01, 1, M::TwosComplement},  {M::Auto, 0x41, 1, M::Centered64},
      {M::Auto, 0x7C, -4, M::TwosComplement}, {M::Auto, 0x44, 4, M::Centered64},
      {M::Auto, 0x00, std::nullopt, M::Auto}, {M::Auto, 0x40, std::nullopt, M::Auto},
      {M::Auto, 0x3B, -5, M::Auto},           {M::Auto, 0x45, 5, M::Auto},
      {M::Auto, 0x05, 5, M::Auto},            {M::Auto, 0x46, -58, M::Auto},
      {M::TwosComplement, 0x40, -64, M::TwosComplement}, {M::TwosComplement, 0x3F, 63, M::TwosComplement},
      {M::Centered64, 0x00, -64, M::Centered64}, {M::Centered64, 0x40, std::nullopt, M::Centered64},
      {M::TwosComplement, 0xFF, -1, M::TwosComplement},
  };
  for (const auto& c : cases) {
    RelativeGuess g(c.start);
    EXPECT_EQ(g.observe(c.v), c.ticks) << int(c.v);
    EXPECT_EQ(g.mode(), c.after) << int(c.v);
  }
}

// Checks an untouched packet, a filled one and one with non-finite input. Multi-byte numbers are
// stored low byte first, and the last byte is the XOR of the 31 before it.
TEST(JogDisplayTelemetry, PacketLayout) {
  std::array<std::uint8_t, 32> zero{};
  zero[0] = 0x4B;
  zero[1] = 0x4A;
  // The packet carries the counter plus one, so a counter of 0 is sent as 1.
  zero[3] = 0x01;
  zero[31] = 0x4B ^ 0x4A ^ 0x01;
  // The checksum of the all-zero telemetry packet: the XOR of "KJ" and the counter byte.
  EXPECT_EQ(JogDisplayTelemetry{}.encode_packet(), zero);

  JogDisplayTelemetry t;
  t.bpm = 128.005;
  t.pitch_percent = -150.0f;
  t.beat_phase = 0.5f;
  t.angle_degrees = -90.0f;
  t.extra = 0x11223344;
  t.remaining_s = 300;
  t.loop_beats = 4;
  t.stem_mask = 0x3F;
  t.key_chars = {'8', 'A', ' '};
  t.counter = 255;
  t.deck = 2;
  t.flag0 = true;
  t.flag2 = true;
  const auto p = t.encode_packet();
  const auto u16 = [&](std::size_t at) { return p[at] | p[at + 1] << 8; };
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(p[3], 0);                              // counter wraps
  EXPECT_EQ(u16(4), 12801);                        // 12800.5 rounds away from zero
  // Pitch is clamped to 100 percent either way before scaling by 100, so -150 becomes -10000 and
  // still fits a signed 16-bit field.
  EXPECT_EQ(static_cast<std::int16_t>(u16(6)), -10000);
  EXPECT_EQ(u16(8), 300);
  EXPECT_EQ(u16(10), 32768);                       // 32767.5 rounds up
  // Angles are wrapped into one turn before scaling: 270 / 360 * 65535 = 49151.25, which rounds
  // down.
  EXPECT_EQ(u16(12), 49151);                       // 270 degrees
  EXPECT_EQ(p[14], 4);
  // Each flag has its own bit, so flag0 and flag2 set bits 0 and 2 while the unset flag between
  // them leaves bit 1 clear.
  EXPECT_EQ(p[15], 0b101);
  EXPECT_EQ(p[16], 0x3F);
  EXPECT_EQ(p[17], '8');
  EXPECT_EQ(p[20], 0x44);
  EXPECT_EQ(p[23], 0x11);
  std::uint8_t x = 0;
  for (int i = 0; i < 31; ++i) x ^= p[static_cast<std::size_t>(i)];
  EXPECT_EQ(p[31], x);

  JogDisplayTelemetry huge;
  huge.bpm = std::numeric_limits<double>::quiet_NaN();
  huge.pitch_percent = std::numeric_limits<float>::infinity();
  const auto q = huge.encode_packet();
  // A NaN tempo is sent as 0, while an infinite pitch is clamped like any other value that is too
  // large.
  EXPECT_EQ(q[4] | q[5] << 8, 0);
  EXPECT_EQ(static_cast<std::int16_t>(q[6] | q[7] << 8), 10000);
}

}  // namespace
