// A generated presets folder and an engine that records every dispatch.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace engine_test {

using namespace kavrel::hw;
using Bytes = std::vector<std::uint8_t>;

// Factory preset with a shift-only note (hold not required by default).
inline constexpr const char* kAlphaA = R"toml(id = "alpha-a"
name = "Alpha A"
brand = "Demo"
model = "Alpha"
channels = 2
support_tier = "compiled_preset"
transports = ["usb_midi"]
has_built_in_audio_interface = false
device_match = ["Alpha"]
[jog]
ticks_per_rev = 32
[[mappings]]
msg_type = "note"
channel = 0
number = 1
layer = "shift"
deck = "a"
target = { kind = "play" }
[[mappings]]
msg_type = "note"
channel = 0
number = 2
deck = "a"
target = { kind = "cue" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 7
deck = "a"
soft_takeover = true
target = { kind = "volume_fader" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 8
deck = "b"
target = { kind = "jog" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 9
target = { kind = "browse_encoder" }
[[mappings]]
msg_type = "pitch_bend"
channel = 1
number = 0
deck = "b"
target = { kind = "tempo_fader" }
[[mappings]]
msg_type = "note"
channel = 0
number = 3
deck = "a"
deck_alt = "b"
target = { kind = "sync" }
)toml";

// Better tier, fewer mappings: wins the name match over alpha-a.
inline constexpr const char* kAlphaB = R"toml(id = "alpha-b"
name = "Alpha B"
brand = "Demo"
model = "Alpha"
channels = 2
support_tier = "native_flagship"
transports = ["usb_midi"]
has_built_in_audio_interface = false
device_match = ["Alpha Pro"]
[[mappings]]
msg_type = "note"
channel = 0
number = 1
deck = "a"
target = { kind = "play" }
)toml";

// A folder preset named "generic" that matches everything it could: never chosen by name.
inline constexpr const char* kGeneric = R"toml(id = "generic"
name = "Generic MIDI Controller (Learn)"
brand = "Generic"
model = "Alpha"
channels = 2
support_tier = "native_flagship"
transports = ["usb_midi", "ble_midi"]
has_built_in_audio_interface = false
device_match = ["Alpha", "Gamma", "DDJ"]
)toml";

// With shift up, note 1 stays silent here, because a shift-only entry in a user profile needs the
// hold unless it opts out; note 2 sets shift_requires_hold to false and still fires. Note 4 is
// bound once per layer, to deck a normally and deck b under shift, so the deck in the dispatch
// tells which layer was picked.
inline constexpr const char* kUserGamma = R"toml(id = "user-gamma"
name = "My Gamma"
brand = "Demo"
model = "Gamma"
channels = 2
support_tier = "class_compliant_midi_learn"
origin = "user"
transports = ["usb_midi"]
has_built_in_audio_interface = false
device_match = ["Gamma"]
[[mappings]]
msg_type = "note"
channel = 0
number = 1
layer = "shift"
deck = "a"
target = { kind = "play" }
[[mappings]]
msg_type = "note"
channel = 0
number = 2
layer = "shift"
shift_requires_hold = false
deck = "a"
target = { kind = "cue" }
[[mappings]]
msg_type = "note"
channel = 0
number = 4
deck = "a"
target = { kind = "pfl_cue" }
[[mappings]]
msg_type = "note"
channel = 0
number = 4
layer = "shift"
deck = "b"
target = { kind = "pfl_cue" }
)toml";

// Sits one folder deeper than the others, so it loads only if subfolders are searched. The generic
// folder preset has the same tier and also lists "DDJ", yet "DDJ-FLX4 MIDI 1" must resolve to this
// one.
inline constexpr const char* kDdj = R"toml(id = "ddj-flx4"
name = "DDJ-FLX4"
brand = "Pioneer DJ"
model = "DDJ-FLX4"
channels = 2
support_tier = "native_flagship"
transports = ["usb_midi"]
has_built_in_audio_interface = false
device_match = ["DDJ-FLX4"]
[[mappings]]
msg_type = "cc"
channel = 0
number = 33
deck = "a"
target = { kind = "jog" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 34
deck = "a"
target = { kind = "jog" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 35
deck = "a"
target = { kind = "jog" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 19
deck = "a"
soft_takeover = true
target = { kind = "volume_fader" }
[[mappings]]
msg_type = "note"
channel = 7
number = 32
deck = "a"
target = { kind = "beat_jump" }
[[mappings]]
msg_type = "note"
channel = 8
number = 48
deck = "a"
target = { kind = "sampler_pad", index = 0 }
[[mappings]]
msg_type = "note"
channel = 9
number = 50
deck = "b"
target = { kind = "sampler_pad", index = 0 }
[[mappings]]
msg_type = "note"
channel = 7
number = 97
deck = "a"
target = { kind = "pad_action", index = 1 }
)toml";

// The fields fill bytes 1 to 5 of the 6-byte report: platter in 1-2, play and touch as bits 0 and
// 1 of byte 3, fader in 4-5. The shift mapping refers to its field by position, so reordering the
// fields would change what it points at.
inline constexpr const char* kHidDeck = R"toml(id = "hid-deck"
name = "HID Deck"
brand = "Demo"
model = "HIDDeck"
channels = 2
support_tier = "native_flagship"
transports = ["usb_hid"]
has_built_in_audio_interface = false
device_match = ["HIDDeck"]
[[hid_reports]]
report_id = 1
report_byte_len = 6
[[hid_reports.fields]]
name = "platter"
byte_offset = 1
bit_offset = 0
bit_len = 16
deck = "a"
kind = { kind = "platter_angle", resolution = 1024 }
target = { kind = "jog" }
[[hid_reports.fields]]
name = "play"
byte_offset = 3
bit_offset = 0
bit_len = 1
deck = "b"
kind = { kind = "button" }
target = { kind = "play" }
[[hid_reports.fields]]
name = "fader"
byte_offset = 4
bit_offset = 0
bit_len = 16
deck = "a"
kind = { kind = "axis16_bit" }
target = { kind = "volume_fader" }
[[hid_reports.fields]]
name = "touch"
byte_offset = 3
bit_offset = 1
bit_len = 1
deck = "a"
kind = { kind = "platter_touch" }
[[hid_mappings]]
report_id = 1
field_index = 1
layer = "shift"
deck = "b"
target = { kind = "cue" }
)toml";

// Gives each test its own presets folder and a new engine loaded from it, with the dispatches
// collected in a list. Tests push input through feed() and then compare text, either the JSON of
// the engine's pending queues or the describe() form of the dispatches. Queues and list grow until
// clear() is called, so an expected value covers everything since then.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running in parallel out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("kavrel_presets_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an interrupted run would be loaded too and change the preset count.
    std::filesystem::remove_all(dir_);
    // The folders must exist before write(), since opening an output stream does not create them.
    std::filesystem::create_directories(dir_ / "factory" / "nested");
    std::filesystem::create_directories(dir_ / "user");
    write("factory/alpha-a.toml", kAlphaA);
    write("factory/alpha-b.toml", kAlphaB);
    write("factory/generic.toml", kGeneric);
    write("factory/nested/ddj-flx4.toml", kDdj);
    write("factory/nested/hid-deck.toml", kHidDeck);
    write("user/user-gamma.toml", kUserGamma);
    write("factory/readme.txt", "not a preset");
    write("factory/broken.toml", "id = ");
    // Valid preset text, so only the file's ending can keep it out of the count.
    write("factory/alpha-a.toml.bak", kAlphaA);
    loaded_ = engine_.load_presets_from_dir(dir_);
    // The request arrives by reference, so a copy is stored for the test to inspect after the
    // feed.
    engine_.dispatch_observer = [this](const DispatchRequest& r) { dispatched_.push_back(r); };
  }
  // Runs after a failed assertion too. A symbolic link placed in the folder is removed itself, not
  // followed to its target.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // presets are loaded.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }

  void feed(const std::string& device, Bytes bytes, std::uint64_t now_us) {
    // The 0 is the host timestamp; at a now_us of 5,000,000, for instance, the engine puts now_us
    // in its place.
    const auto st = engine_.feed_midi_bytes(device, bytes, 0, now_us);
    // A fatal assertion returns from this helper only, so the calling test carries on after the
    // failure.
    ASSERT_FALSE(st) << st->display();
  }

  std::string ui_json() const { return ui_events_to_json(engine_.pending_ui_events); }
  std::string events_json() const { return controller_events_to_json(engine_.pending_controller_events); }
  std::string commands_json() const {
    std::string out = "[";
    // The size exceeds 1 once something follows the bracket, so the first command gets no comma:
    // "[", "[A", "[A,B". With no commands the result is "[]".
    for (const auto& c : engine_.pending_commands) out += (out.size() > 1 ? "," : "") + c.to_json();
    return out + "]";
  }
  // Drops only what was recorded. Attached devices, learned bindings, held controls and fine-pair
  // state stay, so a test can set up, clear and go on with the same device.
  void clear() {
    engine_.pending_ui_events.clear();
    engine_.pending_controller_events.clear();
    engine_.pending_commands.clear();
    dispatched_.clear();
  }

  std::filesystem::path dir_;
  HardwareEngine engine_;
  // Also the yardstick for a second engine that loads the same folder after odd entries were
  // added.
  std::size_t loaded_ = 0;
  std::vector<DispatchRequest> dispatched_;
};

// A compact description of a dispatch: "target deck value ticks pressed 14bit raw layer".
inline std::string describe(const DispatchRequest& r) {
  char value[32];
  // Four decimals can hide a step: pitch bends 8191 and 8192 of 16383 both print 0.5000, and only
  // the raw number and the P or R tell them apart.
  std::snprintf(value, sizeof value, "%.4f", static_cast<double>(r.value));
  std::string out = std::string(r.target.name());
  if (r.target.has_index()) out += "(" + std::to_string(r.target.index) + ")";
  // A missing deck prints as "-", and the 14-bit, shift and soft parts appear only when set.
  // "shift" reports the layer of the entry that fired, not the shift key: a normal-layer cue
  // pressed with shift held prints without it.
  out += std::string(" ") + (r.deck ? std::string(enum_name(*r.deck)) : "-") + " " + value + " t" +
         std::to_string(r.ticks) + (r.pressed ? " P" : " R") + (r.fourteen_bit ? " 14:" + std::to_string(r.raw_14bit) : "") +
         (r.resolved_layer == ControllerLayer::Shift ? " shift" : "") + (r.soft_takeover ? " soft" : "");
  return out;
}

// Keeps arrival order, so one comparison checks the number, order and content of the dispatches.
inline std::vector<std::string> describe_all(const std::vector<DispatchRequest>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(describe(r));
  return out;
}

}  // namespace engine_test
