/*
 * Computes band envelopes, waveform bins and a musical key from float samples, behind C entry
 * points that check their pointers and pass results through caller-owned buffers. The envelope
 * path filters sample by sample and averages over hops, while the waveform path feeds an
 * accumulator that emits six bytes per bin. The key path low-passes and decimates the audio, takes
 * overlapping spectra, whitens them, folds the peaks into twelve pitch classes and correlates that
 * profile with major and minor templates. Filter state runs on from sample to sample, so input
 * must be fed in order.
 */
#include "dsp/analysis_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>
#include "core/numeric.h"

namespace kavrel::engine::dsp {

// Index 0 is the tonic and each step is a semitone. Notes outside the scale weigh 0, the tonic 2,
// the third and fifth 1.5, and the other scale notes 1.
const double kMajorProfile[12] = {2, 0, 1, 0, 1.5, 1, 0, 1.5, 0, 1, 0, 1};
const double kMinorProfile[12] = {2, 0, 1, 1.5, 0, 1, 0, 1.5, 1, 0, 1, 0};

namespace {


// Second-order section of the common cookbook form, Q = 1/sqrt(2), run in transposed direct
// form II in double precision; non-finite inputs count as 0 and a non-finite state is cleared.
struct Section {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  // Coefficients are divided by a0 here, so process() needs no division. The gain at 0 Hz is 1. f
  // must stay below fs / 2, or alpha is no longer positive and the section is not stable; callers
  // cap it at 0.495 * fs.
  static Section lowpass(double f, double fs) {
    const double w = 2.0 * kPi * f / fs;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    Section s;
    s.b0 = (1.0 - cw) / 2.0 / a0;
    s.b1 = (1.0 - cw) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * cw / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
  }

  // The numerator coefficients sum to zero, so a constant offset in the input is removed. The same
  // limit on f applies as for the low-pass.
  static Section highpass(double f, double fs) {
    const double w = 2.0 * kPi * f / fs;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    Section s;
    s.b0 = (1.0 + cw) / 2.0 / a0;
    s.b1 = -(1.0 + cw) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * cw / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
  }

  double process(double x) {
    if (!std::isfinite(x)) x = 0.0;
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    // A non-finite state would feed back into every later output. Clearing it limits the damage,
    // but y itself can still be non-finite for this sample, so callers test the result.
    if (!std::isfinite(z1)) z1 = 0.0;
    if (!std::isfinite(z2)) z2 = 0.0;
    return y;
  }
};

double filter_rate(double sample_rate) {
  return std::isfinite(sample_rate) ? std::max(1000.0, sample_rate) : 1000.0;
}

constexpr int kFftSize = 4096;

// The twiddle factors cover half a turn, which is all the butterflies index. The sine is negated
// for the forward transform. Bit reversal works on 12 bits because 4096 = 2^12: index 1 maps to
// 2048, and 3 to 3072.
struct FftTables {
  float cos_table[kFftSize / 2];
  float sin_table[kFftSize / 2];
  std::uint16_t bit_reverse[kFftSize];
  FftTables() {
    for (int i = 0; i < kFftSize / 2; ++i) {
      cos_table[i] = static_cast<float>(std::cos(2.0 * kPi * i / kFftSize));
      sin_table[i] = static_cast<float>(-std::sin(2.0 * kPi * i / kFftSize));
    }
    for (int i = 0; i < kFftSize; ++i) {
      int r = 0;
      for (int b = 0; b < 12; ++b) r |= ((i >> b) & 1) << (11 - b);
      bit_reverse[i] = static_cast<std::uint16_t>(r);
    }
  }
};

// The tables are built on the first call and shared read-only afterwards; C++ guarantees a single
// initialisation even when threads race to it.
const FftTables& fft_tables() {
  static const FftTables tables;
  return tables;
}

}  // namespace

// In-place forward transform without scaling. Both arrays must hold 4096 values, and the input
// order is lost.
void radix2_fft_4096(float* re, float* im) {
  const FftTables& t = fft_tables();
  for (int i = 0; i < kFftSize; ++i) {
    const int j = t.bit_reverse[i];
    // Swapping only when j > i handles each pair once; a second swap would put the pair back.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int len = 2; len <= kFftSize; len <<= 1) {
    const int half = len / 2;
    // Shorter butterflies stride through the same table: for len = 8 the step is 512, so k = 0..3
    // reads entries 0, 512, 1024 and 1536.
    const int step = kFftSize / len;
    for (int start = 0; start < kFftSize; start += len) {
      for (int k = 0; k < half; ++k) {
        const float wr = t.cos_table[k * step];
        const float wi = t.sin_table[k * step];
        const int a = start + k;
        const int b = a + half;
        const float xr = re[b] * wr - im[b] * wi;
        const float xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}

double pearson_corr(const double* a, const double* b, int n) {
  if (n <= 0) return 0.0;
  double ma = 0, mb = 0;
  for (int i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= n;
  mb /= n;
  double num = 0, da = 0, db = 0;
  for (int i = 0; i < n; ++i) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) * (a[i] - ma);
    db += (b[i] - mb) * (b[i] - mb);
  }
  const double den = std::sqrt(da * db);
  // If either input is constant its variance is zero and no correlation exists; 0 is returned
  // instead of dividing by it.
  if (den <= 1e-12) return 0.0;
  return num / den;
}

// One-pole smoothing factors for 200 Hz and 2500 Hz. At 48000 Hz they come to about 0.026 and
// 0.279.
WaveformBinAccumulator::WaveformBinAccumulator(double sample_rate) {
  const double rate = std::max(sample_rate, 8000.0);
  a200_ = 1.0 - std::exp(-2.0 * kPi * 200.0 / rate);
  a2500_ = 1.0 - std::exp(-2.0 * kPi * 2500.0 / rate);
}

void WaveformBinAccumulator::add(float x) {
  positive_ = std::max(positive_, x);
  negative_ = std::max(negative_, -x);
  const double xd = x;
  sum_x2_ += xd * xd;
  lp200_ += a200_ * (xd - lp200_);
  lp2500_ += a2500_ * (xd - lp2500_);
  const double low = lp200_;
  // The bands are differences of the two low-pass outputs, so low + mid + high gives back the
  // sample.
  const double mid = lp2500_ - lp200_;
  const double high = xd - lp2500_;
  sum_low_ += low * low;
  sum_mid_ += mid * mid;
  sum_high_ += high * high;
  ++count_;
}

void WaveformBinAccumulator::add_frames(const float* left, const float* right,
                                        std::size_t frames) {
  if (right == nullptr) right = left;
  // A local copy does not escape, so its running state stays in registers across the run.
  WaveformBinAccumulator run = *this;
  // The mono values are made a block at a time, apart from the filters' serial chain.
  constexpr std::size_t kBlock = 256;
  float mono[kBlock];
  for (std::size_t start = 0; start < frames; start += kBlock) {
    const std::size_t n = std::min(kBlock, frames - start);
    for (std::size_t i = 0; i < n; ++i) mono[i] = waveform_mono(left[start + i], right[start + i]);
    for (std::size_t i = 0; i < n; ++i) run.add(mono[i]);
  }
  *this = run;
}

// Fills bins of a possibly fractional length. With per_bin = 220.5 the first bin takes 221 frames
// and the second 220, so rounding does not build up into drift. out needs room for 6 * max_bins
// bytes. Once max_bins is reached, the remaining frames are left unread.
std::size_t run_waveform_bins(WaveformBinAccumulator& bin, const float* left, const float* right,
                              std::size_t frames, double per_bin, std::size_t max_bins,
                              std::uint8_t* out) {
  if (max_bins == 0) return 0;
  std::size_t written = 0;
  double boundary = per_bin;
  std::size_t i = 0;
  while (i < frames) {
    // Frame numbers below ceil(boundary) are below the boundary: feed the whole run at once.
    const double first = std::ceil(boundary);
    std::size_t stop = frames;
    // At least one frame is consumed per pass, even when per_bin is below 1 and the boundary lags
    // behind i. That guarantees progress and limits output to one bin per frame.
    if (first <= static_cast<double>(i + 1)) {
      stop = i + 1;
    } else if (first < static_cast<double>(frames)) {
      stop = static_cast<std::size_t>(first);
    }
    bin.add_frames(left + i, right != nullptr ? right + i : nullptr, stop - i);
    i = stop;
    if (static_cast<double>(stop) >= boundary) {
      bin.emit(out + 6 * written);
      ++written;
      boundary += per_bin;
      if (written >= max_bins) return written;
    }
  }
  // The last, partly filled bin is emitted too. There is room for it, since the loop returns as
  // soon as written reaches max_bins.
  if (bin.count() > 0) {
    bin.emit(out + 6 * written);
    ++written;
  }
  return written;
}

// Writes two peaks, the RMS and three band levels. Peaks and RMS are halved first to leave
// headroom: a peak of 1.0 gives 128, and 2.0 reaches 255.
void WaveformBinAccumulator::emit(std::uint8_t* out) {
  const auto byte = [](double v) {
    const double r = std::round(255.0 * std::min(1.0, v));
    return static_cast<std::uint8_t>(std::clamp(std::isfinite(r) ? r : 0.0, 0.0, 255.0));
  };
  const double k = 1.0 / std::max<double>(count_, 1.0);
  const double rms = std::sqrt(k * sum_x2_);
  const double low = std::sqrt(k * sum_low_);
  const double mid = std::sqrt(k * sum_mid_);
  const double high = std::sqrt(k * sum_high_);
  // Bands are scaled to the strongest one, so they show balance and not loudness. With low 0.4 and
  // mid 0.2, low gives 255 and mid 0.5^0.8, or 146. The 1e-6 floor avoids dividing by zero in
  // silence.
  const double u = std::max({low, mid, high, 1e-6});
  out[0] = byte(0.5 * std::max(0.0f, positive_));
  out[1] = byte(0.5 * std::max(0.0f, negative_));
  out[2] = byte(0.5 * rms);
  out[3] = byte(std::pow(std::min(1.0, low / u), 0.8));
  out[4] = byte(std::pow(std::min(1.0, mid / u), 0.8));
  out[5] = byte(std::pow(std::min(1.0, high / u), 0.8));
  // Only the per-bin sums restart. The low-pass states carry on, so a new bin does not begin with
  // a filter transient.
  positive_ = negative_ = 0.0f;
  sum_x2_ = sum_low_ = sum_mid_ = sum_high_ = 0.0;
  count_ = 0;
}

// Tries all 24 keys by rotating the profile so that the candidate tonic lands on index 0. Strength
// is the lead of the best correlation over the runner-up.
KeyMatch match_key_templates(const double profile[12]) {
  double best = -10.0, second = -10.0;
  KeyMatch out;
  for (int tonic = 0; tonic < 12; ++tonic) {
    double rotated[12];
    for (int i = 0; i < 12; ++i) rotated[i] = profile[(tonic + i) % 12];
    for (int mode = 0; mode < 2; ++mode) {
      const double r = pearson_corr(rotated, mode == 0 ? kMajorProfile : kMinorProfile, 12);
      if (r > best) {
        second = best;
        best = r;
        out.tonic = tonic;
        out.minor = mode == 1;
      } else if (r > second) {
        second = r;
      }
    }
  }
  out.strength = best - second;
  // A weak or ambiguous match gets tonic -1 but keeps its strength: 0.80 against 0.77 leaves 0.03,
  // below the 0.05 needed.
  if (best <= 0.1 || best - second < 0.05) out.tonic = -1;
  return out;
}

}  // namespace kavrel::engine::dsp

using kavrel::engine::dsp::Section;
using kavrel::engine::kPi;

extern "C" {

// Each output value is the mean absolute filter output over one hop. The count returned covers
// whole hops only: samples after the last full hop are dropped, and work stops once capacity is
// reached.
std::uint32_t kavrel_dual_band_envelope(const float* samples, std::uint32_t sample_count,
                                        float* low_out, float* high_out, std::uint32_t capacity,
                                        double sample_rate) {
  if (samples == nullptr || low_out == nullptr || high_out == nullptr || capacity == 0 ||
      sample_count == 0) {
    return 0;
  }
  const double working = std::isfinite(sample_rate) ? std::max(8000.0, sample_rate) : 8000.0;
  // The hop is a whole number of samples, so a frame is only about a millisecond: 44 samples at
  // 44100 Hz. Rates under 8000 Hz are treated as 8000, giving 8.
  const long hop = std::max(std::lround(working / 1000.0), 1L);
  const double fs = kavrel::engine::dsp::filter_rate(std::max(8000.0, sample_rate));
  const double f_max = 0.495 * fs;
  Section low = Section::lowpass(std::min(f_max, 150.0), fs);
  Section high = Section::highpass(std::min(f_max, 2500.0), fs);

  std::uint32_t frames = 0;
  double low_sum = 0.0, high_sum = 0.0;
  long in_hop = 0;
  const double scale = 1.0 / static_cast<double>(hop);
  for (std::uint32_t i = 0; i < sample_count && frames < capacity; ++i) {
    const double x = samples[i];
    const double yl = low.process(x);
    const double yh = high.process(x);
    low_sum += std::isfinite(yl) ? std::fabs(yl) : 0.0;
    high_sum += std::isfinite(yh) ? std::fabs(yh) : 0.0;
    if (++in_hop == hop) {
      low_out[frames] = static_cast<float>(low_sum * scale);
      high_out[frames] = static_cast<float>(high_sum * scale);
      ++frames;
      low_sum = high_sum = 0.0;
      in_hop = 0;
    }
  }
  return frames;
}

void kavrel_detail_waveform(const float* left, const float* right, std::uint32_t frames,
                            std::uint32_t bins_per_second, std::uint8_t* out, std::int32_t max_bins,
                            double sample_rate, std::uint32_t* bins_written) {
  using kavrel::engine::dsp::WaveformBinAccumulator;
  // Set before the argument checks, so a rejected call reports zero bins.
  if (bins_written != nullptr) *bins_written = 0;
  if (max_bins <= 0 || bins_per_second == 0 || frames == 0 || left == nullptr || out == nullptr) {
    return;
  }
  const double rate = std::max(sample_rate, 8000.0);
  WaveformBinAccumulator bin(rate);
  // The quotient is the frames per bin, for example 320 at 48000 Hz and 150 bins per second.
  const std::size_t written = kavrel::engine::dsp::run_waveform_bins(
      bin, left, right, frames, rate / bins_per_second, static_cast<std::size_t>(max_bins), out);
  if (bins_written != nullptr) *bins_written = static_cast<std::uint32_t>(written);
}

// Returns 0 with a key, 1 when no clear key was found and -1 for unusable arguments. On -1 the
// outputs are left untouched; on 1 the tonic stays -1, while chroma and strength hold whatever was
// reached.
std::int32_t kavrel_fft_whitened_chroma(const float* samples, std::uint32_t sample_count,
                                        float* chroma_out, std::int32_t* tonic_out,
                                        std::uint8_t* minor_out, double* strength_out,
                                        double sample_rate) {
  using namespace kavrel::engine::dsp;
  // Written as a negated comparison so that a NaN rate is rejected as well.
  if (!(sample_rate >= 4000.0) || sample_count == 0 || samples == nullptr ||
      chroma_out == nullptr) {
    return -1;
  }
  std::fill(chroma_out, chroma_out + 12, 0.0f);
  if (tonic_out != nullptr) *tonic_out = -1;
  if (minor_out != nullptr) *minor_out = 0;
  if (strength_out != nullptr) *strength_out = 0.0;

  // The middle 60 seconds.
  const double window_limit = std::floor(sample_rate * 60.0);
  // The comparison is made in double, so the limit is cast only when it is below sample_count and
  // fits. Five minutes at 48000 Hz use 2880000 samples from 5760000 on.
  const std::uint32_t use =
      window_limit < static_cast<double>(sample_count) ? static_cast<std::uint32_t>(window_limit)
                                                       : sample_count;
  const std::uint32_t start = (sample_count - use) / 2;

  // Anti-alias filter and decimation to 11025 Hz.
  const double fs = filter_rate(sample_rate);
  Section aa = Section::lowpass(std::min(0.495 * fs, 2500.0), fs);
  const double step = sample_rate / 11025.0;
  std::vector<float> kept;
  kept.reserve(static_cast<std::size_t>(use / std::max(step, 1.0)) + 2);
  double counter = 0.0;
  for (std::uint32_t i = 0; i < use; ++i) {
    const double y = aa.process(samples[start + i]);
    // The counter keeps the fraction of the step, so the average spacing is right. At 48000 Hz the
    // step is about 4.354 and samples 0, 5, 9, 14, 18 are kept. The filter must still see every
    // sample.
    if (static_cast<double>(i) >= counter) {
      kept.push_back(std::isfinite(y) ? static_cast<float>(y) : 0.0f);
      counter += step;
    }
  }
  // Not enough for a single transform; the chroma stays all zero.
  if (kept.size() < static_cast<std::size_t>(kFftSize)) return 1;

  std::vector<float> hann(kFftSize);
  for (int i = 0; i < kFftSize; ++i) {
    hann[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * i / kFftSize)));
  }
  thread_local float re[kFftSize];
  thread_local float im[kFftSize];
  constexpr int kBins = kFftSize / 2 + 1;
  std::vector<double> mag(kBins), running(kBins + 1), whitened(kBins);
  double accum[12] = {};
  int counted = 0;
  constexpr double kHzPerBin = 11025.0 / 4096.0;

  // Frames overlap by half, and a tail shorter than a full frame is ignored. Sixty seconds at
  // 44100 Hz leave 661500 samples, or 321 frames.
  for (std::size_t frame_start = 0; frame_start + kFftSize <= kept.size();
       frame_start += kFftSize / 2) {
    for (int i = 0; i < kFftSize; ++i) {
      re[i] = kept[frame_start + i] * hann[i];
      im[i] = 0.0f;
    }
    radix2_fft_4096(re, im);
    double largest = 0.0;
    for (int k = 0; k < kBins; ++k) {
      mag[k] = std::sqrt(static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k]);
      largest = std::max(largest, mag[k]);
      // Prefix sums let the local mean below be taken with one subtraction per bin.
      running[k + 1] = running[k] + mag[k];
    }
    // The floor keeps near-silent parts of the spectrum from being blown up into false peaks.
    const double floor_level = std::max(0.001 * largest, 1e-9);
    for (int k = 0; k < kBins; ++k) {
      const int lo = std::max(k - 33, 0);
      const int hi = std::min(k + 33, kBins - 1);
      // The divisor follows the clipped window: 67 bins in the middle, 34 at k = 0.
      const double mean = (running[hi + 1] - running[lo]) / (hi - lo + 1);
      whitened[k] = mag[k] / std::max(floor_level, mean);
    }
    double chroma[12] = {};
    double total = 0.0;
    // These bins span about 102 to 2000 Hz, and both neighbours of each exist.
    for (int k = 38; k <= 743; ++k) {
      const double u = whitened[k];
      if (u > 2.0 && u >= whitened[k - 1] && u >= whitened[k + 1]) {
        // Nearest semitone, with A at 440 Hz as 69. Bin 163 is about 438.7 Hz, rounds to 69 and
        // falls in pitch class 9, which is A when C is 0.
        const long pitch = std::lround(12.0 * std::log2(k * kHzPerBin / 440.0) + 69.0);
        const int pc = static_cast<int>(((pitch % 12) + 12) % 12);
        chroma[pc] += u - 1.0;
        total += u - 1.0;
      }
    }
    if (total > 1e-9) {
      // Each frame is normalised to a total of 1, so frames with many or strong peaks do not
      // outweigh the others.
      for (int i = 0; i < 12; ++i) accum[i] += chroma[i] / total;
      ++counted;
    }
  }
  double sum = 0.0;
  for (double v : accum) sum += v;
  if (counted == 0 || sum <= 1e-12) return 1;
  double profile[12];
  for (int i = 0; i < 12; ++i) {
    profile[i] = accum[i] / sum;
    chroma_out[i] = static_cast<float>(profile[i]);
  }

  const KeyMatch match = match_key_templates(profile);
  // Stored before the tonic test, so the caller sees the margin of a rejected match too.
  if (strength_out != nullptr) *strength_out = match.strength;
  if (match.tonic < 0) return 1;
  if (tonic_out != nullptr) *tonic_out = match.tonic;
  if (minor_out != nullptr) *minor_out = match.minor ? 1 : 0;
  return 0;
}
}
