#pragma once
// Value curves shared by dispatch and feedback: the tempo fader, the EQ and trim knobs and the
// pad colour velocity.

#include <cstdint>
#include <string_view>

namespace kavrel::hw::curves {

// Half-width of the tempo fader's centre detent, in bipolar units.
inline constexpr double kTempoDeadZone = 0.008;

// Tempo ratio of a fader position 0..1 with a range R (0.08 for ±8 %); exactly 1 inside the detent.
double tempo_ratio(double position, double range);
// The fader position that gives `ratio`; 0.5 for a ratio of 1 or a range of 0 or less.
double tempo_position(double ratio, double range);
// EQ gain in dB of a knob position 0..1: -24 at 0, 0 at 0.5, +12 at 1.
double eq_db(double value);
// Linear trim gain of a knob position (0 at or below 0.002).
double trim_gain(double value);
// The knob position of a linear trim gain: the inverse of the EQ curve, 0..1.
double trim_level(double gain);
// Pad velocity of a colour text ("#RRGGBB"): 1..121 by hue, 127 for grey or unreadable text.
std::uint8_t color_velocity(std::string_view text);
// Rounds half away from zero and clamps into 0..hi.
std::uint32_t round_clamped(double v, std::uint32_t hi);

}  // namespace kavrel::hw::curves
