#pragma once
// Small pieces the link planner, the move chooser and the plan gates share: the move history of
// a set, the overlap lengths tried for a move, the level hold of a built plan and the key under
// which a tried combination is remembered. Pure functions on the caller's thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "transition/moves.h"
#include "transition/plan.h"
#include "transition/plan_loudness.h"

namespace kavrel::engine::transition {

struct LinkRequest;

// The link-level input of the move chooser, in its least form: what the history and the overlap
// book read, plus the link's switches.
struct MoveContext {
  std::optional<double> extra_cap_beats;
  std::array<double, TransitionMove::count> steering{};
  std::uint64_t drought_links = 6;
  std::vector<std::pair<ExitFX, TransitionMove>> recent_links;  // one per link, oldest first
  std::vector<TransitionMove> ruled_out_moves;
  std::optional<std::vector<TransitionMove>> allowed_moves;  // absent: every move
  std::int64_t energy_step = -1;  // 0 lift, 1 deeper, else none
  double cap_beats = 128.0;
  double set_minutes = 0.0;
  double harmonic_weight = 0.5;
  std::uint64_t seed = 0;
  std::uint8_t harmonic_mode = 0;
  std::uint8_t preferred_family = 0;
  std::int32_t energy_step_level = 0;
  std::optional<std::pair<ExitFX, TransitionMove>> call;
  bool at_peak = false;
  bool urgent = false;
  bool favor_drops = false;
  bool grid_checks = true;
  bool set_budget = true;
  bool short_record_rules = true;
  bool pick_exit_fx = true;
  bool prefer_wash = true;
  std::uint8_t style = 0;
  bool critic_on = true;

  // The request's chooser settings unchanged, `bound` as cap_beats and the style code turned into
  // its rank (0 -> 0, 1 -> 2, 2 -> 1, else 0).
  static MoveContext from_request(const LinkRequest& request, double bound);
};

// Counters over the recent links; link 0 is the most recent.
struct History {
  struct Families {
    std::uint32_t drop_handoffs = 0;  // cut, drop_mix, drop_swap, double_drop, fx_exit
    std::uint32_t bass_swaps = 0;     // bass_swap with at least 64 beats of room
    std::uint32_t long_blends = 0;    // fade, phrase_blend, filter_blend, stem_build, tease, and
                                      // eq_swap with at least 64 beats of room
  };

  std::uint64_t links = 0;
  std::uint64_t window12 = 0;
  std::optional<TransitionMove> last_move;
  std::optional<TransitionMove> move_before_last;
  std::array<std::uint32_t, TransitionMove::count> uses_last6{};
  std::uint32_t fades_last6 = 0;
  std::uint32_t filters_last4 = 0;
  std::uint32_t cuts_last5 = 0;
  std::uint32_t fx_exits_last5 = 0;
  std::uint32_t double_drops_last8 = 0;
  std::uint32_t double_drops_30min = 0;
  std::uint32_t double_drops_90min = 0;
  std::uint32_t stem_builds_last9 = 0;
  std::uint32_t brakes_last11 = 0;
  std::uint32_t washes_last7 = 0;
  std::uint32_t cut_run = 0;
  std::uint32_t blend_run = 0;
  std::uint32_t pure_blend_run = 0;
  Families family_counts;
  std::uint64_t window_30min = 0;  // links in the 30- and 90-minute windows
  std::uint64_t window_90min = 0;

  static History make(const MoveContext& context);
};

namespace MoveBook {
// Overlap lengths in beats, in the order the planner tries them; never empty.
std::vector<double> overlaps(TransitionMove move, bool capped, double room, double cap);
// The plan keeps the room's level through the transition. `forecast` is one already made for
// the plan (unmeasured levels, quarter-beat step); without it one is made here.
bool holds_level(const TransitionPlan& plan, const TrackStructure& out, const TrackStructure& in,
                 std::optional<LoudnessForecast> forecast = std::nullopt);
}  // namespace MoveBook

namespace RefusalCache {
// Key of one tried combination; beats that round to the same quarter beat share a key.
std::uint64_t fingerprint(std::string_view out_id, std::string_view in_id,
                          std::uint64_t out_revision, std::uint64_t in_revision, double beat_a,
                          double beat_b, std::uint8_t move, std::uint8_t effect);
}  // namespace RefusalCache

}  // namespace kavrel::engine::transition
