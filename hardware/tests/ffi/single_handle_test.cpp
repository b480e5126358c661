// The single-handle C family, driven from Python through ctypes against the real library, with the
// fixtures (presets folders, a telemetry document) written here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../../engine/tests/support/run_process.h"
#include "../../../engine/tests/support/temp_dir.h"
#include "contracts/telemetry.h"

namespace single_handle_test {

using kavrel::test_support::TempDir;

// Notes 36 and 37 drive play and cue of deck a, CC 7 the volume of deck a; an LED follows play.
constexpr const char* kPreset = R"toml(id = "suite-pad"
name = "Suite Pad"
brand = "Suite"
model = "Pad One"
channels = 2
support_tier = "compiled_preset"
transports = ["usb_midi", "ble_midi"]
has_built_in_audio_interface = false
device_match = ["Suite Pad"]
[[mappings]]
msg_type = "note"
channel = 0
number = 36
deck = "a"
target = { kind = "play" }
[[mappings]]
msg_type = "note"
channel = 0
number = 37
deck = "a"
target = { kind = "cue" }
[[mappings]]
msg_type = "cc"
channel = 0
number = 7
deck = "a"
target = { kind = "volume_fader" }
[[leds]]
msg_type = "note"
channel = 0
number = 36
state = { kind = "playing", deck = "a" }
)toml";

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The leak reports in a leak checker's output whose allocation passed through the hardware
// library (its own code or the contract types compiled into it): the interpreter's own blocks,
// which it never frees at its exit, are left out.
std::vector<std::string> library_leaks(const std::string& output) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while ((at = output.find(" leak of ", at)) != std::string::npos) {
    const std::size_t start = output.rfind('\n', at) + 1;
    std::size_t end = output.find("\n\n", at);
    if (end == std::string::npos) end = output.size();
    const std::string report = output.substr(start, end - start);
    if (report.find("libkavrel_hardware.so") != std::string::npos || report.find("/hardware/src/") != std::string::npos ||
        report.find("/engine/contracts/") != std::string::npos)
      found.push_back(report);
    at = end;
  }
  return found;
}

std::string runtime(const char* name) {
  std::string path = kavrel::test_support::run({"/usr/bin/gcc", std::string("-print-file-name=") + name}).output;
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

// The presets folders and telemetry document the suite reads, and its arguments.
struct SuiteFixtures {
  TempDir dir{"kavrel-single"};

  SuiteFixtures() {
    std::filesystem::create_directories(dir / "presets/nested");
    write(dir / "presets/nested/suite.toml", kPreset);
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "broken");
    write(dir / "broken/bad.toml", "id = [");
    auto telemetry = kavrel::contracts::EngineTelemetry{}.to_json();
    write(dir / "telemetry.json", telemetry ? *telemetry : std::string());
  }

  std::vector<std::string> suite(const std::string& lib, const std::string& hooks) const {
    std::vector<std::string> args{"/usr/bin/python3", std::string(KAVREL_TEST_SOURCE_DIR) + "/single_handle_suite.py",
                                  "--lib", lib, "--presets", (dir / "presets").string(), "--empty",
                                  (dir / "empty").string(), "--broken", (dir / "broken").string(), "--telemetry",
                                  (dir / "telemetry.json").string()};
    if (!hooks.empty()) args.insert(args.end(), {"--hooks", hooks});
    return args;
  }
};

TEST(SingleHandleLibrary, PythonSuiteDrivesEveryExport) {
  const SuiteFixtures fixtures;
  const std::string lib = std::string(KAVREL_BIN_DIR) + "/lib/libkavrel_hardware.so";
  const std::string hooks = std::string(KAVREL_BIN_DIR) + "/../tests/libkavrel_hardware_test_hooks.so";
  std::vector<std::string> args{"/usr/bin/env"};
#if defined(__SANITIZE_ADDRESS__)
  // The interpreter preloads the sanitizer runtime (and the C++ runtime whose exception functions
  // it wraps). Python does not free everything at its exit, so the leak checker reports without
  // failing the run, and the test fails on the reports that reach into the library.
  args.push_back("LD_PRELOAD=" + runtime("libasan.so") + " " + runtime("libstdc++.so.6"));
  args.push_back("ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:abort_on_error=0");
  args.push_back("LSAN_OPTIONS=exitcode=0");
#endif
  const auto suite = fixtures.suite(lib, hooks);
  args.insert(args.end(), suite.begin(), suite.end());
  const auto result = kavrel::test_support::run(args);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("skipped"), std::string::npos) << result.output;
  for (const std::string& leak : library_leaks(result.output)) ADD_FAILURE() << "leaked through the library:\n" << leak;
}

// The same suite on an optimised, uninstrumented library under valgrind's leak check. Runs when
// KAVREL_VALGRIND_HW_LIB names such a library (the sanitizer build cannot run under valgrind).
TEST(SingleHandleLibrary, PythonSuiteUnderValgrind) {
  const char* lib = std::getenv("KAVREL_VALGRIND_HW_LIB");
  if (lib == nullptr || *lib == '\0') GTEST_SKIP() << "KAVREL_VALGRIND_HW_LIB is not set";
  const SuiteFixtures fixtures;
  std::vector<std::string> args{"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/valgrind", "--leak-check=full",
                                "--errors-for-leak-kinds=definite", "--error-exitcode=99", "--quiet"};
  const auto suite = fixtures.suite(lib, "");
  args.insert(args.end(), suite.begin(), suite.end());
  const auto result = kavrel::test_support::run(args);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
}

}  // namespace single_handle_test
