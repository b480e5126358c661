// Text helpers of the set planner: the two kinds of lower-casing, letter/digit tests and the
// 32-bit FNV-1a hash of song and artist identities.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::engine::set_plan {

// Only A..Z change; every other byte is kept.
std::string ascii_lower(std::string_view text);

// Full Unicode lower case with the root locale (context-sensitive final sigma, "İ" → "i̇").
// Invalid UTF-8 sequences become U+FFFD.
std::string unicode_lower(std::string_view text);

// Unicode Alphabetic, or a number of general category Nd, Nl or No.
bool is_alnum(char32_t c) noexcept;

// FNV-1a 32-bit over the bytes (offset basis 2166136261, prime 16777619).
constexpr std::uint32_t fnv1a32(std::string_view bytes) noexcept {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text) noexcept;

}  // namespace kavrel::engine::set_plan
