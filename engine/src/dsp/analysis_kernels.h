#pragma once
// Plain analysis kernels over caller-owned buffers. Internal to the engine library (not exported).

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" {

// Low band (below 150 Hz) and high band (above 2500 Hz) envelopes of mono PCM, one frame per
// millisecond of the working rate max(8000, sample_rate). Writes at most `capacity` frames into
// each output and answers the number written; 0 for empty input or a null pointer.
std::uint32_t kavrel_dual_band_envelope(const float* samples, std::uint32_t sample_count,
                                        float* low_out, float* high_out, std::uint32_t capacity,
                                        double sample_rate);

// Summarises PCM into 6-byte waveform bins (positive peak, negative peak, RMS, low, mid and high
// band) at `bins_per_second`; `right` may be null for mono. Writes at most `max_bins` bins and
// stores how many into `bins_written` when given.
void kavrel_detail_waveform(const float* left, const float* right, std::uint32_t frames,
                            std::uint32_t bins_per_second, std::uint8_t* out, std::int32_t max_bins,
                            double sample_rate, std::uint32_t* bins_written);

// Whitened chroma of the middle 60 seconds of mono PCM and the best-matching key.
// Answers -1 for rejected input (rate below 4000, no samples, null samples or chroma), 1 when no
// key was found, 0 when one was (tonic 0..11, minor 1 or 0). The optional outputs may be null.
std::int32_t kavrel_fft_whitened_chroma(const float* samples, std::uint32_t sample_count,
                                        float* chroma_out, std::int32_t* tonic_out,
                                        std::uint8_t* minor_out, double* strength_out,
                                        double sample_rate);
}

namespace kavrel::engine::dsp {

// Accumulates one waveform bin: peaks, RMS and the three band levels of the samples fed to it.
// The band filters run across bins; `emit` writes the 6-byte record and clears the bin.
class WaveformBinAccumulator {
 public:
  explicit WaveformBinAccumulator(double sample_rate);
  void add(float x);
  // Adds the mono values of `frames` stereo frames (`right` null: `left` alone), exactly as
  // `add` would one by one, with the running state held in registers.
  void add_frames(const float* left, const float* right, std::size_t frames);
  void emit(std::uint8_t* out);
  std::uint32_t count() const { return count_; }

 private:
  double a200_, a2500_;
  double lp200_ = 0.0, lp2500_ = 0.0;
  float positive_ = 0.0f, negative_ = 0.0f;
  double sum_x2_ = 0.0, sum_low_ = 0.0, sum_mid_ = 0.0, sum_high_ = 0.0;
  std::uint32_t count_ = 0;
};

// Feeds `frames` stereo frames to `bin`, closing a bin after frame k (counted from 1) once k
// reaches the boundary, which starts at `per_bin` and grows by it after each bin, until
// `max_bins` are written; a last partial bin follows when there is room. Answers the bins
// written, 6 bytes each from `out`.
std::size_t run_waveform_bins(WaveformBinAccumulator& bin, const float* left, const float* right,
                              std::size_t frames, double per_bin, std::size_t max_bins,
                              std::uint8_t* out);

// Mono value of a stereo frame for waveform bins: a non-finite channel counts as 0.
inline float waveform_mono(float left, float right) {
  const float l = std::isfinite(left) ? left : 0.0f;
  const float r = std::isfinite(right) ? right : 0.0f;
  return 0.5f * (l + r);
}

// Pearson correlation of the first n values of a and b; 0 when either has no spread.
double pearson_corr(const double* a, const double* b, int n = 12);

// In-place 4096-point radix-2 FFT in single precision over per-thread buffers.
void radix2_fft_4096(float* re, float* im);

// Best key of a normalised pitch-class profile by template correlation over all 24 keys.
struct KeyMatch {
  int tonic = -1;  // -1 when the profile is too weak or too ambiguous
  bool minor = false;
  double strength = 0.0;  // best minus second-best correlation
};
KeyMatch match_key_templates(const double profile[12]);

// Major and minor key templates, index 0 = tonic.
extern const double kMajorProfile[12];
extern const double kMinorProfile[12];

}  // namespace kavrel::engine::dsp
