// The learn capture's HID side: which field changes count as movements, how a moved field is
// described, and how HID fields compete with MIDI controls.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/learn_capture.h"

namespace kavrel::hw::session {
namespace learn_capture_test {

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

void feed(LearnCapture& capture, std::vector<std::uint8_t> report, const char* key = "hid:one") {
  const Status refused = capture.feed_hid(key, kLayouts, report, 1);
  EXPECT_FALSE(refused) << refused->display();
}

TEST(HidLearnCapture, WhatCountsAsAMovement) {
  LearnCapture axis;
  feed(axis, {1, 0, 90, 0, 0});
  EXPECT_FALSE(axis.candidate()) << "an axis's first report is no movement, nor a button that is up";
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
  EXPECT_EQ(held.candidate()->msg_type, MidiMsgType::Note);

  LearnCapture platter;
  feed(platter, {1, 0, 0, 10, 0});  // first angle: no movement
  feed(platter, {1, 0, 0, 14, 1});
  feed(platter, {1, 0, 0, 20, 1});
  ASSERT_TRUE(platter.candidate());
  const CapturedControl c = *platter.candidate();
  EXPECT_EQ(c.behaviour, ControlBehaviour::Relative);
  EXPECT_EQ(c.resolution, ControlResolution::Hid);
  EXPECT_EQ(c.hid, (CapturedHidField{1, 2, 8}));
  EXPECT_EQ(c.messages, 2u);
  EXPECT_EQ(c.last_value, 20);
  EXPECT_EQ(platter.messages_seen(), 3u) << "two platter moves and one touch";
  EXPECT_EQ(nlohmann::json::parse(captured_control_json(c)),
            nlohmann::json::parse(R"({"behaviour":"relative","deviceId":"hid:one","hid":{"bitLength":8,"fieldIndex":2,)"
                                  R"("reportId":1},"lastValue":20,"messages":2,"relativeMode":null})"));
}

TEST(HidLearnCapture, RefusedReportsAndUnknownReportIdsChangeNothing) {
  LearnCapture capture;
  const std::vector<std::uint8_t> short_report = {1, 1};
  const Status refused = capture.feed_hid("hid:one", kLayouts, short_report, 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "malformed USB-HID report: HID report too short: 2 bytes, expected 5");
  EXPECT_FALSE(capture.feed_hid("hid:one", kLayouts, std::vector<std::uint8_t>{2, 1, 1, 1, 1}, 1));
  EXPECT_FALSE(capture.candidate());
  EXPECT_EQ(capture.messages_seen(), 0u);
}

TEST(HidLearnCapture, HidFieldsWinOnlyWithStrictlyMoreMessages) {
  LearnCapture capture;
  const std::uint8_t knob[] = {0xB0, 7, 10, 0xB0, 7, 20};
  capture.feed_bytes("midi:one", knob);
  feed(capture, {1, 0, 5, 0, 0});
  feed(capture, {1, 0, 6, 0, 0});
  feed(capture, {1, 0, 7, 0, 0});  // two fader moves: a tie with the knob
  EXPECT_EQ(capture.candidate()->source, ControlSource::Midi);
  feed(capture, {1, 0, 8, 0, 0});
  EXPECT_EQ(capture.candidate()->source, ControlSource::Hid);
  EXPECT_EQ(capture.candidate()->hid.field_index, 1u);
  // The same field on another device is another control.
  feed(capture, {1, 1, 0, 0, 0}, "hid:two");
  EXPECT_EQ(capture.candidate()->device_id, "hid:one");
}

}  // namespace learn_capture_test
}  // namespace kavrel::hw::session
