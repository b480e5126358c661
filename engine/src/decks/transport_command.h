// One deck transport action (loop, cue, jump, roll, slip, reverse, brake and their settings) as
// the real-time command carries it to the deck.
#pragma once

#include <cmath>
#include <cstdint>

namespace kavrel::engine {

struct TransportCommand {
  static constexpr std::uint8_t kNone = 255;  // no command (an empty pending slot)

  std::uint8_t code = 0;  // 0..19
  std::uint8_t flag = 0;  // on/off for the toggling codes
  double a = 0;           // seconds or beats by code
  double b = 0;

  // Whether the values fit the code. Codes above 19 are never valid.
  bool valid() const {
    const double m = std::fabs(a);
    switch (code) {
      case 0: case 1: case 5: case 6: case 10: case 13: case 14: case 15: case 17: return true;
      case 2:
      case 8: return std::isfinite(a) && a >= 1.0 / 32.0 && a <= 32.0;
      case 3: return a == 0.5 || a == 2.0;
      case 4: return std::isfinite(a) && m >= 1.0 / 32.0 && m <= 64.0;
      case 7: return a >= 0.0 && a < b && std::isfinite(b);
      case 9: return std::isfinite(a) && a >= 0.0;
      case 11: return std::isfinite(a) && m >= 0.125 && m <= 64.0;
      case 12:
        return a == 0.0 || a == 1.0 / 16 || a == 1.0 / 8 || a == 0.25 || a == 0.5 || a == 1.0 || a == 2.0 ||
               a == 4.0;
      case 16: return a >= 0.0 && a <= 6.0 && b >= 0.0 && b <= 6.0;
      case 18: return std::isfinite(a) && m >= 1e-4 && m <= 16.0;
      case 19: return (a == 0.0 && b == 0.0) || (a >= 0.0 && a < b && std::isfinite(b));
      default: return false;
    }
  }
};

}  // namespace kavrel::engine
