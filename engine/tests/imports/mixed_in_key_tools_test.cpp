// Mixed In Key facts read from files that other tools tagged: mutagen's ID3v2.3 and ID3v2.4
// frames and MP4 items, and metaflac's Vorbis comments; each file is cross-read with the tool's
// own reader so that the test shows what was really written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../io/fixtures.h"
#include "imports/mixed_in_key.h"

namespace kavrel::engine::imports::mixed_in_key {
namespace mixed_in_key_tools_test {

using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::run_program;

constexpr const char* kPython = "/usr/bin/python3";

// A fresh copy of an untagged fixture, so each test tags its own file.
std::string untagged_copy(const std::string& source, const std::string& name) {
  const std::string path = fixture_path(name);
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

std::string mp3_source() {
  return make_fixture("mik-untagged.mp3",
                      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=0.3", "-map_metadata", "-1", "-write_xing", "0",
                       "-id3v2_version", "0", "-c:a", "libmp3lame", "-b:a", "64k", "{out}"});
}

void run_ok(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::string err;
  ASSERT_EQ(run_program(argv, out, &err), 0) << argv[0] << ": " << err;
}

std::string inspect(const std::string& path) {
  std::string out;
  run_ok({"mutagen-inspect", path}, &out);
  return out;
}

MixedInKeyMetadata read_ok(const std::string& path) {
  auto read = read_mixed_in_key_from_file(path);
  EXPECT_TRUE(read.ok()) << read.error().display();
  return read.ok() ? std::move(read).value() : MixedInKeyMetadata{};
}

std::string key_text(const std::optional<contracts::CamelotKey>& key) {
  return key ? key->to_string() : "none";
}

// Tags with mutagen: the ID3 version, then frames as (kind, encoding, language, description, text).
const char* const kId3Script = R"(
import sys
from mutagen.id3 import ID3, COMM, TKEY, TBPM
path, version = sys.argv[1], int(sys.argv[2])
tags = ID3()
for kind, enc, lang, desc, text in zip(*[iter(sys.argv[3:])] * 5):
    enc = int(enc)
    if kind == 'COMM':
        tags.add(COMM(encoding=enc, lang=lang, desc=desc, text=[text]))
    elif kind == 'TKEY':
        tags.add(TKEY(encoding=enc, text=[text]))
    else:
        tags.add(TBPM(encoding=enc, text=[text]))
tags.save(path, v2_version=version)
)";

TEST(MixedInKeyTaggedByTools, Id3v23FramesFromMutagen) {
  const std::string path = untagged_copy(mp3_source(), "mutagen-v23.mp3");
  // Version 2.3 keeps UTF-16 with a byte-order mark; the comment has a description and language.
  run_ok({kPython,
          "-c",
          kId3Script,
          path,
          "3",  //
          "TKEY",
          "1",
          "",
          "",
          "8A",  //
          "TBPM",
          "0",
          "",
          "",
          "124",  //
          "COMM",
          "1",
          "eng",
          "Mixed In Key",
          "8A - Energy 6"});
  const std::string seen = inspect(path);
  EXPECT_EQ(kavrel::test::read_bytes(path).at(3), 3);  // the major version in the tag header
  EXPECT_NE(seen.find("TKEY=8A"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TBPM=124"), std::string::npos) << seen;
  EXPECT_NE(seen.find("COMM=Mixed In Key=eng=8A - Energy 6"), std::string::npos) << seen;

  const MixedInKeyMetadata meta = read_ok(path);
  EXPECT_EQ(meta.initial_key, "08A");
  EXPECT_EQ(key_text(meta.camelot_key), "08A");
  EXPECT_EQ(meta.energy, 6);
  EXPECT_EQ(meta.bpm, 124.0);
  EXPECT_EQ(meta.comment, "8A - Energy 6");
}

TEST(MixedInKeyTaggedByTools, Id3v24FramesFromMutagen) {
  const std::string path = untagged_copy(mp3_source(), "mutagen-v24.mp3");
  // Version 2.4: syncsafe frame sizes, UTF-8 key, and a comment in UTF-16BE without a mark
  // whose description must not leak into the text.
  run_ok({kPython, "-c", kId3Script, path,        "4",        //
          "TKEY",  "3",  "",         "",          "A minor",  //
          "TBPM",  "3",  "",         "",          "128.5",    //
          "COMM",  "2",  "fra",      "Énergie 9", "Ünïcode – 1A - Energy 7"});
  const std::string seen = inspect(path);
  EXPECT_EQ(kavrel::test::read_bytes(path).at(3), 4);
  EXPECT_NE(seen.find("TKEY=A minor"), std::string::npos) << seen;
  EXPECT_NE(seen.find("COMM=Énergie 9=fra=Ünïcode – 1A - Energy 7"), std::string::npos) << seen;

  const MixedInKeyMetadata meta = read_ok(path);
  EXPECT_EQ(meta.initial_key, "A minor");
  EXPECT_EQ(key_text(meta.camelot_key),
            key_text(contracts::CamelotKey::from_musical_key("A minor")));
  EXPECT_EQ(meta.energy, 7);
  EXPECT_EQ(meta.bpm, 128.5);
  EXPECT_EQ(meta.comment, "Ünïcode – 1A - Energy 7");
}

TEST(MixedInKeyTaggedByTools, Mp4ItemsFromMutagen) {
  const std::string source =
      make_fixture("mik-untagged.m4a",
                   {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
                    "-map_metadata", "-1", "-c:a", "aac", "-b:a", "64k", "{out}"});
  const std::string path = untagged_copy(source, "mutagen.m4a");
  run_ok({kPython, "-c",
          "import sys\n"
          "from mutagen.mp4 import MP4, MP4FreeForm\n"
          "f = MP4(sys.argv[1])\n"
          "f['\\xa9cmt'] = ['5A - Energy 5']\n"
          "f['----:com.apple.iTunes:initialkey'] = [MP4FreeForm(b'5A')]\n"
          "f.save()\n",
          path});
  const std::string seen = inspect(path);
  EXPECT_NE(seen.find("----:com.apple.iTunes:initialkey=MP4FreeForm(b'5A'"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("=5A - Energy 5"), std::string::npos) << seen;

  const MixedInKeyMetadata meta = read_ok(path);
  EXPECT_EQ(meta.initial_key, "05A");
  EXPECT_EQ(key_text(meta.camelot_key), "05A");
  EXPECT_EQ(meta.energy, 5);
  EXPECT_EQ(meta.comment, "5A - Energy 5");
  EXPECT_FALSE(meta.bpm);  // MP4 gives no tempo
}

TEST(MixedInKeyTaggedByTools, VorbisCommentsFromMetaflac) {
  const std::string source = make_fixture(
      "mik-untagged.flac",
      {"sox", "-n", "-r", "44100", "-b", "16", "{out}", "synth", "0.3", "sine", "440"});
  const std::string tagged = untagged_copy(source, "metaflac.flac");
  run_ok({"metaflac", "--remove-all-tags", "--set-tag=key=9B", "--set-tag=Comment=Energy 4 - 9B",
          "--set-tag=BPM=126.5", tagged});
  std::string exported;
  run_ok({"metaflac", "--export-tags-to=-", tagged}, &exported);
  EXPECT_EQ(exported, "key=9B\nComment=Energy 4 - 9B\nBPM=126.5\n");
  const std::string seen = inspect(tagged);
  EXPECT_NE(seen.find("key=9B"), std::string::npos) << seen;

  MixedInKeyMetadata meta = read_ok(tagged);
  EXPECT_EQ(meta.initial_key, "09B");
  EXPECT_EQ(key_text(meta.camelot_key), "09B");
  EXPECT_EQ(meta.energy, 4);
  EXPECT_EQ(meta.bpm, 126.5);
  EXPECT_EQ(meta.comment, "Energy 4 - 9B");

  // A later, empty INITIALKEY wins over KEY; a later BPM that is not a number clears the tempo.
  const std::string cleared = untagged_copy(source, "metaflac-cleared.flac");
  run_ok({"metaflac", "--remove-all-tags", "--set-tag=KEY=9B", "--set-tag=BPM=120",
          "--set-tag=INITIALKEY=", "--set-tag=BPM=fast", cleared});
  meta = read_ok(cleared);
  EXPECT_FALSE(meta.initial_key);
  EXPECT_FALSE(meta.camelot_key);
  EXPECT_FALSE(meta.bpm);
}

}  // namespace mixed_in_key_tools_test
}  // namespace kavrel::engine::imports::mixed_in_key
