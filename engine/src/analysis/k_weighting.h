#pragma once
// The two K-weighting stages of loudness measurement (high shelf, then high-pass) as a stereo
// filter pair. Input samples that are not finite are read as 0; a non-finite output clears
// both channel states and is written as 0.

#include <cstddef>

namespace kavrel::engine::analysis {

class KWeighting {
 public:
  explicit KWeighting(double sample_rate);
  void process(float* left, float* right, std::size_t frames);

 private:
  struct Stage {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1[2] = {0, 0}, z2[2] = {0, 0};
    void clear() { z1[0] = z1[1] = z2[0] = z2[1] = 0; }
  };
  Stage shelf_;
  Stage hpf_;
};

}  // namespace kavrel::engine::analysis
