#pragma once

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "schema/preset.h"
#include "schema/toml_read.h"

namespace kavrel::hw::test {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The eight required keys, valid; tests append what they need.
inline const char* kRequiredKeys = R"(id = "t"
name = "Test"
brand = "Brand"
model = "Model"
channels = 2
support_tier = "compiled_preset"
has_built_in_audio_interface = false
transports = ["usb_midi"]
)";

// Reads `value_text` (a TOML value) with `read`; returns the value or fails the test.
template <class F>
auto read_value(F read, const std::string& value_text) {
  const toml::table t = toml::parse("v = " + value_text);
  return read(*t.get("v"));
}

// Reads `value_text` with `read` and returns the refusal's text; empty when it was accepted.
template <class F>
std::string read_error(F read, const std::string& value_text) {
  const toml::table t = toml::parse("v = " + value_text);
  try {
    (void)read(*t.get("v"));
  } catch (const toml_read::ReadError& e) {
    return e.message;
  }
  return {};
}

// The read of a whole document: its error text, or empty when it read.
inline std::string document_error(const std::string& text) {
  return read_preset_document(text).error;
}

inline ControllerPreset read_ok(const std::string& text) {
  PresetReadResult r = read_preset_document(text);
  EXPECT_TRUE(r.preset.has_value()) << r.error;
  return r.preset ? *r.preset : ControllerPreset{};
}

// Whether python's tomllib reads every one of `texts` (one interpreter for all of them).
inline bool python_reads(const std::vector<std::string>& texts, const std::string& tag) {
  std::string cmd = "python3 -c 'import tomllib,sys\nfor f in sys.argv[1:]: tomllib.load(open(f,\"rb\"))'";
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(::testing::TempDir() + "/kavrel_preset_" + tag + std::to_string(i) + ".toml");
    std::ofstream out(paths.back(), std::ios::binary);
    out << texts[i];
    cmd += " " + paths.back();
  }
  const bool read = std::system(cmd.c_str()) == 0;
  for (const std::string& path : paths) std::remove(path.c_str());
  return read;
}

}  // namespace kavrel::hw::test
