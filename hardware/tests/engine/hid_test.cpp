// HID input report fields, platter unwrapping, change detection and jog-screen output reports.
#include <gtest/gtest.h>

#include <vector>

#include "transport/hid.h"

namespace {

using namespace kavrel::hw;
using Bytes = std::vector<std::uint8_t>;

// Builds a field spec whose name is the fixed "f", which the expected error texts below quote.
// Left at its defaults it describes an unsigned, little-endian button.
HidFieldSpec field(std::uint64_t byte_offset, std::uint8_t bit_offset, std::uint8_t bit_len, bool is_signed = false,
                   bool little_endian = true, HidFieldKindTag kind = HidFieldKindTag::Button) {
  HidFieldSpec f;
  f.name = "f";
  f.byte_offset = byte_offset;
  f.bit_offset = bit_offset;
  f.bit_len = bit_len;
  f.is_signed = is_signed;
  f.little_endian = little_endian;
  f.kind.tag = kind;
  return f;
}

// The first table checks decoded values, the second the exact error texts. Byte order changes how
// the bytes are joined before the shift. With bit offset 4 and length 8, big-endian 0x12 0x34
// forms 0x1234, and dropping the low 4 bits and keeping 8 gives 0x23. Little-endian bits run
// upwards from the low byte, so bit 7 of 0x80 and bit 0 of 0x01 give 3.
TEST(HidEngine, ExtractBitsTable) {
  struct Case {
    const char* what;
    Bytes report;
    HidFieldSpec spec;
    std::int64_t value;
  };
  const Case cases[] = {
      {"le 16", {0x01, 0x34, 0x12}, field(1, 0, 16), 0x1234},
      {"be 16", {0x01, 0x34, 0x12}, field(1, 0, 16, false, false), 0x3412},
      {"signed nibble", {0xF0}, field(0, 4, 4, true), -1},
      {"unsigned nibble", {0xF0}, field(0, 4, 4), 15},
      {"le bits across bytes", {0x00, 0x80, 0x01}, field(1, 7, 2), 3},
      {"be shifted", {0x00, 0x12, 0x34}, field(1, 4, 8, false, false), 0x23},
      {"le 32 signed", {0x00, 0xFE, 0xFF, 0xFF, 0xFF}, field(1, 0, 32, true), -2},
      {"be 32 unsigned", {0x00, 0xFF, 0xFF, 0xFF, 0xFE}, field(1, 0, 32, false, false), 0xFFFFFFFE},
      {"single bit", {0x00, 0x04}, field(1, 2, 1), 1},
  };
  for (const auto& c : cases) {
    auto r = HidEngine::extract_bits(c.report, c.spec);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().display();
    EXPECT_EQ(r.value(), c.value) << c.what;
  }
  struct Bad {
    HidFieldSpec spec;
    Bytes report;
    const char* text;
  };
  // Lengths outside 1 to 32 and bit offsets above 7 are rejected before the report is read. The
  // overflow row starts at bit 2^64 - 8, so adding its 8 bits passes the 64-bit range. The last
  // row ends at bit 2 * 8 + 4 + 8 = 28, which needs 4 bytes where only 3 exist.
  const Bad bad[] = {
      {field(0, 0, 0), {0}, "malformed USB-HID report: invalid bit spec on `f`"},
      {field(0, 0, 33), {0, 0, 0, 0, 0}, "malformed USB-HID report: invalid bit spec on `f`"},
      {field(0, 8, 1), {0, 0}, "malformed USB-HID report: invalid bit spec on `f`"},
      {field(~std::uint64_t{0} / 8, 0, 8), {0},
       "malformed USB-HID report: HID bit offset overflow on `f` (byte_offset=2305843009213693951)"},
      {field(2, 4, 8), {0, 0, 0}, "malformed USB-HID report: HID report length 3 too short for field `f` (needs 4 bytes)"},
  };
  for (const auto& b : bad) {
    auto r = HidEngine::extract_bits(b.report, b.spec);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().display(), b.text);
  }
}

// Byte 0 holds the report id, so the 16-bit fader sits in bytes 1 and 2 and the platter in byte 3.
// The report length of 4 counts the id byte too.
HidReportSpec layout() {
  HidReportSpec l;
  l.report_id = 1;
  l.report_byte_len = 4;
  auto axis = field(1, 0, 16, false, true, HidFieldKindTag::Axis16Bit);
  axis.name = "fader";
  auto angle = field(3, 0, 8, false, true, HidFieldKindTag::PlatterAngle);
  angle.name = "platter";
  angle.kind.resolution = 200;
  angle.deck = DeckId::B;
  l.fields = {axis, angle};
  return l;
}

TEST(HidEngine, ParseReportLengthsAndNormalisation) {
  HidEngine hid;
  const std::vector<HidReportSpec> layouts{layout()};
  EXPECT_EQ(hid.parse_report("d", layouts, Bytes{}, 0).error().display(), "malformed USB-HID report: empty HID report");
  EXPECT_EQ(hid.parse_report("d", layouts, Bytes{1, 0, 0}, 0).error().display(),
            "malformed USB-HID report: HID report too short: 3 bytes, expected 4");
  // The layout is looked up by id before any length check: these 3 bytes would be too short for
  // layout 1, yet an unknown id gives an empty success, not an error.
  EXPECT_TRUE(hid.parse_report("d", layouts, Bytes{9, 0, 0}, 0).value().empty());  // no layout for id 9

  auto r = hid.parse_report("d", layouts, Bytes{1, 0x00, 0x80, 10, 0xEE}, 77);  // 5 bytes: longer is fine
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 2u);
  // The fader reads 0x8000, and 32768 / 65535 is just above one half, which also counts as
  // pressed. One step lower, 32767 is not pressed.
  EXPECT_FLOAT_EQ(r.value()[0].normalized, 0.50000763f);
  EXPECT_TRUE(r.value()[0].pressed);
  EXPECT_EQ(r.value()[0].timestamp_us, 77u);
  EXPECT_EQ(r.value()[1].delta, 0);  // first platter reading
  // The platter is scaled by its resolution of 200, not by the 8-bit range: 10 / 200 = 0.05.
  EXPECT_FLOAT_EQ(r.value()[1].normalized, 0.05f);
  EXPECT_EQ(r.value()[1].deck, DeckId::B);

  auto low = hid.parse_report("d", layouts, Bytes{1, 0xFF, 0x7F, 195}, 78);
  EXPECT_FALSE(low.value()[0].pressed);  // 32767
  // The raw difference of 185 is more than half of the 200 steps, so it becomes 185 - 200 = -15.
  // Each delta is measured from the reading in the previous call, so the order of these calls
  // matters.
  EXPECT_EQ(low.value()[1].delta, -15);  // 10 -> 195 backwards across zero
  auto fwd = hid.parse_report("d", layouts, Bytes{1, 0, 0, 5}, 79);
  EXPECT_EQ(fwd.value()[1].delta, 10);  // 195 -> 5 forwards across zero

  // Forgetting the device makes the next reading a first one again. Without the reset, going from
  // 5 to 100 would give a delta of 95.
  hid.reset_device("d");
  EXPECT_EQ(hid.parse_report("d", layouts, Bytes{1, 0, 0, 100}, 80).value()[1].delta, 0);
}

TEST(HidEngine, PlatterUnwrapTakesTheShortWay) {
  HidEngine hid;
  EXPECT_EQ(hid.unwrap_platter_delta("d", DeckId::A, "p", 1020, 1024), 0);
  // From 1020 to 4 the raw difference is -1016, and adding one turn of 1024 gives 8. The next call
  // makes the same move in reverse.
  EXPECT_EQ(hid.unwrap_platter_delta("d", DeckId::A, "p", 4, 1024), 8);
  EXPECT_EQ(hid.unwrap_platter_delta("d", DeckId::A, "p", 1020, 1024), -8);
  EXPECT_EQ(hid.unwrap_platter_delta("d", DeckId::A, "p", 1020 + 1024 * 3, 1024), 0);  // reduced first
  EXPECT_EQ(hid.unwrap_platter_delta("d", DeckId::B, "p", 500, 1024), 0);  // decks are separate
  // With a resolution of 1 every position reduces to the same step, so there is no movement to
  // report.
  EXPECT_EQ(hid.unwrap_platter_delta("d", DeckId::A, "p", 7, 1), 0);
}

TEST(HidEngine, FieldChanged) {
  HidEngine hid;
  // With no fallback, a first value counts as a change; afterwards only a value different from the
  // stored one does. The third argument keeps separate fields apart.
  EXPECT_TRUE(hid.field_changed("d", 1, 0, 5, std::nullopt));
  EXPECT_FALSE(hid.field_changed("d", 1, 0, 5, std::nullopt));
  EXPECT_TRUE(hid.field_changed("d", 1, 0, 6, std::nullopt));
  EXPECT_FALSE(hid.field_changed("d", 1, 1, 0, 0));  // first value equal to the fallback
  EXPECT_TRUE(hid.field_changed("d", 1, 2, 1, 0));
  EXPECT_TRUE(hid.field_changed("e", 1, 0, 6, std::nullopt));  // devices are separate
}

TEST(HidEngine, JogScreenChunksDeduplicatedAndRateLimited) {
  JogScreenFrame f;
  f.deck = DeckId::C;
  f.bpm_x100 = 12800;
  EXPECT_EQ(f.to_payload_bytes().size(), 18u);
  f.key_text = std::string(20, 'k');
  EXPECT_EQ(f.to_payload_bytes().size(), 34u);
  f.extra_text = std::string(200, 'x');
  const auto big = f.to_payload_bytes();
  // The payload has 18 bytes plus its two texts. The key text is cut to 16 bytes and the extra
  // text to 128, and a length byte stands before each one, at 16 and 33 here.
  ASSERT_EQ(big.size(), 34u + 128u);
  EXPECT_EQ(big[16], 16);
  EXPECT_EQ(big[33], 128);

  HidEngine hid;
  const auto reports = hid.encode_jog_screen_chunks("d", 16, f, 0, false);
  // Each 64-byte report has a 5-byte header and room for 59 payload bytes. The header carries the
  // report id at 0, the chunk index at 2, the chunk count at 3 and the used payload length at 4.
  ASSERT_EQ(reports.size(), 3u);  // 162 bytes in chunks of 59
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(reports[i].size(), 64u);
    EXPECT_EQ(reports[i][0], 16);
    EXPECT_EQ(reports[i][1], 2);
    EXPECT_EQ(reports[i][2], i);
    EXPECT_EQ(reports[i][3], 3);
  }
  // Two full chunks carry 118 bytes, leaving 44 for the last. The unused tail of that report is
  // filled with zeros, so a reader must rely on the length byte.
  EXPECT_EQ(reports[2][4], 162 - 118);
  EXPECT_EQ(std::vector<std::uint8_t>(reports[1].begin() + 5, reports[1].end()),
            std::vector<std::uint8_t>(big.begin() + 59, big.begin() + 118));
  EXPECT_EQ(reports[2].back(), 0);

  JogScreenFrame small;
  const auto one = hid.encode_jog_screen_chunks("d", 16, small, 0, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][4], 18);
  // Unchanged content is dropped even though 20 ms is longer than the minimum gap between sends.
  EXPECT_TRUE(hid.encode_jog_screen_chunks("d", 16, small, 20000, false).empty());  // same content
  JogScreenFrame changed = small;
  changed.playing = 1;
  EXPECT_TRUE(hid.encode_jog_screen_chunks("d", 16, changed, 10000, false).empty());  // 10 ms after the send
  // Forcing bypasses the rate limit, and this send becomes the new reference time. The next
  // unforced frame must wait 16,667 µs, so 26,666 is too early and 26,667 is accepted.
  EXPECT_EQ(hid.encode_jog_screen_chunks("d", 16, changed, 10000, true).size(), 1u);
  changed.playing = 2;
  EXPECT_TRUE(hid.encode_jog_screen_chunks("d", 16, changed, 26666, false).empty());
  // The frame refused one microsecond earlier must not be remembered as sent, or this call would
  // drop it as a duplicate.
  EXPECT_EQ(hid.encode_jog_screen_chunks("d", 16, changed, 26667, false).size(), 1u);
  // The time lies before the last send at 26,667. An unsigned difference that wrapped would look
  // like a very long gap and let the frame through.
  EXPECT_TRUE(hid.encode_jog_screen_chunks("d", 16, small, 1000, false).empty());  // clock went back
  EXPECT_EQ(fnv1a64(std::vector<std::uint8_t>{'a'}), 0xaf63dc4c8601ec8cULL);
}

}  // namespace
