#pragma once
// Plain analysis kernels over caller-owned buffers. Internal to the engine library (not exported).

#include <cstdint>

extern "C" {

// Low band (below 150 Hz) and high band (above 2500 Hz) envelopes of mono PCM, one frame per
// millisecond of the working rate max(8000, sample_rate). Writes at most `capacity` frames into
// each output and answers the number written; 0 for empty input or a null pointer.
std::uint32_t kavrel_dual_band_envelope(const float* samples, std::uint32_t sample_count,
                                        float* low_out, float* high_out, std::uint32_t capacity,
                                        double sample_rate);

// Whitened chroma of the middle 60 seconds of mono PCM and the best-matching key.
// Answers -1 for rejected input (rate below 4000, no samples, null samples or chroma), 1 when no
// key was found, 0 when one was (tonic 0..11, minor 1 or 0). The optional outputs may be null.
std::int32_t kavrel_fft_whitened_chroma(const float* samples, std::uint32_t sample_count,
                                        float* chroma_out, std::int32_t* tonic_out,
                                        std::uint8_t* minor_out, double* strength_out,
                                        double sample_rate);
}

namespace kavrel::engine::dsp {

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
