/*
 * Scores single choices: how well a track opens a set, and how well a candidate follows the last
 * track of a path. A small crate and a context come from the shared beam helpers, a path is built
 * over row indexes, and the link score comes back with reason bits and a landing tempo. Several
 * tests subtract two scores that differ in one input, so the unrelated terms cancel and one term
 * can be checked by its value. Jitter depends on the seed and the pair, so it has to be switched
 * off, held equal or subtracted first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "beam_fixture.h"

namespace kavrel::engine::set_plan {
namespace selection_score_test {

using test::beam_context;
using test::beam_path;
using test::beam_point;
using test::beam_row;
using M = transition::TransitionMove;

bool has(ReasonBits bits, Reason r) { return (bits & reason_bit(r)) != 0; }

LinkSketch sketch(M move = M::eq_swap, float beats = 16.0f) {
  LinkSketch s;
  s.move = move;
  s.beats = beats;
  s.length_class = 1;
  s.allowed = 7;
  return s;
}

// Scores candidate as the next track after the path's last one. The defaults are a 16-beat EQ swap
// at 300 s, so a call names only what its test varies.
LinkScore link(const CrateArrays& crate, const ScoreContext& ctx, const PathState& path, int candidate,
               const LinkSketch& s = sketch(), const ArcPoint& point = beam_point(300)) {
  return SelectionScore::link(path.last_track, candidate, path, point, crate, 0.0f, s, ctx, kNeutralSlotFlags);
}

TEST(SelectionScore, SplitMixMatchesTheReferenceSequence) {
  // The published SplitMix64 stream from state 0: each output finalises state + k × golden gamma.
  EXPECT_EQ(splitmix64(0), 0xe220a8397b1dcdafULL);
  // The input is the golden gamma itself, that is, state 0 moved on by one step, so this is the
  // second output of the stream.
  EXPECT_EQ(splitmix64(0x9e3779b97f4a7c15ULL), 0x6e789e6aa1b965f4ULL);
}

TEST(SelectionScore, OpenerBelowAHighArc) {
  auto t = beam_row("t", 124.0f, 0.5f);
  t.energy_confidence = 0.6f;
  const auto crate = CrateArrays::from_rows({t});
  auto ctx = beam_context();
  // Without jitter the opener score is exact, and −0.9 then serves as the centre for the range
  // check below.
  ctx.config.opener_jitter = 0.0;
  EXPECT_NEAR(SelectionScore::opener(0, beam_point(0, 0.8), crate, ctx, kNeutralSlotFlags), -0.9, 1e-6);
  // The jitter stays inside its amplitude and follows the seed.
  ctx.config.opener_jitter = 4.0;
  ctx.seed = 1;
  const double a = SelectionScore::opener(0, beam_point(0, 0.8), crate, ctx, kNeutralSlotFlags);
  ctx.seed = 2;
  const double b = SelectionScore::opener(0, beam_point(0, 0.8), crate, ctx, kNeutralSlotFlags);
  EXPECT_NE(a, b);
  EXPECT_LE(std::fabs(a + 0.9), 4.0);
}

TEST(SelectionScore, TempoBandsFollowTheTolerance) {
  struct Case {
    float bpm_in;
    double drop;  // what tolerance 3 % costs against tolerance 6 %
  };
  // The second track enters 3.5 % away from 124 BPM, inside a tolerance of 6 % but outside 3 %.
  // The first is only 0.4 % away and scores the same under both.
  for (const Case c : {Case{124.0f / 1.004f, 0.0}, Case{124.0f / 1.035f, 58.0}}) {
    const auto crate = CrateArrays::from_rows({beam_row("a", 124.0f), beam_row("b", c.bpm_in)});
    auto wide = beam_context();
    auto narrow = beam_context();
    narrow.bpm_tolerance = 3.0;
    const PathState path = beam_path(crate, wide, {0});
    const LinkScore w = link(crate, wide, path, 1);
    const LinkScore n = link(crate, narrow, path, 1);
    // Both contexts score the same pair with the same seed, so jitter and all terms not tied to
    // tolerance cancel out.
    EXPECT_NEAR(w.score - n.score, c.drop, 1e-6) << c.bpm_in;
    if (c.drop == 0.0) EXPECT_TRUE(has(w.reasons, Reason::TempoHolds));
  }
}

TEST(SelectionScore, TempoResetAndSpecialMismatch) {
  auto special_last = beam_row("s", 124.0f);
  special_last.flags = track_flag::kSpecial;
  const auto crate = CrateArrays::from_rows({beam_row("a", 124.0f), beam_row("far", 134.0f), special_last,
                                             beam_row("c", 130.0f)});
  const auto ctx = beam_context();
  const LinkScore reset = link(crate, ctx, beam_path(crate, ctx, {0}), 1);
  EXPECT_TRUE(has(reset.reasons, Reason::TempoReset));
  EXPECT_TRUE(has(reset.reasons, Reason::TempoBig));
  // From 124 to 134 BPM is a gap of about 8 %. The link resets instead of stretching, so the
  // candidate lands within 1 % of its own tempo.
  EXPECT_NEAR(reset.landing_bpm / 134.0, 1.0, 0.0100001);

  // A special last track and a plain candidate: no gap, the candidate enters at its own tempo.
  const LinkScore mismatch = link(crate, ctx, beam_path(crate, ctx, {2}), 3);
  EXPECT_TRUE(has(mismatch.reasons, Reason::TempoHolds));
  EXPECT_EQ(mismatch.landing_bpm, 130.0);
}

TEST(SelectionScore, DistantKeyTermsForSafeStyle) {
  auto a = beam_row("a");
  auto b = beam_row("b");
  b.key_number = 2;  // 8A -> 2A: relation 4
  a.key_confidence = b.key_confidence = 0.8f;
  // Copied after the key and confidence are set, so only the id and the lowered confidence differ
  // from b.
  auto unknown = b;
  unknown.id = "b2";
  unknown.key_confidence = 0.2f;
  const auto crate = CrateArrays::from_rows({a, b, unknown});
  auto ctx = beam_context();
  ctx.key_style = 0;
  ctx.seed = 3;
  const PathState path = beam_path(crate, ctx, {0});
  const LinkScore sure = link(crate, ctx, path, 1);
  const LinkScore unsure = link(crate, ctx, path, 2);
  // Main term -8, pace term -24 × 0.8, safe-style clash -30; nothing else differs but the jitter.
  const double jitter_sure = (static_cast<double>(splitmix64(pair_key(0, 1) ^ 3) >> 11) * 0x1.0p-53 * 2 - 1) * 1.5;
  const double jitter_unsure = (static_cast<double>(splitmix64(pair_key(0, 2) ^ 3) >> 11) * 0x1.0p-53 * 2 - 1) * 1.5;
  // The terms add up to −57.2. At confidence 0.2 the key counts as unknown, so the second
  // candidate pays none of them and gets no KeyClash reason.
  EXPECT_NEAR((sure.score - jitter_sure) - (unsure.score - jitter_unsure), -8.0 - 19.2 - 30.0, 1e-4);
  EXPECT_TRUE(has(sure.reasons, Reason::KeyClash));
  EXPECT_FALSE(has(unsure.reasons, Reason::KeyClash));
}

TEST(SelectionScore, LeadAfterLeadUnlessDropSwapped) {
  auto a = beam_row("a");
  auto b = beam_row("b");
  a.vocal_class = b.vocal_class = VocalClass::Lead;
  const auto crate = CrateArrays::from_rows({a, b});
  const auto ctx = beam_context();
  const PathState path = beam_path(crate, ctx, {0});
  // Same tracks and same path; only the planned move and its length differ, so the reason depends
  // on how the vocals would meet, not just on both being leads.
  EXPECT_FALSE(has(link(crate, ctx, path, 1, sketch(M::drop_swap, 8)).reasons, Reason::LeadAfterLead));
  EXPECT_TRUE(has(link(crate, ctx, path, 1, sketch(M::eq_swap, 16)).reasons, Reason::LeadAfterLead));
}

TEST(SelectionScore, SignatureOnTheSecondTrack) {
  auto sig = beam_row("sig");
  sig.flags = track_flag::kSignature;
  auto sig2 = beam_row("sig2");
  sig2.flags = track_flag::kSignature;
  const auto crate = CrateArrays::from_rows({beam_row("a"), sig, sig2});
  const auto ctx = beam_context();
  EXPECT_TRUE(has(link(crate, ctx, beam_path(crate, ctx, {0}), 1).reasons, Reason::Signature));
  // Right after another signature track: the near penalty, still reported.
  const PathState path = beam_path(crate, ctx, {0, 1});
  const LinkScore near = link(crate, ctx, path, 2, sketch(), beam_point(600));
  EXPECT_TRUE(has(near.reasons, Reason::Signature));
}

TEST(SelectionScore, NotANumberScoresZero) {
  auto broken = beam_row("nan");
  broken.bpm = broken.bpm_in = broken.bpm_out = std::nanf("");
  const auto crate = CrateArrays::from_rows({beam_row("a"), broken});
  const auto ctx = beam_context();
  const LinkScore s = link(crate, ctx, beam_path(crate, ctx, {0}), 1);
  // A NaN tempo would spread through the sum, and a NaN total compares false with each other
  // score. Turning it into 0 keeps candidates comparable.
  EXPECT_EQ(s.score, 0.0);
}

// A confident vocal counts as one whole record. Below that confidence the measured amount is used,
// so the lead at confidence 0.3 counts 0.4. An unknown class with a NaN amount counts 0, which
// keeps NaN out of a running sum.
TEST(SelectionScore, VocalRecordCount) {
  auto sure_vocal = beam_row("v");
  sure_vocal.vocal_class = VocalClass::Vocal;
  auto unsure = beam_row("u");
  unsure.vocal_class = VocalClass::Lead;
  unsure.vocal_confidence = 0.3f;
  unsure.vocal_amount = 0.4f;
  auto unknown = beam_row("k");
  unknown.vocal_class = VocalClass::Unknown;
  unknown.vocal_amount = std::nanf("");
  const auto crate = CrateArrays::from_rows({beam_row("n"), sure_vocal, unsure, unknown});
  EXPECT_EQ(SelectionScore::vocal_record_count(0, crate), 0.0);
  EXPECT_EQ(SelectionScore::vocal_record_count(1, crate), 1.0);
  EXPECT_NEAR(SelectionScore::vocal_record_count(2, crate), 0.4, 1e-6);
  EXPECT_EQ(SelectionScore::vocal_record_count(3, crate), 0.0);
}

}  // namespace selection_score_test
}  // namespace kavrel::engine::set_plan
