/*
 * Converts the value byte of an endless encoder into signed ticks, learning the encoding from the
 * first telling value. Once Auto has settled on an encoding, observe does not leave it.
 */
#include "engine/relative.h"

namespace kavrel::hw {

std::optional<std::int16_t> RelativeGuess::observe(std::uint8_t value) {
  const int v = value & 0x7F;
  int ticks = 0;
  switch (mode_) {
    // Here 0x7F means -1 and 0x01 means +1.
    case RelativeMode::TwosComplement: ticks = v >= 0x40 ? v - 128 : v; break;
    case RelativeMode::Centered64: ticks = v - 64; break;
    case RelativeMode::Auto:
      if ((v >= 0x3C && v <= 0x3F) || (v >= 0x41 && v <= 0x44)) {
        // Small steps around 64 only a centred encoder sends.
        mode_ = RelativeMode::Centered64;
        ticks = v - 64;
      } else if ((v >= 0x01 && v <= 0x04) || v >= 0x7C) {
        mode_ = RelativeMode::TwosComplement;
        ticks = v >= 0x40 ? v - 128 : v;
      } else if (v == 0x3B || v == 0x45) {
        ticks = v - 64;
      } else if (v >= 0x05 && v <= 0x3A) {
        ticks = v;
      } else if (v >= 0x46 && v <= 0x7B) {
        ticks = v - 128;
      }  // 0x00 and 0x40 stay 0
      break;
  }
  if (ticks == 0) return std::nullopt;
  return static_cast<std::int16_t>(ticks);
}

}  // namespace kavrel::hw
