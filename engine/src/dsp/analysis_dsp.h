#pragma once
// Analysis front of the native kernels: envelopes and key estimation over whole sequences.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/camelot.h"

namespace kavrel::engine::dsp {

// A track's key: name ("F#m", "Bb" ...), pitch-class profile and the correlation margin.
struct KeyEstimate {
  std::optional<std::string> key_name;
  std::array<float, 12> chroma{};
  double strength = 0.0;
  std::optional<contracts::CamelotKey> camelot;  // present with key_name
};

struct AnalysisDsp {
  // Low and high band envelopes (about one frame per millisecond); empty for no samples or a
  // rate <= 0.
  static std::pair<std::vector<float>, std::vector<float>> dual_band_envelope(
      const std::vector<float>& samples, double sample_rate);

  static KeyEstimate estimate_key(const std::vector<float>& samples, double sample_rate);

  // Key name of a tonic pitch class (0 = C) and mode.
  static const char* key_name(int tonic, bool minor);
};

}  // namespace kavrel::engine::dsp
