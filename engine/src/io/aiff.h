#pragma once
// AIFF and AIFC reader: FORM magic, the chunk walk into one header record, and sample decoding
// of the five supported encodings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/audio_format.h"
#include "io/byte_source.h"

namespace kavrel::engine::io {

struct AiffSampleEncoding {
  enum class Kind : std::uint8_t { PcmBigEndian = 0, Unsigned8 = 1, PcmLittleEndian = 2, Float32 = 3, Float64 = 4 };
  Kind kind = Kind::PcmBigEndian;
  std::uint16_t bits = 16;  // PCM kinds only

  std::size_t bytes_per_sample() const;
  // Decodes one sample from exactly bytes_per_sample() bytes.
  float decode_sample(const std::uint8_t* bytes) const;

  bool operator==(const AiffSampleEncoding&) const = default;
};

struct AiffHeaderInfo {
  std::optional<std::uint64_t> sound_data_offset;
  std::uint64_t sound_data_len = 0;
  std::optional<std::string> name;
  std::optional<std::string> author;
  std::optional<std::vector<std::uint8_t>> id3_chunk;
  std::uint32_t sample_frames = 0;
  std::optional<AiffSampleEncoding> encoding;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Format code 4 when the file starts with FORM and AIFF or AIFC; otherwise none.
std::optional<AudioFileFormat> sniff_aiff_magic(const std::string& path);

// Walks the chunks; none when the source is no usable AIFF/AIFC. Moves the source position.
std::optional<AiffHeaderInfo> parse_aiff_header(ByteSource& src);

// The sample rate of a COMM chunk's 80-bit extended number; none when out of 8000..384000.
std::optional<std::uint32_t> parse_ieee80_be(std::span<const std::uint8_t, 10> bytes);

}  // namespace kavrel::engine::io
