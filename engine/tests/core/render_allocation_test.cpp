// The render path allocates nothing: every operator new on a thread that is inside a render
// block is counted, over a minute of offline rendering with commands arriving between blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "instruments/ai_layer_synth.h"
#include "core/offline_driver.h"

#include "../support/render_memory_hooks.h"

using namespace kavrel::engine;

namespace {

RtAudioCommand mixer(const MixerOutputBytes& m) {
  RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
  c.put_bytes(8, m.bytes.data(), 16);
  return c;
}

TEST(RenderAllocation, AMinuteOfRenderingAllocatesNothing) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  // The hook itself works: an allocation inside the marked region is counted.
  t_in_render = true;
  delete new int(1);
  t_in_render = false;
  ASSERT_EQ(g_render_allocations.exchange(0), 1u);

  std::uint64_t block = 0;
  while (driver.seconds_rendered() < 60.0) {
    if (block % 100 == 0) {
      driver.engine().push_rt_command(mixer(MixerOutputBytes::make_test_tone(block % 6, block % 2)));
      driver.engine().push_rt_command(
          RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, static_cast<float>(block % 7) / 7.0f));
      driver.engine().push_rt_command(mixer(MixerOutputBytes::make_value(kLimiterCeiling, block % 200 ? -1.0f : -0.3f)));
      driver.engine().push_rt_command(mixer(MixerOutputBytes::make_booth_eq(-3.0f, 1.0f, static_cast<float>(block % 5))));
      driver.engine().push_rt_command(RtAudioCommand::for_deck(RtKind::PlayPause, block % 4).put<std::uint8_t>(9, 1));
    }
    t_in_render = true;
    ASSERT_TRUE(driver.render_block());
    t_in_render = false;
    (void)driver.engine().poll_frame();
    ++block;
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_GE(driver.engine().telemetry().published(), block);
}

}  // namespace

namespace {

// Every instrument at once: the kit pads looping, quantised and choked pads, the pattern player,
// the AI layer (also rendered alone with a running clock, which the offline engine lacks without
// a playing deck) and a recording tap whose reader drains between blocks.
TEST(RenderAllocation, AllInstrumentsRunningAllocateNothing) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  const auto tap = e.tap_reader();
  ASSERT_TRUE(tap);
  tap->begin_run();
  e.push_rt_command(RtAudioCommand::of(RtKind::SetPatternPlayer)
                        .put<std::uint8_t>(8, 1)
                        .put<std::uint8_t>(9, 2)
                        .put<float>(12, 0.8f)
                        .put<float>(16, 0.1f));
  e.push_rt_command(RtAudioCommand::of(RtKind::SetAiLayerState).put<std::uint8_t>(8, 0x1F).put<std::uint8_t>(16, 3));
  for (std::uint8_t pad = 32; pad < 40; ++pad)
    e.push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, pad).put<float>(12, 0.5f));
  e.push_rt_command(RtAudioCommand::of(RtKind::SetSamplerPadConfig)
                        .put<std::uint8_t>(8, 1)
                        .put<float>(12, 1.0f)
                        .put<std::uint8_t>(16, 1));
  e.push_rt_command(RtAudioCommand::of(RtKind::SetSamplerPadSyncQuantize)
                        .put<std::uint8_t>(8, 2)
                        .put<float>(12, 120.0f)
                        .put<std::uint8_t>(17, 1));

  AiLayerSynth ai;
  ai.set_state(0x1F, 0.0f, 3);
  std::vector<float> l(512), r(512);
  double beat = 0;
  TapFrame frame;
  TapEvent event;
  std::uint64_t block = 0;
  while (driver.seconds_rendered() < 20.0) {
    if (block % 10 == 0)
      for (std::uint8_t pad : {1, 2, 3, 40})
        e.push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, pad).put<float>(12, 1.0f));
    t_in_render = true;
    ASSERT_TRUE(driver.render_block());
    ai.render_add(l, r, AiLayerClock{true, 126.0, beat}, 48000, 0, 8);
    t_in_render = false;
    beat += 512 * 126.0 / 60.0 / 48000.0;
    while (tap->pop_frame(frame)) {
    }
    while (tap->pop_event(event)) {
    }
    ++block;
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(tap->shared->frames_pushed.load(), driver.frames_rendered());
  EXPECT_EQ(tap->shared->frames_dropped.load(), 0u);
  EXPECT_GT(ai.master_level, 0.3f);
}

}  // namespace
