/*
 * Packs one telemetry snapshot into the fixed 32-byte display packet. Each number is limited to
 * its valid range and scaled to 16 bits before its bytes are stored, and the checksum comes last
 * because it covers all the bytes before it.
 */
#include "engine/jog_display.h"

#include <algorithm>
#include <cmath>

namespace kavrel::hw {

namespace {
// Nearest integer (halves away from zero) limited to lo..hi; not-a-number gives 0.
long nearest_in(double v, double lo, double hi) {
  if (std::isnan(v)) return 0;
  return std::lround(std::clamp(std::round(v), lo, hi));
}
void put16(std::array<std::uint8_t, 32>& p, std::size_t at, unsigned v) {
  p[at] = static_cast<std::uint8_t>(v & 0xFF);
  p[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// std::clamp passes a NaN through, so it is caught first.
double clamp_nan0(double v, double lo, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, lo, hi); }
}  // namespace

std::array<std::uint8_t, 32> JogDisplayTelemetry::encode_packet() const {
  std::array<std::uint8_t, 32> p{};
  p[0] = 0x4B;
  p[1] = 0x4A;
  p[2] = deck;
  // Sends the next count, wrapping from 255 to 0, but leaves the member unchanged because the
  // method is const.
  p[3] = static_cast<std::uint8_t>(counter + 1);
  put16(p, 4, static_cast<unsigned>(nearest_in(clamp_nan0(bpm, 0.0, 650.0) * 100.0, 0, 65535)));
  // Hundredths of a percent in two's complement: -2.5 becomes -250, stored as 06 FF.
  put16(p, 6, static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(
                  nearest_in(clamp_nan0(pitch_percent, -100.0, 100.0) * 100.0, -32768, 32767)))));
  put16(p, 8, remaining_s);
  put16(p, 10, static_cast<unsigned>(nearest_in(clamp_nan0(beat_phase, 0.0, 1.0) * 65535.0, 0, 65535)));
  double angle = std::isfinite(angle_degrees) ? std::fmod(static_cast<double>(angle_degrees), 360.0) : 0.0;
  // fmod keeps the sign, so -90 degrees becomes 270 here and is sent as 49151.
  if (angle < 0) angle += 360.0;
  put16(p, 12, static_cast<unsigned>(nearest_in(angle / 360.0 * 65535.0, 0, 65535)));
  p[14] = loop_beats;
  p[15] = static_cast<std::uint8_t>((flag0 ? 1 : 0) | (flag1 ? 2 : 0) | (flag2 ? 4 : 0));
  p[16] = stem_mask;
  std::copy(key_chars.begin(), key_chars.end(), p.begin() + 17);
  for (int i = 0; i < 4; ++i) p[20 + i] = static_cast<std::uint8_t>((extra >> (8 * i)) & 0xFF);
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < 31; ++i) x ^= p[i];
  p[31] = x;
  return p;
}

}  // namespace kavrel::hw
