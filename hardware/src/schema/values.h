#pragma once
// The values that preset entries give meaning to: HID field extraction, platter movement,
// relative encoder steps and motor output encodings.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "schema/enums.h"
#include "schema/preset.h"

namespace kavrel::hw {

// The value of `field` in `report` (byte 0 is the report id), sign-extended when the field is
// signed. Nothing when the report is too short to hold the field, or the field's bit layout is
// outside what validation allows.
std::optional<std::int64_t> read_hid_field_value(std::span<const std::uint8_t> report,
                                                 const HidFieldSpec& field);

// One report decoded with its layout: every field's value, in layout order.
struct DecodedHidReport {
  const HidReportSpec* layout = nullptr;  // nothing when no layout has the report's id
  std::vector<std::int64_t> values;       // by field index
};

// Decodes `report` with the first layout whose `report_id` equals the report's first byte.
// Refused (HardwareError::HidReport): an empty report, a report shorter than its layout's
// non-zero `report_byte_len`, and a report too short for any one of its fields.
Result<DecodedHidReport> decode_hid_report(std::span<const std::uint8_t> report,
                                           const std::vector<HidReportSpec>& layouts);

// What a decoded field drives: the mapping row for the field on the current layer (shift while
// shift is held, falling back to the normal row), whose target and deck replace the field's own;
// without a row, the field's own target and deck.
struct HidBinding {
  std::optional<HardwareTarget> target;
  std::optional<DeckId> deck;
};
HidBinding resolve_hid_binding(const ControllerPreset& preset, const HidReportSpec& layout,
                               std::size_t field_index, bool shift_held);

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
