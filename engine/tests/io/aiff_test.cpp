// AIFF/AIFC reader: sample rates, sample decoding, the chunk walk over hand-built files.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "fixtures.h"
#include "io/aiff.h"
#include "io/byte_source.h"

using namespace kavrel::engine::io;
using Kind = AiffSampleEncoding::Kind;

namespace {

// Checks the AIFF reader against files built byte by byte in memory, so that each size, order and
// odd value is under the test's control. The builder appends big-endian fields and padded chunks,
// using this encoder for the 80-bit sample rate, and then hands its bytes to the parser as a
// memory source. Separate tests feed the rate parser and the sample decoder directly, without a
// file around them. The format sniffing takes a path, so its test writes the built bytes to disk.
std::array<std::uint8_t, 10> ieee80(long double value) {
  std::array<std::uint8_t, 10> b{};
  int exp = 0;
  const long double m = std::frexp(value, &exp);  // value = m * 2^exp, m in [0.5, 1)
  // Scaling by 2^64 puts the leading 1 in the top bit, since this format stores that bit instead
  // of implying it.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 64));
  // The format counts from 1.x rather than 0.5, hence the minus 1; 16383 is the exponent bias. For
  // 44100, frexp gives 16, so e is 16398 and the bytes begin 40 0E AC 44. The sign bit stays
  // clear, so this suits positive values.
  const int e = exp - 1 + 16383;
  b[0] = static_cast<std::uint8_t>(e >> 8);
  b[1] = static_cast<std::uint8_t>(e);
  for (int i = 0; i < 8; ++i) b[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
  return b;
}

struct AiffBuilder {
  std::vector<std::uint8_t> bytes;
  explicit AiffBuilder(const char* type = "AIFF") {
    tag("FORM");
    // The FORM size is never filled in, so the tests that expect a header also show that the walk
    // isn't bounded by this field.
    be32(0);
    tag(type);
  }
  // Copies exactly four characters, so shorter ids need trailing spaces, as in "ID3 ".
  void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
  void be16(std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void be32(std::uint32_t v) {
    be16(v >> 16);
    be16(v & 0xFFFF);
  }
  // The default of `declared` means "use the real size"; another value lets a test write a size
  // that disagrees with the data. Padding follows the real payload, and the pad byte isn't counted
  // in the size.
  void chunk(const char* id, const std::vector<std::uint8_t>& payload, std::uint32_t declared = 0xFFFFFFFF) {
    tag(id);
    be32(declared == 0xFFFFFFFF ? static_cast<std::uint32_t>(payload.size()) : declared);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (payload.size() % 2) bytes.push_back(0);
  }
  static std::vector<std::uint8_t> comm(std::uint16_t ch, std::uint32_t frames, std::uint16_t bits, long double rate,
                                        const char* compression = nullptr) {
    AiffBuilder b;
    // Borrows the builder for its big-endian writers and drops the FORM header it starts with. The
    // payload is 18 bytes, or 24 with a compression type.
    b.bytes.clear();
    b.be16(ch);
    b.be32(frames);
    b.be16(bits);
    const auto r = ieee80(rate);
    b.bytes.insert(b.bytes.end(), r.begin(), r.end());
    if (compression) {
      b.tag(compression);
      b.bytes.push_back(0);  // empty pascal name
      b.bytes.push_back(0);
    }
    return b.bytes;
  }
  static std::vector<std::uint8_t> ssnd(const std::vector<std::uint8_t>& data) {
    // Sound data is preceded by two 32-bit fields, offset and block size, both zero here. They
    // count towards the chunk size but not towards the audio length.
    std::vector<std::uint8_t> p(8, 0);
    p.insert(p.end(), data.begin(), data.end());
    return p;
  }
  std::optional<AiffHeaderInfo> parse() const {
    MemorySource src(bytes.data(), bytes.size());
    return parse_aiff_header(src);
  }
};

}  // namespace

TEST(AiffReader, SampleRateFromExtendedNumber) {
  struct Case {
    long double rate;
    std::optional<std::uint32_t> expected;
  };
  // Halves round up, so 44100.5 becomes 44101. The limits of 8000 and 384000 apply before
  // rounding: 7999.9 and 384000.4 are refused although both would round to an accepted rate.
  for (const Case& c : {Case{44100.0L, 44100}, Case{44100.5L, 44101}, Case{8000.0L, 8000}, Case{7999.9L, std::nullopt},
                        Case{384000.4L, std::nullopt}, Case{384000.0L, 384000}, Case{96000.0L, 96000}}) {
    SCOPED_TRACE(static_cast<double>(c.rate));
    const auto b = ieee80(c.rate);
    EXPECT_EQ(parse_ieee80_be(std::span<const std::uint8_t, 10>(b.data(), 10)), c.expected);
  }
  std::array<std::uint8_t, 10> zero{};
  EXPECT_EQ(parse_ieee80_be(std::span<const std::uint8_t, 10>(zero.data(), 10)), std::nullopt);
  auto negative = ieee80(44100.0L);
  // The top bit of the first byte is the sign, so this turns the valid 44100 into -44100.
  negative[0] |= 0x80;
  EXPECT_EQ(parse_ieee80_be(std::span<const std::uint8_t, 10>(negative.data(), 10)), std::nullopt);
}

TEST(AiffReader, DecodesEachEncoding) {
  struct Case {
    AiffSampleEncoding enc;
    std::vector<std::uint8_t> bytes;
    float expected;
  };
  auto f32 = [](float v) {
    std::uint32_t u;
    // Copies the bit pattern and then writes it high byte first, so the result doesn't depend on
    // the byte order of the machine.
    std::memcpy(&u, &v, 4);
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                                     static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  };
  auto f64 = [](double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    std::vector<std::uint8_t> b;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return b;
  };
  // Integers are divided by half their range: unsigned 255 gives (255 - 128) / 128 = 0.9921875,
  // and little-endian 00 00 C0 is -4194304 / 8388608 = -0.5. Floats are limited to 4 either way,
  // so 10 becomes 4 and -9 becomes -4, but infinity and NaN become 0 instead of the limit.
  const std::vector<Case> cases = {
      {{Kind::Unsigned8, 8}, {0}, -1.0f},
      {{Kind::Unsigned8, 8}, {255}, 0.9921875f},
      {{Kind::PcmBigEndian, 8}, {0x80}, -1.0f},
      {{Kind::PcmBigEndian, 16}, {0x80, 0x00}, -1.0f},
      {{Kind::PcmLittleEndian, 16}, {0x00, 0x40}, 0.5f},
      {{Kind::PcmBigEndian, 24}, {0x40, 0x00, 0x00}, 0.5f},
      {{Kind::PcmLittleEndian, 24}, {0x00, 0x00, 0xC0}, -0.5f},
      {{Kind::PcmBigEndian, 32}, {0x7F, 0xFF, 0xFF, 0xFF}, static_cast<float>(2147483647.0 / 2147483648.0)},
      {{Kind::Float32, 32}, f32(10.0f), 4.0f},
      {{Kind::Float32, 32}, f32(-0.25f), -0.25f},
      {{Kind::Float32, 32}, f32(INFINITY), 0.0f},
      {{Kind::Float64, 64}, f64(-9.0), -4.0f},
      {{Kind::Float64, 64}, f64(NAN), 0.0f},
      {{Kind::Float64, 64}, f64(0.125), 0.125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.enc.kind));
    // Stops before decoding if the test bytes don't match the sample width, since the decoder is
    // given a bare pointer with no length.
    ASSERT_EQ(c.bytes.size(), c.enc.bytes_per_sample());
    EXPECT_EQ(c.enc.decode_sample(c.bytes.data()), c.expected);
  }
}

TEST(AiffReader, WalksChunksInAnyOrderWithPadding) {
  AiffBuilder b;
  b.chunk("NAME", {'T', 'i', 't', 'l', 'e', ' '});
  b.chunk("SSND", AiffBuilder::ssnd({0x00, 0x01, 0x00}));  // odd size: one pad byte follows
  b.chunk("AUTH", {' ', 'A', 'r', 't'});
  // COMM comes last, so the reader must remember the sound chunk before it knows the format.
  b.chunk("COMM", AiffBuilder::comm(1, 1, 12, 48000.0L));
  const auto info = b.parse();
  ASSERT_TRUE(info);
  // The space after the title and the one before the artist are both trimmed.
  EXPECT_EQ(info->name, "Title");
  EXPECT_EQ(info->author, "Art");
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->sample_rate, 48000u);
  EXPECT_EQ(info->sample_frames, 1u);
  EXPECT_EQ(info->encoding, (AiffSampleEncoding{Kind::PcmBigEndian, 16}));  // 12-bit samples in 16-bit containers
  ASSERT_TRUE(info->sound_data_offset);
  // The chunk holds 11 bytes; without its 8 leading bytes 3 remain. The offset must skip those 8
  // bytes too, which the next check proves by finding the second data byte.
  EXPECT_EQ(info->sound_data_len, 3u);
  EXPECT_EQ(b.bytes[*info->sound_data_offset + 1], 0x01);
}

TEST(AiffReader, CompressionTypes) {
  struct Case {
    const char* type;
    std::uint16_t bits;
    std::optional<AiffSampleEncoding> expected;
  };
  // Bit depths round up to whole bytes, so 20 bits read as 24. The float type is accepted in all
  // lower or all upper case but not mixed, and 40 bits fits no integer encoding.
  const std::vector<Case> cases = {
      {"NONE", 16, AiffSampleEncoding{Kind::PcmBigEndian, 16}}, {"twos", 20, AiffSampleEncoding{Kind::PcmBigEndian, 24}},
      {"sowt", 16, AiffSampleEncoding{Kind::PcmLittleEndian, 16}}, {"fl32", 32, AiffSampleEncoding{Kind::Float32, 32}},
      {"FL32", 32, AiffSampleEncoding{Kind::Float32, 32}},         {"Fl32", 32, std::nullopt},
      {"fl64", 64, AiffSampleEncoding{Kind::Float64, 64}},         {"in24", 24, AiffSampleEncoding{Kind::PcmBigEndian, 24}},
      {"in32", 32, AiffSampleEncoding{Kind::PcmBigEndian, 32}},    {"raw ", 8, AiffSampleEncoding{Kind::Unsigned8, 8}},
      {"ulaw", 16, std::nullopt},                                  {"alaw", 16, std::nullopt},
      {"sowt", 40, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    AiffBuilder b("AIFC");
    b.chunk("COMM", AiffBuilder::comm(2, 10, c.bits, 44100.0L, c.type));
    b.chunk("SSND", AiffBuilder::ssnd(std::vector<std::uint8_t>(40, 0)));
    const auto info = b.parse();
    // An unsupported compression still yields a header; just its encoding is empty, so a caller
    // has to check that field separately.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->encoding, c.expected);
  }
}

TEST(AiffReader, LimitsOfTheWalk) {
  // Too short, wrong magic, no COMM, low rate: no header.
  EXPECT_FALSE(AiffBuilder().parse());
  {
    AiffBuilder b;
    // A rate under 8000 refuses the whole header, even though the rest of the file is well formed.
    b.chunk("COMM", AiffBuilder::comm(1, 1, 16, 7000.0L));
    b.chunk("SSND", AiffBuilder::ssnd({0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(b.parse());
  }
  {
    AiffBuilder b;
    b.chunk("COMM", AiffBuilder::comm(1, 1, 16, 44100.0L));
    b.chunk("ABCD", {0, 0, 0});
    // 12 bytes of FORM header, 26 of COMM and 12 of the padded ABCD chunk. After the cut to 45
    // bytes COMM is still complete, yet no header may come back.
    ASSERT_EQ(b.bytes.size(), 50u);
    b.bytes.resize(45);
    EXPECT_FALSE(b.parse());
  }
  // ID3 chunk sizes: 9 and 1048577 bytes are ignored, 10 and 1048576 taken.
  for (auto [size, taken] : {std::pair{9u, false}, std::pair{10u, true}, std::pair{1048576u, true},
                             std::pair{1048577u, false}}) {
    AiffBuilder b;
    b.chunk("COMM", AiffBuilder::comm(1, 1, 16, 44100.0L));
    // The content is plain filler with no ID3 magic, so the size alone decides whether the chunk
    // is kept.
    b.chunk("ID3 ", std::vector<std::uint8_t>(size, 'x'));
    const auto info = b.parse();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id3_chunk.has_value(), taken) << size;
  }
  // A chunk running past the end is read to the end and ends the walk.
  {
    AiffBuilder b;
    b.chunk("COMM", AiffBuilder::comm(1, 4, 16, 44100.0L));
    // The chunk claims 1000 bytes but 12 are there; less the 8 leading bytes, 4 bytes of audio
    // remain.
    b.chunk("SSND", AiffBuilder::ssnd({1, 2, 3, 4}), 1000);
    const auto info = b.parse();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sound_data_len, 4u);
  }
  // SSND after 128 other chunks is not reached.
  {
    AiffBuilder b;
    b.chunk("COMM", AiffBuilder::comm(1, 1, 16, 44100.0L));
    // With COMM these make 128 chunks, so SSND is the 129th. The header found so far is still
    // returned, without a sound offset.
    for (int i = 0; i < 127; ++i) b.chunk("JUNK", {0, 0});
    b.chunk("SSND", AiffBuilder::ssnd({0, 0}));
    const auto info = b.parse();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->sound_data_offset);
  }
}

TEST(AiffReader, SniffsFormMagicOnly) {
  const std::string aifc = kavrel::test::fixture_path("sniff.bin");
  // The builder's 12 header bytes are enough to be recognised, with no chunk after them.
  AiffBuilder b("AIFC");
  kavrel::test::write_bytes(aifc, b.bytes);
  EXPECT_EQ(sniff_aiff_magic(aifc), AudioFileFormat::Aiff);
  // FORM alone doesn't decide: the type at byte 8 must match as well, and the 4-byte file below
  // ends before reaching it.
  AiffBuilder other("WAVE");
  kavrel::test::write_bytes(aifc, other.bytes);
  EXPECT_EQ(sniff_aiff_magic(aifc), std::nullopt);
  kavrel::test::write_bytes(aifc, {'F', 'O', 'R', 'M'});
  EXPECT_EQ(sniff_aiff_magic(aifc), std::nullopt);
}
