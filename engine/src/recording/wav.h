// WAV recording: a fixed-size header (80 bytes for integer samples, 94 for float) whose JUNK chunk
// turns into a ds64 chunk in place once the file outgrows 32-bit RIFF sizes, so the audio never
// moves and the header can be rewritten at every checkpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "recording/media_sink.h"
#include "recording/records.h"
#include "recording/stream_encoder.h"

namespace kavrel::engine::recording {

namespace wav {

constexpr std::uint64_t header_len(SampleFormat f) noexcept { return f == SampleFormat::Float32 ? 94 : 80; }

// The whole header for `data_bytes` bytes of audio (RF64 once data + header − 8 passes 32 bits).
std::vector<std::uint8_t> build_header(std::uint32_t sample_rate, SampleFormat format, std::uint64_t data_bytes);

struct WavLayout {
  std::uint64_t data_offset = 0;
  std::uint64_t data_len = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
};

// Walks the chunks at the start of a RIFF/RF64 WAVE file up to its data chunk.
std::optional<WavLayout> parse_layout(std::span<const std::uint8_t> bytes);

}  // namespace wav

class WavStreamWriter final : public StreamEncoder {
 public:
  // Writes the header for 0 frames at offset 0; the sink is closed on failure.
  static IoResult<std::unique_ptr<WavStreamWriter>> create(std::unique_ptr<MediaSink> sink,
                                                           std::uint32_t sample_rate, SampleFormat format);

  IoStatus write_frames(std::span<const StereoFrame> frames) override;
  IoStatus checkpoint() override { return rewrite_header_and_sync(); }
  IoStatus finalize() override { return rewrite_header_and_sync(); }
  IoStatus salvage() override;
  std::uint64_t frames_in_file() const override { return data_bytes_ / block(); }
  std::uint64_t bytes_in_file() const override {
    return wav::header_len(sample_format_) + data_bytes_ - data_bytes_ % block();
  }

 private:
  WavStreamWriter(std::unique_ptr<MediaSink> sink, std::uint32_t sample_rate, SampleFormat format);
  std::uint32_t block() const noexcept { return bytes_per_frame(sample_format_); }
  IoStatus rewrite_header_and_sync();

  std::vector<std::uint8_t> scratch_;
  std::unique_ptr<MediaSink> sink_;
  std::uint64_t data_bytes_ = 0;
  std::uint32_t sample_rate_ = 0;
  SampleFormat sample_format_ = SampleFormat::Pcm16;
};

// One sample as the WAV writer stores it (non-finite → 0; integers rounded half away from zero
// and clamped).
std::int32_t pcm16_sample(float x) noexcept;
std::int32_t pcm24_sample(float x) noexcept;

}  // namespace kavrel::engine::recording
