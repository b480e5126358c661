// The controller vocabulary: targets, sources, field kinds, learn descriptors, the values entries
// give meaning to, device-name matching and the error texts.

#include <gtest/gtest.h>

#include "preset_test_util.h"
#include "schema/learn.h"
#include "schema/values.h"

namespace kavrel::hw::test {
namespace {

using ::testing::HasSubstr;
using namespace toml_read;

// A target may be a table with `kind` and `index` in either order, or an array of the two. A name
// may be a string or a table with that name as its single key and an empty value. Unknown keys,
// such as `note`, and array elements after the second are ignored.
TEST(HardwareTargetToml, ReadsEveryForm) {
  struct Case {
    std::string value;
    HardwareTarget expected;
  };
  const Case cases[] = {
      {"{ kind = \"play\" }", HardwareTarget(TargetKind::Play)},
      {"{ kind = \"hot_cue\", index = 3 }", HardwareTarget(TargetKind::HotCue, 3)},
      {"{ index = 3, kind = \"hot_cue\" }", HardwareTarget(TargetKind::HotCue, 3)},
      {"{ kind = \"sync\", note = 1 }", HardwareTarget(TargetKind::Sync)},
      {"{ kind = { crossfader = {} } }", HardwareTarget(TargetKind::Crossfader)},
      {"{ kind = \"sampler_pad\", index = 255 }", HardwareTarget(TargetKind::SamplerPad, 255)},
      {"[\"hot_cue\", 2]", HardwareTarget(TargetKind::HotCue, 2)},
      {"[\"hot_cue\", 2, \"ignored\"]", HardwareTarget(TargetKind::HotCue, 2)},
      {"{ kind = \"pad_mode_select\", index = \"stem_fx\" }", HardwareTarget::pad_mode_select(PadMode::StemFx)},
      {"{ kind = \"pad_mode_select\", index = { beat_jump = [] } }",
       HardwareTarget::pad_mode_select(PadMode::BeatJump)},
      {"{ kind = \"hyper_move\", index = { drop_now = {} } }", HardwareTarget::hyper_move(HyperAction::DropNow)},
      {"{ index = { drop_now = {} }, kind = \"hyper_move\" }", HardwareTarget::hyper_move(HyperAction::DropNow)},
  };
  for (const Case& c : cases) {
    // read_value lets a ReadError escape, so the refusal is looked for first; a failing case then
    // shows the reader's message and its input.
    std::string err = read_error(read_target, c.value);
    ASSERT_EQ(err, "") << c.value;
    EXPECT_EQ(read_value(read_target, c.value), c.expected) << c.value;
  }
}

// The expected texts may be fragments, as they are matched as substrings. A value wrongly accepted
// gives an empty error and so fails too.
TEST(HardwareTargetToml, RefusesMalformedTargets) {
  struct Case {
    std::string value;
    std::string error;
  };
  // A kind without an index refuses any index, even 0. A numeric index must fit u8, so 255 passes
  // above while 256 and -1 are refused here. Names must match in case and underscores: `Play` and
  // `beat-jump` are both unknown.
  const Case cases[] = {
      {"{ kind = \"play\", index = 0 }", "invalid type: integer `0`, expected unit variant HardwareTarget::Play"},
      {"{ kind = \"hot_cue\" }", "missing field `index`"},
      {"{ index = 3 }", "missing field `kind`"},
      {"{}", "missing field `kind`"},
      {"{ kind = \"Play\" }", "unknown variant `Play`, expected one of `play`, `cue`, `sync`, `jog`, `jog_search`"},
      {"{ kind = \"beat-jump\" }", "unknown variant `beat-jump`"},
      {"{ kind = 3 }", "invalid type: integer `3`, expected variant identifier"},
      {"{ kind = { crossfader = 1 } }", "invalid type: integer `1`"},
      {"{ kind = \"sampler_pad\", index = 256 }", "invalid value: integer `256`, expected u8"},
      {"{ kind = \"sampler_pad\", index = -1 }", "invalid value: integer `-1`, expected u8"},
      {"{ kind = \"hot_cue\", index = \"3\" }", "invalid type: string \"3\", expected u8"},
      {"{ kind = \"pad_mode_select\", index = 1 }", "wanted string or table"},
      {"{ kind = \"hyper_move\", index = 4 }", "wanted string or table"},
      {"{ kind = \"hyper_move\", index = \"Acappella\" }",
       "unknown variant `Acappella`, expected one of `loop_roll`, `live_remix`, `drop_now`, `build_swap`, "
       "`vocal_throw`, `acappella`, `instrumental`, `steer_lift`, `steer_deeper`, `steer_hold`, `steer_rescue`"},
      {"{ kind = \"hyper_move\", index = \"steer\" }", "unknown variant `steer`"},
      {"{ kind = \"pad_mode_select\", index = \"Beat_Loop\" }",
       "expected one of `hot_cue`, `beat_loop`, `beat_jump`, `sampler`, `pitch_play`, `stem_fx`"},
      // The index came first: its value was set aside, where an empty array is not an empty value.
      {"{ index = { beat_jump = [] }, kind = \"pad_mode_select\" }", "expected unit variant"},
      {"{ kind = \"pad_mode_select\", index = { stem_fx = {}, hot_cue = {} } }", "wanted exactly 1 element"},
      {"{ kind = \"pad_mode_select\", index = {} }", "found 0 elements"},
      {"[\"hot_cue\"]", "invalid length 1, expected adjacently tagged enum HardwareTarget"},
      {"[]", "invalid length 0, expected adjacently tagged enum HardwareTarget"},
      {"[3, 1]", "invalid type: integer `3`, expected variant identifier"},
      {"[\"play\", 0]", "expected unit variant HardwareTarget::Play"},
      {"\"play\"", "invalid type: string \"play\", expected adjacently tagged enum HardwareTarget"},
      {"true", "expected adjacently tagged enum HardwareTarget"},
  };
  for (const Case& c : cases) EXPECT_THAT(read_error(read_target, c.value), HasSubstr(c.error)) << c.value;
  // The unknown-name refusal lists all 51 names in code order.
  EXPECT_THAT(read_error(read_target, "{ kind = \"x\" }"), ::testing::EndsWith("`tap_tempo`, `deck_layer_toggle`"));
}

TEST(HardwareTarget, DisplayTextsAndLabelWords) {
  EXPECT_EQ(HardwareTarget(TargetKind::Play).display(), "Play");
  EXPECT_EQ(HardwareTarget(TargetKind::ReloopExit).display(), "ReloopExit");
  EXPECT_EQ(HardwareTarget(TargetKind::HotCue, 3).display(), "HotCue(3)");
  EXPECT_EQ(HardwareTarget(TargetKind::FaderTouch, 0).display(), "FaderTouch(0)");
  EXPECT_EQ(HardwareTarget::pad_mode_select(PadMode::StemFx).display(), "PadModeSelect(StemFx)");
  EXPECT_EQ(HardwareTarget::hyper_move(HyperAction::Acappella).display(), "HyperMove(Acappella)");
  // Splits at each underscore and capitalises the first letter of each word. Two underscores in a
  // row give an empty word, and a word starting with a digit or a non-ASCII letter stays as it is,
  // so `9b` and `ünï` are unchanged.
  EXPECT_EQ(label_words("jog_search"), (std::vector<std::string>{"Jog", "Search"}));
  EXPECT_EQ(label_words("a__9b_ünï"), (std::vector<std::string>{"A", "", "9b", "ünï"}));
  // Equal targets hash alike; kinds without index ignore a stray index value.
  EXPECT_EQ(HardwareTarget(TargetKind::Play, 9), HardwareTarget(TargetKind::Play));
  // Hashing has to agree with equality. If the stray 9 went into the hash, a hash table could miss
  // an equal target.
  EXPECT_EQ(std::hash<HardwareTarget>{}(HardwareTarget(TargetKind::Play, 9)),
            std::hash<HardwareTarget>{}(HardwareTarget(TargetKind::Play)));
  // For a kind that does carry an index, the index is part of its identity.
  EXPECT_NE(HardwareTarget(TargetKind::HotCue, 1), HardwareTarget(TargetKind::HotCue, 2));
}

TEST(UnitEnumerations, NamesCodesAndShowmanCycle) {
  // An enumeration value has three forms: the name written in TOML (`acappella`), the C++
  // identifier (`PitchBend14Bit`) and the numeric code. A lookup that finds nothing gives nullopt
  // instead of a default.
  EXPECT_EQ(enum_from_name<HyperAction>("acappella"), HyperAction::Acappella);
  EXPECT_EQ(enum_code(HyperAction::SteerRescue), 10);
  EXPECT_EQ(enum_from_name<PadMode>("beat loop"), std::nullopt);
  // The codes start at 0 and there are three modes, so 3 is the first code past the end.
  EXPECT_EQ(enum_from_code<ShowmanLockMode>(3), std::nullopt);
  EXPECT_EQ(enum_ident(MotorEncoding::PitchBend14Bit), "PitchBend14Bit");
  EXPECT_EQ(enum_ident(DeckId::C), "C");
  ShowmanLockMode m = ShowmanLockMode::Off;
  m = next_showman_lock(m);
  EXPECT_EQ(m, ShowmanLockMode::StageSafe);
  // The first step gave StageSafe; two more lead through the third mode and back to Off.
  m = next_showman_lock(next_showman_lock(m));
  EXPECT_EQ(m, ShowmanLockMode::Off);
  // Every variant of every enumeration reads back from its written name, in both TOML forms.
  for (std::uint8_t code = 0; code < enum_count<HyperAction>(); ++code) {
    const std::string name(enum_name(static_cast<HyperAction>(code)));
    // Reads the name as a string here and as the key of an empty table on the next line; both must
    // give the code that was started from.
    EXPECT_EQ(enum_code(read_value(read_enum<HyperAction>, "\"" + name + "\"")), code);
    EXPECT_EQ(enum_code(read_value(read_enum<HyperAction>, "{ " + name + " = {} }")), code);
  }
  // The table form stands for a bare name, so anything inside the inner table is refused.
  EXPECT_EQ(read_error(read_enum<ControllerLayer>, "{ shift = { x = 1 } }"), "expected empty table");
}

// Here `kind` sits in the same table as the keys that belong to it. Keys that the kind does not
// use are skipped without being read: shift_held accepts the impossible deck `z`, and the slot
// given to playing is dropped and stays 0.
TEST(SourcesToml, LedStateSourceForms) {
  EXPECT_EQ(read_value(read_led_source, "{ kind = \"shift_held\", deck = \"z\" }").kind, LedStateKind::ShiftHeld);
  const LedStateSource playing = read_value(read_led_source, "{ deck = \"a\", kind = \"playing\", slot = 3 }");
  EXPECT_EQ(playing, (LedStateSource{LedStateKind::Playing, DeckId::A, 0, 0, {}}));
  // In the array form the values follow the kind in a fixed order, here the deck and then the
  // slot.
  EXPECT_EQ(read_value(read_led_source, "[\"hot_cue_lit\", \"a\", 3]"),
            (LedStateSource{LedStateKind::HotCueLit, DeckId::A, 3, 0, {}}));
  EXPECT_EQ(read_value(read_led_source, "{ kind = \"hot_cue_lit\", deck = { c = {} }, slot = 9 }").slot, 9);
  // The key has to be present but may be empty.
  EXPECT_EQ(read_value(read_led_source, "{ kind = \"custom\", key = \"\" }").key, "");

  struct Case {
    std::string value;
    std::string error;
  };
  // Lengths in the array refusals leave out the kind, so an array of `hot_cue_lit` and a deck has
  // length 1 where 2 is needed. Unlike a target array, extra elements are refused. Values are
  // checked before missing keys: slot 256 is reported although the deck is missing as well. A
  // whole-number float such as 2.0 is not taken as an integer.
  const Case cases[] = {
      {"{ kind = \"playing\" }", "missing field `deck`"},
      {"{ kind = \"playing\", Deck = \"a\" }", "missing field `deck`"},
      {"{ kind = \"hot_cue_lit\", slot = 1 }", "missing field `deck`"},
      {"{ kind = \"hot_cue_lit\", deck = \"c\" }", "missing field `slot`"},
      {"{ kind = \"hot_cue_lit\", slot = 256 }", "invalid value: integer `256`, expected u8"},
      {"{ kind = \"stem_active\", deck = \"a\", stem = 2.0 }", "invalid type: floating point `2.0`, expected u8"},
      {"{ kind = \"playing\", deck = \"A\" }", "unknown variant `A`, expected one of `a`, `b`, `c`, `d`"},
      {"{ kind = \"playing\", deck = 1 }", "expected string or map"},
      {"{ kind = \"playing\", deck = { a = {}, b = {} } }", "expected map with a single key"},
      {"{ kind = \"playing\", deck = { a = [] } }", "invalid type"},
      {"{ kind = \"custom\", key = 5 }", "expected a string"},
      {"{ kind = \"custom\" }", "missing field `key`"},
      {"\"playing\"", "invalid type: string \"playing\", expected internally tagged enum LedStateSource"},
      {"{ deck = \"a\" }", "missing field `kind`"},
      {"1979-05-27", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {"{ kind = 0 }", "invalid type: integer `0`, expected variant identifier"},
      {"{ kind = \"Playing\" }", "unknown variant `Playing`, expected one of `playing`, "},
      {"{ kind = \"hot_cue\" }", "`ai_live_active`, `custom`"},
      {"[\"hot_cue_lit\", \"a\"]", "invalid length 1, expected struct variant LedStateSource::HotCueLit with 2 elements"},
      {"[\"playing\"]", "invalid length 0, expected struct variant LedStateSource::Playing with 1 element"},
      {"[\"shift_held\", 1]", "invalid length 1"},
      {"[\"playing\", \"a\", 1]", "invalid length 2"},
  };
  for (const Case& c : cases) EXPECT_THAT(read_error(read_led_source, c.value), HasSubstr(c.error)) << c.value;
}

TEST(SourcesToml, ContinuousSourceForms) {
  // The crossfader belongs to no deck, so the deck given here is an unused key and not an error.
  EXPECT_EQ(read_value(read_continuous_source, "{ kind = \"crossfader\", deck = \"a\" }").kind,
            ContinuousKind::Crossfader);
  // The third value is the stem here, since stem_gain takes a deck and a stem, while in the LED
  // source above it was the slot.
  EXPECT_EQ(read_value(read_continuous_source, "[\"stem_gain\", \"b\", 2]"),
            (ContinuousSource{ContinuousKind::StemGain, DeckId::B, 2, 0, {}}));
  // eq_mid needs a deck alone, so the given stem is dropped and stays 0.
  EXPECT_EQ(read_value(read_continuous_source, "{ kind = \"eq_mid\", deck = \"b\", stem = 3 }"),
            (ContinuousSource{ContinuousKind::EqMid, DeckId::B, 0, 0, {}}));
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"{ kind = \"stem_gain\", stem = 1 }", "missing field `deck`"},
      {"{ kind = \"stem_gain\", deck = \"c\" }", "missing field `stem`"},
      {"{ kind = \"fx_knob\", deck = \"c\" }", "missing field `slot`"},
      {"\"crossfader\"", "expected internally tagged enum ContinuousSource"},
      {"{ kind = 7 }", "expected variant identifier"},
      {"{ kind = \"volume\" }", "expected one of `volume_fader`, "},
      {"{ kind = \"Crossfader\" }", "`stem_gain`, `fx_knob`, `custom`"},
      {"[\"stem_gain\", \"a\"]", "expected struct variant ContinuousSource::StemGain with 2 elements"},
      {"[\"volume_fader\"]", "expected struct variant ContinuousSource::VolumeFader with 1 element"},
      {"[\"crossfader\", 1]", "invalid length 1"},
  };
  for (const Case& c : cases) EXPECT_THAT(read_error(read_continuous_source, c.value), HasSubstr(c.error)) << c.value;
}

// Writes one entry for each LED and continuous kind and gives each of them every possible key. The
// reader keeps what the kind uses, so the rewritten document shows which keys belong to which
// kind.
TEST(SourcesToml, EveryVariantRoundTripsThroughTheDocument) {
  // The required keys have to come first, because a plain key after a [[leds]] header would belong
  // to that LED entry.
  std::string text = kRequiredKeys;
  for (std::uint8_t k = 0; k < enum_count<LedStateKind>(); ++k) {
    text += "[[leds]]\nmsg_type = \"note\"\nchannel = 0\nnumber = " + std::to_string(k) + "\n";
    // Slot 255 and stem 254 differ on purpose, so a mix-up of the two would show in the written
    // text.
    text += "state = { kind = \"" + std::string(enum_name(static_cast<LedStateKind>(k))) +
            "\", deck = \"d\", slot = 255, stem = 254, key = \"k" + std::to_string(k) + "\" }\n";
  }
  for (std::uint8_t k = 0; k < enum_count<ContinuousKind>(); ++k) {
    text += "[[continuous]]\nmsg_type = \"cc\"\nchannel = 1\nnumber = " + std::to_string(k) +
            "\nencoding = \"seven_bit_cc\"\n";
    // Puts `kind` last, so the reader meets the other keys before it knows which of them count.
    text += "source = { key = \"\", stem = 7, slot = 200, deck = \"c\", kind = \"" +
            std::string(enum_name(static_cast<ContinuousKind>(k))) + "\" }\n";
  }
  const ControllerPreset p = read_ok(text);
  // to_toml_string also validates, so value() needs the numbers taken from the loop counter to
  // stay within the MIDI range.
  const std::string written = p.to_toml_string().value();
  EXPECT_EQ(read_ok(written), p);
  // The blank line at the end of the expected text matters: it proves that nothing follows the
  // slot, so the unused stem and key were not written.
  EXPECT_THAT(written, HasSubstr("[leds.state]\nkind = \"hot_cue_lit\"\ndeck = \"d\"\nslot = 255\n\n"));
  EXPECT_THAT(written, HasSubstr("[continuous.source]\nkind = \"stem_gain\"\ndeck = \"c\"\nstem = 7\n\n"));
  EXPECT_THAT(written, HasSubstr("[leds.state]\nkind = \"shift_held\"\n\n"));
  EXPECT_TRUE(python_reads({written}, "sources"));
}

TEST(HidFieldKindToml, Forms) {
  // A resolution of 0 can be read although validation demands at least 2 for a platter. The reader
  // checks the type and range of a value, not whether it makes sense.
  EXPECT_EQ(read_value(read_hid_field_kind, "{ kind = \"platter_angle\", resolution = 0 }"),
            (HidFieldKind{HidFieldKindTag::PlatterAngle, 0}));
  EXPECT_EQ(read_value(read_hid_field_kind, "[\"platter_angle\", 4294967295]"),
            (HidFieldKind{HidFieldKindTag::PlatterAngle, 4294967295u}));
  // A kind without a resolution is complete as a one-element array.
  EXPECT_EQ(read_value(read_hid_field_kind, "[\"axis14_bit\"]").tag, HidFieldKindTag::Axis14Bit);
  struct Case {
    std::string value;
    std::string error;
  };
  // 4294967295 is the largest u32 and was accepted above, so 4294967296 is the first value
  // refused. As with the sources, the length in an array refusal leaves out the kind.
  const Case cases[] = {
      {"{ kind = \"platter_angle\" }", "missing field `resolution`"},
      {"{ kind = \"platter_angle\", resolution = 4294967296 }", "expected u32"},
      {"{ kind = \"Button\" }",
       "unknown variant `Button`, expected one of `platter_angle`, `platter_touch`, `button`, `axis14_bit`, "
       "`axis16_bit`, `pad_pressure`"},
      {"{ kind = 2 }", "invalid type: integer `2`, expected variant identifier"},
      {"\"button\"", "invalid type: string \"button\", expected internally tagged enum HidFieldKind"},
      {"[\"platter_angle\"]", "invalid length 0, expected struct variant HidFieldKind::PlatterAngle with 1 element"},
      {"[\"platter_angle\", 1, 2]", "invalid length 2"},
      {"[\"button\", 1]", "invalid length 1"},
  };
  for (const Case& c : cases) EXPECT_THAT(read_error(read_hid_field_kind, c.value), HasSubstr(c.error)) << c.value;
}

// A descriptor tells what kind of control a target can be learned from. The JSON is compared as
// exact text, so the order of its keys counts too.
TEST(LearnDescriptors, TableAndJson) {
  const LearnTargetDescriptor hot_cue = HardwareTarget(TargetKind::HotCue, 5).learn_descriptor();
  // The descriptor depends on the kind and not on the index: hot cue 5 and hot cue 0 share one,
  // and its `index` gives the permitted range.
  EXPECT_EQ(hot_cue, learn_descriptor(HardwareTarget(TargetKind::HotCue, 0)));
  EXPECT_EQ(learn_descriptor_json(hot_cue),
            R"({"id":"hot_cue","label":"Hot Cue","group":"pads","deck_scoped":true,"control":"button",)"
            R"("fourteen_bit_ok":false,"shift_allowed":true,"index":{"min":0,"max":7}})");
  // An index chosen by name is described by the list of names, in code order. A numeric index has
  // min and max, and a target without an index has null.
  EXPECT_EQ(learn_descriptor_json(learn_descriptor(HardwareTarget::pad_mode_select(PadMode::Sampler))),
            R"({"id":"pad_mode_select","label":"Pad Mode Select","group":"pads","deck_scoped":true,)"
            R"("control":"button","fourteen_bit_ok":false,"shift_allowed":true,"index":{"options":)"
            R"(["hot_cue","beat_loop","beat_jump","sampler","pitch_play","stem_fx"]}})");
  EXPECT_EQ(learn_descriptor_json(learn_descriptor(HardwareTarget(TargetKind::Shift))),
            R"({"id":"shift","label":"Shift","group":"global","deck_scoped":false,"control":"button",)"
            R"("fourteen_bit_ok":false,"shift_allowed":false,"index":null})");

  struct Row {
    TargetKind kind;
    const char* label;
    LearnControlKind control;
    bool deck_scoped;
    bool fourteen_bit;
  };
  // An absolute control does not imply 14-bit support: Trim has it and StemGain does not. Labels
  // need not be the capitalised words of the name either, as `EQ Low` and `Headphone Cue (PFL)`
  // show.
  const Row rows[] = {
      {TargetKind::Play, "Play / Pause", LearnControlKind::Button, true, false},
      {TargetKind::Jog, "Jog Wheel", LearnControlKind::Relative, true, false},
      {TargetKind::TempoFader, "Tempo Fader", LearnControlKind::Absolute, true, true},
      {TargetKind::Crossfader, "Crossfader", LearnControlKind::Absolute, false, true},
      {TargetKind::Trim, "Trim", LearnControlKind::Absolute, true, true},
      {TargetKind::EqLow, "EQ Low", LearnControlKind::Absolute, true, true},
      {TargetKind::BeatJumpBack, "Beat Jump Back", LearnControlKind::Button, true, false},
      {TargetKind::SamplerPad, "Sampler Pad", LearnControlKind::Button, false, false},
      {TargetKind::StemGain, "Stem Gain", LearnControlKind::Absolute, true, false},
      {TargetKind::FxKnob, "FX Amount", LearnControlKind::Absolute, true, false},
      {TargetKind::FxToggle, "FX On", LearnControlKind::Button, true, false},
      {TargetKind::FxSelect, "Fx Select", LearnControlKind::Button, true, false},
      {TargetKind::PflCue, "Headphone Cue (PFL)", LearnControlKind::Button, true, false},
      {TargetKind::BrowseEncoder, "Browse Encoder", LearnControlKind::Relative, false, false},
      {TargetKind::StageVisualsToggle, "Stage Visuals Toggle", LearnControlKind::Button, false, false},
      {TargetKind::MasterVolume, "Master Volume", LearnControlKind::Absolute, false, false},
      {TargetKind::FaderTouch, "Fader Touch", LearnControlKind::Button, true, false},
      {TargetKind::AutoDjToggle, "Auto-DJ On / Off", LearnControlKind::Button, false, false},
      {TargetKind::AiLiveMix, "AI Live Mix", LearnControlKind::Absolute, false, false},
      {TargetKind::TapTempo, "Tap Tempo", LearnControlKind::Button, true, false},
      {TargetKind::DeckLayerToggle, "Deck Layer Toggle", LearnControlKind::Button, true, false},
  };
  for (const Row& r : rows) {
    // Kinds that need an index are built without one here, which is enough because the descriptor
    // ignores its value.
    const LearnTargetDescriptor d = learn_descriptor(HardwareTarget(r.kind));
    EXPECT_EQ(d.label, r.label);
    EXPECT_EQ(d.control, r.control) << r.label;
    EXPECT_EQ(d.deck_scoped, r.deck_scoped) << r.label;
    EXPECT_EQ(d.fourteen_bit_ok, r.fourteen_bit) << r.label;
  }
  // Both ends of the range are included, so fader touch has nine indexes, 0 to 8, where hot cues
  // have eight.
  EXPECT_EQ(learn_descriptor(HardwareTarget(TargetKind::FaderTouch)).index,
            (LearnTargetIndex{true, 0, 8, {}}));

  const std::string list = learnable_targets_json();
  // rfind with position 0 can match at the very start only, which makes this a test for the
  // prefix.
  EXPECT_EQ(list.rfind("[{\"id\":\"play\",", 0), 0u);
  EXPECT_THAT(list, ::testing::EndsWith("{\"id\":\"deck_layer_toggle\",\"label\":\"Deck Layer Toggle\",\"group\":"
                                        "\"transport\",\"deck_scoped\":true,\"control\":\"button\",\"fourteen_bit_ok\""
                                        ":false,\"shift_allowed\":true,\"index\":null}]"));
  int objects = 0;
  // Counts the descriptors by their opening key. The nested index objects start with `min` or
  // `options`, so they are not counted. The step past each hit keeps find from returning the same
  // one again.
  for (std::size_t pos = 0; (pos = list.find("{\"id\":", pos)) != std::string::npos; ++pos) ++objects;
  EXPECT_EQ(objects, 51);
  int shift_refused = 0;
  for (std::size_t pos = 0; (pos = list.find("\"shift_allowed\":false", pos)) != std::string::npos; ++pos) {
    ++shift_refused;
  }
  // The one target that refuses the shift layer is Shift itself, as its descriptor above shows.
  EXPECT_EQ(shift_refused, 1);
}

TEST(HidFieldValues, BitExtractionSignAndBounds) {
  // Offsets count from the first byte, so byte 3 is 0x04, bytes 5 and 6 are 0x34 and 0x12, and
  // bytes 7 to 10 are 0xFF. Byte 10 is the last one.
  const std::uint8_t report[] = {0x01, 0x00, 0x00, 0x04, 0x00, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  // Reads one field of the report above. A field that does not fit gives nullopt rather than a
  // partial value.
  auto value = [&](std::uint64_t byte_offset, std::uint8_t bit_offset, std::uint8_t bit_len, bool little_endian,
                   bool is_signed = false) {
    HidFieldSpec f;
    f.byte_offset = byte_offset;
    f.bit_offset = bit_offset;
    f.bit_len = bit_len;
    f.little_endian = little_endian;
    f.is_signed = is_signed;
    return read_hid_field_value(report, f);
  };
  EXPECT_EQ(value(3, 2, 1, true), 1);                  // bit 2 of byte 3
  EXPECT_EQ(value(5, 0, 16, true), 0x1234);            // byte 5 + 256 * byte 6
  EXPECT_EQ(value(5, 4, 12, false), 0x3412 >> 4);      // big-endian span shifted right
  // The bytes form 0x1234, and dropping the low four bits leaves 0x123, which is 291. The
  // big-endian case before it starts from 0x3412 and gives 0x341.
  EXPECT_EQ(value(5, 4, 12, true), (0x34 >> 4) + 16 * 0x12);
  // The top bit of the field is its sign, so eight set bits mean -1 when signed and 255 when not.
  EXPECT_EQ(value(7, 0, 8, true, true), -1);
  EXPECT_EQ(value(7, 0, 8, true, false), 255);
  EXPECT_EQ(value(7, 0, 32, true, true), -1);
  // An unsigned 32-bit field can exceed a signed 32-bit integer, so the result has to be wider.
  EXPECT_EQ(value(7, 0, 32, true, false), 4294967295);
  // Bit 7 plus 32 bits makes 39 bits, which touch five bytes. The lowest bit is the top bit of
  // 0x12, which is 0, and the 31 above it are ones, so the value is 0xFFFFFFFE.
  EXPECT_EQ(value(6, 7, 32, true, false), (0xFFFFFFFFull << 1 | 0) >> 0 & 0xFFFFFFFFull);  // 5-byte span
  EXPECT_EQ(value(8, 0, 32, true), std::nullopt);      // one byte short
  EXPECT_EQ(value(11, 0, 1, true), std::nullopt);
  // Adding the field's length to this offset would wrap round to a small number, so the bounds
  // check must not be fooled by the sum.
  EXPECT_EQ(value(UINT64_MAX, 0, 8, true), std::nullopt);
  EXPECT_EQ(value(1, 0, 0, true), std::nullopt);       // layouts validation refuses
  EXPECT_EQ(value(1, 8, 1, true), std::nullopt);

  // Divides by the largest value the field can hold, 2^bits - 1, so a full 12-bit field at 4095
  // gives exactly 1. Negative readings are held at 0.
  EXPECT_DOUBLE_EQ(hid_continuous_position(127, 8), 127.0 / 255.0);
  EXPECT_DOUBLE_EQ(hid_continuous_position(-5, 8), 0.0);
  EXPECT_DOUBLE_EQ(hid_continuous_position(4095, 12), 1.0);
}

// Two layouts share id 1, and the first in the list is used for decoding. Fields are written as
// arrays here, with their values in a fixed order, and the last of them, the target, may be left
// out.
TEST(HidFieldValues, DecodesReportsWithTheFirstMatchingLayout) {
  const ControllerPreset p = read_ok(std::string(kRequiredKeys) + R"(
hid_reports = [
  { report_id = 1, report_byte_len = 4, fields = [
      ["jog", 1, 0, 16, true, true, "a", { kind = "platter_angle", resolution = 1000 }, { kind = "jog" }],
      ["play", 3, 0, 1, false, true, "b", ["button"], { kind = "play" }],
  ] },
  { report_id = 1, fields = [["other", 1, 0, 8, false, true, "c", ["button"]]] },
  { report_id = 2, fields = [["far", 5, 0, 8, false, true, "c", ["button"]]] },
]
hid_mappings = [
  { report_id = 1, field_index = 1, layer = "shift", target = { kind = "cue" } },
]
)");
  // Bytes 1 and 2 form 0xFFFE, which is -2 as a signed 16-bit number, and bit 0 of byte 3 is 1.
  // The report has one byte more than the layout's 4, which is allowed.
  const std::uint8_t report[] = {1, 0xFE, 0xFF, 1, 9};
  auto decoded = decode_hid_report(report, p.hid_reports);
  ASSERT_TRUE(decoded) << decoded.error().display();
  // The layout is a pointer into the given list, so that list has to outlive the decoded result.
  EXPECT_EQ(decoded.value().layout, &p.hid_reports[0]);
  EXPECT_EQ(decoded.value().values, (std::vector<std::int64_t>{-2, 1}));

  const std::uint8_t unknown[] = {7, 1};
  // A report with an unknown id is not an error: it decodes successfully, with no layout.
  EXPECT_EQ(decode_hid_report(unknown, p.hid_reports).value().layout, nullptr);
  EXPECT_EQ(decode_hid_report({}, p.hid_reports).error().display(), "malformed USB-HID report: empty report");
  const std::uint8_t short_report[] = {1, 0, 0};
  EXPECT_EQ(decode_hid_report(short_report, p.hid_reports).error().display(),
            "malformed USB-HID report: report 1 is 3 bytes, shorter than its layout's 4");
  // This layout declares no length, so the field itself sets the need: `far` is byte 5 and takes a
  // report of 6 bytes, while this one has 5.
  const std::uint8_t too_short_for_field[] = {2, 0, 0, 0, 0};
  EXPECT_EQ(decode_hid_report(too_short_for_field, p.hid_reports).error().display(),
            "malformed USB-HID report: report 2 of 5 bytes cannot hold field `far`");

  // The shift row applies while shift is held; the field's own target and deck otherwise.
  const HidBinding shifted = resolve_hid_binding(p, p.hid_reports[0], 1, true);
  EXPECT_EQ(shifted.target, HardwareTarget(TargetKind::Cue));
  EXPECT_EQ(shifted.deck, std::nullopt);  // the row has no deck and replaces the field's
  // Without shift the row does not apply, so both the target and the deck come from the field
  // again.
  const HidBinding normal = resolve_hid_binding(p, p.hid_reports[0], 1, false);
  EXPECT_EQ(normal.target, HardwareTarget(TargetKind::Play));
  EXPECT_EQ(normal.deck, DeckId::B);
  // A normal row also applies while shift is held.
  ControllerPreset q = p;
  // The copy differs in the layer alone, which shows that a row on the normal layer stays in force
  // while shift is held.
  q.hid_mappings[0].layer = ControllerLayer::Normal;
  EXPECT_EQ(resolve_hid_binding(q, q.hid_reports[0], 1, true).target, HardwareTarget(TargetKind::Cue));
}

// A platter reading starts again at 0 after a full turn, so a step is taken as the shorter way
// round. From 1020 to 3 at resolution 1024 the plain difference is -1017, and adding one turn
// gives 7.
TEST(HidFieldValues, PlatterMovementWrapsTheShortWay) {
  struct Case {
    std::int64_t previous, reading;
    std::uint32_t resolution;
    std::int64_t movement;
  };
  // Exactly half a turn counts as backwards: 512 of 1024 gives -512, while 511 stays 511. At
  // resolution 5 the steps run from -2 to 2. Resolutions 0 and 1 leave no room for movement and
  // give 0.
  const Case cases[] = {
      {10, 15, 1024, 5},   {1020, 3, 1024, 7},   {3, 1020, 1024, -7}, {0, 512, 1024, -512},
      {0, 511, 1024, 511}, {0, 2, 5, 2},         {0, 3, 5, -2},       {5, 9, 1, 0},
      {5, 9, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platter_movement(c.previous, reduce_platter_reading(c.reading, c.resolution), c.resolution),
              c.movement)
        << c.previous << " -> " << c.reading << " / " << c.resolution;
  }
  // A negative reading becomes 0 and is not wrapped, which would have given 1017. Readings past
  // the end do wrap, so 2050 loses two turns and leaves 2. Resolution 0 must not lead to a
  // division.
  EXPECT_EQ(reduce_platter_reading(-7, 1024), 0);
  EXPECT_EQ(reduce_platter_reading(2050, 1024), 2);
  EXPECT_EQ(reduce_platter_reading(5, 0), 0);
}

TEST(OutputValues, MotorEncodingsAndRelativeSteps) {
  // Scales the position to the largest value and rounds to the nearest: 0.5 * 127 is 63.5 and
  // becomes 64, and 0.5 * 16383 is 8191.5 and becomes 8192.
  EXPECT_EQ(motor_encoded_value(MotorEncoding::SevenBitCc, 0.5), 64u);
  EXPECT_EQ(motor_encoded_value(MotorEncoding::PitchBend14Bit, 0.5), 8192u);
  EXPECT_EQ(motor_encoded_value(MotorEncoding::McuVPotBoostCut, 0.0), 17u);
  // Boost/cut has eleven steps, 17 to 27, so the value is 17 plus ten times the position, rounded.
  // 0.04 adds 0.4 and stays at 17, while 0.05 adds 0.5 and moves up to 18.
  EXPECT_EQ(motor_encoded_value(MotorEncoding::McuVPotBoostCut, 0.04), 17u);
  EXPECT_EQ(motor_encoded_value(MotorEncoding::McuVPotBoostCut, 0.05), 18u);
  EXPECT_EQ(motor_encoded_value(MotorEncoding::McuVPotBoostCut, 1.0), 27u);
  EXPECT_EQ(motor_encoded_value(MotorEncoding::McuVPotFill, 1.0), 43u);
  // Positions outside 0 to 1 are held at the nearer end.
  EXPECT_EQ(motor_encoded_value(MotorEncoding::SevenBitCc, -3.0), 0u);
  EXPECT_EQ(motor_encoded_value(MotorEncoding::SevenBitCc, 7.0), 127u);
  // NaN compares false with everything, so it can slip through an ordinary clamp, and converting
  // it to an integer is undefined in C++. It has to be turned into 0 explicitly.
  EXPECT_EQ(motor_encoded_value(MotorEncoding::PitchBend14Bit, std::nan("")), 0u);

  EXPECT_EQ(relative_step(RelativeMode::TwosComplement, 1), 1);
  // A 7-bit two's complement value above 63 is negative: 127 - 128 is -1. The centred form
  // subtracts 64 instead, so 65 is one step up and 63 one step down.
  EXPECT_EQ(relative_step(RelativeMode::TwosComplement, 127), -1);
  EXPECT_EQ(relative_step(RelativeMode::Centered64, 65), 1);
  EXPECT_EQ(relative_step(RelativeMode::Centered64, 63), -1);
  EXPECT_EQ(relative_step(RelativeMode::Centered64, 64), 0);
  // A single byte does not reveal its encoding: 1 is one step up in two's complement and 63 steps
  // down when centred at 64. Auto therefore gives no step.
  EXPECT_EQ(relative_step(RelativeMode::Auto, 1), std::nullopt);
}

// A pattern matches anywhere in the device name, and one matching pattern is enough. Letter case
// is ignored for ASCII letters alone, so `É` does not match `é`. Empty patterns are skipped, and
// spaces count as ordinary characters.
TEST(DeviceNameMatching, PatternsThenModel) {
  // Sets a brand in each preset so that matching by brand would show: a name holding the brand but
  // not the model must not match.
  auto preset = [](std::vector<std::string> patterns, std::string model) {
    ControllerPreset p;
    p.brand = "Pioneer";
    p.device_match = std::move(patterns);
    p.model = std::move(model);
    return p;
  };
  struct Case {
    ControllerPreset preset;
    std::string device;
    bool matches;
  };
  // The model is consulted only when the pattern list itself is empty. A list of empty patterns
  // still counts as a list, so it matches nothing and does not fall back to the model. With no
  // patterns, an empty model matches an empty device name.
  const Case cases[] = {
      {preset({"ddj-flx4"}, "x"), "DDJ-FLX4 MIDI 1", true},
      {preset({"DDJ"}, "x"), "my ddj-400", true},
      {preset({"flx"}, "x"), "DDJ-FLX10", true},
      {preset({"abc", "flx"}, "x"), "FLX", true},
      {preset({"", ""}, ""), "anything", false},
      {preset({"", "ddj"}, ""), "DDJ", true},
      {preset({}, "DDJ-400"), "Pioneer ddj-400 MIDI", true},
      {preset({}, "DDJ-400"), "Pioneer controller", false},
      {preset({"É"}, "x"), "é", false},
      {preset({"É"}, "x"), "xÉx", true},
      {preset({"x"}, ""), "", false},
      {preset({}, ""), "", true},
      {preset({}, "x"), "", false},
      {preset({" flx"}, "x"), "DDJ-FLX4", false},
      {preset({}, "FLX4 "), "DDJ-FLX4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.preset.matches_device_name(c.device), c.matches)
        << c.device << " / " << (c.preset.device_match.empty() ? c.preset.model : c.preset.device_match[0]);
  }
}

// Each factory puts its own prefix before the given text. The exact wording matters because the
// command-line tool prints these texts, and its test compares them.
TEST(HardwareErrors, DisplayTexts) {
  EXPECT_EQ(HardwareError::no_eligible_audio_output().display(), "no eligible audio output device available");
  EXPECT_EQ(HardwareError::transport("hidapi", "device gone").display(), "transport error (hidapi): device gone");
  EXPECT_EQ(HardwareError::preset_validation("P", "R").display(), "controller preset validation failed (P): R");
  EXPECT_EQ(HardwareError::preset_parse("x").display(), "failed to parse controller preset: x");
  EXPECT_EQ(HardwareError::toml("y").display(), "TOML serialization/deserialization error: y");
  // The script error brings its complete text, so the outer error adds nothing but `script error:
  // `.
  EXPECT_EQ(HardwareError::script(ScriptError::parse_depth(64)).display(),
            "script error: script parse nesting depth exceeded (limit: 64)");
  EXPECT_EQ(HardwareError::ble_midi_packet("short").display(), "malformed BLE-MIDI packet: short");
  EXPECT_EQ(HardwareError::hid_report("r").display(), "malformed USB-HID report: r");
  EXPECT_EQ(HardwareError::invalid_midi_message("m").display(), "invalid MIDI message: m");
  EXPECT_EQ(HardwareError::learn("l").display(), "MIDI learn error: l");
  EXPECT_EQ(HardwareError::mixxx_compile("c").display(), "Mixxx compiler error: c");
  EXPECT_EQ(HardwareError::json("j").display(), "JSON error: j");
  EXPECT_EQ(HardwareError::io("i").display(), "I/O error: i");
  EXPECT_EQ(HardwareError::contract("k").display(), "contract error: k");
}

}  // namespace
}  // namespace kavrel::hw::test
