#pragma once
// Pieces shared by the full and the analysis decoding paths.

#include <cstdint>
#include <memory>
#include <string>

#include <optional>

#include "io/aiff.h"
#include "io/byte_source.h"
#include "io/io_error.h"
#include "io/wav_reader.h"

namespace kavrel::engine::io {

// Existence and size checks; the file size on success.
IoResult<std::uint64_t> check_audio_file(const std::string& path);

// An AIFF/AIFC file the own reader handles, positioned at its first sound data byte: a known
// encoding, 1 to 8 channels, COMM frames above 0 and sound data. `frames` is the smaller of the
// whole frames in the sound data and the COMM count, at least 1.
struct OpenAiff {
  FileSource file;
  AiffHeaderInfo info;
  std::size_t bytes_per_sample = 0;
  std::size_t frame_bytes = 0;
  std::uint64_t frames = 0;
};
std::unique_ptr<OpenAiff> open_aiff_for_reading(const std::string& path);

// Opens a WAV file with the reader (its error is a WAV codec error) and refuses no channels or
// a rate below 8000 Hz.
IoResult<std::unique_ptr<WavReader>> open_wav_checked(const std::string& path);

inline std::string unsupported_wav_text(const WavSpec& spec) {
  return std::string("unsupported WAV format ") + (spec.format == WavSampleFormat::Float ? "Float" : "Int") + " " +
         std::to_string(spec.bits_per_sample) + " bps";
}

}  // namespace kavrel::engine::io
