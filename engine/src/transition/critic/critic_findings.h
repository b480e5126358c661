#pragma once
// The critic's verdict from its twelve measurements: hard and soft findings with fixed thresholds
// and a score from 0 to 100.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kavrel::engine::transition {

enum class CriticFinding : std::uint8_t {
  double_bass = 0,
  two_lead_vocals,
  lead_overlap,
  pre_h_kill,
  loudness_step,
  mono_low,
  flam,
  gap,
  dip,
  bulge,
  key_clash,
};

// "double bass", "two lead vocals", ... in code order.
std::string_view finding_text(CriticFinding f);

// The twelve measurements, in report order.
struct CriticMetrics {
  double double_bass_beats = 0.0;
  double known_vocal_beats = 0.0;
  double lead_overlap_beats = 0.0;
  double dissonant_beats = 0.0;
  double pre_h_step_db = 0.0;
  double level_step_lu = 0.0;
  double mono_low_db = 0.0;
  double flam_ms = 0.0;
  double gap_abs_ms = 0.0;
  double gap_rel_ms = 0.0;
  double dip_db = 0.0;
  double bulge_db = 0.0;

  static constexpr std::array<std::string_view, 12> names{
      "doubleBassBeats", "knownVocalBeats", "leadOverlapBeats", "dissonantBeats",
      "preHStepDb",      "levelStepLu",     "monoLowDb",        "flamMs",
      "gapAbsMs",        "gapRelMs",        "dipDb",            "bulgeDb"};
  std::array<double, 12> values() const;
  std::array<double*, 12> fields();
  friend bool operator==(const CriticMetrics&, const CriticMetrics&) = default;
};

struct JudgeContext {
  double step_allowance = 0.0;
  bool strict_dip = false;  // overlap moves: a dip over 3.5 dB is hard (else over 6 dB)
  bool no_pre_h = false;    // brake exits never get the pre-handover kill
  bool hard_lead = false;   // vocal-safe plans make a lead overlap hard
};

struct CriticJudgement {
  std::vector<CriticFinding> hard;
  std::vector<CriticFinding> soft;
  double score = 0.0;
};

namespace TransitionCritic {
CriticJudgement judge(const CriticMetrics& m, const JudgeContext& ctx);
}  // namespace TransitionCritic

}  // namespace kavrel::engine::transition
