/*
 * Turns the bytes of an AIFF or AIFC file into a header record, and raw sample bytes into floats.
 * parse_aiff_header walks the chunks of a byte source and hands the COMM payload to
 * interpret_comm, which gets the rate from parse_ieee80_be and picks the sample encoding. The
 * record holds just the position and length of the sound data; the caller reads those bytes itself
 * and decodes them with the record's encoding. Both the encoding and the sound position can be
 * empty in a returned header, so check them before use.
 */
#include "io/aiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/tag_text.h"

namespace kavrel::engine::io {

std::size_t AiffSampleEncoding::bytes_per_sample() const {
  switch (kind) {
    case Kind::PcmBigEndian:
    // Rounds up to whole bytes: 12 bits take 2 bytes, 20 bits take 3.
    case Kind::PcmLittleEndian: return (bits + 7u) / 8u;
    case Kind::Unsigned8: return 1;
    case Kind::Float32: return 4;
    case Kind::Float64: return 8;
  }
  return 1;
}

// Nothing checks the length here, so the caller must supply bytes_per_sample() bytes. PCM decodes
// at widths 8, 16, 24 and 32, the ones container_bits yields; another width gives silence.
float AiffSampleEncoding::decode_sample(const std::uint8_t* b) const {
  switch (kind) {
    // Unsigned samples have their midpoint at 128: 0 becomes -1, 128 becomes 0 and 255 becomes
    // about 0.992.
    case Kind::Unsigned8: return (static_cast<float>(b[0]) - 128.0f) / 128.0f;
    case Kind::PcmBigEndian:
    case Kind::PcmLittleEndian: {
      const bool be = kind == Kind::PcmBigEndian;
      switch (bits) {
        case 8: return static_cast<float>(static_cast<std::int8_t>(b[0])) / 128.0f;
        case 16: {
          const auto v = static_cast<std::int16_t>(be ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
          return static_cast<float>(v) / 32768.0f;
        }
        case 24: {
          std::int32_t v = be ? (b[0] << 16) | (b[1] << 8) | b[2] : (b[2] << 16) | (b[1] << 8) | b[0];
          // Extends the sign of the 24-bit value by hand: bytes FF FF FF give 16777215, and
          // subtracting 16777216 leaves -1.
          if (v & 0x800000) v -= 0x1000000;
          return static_cast<float>(v) / 8388608.0f;
        }
        case 32: {
          const auto v = static_cast<std::int32_t>(be ? be32(b) : le32(b));
          // Divides in double because a float cannot hold every 32-bit integer; the one rounding
          // comes at the end, where 2147483647 becomes 1.0.
          return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        default: return 0.0f;
      }
    }
    case Kind::Float32: {
      const std::uint32_t u = be32(b);
      float f;
      std::memcpy(&f, &u, 4);
      // NaN and infinity become silence first, since clamp would let a NaN through. Finite values
      // may exceed full scale, up to 4 either way.
      if (!std::isfinite(f)) return 0.0f;
      return std::clamp(f, -4.0f, 4.0f);
    }
    case Kind::Float64: {
      const std::uint64_t u = (static_cast<std::uint64_t>(be32(b)) << 32) | be32(b + 4);
      // An exponent field of all ones marks infinity or NaN, so the bits alone decide before any
      // conversion.
      if (((u >> 52) & 0x7FF) == 0x7FF) return 0.0f;
      double d;
      std::memcpy(&d, &u, 8);
      return std::clamp(static_cast<float>(d), -4.0f, 4.0f);
    }
  }
  return 0.0f;
}

std::optional<AudioFileFormat> sniff_aiff_magic(const std::string& path) {
  FileSource f;
  // open returns something true on failure. A file that can't be opened or is shorter than 12
  // bytes counts as no match.
  if (f.open(path)) return std::nullopt;
  std::uint8_t h[12];
  if (!read_exact(f, h, 12)) return std::nullopt;
  if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
    return AudioFileFormat::Aiff;
  return std::nullopt;
}

std::optional<std::uint32_t> parse_ieee80_be(std::span<const std::uint8_t, 10> b) {
  const std::uint16_t se = be16(b.data());
  if (se & 0x8000) return std::nullopt;
  const int exponent = se & 0x7FFF;
  const std::uint64_t mantissa = (static_cast<std::uint64_t>(be32(b.data() + 2)) << 32) | be32(b.data() + 6);
  if (exponent == 0 && mantissa == 0) return std::nullopt;
  // The mantissa is an integer with its leading one at bit 63, so the exponent loses the bias
  // 16383 plus 63. For 44100 Hz the exponent is 16398 and the mantissa 44100 * 2^48; the shift of
  // -48 gives 44100.
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
  if (!std::isfinite(value) || value < 8000.0 || value > 384000.0) return std::nullopt;
  return static_cast<std::uint32_t>(std::llround(value));
}

namespace {

std::uint16_t container_bits(std::uint16_t bits) {
  if (bits >= 1 && bits <= 8) return 8;
  if (bits <= 16) return 16;
  if (bits <= 24) return 24;
  return 32;
}

// Interprets a COMM payload; false when the sample rate is invalid (the header is then none).
bool interpret_comm(const std::uint8_t* p, std::size_t len, bool aifc, AiffHeaderInfo& info) {
  info.channels = be16(p);
  info.sample_frames = be32(p + 2);
  const std::uint16_t bits = be16(p + 6);
  const auto rate = parse_ieee80_be(std::span<const std::uint8_t, 10>(p + 8, 10));
  if (!rate) return false;
  info.sample_rate = *rate;
  const bool pcm_ok = bits >= 1 && bits <= 32;
  using K = AiffSampleEncoding::Kind;
  const AiffSampleEncoding pcm_be{K::PcmBigEndian, container_bits(bits)};
  // Clears what an earlier COMM chunk may have set, so an unsupported later one can't keep the old
  // encoding.
  info.encoding.reset();
  if (!aifc || len < 22) {
    if (pcm_ok) info.encoding = pcm_be;
    return true;
  }
  const char* c = reinterpret_cast<const char*>(p + 18);
  auto is = [c](const char* t) { return std::memcmp(c, t, 4) == 0; };
  if (is("NONE") || is("twos")) {
    if (pcm_ok) info.encoding = pcm_be;
  } else if (is("sowt")) {
    if (pcm_ok) info.encoding = AiffSampleEncoding{K::PcmLittleEndian, container_bits(bits)};
  } else if (is("fl32") || is("FL32")) {
    info.encoding = AiffSampleEncoding{K::Float32, 32};
  } else if (is("fl64") || is("FL64")) {
    info.encoding = AiffSampleEncoding{K::Float64, 64};
  } else if (is("in24")) {
    info.encoding = AiffSampleEncoding{K::PcmBigEndian, 24};
  } else if (is("in32")) {
    info.encoding = AiffSampleEncoding{K::PcmBigEndian, 32};
  } else if (is("raw ")) {
    info.encoding = AiffSampleEncoding{K::Unsigned8, 8};
  }
  return true;
}

// Allocates len bytes up front, so the caller bounds len first (4096 in the chunk walk).
std::optional<std::string> read_text_chunk(ByteSource& src, std::uint64_t len) {
  std::string bytes(static_cast<std::size_t>(len), '\0');
  if (!read_exact(src, bytes.data(), bytes.size())) return std::nullopt;
  return clean_tag_value(utf8_lossy(bytes));
}

}  // namespace

std::optional<AiffHeaderInfo> parse_aiff_header(ByteSource& src) {
  const std::uint64_t size = src.size();
  if (size < 46) return std::nullopt;
  std::uint8_t h[12];
  if (!src.seek(0) || !read_exact(src, h, 12)) return std::nullopt;
  if (std::memcmp(h, "FORM", 4) != 0) return std::nullopt;
  bool aifc;
  if (std::memcmp(h + 8, "AIFF", 4) == 0) aifc = false;
  else if (std::memcmp(h + 8, "AIFC", 4) == 0) aifc = true;
  else return std::nullopt;

  AiffHeaderInfo info;
  std::uint64_t pos = 12;
  // The cap bounds the work on a file made of many tiny chunks; what was found by then is still
  // used.
  for (int chunk = 0; chunk < 128; ++chunk) {
    if (!src.seek(pos)) return std::nullopt;
    std::uint8_t ch[8];
    if (!read_exact(src, ch, 8)) break;
    const std::uint32_t declared = be32(ch + 4);
    const std::uint64_t after = pos + 8;
    const std::uint64_t left = size > after ? size - after : 0;
    // A chunk that claims more than the file holds is cut to the bytes left, so a truncated file
    // keeps its remaining sound.
    const std::uint64_t len = std::min<std::uint64_t>(declared, left);
    const std::string id(reinterpret_cast<const char*>(ch), 4);
    if (id == "COMM" && len >= 18) {
      std::uint8_t comm[26] = {};
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len, 26));
      if (!read_exact(src, comm, take)) return std::nullopt;
      if (!interpret_comm(comm, take, aifc, info)) return std::nullopt;
    } else if (id == "SSND" && len >= 8) {
      std::uint8_t s[8];
      if (!read_exact(src, s, 8)) return std::nullopt;
      const std::uint64_t offset = be32(s);
      if (offset + 8 <= len) {
        // Skips the 8-byte chunk header and the 8 bytes just read, then the offset. With pos 38,
        // offset 0 and len 1008, the sound starts at 54 and runs 1000 bytes.
        info.sound_data_offset = pos + 16 + offset;
        info.sound_data_len = len - 8 - offset;
      }
    } else if ((id == "NAME" || id == "AUTH") && len >= 1 && len <= 4096) {
      auto& field = id == "NAME" ? info.name : info.author;
      // The first text that reads successfully wins; later chunks of the same id are ignored.
      if (!field) field = read_text_chunk(src, len);
    } else if ((id == "ID3 " || id == "id3 ") && len >= 10 && len <= 1048576 && !info.id3_chunk) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len));
      if (read_exact(src, bytes.data(), bytes.size())) info.id3_chunk = std::move(bytes);
    }
    // Chunks start on even positions, so a declared length of 5 advances by 6. The declared length
    // is used, not the cut one, so an overlong chunk ends the walk.
    const std::uint64_t padded = static_cast<std::uint64_t>(declared) + (declared & 1u);
    const std::uint64_t next = pos + 8 + padded;  // cannot overflow: pos stays below 2^63
    if (next <= pos || next >= size || size - next < 8) break;
    pos = next;
  }
  // Without a COMM chunk both fields are still 0, which rejects the file here.
  if (info.channels == 0 || info.sample_rate < 8000) return std::nullopt;
  return info;
}

}  // namespace kavrel::engine::io
