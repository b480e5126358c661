#pragma once
// What a learn capture reports about the control that moved, and what the user bound it to.

#include <cstdint>
#include <optional>
#include <string>

#include "schema/enums.h"
#include "engine/events.h"
#include "schema/targets.h"

namespace kavrel::hw {

enum class ControlSource : std::uint8_t { Midi, Hid };
enum class ControlResolution : std::uint8_t { SevenBit, FourteenBit, Hid };
enum class ControlBehaviour : std::uint8_t { Button, Absolute, Relative };

struct CapturedHidField {
  std::uint8_t report_id = 0;
  std::uint64_t field_index = 0;  // position of the field in its report layout
  std::uint8_t bit_length = 0;

  bool operator==(const CapturedHidField&) const = default;
};

struct CapturedControl {
  ControlSource source = ControlSource::Midi;
  std::string device_id;
  MidiMsgType msg_type = MidiMsgType::Note;
  std::uint8_t channel = 0;  // MIDI only; 0 for HID
  std::uint8_t number = 0;   // MIDI only; 0 for pitch bend and HID
  std::optional<std::uint8_t> lsb_number;  // the LSB controller of a 14-bit pair
  ControlResolution resolution = ControlResolution::SevenBit;
  ControlBehaviour behaviour = ControlBehaviour::Button;
  std::optional<RelativeMode> relative_mode;  // relative MIDI controls only
  CapturedHidField hid;                       // HID only
  std::uint64_t messages = 0;
  std::int64_t last_value = 0;

  bool operator==(const CapturedControl&) const = default;
};

}  // namespace kavrel::hw
