// Serato crate files: records, UTF-16BE texts, paths, the importer's structural errors and the
// writer checked against a golden dump, a Python reader and our importer.

#include "imports/serato.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../crate_db/fixture.h"
#include "../support/run_process.h"
#include "imports/import_helpers.h"

namespace kavrel::engine::imports::serato {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters as raw bytes with no terminator, so tags holding bytes above 0x7F, such as
// the "ot\xFFk" below, pass through unchanged.
Bytes bytes(std::string_view raw) { return {raw.begin(), raw.end()}; }

// Lays out one record: the tag, a four-byte big-endian payload length, then the payload.
// record("abcd", {1, 2}) gives 61 62 63 64 00 00 00 02 01 02. The tag length is not checked, so
// callers must pass four bytes, or the length field moves away from bytes 4 to 7.
Bytes record(std::string_view tag, const Bytes& payload) {
  Bytes out = bytes(tag);
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Highest byte first; the cast keeps the low eight bits of each shift. A length of 0x1A comes
  // out as 00 00 00 1a.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The stored length counts UTF-16 bytes, not characters: "song" gets a length of 8.
Bytes text_record(std::string_view tag, std::string_view text) {
  return record(tag, encode_utf16_be(text));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The digits must stay lowercase, because the result is compared as text with the golden dump.
std::string hex(const Bytes& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Sets the path and leaves the other fields at their defaults; the golden export holds nothing
// else per track.
ImportedTrack track_at(const std::string& path) {
  ImportedTrack t;
  t.record.summary.uri = path;
  return t;
}

// Subtracting 0x10000 from the code point leaves 0xF3B5. Its top ten bits, 0x3C, give the unit
// D83C and its low ten, 0x3B5, give DFB5.
const std::string kMusicNote = "\xF0\x9F\x8E\xB5";  // U+1F3B5, a surrogate pair in UTF-16

// The crate of /Volumes/X/b.wav and "/music/<note> é.mp3", laid out by an independent writer.
const char* const kGoldenTwoTracks =
    "7672736e000000380031002e0030002f00530065007200610074006f00200053"
    "006300720061007400630068004c006900760065002000430072006100740065"
    "6f737274000000197476636e000000080073006f006e00676272657600000001"
    "006f7663740000001a7476636e000000080073006f006e006774766377000000"
    "0200306f7663740000001e7476636e0000000c00610072007400690073007474"
    "7663770000000200306f766374000000187476636e0000000600620070006d74"
    "7663770000000200306f766374000000187476636e00000006006b0065007974"
    "7663770000000200306f7663740000001e7476636e0000000c006c0065006e00"
    "6700740068747663770000000200306f74726b000000267074726b0000001e00"
    "56006f006c0075006d00650073002f0058002f0062002e0077006100766f7472"
    "6b000000247074726b0000001c006d0075007300690063002fd83cdfb5002000"
    "e9002e006d00700033";

TEST(SeratoText, Utf16RoundTripsAndDecodesStrictly) {
  EXPECT_EQ(hex(encode_utf16_be("a" + kMusicNote)), "0061d83cdfb5");
  EXPECT_EQ(hex(encode_utf16_be("\xFF")), "fffd");  // not UTF-8: the replacement character
  // The three texts cover the empty string, two- and three-byte UTF-8 characters, and a four-byte
  // character followed by plain text.
  for (const std::string& text : {std::string(), std::string("Ünïcödé ✓"), kMusicNote + "x"}) {
    const auto back = decode_utf16_be(encode_utf16_be(text));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back.value(), text);
  }
  // The units are 0061 0000 0000. Trailing zero units are padding and both must go, not just the
  // last.
  const auto trailing = decode_utf16_be(Bytes{0, 'a', 0, 0, 0, 0});
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing.value(), "a");

  struct Bad {
    Bytes data;
    std::string message;
  };
  // In order: a half unit at the end, a high surrogate followed by a letter, a low surrogate on
  // its own, and a high surrogate left alone once the padding after it is gone.
  const Bad bad[] = {
      {{0, 'a', 0}, "Serato UTF-16BE payload has odd byte count"},
      {{0xD8, 0x3C, 0, 'a'}, "invalid Serato UTF-16BE: "},
      {{0xDF, 0xB5}, "invalid Serato UTF-16BE: "},
      {{0xD8, 0x3C, 0, 0}, "invalid Serato UTF-16BE: "},  // the zero unit is dropped first
  };
  for (const Bad& b : bad) {
    const auto r = decode_utf16_be(b.data);
    ASSERT_FALSE(r) << hex(b.data);
    EXPECT_EQ(r.error().kind, io::IoErrorKind::CorruptPayload);
    // A prefix match, because the decoder adds its own detail after the colon.
    EXPECT_TRUE(r.error().message.starts_with(b.message)) << r.error().message;
  }
}

// A path without a root gains a leading slash and outer blanks are trimmed, while a drive-style
// path, with a colon as its second character, is kept as it is. In the É case the colon is the
// third byte, so a check on byte positions would wrongly prepend a slash.
TEST(SeratoPath, NormalisesStoredPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"Users/dj/Music/a.mp3", "/Users/dj/Music/a.mp3"},
      {"  /abs/a.mp3 ", "/abs/a.mp3"},
      {"C:\\Music\\a.mp3", "C:\\Music\\a.mp3"},
      {"\xC3\x89:/x", "\xC3\x89:/x"},  // the second character, not the second byte
      {"", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_serato_path(in), out) << in;
}

// The parser splits one level and hands payloads back untouched, so the two-byte payload here need
// not be a record itself. Empty input is a valid stream of no records.
TEST(SeratoRecords, ReadsOneLevelAndRefusesBrokenStructure) {
  const auto ok = parse_tlv_records(concat({record("abcd", {1, 2}), record("efgh", {})}));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok.value().size(), 2u);
  EXPECT_EQ(ok.value()[0].tag, "abcd");
  EXPECT_EQ(ok.value()[0].payload, (Bytes{1, 2}));
  EXPECT_TRUE(ok.value()[1].payload.empty());
  EXPECT_TRUE(parse_tlv_records({}).value().empty());

  Bytes too_long = record("otrk", {1, 2, 3});
  // Byte 7 is the lowest byte of the length, so the header now claims four payload bytes where
  // three exist.
  too_long[7] = 4;
  Bytes bad_tag = record("ot\xFFk", {});
  // Claims one byte where none follows. The tag is not valid UTF-8, so the message must show the
  // replacement character in place of the raw 0xFF.
  bad_tag[7] = 1;
  const std::pair<Bytes, std::string> cases[] = {
      {too_long, "Serato TLV `otrk` chunk exceeds EOF"},
      {bad_tag, "Serato TLV `ot\xEF\xBF\xBDk` chunk exceeds EOF"},
      {concat({record("vrsn", {}), Bytes{1, 2, 3, 4, 5}}),
       "Serato TLV stream contains truncated trailing header"},
  };
  for (const auto& [data, message] : cases) {
    const auto r = parse_tlv_records(data);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message, message);
  }
}

// Covers an otrk with two paths, one with none, and fields and records that do not matter to the
// import, which must be passed over without an error.
TEST(SeratoImport, ReadsTrackPathsOfAnyOtrk) {
  const Bytes crate = concat({text_record("vrsn", "2.0/Serato ScratchLive Crate"),
                              record("osrt", text_record("tvcn", "song")),
                              record("otrk", concat({text_record("ptrk", "Users/dj/Music/a.mp3"),
                                                     text_record("ttyp", "ignored"),
                                                     text_record("ptrk", "C:\\Music\\b.mp3")})),
                              record("otrk", text_record("xxxx", "no path")),
                              record("otrk", text_record("ptrk", "/kavrel-no-such-drive/x"))});
  const auto r = import_serato_crate(crate);
  ASSERT_TRUE(r) << r.error().display();
  const LibraryImportReport& report = r.value();
  // The first otrk gives two tracks, the second none and the third one. The otrk without a path is
  // not counted as skipped either.
  ASSERT_EQ(report.tracks.size(), 3u);
  EXPECT_EQ(report.imported_valid_count, 3u);
  EXPECT_EQ(report.skipped_invalid_count, 0u);
  EXPECT_TRUE(report.playlists.empty());
  const auto& a = report.tracks[0].record.summary;
  EXPECT_EQ(a.uri, "/Users/dj/Music/a.mp3");
  // The id is derived from the normalised path with its leading slash, not from the text stored in
  // the crate. Hashing the stored form would change the id.
  EXPECT_EQ(a.id, deterministic_track_id("serato", "/Users/dj/Music/a.mp3"));
  EXPECT_EQ(report.tracks[0].source_id, a.id);
  EXPECT_EQ(a.title, "a");
  EXPECT_EQ(a.artist, "Unknown Artist");
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_FALSE(a.bpm);
  EXPECT_EQ(report.tracks[1].record.summary.uri, "C:\\Music\\b.mp3");
  // The drive in this path does not exist. The track is still imported and counted as valid, but
  // marked offline, and the report carries the flag too.
  EXPECT_TRUE(report.tracks[2].record.offline);
  EXPECT_TRUE(report.missing_drive_marked_offline);
}

TEST(SeratoImport, StructuralProblemsFailTheWholeImport) {
  // The record structure is sound here; the fault is the three-byte text inside it.
  Bytes odd_path = record("otrk", record("ptrk", {0, 'a', 0}));
  // The outer otrk length is correct, so the top level parses. The failure comes from the nested
  // header, which claims nine bytes with none behind it.
  Bytes bad_nested = record("otrk", {'p', 't', 'r', 'k', 0, 0, 0, 9});
  // The bare "Serato" header in the last two rows is accepted, so their errors come from the track
  // data that follows. A track without any vrsn record fails just as empty input does.
  const std::pair<Bytes, std::string> cases[] = {
      {record("otrk", text_record("ptrk", "a.mp3")), "Serato crate missing `vrsn` header"},
      {{}, "Serato crate missing `vrsn` header"},
      {text_record("vrsn", "1.0/Other Crate"),
       "unexpected Serato crate vrsn header `1.0/Other Crate`"},
      {record("vrsn", {0xDC, 0}), "invalid Serato UTF-16BE: "},
      {concat({text_record("vrsn", "Serato"), odd_path}),
       "Serato UTF-16BE payload has odd byte count"},
      {concat({text_record("vrsn", "Serato"), bad_nested}), "Serato TLV `ptrk` chunk exceeds EOF"},
  };
  for (const auto& [data, message] : cases) {
    const auto r = import_serato_crate(data);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().kind, io::IoErrorKind::CorruptPayload);
    EXPECT_TRUE(r.error().message.starts_with(message)) << r.error().message;
  }
}

// TEST_F uses the fixture's class name as the suite name, so this subclass lists the tests under
// their own name while dir_ comes from the base.
class SeratoExportTest : public crate_db::testing::TempDirTest {};

TEST_F(SeratoExportTest, MatchesTheGoldenDumpReimportsAndReadsInPython) {
  const std::vector<ImportedTrack> tracks = {track_at("/Volumes/X/b.wav"),
                                             track_at("/music/" + kMusicNote + " é.mp3")};
  const Bytes crate = export_serato_crate(tracks);
  // The writer drops the leading slash: "Volumes/X/b.wav" is 15 units, so ptrk has length 0x1e and
  // the otrk around it 0x26, eight header bytes more.
  EXPECT_EQ(hex(crate), kGoldenTwoTracks);

  // An export of no tracks must still write the vrsn header, since the importer refuses a crate
  // without one.
  const auto empty = import_serato_crate(export_serato_crate({}));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty.value().tracks.empty());

  const auto path = dir_ / "set.crate";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the importer and Python open it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(crate.data()),
             static_cast<std::streamsize>(crate.size()));
  const auto back = import_serato_crate_file(path.string());
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back.value().tracks.size(), 2u);
  // The importer puts back the slash that the writer dropped, so the path survives the round trip.
  EXPECT_EQ(back.value().tracks[0].record.summary.uri, "/Volumes/X/b.wav");
  EXPECT_EQ(back.value().tracks[1].record.summary.uri, "/music/" + kMusicNote + " é.mp3");
  EXPECT_EQ(back.value().tracks[1].record.summary.title, kMusicNote + " é");

  // Python slices stop silently at the end of the data, so the script's assert is what catches a
  // length that runs past it. The exit status then reports the failure.
  const auto walked =
      test_support::run({"/usr/bin/python3", "-c",
                         "import struct, sys\n"
                         "def walk(b):\n"
                         "    i = 0\n"
                         "    while i < len(b):\n"
                         "        tag, n = struct.unpack('>4sI', b[i:i + 8])\n"
                         "        yield tag.decode(), b[i + 8:i + 8 + n]\n"
                         "        i += 8 + n\n"
                         "    assert i == len(b)\n"
                         "for tag, p in walk(open(sys.argv[1], 'rb').read()):\n"
                         "    if tag == 'vrsn': print(p.decode('utf-16-be'))\n"
                         "    if tag == 'otrk':\n"
                         "        for t, q in walk(p): print(t, q.decode('utf-16-be'))\n",
                         path.string()});
  EXPECT_EQ(walked.status, 0) << walked.output;
  EXPECT_EQ(walked.output, "1.0/Serato ScratchLive Crate\nptrk Volumes/X/b.wav\nptrk music/" +
                               kMusicNote + " é.mp3\n");

  // An absent file must be reported as not found, so callers can tell it from a corrupt crate.
  const auto missing = import_serato_crate_file((dir_ / "missing.crate").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace kavrel::engine::imports::serato
