/*
 * A path state is the running record of a set under construction: start creates it from the opener
 * and append updates it for each further track. The tests check the values derived on the way,
 * such as runs of tempo and key, packed histories, a ring of recent tracks and the times of
 * special events. Times are set seconds, and -1 stands for an event that has not happened. An
 * append may come with a link sketch or without one, and the fields fed by sketches must change
 * only in the first case.
 */
#include <gtest/gtest.h>

#include "beam_fixture.h"

namespace kavrel::engine::set_plan {
namespace path_state_test {

using test::beam_context;
using test::beam_point;
using test::beam_row;

// Only the move and the length class are set, the two sketch values these tests follow into the
// path state.
LinkSketch sketch_of(transition::TransitionMove move, std::uint8_t length_class) {
  LinkSketch s;
  s.move = move;
  s.length_class = length_class;
  return s;
}

TEST(PathState, StartHoldsTheOpenerInSlotOne) {
  auto opener = beam_row("a");
  opener.hook_strength = 0.7f;
  opener.energy = 0.85f;
  const auto crate = CrateArrays::from_rows({opener});
  const auto ctx = beam_context();
  // Both 255 arguments stand for no earlier move and no earlier length class, since an opener has
  // no link before it.
  const PathState p = PathState::start(0, beam_point(10.0), crate, ctx, 255, 10.0, 124.0, 255);
  // Slot 0 is skipped: the head is already 1 when the opener is written.
  EXPECT_EQ(p.ring_head, 1u);
  EXPECT_EQ(p.ring_tracks[1], 0);
  EXPECT_EQ(p.ring_starts[1], 10.0f);
  EXPECT_EQ(p.ring_count, 1u);
  EXPECT_EQ(p.length, 1u);
  EXPECT_EQ(p.tempo_run, 1u);
  EXPECT_EQ(p.last_move, 255);
  EXPECT_EQ(p.last_length_class, 255);
  // The opener is itself a hook, and the path had length 0 before it joined.
  EXPECT_EQ(p.hook_mark, 0);
  EXPECT_EQ(p.high_run_start_s, 10.0);
  EXPECT_EQ(p.non_high_count, 0u);
  // A key is packed as mode * 32 + number, so 8A gives 32 + 8 = 40 and takes six bits.
  EXPECT_EQ(p.key_history, 1u * 32u + 8u);
  EXPECT_EQ(p.key_run, 1u);
  EXPECT_TRUE(p.used_songs.test(static_cast<std::size_t>(crate.song_id(0, 0))));
}

TEST(PathState, TempoRunGrowsInsideTheLandingWindowAndResetsOutsideIt) {
  struct Case {
    float bpm;
    bool reset;
  };
  // From 124 BPM, a step of 5 still extends the run and a step of 5.5 breaks it. These are about
  // 4.0 % and 4.4 %.
  for (const Case c : {Case{129.0f, false}, Case{129.5f, true}, Case{134.0f, true}}) {
    SCOPED_TRACE(c.bpm);
    const auto crate = CrateArrays::from_rows({beam_row("a", 124.0f), beam_row("b", c.bpm)});
    const auto ctx = beam_context();
    PathState p = PathState::start(0, beam_point(0.0), crate, ctx, 255, 0.0, 124.0, 255);
    PathState::append(p, 1, std::nullopt, beam_point(300.0), crate, ctx, 300.0, c.bpm);
    EXPECT_EQ(p.tempo_resets, c.reset ? 1u : 0u);
    // A reset leaves the run at 1, not 0, because the new track begins the next run.
    EXPECT_EQ(p.tempo_run, c.reset ? 1u : 2u);
    EXPECT_EQ(p.last_reset_s, c.reset ? 300.0 : -1.0);
    EXPECT_EQ(p.tempo_bpm, static_cast<double>(c.bpm));
    EXPECT_NEAR(p.last_tempo_change, c.bpm - 124.0, 1e-9);
  }
}

TEST(PathState, RingKeepsTheNewestThirtyTwo) {
  std::vector<CrateRow> rows;
  for (int i = 0; i < 33; ++i) rows.push_back(beam_row("t" + std::to_string(i)));
  const auto crate = CrateArrays::from_rows(rows);
  const auto ctx = beam_context();
  std::vector<int> order;
  for (int i = 0; i < 33; ++i) order.push_back(i);
  const PathState p = test::beam_path(crate, ctx, order);
  EXPECT_EQ(p.ring_count, 32u);
  EXPECT_EQ(p.length, 33u);
  // The opener sat in slot 1; the 33rd track took it over.
  EXPECT_EQ(p.ring_head, 1u);
  // 33 tracks need one slot more than the ring has, so writing wraps from slot 1 back to slot 1
  // and the opener is overwritten.
  EXPECT_EQ(p.ring_tracks[1], 32);
  // Offset 31 reaches the oldest entry still held, which is now track 1.
  EXPECT_EQ(p.ring_tracks[p.ring_slot(31)], 1);
  // Used songs are kept apart from the ring, so the opener cannot be played again even after it
  // has left the ring.
  for (int i = 0; i < 33; ++i) EXPECT_TRUE(p.used_songs.test(static_cast<std::size_t>(crate.song_id(static_cast<std::size_t>(i), 0))));
}

TEST(PathState, FamilyCallbackNeedsMoreThanAnHour) {
  // The limit is strict: a gap of exactly 3600 s leaves the callback time at -1, and one second
  // more records it.
  for (const double gap : {3600.0, 3601.0}) {
    auto a = beam_row("a");
    auto b = beam_row("b");
    a.family_key = b.family_key = 99;
    const auto crate = CrateArrays::from_rows({a, b});
    const auto ctx = beam_context();
    PathState p = PathState::start(0, beam_point(0.0), crate, ctx, 255, 0.0, 124.0, 255);
    PathState::append(p, 1, std::nullopt, beam_point(gap), crate, ctx, gap, 124.0);
    EXPECT_EQ(p.last_callback_s, gap > 3600.0 ? gap : -1.0) << gap;
  }
}

TEST(PathState, KeyRunStopsAtATrackWithoutKey) {
  auto no_key = beam_row("b");
  no_key.key_number = 0;
  const auto crate = CrateArrays::from_rows({beam_row("a"), beam_row("a2"), no_key, beam_row("c")});
  const auto ctx = beam_context();
  PathState p = PathState::start(0, beam_point(0.0), crate, ctx, 255, 0.0, 124.0, 255);
  PathState::append(p, 1, std::nullopt, beam_point(300), crate, ctx, 300, 124.0);
  EXPECT_EQ(p.key_run, 2u);
  PathState::append(p, 2, std::nullopt, beam_point(600), crate, ctx, 600, 124.0);
  EXPECT_EQ(p.key_run, 0u);
  // The newest key sits in the low six bits. With the number missing, only the mode remains: 1 *
  // 32 + 0 = 32.
  EXPECT_EQ(p.key_history & 63u, 32u);  // mode A, no number
  PathState::append(p, 3, std::nullopt, beam_point(900), crate, ctx, 900, 124.0);
  // The key matches the first two tracks, but the gap has ended their run, so counting starts
  // again at 1 and not at 3.
  EXPECT_EQ(p.key_run, 1u);
}

TEST(PathState, SketchesFeedMovesLengthsAndDoubleDrops) {
  std::vector<CrateRow> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(beam_row("t" + std::to_string(i)));
  const auto crate = CrateArrays::from_rows(rows);
  const auto ctx = beam_context();
  PathState p = PathState::start(0, beam_point(0.0), crate, ctx, 255, 0.0, 124.0, 255);
  using M = transition::TransitionMove;
  PathState::append(p, 1, sketch_of(M::double_drop, 0), beam_point(100), crate, ctx, 100, 124.0);
  PathState::append(p, 2, sketch_of(M::double_drop, 0), beam_point(200), crate, ctx, 200, 124.0);
  PathState::append(p, 3, sketch_of(M::double_drop, 2), beam_point(300), crate, ctx, 300, 124.0);
  // Two times are kept and written in turn: 100 goes to slot 0, 200 to slot 1, and 300 replaces
  // 100. The total count still reaches 3.
  EXPECT_EQ(p.double_drops_s[0], 300.0);
  EXPECT_EQ(p.double_drops_s[1], 200.0);
  EXPECT_EQ(p.double_drop_count, 3u);
  EXPECT_EQ(p.sketch_count, 3u);
  // Each sketch shifts the history by two bits and adds its length class at the low end, so
  // classes 0, 0 and 2 give 00 00 10.
  EXPECT_EQ(p.length_history, 0b000010u);
  EXPECT_EQ(p.previous_move, M::double_drop);
  // The copy is compared after an append without a sketch. The track must still count towards the
  // length, while move, length history and sketch count stay as they were.
  const PathState before = p;
  PathState::append(p, 4, std::nullopt, beam_point(400), crate, ctx, 400, 124.0);
  EXPECT_EQ(p.last_move, before.last_move);
  EXPECT_EQ(p.length_history, before.length_history);
  EXPECT_EQ(p.sketch_count, before.sketch_count);
  EXPECT_EQ(p.length, before.length + 1);
}

TEST(PathState, HookMarkIsTheLengthBeforeTheHookJoined) {
  std::vector<CrateRow> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(beam_row("t" + std::to_string(i)));
  rows[4].hook_strength = 0.9f;
  const auto crate = CrateArrays::from_rows(rows);
  const auto ctx = beam_context();
  const PathState p = test::beam_path(crate, ctx, {0, 1, 2, 3, 4});
  EXPECT_EQ(p.hook_mark, 4);
  // Length minus mark gives the tracks since the hook joined, the hook included: 5 - 4 = 1. The
  // cast makes the subtraction signed.
  EXPECT_EQ(static_cast<std::int64_t>(p.length) - p.hook_mark, 1);
  EXPECT_EQ(p.last_hook_s, 1200.0);
}

}  // namespace path_state_test
}  // namespace kavrel::engine::set_plan
