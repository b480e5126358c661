#pragma once

// The planner's request of one link decision, in the least form that the pair facts and the move
// context read: both structures, the current tempo, the two decks' playback state and the move
// chooser's settings (copied unchanged into the MoveContext, in this order).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "transition/moves.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

// The playback state of one deck.
struct DeckState {
  double tempo_ratio = 1.0;  // rate relative to the track's own tempo
  double key_shift = 0.0;    // semitones
  bool key_lock = false;     // the tempo ratio leaves the pitch alone
  std::uint8_t stems_ready = 0;
  friend bool operator==(const DeckState&, const DeckState&) = default;
};

struct LinkRequest {
  const TrackStructure* out_structure = nullptr;  // borrowed
  const TrackStructure* in_structure = nullptr;
  double out_bpm = 0.0;  // the current tempo
  DeckState out_deck;
  DeckState in_deck;
  // Move chooser settings; the defaults are the C interface's.
  std::optional<double> extra_cap_beats;
  std::array<double, TransitionMove::count> steering{};
  std::uint64_t drought_links = 6;
  std::vector<std::pair<ExitFX, TransitionMove>> recent_links;  // oldest first
  std::vector<TransitionMove> ruled_out_moves;
  std::optional<std::vector<TransitionMove>> allowed_moves;
  std::int64_t energy_step = -1;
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
  std::uint8_t style = 0;  // style code 0, 1 or 2
  bool critic_on = true;
};

}  // namespace kavrel::engine::transition
