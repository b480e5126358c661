#pragma once
// Per-device feedback memory of the mapping engine: when each control last moved, and what was
// last sent to each LED or continuous output.

#include <cstdint>
#include <unordered_map>

#include "engine/midi_parser.h"

namespace kavrel::hw {

struct FeedbackEngine {
  // Time of the latest input of each control (continuous outputs hold back while it moves).
  std::unordered_map<MidiBinding, std::uint64_t> last_input_us;
  // Last value sent per output; forgotten by `reset` so that every output is sent again.
  std::unordered_map<MidiBinding, std::uint16_t> last_sent;

  void reset() { last_sent.clear(); }
};

}  // namespace kavrel::hw
