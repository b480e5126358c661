/*
 * Checks the 36-byte KWVF header: how make derives the bin counts, how the fields are laid out,
 * and what from_bytes refuses. Most tests take a valid header as bytes, overwrite one field at its
 * offset and compare the error text. A header that make accepts must read back equal, and the
 * counts are limited when read, before a caller sizes memory by them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "contracts/kwvf.h"

namespace kavrel::contracts {
namespace {

// Copies the fixed array into a vector so that tests can overwrite, shorten or extend the bytes.
std::vector<std::uint8_t> header_bytes(const KwvfHeader& h) {
  const auto a = h.to_bytes();
  return {a.begin(), a.end()};
}

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string error_of(const Expected<KwvfHeader, ContractError>& r) { return r ? "" : r.error().to_string(); }

TEST(KwvfHeader, MakeComputesLevelCountsAndRoundTrips) {
  struct Case {
    std::uint32_t ms, b75, b150, b300;
  };
  // Counts are rounded up, so even 1 ms gives one bin at every level. For 70 ms, 5.25 and 10.5
  // become 6 and 11. The 300 per second level expects 22, one more than the exact product 21, so
  // replacing the calculation with an exact integer round-up would fail here.
  for (const Case c : {Case{180000, 13500, 27000, 54000}, Case{1, 1, 1, 1}, Case{70, 6, 11, 22},
                       Case{1000, 75, 150, 300}}) {
    auto h = KwvfHeader::make(44100, c.ms);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->bins_75hz, c.b75);
    EXPECT_EQ(h->bins_150hz, c.b150);
    EXPECT_EQ(h->bins_300hz, c.b300);
    EXPECT_EQ(h->version, 1);
    EXPECT_EQ(h->flags, 0);
    EXPECT_EQ(h->overview_bins, 2200u);
    EXPECT_EQ(h->reference_amplitude, 2.0f);
    auto back = KwvfHeader::from_bytes(header_bytes(*h));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *h);
  }
  EXPECT_EQ(error_of(KwvfHeader::make(0, 10)),
            "invalid KWVF binary header: sample_rate and duration_ms must be > 0");
  EXPECT_FALSE(KwvfHeader::make(48000, 0));

  // The longest track still reads back; a longer one is refused when the header is made.
  auto longest = KwvfHeader::make(48000, KwvfHeader::kMaxDurationMs);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->bins_300hz, KwvfHeader::kMaxLevelBins);
  EXPECT_TRUE(KwvfHeader::from_bytes(header_bytes(*longest)));
  // One millisecond over the limit is refused by make itself, so a header that can't be read back
  // is never produced.
  EXPECT_EQ(error_of(KwvfHeader::make(48000, KwvfHeader::kMaxDurationMs + 1)),
            "invalid KWVF binary header: duration_ms exceeds the limit of 172800000");
}

TEST(KwvfHeader, LayoutIsLittleEndianAtTheDocumentedOffsets) {
  KwvfHeader h = *KwvfHeader::make(48000, 1000);
  h.flags = 1;
  const auto b = h.to_bytes();
  // Little-endian throughout: 48000 is 0xBB80, 1000 is 0x03E8, 2200 is 0x0898 and 300 is 0x012C.
  // The bytes 0, 0, 0, 0x40 are the float 2.0, whose bit pattern is 0x40000000.
  const std::uint8_t expected[36] = {'K', 'W', 'V', 'F', 1, 0, 1, 0, 0x80, 0xBB, 0, 0,
                                     0xE8, 3, 0, 0, 0, 0, 0, 0x40, 0x98, 8, 0, 0,
                                     75, 0, 0, 0, 150, 0, 0, 0, 0x2C, 1, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), expected, 36), 0);
  EXPECT_EQ(KwvfHeader::from_bytes(header_bytes(h))->flags, 1);
}

TEST(KwvfHeader, FromBytesChecksInOrder) {
  const KwvfHeader good = *KwvfHeader::make(48000, 1000);
  auto bytes = [&] { return header_bytes(good); };

  // The length is checked first, since no field may be read from a buffer shorter than the header.
  EXPECT_EQ(error_of(KwvfHeader::from_bytes(std::vector<std::uint8_t>(35))),
            "invalid KWVF binary header: expected at least 36 bytes, got 35");
  EXPECT_EQ(error_of(KwvfHeader::from_bytes({})),
            "invalid KWVF binary header: expected at least 36 bytes, got 0");

  auto lower = bytes();
  std::memcpy(lower.data(), "kwvf", 4);
  lower[4] = 9;  // the magic is looked at before the version
  EXPECT_EQ(error_of(KwvfHeader::from_bytes(lower)),
            "invalid KWVF binary header: invalid magic bytes (expected KWVF)");

  auto v2 = bytes();
  v2[4] = 2;
  // The zero sample rate is a second fault. The version is still the one reported, because the
  // later fields are judged only once the version is known.
  put_u32(v2, 8, 0);
  EXPECT_EQ(error_of(KwvfHeader::from_bytes(v2)), "invalid KWVF binary header: unsupported KWVF version 2");

  // Negative zero compares equal to zero and is refused with it. NaN fails every ordered
  // comparison, so a check written as "amp <= 0" alone would let it through.
  for (const float amp : {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    auto b = bytes();
    put_u32(b, 16, std::bit_cast<std::uint32_t>(amp));
    EXPECT_EQ(error_of(KwvfHeader::from_bytes(b)),
              "invalid KWVF binary header: reference_amplitude must be finite and > 0");
  }
  auto subnormal = bytes();
  // Bit pattern 1 is the smallest positive subnormal float: still greater than zero and finite, so
  // it is accepted.
  put_u32(subnormal, 16, 1);
  EXPECT_TRUE(KwvfHeader::from_bytes(subnormal));

  // The offsets of sample rate, duration and overview bins, the three integers that may not be
  // zero.
  for (const std::size_t at : {8u, 12u, 20u}) {
    auto b = bytes();
    put_u32(b, at, 0);
    EXPECT_EQ(error_of(KwvfHeader::from_bytes(b)),
              "invalid KWVF binary header: sample_rate, duration_ms, and overview_bins must be > 0");
  }
}

TEST(KwvfHeader, FromBytesLeavesCacheChecksToTheCache) {
  auto b = header_bytes(*KwvfHeader::make(48000, 1000));
  // Unknown flags, zero level counts and an amplitude other than 2.0 all pass here and come back
  // unchanged, so a caller that needs more has to check it.
  b[6] = 0xFF;
  b[7] = 0xFF;
  put_u32(b, 24, 0);
  put_u32(b, 28, 0);
  put_u32(b, 32, 0);
  put_u32(b, 16, std::bit_cast<std::uint32_t>(1.0f));
  auto h = KwvfHeader::from_bytes(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->flags, 0xFFFF);
  EXPECT_EQ(h->reference_amplitude, 1.0f);

  // Bytes after the header are not looked at.
  auto longer = b;
  longer.resize(500, 0xAB);
  EXPECT_EQ(*KwvfHeader::from_bytes(longer), *h);
}

TEST(KwvfHeader, BinCountsAreBoundedBeforeAnyoneAllocatesFromThem) {
  const KwvfHeader good = *KwvfHeader::make(48000, 1000);
  // A corrupt count far beyond any real track is refused outright.
  for (const std::size_t at : {20u, 24u, 28u, 32u}) {
    auto b = header_bytes(good);
    put_u32(b, at, 0xFFFFFFFFu);
    auto r = KwvfHeader::from_bytes(b);
    ASSERT_FALSE(r) << at;
    EXPECT_NE(r.error().to_string().find("exceeds the limit"), std::string::npos);
  }
  auto at_limit = header_bytes(good);
  put_u32(at_limit, 32, KwvfHeader::kMaxLevelBins);
  // The limit itself is allowed. No payload size is given, so a header alone may announce far more
  // data than follows it.
  EXPECT_TRUE(KwvfHeader::from_bytes(at_limit));

  // Against the payload the caller holds: exactly enough passes, one byte short fails.
  const std::uint64_t need = (2200u + 75 + 150 + 300) * 6u;
  // The counts add up to 2725 bins of six bytes each, which gives 16350.
  EXPECT_EQ(good.payload_bytes(), need);
  EXPECT_TRUE(KwvfHeader::from_bytes(header_bytes(good), need));
  auto short_payload = KwvfHeader::from_bytes(header_bytes(good), need - 1);
  ASSERT_FALSE(short_payload);
  EXPECT_EQ(short_payload.error().to_string(),
            "invalid KWVF binary header: bin counts need 16350 payload bytes, only 16349 available");
}

}  // namespace
}  // namespace kavrel::contracts
