// The tempo master's choice, the master beat clock, the mix-point link and the pattern player's
// step alignment, through the render cycle of a real graph.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "clock_rig.h"

using namespace kavrel::engine;
using kavrel::engine::testing::ClockRig;
using kavrel::engine::testing::grid_track;

namespace {

// One render block in seconds: 512 frames at 48 kHz, about 10.7 ms. Multiplied by tempo / 60 it
// gives the beats per block, about 0.0228 at 128 BPM.
constexpr double kBlockS = 512.0 / 48000.0;

// The defaults describe a paused deck that has a track and follows nobody. In the choice table
// sync_mode 0 is a deck that can lead and 2 one that follows.
struct DeckSetup {
  bool track = true;
  bool playing = false;
  std::uint8_t sync_mode = 0;
};

// An expected value of nullopt means that no deck may lead, so the clock must come out invalid.
struct ChoiceCase {
  const char* name;
  std::array<DeckSetup, 4> decks;
  std::optional<std::uint8_t> override_deck;
  std::optional<std::uint8_t> expected;
  // Last with a default, so a row can leave it out and run with the memory as reset() leaves it.
  std::optional<std::uint8_t> previous_master = std::nullopt;
};

// The rows pin an order of precedence: an override on a playing deck with a track, then a playing
// deck that does not follow, then the previous master if it still plays, then the lowest playing
// deck. With decks 0 and 1 both following, deck 0 leads, unless the memory names deck 1.
TEST(TempoMaster, ChoiceFollowsOverrideThenNonFollowerThenAnyPlayingDeck) {
  const DeckSetup idle{}, plays{true, true, 0}, follows{true, true, 2}, empty_playing{false, true, 0};
  const ChoiceCase cases[] = {
      {"nothing plays", {idle, idle, idle, idle}, std::nullopt, std::nullopt},
      {"deck 1 leads when deck 0 follows", {follows, plays, idle, idle}, std::nullopt, 1},
      {"both follow: the first playing deck", {follows, follows, idle, idle}, std::nullopt, 0},
      {"both follow: the master that played stays", {follows, follows, idle, idle}, std::nullopt, 1, 1},
      {"both follow: a stopped master is replaced", {follows, idle, follows, idle}, std::nullopt, 0, 1},
      {"a deck that leads wins over the one that played", {follows, plays, idle, idle}, std::nullopt, 1, 0},
      {"override on a paused deck is ignored", {plays, idle, idle, idle}, 2, 0},
      {"override on a playing deck wins", {plays, idle, plays, idle}, 2, 2},
      {"override on a following deck still wins", {plays, idle, follows, idle}, 2, 2},
      {"a playing deck without a track never leads", {empty_playing, idle, plays, idle}, std::nullopt, 2},
      {"override on an empty deck is ignored", {idle, plays, empty_playing, idle}, 2, 1},
  };
  ClockRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig is shared by the rows, so without this the decks, override and master memory of one
    // row would decide the next.
    rig.reset();
    for (std::size_t d = 0; d < 4; ++d) {
      const DeckSetup& s = c.decks[d];
      // The track is loaded paused and the play flag is written directly afterwards. That also
      // allows a deck that plays without a track, which the last two rows need.
      if (s.track) rig.load(d, grid_track(120, 0, 5), false, 1.0);
      rig.deck(d).playing = s.playing;
      rig.deck(d).sync_mode = s.sync_mode;
    }
    if (c.override_deck) rig.apply(RtAudioCommand::for_deck(RtKind::SetMasterDeckOverride, *c.override_deck));
    // Seeds the memory as if that deck had led the block before. The 2.0 agrees with the loaded
    // position, since 1.0 s at 120 BPM is beat 2.
    if (c.previous_master) rig.g->master_clock = MasterClockMemory{true, *c.previous_master, 2.0};
    const MasterBeatClock& clk = rig.render();
    EXPECT_EQ(clk.valid, c.expected.has_value());
    // The memory must follow the choice within the same render, because the next block reads it to
    // keep a master.
    EXPECT_EQ(rig.g->master_clock.valid, c.expected.has_value());
    if (c.expected) EXPECT_EQ(clk.deck, *c.expected);
  }
}

// The first two lines of values are the input and the last line is the expected clock. Phases are
// fractions from 0 to 1, of one beat and of a four-beat bar: beat 31.75 is 3.75 beats into its
// bar, so bar_phase is 3.75 / 4 = 0.9375.
struct ClockCase {
  const char* name;
  double bpm, first_beat, ratio, position_s;
  std::optional<double> live_bpm, live_anchor;
  double beat, beat_phase, bar_phase, tempo;
};

// The beat comes from the track position and the grid, with live values replacing the track's own
// one by one. With live tempo 100 and anchor 1.0, position 4.0 s gives 3 s * 100 / 60 = beat 5.
// The ratio changes tempo_bpm but not the beat: 3.0 s at 120 BPM stays beat 6 while the tempo
// reads 132. At beat -0.5 the estimated previous beat would be negative, so 0 is expected there.
TEST(TempoMaster, BeatClockValuesFollowTheMastersGrid) {
  const ClockCase cases[] = {
      // 31.75 beats at 128 BPM from a first beat at 0.
      {"128 BPM at beat 31.75", 128, 0, 1.0, 31.75 * 60.0 / 128.0, {}, {}, 31.75, 0.75, 0.9375, 128},
      {"first beat offset", 120, 0.25, 1.0, 2.75, {}, {}, 5.0, 0.0, 0.25, 120},
      {"tempo ratio scales the tempo only", 120, 0, 1.1, 3.0, {}, {}, 6.0, 0.0, 0.5, 132},
      {"before the first beat counts negative", 120, 1.0, 1.0, 0.75, {}, {}, -0.5, 0.5, 0.875, 120},
      {"tempo clamps at 240", 200, 0, 1.5, 0.3, {}, {}, 1.0, 0.0, 0.25, 240},
      {"a zero tempo gives 40 BPM", 0, 0, 1.0, 3.0, {}, {}, 2.0, 0.0, 0.5, 40},
      {"live grid tempo and anchor", 128, 0, 1.0, 4.0, 100.0, 1.0, 5.0, 0.0, 0.25, 100},
      {"live grid tempo from the first beat", 128, 0.5, 1.0, 2.0, 90.0, {}, 2.25, 0.25, 0.5625, 90},
      {"live anchor alone", 120, 0, 1.0, 2.0, {}, 0.5, 3.0, 0.0, 0.75, 120},
  };
  ClockRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.reset();
    rig.load(0, grid_track(c.bpm, c.first_beat, 16), true, c.position_s);
    rig.deck(0).tempo_ratio = c.ratio;
    rig.deck(0).live_grid_bpm = c.live_bpm;
    rig.deck(0).live_grid_anchor_s = c.live_anchor;
    const MasterBeatClock& clk = rig.render();
    ASSERT_TRUE(clk.valid);
    EXPECT_NEAR(clk.beat, c.beat, 1e-9);
    EXPECT_NEAR(clk.beat_phase, c.beat_phase, 1e-9);
    EXPECT_NEAR(clk.bar_phase, c.bar_phase, 1e-9);
    EXPECT_NEAR(clk.tempo_bpm, c.tempo, 1e-9);
    // The first block of a master estimates where the previous block began.
    EXPECT_NEAR(clk.previous_beat, std::max(0.0, c.beat - c.tempo / 60.0 * kBlockS), 1e-9);
  }
}

// The steps build on each other: every render leaves the memory that the next one compares with,
// so their order matters.
TEST(TempoMaster, PreviousBeatContinuesAcrossBlocksAndIsEstimatedAfterASwitch) {
  ClockRig rig;
  rig.load(0, grid_track(128, 0, 30), true, 31.75 * 60.0 / 128.0);
  rig.load(1, grid_track(100, 0, 30), false, 6.0);
  const double first = rig.render().beat;
  // Taken by value, so that it keeps this block's numbers while later renders run.
  const MasterBeatClock second = rig.render();
  EXPECT_EQ(second.previous_beat, first);
  EXPECT_NEAR(second.beat - first, 128.0 / 60.0 * kBlockS, 1e-6);

  // Deck 0 stops, deck 1 takes over: its P0 is estimated from its own tempo.
  rig.deck(0).playing = false;
  rig.deck(1).playing = true;
  const MasterBeatClock third = rig.render();
  EXPECT_EQ(third.deck, 1);
  // Deck 1 was paused during the first two blocks, so it is still at 6.0 s, which is beat 10 at
  // 100 BPM.
  EXPECT_NEAR(third.beat, 10.0, 1e-9);
  EXPECT_NEAR(third.previous_beat, 10.0 - 100.0 / 60.0 * kBlockS, 1e-9);

  // A master that jumped backwards (a seek) also estimates P0.
  rig.deck(1).seek(3.0);
  const MasterBeatClock fourth = rig.render();
  // 3.0 s at 100 BPM is beat 5. The remembered beat, near 10, lies ahead of it and would make the
  // block run backwards, so the result is 5 less one block, about 4.982.
  EXPECT_NEAR(fourth.previous_beat, 5.0 - 100.0 / 60.0 * kBlockS, 1e-9);

  // No master clears the memory; the clock falls back to beat 0 at 120 BPM without a key.
  rig.deck(1).playing = false;
  const MasterBeatClock none = rig.render();
  EXPECT_FALSE(none.valid);
  EXPECT_FALSE(rig.g->master_clock.valid);
  EXPECT_EQ(none.beat, 0.0);
  EXPECT_EQ(none.tempo_bpm, 120.0);
  // Mode 2 stands for no key here, while a track in Camelot mode B gives 1.
  EXPECT_EQ(none.key_mode, 2);
}

// Deck 2 is the only one playing, so it leads, and its track's key 8B must arrive as number 8 and
// mode 1.
TEST(TempoMaster, MasterKeyReachesTheClock) {
  ClockRig rig;
  auto t = grid_track(124, 0, 30);
  t->key = kavrel::contracts::CamelotKey::make(8, kavrel::contracts::CamelotMode::B).value();
  rig.load(2, t, true, 1.0);
  const MasterBeatClock& clk = rig.render();
  EXPECT_EQ(clk.key_mode, 1);
  EXPECT_EQ(clk.key_number, 8);
}

// Decks 0 and 3 both play without following, and the lower one leads. Deck 1 then gets 128 / 130,
// about 0.985. Deck 2 is at half the master's tempo and keeps 1.0 instead of doubling to 2.0.
TEST(TempoMaster, SyncFollowersTakeTheMasterTempo) {
  ClockRig rig;
  rig.load(0, grid_track(128, 0, 30), true, 1.0);
  rig.load(1, grid_track(130, 0, 30), true, 1.0);
  // Loaded paused: a follower is given its ratio even when it does not play.
  rig.load(2, grid_track(64, 0, 30), false, 1.0);
  rig.load(3, grid_track(100, 0, 30), true, 1.0);
  // The mode travels in payload byte 9; the deck is set by for_deck.
  rig.apply(RtAudioCommand::for_deck(RtKind::SetSyncMode, 1).put<std::uint8_t>(9, 1));
  rig.apply(RtAudioCommand::for_deck(RtKind::SetSyncMode, 2).put<std::uint8_t>(9, 1));
  rig.render();
  EXPECT_NEAR(rig.deck(1).tempo_ratio, 128.0 / 130.0, 1e-12);
  EXPECT_NEAR(rig.deck(2).tempo_ratio, 1.0, 1e-12);  // half time
  EXPECT_EQ(rig.deck(3).tempo_ratio, 1.0);          // not following
  EXPECT_EQ(rig.deck(0).tempo_ratio, 1.0);          // the master itself
}

// Mix-point link: deck 0 (128 BPM) plays towards the trigger beat, deck 1 (120 BPM, first beat
// 0.5 s) waits.
struct LinkCase {
  const char* name;
  double from_beat;         // deck 0 at the block start
  bool from_playing;
  bool to_track, to_playing;
  // The trigger counts beats on deck 0's grid and the start beats on deck 1's. Start 8 is
  // therefore 0.5 s + 8 * 0.5 s = 4.5 s on deck 1.
  double trigger, start;
  // The states seen in these tests are 1 armed, 2 started, 3 finished and 255 disarmed.
  std::uint8_t state_after;
  bool to_started;
  double to_seconds;         // deck 1 position before its block renders
};

// At beat 64.5 the trigger was passed by half a beat, which is 0.25 s at deck 1's tempo, so deck 1
// starts at 0.75 s. At 63.99 the start comes slightly early, but the position is not pulled back
// before the start beat.
TEST(MixPointLink, StartsTheToDeckAtTheTriggerBeat) {
  const LinkCase cases[] = {
      {"armed, not yet reached", 63.9, true, true, false, 64, 0, 1, false, 0},
      {"reached within the 0.02 beat lead", 63.99, true, true, false, 64, 0, 2, true, 0.5},
      {"overshoot carries into the start", 64.5, true, true, false, 64, 0, 2, true, 0.5 + 0.25},
      {"start beat 8", 64.0, true, true, false, 64, 8, 2, true, 0.5 + 4.0},
      {"stopped from deck holds the link", 70.0, false, true, false, 64, 0, 1, false, 0},
      {"to deck already playing is left alone", 64.2, true, true, true, 64, 0, 2, false, 0},
      {"to deck without a track still advances", 64.2, true, false, false, 64, 0, 2, false, 0},
  };
  ClockRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.reset();
    rig.load(0, grid_track(128, 0, 40), c.from_playing, c.from_beat * 60.0 / 128.0);
    if (c.to_track) rig.load(1, grid_track(120, 0.5, 10), c.to_playing, 0.0);
    // Payload layout: byte 8 the from deck, byte 9 the to deck, then the trigger at 16 and the
    // start at 24 as doubles.
    rig.apply(RtAudioCommand::of(RtKind::ArmMixPointLink)
                  .put<std::uint8_t>(8, 0)
                  .put<std::uint8_t>(9, 1)
                  .put<double>(16, c.trigger)
                  .put<double>(24, c.start));
    ASSERT_EQ(rig.g->mix_point_link.state, 1);
    // Read after loading and arming, so the difference counts only starts made by the render. The
    // play flag alone could not show that a deck already playing was left alone.
    const std::uint32_t plays = rig.deck(1).play_count;
    rig.render();
    EXPECT_EQ(rig.g->mix_point_link.state, c.state_after);
    EXPECT_EQ(rig.deck(1).play_count - plays, c.to_started ? 1u : 0u);
    if (c.to_started) {
      EXPECT_TRUE(rig.deck(1).playing);
      // The deck then rendered one block at tempo 1.
      EXPECT_NEAR(rig.deck(1).snapshot().position_s, c.to_seconds + kBlockS, 1e-6);
    }
  }
}

// The trigger at beat 4 is long past when deck 0 stands at 31.85, so the first render starts deck
// 1 and the link is left waiting for the end.
TEST(MixPointLink, FinishesNearTheFromDecksEndAndStopsWhenDisarmed) {
  ClockRig rig;
  // 32 beats of track at 120 BPM: the end is beat 32.
  rig.load(0, grid_track(120, 0, 16), true, 31.85 * 0.5);
  rig.load(1, grid_track(120, 0, 16));
  rig.apply(RtAudioCommand::of(RtKind::ArmMixPointLink).put<std::uint8_t>(8, 0).put<std::uint8_t>(9, 1)
                .put<double>(16, 4.0).put<double>(24, 0.0));
  rig.render();
  EXPECT_EQ(rig.g->mix_point_link.state, 2);
  EXPECT_TRUE(rig.deck(1).playing);
  // Bounds the loop so that a link that does not finish fails the test instead of hanging it. A
  // block is about 0.0213 beats here, so 31.85 passes 31.9 after three more renders.
  int blocks = 0;
  while (rig.g->mix_point_link.state == 2 && blocks++ < 20) rig.render();
  EXPECT_EQ(rig.g->mix_point_link.state, 3);
  // Beat 31.9 is the first that counts as the end.
  EXPECT_GE(rig.g->beat_clock.beat, 31.9);
  // Two beats per second times the block length is one block in beats, so the link must finish on
  // the first block at or past 31.9.
  EXPECT_LT(rig.g->beat_clock.beat, 31.9 + 2.0 * kBlockS);

  rig.apply(RtAudioCommand::of(RtKind::DisarmMixPointLink));
  EXPECT_EQ(rig.g->mix_point_link.state, 255);
  // A further render must not bring the link back to life.
  rig.render();
  EXPECT_EQ(rig.g->mix_point_link.state, 255);
}

// The "before" fields are the player's own state going in; step, frames and tempo_out are what the
// alignment must leave or return.
struct PatternCase {
  const char* name;
  bool valid;
  double beat, tempo;
  std::uint64_t step_before;
  double frames_before;
  std::uint64_t step;
  double frames;
  double tempo_out;
};

// With q = beat * 4, the step is q's whole part modulo 16 and the wait is the rest of that
// sixteenth. Beat 1.3 gives q = 5.2, step 5 and 0.8 * 6000 = 4800 frames. A stored count of 4000
// is 800 off and stays; 3000 is 1800 off and is replaced. Beat -0.25 gives q = -1, which wraps to
// 15.
TEST(PatternPlayerAlignment, StepFollowsTheMasterBeat) {
  // 120 BPM at 48 kHz: a sixteenth is 6000 frames.
  const PatternCase cases[] = {
      {"q = 5.04 fires step 5 at once", true, 5.04 / 4, 120, 0, 0, 5, 0, 120},
      {"q = 5.2 waits for the rest of the sixteenth", true, 1.3, 120, 0, 0, 5, 4800, 120},
      {"same step, stored count close enough is kept", true, 1.3, 120, 5, 4000, 5, 4000, 120},
      {"same step, stored count too far is replaced", true, 1.3, 120, 5, 3000, 5, 4800, 120},
      {"bars wrap", true, 7.5, 120, 0, 0, 14, 0, 120},
      {"negative beats count from the bar below", true, -0.25, 120, 0, 0, 15, 0, 120},
      {"tempo clamps to 200", true, 0.0, 240, 3, 100, 0, 0, 200},
      {"no master: own clock at 124", false, 1.3, 128, 7, 123, 7, 123, 124},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatternPlayer p;
    p.step_index = c.step_before;
    p.frames_to_next_step = c.frames_before;
    // The clock is filled by hand, so the alignment is tested without a graph or a master choice.
    MasterBeatClock clk;
    clk.valid = c.valid;
    clk.beat = c.beat;
    clk.tempo_bpm = c.tempo;
    // Returns the tempo the player should run at. Without a master that is 124, whatever the
    // clock's tempo says, and the step and count stay untouched.
    EXPECT_EQ(align_pattern_player(p, clk, 48000), c.tempo_out);
    EXPECT_EQ(p.step_index, c.step);
    EXPECT_NEAR(p.frames_to_next_step, c.frames, 1e-6);
  }
}

}  // namespace
