#pragma once
// The fault barrier of every export: whatever escapes the body becomes -4, or null for a text.

#include <cstdint>

namespace kavrel::hw::ffi {

template <class F>
std::int32_t guard_i32(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return -4;
  }
}

template <class F>
char* guard_ptr(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kavrel::hw::ffi
