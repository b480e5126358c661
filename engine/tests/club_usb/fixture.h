/*
 * Gives each test a unique folder, made in SetUp, kept in dir_ and deleted in TearDown, so a
 * fixture that overrides these methods must call the base versions. The free functions write and
 * read whole files as raw bytes, or run sha256sum and ffprobe to get facts that don't depend on
 * the engine.
 */
#pragma once
// A scratch folder per test, and small file helpers for the club USB tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/mounted_image.h"
#include "../support/run_process.h"

namespace kavrel::engine::club_usb::test {

namespace fs = std::filesystem;

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so it needs a writable buffer, which then holds
    // the real path.
    std::string tmpl = (fs::temp_directory_path() / "kavrel-clubusb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code, a failed cleanup does not throw.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Makes missing parent folders and replaces earlier content.
inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The digest as the coreutils tool prints it.
inline std::string sha256sum_of(const fs::path& p) {
  return kavrel::test_support::run({"sha256sum", p.string()}).output.substr(0, 64);
}

// The stream facts ffprobe prints for the first audio stream ("sample_rate", "channels", ...).
inline std::map<std::string, std::string> ffprobe_stream(const fs::path& p) {
  const auto r = kavrel::test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", p.string()});
  std::map<std::string, std::string> out;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first "="; lines without one, such as section marks, are dropped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

using kavrel::test_support::ForegroundMount;
using kavrel::test_support::has_tool;

}  // namespace kavrel::engine::club_usb::test
