#pragma once
// Club maximizer: a loudness stage on the master mix. Fixed drive, a blend of soft tanh
// saturation, and a peak ceiling with instant attack and a 65 ms release. Render thread only.

#include <stdint.h>

#include <span>

namespace kavrel::engine::dsp {

struct ClubMaximizer {
  float drive_db = 2.0f;   // 0..12
  float mix = 0.25f;       // saturation blend 0..1
  float ceiling = 0.966f;  // linear, used clamped to 0.25..0.995; no command changes it
  float gain = 1.0f;       // carried from block to block
  float gain_reduction_db = 0.0f;
  bool enabled = false;

  // Settings of the real-time maximizer command: on exactly when `on_off` is 1; a non-finite
  // drive or mix leaves that setting as it is.
  void apply_settings(uint8_t on_off, float drive, float new_mix);

  // Processes the common prefix of the two buffers in place; returns the block's deepest gain
  // reduction in dB (0 when none), also kept in `gain_reduction_db`.
  float process_in_place(std::span<float> left, std::span<float> right, double sample_rate);
};

}  // namespace kavrel::engine::dsp
