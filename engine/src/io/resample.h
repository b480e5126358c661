#pragma once
// Offline band-limited sample-rate conversion of one channel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavrel::engine::io {

// 17-tap Hann-windowed sinc interpolator with 257 fractional phases (linearly interpolated),
// cut-off at the lower of the two rates' Nyquist frequencies, taps renormalised at the signal
// edges. Equal rates or a zero rate return a copy. Never fails; non-finite outputs become 0.
std::vector<float> resample_windowed_sinc(std::span<const float> samples, std::uint32_t source_rate,
                                          std::uint32_t target_rate);

// Receives each finished run of output frames of a stereo conversion, in order, while it is
// still in cache (a loudness meter, for one).
struct ResampleChunkSink {
  virtual ~ResampleChunkSink() = default;
  virtual void frames(const float* left, const float* right, std::size_t count) = 0;
};

// Both channels of a stereo signal in one pass; each output equals the one-channel call's. The
// sink, when given, sees every output frame once (also on the copy path of equal rates).
void resample_windowed_sinc_stereo(std::span<const float> left, std::span<const float> right,
                                   std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                                   std::vector<float>& out_right, ResampleChunkSink* sink = nullptr);

// The same conversion computed the straightforward way: the output position in floating point
// and the taps interpolated between the two nearest table phases for every output frame. The
// reference the tests and the benchmark hold the fast form to (equal within float rounding).
std::vector<float> resample_windowed_sinc_plain(std::span<const float> samples, std::uint32_t source_rate,
                                                std::uint32_t target_rate);

}  // namespace kavrel::engine::io
