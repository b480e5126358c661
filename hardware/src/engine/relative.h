#pragma once
// Learns whether a relative encoder sends two's-complement steps or steps centred on 64.

#include <cstdint>
#include <optional>

#include "schema/enums.h"

namespace kavrel::hw {

class RelativeGuess {
 public:
  explicit RelativeGuess(RelativeMode mode = RelativeMode::Auto) : mode_(mode) {}

  // Signed ticks of one 7-bit value; nothing for a value that means no movement.
  std::optional<std::int16_t> observe(std::uint8_t value);
  RelativeMode mode() const { return mode_; }

 private:
  RelativeMode mode_;
};

}  // namespace kavrel::hw
