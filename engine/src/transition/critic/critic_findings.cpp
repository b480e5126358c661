/*
 * Turns twelve transition measurements into hard and soft findings and a score. The judge compares
 * each metric with fixed limits, a few of them shifted by the context, then subtracts weighted
 * penalties from 100 and caps the result if a hard finding exists. The text table and both metric
 * arrays depend on declaration order, so a new entry needs the same place in each.
 */
#include "transition/critic/critic_findings.h"

#include <algorithm>
#include <cmath>

namespace kavrel::engine::transition {

std::string_view finding_text(CriticFinding f) {
  static constexpr std::array<std::string_view, 11> texts{
      "double bass", "two lead vocals", "lead overlap", "pre-H kill", "loudness step", "mono low",
      "flam",        "gap",             "dip",          "bulge",      "key clash"};
  // A code beyond the table yields an empty text instead of an out-of-range read.
  const auto i = static_cast<std::size_t>(f);
  return i < texts.size() ? texts[i] : std::string_view{};
}

std::array<double, 12> CriticMetrics::values() const {
  return {double_bass_beats, known_vocal_beats, lead_overlap_beats, dissonant_beats,
          pre_h_step_db,     level_step_lu,     mono_low_db,        flam_ms,
          gap_abs_ms,        gap_rel_ms,        dip_db,             bulge_db};
}

// The pointers follow the order of values() and names, and are valid only while this object lives.
std::array<double*, 12> CriticMetrics::fields() {
  return {&double_bass_beats, &known_vocal_beats, &lead_overlap_beats, &dissonant_beats,
          &pre_h_step_db,     &level_step_lu,     &mono_low_db,        &flam_ms,
          &gap_abs_ms,        &gap_rel_ms,        &dip_db,             &bulge_db};
}

namespace TransitionCritic {

namespace {
// min(1, x) that lets a NaN through as 0 so that one broken metric cannot poison the score.
double part(double x) {
  if (!(x > 0.0)) return 0.0;
  return std::min(1.0, x);
}
}  // namespace

CriticJudgement judge(const CriticMetrics& m, const JudgeContext& ctx) {
  CriticJudgement j;
  auto hard = [&](CriticFinding f) { j.hard.push_back(f); };
  auto soft = [&](CriticFinding f) { j.soft.push_back(f); };

  // A NaN metric fails these comparisons, so it raises no finding.
  if (m.double_bass_beats > 0.5) hard(CriticFinding::double_bass);
  if (m.known_vocal_beats > 0.0) hard(CriticFinding::two_lead_vocals);
  if (m.lead_overlap_beats > 2.0) {
    if (ctx.hard_lead) hard(CriticFinding::lead_overlap);
    else soft(CriticFinding::lead_overlap);
  }
  if (m.pre_h_step_db >= 3.0 && ctx.step_allowance < 2.5 && !ctx.no_pre_h) hard(CriticFinding::pre_h_kill);
  // The limits are lopsided: a fall of 4 LU is hard, while a rise of 5 LU is only soft.
  if (m.level_step_lu <= -4.0) hard(CriticFinding::loudness_step);
  else if (std::abs(m.level_step_lu) > 1.5) soft(CriticFinding::loudness_step);
  if (m.mono_low_db < -3.0 || m.mono_low_db > 2.0) hard(CriticFinding::mono_low);
  if (m.flam_ms > 12.0) hard(CriticFinding::flam);
  if (m.gap_abs_ms > 40.0 || m.gap_rel_ms > 250.0) hard(CriticFinding::gap);
  if (m.dip_db > (ctx.strict_dip ? 3.5 : 6.0)) hard(CriticFinding::dip);
  if (m.bulge_db > 1.5) hard(CriticFinding::bulge);
  if (m.dissonant_beats > 8.0) soft(CriticFinding::key_clash);

  double score = 100.0;
  score -= 30.0 * part(m.double_bass_beats / 4.0);
  score -= 30.0 * part(std::max(m.known_vocal_beats, m.lead_overlap_beats) / 8.0);
  score -= 15.0 * part(m.dissonant_beats / 16.0);
  score -= 10.0 * part(m.dip_db / 6.0);
  score -= 10.0 * part(m.bulge_db / 3.0);
  score -= 10.0 * part(m.flam_ms / 25.0);
  // The worst of these sets one shared penalty: a 3 LU step gives 0.5 and a 50 ms gap 0.2, so 7.5
  // points go.
  score -= 15.0 * part(std::max({std::abs(m.level_step_lu) / 6.0, std::max(m.gap_abs_ms, m.gap_rel_ms) / 250.0,
                                 std::max(m.pre_h_step_db, 0.0) / 6.0}));
  score = std::clamp(score, 0.0, 100.0);
  // Two beats of double bass cost 15 points and leave 85, but the hard finding lowers that to 40.
  if (!j.hard.empty()) score = std::min(score, 40.0);
  j.score = score;
  return j;
}

}  // namespace TransitionCritic

}  // namespace kavrel::engine::transition
