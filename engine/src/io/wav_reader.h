#pragma once
// A small RIFF/WAVE reader: header facts and sequential sample reading, with the reading
// bounded by both the declared data size and the bytes the source really holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace kavrel::engine::io {

enum class WavSampleFormat { Int, Float };

struct WavSpec {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;  // container bits of one sample
  WavSampleFormat format = WavSampleFormat::Int;
};

class WavReader {
 public:
  enum class ReadStatus { Sample, End, Error };

  // Parses the header and positions the reader on the first sample. On failure returns null
  // and sets `error` to the reader's text.
  static std::unique_ptr<WavReader> open(std::unique_ptr<ByteSource> source, std::string& error);
  static std::unique_ptr<WavReader> open_file(const std::string& path, std::string& error);

  const WavSpec& spec() const { return spec_; }
  // Samples (all channels together) the data chunk declares.
  std::uint64_t declared_samples() const { return declared_samples_; }
  // Samples the source can really hold after the data chunk start (never more than declared).
  std::uint64_t available_samples() const;
  std::uint64_t samples_read() const { return samples_read_; }

  // True for the layouts the decoders read: integer PCM of 8, 16, 24 or 32 bits, 32-bit float.
  bool is_supported_layout() const;

  // Reads the next sample scaled to full scale ±1.0 (integers divided by 2^(bits-1), 8-bit data
  // centred on 128). End at the declared count or where the data stops (a partial sample at the
  // end of the file is dropped); Error with `error` set when the system reports a read error.
  ReadStatus read_sample(float& out, std::string& error);
  // Reads up to `count` samples into `out`, as read_sample would one by one; `read` tells how
  // many. Sample when all `count` were read, End when fewer were left, Error as read_sample.
  ReadStatus read_samples(float* out, std::size_t count, std::size_t& read, std::string& error);

 private:
  WavReader() = default;
  bool fill(std::string& error);

  std::unique_ptr<ByteSource> src_;
  WavSpec spec_;
  std::uint32_t bytes_per_sample_ = 0;
  std::uint64_t data_offset_ = 0;
  std::uint64_t declared_samples_ = 0;
  std::uint64_t samples_read_ = 0;
  std::vector<std::uint8_t> buf_;
  std::size_t buf_pos_ = 0;
  std::size_t buf_len_ = 0;
  bool source_done_ = false;
};

}  // namespace kavrel::engine::io
