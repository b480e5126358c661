/*
 * Walks the chunks of a RIFF/WAVE source up to its samples, then turns those bytes into floats on
 * demand. Opening checks the format and leaves the source at the first sample; from then on fill
 * tops up a buffer from wherever the source stands. read_samples decodes out of that buffer, and
 * read_sample is the same path with a count of one. The buffer positions, the sample counter and
 * the end flag carry over between calls, so reading goes forward only.
 */
#include "io/wav_reader.h"

#include <algorithm>
#include <cstring>

namespace kavrel::engine::io {

namespace {
constexpr std::size_t kBufferBytes = 65536;

// Sub-format GUID tail shared by PCM and IEEE float in extensible format chunks.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}  // namespace

// A failure to open the file reports the system's message; otherwise ownership of the file passes
// to open, which does all the format checks.
std::unique_ptr<WavReader> WavReader::open_file(const std::string& path, std::string& error) {
  auto file = std::make_unique<FileSource>();
  if (auto ec = file->open(path)) {
    error = ec.message();
    return nullptr;
  }
  return open(std::move(file), error);
}

std::unique_ptr<WavReader> WavReader::open(std::unique_ptr<ByteSource> source, std::string& error) {
  std::unique_ptr<WavReader> r(new WavReader());
  ByteSource& src = *source;
  std::uint8_t head[12];
  if (!src.seek(0) || !read_exact(src, head, 12)) {
    error = "Ill-formed WAVE file: file too short for a RIFF header";
    return nullptr;
  }
  if (std::memcmp(head, "RIFF", 4) != 0) {
    error = "Ill-formed WAVE file: no RIFF tag found";
    return nullptr;
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = "Ill-formed WAVE file: no WAVE tag found";
    return nullptr;
  }
  bool have_fmt = false;
  // Chunks start right after the 12-byte RIFF header. The size field inside that header is not
  // consulted; the walk is bounded by the size the source reports.
  std::uint64_t pos = 12;
  const std::uint64_t size = src.size();
  for (;;) {
    std::uint8_t ch[8];
    if (!src.seek(pos) || !read_exact(src, ch, 8)) {
      error = "Ill-formed WAVE file: no data chunk found";
      return nullptr;
    }
    const std::uint32_t len = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (len < 16) {
        error = "Ill-formed WAVE file: invalid fmt chunk size";
        return nullptr;
      }
      // At most 40 bytes are taken, enough for the extensible form. A longer chunk needs no extra
      // skipping, because the next position is computed from the chunk length and not from how far
      // was read.
      std::uint8_t f[40] = {};
      const std::size_t want = std::min<std::uint32_t>(len, 40);
      if (!read_exact(src, f, want)) {
        error = "Ill-formed WAVE file: fmt chunk cut short";
        return nullptr;
      }
      const std::uint16_t tag = le16(f);
      WavSpec spec;
      spec.channels = le16(f + 2);
      spec.sample_rate = le32(f + 4);
      const std::uint16_t block_align = le16(f + 12);
      spec.bits_per_sample = le16(f + 14);
      std::uint16_t sub = tag;
      // The extensible form keeps the real format tag in the first two bytes of a 16-byte GUID at
      // offset 24; the other 14 must match kGuidTail before that tag is believed.
      if (tag == 0xFFFE) {
        if (want < 40) {
          error = "Ill-formed WAVE file: extensible fmt chunk too short";
          return nullptr;
        }
        if (std::memcmp(f + 26, kGuidTail, 14) != 0) {
          error = "Unsupported feature: unknown sub-format in extensible fmt chunk";
          return nullptr;
        }
        sub = le16(f + 24);
      }
      if (sub == 1) {
        spec.format = WavSampleFormat::Int;
      } else if (sub == 3) {
        spec.format = WavSampleFormat::Float;
      } else {
        error = "Unsupported feature: format tag " + std::to_string(sub);
        return nullptr;
      }
      // The range 1 to 64 gives 1 to 8 bytes per sample, so the later divisions by
      // bytes_per_sample_ never meet a zero.
      if (spec.bits_per_sample == 0 || spec.bits_per_sample > 64) {
        error = "Ill-formed WAVE file: invalid bits per sample " + std::to_string(spec.bits_per_sample);
        return nullptr;
      }
      // Rounds up to whole bytes: 12 bits take 2 bytes, and 24-bit stereo must then have a block
      // align of 2 * 3 = 6.
      const std::uint32_t bytes = (spec.bits_per_sample + 7u) / 8u;
      if (spec.channels > 0 && block_align != spec.channels * bytes) {
        error = "Ill-formed WAVE file: invalid block align";
        return nullptr;
      }
      r->spec_ = spec;
      r->bytes_per_sample_ = bytes;
      have_fmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!have_fmt) {
        error = "Ill-formed WAVE file: missing fmt chunk";
        return nullptr;
      }
      r->data_offset_ = pos + 8;
      // The length is not compared with the source size here, so a file cut short still opens;
      // available_samples and the read loop deal with the missing bytes. A trailing fraction of a
      // sample is rounded away.
      r->declared_samples_ = len / r->bytes_per_sample_;
      break;
    }
    // Chunks are padded to an even length: at position 12 with length 17 the next one starts at 12
    // + 8 + 17 + 1 = 38. The 64-bit sum cannot wrap for a 32-bit length.
    const std::uint64_t next = pos + 8 + len + (len & 1u);
    if (next > size) {
      error = "Ill-formed WAVE file: no data chunk found";
      return nullptr;
    }
    pos = next;
  }
  // fill never seeks, so the source must stand exactly here before the first read.
  if (!src.seek(r->data_offset_)) {
    error = "Ill-formed WAVE file: cannot seek to the data";
    return nullptr;
  }
  // Ownership moves only once every check has passed; on a failure the source is destroyed along
  // with the parameter.
  r->src_ = std::move(source);
  // A whole multiple of the sample size, 65535 for 3-byte samples, so a completely filled buffer
  // never splits a sample.
  r->buf_.resize(kBufferBytes - kBufferBytes % r->bytes_per_sample_);
  return r;
}

// With 1000 declared 16-bit samples but only 500 bytes after the data offset, this gives 250.
std::uint64_t WavReader::available_samples() const {
  const std::uint64_t size = src_->size();
  const std::uint64_t bytes = size > data_offset_ ? size - data_offset_ : 0;
  return std::min(declared_samples_, bytes / bytes_per_sample_);
}

bool WavReader::is_supported_layout() const {
  if (spec_.format == WavSampleFormat::Float) return spec_.bits_per_sample == 32;
  const auto b = spec_.bits_per_sample;
  return b == 8 || b == 16 || b == 24 || b == 32;
}

bool WavReader::fill(std::string& error) {
  // Keep a partial sample left at the end of the buffer.
  const std::size_t keep = buf_len_ - buf_pos_;
  std::memmove(buf_.data(), buf_.data() + buf_pos_, keep);
  buf_pos_ = 0;
  buf_len_ = keep;
  // This count includes the bytes just kept, which is why they are subtracted below. Capping the
  // read at the declared data keeps chunks that follow it out of the buffer.
  const std::uint64_t remaining_bytes = (declared_samples_ - samples_read_) * bytes_per_sample_;
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(buf_.size() - keep, remaining_bytes > keep ? remaining_bytes - keep : 0));
  std::error_code ec;
  const std::size_t got = src_->read(buf_.data() + keep, want, ec);
  if (ec) {
    error = "IO error: " + ec.message();
    return false;
  }
  // A short read is taken as the end of the source, and read_samples will not call fill again
  // after it.
  if (got < want) source_done_ = true;
  buf_len_ += got;
  return true;
}

namespace {

// Scales `n` samples of one layout to full scale.
void decode_samples(const std::uint8_t* p, float* out, std::size_t n, WavSampleFormat format, std::uint32_t bytes) {
  // The choice rests on container bytes, so 12-bit integers are scaled as 16-bit ones. Widths with
  // no branch here come out as silence, which makes is_supported_layout worth asking before
  // reading.
  if (format == WavSampleFormat::Float) {
    if (bytes == 4) {
      for (std::size_t i = 0; i < n; ++i, p += 4) {
        const std::uint32_t u = le32(p);
        std::memcpy(&out[i], &u, 4);
      }
    } else if (bytes == 8) {
      for (std::size_t i = 0; i < n; ++i, p += 8) {
        const std::uint64_t u = le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
        double d;
        std::memcpy(&d, &u, 8);
        out[i] = static_cast<float>(d);
      }
    } else {
      std::fill_n(out, n, 0.0f);
    }
    return;
  }
  switch (bytes) {
    case 1:
      // 8-bit data is unsigned: 0 becomes -1.0, 128 becomes 0 and 255 becomes 127/128.
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<int>(p[i]) - 128) / 128.0f;
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i, p += 2) out[i] = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i, p += 3) {
        std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        // Extends the sign by hand: 0x800000 becomes -8388608, which scales to -1.0.
        if (v & 0x800000) v -= 0x1000000;
        out[i] = static_cast<float>(v) / 8388608.0f;
      }
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i, p += 4)
        out[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
      break;
    default:
      std::fill_n(out, n, 0.0f);
      break;
  }
}

}  // namespace

WavReader::ReadStatus WavReader::read_sample(float& out, std::string& error) {
  std::size_t read = 0;
  const ReadStatus st = read_samples(&out, 1, read, error);
  return st == ReadStatus::Error ? st : read == 1 ? ReadStatus::Sample : ReadStatus::End;
}

// On End or Error, `read` still counts the samples already written to `out` by this call. A count
// of zero returns Sample without touching the source.
WavReader::ReadStatus WavReader::read_samples(float* out, std::size_t count, std::size_t& read, std::string& error) {
  read = 0;
  while (read < count) {
    if (samples_read_ >= declared_samples_) return ReadStatus::End;
    if (buf_len_ - buf_pos_ < bytes_per_sample_) {
      if (source_done_) return ReadStatus::End;
      if (!fill(error)) return ReadStatus::Error;
      if (buf_len_ - buf_pos_ < bytes_per_sample_) return ReadStatus::End;
    }
    // Each of the three limits is at least 1 here, so the loop always advances. Asking for 40000
    // 16-bit samples with an empty buffer and enough data takes 32768 in the first round and 7232
    // after a refill.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
        {count - read, (buf_len_ - buf_pos_) / bytes_per_sample_, declared_samples_ - samples_read_}));
    decode_samples(buf_.data() + buf_pos_, out + read, n, spec_.format, bytes_per_sample_);
    buf_pos_ += n * bytes_per_sample_;
    samples_read_ += n;
    read += n;
  }
  return ReadStatus::Sample;
}

}  // namespace kavrel::engine::io
