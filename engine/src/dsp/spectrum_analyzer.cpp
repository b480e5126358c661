/*
 * Turns the last 4096 samples into smoothed levels for 31 bands. prepare fills the tables and must
 * run before the first push, because they start as zeros. After that push fills the ring and calls
 * transform once per hop, which runs the FFT, sums bin powers per band and updates the levels. The
 * work is done inside push, so one call in 2048 costs far more than the others.
 */
#include "dsp/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/fast_paths.h"

namespace kavrel::engine::dsp {
namespace {

constexpr double kCentres[SpectrumAnalyzer::kBands] = {
    20,  25,   31.5, 40,   50,   63,   80,   100,  125,  160,  200,  250,   315,   400,   500,  630,
    800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

}  // namespace

void SpectrumAnalyzer::prepare(double rate) {
  constexpr double kPi = std::numbers::pi;
  rate_ = rate;
  // This is the share of the gap closed per transform, not per sample. At 48 kHz a hop is 42.7 ms
  // and the share is about 0.13.
  release_ = 1.0 - std::exp(-double(kHop) / (rate * 0.3));
  double sum = 0.0;
  for (uint32_t n = 0; n < kSize; ++n) {
    window_[n] = (1.0 - std::cos(2.0 * kPi * n / kSize)) / 2.0;
    sum += window_[n];
  }
  window_mean_ = sum / kSize;
  for (uint32_t k = 0; k < kSize / 2; ++k) {
    tw_re_[k] = std::cos(2.0 * kPi * k / kSize);
    tw_im_[k] = -std::sin(2.0 * kPi * k / kSize);
  }
  for (uint32_t n = 0; n < kSize; ++n) {
    uint32_t r = 0;
    // Mirrors the 12 bits of the index, as 4096 is 2^12. Index 1 goes to 2048 and index 3 to 3072.
    for (uint32_t b = 0; b < 12; ++b) r |= ((n >> b) & 1u) << (11 - b);
    bitrev_[n] = static_cast<uint16_t>(r);
  }
  const double delta = rate / kSize;
  for (uint32_t k = 0; k < kBands; ++k) {
    // The edges lie a sixth of an octave either side of the centre and round outwards, so
    // neighbouring bands can share bins. At 48 kHz the 1000 Hz band covers bins 76..96.
    auto lo = static_cast<uint32_t>(std::floor(kCentres[k] * std::pow(2.0, -1.0 / 6.0) / delta));
    auto hi = static_cast<uint32_t>(std::ceil(kCentres[k] * std::pow(2.0, 1.0 / 6.0) / delta));
    // Bin 0 is DC and stays out of the lowest band. The limits below keep at least one bin in
    // bands that lie above half the sample rate.
    if (lo == 0) lo = 1;
    lo = std::min(lo, kSize / 2 - 1);
    hi = std::max(std::min(hi, kSize / 2 - 1), lo);
    first_[k] = lo;
    last_[k] = hi;
  }
  ring_.fill(0.0f);
  pos_ = 0;
  hop_ = 0;
  levels_.fill(kFloorDb);
}

void SpectrumAnalyzer::transform() {
  // Oldest sample first, windowed, in bit-reversed order.
  for (uint32_t n = 0; n < kSize; ++n) {
    const uint32_t at = bitrev_[n];
    // push has already advanced pos_, so it points at the oldest sample.
    re_[at] = ring_[(pos_ + n) & (kSize - 1)] * window_[n];
    im_[at] = 0.0;
  }
  const bool fast = fast_instrument_paths();
  // Each stage joins pairs of half-length transforms. As half doubles, step halves, so j * step
  // stays inside the twiddle tables of kSize / 2 entries.
  for (uint32_t half = 1, step = kSize / 2; half < kSize; half <<= 1, step >>= 1) {
    // The first stage has a single butterfly per group, so there is no neighbour to pair it with
    // and it uses the plain loop.
    if (fast && half >= 2) {
      // Two neighbouring butterflies side by side, each with the operations of the plain loop.
      using Pair = double __attribute__((vector_size(16)));
      for (uint32_t start = 0; start < kSize; start += 2 * half) {
        for (uint32_t j = 0; j < half; j += 2) {
          const Pair wr = {tw_re_[j * step], tw_re_[(j + 1) * step]};
          const Pair wi = {tw_im_[j * step], tw_im_[(j + 1) * step]};
          const uint32_t a = start + j, b = a + half;
          Pair ra, ia, rb, ib;
          std::memcpy(&ra, &re_[a], sizeof ra);
          std::memcpy(&ia, &im_[a], sizeof ia);
          std::memcpy(&rb, &re_[b], sizeof rb);
          std::memcpy(&ib, &im_[b], sizeof ib);
          const Pair xr = rb * wr - ib * wi;
          const Pair xi = rb * wi + ib * wr;
          rb = ra - xr;
          ib = ia - xi;
          ra += xr;
          ia += xi;
          std::memcpy(&re_[a], &ra, sizeof ra);
          std::memcpy(&im_[a], &ia, sizeof ia);
          std::memcpy(&re_[b], &rb, sizeof rb);
          std::memcpy(&im_[b], &ib, sizeof ib);
        }
      }
      continue;
    }
    for (uint32_t start = 0; start < kSize; start += 2 * half) {
      for (uint32_t j = 0; j < half; ++j) {
        const double wr = tw_re_[j * step], wi = tw_im_[j * step];
        const uint32_t a = start + j, b = a + half;
        const double xr = re_[b] * wr - im_[b] * wi;
        const double xi = re_[b] * wi + im_[b] * wr;
        re_[b] = re_[a] - xr;
        im_[b] = im_[a] - xi;
        re_[a] += xr;
        im_[a] += xi;
      }
    }
  }
  // Undoes the window's mean gain and the split of a sine between positive and negative
  // frequencies, so a full-scale sine on a bin has amplitude 1 there.
  const double scale = 2.0 / (kSize * window_mean_);
  for (uint32_t k = 0; k < kBands; ++k) {
    double power = 0.0;
    for (uint32_t bin = first_[k]; bin <= last_[k]; ++bin) {
      const double r = scale * re_[bin], i = scale * im_[bin];
      power += r * r + i * i;
    }
    const auto level = static_cast<float>(
        std::max(10.0 * std::log10(std::max(power, 1e-18)), static_cast<double>(kFloorDb)));
    // A non-finite sample in the ring spoils the whole transform. The old level is kept, since a
    // NaN stored here would persist through the smoothing.
    if (!std::isfinite(level)) continue;
    if (level > levels_[k]) {
      levels_[k] = level;
    } else {
      levels_[k] += static_cast<float>((level - levels_[k]) * release_);
    }
  }
}

}  // namespace kavrel::engine::dsp
