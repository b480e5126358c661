// Lyrics documents: validation order and texts, kinds from provenance, strict JSON.

#include <cmath>
#include <limits>

#include "fixture.h"
#include "lyrics/document.h"

namespace {

using namespace kavrel::engine::lyrics;
using lyrics_test::kHashA;

// Checks a LyricsDocument by its validate() result and by its JSON text. The validation tests take
// the valid document from base(), change it and compare the exact message, which also fixes the
// order of the checks: content hash first, then schema and timing, then provenance. The JSON tests
// compare written text, read it back, and confirm that from_json refuses incomplete or unexpected
// members. These three texts must match the library's messages character for character.
constexpr const char* kTiming = "invalid lyrics document schema or timing";
constexpr const char* kHashText = "contentHash must be 64 lowercase hexadecimal characters";
constexpr const char* kProvenance = "invalid lyrics provenance";

// Sets only the hash and the provenance; everything else keeps the defaults of LyricsDocument. The
// "empty" case below relies on those defaults being valid.
LyricsDocument base() {
  LyricsDocument d;
  d.content_hash = kHashA;
  d.provenance = "imported:lrc";
  return d;
}

// The validation failure text, or "" when the document validates.
std::string failure(const LyricsDocument& d) {
  auto r = d.validate();
  if (r) return "";
  // A non-fatal check, so the message is still returned and compared by the caller even when the
  // kind is wrong.
  EXPECT_EQ(r.error().kind, LyricsErrorKind::InvalidArgument);
  return r.error().text;
}

TEST(LyricsDocument, ValidationCases) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(LyricsDocument&);
    const char* expected;
  };
  // Words are {text, start, end, confidence} and lines are {start, optional end, text}. The two
  // differ on text: a word of only white space is refused, including the wide space U+3000, while
  // a line may be empty. The rows that break two rules at once show which check reports first.
  const Case cases[] = {
      {"empty", [](LyricsDocument&) {}, ""},
      {"word start equals end", [](LyricsDocument& d) { d.words = {{"a", 1.0, 1.0, 1.0f}}; }, ""},
      {"word start after end", [](LyricsDocument& d) { d.words = {{"a", 2.0, 1.0, 1.0f}}; }, kTiming},
      {"blank word", [](LyricsDocument& d) { d.words = {{" \t\u3000", 1.0, 1.0, 1.0f}}; }, kTiming},
      {"negative zero start", [](LyricsDocument& d) { d.words = {{"a", -0.0, 0.0, 0.5f}}; }, ""},
      {"confidence above one", [](LyricsDocument& d) { d.words = {{"a", 0.0, 0.0, 1.5f}}; }, kTiming},
      {"confidence NaN", [](LyricsDocument& d) { d.words = {{"a", 0.0, 0.0, std::nanf("")}}; }, kTiming},
      {"empty line text", [](LyricsDocument& d) { d.lines = {{1.0, std::nullopt, ""}}; }, ""},
      {"line end before start", [](LyricsDocument& d) { d.lines = {{2.0, 1.0, "x"}}; }, kTiming},
      {"infinite line start", [](LyricsDocument& d) { d.lines = {{std::numeric_limits<double>::infinity(), std::nullopt, "x"}}; }, kTiming},
      {"equal starts", [](LyricsDocument& d) {
         // Both words and both lines start at 1.0. Starts may repeat and must only not go
         // backwards, as the two rows after this one show.
         d.words = {{"a", 1.0, 1.0, 1.0f}, {"b", 1.0, 1.0, 1.0f}};
         d.lines = {{1.0, 1.0, "a"}, {1.0, std::nullopt, "b"}};
       }, ""},
      {"word earlier than previous", [](LyricsDocument& d) { d.words = {{"a", 2.0, 2.0, 1.0f}, {"b", 1.0, 1.0, 1.0f}}; }, kTiming},
      {"line earlier than previous", [](LyricsDocument& d) { d.lines = {{2.0, std::nullopt, "a"}, {1.0, std::nullopt, "b"}}; }, kTiming},
      {"schema 2", [](LyricsDocument& d) { d.schema = 2; }, kTiming},
      {"timing checked before provenance", [](LyricsDocument& d) { d.schema = 2; d.provenance = "x"; }, kTiming},
      {"upper-case hash digit before anything", [](LyricsDocument& d) { d.content_hash[5] = 'A'; d.schema = 2; }, kHashText},
      {"63-character hash", [](LyricsDocument& d) { d.content_hash.pop_back(); }, kHashText},
      {"65-character hash", [](LyricsDocument& d) { d.content_hash += 'a'; }, kHashText},
  };
  for (const auto& c : cases) {
    // A fresh document for each row, so no edit leaks into the next one.
    LyricsDocument d = base();
    c.edit(d);
    EXPECT_EQ(failure(d), c.expected) << c.name;
  }
}

// The "imported:" forms match exactly: another letter case or a space at either end is refused. A
// "transcribed:" form needs non-blank text on both sides of an "@", and a further "@" is allowed,
// as in "model@host@2".
TEST(LyricsDocument, KindFromProvenance) {
  struct Case {
    const char* provenance;
    // Empty means that validation must fail with the provenance message.
    std::optional<LyricsKind> kind;
  };
  const Case cases[] = {
      {"imported:lrc", LyricsKind::imported},
      {"imported:sylt", LyricsKind::imported},
      {"Imported:LRC", std::nullopt},
      {" imported:lrc", std::nullopt},
      {"imported:sylt ", std::nullopt},
      {"transcribed:whisper@v3", LyricsKind::transcribed},
      {"transcribed:model@host@2", LyricsKind::transcribed},
      {"transcribed:whisper", std::nullopt},
      {"transcribed:@v3", std::nullopt},
      {"transcribed:  @v3", std::nullopt},
      {"transcribed:whisper@ ", std::nullopt},
      {"transcribed", std::nullopt},
  };
  for (const auto& c : cases) {
    LyricsDocument d = base();
    d.provenance = c.provenance;
    // On success validate() yields the kind, so the same call both accepts the document and
    // classifies it.
    auto k = d.validate();
    if (c.kind) {
      ASSERT_TRUE(k) << c.provenance;
      EXPECT_EQ(*k, *c.kind) << c.provenance;
    } else {
      ASSERT_FALSE(k) << c.provenance;
      EXPECT_EQ(k.error().text, kProvenance) << c.provenance;
    }
  }
}

TEST(LyricsDocument, JsonWritesMembersInOrderAndRoundTrips) {
  LyricsDocument d = base();
  // 0.30000000000000004 is the double next to 0.3 and needs all 17 digits; a writer that rounded
  // further would read back as a different number.
  d.words = {{"hé", 0.1, 0.30000000000000004, 0.1f}};
  d.lines = {{0.1, 1.0 / 3.0, "hé \"x\""}, {2.0, std::nullopt, ""}};
  d.created_at_unix = 1700000000;
  const std::string text = d.to_json();
  const std::string head = R"({"schema":1,"contentHash":")" + kHashA + R"(","provenance":"imported:lrc","language":null,)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The +3 steps over "hé", which is three bytes in UTF-8: one for h and two for é. The search
  // text holds a backslash because the quote is escaped in the JSON.
  EXPECT_EQ(text.find(' '), text.find("hé \\\"x") + 3);  // compact: the only space is the text's
  EXPECT_NE(text.find(R"("lines":[{"startS":0.1,"endS":0.3333333333333333,"text")"), std::string::npos);
  // A whole number of seconds keeps its ".0", and a line without an end is written as null instead
  // of being left out.
  EXPECT_NE(text.find(R"({"startS":2.0,"endS":null,"text":""})"), std::string::npos);
  auto back = LyricsDocument::from_json(text);
  ASSERT_TRUE(back);
  // Writing the document again must give identical text, which covers the members that are not
  // compared one by one below.
  EXPECT_EQ(back->to_json(), text);
  // Exact equality on purpose: the times must survive the text form without any rounding.
  EXPECT_EQ(back->words[0].end_s, 0.30000000000000004);
  EXPECT_EQ(back->words[0].confidence, 0.1f);
  EXPECT_EQ(back->lines[0].end_s, 1.0 / 3.0);
}

TEST(LyricsDocument, StrictReading) {
  // The head ends with a comma and the tail begins with the last member, so each middle part in
  // the table has to end with a comma.
  const std::string head = R"({"schema":1,"contentHash":")" + kHashA + R"(","provenance":"imported:lrc",)";
  const std::string tail = R"("createdAtUnix":5})";
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Only "language" and a line's "endS" may be absent; a word's "endS" may not. Number types
  // matter as well: a time may be written as the integer 1, but the schema may not be written as
  // 1.0. Unlike the lighting request, this reader refuses unknown members and the array form.
  const Case cases[] = {
      {"complete", head + R"("language":"eng","words":[],"lines":[],)" + tail, true},
      {"language absent", head + R"("words":[],"lines":[{"startS":1,"text":"x"}],)" + tail, true},
      {"extra member", head + R"("words":[],"lines":[],"extra":1,)" + tail, false},
      {"extra member in a line", head + R"("words":[],"lines":[{"startS":1,"text":"x","y":1}],)" + tail, false},
      {"lines missing", head + R"("words":[],)" + tail, false},
      {"repeated member", head + R"("words":[],"lines":[],"words":[],)" + tail, false},
      {"word endS missing", head + R"("words":[{"text":"a","startS":1,"confidence":1}],"lines":[],)" + tail, false},
      {"negative created", head + R"("words":[],"lines":[],"createdAtUnix":-1})", false},
      {"real schema", R"({"schema":1.0,"contentHash":")" + kHashA +
                          R"(","provenance":"imported:lrc","words":[],"lines":[],)" + tail, false},
      {"array form", R"([1,")" + kHashA + R"(","imported:lrc",null,[],[],5])", false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    auto d = LyricsDocument::from_json(c.text);
    EXPECT_EQ(d.has_value(), c.reads) << c.name;
  }
  auto d = LyricsDocument::from_json(head + R"("words":[],"lines":[{"startS":1,"text":"x"}],)" + tail);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->language);
  EXPECT_FALSE(d->lines[0].end_s);
  // A language that was absent on reading is written back as an explicit null.
  EXPECT_NE(d->to_json().find(R"("language":null)"), std::string::npos);
}

}  // namespace
