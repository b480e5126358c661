// FLAC recording: libFLAC encodes fixed blocks of 4096 frames on the writer thread and hands each
// frame over as it is made; the frame goes to the file at once. The file starts with metadata of
// a fixed size (STREAMINFO and a 600-point seek table, 10,846 bytes) that this writer keeps itself
// and rewrites in place at the end or after a failure, so it always describes the frames kept.
#pragma once

#include <FLAC/stream_encoder.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "recording/media_sink.h"
#include "recording/records.h"
#include "recording/stream_encoder.h"

namespace kavrel::engine::recording {

namespace flac {

inline constexpr std::uint32_t kBlockSize = 4096;
inline constexpr std::size_t kSeekPoints = 600;
inline constexpr std::uint64_t kMetadataLen = 4 + 4 + 34 + 4 + kSeekPoints * 18;  // 10,846

struct SeekPoint {
  std::uint64_t sample = 0;
  std::uint64_t offset = 0;  // from the first frame's header
  std::uint16_t samples = 0;
};

// A fixed-capacity seek table: one point per `interval` samples, halved (every other point kept,
// interval doubled) whenever it would overflow, so a long take keeps points over its whole length.
struct SeekTable {
  std::vector<SeekPoint> points;
  std::size_t capacity = kSeekPoints;
  std::uint64_t interval = 1;
  std::uint64_t next_sample = 0;

  explicit SeekTable(std::uint32_t sample_rate, std::size_t cap = kSeekPoints);
  void note_frame(std::uint64_t first_sample, std::uint64_t offset, std::uint16_t frame_samples);
  // capacity × 18 bytes: the points in time order, then placeholders.
  std::vector<std::uint8_t> to_bytes() const;
};

struct StreamInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 16;
  std::uint32_t min_frame = 0, max_frame = 0;
  std::uint64_t total_samples = 0;
  std::array<std::uint8_t, 16> md5{};
};
std::array<std::uint8_t, 34> stream_info_bytes(const StreamInfo& info);

}  // namespace flac

class FlacStreamWriter final : public StreamEncoder {
 public:
  // Writes the 10,846 metadata bytes at offset 0. Float samples are refused; the sink is closed
  // on any failure.
  static IoResult<std::unique_ptr<FlacStreamWriter>> create(std::unique_ptr<MediaSink> sink,
                                                            std::uint32_t sample_rate, SampleFormat format);
  ~FlacStreamWriter() override;

  IoStatus write_frames(std::span<const StereoFrame> frames) override;
  IoStatus checkpoint() override;
  IoStatus finalize() override;
  IoStatus salvage() override;
  std::uint64_t frames_in_file() const override;
  std::uint64_t bytes_in_file() const override { return frame_end_; }

  const flac::SeekTable& seek_table() const { return seek_table_; }

 private:
  FlacStreamWriter(std::unique_ptr<MediaSink> sink, std::uint32_t sample_rate, std::uint16_t bits);
  static int on_write(const FLAC__StreamEncoder*, const unsigned char* buffer, std::size_t bytes,
                      std::uint32_t samples, std::uint32_t current_frame, void* self);
  IoStatus take_frame(const unsigned char* buffer, std::size_t bytes, std::uint32_t samples);
  IoStatus encoder_failure(const char* context);
  IoStatus write_final_metadata();

  FLAC__StreamEncoder* encoder_ = nullptr;
  std::unique_ptr<MediaSink> sink_;
  flac::SeekTable seek_table_;
  flac::StreamInfo info_;
  EVP_MD_CTX* md5_ = nullptr;
  std::vector<std::int32_t> unframed_;  // interleaved samples handed to libFLAC, not yet in a frame
  std::size_t unframed_head_ = 0;
  std::vector<std::uint8_t> md5_bytes_;
  std::optional<IoError> sink_error_;
  std::uint64_t total_samples_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t frame_end_ = flac::kMetadataLen;
  bool started_ = false;   // past libFLAC's own header bytes
  bool closed_ = false;    // finalised or salvaged, or the encoder failed: nothing more is written
};

}  // namespace kavrel::engine::recording
