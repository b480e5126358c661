#pragma once
// Coarse tempo from loudness flux, for tracks the beat grid estimator cannot handle.

#include <optional>
#include <utility>
#include <vector>

namespace kavrel::engine::analysis {

struct KeyChromaAnalyzer {
  // (bpm, phase in seconds): bpm a multiple of 0.01 in [78, 184] (120 when the measured tempo is
  // not usable), phase in [0, 60 / bpm). No result for unusable input.
  static std::optional<std::pair<double, double>> fallback_flux_tempo(
      const std::vector<float>& samples, double sample_rate);
};

}  // namespace kavrel::engine::analysis
