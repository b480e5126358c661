// The learn capture: how a device's MIDI history is classified into controls (buttons, absolute
// knobs, both kinds of relative encoders, 14-bit pairs), which HID field changes count as
// movements, and which control wins.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/learn_capture.h"

namespace kavrel::hw::session {
namespace learn_capture_test {

// Builds one field of a report layout; the members not set here keep their defaults. Byte offsets
// count from the report id, so byte 1 is the first data byte. Only a platter angle gets a
// resolution, 256, which matches the range of its 8-bit field in kLayouts.
HidFieldSpec hid_field(const char* name, std::uint64_t byte, std::uint8_t bits, HidFieldKindTag kind) {
  HidFieldSpec f;
  f.name = name;
  f.byte_offset = byte;
  f.bit_len = bits;
  f.kind.tag = kind;
  f.kind.resolution = kind == HidFieldKindTag::PlatterAngle ? 256 : 0;
  return f;
}

// Report 1: a button, a fader, a platter, a touch sensor.
const std::vector<HidReportSpec> kLayouts = {HidReportSpec{
    1, 5,
    {hid_field("play", 1, 1, HidFieldKindTag::Button), hid_field("fader", 2, 8, HidFieldKindTag::Axis16Bit),
     hid_field("platter", 3, 8, HidFieldKindTag::PlatterAngle),
     hid_field("touch", 4, 1, HidFieldKindTag::PlatterTouch)}}};

// Feeds a report that has to be accepted: an empty Status means success, and its text is read only
// when the expectation fails. Reports meant to be refused must call feed_hid directly, as the
// refusal test does.
void feed(LearnCapture& capture, std::vector<std::uint8_t> report, const char* key = "hid:one") {
  const Status refused = capture.feed_hid(key, kLayouts, report, 1);
  EXPECT_FALSE(refused) << refused->display();
}

// One packet and its arrival time in microseconds. A packet may hold several messages, as in the
// running status case.
struct Sent {
  std::uint64_t at_us;
  std::vector<std::uint8_t> bytes;
};

// Moves one controller on channel 0 through the given values, 50 ms apart. The clock advances
// before each use, so {10, 11} is sent at 50,000 and 100,000 us.
std::vector<Sent> cc_values(std::uint8_t number, std::initializer_list<std::uint8_t> values) {
  std::vector<Sent> out;
  std::uint64_t at = 0;
  for (const std::uint8_t v : values) out.push_back({at += 50'000, {0xB0, number, v}});
  return out;
}

// A 14-bit controller moved `times` times: MSB cc 1 then LSB cc 33, `gap_us` apart.
std::vector<Sent> pairs(int times, std::uint64_t gap_us) {
  // pairs(2, 4'000) sends MSB 10 at 100,000 us, LSB 100 at 104,000, MSB 11 at 200,000 and LSB 101
  // at 204,000, which ends at 11 * 128 + 101 = 1509. Rounds start 100 ms apart, so with the small
  // gaps used here an LSB never comes near the next round's MSB.
  std::vector<Sent> out;
  for (int i = 0; i < times; ++i) {
    const std::uint64_t at = 100'000 * static_cast<std::uint64_t>(i + 1);
    out.push_back({at, {0xB0, 1, static_cast<std::uint8_t>(10 + i)}});
    out.push_back({at + gap_us, {0xB0, 33, static_cast<std::uint8_t>(100 + i)}});
  }
  return out;
}

TEST(MidiLearnCapture, ClassifiesTheMostActiveControl) {
  using B = ControlBehaviour;
  // The input and what the winning control must report. `messages` counts that control alone, not
  // the whole input: a single MSB/LSB pair sends two messages but expects 1, because its halves
  // stay separate controls.
  struct Case {
    const char* name;
    std::vector<Sent> input;
    MidiMsgType type;
    std::uint8_t number;
    std::optional<std::uint8_t> lsb;
    ControlResolution resolution;
    B behaviour;
    std::optional<RelativeMode> mode;
    std::uint64_t messages;
    std::int64_t last;
  };
  constexpr auto kSeven = ControlResolution::SevenBit;
  constexpr auto kFourteen = ControlResolution::FourteenBit;
  // Two encodings of a step: around 64, where 65 is +1 and 63 is -1, and seven-bit two's
  // complement, where 1 is +1 and 127 is -1.
  constexpr auto kCentered = RelativeMode::Centered64;
  constexpr auto kTwos = RelativeMode::TwosComplement;
  // Many rows stand on either side of a limit, so a changed threshold fails at least one. Three
  // equal 65s are relative, but alternating 63 and 65 needs four values; a 64 or a 48 among them
  // makes the control absolute. An LSB 10,000 us after its MSB pairs, one at 10,001 does not. A
  // note off reads as 0 whatever its release velocity, and a lone LSB combines with the latest
  // MSB: 3 * 128 + 7 = 391.
  const Case cases[] = {
      {"knob", cc_values(7, {10, 11, 12, 13}), MidiMsgType::Cc, 7, {}, kSeven, B::Absolute, {}, 4, 13},
      {"note on then off", {{1, {0x90, 60, 127}}, {2, {0x80, 60, 64}}}, MidiMsgType::Note, 60, {}, kSeven, B::Button, {}, 2, 0},
      {"cc button", cc_values(20, {127, 0}), MidiMsgType::Cc, 20, {}, kSeven, B::Button, {}, 2, 0},
      {"cc 127 0 64", cc_values(20, {127, 0, 64}), MidiMsgType::Cc, 20, {}, kSeven, B::Absolute, {}, 3, 64},
      {"one value of a knob", cc_values(20, {40}), MidiMsgType::Cc, 20, {}, kSeven, B::Absolute, {}, 1, 40},
      {"centered repeat", cc_values(9, {65, 65, 65}), MidiMsgType::Cc, 9, {}, kSeven, B::Relative, kCentered, 3, 65},
      {"centered both ways", cc_values(9, {63, 65, 63, 65}), MidiMsgType::Cc, 9, {}, kSeven, B::Relative, kCentered, 4, 65},
      {"three centered values", cc_values(9, {63, 65, 63}), MidiMsgType::Cc, 9, {}, kSeven, B::Absolute, {}, 3, 63},
      {"64 is a position", cc_values(9, {63, 64, 64, 65}), MidiMsgType::Cc, 9, {}, kSeven, B::Absolute, {}, 4, 65},
      {"outside 49..79", cc_values(9, {48, 65, 65}), MidiMsgType::Cc, 9, {}, kSeven, B::Absolute, {}, 3, 65},
      {"twos repeat", cc_values(9, {1, 1, 1}), MidiMsgType::Cc, 9, {}, kSeven, B::Relative, kTwos, 3, 1},
      {"twos turned", cc_values(9, {1, 127, 1}), MidiMsgType::Cc, 9, {}, kSeven, B::Relative, kTwos, 3, 1},
      {"small rising positions", cc_values(9, {1, 2, 3}), MidiMsgType::Cc, 9, {}, kSeven, B::Absolute, {}, 3, 3},
      {"pitch bend", {{1, {0xE3, 0x7F, 0x7F}}}, MidiMsgType::PitchBend, 0, {}, kFourteen, B::Absolute, {}, 1, 16383},
      {"14-bit pairs", pairs(2, 4'000), MidiMsgType::Cc, 1, 33, kFourteen, B::Absolute, {}, 4, 11 * 128 + 101},
      {"LSB before MSB", {{10'000, {0xB0, 33, 5}}, {12'000, {0xB0, 1, 2}}, {20'000, {0xB0, 33, 6}}, {22'000, {0xB0, 1, 3}},
                          {30'000, {0xB0, 33, 7}}},
       MidiMsgType::Cc, 1, 33, kFourteen, B::Absolute, {}, 5, 3 * 128 + 7},
      {"one pair stays apart", pairs(1, 4'000), MidiMsgType::Cc, 1, {}, kSeven, B::Absolute, {}, 1, 10},
      {"late LSBs are no pairs", pairs(3, 10'001), MidiMsgType::Cc, 1, {}, kSeven, B::Absolute, {}, 3, 12},
      {"LSB exactly 10 ms late", pairs(3, 10'000), MidiMsgType::Cc, 1, 33, kFourteen, B::Absolute, {}, 6, 12 * 128 + 102},
      {"earlier control wins a tie", {{1, {0x91, 36, 127}}, {2, {0xB0, 7, 1}}, {3, {0x91, 36, 0}}, {4, {0xB0, 7, 2}}},
       MidiMsgType::Note, 36, {}, kSeven, B::Button, {}, 2, 0},
      {"running status", {{1, {0xB2, 7, 10, 7, 20, 7, 30}}}, MidiMsgType::Cc, 7, {}, kSeven, B::Absolute, {}, 3, 30},
      {"ignored messages", {{1, {0xC0, 5, 0xD0, 9, 0xF8, 0xA0, 60, 1, 0xF0, 1, 2, 0xF7, 0x90, 61, 100}}},
       MidiMsgType::Note, 61, {}, kSeven, B::Button, {}, 1, 100},
  };
  for (const Case& c : cases) {
    // A new capture for each row, since history left from an earlier row would compete for the
    // win.
    LearnCapture capture;
    for (const Sent& s : c.input) capture.feed_bytes("midi:one", s.bytes, s.at_us);
    const auto got = capture.candidate();
    // Without a candidate the dereferences below would be undefined, so this ends the whole test;
    // the other mismatches let the remaining rows run.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->source, ControlSource::Midi) << c.name;
    EXPECT_EQ(got->device_id, "midi:one") << c.name;
    EXPECT_EQ(got->msg_type, c.type) << c.name;
    EXPECT_EQ(got->number, c.number) << c.name;
    // Set only for a recognised controller pair. Pitch bend is 14-bit too, but carries both halves
    // in one message and leaves this empty.
    EXPECT_EQ(got->lsb_number, c.lsb) << c.name;
    EXPECT_EQ(got->resolution, c.resolution) << c.name;
    EXPECT_EQ(got->behaviour, c.behaviour) << c.name;
    EXPECT_EQ(got->relative_mode, c.mode) << c.name;
    EXPECT_EQ(got->messages, c.messages) << c.name;
    EXPECT_EQ(got->last_value, c.last) << c.name;
  }
}

TEST(MidiLearnCapture, DevicesHistoriesAndJson) {
  LearnCapture capture;
  EXPECT_FALSE(capture.candidate());
  // A message split over packets completes in the device's own parser.
  capture.feed_bytes("midi:b", std::vector<std::uint8_t>{0xB0, 7}, 1);
  capture.feed_bytes("midi:a", std::vector<std::uint8_t>{0x90, 36, 127}, 2);
  capture.feed_bytes("midi:b", std::vector<std::uint8_t>{99}, 3);
  // Three packets, two messages: the first packet held only a status and a controller number.
  EXPECT_EQ(capture.messages_seen(), 2u);
  // midi:b's bytes began at 1, but its message was complete only at 3, after midi:a's at 2.
  EXPECT_EQ(capture.candidate()->device_id, "midi:a") << "the device that sent first wins a tie";
  // Comparing parsed values ignores key order. Fields that don't apply to a MIDI control are
  // written as null, not left out.
  EXPECT_EQ(nlohmann::json::parse(captured_control_json(*capture.candidate())),
            nlohmann::json::parse(R"({"behaviour":"button","channel":0,"deviceId":"midi:a","lastValue":127,)"
                                  R"("lsbNumber":null,"messages":1,"msgType":"note","number":36,"relativeMode":null,)"
                                  R"("resolution":"seven_bit"})"));
  // dump() writes sorted keys without whitespace, so equal strings pin the exact text as well as
  // the values.
  EXPECT_EQ(captured_control_json(*capture.candidate()), nlohmann::json::parse(captured_control_json(*capture.candidate())).dump())
      << "keys in byte order";

  // The 2049th message of a device pushes out its oldest one and is not counted.
  LearnCapture full;
  // The note goes in first so that it is the oldest entry, the one to be dropped.
  full.feed_bytes("midi:a", std::vector<std::uint8_t>{0x90, 60, 127}, 1);
  // Adds 2047 knob messages to the note, which fills the history exactly. The remainder keeps each
  // value at 99 or less, within MIDI's seven data bits.
  for (std::size_t i = 1; i < LearnCapture::kHistoryLimit; ++i) {
    full.feed_bytes("midi:a", std::vector<std::uint8_t>{0xB0, 7, static_cast<std::uint8_t>(i % 100)}, 2 + i);
  }
  EXPECT_EQ(full.messages_seen(), 2048u);
  full.feed_bytes("midi:a", std::vector<std::uint8_t>{0xB0, 7, 1}, 5000);
  EXPECT_EQ(full.messages_seen(), 2048u);
  EXPECT_EQ(full.candidate()->messages, 2048u) << "the note was pushed out, the knob holds every sample";
  // A different controller now pushes out the oldest knob sample, leaving 2047 against 1.
  full.feed_bytes("midi:a", std::vector<std::uint8_t>{0xB0, 8, 1}, 5001);
  EXPECT_EQ(full.candidate()->messages, 2047u);
}

// Each capture isolates one kind of field. Positions need an earlier report to compare with, while
// a button already down in its first report counts at once.
TEST(HidLearnCapture, WhatCountsAsAMovement) {
  LearnCapture axis;
  feed(axis, {1, 0, 90, 0, 0});
  EXPECT_FALSE(axis.candidate()) << "an axis's first report is no movement, nor a button that is up";
  // An unchanged position adds nothing; the next report shows that a single step, 90 to 91, is
  // enough.
  feed(axis, {1, 0, 90, 0, 0});
  EXPECT_EQ(axis.messages_seen(), 0u);
  feed(axis, {1, 0, 91, 0, 0});
  ASSERT_TRUE(axis.candidate());
  EXPECT_EQ(axis.candidate()->behaviour, ControlBehaviour::Absolute);
  EXPECT_EQ(axis.candidate()->last_value, 91);

  LearnCapture held;
  feed(held, {1, 1, 0, 0, 0});  // pressed in the first report
  feed(held, {1, 1, 0, 0, 0});  // still held
  ASSERT_TRUE(held.candidate());
  EXPECT_EQ(held.candidate()->messages, 1u);
  EXPECT_EQ(held.candidate()->behaviour, ControlBehaviour::Button);
  // HID buttons are reported as notes although no MIDI message was involved.
  EXPECT_EQ(held.candidate()->msg_type, MidiMsgType::Note);

  LearnCapture platter;
  feed(platter, {1, 0, 0, 10, 0});  // first angle: no movement
  // Two movements in one report: the angle goes from 10 to 14 and the touch bit from 0 to 1. In
  // the next report only the angle changes.
  feed(platter, {1, 0, 0, 14, 1});
  feed(platter, {1, 0, 0, 20, 1});
  ASSERT_TRUE(platter.candidate());
  const CapturedControl c = *platter.candidate();
  EXPECT_EQ(c.behaviour, ControlBehaviour::Relative);
  EXPECT_EQ(c.resolution, ControlResolution::Hid);
  // Report id 1, field index 2 counted from zero in kLayouts, 8 bits wide.
  EXPECT_EQ(c.hid, (CapturedHidField{1, 2, 8}));
  EXPECT_EQ(c.messages, 2u);
  // The last angle itself, not the step of 6 that led to it.
  EXPECT_EQ(c.last_value, 20);
  EXPECT_EQ(platter.messages_seen(), 3u) << "two platter moves and one touch";
  // A HID control carries a `hid` object in place of the channel, number and resolution keys. Its
  // relativeMode is null even though it is relative.
  EXPECT_EQ(nlohmann::json::parse(captured_control_json(c)),
            nlohmann::json::parse(R"({"behaviour":"relative","deviceId":"hid:one","hid":{"bitLength":8,"fieldIndex":2,)"
                                  R"("reportId":1},"lastValue":20,"messages":2,"relativeMode":null})"));
}

TEST(HidLearnCapture, RefusedReportsAndUnknownReportIdsChangeNothing) {
  LearnCapture capture;
  // The byte holding the play button is present and pressed, which would count in a first report.
  // The zero count below therefore shows that a short report is refused whole, not decoded as far
  // as it goes.
  const std::vector<std::uint8_t> short_report = {1, 1};
  const Status refused = capture.feed_hid("hid:one", kLayouts, short_report, 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "malformed USB-HID report: HID report too short: 2 bytes, expected 5");
  // An id that no layout describes is passed over without an error, unlike a known id with too few
  // bytes.
  EXPECT_FALSE(capture.feed_hid("hid:one", kLayouts, std::vector<std::uint8_t>{2, 1, 1, 1, 1}, 1));
  EXPECT_FALSE(capture.candidate());
  EXPECT_EQ(capture.messages_seen(), 0u);
}

TEST(HidLearnCapture, HidFieldsWinOnlyWithStrictlyMoreMessages) {
  LearnCapture capture;
  const std::uint8_t knob[] = {0xB0, 7, 10, 0xB0, 7, 20};
  capture.feed_bytes("midi:one", knob, 1);
  // Sets the fader's starting position, so the three reports up to the tie make only two moves.
  feed(capture, {1, 0, 5, 0, 0});
  feed(capture, {1, 0, 6, 0, 0});
  feed(capture, {1, 0, 7, 0, 0});  // two fader moves: a tie with the knob
  EXPECT_EQ(capture.candidate()->source, ControlSource::Midi);
  // The third move breaks the tie, 3 against 2.
  feed(capture, {1, 0, 8, 0, 0});
  EXPECT_EQ(capture.candidate()->source, ControlSource::Hid);
  EXPECT_EQ(capture.candidate()->hid.field_index, 1u);
  // The same field on another device is another control.
  feed(capture, {1, 1, 0, 0, 0}, "hid:two");
  // hid:two has one button press against the fader's three moves, so the winner stays.
  EXPECT_EQ(capture.candidate()->device_id, "hid:one");
}

}  // namespace learn_capture_test
}  // namespace kavrel::hw::session
