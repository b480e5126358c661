// The mixer stages allocate nothing on the render thread: every operator new made while a block
// renders is counted, with fusion, flip, the XY pad, the full voice chain, talkover, the dry
// take, external-mixer routing and every recording feed running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mixer_fixture.h"

#include "../support/render_memory_hooks.h"

using namespace kavrel::engine;
using namespace kavrel::engine::mixer_testing;

namespace {

TEST(MixerRenderAllocation, EveryMixerStageRunningAllocatesNothing) {
  GraphRig rig(512);
  // A deliberate allocation under the flag proves that the hook counts. Without it, a hook that
  // was not linked in would also give the final zero. The exchange then clears the count so that
  // this one is not charged to the renders.
  t_in_render = true;
  delete new int(1);
  t_in_render = false;
  ASSERT_EQ(g_render_allocations.exchange(0), 1u);

  std::vector<float> voice(4096);
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  rig.inputs = {voice, voice};
  rig.play(0, make_track(2.0, [](std::size_t i) { return std::pair{0.01f * static_cast<float>(i % 50), 0.2f}; }));
  rig.play(1, make_track(2.0, [](std::size_t) { return std::pair{0.2f, -0.2f}; }));
  rig.apply(record(RtKind::SetMicControl).put<float>(8, 1.2f).put<std::uint8_t>(12, 8 | 1));
  rig.apply(record(RtKind::SetMicParam).put<std::uint8_t>(8, 5).put<float>(12, 31.0f));  // every voice effect
  rig.apply(record(RtKind::SetMicParam).put<std::uint8_t>(8, 3).put<float>(12, 0.5f));
  rig.apply(record(RtKind::SetXyFxPad).put<std::uint8_t>(8, 1).put<float>(12, 0.2f).put<float>(16, 0.7f));
  // Started by hand before the loop; the frames_written check at the end relies on it.
  rig.h.dry_mic_ring->start();

  for (std::uint64_t block = 0; block < 600; ++block) {
    // Settings change every 50 blocks, giving 12 steps with k = block / 50. Fusion takes k % 6, so
    // 0 to 5 come up twice, while at block 350 (k = 7) the flip is 2 and the recording feed 0.
    if (block % 50 == 0) {
      rig.apply(record(RtKind::SetCrossfaderFusion).put<std::uint8_t>(8, static_cast<std::uint8_t>(block / 50 % 6)));
      rig.apply(record(RtKind::SetCrossfader).put<float>(8, static_cast<float>(block % 7) / 7.0f));
      rig.apply(RtAudioCommand::for_deck(RtKind::SetCrossfaderFlip, 1)
                    .put<std::uint8_t>(9, static_cast<std::uint8_t>(block / 50 % 5)));
      rig.apply(record(RtKind::SetExternalMixerMode).put<std::uint8_t>(8, block % 100 == 0 ? 1 : 0));
      rig.apply(record(RtKind::SetRecordingConfig).put<float>(8, 1.0f).put<std::uint8_t>(12, block / 50 % 7));
      rig.apply(record(RtKind::SetTalkover).put<std::uint8_t>(8, block % 100 == 0 ? 1 : 0).put<float>(12, 9.0f));
    }
    // The flag covers the render call alone, so allocations made by the commands above or by the
    // assertion below are not counted.
    t_in_render = true;
    const auto n = rig.render(512);
    t_in_render = false;
    ASSERT_EQ(n, 512u);
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  // Both rings must have received frames, otherwise a zero count could come from stages that never
  // ran.
  EXPECT_GT(rig.h.dry_mic_ring->frames_written(), 0u);
  EXPECT_EQ(rig.h.master_ring->frames_written(), 600u * 512u);
}

}  // namespace
