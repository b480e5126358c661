// Frame evaluation, the ArtDMX and WLED packets and fixture patching of the lighting bridge.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lighting/bridge.h"
#include "lighting/packets.h"
#include "lighting_support.h"

namespace kavrel::engine::lighting {
namespace bridge_test {

using kavrel::lighting_test::sample_frame;

// Turns a phrase, bar, phase and energy into a light frame, and frames into packet bytes, mostly
// checked against fixed numbers. The evaluation tests take a bridge from enabled_bridge, vary its
// settings or the inputs, and check what evaluate_frame returns. The packet tests skip evaluation
// and start from sample_frame or a hand-filled frame, so a change to the phrase colours does not
// disturb them.
LightingBridge enabled_bridge(std::uint8_t master = 255, bool armed = false) {
  LightingBridge b;
  b.enabled = true;
  b.protocol = LightingProtocol::sound_switch_cue;
  b.universe = 0x0103;
  b.master_dimmer = master;
  b.strobe_armed = armed;
  return b;
}

TEST(LightingEvaluate, DisabledOrBlackedOutGivesTheDarkFrameWithSettingsCopied) {
  for (const auto& [enabled, blackout] : {std::pair{false, false}, {false, true}, {true, true}}) {
    auto b = enabled_bridge(255, true);
    b.enabled = enabled;
    b.blackout = blackout;
    // Full energy and an armed strobe would make this a bright drop, so the dark result can only
    // come from the two switches.
    const auto f = b.evaluate_frame(LightingPhrase::drop, 6, 0.0f, 1.0f);
    // A default frame is already dark, with pan and tilt centred at 128; only universe and
    // protocol are taken over from the bridge.
    LightingCueFrame dark;
    dark.universe = 0x0103;
    dark.protocol = LightingProtocol::sound_switch_cue;
    EXPECT_EQ(f, dark) << enabled << blackout;
    EXPECT_EQ(f.pan, 128);
    EXPECT_EQ(f.tilt, 128);
  }
}

// The drop colour alternates with the bar: 6 gives 255, 46, 99 and 7 gives 0, 229, 255. The drop
// strobe needs arming, while the build strobe is on without it at phase 0.2 and off with it at
// 0.25. The master scales the dimmer alone: at master 0 a drop keeps its colour and its strobe of
// 220.
TEST(LightingEvaluate, PhraseTableColoursStrobeAndDimmer) {
  struct Case {
    LightingPhrase phrase;
    std::uint32_t bar;
    float phase, energy;
    std::uint8_t master;
    bool armed;
    std::uint8_t r, g, b, strobe, dimmer;
  };
  const Case cases[] = {
      {LightingPhrase::drop, 6, 0.0f, 1.0f, 200, true, 255, 46, 99, 220, 200},
      {LightingPhrase::drop, 7, 0.0f, 1.0f, 200, true, 0, 229, 255, 220, 200},
      {LightingPhrase::drop, 6, 0.0f, 1.0f, 200, false, 255, 46, 99, 0, 200},
      {LightingPhrase::drop, 7, 1.0f, 0.0f, 255, false, 0, 229, 255, 0, 166},  // decay at the beat's end
      {LightingPhrase::build, 3, 0.2f, 1.0f, 255, false, 168, 85, 247, 140, 158},
      {LightingPhrase::build, 3, 0.25f, 1.0f, 255, true, 168, 85, 247, 0, 152},
      {LightingPhrase::build, 3, 0.5f, 1.0f, 255, false, 168, 85, 247, 0, 137},
      {LightingPhrase::intro, 0, 0.0f, 1.0f, 255, true, 0, 200, 255, 0, 115},
      {LightingPhrase::verse, 0, 0.0f, 1.0f, 100, true, 40, 175, 255, 0, 65},
      {LightingPhrase::break_, 0, 0.0f, 1.0f, 255, true, 120, 60, 220, 0, 97},
      {LightingPhrase::outro, 0, 0.0f, 0.0f, 255, true, 245, 158, 11, 0, 66},
      {LightingPhrase::drop, 6, 0.0f, 1.0f, 0, true, 255, 46, 99, 220, 0},
  };
  for (const auto& c : cases) {
    const auto f = enabled_bridge(c.master, c.armed).evaluate_frame(c.phrase, c.bar, c.phase, c.energy);
    const auto label = ::testing::Message() << "phrase " << int(c.phrase) << " bar " << c.bar << " phase "
                                            << c.phase << " energy " << c.energy;
    EXPECT_EQ(f.r, c.r) << label;
    EXPECT_EQ(f.g, c.g) << label;
    EXPECT_EQ(f.b, c.b) << label;
    EXPECT_EQ(f.strobe, c.strobe) << label;
    EXPECT_EQ(f.dimmer, c.dimmer) << label;
    EXPECT_EQ(f.universe, 0x0103);
    EXPECT_EQ(f.protocol, LightingProtocol::sound_switch_cue);
  }
}

// In the formulas p is the phase and n the bar. Bar 1 at phase 0.5 gives sin(0.725) = 0.663, so
// pan is 255 * 0.8316 = 212, and tilt is 255 * (0.4 * 0.939 + 0.5) = 223. Phase moves pan only.
TEST(LightingEvaluate, PanAndTiltFollowPhaseAndBar) {
  struct Case {
    std::uint32_t bar;
    float phase;
    std::uint8_t pan, tilt;
  };
  // pan = 255 (0.5 sin(0.25 p + 0.6 n) + 0.5), tilt = 255 (0.4 cos(0.35 n) + 0.5)
  const Case cases[] = {{0, 0.0f, 128, 230}, {1, 0.0f, 199, 223}, {1, 0.5f, 212, 223},
                        {5, 0.5f, 130, 109}, {100, 0.0f, 89, 35}};
  for (const auto& c : cases) {
    const auto f = enabled_bridge().evaluate_frame(LightingPhrase::verse, c.bar, c.phase, 0.5f);
    EXPECT_EQ(f.pan, c.pan) << c.bar << " " << c.phase;
    EXPECT_EQ(f.tilt, c.tilt) << c.bar << " " << c.phase;
  }
}

// Out-of-range input must give the same whole frame as the in-range pair beside it: phase 5 acts
// as 1, energy -2 as 0. NaN counts as 0 for both and needs its own handling, because std::clamp
// passes NaN through.
TEST(LightingEvaluate, PhaseAndEnergyAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float phase, energy, same_phase, same_energy;
  };
  const Case cases[] = {{-1.0f, 0.5f, 0.0f, 0.5f}, {5.0f, 0.5f, 1.0f, 0.5f}, {0.3f, 3.0f, 0.3f, 1.0f},
                        {0.3f, -2.0f, 0.3f, 0.0f}, {nan, nan, 0.0f, 0.0f},   {inf, -inf, 1.0f, 0.0f}};
  for (const auto phrase : {LightingPhrase::build, LightingPhrase::drop, LightingPhrase::outro}) {
    for (const auto& c : cases) {
      const auto b = enabled_bridge(255, true);
      EXPECT_EQ(b.evaluate_frame(phrase, 9, c.phase, c.energy),
                b.evaluate_frame(phrase, 9, c.same_phase, c.same_energy))
          << c.phase << " " << c.energy;
    }
  }
}

// 2.5 gives 3 and 128.5 gives 129, where rounding halves to even would give 2 and 128. NaN has to
// be caught before the conversion, since casting it to an integer is undefined.
TEST(LightingEvaluate, ChannelValuesRoundHalvesAwayFromZeroAndClamp) {
  const std::pair<float, int> cases[] = {{0.5f, 1},    {1.5f, 2},      {2.5f, 3},   {127.5f, 128},
                                         {128.5f, 129}, {254.49f, 254}, {254.5f, 255}, {300.0f, 255},
                                         {-0.5f, 0},   {-7.0f, 0},     {std::nanf(""), 0}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(to_channel(value), expected) << value;
}

TEST(LightingPackets, ArtDmxHeaderAndDefaultLayout) {
  const auto packet = LightingBridge::encode_artnet_packet(sample_frame(), 9);
  ASSERT_EQ(packet.size(), 530u);
  // Byte order changes within the header: operation code 0x5000 goes low byte first, version 14
  // and length 512 high byte first. Universe 0x0103 is split into 0x03 and then 0x01.
  const std::uint8_t header[18] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50,
                                   0x00, 0x0E, 9, 0, 0x03, 0x01, 0x02, 0x00};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), packet.begin()));
  // Channel c (from 1) sits at offset 17 + c.
  const auto channel = [&](int c) { return int(packet[static_cast<std::size_t>(17 + c)]); };
  for (int block = 0; block < 16; ++block) {
    const int first = 1 + 8 * block;
    // The sample frame's light values are 1 to 7 without repeats, so two swapped channels show up.
    const int expected[8] = {4, 1, 2, 3, 5, 6, 7, block % 2 == 0 ? 255 : 180};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(channel(first + i), expected[i]) << "channel " << first + i;
  }
  EXPECT_EQ(channel(8), 255);
  EXPECT_EQ(channel(16), 180);
  EXPECT_EQ(channel(128), 180);
  for (int c = 129; c <= 512; ++c) ASSERT_EQ(channel(c), 0) << "channel " << c;
  // The same channels come from the universe builder without fixtures.
  const auto universe = LightingBridge::build_dmx512_universe_with_fixtures(sample_frame(), {});
  EXPECT_TRUE(std::equal(universe.begin(), universe.end(), packet.begin() + 18));
}

DmxFixturePatch fixture(std::uint16_t start, std::uint8_t count, bool enabled = true) {
  return DmxFixturePatch{"par", start, count, "front", enabled};
}

// A count of 5 or more writes the full eight-channel block, 4 or less the short block of red,
// green, blue and dimmer. A block that does not fit is dropped whole: 505 + 7 = 512 fits, 506 + 7
// = 513 does not. The eighth channel is 255 at even list positions and 180 at odd ones, and later
// fixtures overwrite earlier ones.
TEST(LightingPackets, FixturePatchLaysOutTheUniverse) {
  const std::vector<int> eight_even = {4, 1, 2, 3, 5, 6, 7, 255};
  const std::vector<int> eight_odd = {4, 1, 2, 3, 5, 6, 7, 180};
  const std::vector<int> four = {1, 2, 3, 4};
  struct Written {
    int first_channel;
    std::vector<int> values;
  };
  struct Case {
    const char* name;
    std::vector<DmxFixturePatch> patch;
    std::vector<Written> written;  // every other channel stays 0
  };
  const std::vector<Case> cases = {
      {"eight channels at 505 fill 505..512", {fixture(505, 8)}, {{505, eight_even}}},
      {"eight channels at 506 are left out", {fixture(506, 8)}, {}},
      {"four channels at 509 fill 509..512", {fixture(509, 4)}, {{509, four}}},
      {"four channels at 510 are left out", {fixture(510, 4)}, {}},
      {"start beyond the universe is left out", {fixture(513, 8), fixture(65535, 4)}, {}},
      {"start channel 0 counts as 1", {fixture(0, 8)}, {{1, eight_even}}},
      {"five or more channels write eight", {fixture(10, 5), fixture(30, 200)}, {{10, eight_even}, {30, eight_odd}}},
      {"four or fewer channels write four", {fixture(10, 0), fixture(20, 3)}, {{10, four}, {20, four}}},
      {"a disabled fixture writes nothing but counts its position",
       {fixture(1, 8), fixture(9, 8, false), fixture(17, 8)},
       {{1, eight_even}, {17, eight_even}}},
      {"the later of two fixtures at one start wins",
       {fixture(1, 8), fixture(1, 8, false), fixture(1, 8)},
       {{1, eight_even}}},
      {"an odd later fixture overwrites an even one", {fixture(1, 8), fixture(1, 8)}, {{1, eight_odd}}},
      {"a later four-channel block overlaps an eight-channel one",
       {fixture(1, 8), fixture(3, 4)},
       {{1, {4, 1, 1, 2, 3, 4, 7, 255}}}},
      {"only disabled fixtures leave the universe dark", {fixture(1, 8, false)}, {}},
  };
  for (const auto& c : cases) {
    // One entry more than the universe has, so that channel numbers index it directly; the built
    // universe starts at 0, hence ch - 1 below.
    std::vector<int> expected(513, 0);
    for (const auto& w : c.written)
      for (std::size_t i = 0; i < w.values.size(); ++i) expected[static_cast<std::size_t>(w.first_channel) + i] = w.values[i];
    const auto universe = LightingBridge::build_dmx512_universe_with_fixtures(sample_frame(), c.patch);
    for (int ch = 1; ch <= 512; ++ch)
      EXPECT_EQ(int(universe[static_cast<std::size_t>(ch - 1)]), expected[static_cast<std::size_t>(ch)])
          << c.name << ": channel " << ch;
  }
}

// Each colour is multiplied by dimmer / 255 and rounded to nearest: 128 at dimmer 128 gives 64.25,
// so 64, and 2 at dimmer 127 gives 0.996, so 1 where truncation would give 0.
TEST(LightingPackets, WledRealtimePacketScalesColourByDimmer) {
  struct Case {
    std::uint8_t r, g, b, dimmer, er, eg, eb;
  };
  const Case cases[] = {{255, 128, 0, 128, 128, 64, 0},
                        {255, 255, 255, 255, 255, 255, 255},
                        {200, 100, 1, 0, 0, 0, 0},
                        {1, 2, 3, 127, 0, 1, 1}};
  for (const auto& c : cases) {
    LightingCueFrame f;
    f.r = c.r;
    f.g = c.g;
    f.b = c.b;
    f.dimmer = c.dimmer;
    // Strobe has no place in the 50 bytes, two in front and three for each of 16 lights, so
    // setting it must change nothing.
    f.strobe = 220;
    const auto packet = wled_realtime_packet(f);
    ASSERT_EQ(packet.size(), 50u);
    EXPECT_EQ(packet[0], 2);
    EXPECT_EQ(packet[1], 2);
    for (std::size_t light = 0; light < 16; ++light) {
      EXPECT_EQ(packet[2 + 3 * light], c.er) << int(c.r) << "@" << int(c.dimmer);
      EXPECT_EQ(packet[3 + 3 * light], c.eg);
      EXPECT_EQ(packet[4 + 3 * light], c.eb);
    }
  }
}

}  // namespace bridge_test
}  // namespace kavrel::engine::lighting
