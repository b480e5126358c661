/*
 * Reduces PCM to the RMS of 512-sample blocks and keeps the rises between blocks as flux. The
 * autocorrelation of the above-average flux gives a beat lag, which is refined between blocks,
 * turned into a tempo and folded by octaves. The raw flux is then projected onto that tempo to
 * find the beat phase, so the phase depends on the rounded bpm. Nothing is kept between calls.
 */
#include "analysis/key_chroma.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavrel::engine::analysis {

std::optional<std::pair<double, double>> KeyChromaAnalyzer::fallback_flux_tempo(
    const std::vector<float>& samples, double sample_rate) {
  if (!std::isfinite(sample_rate) || !(sample_rate > 0.0) || samples.size() < 2048) {
    return std::nullopt;
  }
  constexpr std::size_t kBlock = 512;
  const std::size_t n = samples.size() / kBlock;
  // Sixteen blocks need 8192 samples, so this is stricter than the length test above.
  if (n < 16) return std::nullopt;
  std::vector<double> rms(n);
  for (std::size_t b = 0; b < n; ++b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double x = samples[b * kBlock + i];
      if (std::isfinite(x)) sum += x * x;
    }
    rms[b] = std::sqrt(sum / kBlock);
  }
  std::vector<double> flux(n, 0.0);
  double mean = 0.0;
  for (std::size_t j = 1; j < n; ++j) flux[j] = std::max(rms[j] - rms[j - 1], 0.0);
  for (double f : flux) mean += f;
  mean /= static_cast<double>(n);
  // Silence or a level that never rises has no flux to correlate.
  if (mean <= 1e-12) return std::nullopt;
  std::vector<double> centred(n);
  for (std::size_t j = 0; j < n; ++j) centred[j] = std::max(flux[j] - mean, 0.0);

  const double block_rate = sample_rate / kBlock;
  const double per_minute = 60.0 * block_rate;
  const long lo = std::max(static_cast<long>(std::floor(per_minute / 200.0)), 2L);
  // At 44100 Hz the lags run from 25 to 87 blocks. The n / 2 cap leaves at least half the blocks
  // overlapping at each lag.
  const long hi = std::min(static_cast<long>(std::ceil(per_minute / 60.0)), static_cast<long>(n / 2));
  if (!(lo + 2 < hi)) return std::nullopt;
  std::vector<double> v(static_cast<std::size_t>(hi + 1), 0.0);
  long best = -1;
  for (long l = lo; l <= hi; ++l) {
    double sum = 0.0;
    const std::size_t count = n - static_cast<std::size_t>(l);
    for (std::size_t k = 0; k < count; ++k) sum += centred[k] * centred[k + static_cast<std::size_t>(l)];
    // Distance from 124 BPM in octaves; one octave off scales the score by exp(-0.32), about 0.73.
    const double ratio = std::log2((per_minute / static_cast<double>(l)) / 124.0);
    v[static_cast<std::size_t>(l)] = sum / static_cast<double>(count) * std::exp(-0.32 * ratio * ratio);
    // The strict comparison keeps the shorter lag, the faster tempo, on a tie.
    if (best < 0 || v[static_cast<std::size_t>(l)] > v[static_cast<std::size_t>(best)]) best = l;
  }
  if (best < 0 || v[static_cast<std::size_t>(best)] <= 0.0) return std::nullopt;
  double lag = static_cast<double>(best);
  // Parabola through the peak and its neighbours, which are both scored only inside the range.
  // Scores 2, 4, 3 shift the lag by +0.17.
  if (best > lo && best < hi) {
    const double a = v[static_cast<std::size_t>(best - 1)];
    const double b = v[static_cast<std::size_t>(best)];
    const double c = v[static_cast<std::size_t>(best + 1)];
    const double d = a - 2.0 * b + c;
    if (d < -1e-18) lag += std::clamp((a - c) * 0.5 / d, -0.5, 0.5);
  }
  double tempo = per_minute / lag;
  double bpm = 120.0;
  // Doubling or halving brings 60 to 120 and 190 to 95.
  if (std::isfinite(tempo) && tempo > 0.0) {
    while (tempo < 78.0) tempo *= 2.0;
    while (tempo > 184.0) tempo /= 2.0;
    bpm = std::round(std::round(tempo * 1000.0) / 1000.0 * 100.0) / 100.0;
  }

  // Phase from the flux of about one minute, starting at the first strong rise.
  const double beat = 60.0 / bpm;
  std::size_t start = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (flux[j] > 4.0 * mean) {
      start = j;
      break;
    }
  }
  const std::size_t stop = std::min(start + static_cast<std::size_t>(std::round(per_minute)), n);
  double s = 0.0, c = 0.0;
  for (std::size_t j = start; j < stop; ++j) {
    // Blocks are counted from the track start, not from `start`, so the phase is an offset from
    // time zero.
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / (block_rate * beat);
    s += flux[j] * std::sin(angle);
    c += flux[j] * std::cos(angle);
  }
  double phase;
  // The mean angle as a fraction of a beat: half a turn at 120 BPM is 0.25 s. If the flux cancels
  // out, the time of the first strong rise serves instead.
  if (std::fabs(s) + std::fabs(c) > 1e-12) {
    double angle = std::fmod(std::atan2(s, c), 2.0 * std::numbers::pi);
    if (angle < 0.0) angle += 2.0 * std::numbers::pi;
    phase = angle / (2.0 * std::numbers::pi) * beat;
  } else {
    phase = static_cast<double>(start) / block_rate;
  }
  phase = std::fmod(phase, beat);
  if (phase < 0.0) phase += beat;
  if (phase >= beat) phase = 0.0;
  return std::make_pair(bpm, phase);
}

}  // namespace kavrel::engine::analysis
