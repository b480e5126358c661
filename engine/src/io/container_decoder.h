#pragma once
// Drives the general decoding library (FFmpeg) for one file: probing with an extension hint,
// the default audio track, packet reading and decoding into interleaved f32.
//
// Gapless trimming is off: the decoder keeps encoder delay and padding (skip_manual) and MP4
// edit lists are ignored, so frame counts are those of the coded stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "io/audio_format.h"
#include "io/io_error.h"

namespace kavrel::engine::io {

struct ContainerTag {
  std::string key;
  std::string value;
};

class ContainerDecoder {
 public:
  // Interleaved f32 frames of one decoded buffer, with its rate and channel count.
  using FrameSink = std::function<void(const float* interleaved, std::size_t frames, std::uint32_t rate,
                                       std::uint16_t channels)>;
  // The same buffer as its first two channels, each contiguous (a mono buffer gives its channel
  // as both), with the rate and the buffer's full channel count. Values as in FrameSink.
  using StereoSink = std::function<void(const float* left, const float* right, std::size_t frames,
                                        std::uint32_t rate, std::uint16_t channels)>;

  ~ContainerDecoder();
  ContainerDecoder(const ContainerDecoder&) = delete;
  ContainerDecoder& operator=(const ContainerDecoder&) = delete;

  // Opens, probes and picks the default audio track; with `with_decoder`, also creates its
  // decoder. Hint: the path's own extension, else the format code's hint.
  static IoResult<std::unique_ptr<ContainerDecoder>> open(const std::string& path,
                                                          std::optional<AudioFileFormat> format_code,
                                                          bool with_decoder = true);

  // Codec parameters of the default track (0 when absent).
  std::uint32_t params_sample_rate() const { return params_rate_; }
  std::uint16_t params_channels() const { return params_channels_; }
  std::optional<std::uint64_t> params_frames() const { return params_frames_; }
  // Time base of the default track, for a duration without a sample rate.
  double time_base_seconds() const { return time_base_; }

  // Reads the next packet of the default track. False at the end of the stream.
  IoResult<bool> next_packet();
  // Duration of the current packet in frames of the codec parameters' rate (0 when unknown).
  std::uint64_t packet_frames() const;
  // Decodes the current packet. A packet the decoder refuses (malformed data, or garbage that
  // reads as an unsupported feature) is skipped and counted, as one damaged frame must not fail a
  // whole track; only running out of memory fails the decode here.
  IoStatus decode_packet(const FrameSink& sink);
  IoStatus decode_packet(const StereoSink& sink);
  // Drains the decoder at the end of the stream.
  IoStatus flush(const FrameSink& sink);
  IoStatus flush(const StereoSink& sink);

  std::uint32_t skipped_packets() const { return skipped_packets_; }
  const std::string& last_skip_message() const { return last_skip_message_; }

  // Metadata of the container, then of the default track, each in stored order.
  std::vector<std::vector<ContainerTag>> metadata_revisions() const;

 private:
  // Exactly one of the two is set.
  struct Sinks {
    const FrameSink* interleaved = nullptr;
    const StereoSink* stereo = nullptr;
  };
  ContainerDecoder();
  IoStatus decode(const Sinks& sinks);
  IoStatus finish_stream(const Sinks& sinks);
  IoStatus drain(const Sinks& sinks);
  void skip_damaged(int code);
  IoStatus emit(const Sinks& sinks);

  struct State;
  std::unique_ptr<State> s_;
  std::uint32_t params_rate_ = 0;
  std::uint16_t params_channels_ = 0;
  std::optional<std::uint64_t> params_frames_;
  double time_base_ = 0.0;
  std::uint32_t skipped_packets_ = 0;
  std::string last_skip_message_;
};

// FFmpeg's text for an error number.
std::string av_error_text(int code);

}  // namespace kavrel::engine::io
