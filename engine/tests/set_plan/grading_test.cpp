/*
 * Grading turns one contract track into a crate row, a grade for each fact and an optional reason
 * for exclusion, and these tests check the three together. A fact is measured, estimated or
 * unknown, and an unusable value is written to the row as zero and not passed on. Several tests
 * change one track step by step and grade it again, so fields set earlier still apply further
 * down.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "fixture.h"
#include "set_plan/grading.h"
#include "set_plan/text.h"

namespace kavrel::engine::set_plan {
namespace {

using contracts::FactGrade;
using contracts::VocalKind;

TEST(TrackGrading, Tempo) {
  struct Case {
    std::optional<double> bpm;
    bool analysed;
    FactGrade grade;
    float row_bpm;
    const char* excluded;
  };
  // Tempos arrive as double but are kept as float, and the limits follow from that. 1e300
  // overflows a float. 2^-150 is half the smallest positive float and rounds to 0, so it counts as
  // unknown, while 2^-149 is that smallest float and survives. FLT_MAX still fits.
  const Case cases[] = {
      {124.0, false, FactGrade::Estimated, 124.0f, nullptr},
      {124.0, true, FactGrade::Measured, 124.0f, nullptr},
      {1e300, true, FactGrade::Unknown, 0.0f, "bpm_unknown"},
      {std::ldexp(1.0, -150), true, FactGrade::Unknown, 0.0f, "bpm_unknown"},
      {std::ldexp(1.0, -149), true, FactGrade::Measured, std::ldexp(1.0f, -149), nullptr},
      {-120.0, true, FactGrade::Unknown, 0.0f, "bpm_unknown"},
      {NAN, true, FactGrade::Unknown, 0.0f, "bpm_unknown"},
      {INFINITY, true, FactGrade::Unknown, 0.0f, "bpm_unknown"},
      {std::nullopt, true, FactGrade::Unknown, 0.0f, "bpm_unknown"},
      {static_cast<double>(FLT_MAX), true, FactGrade::Measured, FLT_MAX, nullptr},
  };
  for (const Case& c : cases) {
    auto t = test::track("t");
    t.bpm = c.bpm;
    t.analysed = c.analysed;
    const GradedTrack g = grade_track(t);
    EXPECT_EQ(g.facts.bpm, c.grade) << c.bpm.value_or(-1);
    EXPECT_EQ(g.row.bpm, c.row_bpm);
    // A track has a single tempo on arrival, so the incoming and outgoing tempos must be filled
    // with the same value.
    EXPECT_EQ(g.row.bpm_in, c.row_bpm);
    EXPECT_EQ(g.row.bpm_out, c.row_bpm);
    // A null reason in the table means that the track must stay in the crate.
    if (c.excluded) {
      ASSERT_TRUE(g.excluded);
      EXPECT_EQ(g.excluded->reason, c.excluded);
      EXPECT_EQ(g.excluded->track_id, "t");
    } else {
      EXPECT_FALSE(g.excluded);
    }
  }
}

TEST(TrackGrading, KeyEnergyVocal) {
  auto t = test::track("k");
  t.camelot = "8A";
  t.key_confidence = 0.9f;
  t.analysed = true;
  t.energy = 0.7f;
  t.energy_confidence = 0.8f;
  // Just under the 0.7 from which a vocal fact counts as measured, so it is only estimated
  // although the track is analysed.
  t.vocal = contracts::VocalFact{VocalKind::Lead, 0.69f};
  GradedTrack g = grade_track(t);
  EXPECT_EQ(g.row.key_number, 8);
  // Letter A is mode 1 and B is mode 0, in either letter case.
  EXPECT_EQ(g.row.key_mode, 1);
  EXPECT_EQ(g.row.key_confidence, 0.9f);
  EXPECT_EQ(g.facts.key, FactGrade::Measured);
  EXPECT_EQ(g.row.energy, 0.7f);
  EXPECT_EQ(g.row.energy_confidence, 0.8f);
  EXPECT_EQ(g.facts.energy, FactGrade::Measured);
  EXPECT_EQ(g.row.vocal_class, VocalClass::Lead);
  EXPECT_EQ(g.row.vocal_confidence, 0.69f);
  EXPECT_EQ(g.facts.vocal, FactGrade::Estimated);

  t.vocal->confidence = 0.7f;
  t.analysed = false;  // plays no part for the vocal grade
  t.camelot = "11b";
  g = grade_track(t);
  EXPECT_EQ(g.facts.vocal, FactGrade::Measured);
  EXPECT_EQ(g.row.key_number, 11);
  EXPECT_EQ(g.row.key_mode, 0);
  // The track still carries a key confidence of 0.9, but without analysis it is ignored and a
  // fixed 0.35 is used. Energy falls to 0.3 in the same way.
  EXPECT_EQ(g.row.key_confidence, 0.35f);
  EXPECT_EQ(g.facts.key, FactGrade::Estimated);
  EXPECT_EQ(g.row.energy_confidence, 0.3f);
  EXPECT_EQ(g.facts.energy, FactGrade::Estimated);

  // Key numbers run from 1 to 12, and energy and vocal confidence from 0 to 1. Each value here is
  // out of range and must be dropped, not clamped: energy 1.2 becomes 0, not 1, even with a
  // confidence of 1.
  t.camelot = "13A";
  t.energy = 1.2f;
  t.energy_confidence = 1.0f;
  t.vocal->confidence = 1.5f;
  g = grade_track(t);
  EXPECT_EQ(g.row.key_number, 0);
  // Mode 0 also stands for a B key, so only key number 0 tells that the key is unknown.
  EXPECT_EQ(g.row.key_mode, 0);
  EXPECT_EQ(g.row.key_confidence, 0.0f);
  EXPECT_EQ(g.facts.key, FactGrade::Unknown);
  EXPECT_EQ(g.row.energy, 0.0f);
  EXPECT_EQ(g.row.energy_confidence, 0.0f);
  EXPECT_EQ(g.facts.energy, FactGrade::Unknown);
  EXPECT_EQ(g.row.vocal_class, VocalClass::Unknown);
  EXPECT_EQ(g.row.vocal_confidence, 0.0f);
  EXPECT_EQ(g.facts.vocal, FactGrade::Unknown);

  // A confidence outside 0..1 falls back to the estimate even when analysed.
  t.camelot = "8A";
  t.analysed = true;
  // NaN fails every ordered comparison, so a range check has to be written so that it rejects NaN
  // too.
  t.key_confidence = NAN;
  g = grade_track(t);
  EXPECT_EQ(g.row.key_confidence, 0.35f);
  EXPECT_EQ(g.facts.key, FactGrade::Estimated);
}

TEST(TrackGrading, ArtistsAndIdentity) {
  auto t = test::track("x");
  // The name is trimmed, split at "&" and "feat.", and lower-cased before hashing, one hash for
  // each artist in the order of the text.
  t.artist = "  Alpha & Beta feat. Gamma ";
  GradedTrack g = grade_track(t);
  EXPECT_EQ(g.row.artist_hashes,
            (std::vector<std::uint32_t>{fnv1a32("alpha"), fnv1a32("beta"), fnv1a32("gamma")}));

  t.artist = "A x B x A";
  g = grade_track(t);
  // The second "A" adds no hash, and the first occurrence keeps its place.
  EXPECT_EQ(g.row.artist_hashes, (std::vector<std::uint32_t>{fnv1a32("a"), fnv1a32("b")}));

  t.artist = "DJ One";
  t.title = "01 Song Name (Extended Mix)";
  g = grade_track(t);
  ASSERT_EQ(g.row.song_hashes.size(), 1u);
  // The song identity joins artist and title with a bar, after the leading "01" and the bracketed
  // mix name are removed, so different mixes of one song get the same hash.
  EXPECT_EQ(g.row.song_hashes[0], fnv1a32("dj one|song name"));
  EXPECT_TRUE(g.row.identity_known);
  EXPECT_EQ(g.row.flags, 0);

  // Unicode lower case for artists (the identity of the same song in two letter cases matches).
  t.artist = "İLKER vs ΣΟΦΟΣ";
  g = grade_track(t);
  EXPECT_EQ(g.row.artist_hashes, (std::vector<std::uint32_t>{fnv1a32("i\xCC\x87lker"), fnv1a32("σοφο\xCF\x82")}));

  struct NoIdentity {
    const char* artist;
    const char* title;
  };
  // Identity needs both halves. An artist made only of separators or a title made only of
  // punctuation counts as missing, just like an empty string, so unrelated tracks do not end up
  // sharing a hash.
  for (const NoIdentity& c : {NoIdentity{"", "Song"}, NoIdentity{"  ", "Song"},
                              NoIdentity{"Artist", "!!! ???"}, NoIdentity{" & , ", "Song"}}) {
    t.artist = c.artist;
    t.title = c.title;
    g = grade_track(t);
    EXPECT_TRUE(g.row.song_hashes.empty()) << c.artist << "|" << c.title;
    EXPECT_FALSE(g.row.identity_known);
    EXPECT_EQ(g.row.flags, 0x100);
  }
  t.artist = "";
  // An empty artist gives an empty list, not the hash of an empty string.
  EXPECT_TRUE(grade_track(t).row.artist_hashes.empty());
}

TEST(TrackGrading, LaneDurationAndFixedValues) {
  auto t = test::track("l", 130.0);
  t.genre = "Tech House";
  t.rating = 9;
  GradedTrack g = grade_track(t);
  EXPECT_EQ(g.row.lane, StyleLane::TechHouse);
  EXPECT_FLOAT_EQ(g.row.lane_energy, 0.70f);
  // Ratings are clamped to 5, unlike energy, where a value out of range is dropped.
  EXPECT_EQ(g.row.rating, 5);
  EXPECT_EQ(g.row.base_score, 5.0f);
  EXPECT_EQ(g.row.familiarity, 0.5f);
  EXPECT_EQ(g.row.pitch_offset, -128);
  EXPECT_EQ(g.row.preview_flag_a, -1);
  EXPECT_EQ(g.row.preview_flag_b, -1);
  EXPECT_FALSE(g.row.sound);
  EXPECT_FALSE(g.row.sides);
  EXPECT_EQ(g.row.family_key, 0);
  EXPECT_EQ(g.row.hook_strength, 0.0f);
  EXPECT_FALSE(g.row.excluded);

  // Lane energy is clamped per tempo (±6 BPM) and overall (0..1).
  t.genre = "Drum & Bass";
  t.bpm = 300.0;
  EXPECT_FLOAT_EQ(grade_track(t).row.lane_energy, 0.86f);
  t.genre = std::nullopt;
  t.bpm = std::nullopt;
  // Without genre and tempo the lane energy is a neutral 0.62, not 0.
  EXPECT_FLOAT_EQ(grade_track(t).row.lane_energy, 0.62f);

  struct Case {
    std::optional<double> bpm;
    double duration;
    float row_duration;
    const char* reason;
  };
  // Exactly 30 s is long enough. The 10 s track without a tempo shows the order of the checks: the
  // unknown tempo is reported first. Negative, NaN or too large durations become 0 in the row and
  // therefore count as too short.
  const Case cases[] = {
      {124.0, 29.9, 29.9f, "too_short"},
      {std::nullopt, 10.0, 10.0f, "bpm_unknown"},
      {124.0, 30.0, 30.0f, nullptr},
      {124.0, -5.0, 0.0f, "too_short"},
      {124.0, 1e300, 0.0f, "too_short"},
      {124.0, NAN, 0.0f, "too_short"},
      // Below 30 as typed, though its float is 30.
      {124.0, std::nextafter(30.0, 0.0), 30.0f, "too_short"},
  };
  for (const Case& c : cases) {
    t.bpm = c.bpm;
    t.duration_s = c.duration;
    g = grade_track(t);
    EXPECT_EQ(g.row.duration_s, c.row_duration) << c.duration;
    if (c.reason) {
      ASSERT_TRUE(g.excluded) << c.duration;
      EXPECT_EQ(g.excluded->reason, c.reason);
    } else {
      EXPECT_FALSE(g.excluded) << c.duration;
    }
  }
}

}  // namespace
}  // namespace kavrel::engine::set_plan
