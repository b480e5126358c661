/*
 * Turns controller input bytes into numbers, finds what a field drives, and scales levels for
 * motor output. decode_hid_report picks a layout by id and reads its fields through
 * read_hid_field_value; a position in its `values` is the field_index that resolve_hid_binding
 * expects. The platter, encoder and motor functions are arithmetic on their arguments. Nothing is
 * remembered between calls, so the caller keeps the previous platter reading.
 */
#include "schema/values.h"

#include <cmath>

namespace kavrel::hw {

std::optional<std::int64_t> read_hid_field_value(std::span<const std::uint8_t> report,
                                                 const HidFieldSpec& field) {
  const unsigned s = field.bit_offset;
  const unsigned w = field.bit_len;
  // These limits keep the shifts by w and w - 1 below in range.
  if (s > 7 || w < 1 || w > 32) return std::nullopt;
  const std::size_t span = (s + w + 7) / 8;  // at most 5 bytes
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (field.byte_offset > report.size() || report.size() - field.byte_offset < span) return std::nullopt;
  const std::uint8_t* bytes = report.data() + field.byte_offset;
  std::uint64_t raw = 0;
  if (field.little_endian) {
    // In both byte orders bit_offset counts from the lowest bit of the assembled number. With s =
    // 4 and w = 8, bytes 12 34 (hex) give 0x41 here and 0x23 in the big-endian branch.
    for (std::size_t i = 0; i < span; ++i) raw |= std::uint64_t{bytes[i]} << (8 * i);
  } else {
    for (std::size_t i = 0; i < span; ++i) raw = (raw << 8) | bytes[i];
  }
  raw >>= s;
  const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
  raw &= mask;
  // The field's top bit is its sign: 8 bits of 0xFF become 255 - 256 = -1.
  if (field.is_signed && (raw >> (w - 1)) & 1u) {
    return static_cast<std::int64_t>(raw) - static_cast<std::int64_t>(std::uint64_t{1} << w);
  }
  return static_cast<std::int64_t>(raw);
}

Result<DecodedHidReport> decode_hid_report(std::span<const std::uint8_t> report,
                                           const std::vector<HidReportSpec>& layouts) {
  if (report.empty()) return HardwareError::hid_report("empty report");
  DecodedHidReport out;
  for (const HidReportSpec& layout : layouts) {
    if (layout.report_id == report[0]) {
      // This points into the caller's vector, so the result must not outlive `layouts` or a change
      // that moves its elements.
      out.layout = &layout;
      break;
    }
  }
  // An unknown id is a success with a null layout and no values; callers must test `layout` before
  // using it.
  if (!out.layout) return out;
  const HidReportSpec& layout = *out.layout;
  if (layout.report_byte_len != 0 && report.size() < layout.report_byte_len) {
    return HardwareError::hid_report("report " + std::to_string(layout.report_id) + " is " +
                                     std::to_string(report.size()) + " bytes, shorter than its layout's " +
                                     std::to_string(layout.report_byte_len));
  }
  out.values.reserve(layout.fields.size());
  for (const HidFieldSpec& field : layout.fields) {
    const auto value = read_hid_field_value(report, field);
    // One unreadable field refuses the whole report, which keeps `values` aligned with the field
    // indexes.
    if (!value) {
      return HardwareError::hid_report("report " + std::to_string(layout.report_id) + " of " +
                                       std::to_string(report.size()) + " bytes cannot hold field `" + field.name +
                                       "`");
    }
    out.values.push_back(*value);
  }
  return out;
}

HidBinding resolve_hid_binding(const ControllerPreset& preset, const HidReportSpec& layout,
                               std::size_t field_index, bool shift_held) {
  auto row_for = [&](ControllerLayer layer) -> const HidMappingEntry* {
    for (const HidMappingEntry& row : preset.hid_mappings) {
      if (row.report_id == layout.report_id && row.field_index == field_index && row.layer == layer) return &row;
    }
    return nullptr;
  };
  const HidMappingEntry* row = shift_held ? row_for(ControllerLayer::Shift) : nullptr;
  if (!row) row = row_for(ControllerLayer::Normal);
  // Target and deck are taken from the row as a pair; neither is filled in from the field.
  if (row) return {row->target, row->deck};
  if (field_index >= layout.fields.size()) return {};
  const HidFieldSpec& field = layout.fields[field_index];
  return {field.target, field.deck};
}

double hid_continuous_position(std::int64_t raw, std::uint8_t bit_len) {
  if (raw <= 0 || bit_len == 0) return 0.0;
  // For 8 bits this is 255, so raw 128 gives about 0.502.
  const double full = bit_len >= 64 ? 18446744073709551615.0 : std::ldexp(1.0, bit_len) - 1.0;
  const double v = static_cast<double>(raw) / full;
  return v > 1.0 ? 1.0 : v;
}

std::int64_t reduce_platter_reading(std::int64_t reading, std::uint32_t resolution) {
  if (resolution == 0 || reading < 0) return 0;
  return reading % static_cast<std::int64_t>(resolution);
}

std::int64_t platter_movement(std::int64_t previous, std::int64_t current, std::uint32_t resolution) {
  if (resolution < 2) return 0;
  const std::int64_t res = resolution;
  const std::int64_t half = res / 2;
  // Resolution 100, from 95 to 5: (50 + 5 - 95) % 100 is -40, raised to 60, less 50 gives +10. The
  // correction is needed because % keeps the sign of a negative dividend. Exactly half a turn
  // comes out as -50.
  std::int64_t d = (half + current - previous) % res;
  if (d < 0) d += res;
  return d - half;
}

std::optional<int> relative_step(RelativeMode mode, std::uint8_t value) {
  const int v = value & 0x7F;
  switch (mode) {
    case RelativeMode::Auto: return std::nullopt;
    // 127 becomes -1 here, while Centered64 below reads 63 as -1 and 65 as +1.
    case RelativeMode::TwosComplement: return v < 64 ? v : v - 128;
    case RelativeMode::Centered64: return v - 64;
  }
  return std::nullopt;
}

std::uint32_t motor_encoded_value(MotorEncoding encoding, double level) {
  if (!(level > 0.0)) level = 0.0;  // NaN too
  if (level > 1.0) level = 1.0;
  double v = 0.0;
  switch (encoding) {
    case MotorEncoding::SevenBitCc: v = std::round(level * 127.0); break;
    case MotorEncoding::PitchBend14Bit: v = std::round(level * 16383.0); break;
    // Level 0.5 gives 22; the range is 17 to 27, and 33 to 43 for the fill encoding.
    case MotorEncoding::McuVPotBoostCut: v = 17.0 + std::round(level * 10.0); break;
    case MotorEncoding::McuVPotFill: v = 33.0 + std::round(level * 10.0); break;
  }
  if (v > 65535.0) v = 65535.0;
  return static_cast<std::uint32_t>(v);
}

}  // namespace kavrel::hw
