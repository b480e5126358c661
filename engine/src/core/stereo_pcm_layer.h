// Stereo sample data handed between control threads and the render thread: a left and a right
// array of 32-bit float samples. Playable for min(left, right) frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kavrel::engine {

struct StereoPcmLayer {
  std::vector<float> left;
  std::vector<float> right;

  std::size_t frames() const { return std::min(left.size(), right.size()); }
};

}  // namespace kavrel::engine
