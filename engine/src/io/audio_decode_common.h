#pragma once
// Pieces shared by the full and the analysis decoding paths.

#include <cstdint>
#include <string>

#include "io/io_error.h"
#include "io/wav_reader.h"

namespace kavrel::engine::io {

// Existence and size checks; the file size on success.
IoResult<std::uint64_t> check_audio_file(const std::string& path);

inline std::string unsupported_wav_text(const WavSpec& spec) {
  return std::string("unsupported WAV format ") + (spec.format == WavSampleFormat::Float ? "Float" : "Int") + " " +
         std::to_string(spec.bits_per_sample) + " bps";
}

}  // namespace kavrel::engine::io
