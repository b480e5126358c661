#pragma once
// The values that preset entries give meaning to: HID field extraction, platter movement,
// relative encoder steps and motor output encodings.

#include <cstdint>
#include <optional>
#include <span>

#include "schema/enums.h"
#include "schema/preset.h"

namespace kavrel::hw {

// The value of `field` in `report` (byte 0 is the report id), sign-extended when the field is
// signed. Nothing when the report is too short to hold the field, or the field's bit layout is
// outside what validation allows.
std::optional<std::int64_t> read_hid_field_value(std::span<const std::uint8_t> report,
                                                 const HidFieldSpec& field);

// A continuous field's position 0..1: the raw value (negative taken as 0) over 2^bit_len - 1.
double hid_continuous_position(std::int64_t raw, std::uint8_t bit_len);

// A platter reading reduced modulo `resolution` (negative readings taken as 0).
std::int64_t reduce_platter_reading(std::int64_t reading, std::uint32_t resolution);

// The movement between two reduced readings, the shorter way around the platter:
// ((resolution / 2 + current - previous) mod resolution) - resolution / 2. Resolutions 0 and 1
// never move.
std::int64_t platter_movement(std::int64_t previous, std::int64_t current, std::uint32_t resolution);

// The step of a relative encoder's 7-bit value; nothing for `auto`, which the mapping engine
// infers per control.
std::optional<int> relative_step(RelativeMode mode, std::uint8_t value);

// The value sent for a level (limited to 0..1) under `encoding`, rounded half away from zero.
std::uint32_t motor_encoded_value(MotorEncoding encoding, double level);

}  // namespace kavrel::hw
