// Crossfader side gains, fusion modes, the XY pad, the flip and the riser noise, on the values
// the decks receive and on what reaches the master output.
#include <gtest/gtest.h>

#include <cmath>

#include "core/offline_driver.h"
#include "contracts/gain_law.h"
#include "mixer_fixture.h"

using namespace kavrel::engine;
using namespace kavrel::engine::mixer_testing;

namespace {

constexpr float kEps = 1e-4f;

struct FusionCase {
  std::uint8_t mode;
  float x;
  float a, b;                   // side gains
  float a_f0, a_f1, a_f2;       // side-A lanes 0..2
  float a_filter, a_echo;
  float b_f0, b_f1, b_f2;       // side-B lanes 0..2
  float b_filter;
  float riser;
};

TEST(Fusion, EdgeValuesOfEveryMode) {
  const float c45 = std::cos(3.14159265f / 4);
  const FusionCase cases[] = {
      // riser at 0.5: constant-power sides, filters and echo from the position, full riser
      {1, 0.5f, c45, c45, 1, 1, 1, 0.425f, 0.24f, 1, 1, 1, -0.225f, 0.72f},
      // vocal swap at 0.5: both sides full; side A keeps its vocal, side B brings 0.0909 of its
      {2, 0.5f, 1, 1, 1, 0.3f, 0.3f, 0.7f, 0, 0.05f / 0.55f, 0.7f, 0.7f, 0, 0},
      // echo out at 0.9: A gone, B full, side-A filter 0.495 and echo 0.676
      {3, 0.9f, 0, 1, 1, 1, 1, 0.495f, 0.78f * 0.65f / 0.75f, 1, 1, 1, 0, 0},
      // bass drop exactly at 0.5: side A loses its bass, side B gets it, no filter yet
      {4, 0.5f, c45, c45, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0},
      {4, 0.75f, std::cos(3.14159265f * 0.375f), std::sin(3.14159265f * 0.375f), 1, 1, 0, 0.3f, 0, 1, 1, 1, 0, 0},
      {4, 0.25f, std::cos(3.14159265f * 0.125f), std::sin(3.14159265f * 0.125f), 1, 1, 1, 0, 0, 1, 1, 0, 0, 0},
      // drum cut swaps the drum lane at the middle
      {5, 0.49f, std::cos(3.14159265f * 0.245f), std::sin(3.14159265f * 0.245f), 1, 1, 1, 0, 0, 1, 0, 1, 0, 0},
      {5, 0.5f, c45, c45, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(k.mode) << " x " << k.x);
    const CrossfaderBlock c = crossfader_block(k.mode, k.x, 0.0f, 0.0f);
    EXPECT_TRUE(c.fusion_active);
    EXPECT_NEAR(c.gain_a, k.a, kEps);
    EXPECT_NEAR(c.gain_b, k.b, kEps);
    EXPECT_NEAR(c.side_a.lanes[0], k.a_f0, kEps);
    EXPECT_NEAR(c.side_a.lanes[1], k.a_f1, kEps);
    EXPECT_NEAR(c.side_a.lanes[2], k.a_f2, kEps);
    EXPECT_NEAR(c.side_a.filter, k.a_filter, kEps);
    EXPECT_NEAR(c.side_a.echo, k.a_echo, 1e-3f);
    EXPECT_NEAR(c.side_b.lanes[0], k.b_f0, kEps);
    EXPECT_NEAR(c.side_b.lanes[1], k.b_f1, kEps);
    EXPECT_NEAR(c.side_b.lanes[2], k.b_f2, kEps);
    EXPECT_NEAR(c.side_b.filter, k.b_filter, kEps);
    EXPECT_NEAR(c.riser, k.riser, kEps);
  }
  // A non-finite position counts as the middle in the fusion modes.
  EXPECT_NEAR(crossfader_block(1, std::nanf(""), 0, 0).riser, 0.72f, kEps);
  // Fusion off is the plain gain law with the crossfader's contour and cut-in.
  for (float x : {0.0f, 0.3f, 0.5f, 0.97f}) {
    const CrossfaderBlock c = crossfader_block(0, x, 1.0f, 0.04f);
    const auto [a, b] = kavrel::contracts::crossfader_gains(x, 1.0f, 0.04f);
    EXPECT_FALSE(c.fusion_active);
    EXPECT_EQ(c.gain_a, a);
    EXPECT_EQ(c.gain_b, b);
    EXPECT_EQ(c.riser, 0.0f);
  }
}

RtAudioCommand assign(std::uint8_t deck, std::uint8_t side) {
  return RtAudioCommand::for_deck(RtKind::SetCrossfaderAssign, deck).put<std::uint8_t>(9, side);
}
RtAudioCommand position(float x) { return record(RtKind::SetCrossfader).put<float>(8, x); }

TEST(CrossfaderStage, DecksTakeTheirSideAndThroughTakesNothing) {
  GraphRig rig;
  rig.apply(assign(3, 1));  // deck D through
  rig.apply(record(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, 2));
  rig.apply(position(0.5f));
  rig.apply(record(RtKind::SetXyFxPad).put<std::uint8_t>(8, 1).put<float>(12, 1.0f).put<float>(16, 1.0f));
  rig.render(256);
  const auto& d = rig.g->decks;
  EXPECT_TRUE(d[0]->mix_in.fusion_active);
  EXPECT_NEAR(d[0]->mix_in.fusion_lanes[1], 0.3f, kEps);
  EXPECT_NEAR(d[0]->mix_in.fusion_filter, 0.7f, kEps);
  EXPECT_TRUE(d[1]->mix_in.fusion_active);
  EXPECT_NEAR(d[1]->mix_in.fusion_lanes[0], 0.0909f, kEps);
  EXPECT_NEAR(d[1]->mix_in.fusion_lanes[5], 0.7f, kEps);
  EXPECT_FALSE(d[3]->mix_in.fusion_active);
  EXPECT_EQ(d[3]->mix_in.fusion_lanes, (std::array<float, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(d[3]->mix_in.fusion_filter, 0.0f);
  EXPECT_EQ(d[3]->crossfader_gain, 1.0f);
  for (const auto& deck : d) {
    EXPECT_NEAR(deck->mix_in.pad_filter, 0.85f, kEps);
    EXPECT_NEAR(deck->mix_in.pad_echo, 0.65f, kEps);
  }
  // Fusion and pad off: every deck back to neutral values.
  rig.apply(record(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, 0));
  rig.apply(record(RtKind::SetXyFxPad).put<std::uint8_t>(8, 0));
  rig.render(256);
  for (const auto& deck : d) {
    EXPECT_FALSE(deck->mix_in.fusion_active);
    EXPECT_EQ(deck->mix_in.fusion_echo, 0.0f);
    EXPECT_EQ(deck->mix_in.pad_filter, 0.0f);
    EXPECT_EQ(deck->mix_in.pad_echo, 0.0f);
  }
}

TEST(CrossfaderStage, ReverseMirrorsThePosition) {
  GraphRig rig;
  rig.apply(position(0.2f));
  rig.apply(record(RtKind::SetCrossfaderReverse).put<std::uint8_t>(8, 1));
  rig.render(128);
  const auto [a, b] = kavrel::contracts::crossfader_gains(0.8f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(rig.g->decks[0]->crossfader_gain, a);
  EXPECT_FLOAT_EQ(rig.g->decks[1]->crossfader_gain, b);
}

TEST(CrossfaderFlip, FlipAndPartnerGateAgainstEachOther) {
  GraphRig rig;
  rig.apply(position(1.0f));  // side A closed by the crossfader
  rig.apply(RtAudioCommand::for_deck(RtKind::SetCrossfaderFlip, 1).put<std::uint8_t>(9, 1));
  rig.render(256);
  const auto& d = rig.g->decks;
  // No master clock: beat 0, tempo 120; first half of beat 1: the flip deck open, the partner
  // (deck 0, the default partner of deck 1) closed. Both ignore the crossfader.
  EXPECT_EQ(d[1]->mix_in.flip_state, 1);
  EXPECT_EQ(d[0]->mix_in.flip_state, 2);
  EXPECT_EQ(d[1]->mix_in.flip_gates, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(d[0]->mix_in.flip_gates, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(d[0]->crossfader_gain, 1.0f);
  EXPECT_EQ(d[1]->crossfader_gain, 1.0f);
  EXPECT_EQ(d[1]->mix_in.flip_mode, 1);
  EXPECT_EQ(d[1]->mix_in.flip_tempo, 120.0);
  EXPECT_EQ(d[2]->mix_in.flip_state, 0);
  EXPECT_EQ(d[2]->crossfader_gain, 0.0f);  // side A at position 1
  // A running flip keeps its gates: the deck render block carries them on (here a slow ramp
  // from 0.5 towards 1), they do not start again from the pattern's value.
  d[1]->mix_in.flip_gates = {0.5f, 0.5f, 1.0f};
  d[1]->mix_in.flip_counters = {0, 1000};
  rig.render(256);
  EXPECT_GT(d[1]->mix_in.flip_gates[0], 0.5f);
  EXPECT_LT(d[1]->mix_in.flip_gates[0], 0.9f);

  // Pattern 3: only the flip deck holds, and it follows the crossfader again.
  rig.apply(RtAudioCommand::for_deck(RtKind::SetCrossfaderFlip, 1).put<std::uint8_t>(9, 3));
  rig.render(256);
  EXPECT_EQ(d[1]->mix_in.flip_state, 3);
  EXPECT_TRUE(d[1]->mix_in.flip_hold);
  EXPECT_EQ(d[0]->mix_in.flip_state, 0);
  EXPECT_EQ(d[0]->crossfader_gain, 0.0f);
  EXPECT_EQ(d[1]->crossfader_gain, 1.0f);  // side B at position 1

  // Pattern 0 from another deck is ignored; from the flip deck it ends the flip.
  rig.apply(RtAudioCommand::for_deck(RtKind::SetCrossfaderFlip, 2).put<std::uint8_t>(9, 0));
  rig.render(256);
  EXPECT_EQ(d[1]->mix_in.flip_state, 3);
  rig.apply(RtAudioCommand::for_deck(RtKind::SetCrossfaderFlip, 1).put<std::uint8_t>(9, 0));
  rig.render(256);
  for (const auto& deck : d) EXPECT_EQ(deck->mix_in.flip_state, 0);
}

// With a master clock the starting gates follow the master's position in the bar: at beat 0.7
// (second half of beat 1) the flip deck starts closed and its partner, the playing deck, open.
TEST(CrossfaderFlip, StartingGatesFollowTheMasterBeat) {
  GraphRig rig;
  rig.play(2, make_track(4.0, [](std::size_t) { return std::pair{0.1f, 0.1f}; }));  // 120 BPM, first beat 0
  rig.g->decks[2]->seek(0.35);
  rig.apply(RtAudioCommand::for_deck(RtKind::SetCrossfaderFlip, 1).put<std::uint8_t>(9, 1));
  rig.render(128);
  const auto& d = rig.g->decks;
  EXPECT_EQ(d[2]->mix_in.flip_state, 2);
  EXPECT_EQ(d[0]->mix_in.flip_state, 0);
  EXPECT_NEAR(d[2]->mix_in.flip_beat, 0.7, 1e-6);
  EXPECT_EQ(d[1]->mix_in.flip_gates[0], 0.0f);
  EXPECT_EQ(d[2]->mix_in.flip_gates[0], 1.0f);
}

TEST(RiserNoise, OnlyTheRiserModeAddsNoise) {
  GraphRig rig;
  rig.render(1024);
  EXPECT_EQ(peak(rig.out[0], 0, 1024), 0.0f);
  rig.apply(record(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, 1));
  float p = 0;
  for (int i = 0; i < 8; ++i) {
    rig.render(1024);
    p = std::max(p, peak(rig.out[0], 0, 1024));
    EXPECT_EQ(rig.out[0], rig.out[1]);  // the same noise on both sides
  }
  EXPECT_GT(p, 0.01f);
  EXPECT_LT(p, 0.72f * 0.14f * 1.65f);
  // At either end the riser is gone again.
  rig.apply(position(0.0f));
  rig.render(4096);
  rig.render(4096);
  EXPECT_LT(peak(rig.out[0], 0, 4096), 1e-3f);
}

// End to end on the offline back end: a deck on each side playing a 1 kHz sine at 0.5, the
// master output carries each deck at 0.5 times its side's gain, for the curve presets and for
// the echo-out fusion at 0.9 (side A gone, side B full and otherwise untouched); the engine's room
// mix reports that gain for the deck.
TEST(CrossfaderOffline, CurvePresetsAndFusionGainsReachTheMaster) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  const auto sine = make_track(4.0, [](std::size_t i) {
    const float v = 0.5f * static_cast<float>(std::sin(6.283185307179586 * 1000.0 * static_cast<double>(i) / 48000.0));
    return std::pair{v, v};
  });
  struct Case {
    std::uint8_t curve;
    std::uint8_t fusion;
    float x;
  };
  const float presets[3][2] = {{0.0f, 0.0f}, {0.5f, 0.0f}, {1.0f, 0.04f}};
  for (const Case c : {Case{0, 0, 0.25f}, Case{0, 0, 0.5f}, Case{1, 0, 0.3f}, Case{1, 0, 0.5f}, Case{2, 0, 0.02f},
                       Case{2, 0, 0.7f}, Case{0, 3, 0.9f}}) {
    for (std::uint8_t deck : {0, 1}) {  // deck 0 on side A, deck 1 on side B
      SCOPED_TRACE(testing::Message() << "curve " << int(c.curve) << " fusion " << int(c.fusion) << " x " << c.x
                                      << " deck " << int(deck));
      ASSERT_TRUE(e.with_graph([&](AudioGraph& g) {
        for (auto& d : g.decks) d->set_play_pause(false, 0.0);
        g.decks[deck]->apply_track_swap(sine);
        g.decks[deck]->set_play_pause(true, 0.0);
      }));
      ASSERT_TRUE(e.push_rt_command(record(RtKind::SetCrossfaderCurve).put<std::uint8_t>(8, c.curve)).is_none());
      ASSERT_TRUE(e.push_rt_command(record(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, c.fusion)).is_none());
      ASSERT_TRUE(e.push_rt_command(position(c.x)).is_none());
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(driver.render_block());
      const auto [a, b] = c.fusion == 0
                              ? kavrel::contracts::crossfader_gains(c.x, presets[c.curve][0], presets[c.curve][1])
                              : std::pair{crossfader_block(c.fusion, c.x, 0, 0).gain_a, crossfader_block(c.fusion, c.x, 0, 0).gain_b};
      const float expected = 0.5f * (deck == 0 ? a : b);
      std::vector<float> left(driver.channel(0).begin(), driver.channel(0).end());
      EXPECT_NEAR(peak(left), expected, 0.01f);
      // The engine's report of the room's mix says the same of the deck.
      const RoomMixReport report = e.telemetry().room_mix();
      EXPECT_EQ(report.sequence, e.telemetry().poll_ffi().sequence);
      EXPECT_NEAR(0.5f * report.decks[deck].master_gain, peak(left), 0.01f);
      std::vector<float> right(driver.channel(1).begin(), driver.channel(1).end());
      EXPECT_NEAR(peak(right), expected, 0.01f);
    }
  }
}

}  // namespace

// A playing deck counts as heard only while its activity hold runs: half a second after its audio
// went silent the other decks no longer see it.
TEST(Audibility, FollowsTheActivityHoldOfAPlayingDeck) {
  using namespace kavrel::engine;
  using namespace kavrel::engine::mixer_testing;
  GraphRig rig(480);
  const auto tone = [](std::size_t i) {
    const float v = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return std::pair<float, float>{v, v};
  };
  rig.play(0, make_track(4.0, tone));
  rig.play(1, make_track(4.0, [&](std::size_t i) { return i < 9600 ? tone(i) : std::pair<float, float>{0, 0}; }));
  for (int b = 0; b < 10; ++b) rig.render(480);  // 0.1 s: both decks sound
  EXPECT_TRUE(rig.g->decks[0]->other_deck_audible);
  EXPECT_TRUE(rig.g->decks[1]->other_deck_audible);
  for (int b = 0; b < 100; ++b) rig.render(480);  // 1.1 s: deck 1 silent for 0.9 s
  EXPECT_TRUE(rig.g->decks[1]->playing);
  EXPECT_FALSE(rig.g->decks[1]->audible());
  EXPECT_FALSE(rig.g->decks[0]->other_deck_audible);
  EXPECT_TRUE(rig.g->decks[1]->other_deck_audible);
}
