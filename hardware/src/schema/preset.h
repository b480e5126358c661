#pragma once
// The controller preset: the record of one controller model and the whole of its TOML document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/enums.h"
#include "schema/hardware_error.h"
#include "schema/sources.h"
#include "schema/targets.h"

namespace kavrel::hw {

struct PresetMappingEntry {
  MidiMsgType msg_type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  ControllerLayer layer = ControllerLayer::Normal;
  std::optional<bool> shift_requires_hold;
  std::optional<DeckId> deck;
  std::optional<DeckId> deck_alt;
  HardwareTarget target;
  RelativeMode relative_mode = RelativeMode::Auto;
  bool is_14bit_pair = false;
  bool soft_takeover = false;
  std::optional<TakeoverMode> takeover;

  bool operator==(const PresetMappingEntry&) const = default;
};

struct PresetLedEntry {
  MidiMsgType msg_type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  LedStateSource state;
  std::uint8_t on_value = 127;
  std::uint8_t off_value = 0;
  std::optional<std::uint8_t> dim_value;
  bool color_velocity = false;

  bool operator==(const PresetLedEntry&) const = default;
};

struct PresetContinuousEntry {
  MidiMsgType msg_type = MidiMsgType::Cc;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  ContinuousSource source;
  MotorEncoding encoding = MotorEncoding::SevenBitCc;
  std::optional<std::uint8_t> touch_slot;

  bool operator==(const PresetContinuousEntry&) const = default;
};

struct JogConfig {
  RelativeMode relative_mode = RelativeMode::Auto;
  std::uint32_t platter_resolution = 1024;
  std::uint16_t ticks_per_rev = 720;
  bool scratch_enabled = true;

  bool operator==(const JogConfig&) const = default;
};

enum class HidFieldKindTag : std::uint8_t { PlatterAngle, PlatterTouch, Button, Axis14Bit, Axis16Bit, PadPressure };

template <>
struct EnumNames<HidFieldKindTag> {
  static constexpr std::string_view type_name = "HidFieldKind";
  static constexpr std::string_view list[] = {"platter_angle", "platter_touch", "button",
                                              "axis14_bit",    "axis16_bit",    "pad_pressure"};
};

struct HidFieldKind {
  HidFieldKindTag tag = HidFieldKindTag::Button;
  std::uint32_t resolution = 0;  // platter_angle only

  bool operator==(const HidFieldKind& o) const {
    return tag == o.tag && (tag != HidFieldKindTag::PlatterAngle || resolution == o.resolution);
  }
};

struct HidFieldSpec {
  std::string name;
  std::uint64_t byte_offset = 0;
  std::uint8_t bit_offset = 0;
  std::uint8_t bit_len = 0;
  bool is_signed = false;  // key `signed`
  bool little_endian = true;
  std::optional<DeckId> deck;
  HidFieldKind kind;
  std::optional<HardwareTarget> target;

  bool operator==(const HidFieldSpec&) const = default;
};

struct HidReportSpec {
  std::uint8_t report_id = 0;
  std::uint64_t report_byte_len = 0;
  std::vector<HidFieldSpec> fields;

  bool operator==(const HidReportSpec&) const = default;
};

struct HidMappingEntry {
  std::uint8_t report_id = 0;
  std::uint64_t field_index = 0;
  ControllerLayer layer = ControllerLayer::Normal;
  std::optional<DeckId> deck;
  HardwareTarget target;

  bool operator==(const HidMappingEntry&) const = default;
};

struct ControllerPreset {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  std::string brand;
  std::string model;
  std::uint8_t channels = 0;
  ControllerSupportTier support_tier = ControllerSupportTier::NativeFlagship;
  std::optional<PresetTier> tier;
  std::optional<LayoutSource> layout_source;
  std::optional<std::string> origin;
  std::optional<std::string> base_preset;
  std::vector<std::string> device_keys;
  bool has_built_in_audio_interface = false;
  std::vector<ControllerTransport> transports;
  std::vector<std::string> device_match;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> usb_vid_pid;
  bool color_velocity = false;
  MotorFeedbackMode motor_feedback = MotorFeedbackMode::Auto;
  bool on_jog_screens = false;
  bool motorized_platters = false;
  std::uint8_t pad_count = 0;
  std::optional<std::string> script;
  std::vector<std::string> compiler_notes;
  JogConfig jog;
  std::vector<PresetMappingEntry> mappings;
  std::vector<PresetLedEntry> leds;
  std::vector<PresetContinuousEntry> continuous;
  std::vector<HidReportSpec> hid_reports;
  std::vector<HidMappingEntry> hid_mappings;

  bool operator==(const ControllerPreset&) const = default;

  // Reads a preset document and validates it; a form failure is a PresetParse error, a failed
  // check the validation's own error.
  static Result<ControllerPreset> from_toml_str(std::string_view text);

  // Validates the preset and writes it in the canonical layout.
  Result<std::string> to_toml_string() const;

  // Success, or the first failing rule (PresetValidation with its key path, or Script).
  Status validate() const;

  // Whether the device name contains one of the `device_match` patterns (or, with no patterns,
  // the model), ignoring ASCII case.
  bool matches_device_name(std::string_view device_name) const;
};

// The document reader alone: a preset, or the reader's description of what failed and where.
// Checks the form only; validation is separate.
struct PresetReadResult {
  std::optional<ControllerPreset> preset;
  std::string error;
  // Byte offset in the text where the refused part starts, when the reader knows it.
  std::optional<std::size_t> error_offset;
};
PresetReadResult read_preset_document(std::string_view toml_text);

// The document writer alone (no validation). Fails only for text that TOML cannot hold
// (invalid UTF-8); `error` then describes it.
struct PresetWriteResult {
  std::optional<std::string> text;
  std::string error;
};
PresetWriteResult write_preset_document(const ControllerPreset& preset);

}  // namespace kavrel::hw
