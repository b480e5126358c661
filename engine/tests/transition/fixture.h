/*
 * Reads a named JSON file from the fixtures folder under the test source directory and parses it
 * into a TrackStructure for the tests.
 */
#pragma once

// Hand-made track structures kept beside the tests, in their strict JSON form.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "transition/track_json.h"

namespace kavrel::engine::transition::test {

inline std::string fixture_path(const std::string& name) {
  return std::string(KAVREL_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

inline std::string fixture_text(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline TrackStructure fixture(const std::string& name) {
  auto s = read_structure(fixture_text(name));
  EXPECT_TRUE(s) << name << ": " << (s ? "" : s.error().text());
  // A failed parse is reported but does not stop the test, which goes on with an empty structure.
  return s ? std::move(*s) : TrackStructure{};
}

}  // namespace kavrel::engine::transition::test
