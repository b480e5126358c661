// The strict readers of evidence records, table rows and trace lines, and the canonical form of a
// labelled control.

#include <gtest/gtest.h>

#include "catalog/evidence.h"
#include "catalog_fixture.h"

namespace kavrel::hw::catalog::test {
namespace evidence_records_test {

// Success is turned into the word read, so a row that expects a refusal fails with a plain text
// mismatch instead of asking a successful result for its error.
std::string read_error(const std::string& text) {
  auto r = read_evidence_record(text);
  return r ? std::string("read") : r.error().message;
}

TEST(EvidenceRecordReader, KindAnywhereOnceAndExactly) {
  const std::string capture = device_capture_record("acme-mx2", std::string(64, 'a'));
  auto read = read_evidence_record(capture);  // "kind" after "presetId"
  ASSERT_TRUE(read) << read.error().text();
  const auto& r = std::get<DeviceCapture>(*read);
  EXPECT_EQ(r.preset_id, "acme-mx2");
  EXPECT_EQ(r.usb_vendor_id, 0x1234);
  EXPECT_EQ(r.capture_tool, (CaptureTool{"midisnoop", "3"}));
  // Transports that are left out stay an empty optional, which later lines tell apart from an
  // empty list.
  EXPECT_FALSE(r.transports);

  // The extra members go directly after the opening brace, so they must end with a comma. They
  // come before the record's own members, which makes the record's own kind or presetId the second
  // one and thus the duplicate.
  const auto with = [&](const std::string& extra) { return "{" + extra + capture.substr(1); };
  // In the array form the kind is taken off the front before the rest is counted. That is why the
  // array of four elements is reported as length 3, and the one holding only the kind as length 0.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"kind":"Device_Capture"})",
       "unknown variant `Device_Capture`, expected `device_capture` or `manufacturer_spec`"},
      {with(R"("kind":"device_capture",)"), "duplicate field `kind`"},
      {with(R"("note":"x",)"), "unknown field `note`, expected one of `transports`, `presetId`, `usbVendorId`, "
                               "`usbProductId`, `deviceFirmware`, `capturedOn`, `captureTool`, `trace`, `traceSha256`"},
      {with(R"("presetId":"b",)"), "duplicate field `presetId`"},
      {R"({"presetId":"a"})", "missing field `kind`"},
      {R"(["device_capture",null,"a",1])", "invalid length 3, expected struct DeviceCapture with 9 elements"},
      {R"(["manufacturer_spec"])", "invalid length 0, expected struct ManufacturerSpec with 8 elements"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum EvidenceRecord"},
      {with(R"("transports":["usb_midi","bt"],)"),
       "unknown variant `bt`, expected one of `usb_midi`, `ble_midi`, `usb_hid`"},
      {R"({"kind":"device_capture","captureTool":["x"]})",
       "invalid length 1, expected struct CaptureTool with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
  // The text must be exactly one JSON value, so a complete and valid record is still refused when
  // anything but whitespace follows it.
  EXPECT_EQ(read_evidence_record(capture + " x").error().message, "trailing characters");

  // An explicit null reads the same as a missing member.
  auto declared = read_evidence_record(with(R"("transports":null,)"));
  ASSERT_TRUE(declared);
  EXPECT_FALSE(std::get<DeviceCapture>(*declared).transports);
  // An empty list is a value that was given, so the optional is set and holds no transports. Code
  // that treats it like null would lose that difference.
  auto empty = read_evidence_record(with(R"("transports":[],)"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<DeviceCapture>(*empty).transports, std::vector<ControllerTransport>{});
}

TEST(EvidenceRecordReader, ArrayFormsReadLikeObjects) {
  // The elements of a row are read by position: message, target, index, deck, layer. The message
  // is itself an array of type, channel and number.
  const std::string row = R"([["cc",0,8],"volume_fader",null,"a","normal"])";
  const std::string text = R"(["manufacturer_spec",null,"acme-mx2","Acme","T","1","2023-01-01","https://a.example",[)" +
                           row + "," + table_row(midi_preset().mappings[kHotCue2]) + "]]";
  auto read = read_evidence_record(text);
  ASSERT_TRUE(read) << read.error().text();
  const auto& spec = std::get<ManufacturerSpec>(*read);
  ASSERT_EQ(spec.table.size(), 2u);
  EXPECT_EQ(spec.table[0].message, (MessageKey{MidiMsgType::Cc, 0, 8}));
  // The index is kept as JSON text, so a null index is the four letters null and not an empty
  // optional. The deck is a real optional.
  EXPECT_EQ(spec.table[0].control, (Control{"volume_fader", "null", DeckId::A, ControllerLayer::Normal}));
  EXPECT_EQ(spec.table[1].control.index, "2");
}

TEST(EvidenceRecordReader, TableRowsAreReadOneByOne) {
  const ControllerPreset p = midi_preset();
  // The valid row is always sent first, so the broken one is second. The expected text row 2 thus
  // shows that rows are counted from one and that reading gets past the good row.
  const std::string good = table_row(p.mappings[kPlay]);
  // Index and deck may be null but must be written out, so leaving either away is an error. The
  // layer must be present and may not be null.
  const struct {
    std::string row;
    std::string message;
  } cases[] = {
      {R"({"message":{"type":"note","channel":0,"number":1},"target":"play","index":null,"layer":"normal"})",
       "row 2: missing field `deck`"},
      {R"({"message":{"type":"note","channel":0,"number":1},"target":"play","deck":null,"layer":"normal"})",
       "row 2: missing field `index`"},
      {R"({"message":{"type":"note","channel":0,"number":1},"target":"play","index":null,"deck":null,"layer":null})",
       "row 2: invalid type: null, expected enum ControllerLayer"},
      {R"({"message":{"type":"note","channel":256,"number":1},"target":"play","index":null,"deck":null,"layer":"normal"})",
       "row 2: invalid value: integer `256`, expected u8"},
      {R"({"message":["note",0],"target":"play","index":null,"deck":null,"layer":"normal"})",
       "row 2: invalid length 2, expected struct MessageKey with 3 elements"},
      {R"([["note",0,1]])", "row 2: invalid length 1, expected struct TableRow with 5 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto r = read_evidence_record(manufacturer_record("acme-mx2", {good, c.row}));
    ASSERT_FALSE(r);
    // Only the start is compared, so a message may carry more detail after the expected text.
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message);
  }
}

TEST(TraceLineReader, KeysAndNulls) {
  // The deck is passed as null and comes back as an empty optional, while the index 3 comes back
  // as text.
  auto line = read_trace_line(trace_line(5, "90 3c 7f", control("hot_cue", "3", "null", "shift")));
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(line->t_us, 5u);
  EXPECT_EQ(line->control, (Control{"hot_cue", "3", std::nullopt, ControllerLayer::Shift}));
  EXPECT_EQ(line->control.debug(), R"(Control { target: "hot_cue", index: 3, deck: None, layer: Shift })");
  // The control object is empty and would fail too, but t_us is read first and its error is the
  // one reported.
  EXPECT_EQ(read_trace_line(R"({"t_us":-1,"bytes":"","control":{}})").error().message,
            "invalid value: integer `-1`, expected u64");
  // The element's type is checked before the array's length: one element is also too few, yet the
  // complaint is about the string.
  EXPECT_EQ(read_trace_line(R"(["1"])").error().message, "invalid type: string \"1\", expected u64");
  EXPECT_EQ(read_trace_line(R"([1,"x"])").error().message,
            "invalid length 2, expected struct TraceLine with 3 elements");
  EXPECT_EQ(read_trace_line(R"([1,"x",["play"]])").error().message,
            "invalid length 1, expected struct Control with 4 elements");
  // An empty line is an error, not an end marker, so a caller cannot pass blank lines through this
  // reader.
  EXPECT_FALSE(read_trace_line(""));
}

// A control is turned into a hardware target from its name and its index as JSON text, so a string
// index keeps its quotes. An index that can be read is still refused when it is not in the one
// accepted spelling: the object form of beat_loop names the same mode as the plain string, but is
// not canonical.
TEST(ControlTarget, CanonicalFormOnly) {
  const struct {
    std::string target;
    std::string index;
    std::string result;  // the target's display text or the refusal
  } cases[] = {
      {"play", "null", "Play"},
      {"hot_cue", "3", "HotCue(3)"},
      {"pad_mode_select", "\"beat_loop\"", "PadModeSelect(BeatLoop)"},
      {"hyper_move", "\"drop_now\"", "HyperMove(DropNow)"},
      {"pad_mode_select", R"({"beat_loop":null})", "control target/index is not canonical"},
      {"hot_cue", "null", "control target/index: missing field `index`"},
      {"hot_cue", "3.0", "control target/index: invalid type: floating point `3.0`, expected u8"},
      {"play", "1", "control target/index: invalid type: integer `1`, expected unit variant HardwareTarget::Play"},
      {"warp", "null", "control target/index: unknown variant `warp`, expected one of `play`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.index);
    auto t = control_target(Control{c.target, c.index, std::nullopt, ControllerLayer::Normal});
    const std::string got = t ? t->display() : t.error();
    // The prefix comparison lets the warp row stop after play, the first name in the list of
    // accepted targets.
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
  }
}

}  // namespace evidence_records_test
}  // namespace kavrel::hw::catalog::test
