// The instrument stages never allocate or free on the render thread: every operator new and
// delete on a thread inside a stage call is counted while routines start and stop, pad captures
// arrive and are replaced, the groove circuit rolls, gates and releases, and the extended FX runs
// on the drum part and rings out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/audio_graph.h"
#include "core/offline_driver.h"
#include "stage_fixtures.h"

#include "../support/render_memory_hooks.h"

namespace kavrel::engine::testing {
namespace {

TEST(DeckStageMemory, AllInstrumentStagesRunWithoutAllocatingOrFreeing) {
  t_in_render = true;
  delete new int(1);
  t_in_render = false;
  ASSERT_EQ(g_render_allocations.exchange(0), 1u);
  ASSERT_EQ(g_render_frees.exchange(0), 1u);

  StageDeck d;
  d.load(make_track(30.0, 124.0, 0.2, [](std::size_t i) { return sine(110.0, i) + sine(5000.0, i, 0.2f); }));
  d.deck.playing = true;
  d.deck.position_frames = 2.0 * kRate;
  d.deck.stem_gains[0] = 0.5f;
  d.deck.read_state.quantize_beats = 1.0;
  auto pad = d.in().take_scratch_pad_controller();
  ASSERT_TRUE(pad);
  std::vector<float> cap(static_cast<std::size_t>(2 * kRate));
  for (std::size_t i = 0; i < cap.size(); ++i) cap[i] = sine(220.0, i);
  DeckInstruments& in = d.in();
  in.groove.set_mode(2, 4);
  in.groove.set_gain_roll(1.2f, 0.25f);
  in.groove.set_trans_release(0.5f, 0);
  in.groove.start_capture(2.0, 124.0);
  in.fx->set_extended_fx(dsp::kFxEcho, 0.8f);
  in.fx->set_division(0.5f, 2);

  auto& w = *d.deck.work;
  std::size_t reaped = 0;
  for (int block = 0; block < 600; ++block) {
    // Control side between blocks.
    if (block % 50 == 0) {
      pad->upload_pcm_with_waveform(cap.data(), cap.size(), cap.data(), cap.size(), kRate, 0.7 * kRate);
      pad->send_gesture(0.0, 1.0, true, false);
    }
    if (block % 50 == 25) pad->send_gesture(0.1, 0.8, false, true);
    if (block % 40 == 0) reaped += pad->reap_retired();
    if (block % 120 == 0) d.deck.scratch_routine = static_cast<std::uint16_t>(block % 240 == 0 ? 33 : 150);
    if (block % 120 == 60) d.deck.scratch_routine = 0;
    if (block == 300) in.fx->trigger_release_fx(2);
    if (block == 400) in.groove.set_trans_release(0.0f, 3);
    if (block % 100 == 10)
      d.deck.quantized_fx_starts[static_cast<std::size_t>(block / 100) % 3] =
          QuantizedFxStart{d.deck.block_clock.beat_position + 1.0, 0.5f, kFxTypeBrake, 1};

    t_in_render = true;
    std::fill(w.source_l.begin(), w.source_l.begin() + 512, 0.0f);
    std::fill(w.source_r.begin(), w.source_r.begin() + 512, 0.0f);
    std::fill(w.send_l.begin(), w.send_l.begin() + 512, 0.0f);
    std::fill(w.send_r.begin(), w.send_r.begin() + 512, 0.0f);
    if (d.deck.scratch_routine_running()) {
      d.deck.render_scratch_routine(512, 0.0);
    } else {
      (void)d.deck.read_source({w.source_l.data(), 512}, {w.source_r.data(), 512});
    }
    d.deck.render_scratch_routine_exit(512);
    d.deck.add_scratch_pad_voice(512);
    d.deck.advance_block_beat_clock(512, 0.0);
    d.deck.process_stems_groove_fx(512);
    d.deck.run_scheduled_fx_starts(512, 0.0);
    t_in_render = false;
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
  EXPECT_GT(reaped, 0u);  // replaced captures came back to the control side
  EXPECT_EQ(d.overflows->load(), 0u);
}

// The same through the engine's render block: four playing decks with a scratch routine, the echo
// on the drum part, the groove circuit and a stem gain, with the sampler kit, the pattern player
// and the AI layer running, all set by real-time commands between blocks.
TEST(DeckStageMemory, FourDecksWithEveryInstrumentRenderWithoutAllocatingOrFreeing) {
  OfflineDriver driver(kRate, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  ASSERT_TRUE(e.with_graph([](AudioGraph& g) {
    for (std::uint8_t d = 0; d < 4; ++d) {
      g.decks[d]->apply_track_swap(make_track(30.0, 122.0 + d, 0.1, [d](std::size_t i) {
        return sine(80.0 + 40.0 * d, i, 0.3f) + sine(4000.0, i, 0.1f);
      }));
      g.decks[d]->playing = true;
    }
  }));
  const auto deck = [](RtKind k, std::uint8_t d) { return RtAudioCommand::for_deck(k, d); };
  e.push_rt_command(deck(RtKind::SetExtendedFx, 1).put<std::uint8_t>(9, dsp::kFxEcho).put<float>(12, 0.8f));
  e.push_rt_command(deck(RtKind::SetExtendedFxDivStem, 1).put<float>(12, 0.5f).put<std::uint8_t>(16, 2));
  e.push_rt_command(deck(RtKind::SetGrooveCircuitMode, 2).put<std::uint8_t>(9, 2).put<std::uint8_t>(10, 5));
  e.push_rt_command(deck(RtKind::SetGrooveCircuitGainRoll, 2).put<float>(12, 1.0f).put<float>(16, 0.5f));
  e.push_rt_command(deck(RtKind::StartGrooveCapture, 2).put<double>(16, 2.0));
  e.push_rt_command(deck(RtKind::SetStemGain, 3).put<std::uint8_t>(9, 0).put<float>(12, 0.5f));
  e.push_rt_command(RtAudioCommand::of(RtKind::SetPatternPlayer)
                        .put<std::uint8_t>(8, 1)
                        .put<std::uint8_t>(9, 2)
                        .put<float>(12, 0.8f)
                        .put<float>(16, 0.1f));
  e.push_rt_command(RtAudioCommand::of(RtKind::SetAiLayerState).put<std::uint8_t>(8, 0x1F).put<std::uint8_t>(16, 3));
  for (std::uint8_t pad = 32; pad < 40; ++pad)
    e.push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, pad).put<float>(12, 0.5f));

  g_render_allocations = 0;
  g_render_frees = 0;
  std::uint64_t block = 0;
  while (driver.seconds_rendered() < 10.0) {
    if (block % 200 == 0)
      e.push_rt_command(deck(RtKind::SetScratchRoutine, 0).put<std::uint16_t>(10, block % 400 ? 0 : 37).put<float>(12, 1.0f));
    if (block == 500) e.push_rt_command(deck(RtKind::TriggerReleaseFx, 1).put<std::uint8_t>(9, 1));
    if (block == 150) e.push_rt_command(deck(RtKind::SetGrooveCircuitTransRelease, 2).put<float>(12, 0.0f).put<std::uint8_t>(16, 3));
    t_in_render = true;
    ASSERT_TRUE(driver.render_block());
    t_in_render = false;
    (void)e.poll_frame();
    ++block;
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
  e.with_graph([](AudioGraph& g) {
    EXPECT_EQ(g.decks[2]->instruments->groove.mode, 0);  // the rewind release (about 6 s) ended the circuit
    EXPECT_GT(g.decks[2]->instruments->groove.captured_length, 0u);
    EXPECT_GT(g.decks[0]->render_state.frames_rendered, 0u);
  });
}

}  // namespace
}  // namespace kavrel::engine::testing
