/*
 * Shifts pitch by storing each input sample in a ring per channel and mixing two interpolated
 * reads taken at sliding delays. process_block either bypasses the shift, runs its own loop or
 * hands the block to shift_block_fast. These paths advance the same write index, smoothed ratio
 * and wet mix, so the path may change between blocks. Order matters within a shifted sample: store
 * the input, smooth the ratio, move the phase, realign a restarting head, read, mix, then advance
 * write_. read_cubic and best_phase_offset measure delays back from write_ and so rely on that
 * order.
 */
#include "dsp/pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/numeric.h"
#include "dsp/exact_ops.h"
#include "dsp/fast_paths.h"

namespace kavrel::engine::dsp {

namespace {

constexpr double kSweep = 1024.0;     // delay samples one sweep covers
constexpr double kBaseDelay = 96.0;   // shortest delay of a head before its splice offset
// The sweep spans 96..1120 samples and a splice offset adds -48..48, so a head normally stays
// within 48..1168, well inside these limits.
constexpr double kMinDelay = 4.0, kMaxDelay = 4088.0;


// Position in the sweep to delay: rising pitch reads ever closer to the write head.
double sweep_delay(double x, bool up) { return (up ? 1.0 - x : x) * kSweep + kBaseDelay; }

// Where read_cubic reads for a delay: the four history indices and the fraction.
struct CubicTap {
  std::size_t i0, i1, i2, i3;
  float t;
};

[[gnu::always_inline]] inline CubicTap cubic_tap(std::uint64_t write, double delay) {
  // The finite test has to come first: std::clamp passes a NaN through, and converting that to an
  // integer below would be undefined.
  const double d = std::clamp(std::isfinite(delay) ? delay : kMinDelay, 2.0, 4092.0);
  // Adding kHistory keeps the position positive, and the mask removes it again. With write 10 and
  // delay 100.25, p is 4005.75, so the taps are 4004..4007 and t is 0.75.
  const double p = static_cast<double>(write) + static_cast<double>(RtPitchShifter::kHistory) - d;
  const double jf = exact_floor(p);
  const auto j = static_cast<std::uint64_t>(jf);
  constexpr std::size_t m = RtPitchShifter::kMask;
  // The shortest delay of 2 puts the last tap, j + 2, exactly on the write index. That slot must
  // already hold the current input, which is why the callers store before they read.
  return {(j - 1) & m, j & m, (j + 1) & m, (j + 2) & m, static_cast<float>(p - jf)};
}

using Quad = float __attribute__((vector_size(16)));

}  // namespace

// make_unique zero-fills both arrays, so a new shifter reads silence until input has reached the
// heads.
RtPitchShifter::RtPitchShifter()
    : hist_l_(std::make_unique<float[]>(kHistory)), hist_r_(std::make_unique<float[]>(kHistory)) {}

void RtPitchShifter::clear() {
  std::fill_n(hist_l_.get(), kHistory, 0.0f);
  std::fill_n(hist_r_.get(), kHistory, 0.0f);
  write_ = 0;
  phase_ = 0;
  offset_a_ = offset_b_ = 0;
  ratio_ = 1.0;
  wet_ = 0;
}

void RtPitchShifter::copy_from(const RtPitchShifter& o) {
  // memcpy must not be given overlapping ranges, so copying onto itself returns early.
  if (&o == this) return;
  std::memcpy(hist_l_.get(), o.hist_l_.get(), kHistory * sizeof(float));
  std::memcpy(hist_r_.get(), o.hist_r_.get(), kHistory * sizeof(float));
  write_ = o.write_;
  phase_ = o.phase_;
  offset_a_ = o.offset_a_;
  offset_b_ = o.offset_b_;
  ratio_ = o.ratio_;
  wet_ = o.wet_;
}

RtPitchShifter::Pair RtPitchShifter::read_cubic(double delay) const {
  const double d = std::clamp(std::isfinite(delay) ? delay : kMinDelay, 2.0, 4092.0);
  const double p = static_cast<double>(write_) + static_cast<double>(kHistory) - d;
  const double jf = std::floor(p);
  const float t = static_cast<float>(p - jf);
  const auto j = static_cast<std::uint64_t>(jf);
  const std::size_t i0 = (j - 1) & kMask, i1 = j & kMask, i2 = (j + 1) & kMask, i3 = (j + 2) & kMask;
  // The curve passes through the two middle samples: t = 0 gives s0 and t = 1 gives s1. The outer
  // samples sm and s2 only shape the slope.
  const auto cubic = [t](float sm, float s0, float s1, float s2) {
    return s0 + t * (0.5f * (s1 - sm) +
                     t * (sm - 2.5f * s0 + 2.0f * s1 - 0.5f * s2 + t * (1.5f * (s0 - s1) + 0.5f * (s2 - sm))));
  };
  const float* l = hist_l_.get();
  const float* r = hist_r_.get();
  return {cubic(l[i0], l[i1], l[i2], l[i3]), cubic(r[i0], r[i1], r[i2], r[i3])};
}

// Tries 25 shifts of the candidate delay and keeps the one whose waveform correlates best with the
// reference head. Only the left channel is searched and both channels use the result, which keeps
// their relative timing.
double RtPitchShifter::best_phase_offset(double candidate, double reference) const {
  const float* h = hist_l_.get();
  const auto ref = static_cast<std::int64_t>(std::round(reference));
  // Two ring lengths keep the unsigned subtraction above zero and vanish under the mask. With
  // write_ 10 and a reference of 600 the start is 7602, which masks to 3506.
  const std::uint64_t base_r = write_ + 2 * kHistory - static_cast<std::uint64_t>(std::clamp<std::int64_t>(ref, 0, 4096));
  double best = -1e300;
  int best_offset = -48;
  for (int o = -48; o <= 48; o += 4) {
    const auto c = static_cast<std::int64_t>(std::round(std::clamp(o + candidate, 8.0, 4024.0)));
    const std::uint64_t base_c = write_ + 2 * kHistory - static_cast<std::uint64_t>(c);
    double s = 0, e1 = 0, e2 = 0;
    for (std::uint64_t k = 0; k < 64; k += 2) {
      const double a = h[(base_r + k) & kMask];
      const double b = h[(base_c + k) & kMask];
      s += a * b;
      e1 += a * a;
      e2 += b * b;
    }
    // Dividing by the energies makes the score independent of loudness. The small constant avoids
    // 0/0 on silence, where each score is 0 and the strict comparison below keeps the first
    // offset, -48.
    const double score = s / (std::sqrt(e1 * e2) + 1e-9);
    if (score > best) {
      best = score;
      best_offset = o;
    }
  }
  return best_offset;
}

void RtPitchShifter::process_block(std::span<float> left, std::span<float> right, double ratio) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  const double c = std::isfinite(ratio) ? std::clamp(ratio, 0.5, 2.0) : 1.0;
  float* hl = hist_l_.get();
  float* hr = hist_r_.get();
  const bool unity = std::fabs(c - 1.0) <= 1e-4;
  // Bypass waits until the wet mix has faded out, so returning to ratio 1 goes through the
  // shifting loop first. The buffers are left as they are, while the history is still written so a
  // later shift starts with real past audio.
  if (unity && wet_ <= 1e-5f) {
    for (std::size_t i = 0; i < n; ++i) {
      hl[write_] = finite_or_zero(left[i]);
      hr[write_] = finite_or_zero(right[i]);
      write_ = (write_ + 1) & kMask;
    }
    ratio_ = 1.0;
    wet_ = 0;
    return;
  }
  const float wet_target = unity ? 0.0f : 1.0f;
  // Both loops leave the same members up to date, so the choice can differ from block to block.
  if (fast_instrument_paths()) {
    shift_block_fast(left.data(), right.data(), n, c, wet_target);
    return;
  }
  const auto head_delay = [](double x, double offset, bool up) {
    return std::clamp(sweep_delay(x, up) + offset, kMinDelay, kMaxDelay);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const float in_l = finite_or_zero(left[i]);
    const float in_r = finite_or_zero(right[i]);
    hl[write_] = in_l;
    hr[write_] = in_r;

    // Each sample closes 2 % of the gap to the target, so a ratio jump becomes a glide: from 1
    // towards 1.5 the first step gives 1.01.
    ratio_ += (c - ratio_) * 0.02;
    const double g = phase_;
    // The delay must change by |1 - ratio| samples per sample. At ratio 1.5 that is 0.5, so a full
    // sweep of 1024 takes 2048 samples.
    phase_ = frac(g + std::fabs(1.0 - ratio_) / kSweep);
    if (phase_ >= 1.0) phase_ = 0.0;
    const bool up = ratio_ >= 1.0;
    const double phase_b = frac(phase_ + 0.5);
    // A step is at most about 1/1024, so the phase can only be smaller than before when it has
    // wrapped. Head A's window weight is near 0 here, which hides the jump in its delay.
    if (phase_ < g) {  // head A restarts, aligned with head B
      offset_a_ = best_phase_offset(std::clamp(sweep_delay(phase_, up), kMinDelay, kMaxDelay),
                                    head_delay(phase_b, offset_b_, up));
    }
    // Head B runs half a sweep later, so its own phase wraps when phase_ crosses 0.5. Its weight,
    // 1 - f, is near 0 at that point.
    if (g < 0.5 && phase_ >= 0.5) {  // head B restarts, aligned with head A
      offset_b_ = best_phase_offset(std::clamp(sweep_delay(phase_b, up), kMinDelay, kMaxDelay),
                                    head_delay(phase_, offset_a_, up));
    }
    const Pair a = read_cubic(head_delay(phase_, offset_a_, up));
    const Pair b = read_cubic(head_delay(phase_b, offset_b_, up));
    // sin^2 is 0 at phase 0, where head A jumps, and 1 at phase 0.5, where head B jumps. The two
    // weights add up to 1 throughout.
    const double s = std::sin(kPi * phase_);
    const auto f = static_cast<float>(s * s);
    const float sh_l = b.left * (1.0f - f) + a.left * f;
    const float sh_r = b.right * (1.0f - f) + a.right * f;

    // A full fade between dry and shifted sound takes 128 samples, since each step is 1/128.
    if (wet_ < wet_target)
      wet_ = std::min(wet_ + 1.0f / 128.0f, wet_target);
    else if (wet_ > wet_target)
      wet_ = std::max(wet_ - 1.0f / 128.0f, wet_target);
    wet_ = std::clamp(wet_, 0.0f, 1.0f);

    left[i] = finite_or_zero(sh_l * wet_ + in_l * (1.0f - wet_));
    right[i] = finite_or_zero(sh_r * wet_ + in_r * (1.0f - wet_));
    write_ = (write_ + 1) & kMask;
  }
}

// The shifting loop of process_block with the same operations per sample, in runs of up to 64
// samples and three passes: the smoothed ratio and the phase (they read nothing else), the
// window's sines (a tight loop of library calls), then the heads, whose two reads go side by side
// (left and right of head A and of head B in four lanes).
void RtPitchShifter::shift_block_fast(float* left, float* right, std::size_t n, double c, float wet_target) {
  float* hl = hist_l_.get();
  float* hr = hist_r_.get();
  const auto head_delay = [](double x, double offset, bool up) {
    return std::clamp(sweep_delay(x, up) + offset, kMinDelay, kMaxDelay);
  };
  const auto fraction = [](double v) { return v - exact_floor(v); };
  // Runs are capped so the scratch arrays fit on the stack. This loop and the one in process_block
  // must be changed together to keep their results the same.
  constexpr std::size_t kRun = 64;
  // One extra slot holds the phase before the run: sample j moves from phases[j] to phases[j + 1],
  // and the restart tests compare these two.
  double phases[kRun + 1];
  double ratios[kRun];
  float windows[kRun];
  for (std::size_t start = 0; start < n; start += kRun) {
    const std::size_t len = std::min(kRun, n - start);
    phases[0] = phase_;
    for (std::size_t j = 0; j < len; ++j) {
      ratio_ += (c - ratio_) * 0.02;
      double ph = fraction(phases[j] + std::fabs(1.0 - ratio_) / kSweep);
      if (ph >= 1.0) ph = 0.0;
      phases[j + 1] = ph;
      ratios[j] = ratio_;
    }
    phase_ = phases[len];
    for (std::size_t j = 0; j < len; ++j) {
      const double s = std::sin(kPi * phases[j + 1]);
      windows[j] = static_cast<float>(s * s);
    }
    for (std::size_t j = 0; j < len; ++j) {
      const std::size_t i = start + j;
      const float in_l = finite_or_zero(left[i]);
      const float in_r = finite_or_zero(right[i]);
      hl[write_] = in_l;
      hr[write_] = in_r;

      const double g = phases[j], ph = phases[j + 1];
      const bool up = ratios[j] >= 1.0;
      const double phase_b = fraction(ph + 0.5);
      if (ph < g) {
        offset_a_ = best_phase_offset(std::clamp(sweep_delay(ph, up), kMinDelay, kMaxDelay),
                                      head_delay(phase_b, offset_b_, up));
      }
      if (g < 0.5 && ph >= 0.5) {
        offset_b_ = best_phase_offset(std::clamp(sweep_delay(phase_b, up), kMinDelay, kMaxDelay),
                                      head_delay(ph, offset_a_, up));
      }
      const CubicTap a = cubic_tap(write_, head_delay(ph, offset_a_, up));
      const CubicTap b = cubic_tap(write_, head_delay(phase_b, offset_b_, up));
      // Lane order is left A, right A, left B, right B. The mix below relies on it, taking head B
      // from lanes 2 and 3.
      const Quad sm = {hl[a.i0], hr[a.i0], hl[b.i0], hr[b.i0]};
      const Quad s0 = {hl[a.i1], hr[a.i1], hl[b.i1], hr[b.i1]};
      const Quad s1 = {hl[a.i2], hr[a.i2], hl[b.i2], hr[b.i2]};
      const Quad s2 = {hl[a.i3], hr[a.i3], hl[b.i3], hr[b.i3]};
      const Quad t = {a.t, a.t, b.t, b.t};
      const Quad v = s0 + t * (0.5f * (s1 - sm) +
                               t * (sm - 2.5f * s0 + 2.0f * s1 - 0.5f * s2 + t * (1.5f * (s0 - s1) + 0.5f * (s2 - sm))));
      const float f = windows[j];
      const float sh_l = v[2] * (1.0f - f) + v[0] * f;
      const float sh_r = v[3] * (1.0f - f) + v[1] * f;

      if (wet_ < wet_target)
        wet_ = std::min(wet_ + 1.0f / 128.0f, wet_target);
      else if (wet_ > wet_target)
        wet_ = std::max(wet_ - 1.0f / 128.0f, wet_target);
      wet_ = std::clamp(wet_, 0.0f, 1.0f);

      left[i] = finite_or_zero(sh_l * wet_ + in_l * (1.0f - wet_));
      right[i] = finite_or_zero(sh_r * wet_ + in_r * (1.0f - wet_));
      write_ = (write_ + 1) & kMask;
    }
  }
}

}  // namespace kavrel::engine::dsp
