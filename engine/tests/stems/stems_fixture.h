#pragma once
// A temporary folder per test, and sox/espeak-ng sources for the separation tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_process.h"

namespace kavrel::stems_test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-stems-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Runs a program and fails the test when it does not exit with 0.
inline void must_run(const std::vector<std::string>& args) {
  const auto r = test_support::run(args);
  ASSERT_EQ(r.status, 0) << args.front() << ": " << r.output;
}

}  // namespace kavrel::stems_test
