/*
 * Checks how Camelot keys are read from text, from musical key names and from JSON, and how they
 * are written back. Most tests are tables of an input and either the key expected or the error
 * text. The central rule is that a key which can be read can also be written as three characters
 * that parse to the same key, and the last test tries this for every number that fits in a byte.
 * Error cases also fix which text the message quotes.
 */
#include <gtest/gtest.h>

#include <string>

#include "contracts/camelot.h"
#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace kavrel::contracts {
namespace {

// Builds the key directly without a range check, so expected values don't depend on the make and
// parse functions under test.
CamelotKey key(int n, CamelotMode m) { return CamelotKey{static_cast<std::uint8_t>(n), m}; }

TEST(CamelotKey, ParseAcceptsTheCamelotForms) {
  // One or two digits, a leading plus and either case are accepted. Trimming goes beyond ASCII:
  // the ideographic space U+3000 and the no-break space U+00A0 are removed too.
  const std::pair<const char*, CamelotKey> cases[] = {
      {"1a", key(1, CamelotMode::A)},      {"01A", key(1, CamelotMode::A)},
      {"+1A", key(1, CamelotMode::A)},     {" 12b\t", key(12, CamelotMode::B)},
      {"08a", key(8, CamelotMode::A)},     {"+5b", key(5, CamelotMode::B)},
      {"\u3000" "7B\u00a0", key(7, CamelotMode::B)},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = CamelotKey::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(CamelotKey, ParseRejectsWithTheOffendingText) {
  // The second column is the text that the message quotes. A malformed input is quoted as given,
  // blanks included, as with " 7Z ". A well-formed one with a number out of range is quoted from
  // its parsed parts, so "00b" becomes "0B". A plus sign takes up one of the two places before the
  // letter: "+5b" is accepted in the test above, but "+12A" is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1"},       {"123A", "123A"}, {"+12A", "+12A"}, {"1C", "1C"},
      {"A1", "A1"},     {"-1A", "-1A"},   {"1 A", "1 A"},   {"0A", "0A"},
      {"13A", "13A"},   {"00b", "0B"},    {"13b", "13B"},   {"x", "x"},
      {" 7Z ", " 7Z "}, {"1\xc3\xa9", "1\xc3\xa9"},         {"+A", "+A"},
      {"-A", "-A"},     {"", ""},
  };
  for (const auto& [text, reported] : cases) {
    auto parsed = CamelotKey::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().to_string(),
              std::string("invalid Camelot key `") + reported + "` (expected 01A..12A or 01B..12B)");
  }
}

TEST(CamelotKey, TextFormAndParseAreInverse) {
  for (int n = 1; n <= 12; ++n) {
    for (const auto mode : {CamelotMode::A, CamelotMode::B}) {
      const auto k = CamelotKey::make(static_cast<std::uint8_t>(n), mode);
      ASSERT_TRUE(k);
      const std::string text = k->to_string();
      // Numbers below 10 are padded with a zero, so the text always has three characters.
      EXPECT_EQ(text.size(), 3u);
      EXPECT_EQ(*CamelotKey::parse(text), *k);
    }
  }
  EXPECT_EQ(key(1, CamelotMode::A).to_string(), "01A");
  EXPECT_EQ(key(12, CamelotMode::B).to_string(), "12B");
  // The error quotes the number without padding, so 0 gives "0B" and not "00B".
  EXPECT_EQ(std::get<ContractError::InvalidCamelotKey>(CamelotKey::make(13, CamelotMode::A).error().value).key, "13A");
  EXPECT_EQ(std::get<ContractError::InvalidCamelotKey>(CamelotKey::make(0, CamelotMode::B).error().value).key, "0B");
}

TEST(CamelotKey, FromMusicalKeyConvertsNamesAndCamelotText) {
  // Different spellings of one pitch give the same key: "Db Minor" and "C#min" are both 12A. The
  // letter case of the note and of the suffix carries no meaning, so "AM" is A minor, while a bare
  // "A" is A major.
  const std::pair<const char*, CamelotKey> cases[] = {
      {"8A", key(8, CamelotMode::A)},       {"8a", key(8, CamelotMode::A)},
      {" G#m ", key(1, CamelotMode::A)},    {"Gb", key(2, CamelotMode::B)},
      {"Cb", key(1, CamelotMode::B)},       {"A minor", key(8, CamelotMode::A)},
      {"a min", key(8, CamelotMode::A)},    {"Amin", key(8, CamelotMode::A)},
      {"AM", key(8, CamelotMode::A)},       {"A", key(11, CamelotMode::B)},
      {"A major", key(11, CamelotMode::B)}, {"Amaj", key(11, CamelotMode::B)},
      {"a Major", key(11, CamelotMode::B)}, {"Db Minor", key(12, CamelotMode::A)},
      {"C#min", key(12, CamelotMode::A)},   {"Abminor", key(1, CamelotMode::A)},
      {"A  minor", key(8, CamelotMode::A)}, {"Am ", key(8, CamelotMode::A)},
  };
  for (const auto& [text, expected] : cases) {
    const auto k = CamelotKey::from_musical_key(text);
    ASSERT_TRUE(k.has_value()) << text;
    EXPECT_EQ(*k, expected) << text;
  }
  // Some names that are valid in music are refused: "Cbm", "E#", "Fb" and "B#" have no entry,
  // although "Cb" does. Blanks may stand between note and mode, but a tab may not, and the flat
  // sign character is not read as "b".
  for (const char* text : {"", "m", "Major", "Cbm", "E#", "H", "A-flat minor", "A\xe2\x99\xadm",
                           "Dmaj7", "A\tm", "Fb", "B#", "E#m"}) {
    EXPECT_FALSE(CamelotKey::from_musical_key(text).has_value()) << text;
  }
}

TEST(CamelotKey, KeyEstimatorNamesAllConvert) {
  // Twelve major and twelve minor names, with sharps and flats mixed: the same pitch is "Ab" in
  // major and "G#m" in minor, so both spellings must be known.
  const char* names[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B",
                         "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm",
                         "Bm"};
  for (const char* name : names) {
    EXPECT_TRUE(CamelotKey::from_musical_key(name).has_value()) << name;
  }
}

TEST(CamelotKey, WritesItsJsonObjectInFieldOrder) {
  json::Writer w;
  write_json(w, key(8, CamelotMode::A));
  EXPECT_EQ(w.str(), R"({"number":8,"mode":"A"})");
}

// Gives the error message, or an empty string on success. The key is stored through out on success
// alone, so a caller must check the result before using it.
std::string read_key(const char* text, CamelotKey* out = nullptr) {
  auto r = json::read(text, camelot_key_from_json);
  if (!r) return r.error().message;
  if (out) *out = *r;
  return "";
}

TEST(CamelotKeyJson, ReadsBothFormsAndRefusesKeysWithoutATextForm) {
  CamelotKey k;
  // Object and positional array both work, fields may come in either order, and unknown fields are
  // skipped.
  for (const char* text : {R"({"number":8,"mode":"A"})", R"([8,"A"])", R"({"number":8,"mode":{"A":null}})",
                           R"({"mode":"A","extra":[1],"number":8})"}) {
    EXPECT_EQ(read_key(text, &k), "") << text;
    EXPECT_EQ(k, key(8, CamelotMode::A)) << text;
  }
  // Expected texts are prefixes. Both 200, which fits in a byte, and 256, which doesn't, are
  // refused as invalid values. With both fields absent, `number` is the one reported. A repeated
  // field is an error here and the last value does not win.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"number":13,"mode":"B"})", "invalid value: integer `13`, expected a Camelot number 1..=12"},
      {R"({"number":0,"mode":"B"})", "invalid value: integer `0`, expected a Camelot number 1..=12"},
      {R"({"number":200,"mode":"A"})", "invalid value: integer `200`, expected a Camelot number 1..=12"},
      {R"({"number":256,"mode":"A"})", "invalid value: integer `256`"},
      {R"({"number":8,"mode":"a"})", "unknown variant `a`, expected `A` or `B`"},
      {R"(["8","A"])", "invalid type: string \"8\""},
      {R"({"number":8.0,"mode":"A"})", "invalid type"},
      {R"({"mode":"A"})", "missing field `number`"},
      {R"({})", "missing field `number`"},
      {R"({"number":8})", "missing field `mode`"},
      {R"({"number":8,"number":9,"mode":"A"})", "duplicate field `number`"},
      {R"([8])", "invalid length 1, expected struct CamelotKey with 2 elements"},
      {R"([8,"A",1])", "invalid length 3"},
      {R"("08A")", "invalid type: string \"08A\", expected struct CamelotKey"},
      {R"({"number":8,"mode":{"A":1}})", "invalid type"},
      {R"({"number":8,"mode":{"A":null,"B":null}})", "invalid value: map"},
      {R"({"number":8,"mode":{}})", "invalid value: map"},
      {R"({"number":8,"mode":1})", "invalid type: integer `1`"},
  };
  for (const auto& [text, prefix] : failures) {
    EXPECT_EQ(read_key(text).rfind(prefix, 0), 0u) << text << " -> " << read_key(text);
  }
}

TEST(CamelotKeyJson, EveryKeyReadWritesATextThatParsesBack) {
  for (int n = 0; n <= 255; ++n) {
    const std::string text = R"({"number":)" + std::to_string(n) + R"(,"mode":"B"})";
    CamelotKey k;
    // Numbers that the reader refuses are skipped; each one it accepts must survive being written
    // and parsed again.
    if (read_key(text.c_str(), &k).empty()) {
      EXPECT_EQ(*CamelotKey::parse(k.to_string()), k);
    }
  }
}

}  // namespace
}  // namespace kavrel::contracts
