// Decodes MIDI byte streams with mido (Debian's python3-mido) through mido_parse.py: one output
// line per stream, messages as "kind:channel:number:value".
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../engine/tests/support/run_process.h"

namespace engine_test {

inline kavrel::test_support::ProcessResult mido_parse(const std::vector<std::vector<std::uint8_t>>& streams,
                                                      const std::string& tag) {
  const auto path = std::filesystem::temp_directory_path() / ("kavrel_" + tag + "_" + std::to_string(getpid()));
  {
    std::ofstream f(path);
    for (const auto& s : streams) {
      for (const auto b : s) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        f << hex;
      }
      f << '\n';
    }
  }
  auto r = kavrel::test_support::run(
      {"/usr/bin/python3", std::string(KAVREL_TEST_SOURCE_DIR) + "/mido_parse.py", path.string()});
  std::filesystem::remove(path);
  return r;
}

}  // namespace engine_test
