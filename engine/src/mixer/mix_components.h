// Smaller sections of the mix graph: the mix-point link and the controller mirror. The sampler
// bank, pattern player and AI layer live in their own modules.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>

#include "instruments/ai_layer_synth.h"
#include "instruments/pattern_player.h"
#include "core/rt_command.h"
#include "instruments/sampler_bank.h"

namespace kavrel::engine {

struct MixPointLink {
  double position_a = 0;
  double position_b = 0;
  double value = 0;
  std::uint8_t from_deck = 0;
  std::uint8_t to_deck = 0;
  std::uint8_t state = 255;
  std::uint8_t run_state[5] = {};
};

class AudioGraph;

// The controller bridge's mirror of the mixer: 14 cells per deck, then the crossfader.
class EngineControlMirror {
 public:
  static constexpr std::size_t kCells = 57;
  struct Cell {
    std::uint32_t value = 0;
    std::uint16_t changes = 0;
    bool from_bridge = false;
  };

  void refresh(const AudioGraph& graph, std::uint64_t mask, double crossfader_position);
  Cell cell(std::size_t i) const;

 private:
  void store(std::size_t i, std::uint32_t value, bool from_bridge);
  std::array<std::atomic<std::uint64_t>, kCells> cells_{};
};

// The mirror cells one record changes.
std::uint64_t touched_cells(const RtAudioCommand& cmd);

}  // namespace kavrel::engine
