// Key-lock pitch shifter: changes the pitch of a stereo stream by 0.5..2 without changing its
// length, sample by sample, with a delay of about 50 to 1170 samples. Two read heads sweep a
// 4096-sample history at a speed that differs from the write speed by the ratio; they sit half a
// sweep apart, cross-fade with a sin^2 window, and each restart is aligned with the other head by
// a short correlation search so the splice does not beat. At ratio 1 it bypasses itself and only
// keeps its history current. Render thread only; nothing allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kavrel::engine::dsp {

class RtPitchShifter {
 public:
  static constexpr std::size_t kHistory = 4096;
  static constexpr std::size_t kMask = kHistory - 1;

  RtPitchShifter();  // throws std::bad_alloc

  // Processes min(left, right) samples in place towards the target ratio (clamped 0.5..2; not
  // finite: 1).
  void process_block(std::span<float> left, std::span<float> right, double ratio);
  // Clears the history, phases, offsets and the smoothed ratio (back to 1) and the wet mix.
  void clear();
  // Copies another shifter's history and state.
  void copy_from(const RtPitchShifter& other);

  struct Pair {
    float left = 0, right = 0;
  };
  // Catmull-Rom interpolated samples `delay` samples (clamped 2..4092) behind the write index.
  Pair read_cubic(double delay) const;
  // The splice offset (-48..48, steps of 4) that best aligns a head at `candidate` with the one
  // at `reference` over 32 samples of the left history.
  double best_phase_offset(double candidate, double reference) const;

  std::uint64_t write_index() const { return write_; }
  double phase() const { return phase_; }
  double ratio_state() const { return ratio_; }
  float wet() const { return wet_; }
  double offset_a() const { return offset_a_; }
  double offset_b() const { return offset_b_; }
  const float* history_left() const { return hist_l_.get(); }

 private:
  void shift_block_fast(float* left, float* right, std::size_t n, double c, float wet_target);

  std::unique_ptr<float[]> hist_l_, hist_r_;
  std::uint64_t write_ = 0;
  double phase_ = 0;
  double offset_a_ = 0, offset_b_ = 0;
  double ratio_ = 1.0;
  float wet_ = 0;
};

}  // namespace kavrel::engine::dsp
