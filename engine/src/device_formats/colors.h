#pragma once
// The players' eight reference colours and the colour texts of tracks and cues.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrel::engine::device_formats {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Reference colours 1..8: Pink, Red, Orange, Yellow, Green, Aqua, Blue, Purple.
inline constexpr std::array<Rgb, 8> kPioneerColors{{{255, 105, 180}, {255, 0, 0}, {255, 165, 0}, {255, 255, 0},
                                                    {0, 255, 0}, {0, 255, 255}, {0, 0, 255}, {128, 0, 128}}};
inline constexpr std::array<std::string_view, 8> kPioneerColorNames{"Pink", "Red",  "Orange", "Yellow",
                                                                    "Green", "Aqua", "Blue",   "Purple"};

// The number (1..8) of the nearest reference colour by the sum of squared component differences;
// the lower number wins a tie. Never 0.
std::uint8_t rgb_to_pioneer_color_id(Rgb color) noexcept;

// A colour text: surrounding white space and every leading "#" removed, then exactly six
// hexadecimal digits (red, green, blue); nothing for any other text.
std::optional<Rgb> parse_color_text(std::string_view text) noexcept;

// Default cue colours by index modulo 8.
Rgb default_cue_color(std::size_t index) noexcept;

}  // namespace kavrel::engine::device_formats
