/*
 * Turns the raw-pointer kernels into calls on vectors and a result struct: it sizes the output
 * buffers, runs the kernel, then trims or translates what comes back. The key path takes the
 * kernel's tonic number and mode through the name tables to a Camelot key.
 */
#include "dsp/analysis_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/analysis_kernels.h"

namespace kavrel::engine::dsp {

std::pair<std::vector<float>, std::vector<float>> AnalysisDsp::dual_band_envelope(
    const std::vector<float>& samples, double sample_rate) {
  if (samples.empty() || !(sample_rate > 0.0)) return {};
  const double hop = std::max(std::round(sample_rate / 1000.0), 1.0);
  // The two spare frames cover rounding. At 44100 Hz, 44100 samples with a hop of 44 give 1002 + 2
  // slots, and the kernel fills 1002.
  const auto capacity = static_cast<std::size_t>(static_cast<double>(samples.size()) / hop) + 2;
  std::vector<float> low(capacity, 0.0f), high(capacity, 0.0f);
  const std::uint32_t written = kavrel_dual_band_envelope(
      samples.data(), static_cast<std::uint32_t>(samples.size()), low.data(), high.data(),
      static_cast<std::uint32_t>(capacity), sample_rate);
  const std::size_t keep = std::min<std::size_t>(capacity, written);
  low.resize(keep);
  high.resize(keep);
  return {std::move(low), std::move(high)};
}

const char* AnalysisDsp::key_name(int tonic, bool minor) {
  static const char* const kMajor[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                         "F#", "G",  "Ab", "A",  "Bb", "B"};
  static const char* const kMinor[12] = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                         "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};
  if (tonic < 0 || tonic > 11) return nullptr;
  return minor ? kMinor[tonic] : kMajor[tonic];
}

KeyEstimate AnalysisDsp::estimate_key(const std::vector<float>& samples, double sample_rate) {
  KeyEstimate out;
  std::int32_t tonic = -1;
  std::uint8_t minor = 0;
  double strength = 0.0;
  const std::int32_t code = kavrel_fft_whitened_chroma(
      samples.empty() ? nullptr : samples.data(), static_cast<std::uint32_t>(samples.size()),
      out.chroma.data(), &tonic, &minor, &strength, sample_rate);
  // Code 1 still passes on: it means no clear key, yet the chroma and strength are worth
  // returning.
  if (code == -1) return out;
  out.strength = strength;
  if (code == 0 && tonic >= 0 && tonic <= 11) {
    out.key_name = key_name(tonic, minor != 0);
    out.camelot = contracts::CamelotKey::from_musical_key(*out.key_name);
    // A name without a Camelot key is dropped, so the two are present or absent together.
    if (!out.camelot) out.key_name.reset();
  }
  return out;
}

}  // namespace kavrel::engine::dsp
