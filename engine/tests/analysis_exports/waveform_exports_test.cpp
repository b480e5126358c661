// The waveform cache exports (build to a file and to bytes, metadata and level reads) and the
// audio header probe, called through the C interface on generated files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export_fixtures.h"
#include "waveform/kwvf.h"

namespace {

using kavrel::test::drum_wav_120;
using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::read_bytes;
using kavrel::test::take_json;
using kavrel::test::write_bytes;
using nlohmann::json;

// The bytes 0xFF and 0xFE never occur in valid UTF-8, so a path check must reject this before a
// file is opened.
const char kNotUtf8[] = "/tmp/\xFF\xFE.wav";

// The length and rate fix the numbers expected below: two seconds give 2000 ms and 2 * 75, 2 * 150
// and 2 * 300 bins. Changing either means changing those expectations too.
std::string stereo_wav() {
  return make_fixture("kwvf-source.wav", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}",
                                          "synth", "2", "sine", "220", "sine", "330", "gain", "-6"});
}

// Builds the cache on the first call and reuses the file afterwards, so the tests that read it can
// run alone or in any order. The check is an EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::string built_cache() {
  const std::string out = fixture_path("cache/built.kwvf");
  if (!std::filesystem::exists(out)) {
    EXPECT_EQ(kavrel_engine_kwvf_build(stereo_wav().c_str(), out.c_str()), 0);
  }
  return out;
}

TEST(KwvfBuildExports, FileAndBytesHoldTheSameValidCache) {
  const std::string cache = built_cache();  // the parent folder is created
  const auto file_bytes = read_bytes(cache);

  // The engine allocates the buffer and the caller must hand it back with the same length. It is
  // copied first, so the comparisons below do not touch freed memory.
  uint8_t* data = nullptr;
  size_t len = 0;
  ASSERT_EQ(kavrel_engine_kwvf_build_bytes(stereo_wav().c_str(), &data, &len), 0);
  ASSERT_NE(data, nullptr);
  const std::vector<std::uint8_t> memory(data, data + len);
  kavrel_engine_free_bytes(data, len);
  // Byte equality means that neither route may add anything of its own, such as a time or a path,
  // to the cache.
  EXPECT_EQ(memory, file_bytes);

  const auto header = kavrel::engine::waveform::validate_kwvf_slice(memory);
  ASSERT_TRUE(std::holds_alternative<kavrel::contracts::KwvfHeader>(header));
  const auto& h = std::get<kavrel::contracts::KwvfHeader>(header);
  EXPECT_EQ(h.sample_rate, 44100u);
  EXPECT_EQ(h.duration_ms, 2000u);
}

TEST(KwvfBuildExports, ArgumentAndDecodeFailures) {
  const std::string wav = stereo_wav();
  const std::string target = fixture_path("kept.kwvf");
  // The codes tested here are -1 for a null argument, -2 for a path that is not UTF-8 and -5 for a
  // failure to decode or write.
  EXPECT_EQ(kavrel_engine_kwvf_build(nullptr, target.c_str()), -1);
  EXPECT_EQ(kavrel_engine_kwvf_build(wav.c_str(), nullptr), -1);
  EXPECT_EQ(kavrel_engine_kwvf_build(kNotUtf8, nullptr), -1);  // null decides before UTF-8
  EXPECT_EQ(kavrel_engine_kwvf_build(kNotUtf8, target.c_str()), -2);
  // The target path gets the same UTF-8 check as the source, even though the source here is good.
  EXPECT_EQ(kavrel_engine_kwvf_build(wav.c_str(), kNotUtf8), -2);

  // A file that does not decode leaves an existing target as it was.
  write_bytes(target, {1, 2, 3});
  // The target holds three known bytes before both failing builds. Reading them back afterwards
  // shows that it was neither truncated nor removed.
  const std::string text = fixture_path("not-audio.wav");
  write_bytes(text, std::vector<std::uint8_t>(200, 'x'));
  EXPECT_EQ(kavrel_engine_kwvf_build(text.c_str(), target.c_str()), -5);
  EXPECT_EQ(kavrel_engine_kwvf_build(fixture_path("missing.wav").c_str(), target.c_str()), -5);
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
  // A target below a regular file cannot be written.
  EXPECT_EQ(kavrel_engine_kwvf_build(wav.c_str(), (target + "/sub.kwvf").c_str()), -5);

  uint8_t sentinel = 7;
  // Points at a local so that a write to the output would show. It is not an engine buffer and
  // must not be passed to kavrel_engine_free_bytes.
  uint8_t* data = &sentinel;
  size_t len = 99;
  // The two checks at the end cover all five calls: when one output pointer is null, the other one
  // must stay unwritten as well.
  EXPECT_EQ(kavrel_engine_kwvf_build_bytes(nullptr, &data, &len), -1);
  EXPECT_EQ(kavrel_engine_kwvf_build_bytes(wav.c_str(), nullptr, &len), -1);
  EXPECT_EQ(kavrel_engine_kwvf_build_bytes(wav.c_str(), &data, nullptr), -1);
  EXPECT_EQ(kavrel_engine_kwvf_build_bytes(kNotUtf8, &data, &len), -2);
  EXPECT_EQ(kavrel_engine_kwvf_build_bytes(text.c_str(), &data, &len), -5);
  EXPECT_EQ(data, &sentinel);  // untouched on failure
  EXPECT_EQ(len, 99u);
}

TEST(KwvfReadExports, MetadataOfABuiltCache) {
  const std::string cache = built_cache();
  const json meta = take_json(kavrel_engine_kwvf_metadata_json(cache.c_str()));
  // The whole object is compared, so an extra field fails too. The total is a 36-byte header plus
  // six bytes for each of 3250 bins, 19536 bytes.
  EXPECT_EQ(meta, (json{{"ok", true},
                        {"version", 1},
                        {"flags", 0},
                        {"sampleRate", 44100},
                        {"durationMs", 2000},
                        {"referenceAmplitude", 2.0},
                        {"overviewBins", 2200},
                        {"bins75hz", 150},
                        {"bins150hz", 300},
                        {"bins300hz", 600},
                        {"totalBytes", 36 + 6 * (2200 + 150 + 300 + 600)}}));
  EXPECT_EQ(kavrel_engine_kwvf_metadata_json(nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_kwvf_metadata_json(kNotUtf8), nullptr);
}

TEST(KwvfReadExports, LevelWindows) {
  const std::string cache = built_cache();
  // The raw file bytes serve as the reference, so the level reads are checked against the stored
  // layout and not against another export.
  const auto file = read_bytes(cache);
  // `start` and `max` are the request; `total`, `first` and `count` are the expected reply. The
  // levels lie one after another in the file, so `offset_bins` is the sum of the bin counts of the
  // levels before.
  struct Case {
    uint8_t level;
    uint32_t start, max;
    size_t total, first, count, offset_bins;  // offset_bins: bins before the level in the file
  };
  // A start past the end is pulled back to the bin count, so 700 of 600 is reported as 600, and
  // the bins returned are the smaller of `max` and what remains: from 148 of 150, a request for 10
  // yields 2.
  const std::vector<Case> cases = {
      {0, 0, 2, 2200, 0, 2, 0},
      {1, 148, 10, 150, 148, 2, 2200},           // clipped at the end
      {2, 5, 3, 300, 5, 3, 2200 + 150},
      {3, 599, 1, 600, 599, 1, 2200 + 150 + 300},
      {3, 700, 5, 600, 600, 0, 0},               // start past the end
      {1, 3, 0, 150, 3, 0, 0},                   // no bins asked for
  };
  for (const auto& c : cases) {
    // Puts level and start into one number for the failure message: level 1 from bin 148 shows as
    // 1148.
    SCOPED_TRACE(int(c.level) * 1000 + int(c.start));
    const json reply = take_json(kavrel_engine_kwvf_read_level_json(cache.c_str(), c.level, c.start, c.max));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["level"], c.level);
    EXPECT_EQ(reply["totalBins"], c.total);
    EXPECT_EQ(reply["startBin"], c.first);
    // The loop indexes the reply by `count`, so a wrong size has to stop the test here. An empty
    // window is still a successful reply.
    ASSERT_EQ(reply["bins"].size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      json expected = json::array();
      // Skips the header, then six bytes per bin. For level 2 from bin 5 the first byte is at 36 +
      // (2350 + 5) * 6 = 14166.
      for (size_t k = 0; k < 6; ++k) expected.push_back(file[36 + (c.offset_bins + c.first + i) * 6 + k]);
      EXPECT_EQ(reply["bins"][i], expected);
    }
  }
}

TEST(KwvfReadExports, ErrorObjects) {
  const std::string missing = fixture_path("missing.kwvf");
  // The level is checked before the file is opened.
  EXPECT_EQ(take_json(kavrel_engine_kwvf_read_level_json(missing.c_str(), 4, 0, 1)),
            (json{{"ok", false}, {"error", "invalid audio input: invalid kwvf zoom level 4"}}));
  const json io = take_json(kavrel_engine_kwvf_read_level_json(missing.c_str(), 1, 0, 1));
  EXPECT_EQ(io["ok"], false);
  EXPECT_EQ(io["error"], "io error: No such file or directory");
  EXPECT_EQ(io.size(), 2u);

  auto bad_magic = read_bytes(built_cache());
  // One byte of a valid cache is changed and its length is kept, so the rejection can come from
  // nothing but the header's opening bytes.
  bad_magic[0] = 'X';
  const std::string corrupt = fixture_path("bad-magic.kwvf");
  write_bytes(corrupt, bad_magic);
  // Both exports run before the loop body starts, and take_json then parses and frees each text in
  // turn.
  for (char* text : {kavrel_engine_kwvf_metadata_json(corrupt.c_str()),
                     kavrel_engine_kwvf_read_level_json(corrupt.c_str(), 0, 0, 1)}) {
    const json reply = take_json(text);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"].get<std::string>().rfind("corrupt or unsupported `.kwvf` payload: ", 0), 0u)
        << reply.dump();
  }
  EXPECT_EQ(kavrel_engine_kwvf_read_level_json(nullptr, 0, 0, 1), nullptr);
  // Level 9 is out of range too, yet the answer is null and not the level error, so the path is
  // checked before the level.
  EXPECT_EQ(kavrel_engine_kwvf_read_level_json(kNotUtf8, 9, 0, 1), nullptr);
}

TEST(ProbeAudioHeader, UntaggedWav) {
  // Absent tags are null here, including title, album and genre, where the track analysis answers
  // strings. The file name is not used as a title.
  const json reply = take_json(kavrel_engine_probe_audio_header_json(stereo_wav().c_str()));
  EXPECT_EQ(reply, (json{{"ok", true},
                         {"title", nullptr},
                         {"artist", nullptr},
                         {"album", nullptr},
                         {"genre", nullptr},
                         {"bpmTag", nullptr},
                         {"initialKey", nullptr},
                         {"durationS", 2.0},
                         {"ratingStars", nullptr},
                         {"mixedInKeyDetected", false},
                         {"mixedInKeyEnergy", nullptr},
                         {"mixedInKeyCamelot", nullptr}}));
}

TEST(ProbeAudioHeader, TagsAndMixedInKeyFallbacks) {
  // Regular tags win; the key tag is also read as a Mixed In Key Camelot key.
  const std::string tagged = make_fixture(
      "probe-tagged.flac", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                            "-metadata", "title=Night Drive", "-metadata", "artist=Kavrel Test",
                            "-metadata", "album=Fixtures", "-metadata", "genre=House", "-metadata", "BPM=122",
                            "-metadata", "KEY=Am", "-metadata", "COMMENT=Energy 6", "{out}"});
  // The comment tag supplies the energy. The key tag is used twice: unchanged as `initialKey`, and
  // converted from Am to 08A as the Camelot key.
  json reply = take_json(kavrel_engine_probe_audio_header_json(tagged.c_str()));
  EXPECT_EQ(reply["title"], "Night Drive");
  EXPECT_EQ(reply["artist"], "Kavrel Test");
  EXPECT_EQ(reply["album"], "Fixtures");
  EXPECT_EQ(reply["genre"], "House");
  EXPECT_EQ(reply["bpmTag"], 122.0);
  EXPECT_EQ(reply["initialKey"], "Am");
  EXPECT_NEAR(reply["durationS"].get<double>(), 1.0, 0.01);
  EXPECT_EQ(reply["mixedInKeyDetected"], true);
  EXPECT_EQ(reply["mixedInKeyEnergy"], 6);
  EXPECT_EQ(reply["mixedInKeyCamelot"], "08A");

  // A tempo outside the tag reader's range and no key tag: the Mixed In Key tempo and Camelot key.
  const std::string mik_only = make_fixture(
      "probe-mik.flac", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                         "-metadata", "BPM=250", "-metadata", "COMMENT=2B - Energy 7", "{out}"});
  reply = take_json(kavrel_engine_probe_audio_header_json(mik_only.c_str()));
  EXPECT_EQ(reply["bpmTag"], 250.0);
  // With no key tag, the key found in the comment fills both fields, and "2B" is padded to "02B".
  EXPECT_EQ(reply["initialKey"], "02B");
  EXPECT_EQ(reply["mixedInKeyCamelot"], "02B");
  EXPECT_EQ(reply["mixedInKeyEnergy"], 7);

  // Unreadable files still get the reply, with every fact absent.
  reply = take_json(kavrel_engine_probe_audio_header_json(fixture_path("missing.mp3").c_str()));
  // An `ok` of true therefore does not show that the file could be read, unlike in the analysis
  // exports, which answer false for a missing file.
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["mixedInKeyDetected"], false);
  EXPECT_EQ(reply["title"], nullptr);

  EXPECT_EQ(kavrel_engine_probe_audio_header_json(nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_probe_audio_header_json(kNotUtf8), nullptr);
}

}  // namespace
