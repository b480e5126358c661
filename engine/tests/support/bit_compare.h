#pragma once
// Bit-for-bit comparison of sample runs, for tests that hold a fast form to its plain one: -0 differs
// from 0 and a NaN is compared by its bits.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kavrel::test_support {

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The first index at which the two differ (the shorter length when one is a prefix of the other).
inline std::size_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
  return std::min(a.size(), b.size());
}

}  // namespace kavrel::test_support
