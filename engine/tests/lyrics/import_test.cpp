// Lyrics import: SYLT before the LRC companion, companion choice, messages and documents.

#include "fixture.h"
#include "lyrics/import.h"

namespace {

using namespace kavrel::engine::lyrics;
using namespace lyrics_test;

// Both entries share one time, which tests the zero-length line. The capital E shows that the
// language code is passed on without a change of case.
const Bytes kSylt = sylt_content(0, "Eng", {{"from tag", 1000}, {"again", 1000}});
// Plain lyrics without times. In these tests they only affect `untimed_available`.
const Bytes kUslt = frame(3, "USLT", {0, 'e', 'n', 'g', 0, 'x'});

LyricsResult<ImportResult> import_track(const std::string& path) { return import::read(path, kHashA); }

TEST(LyricsImport, SyltComesFirst) {
  ScratchDir dir;
  // Both sources are valid and hold different text, so the result shows which one won. The USLT
  // frame is still reported through `untimed_available`, although timed lyrics were found.
  write_file(dir / "song.mp3", tag(3, frame(3, "SYLT", kSylt) + kUslt));
  write_file(dir / "song.lrc", "[00:05]from lrc");
  auto r = import_track(dir / "song.mp3");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->found);
  EXPECT_EQ(r->provenance, "imported:sylt");
  EXPECT_FALSE(r->message);
  EXPECT_TRUE(r->untimed_available);
  const LyricsDocument& d = *r->document;
  EXPECT_EQ(d.language, "Eng");
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0].text, "from tag");
  EXPECT_EQ(d.lines[0].end_s, 1.0);  // equal times: the first line ends where it starts
  // A line's end is taken from the start of the next line, so the last line has none.
  EXPECT_FALSE(d.lines[1].end_s);
  // "from tag" is two words under a single time, which can't be divided between them, so only
  // "again" becomes a timed word.
  ASSERT_EQ(d.words.size(), 1u);
  EXPECT_EQ(d.words[0].text, "again");
  EXPECT_EQ(d.words[0].start_s, d.words[0].end_s);
  EXPECT_EQ(d.words[0].confidence, 1.0f);
  EXPECT_TRUE(d.validate());
  // Only a rough floor that rules out a field left at zero.
  EXPECT_GT(d.created_at_unix, 1600000000u);
}

TEST(LyricsImport, LanguageNeedsThreeAsciiLetters) {
  ScratchDir dir;
  // The three zero bytes need the explicit length, because a string built from a plain literal
  // would end at the first zero and be empty.
  for (const auto& [lang, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"DEU", "DEU"}, {"e1g", std::nullopt}, {std::string("\0\0\0", 3), std::nullopt}}) {
    write_file(dir / "t.mp3", tag(4, frame(4, "SYLT", sylt_content(0, lang, {{"x", 1}}))));
    auto r = import_track(dir / "t.mp3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->document->language, expected);
  }
}

TEST(LyricsImport, RefusedTagFallsBackToCompanion) {
  ScratchDir dir;
  // The reader refuses the whole tag for its version, so the SYLT frame inside is not used even
  // though its content is good.
  write_file(dir / "old.mp3", tag(2, frame(3, "SYLT", kSylt)));
  write_file(dir / "old.lrc", "[ar:x]\n[00:01.50]<00:01.50>one <00:02>two\n[00:03]three");
  auto r = import_track(dir / "old.mp3");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->found);
  EXPECT_EQ(r->provenance, "imported:lrc");
  // The refusal is not lost when the companion succeeds. It travels as a message beside the
  // result.
  EXPECT_EQ(r->message, "unsupported: ID3 version (only v2.3 and v2.4 are supported)");
  const LyricsDocument& d = *r->document;
  EXPECT_FALSE(d.language);
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0].start_s, 1.5);
  // The end comes from the next line's start at 3 s, not from the last word at 2 s.
  EXPECT_EQ(d.lines[0].end_s, 3.0);
  // Both words belong to the first line. "three" has no word time of its own and adds none.
  ASSERT_EQ(d.words.size(), 2u);
  EXPECT_EQ(d.words[1].start_s, 2.0);

  // A SYLT frame that does not parse gives its message and the companion is read.
  write_file(dir / "old.mp3", tag(3, frame(3, "SYLT", sylt_content(0, "eng", {{"a", 1}}, 1))));
  auto bad = import_track(dir / "old.mp3");
  ASSERT_TRUE(bad);
  // The text is built in layers: the lyrics error kind, then the reader's error kind, then the
  // reader's own message.
  EXPECT_EQ(bad->message,
            "unsupported: unsupported or unrecognized format: unsupported SYLT timestamp format 1 (expected 0x02 ms)");
  EXPECT_EQ(bad->provenance, "imported:lrc");
}

TEST(LyricsImport, NothingTimed) {
  ScratchDir dir;
  struct Case {
    const char* name;
    Bytes track;
    const char* lrc;  // null: no companion
    bool untimed;
    std::optional<std::string> message;
  };
  // An untimed companion can set the untimed flag, but an empty one doesn't clear what the tag
  // already reported. A SYLT frame skipped for its flags leaves a message. One that parses to no
  // entries leaves none and still counts as not found.
  const Case cases[] = {
      {"USLT only", tag(3, kUslt), nullptr, true, std::nullopt},
      {"plain audio", Bytes(100, 0xFF), nullptr, false, std::nullopt},
      {"untimed companion", Bytes(100, 0xFF), "just words\n", true, std::nullopt},
      {"empty companion keeps the tag's answer", tag(3, kUslt), "", true, std::nullopt},
      {"empty companion", Bytes(100, 0xFF), "", false, std::nullopt},
      {"skipped SYLT", tag(3, frame(3, "SYLT", kSylt, 0x80)), nullptr, false,
       "unsupported SYLT compression, encryption, unsynchronisation or format flags"},
      {"SYLT without entries", tag(3, frame(3, "SYLT", sylt_content(0, "eng", {}))), nullptr, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case uses the same names, so a companion left by the case before would be picked up
    // here. Removing a file that doesn't exist is no error.
    fs::remove(dir / "n.lrc");
    write_file(dir / "n.mp3", c.track);
    // Null and "" differ: null leaves the companion out, while "" creates an empty one.
    if (c.lrc) write_file(dir / "n.lrc", std::string(c.lrc));
    auto r = import_track(dir / "n.mp3");
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_FALSE(r->found) << c.name;
    EXPECT_FALSE(r->provenance) << c.name;
    EXPECT_FALSE(r->document) << c.name;
    EXPECT_EQ(r->untimed_available, c.untimed) << c.name;
    EXPECT_EQ(r->message, c.message) << c.name;
  }
}

TEST(LyricsImport, CompanionChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  };
  // Without an exact ".lrc" the first path in byte order is taken, and capitals sort before small
  // letters: "t.LRC" < "t.Lrc" < "t.lrC". The base name must match in case as well, so "T.lrc" is
  // passed over. These cases need a file system that tells such names apart.
  const Case cases[] = {
      {"exact spelling wins", {"t.LRC", "t.lrc", "t.Lrc"}, "t.lrc"},
      {"first path among other spellings", {"t.lrC", "t.LRC", "t.Lrc"}, "t.LRC"},
      {"whole file name is no companion", {"t.mp3.lrc"}, std::nullopt},
      {"other base name", {"T.lrc", "t2.lrc", "t.lrcx"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir / "t.mp3", Bytes(10, 0xFF));
    // Each companion contains its own file name as the lyric, so the text of the first line tells
    // which file was read.
    for (const auto& f : c.files) write_file(dir / f, "[00:01]" + f);
    auto r = import_track(dir / "t.mp3");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->found, c.chosen.has_value()) << c.name;
    if (c.chosen) {
      EXPECT_EQ(r->document->lines[0].text, *c.chosen) << c.name;
    }
  }
}

TEST(LyricsImport, Failures) {
  ScratchDir dir;
  auto missing = import_track(dir / "missing.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LyricsErrorKind::Io);

  write_file(dir / "t.mp3", Bytes(10, 0xFF));
  // The companion is the last source, so its parse failure is returned as an error. A bad tag only
  // leaves a message, because there is still something left to try.
  write_file(dir / "t.lrc", "[00:02]b\n[00:01]a");
  auto bad_lrc = import_track(dir / "t.mp3");
  ASSERT_FALSE(bad_lrc);
  EXPECT_EQ(bad_lrc.error().display(),
            "unsupported: corrupt or malformed audio/library payload: non-monotonic LRC timestamp 1000 ms < 2000 ms");
  // The faulty companion is still in place, yet the code is invalid_argument, so the hash check
  // takes precedence over the LRC error.
  EXPECT_EQ(import::read(dir / "t.mp3", "nothex").error().code(), "invalid_argument");

  // A relative track path lists the current folder.
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is changed only around the relative
  // write and read.
  fs::current_path(dir.path);
  write_file("t.lrc", "[00:03]here");
  auto relative = import::read("t.mp3", kHashA);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // skip this step.
  fs::current_path(before);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->document->lines[0].text, "here");
}

TEST(LyricsImport, DocumentOrderRules) {
  // Calls the document builder directly, with lines the LRC and SYLT readers would already have
  // refused, to show that it checks the order itself.
  const std::vector<LyricLine> back_in_time = {{"a", {}, 2000}, {"b", {}, 1000}};
  EXPECT_EQ(import::document(kHashA, "imported:lrc", std::nullopt, back_in_time).error().text,
            "non-monotonic lyric timestamps");
  // The lines are in order (1000, 2000) and each holds one word. Only the step from word 3000 to
  // word 2000 is wrong, so word order is checked across lines.
  const std::vector<LyricLine> words_back = {{"a", {{"a", 3000}}, 1000}, {"b", {{"b", 2000}}, 2000}};
  auto w = import::document(kHashA, "imported:lrc", std::nullopt, words_back);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "unsupported: non-monotonic lyric word timestamps");
}

}  // namespace
