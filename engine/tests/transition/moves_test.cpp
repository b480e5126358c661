/*
 * Pins how moves and exit effects are written to and read from JSON, including the exact error
 * texts. Values go out through a json::Writer and come back through the matching deserialize, so
 * names, codes and parser have to agree. The accepted and refused spellings are tables, and a row
 * that fails is reported with its input text.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "transition/moves.h"

namespace kavrel::engine::transition {
namespace {

std::string written(auto value) {
  json::Writer w;
  value.serialize(w);
  return w.take();
}

// ExitFX reads from an already parsed json::Value and needs this wrapper to start from text,
// whereas TransitionMove::deserialize takes the text itself.
json::Result<ExitFX> read_fx(std::string_view text) {
  return json::read(text, [](json::Value v) { return ExitFX::deserialize(v); });
}

TEST(TransitionMoveTest, EveryMoveAndEffectRoundTripsThroughItsName) {
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code) {
    const TransitionMove move = *TransitionMove::from_code(code);
    const std::string text = written(move);
    EXPECT_EQ(text, "\"" + std::string(TransitionMove::names[code]) + "\"");
    auto back = TransitionMove::deserialize(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, move);
  }
  for (std::uint8_t code = 0; code < ExitFX::count; ++code) {
    const ExitFX fx = *ExitFX::from_code(code);
    auto back = read_fx(written(fx));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fx);
  }
  // 12 and 4 are the first codes past the last move and the last effect; from_code returns nothing
  // for them instead of an out-of-range value.
  EXPECT_FALSE(TransitionMove::from_code(12));
  EXPECT_FALSE(ExitFX::from_code(4));
}

TEST(TransitionMoveTest, LabelsAndCutStyleMembership) {
  EXPECT_EQ(TransitionMove(TransitionMove::tease).label(), "Acappella tease");
  EXPECT_EQ(TransitionMove(TransitionMove::eq_swap).label(), "EQ swap");
  EXPECT_EQ(TransitionMove(TransitionMove::fx_exit).label(), "FX exit");
  // Collecting the codes in one string makes a failure show the whole membership at once, not just
  // the first code that differs.
  std::string cut_style;
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code)
    if (TransitionMove::from_code(code)->is_cut_style()) cut_style += std::to_string(code) + " ";
  EXPECT_EQ(cut_style, "5 6 7 9 ");  // double_drop (8) blends
  std::unordered_set<TransitionMove> set{TransitionMove::cut, TransitionMove::cut,
                                         TransitionMove::fade};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TransitionMoveTest, AcceptedSpellings) {
  struct Case {
    const char* text;
    TransitionMove::Code code;
  };
  // Besides the plain name, a variant may be written as an object with the name as its single key
  // and null as its value.
  for (const Case& c : {Case{R"("fade")", TransitionMove::fade},
                        Case{R"("tease")", TransitionMove::tease},
                        Case{R"({"cut":null})", TransitionMove::cut},
                        Case{R"("double_drop")", TransitionMove::double_drop}}) {
    auto move = TransitionMove::deserialize(c.text);
    ASSERT_TRUE(move) << c.text << ": " << move.error().text();
    EXPECT_EQ(move->code(), c.code) << c.text;
  }
  auto fx = read_fx(R"({"brake":null})");
  ASSERT_TRUE(fx);
  EXPECT_EQ(*fx, ExitFX::brake);
}

TEST(TransitionMoveTest, RefusedSpellingsFailWithTheReaderTexts) {
  // The list also fixes the order of the names, and the full-text comparison covers the reported
  // position. For a refused string that is the closing quote: "Fade" with its quotes is 6
  // characters long, hence column 6. In {"cut":1} the digit is character 8, but the reported
  // column is 9, the closing brace.
  const std::string moves =
      "expected one of `fade`, `phrase_blend`, `eq_swap`, `bass_swap`, `filter_blend`, `cut`, "
      "`drop_mix`, `drop_swap`, `double_drop`, `fx_exit`, `stem_build`, `tease`";
  struct Case {
    const char* text;
    std::string error;
  };
  for (const Case& c : {
           Case{R"("Fade")", "unknown variant `Fade`, " + moves + " at line 1 column 6"},
           Case{R"("FADE")", "unknown variant `FADE`, " + moves + " at line 1 column 6"},
           Case{R"(" fade")", "unknown variant ` fade`, " + moves + " at line 1 column 7"},
           Case{R"("acappella_tease")",
                "unknown variant `acappella_tease`, " + moves + " at line 1 column 17"},
           Case{R"("none")", "unknown variant `none`, " + moves + " at line 1 column 6"},
           Case{"5", "invalid type: integer `5`, expected enum TransitionMove at line 1 column 1"},
           Case{"true",
                "invalid type: boolean `true`, expected enum TransitionMove at line 1 column 4"},
           Case{"null", "invalid type: null, expected enum TransitionMove at line 1 column 4"},
           Case{R"(["cut"])", "invalid type: sequence, expected enum TransitionMove at line 1 column 1"},
           Case{R"({"cut":1})", "invalid type: integer `1`, expected unit value at line 1 column 9"},
           Case{R"({"cut":null,"fade":null})",
                "invalid value: map, expected map with a single key at line 1 column 1"},
           Case{"{}", "invalid value: map, expected map with a single key at line 1 column 1"},
       }) {
    auto move = TransitionMove::deserialize(c.text);
    ASSERT_FALSE(move) << c.text;
    EXPECT_EQ(move.error().text(), c.error) << c.text;
  }
  auto fx = read_fx(R"("cut")");
  ASSERT_FALSE(fx);
  EXPECT_EQ(fx.error().text(),
            "unknown variant `cut`, expected one of `none`, `echo`, `wash`, `brake` at line 1 "
            "column 5");
  // A bare number is refused for effects as it is for moves, so codes cannot stand in for names in
  // JSON.
  auto number = read_fx("2");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().kind, json::ErrorKind::invalid_type);
}

}  // namespace
}  // namespace kavrel::engine::transition
