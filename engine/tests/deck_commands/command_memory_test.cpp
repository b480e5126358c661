// Transport commands and pre-triggers run on the render thread: none of them may allocate or free.
// Every operator new and delete is counted while a command sequence and its blocks run.
#include <gtest/gtest.h>

#include "../support/render_memory_hooks.h"
#include "deck_rig.h"

namespace kavrel::engine {
namespace {

TEST(CommandMemory, CommandsAndPreTriggersNeverAllocate) {
  testing::DeckRig r;
  t_in_render = true;
  delete new int(1);
  t_in_render = false;
  ASSERT_EQ(g_render_allocations.exchange(0), 1u);
  ASSERT_EQ(g_render_frees.exchange(0), 1u);

  t_in_render = true;
  r.cmd(13, 1);
  r.cmd(16, 0, 0.2, 0.1);
  r.deck.queue_pre_trigger(0, 1, 0, 0, 0, 0);
  r.deck.step_stopped_pre_triggers(3.9, 4.1, r.now);
  r.cmd(12, 0, 1);
  r.cmd(2, 0, 1);
  r.render(30000);
  r.cmd(8, 1, 0.25);
  r.render(10000);
  r.cmd(8, 0, 0.25);
  r.cmd(5);
  r.cmd(9, 1, 1.0);
  r.render(5000);
  r.cmd(10);
  r.cmd(14, 1);
  r.render(5000);
  r.cmd(14, 0);
  r.cmd(11, 0, 4);
  r.cmd(15, 1);
  r.render(12000);
  r.cmd(15, 0);
  r.cmd(19, 0, 6, 7);
  r.render(48000);
  r.deck.execute_pre_trigger(PreTriggerSlot{0, 2, 0, 4, 0, 0}, r.now);
  r.deck.execute_pre_trigger(PreTriggerSlot{0, 0.5, 0, 7, 0, 1}, r.now);
  r.deck.cue(true, 2.0, r.now);
  r.render(2000);
  r.deck.cue(false, 2.0, r.now);
  r.deck.set_tempo(1.1);
  r.deck.set_pitch_cents(-30);
  t_in_render = false;
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
}

}  // namespace
}  // namespace kavrel::engine
