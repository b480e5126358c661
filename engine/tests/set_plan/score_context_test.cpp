/*
 * Checks the tables and flags that are worked out once per plan, before any track is scored. Rows
 * become a crate and a request becomes a brief; the two are then combined with a seed, a config
 * and optional extras into one context. Ids in the extras are turned into row positions on the
 * way, so the tests read results by index in the order the rows were given. Entries that name
 * unknown tracks or carry no usable value are expected to vanish without an error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"
#include "set_plan/grading.h"
#include "set_plan/score_context.h"

namespace kavrel::engine::set_plan {
namespace score_context_test {

// A neutral row with equal tempos and middling scores, so that a difference in a table comes from
// the field a test sets.
CrateRow row(std::string id, StyleLane lane = StyleLane::House) {
  CrateRow r;
  r.id = std::move(id);
  r.lane = lane;
  r.bpm = r.bpm_in = r.bpm_out = 124.0f;
  r.base_score = 5.0f;
  r.familiarity = 0.5f;
  return r;
}

// Keeps the crate and brief beside the context, so a test can alter the brief and make a second
// context from the same data.
struct Built {
  CrateArrays crate;
  PlanBrief brief;
  ScoreContext ctx;
};

// Uses the brief's own lane policy, a default config and the fixed seed 77. A test that needs
// another seed or an edited brief calls ScoreContext::make directly.
Built build(std::vector<CrateRow> rows, const ScoreExtras& extras = {},
            const contracts::SetPlanRequest& request = test::request()) {
  Built b;
  b.crate = CrateArrays::from_rows(rows);
  b.brief = brief_from_request(request);
  b.ctx = ScoreContext::make(b.brief, b.brief.lane_policy, b.crate, 77, ScoreConfig{}, extras);
  return b;
}

TEST(ScoreConfig, Defaults) {
  const ScoreConfig c;
  EXPECT_EQ(c.family_repeat_tracks, 3u);
  EXPECT_EQ(c.tempo_band_scores, (std::array<double, 6>{30, 27, 20, 8, -12, -30}));
  EXPECT_EQ(c.family_shares[8], 0.4);
  EXPECT_EQ(c.pair_lab_min, 40.0f);
  EXPECT_EQ(c.proxy_energy_weight, 0.5f);
  EXPECT_EQ(c.jitter_surprise, 4.0);
}

TEST(ReasonBits, Names) {
  EXPECT_EQ(reason_name(Reason::EnergyFit), "energy_fit");
  EXPECT_EQ(reason_name(Reason::Rule7Lift), "rule7_lift");
  EXPECT_EQ(reason_name(Reason::UnknownIdentity), "unknown_identity");
  // The numeric values are pinned because a reason's place in the enum picks its bit; inserting an
  // entry earlier would shift these.
  EXPECT_EQ(static_cast<int>(Reason::Loved), 39);
  EXPECT_EQ(static_cast<int>(Reason::PairFatigue), 46);
  // The shifted 7 sets bits 61 to 63, which have no name and are skipped. Names come out in a
  // fixed order, not the order in which the bits were combined here.
  const ReasonBits bits = reason_bit(Reason::Clean) | reason_bit(Reason::EnergyFit) |
                          reason_bit(Reason::Loved) | (ReasonBits{7} << 61);
  EXPECT_EQ(reason_names(bits), (std::vector<std::string>{"energy_fit", "loved", "clean"}));
}

TEST(ScoreTables, ListenerTerms) {
  std::vector<CrateRow> rows{row("loved1"), row("loved5"), row("day"), row("days3"), row("days5"),
                             row("rated4"), row("prior")};
  rows[0].flags = track_flag::kLoved;
  rows[0].rating = 1;
  rows[1].flags = track_flag::kLoved;
  rows[5].rating = 4;
  ScoreExtras x;
  x.signals.now = 1'000'000.0;
  // This track is loved both in its row flags and in its signal, yet the 6 points count once: 6
  // for loved plus 3 for the rating gives 9.
  x.signals.tracks["loved5"] = TrackSignal{std::nullopt, 0.0f, true, false, 5};
  x.signals.tracks["day"] = TrackSignal{1'000'000.0 - 23 * 3600.0, 0.0f, false, true, 0};
  x.signals.tracks["days3"] = TrackSignal{1'000'000.0 - 3 * 86400.0, 0.0f, false, false, 0};
  x.signals.tracks["days5"] = TrackSignal{1'000'000.0 - 5 * 86400.0, 0.0f, false, false, 0};
  x.signals.tracks["prior"] = TrackSignal{std::nullopt, NAN, false, false, 0};
  // The first entry becomes now_playing, here row 3. The unknown id "nope" is dropped without
  // disturbing the others.
  x.signals.recent_ids = {"days3", "nope", "day"};
  const Built b = build(rows, x);
  const ScoreTables& t = b.ctx.tables;

  struct Case {
    std::size_t i;
    float loved_rating;
    float prior;
    std::vector<std::string> reasons;
  };
  // A rating of 1 adds nothing, while 4 and 5 both add 3. The track played 23 hours ago gets 4 for
  // being proven and loses 15, giving −11. After three days the loss is 6, and after five days it
  // is gone.
  const Case cases[] = {
      {0, 6, 6, {"loved"}},
      {1, 9, 9, {"loved", "rated"}},
      {2, 0, 4 - 15, {"proven", "played_recently"}},
      {3, 0, -6, {"played_recently"}},
      {4, 0, 0, {}},
      {5, 3, 3, {"rated"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.loved_rating[c.i], c.loved_rating) << c.i;
    EXPECT_EQ(t.track_prior[c.i], c.prior) << c.i;
    EXPECT_EQ(reason_names(t.track_reasons[c.i]), c.reasons) << c.i;
  }
  // A NaN prior passes into the table, so it needs isnan: NaN is not equal even to itself.
  EXPECT_TRUE(std::isnan(t.track_prior[6]));
  EXPECT_EQ(reason_names(t.track_reasons[6]), (std::vector<std::string>{"operator_prior"}));
  EXPECT_TRUE(t.played_today[2]);
  EXPECT_FALSE(t.played_today[3]);
  EXPECT_TRUE(t.loved_or_proven[2]);
  EXPECT_EQ(t.now_playing, 3);
  EXPECT_TRUE(t.recent[3]);
  EXPECT_TRUE(t.recent[2]);
  EXPECT_FALSE(t.recent[4]);
  // Infinity means no time is reserved for the track.
  EXPECT_TRUE(std::isinf(t.reserved_at[0]));

  const Built none = build(rows);
  EXPECT_EQ(none.ctx.tables.now_playing, -1);
  for (bool r : none.ctx.tables.recent) EXPECT_FALSE(r);
  EXPECT_TRUE(none.ctx.tables.crowd_track_delta.empty());
}

TEST(ScoreTables, LanePercentiles) {
  std::vector<CrateRow> rows{row("a", StyleLane::Techno), row("b", StyleLane::Techno),
                             row("c", StyleLane::Disco), row("d", StyleLane::Disco),
                             row("e", StyleLane::Ambient)};
  // Quality 0.25 × familiarity + 0.2 × base / 10 with zero energy: 0.2 and 0.4.
  rows[2].familiarity = 0.0f;
  rows[2].base_score = 10.0f;
  rows[3].familiarity = 0.8f;
  rows[3].base_score = 10.0f;
  const Built b = build(rows);
  // Each value is a middle rank within the track's own lane: those below it plus half of those
  // equal, itself included, over the lane's size. The two Disco rows get 0.5 / 2 and 1.5 / 2. The
  // equal Techno rows share 0.5, and so does a track alone in its lane.
  EXPECT_EQ(b.ctx.tables.lane_percentile,
            (std::vector<float>{0.5f, 0.5f, 0.25f, 0.75f, 0.5f}));
}

TEST(ScoreTables, HarmonicDensity) {
  auto keyed = [](std::string id, int number, bool a_key, float bpm) {
    CrateRow r = row(std::move(id));
    r.key_number = static_cast<std::uint8_t>(number);
    r.key_mode = a_key ? 1 : 0;
    r.bpm = r.bpm_in = bpm;
    return r;
  };
  // Three tracks: too few for a density.
  EXPECT_EQ(build({keyed("a", 8, true, 124), keyed("b", 9, true, 128), keyed("c", 8, true, 124)})
                .ctx.tables.harmonic_density,
            (std::vector<float>{0, 0, 0}));

  const Built b = build({keyed("a", 8, true, 124), keyed("b", 9, true, 128),
                         keyed("c", 9, true, 130), keyed("d", 8, false, 124),
                         keyed("e", 5, true, 124), keyed("f", 12, false, 124),
                         keyed("g", 0, true, 124)});
  const auto& d = b.ctx.tables.harmonic_density;
  // a (8A, 124) counts b (9A, 128), d (8B), not c (130 BPM), not e (5A: three steps), not f.
  EXPECT_FLOAT_EQ(d[0], 2.0f / 6.0f);
  // d (8B) counts a (same number), b (9A: +1 from a B key) and e (5A: −3 from a B key).
  EXPECT_FLOAT_EQ(d[3], 3.0f / 6.0f);
  // f (12B) counts only b (9A, −3); 8A and 8B are four steps away.
  EXPECT_FLOAT_EQ(d[5], 1.0f / 6.0f);
  EXPECT_EQ(d[6], 0.0f);  // no key
}

TEST(ScoreTables, PairsAndCrowdMemory) {
  std::vector<CrateRow> rows{row("a"), row("b"), row("c"), row("d")};
  rows[0].family_key = -12;
  rows[0].flags = track_flag::kCleanVersion;
  rows[0].song_hashes = {5};
  rows[1].flags = track_flag::kOriginalVersion;
  rows[1].song_hashes = {5};
  rows[2].flags = track_flag::kCleanVersion;
  rows[2].song_hashes = {6};
  ScoreExtras x;
  // The pair with 7 is kept and the one with 8 is dropped. A track paired with itself and a pair
  // with an unknown id are dropped as well.
  x.signals.recent_pairs = {{"a", "b", 7}, {"b", "c", 8}, {"a", "a", 1}, {"a", "zz", 1}};
  // Counts stop at 3, so 10 is stored as 3 while 2 stays 2.
  x.signals.pair_counts = {{{"a", "b"}, 10}, {{"c", "d"}, 2}, {{"d", "d"}, 4}};
  // Only the 1.5 survives: a prior of zero has no effect to store, and NaN is filtered out.
  x.signals.pair_priors = {{{"a", "c"}, 1.5f}, {{"a", "d"}, 0.0f}, {{"b", "d"}, NAN}};
  // Two results for the same pair leave one entry, 70 and not 50.
  x.tested_pairs = {{"a", "b", 50.0f}, {"a", "b", 70.0f}, {"a", "q", 10.0f}};
  x.vetoed_pairs = {{"c", "a"}, {"c", "nope"}};
  x.reserved_times = {{2, 600.0}, {99, 1.0}};
  x.reserved_closer = 3;
  x.avoided_lane = StyleLane::Pop;
  CrowdMemoryProfile m;
  m.track_counts = {{"b", 2}};
  // Families are looked up by the key written as text, so "-12" reaches track a through its
  // family_key.
  m.family_counts = {{"-12", 1}};
  m.openers = {"c"};
  // The bytes are the UTF-8 arrow, accepted like "->" with or without spaces. The literal is split
  // because "d" is a hex digit and would otherwise be read as part of the escape. "b - c" is not a
  // pair, and "a -> b" repeats the first entry.
  m.pairs = {"a->b", "c\xE2\x86\x92" "d", "b - c", "a -> b", "a->nope"};
  x.crowd_memory = m;
  const Built b = build(rows, x);
  const ScoreTables& t = b.ctx.tables;

  EXPECT_EQ(t.recent_pairs, (std::unordered_set<std::uint32_t>{pair_key(0, 1)}));
  EXPECT_EQ(t.pair_counts.size(), 2u);
  EXPECT_EQ(t.pair_counts.at(pair_key(0, 1)), 3u);
  EXPECT_EQ(t.pair_counts.at(pair_key(2, 3)), 2u);
  EXPECT_EQ(t.pair_priors.size(), 1u);
  EXPECT_EQ(t.pair_priors.at(pair_key(0, 2)), 1.5f);
  EXPECT_EQ(b.ctx.pair_lab.size(), 1u);
  EXPECT_EQ(b.ctx.pair_lab.at(pair_key(0, 1)), 70.0f);
  // A veto has a direction: c to a is blocked, but a to c is not.
  EXPECT_EQ(b.ctx.vetoed, (std::unordered_set<std::uint32_t>{pair_key(2, 0)}));
  EXPECT_EQ(t.reserved_at[2], 600.0);
  EXPECT_EQ(t.reserved_closer, 3);
  EXPECT_EQ(b.ctx.avoided_lane, static_cast<std::uint8_t>(StyleLane::Pop));
  // a is a clean version sharing song hash 5 with b, the original, so it is the duplicate. c is
  // also clean, but no other row has its hash 6.
  EXPECT_EQ(t.clean_duplicate, (std::vector<bool>{true, false, false, false}));

  EXPECT_EQ(t.crowd_pairs, (std::unordered_set<std::uint32_t>{pair_key(0, 1), pair_key(2, 3)}));
  EXPECT_EQ(t.crowd_track_delta, (std::vector<float>{-12, -55, 0, 0}));
  // Having opened before costs c 45 points here, while its entry in the general table stays 0.
  EXPECT_EQ(t.crowd_opener_delta, (std::vector<float>{-15, -28, -45, 0}));
  // The first index fills the upper 16 bits and the second the lower 16, so order matters and an
  // index has to stay below 65536.
  EXPECT_EQ(pair_key(4999, 3), 4999u * 65536u + 3u);
}

TEST(ScoreContext, FlagsFromTheBrief) {
  auto r = test::request();
  r.surprise = 0.8f;
  r.prompt = "A HYPE night";
  r.moods = {contracts::Mood::Anthems};
  Built b = build({row("a")}, {}, r);
  EXPECT_TRUE(b.ctx.hype);
  EXPECT_TRUE(b.ctx.party);
  EXPECT_EQ(b.ctx.seed, 77u);
  EXPECT_EQ(b.ctx.tables.familiarity_weight, 8.0);  // anthems
  EXPECT_EQ(b.ctx.tables.discovery_share, 0.05);
  // The request holds a float, and 0.8f widened to double is not the double 0.8, so the expected
  // value is widened in the same way.
  EXPECT_DOUBLE_EQ(b.ctx.tables.surprise, static_cast<double>(0.8f));
  EXPECT_EQ(b.ctx.tempo_low, 0.0);
  EXPECT_EQ(b.ctx.ramp_direction, 2);
  EXPECT_EQ(b.ctx.avoided_lane, 255);
  EXPECT_TRUE(b.ctx.tables.recent_pairs_on);
  EXPECT_TRUE(b.ctx.tables.discovery_on);
  EXPECT_FALSE(b.ctx.tables.hook_quota_on);
  EXPECT_EQ(b.ctx.avoid_mask, b.brief.lane_policy.avoid_mask);

  // The mood changes along with the prompt, since the anthems weight of 8 would otherwise remain.
  r.prompt = "no hyp e here";
  r.moods = {contracts::Mood::Sensual};
  b = build({row("a")}, {}, r);
  EXPECT_FALSE(b.ctx.hype);
  EXPECT_FALSE(b.ctx.party);
  EXPECT_EQ(b.ctx.tables.familiarity_weight, 3.0);
  EXPECT_EQ(b.ctx.tables.discovery_share, 0.15);

  // A tempo window at 140 BPM or above makes the set a hype set; NaN surprise reads as 0.
  b.brief.tempo_low = 140.0;
  b.brief.tempo_high = 141.0;
  b.brief.surprise = NAN;
  const ScoreContext c = ScoreContext::make(b.brief, b.brief.lane_policy, b.crate, 1, ScoreConfig{});
  EXPECT_TRUE(c.hype);
  EXPECT_EQ(c.tempo_low, 140.0);
  EXPECT_EQ(c.tables.surprise, 0.0);
}

}  // namespace score_context_test
}  // namespace kavrel::engine::set_plan
