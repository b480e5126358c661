#pragma once
// The guards a planned transition passes before it is played:
// - how loud the room will be, estimated from the lanes and each track's stem power profile
//   without rendering audio (PlanGates::deck_power, sliding_rms_forecast);
// - how well the two keys sit together as heard on their decks (HarmonicGuard);
// - where each track sings and whether two vocals meet (VocalMap, VocalGuard);
// - how long both decks' tonal content is audible at once (TransitionAudibleKeyGuard);
// - every gate a built plan must pass, and whether it holds the room's level (PlanGates).
// All pure computation on the caller's thread; nothing here fails: missing or non-finite input
// gives the documented defaults.

#include <array>
#include <limits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/camelot.h"
#include "transition/plan.h"
#include "transition/plan_loudness.h"

namespace kavrel::engine::transition {

struct StemProfile {
  double drums = 0.0;   // linear power of each stem
  double bass = 0.0;
  double melody = 0.0;
  double vocals = 0.0;
  double level_db = 0.0;
};

struct RmsForecast {
  double dip_db = 0.0;
  double bulge_db = 0.0;
  double step_db = 0.0;
  double level_gap_db = 0.0;
};

namespace PlanGates {
// Linear power of one deck's lane sample; 0 for a silent or disabled deck.
double deck_power(const ControlKey& sample, const StemProfile& profile, bool enabled);
// Walks the plan in quarter beats and compares sliding three-second windows with the levels
// before and after it. The plan must pass TransitionPlan::sampling_is_bounded.
RmsForecast sliding_rms_forecast(const TransitionPlan& plan, const StemProfile& out,
                                 const StemProfile& in);
}  // namespace PlanGates

// ---- harmonic guard ----

// How a deck plays its track: rate 1 is the track's own tempo.
struct DeckPitch {
  double rate = 1.0;
  double shift_semitones = 0.0;
  bool key_lock = false;
  friend bool operator==(const DeckPitch&, const DeckPitch&) = default;
};

// Lower is more compatible; Unknown when the keys cannot be judged.
enum class HarmonicTier : std::uint8_t { T0 = 0, T1, T2, T3, T4, T5, Unknown };
// "t0" ... "t5", "unknown".
std::string_view tier_text(HarmonicTier tier);

struct HarmonicVerdict {
  std::optional<double> confidence;
  std::optional<double> limit_beats;  // absent: no harmonic limit on the overlap
  DeckPitch out_pitch;
  DeckPitch in_pitch;
  HarmonicTier tier = HarmonicTier::Unknown;
};

namespace HarmonicGuard {
// Wheel position of a key: minor keys on the A ring, major keys on the B ring.
contracts::CamelotKey camelot_of(std::uint8_t pitch_class, bool minor);
// Tier of two wheel positions, from the outgoing key to the incoming one.
HarmonicTier tier_between(contracts::CamelotKey out, contracts::CamelotKey in);
// The two keys as heard on their decks (rate and key lock), graded.
HarmonicTier tier(const KeyFacts& out, bool out_key_lock, const KeyFacts& in, bool in_key_lock,
                  double out_rate, double in_rate);
// Full guard of one overlap: heard keys with shift and tuning, residual detune, the chroma
// consonance of the beats that sound together ([from, to) in each track's own beats) and the
// longest overlap the pair may hold.
HarmonicVerdict check(const TrackIntel& out, const DeckPitch& out_pitch, const TrackIntel& in,
                      const DeckPitch& in_pitch, bool wide_third, double out_from, double out_to,
                      double in_from, double in_to);
// Cosine of the two ranges' pitch-class vectors (0..1); nothing when a side is not tonal enough
// or nothing could be measured.
std::optional<double> range_consonance(const TrackIntel& out, double out_from, double out_to,
                                       const TrackIntel& in, double in_from, double in_to);
// Pitch-class sums of one range from the bar masks (`from_masks`) or the chroma windows.
std::optional<std::array<double, 12>> vector(const TrackIntel& track, double from, double to,
                                             bool from_masks);
}  // namespace HarmonicGuard

// ---- vocal map and guards ----

// A track's vocals on a grid of quarter-beat slots: slot s covers beats s/4 up to (s + 1)/4.
struct VocalMap {
  static constexpr std::uint64_t max_slots = 262'144;

  std::vector<float> lead;            // 0..1
  std::vector<float> secondary;       // 0..1
  std::vector<std::uint8_t> certain;  // 1 when the slot's certainty is at least 0.7
  std::vector<double> certainty;
  std::uint64_t slots = 0;
  double base_certainty = 0.2;

  static VocalMap build(const TrackStructure& track);
  // 0.3 for instrumentals, dubs and tools; 1.4 for titles that promise a vocal; else 1.0.
  static double title_factor(std::string_view title);
  // Lowest certainty over the slots of [from, to) (from <= to, both finite).
  double range_certainty(double from, double to) const;
  // The range is certainly free of vocals.
  bool is_vocal_free(double from, double to) const;
};

struct VocalRisk {
  double clash_beats = 0.0;
  double risk = 0.0;
  bool vocal_safe = false;  // the vocal data is too uncertain: the vocal-safe variant is needed
};

// The outgoing and incoming track beats a plan plays, from its start to where each deck stops.
struct PlanTrackRanges {
  double out_from = 0.0;
  double out_to = 0.0;
  double in_from = 0.0;  // NaN for a plan without cues
  double in_to = 0.0;
};

namespace VocalGuard {
PlanTrackRanges plan_ranges(const TransitionPlan& plan);
bool needs_vocal_safe(const VocalMap* out, const VocalMap* in, double out_from, double out_to,
                      double in_from, double in_to);
VocalRisk risk_in_key(const TransitionPlan& plan, const VocalMap* out, const VocalMap* in,
                      bool lead_only);
// A certain clash while the outgoing deck is audible.
bool entry_hold_in_key(const TransitionPlan& plan, const VocalMap* out, const VocalMap* in,
                       bool lead_only);
}  // namespace VocalGuard

namespace TransitionAudibleKeyGuard {
// Beats, counted from plan beat `from`, in which both decks' mids or highs are audible.
double tonal_exposure_from(const TransitionPlan& plan, double from);
// The problem text of one pitch arm, or nothing.
std::optional<std::string> check_arm(const TransitionPlan& plan, const KeyFacts& out,
                                     bool out_key_lock, const KeyFacts& in, bool in_key_lock,
                                     double out_rate, double out_shift, double in_rate,
                                     double in_shift);
}  // namespace TransitionAudibleKeyGuard

// ---- plan gates ----

enum class GateProblemKind : std::uint8_t {
  invalid_plan = 0,
  keys_clash,
  audible_key_clash,
  hook_under_mids,
  pre_h_step,
  dip,
  bulge,
  level_step,
  vocal_overlap,
  levels_unmeasured,
  retry_template,
  outgoing_past_end,
  loop_protected,
};
// The problem's code, such as "invalid_plan".
std::string_view code_text(GateProblemKind kind);

struct GateProblem {
  std::string text;
  GateProblemKind kind = GateProblemKind::invalid_plan;
};

struct GateReport {
  std::vector<GateProblem> problems;  // in the order found
  double dip_db = std::numeric_limits<double>::quiet_NaN();
  double bulge_db = std::numeric_limits<double>::quiet_NaN();
};

enum class HoldCode : std::uint8_t { over_drop_budget = 0, crowds_the_room, leaves_the_room_thin };
std::string_view code_text(HoldCode code);

struct HoldFailure {
  HoldCode code = HoldCode::leaves_the_room_thin;
  double cost = 0.0;
};

namespace PlanGates {
// Every gate, in a fixed order. `fine_steps` walks levels and hooks in quarter beats (else
// half beats); `level_gates` applies the dip, bulge and level-step limits.
GateReport check(const TransitionPlan& plan, const TrackStructure& out, const TrackStructure& in,
                 const VocalMap* out_map, const VocalMap* in_map, const HarmonicVerdict& verdict,
                 bool fine_steps, bool level_gates);
// Nothing when the plan holds the room's level; `recent_drop_flags` has one byte per recent
// link, newest last; `skip` (the DJ's own call) always holds.
std::optional<HoldFailure> holds(const TransitionPlan& plan, const GateReport& report,
                                 const TrackStructure& out, const TrackStructure& in,
                                 std::span<const std::uint8_t> recent_drop_flags, bool skip);
}  // namespace PlanGates

}  // namespace kavrel::engine::transition
