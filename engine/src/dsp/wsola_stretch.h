#pragma once
// Time stretching of a stereo (or mono) block by waveform-similarity overlap-add: the length
// changes, the pitch does not. Stateless and reentrant; used for offline tempo changes.

#include <cstdint>

namespace kavrel::engine::dsp {

// Frame sizes for a sample rate: f = round(max(rate, 8000) * 0.045) limited to 512..2048.
struct WsolaSizes {
  std::uint32_t frame = 0;        // N: f with its lowest bit cleared
  std::uint32_t hop = 0;          // H = f / 4, the output hop
  std::uint32_t correlation = 0;  // C = f / 2, samples compared per candidate
  std::uint32_t radius = 0;       // R = min(H, 256), the search range either side
};
WsolaSizes wsola_sizes(double sample_rate) noexcept;

// Writes exactly `out_frames` frames stretched from `in_frames` frames. The right channel is
// processed only when both `in_right` and `out_right` are given; otherwise `out_right` is left
// alone. Equal lengths copy; signals shorter than one frame are linearly interpolated. Samples
// that are not finite are read as silence. Answers `out_frames`, or 0 (writing nothing) for an
// empty input or output, a missing left channel, or when memory runs out.
std::uint32_t wsola_stretch_stereo(const float* in_left, const float* in_right, std::uint32_t in_frames,
                                   float* out_left, float* out_right, std::uint32_t out_frames,
                                   double sample_rate) noexcept;

}  // namespace kavrel::engine::dsp

// The same kernel under its C name, kept inside the engine library (not exported): stretches a
// stereo block to out_frames frames without changing its pitch. The right channel is processed
// only when in_right and out_right are both given. Answers out_frames, or 0 for an empty input or
// output or a null left channel. Reentrant.
extern "C" uint32_t kavrel_wsola_stretch_stereo(const float* in_left, const float* in_right, uint32_t in_frames,
                                                float* out_left, float* out_right, uint32_t out_frames,
                                                double sample_rate) noexcept;
