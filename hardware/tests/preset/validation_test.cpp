// Validation: each rule's refusal with its exact path and message, and the order of the rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "preset_test_util.h"
#include "schema/values.h"

namespace kavrel::hw::test {
namespace {

using ::testing::HasSubstr;

// Builds a field from its layout alone; sign, byte order, deck and target keep their defaults. The
// kind defaults to a button, which needs no resolution.
HidFieldSpec field(std::string name, std::uint64_t byte_offset, std::uint8_t bit_offset, std::uint8_t bit_len,
                   HidFieldKind kind = {HidFieldKindTag::Button, 0}) {
  HidFieldSpec f;
  f.name = std::move(name);
  f.byte_offset = byte_offset;
  f.bit_offset = bit_offset;
  f.bit_len = bit_len;
  f.kind = kind;
  return f;
}

// A valid preset with one entry of every list.
ControllerPreset base() {
  ControllerPreset p;
  p.id = "base";
  p.name = "Base";
  p.brand = "Brand";
  p.model = "Model";
  p.channels = 2;
  p.transports = {ControllerTransport::UsbMidi};
  PresetMappingEntry m;
  m.msg_type = MidiMsgType::Note;
  m.number = 10;
  m.target = HardwareTarget(TargetKind::Play);
  // The cases below lean on this entry being Note, channel 0, number 10 on the Normal layer: a
  // second entry with those four values is a duplicate.
  p.mappings = {m};
  PresetLedEntry l;
  l.number = 10;
  l.state.kind = LedStateKind::Playing;
  p.leds = {l};
  PresetContinuousEntry c;
  c.number = 7;
  p.continuous = {c};
  // Report 1 has two fields, so index 1 in the mapping below is the last valid one and index 2 is
  // one past the end.
  p.hid_reports = {HidReportSpec{1, 8, {field("b0", 1, 0, 1), field("b1", 1, 1, 1)}}};
  p.hid_mappings = {HidMappingEntry{1, 1, ControllerLayer::Normal, std::nullopt, HardwareTarget(TargetKind::Cue)}};
  return p;
}

// One change to the valid base preset and the first refusal it should cause. A case that breaks
// two rules at once shows which of them is checked first.
struct Case {
  const char* what;
  std::function<void(ControllerPreset&)> change;
  std::string path;     // empty: the preset stays valid
  std::string message;
};

// Applies the change to a fresh base(), so cases cannot affect each other. A Status that tests
// true holds an error. The ASSERT returns from this helper only, so the caller's loop still runs
// the remaining cases.
void check(const Case& c) {
  ControllerPreset p = base();
  c.change(p);
  const Status s = p.validate();
  if (c.path.empty()) {
    // The streamed text is evaluated only when the expectation fails, which is when s holds an
    // error to display.
    EXPECT_FALSE(s) << c.what << ": " << s->display();
    return;
  }
  ASSERT_TRUE(s) << c.what;
  EXPECT_EQ(s->kind(), HardwareError::Kind::PresetValidation) << c.what;
  EXPECT_EQ(s->path(), c.path) << c.what;
  EXPECT_EQ(s->text(), c.message) << c.what;
}

// The other cases depend on this: if base() were refused by itself, its own error could hide the
// one a case is looking for.
TEST(PresetValidation, BaseIsValid) { EXPECT_FALSE(base().validate()); }

// Blank means made up of whitespace, including the Unicode spaces U+00A0 and U+3000, while padding
// around real text is accepted. The paired cases fix the order channels, transports, jog,
// mappings.
TEST(PresetValidation, TopLevelRules) {
  const Case cases[] = {
      {"schema 2", [](auto& p) { p.schema_version = 2; }, "schema_version", "unsupported schema_version 2 (expected 1)"},
      {"blank id", [](auto& p) { p.id = " \t\r\n"; }, "id", "must not be empty"},
      {"empty name", [](auto& p) { p.name = ""; }, "name", "must not be empty"},
      {"unicode-space brand", [](auto& p) { p.brand = "\u00a0\u3000"; }, "brand", "must not be empty"},
      {"blank model", [](auto& p) { p.model = "\n"; }, "model", "must not be empty"},
      {"padded id passes", [](auto& p) { p.id = "  x  "; }, "", ""},
      {"channels 0", [](auto& p) { p.channels = 0; }, "channels", "channels 0 must be in 1..=4"},
      {"channels 5", [](auto& p) { p.channels = 5; }, "channels", "channels 5 must be in 1..=4"},
      {"channels 4", [](auto& p) { p.channels = 4; }, "", ""},
      {"channels before transports",
       [](auto& p) {
         // Both rules are broken here and just one error comes back, so the path tells which was
         // checked first.
         p.channels = 0;
         p.transports.clear();
       },
       "channels", "channels 0 must be in 1..=4"},
      {"transports before jog",
       [](auto& p) {
         p.transports.clear();
         p.jog.platter_resolution = 0;
       },
       "transports", "must declare at least one transport"},
      {"platter resolution 0", [](auto& p) { p.jog.platter_resolution = 0; }, "jog",
       "platter_resolution and ticks_per_rev must be > 0"},
      {"ticks 0", [](auto& p) { p.jog.ticks_per_rev = 0; }, "jog", "platter_resolution and ticks_per_rev must be > 0"},
      {"jog before mappings",
       [](auto& p) {
         p.jog.ticks_per_rev = 0;
         p.mappings[0].channel = 16;
       },
       "jog", "platter_resolution and ticks_per_rev must be > 0"},
      {"all lists empty",
       [](auto& p) {
         // The reports and their mappings go together: a mapping left without its report would be
         // refused.
         p.mappings.clear();
         p.leds.clear();
         p.continuous.clear();
         p.hid_reports.clear();
         p.hid_mappings.clear();
       },
       "", ""},
  };
  for (const Case& c : cases) check(c);
}

// A binding is identified by message type, channel, number and layer. The deck is not part of it,
// so the same message on the same layer cannot serve two decks, while the shift layer may reuse
// it.
TEST(PresetValidation, MappingRules) {
  // Appends behind the base entry, so the first added mapping is mappings[1]. The target keeps its
  // default, as these rules do not look at it.
  auto add = [](ControllerPreset& p, MidiMsgType type, std::uint8_t channel, std::uint8_t number,
                ControllerLayer layer, std::optional<DeckId> deck = std::nullopt) {
    PresetMappingEntry m;
    m.msg_type = type;
    m.channel = channel;
    m.number = number;
    m.layer = layer;
    m.deck = deck;
    p.mappings.push_back(m);
  };
  const Case cases[] = {
      {"channel 16", [](auto& p) { p.mappings[0].channel = 16; }, "mappings[0].channel",
       "MIDI channel 16 must be in 0..=15"},
      {"number 128", [](auto& p) { p.mappings[0].number = 128; }, "mappings[0].number",
       "MIDI number 128 must be in 0..=127"},
      {"14-bit on a note", [](auto& p) { p.mappings[0].is_14bit_pair = true; }, "mappings[0].is_14bit_pair",
       "14-bit CC pair MSB must be Cc with number in 0..=31"},
      {"14-bit cc 32",
       [](auto& p) {
         // In MIDI the high byte of a 14-bit pair uses CC 0 to 31 and the low byte the number 32
         // higher, so 32 is the first number refused and 31 the last accepted.
         p.mappings[0].msg_type = MidiMsgType::Cc;
         p.mappings[0].number = 32;
         p.mappings[0].is_14bit_pair = true;
       },
       "mappings[0].is_14bit_pair", "14-bit CC pair MSB must be Cc with number in 0..=31"},
      {"14-bit cc 31",
       [](auto& p) {
         p.mappings[0].msg_type = MidiMsgType::Cc;
         p.mappings[0].number = 31;
         p.mappings[0].is_14bit_pair = true;
       },
       "", ""},
      {"duplicate on another deck",
       [&](auto& p) {
         // An unrelated entry sits between the two equal ones. The refusal is at index 2 and must
         // name index 0, not simply the entry before it.
         add(p, MidiMsgType::Cc, 3, 5, ControllerLayer::Normal);
         add(p, MidiMsgType::Note, 0, 10, ControllerLayer::Normal, DeckId::B);
       },
       "mappings[2]", "duplicate binding (msg_type=Note, channel=0, number=10, layer=Normal); first declared at mappings[0]"},
      {"same message on the shift layer", [&](auto& p) { add(p, MidiMsgType::Note, 0, 10, ControllerLayer::Shift); },
       "", ""},
      {"three equal shift entries",
       [&](auto& p) {
         // The copies land at indexes 1, 2 and 3. Checking stops at the second copy, so index 3 is
         // never reported.
         add(p, MidiMsgType::PitchBend, 15, 0, ControllerLayer::Shift);
         add(p, MidiMsgType::PitchBend, 15, 0, ControllerLayer::Shift);
         add(p, MidiMsgType::PitchBend, 15, 0, ControllerLayer::Shift);
       },
       "mappings[2]",
       "duplicate binding (msg_type=PitchBend, channel=15, number=0, layer=Shift); first declared at mappings[1]"},
      {"channel rule before the duplicate",
       [&](auto& p) {
         // Entry 1 breaks the channel rule, and entry 2 breaks it too and repeats entry 1. The
         // channel refusal for entry 1 comes first.
         add(p, MidiMsgType::Note, 16, 10, ControllerLayer::Normal);
         add(p, MidiMsgType::Note, 16, 10, ControllerLayer::Normal);
       },
       "mappings[1].channel", "MIDI channel 16 must be in 0..=15"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PresetValidation, HidMappingRules) {
  // One message covers an unknown report, a missing field and a repeated binding, so the path is
  // the only part that tells where the trouble is.
  const std::string msg = "missing HID report/field or duplicate binding on this layer";
  const Case cases[] = {
      {"field index past the fields", [](auto& p) { p.hid_mappings[0].field_index = 2; }, "hid_mappings[0]", msg},
      {"unknown report", [](auto& p) { p.hid_mappings[0].report_id = 9; }, "hid_mappings[0]", msg},
      {"second report with the id has the field",
       [](auto& p) {
         // The new first report with id 1 has no field 1, but the base report with the same id
         // has. The mapping is accepted because one report with that id holds the field, even
         // though it is not the first.
         p.hid_reports.insert(p.hid_reports.begin(), HidReportSpec{1, 0, {field("only", 1, 0, 1)}});
       },
       "", ""},
      {"duplicate on the same layer", [](auto& p) { p.hid_mappings.push_back(p.hid_mappings[0]); },
       "hid_mappings[1]", msg},
      {"same field on the shift layer",
       [](auto& p) {
         // std::vector allows push_back of its own element, even when it has to reallocate. The
         // layer set on the next line is what keeps the copy from being a duplicate; the deck does
         // not count.
         p.hid_mappings.push_back(p.hid_mappings[0]);
         p.hid_mappings[1].layer = ControllerLayer::Shift;
         p.hid_mappings[1].deck = DeckId::C;
       },
       "", ""},
      {"no reports at all", [](auto& p) { p.hid_reports.clear(); }, "hid_mappings[0]", msg},
      {"report without fields fails the mapping first", [](auto& p) { p.hid_reports[0].fields.clear(); },
       "hid_mappings[0]", msg},
      {"mapping rule before LED rules",
       [](auto& p) {
         p.hid_mappings[0].report_id = 9;
         p.leds[0].channel = 16;
       },
       "hid_mappings[0]", msg},
  };
  for (const Case& c : cases) check(c);
}

// The on and off values share one refusal whose path is the whole entry, while channel, number and
// dim_value have paths of their own. The limits are 15 for a channel and 127 for a number or
// value.
TEST(PresetValidation, LedAndContinuousRules) {
  const Case cases[] = {
      {"led channel", [](auto& p) { p.leds[0].channel = 16; }, "leds[0].channel", "MIDI channel 16 must be in 0..=15"},
      {"led number", [](auto& p) { p.leds[0].number = 200; }, "leds[0].number", "MIDI number 200 must be in 0..=127"},
      {"led off value", [](auto& p) { p.leds[0].off_value = 128; }, "leds[0]", "LED on_value/off_value must be in 0..=127"},
      {"led on value", [](auto& p) { p.leds[0].on_value = 255; }, "leds[0]", "LED on_value/off_value must be in 0..=127"},
      {"led dim value", [](auto& p) { p.leds[0].dim_value = 128; }, "leds[0].dim_value",
       "LED dim_value 128 must be in 0..=127"},
      {"led dim 127", [](auto& p) { p.leds[0].dim_value = 127; }, "", ""},
      {"continuous channel", [](auto& p) { p.continuous[0].channel = 99; }, "continuous[0].channel",
       "MIDI channel 99 must be in 0..=15"},
      {"continuous number", [](auto& p) { p.continuous[0].number = 128; }, "continuous[0].number",
       "MIDI number 128 must be in 0..=127"},
      {"continuous before reports",
       [](auto& p) {
         // The report is also too long, but continuous entries are checked before reports.
         p.continuous[0].number = 128;
         p.hid_reports[0].report_byte_len = 70000;
       },
       "continuous[0].number", "MIDI number 128 must be in 0..=127"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PresetValidation, HidReportRules) {
  // Returns a change that adds a second report whose second field is the one under test, hence the
  // path hid_reports[1].fields[1]. A report_len of 0 means that no length is declared.
  auto set_field = [](HidFieldSpec f, std::uint64_t report_len = 0) {
    // Captures by value, because the returned lambda runs after set_field has returned.
    return [f, report_len](ControllerPreset& p) {
      p.hid_mappings.clear();
      p.hid_reports.push_back(HidReportSpec{2, report_len, {field("ok", 1, 0, 8), f}});
    };
  };
  const std::string f = "hid_reports[1].fields[1]";
  // A field ends at byte (byte_offset * 8 + bit_offset + bit_len) / 8, rounded up. Offset 65535
  // with 8 bits ends at 65536 and passes; 9 bits end at 65537. Offset 3, bit 4, length 8 is 36
  // bits and ends at byte 5, too far for a 4-byte report. The arithmetic is 64-bit: 2^61 * 8
  // overflows at once, while (2^61 - 1) * 8 + 7 just fits and overflows when 32 is added.
  const Case cases[] = {
      {"report length", [](auto& p) { p.hid_reports[0].report_byte_len = 65537; }, "hid_reports[0].report_byte_len",
       "report_byte_len 65537 exceeds maximum USB-HID report bound 65536"},
      {"no fields",
       [](auto& p) {
         // The base mapping points into this report and would be refused first, so it has to go
         // before the empty field list can be reported.
         p.hid_mappings.clear();
         p.hid_reports[0].fields.clear();
       },
       "hid_reports[0].fields", "HID report must declare at least one field"},
      {"blank name", set_field(field(" \t", 1, 0, 1)), f + ".name", "HID field name must not be empty"},
      {"bit offset 8", set_field(field("x", 1, 8, 1)), f + ".bit_offset", "bit_offset 8 must be in 0..=7"},
      {"bit len 0", set_field(field("x", 1, 0, 0)), f + ".bit_len", "bit_len 0 must be in 1..=32"},
      {"bit len 33", set_field(field("x", 1, 0, 33)), f + ".bit_len", "bit_len 33 must be in 1..=32"},
      {"offset overflows", set_field(field("x", std::uint64_t{1} << 61, 0, 8)), f + ".byte_offset",
       "byte_offset 2305843009213693952 overflows USB-HID bit offset calculation"},
      {"sum overflows", set_field(field("x", (UINT64_MAX >> 3), 7, 32)), f + ".byte_offset",
       "byte_offset 2305843009213693951 overflows USB-HID bit offset calculation"},
      {"ends at 65536", set_field(field("x", 65535, 0, 8)), "", ""},
      {"ends at 65537", set_field(field("x", 65535, 0, 9)), f + ".byte_offset",
       "field extends to byte 65537, exceeding maximum USB-HID report bound 65536"},
      {"offset past the bound", set_field(field("x", 65537, 0, 1)), f + ".byte_offset",
       "field extends to byte 65538, exceeding maximum USB-HID report bound 65536"},
      {"past report length", set_field(field("x", 3, 4, 8), 4), f,
       "field extends to byte 5, exceeding report_byte_len 4"},
      {"no report length", set_field(field("x", 3, 4, 8), 0), "", ""},
      {"platter resolution 1", set_field(field("x", 1, 0, 8, {HidFieldKindTag::PlatterAngle, 1})), f + ".kind",
       "platter resolution must be >= 2"},
      {"platter resolution 2", set_field(field("x", 1, 0, 8, {HidFieldKindTag::PlatterAngle, 2})), "", ""},
      {"report rules before field rules",
       [](auto& p) {
         p.hid_reports[0].report_byte_len = 70000;
         p.hid_reports[0].fields[0].bit_len = 0;
       },
       "hid_reports[0].report_byte_len", "report_byte_len 70000 exceeds maximum USB-HID report bound 65536"},
  };
  for (const Case& c : cases) check(c);
}

// A script that does not compile gives an error of kind Script, with the script error kept inside,
// rather than a PresetValidation error with a path.
TEST(PresetValidation, ScriptMustCompileUnderTheStandardLimits) {
  ControllerPreset p = base();
  p.script = "function on_pad(c)\n  return c.value\nend\n";
  EXPECT_FALSE(p.validate());

  p.script = "function on_pad(c)\n  return (\nend\n";
  Status s = p.validate();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->kind(), HardwareError::Kind::Script);
  ASSERT_TRUE(s->script_error());
  EXPECT_EQ(s->script_error()->kind, ScriptError::Kind::Syntax);
  EXPECT_EQ(s->display(), "script error: " + s->script_error()->display());
  EXPECT_THAT(s->display(), HasSubstr("script error: script syntax error at line 3, col "));

  // Nesting deeper than 64 is refused; the limit shows in the text.
  p.script = "function on_pad(c)\n  return " + std::string(80, '(') + "1" + std::string(80, ')') + "\nend\n";
  s = p.validate();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->display(), "script error: script parse nesting depth exceeded (limit: 64)");

  // Entry rules come first.
  p.leds[0].dim_value = 200;
  // The script still nests 80 deep at this point, so both rules are broken and the LED value is
  // reported before the script is compiled.
  EXPECT_EQ(p.validate()->kind(), HardwareError::Kind::PresetValidation);
}

// from_toml_str validates what it has read and to_toml_string validates before it writes. Both
// pass the validation error on with its kind and path instead of wrapping it as a parse or TOML
// error.
TEST(PresetValidation, LoadingAndSavingReportValidationErrorsUnchanged) {
  std::string text = kRequiredKeys;
  // The 12 characters are exactly the text searched for, so the key stays and its list becomes
  // empty.
  text.replace(text.find("[\"usb_midi\"]"), 12, "[]");
  auto r = ControllerPreset::from_toml_str(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "controller preset validation failed (transports): must declare at least one transport");

  // Appending a plain key works because the required keys contain no table header; after one, the
  // key would belong to that table.
  auto v2 = ControllerPreset::from_toml_str(std::string(kRequiredKeys) + "schema_version = 2\n");
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error().kind(), HardwareError::Kind::PresetValidation);
  EXPECT_EQ(v2.error().path(), "schema_version");

  ControllerPreset p = base();
  p.id = "   ";
  auto w = p.to_toml_string();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "controller preset validation failed (id): must not be empty");
}

// The command-line tool on fixture files.
struct ToolRun {
  // The tool's exit code, or -1 when the command could not be started or did not exit normally.
  int status;
  std::string out;
};

// Runs the tool through the shell with its error stream merged into its output, so `out` holds
// both. The arguments are not quoted, so a path containing spaces would be split.
ToolRun run_tool(const std::string& args) {
  const std::string cmd = std::string(KAVREL_BIN_DIR) + "/kavrel-preset " + args + " 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string out;
  char buf[4096];
  // Reads to the end of the output before closing. A tool still writing when the pipe is closed
  // could be stopped by the broken pipe, which would spoil its exit status.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int rc = ::pclose(pipe);
  // pclose returns a wait status, not an exit code, so it must be unpacked before it can be
  // compared.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// Exit status 0 means success, 1 a preset that was read but refused, whether by the parser or by
// validation, and 2 a path that cannot be read as a file or an unknown command.
TEST(PresetTool, CheckAndFmt) {
  const std::string dir = KAVREL_TEST_SOURCE_DIR;
  EXPECT_EQ(run_tool("check " + dir + "/full.toml").out, "OK\n");

  const ToolRun dup = run_tool("check " + dir + "/duplicate_binding.toml");
  EXPECT_EQ(dup.status, 1);
  EXPECT_EQ(dup.out,
            "controller preset validation failed (mappings[1]): duplicate binding (msg_type=Cc, channel=0, "
            "number=7, layer=Normal); first declared at mappings[0]\n");

  const ToolRun parse = run_tool("check " + dir + "/bad_target.toml");
  EXPECT_EQ(parse.status, 1);
  EXPECT_THAT(parse.out, HasSubstr("failed to parse controller preset: unknown variant `Play`, expected one of "
                                   "`play`, `cue`, `sync`, `jog`, "));
  EXPECT_THAT(parse.out, HasSubstr("`deck_layer_toggle` in `mappings[0].target.kind` at line 12"));

  const ToolRun fmt = run_tool("fmt " + dir + "/minimal.toml");
  EXPECT_EQ(fmt.status, 0);
  // fmt must print exactly what the library writes for the same file, so the expected text is
  // computed here rather than stored.
  EXPECT_EQ(fmt.out, ControllerPreset::from_toml_str(fixture("minimal.toml")).value().to_toml_string().value());

  EXPECT_EQ(run_tool("check /nonexistent/preset.toml").status, 2);
  EXPECT_EQ(run_tool("check " + dir).status, 2);
  EXPECT_EQ(run_tool("lint " + dir + "/full.toml").status, 2);
}

}  // namespace
}  // namespace kavrel::hw::test
