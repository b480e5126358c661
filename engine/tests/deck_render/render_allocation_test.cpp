// A deck rendering with key lock, tone play, a moving EQ and filter, beat FX and the flip gate
// never allocates or frees on the render thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "render_fixture.h"

#include "../support/render_memory_hooks.h"

namespace kavrel::engine {
namespace {

TEST(DeckRenderMemory, BusyBlocksNeverAllocate) {
  testing::DeckRig rig;
  rig.load(testing::sine_track(440.0, 3.0));
  rig.deck.set_tempo(1.06);
  rig.deck.key_lock = true;
  rig.deck.fx_slots[0] = FxSlot{0.5f, 0.5f, 0, true};
  rig.deck.fx_slots[1] = FxSlot{0.5f, 1.0f, 4, true};
  rig.deck.mix_in.flip_state = 1;
  rig.deck.mix_in.flip_mode = 2;
  rig.deck.headphone_cue = true;
  rig.play();
  for (int b = 0; b < 200; ++b) {
    rig.deck.eq_low_db = static_cast<float>(-30 + b % 40);
    rig.deck.filter = static_cast<float>((b % 50) / 25.0 - 1.0);
    rig.deck.set_tone_play(b > 100, 300.0f);
    rig.deck.pre_triggers[b % 16] = PreTriggerSlot{static_cast<double>(b / 4), 0, 0, 0, 4, 1};
    rig.main_l.assign(512, 0.0f);
    rig.main_r.assign(512, 0.0f);
    rig.cue_l.assign(512, 0.0f);
    rig.cue_r.assign(512, 0.0f);
    t_in_render = true;
    rig.deck.render_block(512, rig.main_l, rig.main_r, rig.now, rig.cue_l, rig.cue_r);
    t_in_render = false;
    rig.now += 512 / testing::kRate;
  }
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
}

}  // namespace
}  // namespace kavrel::engine
