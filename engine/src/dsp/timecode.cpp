/*
 * Follows the rotation of a quadrature carrier to get speed and reads one code bit per cycle from
 * its loudness. kavrel_dvs_process cleans each sample and passes it to frame, which high-passes it
 * for the code bits and also band-passes it around the carrier for level and speed. Each rising
 * zero crossing of the left channel calls read_bit, which checks the bit against the
 * shift-register rule. All filter and lock state lives in the decoder, so blocks must arrive in
 * order.
 */
#include "dsp/timecode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include "dsp/biquad.h"
#include "core/numeric.h"

using namespace kavrel::engine::dsp;

namespace {

using kavrel::engine::finite_or_zero;
using kavrel::engine::kPi;

constexpr double kNoSignal = 0.008;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Covers the 20 most recent code bits, with the newest in bit 0.
constexpr uint32_t kRegisterMask = 0xFFFFF;  // 20 bits
constexpr uint32_t kLockBits = 24;

}  // namespace

struct KavrelDvsDecoder {
  double rate = 48000.0;
  double carrier = 1000.0;
  KavrelBiquad hpf{};
  KavrelBiquad bandpass{};
  double prev_l = 0.0, prev_r = 0.0;
  bool prev_valid = false;
  double speed_ring[4] = {};
  uint32_t ring_pos = 0;
  double speed = 0.0;
  double speed_coeff = 0.0;
  double level = 0.0;
  double level_coeff = 0.0;
  double prev_hp_left = 0.0;
  double cycle_peak = 0.0;
  double average = 0.0;
  uint32_t bits = 0;
  uint32_t bit_count = 0;
  bool locked = false;
  double position = kNaN;

  void init(int type, double sample_rate);
  void frame(double in_l, double in_r);
  void read_bit();
};

void KavrelDvsDecoder::init(int type, double sample_rate) {
  // A NaN or infinite rate becomes 0 and then 8000, so the divisions below are always valid.
  rate = std::max(finite_or_zero(sample_rate), 8000.0);
  carrier = type == 1 ? 2000.0 : type == 2 ? 2500.0 : 1000.0;
  identity_section(hpf);
  set_coeffs(hpf, BiquadCoeffs::make_highpass(std::min(30.0, 0.495 * rate), rate,
                                              std::numbers::sqrt2 / 2.0));
  const double w = 2.0 * kPi * std::min(carrier, 0.495 * rate) / rate;
  const double alpha = std::sin(w) / 5.0;  // Q = 2.5, peak gain 1
  const double a0 = 1.0 + alpha;
  identity_section(bandpass);
  set_coeffs(bandpass, {alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0});
  speed_coeff = 1.0 - std::exp(-2.0 * kPi * 45.0 / rate);
  level_coeff = 1.0 - std::exp(-2.0 * kPi * 60.0 / rate);
}

void KavrelDvsDecoder::read_bit() {
  // A rectified sine averages 2/pi of its peak, so 1.57 times the average is about the peak of a
  // cycle of mean loudness. Louder cycles read as 1.
  const uint32_t bit = cycle_peak > 1.57 * average ? 1u : 0u;
  const uint32_t old = bits;
  bits = ((old & (kRegisterMask >> 1)) << 1) | bit;
  // The register needs 20 bits before the rule can be tested. An all-zero register keeps the count
  // at 0.
  if (bit_count <= 19) {
    bit_count = bits == 0 ? 0 : bit_count + 1;
    locked = false;
  } else if (bits == 0 || bit != (((old >> 2) ^ (old >> 19)) & 1u)) {
    bit_count = bits == 0 ? 0 : 1;
    locked = false;
  } else {
    ++bit_count;
    // The first 20 bits only fill the register, so the lock needs four matching bits after them.
    // One mismatch restarts the count at 1.
    locked = bit_count >= kLockBits;
  }
  // Relative mode: the code locks, but no position is read from it.
  position = kNaN;
  cycle_peak = 0.0;
}

void KavrelDvsDecoder::frame(double in_l, double in_r) {
  double hl = in_l, hr = in_r;
  process_frame(hpf, hl, hr);
  average += (std::fabs(hl) - average) * 0.002;
  double l = hl, r = hr;
  process_frame(bandpass, l, r);
  level = finite_or_zero(level + (std::sqrt(0.5 * (l * l + r * r)) - level) * level_coeff);

  if (level < kNoSignal) {
    // Without a signal the speed coasts down by 2 % per frame: from 1 it reaches 0 after about 456
    // frames.
    speed *= 0.98;
    if (std::fabs(speed) < 0.0001) speed = 0.0;
    // Stops the next good frame from measuring an angle across the gap.
    prev_valid = false;
    bit_count = 0;
    locked = false;
    position = kNaN;
    prev_hp_left = hl;
    return;
  }

  if (prev_valid) {
    // The cross and dot products of two successive (left, right) points give the signed angle
    // between them. At 48 kHz and 1000 Hz, nominal speed turns 2 pi / 48 per frame, which the next
    // line scales to 1.
    const double step = std::atan2(prev_l * r - prev_r * l, l * prev_l + r * prev_r);
    speed_ring[ring_pos] = std::clamp(step * rate / (2.0 * kPi * carrier), -8.0, 8.0);
    ring_pos = (ring_pos + 1) % 4;
    double sorted[4] = {speed_ring[0], speed_ring[1], speed_ring[2], speed_ring[3]};
    std::sort(sorted, sorted + 4);
    // Averaging the middle two of four readings drops a single outlier before the low-pass smooths
    // the rest.
    speed = finite_or_zero(speed + ((sorted[1] + sorted[2]) / 2.0 - speed) * speed_coeff);
  }

  cycle_peak = std::max(cycle_peak, std::fabs(hl));
  // The crossing ends a cycle, so cycle_peak holds that cycle's maximum. read_bit then clears it
  // for the next one.
  if (prev_hp_left <= 0.0 && hl > 0.0) read_bit();

  prev_hp_left = hl;
  prev_l = l;
  prev_r = r;
  prev_valid = true;
}

extern "C" {

KavrelDvsDecoder* kavrel_dvs_create(int timecode_type, double sample_rate) noexcept {
  auto* d = new (std::nothrow) KavrelDvsDecoder();
  if (d != nullptr) d->init(timecode_type, sample_rate);
  return d;
}

void kavrel_dvs_destroy(KavrelDvsDecoder* decoder) noexcept { delete decoder; }

void kavrel_dvs_set_sample_rate(KavrelDvsDecoder* decoder, double sample_rate) noexcept {
  if (decoder == nullptr) return;
  // The type is not stored, so it is recovered from the carrier before the reset. Exact comparison
  // works because init assigns these same constants.
  const int type = decoder->carrier == 2000.0 ? 1 : decoder->carrier == 2500.0 ? 2 : 0;
  *decoder = KavrelDvsDecoder{};
  decoder->init(type, sample_rate);
}

void kavrel_dvs_process(KavrelDvsDecoder* decoder, const float* left, const float* right,
                        uint32_t frames, KavrelDvsReading* out) noexcept {
  if (decoder == nullptr || left == nullptr || right == nullptr || out == nullptr) return;
  KavrelDvsDecoder& d = *decoder;
  for (uint32_t i = 0; i < frames; ++i) d.frame(finite_or_zero(left[i]), finite_or_zero(right[i]));
  out->speed = d.speed;
  out->locked = d.locked ? 1 : 0;
  out->position_s = d.locked ? d.position : kNaN;
  if (frames == 0) {
    out->quality = static_cast<float>(std::clamp(d.level / 0.1, 0.0, 1.0));
  } else {
    // With a signal present the quality starts at 0.05 and reaches 1 at a level of 0.158. A level
    // of 0.038 gives 0.2.
    out->quality = d.level < kNoSignal
                       ? 0.0f
                       : static_cast<float>(std::clamp((d.level - kNoSignal) / 0.15, 0.05, 1.0));
  }
}

}  // extern "C"
