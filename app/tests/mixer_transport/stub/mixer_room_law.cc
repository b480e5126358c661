// The stand-in engine's crossfader: the engine's own gain law, compiled in from its contracts.
#include <cstdint>

#include "contracts/gain_law.h"

extern "C" float mixroom_side_gain(float x, float contour, float cut_in, std::uint8_t side) {
  if (side == 1) return 1.0f;
  const auto [a, b] = kavrel::contracts::crossfader_gains(x, contour, cut_in);
  return side == 2 ? b : a;
}
