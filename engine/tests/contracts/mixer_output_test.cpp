/*
 * Pins down the JSON form of MixerOutputCommand and the validity check that follows it. from_json
 * gives either a command or an error; read_ok unwraps the first outcome and failure_of the second.
 * Reading and validity are separate stages, so a document with an unusable number can still read,
 * and is_valid then turns it down. The tests run over tables of cases and share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "contracts/mixer.h"

using namespace kavrel::contracts;
using Mix = MixerOutputCommand;

namespace mixer_output_test {

// Returns an empty string when the text is accepted, so a case that expects a refusal fails on the
// comparison with its message.
std::string failure_of(std::string_view text) {
  auto cmd = Mix::from_json(text);
  return cmd ? std::string() : cmd.error().message;
}

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros need a function that returns void. After a
// failed read the caller goes on with a default Mix and may report further mismatches.
Mix read_ok(std::string_view text) {
  auto cmd = Mix::from_json(text);
  EXPECT_TRUE(cmd) << text << ": " << (cmd ? "" : cmd.error().text());
  return cmd ? *cmd : Mix{};
}


TEST(MixerOutputDocument, EveryVariantReadsFromBothShapesAndWritesBackIdentically) {
  struct Case {
    const char* object;
    const char* array;
  };
  // Row i must hold the variant with index i, so a new variant goes in at its own index. The
  // object text must be exactly what to_json writes: type first, no spaces, and 1.0 for a whole
  // float. The array text is only read, so it may write 1.
  const Case cases[] = {
      {R"({"type":"cue_mix","position":0.5})", R"(["cue_mix",0.5])"},
      {R"({"type":"split_cue","enabled":true})", R"(["split_cue",true])"},
      {R"({"type":"headphone_gain","gain_linear":1.25})", R"(["headphone_gain",1.25])"},
      {R"({"type":"sampler_cue","enabled":false})", R"(["sampler_cue",false])"},
      {R"({"type":"master_gain","gain_linear":0.5})", R"(["master_gain",0.5])"},
      {R"({"type":"master_mono","enabled":true})", R"(["master_mono",true])"},
      {R"({"type":"limiter_ceiling","db":-0.3})", R"(["limiter_ceiling",-0.3])"},
      {R"({"type":"booth_gain","gain_linear":1.0})", R"(["booth_gain",1])"},
      {R"({"type":"booth_mono","enabled":false})", R"(["booth_mono",false])"},
      {R"({"type":"booth_eq","low_db":-3.0,"mid_db":0.0,"high_db":1.5})",
       R"(["booth_eq",-3,0,1.5])"},
      {R"({"type":"test_tone","channel":"cue_left","signal":"pink"})",
       R"(["test_tone","cue_left","pink"])"},
      {R"({"type":"stop_test_tone"})", R"(["stop_test_tone"])"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Mix cmd = read_ok(cases[i].object);
    EXPECT_EQ(cmd.index(), i);
    EXPECT_EQ(cmd.to_json(), cases[i].object);
    EXPECT_EQ(read_ok(cases[i].array), cmd) << cases[i].array;
    // The nested tag also takes the variant's index.
    std::string by_index = cases[i].object;
    // Character 8 is the opening quote of the tag. For cue_mix the closing quote is at 16, so 16 -
    // 7 = 9 characters are replaced, both quotes included, and row 0 becomes
    // {"type":0,"position":0.5}.
    by_index.replace(8, by_index.find('"', 9) - 7, std::to_string(i));
    EXPECT_EQ(read_ok(by_index), cmd) << by_index;
  }
  // The tag may follow the fields, so the reader cannot rely on type being the first key.
  EXPECT_EQ(read_ok(R"({"position":0.25,"type":"cue_mix"})"), Mix(Mix::CueMix{0.25f}));
  // An enumeration value may also be a map with a single key, holding null or an empty map.
  EXPECT_EQ(read_ok(R"({"type":"test_tone","channel":{"cue_left":null},"signal":{"pink":{}}})"),
            Mix(Mix::TestTone{OutputChannel::CueLeft, TestSignal::Pink}));
  // Unknown keys are ignored, even on a variant without fields.
  EXPECT_EQ(read_ok(R"({"type":"stop_test_tone","note":1})"), Mix(Mix::StopTestTone{}));
  EXPECT_EQ(read_ok(R"({"type":"split_cue","enabled":true,"extra":[1,2]})"),
            Mix(Mix::SplitCue{true}));
}

TEST(MixerOutputDocument, RefusesWithItsOwnTexts) {
  struct Case {
    const char* text;
    std::string message;
  };
  // Index 12 is an integer out of range, while -1 is not accepted as an identifier at all, hence
  // the different texts. Lengths leave out the tag: ["booth_eq",-3,0] has length 2. Too few
  // elements name the variant, too many do not. With several fields missing, the first in the
  // variant's order is named: low_db when only high_db is given.
  const Case cases[] = {
      {R"({"type":12})", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"([99])", "invalid value: integer `99`, expected variant index 0 <= i < 12"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":"CueMix","position":0.25})",
       "unknown variant `CueMix`, expected one of `cue_mix`, `split_cue`, `headphone_gain`, "
       "`sampler_cue`, "
       "`master_gain`, `master_mono`, `limiter_ceiling`, `booth_gain`, `booth_mono`, `booth_eq`, "
       "`test_tone`, "
       "`stop_test_tone`"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"("cue_mix")",
       R"(invalid type: string "cue_mix", expected internally tagged enum MixerOutputCommand)"},
      {R"({"type":"cue_mix","type":"cue_mix","position":0})", "duplicate field `type`"},
      {R"(["booth_eq",-3,0])",
       "invalid length 2, expected struct variant MixerOutputCommand::BoothEq with 3 elements"},
      {R"(["test_tone","cue_left"])",
       "invalid length 1, expected struct variant MixerOutputCommand::TestTone with 2 elements"},
      {R"(["cue_mix"])",
       "invalid length 0, expected struct variant MixerOutputCommand::CueMix with 1 element"},
      {R"(["cue_mix",0.5,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["stop_test_tone",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"booth_eq","low_db":0,"mid_db":0})", "missing field `high_db`"},
      {R"({"type":"booth_eq","high_db":0})", "missing field `low_db`"},
      {R"({"type":"test_tone"})", "missing field `channel`"},
      {R"({"type":"split_cue","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"master_gain","gain_linear":"1"})", R"(invalid type: string "1", expected f32)"},
      {R"({"type":"test_tone","channel":2,"signal":"sine"})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"type":"test_tone","channel":{"cue_left":null,"cue_right":null},"signal":"sine"})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"test_tone","channel":"Cue_Left","signal":"sine"})",
       "unknown variant `Cue_Left`, expected one of `master_left`, `master_right`, `cue_left`, "
       "`cue_right`, "
       "`booth_left`, `booth_right`"},
      {R"({"type":"test_tone","channel":"cue_left","signal":"PINK"})",
       "unknown variant `PINK`, expected `sine` or `pink`"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

TEST(MixerOutputValidity, AcceptsOnlyFiniteSettingsWithinTheirRanges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Mix command;
    bool valid;
  };
  // The limiter ceiling is not a plain range: -0.5 is refused although it lies between the
  // accepted -1.0 and -0.3. nextafter gives the smallest float above 1, which fixes the upper end
  // of cue_mix at exactly 1.
  const Case cases[] = {
      {Mix::CueMix{0.0f}, true},
      {Mix::CueMix{-0.0f}, true},
      {Mix::CueMix{1.0f}, true},
      {Mix::CueMix{std::nextafter(1.0f, 2.0f)}, false},
      {Mix::CueMix{-0.01f}, false},
      {Mix::CueMix{nan}, false},
      {Mix::HeadphoneGain{1.9952623f}, true},
      {Mix::HeadphoneGain{2.0f}, false},
      {Mix::MasterGain{0.0f}, true},
      {Mix::MasterGain{3.0f}, false},
      {Mix::MasterGain{inf}, false},
      {Mix::BoothGain{-0.5f}, false},
      {Mix::BoothGain{nan}, false},
      {Mix::LimiterCeiling{-1.0f}, true},
      {Mix::LimiterCeiling{-0.3f}, true},
      {Mix::LimiterCeiling{-0.5f}, false},
      {Mix::LimiterCeiling{-0.1f}, false},
      {Mix::BoothEq{-60.0f, 0.0f, 12.0f}, true},
      {Mix::BoothEq{-60.5f, 0.0f, 0.0f}, false},
      {Mix::BoothEq{0.0f, 0.0f, inf}, false},
      {Mix::BoothEq{0.0f, nan, 0.0f}, false},
      {Mix::SplitCue{true}, true},
      {Mix::TestTone{OutputChannel::BoothRight, TestSignal::Pink}, true},
      {Mix::StopTestTone{}, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].command.is_valid(), cases[i].valid) << i;
  // Values as read from documents: -1 written as an integer, -0.30000001 rounding to -0.3, 1e39 to
  // infinity.
  EXPECT_TRUE(read_ok(R"({"type":"limiter_ceiling","db":-1})").is_valid());
  // Floats near 0.3 are about 3e-8 apart, so the extra 1e-8 is lost in the conversion and the
  // ceiling matches.
  EXPECT_TRUE(read_ok(R"({"type":"limiter_ceiling","db":-0.30000001})").is_valid());
  // The overflow is not a read error, so it is left to is_valid to refuse the infinity.
  EXPECT_FALSE(read_ok(R"({"type":"booth_eq","low_db":1e39,"mid_db":0,"high_db":0})").is_valid());
}

}  // namespace mixer_output_test
