/*
 * Checks how MoveChooser::rank sorts transition moves into ranked options and refusals with a code
 * and a value. Most tests start from friendly(), a pair of tracks that allows most moves, and
 * spoil one fact or context setting, so the outcome can be laid to that change. The context
 * carries the allowed moves, recent links, a called move, the style and the seed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "transition/planner/move_chooser.h"

namespace kavrel::engine::transition {
namespace move_chooser_test {

using M = TransitionMove;

// Marks the key as present. A missing key is expressed by resetting the optional in PairFacts, as
// KeyCapFollowsTheKeys does.
KeyFacts key(std::uint8_t pc, std::uint8_t mode, double confidence) {
  KeyFacts k;
  k.key_present = 1;
  k.pitch_class = pc;
  k.key_mode = mode;
  k.key_confidence = confidence;
  return k;
}

// A pair that allows most moves: landing tempo, same key, measured grid, both drops, clear vocals.
PairFacts friendly() {
  // Tests rely on these starting values: they reset near_landing, lower grid_state from 3 and cut
  // max_blend_bars from 32 to force particular refusals.
  PairFacts f;
  f.near_landing = 126.0;
  f.out_key = key(9, 1, 0.9);
  f.in_key = key(9, 1, 0.9);
  f.keys_known = true;
  f.key_score = 25;
  f.key_confidence = 0.9;
  f.max_blend_bars = 32;
  f.grid_state = 3;
  f.heavy_low_both = true;
  f.out_build_end = true;
  f.in_drop_arrival = true;
  f.in_anchor_clear = true;
  f.in_level_ok = true;
  f.in_long_intro = true;
  f.out_long_outro = true;
  f.vocal_confidence = 0.9;
  f.out_vocal_window = VocalWindow::clear;
  f.in_vocal_window = VocalWindow::clear;
  return f;
}

// An empty result means the move was not refused, which is not the same as offered: a move outside
// the allowed list appears in neither place.
std::optional<std::uint8_t> code_of(const MoveRanking& r, TransitionMove m) {
  for (const auto& x : r.refusals)
    if (x.move == m) return x.code;
  return std::nullopt;
}

bool offers(const MoveRanking& r, TransitionMove m) {
  return std::any_of(r.options.begin(), r.options.end(), [&](const MoveOption& o) { return o.move == m; });
}

// An empty list differs from an unset one. Unset, as in MoveContext{}, lets the chooser judge its
// moves; an empty list leaves nothing to judge, so there are no refusals either.
TEST(MoveChooserTest, EmptyAllowedListJudgesNothing) {
  MoveContext c;
  c.allowed_moves = std::vector<TransitionMove>{};
  const MoveRanking r = MoveChooser::rank(friendly(), c);
  EXPECT_TRUE(r.options.empty());
  EXPECT_TRUE(r.refusals.empty());
}

TEST(MoveChooserTest, ReserveIsReleasedWhenNothingElseIsOffered) {
  // Only fade and filter_blend are judged; both were used lately, so both sit in reserve.
  MoveContext c;
  // eq_swap is in the history but not in this list, so it cannot step in, and the reserve has to
  // be released. The result is then marked relaxed and the usual words are replaced.
  c.allowed_moves = std::vector<TransitionMove>{M::fade, M::filter_blend};
  c.recent_links = {{ExitFX::none, M::filter_blend}, {ExitFX::none, M::fade},
                    {ExitFX::none, M::eq_swap}};
  const MoveRanking r = MoveChooser::rank(friendly(), c);
  EXPECT_TRUE(r.relaxed);
  ASSERT_EQ(r.options.size(), 2u);
  for (const auto& o : r.options) EXPECT_EQ(o.words, "only clean option");
  EXPECT_TRUE(r.refusals.empty());
}

TEST(MoveChooserTest, KeyCapFollowsTheKeys) {
  struct Row {
    const char* name;
    std::uint8_t in_pc;
    double confidence;
    double clash;
    bool known;
    std::optional<double> cap;
  };
  // An unset cap means no limit and equals only another unset optional. Clashing keys give the
  // tightest cap here, 1, and unknown keys a looser 8.
  const Row rows[] = {
      {"same key, confident", 9, 0.9, 0.0, true, std::nullopt},
      {"clashing keys", 3, 0.7, 1.0, true, 1.0},
      {"no key score", 9, 0.3, 0.5, false, 8.0},
  };
  for (const Row& row : rows) {
    PairFacts f = friendly();
    f.in_key = key(row.in_pc, 1, row.confidence);
    f.out_key = key(9, 1, row.confidence);
    f.key_confidence = row.confidence;
    f.key_clash = row.clash;
    f.keys_known = row.known;
    // Kept in line with the keys: 25 is the wheel score of equal keys, and pitch classes 9 and 3
    // are six semitones apart, which scores 0.
    f.key_score = row.in_pc == 9 ? 25 : 0;
    if (!row.known) {
      f.out_key.reset();
      f.in_key.reset();
    }
    MoveContext c;
    const MoveRanking r = MoveChooser::rank(f, c);
    EXPECT_EQ(r.key_cap, row.cap) << row.name;
  }
}

TEST(MoveChooserTest, CallComesFirstAndRefusedCallKeepsItsCode) {
  MoveContext c;
  // The called move has to lead the options, not merely be among them.
  c.call = std::pair{ExitFX::none, TransitionMove(M::fade)};
  MoveRanking r = MoveChooser::rank(friendly(), c);
  ASSERT_FALSE(r.options.empty());
  EXPECT_EQ(r.options.front().move, M::fade);
  // A refused call (no landing tempo refuses every overlap move) stays out of the options.
  PairFacts f = friendly();
  f.near_landing.reset();
  r = MoveChooser::rank(f, c);
  EXPECT_FALSE(offers(r, M::fade));
  EXPECT_EQ(code_of(r, M::fade), 5);
  EXPECT_EQ(MoveChooser::code_name(5), "no_landing");
}

TEST(MoveChooserTest, GridChecksRefuseDoubleDropAndTease) {
  // Grade 1 gives code 9 and grade 2 code 10. The cast in the messages is needed because a uint8_t
  // would print as a character.
  for (std::uint8_t grade : {1, 2}) {
    PairFacts f = friendly();
    f.grid_state = grade;
    const MoveRanking r = MoveChooser::rank(f, MoveContext{});
    const std::uint8_t want = grade < 2 ? 9 : 10;
    EXPECT_EQ(code_of(r, M::double_drop), want) << int(grade);
    EXPECT_EQ(code_of(r, M::tease), want) << int(grade);
  }
}

TEST(MoveChooserTest, CodesCarryTheirValues) {
  PairFacts f = friendly();
  f.lift = true;
  // The 2 comes back as the value of code 6 on refused moves that are not cut styles.
  f.lift_steps = 2;
  MoveContext c;
  c.energy_step = 0;
  MoveRanking r = MoveChooser::rank(f, c);
  for (const auto& x : r.refusals)
    if (!x.move.is_cut_style()) {
      EXPECT_EQ(x.code, 6);
      EXPECT_EQ(x.value, 2u);
    }
  f = friendly();
  f.max_blend_bars = 2;  // 8 beats of phrase: too short for a 32-beat phrase blend
  r = MoveChooser::rank(f, MoveContext{});
  ASSERT_EQ(code_of(r, M::phrase_blend), 11);
  // Only code 11 carries a value here, the 2 bars available; refusals with other codes must leave
  // it at 0.
  for (const auto& x : r.refusals)
    EXPECT_EQ(x.value, x.code == 11 ? 2u : 0u) << MoveChooser::code_name(x.code);
}

// One seed must reproduce moves and scores exactly, so equality is tested without slack.
TEST(MoveChooserTest, RankingIsSeededAndJitterStaysSmall) {
  const PairFacts f = friendly();
  MoveContext c;
  c.seed = 99;
  const MoveRanking a = MoveChooser::rank(f, c);
  const MoveRanking b = MoveChooser::rank(f, c);
  ASSERT_EQ(a.options.size(), b.options.size());
  for (std::size_t i = 0; i < a.options.size(); ++i) {
    EXPECT_EQ(a.options[i].move, b.options[i].move);
    EXPECT_EQ(a.options[i].score, b.options[i].score);
  }
  // Scores of one move under two seeds differ by the jitter only.
  MoveContext d = c;
  d.seed = 100;
  const MoveRanking e = MoveChooser::rank(f, d);
  // Options are matched by move and not by position, since another seed may swap moves with close
  // scores.
  for (const auto& o : a.options)
    for (const auto& p : e.options)
      if (o.move == p.move) EXPECT_LT(std::abs(o.score - p.score), 0.25);
  for (std::size_t i = 1; i < a.options.size(); ++i)
    EXPECT_GE(a.options[i - 1].score + 1e-9, a.options[i].score);
}

TEST(MoveChooserTest, NegativeReasonsShowTheDefaultWords) {
  // A phrase blend in style 2 has a base weight of 0; differing styles only take points away.
  PairFacts f = friendly();
  f.styles_differ = true;
  MoveContext c;
  c.style = 2;
  c.allowed_moves = std::vector<TransitionMove>{M::phrase_blend};
  // Switched off because a budget term could add points and a positive reason of its own. A
  // negative score does not refuse the move; it is offered with its default words.
  c.set_budget = false;
  const MoveRanking r = MoveChooser::rank(f, c);
  ASSERT_EQ(r.options.size(), 1u);
  EXPECT_LT(r.options.front().score, 0.0);
  EXPECT_EQ(r.options.front().words, "intro under the outro");
}

TEST(MoveChooserTest, BudgetTermsWithoutHistoryUseTheTargets) {
  PairFacts f = friendly();
  MoveContext c;
  c.allowed_moves = std::vector<TransitionMove>{M::fade};
  // Both runs use one seed, so the jitter cancels out and the difference is the budget term alone.
  // 6 * 0.6 would be 3.6, hence the limit of 3 shows.
  c.seed = 1;
  MoveRanking with = MoveChooser::rank(f, c);
  c.set_budget = false;
  MoveRanking without = MoveChooser::rank(f, c);
  ASSERT_EQ(with.options.size(), 1u);
  // Style 0: long blends target 0.6, so the term is min(6 * 0.6, 3) = 3.
  EXPECT_NEAR(with.options[0].score - without.options[0].score, 3.0, 1e-12);
  EXPECT_EQ(with.options[0].words, "a long blend is due, plain crossfade");
}

// The numbers are wheel positions, not semitones: neighbours score high. Direction matters, with
// 21 for a step up and 19 for a step down. The same position in the other mode gives 18, and 8
// against 2, opposite on the wheel, gives 0.
TEST(MoveChooserTest, WheelScores) {
  EXPECT_EQ(MoveChooser::wheel_score(8, true, 8, true), 25);
  EXPECT_EQ(MoveChooser::wheel_score(8, true, 9, true), 21);
  EXPECT_EQ(MoveChooser::wheel_score(8, true, 7, true), 19);
  EXPECT_EQ(MoveChooser::wheel_score(8, true, 8, false), 18);
  EXPECT_EQ(MoveChooser::wheel_score(8, true, 11, false), 10);
  EXPECT_EQ(MoveChooser::wheel_score(8, false, 9, true), 10);
  EXPECT_EQ(MoveChooser::wheel_score(8, true, 2, true), 0);
}

}  // namespace move_chooser_test
}  // namespace kavrel::engine::transition
