// The deck's setters and snapshot: stems, auto gain, FX ownership, rate changes and the grid
// position it reports.
#include <gtest/gtest.h>

#include "decks/deck_transport.h"
#include "deck_fixtures.h"

namespace kavrel::engine {
namespace {

using testing::ramp_track;

struct Deck {
  std::shared_ptr<std::atomic<std::uint64_t>> overflows = std::make_shared<std::atomic<std::uint64_t>>(0);
  DeckTransport deck{0, 48000, overflows};
  DeckBufferSwapper swapper = deck.take_swapper();

  void load(std::shared_ptr<TrackAudioBuffer> t) {
    ASSERT_TRUE(swapper.load_shared_track(std::move(t)));
    deck.apply_all_track_swaps();
  }
};

std::shared_ptr<TrackAudioBuffer> with_stems(std::size_t frames) {
  auto t = ramp_track(frames, 48000, "stems");
  for (auto& s : t->stems) s = t->mix;
  t->stems_ready = 1;
  return t;
}

TEST(DeckState, StemGainsAndEqModeSwitchStemMode) {
  Deck d;
  d.load(with_stems(1000));
  d.deck.set_stem_gain(3, 5.0f);
  EXPECT_EQ(d.deck.stem_gains[3], 2.0f);
  EXPECT_TRUE(d.deck.stem_mode);
  EXPECT_EQ(d.deck.layer_gains[0], 0.0f);
  EXPECT_EQ(d.deck.layer_gains[4], 2.0f);
  d.deck.set_stem_gain(3, 0.5f);
  d.deck.set_eq_mode(0);
  EXPECT_TRUE(d.deck.stem_mode);  // a stem gain still differs from 1
  d.deck.set_stem_gain(3, 1.0f);
  d.deck.set_eq_mode(0);
  EXPECT_FALSE(d.deck.stem_mode);
  EXPECT_EQ(d.deck.layer_gains[0], 1.0f);

  // A track without stems never enters stem mode.
  Deck plain;
  plain.load(ramp_track(1000, 48000));
  plain.deck.set_eq_mode(1);
  EXPECT_FALSE(plain.deck.stem_mode);
}

TEST(DeckState, AutoGainFollowsTheTrackLoudness) {
  struct Case {
    std::optional<float> loudness;
    std::uint8_t target;
    float db;
  } cases[] = {{-8.0f, 2, -4.0f}, {-30.0f, 2, 12.0f}, {std::nullopt, 2, 0.0f}, {-8.0f, 0, 0.0f}, {-80.0f, 1, 0.0f}};
  for (const Case& c : cases) {
    Deck d;
    auto t = ramp_track(100, 48000);
    t->loudness = c.loudness;
    d.load(t);
    d.deck.set_auto_gain_target(c.target);
    EXPECT_FLOAT_EQ(d.deck.auto_gain_db, c.db);
  }
}

TEST(DeckState, AutomationNeverTakesTheUsersSlot) {
  Deck d;
  EXPECT_TRUE(d.deck.set_fx_owned(0, 1, true, 1, 0.5f));
  EXPECT_FALSE(d.deck.set_fx_owned(0, 2, true, 2, 0.9f));
  EXPECT_FALSE(d.deck.set_fx_owned(0, 1, false, 2, 0.0f));
  EXPECT_TRUE(d.deck.fx_slots[0].enabled);
  EXPECT_EQ(d.deck.fx_slots[0].type, 1);
  EXPECT_TRUE(d.deck.set_fx_owned(0, 1, false, 1, 0.0f));
  EXPECT_EQ(d.deck.fx_owners[0], 0);
  EXPECT_TRUE(d.deck.set_fx_owned(7, 3, true, 2, 2.0f));  // slots above 2 mean 2
  EXPECT_EQ(d.deck.fx_owners[2], 2);
  EXPECT_EQ(d.deck.fx_slots[2].amount, 1.0f);
}

TEST(DeckState, UserFxStartsWaitForTheQuantiseGrid) {
  // 120 BPM from 0 s: one beat is 24000 frames at 48 kHz.
  struct Case {
    double grid;
    double at_beats;
    std::uint8_t type;
    bool waits;
    double start_beat;
  } cases[] = {
      {1.0, 0.10, 2, false, 0},   // just after a grid line: at once
      {1.0, 0.50, 2, true, 1.0},  // mid-beat: the next line
      {0.5, 0.90, 3, true, 1.0},  // half-beat grid: 1.8 units, the line at 1.0 beat
      {1.0, 0.50, 5, false, 0},   // the roll is never delayed
      {0.0, 0.50, 2, false, 0},   // no grid
  };
  for (const Case& c : cases) {
    Deck d;
    d.load(ramp_track(480000, 48000));
    d.deck.read_state.quantize_beats = c.grid;
    d.deck.playing = true;
    d.deck.position_frames = c.at_beats * 24000;
    EXPECT_TRUE(d.deck.set_fx_owned(1, c.type, true, 1, 0.6f));
    const QuantizedFxStart& q = d.deck.quantized_fx_starts[1];
    EXPECT_EQ(d.deck.fx_owners[1], 1);
    EXPECT_FLOAT_EQ(d.deck.fx_slots[1].amount, 0.6f);
    EXPECT_EQ(d.deck.fx_slots[1].type, c.type);
    EXPECT_EQ(d.deck.fx_slots[1].enabled, !c.waits) << c.grid << " " << c.at_beats;
    EXPECT_EQ(q.state, c.waits ? 1 : 255);
    if (c.waits) {
      EXPECT_DOUBLE_EQ(q.start_beat, c.start_beat);
      EXPECT_EQ(q.type, c.type);
      EXPECT_FLOAT_EQ(q.amount, 0.6f);
      // Switching off before the beat cancels the start; a new track clears waiting starts too.
      d.deck.set_fx_owned(1, c.type, false, 1, 0.6f);
      EXPECT_EQ(q.state, 255);
      d.deck.set_fx_owned(1, c.type, true, 1, 0.6f);
      ASSERT_EQ(q.state, 1);
      d.load(ramp_track(1000, 48000, "next"));
      EXPECT_EQ(q.state, 255);
      // A pause and a new quantise grid cancel a waiting start.
      d.load(ramp_track(480000, 48000));
      d.deck.read_state.quantize_beats = c.grid;
      d.deck.playing = true;
      d.deck.position_frames = c.at_beats * 24000;
      d.deck.set_fx_owned(1, c.type, true, 1, 0.6f);
      ASSERT_EQ(q.state, 1);
      d.deck.set_play_pause(false, 0);
      EXPECT_EQ(q.state, 255);
      d.deck.set_play_pause(true, 0);
      d.deck.set_fx_owned(1, c.type, true, 1, 0.6f);
      ASSERT_EQ(q.state, 1);
      d.deck.transport_command(TransportCommand{12, 0, 0.5, 0});
      EXPECT_EQ(q.state, 255);
    }
  }
  // Automation starts at once even on a grid.
  Deck a;
  a.load(ramp_track(480000, 48000));
  a.deck.read_state.quantize_beats = 1;
  a.deck.playing = true;
  a.deck.position_frames = 12000;
  EXPECT_TRUE(a.deck.set_fx_owned(0, 2, true, 2, 0.5f));
  EXPECT_TRUE(a.deck.fx_slots[0].enabled);
}

TEST(DeckState, RollAndBrakeSlotsDriveTheReadHead) {
  Deck d;
  d.load(ramp_track(48000, 48000));
  d.deck.fx_slots[0].beats = 64;  // clamped to 32 for the roll
  d.deck.set_fx_owned(0, 5, true, 1, 1.0f);
  EXPECT_EQ(d.deck.last_transport.code, 8);
  EXPECT_EQ(d.deck.last_transport.flag, 1);
  EXPECT_EQ(d.deck.last_transport.a, 32.0);
  // Changing the running roll slot to a brake ends the roll, then starts the brake.
  d.deck.set_fx_owned(0, 6, true, 1, 1.0f);
  EXPECT_EQ(d.deck.last_transport.code, 15);
  EXPECT_EQ(d.deck.last_transport.flag, 1);
  d.deck.set_fx_owned(0, 1, true, 1, 1.0f);  // brake ended by the type change
  EXPECT_EQ(d.deck.last_transport.code, 15);
  EXPECT_EQ(d.deck.last_transport.flag, 0);
}

TEST(DeckState, RateChangesKeepThePlayState) {
  Deck d;
  DeckTransport low(1, 4000, d.overflows);
  EXPECT_EQ(low.sample_rate, 8000.0);
  d.load(ramp_track(48000, 48000));
  d.deck.position_frames = 1234;
  d.deck.set_tempo(1.1);
  d.deck.activity_hold_frames = 480;
  d.deck.prepare(44100);
  EXPECT_EQ(d.deck.position_frames, 1234);
  EXPECT_EQ(d.deck.tempo_ratio, 1.1);
  EXPECT_EQ(d.deck.activity_hold_frames, 441u);
  // Copies need equal rates and a source track.
  Deck other;
  d.deck.copy_from(other.deck);
  EXPECT_EQ(d.deck.last_command_status, 1);
  other.deck.copy_from(d.deck);
  EXPECT_EQ(other.deck.last_command_status, 1);
  EXPECT_FALSE(other.deck.track);
}

TEST(DeckState, SnapshotReportsTrackAndGrid) {
  Deck empty;
  DeckSnapshot s = empty.deck.snapshot();
  EXPECT_FALSE(s.loaded);
  EXPECT_EQ(s.key_mode, 2);
  EXPECT_EQ(s.key_number, 0);
  EXPECT_EQ(s.duration_s, 0.0);
  EXPECT_EQ(s.beat_phase, 0.0f);

  Deck d;
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id(std::string(80, 'x'));
  t->sample_rate = 8000;
  t->mix.left.assign(480000, 0.0f);  // 60 s at 8 kHz
  t->mix.right = t->mix.left;
  t->duration = 60;
  t->bpm = 120;
  t->first_beat = 0.25;
  t->key = contracts::CamelotKey{8, contracts::CamelotMode::B};
  d.load(t);
  d.deck.position_frames = 35.125 * 8000;  // 35.125 s: 69.75 beats after the first beat
  s = d.deck.snapshot();
  EXPECT_EQ(s.track_id_len, 64);
  EXPECT_EQ(s.key_mode, 1);
  EXPECT_EQ(s.key_number, 8);
  EXPECT_TRUE(s.near_end);
  EXPECT_NEAR(s.beat_phase, 0.75f, 1e-6f);
  EXPECT_EQ(s.bar_index, 17u);
  EXPECT_EQ(s.beat_in_bar, 1);
  d.deck.set_live_beatgrid(60, 35.0);  // one beat per second from 35 s
  s = d.deck.snapshot();
  EXPECT_EQ(s.track_bpm, 60);
  EXPECT_NEAR(s.beat_phase, 0.125f, 1e-6f);

  // Near the end of a short track is never "near end".
  Deck short_deck;
  short_deck.load(ramp_track(25 * 8000, 8000));
  short_deck.deck.position_frames = 24 * 8000;
  EXPECT_FALSE(short_deck.deck.snapshot().near_end);
}

}  // namespace
}  // namespace kavrel::engine
