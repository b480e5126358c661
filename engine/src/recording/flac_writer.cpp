#include "recording/flac_writer.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <limits>
#include <string>

#include "recording/wav.h"

namespace kavrel::engine::recording {

namespace flac {

namespace {

void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

SeekTable::SeekTable(std::uint32_t sample_rate, std::size_t cap)
    : capacity(cap), interval(sample_rate == 0 ? 1 : sample_rate) {
  points.reserve(capacity);
}

void SeekTable::note_frame(std::uint64_t first_sample, std::uint64_t offset, std::uint16_t frame_samples) {
  if (first_sample < next_sample) return;
  if (points.size() >= capacity) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); i += 2) points[kept++] = points[i];
    points.resize(kept);
    interval = interval > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                        : interval * 2;
    next_sample = points.empty() ? 0 : saturating_add(points.back().sample, interval);
    if (first_sample < next_sample) return;
  }
  points.push_back({first_sample, offset, frame_samples});
  next_sample = saturating_add(first_sample, interval);
}

std::vector<std::uint8_t> SeekTable::to_bytes() const {
  std::vector<std::uint8_t> out(capacity * 18, 0);
  for (std::size_t i = 0; i < capacity; ++i) {
    std::uint8_t* p = out.data() + i * 18;
    if (i < points.size()) {
      put_be(p, points[i].sample, 8);
      put_be(p + 8, points[i].offset, 8);
      put_be(p + 16, points[i].samples, 2);
    } else {
      put_be(p, std::numeric_limits<std::uint64_t>::max(), 8);  // placeholder: offset and samples 0
    }
  }
  return out;
}

std::array<std::uint8_t, 34> stream_info_bytes(const StreamInfo& info) {
  std::array<std::uint8_t, 34> b{};
  put_be(b.data(), kBlockSize, 2);
  put_be(b.data() + 2, kBlockSize, 2);
  put_be(b.data() + 4, info.min_frame, 3);
  put_be(b.data() + 7, info.max_frame, 3);
  // 20 bits rate, 3 bits channels − 1, 5 bits bits − 1, 36 bits total samples.
  const std::uint64_t packed = (static_cast<std::uint64_t>(info.sample_rate & 0xFFFFF) << 44) |
                               (static_cast<std::uint64_t>(2 - 1) << 41) |
                               (static_cast<std::uint64_t>(info.bits - 1) << 36) |
                               (info.total_samples & 0xFFFFFFFFFull);
  put_be(b.data() + 10, packed, 8);
  std::copy(info.md5.begin(), info.md5.end(), b.begin() + 18);
  return b;
}

}  // namespace flac

namespace {

IoError invalid_data(const std::string& context, const std::string& detail) {
  return rec_error(RecErrc::invalid_data, context + ": " + detail);
}

std::string encoder_state_text(const FLAC__StreamEncoder* e) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
}

}  // namespace

FlacStreamWriter::FlacStreamWriter(std::unique_ptr<MediaSink> sink, std::uint32_t sample_rate, std::uint16_t bits)
    : sink_(std::move(sink)), seek_table_(sample_rate) {
  info_.sample_rate = sample_rate;
  info_.bits = bits;
  unframed_.reserve(2 * (flac::kBlockSize + 1) * 2);
}

FlacStreamWriter::~FlacStreamWriter() {
  closed_ = true;  // whatever libFLAC still holds is dropped, never written behind our back
  if (encoder_) FLAC__stream_encoder_delete(encoder_);
  if (md5_) EVP_MD_CTX_free(md5_);
}

IoResult<std::unique_ptr<FlacStreamWriter>> FlacStreamWriter::create(std::unique_ptr<MediaSink> sink,
                                                                     std::uint32_t sample_rate, SampleFormat format) {
  if (format == SampleFormat::Float32)
    return rec_error(RecErrc::invalid_input, "FLAC supports 16-bit or 24-bit samples, not float");
  if (sample_rate == 0 || sample_rate > 655350)
    return invalid_data("FLAC stream parameters", "sample rate " + std::to_string(sample_rate) + " Hz is not valid");
  std::unique_ptr<FlacStreamWriter> w(new FlacStreamWriter(std::move(sink), sample_rate, bits_per_sample(format)));
  w->md5_ = EVP_MD_CTX_new();
  if (!w->md5_ || EVP_DigestInit_ex(w->md5_, EVP_md5(), nullptr) != 1)
    return invalid_data("FLAC MD5", "the MD5 digest could not be set up");
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (!e) return invalid_data("FLAC encoder configuration", "out of memory");
  w->encoder_ = e;
  const bool configured =
      FLAC__stream_encoder_set_verify(e, false) && FLAC__stream_encoder_set_streamable_subset(e, true) &&
      FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, w->info_.bits) &&
      FLAC__stream_encoder_set_sample_rate(e, sample_rate) &&
      FLAC__stream_encoder_set_blocksize(e, flac::kBlockSize) &&
      FLAC__stream_encoder_set_do_mid_side_stereo(e, true) &&
      FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
      FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") && FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
      FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
      FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false) &&
      FLAC__stream_encoder_set_do_exhaustive_model_search(e, false) &&
      FLAC__stream_encoder_set_min_residual_partition_order(e, 0) &&
      FLAC__stream_encoder_set_max_residual_partition_order(e, 6) &&
      FLAC__stream_encoder_set_total_samples_estimate(e, 0);
  if (!configured) return invalid_data("FLAC encoder configuration", encoder_state_text(e));
  FLAC__StreamEncoderWriteCallback write_cb = [](const FLAC__StreamEncoder* enc, const FLAC__byte buffer[],
                                                 std::size_t bytes, std::uint32_t samples, std::uint32_t frame,
                                                 void* self) {
    return static_cast<FLAC__StreamEncoderWriteStatus>(on_write(enc, buffer, bytes, samples, frame, self));
  };
  const auto init = FLAC__stream_encoder_init_stream(e, write_cb, nullptr, nullptr, nullptr, w.get());
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (w->sink_error_) return *w->sink_error_;
    return invalid_data("FLAC stream parameters", FLAC__StreamEncoderInitStatusString[init]);
  }
  w->started_ = true;  // libFLAC's own metadata has gone by; from here on only frames arrive

  std::vector<std::uint8_t> head;
  head.reserve(flac::kMetadataLen);
  const std::uint8_t magic[8] = {'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 0x22};
  head.insert(head.end(), magic, magic + 8);
  const auto info = flac::stream_info_bytes(w->info_);
  head.insert(head.end(), info.begin(), info.end());
  const std::uint8_t seek_header[4] = {0x83, 0x00, 0x2A, 0x30};
  head.insert(head.end(), seek_header, seek_header + 4);
  const auto table = w->seek_table_.to_bytes();
  head.insert(head.end(), table.begin(), table.end());
  if (auto s = w->sink_->rewind(); !s) return s.take_error();
  std::uint64_t count = 0;
  if (auto s = write_all_counted(*w->sink_, head, count); !s) return s.take_error();
  w->bytes_written_ = count;
  w->frame_end_ = count;
  return w;
}

int FlacStreamWriter::on_write(const FLAC__StreamEncoder*, const unsigned char* buffer, std::size_t bytes,
                               std::uint32_t samples, std::uint32_t, void* self) {
  auto* w = static_cast<FlacStreamWriter*>(self);
  if (!w->started_ || w->closed_) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // libFLAC's own header
  if (auto s = w->take_frame(buffer, bytes, samples); !s) {
    w->sink_error_ = s.take_error();
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

IoStatus FlacStreamWriter::take_frame(const unsigned char* buffer, std::size_t bytes, std::uint32_t samples) {
  // A failed write leaves every count as it was, so a salvage describes exactly the frames kept.
  if (auto s = write_all_counted(*sink_, Bytes(buffer, bytes), bytes_written_); !s) return s;
  seek_table_.note_frame(total_samples_, frame_end_ - flac::kMetadataLen, static_cast<std::uint16_t>(samples));
  frame_end_ = bytes_written_;

  const std::size_t values = std::min<std::size_t>(2u * samples, unframed_.size() - unframed_head_);
  const int width = info_.bits / 8;
  md5_bytes_.resize(values * static_cast<std::size_t>(width));
  std::uint8_t* p = md5_bytes_.data();
  for (std::size_t i = 0; i < values; ++i) {
    const std::int32_t v = unframed_[unframed_head_ + i];
    for (int k = 0; k < width; ++k) *p++ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k));
  }
  unframed_head_ += values;  // compacted by the next write, never while libFLAC reads the list
  if (EVP_DigestUpdate(md5_, md5_bytes_.data(), md5_bytes_.size()) != 1)
    return invalid_data("FLAC MD5", "the MD5 digest could not take the samples");
  const auto size = static_cast<std::uint32_t>(bytes);
  if (total_samples_ == 0 || size < info_.min_frame) info_.min_frame = size;
  info_.max_frame = std::max(info_.max_frame, size);
  total_samples_ += samples;
  return io::Ok{};
}

IoStatus FlacStreamWriter::encoder_failure(const char* context) {
  closed_ = true;
  if (sink_error_) return *sink_error_;
  return invalid_data(context, encoder_state_text(encoder_));
}

IoStatus FlacStreamWriter::write_frames(std::span<const StereoFrame> frames) {
  if (closed_) {
    if (sink_error_) return *sink_error_;
    return rec_error(RecErrc::invalid_input, "the FLAC stream is already complete");
  }
  if (frames.empty()) return io::Ok{};
  // Move the samples still waiting for their frame to the front, then add the new ones.
  if (unframed_head_ > 0) {
    unframed_.erase(unframed_.begin(), unframed_.begin() + static_cast<std::ptrdiff_t>(unframed_head_));
    unframed_head_ = 0;
  }
  const std::size_t first = unframed_.size();
  unframed_.resize(first + 2 * frames.size());
  const bool sixteen = info_.bits == 16;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    unframed_[first + 2 * i] = sixteen ? pcm16_sample(frames[i].left) : pcm24_sample(frames[i].left);
    unframed_[first + 2 * i + 1] = sixteen ? pcm16_sample(frames[i].right) : pcm24_sample(frames[i].right);
  }
  // libFLAC may emit frames during the call; they only move the head of the list forward.
  if (!FLAC__stream_encoder_process_interleaved(encoder_, unframed_.data() + first,
                                                static_cast<std::uint32_t>(frames.size())))
    return encoder_failure("FLAC frame encode");
  return io::Ok{};
}

IoStatus FlacStreamWriter::checkpoint() {
  if (auto s = sink_->flush(); !s) return s;
  return sink_->sync_data();
}

IoStatus FlacStreamWriter::finalize() {
  if (closed_ && sink_error_) return *sink_error_;
  if (!closed_) {
    const bool finished = FLAC__stream_encoder_finish(encoder_);
    if (!finished) return encoder_failure("FLAC frame encode");
    closed_ = true;
    unframed_.clear();
    unframed_head_ = 0;
  }
  return write_final_metadata();
}

IoStatus FlacStreamWriter::salvage() {
  closed_ = true;
  unframed_.clear();
  unframed_head_ = 0;
  if (auto s = sink_->set_len(frame_end_); !s) return s;
  bytes_written_ = frame_end_;
  return write_final_metadata();
}

std::uint64_t FlacStreamWriter::frames_in_file() const {
  return total_samples_ + (unframed_.size() - unframed_head_) / 2;
}

IoStatus FlacStreamWriter::write_final_metadata() {
  flac::StreamInfo info = info_;
  info.total_samples = total_samples_;
  if (total_samples_ == 0) {
    info.min_frame = info.max_frame = 0;
    info.md5 = {};
  } else {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int len = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, md5_) == 1 && EVP_DigestFinal_ex(copy, info.md5.data(), &len) == 1;
    EVP_MD_CTX_free(copy);
    if (!ok || len != 16) return invalid_data("FLAC MD5", "the MD5 digest could not be finished");
  }
  const auto stream_info = flac::stream_info_bytes(info);
  const auto table = seek_table_.to_bytes();
  if (auto s = sink_->seek(SeekOrigin::Start, 8); !s) return s.take_error();
  if (auto s = sink_->write_all(stream_info); !s) return s;
  if (auto s = sink_->seek(SeekOrigin::Start, 46); !s) return s.take_error();
  if (auto s = sink_->write_all(table); !s) return s;
  if (auto s = sink_->seek(SeekOrigin::Start, static_cast<std::int64_t>(bytes_written_)); !s) return s.take_error();
  if (auto s = sink_->flush(); !s) return s;
  return sink_->sync_data();
}

}  // namespace kavrel::engine::recording
