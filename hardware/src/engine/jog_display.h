#pragma once
// The 32-byte jog display packet ("KJ", little-endian fields, XOR checksum in the last byte).

#include <array>
#include <cstdint>

namespace kavrel::hw {

struct JogDisplayTelemetry {
  double bpm = 0.0;
  float pitch_percent = 0.0f;
  float beat_phase = 0.0f;
  float angle_degrees = 0.0f;
  std::uint32_t extra = 0;
  std::uint16_t remaining_s = 0;
  std::uint8_t loop_beats = 0;
  std::uint8_t stem_mask = 0;
  std::array<std::uint8_t, 3> key_chars{};
  std::uint8_t counter = 0;
  std::uint8_t deck = 0;
  bool flag0 = false;
  bool flag1 = false;
  bool flag2 = false;

  std::array<std::uint8_t, 32> encode_packet() const;
};

}  // namespace kavrel::hw
