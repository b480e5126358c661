// MIDI stream parsing and batch coalescing, with a differential check against mido.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mido_run.h"
#include "engine/midi_parser.h"

namespace {

using namespace kavrel::hw;
using Bytes = std::vector<std::uint8_t>;

// Renders messages in the text format that the mido script prints, so both sides can be compared
// as strings. The numeric message kinds (0 note, 1 control change, 2 pitch bend) are part of that
// format, so renumbering them breaks the comparison. Timestamps are left out, and no messages give
// an empty string.
std::string describe(const std::vector<TimestampedMidiMessage>& msgs) {
  std::string out;
  for (const auto& m : msgs) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(m.message.kind)) + ':' + std::to_string(m.message.channel) + ':' +
           std::to_string(m.message.number) + ':' + std::to_string(m.message.value);
  }
  return out;
}

// Pitch bend joins two 7-bit halves, low one first: 0x00 and 0x40 give 0x40 * 128 = 8192. A note
// off is reported with value 0, the same as a note on with velocity 0. After sysex or a system
// common message, data bytes have no status to belong to and are discarded until a new channel
// status arrives.
TEST(MidiByteParser, StreamTable) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* expected;
    std::size_t realtime;
  };
  const Case cases[] = {
      {"running status notes", {0x90, 0x3C, 0x64, 0x3C, 0x00}, "0:0:60:100 0:0:60:0", 0},
      {"note off loses its velocity", {0x80, 0x3C, 0x40}, "0:0:60:0", 0},
      {"pitch bend centre", {0xE3, 0x00, 0x40}, "2:3:0:8192", 0},
      {"pitch bend extremes", {0xE0, 0x7F, 0x7F, 0x00, 0x00}, "2:0:0:16383 2:0:0:0", 0},
      {"real-time inside a message", {0xB0, 0x07, 0xF8, 0x7F}, "1:0:7:127", 1},
      {"new status drops a partial message", {0xB0, 0x07, 0x90, 0x3C, 0x40}, "0:0:60:64", 0},
      {"program change and pressure dropped", {0xC0, 0x05, 0xD0, 0x40, 0xD0, 0x40, 0x41}, "", 0},
      {"poly pressure dropped", {0xA0, 0x3C, 0x40}, "", 0},
      {"sysex content and later data dropped", {0xF0, 0x01, 0x02, 0xF7, 0x10, 0x20}, "", 0},
      {"data before any status", {0x10, 0x20, 0x30, 0xB1, 0x01, 0x02}, "1:1:1:2", 0},
      {"system common clears running status", {0xB0, 0x01, 0x02, 0xF2, 0x03, 0x04, 0x05, 0x06}, "1:0:1:2", 0},
      {"program change data does not pair", {0xC0, 0x05, 0xB0, 0x07, 0x09}, "1:0:7:9", 0},
  };
  for (const auto& c : cases) {
    // Running status survives between feeds, so each case needs its own parser or the previous row
    // would decide how leading data bytes are read.
    MidiByteParser p;
    EXPECT_EQ(describe(p.feed(c.bytes, 5)), c.expected) << c.what;
    EXPECT_EQ(p.realtime.size(), c.realtime) << c.what;
  }
}

TEST(MidiByteParser, MessageSplitAcrossFeedsTakesTheCompletingTimestamp) {
  MidiByteParser p;
  EXPECT_TRUE(p.feed(Bytes{0xB0, 0x07}, 100).empty());
  // The first byte completes controller 7 from the earlier feed. The second, 0x08, opens another
  // control change under the same running status and stays pending until 0x09 arrives.
  const auto out = p.feed(Bytes{0x7F, 0x08}, 200);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].timestamp_us, 200u);
  EXPECT_EQ(out[0].message, MidiMessage::cc(0, 7, 127));
  // Running status carries over into the next packet.
  const auto more = p.feed(Bytes{0x09}, 300);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].message, MidiMessage::cc(0, 8, 9));
  EXPECT_EQ(more[0].timestamp_us, 300u);
}

// A result of true marks an entry that a later one with the same device, kind, channel and number
// makes obsolete, so the newest value survives. The second argument switches coalescing off and
// nothing is marked.
TEST(CoalesceDrainBatch, MarksOlderValuesUpToBarriers) {
  const auto cc = [](const char* dev, std::uint8_t ch, std::uint8_t num, std::uint8_t v, bool co = true) {
    return BatchCoalesceEntry{dev, 1, ch, num, v, co, false};
  };
  // The barrier flag is false, yet a note still separates the values around it, so that a control
  // change is never merged across a note.
  const BatchCoalesceEntry note{"x", 0, 0, 60, 127, false, false};
  {
    const std::vector<BatchCoalesceEntry> e{cc("x", 0, 7, 10), cc("x", 0, 7, 20), note, cc("x", 0, 7, 30),
                                            cc("x", 0, 7, 40)};
    // The 20 is kept because the note follows it: the note must be handled with the controller at
    // 20, not at 30 or 40. On each side of the note only the older value is marked.
    EXPECT_EQ(coalesce_drain_batch(e, false), (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(coalesce_drain_batch(e, true), std::vector<bool>(5, false));
  }
  {  // other channel, other device, not coalescible: all kept
    const std::vector<BatchCoalesceEntry> e{cc("x", 0, 7, 1), cc("x", 1, 7, 2), cc("y", 0, 7, 3),
                                            cc("x", 0, 8, 4, false), cc("x", 0, 8, 5, false)};
    EXPECT_EQ(coalesce_drain_batch(e, false), std::vector<bool>(5, false));
  }
  {  // a non-coalescible CC passes through without splitting; a barrier CC splits
    auto barrier = cc("x", 0, 9, 1, false);
    barrier.barrier = true;
    const std::vector<BatchCoalesceEntry> e{cc("x", 0, 7, 1), cc("x", 0, 8, 4, false), cc("x", 0, 7, 2), barrier,
                                            cc("x", 0, 7, 3)};
    // The first value is replaced by the third across the ordinary entry between them. The third
    // is kept, because the barrier separates it from the last.
    EXPECT_EQ(coalesce_drain_batch(e, false), (std::vector<bool>{true, false, false, false, false}));
  }
  {  // pitch bends share one key whatever their low byte
    const std::vector<BatchCoalesceEntry> e{{"x", 2, 0, 5, 1, true, false}, {"x", 2, 0, 9, 1, true, false}};
    EXPECT_EQ(coalesce_drain_batch(e, false), (std::vector<bool>{true, false}));
  }
  EXPECT_TRUE(coalesce_drain_batch({}, false).empty());
}

// Streams shaped like controller traffic, then mutated.
Bytes random_stream(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255), data(0, 127), pick(0, 99), len(1, 40);
  Bytes out;
  const int parts = len(rng);
  for (int i = 0; i < parts; ++i) {
    const int k = pick(rng);
    if (k < 45) {
      // Yields 0x80 to 0xEF, so every channel message type occurs, including the ones the parser
      // drops.
      const std::uint8_t status = static_cast<std::uint8_t>(0x80 + (pick(rng) % 7) * 16 + pick(rng) % 16);
      out.push_back(status);
      const int pairs = 1 + pick(rng) % 3;
      for (int j = 0; j < pairs; ++j) {
        out.push_back(static_cast<std::uint8_t>(data(rng)));
        // One time in ten the second data byte is left out, which leaves a partial message or
        // shifts the pairing of later data under running status.
        if (pick(rng) < 90) out.push_back(static_cast<std::uint8_t>(data(rng)));
      }
    } else if (k < 55) {
      out.push_back(static_cast<std::uint8_t>(0xF8 + pick(rng) % 8));
    } else if (k < 62) {
      out.push_back(0xF0);
      for (int j = pick(rng) % 5; j > 0; --j) out.push_back(static_cast<std::uint8_t>(data(rng)));
      // About three in ten sysex blocks have no end byte, so whatever is generated next has to end
      // them or be swallowed as content.
      if (pick(rng) < 70) out.push_back(0xF7);
    } else if (k < 70) {
      out.push_back(static_cast<std::uint8_t>(0xF1 + pick(rng) % 6));
    } else {
      // Emits a lone data byte for draws from 70 to 84 and any byte at all above that.
      out.push_back(static_cast<std::uint8_t>(k < 85 ? data(rng) : byte(rng)));
    }
  }
  // Applies up to three changes: overwrite, delete or insert. Deletions can empty a short stream,
  // and the emptiness check then also prevents a modulo by zero.
  for (int m = pick(rng) % 4; m > 0 && !out.empty(); --m) {
    const std::size_t at = static_cast<std::size_t>(pick(rng)) % out.size();
    switch (pick(rng) % 3) {
      case 0: out[at] = static_cast<std::uint8_t>(byte(rng)); break;
      case 1: out.erase(out.begin() + static_cast<std::ptrdiff_t>(at)); break;
      default: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(byte(rng)));
    }
  }
  return out;
}

TEST(MidiByteParser, AgreesWithMidoOnRandomStreams) {
  // The fixed seed gives the same streams on each run of a build, so a failing stream can be
  // reproduced.
  std::mt19937 rng(42);
  std::vector<Bytes> streams(2000);
  for (auto& s : streams) s = random_stream(rng);
  const auto r = engine_test::mido_parse(streams, "midi_streams");
  ASSERT_EQ(r.status, 0) << r.output;
  // One mido run decodes all the streams and prints a line for each, in order. Lines must
  // therefore be read in step with the streams, including empty ones for streams without messages.
  std::istringstream lines(r.output);
  std::uniform_int_distribution<std::size_t> cut(0, 8);
  for (const auto& s : streams) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    // Feed in random pieces: packet boundaries must not matter.
    MidiByteParser p;
    std::vector<TimestampedMidiMessage> got;
    for (std::size_t i = 0; i < s.size();) {
      // A piece may be 0 bytes long, so empty feeds are exercised too and must leave a partial
      // message intact. The minimum keeps the last piece inside the stream.
      const std::size_t n = std::min(s.size() - i, cut(rng));
      // The offset only serves as a timestamp, which the compared text does not contain.
      const auto part = p.feed(std::span(s).subspan(i, n), i);
      got.insert(got.end(), part.begin(), part.end());
      i += n;
    }
    std::string hex;
    // Lists the stream's bytes as decimal numbers for the failure message.
    for (const auto b : s) hex += std::to_string(b) + ",";
    EXPECT_EQ(describe(got), expected) << "stream " << hex;
  }
}

}  // namespace
