// BLE-MIDI packet decoding and encoding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/midi_parser.h"
#include "transport/ble_midi.h"

namespace {

using namespace kavrel::hw;
using Bytes = std::vector<std::uint8_t>;

// One codec decodes three packets in a row. A time is built from the low 6 bits of the header and
// the low 7 bits of the timestamp byte, so header 0x81 with timestamp 0x85 gives 1 * 128 + 5 = 133
// ms, reported as 133000 us.
TEST(BleMidiCodec, DecodesMessagesWithTimestamps) {
  BleMidiCodec c;
  auto one = c.decode_packet(Bytes{0x80, 0x80, 0x90, 0x3C, 0x64});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value(), (std::vector<TimestampedMidiMessage>{{0, MidiMessage::note(0, 60, 100)}}));

  // Each message brings its own timestamp byte: 0x81 gives 1 ms and 0x82 gives 2 ms under the same
  // header 0x80.
  auto two = c.decode_packet(Bytes{0x80, 0x81, 0xB0, 0x07, 0x10, 0x82, 0x08, 0x20});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value(), (std::vector<TimestampedMidiMessage>{{1000, MidiMessage::cc(0, 7, 16)},
                                                              {2000, MidiMessage::cc(0, 8, 32)}}));

  // Real-time between messages, note-off, pitch bend, program change dropped, high header bits.
  auto mixed = c.decode_packet(Bytes{0x81, 0x85, 0xF8, 0x86, 0x83, 0x3C, 0x10, 0x87, 0xE1, 0x00, 0x40, 0x88, 0xC0,
                                     0x05});
  ASSERT_TRUE(mixed.ok());
  // The note-off 0x83 comes out as a note on channel 3 with velocity 0, so its release velocity
  // 0x10 is lost. The bend data 0x00, 0x40 is low part first: 0 | 0x40 << 7 = 8192. The program
  // change still takes up its two bytes, though it yields no message.
  EXPECT_EQ(mixed.value(), (std::vector<TimestampedMidiMessage>{{134000, MidiMessage::note(3, 60, 0)},
                                                                {135000, MidiMessage::pitch_bend(1, 8192)}}));
  // Real-time bytes go to a list of their own, paired with their time, and do not show up among
  // the returned messages.
  ASSERT_EQ(c.realtime.size(), 1u);
  EXPECT_EQ(c.realtime[0], (std::pair<std::uint8_t, std::uint64_t>{0xF8, 133000}));
}

// Each row gets a new codec, so neither an open SysEx nor an epoch from one row can change the
// error of the next.
TEST(BleMidiCodec, MalformedPacketsTable) {
  struct Case {
    Bytes packet;
    const char* reason;
  };
  // The header rows sit just outside both ends of the accepted range. Offsets count from the
  // header as 0, so the stray 0x08 after a complete control change is at 5. The lone 0xC0 shows
  // that a program change is checked for length even though a complete one is dropped.
  const Case cases[] = {
      {{0x80}, "BLE-MIDI packet must be at least 2 bytes"},
      {{}, "BLE-MIDI packet must be at least 2 bytes"},
      {{0xC0, 0x80}, "invalid BLE-MIDI header byte 0xC0 (expected 0x80..=0xBF)"},
      {{0x7F, 0x80}, "invalid BLE-MIDI header byte 0x7F (expected 0x80..=0xBF)"},
      {{0x80, 0x81, 0xB0, 0x07, 0x10, 0x08, 0x20}, "expected BLE-MIDI timestamp byte >= 0x80 at offset 5, got 0x08"},
      {{0x80, 0x81, 0x07, 0x10}, "running status data byte 0x07 without prior status"},
      {{0x80, 0x81, 0xB0, 0x07}, "truncated 2-data-byte MIDI message"},
      {{0x80, 0x81, 0xC0}, "truncated 1-byte channel message"},
  };
  for (const auto& c : cases) {
    BleMidiCodec codec;
    auto r = codec.decode_packet(c.packet);
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_EQ(r.error().display(), std::string("malformed BLE-MIDI packet: ") + c.reason);
  }
  // A failing packet delivers nothing of what came before the fault.
  BleMidiCodec codec;
  // The note in bytes 2 to 4 is complete, but the 0x3C after the second timestamp reuses its
  // status with one data byte instead of two, which fails the whole packet.
  EXPECT_FALSE(codec.decode_packet(Bytes{0x80, 0x80, 0x90, 0x3C, 0x64, 0x81, 0x3C}).ok());
}

// Header and timestamp byte carry 13 bits, so the time wraps every 8192 ms and the codec must
// count the wraps itself.
TEST(BleMidiCodec, TimestampRollOverRaisesTheEpoch) {
  // 8000 ms: header 0x80 | (8000 >> 7), timestamp 0x80 | (8000 & 0x7F)
  const auto at = [](unsigned ms) {
    // 8000 ms gives 0xBE and 0xC0. The helper holds up to 8191 ms; from 8192 on, ms >> 7 reaches
    // 64 and the header becomes 0xC0, which the decoder rejects.
    return Bytes{static_cast<std::uint8_t>(0x80 | (ms >> 7)), static_cast<std::uint8_t>(0x80 | (ms & 0x7F)), 0xB0, 1,
                 2};
  };
  BleMidiCodec c;
  ASSERT_EQ(c.decode_packet(at(8000)).value()[0].timestamp_us, 8000000u);
  // A fall from 8000 to 100 is taken as a wrap, so 8192 ms are added to this and later times.
  ASSERT_EQ(c.decode_packet(at(100)).value()[0].timestamp_us, (8192u + 100u) * 1000u);
  EXPECT_EQ(c.epoch_ms(), 8192u);
  BleMidiCodec d;
  d.decode_packet(at(300));
  // A fall of only 200 ms counts as a late packet: the epoch stays and the time simply goes back.
  EXPECT_EQ(d.decode_packet(at(100)).value()[0].timestamp_us, 100000u);
  EXPECT_EQ(d.epoch_ms(), 0u);
}

TEST(BleMidiCodec, SysexAcrossPackets) {
  BleMidiCodec c;
  ASSERT_TRUE(c.decode_packet(Bytes{0x80, 0x80, 0xF0, 0x01, 0x02}).value().empty());
  EXPECT_TRUE(c.in_sysex());
  // A byte below 0x80 right after the header continues the open SysEx without a timestamp. The
  // later 0x80 is the timestamp that precedes the closing 0xF7.
  ASSERT_TRUE(c.decode_packet(Bytes{0x80, 0x05, 0x06, 0x80, 0xF7}).value().empty());
  EXPECT_FALSE(c.in_sysex());
  // A continuation with nothing after the SysEx bytes is an empty packet, not an error.
  c.decode_packet(Bytes{0x80, 0x80, 0xF0, 0x01});
  EXPECT_TRUE(c.decode_packet(Bytes{0x80, 0x05, 0x06}).value().empty());
  // Running status never carries over from an earlier packet.
  BleMidiCodec d;
  d.decode_packet(Bytes{0x80, 0x80, 0xB0, 0x01, 0x02});
  // The control change before it was complete, so the failure comes from the missing status byte
  // alone.
  EXPECT_FALSE(d.decode_packet(Bytes{0x80, 0x80, 0x01, 0x02}).ok());
}

TEST(BleMidiCodec, EncodeSizesTable) {
  const auto msgs = [](std::size_t n, std::uint64_t us) {
    return std::vector<BleMidiOutMessage>(n, BleMidiOutMessage{{0xB0, 0x07, 0x40}, us});
  };
  struct Case {
    std::vector<BleMidiOutMessage> in;
    std::size_t limit;
    std::vector<std::size_t> sizes;
  };
  // A packet costs 1 header byte plus 1 timestamp byte per message: three messages take 1 + 3 * 4
  // = 13, and a fifth would make 21, over the limit of 20. A message too big for the limit still
  // goes out whole, as with limit 0 or the 11-byte SysEx (1 + 1 + 11 = 13). Times 0 and 200 ms
  // need different headers, so they split even though both would fit. An empty message makes no
  // packet.
  const Case cases[] = {
      {msgs(3, 5000), 20, {13}},
      {msgs(5, 5000), 20, {17, 5}},
      {msgs(2, 0), 0, {5, 5}},
      {{{{0x90, 1, 2}, 0}, {{0x90, 1, 2}, 200000}}, 20, {5, 5}},
      {{{{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}, 0}, {{0x90, 1, 2}, 0}}, 8, {13, 5}},
      {{{{}, 0}}, 20, {}},
  };
  for (const auto& c : cases) {
    const auto packets = BleMidiCodec::encode_raw_messages(c.in, c.limit);
    std::vector<std::size_t> sizes;
    for (const auto& p : packets) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  const auto p = BleMidiCodec::encode_raw_messages(msgs(3, 130000), 20);
  // 130 ms: header 0x81, timestamp byte 0x82 before every message.
  EXPECT_EQ(p[0], (Bytes{0x81, 0x82, 0xB0, 0x07, 0x40, 0x82, 0xB0, 0x07, 0x40, 0x82, 0xB0, 0x07, 0x40}));
}

TEST(BleMidiCodec, RandomMessageListsRoundTrip) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, 127), ch(0, 15), kind(0, 2), count(1, 30), gap(0, 400), lim(0, 40);
  for (int round = 0; round < 300; ++round) {
    std::vector<BleMidiOutMessage> out;
    std::vector<TimestampedMidiMessage> expected;
    // The first message is at most 4400 ms in, below the first wrap, because a new codec starts at
    // epoch 0. Thirty gaps can then carry the time past 8192 ms and exercise the roll-over.
    std::uint64_t ms = static_cast<std::uint64_t>(gap(rng)) * 10;
    for (int i = count(rng); i > 0; --i) {
      ms += static_cast<std::uint64_t>(gap(rng));
      const auto c = static_cast<std::uint8_t>(ch(rng));
      const auto a = static_cast<std::uint8_t>(d(rng));
      const auto b = static_cast<std::uint8_t>(d(rng));
      switch (kind(rng)) {
        case 0:
          // The extra 999 us must vanish, since the format carries whole milliseconds.
          out.push_back({{static_cast<std::uint8_t>(0x90 | c), a, b}, ms * 1000 + 999});
          expected.push_back({ms * 1000, MidiMessage::note(c, a, b)});
          break;
        case 1:
          out.push_back({{static_cast<std::uint8_t>(0xB0 | c), a, b}, ms * 1000});
          expected.push_back({ms * 1000, MidiMessage::cc(c, a, b)});
          break;
        default:
          out.push_back({{static_cast<std::uint8_t>(0xE0 | c), a, b}, ms * 1000});
          expected.push_back({ms * 1000, MidiMessage::pitch_bend(c, static_cast<std::uint16_t>(a | b << 7))});
      }
    }
    BleMidiCodec codec;
    std::vector<TimestampedMidiMessage> got;
    // Limits from 0 to 40 include ones too small for a single message. The codec lives for the
    // whole round because its epoch must carry from packet to packet.
    for (const auto& packet : BleMidiCodec::encode_raw_messages(out, static_cast<std::size_t>(lim(rng)))) {
      auto r = codec.decode_packet(packet);
      ASSERT_TRUE(r.ok()) << r.error().display();
      got.insert(got.end(), r.value().begin(), r.value().end());
    }
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

}  // namespace
