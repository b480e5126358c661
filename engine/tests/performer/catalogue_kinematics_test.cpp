/*
 * Checks a fixed table of moves and the formulas that turn a move id and a phase into platter
 * speed and fader gate. The first two tests read the table directly, through its id lookup and as
 * JSON text, so a changed row shows up in several places. The other two sample the motion
 * functions at chosen phases, comparing exactly where clamps, pauses or shared formulas are
 * expected and with a tolerance where sums or rounding come in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <zlib.h>

#include "performer/master_moves_223.h"

namespace p = kavrel::engine::performer;

TEST(MasterMovesCatalogue, RowsAreNumberedAndSectionedConsistently) {
  // Later tests index rows up to 222, so a wrong count stops here.
  ASSERT_EQ(p::MASTER_MOVES_223.size(), 223u);
  // First id of each section; sections must cover the ids without gaps.
  const int kFirst[18] = {1, 24, 32, 42, 62, 78, 97, 103, 113, 132, 146, 156, 166, 174, 190, 201, 208, 211};
  for (const auto& m : p::MASTER_MOVES_223) {
    // Walks down from the last section to the first one that starts at or below the id: 30 passes
    // 32 and stops at 24, giving section 1. The walk relies on ids being at least 1, since
    // kFirst[0] is what ends it.
    int section = 17;
    while (m.id < kFirst[section]) --section;
    EXPECT_EQ(m.section, section) << m.id;
    // The tier is the leading digit of the section code, so "4C" means tier 4.
    EXPECT_EQ(m.tier, p::section_code(m.section)[0] - '0') << m.id;
    EXPECT_GE(m.flashiness, 0.0f);
    EXPECT_LE(m.flashiness, 0.96f);
    // Compares addresses: the lookup has to return the table's own row, not an equal copy.
    EXPECT_EQ(p::master_move(m.id), &m);
  }
  EXPECT_EQ(p::master_move(0), nullptr);
  EXPECT_EQ(p::master_move(224), nullptr);
  // Exact set equality fails both when a new mask value appears and when the last row using one
  // disappears.
  std::set<int> masks;
  for (const auto& m : p::MASTER_MOVES_223) masks.insert(m.gearMask);
  EXPECT_EQ(masks, (std::set<int>{0, 1, 2, 4, 8, 10, 12, 16, 32, 34}));
}

TEST(MasterMovesCatalogue, JsonIsStableCompactAndComplete) {
  const std::string a = p::master_moves_catalog_json();
  EXPECT_EQ(a, p::master_moves_catalog_json());
  // The document the UI reads is pinned byte for byte: any change to a row, a key or a number's
  // printing shows here.
  EXPECT_EQ(a.size(), 35958u);
  EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(a.data()), static_cast<uInt>(a.size())), 0x76211537u);
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix check.
  EXPECT_EQ(a.rfind("{\"moves\":[{\"flashiness\":0.0,\"gearMask\":0,\"id\":1,\"name\":\"Cueing (Headphone PFL)\","
                    "\"role\":\"Foundation\",\"section\":\"1A\",\"tier\":1,\"window\":\"PreCuePrep\"},",
                    0),
            0u);
  // Flashiness is a float widened to double before printing, so 0.05 and 0.1 show their float
  // rounding, while 0.25 is exact in binary and stays short.
  EXPECT_NE(a.find("{\"flashiness\":0.05000000074505806,\"gearMask\":0,\"id\":4,"), std::string::npos);
  EXPECT_NE(a.find("{\"flashiness\":0.25,\"gearMask\":0,\"id\":6,"), std::string::npos);
  EXPECT_NE(a.find("{\"flashiness\":0.10000000149011612,\"gearMask\":0,\"id\":9,"), std::string::npos);
  EXPECT_NE(a.find("\"id\":223,\"name\":\"Hamster Style vs Regular Crossfader Polarity\",\"role\":"
                   "\"TurntablistShowcase\",\"section\":\"4C\",\"tier\":4,\"window\":\"PreCuePrep\"}],"
                   "\"schema\":\"kavrel-dj-moves-master-list/1\",\"total\":223}"),
            std::string::npos);
  const auto doc = nlohmann::json::parse(a);
  EXPECT_EQ(doc.dump(), a);  // compact, keys in ascending byte order, shortest round-trip numbers
  ASSERT_EQ(doc["moves"].size(), 223u);
  EXPECT_EQ(doc["total"], 223);
  for (std::size_t i = 0; i < 223; ++i) EXPECT_EQ(doc["moves"][i]["id"], i + 1);
  // Array positions are one below ids: index 174 is move 175, and index 133 is move 134.
  EXPECT_EQ(doc["moves"][174]["name"], "2-Click Flare");
  EXPECT_EQ(doc["moves"][174]["window"], "Build");
  EXPECT_EQ(doc["moves"][133]["gearMask"], 34);
}

TEST(TurntablistKinematics, StrokePrimitivesReturnToStart) {
  for (float share : {0.18f, 0.3f, 0.5f, 0.66f, 0.82f}) {
    double area = 0;
    const int n = 200000;
    // Summing velocity at slice midpoints approximates the distance travelled in one cycle, so
    // zero means the record ends where it began. Clamping would flatten the faster stroke and
    // spoil that balance, hence the low drive.
    for (int i = 0; i < n; ++i) area += p::vinyl_cycle_vel((i + 0.5f) / n, share, 0.5f) / n;  // below the clamp
    EXPECT_NEAR(area, 0.0, 1e-3) << share;
  }
  double tear = 0, clover = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    tear += p::vinyl_tear_1f2b_vel((i + 0.5f) / n, 1.0f) / n;
    clover += p::vinyl_clover_2f2b_vel((i + 0.5f) / n, 1.0f) / n;
  }
  EXPECT_NEAR(tear, 0.0, 1e-3);
  EXPECT_NEAR(clover, 0.0, 1e-3);
  // These phases fall in the rests between strokes, where speed must be exactly zero even at a
  // higher drive.
  for (float ph : {0.62f, 0.66f, 0.699f}) EXPECT_EQ(p::vinyl_tear_1f2b_vel(ph, 2.0f), 0.0f);
  for (float ph : {0.21f, 0.25f, 0.69f, 0.72f, 0.96f, 1.0f}) EXPECT_EQ(p::vinyl_clover_2f2b_vel(ph, 2.0f), 0.0f);
  EXPECT_EQ(p::vinyl_cycle_vel(0.25f, 0.5f, 9.0f), 3.85f);  // clamped
}

TEST(TurntablistKinematics, NamedMovesAtStatedPhases) {
  const auto spin0 = p::evaluate_turntablist_kinematics(40, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(spin0.speed, -0.25f);
  float lowest = 0, at = 0;
  // Scans phases 0 to 0.78 in steps of 0.001 for the fastest backward speed. Because lowest starts
  // at 0, only negative speeds are recorded; the minimum sits a tenth of the way in, and by 0.78
  // the deck is back at normal speed.
  for (int i = 0; i <= 780; ++i) {
    const float g = i / 1000.0f;
    const float v = p::evaluate_turntablist_kinematics(40, g, 1.0f).speed;
    if (v < lowest) lowest = v, at = g;
  }
  EXPECT_NEAR(at, 0.078f, 0.002f);
  EXPECT_FLOAT_EQ(p::evaluate_turntablist_kinematics(40, 0.78f, 1.0f).speed, 1.0f);

  // Key lock stays off while the speed is still climbing and is on once it reaches 1.0 at phase
  // 0.12.
  const auto drop = p::evaluate_turntablist_kinematics(41, 0.06f, 1.0f);
  EXPECT_FLOAT_EQ(drop.speed, 0.775f);
  EXPECT_FALSE(drop.key_lock);
  const auto dropped = p::evaluate_turntablist_kinematics(41, 0.12f, 1.0f);
  EXPECT_FLOAT_EQ(dropped.speed, 1.0f);
  EXPECT_TRUE(dropped.key_lock);

  // Floats are compared exactly, since paired ids are expected to give identical results, not
  // merely close ones.
  auto same = [](const p::TurntablistKinematics& x, const p::TurntablistKinematics& y) {
    return x.speed == y.speed && x.level == y.level && x.gate_open == y.gate_open && x.key_lock == y.key_lock;
  };
  // Id 179 at a quarter matches id 113 at a half, and id 300, beyond the table's last row, still
  // gets an answer equal to that of id 222.
  EXPECT_TRUE(same(p::evaluate_turntablist_kinematics(179, 0.25f, 1.0f), p::evaluate_turntablist_kinematics(113, 0.5f, 1.0f)));
  for (float g : {0.1f, 0.5f, 0.7f})
    EXPECT_TRUE(same(p::evaluate_turntablist_kinematics(300, g, 1.1f), p::evaluate_turntablist_kinematics(222, g, 1.1f)));
  // Drive is clamped to 0.75..1.22.
  EXPECT_TRUE(same(p::evaluate_turntablist_kinematics(32, 0.1f, 5.0f), p::evaluate_turntablist_kinematics(32, 0.1f, 1.22f)));
  // Gate tables: uzi opens on even 32nds, transformer by its 16th pattern.
  EXPECT_TRUE(p::evaluate_turntablist_kinematics(122, 0.01f, 1.0f).gate_open);
  // Adding a half lands in the middle of a step, so 1.5 / 32 is safely inside step 1 and rounding
  // at a step edge cannot change the result.
  EXPECT_FALSE(p::evaluate_turntablist_kinematics(122, 1.5f / 32, 1.0f).gate_open);
  EXPECT_FALSE(p::evaluate_turntablist_kinematics(114, 1.5f / 16, 1.0f).gate_open);
  EXPECT_TRUE(p::evaluate_turntablist_kinematics(114, 2.5f / 16, 1.0f).gate_open);
  for (int id = 1; id <= 400; ++id)
    for (float g = 0; g <= 1.0f; g += 0.01f) {
      const float v = p::evaluate_turntablist_kinematics(static_cast<std::uint16_t>(id), g, 1.22f).speed;
      // Written as a comparison that must hold, so a NaN speed fails as well. Ids up to 400 cover
      // values outside the table, at the highest drive.
      ASSERT_TRUE(std::fabs(v) <= 3.85f) << id << " " << g;
    }
}

TEST(TurntablistKinematics, AnalyticalStrokeAndFlipRhythm) {
  // At a time equal to the duration, the stroke has covered its full distance and stopped.
  auto [pos, vel] = p::analytical_vinyl_stroke(0.5, 0.5, 0.2, 0.2, 0.3);
  EXPECT_DOUBLE_EQ(pos, 0.2);
  EXPECT_DOUBLE_EQ(vel, 0.0);
  // Peak velocity at the attack's end; position continuous into the flat middle.
  const double d = 0.4, x = 0.3, ta = 0.2 * d, tr = 0.3 * d;
  // Distance is the area under a trapezoid of speed, with each ramp counting half. Here the ramps
  // last 0.08 and 0.12 and the flat part 0.2, so the peak is 0.3 / (0.1 + 0.2) = 1.0.
  const double peak = x / ((ta + tr) / 2 + (d - ta - tr));
  EXPECT_NEAR(p::analytical_vinyl_stroke(ta - 1e-12, d, x, 0.2, 0.3).second, peak, 1e-6);
  EXPECT_NEAR(p::analytical_vinyl_stroke(ta, d, x, 0.2, 0.3).first, ta / 2 * peak, 1e-9);
  EXPECT_NEAR(p::analytical_vinyl_stroke(d - 1e-9, d, x, 0.2, 0.3).first, x, 1e-6);
  // A zero duration or distance yields zeros instead of a division by zero.
  EXPECT_EQ(p::analytical_vinyl_stroke(0.1, 0.0, 1.0, 0.2, 0.2), std::make_pair(0.0, 0.0));
  EXPECT_EQ(p::analytical_vinyl_stroke(0.1, 1.0, 0.0, 0.2, 0.2), std::make_pair(0.0, 0.0));

  EXPECT_FALSE(p::evaluate_flip_rhythm_open(0.4));
  EXPECT_TRUE(p::evaluate_flip_rhythm_open(2.1));
  // Negative positions wrap into the pattern: -1.9 is four below 2.1 and gives the same answer.
  EXPECT_TRUE(p::evaluate_flip_rhythm_open(-1.9));
  EXPECT_TRUE(p::evaluate_flip_rhythm_open(0.0));
  EXPECT_FALSE(p::evaluate_flip_rhythm_open(2.0 + 5.0 / 24));
  EXPECT_TRUE(p::evaluate_flip_rhythm_open(2.0 + 20.5 / 24));
}
