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

}  // namespace kavrel::engine::io
