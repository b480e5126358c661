// MP3 recording: buffers the float master output, encodes 1152 frames at a time and writes each
// MPEG frame as soon as it is made. Every frame on disk is complete, so nothing is rewritten.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "recording/media_sink.h"
#include "recording/mp3/mp3_encoder.h"
#include "recording/stream_encoder.h"

namespace kavrel::engine::recording {

class Mp3StreamWriter final : public StreamEncoder {
 public:
  // Builds the encoder and seeks the sink to 0; writes nothing yet. The sink is closed on failure.
  static IoResult<std::unique_ptr<Mp3StreamWriter>> create(std::unique_ptr<MediaSink> sink,
                                                           std::uint32_t sample_rate, std::uint32_t bitrate_kbps);

  IoStatus write_frames(std::span<const StereoFrame> frames) override;
  IoStatus checkpoint() override;
  IoStatus finalize() override;
  IoStatus salvage() override;
  std::uint64_t frames_in_file() const override;
  std::uint64_t bytes_in_file() const override { return frame_end_; }

  std::uint64_t frames_encoded() const { return frames_encoded_; }

 private:
  Mp3StreamWriter(mp3::Mp3Encoder encoder, std::unique_ptr<MediaSink> sink);
  IoStatus encode_pending();

  mp3::Mp3Encoder encoder_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::vector<std::uint8_t> frame_out_;
  std::unique_ptr<MediaSink> sink_;
  std::uint64_t input_frames_ = 0;
  std::uint64_t frames_encoded_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t frame_end_ = 0;
  bool salvaged_ = false;
};

}  // namespace kavrel::engine::recording
