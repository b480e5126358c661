#include "schema/hardware_error.h"

namespace kavrel::hw {

std::string HardwareError::display() const {
  switch (kind_) {
    case Kind::Contract: return "contract error: " + text_;
    case Kind::PresetParse: return "failed to parse controller preset: " + text_;
    case Kind::PresetValidation:
      return "controller preset validation failed (" + extra_ + "): " + text_;
    case Kind::Script: return "script error: " + (script_error_ ? script_error_->display() : text_);
    case Kind::Transport: return "transport error (" + extra_ + "): " + text_;
    case Kind::BleMidiPacket: return "malformed BLE-MIDI packet: " + text_;
    case Kind::HidReport: return "malformed USB-HID report: " + text_;
    case Kind::InvalidMidiMessage: return "invalid MIDI message: " + text_;
    case Kind::NoEligibleAudioOutput: return "no eligible audio output device available";
    case Kind::Learn: return "MIDI learn error: " + text_;
    case Kind::MixxxCompile: return "Mixxx compiler error: " + text_;
    case Kind::Json: return "JSON error: " + text_;
    case Kind::Toml: return "TOML serialization/deserialization error: " + text_;
    case Kind::Io: return "I/O error: " + text_;
  }
  return text_;
}

}  // namespace kavrel::hw
