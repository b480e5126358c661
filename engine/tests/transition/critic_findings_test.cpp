/*
 * Feeds hand-set metrics to TransitionCritic::judge and checks the verdict it returns. One test
 * walks a table in which single metrics sit near their limits under different contexts, and
 * compares the hard and soft finding texts. The other builds up penalties step by step to pin the
 * score arithmetic. No audio is rendered here, so a failure points at the judging rules and not at
 * measurement.
 */
#include "transition/critic/critic_findings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kavrel::engine::transition {
namespace critic_findings_test {

std::vector<std::string> texts(const std::vector<CriticFinding>& fs) {
  std::vector<std::string> out;
  for (CriticFinding f : fs) out.emplace_back(finding_text(f));
  return out;
}

struct Case {
  const char* name;
  std::function<void(CriticMetrics&)> set;
  JudgeContext ctx;
  std::vector<std::string> hard;
  std::vector<std::string> soft;
};

// The context can change a verdict as much as the number does: a lead overlap of 2.5 beats is soft
// in the plain context but hard in the vocal safe one, and a 4 dB dip counts on an overlap but not
// on a cut.
TEST(CriticJudge, ThresholdsAndContext) {
  const JudgeContext plain{};
  const JudgeContext overlap{0.0, true, false, false};
  const JudgeContext brake{0.0, false, true, false};
  const JudgeContext vocal_safe{0.0, false, false, true};
  const std::vector<Case> cases = {
      {"clean", [](CriticMetrics&) {}, plain, {}, {}},
      {"double bass just over", [](CriticMetrics& m) { m.double_bass_beats = 0.75; }, plain, {"double bass"}, {}},
      {"double bass at the line", [](CriticMetrics& m) { m.double_bass_beats = 0.5; }, plain, {}, {}},
      {"known vocals", [](CriticMetrics& m) { m.known_vocal_beats = 0.25; }, plain, {"two lead vocals"}, {}},
      {"lead overlap soft", [](CriticMetrics& m) { m.lead_overlap_beats = 2.5; }, plain, {}, {"lead overlap"}},
      {"lead overlap hard", [](CriticMetrics& m) { m.lead_overlap_beats = 2.5; }, vocal_safe, {"lead overlap"}, {}},
      {"pre-H kill", [](CriticMetrics& m) { m.pre_h_step_db = 3.0; }, plain, {"pre-H kill"}, {}},
      {"brake keeps its fall", [](CriticMetrics& m) { m.pre_h_step_db = 9.0; }, brake, {}, {}},
      {"step -3 soft", [](CriticMetrics& m) { m.level_step_lu = -3.0; }, plain, {}, {"loudness step"}},
      {"step -4 hard", [](CriticMetrics& m) { m.level_step_lu = -4.0; }, plain, {"loudness step"}, {}},
      {"step +3 soft", [](CriticMetrics& m) { m.level_step_lu = 3.0; }, plain, {}, {"loudness step"}},
      {"mono low", [](CriticMetrics& m) { m.mono_low_db = 2.5; }, plain, {"mono low"}, {}},
      {"flam", [](CriticMetrics& m) { m.flam_ms = 13.0; }, plain, {"flam"}, {}},
      {"relative gap", [](CriticMetrics& m) { m.gap_rel_ms = 251.0; }, plain, {"gap"}, {}},
      {"dip 4 on a cut", [](CriticMetrics& m) { m.dip_db = 4.0; }, plain, {}, {}},
      {"dip 4 on an overlap", [](CriticMetrics& m) { m.dip_db = 4.0; }, overlap, {"dip"}, {}},
      {"bulge", [](CriticMetrics& m) { m.bulge_db = 1.6; }, plain, {"bulge"}, {}},
      {"key clash", [](CriticMetrics& m) { m.dissonant_beats = 8.5; }, plain, {}, {"key clash"}},
      {"order kept", [](CriticMetrics& m) { m.bulge_db = 2; m.double_bass_beats = 1; m.flam_ms = 20; }, plain,
       {"double bass", "flam", "bulge"}, {}},
  };
  // Each case starts from default metrics, which the "clean" row shows to raise nothing, so the
  // finding comes from the fields its lambda sets. Comparing whole vectors also fails on an extra
  // finding or a changed order.
  for (const Case& c : cases) {
    CriticMetrics m;
    c.set(m);
    const CriticJudgement j = TransitionCritic::judge(m, c.ctx);
    EXPECT_EQ(texts(j.hard), c.hard) << c.name;
    EXPECT_EQ(texts(j.soft), c.soft) << c.name;
  }
}

TEST(CriticJudge, ScoreWeightsAndHardCap) {
  CriticMetrics m;
  EXPECT_DOUBLE_EQ(TransitionCritic::judge(m, {}).score, 100.0);
  m.dissonant_beats = 8;  // half of its 15 points, soft only
  EXPECT_DOUBLE_EQ(TransitionCritic::judge(m, {}).score, 92.5);
  m.level_step_lu = -3;  // the larger of the step and gap terms: half of 15
  EXPECT_DOUBLE_EQ(TransitionCritic::judge(m, {}).score, 85.0);
  m.gap_abs_ms = 30;  // still not hard, smaller than the step term
  EXPECT_DOUBLE_EQ(TransitionCritic::judge(m, {}).score, 85.0);
  // Resetting drops the soft penalties, so the bulge stands alone. Without the cap the score would
  // be about 94.7.
  m = {};
  m.bulge_db = 1.6;  // hard, yet worth only 5.3 points: the cap decides
  const auto j = TransitionCritic::judge(m, {});
  EXPECT_DOUBLE_EQ(j.score, 40.0);
  m = {};
  // fields() hands out pointers into m, so this overwrites the listed metrics in place. The summed
  // penalties must stop at 0 and not go negative.
  for (double* f : m.fields()) *f = 1e9;
  EXPECT_DOUBLE_EQ(TransitionCritic::judge(m, {}).score, 0.0);
}

}  // namespace critic_findings_test
}  // namespace kavrel::engine::transition
