// Deck transport commands, checked against where the rendered playhead ends up: loops, rolls,
// slip, reverse, brake, cue holds and beat-quantised commands on a 120 BPM track (one beat is
// 24000 frames at 48 kHz, the first beat at 0 s).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "deck_rig.h"

namespace kavrel::engine {
namespace transport_commands_test {

using testing::DeckRig;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expectations inside run check states along the way. The returned frame is compared with the
// playhead only after run has finished, so a case that ends on a command without rendering also
// proves that the command moves the playhead at once.
struct PositionCase {
  const char* name;
  // Drives the deck and returns where the playhead must be afterwards (track frames).
  std::function<double(DeckRig&)> run;
  // In track frames. The default amounts to an exact match; the brake and spin-up cases allow 3
  // frames because their expected distances come from an integral, while the deck adds up one step
  // per frame.
  double tolerance = 1e-6;
};

// Commands are written as code, flag, a, b, and the meaning of a and b depends on the code: beats
// for a beat loop or jump, seconds for a cue jump or a loop set by its edges. Expected values are
// track frames, so 2.0 s is 96000.
std::vector<PositionCase> position_cases() {
  return {
      {"loop out goes round from the loop-in marker",
       [](DeckRig& r) {
         // The loop runs from 48000 to 96000. Loop out comes exactly at the end, and the next
         // 72000 frames are one and a half lengths: once round, then 24000 past the start, giving
         // 72000.
         r.play_from(1.0);
         r.cmd(0);
         r.render(48000);
         r.cmd(1);
         EXPECT_TRUE(r.deck.commands.published_loop.active);
         EXPECT_EQ(r.deck.commands.published_loop.start_s, 1.0);
         EXPECT_EQ(r.deck.commands.published_loop.end_s, 2.0);
         EXPECT_FLOAT_EQ(r.deck.commands.published_loop.beats, 2.0f);
         r.render(72000);
         return 72000.0;
       }},
      {"beat loop holds the playhead",
       [](DeckRig& r) {
         r.play_from(3.0);
         // The loop covers 144000 to 168000. 30000 frames would reach 174000, one loop length too
         // far, so the playhead ends at 150000.
         r.cmd(2, 0, 1);
         r.render(30000);
         return 150000.0;
       }},
      {"quantised beat loop late in the beat waits for the next beat",
       [](DeckRig& r) {
         r.play_from(3.1);  // beat 6.2
         r.cmd(12, 0, 1);
         r.cmd(2, 0, 1);
         // Beat 7 is 19200 frames away from 148800, so this stops 200 frames short of it, where
         // the loop must still be pending and not active.
         r.render(19000);
         EXPECT_FALSE(r.deck.read_state.loop.active);
         EXPECT_TRUE(r.deck.read_state.pending.active());
         r.render(200 + 30000);  // beat 7 at 168000, then 30000 frames in a 24000-frame loop
         EXPECT_EQ(r.deck.commands.published_loop.start_s, 3.5);
         return 174000.0;
       }},
      {"quantised beat loop early in the beat starts on that beat",
       [](DeckRig& r) {
         r.play_from(3.05);  // beat 6.1
         r.cmd(12, 0, 1);
         r.cmd(2, 0, 1);
         // The loop start snaps back to beat 6, but the playhead stays at 146400. One loop length
         // of rendering therefore brings it back to the same frame.
         EXPECT_EQ(r.deck.commands.published_loop.start_s, 3.0);
         r.render(24000);
         return 146400.0;
       }},
      {"quantised beat jump early in the beat runs at once from that beat",
       [](DeckRig& r) {
         r.play_from(2.05);
         r.cmd(12, 0, 1);
         // The jump counts from beat 4, not from beat 4.1, so it lands on beat 8 at 192000.
         // Keeping the offset of 2400 frames would end at 195400 instead of 193000.
         r.cmd(11, 0, 4);
         r.render(1000);
         return 193000.0;
       }},
      {"quantised beat jump late in the beat waits for the next beat",
       [](DeckRig& r) {
         r.play_from(2.25);
         r.cmd(12, 0, 1);
         r.cmd(11, 0, 4);
         r.render(24000);  // 12000 frames to beat 5, jump to beat 9, 12000 more
         return 228000.0;
       }},
      {"quantised beat jump in reverse waits for the beat behind",
       [](DeckRig& r) {
         r.play_from(2.25);
         r.cmd(14, 1);
         r.cmd(12, 0, 1);
         // A positive count still jumps forward along the track while the deck plays backwards;
         // only the beat it waits for lies on the other side.
         r.cmd(11, 0, 4);
         r.render(14000);  // back to beat 4 in 12000 frames, jump to beat 8, 2000 frames back
         return 190000.0;
       }},
      {"quantised jump waiting for the loop end fires as the loop wraps",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 1);  // 96000 .. 120000
         r.render(12000);
         r.cmd(12, 0, 1);
         // Beat 5 is also the loop end, a frame where the playhead wraps instead of playing
         // through. The command has to fire at the wrap, and the jump then counts from beat 4:
         // 96000 + 96000 + 1000 = 193000.
         r.cmd(11, 0, 4);  // waits for beat 5, the loop end
         r.render(13000);  // wraps to beat 4 after 12000 frames and jumps from there
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         return 193000.0;
       }},
      {"beat jump out of a loop ends the loop",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 1);
         r.cmd(11, 0, 8);
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         r.render(1000);
         return 289000.0;
       }},
      {"roll returns to where the track would have been",
       [](DeckRig& r) {
         r.play_from(2.0);
         // Half a beat is 12000 frames, so the roll stays within 96000 to 108000. Slip was never
         // switched on here, yet a hidden position runs on to 126000, and the release jumps to it.
         r.cmd(8, 1, 0.5);
         r.render(30000);
         EXPECT_GE(r.pos(), 96000.0);
         EXPECT_LT(r.pos(), 108000.0);
         r.cmd(8, 0, 0.5);
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         r.render(1000);
         return 127000.0;
       }},
      {"roll inside a loop gives the loop back at its phase",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 2);  // 2.0 .. 3.0 s
         r.render(10000);
         // The quarter-beat roll hides a loop from 96000 to 144000. The hidden position goes from
         // 106000 to 126000 during the roll, and the release puts both that position and the outer
         // loop back in force.
         r.cmd(8, 1, 0.25);
         r.render(20000);
         r.cmd(8, 0, 0.25);
         EXPECT_EQ(r.deck.commands.published_loop.end_s, 3.0);
         EXPECT_FALSE(r.deck.read_state.slip_running);
         r.render(30000);  // 126000 + 30000 wraps at 144000
         return 108000.0;
       }},
      {"loop exit with slip returns to the slip position",
       [](DeckRig& r) {
         r.cmd(13, 1);
         r.play_from(2.0);
         r.cmd(2, 0, 1);
         r.render(50000);
         // Nothing is rendered after the exit, so the move to 96000 + 50000 happens in the command
         // itself.
         r.cmd(5);
         return 146000.0;
       }},
      {"loop exit without slip plays on from inside the loop",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 1);
         r.render(50000);
         r.cmd(5);
         // 50000 frames are two rounds of 24000 plus 2000. Without slip the exit only lifts the
         // loop and leaves the playhead where it is.
         EXPECT_EQ(r.pos(), 98000.0);
         r.render(100000);
         return 198000.0;
       }},
      {"reverse plays backwards and forwards again",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(14, 1);
         r.render(10000);
         EXPECT_EQ(r.pos(), 86000.0);
         r.cmd(14, 0);
         r.render(10000);
         return 96000.0;
       }},
      {"reverse with slip returns to the slip position",
       [](DeckRig& r) {
         r.cmd(13, 1);
         r.play_from(2.0);
         r.cmd(14, 1);
         // The slip position keeps moving forward while the audible playhead goes back to 86000,
         // so switching reverse off lands on 106000.
         r.render(10000);
         r.cmd(14, 0);
         return 106000.0;
       }},
      {"brake stops the deck within its time",
       [](DeckRig& r) {
         r.cmd(16, 0, 0.5, 0);
         r.play_from(2.0);
         r.cmd(15, 1);
         r.render(48000);  // sum of (1 - t/T)^2 over 0.5 s: about T * rate / 3 frames
         const double stopped = r.pos();
         // A second render after the brake time has long passed shows that the playhead really
         // stands still and does not creep on at a small speed.
         r.render(4800);
         EXPECT_EQ(r.pos(), stopped);
         return 96000.0 + 8000.0;
       },
       3.0},
      {"brake off spins up over the spin-up time",
       [](DeckRig& r) {
         r.cmd(16, 0, 0.5, 0.5);
         r.play_from(2.0);
         r.cmd(15, 1);
         r.render(48000);
         // The measured stop is the base for the spin-up, so the rounding of the brake distance
         // does not add to the error of the ramp.
         const double stopped = r.pos();
         r.cmd(15, 0);
         r.render(24000);  // linear ramp to speed 1: half the frames
         return stopped + 12000.0;
       },
       3.0},
      {"cue held plays from the cue point, released goes back and stops",
       [](DeckRig& r) {
         r.deck.seek(5.0);
         r.deck.cue(true, 1.0, r.now);
         EXPECT_TRUE(r.deck.playing);
         r.render(4800);
         EXPECT_EQ(r.pos(), 52800.0);
         // The release both stops the deck and moves it back from 52800 to the cue point at 48000.
         r.deck.cue(false, 1.0, r.now);
         EXPECT_FALSE(r.deck.playing);
         return 48000.0;
       }},
      {"cue pressed on a playing deck jumps there and plays on",
       [](DeckRig& r) {
         r.play_from(5.0);
         r.deck.cue(true, 1.0, r.now);
         r.render(4800);
         EXPECT_TRUE(r.deck.playing);
         return 52800.0;
       }},
      {"held cue jump starts a stopped deck and its release stops at the cue",
       [](DeckRig& r) {
         r.deck.seek(5.0);
         // Flag 1 marks the jump as held. The deck was stopped before, so the release must stop it
         // at 1.5 s, frame 72000, and clear cue_return so that no later release acts on it.
         r.cmd(9, 1, 1.5);
         EXPECT_TRUE(r.deck.playing);
         r.render(4800);
         r.cmd(10);
         EXPECT_FALSE(r.deck.playing);
         EXPECT_FALSE(r.deck.commands.cue_return.has_value());
         return 72000.0;
       }},
      {"held cue jump with slip returns to the slip position on release",
       [](DeckRig& r) {
         r.cmd(13, 1);
         r.play_from(2.0);
         r.cmd(9, 1, 1.0);
         r.render(10000);
         EXPECT_EQ(r.pos(), 58000.0);
         r.cmd(10);
         EXPECT_TRUE(r.deck.playing);
         return 106000.0;
       }},
      {"held cue jump out of a loop gives the loop back at its phase",
       [](DeckRig& r) {
         r.cmd(13, 1);
         r.play_from(2.0);
         r.cmd(2, 0, 1);  // 96000 .. 120000
         r.render(6000);
         // The cue point lies outside the loop, so the loop is off while the cue is held. The slip
         // position goes on as if still looping: 36000 frames after the loop start is one round
         // plus 12000, hence 108000.
         r.cmd(9, 1, 1.0);
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         r.render(30000);
         r.cmd(10);
         EXPECT_TRUE(r.deck.commands.published_loop.active);
         return 96000.0 + (6000.0 + 30000.0 - 24000.0);
       }},
      {"quantised cue jump waits for the beat",
       [](DeckRig& r) {
         r.play_from(2.3);
         r.cmd(12, 0, 1);
         r.cmd(9, 0, 1.0);
         r.render(24000);  // 9600 frames to beat 5, then from 1.0 s
         return 48000.0 + 14400.0;
       }},
      {"reloop brings the last loop back",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 1);
         r.render(5000);
         r.cmd(5);
         r.render(30000);
         EXPECT_EQ(r.pos(), 131000.0);
         // Reloop jumps to the loop start: 96000 + 30000 - 24000 = 102000. Folding the playhead
         // from 131000 into the loop instead would end at 113000.
         r.cmd(6);
         r.render(30000);
         return 102000.0;
       }},
      {"halving a loop wraps a playhead past its new end",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 2);
         r.render(30000);
         // The new end is 120000 and the playhead is at 126000. It goes back by one new loop
         // length and keeps its phase, giving 102000, not the loop start.
         r.cmd(3, 0, 0.5);
         EXPECT_FLOAT_EQ(r.deck.commands.published_loop.beats, 1.0f);
         EXPECT_EQ(r.deck.commands.published_loop.end_s, 2.5);
         return 102000.0;
       }},
      {"resizing without a loop starts a loop of four times the factor",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(3, 0, 0.5);
         EXPECT_FLOAT_EQ(r.deck.commands.published_loop.beats, 2.0f);
         r.render(60000);
         return 108000.0;
       }},
      {"moving a loop moves the playhead with it",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 1);
         r.render(6000);
         // The playhead moves by the same two beats as the loop, from 102000 to 150000, so its
         // phase within the loop is kept.
         r.cmd(4, 0, 2);
         EXPECT_EQ(r.deck.commands.published_loop.start_s, 3.0);
         r.render(1000);
         return 151000.0;
       }},
      {"moving a loop is stopped at the track start",
       [](DeckRig& r) {
         r.play_from(1.0);
         r.cmd(2, 0, 1);
         // Eight beats back would put the loop start at -3 s. The move is cut to the one second
         // available, and the playhead shifts by that same amount.
         r.cmd(4, 0, -8);
         EXPECT_EQ(r.deck.commands.published_loop.start_s, 0.0);
         return 0.0;
       }},
      {"pulling the loop end in sends a playhead past it to the start",
       [](DeckRig& r) {
         r.play_from(2.0);
         r.cmd(2, 0, 2);
         r.render(30000);
         // Flag 1 picks the loop end, and the amount is in seconds. Unlike halving, this sends a
         // playhead beyond the new end to the loop start at 96000 and does not fold it to 102000.
         r.cmd(18, 1, -0.5);
         EXPECT_EQ(r.deck.commands.published_loop.end_s, 2.5);
         EXPECT_FLOAT_EQ(r.deck.commands.published_loop.beats, 1.0f);
         r.render(1000);
         return 97000.0;
       }},
      {"set loop jumps to its start",
       [](DeckRig& r) {
         r.play_from(1.0);
         r.cmd(7, 0, 4.0, 4.25);
         r.render(15000);
         return 195000.0;
       }},
      {"armed region becomes the loop when the playhead enters it",
       [](DeckRig& r) {
         r.play_from(1.0);
         // Arming does not move the playhead. It needs 48000 frames to reach 2.0 s, and the other
         // 30000 are one round of the 24000-frame loop plus 6000.
         r.cmd(19, 0, 2.0, 2.5);
         r.render(78000);
         EXPECT_TRUE(r.deck.commands.published_loop.active);
         return 102000.0;
       }},
      {"end guard loops the last four beats",
       [](DeckRig& r) {
         r.cmd(17, 1);
         r.play_from(7.9);
         r.render(120000);  // reaches 8.0 s after 4800 frames, then loops 8 .. 10 s
         EXPECT_TRUE(r.deck.read_state.end_guard_installed);
         EXPECT_TRUE(r.deck.playing);
         return 384000.0 + 19200.0;
       }},
      {"without the end guard the deck stops at the end",
       [](DeckRig& r) {
         r.play_from(7.9);
         r.render(120000);
         EXPECT_FALSE(r.deck.playing);
         return 480000.0;
       }},
      {"end guard stays off while another deck is audible",
       [](DeckRig& r) {
         r.cmd(17, 1);
         // This overrides the enabled guard, so the deck runs into the track end and stops at
         // 480000, although the render asks for more frames than the track has left.
         r.deck.other_deck_audible = true;
         r.play_from(7.9);
         r.render(120000);
         EXPECT_FALSE(r.deck.commands.published_loop.active);
         EXPECT_FALSE(r.deck.playing);
         return 480000.0;
       }},
  };
}

TEST(TransportCommands, RenderedPositions) {
  for (const PositionCase& c : position_cases()) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps settings such as slip, quantise or the end guard from leaking
    // into the next one.
    DeckRig r;
    const double expected = c.run(r);
    EXPECT_NEAR(r.pos(), expected, c.tolerance);
  }
}

// The read head reports the frame at which a pending cue jump ran, for the silent cue.
TEST(TransportCommands, PullReportsAFiredCueJump) {
  const auto track = testing::index_track(10, 120);
  const InMemorySource src{track.get()};
  const Resampler resampler;
  ReadState rs;
  // The jump is due at track frame 120000, which is 9600 frames ahead of the start position 110400
  // at a step of 1.
  rs.pending = PendingCommand{TransportCommand{9, 0, 1.0, 0}, 120000, 1, 9600};
  PullParams p;
  p.position = 110400;
  p.step = p.slip_step = 1;
  p.output_rate = testing::kRate;
  p.layer_gains[0] = {1, 1};
  std::vector<float> l(12000), r(12000);
  const PullResult res = SourceReader::pull(src, rs, resampler, p, l, r);
  ASSERT_TRUE(res.cue_jump_frame.has_value());
  EXPECT_EQ(*res.cue_jump_frame, 9600u);
  // 2400 of the 12000 frames remain after the jump to 1.0 s, so the read ends at 48000 + 2400.
  EXPECT_EQ(res.position, 50400.0);
  // The track's samples hold their own frame number, so this proves that the last output frame
  // before the jump still came from just before beat 5.
  EXPECT_EQ(l[9599], 119999.0f);
  EXPECT_FALSE(rs.pending.active());
}

TEST(TransportCommands, PendingCommandIsReplacedOrCancelled) {
  struct Case {
    const char* name;
    std::function<void(DeckRig&)> after_queue;
    // 324000 is beat 13 plus 12000 frames, because the newer jump also waits for beat 5. 132000 is
    // plain playback from 108000, the result whenever the jump was cancelled.
    double expected;  // playhead after 24000 frames from 2.25 s
  } cases[] = {
      {"nothing", [](DeckRig&) {}, 228000},
      {"newer jump replaces it", [](DeckRig& r) { r.cmd(11, 0, 8); }, 324000},
      {"seek cancels it", [](DeckRig& r) { r.deck.seek(2.25); }, 132000},
      {"grid change cancels it", [](DeckRig& r) { r.cmd(12, 0, 1); }, 132000},
      {"loop exit cancels it", [](DeckRig& r) { r.cmd(5); }, 132000},
      {"cue release cancels it", [](DeckRig& r) { r.cmd(10); }, 132000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeckRig r;
    r.play_from(2.25);
    r.cmd(12, 0, 1);
    r.cmd(11, 0, 4);
    // This has to run before the render, while the jump is still waiting for beat 5. The seek goes
    // to the current position and the grid command repeats the current value, so cancelling is
    // their only visible effect.
    c.after_queue(r);
    r.render(24000);
    EXPECT_EQ(r.pos(), c.expected);
  }

  // A pause drops it too: playing on later never jumps.
  DeckRig r;
  r.play_from(2.25);
  r.cmd(12, 0, 1);
  r.cmd(11, 0, 4);
  r.deck.set_play_pause(false, r.now);
  EXPECT_FALSE(r.deck.read_state.pending.active());
}

TEST(TransportCommands, ValidityOfValues) {
  // Many entries sit on or just beyond a limit. For example, code 16 takes 6 but not 7, code 7
  // refuses an end before its start, and code 3 refuses a factor of 1, which would change nothing.
  struct Case {
    TransportCommand cmd;
    bool valid;
  } cases[] = {
      {{3, 0, 1, 0}, false},          {{3, 0, 2, 0}, true},           {{12, 0, 3, 0}, false},
      {{12, 0, 0.125, 0}, true},      {{16, 0, 7, 0}, false},         {{16, 0, 6, 6}, true},
      {{2, 0, 1.0 / 32, 0}, true},    {{2, 0, 33, 0}, false},         {{2, 0, kNaN, 0}, false},
      {{4, 0, -64, 0}, true},         {{4, 0, 0.01, 0}, false},       {{11, 0, -0.125, 0}, true},
      {{11, 0, 0.1, 0}, false},       {{9, 0, kNaN, 0}, false},       {{9, 0, -1, 0}, false},
      {{7, 0, 1, kInf}, false},       {{7, 0, 2, 1}, false},          {{7, 0, 0, 1}, true},
      {{18, 1, 1e-5, 0}, false},      {{18, 0, -16, 0}, true},        {{19, 0, 0, 0}, true},
      {{19, 0, 2, 1}, false},         {{8, 1, 64, 0}, false},         {{20, 0, 0, 0}, false},
      {{255, 0, 0, 0}, false},
  };
  DeckRig r;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << int(c.cmd.code) << " a " << c.cmd.a << " b " << c.cmd.b);
    EXPECT_EQ(c.cmd.valid(), c.valid);
    // The return value says whether the command was well formed, not whether it had an effect. It
    // must match valid() whatever state the earlier commands have left in this shared rig.
    EXPECT_EQ(r.deck.transport_command(c.cmd), c.valid);
    if (!c.valid) {
      EXPECT_EQ(r.deck.last_command_status, 3);
    }
  }
}

TEST(TransportCommands, WithoutATrackOnlySettingsAndReleasesApply) {
  // Status 0 means accepted and 1 means that a track is needed; both still return true. For codes
  // 8, 14 and 15 the flag decides: switching off is accepted on an empty deck, switching on is
  // not.
  struct Case {
    TransportCommand cmd;
    std::uint8_t status;
  } cases[] = {
      {{12, 0, 1, 0}, 0}, {{13, 1, 0, 0}, 0}, {{16, 0, 2, 1}, 0}, {{17, 1, 0, 0}, 0}, {{5, 0, 0, 0}, 0},
      {{10, 0, 0, 0}, 0}, {{8, 0, 1, 0}, 0},  {{14, 0, 0, 0}, 0}, {{15, 0, 0, 0}, 0}, {{8, 1, 1, 0}, 1},
      {{14, 1, 0, 0}, 1}, {{15, 1, 0, 0}, 1}, {{2, 0, 1, 0}, 1},  {{0, 0, 0, 0}, 1},  {{9, 0, 1, 0}, 1},
  };
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  DeckTransport deck{1, 48000, overflows};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << int(c.cmd.code) << " flag " << int(c.cmd.flag));
    EXPECT_TRUE(deck.transport_command(c.cmd));
    EXPECT_EQ(deck.last_command_status, c.status);
    EXPECT_FALSE(deck.read_state.loop.active);
  }
  // The settings survive until a track comes.
  DeckRig r;
  // Takes the rig's track away, so the settings below are made on an empty deck and must then
  // outlast the load.
  r.deck.apply_track_swap(nullptr);
  r.cmd(12, 0, 0.5);
  r.cmd(13, 1);
  r.cmd(16, 0, 2, 1);
  r.load(testing::index_track(4, 120));
  EXPECT_EQ(r.deck.read_state.quantize_beats, 0.5);
  EXPECT_TRUE(r.deck.read_state.slip_enabled);
  EXPECT_EQ(r.deck.read_state.brake_seconds, 2.0);
  EXPECT_EQ(r.deck.read_state.spin_up_seconds, 1.0);
}

TEST(TransportCommands, BeatCommandsNeedAGridAndLoopsMustFitTheTrack) {
  DeckRig r(0.0);  // no tempo: no grid
  r.play_from(1.0);
  EXPECT_TRUE(r.cmd(2, 0, 1));
  // A beat loop without a grid is dropped quietly: it returns true with status 0, so only the loop
  // state shows that nothing was installed.
  EXPECT_EQ(r.deck.last_command_status, 0);
  EXPECT_FALSE(r.deck.read_state.loop.active);
  r.cmd(11, 0, 4);
  EXPECT_EQ(r.pos(), 48000.0);
  // Loops set in seconds work without a grid; their length in beats is 0.
  r.cmd(7, 0, 2, 3);
  EXPECT_TRUE(r.deck.read_state.loop.active);
  EXPECT_EQ(r.deck.read_state.loop.beats, 0.0f);

  DeckRig near_end;
  near_end.play_from(9.8);
  near_end.cmd(2, 0, 1);  // would end at 10.3 s
  EXPECT_FALSE(near_end.deck.read_state.loop.active);
  // A loop reaching past the 10 s track is refused as a whole, not shortened to fit, whether it
  // was given in beats or in seconds.
  near_end.cmd(7, 0, 9, 11);
  EXPECT_FALSE(near_end.deck.read_state.loop.active);
}

TEST(TransportCommands, SlipOffInsideALoopReturnsButNotDuringARoll) {
  DeckRig r;
  r.cmd(13, 1);
  r.play_from(2.0);
  r.cmd(2, 0, 1);
  r.render(30000);
  // Switching slip off inside the loop acts like a return: the playhead goes to 96000 + 30000 at
  // once.
  r.cmd(13, 0);
  EXPECT_EQ(r.pos(), 126000.0);

  DeckRig roll;
  roll.cmd(13, 1);
  roll.play_from(2.0);
  roll.cmd(8, 1, 1);
  roll.render(30000);
  roll.cmd(13, 0);
  // The roll still needs the slip position for its own return, so switching slip off must not stop
  // it. The release then lands on 126000 as usual.
  EXPECT_TRUE(roll.deck.read_state.slip_running);
  roll.cmd(8, 0, 1);
  EXPECT_EQ(roll.pos(), 126000.0);
}

TEST(TransportCommands, PlayReleasesTheBrake) {
  DeckRig r;
  r.cmd(16, 0, 0.5, 0);
  r.play_from(2.0);
  r.deck.fx_slots[1] = FxSlot{0.5f, 1.0f, 6, true};
  r.cmd(15, 1);
  r.render(48000);
  r.deck.set_play_pause(true, r.now);
  EXPECT_FALSE(r.deck.read_state.brake);
  // Play has to leave this effect slot off as well as release the brake.
  EXPECT_FALSE(r.deck.fx_slots[1].enabled);
  const double p = r.pos();
  r.render(1000);
  // With a spin-up time of 0 the deck is back at full speed from the first frame, so 1000 rendered
  // frames move it by exactly 1000.
  EXPECT_EQ(r.pos(), p + 1000);
}

TEST(TransportCommands, TempoAndPitchClampAndTheShifterStaysEngaged) {
  DeckRig r;
  r.deck.set_tempo(10);
  EXPECT_EQ(r.deck.tempo_ratio, 4.0);
  r.deck.set_tempo(kNaN);
  EXPECT_EQ(r.deck.tempo_ratio, 4.0);
  // Still the value from before the first call. A NaN that was handled by storing the old tempo
  // again would have moved 4.0 into this field.
  EXPECT_EQ(r.deck.previous_tempo_ratio, 1.0);
  r.deck.set_pitch_cents(-5000);
  EXPECT_EQ(r.deck.pitch_cents, -2400.0f);
  r.deck.set_pitch_cents(std::numeric_limits<float>::infinity());
  // Infinity is ignored, not clamped; clamping would have given the upper limit instead of keeping
  // -2400.
  EXPECT_EQ(r.deck.pitch_cents, -2400.0f);

  // The first move away from speed 1 does not latch; coming back does, and then a pitch of 0
  // at speed 1 keeps the key-lock shifter engaged at 0.01 cents.
  DeckRig s;
  s.deck.set_tempo(1.05);
  EXPECT_FALSE(s.deck.commands.speed_touched);
  s.deck.set_tempo(1.0);
  EXPECT_TRUE(s.deck.commands.speed_touched);
  EXPECT_EQ(s.deck.commands.shifter_pitch_cents, 0.01f);
  s.deck.set_pitch_cents(50);
  EXPECT_EQ(s.deck.commands.shifter_pitch_cents, 50.0f);
  s.deck.set_pitch_cents(0);
  s.deck.set_tempo(1.01);
  EXPECT_EQ(s.deck.commands.shifter_pitch_cents, 0.0f);
}

TEST(TransportCommands, FoldIntoLoop) {
  DeckRig r;
  r.cmd(7, 0, 8, 10);
  EXPECT_NEAR(r.deck.fold_into_loop(10.3), 8.3, 1e-9);
  EXPECT_EQ(r.deck.fold_into_loop(9.0), 9.0);
  // 14.5 s is 4.5 s past the end of a 2 s loop, so several lengths have to come off at once: two
  // more rounds and 0.5 s, giving 8.5 s.
  EXPECT_NEAR(r.deck.fold_into_loop(14.5), 8.5, 1e-9);
  r.cmd(5);
  // Without a loop the position is clamped to the track, and the upper limit is one millisecond
  // before the end. A seek, in contrast, may land on the end itself.
  EXPECT_NEAR(r.deck.fold_into_loop(25), 9.999, 1e-9);
  EXPECT_EQ(r.deck.fold_into_loop(-1), 0.0);
}

TEST(TransportCommands, SeekClampsAndMovesTheSlipPositionOnlyWhenNotSlipping) {
  DeckRig r;
  r.deck.seek(30);
  EXPECT_EQ(r.pos(), 480000.0);
  r.deck.seek(-2);
  EXPECT_EQ(r.pos(), 0.0);
  r.deck.seek(kNaN);
  EXPECT_EQ(r.pos(), 0.0);
  EXPECT_EQ(r.deck.shadow_position_seconds, 0.0);

  r.cmd(13, 1);
  r.play_from(2.0);
  r.cmd(2, 0, 1);
  r.deck.seek(5.0);
  // The seek moves only the audible playhead. While the loop has the deck slipping, the slip
  // position stays at 2.0 s, and the shadow position gives the same place in seconds.
  EXPECT_EQ(r.deck.read_state.slip_position, 96000.0);
  EXPECT_EQ(r.deck.shadow_position_seconds, 2.0);
}

TEST(TransportCommands, TrackSwapClearsCommandState) {
  DeckRig r;
  r.cmd(12, 0, 1);
  r.cmd(17, 1);
  // Half past a beat is late enough for the quantised jump below to stay pending, so the swap has
  // a waiting command to clear.
  r.play_from(2.25);
  r.cmd(11, 0, 4);
  r.cmd(19, 0, 5, 6);
  r.cmd(0);
  r.load(testing::index_track(10, 128));
  EXPECT_FALSE(r.deck.read_state.pending.active());
  EXPECT_FALSE(r.deck.read_state.armed.set);
  EXPECT_FALSE(r.deck.read_state.loop_in.has_value());
  EXPECT_FALSE(r.deck.commands.published_loop.active);
  // Quantise and the end guard are settings of the deck, not of the track, so they stay while
  // everything tied to positions in the old track is cleared.
  EXPECT_EQ(r.deck.read_state.quantize_beats, 1.0);
  EXPECT_TRUE(r.deck.read_state.end_guard);
}

}  // namespace transport_commands_test
}  // namespace kavrel::engine
