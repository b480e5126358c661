#pragma once

// The planner's request of one link decision, in the least form that the pair facts and the move
// context read: both structures, the current tempo, the two decks' playback state and the move
// chooser's settings.

#include <cstdint>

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
};

}  // namespace kavrel::engine::transition
