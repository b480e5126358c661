#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contracts/hw_records.h"
#include "plan_fixture.h"
#include "transition/guards/planner.h"

namespace kavrel::engine::transition {
namespace planner_test {

using M = TransitionMove;

MoveContext context(std::vector<std::pair<ExitFX, TransitionMove>> recent, double cap = 128,
                    double minutes = 0) {
  MoveContext c;
  c.recent_links = std::move(recent);
  c.cap_beats = cap;
  c.set_minutes = minutes;
  return c;
}

TEST(HistoryTest, EmptyHistory) {
  const History h = History::make(MoveContext{});
  EXPECT_EQ(h.links, 0u);
  EXPECT_EQ(h.last_move, std::nullopt);
  EXPECT_EQ(h.move_before_last, std::nullopt);
  EXPECT_EQ(h.cut_run + h.blend_run + h.pure_blend_run + h.double_drops_30min, 0u);
  EXPECT_EQ(h.family_counts.drop_handoffs + h.family_counts.long_blends, 0u);
}

TEST(HistoryTest, CountersFromTheNewestLink) {
  // Oldest first; the newest link is the last cut.
  const std::vector<std::pair<ExitFX, TransitionMove>> recent{
      {ExitFX::none, M::fade},        {ExitFX::none, M::cut},      {ExitFX::none, M::double_drop},
      {ExitFX::wash, M::bass_swap},   {ExitFX::brake, M::eq_swap}, {ExitFX::echo, M::fx_exit},
      {ExitFX::none, M::cut}};
  const History h = History::make(context(recent));
  EXPECT_EQ(h.links, 7u);
  EXPECT_EQ(h.window12, 7u);
  EXPECT_EQ(h.last_move, M::cut);
  EXPECT_EQ(h.move_before_last, M::fx_exit);
  EXPECT_EQ(h.uses_last6[M::cut], 2u);
  EXPECT_EQ(h.fades_last6, 0u);  // the fade is link 6
  EXPECT_EQ(h.cuts_last5, 1u);
  EXPECT_EQ(h.fx_exits_last5, 1u);
  EXPECT_EQ(h.double_drops_last8, 1u);
  EXPECT_EQ(h.brakes_last11, 1u);
  EXPECT_EQ(h.washes_last7, 1u);
  EXPECT_EQ(h.cut_run, 2u);
  EXPECT_EQ(h.blend_run, 0u);
  EXPECT_EQ(h.family_counts.drop_handoffs, 4u);
  EXPECT_EQ(h.family_counts.bass_swaps, 1u);
  EXPECT_EQ(h.family_counts.long_blends, 2u);
  // Below 64 beats of room the swaps count in no family.
  const History narrow = History::make(context(recent, 32));
  EXPECT_EQ(narrow.family_counts.bass_swaps, 0u);
  EXPECT_EQ(narrow.family_counts.long_blends, 1u);
  EXPECT_EQ(narrow.window12, 7u);

  const History blends = History::make(
      context({{ExitFX::none, M::cut}, {ExitFX::none, M::double_drop}, {ExitFX::none, M::tease}}));
  EXPECT_EQ(blends.blend_run, 2u);
  EXPECT_EQ(blends.pure_blend_run, 1u);
  EXPECT_EQ(blends.cut_run, 0u);
}

TEST(HistoryTest, TimeWindows) {
  const std::vector<std::pair<ExitFX, TransitionMove>> drops(12, {ExitFX::none, M::double_drop});
  const struct {
    double minutes;
    std::uint32_t in30, in90;
  } cases[] = {
      {0, 12, 12},    // no set length: every link
      {60, 8, 12},    // 5 minutes a link: at least 8 links for 30 minutes
      {240, 8, 4},    // 20 minutes a link: 4 links in 90 minutes
      {6000, 8, 1},   // at least one link in 90 minutes
      {NAN, 12, 12},
  };
  for (const auto& c : cases) {
    const History h = History::make(context(drops, 128, c.minutes));
    EXPECT_EQ(h.double_drops_30min, c.in30) << c.minutes;
    EXPECT_EQ(h.double_drops_90min, c.in90) << c.minutes;
    EXPECT_EQ(h.double_drops_last8, 8u);
  }
  // Windows never exceed the links there are.
  const History few = History::make(context({{ExitFX::none, M::double_drop}}, 128, 100));
  EXPECT_EQ(few.double_drops_30min, 1u);
}

TEST(MoveBookTest, Overlaps) {
  using V = std::vector<double>;
  const struct {
    M move;
    bool capped;
    double room, cap;
    V lengths;
  } cases[] = {
      {M::fade, false, 12, 0, {12}},
      {M::fade, false, 16, 0, {16}},
      {M::eq_swap, false, 48, 0, {32}},
      {M::eq_swap, false, 100, 0, {32, 64}},
      {M::eq_swap, true, 64, 40, {32}},
      {M::eq_swap, true, 64, 80, {32, 64}},
      {M::stem_build, false, 20, 0, {20}},
      {M::bass_swap, false, 24, 0, {16}},
      {M::bass_swap, false, 10, 0, {10}},
      {M::double_drop, false, 40, 0, {32, 16}},
      {M::phrase_blend, false, 128, 0, {128, 96, 64, 32}},
      {M::phrase_blend, false, 64, 0, {64, 32, 16}},
      {M::filter_blend, false, 200, 0, {200, 96, 100, 50}},
      {M::filter_blend, false, 24, 0, {24}},
      {M::cut, false, 12, 0, {12}},
      {M::tease, true, 64, NAN, {64}},
      {M::fade, false, NAN, 0, {0}},
      {M::phrase_blend, false, -8, 0, {0}},
      {M::phrase_blend, false, INFINITY, 0, {0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MoveBook::overlaps(c.move, c.capped, c.room, c.cap), c.lengths)
        << c.move.name() << " room " << c.room;
}

using test::leveled;
using test::even_plan;

TEST(MoveBookTest, HoldsLevel) {
  const TrackStructure flat = leveled(0);
  const auto half = static_cast<float>(std::sqrt(0.5));  // both decks together at 0 dB
  EXPECT_TRUE(MoveBook::holds_level(even_plan(M::phrase_blend, half), flat, flat));
  EXPECT_FALSE(MoveBook::holds_level(even_plan(M::phrase_blend, 0.5f), flat, flat));  // a 3 dB dip
  // Cut-style exits hold without looking at anything.
  TransitionPlan broken = even_plan(M::drop_swap, 0.0f);
  broken.end_beat = NAN;
  EXPECT_TRUE(MoveBook::holds_level(broken, flat, flat));
  broken.move = M::fade;
  EXPECT_FALSE(MoveBook::holds_level(broken, flat, flat));

  // A track 6 dB louder just before the plan than through its first two bars.
  TrackStructure falling = flat;
  falling.bar_levels[14] = 6.0;
  EXPECT_FALSE(MoveBook::holds_level(even_plan(M::phrase_blend, half), falling, flat));

  // A forecast given by the caller is used as is.
  const TransitionPlan p = even_plan(M::phrase_blend, 0.5f);
  EXPECT_TRUE(MoveBook::holds_level(p, flat, flat, LoudnessForecast{1.5, 0, 0}));
  EXPECT_FALSE(MoveBook::holds_level(p, flat, flat, LoudnessForecast{1.51, 0, 0}));
  EXPECT_FALSE(MoveBook::holds_level(p, flat, flat, LoudnessForecast{NAN, 0, 0}));
}

TEST(RefusalCacheTest, Fingerprint) {
  // The hash under the key follows the published FNV-1a 64 vectors.
  EXPECT_EQ(contracts::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(contracts::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(contracts::fnv1a64("foobar"), 0x85944171f73967e8ull);

  auto key = [](double a, double b = 20.5, std::string_view out = "out-track") {
    return RefusalCache::fingerprint(out, "in-track", 1, (1ull << 60) + 3, a, b, 3, 1);
  };
  // Worked out independently, byte by byte.
  EXPECT_EQ(key(10.0), 0xc06424945d8bf1d7ull);
  EXPECT_EQ(RefusalCache::fingerprint("", "", 0, 0, 0, 0, 0, 0), 0xa2af033531329eccull);
  EXPECT_EQ(key(10.0), key(10.1));
  EXPECT_NE(key(10.0), key(10.2));
  EXPECT_NE(key(10.0, 20.5, "Out-track"), key(10.0));
  EXPECT_NE(key(10.0, 20.5), key(20.5, 10.0));
  // Negative and NaN beats count as 0; huge ones saturate.
  EXPECT_EQ(key(-3.0), key(0.0));
  EXPECT_EQ(key(NAN), key(0.0));
  EXPECT_EQ(key(1e30), key(INFINITY));
  EXPECT_NE(RefusalCache::fingerprint("a", "b", 1, 2, 0, 0, 3, 1),
            RefusalCache::fingerprint("a", "b", 1, 2, 0, 0, 1, 3));
}

}  // namespace planner_test
}  // namespace kavrel::engine::transition
