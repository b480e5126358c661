/*
 * Builds small crates of tracks and checks how a candidate is rated as the next one in a set: its
 * key relation, the readings for the pair, the sketched link, and the gates that refuse it or
 * charge a penalty. Rows go through CrateArrays::from_rows, and from then on a track is known by
 * its row index, so the order of the rows matters. beam_path then plays the listed indexes, and
 * the gates judge a candidate against that path at a given time. A crate has to be built after the
 * last change to its rows, and the path built on that same crate.
 */
#include <gtest/gtest.h>

#include "beam_fixture.h"

namespace kavrel::engine::set_plan {
namespace selection_test {

using test::beam_context;
using test::beam_path;
using test::beam_point;
using test::beam_row;
using M = transition::TransitionMove;

// For neighbouring numbers with different modes the code depends on which side is lower: 3 when
// the A key is the lower number (8A to 9B, 8B to 7A), 2 when it is the higher (8B to 9A, 8A to
// 7B). The relation therefore reads the same in both directions. Numbers 0 and 13 lie outside the
// wheel and give 6.
TEST(SetBeam, KeyRelations) {
  struct Case {
    std::uint8_t n1, m1, n2, m2, relation;
  };
  // Mode 1 is A, 0 is B.
  for (const Case c : {Case{8, 1, 9, 0, 3}, Case{8, 0, 9, 1, 2}, Case{8, 1, 8, 1, 0}, Case{8, 1, 8, 0, 1},
                       Case{8, 1, 2, 1, 4}, Case{8, 1, 0, 1, 6}, Case{8, 1, 7, 0, 2}, Case{8, 0, 7, 1, 3},
                       Case{8, 1, 10, 0, 5}, Case{13, 1, 8, 1, 6}}) {
    // A std::uint8_t streams as a character, so the casts are needed for a failure to show
    // numbers.
    EXPECT_EQ(SetBeam::key_relation(c.n1, c.m1, c.n2, c.m2), c.relation)
        << int(c.n1) << int(c.m1) << " -> " << int(c.n2) << int(c.m2);
  }
}

TEST(SetBeam, PairReadsPathTempoAndContext) {
  auto b = beam_row("b", 120.0f);
  b.key_confidence = std::nanf("");
  const auto crate = CrateArrays::from_rows({beam_row("a", 126.0f), b});
  auto ctx = beam_context();
  // The key is ordered, with the last track first and the candidate second, matching the first two
  // arguments of pair().
  ctx.pair_lab[pair_key(0, 1)] = 72.0f;
  const PathState path = beam_path(crate, ctx, {0});
  const BeamPair p = SetBeam::pair(0, 1, path, beam_point(0.0, 0.5, 9), crate, ctx);
  // The gap is 6 / 120 = 0.05, measured against the candidate's tempo. Dividing by the last
  // track's 126 would give 0.0476 and fail.
  EXPECT_NEAR(p.tempo_gap, 0.05f, 1e-6);
  EXPECT_EQ(p.key_confidence, 0.9f);  // the candidate's NaN gives the last one's
  EXPECT_TRUE(p.peak_moment);
  ASSERT_TRUE(p.pair_lab);
  EXPECT_EQ(*p.pair_lab, 72.0f);
  EXPECT_EQ(p.key_relation, 0);
  // The path holds a single track, so no move has been made yet, and 255 stands for that.
  EXPECT_EQ(p.last_move, 255);
}

// One pair is changed step by step, so a value set earlier still counts later: the bass swap as
// last move and the lab score of 80 are both in force at the final cut. Moving or dropping a step
// changes what the later ones test.
TEST(DefaultLinkSketcher, MovesLengthsAndStrength) {
  const DefaultLinkSketcher sketcher;
  const SketchSides plain;
  BeamPair pair;
  pair.key_confidence = 0.9f;
  pair.pace = 1;

  // A gap of 0.07 is too wide to blend even with matching keys, so the link is a hard exit of 4
  // beats.
  pair.tempo_gap = 0.07f;
  pair.key_relation = 0;
  LinkSketch s = sketcher.sketch(plain, plain, pair);
  EXPECT_EQ(s.move, M::fx_exit);
  EXPECT_EQ(s.beats, 4.0f);
  EXPECT_TRUE(s.short_hard);

  // At 0.05 a medium link of 16 beats is possible. The previous move was a bass swap, and the
  // sketch takes an EQ swap rather than repeating it.
  pair.tempo_gap = 0.05f;
  pair.key_relation = 1;
  pair.last_move = M::bass_swap;
  s = sketcher.sketch(plain, plain, pair);
  EXPECT_EQ(s.move, M::eq_swap);
  EXPECT_EQ(s.beats, 16.0f);
  EXPECT_EQ(s.length_class, 1);
  EXPECT_EQ(s.allowed, 3);
  EXPECT_FALSE(s.short_hard);

  // Narrowing the gap from 0.05 to 0.01 raises the allowed mask from 3 to 7: the added bit, 4, is
  // the long length that the phrase blend needs.
  pair.tempo_gap = 0.01f;
  s = sketcher.sketch(plain, plain, pair);
  EXPECT_NEAR(s.strength, 5.3f, 1e-5);
  EXPECT_EQ(s.move, M::phrase_blend);  // close, long allowed, after a bass swap
  EXPECT_EQ(s.allowed, 7);

  // The lab score of 80 adds 2.0 to the strength of 5.3, with nothing else changed.
  pair.pair_lab = 80.0f;
  EXPECT_NEAR(sketcher.sketch(plain, plain, pair).strength, 7.3f, 1e-5);

  // Confident distant keys clash: a cut.
  pair.key_relation = 4;
  s = sketcher.sketch(plain, plain, pair);
  EXPECT_EQ(s.move, M::cut);
  EXPECT_TRUE(s.short_hard);
}

// Gives names to the two results of evaluate(), so a test can read one of them straight from the
// call.
struct GateRun {
  GateCode code;
  float penalty;
};

// Judges the candidate as the successor of the path's newest track, with the arguments these tests
// don't vary held fixed. The hint is a bit mask: 0x08 eases an artist repeat, 0x02 a lane jump and
// 0x04 a tempo gap, and each of them turns the refusal into a penalty of -30.
GateRun gate(const CrateArrays& crate, const ScoreContext& ctx, const PathState& path, int candidate,
             const ArcPoint& point, std::uint8_t hint = 0) {
  const auto [code, penalty] =
      SelectionGates::evaluate(path.last_track, candidate, path, point, crate, std::nullopt, ctx, false, false, hint);
  return {code, penalty};
}

// Both rows share artist 7, which would refuse an ordinary candidate right after the last track.
// Being pinned lifts that at no cost, but it doesn't outweigh being excluded.
TEST(SelectionGates, PinnedTracks) {
  auto pinned = beam_row("p");
  pinned.pinned = true;
  pinned.artist_hashes = {7};
  auto last = beam_row("a");
  last.artist_hashes = {7};
  const auto ctx = beam_context();
  {
    const auto crate = CrateArrays::from_rows({last, pinned});
    const auto r = gate(crate, ctx, beam_path(crate, ctx, {0}), 1, beam_point(300));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.penalty, 0.0f);
  }
  pinned.excluded = true;
  // from_rows took the earlier state of the row, so the changed one needs a new crate and a new
  // path.
  const auto crate = CrateArrays::from_rows({last, pinned});
  EXPECT_EQ(gate(crate, ctx, beam_path(crate, ctx, {0}), 1, beam_point(300)).code, gate_code::kRefused);
}

TEST(SelectionGates, OpenerNeedsIdentityAndKey) {
  auto no_identity = beam_row("x");
  no_identity.identity_known = false;
  auto no_key = beam_row("y");
  no_key.key_number = 0;
  auto shares_song = beam_row("z");
  shares_song.song_hashes = beam_row("a").song_hashes;
  const auto crate = CrateArrays::from_rows({beam_row("a"), no_identity, no_key, beam_row("ok"), shares_song});
  const auto ctx = beam_context();
  const PathState path = beam_path(crate, ctx, {0});
  float soft = 0.0f;
  const auto opener = [&](int c) {
    // The -1 means there is no track before the candidate. The path still holds row 0, which is
    // why the row sharing that song is refused as a repeat and not as a poor opener.
    return SelectionGates::cheap(-1, c, path, beam_point(0), crate, ctx, std::nullopt, false, false, 0, soft);
  };
  EXPECT_EQ(opener(1), gate_code::kNotOpener);
  EXPECT_EQ(opener(2), gate_code::kNotOpener);
  EXPECT_EQ(opener(3), gate_code::kAdmitted);
  EXPECT_EQ(opener(4), gate_code::kSongRepeat);
}

TEST(SelectionGates, UsedSongBlocksAnywhereInThePath) {
  auto repeat = beam_row("again");
  repeat.song_hashes = beam_row("a").song_hashes;
  const auto crate = CrateArrays::from_rows({beam_row("a"), beam_row("b"), beam_row("c"), repeat});
  const auto ctx = beam_context();
  // The repeated song sits at the oldest of three places. A shared artist that far back costs
  // nothing, while a shared song still refuses.
  const PathState path = beam_path(crate, ctx, {0, 1, 2});
  EXPECT_EQ(gate(crate, ctx, path, 3, beam_point(900)).code, gate_code::kSongRepeat);
}

TEST(SelectionGates, ArtistRepeats) {
  struct Case {
    int shared_back;  // 0 newest
    std::uint8_t hint;
    GateCode code;
    float penalty;
  };
  // The newest track's artist is refused even with hint 0x08. One place further back, the hint
  // changes the refusal to -30, and two places back the repeat is free.
  for (const Case c : {Case{0, 0, 3, 0}, Case{0, 0x08, 3, 0}, Case{1, 0, 3, 0}, Case{1, 0x08, 0, -30},
                       Case{2, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.shared_back << " hint " << int(c.hint));
    std::vector<CrateRow> rows{beam_row("x"), beam_row("y"), beam_row("z"), beam_row("cand")};
    // The path plays rows 0, 1, 2, so row 2 is the newest: shared_back 1 marks row 1.
    rows[static_cast<std::size_t>(2 - c.shared_back)].artist_hashes = {4242};
    rows[3].artist_hashes = {4242};
    const auto crate = CrateArrays::from_rows(rows);
    const auto ctx = beam_context();
    const auto r = gate(crate, ctx, beam_path(crate, ctx, {0, 1, 2}), 3, beam_point(900), c.hint);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FLOAT_EQ(r.penalty, c.penalty);
  }
}

TEST(SelectionGates, UnrelatedLaneJumpsNeedSpacing) {
  // The wait is counted from the last lane jump at 300 s. A candidate at 2300 s comes too early,
  // and one at 3000 s passes, so a gap of exactly 2700 s is enough.
  for (const double gap : {2000.0, 2700.0}) {
    auto far = beam_row("far");
    far.lane = StyleLane::DrumAndBass;
    const auto crate = CrateArrays::from_rows({beam_row("a"), far, beam_row("back")});
    const auto ctx = beam_context();
    PathState path = beam_path(crate, ctx, {0, 1});  // the jump to DnB happens at 300 s
    // The candidate times below are offsets from this value, so the test stops here if the path
    // spaces its tracks differently.
    ASSERT_EQ(path.last_lane_jump_s, 300.0);
    const auto r = gate(crate, ctx, path, 2, beam_point(300.0 + gap));
    EXPECT_EQ(r.code, gap < 2700.0 ? gate_code::kLane : gate_code::kAdmitted) << gap;
    if (gap < 2700.0) EXPECT_EQ(gate(crate, ctx, path, 2, beam_point(300.0 + gap), 0x02).penalty, -30.0f);
  }
}

TEST(SelectionGates, EnergyJumpRefusesWhenConfidentElseCosts) {
  for (const float conf : {0.6f, 0.4f}) {
    auto a = beam_row("a", 124.0f, 0.5f);
    auto b = beam_row("b", 124.0f, 0.7f);
    // Both rows get the same confidence. The energy step is 0.2 in both rounds, so the confidence
    // alone decides between refusal and a cost of 8.
    a.energy_confidence = b.energy_confidence = conf;
    const auto crate = CrateArrays::from_rows({a, b});
    const auto ctx = beam_context();
    const auto r = gate(crate, ctx, beam_path(crate, ctx, {0}), 1, beam_point(300, 0.5));
    if (conf >= 0.5f) {
      EXPECT_EQ(r.code, gate_code::kEnergyJump);
    } else {
      EXPECT_EQ(r.code, 0);
      EXPECT_NEAR(r.penalty, -8.0f, 1e-4);
    }
  }
}

TEST(SelectionGates, SoundProxyTooFar) {
  const auto crate = CrateArrays::from_rows({beam_row("a", 124.0f, 0.1f), beam_row("b", 124.0f, 1.0f)});
  const auto ctx = beam_context();
  // Pins the distance before the gate uses it: energies 0.1 and 1.0 are 0.9 apart, and the proxy
  // gives half of that. Hint 0x01 doesn't get a candidate past the gate at this distance.
  EXPECT_NEAR(crate.sound_or_proxy(0, 1, ctx.config).second, 0.45f, 1e-6);
  EXPECT_EQ(gate(crate, ctx, beam_path(crate, ctx, {0}), 1, beam_point(300), 0x01).code, gate_code::kSound);
}

TEST(SelectionGates, TempoWithoutLandingOnAYoungRun) {
  const auto crate = CrateArrays::from_rows({beam_row("a", 124.0f), beam_row("b", 134.0f), beam_row("c", 125.0f)});
  const auto ctx = beam_context();
  // With one track played the run is still young. From 124, a step to 134 is about 8 percent and
  // is refused, while 125 is under 1 percent and passes free.
  const PathState path = beam_path(crate, ctx, {0});
  EXPECT_EQ(gate(crate, ctx, path, 1, beam_point(300)).code, gate_code::kTempo);
  EXPECT_EQ(gate(crate, ctx, path, 1, beam_point(300), 0x04).penalty, -30.0f);
  EXPECT_EQ(gate(crate, ctx, path, 2, beam_point(300)).code, 0);
}

}  // namespace selection_test
}  // namespace kavrel::engine::set_plan
