// The graph's handles on the native master-chain blocks (limiters, booth biquads, master EQ,
// master meter). Each wrapper owns one block and forwards to it; while a block is not built in,
// its wrapper is a pass-through stand-in with the same interface (see each class).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kavrel::engine {

// Look-ahead limiter. Stand-in: a hard ceiling without look-ahead.
class LimiterBlock {
 public:
  bool create(int /*setting*/, double /*max_rate*/) { return true; }
  void prepare(int /*channels*/, double /*rate*/) { min_gain_ = 1.0f; }
  void set_ceiling_db(float db) {
    db = std::clamp(std::isfinite(db) ? db : 0.0f, -24.0f, 0.0f);
    const float lin = std::pow(10.0f, db / 20.0f);
    if (std::fabs(lin - ceiling_) > 1e-7f) ceiling_ = lin;
  }
  void process(float* left, float* right, std::uint32_t n) {
    if (left == nullptr || n == 0) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      limit(left[i]);
      if (right) limit(right[i]);
    }
  }
  float take_gain_reduction_db() {
    const float g = std::clamp(min_gain_, 1e-6f, 1.0f);
    min_gain_ = 1.0f;
    return 20.0f * std::log10(g);
  }
  std::uint32_t lookahead_frames() const { return 0; }

 private:
  void limit(float& x) {
    const float a = std::fabs(x);
    if (a > ceiling_) {
      min_gain_ = std::min(min_gain_, ceiling_ / a);
      x = std::copysign(ceiling_, x);
    }
  }
  float ceiling_ = 1.0f;
  float min_gain_ = 1.0f;
};

// One biquad section. Stand-in: pass-through.
class BiquadBlock {
 public:
  bool create() { return true; }
  void reset() {}
  void set_low_shelf(double, double, double, double) {}
  void set_high_shelf(double, double, double, double) {}
  void set_peaking(double, double, double, double) {}
  void process_stereo(float*, float*, std::uint32_t) {}
};

// Three-band master EQ. Stand-in: pass-through.
class MasterEqBlock {
 public:
  bool create(double rate) {
    rate_ = std::max(rate, 8000.0);
    return true;
  }
  void prepare(double rate) { rate_ = std::max(rate, 8000.0); }
  void set_bands(float a, float b, float c, int flag) {
    bands_ = {a, b, c};
    flag_ = flag;
  }
  void process(float*, float*, std::uint32_t) {}
  std::array<float, 3> bands() const { return bands_; }
  int flag() const { return flag_; }

 private:
  double rate_ = 48000.0;
  std::array<float, 3> bands_{0, 0, 0};
  int flag_ = 0;
};

struct MeterSnapshot {
  float peak_left_db = -120;
  float peak_right_db = -120;
  float lufs = -60;
  float true_peak_db = -60;
  float vu_left = 0;
  float vu_right = 0;
  float peak_hold_db = -120;
  bool clip = false;
  float gain_reduction_db = 0;
};

// Master meter and spectrum. Stand-in: block peaks only, spectrum at -90 dB.
class MeterBlock {
 public:
  bool create(double) { return true; }
  void prepare(double) {}
  void process(const float* left, const float* right, std::uint32_t n) {
    if (left == nullptr || n == 0) return;
    peak_[0] = peak_[1] = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
      peak_[0] = std::max(peak_[0], std::fabs(left[i]));
      if (right) peak_[1] = std::max(peak_[1], std::fabs(right[i]));
    }
    hold_ = std::max({hold_, peak_[0], peak_[1]});
  }
  void snapshot(MeterSnapshot& out, float gain_reduction_db) const {
    out.peak_left_db = to_db(peak_[0]);
    out.peak_right_db = to_db(peak_[1]);
    out.vu_left = peak_[0];
    out.vu_right = peak_[1];
    out.true_peak_db = std::max(-60.0f, std::max(out.peak_left_db, out.peak_right_db));
    out.peak_hold_db = to_db(hold_);
    out.clip = hold_ >= 1.0f;
    out.gain_reduction_db = gain_reduction_db;
  }
  void spectrum_bands(float* out31) const { std::fill(out31, out31 + 31, -90.0f); }

 private:
  static float to_db(float v) { return v <= 1e-6f ? -120.0f : 20.0f * std::log10(v); }
  float peak_[2] = {0, 0};
  float hold_ = 0;
};

}  // namespace kavrel::engine
