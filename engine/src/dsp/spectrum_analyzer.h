#pragma once
// 31-band third-octave spectrum of a mono signal from a 4096-point Hann-windowed FFT, run every
// 2048 frames (50 % overlap). Band levels are in dB (peak bin of a full-scale sine on a bin
// reads 0 dB), floored at -90, rise at once and fall with a 300 ms release.

#include <stdint.h>

#include <array>

namespace kavrel::engine::dsp {

class SpectrumAnalyzer {
 public:
  static constexpr uint32_t kSize = 4096;
  static constexpr uint32_t kHop = 2048;
  static constexpr uint32_t kBands = 31;
  static constexpr float kFloorDb = -90.0f;

  // Builds window, twiddles, bit reversal and band bins for the rate; clears the ring and levels.
  void prepare(double rate);
  // Feeds one mono sample; returns true when a transform ran (levels changed).
  bool push(float sample) {
    ring_[pos_] = sample;
    pos_ = (pos_ + 1) & (kSize - 1);
    if (++hop_ < kHop) return false;
    hop_ = 0;
    transform();
    return true;
  }
  const std::array<float, kBands>& levels() const { return levels_; }
  uint32_t first_bin(uint32_t band) const { return first_[band]; }
  uint32_t last_bin(uint32_t band) const { return last_[band]; }

 private:
  void transform();

  double rate_ = 48000.0;
  double release_ = 0.0;
  std::array<float, kSize> ring_{};
  uint32_t pos_ = 0;
  uint32_t hop_ = 0;
  std::array<double, kSize> window_{};
  double window_mean_ = 0.5;
  std::array<double, kSize / 2> tw_re_{}, tw_im_{};
  std::array<uint16_t, kSize> bitrev_{};
  std::array<double, kSize> re_{}, im_{};
  std::array<uint32_t, kBands> first_{}, last_{};
  std::array<float, kBands> levels_{};
};

}  // namespace kavrel::engine::dsp
