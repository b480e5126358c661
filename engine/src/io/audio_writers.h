#pragma once
// Writers of finished stereo audio: integer WAV (16-bit plain, 24-bit extensible) and 24-bit
// FLAC. Both replace their target atomically and leave nothing behind on failure.

#include <cstdint>
#include <span>
#include <string>

#include "io/io_error.h"

namespace kavrel::engine::io {

// min(left, right) frames; samples clamped to ±1 and scaled by 32767 or 8388607.
IoStatus write_wav_16_or_24(const std::string& path, std::uint32_t sample_rate, std::span<const float> left,
                            std::span<const float> right, std::uint16_t bits_per_sample);

// Fixed 4096-frame blocks, LPC order 10, 15-bit coefficients, Tukey(0.4) window.
IoStatus write_flac_24bit_stereo(const std::string& path, std::uint32_t sample_rate, std::span<const float> left,
                                 std::span<const float> right);

// The sample conversion both writers use.
std::int32_t float_to_pcm16(float x);
std::int32_t float_to_pcm24(float x);

}  // namespace kavrel::engine::io
