/*
 * Checks the JSON layer on its own: parsing text into a document, getting typed values out of it,
 * and writing text. Document::parse gives a document whose root() leads to the values, and getters
 * such as to_u8 turn a value into a number or an error with a position. Text after the first value
 * does not fail the parse; it is kept apart as trailing_error(), which json::read reports once the
 * conversion has succeeded. Error texts and positions are compared literally, so a change in how
 * columns are counted shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace json = kavrel::contracts::json;
using kavrel::contracts::unexpected;

namespace json_reader_test {

// The failure text of parsing `text`, or "" when it parses (trailing characters included).
std::string parse_failure(std::string_view text) {
  // Two places can hold a failure: parse itself for malformed text, and trailing_error() for a
  // good value with something after it. A caller that looked at parse alone would accept "{} x".
  auto doc = json::Document::parse(text);
  if (!doc) return doc.error().text();
  if (doc->trailing_error()) return doc->trailing_error()->text();
  return "";
}

// nested(2) gives [[]], so the argument is the depth of the innermost array.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }


TEST(JsonDocument, RefusesMalformedTextWithPlacedMessages) {
  struct Case {
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{'a':1}", "key must be a string at line 1 column 2"},
      {"// note\n{}", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"[-Infinity]", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e309]", "number out of range at line 1 column 7"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {nested(127), ""},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text), c.failure) << c.text;
}

// An object takes one level like an array: around 126 arrays it makes 127 levels, which parse, and
// around 127 it makes 128, which do not.
TEST(JsonDocument, DepthLimitCountsSkippedValuesAndObjects) {
  std::string deep = "{\"a\":" + nested(126) + "}";
  EXPECT_EQ(parse_failure(deep), "");
  deep = "{\"a\":" + nested(127) + "}";
  EXPECT_EQ(json::Document::parse(deep).error().kind, json::ErrorKind::recursion_limit);
}

// Repeats are neither merged nor refused at this level, so a reader built on top can decide for
// itself, for example to report a duplicate field. Members are reached by position, and both
// entries named "b" keep their own value.
TEST(JsonDocument, KeepsRepeatedMembersInDocumentOrder) {
  auto doc = json::Document::parse(R"({"b":1,"a":"x","b":[true,null]})");
  ASSERT_TRUE(doc);
  const json::Value root = doc->root();
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root.member(0).name, "b");
  EXPECT_EQ(root.member(1).name, "a");
  EXPECT_EQ(root.member(1).value.string(), "x");
  EXPECT_EQ(root.member(2).name, "b");
  const json::Value arr = root.member(2).value;
  ASSERT_EQ(arr.kind(), json::Kind::array);
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_TRUE(arr.element(0).boolean());
  EXPECT_TRUE(arr.element(1).is_null());
}

TEST(JsonDocument, TellsIntegersFromRealsByTheirText) {
  struct Case {
    const char* text;
    json::Kind kind;
  };
  // A fraction or an exponent makes a number real even when its value is whole. Without them it is
  // an integer as long as it fits an unsigned or a signed 64-bit type; one step past either end,
  // as in the last two rows, it becomes real instead of failing.
  const Case cases[] = {
      {"1", json::Kind::integer},
      {"-0", json::Kind::integer},
      {"18446744073709551615", json::Kind::integer},
      {"-9223372036854775808", json::Kind::integer},
      {"1.0", json::Kind::real},
      {"1e0", json::Kind::real},
      {"2E+2", json::Kind::real},
      {"18446744073709551616", json::Kind::real},
      {"-9223372036854775809", json::Kind::real},
  };
  for (const auto& c : cases) {
    auto doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(doc->root().kind(), c.kind) << c.text;
  }
}

TEST(JsonValue, IntegerGettersRefuseFractionsAndOutOfRange) {
  struct Case {
    const char* text;
    std::string u8;  // the value read, or the failure
  };
  // The kind is tested before the range: 256 is an integer that does not fit, while 1.0 is refused
  // for its kind although its value would fit. The real 1e2 is printed as 100.0, from its value.
  // Positions are the last character of a plain value but the opening bracket of an array or map.
  const Case cases[] = {
      {"0", "0"},
      {"255", "255"},
      {"-0", "0"},
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"1.0", "invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u8 at line 1 column 3"},
      {"\"7\"", "invalid type: string \"7\", expected u8 at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4"},
      {"null", "invalid type: null, expected u8 at line 1 column 4"},
      {"[]", "invalid type: sequence, expected u8 at line 1 column 1"},
      {"{}", "invalid type: map, expected u8 at line 1 column 1"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected u8 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto v = doc->root().to_u8();
    EXPECT_EQ(v ? std::to_string(*v) : v.error().text(), c.u8) << c.text;
  }
  // The values sit in pairs, the last that fits and the first that does not, for u16 and then for
  // i32.
  auto doc = json::Document::parse("[65535,65536,-2147483648,-2147483649]");
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->root().element(0).to_u16(), 65535);
  EXPECT_EQ(doc->root().element(1).to_u16().error().kind, json::ErrorKind::invalid_value);
  EXPECT_EQ(*doc->root().element(2).to_i32(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(doc->root().element(3).to_i32().error().kind, json::ErrorKind::invalid_value);
}

// A float must come from the text directly. Going through a double rounds twice, and the last row
// of the table is a number where the two ways differ.
TEST(JsonValue, SinglePrecisionRoundsOnceFromTheText) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    float expected;
  };
  // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one, 16777216.
  // Values too large become infinity and values too small become zero, without an error.
  const Case cases[] = {
      {"1", 1.0f},
      {"0.1", 0.1f},
      {"-0.30000001", -0.3f},
      {"1e39", inf},
      {"-1e39", -inf},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"1e-50", 0.0f},
      {"16777217", 16777216.0f},
      // Just above the midpoint between 1 and the next float: the nearest float is the upper one,
      // though the nearest double lies exactly on the midpoint and would round down to 1.
      {"1.00000005960464477539062500001", std::nextafter(1.0f, 2.0f)},
  };
  for (const auto& c : cases) {
    auto doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto v = doc->root().to_f32();
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
  // Minus zero compares equal to zero, so the sign bit is tested instead. "-0" has the kind
  // integer, yet its sign must survive the conversion to floating point.
  for (const char* negative_zero : {"-0.0", "-0"}) {
    auto doc = json::Document::parse(negative_zero);
    EXPECT_TRUE(std::signbit(*doc->root().to_f32())) << negative_zero;
    EXPECT_TRUE(std::signbit(*doc->root().to_f64())) << negative_zero;
  }
  EXPECT_FALSE(std::signbit(*json::Document::parse("0")->root().to_f64()));
  EXPECT_EQ(json::Document::parse("\"0.5\"")->root().to_f64().error().message,
            "invalid type: string \"0.5\", expected f64");
}

TEST(JsonValue, StringsAreUnescapedAndQuotedBackInFailures) {
  // The second string is a surrogate pair, which must join into one character of four UTF-8 bytes.
  auto doc = json::Document::parse(R"(["st\u006fp", "\ud83c\udfb5", "a\"b\\c\u0001"])");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().element(0).string(), "stop");
  EXPECT_EQ(doc->root().element(1).string(), "\xF0\x9F\x8E\xB5");
  // A string quoted in a message is escaped again, so quotes, backslashes and control characters
  // show as text.
  EXPECT_EQ(doc->root().element(2).to_bool().error().message,
            "invalid type: string \"a\\\"b\\\\c\\u0001\", expected a boolean");
}

TEST(JsonRead, ReportsTrailingCharactersOnlyAfterTheConversionSucceeded) {
  auto to_u8 = [](json::Value v) { return v.to_u8(); };
  EXPECT_EQ(json::read("7 x", to_u8).error().text(), "trailing characters at line 1 column 3");
  // This text has two faults, a wrong kind and trailing characters, and the wrong kind is the one
  // reported.
  EXPECT_EQ(json::read("true x", to_u8).error().kind, json::ErrorKind::invalid_type);
  EXPECT_EQ(*json::read("7\n", to_u8), 7);
}

TEST(JsonWriter, WritesCompactTextThatReadsBack) {
  json::Writer w;
  // 0.1f has to be written as 0.1, not with the digits it gains as a double, and -3.0f keeps its
  // .0 so that it reads back as a real.
  w.begin_object().key("s").string("a\"\\\n\x01\xC3\xA9").key("f").f32(-3.0f).key("g").f32(0.1f);
  w.key("d")
      .f64(1e300)
      .key("n")
      .f32(std::nanf(""))
      .key("i")
      .integer(-5)
      .key("u")
      .unsigned_integer(90);
  w.key("a")
      .begin_array()
      .boolean(true)
      .null()
      .begin_object()
      .end_object()
      .end_array()
      .end_object();
  EXPECT_EQ(
      w.str(),
      R"({"s":"a\"\\\n\u0001é","f":-3.0,"g":0.1,"d":1e+300,"n":null,"i":-5,"u":90,"a":[true,null,{}]})");
  auto doc = json::Document::parse(w.str());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().member(0).value.string(), "a\"\\\n\x01\xC3\xA9");
  // Exact equality: the short text 0.1 must lead back to the very same float.
  EXPECT_EQ(*doc->root().member(2).value.to_f32(), 0.1f);
}

TEST(JsonHelpers, UnitVariantsReadStraightFromTextTakeOnlyNullMembers) {
  // Static, so the nested lambdas below can use it without capturing it. The results are positions
  // in this list: "drums" reads as 1.
  static constexpr std::string_view kStems[] = {"vocals", "drums", "bass"};
  auto stems = [](std::string_view text) -> json::Result<std::vector<std::size_t>> {
    return json::read(text, [](json::Value root) -> json::Result<std::vector<std::size_t>> {
      std::vector<std::size_t> out;
      auto failure =
          json::read_elements(root, [&](std::size_t, json::Value v) -> std::optional<json::Error> {
            // In the direct form a name may stand alone or as a map to null. The empty map that
            // the command reader accepts for its decks is refused here, as the {"drums":{}} case
            // shows.
            auto index = json::read_unit_variant(v, kStems, json::UnitForms::direct);
            // Inside the callback an error is the returned value and nullopt means success; the
            // failure is turned into a Result after read_elements returns.
            if (!index) return std::move(index.error());
            out.push_back(*index);
            return std::nullopt;
          });
      if (failure) return unexpected(std::move(*failure));
      return out;
    });
  };
  EXPECT_EQ(*stems(R"(["vocals",{"drums":null},"bass"])"), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(stems(R"(["Vocals"])").error().message,
            "unknown variant `Vocals`, expected one of `vocals`, `drums`, `bass`");
  EXPECT_EQ(stems(R"([{"drums":{}}])").error().message, "invalid type: map, expected unit value");
  EXPECT_EQ(stems(R"({"vocals":null})").error().message, "invalid type: map, expected a sequence");
}

}  // namespace json_reader_test
