// Files written by outside tools: MP3 files tagged by mutagen and eyeD3, and LRC files whose line
// times ffmpeg's LRC reader confirms.

#include <cstdio>
#include <sstream>

#include "../support/run_process.h"
#include "fixture.h"
#include "lyrics/import.h"
#include "lyrics/lrc.h"

namespace {

using namespace kavrel::engine::lyrics;
using namespace lyrics_test;
using kavrel::test_support::run;

// A short real MP3 made by ffmpeg, shared by the cases.
const std::string& plain_mp3(const ScratchDir& dir) {
  // The static runs the encoder once per process. The path stays tied to the folder of the first
  // caller, so callers have to share that folder and keep it alive.
  static const std::string path = [&] {
    const std::string p = dir / "plain.mp3";
    const auto r = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5",
                        "-c:a", "libmp3lame", p});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda must return
    // the path.
    EXPECT_EQ(r.status, 0) << r.output;
    return p;
  }();
  return path;
}

TEST(OutsideWriters, SyltFromMutagenAndEyeD3) {
  ScratchDir dir;
  const std::string script = std::string(KAVREL_TEST_SOURCE_DIR) + "/write_id3.py";
  for (const char* writer : {"mutagen", "eyed3"}) {
    for (const int version : {3, 4}) {
      // The four SYLT text encodings: Latin-1, UTF-16 with a mark, UTF-16 big-endian and UTF-8.
      for (const int encoding : {0, 1, 2, 3}) {
        const std::string name = std::string(writer) + " v2." + std::to_string(version) + " encoding " +
                                 std::to_string(encoding);
        // The name holds writer, version and encoding, because copy_file fails if the target
        // already exists.
        const std::string track = dir / (std::string(writer) + std::to_string(version) + std::to_string(encoding) + ".mp3");
        fs::copy_file(plain_mp3(dir), track);
        const auto w = run({"/usr/bin/python3", script, writer, std::to_string(version), std::to_string(encoding), track});
        // If the writer fails, the track may have no tag, so the test ends here with the script's
        // output and not with a misleading import error.
        ASSERT_EQ(w.status, 0) << name << ": " << w.output;
        auto r = import::read(track, kHashA);
        ASSERT_TRUE(r) << name << ": " << r.error().display();
        EXPECT_TRUE(r->found) << name;
        EXPECT_FALSE(r->message) << name << ": " << r->message.value_or("");
        EXPECT_EQ(r->provenance, "imported:sylt") << name;
        EXPECT_TRUE(r->untimed_available) << name;
        ASSERT_TRUE(r->document) << name;
        const LyricsDocument& d = *r->document;
        EXPECT_EQ(d.language, "eng") << name;
        ASSERT_EQ(d.lines.size(), 2u) << name;
        EXPECT_EQ(d.lines[0].text, "Hello world") << name;
        EXPECT_EQ(d.lines[0].start_s, 1.0) << name;
        // The first line ends where the second begins, at 2.5 s.
        EXPECT_EQ(d.lines[0].end_s, 2.5) << name;
        EXPECT_EQ(d.lines[1].text, "Grüße") << name;
        // "Hello world" has two words under one time and gives none, so the only timed word is the
        // second line's.
        ASSERT_EQ(d.words.size(), 1u) << name;
        EXPECT_EQ(d.words[0].text, "Grüße") << name;
        EXPECT_TRUE(d.validate()) << name;
      }
    }
  }
}

struct SrtCue {
  std::uint64_t start_ms;
  std::uint64_t end_ms;
  std::string text;
};

// Has ffmpeg read the LRC file and print it as SRT, which gives a second reading of the same times
// that shares no code with the parser under test.
std::vector<SrtCue> srt_of(const std::string& lrc_path) {
  const auto r = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", lrc_path, "-f", "srt", "-"});
  EXPECT_EQ(r.status, 0) << r.output;
  // Each cue: a number line, "h:m:s,ms --> h:m:s,ms", one text line, a blank line.
  std::vector<SrtCue> out;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    unsigned h1, m1, s1, f1, h2, m2, s2, f2;
    // Only a time line fills all eight fields. A number line fills one and a blank line none, so
    // both are skipped.
    if (std::sscanf(line.c_str(), "%u:%u:%u,%u --> %u:%u:%u,%u", &h1, &m1, &s1, &f1, &h2, &m2, &s2, &f2) != 8) continue;
    std::string text;
    std::getline(in, text);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const auto ms = [](unsigned h, unsigned m, unsigned s, unsigned f) {
      // Widening the hours first makes the whole calculation 64-bit. 00:01:02,345 becomes (0 × 60
      // + 1) × 60 + 2 = 62 s, then 62345 ms.
      return ((std::uint64_t{h} * 60 + m) * 60 + s) * 1000 + f;
    };
    out.push_back({ms(h1, m1, s1, f1), ms(h2, m2, s2, f2), text});
  }
  return out;
}

TEST(OutsideWriters, LrcLineTimesMatchFfmpeg) {
  ScratchDir dir;
  // Covers repeated times, one to three fraction digits, equal times with Windows line ends, and a
  // length tag. The times rise in file order, because parse_lrc_file refuses a step back.
  const std::vector<std::string> files = {
      "[ti:Song]\n[ar:Someone]\n[00:01.00][00:03.50]Chorus line\n[00:05.25]Verse\n"
      "[00:07.10][00:09.00][00:11.5]Outro words\n[01:02.345]Late\n",
      "[00:00.00]Start\r\n[00:00.00][00:00.01]Same time\r\n[10:59.99]Far away\r\n",
      "[length:03:00]\n[00:02][00:04][00:06][00:08]Repeat\n[00:09.9]Last one\n",
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir / ("case" + std::to_string(i) + ".lrc");
    write_file(path, files[i]);
    auto ours = parse_lrc_file(path);
    ASSERT_TRUE(ours) << path << ": " << ours.error().display();
    auto doc = import::document(kHashA, "imported:lrc", std::nullopt, ours.value().lines);
    ASSERT_TRUE(doc);
    const auto theirs = srt_of(path);
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(theirs.size(), doc->lines.size()) << path;
    for (std::size_t k = 0; k < theirs.size(); ++k) {
      EXPECT_EQ(ours.value().lines[k].start_ms, theirs[k].start_ms) << path << " line " << k;
      EXPECT_EQ(doc->lines[k].text, theirs[k].text) << path << " line " << k;
      // The last line has no end in the document, so there is nothing to compare with ffmpeg's
      // last cue.
      if (k + 1 < theirs.size()) {
        EXPECT_EQ(doc->lines[k].end_s, static_cast<double>(theirs[k].end_ms) / 1000.0) << path << " line " << k;
      }
    }
  }
}

}  // namespace
