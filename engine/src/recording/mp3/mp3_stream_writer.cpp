/*
 * Feeds blocks of any size to the fixed-size MP3 encoder and sends the frames to a sink.
 * write_frames queues samples, encode_pending drains them in units of 1152, and finalize adds
 * silence until the encoder's delay is covered. frame_end_ moves only after a whole frame has been
 * written, so after a failed write salvage can cut the file back to it.
 */
#include "recording/mp3/mp3_stream_writer.h"

#include <algorithm>
#include <cmath>

namespace kavrel::engine::recording {

using mp3::kEncoderDelay;
using mp3::kFrameSamples;

IoResult<std::unique_ptr<Mp3StreamWriter>> Mp3StreamWriter::create(std::unique_ptr<MediaSink> sink,
                                                                   std::uint32_t sample_rate,
                                                                   std::uint32_t bitrate_kbps) {
  auto encoder = mp3::Mp3Encoder::create(sample_rate, bitrate_kbps);
  if (!encoder) return rec_error(RecErrc::invalid_input, encoder.error());
  if (auto at = sink->seek(SeekOrigin::Start, 0); !at) return at.take_error();
  return std::unique_ptr<Mp3StreamWriter>(new Mp3StreamWriter(std::move(encoder).value(), std::move(sink)));
}

Mp3StreamWriter::Mp3StreamWriter(mp3::Mp3Encoder encoder, std::unique_ptr<MediaSink> sink)
    : encoder_(std::move(encoder)), sink_(std::move(sink)) {
  left_.reserve(6400);
  right_.reserve(6400);
  frame_out_.reserve(1500);
}

IoStatus Mp3StreamWriter::write_frames(std::span<const StereoFrame> frames) {
  for (const StereoFrame& f : frames) {
    // NaN and infinity become silence here, since the encoder's filter history would carry them
    // into later output.
    left_.push_back(std::isfinite(f.left) ? f.left : 0.0f);
    right_.push_back(std::isfinite(f.right) ? f.right : 0.0f);
  }
  input_frames_ += frames.size();
  return encode_pending();
}

IoStatus Mp3StreamWriter::encode_pending() {
  // Counts the samples encoded so far, so the buffers are shifted once at the end and not after
  // each frame.
  std::size_t used = 0;
  IoStatus status = io::Ok{};
  while (left_.size() - used >= kFrameSamples) {
    frame_out_.clear();
    encoder_.encode_frame(std::span(left_).subspan(used, kFrameSamples), std::span(right_).subspan(used, kFrameSamples),
                          frame_out_);
    if (auto s = write_all_counted(*sink_, frame_out_, bytes_written_); !s) {
      status = std::move(s);
      break;
    }
    frame_end_ = bytes_written_;
    ++frames_encoded_;
    used += kFrameSamples;
  }
  left_.erase(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(used));
  right_.erase(right_.begin(), right_.begin() + static_cast<std::ptrdiff_t>(used));
  return status;
}

IoStatus Mp3StreamWriter::checkpoint() {
  if (auto s = sink_->flush(); !s) return s;
  return sink_->sync_data();
}

IoStatus Mp3StreamWriter::finalize() {
  if (auto s = encode_pending(); !s) return s;
  // After 1152 input samples the target is 2209, so a second frame is made (2304). Empty input
  // still gives one silent frame. Fewer than 1152 samples are pending here, so each resize only
  // adds zeros and each pass encodes one frame.
  while (frames_encoded_ * kFrameSamples < input_frames_ + kEncoderDelay) {
    left_.resize(kFrameSamples, 0.0f);
    right_.resize(kFrameSamples, 0.0f);
    if (auto s = encode_pending(); !s) return s;
  }
  return checkpoint();
}

IoStatus Mp3StreamWriter::salvage() {
  if (auto s = sink_->set_len(frame_end_); !s) return s;
  bytes_written_ = frame_end_;
  left_.clear();
  right_.clear();
  salvaged_ = true;
  // The position must go back to the new end as well, not just the length.
  if (auto at = sink_->seek(SeekOrigin::Start, static_cast<std::int64_t>(frame_end_)); !at) return at.take_error();
  return checkpoint();
}

std::uint64_t Mp3StreamWriter::frames_in_file() const {
  if (!salvaged_) return input_frames_;
  if (frames_encoded_ == 0) return 0;
  const std::uint64_t playable = frames_encoded_ * kFrameSamples;
  // Two frames hold 2304 - 1057 = 1247 playable samples. The minimum keeps padding from being
  // counted as input.
  return playable <= kEncoderDelay ? 0 : std::min(input_frames_, playable - kEncoderDelay);
}

}  // namespace kavrel::engine::recording
