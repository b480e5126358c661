// JSON forms of hardware targets and of the unit enumerations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schema/json_forms.h"

namespace kavrel::hw {
namespace {

using ::testing::HasSubstr;
namespace json = contracts::json;

// An empty result means the target was read. The cases below look for non-empty text, so a
// malformed target that is accepted fails its check.
std::string target_error(std::string_view text) {
  auto r = read_target_json(text);
  return r ? std::string() : r.error().text();
}

TEST(HardwareTargetJson, ReadsEveryForm) {
  struct Case {
    const char* text;
    HardwareTarget expected;
  };
  // Members may come in either order, unknown ones are skipped, and a null index counts as no
  // index. When the index comes before the kind, its value must be kept until the kind is known,
  // and in that case {} is accepted as the content of `stem_fx`.
  const Case cases[] = {
      {R"({"kind":"play"})", HardwareTarget(TargetKind::Play)},
      {R"({"kind":"play","index":null})", HardwareTarget(TargetKind::Play)},
      {R"({"index":3,"kind":"hot_cue"})", HardwareTarget(TargetKind::HotCue, 3)},
      {R"({"kind":"hot_cue","note":[1,2],"index":3})", HardwareTarget(TargetKind::HotCue, 3)},
      {R"({"kind":{"crossfader":null}})", HardwareTarget(TargetKind::Crossfader)},
      {R"(["hot_cue",2])", HardwareTarget(TargetKind::HotCue, 2)},
      {R"({"kind":"pad_mode_select","index":{"stem_fx":null}})", HardwareTarget::pad_mode_select(PadMode::StemFx)},
      {R"({"index":{"stem_fx":{}},"kind":"pad_mode_select"})", HardwareTarget::pad_mode_select(PadMode::StemFx)},
      {R"({"kind":"hyper_move","index":"drop_now"})", HardwareTarget::hyper_move(HyperAction::DropNow)},
  };
  for (const Case& c : cases) {
    auto r = read_target_json(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(HardwareTargetJson, RefusesMalformedTargets) {
  struct Case {
    const char* text;
    std::string error;
  };
  // A repeated member is refused even if both values agree. Order matters for `stem_fx`: with the
  // kind first, {} is an error, though the same member placed before the kind reads. An array
  // needs exactly two elements for `hot_cue`, so one and three both fail.
  const Case cases[] = {
      {R"({"kind":"play","index":0})", "invalid type: integer `0`, expected unit variant HardwareTarget::Play"},
      {R"({"kind":"hot_cue"})", "missing field `index`"},
      {R"({"index":3})", "missing field `kind`"},
      {R"({"kind":"sync","kind":"sync"})", "duplicate field `kind`"},
      {R"({"kind":"hot_cue","index":1,"kind":"hot_cue"})", "duplicate field `kind`"},
      {R"({"index":1,"index":2,"kind":"hot_cue"})", "duplicate field `index`"},
      {R"({"kind":"Play"})", "unknown variant `Play`, expected one of `play`, `cue`, `sync`, `jog`"},
      {R"({"kind":{"crossfader":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"kind":1})", "expected variant identifier"},
      {R"({"kind":"sampler_pad","index":256})", "expected u8"},
      {R"({"kind":"pad_mode_select","index":1})", "expected enum PadMode"},
      {R"({"kind":"hyper_move","index":1})", "expected enum HyperAction"},
      {R"({"kind":"pad_mode_select","index":{"stem_fx":{}}})", "expected unit variant"},
      {R"(["hot_cue"])", "invalid length 1, expected adjacently tagged enum HardwareTarget"},
      {R"(["hot_cue",1,2])", "invalid length 3"},
      {R"([1,1])", "invalid type: integer `1`, expected variant identifier"},
      {R"("play")", "invalid type: string \"play\", expected adjacently tagged enum HardwareTarget"},
      {R"({"kind":"play"} x)", "trailing characters"},
  };
  for (const Case& c : cases) EXPECT_THAT(target_error(c.text), HasSubstr(c.error)) << c.text;
}

TEST(HardwareTargetJson, WritersAgreeAndReadBack) {
  // 255 is the largest pad index, since 256 is refused as out of range for u8. The other targets
  // cover no index and the two kinds whose index is a name.
  const HardwareTarget targets[] = {HardwareTarget(TargetKind::Play), HardwareTarget(TargetKind::SamplerPad, 255),
                                    HardwareTarget::pad_mode_select(PadMode::BeatLoop),
                                    HardwareTarget::hyper_move(HyperAction::DropNow)};
  for (const HardwareTarget& t : targets) {
    const std::string compact = target_to_compact_json(t);
    const std::string pretty = target_to_pretty_json(t);
    const std::string tree = target_to_json_value(t).dump();
    for (const std::string& text : {compact, pretty, tree}) {
      auto back = read_target_json(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, t) << text;
    }
    // Comparing parsed values ignores member order and white space, which is needed because the
    // pretty text puts the kind first and the tree sorts its keys.
    EXPECT_EQ(nlohmann::json::parse(pretty), target_to_json_value(t));
  }
  EXPECT_EQ(target_to_compact_json(HardwareTarget::pad_mode_select(PadMode::BeatLoop)),
            R"({"kind":"pad_mode_select","index":"beat_loop"})");
  // The 4 given to a kind without an index is left out. Written as a member, it would make the
  // reader refuse the text.
  EXPECT_EQ(target_to_compact_json(HardwareTarget(TargetKind::Play, 4)), R"({"kind":"play"})");
  EXPECT_EQ(target_to_pretty_json(HardwareTarget(TargetKind::HotCue, 3)),
            "{\n  \"kind\": \"hot_cue\",\n  \"index\": 3\n}");
  // The tree's keys are sorted, so `index` comes before `kind`. Reading the dumped tree in the
  // loop above therefore exercises the index-first path.
  EXPECT_EQ(target_to_json_value(HardwareTarget(TargetKind::HotCue, 3)).dump(), R"({"index":3,"kind":"hot_cue"})");
}

TEST(UnitEnumerationJson, FormsBySource) {
  // The result is the enumeration's name, or the error text behind "error: ", so both outcomes can
  // be checked as strings. The document stays in scope while its root is read.
  auto read = [](const char* text, JsonSource source) -> std::string {
    auto doc = json::Document::parse(text);
    auto r = read_enum_json<ShowmanLockMode>(doc->root(), source);
    return r ? std::string(enum_name(*r)) : "error: " + r.error().text();
  };
  // The source decides what may stand as a variant's content. Null passes from a tree, {} passes
  // from buffered content, and that same {} is a wrong type when it comes straight from text.
  EXPECT_EQ(read(R"("stage_safe")", JsonSource::Text), "stage_safe");
  EXPECT_EQ(read(R"({"stage_safe":null})", JsonSource::Tree), "stage_safe");
  EXPECT_EQ(read(R"({"stage_safe":{}})", JsonSource::Buffered), "stage_safe");
  EXPECT_THAT(read(R"({"stage_safe":{}})", JsonSource::Text), HasSubstr("error: invalid type: map"));
  EXPECT_THAT(read(R"({"stage_safe":1})", JsonSource::Text), HasSubstr("error: invalid type: integer `1`"));
  EXPECT_THAT(read(R"(1)", JsonSource::Tree), HasSubstr("expected string or map"));
  EXPECT_THAT(read(R"({})", JsonSource::Tree), HasSubstr("invalid value: map, expected map with a single key"));
  EXPECT_THAT(read(R"("Stage_safe")", JsonSource::Text),
              HasSubstr("unknown variant `Stage_safe`, expected one of `off`, `stage_safe`, `full_lock`"));

  auto layer = read_enum_json_text<ControllerLayer>(R"({"shift": null})");
  ASSERT_TRUE(layer);
  EXPECT_EQ(*layer, ControllerLayer::Shift);
  EXPECT_FALSE(read_enum_json_text<ControllerLayer>(R"("SHIFT")"));
  EXPECT_THAT(read_enum_json_text<MotorFeedbackMode>(R"("Auto")").error().text(),
              HasSubstr("expected one of `auto`, `midi_cc`, `mackie_control`, `off`"));
  EXPECT_EQ(*read_enum_json_text<MotorFeedbackMode>(R"({"midi_cc":null})"), MotorFeedbackMode::MidiCc);
  EXPECT_THAT(read_enum_json_text<PadMode>("1").error().text(), HasSubstr("expected enum PadMode"));

  // Counting codes from 0 up to enum_count takes in newly added actions without a change here. It
  // relies on the codes being consecutive and starting at zero.
  for (std::uint8_t code = 0; code < enum_count<HyperAction>(); ++code) {
    const auto a = static_cast<HyperAction>(code);
    EXPECT_EQ(*read_enum_json_text<HyperAction>(enum_json(a)), a);
  }
  // The contracts' own enumerations read through the same rules.
  auto doc = json::Document::parse(R"({"stem_eq":null})");
  // This reader takes a table of names and yields a position in it, not an enumeration value, so
  // `stem_eq` is expected as 1, the second name.
  auto eq = read_name_json(doc->root(), contracts::EnumTexts<contracts::EqMode>::texts, "EqMode", JsonSource::Tree);
  ASSERT_TRUE(eq);
  EXPECT_EQ(*eq, 1u);

  // The text from enum_json includes its quotes, which makes it a complete JSON value that the
  // loop above can pass straight back to the reader.
  EXPECT_EQ(enum_json(MidiMsgType::PitchBend), "\"pitch_bend\"");
  EXPECT_EQ(enum_json(LearnControlKind::Absolute), "\"absolute\"");
}

}  // namespace
}  // namespace kavrel::hw
