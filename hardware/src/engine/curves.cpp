/*
 * Converts between control positions in 0..1 and engine values, and turns colour text into a pad
 * velocity, without keeping any state. tempo_position reverses tempo_ratio outside the detent,
 * while trim_gain builds on eq_db and trim_level undoes it.
 */
#include "engine/curves.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavrel::hw::curves {

double tempo_ratio(double position, double range) {
  const double b = 2.0 * position - 1.0;
  // The negated test also sends NaN to 1.0.
  if (!(std::abs(b) > kTempoDeadZone)) return 1.0;
  const double sign = b < 0 ? -1.0 : 1.0;
  // Subtracting the detent and rescaling avoids a jump at its edge: position 1 with range 0.08
  // gives 0.992 / 0.992 * 0.08, so 1.08.
  return 1.0 + sign * (std::abs(b) - kTempoDeadZone) / (1.0 - kTempoDeadZone) * range;
}

double tempo_position(double ratio, double range) {
  const double d = ratio - 1.0;
  if (!(range > 0.0) || d == 0.0 || !std::isfinite(d)) return 0.5;
  const double sign = d < 0 ? -1.0 : 1.0;
  const double mag = std::min(std::abs(d) / range, 1.0);
  // Ratio 1.04 with range 0.08 gives mag 0.5, then 0.504 bipolar, then position 0.752.
  return (sign * (mag * (1.0 - kTempoDeadZone) + kTempoDeadZone) + 1.0) / 2.0;
}

double eq_db(double value) {
  const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  // The halves have different slopes: 0.25 gives -12 dB, 0.75 gives +6 dB.
  return v <= 0.5 ? 48.0 * v - 24.0 : 24.0 * (v - 0.5);
}

double trim_gain(double value) {
  if (!(value > 0.002)) return 0.0;
  return std::pow(10.0, eq_db(std::min(value, 1.0)) / 20.0);
}

double trim_level(double gain) {
  if (!(gain > 0.0)) return 0.0;
  const double db = 20.0 * std::log10(gain);
  if (db <= 0.0) return std::clamp((db + 24.0) / 48.0, 0.0, 0.5);
  return std::clamp(0.5 + db / 24.0, 0.5, 1.0);
}

std::uint8_t color_velocity(std::string_view text) {
  constexpr std::uint8_t kNeutral = 127;
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return kNeutral;
  text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return kNeutral;
  }
  if (text.size() < 6) return kNeutral;
  double rgb[3];
  for (int i = 0; i < 3; ++i) {
    std::string_view pair = text.substr(static_cast<std::size_t>(i) * 2, 2);
    // from_chars rejects a plus sign, so "+5" is read as 5.
    if (pair.front() == '+') pair.remove_prefix(1);
    unsigned value = 0;
    const auto r = std::from_chars(pair.data(), pair.data() + pair.size(), value, 16);
    if (r.ec != std::errc{} || r.ptr != pair.data() + pair.size()) return kNeutral;
    rgb[i] = value / 255.0;
  }
  const double mx = std::max({rgb[0], rgb[1], rgb[2]});
  const double mn = std::min({rgb[0], rgb[1], rgb[2]});
  const double c = mx - mn;
  if (c <= 0.05) return kNeutral;
  double h = 0.0;
  if (mx == rgb[0]) h = std::fmod((rgb[1] - rgb[2]) / c, 6.0);
  else if (mx == rgb[1]) h = (rgb[2] - rgb[0]) / c + 2.0;
  else h = (rgb[0] - rgb[1]) / c + 4.0;
  double f = h / 6.0;
  if (f < 0) f += 1.0;
  // Pure green has h = 2, so f = 1/3 and the velocity is 40 + 1 = 41.
  const double v = std::clamp(std::round(f * 120.0), 0.0, 255.0) + 1.0;
  return static_cast<std::uint8_t>(std::min(v, 121.0));
}

std::uint32_t round_clamped(double v, std::uint32_t hi) {
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // Comparing before the cast keeps large values from overflowing it.
  return r >= hi ? hi : static_cast<std::uint32_t>(r);
}

}  // namespace kavrel::hw::curves
