// The instrument stages inside the deck's whole render block: a scratch routine started and
// stopped by the deck's setter, pseudo-stems at unity, and a due brake start.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixtures.h"

namespace kavrel::engine::testing {
namespace {

// A deck with main and cue buses, rendered block by block through render_block.
struct BlockDeck {
  StageDeck rig;
  DeckTransport& deck = rig.deck;
  std::vector<float> main_l, main_r, cue_l, cue_r;
  double now = 1.0;

  std::vector<float> run(std::size_t blocks) {
    std::vector<float> out;
    for (std::size_t b = 0; b < blocks; ++b) {
      main_l.assign(512, 0.0f);
      main_r.assign(512, 0.0f);
      cue_l.assign(512, 0.0f);
      cue_r.assign(512, 0.0f);
      deck.render_block(512, main_l, main_r, now, cue_l, cue_r);
      now += 512.0 / kRate;
      out.insert(out.end(), main_l.begin(), main_l.end());
    }
    return out;
  }
};

TEST(DeckRenderStages, RoutineReplacesTheReadAndPlaybackResumesFromTheSlipPosition) {
  BlockDeck d;
  d.rig.load(make_track(10.0, 120.0, 0.0, [](std::size_t i) { return sine(440.0, i); }));
  d.deck.set_play_pause(true, d.now);
  d.run(40);  // about 0.43 s of normal play
  const double before = d.deck.position_frames;
  d.deck.set_scratch_routine(32, false, 0.8f);
  const auto scratched = d.run(47);  // about half a second of Baby Scratch
  // The platter stays within a stroke of the beat the routine started on.
  const double beat_start = std::floor(before / 24000.0) * 24000.0;
  EXPECT_GE(d.deck.position_frames, beat_start - 8.0);
  EXPECT_LE(d.deck.position_frames, beat_start + 0.085 * kRate + 8.0);
  double energy = 0;
  for (float v : scratched) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy / static_cast<double>(scratched.size()), 1e-3);

  d.deck.set_scratch_routine(0, false, 0.8f);
  d.run(1);
  // Normal playback goes on from where the track would have played to.
  EXPECT_NEAR(d.deck.position_frames, before + 48.0 * 512.0, 2.0);
  EXPECT_FALSE(d.rig.in().routine.running());
}

TEST(DeckRenderStages, StemGainOnAnAbsentPartLeavesTheDeckOutputUnchanged) {
  // The split runs for the guitar gain, but its four parts add back to the source exactly.
  std::vector<float> out[2];
  for (int k = 0; k < 2; ++k) {
    BlockDeck d;
    d.rig.load(make_track(4.0, 120.0, 0.0, [](std::size_t i) { return sine(97.0, i, 0.3f) + sine(5200.0, i, 0.2f); }));
    if (k == 1) d.deck.set_stem_gain(4, 0.5f);
    d.deck.set_play_pause(true, d.now);
    out[k] = d.run(60);
  }
  ASSERT_EQ(out[0].size(), out[1].size());
  for (std::size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], out[1][i]) << i;
}

TEST(DeckRenderStages, TwoBrakeStartsDueInOneBlockStartBothSlotsAndOneBrake) {
  BlockDeck d;
  d.rig.load(make_track(10.0, 120.0, 0.0, [](std::size_t i) { return sine(440.0, i); }));
  d.deck.read_state.quantize_beats = 1.0;
  d.deck.quantized_fx_starts = {QuantizedFxStart{2.0, 0.6f, kFxTypeBrake, 1}, QuantizedFxStart{2.0, 0.4f, kFxTypeBrake, 1},
                                QuantizedFxStart{}};
  d.deck.set_play_pause(true, d.now);
  std::size_t blocks = 0;
  while (d.deck.quantized_fx_starts[0].state != 255 && blocks < 200) {
    d.run(1);
    ++blocks;
  }
  // Beat 2 is one second in: the starts wait for it.
  EXPECT_NEAR(static_cast<double>(blocks) * 512.0, kRate, 2 * 512.0);
  EXPECT_EQ(d.deck.quantized_fx_starts[1].state, 255);
  EXPECT_TRUE(d.deck.fx_slots[0].enabled && d.deck.fx_slots[1].enabled);
  EXPECT_EQ(d.deck.last_transport.code, 15);
  EXPECT_EQ(d.deck.last_transport.flag, 1);
}

}  // namespace
}  // namespace kavrel::engine::testing
