// The preset document: reading every form, defaults, the writer's layout and round trips.

#include <gtest/gtest.h>

#include "preset_test_util.h"

namespace kavrel::hw::test {
namespace {

using ::testing::HasSubstr;

// The fixture mixes the spellings the reader accepts for the same data. After the field checks the
// preset is written, read again and written once more.
TEST(PresetDocument, FullFixtureReadsEveryFormAndRoundTrips) {
  auto loaded = ControllerPreset::from_toml_str(fixture("full.toml"));
  ASSERT_TRUE(loaded) << loaded.error().display();
  // This refers into `loaded`, which must therefore outlive the checks below.
  const ControllerPreset& p = loaded.value();

  EXPECT_EQ(p.tier, PresetTier::Certified);  // one-key table form
  EXPECT_EQ(p.motor_feedback, MotorFeedbackMode::MackieControl);
  ASSERT_EQ(p.usb_vid_pid.size(), 2u);
  EXPECT_EQ(p.usb_vid_pid[1], (std::pair<std::uint16_t, std::uint16_t>{4660, 22137}));
  ASSERT_EQ(p.mappings.size(), 5u);
  EXPECT_EQ(p.mappings[1].target, HardwareTarget(TargetKind::Jog));  // dotted key
  EXPECT_EQ(p.mappings[2].msg_type, MidiMsgType::Cc);
  EXPECT_EQ(p.mappings[2].target, HardwareTarget::pad_mode_select(PadMode::BeatLoop));  // index first
  EXPECT_EQ(p.mappings[3].target, HardwareTarget::hyper_move(HyperAction::DropNow));    // array form
  EXPECT_EQ(p.mappings[4].target, HardwareTarget(TargetKind::HotCue, 3));
  EXPECT_EQ(p.leds[1].state.kind, LedStateKind::HotCueLit);  // array form
  EXPECT_EQ(p.leds[1].state.deck, DeckId::B);
  EXPECT_EQ(p.leds[1].state.slot, 3);
  EXPECT_EQ(p.leds[2].state.key, "with \"quotes\" and ünïcode");
  EXPECT_EQ(p.continuous[1].source.kind, ContinuousKind::StemGain);
  EXPECT_EQ(p.continuous[1].source.stem, 4);
  ASSERT_EQ(p.hid_reports.size(), 2u);
  EXPECT_EQ(p.hid_reports[0].fields[0].kind.resolution, 2048u);
  const HidFieldSpec& pressure = p.hid_reports[1].fields[0];  // positional field
  EXPECT_TRUE(pressure.is_signed);
  EXPECT_EQ(pressure.deck, DeckId::B);
  EXPECT_EQ(pressure.kind.tag, HidFieldKindTag::PadPressure);
  EXPECT_EQ(p.hid_mappings[1].layer, ControllerLayer::Shift);

  // Keys the reader does not know are skipped and not stored, so they cannot reappear in the
  // written text.
  auto written = p.to_toml_string();
  ASSERT_TRUE(written) << written.error().display();
  const std::string& text = written.value();
  EXPECT_EQ(text.find("unknown_top_level"), std::string::npos);
  EXPECT_TRUE(python_reads({text}, "full"));

  auto again = ControllerPreset::from_toml_str(text);
  ASSERT_TRUE(again) << again.error().display();
  // Equal values show that writing lost nothing the preset holds. Equal text on the second write
  // shows that the layout depends on the values alone, not on how the source document spelled
  // them.
  EXPECT_EQ(again.value(), p);
  EXPECT_EQ(again.value().to_toml_string().value(), text);
}

TEST(PresetDocument, RequiredKeysAloneTakeEveryDefaultAndWriteTheExactLayout) {
  const ControllerPreset p = read_ok(fixture("minimal.toml"));
  EXPECT_EQ(p.schema_version, 1u);
  // One expression covers five optional members: a single one holding a value makes it true and
  // fails the check.
  EXPECT_FALSE(p.tier || p.layout_source || p.origin || p.base_preset || p.script);
  EXPECT_EQ(p.jog, (JogConfig{RelativeMode::Auto, 1024, 720, true}));
  EXPECT_EQ(p.motor_feedback, MotorFeedbackMode::Auto);
  EXPECT_EQ(p.pad_count, 0);

  // Absent optional keys get no line, and neither does the empty hid_mappings list, while the
  // other empty lists are written as []. The [jog] table has to come last, because in TOML a plain
  // key after a table header belongs to that table.
  const std::string expected = R"(schema_version = 1
id = "minimal"
name = "Minimal"
brand = "Demo"
model = "Mini"
channels = 2
support_tier = "class_compliant_midi_learn"
has_built_in_audio_interface = false
transports = ["ble_midi"]
device_match = []
usb_vid_pid = []
color_velocity = false
motor_feedback = "auto"
on_jog_screens = false
motorized_platters = false
pad_count = 0
compiler_notes = []
mappings = []
leds = []
continuous = []
hid_reports = []

[jog]
relative_mode = "auto"
platter_resolution = 1024
ticks_per_rev = 720
scratch_enabled = true
)";
  EXPECT_EQ(p.to_toml_string().value(), expected);
  EXPECT_TRUE(python_reads({expected}, "minimal"));
}

// Each pass drops one line from the required keys and expects the error to name exactly that key.
TEST(PresetDocument, MissingRequiredKeyIsNamed) {
  for (const char* key : {"id", "name", "brand", "model", "channels", "support_tier",
                          "has_built_in_audio_interface", "transports"}) {
    std::string text;
    std::istringstream lines(kRequiredKeys);
    for (std::string line; std::getline(lines, line);) {
      // With position 0, rfind matches at the start of the line only. The added " =" keeps a key
      // from also matching a longer key that begins with the same letters.
      if (line.rfind(std::string(key) + " =", 0) != 0) text += line + "\n";
    }
    EXPECT_THAT(document_error(text), HasSubstr("missing field `" + std::string(key) + "`")) << key;
  }
  // With seven keys missing, the error names just the first one after `id`, so missing keys are
  // reported one at a time in a fixed order.
  EXPECT_EQ(document_error("id = \"x\""), "missing field `name`");
  auto r = ControllerPreset::from_toml_str("id = 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), HardwareError::Kind::PresetParse);
  EXPECT_THAT(r.error().display(), HasSubstr("failed to parse controller preset: "));
}

TEST(PresetDocument, ValuesOutsideTheirTypeFailTheRead) {
  struct Case {
    std::string extra;
    std::string error;  // empty: reads
  };
  // Most numeric cases sit right at a limit: 256 and -1 fail as u8 while 0 reads, 65536 fails as
  // u16, and 4294967296 fails as u32 while 4294967295 reads. A whole-number field takes no 1.5 and
  // a boolean takes no 1.
  const Case cases[] = {
      {"channels = 256", "invalid value: integer `256`, expected u8"},
      {"channels = -1", "invalid value: integer `-1`, expected u8"},
      {"channels = 1.5", "invalid type: floating point `1.5`"},
      {"channels = \"2\"", "invalid type: string \"2\""},
      {"channels = 0", ""},
      {"schema_version = 4294967296", "expected u32"},
      {"usb_vid_pid = [[65536, 1]]", "expected u16"},
      {"usb_vid_pid = [[1]]", "invalid length 1, expected a tuple of size 2"},
      {"has_built_in_audio_interface = 1", "invalid type: integer `1`, expected a boolean"},
      {"device_match = \"x\"", "expected a sequence"},
      {"transports = []", ""},
      {"jog = { ticks_per_rev = 65536 }", "expected u16"},
      {"jog = { ticks_per_rev = -1 }", "expected u16"},
      {"jog = { platter_resolution = 4294967295 }", ""},
      {"jog = \"fast\"", "invalid type: string \"fast\", expected struct JogConfig"},
      {"jog = 3", "expected struct JogConfig"},
  };
  for (const Case& c : cases) {
    // The base's own key is replaced by the case's.
    std::string text;
    // The key is the text before the first space, so "channels = 256" yields `channels`. Its line
    // must leave the base because TOML forbids defining a key twice, and that error would hide the
    // one under test.
    const std::string key = c.extra.substr(0, c.extra.find(' '));
    std::istringstream lines(kRequiredKeys);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key + " =", 0) != 0) text += line + "\n";
    }
    // The case is added after the base, so it lands at the top level only as long as kRequiredKeys
    // does not end inside a table.
    const std::string err = document_error(text + c.extra + "\n");
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.extra;
    } else {
      EXPECT_THAT(err, HasSubstr(c.error)) << c.extra;
    }
  }
}

TEST(PresetDocument, ErrorsNameTheKeyPathAndLine) {
  // The first entry is complete, so the failure belongs to index 1. That second entry also has no
  // target, yet the bad channel is what gets reported. Column 11 is where 300 begins, after the
  // ten characters of "channel = ". The line number counts the lines of kRequiredKeys too, so
  // adding a line there shifts the 16.
  const std::string text = std::string(kRequiredKeys) +
                           "[[mappings]]\nmsg_type = \"note\"\nchannel = 0\nnumber = 1\n"
                           "target = { kind = \"play\" }\n"
                           "[[mappings]]\nmsg_type = \"note\"\nchannel = 300\nnumber = 1\n";
  EXPECT_EQ(document_error(text),
            "invalid value: integer `300`, expected u8 in `mappings[1].channel` at line 16, column 11");
  // A string left open is a syntax error, found before any key is looked up, so it carries a line
  // but no key path is expected.
  EXPECT_THAT(document_error("id = \"x"), HasSubstr("line 1"));
}

TEST(PresetDocument, UnitEnumerationForms) {
  struct Case {
    std::string value;
    std::string error;  // empty: reads as certified
  };
  // A variant is either its bare name or a table with exactly one key, whose value must be an
  // empty table or empty array. Names are compared as they stand: neither a capital letter nor a
  // leading space is forgiven.
  const Case cases[] = {
      {"\"certified\"", ""},
      {"{ certified = {} }", ""},
      {"{ certified = [] }", ""},
      {"\"Certified\"",
       "unknown variant `Certified`, expected one of `generic`, `unverified`, `community`, `certified`"},
      {"\" certified\"", "unknown variant ` certified`"},
      {"3", "invalid type: integer `3`, wanted string or table"},
      {"{}", "wanted exactly 1 element, found 0 elements"},
      {"{ certified = {}, generic = {} }", "wanted exactly 1 element, found 2 elements"},
      {"{ certified = { x = 1 } }", "expected empty table"},
      {"{ certified = [1] }", "expected empty array"},
      {"{ certified = 1 }", "invalid type: integer `1`"},
  };
  for (const Case& c : cases) {
    const std::string err = document_error(std::string(kRequiredKeys) + "tier = " + c.value + "\n");
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.value;
    } else {
      EXPECT_THAT(err, HasSubstr(c.error)) << c.value;
    }
  }
  // Keys are matched whole, so names that merely begin like known ones are unknown and ignored.
  // The value "usb" would be refused under `transports`, but here it is not checked.
  EXPECT_THAT(document_error(std::string(kRequiredKeys) + "support_tier2 = 1\ntransports2 = [\"usb\"]\n"),
              ::testing::IsEmpty());
  std::string bad_transport = kRequiredKeys;
  // The 12 is the length of ["usb_midi"] with its brackets and quotes. If that text were gone from
  // kRequiredKeys, find would return npos and replace would throw.
  bad_transport.replace(bad_transport.find("[\"usb_midi\"]"), 12, "[\"usb\"]");
  EXPECT_THAT(document_error(bad_transport),
              HasSubstr("unknown variant `usb`, expected one of `usb_midi`, `ble_midi`, `usb_hid`"));
}

// The entry is pasted in as raw TOML, which lets a case pass an inline table, a positional array
// or a value of the wrong type. It becomes mappings[0] in error paths.
std::string with_mapping(const std::string& entry) {
  return std::string(kRequiredKeys) + "mappings = [" + entry + "]\n";
}

TEST(PresetDocument, MappingEntryForms) {
  const ControllerPreset p =
      read_ok(with_mapping("{ msg_type = \"cc\", channel = 1, number = 2, target = { kind = \"sync\", note = 1 }, "
                           "extra = true }"));
  const PresetMappingEntry& m = p.mappings.at(0);
  // Fields left out take normal layer, auto relative mode and false flags, or stay unset if
  // optional. The stray `extra` and the `note` inside the target leave no trace.
  EXPECT_EQ(m, (PresetMappingEntry{MidiMsgType::Cc, 1, 2, ControllerLayer::Normal, std::nullopt, std::nullopt,
                                   std::nullopt, HardwareTarget(TargetKind::Sync), RelativeMode::Auto, false,
                                   false, std::nullopt}));
  const std::string written = p.to_toml_string().value();
  // The target is written as its own table after the entry's plain keys, since a key placed below
  // that header would become part of the target. The unset optional fields between layer and
  // relative_mode produce no line.
  EXPECT_THAT(written, HasSubstr("[[mappings]]\nmsg_type = \"cc\"\nchannel = 1\nnumber = 2\nlayer = \"normal\"\n"
                                 "relative_mode = \"auto\"\nis_14bit_pair = false\nsoft_takeover = false\n\n"
                                 "[mappings.target]\nkind = \"sync\"\n"));
  EXPECT_EQ(written.find("extra"), std::string::npos);
  // The search includes " =" because the bare word would match the `compiler_notes` key that the
  // writer puts out.
  EXPECT_EQ(written.find("note ="), std::string::npos);

  // A positional entry may stop early once its required fields are covered. Here the eighth
  // element is the target, and the remaining four fields take their defaults.
  const ControllerPreset positional =
      read_ok(with_mapping("[\"note\", 0, 5, \"shift\", true, \"a\", \"c\", { kind = \"cue\" }]"));
  EXPECT_EQ(positional.mappings.at(0).deck_alt, DeckId::C);
  EXPECT_EQ(positional.mappings.at(0).shift_requires_hold, true);
  EXPECT_EQ(positional.mappings.at(0).relative_mode, RelativeMode::Auto);

  struct Case {
    std::string entry;
    std::string error;
  };
  // The seven-element array stops one short of the required target, so it fails on length, and the
  // message quotes the full count of 12 although eight would be enough.
  const Case cases[] = {
      {"{ msg_type = \"note\", channel = 0, number = 1 }", "missing field `target` in `mappings[0]`"},
      {"{ channel = 0, number = 1 }", "missing field `msg_type`"},
      {"[\"note\", 0, 5, \"shift\", true, \"a\", \"c\"]",
       "invalid length 7, expected struct PresetMappingEntry with 12 elements"},
      {"\"play\"", "invalid type: string \"play\", expected struct PresetMappingEntry"},
      {"{ msg_type = \"CC\", channel = 0, number = 1, target = [\"play\", 0] }",
       "unknown variant `CC`, expected one of `note`, `cc`, `pitch_bend`"},
      {"{ msg_type = 1, channel = 0, number = 1, target = { kind = \"play\" } }", "wanted string or table"},
      {"{ msg_type = \"note\", channel = 0, number = 1, deck = \"e\", target = { kind = \"play\" } }",
       "unknown variant `e`, expected one of `a`, `b`, `c`, `d`"},
      {"{ msg_type = \"note\", channel = 0, number = 1, deck = \"A\", target = { kind = \"play\" } }",
       "unknown variant `A`"},
      {"{ msg_type = \"note\", channel = 0, number = 1, layer = \"Shift\", target = { kind = \"play\" } }",
       "unknown variant `Shift`, expected `normal` or `shift`"},
      {"{ msg_type = \"note\", channel = 0, number = 1, shift_requires_hold = 1, target = { kind = \"play\" } }",
       "expected a boolean"},
  };
  for (const Case& c : cases) EXPECT_THAT(document_error(with_mapping(c.entry)), HasSubstr(c.error)) << c.entry;
}

TEST(PresetDocument, LedAndContinuousEntryForms) {
  // Both entries are cut off right after their last required field: the LED's state is its fourth
  // element and the continuous entry's encoding is its fifth. What follows is filled from
  // defaults, such as 127 and 0 for the on and off values.
  const ControllerPreset p = read_ok(std::string(kRequiredKeys) +
                                     "leds = [[\"note\", 0, 1, { kind = \"shift_held\", deck = \"a\" }]]\n"
                                     "continuous = [[\"cc\", 0, 7, [\"crossfader\"], \"seven_bit_cc\"]]\n");
  EXPECT_EQ(p.leds.at(0), (PresetLedEntry{MidiMsgType::Note, 0, 1, LedStateSource{LedStateKind::ShiftHeld, DeckId::A, 0, 0, {}},
                                          127, 0, std::nullopt, false}));
  EXPECT_FALSE(p.continuous.at(0).touch_slot);
  const std::string written = p.to_toml_string().value();
  EXPECT_THAT(written, HasSubstr("on_value = 127\noff_value = 0\ncolor_velocity = false\n\n[leds.state]\n"
                                 "kind = \"shift_held\"\n"));
  EXPECT_EQ(written.find("dim_value"), std::string::npos);
  EXPECT_EQ(written.find("touch_slot"), std::string::npos);

  struct Case {
    std::string extra;
    std::string error;
  };
  // Taking one more element away turns the arrays above into errors: three for an LED lacks the
  // state, four for a continuous entry lacks the encoding. The motor_feedback rows show that the
  // one-key table form of an enumeration works here too.
  const Case cases[] = {
      {"leds = [[\"note\", 0, 1]]", "invalid length 3, expected struct PresetLedEntry with 8 elements"},
      {"leds = [1]", "expected struct PresetLedEntry"},
      {"leds = [{ msg_type = \"note\", channel = 0, number = 1 }]", "missing field `state`"},
      {"continuous = [[\"cc\", 0, 7, [\"crossfader\"]]]",
       "invalid length 4, expected struct PresetContinuousEntry with 6 elements"},
      {"continuous = [{ msg_type = \"cc\", channel = 0, number = 7, source = { kind = \"crossfader\" } }]",
       "missing field `encoding`"},
      {"continuous = [\"x\"]", "expected struct PresetContinuousEntry"},
      {"motor_feedback = { off = {} }", ""},
      {"motor_feedback = 3", "wanted string or table"},
      {"motor_feedback = \"Auto\"", "expected one of `auto`, `midi_cc`, `mackie_control`, `off`"},
  };
  for (const Case& c : cases) {
    const std::string err = document_error(std::string(kRequiredKeys) + c.extra + "\n");
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.extra;
    } else {
      EXPECT_THAT(err, HasSubstr(c.error)) << c.extra;
    }
  }
}

TEST(PresetDocument, JogForms) {
  // No jog field is required, so an empty table and an empty array both give a default JogConfig.
  // A shorter array sets the leading fields: two elements replace the mode and the 1024, while 720
  // and true stay.
  EXPECT_EQ(read_ok(std::string(kRequiredKeys) + "[jog]\n").jog, JogConfig{});
  EXPECT_EQ(read_ok(std::string(kRequiredKeys) + "jog = []\n").jog, JogConfig{});
  EXPECT_EQ(read_ok(std::string(kRequiredKeys) + "jog = [\"centered64\", 2048]\n").jog,
            (JogConfig{RelativeMode::Centered64, 2048, 720, true}));
  EXPECT_EQ(read_ok(std::string(kRequiredKeys) + "jog = { color = \"red\", scratch_enabled = false }\n").jog,
            (JogConfig{RelativeMode::Auto, 1024, 720, false}));
}

TEST(PresetDocument, HidRecordForms) {
  // In TOML, [[hid_reports.fields]] attaches to the most recent [[hid_reports]] entry, so the
  // field belongs to report 3. Report 4 states its empty list outright because `fields` is
  // required.
  const ControllerPreset p = read_ok(std::string(kRequiredKeys) + R"(
[[hid_reports]]
report_id = 3
[[hid_reports.fields]]
name = "b"
byte_offset = 1
bit_offset = 0
bit_len = 1
kind = { kind = "button", resolution = 9, colour = "red" }
[[hid_reports]]
report_id = 4
fields = []
[[hid_mappings]]
report_id = 3
field_index = 0
target = { kind = "play" }
)");
  const HidFieldSpec& f = p.hid_reports.at(0).fields.at(0);
  EXPECT_EQ(p.hid_reports[0].report_byte_len, 0u);
  EXPECT_FALSE(f.is_signed);
  EXPECT_TRUE(f.little_endian);
  // The input gave this button a resolution of 9 and a colour, yet it equals a kind built from the
  // tag alone: what a button has no use for is dropped on reading.
  EXPECT_EQ(f.kind, HidFieldKind{HidFieldKindTag::Button});
  EXPECT_FALSE(f.deck || f.target);
  EXPECT_EQ(p.hid_mappings.at(0).layer, ControllerLayer::Normal);
  const std::string written = write_preset_document(p).text.value();
  EXPECT_THAT(written, HasSubstr("report_id = 3\nreport_byte_len = 0\n"));
  // The `kind` table follows the field's plain keys. The second report must be written with
  // `fields = []`, because leaving out the empty list would make the text fail to read back with a
  // missing field.
  EXPECT_THAT(written, HasSubstr("signed = false\nlittle_endian = true\n\n[hid_reports.fields.kind]\n"
                                 "kind = \"button\"\n\n[[hid_reports]]\nreport_id = 4\nreport_byte_len = 0\n"
                                 "fields = []\n"));
  EXPECT_THAT(written, HasSubstr("field_index = 0\nlayer = \"normal\"\n\n[hid_mappings.target]\n"));
  EXPECT_EQ(written.find("colour"), std::string::npos);
  EXPECT_TRUE(python_reads({written}, "hid"));
  EXPECT_EQ(read_ok(written), p);

  struct Case {
    std::string extra;
    std::string error;
  };
  // The shapes match those of the other records: too short an array, a number out of range, a
  // missing required key and a plain value where a record belongs. The nested cases reach a field
  // through positional reports, and a negative byte_offset fails because offsets are read as u64.
  const Case cases[] = {
      {"hid_reports = [[1]]", "invalid length 1, expected struct HidReportSpec with 3 elements"},
      {"hid_reports = [{ report_id = 256, fields = [] }]", "expected u8"},
      {"hid_reports = [{ report_id = 1 }]", "missing field `fields`"},
      {"hid_reports = [1]", "expected struct HidReportSpec"},
      {"hid_reports = [[1, 0, [[\"x\", 0, 0, 8, false, true, \"a\"]]]]",
       "invalid length 7, expected struct HidFieldSpec with 9 elements"},
      {"hid_reports = [[1, 0, [true]]]", "expected struct HidFieldSpec"},
      {"hid_reports = [[1, 0, [{ name = \"x\", byte_offset = -1, bit_offset = 0, bit_len = 8, kind = [\"button\"] }]]]",
       "expected u64"},
      {"hid_mappings = [[1, 0, \"normal\", \"a\"]]", "invalid length 4, expected struct HidMappingEntry with 5 elements"},
      {"hid_mappings = [{ report_id = 1, target = { kind = \"play\" } }]", "missing field `field_index`"},
      {"hid_mappings = [\"x\"]", "expected struct HidMappingEntry"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(document_error(std::string(kRequiredKeys) + c.extra + "\n"), HasSubstr(c.error)) << c.extra;
  }
}

TEST(PresetWriter, AwkwardTextsSurviveTheRoundTripAndPythonReadsThem) {
  // These strain TOML's string forms. A newline right after an opening triple quote is trimmed by
  // TOML, three single quotes would end a literal string, and control characters or a carriage
  // return need escapes to survive.
  const std::string texts[] = {
      "plain",
      "",
      "two\nlines\n",
      "\nstarts with a newline",
      "ends with a quote'\nline",
      "holds ''' three quotes\n",
      "windows\r\nline\r\n",
      "control \x01 and \x7f and \t tab\n",
      "back\\slash \"quoted\"",
      "ünïcödé ✓ \xF0\x9F\x8E\xA7",
  };
  std::vector<std::string> written_texts;
  for (const std::string& s : texts) {
    ControllerPreset p = read_ok(fixture("minimal.toml"));
    // The same text goes to an optional key, behind a prefix in a required key and into an array,
    // three places where the writer has to quote it. For the empty text, the script must come back
    // as set but empty, not as absent.
    p.script = s;
    p.name = "name " + s;
    p.device_match = {s, s + "2"};
    const std::string written = write_preset_document(p).text.value();
    EXPECT_EQ(read_ok(written), p) << s;
    written_texts.push_back(written);
  }
  // The documents are collected so that one call hands over all ten at once.
  EXPECT_TRUE(python_reads(written_texts, "text"));
}

TEST(PresetWriter, TextThatTomlCannotHoldIsATomlError) {
  ControllerPreset p = read_ok(fixture("minimal.toml"));
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it. The
  // writer must refuse the text and name the key that holds it.
  p.brand = "bad \xC3\x28 byte";
  auto r = p.to_toml_string();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), HardwareError::Kind::Toml);
  EXPECT_EQ(r.error().display(),
            "TOML serialization/deserialization error: the string of `brand` is not valid UTF-8");

  // A fresh preset is needed, as the first one already fails on its brand. The cast makes a DeckId
  // that matches no name, and the writer reports the code instead of producing text that could not
  // be read back.
  ControllerPreset q = read_ok(fixture("minimal.toml"));
  q.mappings.push_back({});
  q.mappings[0].deck = static_cast<DeckId>(7);
  auto s = q.to_toml_string();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), HardwareError::Kind::Toml);
  EXPECT_THAT(s.error().display(), HasSubstr("`deck` holds the code 7, which names no DeckId"));
}

}  // namespace
}  // namespace kavrel::hw::test
