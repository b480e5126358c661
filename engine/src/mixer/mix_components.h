// Smaller sections of the mix graph: the mix-point link. The sampler bank, pattern player and AI
// layer live in their own modules, the controller mirror with the hardware bridge.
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

}  // namespace kavrel::engine
