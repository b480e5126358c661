/*
 * Reads, checks and writes controller presets, and matches a preset to a device name. Loading runs
 * in two stages: read_preset_document parses the TOML and converts the tree to a preset, turning
 * exceptions into a message and a byte offset, and then validate applies the value rules. Saving
 * validates before it writes, so a preset that breaks a rule yields an error and no text. The
 * check helpers share one convention: a Status that holds a value is a failure, an empty one is
 * success, and the first failure ends the validation.
 */
#include "schema/preset.h"

#include <unordered_map>
#include <unordered_set>

#include "contracts/text_util.h"

#include "schema/script_check.h"
#include "schema/text.h"
#include "schema/toml_read.h"

namespace kavrel::hw {

// ---------------------------------------------------------------------------------------------
// Reading and writing

namespace {

// The byte offset of a reader position (1-based line, 1-based column counted in characters).
std::optional<std::size_t> offset_of(std::string_view text, const toml::source_position& at) {
  // Lines and columns start at 1, so a zero in either means the position is unknown and there is
  // no offset to give.
  if (at.line == 0 || at.column == 0) return std::nullopt;
  std::size_t pos = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    const std::size_t lf = text.find('\n', pos);
    // A position beyond the last line is clamped to the end of the text.
    if (lf == std::string_view::npos) return text.size();
    pos = lf + 1;
  }
  char32_t c = 0;
  for (toml::source_index column = 1; column < at.column && pos < text.size(); ++column) {
    pos += contracts::utf8_next(text, pos, c);
  }
  return pos;
}

}  // namespace

PresetReadResult read_preset_document(std::string_view toml_text) {
  toml::table root;
  // Syntax errors and form errors are caught separately because they carry their text and position
  // differently. Here the place is appended to the message; in the second block describe()
  // supplies the whole message.
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    std::string message(e.description());
    if (at.line > 0) {
      message += " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
    }
    return {std::nullopt, std::move(message), offset_of(toml_text, at)};
  }
  try {
    return {toml_read::read_preset(root), {}, std::nullopt};
  } catch (const toml_read::ReadError& e) {
    return {std::nullopt, e.describe(), offset_of(toml_text, e.position)};
  }
}

Result<ControllerPreset> ControllerPreset::from_toml_str(std::string_view text) {
  PresetReadResult read = read_preset_document(text);
  // The read error is moved into a PresetParse error and its byte offset is dropped; a caller that
  // needs the offset has to use read_preset_document directly.
  if (!read.preset) return HardwareError::preset_parse(std::move(read.error));
  // A set Status is the failure case, so this branch returns the error rather than the preset.
  if (Status bad = read.preset->validate()) return std::move(*bad);
  return std::move(*read.preset);
}

Result<std::string> ControllerPreset::to_toml_string() const {
  // Validation has to come first because the writer itself applies none of the value rules.
  if (Status bad = validate()) return std::move(*bad);
  PresetWriteResult written = write_preset_document(*this);
  if (!written.text) return HardwareError::toml(std::move(written.error));
  return std::move(*written.text);
}

// ---------------------------------------------------------------------------------------------
// Validation

namespace {

constexpr std::uint64_t kMaxHidReportBytes = 65536;

// Builds the key paths used in errors; nested calls give paths such as hid_reports[0].fields[2].
std::string at(std::string_view list, std::size_t i) {
  return std::string(list) + "[" + std::to_string(i) + "]";
}

HardwareError invalid(std::string path, std::string message) {
  return HardwareError::preset_validation(std::move(path), std::move(message));
}

// Shared by mappings, LEDs and continuous entries. Channels are counted from 0, so 15 is the
// sixteenth, and a number must fit the 7 bits of a MIDI data byte.
Status check_midi_address(std::string_view list, std::size_t i, std::uint8_t channel, std::uint8_t number) {
  if (channel > 15) {
    return invalid(at(list, i) + ".channel", "MIDI channel " + std::to_string(channel) + " must be in 0..=15");
  }
  if (number > 127) {
    return invalid(at(list, i) + ".number", "MIDI number " + std::to_string(number) + " must be in 0..=127");
  }
  return std::nullopt;
}

// A binding is identified by message type, channel, number and layer only. Two rows that differ
// just in target or deck are therefore duplicates, while the same control may be bound once on
// each layer.
Status check_mappings(const std::vector<PresetMappingEntry>& mappings) {
  // Key: msg_type, channel, number, layer packed into one integer.
  std::unordered_map<std::uint32_t, std::size_t> first_seen;
  first_seen.reserve(mappings.size());
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const PresetMappingEntry& m = mappings[i];
    if (Status bad = check_midi_address("mappings", i, m.channel, m.number)) return bad;
    // MIDI sends the low half of a 14-bit controller on the number 32 above the high half, for
    // example 7 with 39, so only controllers 0 to 31 can be the high half.
    if (m.is_14bit_pair && (m.msg_type != MidiMsgType::Cc || m.number > 31)) {
      return invalid(at("mappings", i) + ".is_14bit_pair",
                     "14-bit CC pair MSB must be Cc with number in 0..=31");
    }
    // Each part gets its own byte, so different bindings cannot share a key: channel 2 with number
    // 16 contributes 0x00021000, the message type sits above that and the layer in the lowest
    // byte.
    const std::uint32_t key = (std::uint32_t{enum_code(m.msg_type)} << 24) |
                              (std::uint32_t{m.channel} << 16) | (std::uint32_t{m.number} << 8) |
                              enum_code(m.layer);
    // When the key exists, emplace leaves the stored index alone, so the message names the first
    // declaration.
    const auto [it, inserted] = first_seen.emplace(key, i);
    if (!inserted) {
      return invalid(at("mappings", i),
                     "duplicate binding (msg_type=" + enum_ident(m.msg_type) +
                         ", channel=" + std::to_string(m.channel) + ", number=" + std::to_string(m.number) +
                         ", layer=" + enum_ident(m.layer) + "); first declared at mappings[" +
                         std::to_string(it->second) + "]");
    }
  }
  return std::nullopt;
}

// Each row must point to a declared field and be the only one for that field on its layer. It runs
// before the reports themselves are checked, so it must not assume that they are valid.
Status check_hid_mappings(const ControllerPreset& p) {
  // Earlier rows by report id, layer and field index: the same answer as comparing each row with
  // every earlier one, without the quadratic cost on large imported profiles.
  struct RowKey {
    std::uint64_t field_index;
    std::uint16_t report_and_layer;
    bool operator==(const RowKey&) const = default;
  };
  struct RowHash {
    std::size_t operator()(const RowKey& k) const noexcept {
      // Collisions are harmless because RowKey equality compares both members, and unsigned
      // wraparound for a huge field index only affects the spread.
      return std::hash<std::uint64_t>{}(k.field_index * 1021u + k.report_and_layer);
    }
  };
  std::unordered_set<RowKey, RowHash> earlier;
  earlier.reserve(p.hid_mappings.size());
  for (std::size_t i = 0; i < p.hid_mappings.size(); ++i) {
    const HidMappingEntry& h = p.hid_mappings[i];
    bool field_found = false;
    for (const HidReportSpec& r : p.hid_reports) {
      // Several reports may share an id; one of them with enough fields is sufficient. A
      // field_index of 3 needs a report with at least four fields.
      if (r.report_id == h.report_id && r.fields.size() > h.field_index) {
        field_found = true;
        break;
      }
    }
    // The report id takes the high byte and the layer the low one: report 2 with layer code 1
    // gives 0x0201.
    const RowKey key{h.field_index, static_cast<std::uint16_t>(h.report_id << 8 | enum_code(h.layer))};
    const bool duplicate = !earlier.insert(key).second;
    if (!field_found || duplicate) {
      return invalid(at("hid_mappings", i), "missing HID report/field or duplicate binding on this layer");
    }
  }
  return std::nullopt;
}

Status check_leds(const std::vector<PresetLedEntry>& leds) {
  for (std::size_t i = 0; i < leds.size(); ++i) {
    const PresetLedEntry& l = leds[i];
    if (Status bad = check_midi_address("leds", i, l.channel, l.number)) return bad;
    if (l.on_value > 127 || l.off_value > 127) {
      return invalid(at("leds", i), "LED on_value/off_value must be in 0..=127");
    }
    // An absent dim_value is valid and is skipped; the range applies only when one is given.
    if (l.dim_value && *l.dim_value > 127) {
      return invalid(at("leds", i) + ".dim_value",
                     "LED dim_value " + std::to_string(*l.dim_value) + " must be in 0..=127");
    }
  }
  return std::nullopt;
}

Status check_continuous(const std::vector<PresetContinuousEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (Status bad = check_midi_address("continuous", i, entries[i].channel, entries[i].number)) return bad;
  }
  return std::nullopt;
}

// The order of tests matters: the bit ranges are settled before the end of the field is computed
// from them. The caller passes the path of this field, and each error adds the key at fault where
// there is a single one.
Status check_hid_field(const HidReportSpec& r, const HidFieldSpec& f, const std::string& path) {
  if (is_blank(f.name)) return invalid(path + ".name", "HID field name must not be empty");
  if (f.bit_offset > 7) {
    return invalid(path + ".bit_offset", "bit_offset " + std::to_string(f.bit_offset) + " must be in 0..=7");
  }
  if (f.bit_len < 1 || f.bit_len > 32) {
    return invalid(path + ".bit_len", "bit_len " + std::to_string(f.bit_len) + " must be in 1..=32");
  }
  std::uint64_t end_bit = 0;
  // The offset comes from the document and can be any 64-bit value. Without the checked
  // arithmetic, a byte_offset of 2^61 or more would wrap to a small bit position and pass the
  // bounds below.
  if (__builtin_mul_overflow(f.byte_offset, std::uint64_t{8}, &end_bit) ||
      __builtin_add_overflow(end_bit, std::uint64_t{f.bit_offset} + f.bit_len, &end_bit)) {
    return invalid(path + ".byte_offset", "byte_offset " + std::to_string(f.byte_offset) +
                                              " overflows USB-HID bit offset calculation");
  }
  // Rounds up to the number of bytes the report needs. Byte offset 3, bit offset 4 and length 10
  // end at bit 38, which is 4 whole bytes and 6 bits, so 5 bytes. A field that ends exactly at the
  // limit is accepted.
  const std::uint64_t end_byte = end_bit / 8 + (end_bit % 8 != 0);
  if (f.byte_offset > kMaxHidReportBytes || end_byte > kMaxHidReportBytes) {
    return invalid(path + ".byte_offset", "field extends to byte " + std::to_string(end_byte) +
                                              ", exceeding maximum USB-HID report bound " +
                                              std::to_string(kMaxHidReportBytes));
  }
  // A report_byte_len of 0 means that no length was declared, so only the general maximum applies.
  if (r.report_byte_len != 0 && end_byte > r.report_byte_len) {
    return invalid(path, "field extends to byte " + std::to_string(end_byte) + ", exceeding report_byte_len " +
                             std::to_string(r.report_byte_len));
  }
  // Resolution has meaning for platter angles alone; for other kinds its value is ignored here, as
  // it is in HidFieldKind's equality.
  if (f.kind.tag == HidFieldKindTag::PlatterAngle && f.kind.resolution < 2) {
    return invalid(path + ".kind", "platter resolution must be >= 2");
  }
  return std::nullopt;
}

Status check_hid_reports(const std::vector<HidReportSpec>& reports) {
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const HidReportSpec& r = reports[i];
    const std::string path = at("hid_reports", i);
    if (r.report_byte_len > kMaxHidReportBytes) {
      return invalid(path + ".report_byte_len", "report_byte_len " + std::to_string(r.report_byte_len) +
                                                    " exceeds maximum USB-HID report bound " +
                                                    std::to_string(kMaxHidReportBytes));
    }
    if (r.fields.empty()) return invalid(path + ".fields", "HID report must declare at least one field");
    for (std::size_t j = 0; j < r.fields.size(); ++j) {
      if (Status bad = check_hid_field(r, r.fields[j], at(path + ".fields", j))) return bad;
    }
  }
  return std::nullopt;
}

}  // namespace

// Scalar fields are checked before the lists, and the version before everything else, so a preset
// with another version is refused for that reason whatever else it contains. Since only the first
// failure is reported, changing the order changes which error the user sees.
Status ControllerPreset::validate() const {
  if (schema_version != 1) {
    return invalid("schema_version",
                   "unsupported schema_version " + std::to_string(schema_version) + " (expected 1)");
  }
  if (is_blank(id)) return invalid("id", "must not be empty");
  if (is_blank(name)) return invalid("name", "must not be empty");
  if (is_blank(brand)) return invalid("brand", "must not be empty");
  if (is_blank(model)) return invalid("model", "must not be empty");
  if (channels < 1 || channels > 4) {
    return invalid("channels", "channels " + std::to_string(channels) + " must be in 1..=4");
  }
  if (transports.empty()) return invalid("transports", "must declare at least one transport");
  if (jog.platter_resolution == 0 || jog.ticks_per_rev == 0) {
    return invalid("jog", "platter_resolution and ticks_per_rev must be > 0");
  }
  if (Status bad = check_mappings(mappings)) return bad;
  if (Status bad = check_hid_mappings(*this)) return bad;
  if (Status bad = check_leds(leds)) return bad;
  if (Status bad = check_continuous(continuous)) return bad;
  if (Status bad = check_hid_reports(hid_reports)) return bad;
  // The script is optional and is checked last, once all other rules have passed; its result is
  // returned as it stands.
  if (script) return check_preset_script(*script);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Device-name matching

bool ControllerPreset::matches_device_name(std::string_view device_name) const {
  const std::string folded = ascii_lower(device_name);
  // The model is used only when the pattern list is empty. This relies on validate refusing a
  // blank model, because an empty string would be found in every device name.
  if (device_match.empty()) return folded.find(ascii_lower(model)) != std::string::npos;
  for (const std::string& pattern : device_match) {
    // An empty pattern would match every device, so it is skipped. A list holding only empty
    // patterns matches nothing and does not fall back to the model.
    if (pattern.empty()) continue;
    if (folded.find(ascii_lower(pattern)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kavrel::hw
