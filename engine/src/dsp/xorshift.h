// The 32-bit xorshift generator (13, 17, 5) the synthesized voices use for noise.
#pragma once

#include <cstdint>

namespace kavrel::engine::dsp {

// Advances the state and returns it read as a signed 32-bit integer times 2^-31, in -1..1.
inline float xorshift_noise(std::uint32_t& state) {
  std::uint32_t x = state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  return static_cast<float>(static_cast<std::int32_t>(x)) * (1.0f / 2147483648.0f);
}

}  // namespace kavrel::engine::dsp
