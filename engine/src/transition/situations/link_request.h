#pragma once

// The planner's request of one link decision, in the least form that the pair facts and the move
// context read: both structures, the current tempo, the two decks' playback state and the move
// chooser's settings.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "transition/airtime.h"
#include "transition/guards/planner.h"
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

// The previous decision of this link, kept while the link is re-planned.
struct StickyLink {
  double exit_beat = 0.0;
  double arrival_beat = 0.0;
  ExitFX exit_fx;
  TransitionMove move;
};

struct LinkRequest {
  const TrackStructure* out_structure = nullptr;  // borrowed
  const TrackStructure* in_structure = nullptr;
  double out_bpm = 0.0;  // the current tempo
  DeckState out_deck;
  DeckState in_deck;
  // The move chooser's settings, copied whole into the MoveContext; the defaults are the C
  // interface's. Its cap_beats is not read (the caller's bound replaces it) and its style holds the
  // request's style code (0, 1 or 2), which the context turns into its rank.
  MoveContext chooser;

  // The decision's own inputs; the defaults are the C interface's.
  std::optional<double> target_bpm;                 // tempo the link must land on
  std::optional<std::pair<double, double>> bpm_range;  // bounds of the ranking tempo
  double cap_beats = 128.0;                         // longest overlap
  double budget_cap_beats = 128.0;                  // the second overlap cap
  bool reset_landing = false;                       // a cut may reset the tempo to the target
  std::uint8_t critic_mode = 2;                     // non-zero: long blends; bit 0: wide thirds
  bool strict_arrivals = false;                     // arrivals must sit on measured markers
  std::uint8_t exit_window_weight = 1;              // airtime weight of the exit windows
  bool fine_gates = true;                           // the plan gates walk in quarter beats
  std::array<bool, 6> switches{};                   // handed to the shapes unchanged
  std::optional<StickyLink> sticky;
  AirtimeWindow airtime;
  std::vector<std::uint8_t> recent_drop_flags;      // the hold list of the plan gates
  double out_now_beat = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace kavrel::engine::transition
