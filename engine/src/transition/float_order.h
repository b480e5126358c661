#pragma once

// Total order on floats (IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN),
// used by every ranking so that sorts stay deterministic whatever values arrive.

#include <bit>
#include <compare>
#include <cstdint>

namespace kavrel::engine::transition {

constexpr std::uint64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

constexpr std::uint32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return (bits >> 31) != 0 ? ~bits : bits | (std::uint32_t{1} << 31);
}

constexpr std::strong_ordering total_cmp(double a, double b) {
  return total_order_key(a) <=> total_order_key(b);
}

constexpr std::strong_ordering total_cmp(float a, float b) {
  return total_order_key(a) <=> total_order_key(b);
}

}  // namespace kavrel::engine::transition
