/*
 * Turns reason codes and 64-bit reason sets into their text names through one table indexed by the
 * enum value.
 */
#include "set_plan/reason_bits.h"

namespace kavrel::engine::set_plan {
namespace {

// Entry k names the enumerator with value k, so a new reason needs its name at the same position
// here. A name left out at the end still compiles and leaves an empty string.
constexpr std::array<std::string_view, kReasonCount> kNames{
    "energy_fit", "steer_target", "steer_hard_miss", "steer_rank_miss", "steer_lane_miss",
    "steer_bonus", "energy_step", "tempo_holds", "tempo_smooth", "tempo_big", "tempo_reset",
    "near_set_tempo", "ramp_against", "last_night_out_of_band", "key_match", "key_clash",
    "key_path", "key_run", "rule7_lift", "sound_same", "sound_close", "sound_clash",
    "near_duplicate", "sound_band", "lane_same", "lane_step", "lane_change", "lane_run",
    "lane_secondary", "lane_avoid", "vocal_over", "lead_after_lead", "instrumental_break",
    "role_fit", "closer_demand", "hook", "hook_quota", "hook_after_hook", "familiar", "loved",
    "rated", "proven", "operator_prior", "played_recently", "followed", "pair_lab_tested",
    "pair_fatigue", "smooth_link", "fx_only", "family_mix", "double_drop", "preview",
    "preview_content", "reserved_early", "closer_early", "discovery", "signature",
    "alternation", "family_callback", "clean", "unknown_identity"};

}  // namespace

// A value of 61 or more gives an empty view instead of reading past the table.
std::string_view reason_name(Reason r) noexcept {
  const auto i = static_cast<std::size_t>(r);
  return i < kReasonCount ? kNames[i] : std::string_view();
}

std::vector<std::string> reason_names(ReasonBits bits) {
  std::vector<std::string> out;
  // Stopping at kReasonCount keeps bits 61 to 63 from indexing past the table.
  for (std::size_t k = 0; k < kReasonCount; ++k)
    if (bits & (ReasonBits{1} << k)) out.emplace_back(kNames[k]);
  return out;
}

}  // namespace kavrel::engine::set_plan
