// Ableton Live sets: reading clips and tempo from gzip-compressed XML (bounded), and writing
// sets that outside tools and our reader accept.

#include "imports/ableton.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../crate_db/fixture.h"
#include "../support/run_process.h"
#include "imports/gzip_stream.h"

namespace kavrel::engine::imports::ableton {
namespace {

using crate_db::testing::TempDirTest;
using test_support::run;

// Feeds XML text to parse_ableton_xml and whole files to import_ableton_als, and checks the tempo,
// clips and errors that come back. The writing half compares ableton_set_xml with exact text, then
// passes the files of export_ableton_als to gzip, xmllint and Python before importing them again.
// The file tests work inside dir_, the folder from TempDirTest. When parsing fails, parse_ok
// records the failure and returns an empty set, so its caller carries on instead of reading a
// missing value.
AbletonSetImport parse_ok(const std::string& text) {
  auto r = parse_ableton_xml(text);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(r).value() : AbletonSetImport{};
}

// The body is pasted in unescaped, so callers must pass well-formed XML with their own entities in
// place.
std::string set_with(const std::string& body) {
  return R"(<?xml version="1.0"?><Ableton Creator="Live 11">)" + body + "</Ableton>";
}

// Binary mode keeps the compressed bytes unchanged. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AbletonRead, TempoIsTheFirstTempoElementsManualValueWhenPositive) {
  struct Case {
    std::string body;
    double tempo;
  };
  // The value 120 is the fallback for a tempo that is missing, zero, negative, not a number or
  // infinite. In the row with two Tempo elements, 90 sits below X and is no direct child, and 100
  // belongs to the second element, so neither is taken.
  const Case cases[] = {
      {R"(<LiveSet><Tempo><Manual Value="128.5"/></Tempo></LiveSet>)", 128.5},
      {R"(<Tempo><Manual Value="0"/></Tempo>)", 120},
      {R"(<Tempo><Manual Value="-5"/></Tempo>)", 120},
      {R"(<Tempo><Manual Value="fast"/></Tempo>)", 120},
      {R"(<Tempo><Manual Value="inf"/></Tempo>)", 120},
      // Only the first Tempo element counts, and only its direct Manual child.
      {R"(<A><Tempo><X><Manual Value="90"/></X></Tempo></A><Tempo><Manual Value="100"/></Tempo>)",
       120},
      {R"(<Tempo/><Tempo><Manual Value="100"/></Tempo>)", 120},
      {"", 120},
  };
  for (const Case& c : cases) {
    const auto set = parse_ok(set_with(c.body));
    EXPECT_EQ(set.tempo_bpm, c.tempo) << c.body;
    EXPECT_EQ(set.creator, "Live 11");
    EXPECT_TRUE(set.clips.empty());
  }
  // A missing Creator attribute is reported as absent, not as an empty string.
  EXPECT_EQ(parse_ok("<Ableton/>").creator, std::nullopt);
}

TEST(AbletonRead, ReadsAudioClipsWithChildAndSubtreeLookups) {
  const auto set = parse_ok(set_with(R"(
    <Tempo><Manual Value="124"/></Tempo>
    <AudioClip Time="32">
      <Name Value="Kick &amp; Bass"/>
      <SampleRef><FileRef><Path Value="/music/a.wav"/><Path Value="/ignored.wav"/></FileRef>
        <DefaultDuration Value="96000"/><DefaultSampleRate Value="48000"/></SampleRef>
    </AudioClip>
    <MidiClip Time="4"><Name Value="Keys"/></MidiClip>
    <Track><AudioClip Time="x">
      <Inner><Name Value="not a child"/><CurrentEnd Value="99"/></Inner>
      <CurrentEnd Value="10.5"/>
      <DefaultDuration Value="441000"/>
    </AudioClip></Track>
    <AudioClip><CurrentEnd Value="end"/><DefaultSampleRate Value="0"/><DefaultDuration Value="5"/></AudioClip>
    <AudioClip><DefaultSampleRate Value="44100.0"/><DefaultDuration Value="-1"/></AudioClip>
    <AudioClip><DefaultSampleRate Value="+22050"/><Name/></AudioClip>)"));
  EXPECT_EQ(set.tempo_bpm, 124.0);
  // The MidiClip is left out, and the clip nested inside Track is found as well.
  ASSERT_EQ(set.clips.size(), 5u);
  const AbletonTrackClip& a = set.clips[0];
  EXPECT_EQ(a.id, "als_clip_0");
  EXPECT_EQ(a.name, "Kick & Bass");
  EXPECT_EQ(a.artist, "");
  // Path is looked up in the whole subtree and the first one wins, so the second Path is ignored.
  EXPECT_EQ(a.path, "/music/a.wav");
  EXPECT_EQ(a.start_beat, 32.0);
  // This clip has no CurrentEnd, so its end is the start plus 16 beats: 32 + 16 = 48. The 2 second
  // duration is not used for it.
  EXPECT_EQ(a.end_beat, 48.0);
  EXPECT_EQ(a.sample_rate, 48000u);
  // The stored duration counts samples: 96000 / 48000 = 2 seconds.
  EXPECT_EQ(a.duration_s, 2.0);
  EXPECT_EQ(a.tempo_bpm, 124.0);
  const AbletonTrackClip& b = set.clips[1];
  // The number counts audio clips, so the MidiClip in between does not use one up.
  EXPECT_EQ(b.id, "als_clip_1");
  EXPECT_EQ(b.name, "Clip");  // a Name below a child is not the clip's name
  EXPECT_EQ(b.path, "");
  // A Time that is not a number counts as beat 0.
  EXPECT_EQ(b.start_beat, 0.0);
  // CurrentEnd must be a direct child, so the 99 inside Inner is passed over although it comes
  // first.
  EXPECT_EQ(b.end_beat, 10.5);
  EXPECT_EQ(b.sample_rate, 44100u);
  // With no rate given, 44100 is assumed: 441000 / 44100 = 10 seconds.
  EXPECT_EQ(b.duration_s, 10.0);
  // An unreadable CurrentEnd is treated like a missing one: 0 + 16.
  EXPECT_EQ(set.clips[2].end_beat, 16.0);
  EXPECT_EQ(set.clips[2].sample_rate, 0u);
  // A rate of zero is kept as given, and the duration becomes 0 instead of a division by zero.
  EXPECT_EQ(set.clips[2].duration_s, 0.0);
  EXPECT_EQ(set.clips[3].sample_rate, 44100u);  // a fraction is not an integer
  // A negative sample count gives a duration of 0.
  EXPECT_EQ(set.clips[3].duration_s, 0.0);
  EXPECT_EQ(set.clips[4].sample_rate, 22050u);
  // A Name element without a Value falls back just like a missing Name.
  EXPECT_EQ(set.clips[4].name, "Clip");
}

TEST(AbletonRead, RefusesWrongRootsMalformedXmlAndInternalSubsets) {
  // This text is well-formed, so it fails on the root element's name and not as an XML error.
  const auto wrong = parse_ableton_xml("<LiveSet/>");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "unsupported or unrecognized format: expected <Ableton>, found <LiveSet>");
  // An unclosed root, empty text, and a document type with an internal subset. The entity in the
  // last one is never used: declaring it is enough for a refusal.
  for (const char* bad : {"<Ableton>", "", R"(<!DOCTYPE Ableton [<!ENTITY e "x">]><Ableton/>)"}) {
    const auto r = parse_ableton_xml(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, io::IoErrorKind::XmlParse) << bad;
  }
}

class AbletonFileTest : public TempDirTest {
 protected:
  // The gzip tool replaces the file it compresses, so afterwards only the name with .gz added
  // exists, and that is the path returned.
  std::string gzip_with_tool(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // gzip starts.
    std::ofstream(path, std::ios::binary) << text;
    const auto zipped = run({"gzip", "-n", path.string()});
    // ASSERT cannot be used here because the function returns a value.
    EXPECT_EQ(zipped.status, 0) << zipped.output;
    return path.string() + ".gz";
  }
};

TEST_F(AbletonFileTest, ReadsSetsCompressedByGzip) {
  const auto path = gzip_with_tool("set.als", set_with(R"(<Tempo><Manual Value="126"/></Tempo>
      <AudioClip Time="4"><Name Value="One"/><Path Value="/a.wav"/></AudioClip>)"));
  // The path ends in .als.gz, so the import cannot depend on the .als extension.
  const auto set = import_ableton_als(path);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(set.value().tempo_bpm, 126.0);
  ASSERT_EQ(set.value().clips.size(), 1u);
  EXPECT_EQ(set.value().clips[0].path, "/a.wav");
}

TEST_F(AbletonFileTest, UndecodableFilesFailWithTheDecompressionError) {
  const std::string prefix =
      "corrupt or malformed audio/library payload: failed to decompress .als gzip stream: ";
  const auto plain = dir_ / "plain.als";
  std::ofstream(plain, std::ios::binary) << set_with("");
  const auto damaged = gzip_with_tool("damaged.als", set_with(std::string(4000, ' ')));
  std::string bytes = read_file(damaged);
  // A gzip file ends with four CRC bytes and then four length bytes, so the sixth byte from the
  // end lies inside the CRC. The compressed data itself stays intact, and only the checksum can
  // reveal the damage.
  bytes[bytes.size() - 6] ^= 0x55;  // the CRC-32 of the trailer
  std::ofstream(damaged, std::ios::binary) << bytes;
  const auto truncated = dir_ / "truncated.als";
  // Half of the file is cut off, trailer included, so the stream ends before its data is complete.
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  // This one decompresses without trouble, but a lone 0xE9 byte is not valid UTF-8, and that is
  // reported under the same prefix.
  const auto latin1 = gzip_with_tool("latin1.als", "<Ableton Creator=\"\xE9\"/>");
  for (const std::string& path : {plain.string(), damaged, truncated.string(), latin1}) {
    const auto r = import_ableton_als(path);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().display().starts_with(prefix)) << r.error().display();
    // Being longer than the prefix means that a specific cause follows it.
    EXPECT_GT(r.error().display().size(), prefix.size()) << path;
  }
  const auto missing = import_ableton_als((dir_ / "missing.als").string());
  ASSERT_FALSE(missing);
  // A missing file must stay distinguishable from a damaged one.
  EXPECT_TRUE(missing.error().is_not_found());
}

// A gzip bomb: a few hundred KiB that inflate to more than the limit. The read stops at the
// limit instead of holding everything.
TEST_F(AbletonFileTest, RefusesToInflatePastTheLimit) {
  const auto path = dir_ / "bomb.als";
  {
    z_stream zs{};
    // A window setting of 31 is zlib's 15 bit window plus 16, which selects the gzip header and
    // trailer.
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
    std::ofstream file(path, std::ios::binary);
    // One MiB more than the limit. With the limit at 256 MiB the loop feeds the same 1 MiB block
    // of zeros 257 times, so the test never holds the full data.
    const std::size_t total = gzip::kMaxInflatedBytes + (std::size_t{1} << 20);
    for (std::size_t fed = 0; fed < total; fed += zeros.size()) {
      zs.next_in = zeros.data();
      zs.avail_in = static_cast<uInt>(zeros.size());
      // Z_FINISH may be given only with the last block, since it ends the stream.
      const int flush = fed + zeros.size() >= total ? Z_FINISH : Z_NO_FLUSH;
      // A completely filled output buffer means that deflate may have more to deliver, so it is
      // called again before new input is supplied.
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, flush);
        file.write(reinterpret_cast<const char*>(out.data()),
                   static_cast<std::streamsize>(out.size() - zs.avail_out));
      } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
  }
  // The block above has closed the file by now, so its size is final: less than 2 MiB on disk for
  // more than 256 MiB of content.
  EXPECT_LT(std::filesystem::file_size(path), 2u << 20);
  const auto r = import_ableton_als(path.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "corrupt or malformed audio/library payload: failed to decompress .als gzip stream: "
            "decompressed data "
            "exceeds the limit of 268435456 bytes");
}

// ---- Writing ----

AbletonTrackClip clip(std::string name, std::string path, double start, double end, double duration,
                      double tempo, std::uint32_t rate = 44100) {
  AbletonTrackClip c;
  // This id does not reach the written XML, where the expected text below numbers the clip itself.
  c.id = "t";
  c.name = std::move(name);
  c.path = std::move(path);
  c.start_beat = start;
  c.end_beat = end;
  c.duration_s = duration;
  c.tempo_bpm = tempo;
  c.sample_rate = rate;
  return c;
}

// The clip starts and ends at beat 8, so the end comes from its duration: 30 s at 120 BPM is 60
// beats, and 8 + 60 = 68. The second warp marker ties the same 30 seconds to 60 beats, and 30 x
// 44100 gives 1323000 samples. The Manual value of 128.00 is the set's tempo, not the clip's.
const char* const kGoldenOneClip =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" SchemaChangeCount=\"3\" "
    "Creator=\"KavrelDJ\" Revision=\"\">\n"
    "  <LiveSet>\n"
    "    <Annotation Value=\"Set &amp; &quot;Mix&quot;\"/>\n"
    "    <Tracks>\n"
    "      <AudioTrack Id=\"1\">\n"
    "        <Name><EffectiveName Value=\"Deck 1\"/></Name>\n"
    "        <DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>\n"
    "          <AudioClip Id=\"1\" Time=\"8.000000\">\n"
    "            <Name Value=\"&lt;Intro&gt;\"/>\n"
    "            <CurrentStart Value=\"8.000000\"/>\n"
    "            <CurrentEnd Value=\"68.000000\"/>\n"
    "            <IsWarped Value=\"true\"/>\n"
    "            <WarpMarkers>\n"
    "              <WarpMarker Id=\"0\" SecTime=\"0.000000\" BeatTime=\"0.000000\"/>\n"
    "              <WarpMarker Id=\"1\" SecTime=\"30.000000\" BeatTime=\"60.000000\"/>\n"
    "            </WarpMarkers>\n"
    "            <SampleRef><FileRef>\n"
    "              <RelativePath Value=\"Samples/Imported/a&amp;b.wav\"/>\n"
    "              <Path Value=\"/music/a&amp;b.wav\"/>\n"
    "            </FileRef>\n"
    "              <DefaultDuration Value=\"1323000\"/>\n"
    "              <DefaultSampleRate Value=\"44100\"/>\n"
    "            </SampleRef>\n"
    "          </AudioClip>\n"
    "        </Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain>\n"
    "      </AudioTrack>\n"
    "    </Tracks>\n"
    "    <MasterTrack><DeviceChain><Mixer><Tempo>\n"
    "      <Manual Value=\"128.00\"/>\n"
    "    </Tempo></Mixer></DeviceChain></MasterTrack>\n"
    "  </LiveSet>\n"
    "</Ableton>\n";

TEST(AbletonWrite, WritesTheDocumentLineByLine) {
  EXPECT_EQ(
      ableton_set_xml("Set & \"Mix\"", {clip("<Intro>", "/music/a&b.wav", 8, 8, 30, 120)}, 128),
      kGoldenOneClip);
  const std::string empty = ableton_set_xml("", {}, 99.555);
  // A set without clips still gets its Tracks element, and the tempo is written with two decimals.
  EXPECT_NE(empty.find("    <Tracks>\n    </Tracks>\n"), std::string::npos);
  EXPECT_NE(empty.find("<Manual Value=\"99.56\"/>"), std::string::npos);
}

TEST(AbletonWrite, ClipValuesFollowTheirFallbacks) {
  struct Case {
    AbletonTrackClip clip;
    std::string expected;
  };
  // In the first row the end is not after the start, and tempo 20 is raised to 40: 30 s x 40 / 60
  // = 20 beats, plus 4 gives 24. Rate 0 gives 8000 x 2.5 = 20000 samples. A negative duration
  // becomes 0, and 1e300 stops at the largest 64 bit unsigned value. A path without a usable file
  // name, or with one that is not valid UTF-8, gives audio.wav.
  const Case cases[] = {
      // Without a usable end the tempo (at least 40) turns the duration into beats.
      {clip("a", "/a.wav", 4, 0, 30, 20), "<CurrentEnd Value=\"24.000000\"/>"},
      {clip("a", "/a.wav", 4, 12, 30, 20), "<CurrentEnd Value=\"12.000000\"/>"},
      // Rates up to 8000 count as 8000 for the length; the stored rate stays as given.
      {clip("a", "/a.wav", 0, 1, 2.5, 120, 0), "<DefaultDuration Value=\"20000\"/>"},
      {clip("a", "/a.wav", 0, 1, 2.5, 120, 0), "<DefaultSampleRate Value=\"0\"/>"},
      {clip("a", "/a.wav", 0, 1, 2.5, 120), "<DefaultDuration Value=\"110250\"/>"},
      {clip("a", "/a.wav", 0, 1, -3, 120), "<DefaultDuration Value=\"0\"/>"},
      {clip("a", "/a.wav", 0, 1, 1e300, 120), "<DefaultDuration Value=\"18446744073709551615\"/>"},
      {clip("a", "", 0, 1, 1, 120), "<RelativePath Value=\"Samples/Imported/audio.wav\"/>"},
      {clip("a", "/dir/..", 0, 1, 1, 120), "<RelativePath Value=\"Samples/Imported/audio.wav\"/>"},
      {clip("a", "/dir/\xFF.wav", 0, 1, 1, 120),
       "<RelativePath Value=\"Samples/Imported/audio.wav\"/>"},
      {clip("a", "rel/b c.flac", 0, 1, 1, 120),
       "<RelativePath Value=\"Samples/Imported/b c.flac\"/>"},
  };
  for (const Case& c : cases) {
    // The set tempo of 120 must not affect the clip's end: in the first row it would give 64
    // instead of 24.
    const std::string text = ableton_set_xml("s", {c.clip}, 120);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.expected << "\n" << text;
  }
}

class AbletonExportTest : public TempDirTest {};

TEST_F(AbletonExportTest, OutsideToolsAcceptTheFileAndItReadsBack) {
  const std::vector<AbletonTrackClip> clips = {
      clip("Intro", "/music/intro.wav", 0, 32, 16, 120),
      clip("Drop & Roll", "/music/drop.wav", 32, 64, 20.5, 126, 48000)};
  // Neither folder exists yet, so the export has to create both.
  const auto path = dir_ / "new" / "folder" / "My Set.als";
  const auto written = export_ableton_als(path.string(), "My Set", clips, 124);
  ASSERT_TRUE(written) << written.error().display();

  const auto test = run({"gzip", "-t", path.string()});
  EXPECT_EQ(test.status, 0) << test.output;
  const auto unzipped = run({"gzip", "-dc", path.string()});
  ASSERT_EQ(unzipped.status, 0);
  // The file must hold exactly the text of ableton_set_xml, byte for byte.
  EXPECT_EQ(unzipped.output, ableton_set_xml("My Set", clips, 124));
  const auto xml_path = dir_ / "set.xml";
  std::ofstream(xml_path, std::ios::binary) << unzipped.output;
  const auto lint = run({"xmllint", "--noout", xml_path.string()});
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(lint.output, "");
  // Python's gzip module: no modification time, and no name, comment or extra field flag.
  const auto header = run({"/usr/bin/python3", "-c",
                           "import gzip, sys\n"
                           "f = gzip.open(sys.argv[1]); f.read()\n"
                           "raw = open(sys.argv[1], 'rb').read()\n"
                           "print(f.mtime, raw[3])\n",
                           path.string()});
  // Byte 3 of a gzip file holds the header flags. Python learns the time stamp while reading,
  // which is why the script calls read() before it prints mtime.
  EXPECT_EQ(header.output, "0 0\n");

  const auto back = import_ableton_als(path.string());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back.value().tempo_bpm, 124.0);
  EXPECT_EQ(back.value().creator, "KavrelDJ");
  ASSERT_EQ(back.value().clips.size(), 2u);
  // The clips' own tempos, 120 and 126, are not compared, because the reader gives a clip the
  // tempo of the set.
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const AbletonTrackClip& got = back.value().clips[i];
    EXPECT_EQ(got.name, clips[i].name);
    EXPECT_EQ(got.path, clips[i].path);
    EXPECT_EQ(got.start_beat, clips[i].start_beat);
    EXPECT_EQ(got.end_beat, clips[i].end_beat);
    EXPECT_EQ(got.sample_rate, clips[i].sample_rate);
    // Exact equality works because both durations are whole sample counts, such as 20.5 x 48000 =
    // 984000. A duration between two samples could come back slightly changed.
    EXPECT_EQ(got.duration_s, clips[i].duration_s);
  }
}

TEST_F(AbletonExportTest, ReplacesTheTargetWholeAndLeavesNothingBehindOnFailure) {
  const auto path = dir_ / "set.als";
  // The large set goes first, so that any of its bytes left behind the small one would show when
  // the file is read back.
  ASSERT_TRUE(export_ableton_als(
      path.string(), "big", std::vector<AbletonTrackClip>(50, clip("x", "/x.wav", 0, 4, 2, 120)),
      120));
  ASSERT_TRUE(export_ableton_als(path.string(), "small", {}, 90));
  const auto back = import_ableton_als(path.string());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back.value().clips.empty());
  EXPECT_EQ(back.value().tempo_bpm, 90.0);

  // A target that cannot be replaced (a folder holding a file) fails and keeps everything as it
  // was.
  const auto blocked = dir_ / "blocked.als";
  std::filesystem::create_directories(blocked);
  // The file inside matters: an empty folder might be removable, and it also shows that nothing in
  // the folder was deleted.
  std::ofstream(blocked / "keep") << "x";
  const auto failed = export_ableton_als(blocked.string(), "s", {}, 120);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("io error: "));
  EXPECT_TRUE(std::filesystem::exists(blocked / "keep"));
  // Listing the whole folder would reveal a temporary file left over from either the successful or
  // the failed exports.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    names.push_back(e.path().filename().string());
  // Directory iteration has no guaranteed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocked.als", "set.als"}));
  // A parent that is a file cannot be created.
  EXPECT_FALSE(export_ableton_als((dir_ / "set.als" / "inner.als").string(), "s", {}, 120));
}

}  // namespace
}  // namespace kavrel::engine::imports::ableton
