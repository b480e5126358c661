// Deck-side pieces: beat clock, pseudo-stem split, path choice and quantised FX starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decks/deck_stems.h"

using namespace kavrel::engine;

namespace {

// The beat length follows the tempo ratio but the position does not: at ratio 1.25 a 120 BPM beat
// lasts 60 / 150 = 0.4 s, yet the position stays (2.5 - 0.5) / 0.5 = 4. A live tempo or anchor
// replaces the track's own value independently, so the anchor-only row gives (2.0 - 1.4) / 0.6 =
// 1. Without a track or a tempo the beat falls back to 0.5 s.
TEST(DeckBeatClock, GridCases) {
  struct Case {
    const char* name;
    DeckBeatClockInput in;
    double beat_length, position;
  } cases[] = {
      {"no track", {3.0, false, 0, 0, 1.0, {}, {}, 48000}, 0.5, 2.0},
      {"track grid", {2.5, true, 120, 0.5, 1.0, {}, {}, 48000}, 0.5, 4.0},
      {"tempo ratio", {2.5, true, 120, 0.5, 1.25, {}, {}, 48000}, 0.4, 4.0},
      {"live grid on a 0 BPM track", {1.5, true, 0, 0.0, 1.1, 128.0, 0.5, 48000}, 60.0 / (128 * 1.1), 128.0 / 60.0},
      {"live anchor only", {2.0, true, 100, 0.0, 1.0, {}, 1.4, 48000}, 0.6, 1.0},
      {"no usable tempo", {3.0, true, 0, 0.0, 1.0, {}, {}, 48000}, 0.5, 2.0},
  };
  for (const Case& c : cases) {
    const DeckBeatClock k = compute_deck_beat_clock(c.in);
    EXPECT_NEAR(k.beat_length_s, c.beat_length, 1e-9) << c.name;
    EXPECT_NEAR(k.beat_position, c.position, 1e-9) << c.name;
  }
  // (2.75 - 0.5) / 0.5 is beat 4.5, hence the fraction of one half. 48000 frames later is one
  // second, or two more beats.
  const DeckBeatClock k = compute_deck_beat_clock({2.75, true, 120, 0.5, 1.0, {}, {}, 48000});
  EXPECT_FLOAT_EQ(k.beat_fraction, 0.5f);
  EXPECT_NEAR(k.beat_at(48000), 4.5 + 2.0, 1e-9);
}

TEST(PseudoStems, UnityGainsReturnTheInputExactly) {
  PseudoStemSplitter sp;
  sp.prepare(48000);
  const std::array<float, 6> unity{1, 1, 1, 1, 1, 1};
  const DeckFxPathChoice choice = choose_deck_fx_path({});
  std::uint32_t s = 12345;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned overflow wraps by definition, so the noise is the same on every run.
    s = s * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly, so the samples lie from -0.5 up to
    // but not including 0.5.
    const float l0 = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    const float r0 = std::sin(i * 0.01f) * 0.7f;
    float l = l0, r = r0, sl, sr;
    split_sample(sp, choice, 15, unity, {}, nullptr, 1.0f, 0.0, 120.0, l, r, sl, sr);
    // Compares bits instead of values, because == would let a zero with the wrong sign pass.
    ASSERT_EQ(std::memcmp(&l, &l0, 4), 0) << i;
    ASSERT_EQ(std::memcmp(&r, &r0, 4), 0) << i;
  }
}

// Plays a sine through the splitter with the second gain at zero and returns the output RMS
// divided by the input RMS, measured on the left channel.
TEST(PseudoStems, DrumsGainZeroKeepsBassAndRemovesHighs) {
  const auto ratio = [](double hz) {
    PseudoStemSplitter sp;
    sp.prepare(48000);
    const std::array<float, 6> gains{1, 0, 1, 1, 1, 1};
    const DeckFxPathChoice choice = choose_deck_fx_path({false, gains});
    EXPECT_EQ(choice.path, DeckFxPath::Split);
    double in = 0, out = 0;
    for (int i = 0; i < 48000; ++i) {
      const float x = 0.5f * static_cast<float>(std::sin(6.283185307179586 * hz * i / 48000.0));
      float l = x, r = x, sl, sr;
      split_sample(sp, choice, 15, gains, {}, nullptr, 1.0f, 0.0, 120.0, l, r, sl, sr);
      // The first half second is left out so the filters' start-up does not count in the ratio.
      if (i >= 24000) {
        in += x * x;
        out += l * l;
      }
    }
    return std::sqrt(out / in);
  };
  const double low = ratio(80), high = ratio(9000);
  EXPECT_GT(low, 0.8);
  EXPECT_LT(high, 0.5);
}

// Real stems take a gain change without a split, and an effect tail stays on the whole signal even
// with a partial mask. Stem routing is expected in one row, where an effect is on and the mask is
// not full; a gain or groove alone splits without routing.
TEST(DeckFxPath, Choice) {
  struct Case {
    const char* name;
    DeckFxPathInput in;
    DeckFxPath path;
    bool routed;
  } cases[] = {
      {"idle", {}, DeckFxPath::CaptureOnly, false},
      {"fx on, all stems", {false, {1, 1, 1, 1, 1, 1}, false, true, false, 15}, DeckFxPath::WholeSignal, false},
      {"tail only", {false, {1, 1, 1, 1, 1, 1}, false, false, true, 2}, DeckFxPath::WholeSignal, false},
      {"fx on drums", {false, {1, 1, 1, 1, 1, 1}, false, true, false, 2}, DeckFxPath::Split, true},
      {"stem gain", {false, {0.5f, 1, 1, 1, 1, 1}, false, false, false, 15}, DeckFxPath::Split, false},
      {"real stems", {true, {0.5f, 1, 1, 1, 1, 1}, false, false, false, 15}, DeckFxPath::CaptureOnly, false},
      {"groove", {false, {1, 1, 1, 1, 1, 1}, true, false, false, 15}, DeckFxPath::Split, false},
  };
  for (const Case& c : cases) {
    const DeckFxPathChoice k = choose_deck_fx_path(c.in);
    EXPECT_EQ(k.path, c.path) << c.name;
    EXPECT_EQ(k.route_by_stems, c.routed) << c.name;
  }
}

TEST(ScheduledFxStarts, DueSlotsStartAndBrakesCollapseToOneCommand) {
  std::array<QuantizedFxStart, 3> starts{};
  // The last value is the owner to hand over while the start waits; it turns to 255 once the start
  // has run.
  starts[0] = {8.0, 0.7f, kFxTypeBrake, 2};
  starts[1] = {8.0, 0.5f, kFxTypeBrake, 1};
  starts[2] = {12.0, 0.3f, 3, 0};
  std::array<FxSlot, 3> slots{};
  // 9 matches none of the waiting owners, so a changed entry proves that the slot was started.
  std::array<std::uint8_t, 3> owners{9, 9, 9};
  EXPECT_FALSE(run_scheduled_fx_starts(starts, slots, owners, false, 1.0, 9.0));  // paused: nothing
  EXPECT_EQ(starts[0].state, 2);
  EXPECT_FALSE(run_scheduled_fx_starts(starts, slots, owners, true, 1.0, 7.5));
  // Beat 7.99995 is just short of 8 and must already count as due. Two brakes start in this call,
  // and the single true result stands for both.
  EXPECT_TRUE(run_scheduled_fx_starts(starts, slots, owners, true, 1.0, 8.0 - 5e-5));
  EXPECT_EQ(starts[0].state, 255);
  EXPECT_EQ(starts[1].state, 255);
  // Owner 0 is a real waiting value, not an empty slot; this start is due at beat 12.
  EXPECT_EQ(starts[2].state, 0);
  EXPECT_EQ(owners[0], 2);
  EXPECT_EQ(owners[1], 1);
  EXPECT_TRUE(slots[0].enabled);
  EXPECT_EQ(slots[1].amount, 0.5f);
  EXPECT_FALSE(slots[2].enabled);
  // A quantise grid of 0 starts whatever waits at once.
  EXPECT_FALSE(run_scheduled_fx_starts(starts, slots, owners, true, 0.0, 0.0));
  // The start ran at beat 0 although its target was 12. The call returned false because the effect
  // started was not a brake.
  EXPECT_TRUE(slots[2].enabled);
  EXPECT_EQ(slots[2].type, 3);
}

}  // namespace
