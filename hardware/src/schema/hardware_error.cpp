/*
 * Builds the display text of an error from a prefix fixed by its kind and the text stored with it.
 */
#include "schema/hardware_error.h"

namespace kavrel::hw {

std::string HardwareError::display() const {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on literal + std::string here.
  auto join = [](std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
    // Reserves once for all four pieces; the last two default to empty, so most kinds pass just a
    // prefix and their text.
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + d.size());
    out.append(a).append(b).append(c).append(d);
    return out;
  };
  switch (kind_) {
    case Kind::Contract: return join("contract error: ", text_);
    case Kind::PresetParse: return join("failed to parse controller preset: ", text_);
    case Kind::PresetValidation: return join("controller preset validation failed (", extra_, "): ", text_);
    // The script error's own display text is preferred, since script() leaves text_ empty.
    case Kind::Script: return join("script error: ", script_error_ ? script_error_->display() : text_);
    // extra_ holds the transport label here and the key path for PresetValidation: label "ble"
    // with text "timeout" gives "transport error (ble): timeout".
    case Kind::Transport: return join("transport error (", extra_, "): ", text_);
    case Kind::BleMidiPacket: return join("malformed BLE-MIDI packet: ", text_);
    case Kind::HidReport: return join("malformed USB-HID report: ", text_);
    case Kind::InvalidMidiMessage: return join("invalid MIDI message: ", text_);
    case Kind::NoEligibleAudioOutput: return "no eligible audio output device available";
    case Kind::Learn: return join("MIDI learn error: ", text_);
    case Kind::MixxxCompile: return join("Mixxx compiler error: ", text_);
    case Kind::Json: return join("JSON error: ", text_);
    case Kind::Toml: return join("TOML serialization/deserialization error: ", text_);
    case Kind::Io: return join("I/O error: ", text_);
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return text_;
}

}  // namespace kavrel::hw
