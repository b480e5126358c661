// The learn documents as the single-handle interface reads them: mapping payloads with their
// binding entries, and learn targets.
#include <gtest/gtest.h>

#include <string>

#include "learn/payload.h"

namespace kavrel::hw::learn {
namespace payload_test {

namespace json = contracts::json;

// Reads one binding entry without a payload around it. Malformed JSON and a malformed entry both
// come back as a failed Result.
json::Result<PersistedBindingEntry> entry_of(std::string_view text) {
  return json::read(text, [](json::Value v) { return read_binding_entry(v); });
}

TEST(MappingPayload, EmptyObjectTakesEveryDefault) {
  // No key is required, and whitespace around the document is accepted.
  const auto p = read_mapping_payload(" {} ");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->schema_version, 1u);
  EXPECT_EQ(p->device_name, "");
  EXPECT_EQ(p->brand, "");
  EXPECT_EQ(p->model, "");
  EXPECT_EQ(p->transport, ControllerTransport::UsbMidi);
  EXPECT_EQ(p->relative_mode, RelativeMode::Auto);
  EXPECT_EQ(p->showman_mode, ShowmanLockMode::Off);
  EXPECT_EQ(p->motor_feedback_mode, MotorFeedbackMode::Auto);
  EXPECT_EQ(p->binding_count(), 0u);
}

TEST(MappingPayload, ReadsEveryKeyAndTheShortArrayForm) {
  // createdAt is not a payload field and is passed over. Neither binding is a valid entry, yet the
  // document still reads.
  const auto p = read_mapping_payload(
      R"({"schemaVersion":7,"deviceName":"Deck One","brand":"B","model":"M","transport":"ble_midi",)"
      R"("relativeMode":"centered64","showmanMode":"full_lock","motorFeedbackMode":"mackie_control",)"
      R"("createdAt":"2024-01-01","bindings":[1,{"x":2}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->schema_version, 7u);
  EXPECT_EQ(p->device_name, "Deck One");
  EXPECT_EQ(p->transport, ControllerTransport::BleMidi);
  EXPECT_EQ(p->relative_mode, RelativeMode::Centered64);
  EXPECT_EQ(p->showman_mode, ShowmanLockMode::FullLock);
  EXPECT_EQ(p->motor_feedback_mode, MotorFeedbackMode::MackieControl);
  EXPECT_EQ(p->binding_count(), 2u) << "the items stay raw until read one by one";
  // Item 0 is the number 1. It is decoded only by this call, so the failure appears here and not
  // in the document read.
  EXPECT_FALSE(p->binding_entry(0));

  // In the array form the position picks the field, and missing trailing fields take their
  // defaults: two elements set the version and the device name.
  const auto short_form = read_mapping_payload(R"([3,"Short"])");
  ASSERT_TRUE(short_form) << short_form.error().text();
  EXPECT_EQ(short_form->schema_version, 3u);
  EXPECT_EQ(short_form->device_name, "Short");
  EXPECT_EQ(short_form->motor_feedback_mode, MotorFeedbackMode::Auto);
  // Nine elements fill every position; the failures below refuse the same array with a tenth.
  EXPECT_TRUE(read_mapping_payload(R"([1,"","","","usb_midi","auto","off","auto",[]])"));
}

TEST(MappingPayload, WholeDocumentFailures) {
  // A key may be absent but not wrong: null for bindings fails although leaving it out is fine.
  // Unknown mode names, a repeated key, a negative version and text after the first document fail
  // the whole read as well.
  for (const char* text : {
           R"({"bindings":{}})", R"({"bindings":null})", R"({"transport":"usb"})",
           R"({"motorFeedbackMode":"motor"})", R"({"brand":"a","brand":"b"})", R"({"schemaVersion":-1})",
           R"({"deviceName":5})", R"([1,"","","","usb_midi","auto","off","auto",[],0])", "not json", "{} {}", "",
       }) {
    EXPECT_FALSE(read_mapping_payload(text)) << text;
  }
}

TEST(MappingPayload, BindingEntries) {
  const auto full = entry_of(
      R"({"binding":{"type":"cc","channel":2,"number":7},"layer":"shift","deck":"c",)"
      R"("control":{"kind":"hot_cue","index":3},"relativeMode":"twos_complement","note":"ignored"})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->binding, (SerializedBinding{MidiMsgType::Cc, 2, 7}));
  EXPECT_EQ(full->layer, ControllerLayer::Shift);
  EXPECT_EQ(full->deck, DeckId::C);
  EXPECT_EQ(full->control, HardwareTarget(TargetKind::HotCue, 3));
  EXPECT_EQ(full->relative_mode, RelativeMode::TwosComplement);

  // The order is binding, layer, deck, control, relative mode. The deck has to be written as null
  // to keep the control in its place, while the relative mode may be left off the end and reads as
  // Auto.
  const auto array = entry_of(R"([["note",0,36],"normal",null,{"kind":"play"}])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->binding, (SerializedBinding{MidiMsgType::Note, 0, 36}));
  EXPECT_FALSE(array->deck);
  EXPECT_EQ(array->relative_mode, RelativeMode::Auto);

  // The two forms mix: an object entry may hold its binding as an array. An absent deck reads the
  // same as a null one.
  const auto no_deck = entry_of(R"({"binding":["pitch_bend",1,0],"layer":"normal","control":{"kind":"play"}})");
  ASSERT_TRUE(no_deck) << no_deck.error().text();
  EXPECT_FALSE(no_deck->deck);

  // The two array rows bracket the accepted length: three elements lack the control and six run
  // past the relative mode, so four or five are read.
  for (const char* bad : {
           R"({"binding":["note",0,1],"control":{"kind":"play"}})",                      // no layer
           R"({"layer":"normal","control":{"kind":"play"}})",                           // no binding
           R"({"binding":["note",0,1],"layer":"normal"})",                              // no control
           R"({"binding":["note",0],"layer":"normal","control":{"kind":"play"}})",      // short binding
           R"({"binding":["note",0,256],"layer":"normal","control":{"kind":"play"}})",  // beyond a byte
           R"({"binding":["sysex",0,1],"layer":"normal","control":{"kind":"play"}})",
           R"([["note",0,1],"normal",null])",
           R"([["note",0,1],"normal",null,{"kind":"play"},"auto",1])",
           R"({"binding":["note",0,1],"binding":["note",0,2],"layer":"normal","control":{"kind":"play"}})",
           "5",
       }) {
    EXPECT_FALSE(entry_of(bad)) << bad;
  }
}

TEST(LearnTargetDocument, DeckIsOptionalControlRequired) {
  const auto play = read_learn_target(R"({"control":{"kind":"play"}})");
  ASSERT_TRUE(play) << play.error().text();
  // The deck stays empty instead of taking a default.
  EXPECT_FALSE(play->deck);
  // The deck comes first in the array form, so the one-element array below has a deck but no
  // control.
  const auto arr = read_learn_target(R"(["b",{"kind":"fx_knob","index":1}])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->deck, DeckId::B);
  EXPECT_EQ(arr->control, HardwareTarget(TargetKind::FxKnob, 1));
  EXPECT_FALSE(read_learn_target(R"({"deck":"b"})"));
  EXPECT_FALSE(read_learn_target(R"(["b"])"));
  EXPECT_FALSE(read_learn_target(R"({"deck":"e","control":{"kind":"play"}})"));
}

}  // namespace payload_test
}  // namespace kavrel::hw::learn
