/*
 * Turns colours into the players' reference numbers, and colour texts into components, with a
 * fixed palette for cues that bring no colour of their own.
 */
#include "device_formats/colors.h"

#include <limits>

namespace kavrel::engine::device_formats {

std::uint8_t rgb_to_pioneer_color_id(Rgb color) noexcept {
  std::uint8_t best = 1;
  int best_distance = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < kPioneerColors.size(); ++i) {
    const Rgb& ref = kPioneerColors[i];
    // The components promote to int, so differences may be negative. For {200, 0, 0}, Pink scores
    // 46450 and Red 3025, which gives number 2.
    const int dr = color.r - ref.r, dg = color.g - ref.g, db = color.b - ref.b;
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison lets the earlier colour keep a tie.
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<std::uint8_t>(i + 1);
    }
  }
  return best;
}

std::optional<Rgb> parse_color_text(std::string_view text) noexcept {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = 0;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Each digit shifts in four bits, so six digits fill 24: "#22C55E" becomes 0x22C55E, and the
    // casts below cut it into 34, 197 and 94.
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Rgb default_cue_color(std::size_t index) noexcept {
  static constexpr std::array<Rgb, 8> palette{{{0x00, 0xE5, 0xFF}, {0xFF, 0x2E, 0x63}, {0x22, 0xC5, 0x5E},
                                               {0xA8, 0x55, 0xF7}, {0xF5, 0x9E, 0x0B}, {0x38, 0xBD, 0xF8},
                                               {0xF4, 0x3F, 0x5E}, {0xEC, 0x48, 0x99}}};
  return palette[index % palette.size()];
}

}  // namespace kavrel::engine::device_formats
