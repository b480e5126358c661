#pragma once
// Helpers shared by the session tests: texts returned through the C interface, and the preset of
// a small demo controller.

#include <string>
#include <string_view>

#include "kavrel/hardware.h"

namespace kavrel::hw::session::test_support {

// Copies and frees a text returned by the library; "<null>" for null.
inline std::string take(char* text) {
  if (text == nullptr) return "<null>";
  std::string out(text);
  kavrel_hardware_free_string(text);
  return out;
}

// A one-deck controller on `transport` matched by `device_name`: note 11 plays deck a (and lights
// while it plays), control change 7 moves deck a's volume fader.
inline std::string demo_preset(std::string_view id, std::string_view transport, std::string_view device_name) {
  std::string text;
  text += "id = \"" + std::string(id) + "\"\n";
  text += R"(name = "Demo Controller"
brand = "Demo"
model = "Controller"
channels = 1
support_tier = "compiled_preset"
has_built_in_audio_interface = false
)";
  text += "transports = [\"" + std::string(transport) + "\"]\n";
  text += "device_match = [\"" + std::string(device_name) + "\"]\n";
  text += R"(
[[mappings]]
msg_type = "note"
channel = 0
number = 11
deck = "a"
target = { kind = "play" }

[[mappings]]
msg_type = "cc"
channel = 0
number = 7
deck = "a"
target = { kind = "volume_fader" }

[[leds]]
msg_type = "note"
channel = 0
number = 11
state = { kind = "playing", deck = "a" }
)";
  return text;
}

}  // namespace kavrel::hw::session::test_support
