#include "dsp/meter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include "dsp/biquad.h"
#include "dsp/silent_blocks.h"
#include "dsp/spectrum_analyzer.h"

using kavrel::engine::dsp::BiquadCoeffs;
using kavrel::engine::finite_or_zero;
using kavrel::engine::dsp::SpectrumAnalyzer;

namespace {

constexpr int kTpTaps = 12;
constexpr uint32_t kLoudnessBlocks = 512;
constexpr uint32_t kResumPushes = 256;
constexpr uint32_t kBands = SpectrumAnalyzer::kBands;
constexpr float kBandFloor = SpectrumAnalyzer::kFloorDb;

inline float finite_abs(float v) { return std::isfinite(v) ? std::fabs(v) : 0.0f; }

double level_db(double v) { return v > 0.000001 ? 20.0 * std::log10(v) : -120.0; }

}  // namespace

// A loudness block of the meter; named outside the file-local namespace because the meter's
// handle, which has external linkage, holds them.
namespace kavrel::engine::dsp {
struct MeterEnergyBlock {
  uint32_t frames;
  double energy;
};
}  // namespace kavrel::engine::dsp
using EnergyBlock = kavrel::engine::dsp::MeterEnergyBlock;

struct KavrelMasterMeter {
  double rate = 48000.0;
  KavrelBiquad shelf{};
  KavrelBiquad hpf{};

  // True peak: three quarter-sample phases (reversed for convolution) and, per channel, the last
  // 12 samples stored twice.
  float phases[3][kTpTaps] = {};
  float ring[2][2 * kTpTaps] = {};
  uint32_t ring_pos = 0;

  // Momentary loudness over the last window of frames.
  EnergyBlock blocks[kLoudnessBlocks] = {};
  uint32_t head = 0, tail = 0, count = 0;
  uint64_t frame_total = 0;
  double energy_total = 0.0;
  uint64_t window = 19200;
  uint32_t pushes = 0;

  float held_true_peak = 0.0f;
  float max_true_peak = 0.0f;
  float peak_left = 0.0f, peak_right = 0.0f;
  double momentary = -120.0;
  bool clipped = false;

  uint64_t silent_frames = 0;
  uint64_t holdoff = 96000;
  bool idle = false;

  SpectrumAnalyzer analyzer;
  float published[kBands] = {};
  std::atomic<uint8_t> busy{0};
  // Copy of the last publication for readers that meet the flag taken.
  std::atomic<float> last_published[kBands] = {};

  void init_kernel();
  void prepare(double r);
  void process(const float* left, const float* right, uint32_t frames);
  void push_energy_block(uint32_t frames, double energy);
  void publish();
  void read_bands(float* out);

 private:
  float interpolated_peak(const float* samples) const;
};

void KavrelMasterMeter::init_kernel() {
  constexpr double kPi = std::numbers::pi;
  for (int p = 1; p <= 3; ++p) {
    for (int m = 0; m < kTpTaps; ++m) {
      const double x = (4.0 * m + p - 24.0) / 4.0;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      phases[p - 1][kTpTaps - 1 - m] =
          static_cast<float>(sinc * 0.5 * (1.0 + std::cos(kPi * x / 6.25)));
    }
  }
}

void KavrelMasterMeter::prepare(double r) {
  rate = std::isfinite(r) ? std::max(r, 8000.0) : 8000.0;
  kavrel::engine::dsp::set_coeffs(shelf, BiquadCoeffs::make_bs1770_shelf(rate));
  kavrel::engine::dsp::set_coeffs(hpf, BiquadCoeffs::make_bs1770_hpf(rate));
  kavrel::engine::dsp::clear_state(shelf);
  kavrel::engine::dsp::clear_state(hpf);
  std::fill(&ring[0][0], &ring[0][0] + 4 * kTpTaps, 0.0f);
  ring_pos = 0;
  window = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(0.4 * rate)));
  head = tail = count = 0;
  frame_total = 0;
  energy_total = 0.0;
  pushes = 0;
  held_true_peak = max_true_peak = peak_left = peak_right = 0.0f;
  clipped = false;
  momentary = -120.0;
  silent_frames = 0;
  idle = false;
  holdoff = static_cast<uint64_t>(std::llround(2.0 * rate));
  analyzer.prepare(rate);
  // Control side: wait out a reader that is copying right now.
  while (busy.exchange(1, std::memory_order_acquire) != 0) {
  }
  for (uint32_t k = 0; k < kBands; ++k) {
    published[k] = kBandFloor;
    last_published[k].store(kBandFloor, std::memory_order_relaxed);
  }
  busy.store(0, std::memory_order_release);
}

// Accumulates in 64 bits and saturates at the largest float, so huge samples cannot turn the
// held peak infinite.
float KavrelMasterMeter::interpolated_peak(const float* samples) const {
  double best = 0.0;
  for (const auto& phase : phases) {
    double acc = 0.0;
    for (int i = 0; i < kTpTaps; ++i) acc += double(phase[i]) * samples[i];
    best = std::max(best, std::fabs(acc));
  }
  return static_cast<float>(std::min(best, double(std::numeric_limits<float>::max())));
}

void KavrelMasterMeter::publish() {
  if (busy.exchange(1, std::memory_order_acquire) != 0) return;  // a reader holds it: skip
  const auto& levels = analyzer.levels();
  for (uint32_t k = 0; k < kBands; ++k) {
    published[k] = levels[k];
    last_published[k].store(levels[k], std::memory_order_relaxed);
  }
  busy.store(0, std::memory_order_release);
}

void KavrelMasterMeter::read_bands(float* out) {
  if (busy.exchange(1, std::memory_order_acquire) != 0) {
    for (uint32_t k = 0; k < kBands; ++k)
      out[k] = last_published[k].load(std::memory_order_relaxed);
    return;
  }
  std::copy(published, published + kBands, out);
  busy.store(0, std::memory_order_release);
}

void KavrelMasterMeter::push_energy_block(uint32_t frames, double energy) {
  if (count == kLoudnessBlocks) {
    frame_total -= blocks[head].frames;
    energy_total -= blocks[head].energy;
    head = (head + 1) % kLoudnessBlocks;
    --count;
  }
  blocks[tail] = {frames, energy};
  tail = (tail + 1) % kLoudnessBlocks;
  ++count;
  frame_total += frames;
  energy_total += energy;
  while (count > 1 && frame_total - blocks[head].frames >= window) {
    frame_total -= blocks[head].frames;
    energy_total -= blocks[head].energy;
    head = (head + 1) % kLoudnessBlocks;
    --count;
  }
  if (++pushes >= kResumPushes) {
    pushes = 0;
    frame_total = 0;
    energy_total = 0.0;
    for (uint32_t i = 0, at = head; i < count; ++i, at = (at + 1) % kLoudnessBlocks) {
      frame_total += blocks[at].frames;
      energy_total += blocks[at].energy;
    }
  }
  const double mean = energy_total / static_cast<double>(std::max<uint64_t>(frame_total, 1));
  momentary = mean > 1e-12 ? 10.0 * std::log10(mean) - 0.691 : -120.0;
}

void KavrelMasterMeter::process(const float* left, const float* right, uint32_t frames) {
  const float* r_in = right != nullptr ? right : left;
  float peak_l = 0.0f, peak_r = 0.0f;
  // Zeros of either sign peak at +0: the scan is only needed when a sample is not zero.
  if (!(kavrel::engine::dsp::silent_block_shortcuts() && kavrel::engine::dsp::samples_silent(left, frames) &&
        kavrel::engine::dsp::samples_silent(r_in, frames))) {
    for (uint32_t i = 0; i < frames; ++i) {
      peak_l = std::max(peak_l, finite_abs(left[i]));
      peak_r = std::max(peak_r, finite_abs(r_in[i]));
    }
  }
  const float block_peak = std::max(peak_l, peak_r);
  peak_left = std::max(0.85f * peak_left, peak_l);
  peak_right = std::max(0.85f * peak_right, peak_r);

  if (block_peak < 0.000001f) {
    silent_frames += frames;
    if (silent_frames < holdoff) {
      for (uint32_t i = 0; i < frames; ++i) {
        analyzer.push(0.5f * (finite_or_zero(left[i]) + finite_or_zero(r_in[i])));
      }
      publish();
    } else {
      idle = true;
    }
    held_true_peak *= 0.9f;
    push_energy_block(frames, 0.0);
    return;
  }

  silent_frames = 0;
  idle = false;
  double energy = 0.0;
  float block_tp = block_peak;
  KavrelBiquad sh = shelf, hp = hpf;
  for (uint32_t i = 0; i < frames; ++i) {
    const float xl = finite_or_zero(left[i]);
    const float xr = finite_or_zero(r_in[i]);
    analyzer.push(0.5f * (xl + xr));

    double yl = xl, yr = xr;
    kavrel::engine::dsp::process_frame(sh, yl, yr);
    kavrel::engine::dsp::process_frame(hp, yl, yr);
    energy += yl * yl + yr * yr;

    ring[0][ring_pos] = ring[0][ring_pos + kTpTaps] = xl;
    ring[1][ring_pos] = ring[1][ring_pos + kTpTaps] = xr;
    ring_pos = (ring_pos + 1) % kTpTaps;
    for (int ch = 0; ch < 2; ++ch) {
      const float* last12 = ring[ch] + ring_pos;  // oldest first
      const float middle =
          std::max(std::fabs(last12[kTpTaps - 1 - 5]), std::fabs(last12[kTpTaps - 1 - 6]));
      if (middle > 0.6f * block_tp) block_tp = std::max(block_tp, interpolated_peak(last12));
    }
  }
  shelf.z1[0] = sh.z1[0];
  shelf.z1[1] = sh.z1[1];
  shelf.z2[0] = sh.z2[0];
  shelf.z2[1] = sh.z2[1];
  hpf.z1[0] = hp.z1[0];
  hpf.z1[1] = hp.z1[1];
  hpf.z2[0] = hp.z2[0];
  hpf.z2[1] = hp.z2[1];
  publish();

  held_true_peak = std::max(0.9f * held_true_peak, block_tp);
  max_true_peak = std::max(max_true_peak, block_tp);
  if (block_tp > 1.0f) clipped = true;
  push_energy_block(frames, std::isfinite(energy) ? energy : 0.0);
}

extern "C" {

KavrelMasterMeter* kavrel_meter_create(double rate) noexcept {
  auto* meter = new (std::nothrow) KavrelMasterMeter();
  if (meter == nullptr) return nullptr;
  meter->init_kernel();
  meter->prepare(rate);
  return meter;
}

void kavrel_meter_destroy(KavrelMasterMeter* meter) noexcept { delete meter; }

void kavrel_meter_prepare(KavrelMasterMeter* meter, double rate) noexcept {
  if (meter != nullptr) meter->prepare(rate);
}

void kavrel_meter_process(KavrelMasterMeter* meter, const float* left, const float* right,
                          uint32_t frames) noexcept {
  if (meter == nullptr || left == nullptr || frames == 0) return;
  meter->process(left, right, frames);
}

void kavrel_meter_snapshot(KavrelMasterMeter* meter, KavrelMeterSnapshot* out,
                           double gain_reduction_db) noexcept {
  if (meter == nullptr || out == nullptr) return;
  out->true_peak_db = level_db(meter->held_true_peak);
  out->max_true_peak_db = level_db(meter->max_true_peak);
  out->momentary_lufs = meter->momentary;
  out->gain_reduction_db = std::isfinite(gain_reduction_db) ? gain_reduction_db : 0.0;
  out->peak_left = meter->peak_left;
  out->peak_right = meter->peak_right;
  out->clipped = meter->clipped ? 1 : 0;
}

void kavrel_meter_spectrum_bands(KavrelMasterMeter* meter, float* out) noexcept {
  if (meter == nullptr || out == nullptr) return;
  meter->read_bands(out);
}

}  // extern "C"
