// Learning controls, listing bindings and editing them through the real library, driven from
// Python with a Bluetooth LE MIDI peripheral and with a mido controller on a JACK server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../../../engine/tests/devices/jack_harness.h"
#include "../../../engine/tests/support/temp_dir.h"
#include "session_support.h"

namespace kavrel::hw::session {
namespace learn_library_test {

class LearnLibrary : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KAVREL_TEST_MIDI_JACK"); }
  void run(const char* mode, const std::string& preset) {
    std::ofstream(presets_.path / "demo.toml") << preset;
    const auto result = test_support::run_library_script(
        "learn_harness.py", {presets_.path.string(), profiles_.path.string(), mode});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
  }
  kavrel::test_support::TempDir presets_;
  kavrel::test_support::TempDir profiles_;
};

TEST_F(LearnLibrary, BluetoothPeripheral) { run("ble", test_support::demo_preset("demo-ble", "ble_midi", "Deck One")); }

TEST_F(LearnLibrary, MidoControllerOnJack) {
  test::JackServer server(2, 256, test::JackPacing::Synchronous);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  run("jack", test_support::demo_preset("demo-jack", "usb_midi", "DDJ-TEST MIDI 1"));
}

}  // namespace learn_library_test
}  // namespace kavrel::hw::session
