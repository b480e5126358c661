#include "dsp/pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/numeric.h"

namespace kavrel::engine::dsp {

namespace {

constexpr double kSweep = 1024.0;     // delay samples one sweep covers
constexpr double kBaseDelay = 96.0;   // shortest delay of a head before its splice offset
constexpr double kMinDelay = 4.0, kMaxDelay = 4088.0;


// Position in the sweep to delay: rising pitch reads ever closer to the write head.
double sweep_delay(double x, bool up) { return (up ? 1.0 - x : x) * kSweep + kBaseDelay; }

}  // namespace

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
  const auto cubic = [t](float sm, float s0, float s1, float s2) {
    return s0 + t * (0.5f * (s1 - sm) +
                     t * (sm - 2.5f * s0 + 2.0f * s1 - 0.5f * s2 + t * (1.5f * (s0 - s1) + 0.5f * (s2 - sm))));
  };
  const float* l = hist_l_.get();
  const float* r = hist_r_.get();
  return {cubic(l[i0], l[i1], l[i2], l[i3]), cubic(r[i0], r[i1], r[i2], r[i3])};
}

double RtPitchShifter::best_phase_offset(double candidate, double reference) const {
  const float* h = hist_l_.get();
  const auto ref = static_cast<std::int64_t>(std::round(reference));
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
  const auto head_delay = [](double x, double offset, bool up) {
    return std::clamp(sweep_delay(x, up) + offset, kMinDelay, kMaxDelay);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const float in_l = finite_or_zero(left[i]);
    const float in_r = finite_or_zero(right[i]);
    hl[write_] = in_l;
    hr[write_] = in_r;

    ratio_ += (c - ratio_) * 0.02;
    const double g = phase_;
    phase_ = frac(g + std::fabs(1.0 - ratio_) / kSweep);
    if (phase_ >= 1.0) phase_ = 0.0;
    const bool up = ratio_ >= 1.0;
    const double phase_b = frac(phase_ + 0.5);
    if (phase_ < g) {  // head A restarts, aligned with head B
      offset_a_ = best_phase_offset(std::clamp(sweep_delay(phase_, up), kMinDelay, kMaxDelay),
                                    head_delay(phase_b, offset_b_, up));
    }
    if (g < 0.5 && phase_ >= 0.5) {  // head B restarts, aligned with head A
      offset_b_ = best_phase_offset(std::clamp(sweep_delay(phase_b, up), kMinDelay, kMaxDelay),
                                    head_delay(phase_, offset_a_, up));
    }
    const Pair a = read_cubic(head_delay(phase_, offset_a_, up));
    const Pair b = read_cubic(head_delay(phase_b, offset_b_, up));
    const double s = std::sin(kPi * phase_);
    const auto f = static_cast<float>(s * s);
    const float sh_l = b.left * (1.0f - f) + a.left * f;
    const float sh_r = b.right * (1.0f - f) + a.right * f;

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

}  // namespace kavrel::engine::dsp
