#pragma once
// Helpers shared by the session tests: texts returned through the C interface, and the preset of
// a small demo controller.

#include <string>
#include <string_view>
#include <vector>

#include "../../../engine/tests/support/run_process.h"
#include "kavrel/hardware.h"

namespace kavrel::hw::session::test_support {

// Copies and frees a text returned by the library; "<null>" for null.
inline std::string take(char* text) {
  if (text == nullptr) return "<null>";
  std::string out(text);
  kavrel_hardware_free_string(text);
  return out;
}

// Runs a Python script of this folder with Debian's interpreter, passing it the real library's path
// first and then `args`. Against the sanitizer build the interpreter preloads the compiler's
// runtime, with leak checking off (Python itself does not free everything).
inline kavrel::test_support::ProcessResult run_library_script(std::string_view script, std::vector<std::string> args) {
  std::vector<std::string> command{"/usr/bin/env"};
#if defined(__SANITIZE_ADDRESS__)
  // The C++ runtime is preloaded too, so that the sanitizer finds the exception functions it wraps
  // (the interpreter itself does not load them).
  const auto runtime = [](const char* name) {
    std::string path = kavrel::test_support::run({"/usr/bin/gcc", std::string("-print-file-name=") + name}).output;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    return path;
  };
  command.push_back("LD_PRELOAD=" + runtime("libasan.so") + " " + runtime("libstdc++.so.6"));
  command.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
#endif
  command.insert(command.end(), {"/usr/bin/python3", std::string(KAVREL_TEST_SOURCE_DIR) + "/" + std::string(script),
                                 std::string(KAVREL_BIN_DIR) + "/lib/libkavrel_hardware.so"});
  command.insert(command.end(), args.begin(), args.end());
  return kavrel::test_support::run(command);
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
