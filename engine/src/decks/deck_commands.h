// The deck's own state for its transport commands: the cue return of a held cue, the loop it
// publishes to telemetry and the render block, and the speed latch of the key-lock shifter.
#pragma once

#include <optional>

#include "decks/source_reader.h"

namespace kavrel::engine {

struct DeckCommandState {
  // Seconds to go back to when a held cue jump (code 9) started a stopped deck; code 10 stops
  // there. Cleared by play, pause and code 10.
  std::optional<double> cue_return;
  // A copy of the read head's loop, refreshed after every transport command and every read.
  LoopRegion published_loop;
  // Set once a tempo or pitch change finds the speed already moved; never cleared.
  bool speed_touched = false;
  float previous_pitch_cents = 0;
  // The pitch handed to the key-lock shifter: the pitch, or 0.01 cents to keep the shifter
  // engaged at speed 1 once the speed has been moved.
  float shifter_pitch_cents = 0;
};

}  // namespace kavrel::engine
