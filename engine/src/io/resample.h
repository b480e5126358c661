#pragma once
// Offline band-limited sample-rate conversion of one channel.

#include <cstdint>
#include <span>
#include <vector>

namespace kavrel::engine::io {

// 17-tap Hann-windowed sinc interpolator with 257 fractional phases (linearly interpolated),
// cut-off at the lower of the two rates' Nyquist frequencies, taps renormalised at the signal
// edges. Equal rates or a zero rate return a copy. Never fails; non-finite outputs become 0.
std::vector<float> resample_windowed_sinc(std::span<const float> samples, std::uint32_t source_rate,
                                          std::uint32_t target_rate);

// Both channels of a stereo signal in one pass; each output equals the one-channel call's.
void resample_windowed_sinc_stereo(std::span<const float> left, std::span<const float> right,
                                   std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                                   std::vector<float>& out_right);

}  // namespace kavrel::engine::io
