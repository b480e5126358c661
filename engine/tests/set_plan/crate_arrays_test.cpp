/*
 * Tests the conversion of crate rows into flat column arrays, where row i owns a fixed-size block
 * in each column: three song slots, four artist slots and seventeen sound values. from_rows does
 * the cleaning, so the tests feed it missing, duplicate and non-finite input and read the columns
 * back. The last test covers the pairwise distances computed from those columns.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "contracts/hw_records.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/score_config.h"

namespace kavrel::engine::set_plan {
namespace {

CrateRow row(std::string id, std::vector<std::uint32_t> songs = {}) {
  CrateRow r;
  r.id = std::move(id);
  r.song_hashes = std::move(songs);
  r.bpm = 124.0f;
  return r;
}

// Ids are handed out in order of first appearance and stop at 2047. An id of -1 stands both for an
// empty slot and for a hash that came too late, and the stored hash tells them apart: 0 when
// empty, the real value otherwise.
TEST(CrateArrays, DenseSongIdsRunOutAt2048) {
  std::vector<CrateRow> rows;
  rows.push_back(row("empty"));
  // 683 rows of three fresh hashes give 2049 distinct hashes; the last row repeats two of them.
  for (std::uint32_t i = 0; i < 683; ++i) rows.push_back(row("r" + std::to_string(i), {3 * i + 10, 3 * i + 11, 3 * i + 12}));
  // The first hash, 2058, is the 2049th distinct one and got no id. 10 was the first seen and has
  // id 0, and 99999 is new but arrives after the ids ran out.
  rows.push_back(row("again", {3 * 682 + 12, 10, 99999}));
  rows.push_back(row("short", {10}));
  const CrateArrays c = CrateArrays::from_rows(rows);

  EXPECT_EQ(c.count, rows.size());
  EXPECT_EQ(c.distinct_songs, 2048u);
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(c.song_id(0, s), -1);
    EXPECT_EQ(c.song_hashes[s], 0);
  }
  EXPECT_EQ(c.song_id(1, 0), 0);
  // Row 0 is the empty one, so row 683 is the last of the generated rows and holds 2056, 2057 and
  // 2058.
  EXPECT_EQ(c.song_id(683, 1), 2047);  // hash 2048 distinct → id 2047
  EXPECT_EQ(c.song_id(683, 2), -1);    // the 2049th distinct hash
  const std::size_t again = 684;
  EXPECT_EQ(c.song_id(again, 0), -1);  // and every later occurrence of it
  EXPECT_EQ(c.song_id(again, 1), 0);   // earlier hashes keep their ids
  EXPECT_EQ(c.song_id(again, 2), -1);
  EXPECT_EQ(c.song_hashes[again * 3 + 2], 99999);
  EXPECT_EQ(c.song_id(again + 1, 0), 0);
  EXPECT_EQ(c.song_id(again + 1, 1), -1);
  EXPECT_EQ(c.song_hashes[(again + 1) * 3 + 1], 0);
}

TEST(CrateArrays, ColumnsFallbacksAndIdMap) {
  std::vector<CrateRow> rows;
  CrateRow a = row("dup");
  a.primary_artist = 7;
  // Zeros and repeats are skipped, the primary artist 7 takes one slot only, and the list is cut
  // at four, so 12 is lost. 0xFFFFFFFF becomes -1 in the signed column and is still a real entry.
  // Unused slots hold 0.
  a.artist_hashes = {7, 0, 9, 9, 0xFFFFFFFFu, 11, 12};
  a.bpm_in = 0.0f;
  a.bpm_out = NAN;
  a.duration_s = -3.0f;
  a.energy = 0.8f;
  a.outro_tonal = 0.25f;
  a.is_preview = true;
  rows.push_back(a);
  CrateRow b = row("dup");
  b.bpm_in = -1.0f;
  b.bpm_out = 1e-40f;  // subnormal counts as positive
  b.duration_s = INFINITY;
  b.energy = NAN;
  rows.push_back(b);
  CrateRow d = row("other");
  d.duration_s = NAN;
  d.energy = 0.5f;
  d.sides = SketchSides{};
  d.sides->drop_in = true;
  rows.push_back(d);
  const CrateArrays c = CrateArrays::from_rows(rows);

  // With duplicate ids the map keeps the first row, though both rows stay in the columns.
  EXPECT_EQ(c.index_of.at("dup"), 0u);
  EXPECT_EQ(c.index_of.at("other"), 2u);
  EXPECT_EQ(c.id_hashes[2], contracts::fnv1a64("other"));
  EXPECT_EQ((std::vector<std::int32_t>(c.artist_slots.begin(), c.artist_slots.begin() + 4)),
            (std::vector<std::int32_t>{7, 9, -1, 11}));
  EXPECT_EQ((std::vector<std::int32_t>(c.artist_slots.begin() + 4, c.artist_slots.begin() + 8)),
            (std::vector<std::int32_t>{0, 0, 0, 0}));
  // An entry or exit tempo that is zero, negative or NaN falls back to the row's main tempo.
  EXPECT_EQ(c.bpm_in[0], 124.0f);
  EXPECT_EQ(c.bpm_out[0], 124.0f);
  EXPECT_EQ(c.bpm_in[1], 124.0f);
  EXPECT_EQ(c.bpm_out[1], 1e-40f);
  // Negative, infinite and NaN durations are all stored as 0.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c.duration_s[i], 0.0f) << i;
  EXPECT_EQ(c.low_energy_count, 1u);  // 0.8 is not low, NaN does not count
  // Row 0 has no sides of its own, so they are filled from the row's plain fields, with the
  // preview flag becoming short_only.
  EXPECT_EQ(c.sides[0].out_tonal, 0.25f);
  EXPECT_TRUE(c.sides[0].short_only);
  EXPECT_TRUE(c.sides[2].drop_in);
}

TEST(CrateArrays, SoundDistanceAndProxy) {
  std::vector<CrateRow> rows;
  CrateRow a = row("a");
  a.sound = SoundProfile{};
  a.sound->values[12] = 0.5f;  // a centre of 1 or less is stored as log2(1) = 0
  CrateRow b = row("b");
  b.sound = SoundProfile{};
  b.sound->values[0] = 6.0f;   // D1 = sqrt(36 / 12) / 6
  b.sound->values[12] = 4.0f;  // log2 4 = 2 → D2 = 1
  b.sound->values[13] = 0.1f;  // D3 = 2 × 0.1
  b.sound->values[16] = 0.3f;  // D4 = 0.3 / 0.75
  CrateRow p = row("plain");
  p.energy = 0.9f;
  p.lane = StyleLane::TechHouse;
  CrateRow q = row("plain2");
  q.energy = 0.3f;
  q.lane = StyleLane::DrumAndBass;
  rows = {a, b, p, q};
  const CrateArrays c = CrateArrays::from_rows(rows);

  EXPECT_EQ(c.sound[12], 0.0f);
  // Row 1's block starts at 17, and the centre is stored as a logarithm, so 4 becomes 2.
  EXPECT_EQ(c.sound[17 + 12], 2.0f);
  EXPECT_FALSE(c.has_sound[2]);
  // A row without a profile holds zeros, which could also be real values, so has_sound must be
  // checked before reading them.
  for (std::size_t k = 0; k < 17; ++k) EXPECT_EQ(c.sound[2 * 17 + k], 0.0f);

  // The weighted parts are about 0.072, 0.35, 0.06 and 0.04, together about 0.522.
  const float expected = 0.25f * (std::sqrt(3.0f) / 6.0f) + 0.35f * 1.0f + 0.30f * 0.2f +
                         0.10f * (0.3f / 0.75f);
  ASSERT_TRUE(c.sound_distance(0, 1));
  EXPECT_FLOAT_EQ(*c.sound_distance(0, 1), expected);
  EXPECT_EQ(*c.sound_distance(1, 1), 0.0f);
  // One missing profile is enough for the result to be empty.
  EXPECT_FALSE(c.sound_distance(0, 2));

  const ScoreConfig config;
  const auto measured = c.sound_or_proxy(0, 1, config);
  EXPECT_TRUE(measured.first);
  // The first member tells whether the value was measured. Without profiles it is false, yet a
  // usable distance still comes back.
  const auto proxy = c.sound_or_proxy(2, 3, config);
  EXPECT_FALSE(proxy.first);
  EXPECT_FLOAT_EQ(proxy.second, 0.6f);
  EXPECT_EQ(c.distance(2, 3), 3);
  EXPECT_EQ(c.sound_or_proxy(2, 2, config).second, 0.0f);
}

}  // namespace
}  // namespace kavrel::engine::set_plan
