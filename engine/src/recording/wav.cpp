/*
 * Stores stereo frames as little-endian WAV data and reads the layout of WAV files back.
 * WavStreamWriter::create puts a header for no audio at offset 0, and write_frames appends
 * converted samples and counts their bytes in data_bytes_. Checkpoint, finalize and salvage all
 * end in rewrite_header_and_sync, which builds a fresh header from that count, overwrites the old
 * one and returns to the end of the audio. This works because build_header gives the same length
 * for a sample format whatever the amount of data.
 */
#include "recording/wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kavrel::engine::recording {

namespace {

// Writing byte by byte gives little-endian order on any host: 0x1234 is stored as 34 12.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_id(std::uint8_t* p, const char* id) { std::memcpy(p, id, 4); }
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; as a promoted signed int, 0xFF shifted by 24
// would leave the range.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) { return get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32); }

// In a 32-bit size field of an RF64 file this value means that the real size is in the ds64 chunk.
constexpr std::uint32_t kU32Max = 0xFFFFFFFFu;

std::int32_t to_int(float x, double scale, double lo, double hi) {
  // Tested first because a NaN would pass through clamp and its cast to an integer is undefined.
  // Infinities become silence too, not full scale.
  if (!std::isfinite(x)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(static_cast<double>(x) * scale), lo, hi));
}

}  // namespace

// The integer range is asymmetric: -1.0 gives -32768, while +1.0 would give 32768 and is clamped
// to 32767.
std::int32_t pcm16_sample(float x) noexcept { return to_int(x, 32768.0, -32768.0, 32767.0); }
std::int32_t pcm24_sample(float x) noexcept { return to_int(x, 8388608.0, -8388608.0, 8388607.0); }

namespace wav {

std::vector<std::uint8_t> build_header(std::uint32_t sample_rate, SampleFormat format, std::uint64_t data_bytes) {
  const std::uint64_t h = header_len(format);
  const std::uint32_t b = bytes_per_frame(format);
  // The RIFF size leaves out the first 8 bytes: 1000 bytes of Pcm16 audio give 1000 + 80 - 8 =
  // 1072. Pcm16 data therefore stays plain RIFF up to 4294967220 bytes; one more frame makes it
  // RF64.
  const std::uint64_t riff = data_bytes + h - 8;
  const bool rf64 = riff > kU32Max;
  std::vector<std::uint8_t> out(h, 0);
  std::uint8_t* p = out.data();
  put_id(p, rf64 ? "RF64" : "RIFF");
  put32(p + 4, rf64 ? kU32Max : static_cast<std::uint32_t>(riff));
  put_id(p + 8, "WAVE");
  // Both chunk kinds have a 28-byte body, so "fmt " starts at 12 + 8 + 28 = 48 either way. The
  // JUNK body keeps the zeros the vector was filled with.
  put_id(p + 12, rf64 ? "ds64" : "JUNK");
  put32(p + 16, 28);
  if (rf64) {
    put64(p + 20, riff);
    put64(p + 28, data_bytes);
    put64(p + 36, data_bytes / b);
    put32(p + 44, 0);
  }
  const std::uint64_t byte_rate = static_cast<std::uint64_t>(sample_rate) * b;
  const std::uint32_t data32 = rf64 ? kU32Max : static_cast<std::uint32_t>(data_bytes);
  const bool is_float = format == SampleFormat::Float32;
  put_id(p + 48, "fmt ");
  // The float form carries a two-byte extension size, written as 0 at offset 72, which moves the
  // chunks after it by two bytes.
  put32(p + 52, is_float ? 18 : 16);
  put16(p + 56, is_float ? 3 : 1);
  put16(p + 58, 2);
  put32(p + 60, sample_rate);
  put32(p + 64, byte_rate > kU32Max ? kU32Max : static_cast<std::uint32_t>(byte_rate));
  put16(p + 68, static_cast<std::uint16_t>(b));
  put16(p + 70, bits_per_sample(format));
  if (!is_float) {
    put_id(p + 72, "data");
    put32(p + 76, data32);
  } else {
    put16(p + 72, 0);
    put_id(p + 74, "fact");
    put32(p + 78, 4);
    // A float frame is two 4-byte samples, hence the 8.
    const std::uint64_t frames = data_bytes / 8;
    put32(p + 82, rf64 || frames > 0xFFFFFFFEull ? kU32Max : static_cast<std::uint32_t>(frames));
    put_id(p + 86, "data");
    put32(p + 90, data32);
  }
  return out;
}

// The span may be just the beginning of a file: the audio itself need not be in it, but every
// chunk before "data" must be.
std::optional<WavLayout> parse_layout(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint64_t n = bytes.size();
  if (n < 12 || std::memcmp(p + 8, "WAVE", 4) != 0) return std::nullopt;
  const bool rf64 = std::memcmp(p, "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(p, "RIFF", 4) != 0) || n < 16) return std::nullopt;
  WavLayout layout;
  bool have_fmt = false;
  std::optional<std::uint64_t> ds64_data;
  std::uint64_t at = 12;
  // `at` never passes n, so the unsigned subtraction cannot wrap.
  while (n - at >= 8) {
    const std::uint8_t* c = p + at;
    const std::uint32_t size = get32(c + 4);
    const std::uint64_t body = at + 8;
    const std::uint64_t present = n - body;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      if (present < 16) return std::nullopt;
      const bool is_float = get16(c + 8) == 3;
      layout.is_float = is_float;
      layout.channels = get16(c + 10);
      layout.sample_rate = get32(c + 12);
      layout.bits_per_sample = get16(c + 22);
      have_fmt = true;
    } else if (std::memcmp(c, "ds64", 4) == 0) {
      // The data size is the second 64-bit field of the body, so 16 bytes must be present to read
      // it.
      if (present >= 16)
        ds64_data = get64(c + 16);
      else
        ds64_data.reset();
    } else if (std::memcmp(c, "data", 4) == 0) {
      // Without an earlier "fmt " chunk the rate and sample size would be unknown, so the file is
      // refused.
      if (!have_fmt) return std::nullopt;
      if (rf64 && size == kU32Max) {
        if (!ds64_data) return std::nullopt;
        layout.data_len = *ds64_data;
      } else {
        // The length is taken as declared and may exceed the bytes in the span.
        layout.data_len = size;
      }
      layout.data_offset = body;
      return layout;
    }
    // Chunks are padded to even length: a size of 3 takes up 4 bytes. The sum is 64-bit, so a huge
    // declared size cannot wrap.
    const std::uint64_t next = body + size + (size & 1u);
    if (next > n || n - next < 8) return std::nullopt;
    at = next;
  }
  return std::nullopt;
}

}  // namespace wav

WavStreamWriter::WavStreamWriter(std::unique_ptr<MediaSink> sink, std::uint32_t sample_rate, SampleFormat format)
    : sink_(std::move(sink)), sample_rate_(sample_rate), sample_format_(format) {}

IoResult<std::unique_ptr<WavStreamWriter>> WavStreamWriter::create(std::unique_ptr<MediaSink> sink,
                                                                   std::uint32_t sample_rate, SampleFormat format) {
  if (sample_rate == 0) return rec_error(RecErrc::invalid_input, "WAV sample rate cannot be 0");
  if (auto at = sink->seek(SeekOrigin::Start, 0); !at) return at.take_error();
  // A separate counter keeps the header's bytes out of data_bytes_, which counts audio only.
  std::uint64_t header_count = 0;
  const auto header = wav::build_header(sample_rate, format, 0);
  if (auto s = write_all_counted(*sink, header, header_count); !s) return s.take_error();
  std::unique_ptr<WavStreamWriter> w(new WavStreamWriter(std::move(sink), sample_rate, format));
  w->scratch_.reserve(4096u * bytes_per_frame(format));
  return w;
}

IoStatus WavStreamWriter::write_frames(std::span<const StereoFrame> frames) {
  if (frames.empty()) return io::Ok{};
  scratch_.clear();
  // Stores the low bytes of v, lowest first; a Pcm16 value of -2 becomes FE FF.
  auto push = [this](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) scratch_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const StereoFrame& f : frames) {
    for (const float x : {f.left, f.right}) {
      switch (sample_format_) {
        case SampleFormat::Pcm16: push(static_cast<std::uint32_t>(pcm16_sample(x)), 2); break;
        case SampleFormat::Pcm24: push(static_cast<std::uint32_t>(pcm24_sample(x)), 3); break;
        case SampleFormat::Float32: push(std::bit_cast<std::uint32_t>(std::isfinite(x) ? x : 0.0f), 4); break;
      }
    }
  }
  // The running count may stop inside a frame after a failed write; salvage relies on it to find
  // the leftover bytes.
  return write_all_counted(*sink_, scratch_, data_bytes_);
}

IoStatus WavStreamWriter::rewrite_header_and_sync() {
  // The header declares whole frames only: with 4-byte frames, 10 bytes of audio are declared as
  // 8.
  const std::uint64_t whole = data_bytes_ - data_bytes_ % block();
  const auto header = wav::build_header(sample_rate_, sample_format_, whole);
  if (auto at = sink_->seek(SeekOrigin::Start, 0); !at) return at.take_error();
  std::uint64_t header_count = 0;
  if (auto s = write_all_counted(*sink_, header, header_count); !s) return s;
  const std::uint64_t end = wav::header_len(sample_format_) + data_bytes_;
  // Goes back behind all the audio; otherwise the next write_frames would overwrite the samples
  // right after the header.
  if (auto at = sink_->seek(SeekOrigin::Start, static_cast<std::int64_t>(end)); !at) return at.take_error();
  if (auto s = sink_->flush(); !s) return s;
  return sink_->sync_data();
}

IoStatus WavStreamWriter::salvage() {
  const std::uint64_t partial = data_bytes_ % block();
  // The file is cut before the count changes, so data_bytes_ still matches the file if set_len
  // fails. With 4-byte frames, 4098 bytes lose 2 and become 4096.
  if (auto s = sink_->set_len(wav::header_len(sample_format_) + data_bytes_ - partial); !s) return s;
  data_bytes_ -= partial;
  return rewrite_header_and_sync();
}

}  // namespace kavrel::engine::recording
