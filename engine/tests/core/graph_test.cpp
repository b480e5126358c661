// Mix graph creation, preparation, the output section's commands and the render cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/audio_graph.h"

using namespace kavrel::engine;

namespace {

// A graph with its producer ends and six output buffers, rendered block by block.
struct GraphRig {
  // Drives the mix graph directly, without an engine or a device. A test pushes records into the
  // producer ends held here, calls render() and then looks at the graph's fields or the six output
  // buffers. Queued records have no effect until that render call, while calls to the output
  // section's set() act immediately. The tests cover limits at creation, re-preparation on a rate
  // change, output commands, record order and discarding, and unusual block sizes.
  GraphHandles h;
  std::unique_ptr<AudioGraph> g;
  std::array<std::vector<float>, 6> out;
  std::uint64_t clock_ns = 0;

  explicit GraphRig(std::uint32_t frames = 512, double rate = 48000) {
    g = AudioGraph::create(frames, rate, h);
    // 4096 is the largest block the graph accepts. render() builds its spans from raw pointers, so
    // a larger frame count would run past these buffers.
    for (auto& o : out) o.assign(4096, 0.0f);
  }
  std::uint64_t render(std::size_t frames, double rate = 48000) {
    RenderIo io;
    for (std::size_t s = 0; s < 6; ++s) io.outputs[s] = std::span<float>(out[s].data(), frames);
    io.frames = frames;
    io.sample_rate = rate;
    io.host_time_ns = clock_ns;
    // Host time moves on by the length of each block, so the graph sees a continuous clock: 512
    // frames at 48000 Hz add 10666666 ns, with the fraction dropped.
    clock_ns += static_cast<std::uint64_t>(frames * 1e9 / rate);
    const auto n = g->render_io(io);
    EXPECT_EQ(io.rendered, n > 0);
    return n;
  }
  void mixer(const MixerOutputBytes& m) {
    RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
    c.put_bytes(8, m.bytes.data(), 16);
    ASSERT_TRUE(h.rt_producer.try_push(c));
  }
};

TEST(GraphCreate, DefaultsAndClamps) {
  GraphRig small(32, 4000);
  EXPECT_EQ(small.g->block_frames, 64u);
  EXPECT_EQ(small.g->sample_rate, 8000.0);
  // NaN compares false with any limit, yet it must still end at the lowest rate of 8000.
  GraphRig big(10000, std::nan(""));
  EXPECT_EQ(big.g->block_frames, 4096u);
  EXPECT_EQ(big.g->sample_rate, 8000.0);

  GraphRig fresh;
  const AudioGraph& g = *fresh.g;
  EXPECT_EQ(g.crossfader_position, 0.5f);
  EXPECT_EQ(g.crossfader_assign, (std::array<std::uint8_t, 4>{0, 2, 0, 2}));
  EXPECT_EQ(g.routing_mode, 2);
  EXPECT_EQ(g.sync_leader, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(g.mic_flags, 5);
  EXPECT_EQ(g.routing_plan[0], 2);
  EXPECT_EQ(g.mix_point_link.state, 255);
  // The mirror holds the initial state before any command.
  const auto fader = g.control_mirror->cell(14 * 3 + 1);
  EXPECT_EQ(fader.value(), 1.0f);
}

TEST(GraphCreate, PinkNoisePeaksAtIndex1024) {
  const auto table = build_pink_noise_loop();
  ASSERT_EQ(table.size(), 65536u);
  std::size_t peak_at = 0;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (std::fabs(table[i]) > std::fabs(table[peak_at])) peak_at = i;
  EXPECT_EQ(peak_at, 1024u);
  EXPECT_NEAR(std::fabs(table[1024]), 0.12589254f, 1e-7);
}

TEST(GraphPrepare, OnlyMovesForRealChanges) {
  GraphRig rig;
  rig.g->decks[2]->sample_rate = 1.0;  // a marker that prepare would overwrite
  // A change of 0.5 Hz is ignored and the marker survives; 2 Hz is enough to prepare the decks
  // again.
  rig.g->prepare(512, 48000.5);
  EXPECT_EQ(rig.g->decks[2]->sample_rate, 1.0);
  rig.g->prepare(512, 48002);
  EXPECT_EQ(rig.g->sample_rate, 48002.0);
  EXPECT_EQ(rig.g->decks[2]->sample_rate, 48002.0);
}

TEST(OutputSectionSet, CeilingBeforeAndAfterFirstBlockAndToneQueue) {
  GraphRig rig;
  OutputSection& o = rig.g->output;
  // Before the first block there is no sound to click, so current is set at once. After a render
  // only target moves, and current stays at -0.3 until later blocks.
  o.set(MixerOutputBytes::make_value(kLimiterCeiling, -0.3f));
  EXPECT_EQ(o.limiter_ceiling.current, -0.3f);
  o.set(MixerOutputBytes::make_value(kLimiterCeiling, -2.0f));  // refused: not -1 or -0.3
  EXPECT_EQ(o.limiter_ceiling.target, -0.3f);
  rig.render(64);
  o.set(MixerOutputBytes::make_value(kLimiterCeiling, -1.0f));
  EXPECT_EQ(o.limiter_ceiling.current, -0.3f);
  EXPECT_EQ(o.limiter_ceiling.target, -1.0f);

  // A gain of 3.0 is about +9.5 dB. A refused value leaves the old target untouched instead of
  // being clamped.
  o.set(MixerOutputBytes::make_value(kMasterGain, 3.0f));  // above +6 dB: refused
  EXPECT_EQ(o.master_gain.target, 1.0f);

  o.set(MixerOutputBytes::make_stop_test_tone());
  EXPECT_EQ(o.pending_kind, 2);
  EXPECT_EQ(o.pending_flag, 1);
  // Removes the queued stop by hand, so that the next tone starts directly. The one after it finds
  // a tone active and has to wait in the pending fields.
  o.pending_flag = 0;
  o.set(MixerOutputBytes::make_test_tone(4, 0));
  EXPECT_EQ(o.tone_kind, 0);
  EXPECT_EQ(o.tone_output, 4);
  o.set(MixerOutputBytes::make_test_tone(2, 1));
  EXPECT_EQ(o.tone_output, 4);
  EXPECT_EQ(o.pending_output, 2);
  EXPECT_EQ(o.pending_kind, 1);
  EXPECT_EQ(o.pending_flag, 1);
}

// A sine on the booth lasts one second with 240-frame fades; the other outputs dip meanwhile.
TEST(RenderCycle, TestToneLastsOneSecond) {
  GraphRig rig;
  rig.mixer(MixerOutputBytes::make_test_tone(4, 0));
  std::size_t sounding = 0;
  float peak = 0.0f;
  // 100 blocks are 51200 frames, so the 48000-frame tone ends within the loop and the section is
  // back at kind 2, no tone.
  for (int b = 0; b < 100; ++b) {
    rig.render(512);
    for (std::size_t i = 0; i < 512; ++i) {
      const float v = rig.out[4][i];
      if (v != 0.0f) ++sounding;
      peak = std::max(peak, std::fabs(v));
      EXPECT_EQ(rig.out[0][i], 0.0f);
    }
  }
  // Sine zero crossings fall on exact zeros only at frame 0 inside the tone.
  EXPECT_NEAR(static_cast<double>(sounding), 48000.0, 3.0);
  EXPECT_NEAR(peak, kTestToneLevel, 1e-5);
  EXPECT_EQ(rig.g->output.tone_kind, 2);
}

TEST(RenderCycle, HundredsOfCommandsApplyBeforeTheDecksRender) {
  GraphRig rig;
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(rig.h.rt_producer.try_push(
        RtAudioCommand::for_deck(RtKind::SetChannelFader, i % 4).put<float>(12, 0.001f * static_cast<float>(i))));
  // One block of 128 frames must take in all 200 records. Deck 3 gets its last one at i = 199,
  // hence 0.199.
  rig.render(128);
  EXPECT_EQ(rig.g->commands_applied, 200u);
  EXPECT_FLOAT_EQ(rig.g->decks[3]->channel_fader, 0.199f);
}

TEST(RenderCycle, RoutingRecordsBelowTheDiscardMarkAreDropped) {
  GraphRig rig;
  auto routing = [](std::uint8_t mode) { return RtAudioCommand::of(RtKind::SetAudioRouting).put<std::uint8_t>(8, mode); };
  ASSERT_TRUE(rig.h.routing_producer.try_push(routing(0)));
  // The mark is the index of the first record to keep: record 0 is dropped, 1 and 2 are applied.
  // All three count as seen, but two as applied.
  rig.h.routing_discard_mark->store(1);  // cancels the one queued so far
  ASSERT_TRUE(rig.h.routing_producer.try_push(routing(1)));
  ASSERT_TRUE(rig.h.routing_producer.try_push(routing(2)));
  // 7 is a marker that no queued record carries, so the final 2 must come from the last record.
  rig.g->routing_mode = 7;
  rig.render(64);
  EXPECT_EQ(rig.g->routing_seen, 3u);
  EXPECT_EQ(rig.g->routing_mode, 2);
  EXPECT_EQ(rig.g->commands_applied, 2u);
}

TEST(RenderCycle, BridgeRecordsRefreshTheMirrorAsBridgeCaused) {
  GraphRig rig;
  ASSERT_TRUE(rig.h.bridge_producer.try_push(RtAudioCommand::for_deck(RtKind::SetTrim, 1).put<float>(12, 2.0f)));
  ASSERT_TRUE(rig.h.rt_producer.try_push(RtAudioCommand::for_deck(RtKind::SetTrim, 2).put<float>(12, 0.5f)));
  rig.render(64);
  const auto bridge_cell = rig.h.control_mirror->cell(14 * 1 + 0);
  const auto ui_cell = rig.h.control_mirror->cell(14 * 2 + 0);
  EXPECT_EQ(bridge_cell.value(), 2.0f);
  // The same kind of command goes through both rings, so the origin flag can only come from the
  // ring it arrived on.
  EXPECT_TRUE(bridge_cell.origin);
  EXPECT_EQ(ui_cell.value(), 0.5f);
  EXPECT_FALSE(ui_cell.origin);
}

TEST(RenderCycle, SizeRateAndEmptyBlocks) {
  GraphRig rig;
  EXPECT_EQ(rig.render(0), 0u);
  EXPECT_EQ(rig.g->blocks_rendered, 0u);
  EXPECT_EQ(rig.render(256, 44100), 256u);
  EXPECT_EQ(rig.g->sample_rate, 44100.0);  // prepared inside the same block
  // An output slice shorter than the request limits the block.
  RenderIo io;
  // Source 3 offers 100 frames and the others 300, so the shortest slice sets the length for all.
  for (std::size_t s = 0; s < 6; ++s) io.outputs[s] = std::span<float>(rig.out[s].data(), s == 3 ? 100 : 300);
  io.frames = 300;
  io.sample_rate = 44100;
  EXPECT_EQ(rig.g->render_io(io), 100u);
  // The blocks of 256 and 100 frames count; the empty one does not.
  EXPECT_EQ(rig.g->blocks_rendered, 2u);
}

}  // namespace
