#pragma once
// Takes a text the library returned: copies it and gives it back with kavrel_engine_free_string.

#include <gtest/gtest.h>

#include <string>

#include "kavrel/engine.h"

inline std::string take(char* text) {
  EXPECT_NE(text, nullptr);
  std::string out = text ? text : "";
  kavrel_engine_free_string(text);
  return out;
}
