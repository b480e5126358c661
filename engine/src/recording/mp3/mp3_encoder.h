// Constant-bit-rate MPEG-1 Layer III encoder: plain stereo, long blocks only, no scale factors and
// no bit reservoir; each frame is complete in itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "contracts/expected.h"

namespace kavrel::engine::recording::mp3 {

constexpr std::uint32_t kFrameSamples = 1152;
// Samples between an input sample and its place in the decoded output (filter bank 481 + MDCT 576).
constexpr std::uint32_t kEncoderDelay = 1057;

class Mp3Encoder {
 public:
  static contracts::Expected<Mp3Encoder, std::string> create(std::uint32_t sample_rate, std::uint32_t bitrate_kbps);

  // Appends exactly one frame made from 1152 samples per channel to `out`.
  void encode_frame(std::span<const float> left, std::span<const float> right, std::vector<std::uint8_t>& out);

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint32_t bitrate_kbps() const { return bitrate_kbps_; }

 private:
  Mp3Encoder(std::uint32_t sample_rate, std::uint32_t bitrate_kbps, std::uint8_t sfreq_index,
             std::uint8_t bitrate_index);

  struct Channel {
    std::array<double, 1024> ring{};  // the last 512 samples, stored twice so a window never wraps
    std::array<double, 576> prev{};  // previous granule's subband samples, [subband][slot]
    unsigned ring_pos = 0;
  };
  // The 576 MDCT coefficients of one granule (576 samples from `pcm`) of channel `c`.
  void analyse(Channel& c, const float* pcm, std::span<double, 576> xr);

  std::vector<std::uint8_t> out_;
  std::array<Channel, 2> channels_{};
  std::uint32_t sample_rate_ = 0;
  std::uint32_t bitrate_kbps_ = 0;
  std::uint32_t pad_acc_ = 0;
  std::uint8_t sfreq_index_ = 0;
  std::uint8_t bitrate_index_ = 0;
};

}  // namespace kavrel::engine::recording::mp3
