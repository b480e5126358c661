#pragma once
// A temporary folder per test, and sox/espeak-ng sources for the separation tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "../support/temp_dir.h"

namespace kavrel::stems_test {

// The shared temporary folder, with names joined as texts.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("kavrel-stems") {}
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Runs a program and fails the test when it does not exit with 0.
inline void must_run(const std::vector<std::string>& args) {
  const auto r = test_support::run(args);
  ASSERT_EQ(r.status, 0) << args.front() << ": " << r.output;
}

}  // namespace kavrel::stems_test
