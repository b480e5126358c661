// LRC reading: time grammar, tags, word times, ordering, budget, offsets and file limits.

#include "fixture.h"
#include "lyrics/lrc.h"

namespace {

using namespace kavrel::engine;
using namespace kavrel::engine::lyrics;

TEST(LrcTimestamp, Cases) {
  struct Case {
    const char* text;
    std::uint64_t ms;
    const char* error;  // display text, or null
  };
  // The fraction is scaled by its length in characters: "5" is 500 ms and "05" is 50 ms. In
  // "+1:+2.+5" the sign counts as a character, so "+5" is read as hundredths: 62 s + 50 ms =
  // 62050. Minutes have no upper limit of their own. 307445734561825861 fits in 64 bits, but times
  // 60 it passes 18446744073709551615, hence the overflow. Twenty nines already fail as a number.
  const Case cases[] = {
      {"00:12.34", 12340, nullptr},
      {"00:12", 12000, nullptr},
      {"00:12.5", 12500, nullptr},
      {"00:12.05", 12050, nullptr},
      {" 01:02.003 ", 62003, nullptr},
      {"+1:+2.+5", 62050, nullptr},
      {"1000:00", 60000000, nullptr},
      {"12", 0, "corrupt or malformed audio/library payload: invalid LRC timestamp `12`"},
      {"-1:00", 0, "corrupt or malformed audio/library payload: invalid LRC minutes `-1`"},
      {"00:x", 0, "corrupt or malformed audio/library payload: invalid LRC seconds `x`"},
      {"00:12.", 0, "corrupt or malformed audio/library payload: invalid LRC fraction ``"},
      {"00:61", 0, "corrupt or malformed audio/library payload: LRC seconds/fraction out of range"},
      {"00:12.3456", 0, "corrupt or malformed audio/library payload: LRC seconds/fraction out of range"},
      {"307445734561825861:00", 0, "corrupt or malformed audio/library payload: LRC timestamp overflow"},
      {"99999999999999999999:00", 0, "corrupt or malformed audio/library payload: invalid LRC minutes `99999999999999999999`"},
  };
  for (const auto& c : cases) {
    auto r = parse_lrc_timestamp_ms(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().display();
      EXPECT_EQ(r.value(), c.ms) << c.text;
    }
  }
}

// A flat, comparable copy of a parsed line in which each word is a pair of text and time.
struct Line {
  std::uint64_t ms;
  std::string text;
  std::vector<std::pair<std::string, std::uint64_t>> words;
  bool operator==(const Line&) const = default;
};

std::vector<Line> lines_of(const ParsedLyrics& p) {
  std::vector<Line> out;
  for (const auto& l : p.lines) {
    Line line{l.start_ms, l.text, {}};
    for (const auto& w : l.words) line.words.emplace_back(w.text, w.start_ms);
    out.push_back(line);
  }
  return out;
}

TEST(ParseLrc, Lines) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Line> lines;
  };
  // Time groups count only at the very start of a line and without gaps, so after a space
  // "[00:02]" is ordinary text. "[-1:00]" does not begin like a time and is passed over as a tag.
  // In "Hello <00:01.50>world" the line text keeps the space before the word time, but the word
  // itself is trimmed to "Hello".
  const Case cases[] = {
      {"one line", "[00:12.34]Hello", {{12340, "Hello", {}}}},
      {"several times", "[00:01.00][00:05.00]Chorus\r\n", {{1000, "Chorus", {}}, {5000, "Chorus", {}}}},
      {"equal times", "[00:01]a\n[00:01]b", {{1000, "a", {}}, {1000, "b", {}}}},
      {"word times", "[00:01.00]<00:01.00>Hello <00:01.50>world",
       {{1000, "Hello world", {{"Hello", 1000}, {"world", 1500}}}}},
      {"angle text kept", "[00:02]a <b> c", {{2000, "a <b> c", {}}}},
      {"open angle before letter", "[00:02]a <b:c", {{2000, "a <b:c", {}}}},
      {"space ends the groups", "[00:01] [00:02]x", {{1000, "[00:02]x", {}}}},
      {"minus group is a tag", "[-1:00][00:03]y", {{3000, "y", {}}}},
      {"group without colon ignored", "[abc][00:04]z", {{4000, "z", {}}}},
      {"skipped lines", "plain\n\n  \n[00:05]w", {{5000, "w", {}}}},
      {"empty text", "[00:06]", {{6000, "", {}}}},
  };
  for (const auto& c : cases) {
    auto r = parse_lrc(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_EQ(lines_of(r.value()), c.lines) << c.name;
  }
}

TEST(ParseLrc, TagsAndOffsets) {
  // Tag names match in any case and values are trimmed. The length uses the same minutes and
  // seconds form as line times: 3 × 60 + 30 = 210 s.
  auto r = parse_lrc("[ti: Title ]\n[AR:Artist]\n[al:Album]\n[length: 03:30]\n[00:01]a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().title, "Title");
  EXPECT_EQ(r.value().artist, "Artist");
  EXPECT_EQ(r.value().album, "Album");
  EXPECT_EQ(r.value().length_ms, 210000u);
  EXPECT_EQ(r.value().lines.size(), 1u);
  // An unreadable length is dropped without failing the file. An unreadable offset does fail it,
  // as the failure cases show.
  EXPECT_FALSE(parse_lrc("[length:soon]").value().length_ms);

  struct Case {
    const char* offset;
    std::int64_t line_ms;  // -1: fails with the out-of-range text
  };
  // The offset is subtracted, so a positive one makes lines earlier: 1000 - 500 = 500 and 1000 +
  // 500 = 1500. Landing exactly on 0 is allowed, but 1000 - 2000 would be negative and is refused.
  const Case cases[] = {{"500", 500}, {"-500", 1500}, {"+0", 1000}, {"1000", 0}, {"2000", -1}};
  for (const auto& c : cases) {
    auto p = parse_lrc(std::string("[offset:") + c.offset + "]\n[00:01]<00:01.00>a");
    if (c.line_ms < 0) {
      ASSERT_FALSE(p) << c.offset;
      EXPECT_EQ(p.error().message, "LRC offset moves a cue out of range");
      // The checks below read the parsed value, which a refused file doesn't have.
      continue;
    }
    ASSERT_TRUE(p) << c.offset;
    EXPECT_EQ(p.value().lines[0].start_ms, static_cast<std::uint64_t>(c.line_ms)) << c.offset;
    // Word times must move together with their line, or the two would drift apart.
    EXPECT_EQ(p.value().lines[0].words[0].start_ms, static_cast<std::uint64_t>(c.line_ms)) << c.offset;
  }
  // Without lines the offset is not applied, so a large one is no error.
  EXPECT_TRUE(parse_lrc("[offset:99999]"));
}

TEST(ParseLrc, Failures) {
  struct Case {
    const char* text;
    io::IoErrorKind kind;
    const char* message;
  };
  // Times are compared in the order written and are not sorted, so "[00:05][00:01]" on one line
  // fails too. 9223372036854775808 is one more than a signed 64-bit number can hold. A broken word
  // time fails even on a line that has no line time and so would yield nothing. "[00:61]" looks
  // like a time, so it is an error and not an ignored tag.
  const Case cases[] = {
      {"[00:10.00]a\n[00:05.00]b", io::IoErrorKind::CorruptPayload, "non-monotonic LRC timestamp 5000 ms < 10000 ms"},
      {"[00:05][00:01]b", io::IoErrorKind::CorruptPayload, "non-monotonic LRC timestamp 1000 ms < 5000 ms"},
      {"[offset:soon]", io::IoErrorKind::CorruptPayload, "invalid LRC offset"},
      {"[offset:9223372036854775808]", io::IoErrorKind::CorruptPayload, "invalid LRC offset"},
      {"[00:01]a <1:2 b", io::IoErrorKind::CorruptPayload, "unterminated LRC word timestamp"},
      {"[x]no time <1:2", io::IoErrorKind::CorruptPayload, "unterminated LRC word timestamp"},
      {"[00:01]<00:99>a", io::IoErrorKind::CorruptPayload, "LRC seconds/fraction out of range"},
      {"[00:61]a", io::IoErrorKind::CorruptPayload, "LRC seconds/fraction out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_lrc(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(ParseLrc, ExpandedBudget) {
  // One line of 944 bytes of text costs 1000 bytes per time; 67,108 times fit, one more does not.
  const std::string text(944, 'x');
  std::string times;
  // All the times are equal, which the ordering rule allows, so only the budget can refuse this
  // input.
  for (int i = 0; i < 67108; ++i) times += "[00:01]";
  auto fits = parse_lrc(times + text);
  ASSERT_TRUE(fits) << fits.error().display();
  EXPECT_EQ(fits.value().lines.size(), 67108u);
  // 67,109 times of a line costing 1000 bytes: 67,109,000 > 67,108,864.
  auto refused = parse_lrc(times + "[00:01]" + text);
  ASSERT_FALSE(refused);
  // Going over the budget counts as an unsupported size and not as damaged data.
  EXPECT_EQ(refused.error().kind, io::IoErrorKind::UnsupportedFormat);
  EXPECT_EQ(refused.error().message, "expanded LRC exceeds the 64 MiB lyric-data budget");
  // A word costs 32 bytes plus its text: a 900-byte line holding a 12-byte word costs 1000 again.
  const std::string worded = std::string(888, 'y') + "<00:01>" + std::string(12, 'w');
  EXPECT_TRUE(parse_lrc(times + worded));
  auto refused_words = parse_lrc(times + "[00:01]" + worded);
  ASSERT_FALSE(refused_words);
  EXPECT_EQ(refused_words.error().kind, io::IoErrorKind::UnsupportedFormat);
}

TEST(LrcFile, LimitsEncodingAndMarks) {
  lyrics_test::ScratchDir dir;
  const std::string plain = dir / "plain.lrc";
  lyrics_test::write_file(plain, "[ar:A]\n[00:01]one\n");
  const std::string marked = dir / "marked.lrc";
  // Two byte order marks in a row, and both must go.
  lyrics_test::write_file(marked, "\xEF\xBB\xBF\xEF\xBB\xBF[ar:A]\n[00:01]one\n");
  auto a = parse_lrc_file(plain);
  auto b = parse_lrc_file(marked);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(lines_of(a.value()), lines_of(b.value()));
  // The line comparison alone would miss a leftover mark, because a first line without a time is
  // skipped anyway. The tag would no longer start with its bracket, and the artist would be lost.
  EXPECT_EQ(b.value().artist, "A");

  struct Case {
    std::string name;
    std::string bytes;  // empty: the path is a folder
    io::IoErrorKind kind;
    const char* message;
  };
  // 1048577 is one byte over 1 MiB, and newlines are valid UTF-8, so only the size can be at
  // fault. 0xE9 starts a three-byte sequence in UTF-8, and here nothing follows it.
  const Case cases[] = {
      {"big.lrc", std::string(1048577, '\n'), io::IoErrorKind::UnsupportedFormat, "LRC must be a regular file of at most 1 MiB"},
      {"latin1.lrc", "[00:01]caf\xE9", io::IoErrorKind::CorruptPayload, "LRC is not UTF-8"},
      {"folder.lrc", "", io::IoErrorKind::UnsupportedFormat, "LRC must be a regular file of at most 1 MiB"},
  };
  for (const auto& c : cases) {
    if (c.bytes.empty()) {
      lyrics_test::fs::create_directory(dir / c.name);
    } else {
      lyrics_test::write_file(dir / c.name, c.bytes);
    }
    auto r = parse_lrc_file(dir / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // The limit itself is still accepted. The result has no lines, which is not an error either.
  lyrics_test::write_file(dir / "max.lrc", std::string(1048576, '\n'));
  EXPECT_TRUE(parse_lrc_file(dir / "max.lrc"));
  auto missing = parse_lrc_file(dir / "missing.lrc");
  ASSERT_FALSE(missing);
  // A missing file stays distinct from one that is present but refused, so a caller can tell the
  // two apart.
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
