// Pre-triggers: the beat a slot is armed for, what each action does when it fires, the play
// pre-triggers of a stopped deck stepped by the master beat clock, and slots across a track swap.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/audio_graph.h"
#include "deck_rig.h"

namespace kavrel::engine {
namespace {

using testing::DeckRig;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a slot to hand straight to execute_pre_trigger, without arming it or waiting for a beat.
// The flag goes into state because a slot uses that one field for both.
PreTriggerSlot slot_of(std::uint8_t action, std::uint8_t flag = 0, double value = 0, std::uint8_t sub = 0) {
  PreTriggerSlot s;
  s.action = action;
  s.state = flag;
  s.value = value;
  s.sub_index = sub;
  return s;
}

TEST(PreTriggers, ArmedTargetBeat) {
  // At 120 BPM a second holds two beats, so 3.6 s is beat 7.2 and 4.0 s is beat 8. Quantize 0 to 3
  // pick the next multiple of 1, 4, 16 or 32 beats strictly after the playhead. Quantize 4 takes
  // the explicit beat, with negative beats raised to 0.
  struct Case {
    double position_s;
    std::uint8_t quantize;
    double explicit_beat;
    double target;
  } cases[] = {
      {3.6, 1, 0, 8},     // beat 7.2, next bar
      {4.0, 1, 0, 12},    // a grid line under the playhead counts as passed
      {3.6, 0, 0, 8},     // next beat
      {4.0, 0, 0, 9},
      {3.6, 2, 0, 16},    // next 16 beats
      {3.6, 3, 0, 32},    // next 32 beats
      {3.6, 4, 5.5, 5.5}, // explicit
      {3.6, 4, -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position_s << " s, quantize " << int(c.quantize));
    DeckRig r;
    r.deck.seek(c.position_s);
    const PreTriggerArmed a = r.deck.queue_pre_trigger(0, c.quantize, 0, 0, c.explicit_beat, 0);
    EXPECT_TRUE(a.armed);
    EXPECT_EQ(a.target_beat, c.target);
    EXPECT_EQ(r.deck.pre_triggers[0].target_beat, c.target);
  }
}

TEST(PreTriggers, SixteenSlotsAndTheFlagAsState) {
  DeckRig r;
  // The arguments are action, quantize, sub-index, flag, explicit beat and value. Slot 3 is given
  // flag 2 on purpose, because an armed slot's state is 0 or 1 and 2 marks a free one.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(r.deck.queue_pre_trigger(6, 0, 2, i == 3 ? 2 : 1, 0, 0).armed);
  // A flag byte of 2 would read as a free slot: it arms as 1.
  EXPECT_EQ(r.deck.pre_triggers[3].state, 1);
  // The seventeenth request finds no free slot, yet still reports the beat it would have had: the
  // next bar from frame 0 is beat 4.
  const PreTriggerArmed full = r.deck.queue_pre_trigger(0, 1, 0, 0, 0, 0);
  EXPECT_FALSE(full.armed);
  EXPECT_EQ(full.target_beat, 4.0);
}

// One row of the action table: setup prepares a fresh rig, the slot is executed once, and check
// looks at the result through a const rig, so it cannot issue commands itself.
struct ActionCase {
  const char* name;
  std::function<void(DeckRig&)> setup;
  PreTriggerSlot slot;
  std::function<void(const DeckRig&)> check;
};

// A rig starts stopped at frame 0 with 120 BPM at 48000 Hz. Hence 2.0 s is frame 96000, 3.0 s is
// frame 144000 and a beat lasts 0.5 s.
std::vector<ActionCase> action_cases() {
  const auto playing_at_2 = [](DeckRig& r) { r.play_from(2.0); };
  const auto none = [](DeckRig&) {};
  return {
      {"play starts a stopped deck", none, slot_of(0),
       [](const DeckRig& r) {
         EXPECT_TRUE(r.deck.playing);
         EXPECT_EQ(r.deck.play_count, 1u);
       }},
      {"play releases a brake",
       [](DeckRig& r) {
         // The brake command is sent once more after the stop, so it is the last thing the deck
         // hears before the play slot fires.
         r.play_from(2.0);
         r.cmd(15, 1);
         r.deck.set_play_pause(false, r.now);
         r.cmd(15, 1);
       },
       slot_of(0), [](const DeckRig& r) { EXPECT_FALSE(r.deck.read_state.brake); }},
      {"pause stops a playing deck", playing_at_2, slot_of(1),
       [](const DeckRig& r) { EXPECT_FALSE(r.deck.playing); }},
      {"seek moves the playhead", none, slot_of(2, 0, 3.0),
       [](const DeckRig& r) { EXPECT_EQ(r.deck.position_frames, 144000.0); }},
      {"seek without a finite value does nothing", playing_at_2, slot_of(3, 0, kNaN),
       [](const DeckRig& r) { EXPECT_EQ(r.deck.position_frames, 96000.0); }},
      {"beat loop of two beats", playing_at_2, slot_of(4, 0, 2),
       [](const DeckRig& r) {
         // Two beats last 1 s, so a loop set at 2.0 s ends at 3.0 s. Setting it must not move the
         // playhead.
         EXPECT_TRUE(r.deck.commands.published_loop.active);
         EXPECT_EQ(r.deck.commands.published_loop.start_s, 2.0);
         EXPECT_EQ(r.deck.commands.published_loop.end_s, 3.0);
         EXPECT_EQ(r.deck.shadow_position_seconds, 2.0);
       }},
      {"beat loop of 48 beats is refused by the command check", playing_at_2, slot_of(4, 0, 48),
       [](const DeckRig& r) {
         // A length that is too long is not shortened to fit: the command is refused with status 3
         // and no loop is published. Lengths below the minimum, in contrast, are raised to it.
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         EXPECT_EQ(r.deck.last_command_status, 3);
       }},
      {"beat loop without a finite length is four beats", playing_at_2, slot_of(4, 0, kNaN),
       [](const DeckRig& r) { EXPECT_FLOAT_EQ(r.deck.commands.published_loop.beats, 4.0f); }},
      {"beat loop below 1/16 beat is 1/16 beat", playing_at_2, slot_of(4, 0, 0.001),
       [](const DeckRig& r) { EXPECT_FLOAT_EQ(r.deck.commands.published_loop.beats, 1.0f / 16.0f); }},
      {"loop exit",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 4);
       },
       slot_of(5), [](const DeckRig& r) { EXPECT_FALSE(r.deck.commands.published_loop.active); }},
      {"stem mute, stem index above 5 means 5", none, slot_of(6, 1, 0, 9),
       [](const DeckRig& r) { EXPECT_EQ(r.deck.stem_gains[5], 0.0f); }},
      {"stem unmute", [](DeckRig& r) { r.deck.set_stem_gain(2, 0.0f); }, slot_of(6, 0, 0, 2),
       [](const DeckRig& r) { EXPECT_EQ(r.deck.stem_gains[2], 1.0f); }},
      {"FX switch on takes slot 0 for the pre-trigger owner", none, slot_of(7, 1, 0.4),
       [](const DeckRig& r) {
         // Owner numbers used in these cases are 0 for a free slot, 1 for the user, 2 for
         // automation and 3 for a pre-trigger. Switching off frees the slot only if the owner is
         // 3.
         EXPECT_EQ(r.deck.fx_owners[0], 3);
         EXPECT_TRUE(r.deck.fx_slots[0].enabled);
         EXPECT_EQ(r.deck.fx_slots[0].type, 0);
         EXPECT_FLOAT_EQ(r.deck.fx_slots[0].amount, 0.4f);
       }},
      {"FX switch amount not finite is 0.75", none, slot_of(7, 1, kNaN),
       [](const DeckRig& r) { EXPECT_FLOAT_EQ(r.deck.fx_slots[0].amount, 0.75f); }},
      {"FX switch off frees its own slot",
       [](DeckRig& r) {
         r.deck.fx_owners[0] = 3;
         r.deck.fx_slots[0].enabled = true;
       },
       slot_of(7, 0, 0.2),
       [](const DeckRig& r) {
         EXPECT_EQ(r.deck.fx_owners[0], 0);
         EXPECT_FALSE(r.deck.fx_slots[0].enabled);
       }},
      {"FX switch off keeps an automation owner", [](DeckRig& r) { r.deck.fx_owners[0] = 2; }, slot_of(7, 0, 0.2),
       [](const DeckRig& r) { EXPECT_EQ(r.deck.fx_owners[0], 2); }},
      {"FX switch leaves the user's slot untouched",
       [](DeckRig& r) {
         // The slot is filled with values that differ from those of the pre-trigger (amount 0.9
         // against 0.2, type 2 against 0), so any overwrite would show.
         r.deck.fx_owners[0] = 1;
         r.deck.fx_slots[0] = FxSlot{0.9f, 1.0f, 2, true};
       },
       slot_of(7, 0, 0.2),
       [](const DeckRig& r) {
         EXPECT_EQ(r.deck.fx_owners[0], 1);
         EXPECT_TRUE(r.deck.fx_slots[0].enabled);
         EXPECT_EQ(r.deck.fx_slots[0].type, 2);
         EXPECT_FLOAT_EQ(r.deck.fx_slots[0].amount, 0.9f);
       }},
      {"FX switch ends a running roll",
       [](DeckRig& r) {
         r.play_from(2.0);
         // The roll runs on an effect slot of type 5. When the switch takes that slot over and
         // sets type 0, the roll's hold bit and the loop it published must both go, or the deck
         // would keep looping with nothing left to release it.
         r.deck.fx_slots[0] = FxSlot{0.5f, 0.5f, 5, true};
         r.cmd(8, 1, 0.5);
       },
       slot_of(7, 1, 0.5),
       [](const DeckRig& r) {
         EXPECT_EQ(r.deck.read_state.holds & kHoldRoll, 0);
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         EXPECT_EQ(r.deck.fx_slots[0].type, 0);
       }},
      {"FX switch ends a running brake",
       [](DeckRig& r) {
         r.play_from(2.0);
         // The brake runs on type 6. The slot here carries flag 0, so switching off is enough to
         // end it.
         r.deck.fx_slots[0] = FxSlot{0.5f, 0.5f, 6, true};
         r.cmd(15, 1);
       },
       slot_of(7, 0, 0.5), [](const DeckRig& r) { EXPECT_FALSE(r.deck.read_state.brake); }},
  };
}

TEST(PreTriggers, ExecuteActions) {
  for (const ActionCase& c : action_cases()) {
    SCOPED_TRACE(c.name);
    DeckRig r;
    c.setup(r);
    r.deck.execute_pre_trigger(c.slot, r.now);
    // The counter goes up even when the action has no effect, as with the refused 48-beat loop or
    // the seek to a value that is not finite.
    EXPECT_EQ(r.deck.pre_triggers_fired, 1u);
    c.check(r);
  }
}

// A slot's state is also its flag: a slot armed with the flag off (a stem restore) fires as armed
// when a playing deck reaches it, within a block or at a block's first frame, not as the flag of
// the free mark the slot becomes.
TEST(PreTriggers, PlayingDeckFiresSlotsWithTheirArmedFlag) {
  // Starting at 0.5 s, the deck reaches beat 2 (frame 48000) inside a later block. Starting at 1.0
  // s, the target is the very first frame rendered, which must still count as reached.
  for (const double from : {0.5, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "playing from " << from << " s");
    DeckRig r;  // 120 BPM, first beat at 0: beat 2 is at 1 s
    r.deck.set_stem_gain(2, 0.0f);
    // Both slots name beat 2 explicitly (quantize 4), so arming them before the seek does not
    // change their target. The opposite flags show that each slot fires with its own.
    ASSERT_TRUE(r.deck.queue_pre_trigger(6, 4, 2, 0, 2.0, 0).armed);  // restore stem 2
    ASSERT_TRUE(r.deck.queue_pre_trigger(6, 4, 3, 1, 2.0, 0).armed);  // mute stem 3
    r.play_from(from);
    if (from < 1.0) {
      // 12000 frames are 0.25 s, which brings the deck to beat 1.5: too early to fire. The 24000
      // frames after that carry it past beat 2.
      r.render(12000);
      EXPECT_EQ(r.deck.stem_gains[2], 0.0f);
    }
    r.render(24000);
    EXPECT_EQ(r.deck.pre_triggers_fired, 2u);
    EXPECT_EQ(r.deck.stem_gains[2], 1.0f);
    EXPECT_EQ(r.deck.stem_gains[3], 0.0f);
  }
}

TEST(PreTriggers, StoppedDeckStepsPlaySlotsOnTheMasterBeat) {
  // A slot fires when a grid line lies after the earlier master beat and at or before the later
  // one. From 7.9 to 8.0 fires, from 8.0 to 8.5 does not, so a line falling exactly on a step
  // boundary counts once. A master that moves backwards, from 8.1 to 7.9, fires nothing.
  struct Case {
    std::uint8_t quantize;
    double target;
    double before, after;
    bool fires;
  } cases[] = {
      {1, 0, 5.0, 5.9, false},  {1, 0, 7.9, 8.1, true},    {1, 0, 8.0, 8.5, false},
      {0, 0, 7.2, 7.9, false},  {0, 0, 7.9, 8.0, true},    {2, 0, 15.5, 16.5, true},
      {2, 0, 16.5, 17.0, false}, {3, 0, 31.0, 32.0, true}, {3, 0, 32.5, 40.0, false},
      {4, 10.5, 10.4, 10.5, true}, {4, 10.5, 10.5, 10.6, false}, {1, 0, 8.1, 7.9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "quantize " << int(c.quantize) << " from " << c.before << " to " << c.after);
    DeckRig r;
    ASSERT_TRUE(r.deck.queue_pre_trigger(0, c.quantize, 0, 0, c.target, 0).armed);
    r.deck.step_stopped_pre_triggers(c.before, c.after, r.now);
    EXPECT_EQ(r.deck.playing, c.fires);
    // A fired slot becomes free (2), while one that did not fire keeps its armed flag, here 0.
    EXPECT_EQ(r.deck.pre_triggers[0].state, c.fires ? 2 : 0);
  }

  // Only play slots step; a playing deck and an empty deck step nothing.
  DeckRig other;
  other.deck.queue_pre_trigger(2, 1, 0, 0, 0, 3.0);
  other.deck.step_stopped_pre_triggers(7.9, 8.1, other.now);
  EXPECT_EQ(other.deck.pre_triggers[0].state, 0);
  EXPECT_EQ(other.deck.position_frames, 0.0);

  DeckRig playing;
  playing.play_from(1.0);
  // Action 1 is pause, so if the slot were stepped across beat 8 the deck would stop.
  playing.deck.queue_pre_trigger(1, 1, 0, 0, 0, 0);
  playing.deck.step_stopped_pre_triggers(7.9, 8.1, playing.now);
  EXPECT_TRUE(playing.deck.playing);

  DeckRig empty;
  // The track is removed before arming because a track swap frees the slots. The final state of 0
  // then shows a slot that is still armed but was not fired.
  empty.deck.apply_track_swap(nullptr);
  empty.deck.queue_pre_trigger(0, 1, 0, 0, 0, 0);
  empty.deck.step_stopped_pre_triggers(7.9, 8.1, empty.now);
  EXPECT_FALSE(empty.deck.playing);
  EXPECT_EQ(empty.deck.pre_triggers[0].state, 0);
}

// Slots armed for one track used to stay armed after a swap and fire on the next track's grid.
TEST(PreTriggers, TrackSwapFreesTheSlots) {
  DeckRig r;
  ASSERT_TRUE(r.deck.queue_pre_trigger(0, 1, 0, 0, 0, 0).armed);
  ASSERT_TRUE(r.deck.queue_pre_trigger(4, 4, 0, 0, 6.0, 2.0).armed);
  r.load(testing::index_track(10, 128, 0, "next"));
  for (const auto& s : r.deck.pre_triggers) EXPECT_EQ(s.state, 2);
  // This step crosses the bar at beat 8, which would have started the deck had the play slot
  // survived the swap.
  r.deck.step_stopped_pre_triggers(7.9, 8.1, r.now);
  EXPECT_FALSE(r.deck.playing);
  EXPECT_EQ(r.deck.pre_triggers_fired, 0u);

  // Unloading frees them too, and arming on the new track works as before.
  ASSERT_TRUE(r.deck.queue_pre_trigger(0, 1, 0, 0, 0, 0).armed);
  ASSERT_TRUE(r.swapper.unload_track());
  r.deck.apply_all_track_swaps();
  EXPECT_EQ(r.deck.pre_triggers[0].state, 2);
}

// Through the mix graph: a stopped deck with a next-bar play pre-trigger starts in the block whose
// master beat count crosses a bar line, not earlier.
TEST(PreTriggers, RenderCycleStartsAStoppedDeckOnTheNextMasterBar) {
  GraphHandles h;
  auto g = AudioGraph::create(512, testing::kRate, h);
  std::array<std::vector<float>, 6> out;
  // The output spans point into these vectors, so they are sized once and must stay in place while
  // the graph renders.
  for (auto& o : out) o.assign(512, 0.0f);
  std::uint64_t clock_ns = 1'000'000'000;
  const auto render = [&] {
    RenderIo io;
    for (std::size_t s = 0; s < 6; ++s) io.outputs[s] = std::span<float>(out[s].data(), 512);
    io.frames = 512;
    io.sample_rate = testing::kRate;
    io.host_time_ns = clock_ns;
    // The host clock moves on by one block, about 10.67 ms. Multiplying first in 64 bits keeps the
    // rounding below 1 ns per block; the product would not fit in 32 bits.
    clock_ns += 512ull * 1'000'000'000ull / 48000ull;
    ASSERT_EQ(g->render_io(io), 512u);
  };
  ASSERT_TRUE(h.swappers[0].load_shared_track(testing::index_track(10, 120)));
  ASSERT_TRUE(h.swappers[1].load_shared_track(testing::index_track(10, 120)));
  render();  // the decks take their tracks
  // Commands are sent after the decks have their tracks, because taking a track would free an
  // armed slot.
  ASSERT_TRUE(h.rt_producer.try_push(RtAudioCommand::for_deck(RtKind::PlayPause, 0).put<std::uint8_t>(9, 1)));
  // The payload is written by byte offset, so offsets and types must match what the graph reads
  // for this kind of command. The explicit beat and the value are not set, as a next-bar play
  // needs neither.
  ASSERT_TRUE(h.rt_producer.try_push(RtAudioCommand::for_deck(RtKind::QueuePreTrigger, 1)
                                         .put<std::uint8_t>(9, 0)    // play
                                         .put<std::uint8_t>(10, 1)   // next bar
                                         .put<std::uint8_t>(32, 0)
                                         .put<std::uint8_t>(33, 0)));
  const DeckTransport& master = *g->decks[0];
  const DeckTransport& stopped = *g->decks[1];
  bool started = false;
  // 400 blocks are 204800 frames, over twice the 96000 needed to reach the bar line. The bound
  // makes a deck that never starts fail the last check instead of looping forever.
  for (int block = 0; block < 400 && !started; ++block) {
    // Rendering advances the master, so its position at the start of the block has to be read
    // first.
    const double master_before = master.position_frames;
    render();
    started = stopped.playing;
    if (started) {
      // Beat 4 (a bar line) is 96000 frames into the master's track.
      EXPECT_GE(master_before, 96000.0);
      // Together the two bounds pin the start to the first block that begins at or after the bar
      // line. 96000 / 512 is 187.5, so with whole blocks from frame 0 that block begins at 96256,
      // and the one before it at 95744 is too early.
      EXPECT_LT(master_before - 512.0, 96000.0);
      EXPECT_EQ(stopped.pre_triggers_fired, 1u);
    }
  }
  EXPECT_TRUE(started);
}

}  // namespace
}  // namespace kavrel::engine
