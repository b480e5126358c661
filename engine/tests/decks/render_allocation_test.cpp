// Loads, unloads and swaps never make the render thread allocate or free: every operator new and
// delete on a thread inside a render block is counted while tracks come and go between blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/offline_driver.h"
#include "deck_fixtures.h"

#include "../support/render_memory_hooks.h"

namespace kavrel::engine {
namespace {

TEST(DeckRenderMemory, SwapsNeverAllocateOrFreeOnTheRenderThread) {
  OfflineDriver driver(48000, 256);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  // The hook works in both directions.
  t_in_render = true;
  delete new int(1);
  t_in_render = false;
  ASSERT_EQ(g_render_allocations.exchange(0), 1u);
  ASSERT_EQ(g_render_frees.exchange(0), 1u);

  const LoadHints hints{128.0, 0.0, contracts::CamelotKey{}};
  const std::string file = testing::tone_file("alloc.flac", 44100, 1.0);
  for (int block = 0; block < 400; ++block) {
    const std::uint8_t deck = static_cast<std::uint8_t>(block % 4);
    if (block % 25 == 0) {
      // A fresh buffer each time, so the old one must travel back to be freed here.
      ASSERT_EQ(e.load_track_with_meta(deck, "t" + std::to_string(block), file, hints), "");
      e.push_rt_command(RtAudioCommand::for_deck(RtKind::PlayPause, deck).put<std::uint8_t>(9, 1));
    }
    if (block % 25 == 12) ASSERT_EQ(e.unload_deck(deck), "");
    if (block % 50 == 30)
      e.push_rt_command(RtAudioCommand::for_deck(RtKind::CopyDeck, deck).put<std::uint8_t>(9, (deck + 1) % 4));
    t_in_render = true;
    ASSERT_TRUE(driver.render_block());
    t_in_render = false;
    e.maintain();
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
}

}  // namespace
}  // namespace kavrel::engine
