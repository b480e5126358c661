// A deck's outside speed controls: sync with phase correction, the live beat grid, scratch
// moves and routines, timecode input and tone play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "decks/deck_transport.h"
#include "core/tempo_clock.h"
#include "clock_rig.h"

using namespace kavrel::engine;
using kavrel::engine::testing::grid_track;

namespace {

// NaN equals nothing, itself included, so the tables use it only as an input and never as an
// expected value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Owns one transport at a device rate of 48000, driven without a render graph, so in these tests
// the playhead moves only through a direct call or assignment. A negative `bpm` leaves the deck
// without a track, while 0 still loads a track that has no tempo. The unique_ptr makes the struct
// movable, which lets a test replace a whole deck with `k = Deck(-1)`.
struct Deck {
  std::unique_ptr<DeckTransport> d;
  explicit Deck(double bpm = 128, double first_beat = 0, double seconds = 20, double track_rate = 8000) {
    d = std::make_unique<DeckTransport>(0, 48000, std::make_shared<std::atomic<std::uint64_t>>(0));
    if (bpm >= 0) d->apply_track_swap(grid_track(bpm, first_beat, seconds, track_rate));
  }
  DeckTransport* operator->() { return d.get(); }
  // Puts the playhead on a deck beat count of its track grid.
  void at_beat(double beats) { d->seek(d->track->first_beat + beats * 60.0 / d->track_bpm); }
};

struct PllCase {
  const char* name;
  double track_bpm;
  // 1 follows the tempo only, 2 also the phase within the beat, 3 also the phase within a bar of
  // four beats.
  std::uint8_t mode;
  bool playing;
  double deck_beat;  // playhead, in beats of the track's grid
  // Both phases are fractions from 0 to 1, so a bar phase of 0.5 stands for beat 2.0 of the bar.
  double master_bpm, beat_phase, bar_phase;
  double ratio;
};

TEST(SyncPll, RatioAndPhaseCorrection) {
  // The expected correction is 0.55 times the phase error in beats, held within 0.025 either way.
  // An error of 0.02 gives 1 + 0.011; an error of 0.1 would give 0.055 and is cut to 0.025. Errors
  // take the short way round: 0.95 against 0.05 is 0.9 ahead, which counts as 0.1 behind the
  // playhead and slows the deck. An error of 0.0005 is ignored, while 0.002 is still corrected.
  const PllCase cases[] = {
      {"half-time track runs at ratio 1", 64, 1, true, 0, 128, 0, 0, 1.0},
      {"130 under 128", 130, 1, true, 0, 128, 0, 0, 128.0 / 130.0},
      {"double-time candidate", 240, 1, true, 0, 100, 0, 0, 200.0 / 240.0},
      {"tempo only ignores the phase", 128, 1, true, 10.3, 128, 0.6, 0, 1.0},
      {"0.02 beats behind", 128, 2, true, 10.30, 128, 0.32, 0, 1.011},
      {"0.1 beats behind is limited", 128, 2, true, 10.30, 128, 0.40, 0, 1.025},
      {"0.1 beats ahead is limited", 128, 2, true, 10.30, 128, 0.20, 0, 0.975},
      {"errors wrap across the beat", 128, 2, true, 10.05, 128, 0.95, 0, 0.975},
      {"inside the dead band", 128, 2, true, 10.30, 128, 0.3005, 0, 1.0},
      {"stopped decks take the tempo only", 128, 2, false, 10.30, 128, 0.40, 0, 1.0},
      {"bar phase in beats", 120, 3, true, 1.9, 120, 0, 0.5, 1.025},
      {"bar error counts in beats", 120, 3, true, 1.99, 120, 0, 0.498, 1.0 + 0.55 * 0.002},
      // A half-time track counts its beats in master beats: track beat 5.25 is master beat 10.5.
      {"half-time phase", 64, 2, true, 5.25, 128, 0.5, 0, 1.0},
      {"half-time phase error", 64, 2, true, 5.25, 128, 0.52, 0, 1.011},
  };
  // One deck serves the whole table, so each case has to set again everything the call reads or
  // changes.
  Deck k(-1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The swap comes before `at_beat`, which converts beats with the grid of the track now on the
    // deck.
    k->apply_track_swap(grid_track(c.track_bpm, 0, 10));
    k->tempo_ratio = k->previous_tempo_ratio = 1.0;
    k.at_beat(c.deck_beat);
    k->playing = c.playing;
    k->sync_mode = c.mode;
    k->apply_continuous_sync_pll(c.master_bpm, c.beat_phase, c.bar_phase);
    EXPECT_NEAR(k->tempo_ratio, c.ratio, 1e-9);
    // The sync call writes only the new ratio; the previous one keeps the value set above.
    EXPECT_EQ(k->previous_tempo_ratio, 1.0);
  }
}

TEST(SyncPll, LeavesTheDeckAloneWhenItCannotFollow) {
  struct Skip {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*setup)(Deck&);
    double master;
  };
  const Skip cases[] = {
      {"sync off", [](Deck& k) { k->sync_mode = 0; }, 128},
      {"scratching", [](Deck& k) { k->scratch_active = true; }, 128},
      {"braking", [](Deck& k) { k->read_state.brake = true; }, 128},
      {"routine requested", [](Deck& k) { k->scratch_routine = 5; }, 128},
      {"master at 1 BPM", [](Deck&) {}, 1.0},
      {"master not finite", [](Deck&) {}, kNaN},
      {"track without a tempo", [](Deck& k) { k->track_bpm = 0; }, 128},
      {"no track", [](Deck& k) { k = Deck(-1); k->sync_mode = 2; k->tempo_ratio = 1.1; }, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k(120);
    k->playing = true;
    k->sync_mode = 2;
    // Following the tempo alone would aim at 128 / 120, about 1.067, so a ratio still at 1.1 shows
    // that the call left the deck alone.
    k->tempo_ratio = 1.1;
    // Runs after the defaults so that its change wins. The case without a track replaces the whole
    // deck and therefore sets the mode and the ratio again itself.
    c.setup(k);
    k->apply_continuous_sync_pll(c.master, 0.3, 0.3);
    EXPECT_EQ(k->tempo_ratio, 1.1);
  }
}

// A snap puts the playhead on the master's phase at once: before the deck is heard without a
// de-click, while it plays with one; inside a loop it stays in the loop; a loop shorter than the
// phase period, or an error inside the dead band, leaves the playhead where it is.
TEST(SyncPll, SnapTakesTheMastersPhase) {
  using S = DeckTransport::SyncSnap;
  struct Case {
    const char* name;
    S snap;
    std::uint8_t mode;
    double deck_beat, beat_phase, bar_phase;
    // Loop start and end in beats; they become seconds when the region is published to the deck.
    std::optional<std::pair<double, double>> loop_beats;
    double expected_beat;
    bool declick;
  };
  // The playhead moves by the shortest phase error: from 10.1 to phase 0.4 is +0.3, and from 10.9
  // to phase 0.1 is +0.2. In bar mode phase 0.75 is beat 3.0, so 1.9 moves by 1.1. In the 16-beat
  // loop, 8.1 to phase 0.7 is -0.4, which gives 7.7; that lies before the loop start at 8, so one
  // loop length is added and the result is 23.7.
  const Case cases[] = {
      {"before it is heard", S::kSnapBeforeHeard, 2, 10.1, 0.4, 0, std::nullopt, 10.4, false},
      {"while it plays", S::kSnapWhileHeard, 2, 10.1, 0.4, 0, std::nullopt, 10.4, true},
      {"across the beat", S::kSnapBeforeHeard, 2, 10.9, 0.1, 0, std::nullopt, 11.1, false},
      {"bar phase", S::kSnapBeforeHeard, 3, 1.9, 0, 0.75, std::nullopt, 3.0, false},
      {"dead band while playing", S::kSnapWhileHeard, 2, 10.3, 0.3004, 0, std::nullopt, 10.3, false},
      {"inside a 16-beat loop", S::kSnapWhileHeard, 2, 8.1, 0.7, 0, std::pair{8.0, 24.0}, 23.7, true},
      {"a half-beat loop keeps its place", S::kSnapWhileHeard, 2, 8.1, 0.4, 0, std::pair{8.0, 8.5}, 8.1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k(120);
    // Seconds per beat at the deck's 120 BPM, so the loop from beat 8 to 24 spans 4 s to 12 s,
    // inside the 20 s track.
    const double beat_s = 0.5;
    k->commands.published_loop = {};
    if (c.loop_beats) k->commands.published_loop = LoopRegion{true, c.loop_beats->first * beat_s, c.loop_beats->second * beat_s, 0, 0};
    k.at_beat(c.deck_beat);
    k->playing = true;
    k->sync_mode = c.mode;
    // Marks the deck as already heard, which is the state a snap has to de-click from. It is set
    // after the seek in `at_beat`, so the snap finds it in place.
    if (c.snap == S::kSnapWhileHeard) k->read_state.last_read_valid = true;
    k->sync_snap = c.snap;
    k->apply_continuous_sync_pll(120, c.beat_phase, c.bar_phase);
    EXPECT_NEAR(k->track_seconds(k->position_frames) / beat_s, c.expected_beat, 1e-6);
    // Fade mode 2 stands for no de-click here; any other mode means that one was started.
    EXPECT_EQ(k->read_state.fade.mode != 2, c.declick);
    // A snap request is used up by one call, even when the dead band or a short loop leaves the
    // playhead where it was. The deck counts as a phase follower in those cases too.
    EXPECT_EQ(k->sync_snap, S::kSnapNone);
    EXPECT_TRUE(k->phase_follower);
  }
}

// On a device whose clock runs slower than the wall clock, both decks render every block they are
// handed: the playback watchdog jumps neither ahead (the room would hear the beat skip), and the
// phase follower stays on its master's beat throughout.
TEST(SyncPll, ASlowDeviceClockLeavesMasterAndFollowerOnOneBeat) {
  kavrel::engine::testing::ClockRig rig;
  rig.load(0, grid_track(128, 0, 30), true, 1.0);
  rig.load(1, grid_track(124, 0.1, 30), false, 3.0);
  rig.deck(1).sync_mode = 2;
  // One block lasts about 10.67 ms of device time.
  const double block_ns = 512.0 * 1e9 / 48000;
  // The follower starts later, so that the master's watchdog comes first.
  for (int block = 0; block < 150; ++block) {
    rig.render();
    // `render` has already advanced the clock by one block, so this adds the extra 30 %. Over 150
    // blocks the device plays 1.6 s while the wall clock moves about 2.08 s.
    rig.clock_ns += static_cast<std::uint64_t>(0.3 * block_ns);
  }
  rig.deck(1).set_play_pause(true, rig.g->block_time_s);
  // Distance between the decks' beat counts to the nearest whole beat, from 0 to 0.5. Whole beats
  // drop out because the decks start at different places in their tracks: counts of 12.98 and 7.0
  // are 0.02 apart.
  const auto apart = [&] {
    const double m = deck_grid_beats(rig.deck(0), rig.deck(0).track_seconds(rig.deck(0).position_frames));
    const double f = deck_grid_beats(rig.deck(1), rig.deck(1).track_seconds(rig.deck(1).position_frames));
    const double d = std::fabs(m - f - std::round(m - f));
    return d;
  };
  int master_jumps = 0, off_beat_blocks = 0;
  double last = rig.deck(0).position_frames;
  for (int block = 0; block < 900; ++block) {
    rig.render();
    rig.clock_ns += static_cast<std::uint64_t>(0.3 * block_ns);  // the wall clock runs 30 % ahead
    // Positions are in frames of the track, which `grid_track` makes at 8000 per second, and not
    // in device frames.
    const double moved_s = (rig.deck(0).position_frames - last) / 8000.0;
    last = rig.deck(0).position_frames;
    // A normal block moves the master by about 0.011 s, so 0.1 s is some nine blocks at once and
    // can only be a jump.
    if (moved_s > 0.1) ++master_jumps;
    // Counted from the follower's first block on, so it has to start on the beat and not drift
    // towards it. At 128 BPM, 0.01 beats is about 4.7 ms.
    if (apart() > 0.01) ++off_beat_blocks;
  }
  EXPECT_EQ(master_jumps, 0);
  EXPECT_EQ(off_beat_blocks, 0);
}

struct GridCase {
  const char* name;
  double bpm, anchor;
  std::optional<double> bpm_after, anchor_after;
};

// The two values are judged separately. A tempo from 40 to 260 is stored, 0 clears it, and
// anything else leaves the old one. A finite anchor from 0 up is stored, a negative one clears it,
// -inf included, and NaN or +inf leaves it; -0.0 counts as 0 and not as negative.
TEST(LiveBeatGrid, SetsClearsOrLeavesEachValue) {
  // Starting from a live grid of 100 BPM anchored at 2 s.
  const double inf = std::numeric_limits<double>::infinity();
  const GridCase cases[] = {
      {"both set", 128, 0.5, 128.0, 0.5},
      {"tempo out of range and negative anchor", 300, -1, 100.0, std::nullopt},
      {"zero tempo clears, NaN anchor leaves", 0, kNaN, std::nullopt, 2.0},
      {"range edges", 40, 0, 40.0, 0.0},
      {"upper edge", 260, -0.0, 260.0, 0.0},
      {"below range leaves", 39.9, inf, 100.0, 2.0},
      {"NaN tempo, -inf anchor", kNaN, -inf, 100.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k;
    k->set_live_beatgrid(100, 2.0);
    k->set_live_beatgrid(c.bpm, c.anchor);
    EXPECT_EQ(k->live_grid_bpm, c.bpm_after);
    EXPECT_EQ(k->live_grid_anchor_s, c.anchor_after);
  }
}

TEST(LiveBeatGrid, OverridesTheGridAndEndsWithATrackSwap) {
  Deck k(128, 0.0);
  k->seek(4.0);
  // The live grid puts 4.0 s at (4 - 1) * 100 / 60 = 5 beats, exactly on a beat. The track's own
  // grid would give 8.53 beats, so the phase of 0 in the snapshot shows which grid is in use.
  k->set_live_beatgrid(100, 1.0);
  EXPECT_NEAR(deck_grid_beats(*k.d, 4.0), 5.0, 1e-12);
  EXPECT_NEAR(deck_grid_seconds(*k.d, 5.0), 4.0, 1e-12);
  EXPECT_NEAR(k->snapshot().beat_phase, 0.0f, 1e-6);
  k->apply_track_swap(grid_track(120, 0, 10, 48000));
  EXPECT_FALSE(k->live_grid_bpm);
  EXPECT_FALSE(k->live_grid_anchor_s);
}

TEST(DeckGrid, BeatsAndSecondsAreInverse) {
  struct Case {
    const char* name;
    double bpm, first_beat;
    bool track;
    double ratio, seconds, beats;
  };
  // The track grid gives (2.75 - 0.25) * 120 / 60 = 5 beats. Without a usable tempo the product is
  // 1.0 * 0, which is raised to 40 BPM, so 3 s make 2 beats.
  const Case cases[] = {
      {"track grid", 120, 0.25, true, 1.0, 2.75, 5.0},
      {"no usable tempo: ratio times tempo, at least 40", 0, 0, true, 1.0, 3.0, 2.0},
      {"no track: 40 BPM", 0, 0, false, 1.0, 3.0, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k(c.track ? c.bpm : -1, c.first_beat);
    k->tempo_ratio = c.ratio;
    EXPECT_NEAR(deck_grid_beats(*k.d, c.seconds), c.beats, 1e-12);
    EXPECT_NEAR(deck_grid_seconds(*k.d, c.beats), c.seconds, 1e-12);
  }
}

TEST(ScratchMove, TakesTheHoldWithAStartingFade) {
  struct Case {
    const char* name;
    double track_rate;
    float speed;
    float speed_stored;
    float fade;
  };
  // The starting fade depends on track frames read per device frame. A 24 kHz track at speed 0.028
  // reads 0.028 * 24000 / 48000 = 0.014 and so gets the same half fade as a 48 kHz track at 0.014.
  // The stored speed is the one asked for, clamped to 8 either way.
  const Case cases[] = {
      {"fast move opens fully", 48000, 0.5f, 0.5f, 1.0f},
      {"0.014 frames per frame gives half", 48000, 0.014f, 0.014f, 0.5f},
      {"a 24 kHz track reads half as many frames", 24000, 0.028f, 0.028f, 0.5f},
      {"speed clamps to 8", 48000, 20.0f, 8.0f, 1.0f},
      {"backwards clamps to -8", 48000, -20.0f, -8.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k(120, 0, 10, c.track_rate);
    k->seek(2.0);
    k->set_scratch_move(true, c.speed);
    EXPECT_TRUE(k->scratch_active);
    EXPECT_EQ(k->scratch_speed, c.speed_stored);
    EXPECT_NEAR(k->read_state.scratch_fade, c.fade, 1e-6);
    EXPECT_TRUE(k->read_state.holds & kHoldScratch);
    // A second move while scratching keeps the fade where the reader has it.
    k->read_state.scratch_fade = 0.25f;
    // Speed 1.0 would open the fade fully if this counted as a new start, so the 0.25 shows that
    // only the first move sets it.
    k->set_scratch_move(true, 1.0f);
    EXPECT_EQ(k->read_state.scratch_fade, 0.25f);
    k->set_scratch_move(false, 0.0f);
    EXPECT_FALSE(k->scratch_active);
    EXPECT_FALSE(k->read_state.holds & kHoldScratch);
  }
}

TEST(ScratchMove, SlipModeReturnsToWhereTheTrackWouldBe) {
  Deck k(120, 0, 10, 48000);
  k->playing = true;
  // Has to be on before the scratch begins, because that first move starts the slip head at the
  // current playhead.
  k->read_state.slip_enabled = true;
  k->seek(2.0);
  k->set_scratch_move(true, -1.0f);
  EXPECT_TRUE(k->read_state.slip_running);
  EXPECT_EQ(k->read_state.slip_position, 2.0 * 48000);
  k->read_state.slip_position = 3.0 * 48000;  // the slip head moved on while scratching
  k->position_frames = 1.5 * 48000;
  // Letting go takes the playhead from the scratched 1.5 s to the slip head at 3.0 s and ends the
  // slip run.
  k->set_scratch_move(false, 0.0f);
  EXPECT_EQ(k->position_frames, 3.0 * 48000);
  EXPECT_FALSE(k->read_state.slip_running);
}

TEST(ScratchRoutine, RequestStoresClampedValues) {
  struct Case {
    const char* name;
    std::uint16_t routine;
    bool option;
    float intensity;
    std::uint16_t routine_after;
    float intensity_after;
  };
  // Starting from routine 3 at intensity 0.8.
  const Case cases[] = {
      {"start clamps the intensity up", 5, true, 2.0f, 5, 1.25f},
      {"and down", 5, false, 0.1f, 5, 0.55f},
      {"not finite plays at 1", 7, false, std::nanf(""), 7, 1.0f},
      {"stop keeps the intensity", 0, false, 2.0f, 0, 0.8f},
      {"unknown routine is ignored", 224, true, 1.0f, 3, 0.8f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k;
    // Gives every case a known request to start from, so that a stop or an ignored routine shows
    // what it kept.
    k->set_scratch_routine(3, false, 0.8f);
    k->set_scratch_routine(c.routine, c.option, c.intensity);
    EXPECT_EQ(k->scratch_routine, c.routine_after);
    EXPECT_EQ(k->scratch_intensity, c.intensity_after);
  }
}

TEST(ScratchRoutine, AScratchMoveStopsTheRunningRoutineFirst) {
  Deck k(120, 0.1, 10, 48000);
  k->playing = true;
  k->seek(2.35);
  k->set_scratch_routine(5, false, 1.0f);
  ASSERT_TRUE(k->scratch_routine_running());  // the render block starts it
  ASSERT_TRUE(k->read_state.slip_running);
  k->read_state.slip_position = 2.6 * 48000;  // where the track would have played to
  // The routine is ended first, which returns the playhead to its slip position at 2.6 s and
  // switches its slip mode off; only then does the scratch take hold.
  k->set_scratch_move(true, 0.5f);
  EXPECT_EQ(k->scratch_routine, 0);
  EXPECT_FALSE(k->scratch_routine_running());
  EXPECT_FALSE(k->read_state.slip_enabled);  // the routine's slip mode is given back
  EXPECT_EQ(k->position_frames, 2.6 * 48000);
  EXPECT_TRUE(k->scratch_active);
  EXPECT_TRUE(k->read_state.holds & kHoldScratch);
}

// A relative timecode signal: a quadrature carrier at 1 kHz times the record speed, left leading.
struct Timecode {
  double rate = 48000;
  // Carried from block to block. At speed 1 a cycle takes 48 samples, so 512 samples end within a
  // cycle, and starting again at 0 would put a phase jump at each block edge.
  double phase = 0;
  std::vector<float> l, r;
  // A negative speed runs the phase backwards, so the right channel leads; that order is what
  // carries the direction.
  void block(double speed, std::size_t n, float amplitude = 0.5f) {
    l.resize(n);
    r.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      phase += 2.0 * std::numbers::pi * 1000.0 * speed / rate;
      l[i] = amplitude * static_cast<float>(std::cos(phase));
      r[i] = amplitude * static_cast<float>(std::sin(phase));
    }
  }
};

TEST(Timecode, SpeedDrivesTempoAndScratch) {
  struct Case {
    const char* name;
    double speed;
    bool scratch;
    double ratio;
  };
  const Case cases[] = {
      {"nominal forward plays at tempo 1", 1.0, false, 1.0},
      {"slow forward", 0.9, false, 0.9},
      {"backwards scratches", -1.2, true, 1.2},
      {"fast forward", 1.5, false, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck k(120);
    k->playing = true;
    k->dvs_mode = 1;
    Timecode tc;
    // Twenty blocks, about 213 ms of signal, give the decoder time to settle before the values are
    // read.
    for (int b = 0; b < 20; ++b) {
      tc.block(c.speed, 512);
      k->process_dvs_input(tc.l, tc.r);
    }
    EXPECT_GT(k->controls.dvs_quality, 0.5f);
    // The level is an RMS value: a sine of amplitude 0.5 has 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(k->controls.dvs_level, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(k->scratch_active, c.scratch);
    // The tempo ratio takes the size of the speed, while `scratch_speed` keeps its sign: -1.2
    // gives 1.2 and -1.2.
    EXPECT_NEAR(k->tempo_ratio, c.ratio, 0.02);
    EXPECT_NEAR(k->scratch_speed, c.speed, 0.02);
    EXPECT_EQ(static_cast<bool>(k->read_state.holds & kHoldScratch), c.scratch);
  }
}

TEST(Timecode, DecoderFollowsARateChange) {
  Deck k(120);
  k->playing = true;
  k->dvs_mode = 1;
  // The deck was built for 48000. A decoder still counting at that rate would read 1.25 as 1.25 *
  // 48000 / 44100, about 1.36, far outside the tolerance.
  k->prepare(44100);
  Timecode tc{44100};
  for (int b = 0; b < 20; ++b) {
    tc.block(1.25, 512);
    k->process_dvs_input(tc.l, tc.r);
  }
  EXPECT_NEAR(k->tempo_ratio, 1.25, 0.02);
}

TEST(Timecode, WeakSignalOrModeOffChangesNothing) {
  Deck k(120);
  k->playing = true;
  k->tempo_ratio = 1.1;
  Timecode tc;
  // Mode off: nothing is measured.
  tc.block(1.0, 512);
  k->process_dvs_input(tc.l, tc.r);
  EXPECT_EQ(k->controls.dvs_level, 0.0f);
  EXPECT_EQ(k->controls.dvs_quality, 0.0f);
  // A signal just above the noise floor reads at quality 0.05: the deck stays as it is.
  k->dvs_mode = 1;
  for (int b = 0; b < 20; ++b) {
    // Played backwards on purpose: if the deck obeyed this signal it would start to scratch and
    // its ratio would leave 1.1.
    tc.block(-1.0, 512, 0.0125f);
    k->process_dvs_input(tc.l, tc.r);
  }
  EXPECT_GT(k->controls.dvs_level, 0.0f);
  EXPECT_LE(k->controls.dvs_quality, 0.05f);
  EXPECT_EQ(k->tempo_ratio, 1.1);
  EXPECT_FALSE(k->scratch_active);
  // Silence: quality 0.
  std::vector<float> zero(512, 0.0f);
  // A single silent block is enough to bring both readings to 0.
  k->process_dvs_input(zero, zero);
  EXPECT_EQ(k->controls.dvs_quality, 0.0f);
  EXPECT_EQ(k->controls.dvs_level, 0.0f);
}

TEST(Timecode, ForwardAfterBackwardsReleasesTheScratch) {
  Deck k(120, 0, 10, 48000);
  k->playing = true;
  k->dvs_mode = 2;  // absolute mode reads no position from a relative record
  k->seek(5.0);
  Timecode tc;
  for (int b = 0; b < 20; ++b) {
    tc.block(-1.0, 512);
    k->process_dvs_input(tc.l, tc.r);
  }
  ASSERT_TRUE(k->scratch_active);
  // The deck is still scratching when the record turns forward, so the decoder has to change
  // direction and the hold has to be released within these blocks.
  for (int b = 0; b < 40; ++b) {
    tc.block(1.0, 512);
    k->process_dvs_input(tc.l, tc.r);
  }
  EXPECT_FALSE(k->scratch_active);
  EXPECT_FALSE(k->read_state.holds & kHoldScratch);
  EXPECT_NEAR(k->tempo_ratio, 1.0, 0.02);
  // No render call runs here, so the playhead can only stay at 5 s if neither the timecode input
  // nor the release of the scratch moves it.
  EXPECT_EQ(k->position_frames, 5.0 * 48000);
}

TEST(Timecode, RoutedInputReachesItsDeckInTheRenderCycle) {
  using kavrel::engine::testing::ClockRig;
  ClockRig rig;
  rig.load(0, grid_track(120, 0, 20), true, 5.0);
  rig.load(1, grid_track(120, 0, 20), true, 5.0);
  rig.apply(RtAudioCommand::for_deck(RtKind::SetDvsMode, 0).put<std::uint8_t>(9, 1));
  rig.apply(RtAudioCommand::for_deck(RtKind::SetDvsMode, 1).put<std::uint8_t>(9, 1));
  // A channel map whose deck 0 timecode pair is device inputs 7 (left) and 9 (right); deck 1's
  // pair is absent.
  RoutingPlan& plan = rig.g->routing_plan;
  // A zero tag marks an entry as absent, so clearing the plan removes every pair before deck 0's
  // is written.
  plan.fill(0);
  // An entry takes four bytes: a 16-bit tag, 1 for present, then the 16-bit device input
  // identifier. Entry 2 therefore starts at byte 8. `memcpy` writes them into the byte plan
  // without any demand on alignment.
  const auto entry = [&](std::size_t e, std::uint16_t id) {
    const std::uint16_t tag = 1;
    std::memcpy(plan.data() + 4 * e, &tag, 2);
    std::memcpy(plan.data() + 4 * e + 2, &id, 2);
  };
  entry(2, 7);
  entry(3, 9);
  Timecode tc;
  const std::vector<float> other(512, 0.1f);
  for (int b = 0; b < 20; ++b) {
    tc.block(-2.0, 512);
    // The order differs from the plan on purpose: an unrelated channel first, then right, then
    // left. Only matching by identifier finds the pair, and swapped channels would read as +2.0 in
    // place of -2.0.
    const std::span<const float> inputs[3] = {other, tc.r, tc.l};
    const std::uint16_t ids[3] = {3, 9, 7};
    rig.render(inputs, ids);
  }
  EXPECT_TRUE(rig.deck(0).scratch_active);
  EXPECT_NEAR(rig.deck(0).scratch_speed, -2.0, 0.05);
  EXPECT_GT(rig.deck(0).controls.dvs_quality, 0.5f);
  EXPECT_FALSE(rig.deck(1).scratch_active);
  // Deck 1 has timecode mode on as well, so its level of 0 comes from the absent pair and not from
  // the mode.
  EXPECT_EQ(rig.deck(1).controls.dvs_level, 0.0f);
}

TEST(TonePlay, StoresClampedCentsAndClearsWhenOff) {
  // Each command compares with the setting it finds: a start or a move of 45 cents or more arms
  // the retrigger dip, a smaller move (even many in a row) only changes the cents.
  struct Step {
    bool on;
    float cents;
    bool active;
    float stored;
    bool retrigger;
  };
  // The steps build on each other. 134.9 is 44.9 from the 90 before it and does not arm, although
  // it is 104.9 from the last start; 180 is 45.1 further and does. NaN is stored as 0, a move of
  // 2400. Switching off stores 0 without arming, and switching on at 0 arms although the cents do
  // not change, because it is a start.
  const Step steps[] = {
      {true, 30, true, 30, true},
      {true, 60, true, 60, false},
      {true, 90, true, 90, false},
      {true, 134.9f, true, 134.9f, false},
      {true, 180, true, 180, true},
      {true, 3000, true, 2400, true},
      {true, -3000, true, -2400, true},
      {true, std::nanf(""), true, 0, true},
      {false, 500, false, 0, false},
      {true, 0, true, 0, true},
  };
  Deck k;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.cents);
    // Cleared before each command so that a dip armed by an earlier step is not taken for a new
    // one.
    k->render_state.tone_retrigger_left = 0;
    k->set_tone_play(s.on, s.cents);
    EXPECT_EQ(k->tone_play_active, s.active);
    EXPECT_EQ(k->tone_play_cents, s.stored);
    EXPECT_EQ(k->render_state.tone_retrigger_left > 0, s.retrigger);
    if (s.retrigger) EXPECT_GE(k->render_state.tone_retrigger_left, 16u);
  }
}

}  // namespace
