// Mixed In Key facts read from ID3v2, FLAC, RIFF INFO and MP4 tags: hand-built tag bytes for the
// walks and their limits, and real files tagged by ffmpeg.

#include "imports/mixed_in_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../io/fixtures.h"

namespace kavrel::engine::imports::mixed_in_key {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::write_bytes;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void le32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void syncsafe(Bytes& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Frame {
  std::string id;
  Bytes payload;
};

// An ID3v2 tag of the given major version; `declared_extra` grows the declared tag size.
Bytes id3(int major, const std::vector<Frame>& frames, std::uint32_t declared_extra = 0) {
  Bytes body;
  for (const auto& f : frames) {
    append(body, f.id);
    if (major > 3) {
      syncsafe(body, static_cast<std::uint32_t>(f.payload.size()));
    } else {
      be32(body, static_cast<std::uint32_t>(f.payload.size()));
    }
    body.push_back(0);
    body.push_back(0);
    append(body, f.payload);
  }
  Bytes out = text_bytes("ID3");
  out.push_back(static_cast<std::uint8_t>(major));
  out.push_back(0);
  out.push_back(0);
  syncsafe(out, static_cast<std::uint32_t>(body.size()) + declared_extra);
  append(out, body);
  return out;
}

// A text frame payload in encoding 3 (UTF-8).
Bytes id3_text(std::string_view text) {
  Bytes out{3};
  append(out, text);
  return out;
}

// A COMM payload in encoding 0 or 3: language, description, NUL, text.
Bytes comm(std::string_view description, std::string_view text) {
  Bytes out{3};
  append(out, "eng");
  append(out, description);
  out.push_back(0);
  append(out, text);
  return out;
}

// A UTF-16 text with a little-endian byte-order mark.
Bytes utf16le(std::u16string_view text, bool terminator) {
  Bytes out{0xFF, 0xFE};
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

std::string key_text(const std::optional<contracts::CamelotKey>& key) {
  return key ? key->to_string() : "none";
}

MixedInKeyMetadata read_bytes_as_file(const std::string& name, const Bytes& bytes) {
  const std::string path = fixture_path(name);
  write_bytes(path, bytes);
  auto read = read_mixed_in_key_from_file(path);
  EXPECT_TRUE(read.ok()) << name;
  return read.ok() ? read.value() : MixedInKeyMetadata{};
}

TEST(MixedInKeyComment, KeyAndEnergyRules) {
  struct Case {
    std::optional<std::string> comment;
    std::optional<std::string> key;
    std::string camelot;  // "none" when absent
    std::optional<std::string> initial_key;
    std::optional<int> energy;
  };
  const std::vector<Case> cases = {
      {"8A - Energy 6", "8A", "08A", "08A", 6},
      {std::nullopt, "A minor", "08A", "A minor", std::nullopt},
      {std::nullopt, " 8a ", "08A", "08A", std::nullopt},
      {std::nullopt, "Unknown", "none", "Unknown", std::nullopt},
      {"1A - Energy 7", std::nullopt, "01A", "01A", 7},
      {"1A - 7", std::nullopt, "01A", "01A", std::nullopt},
      {"Energy:7", std::nullopt, "none", std::nullopt, 7},
      {"E7", std::nullopt, "none", std::nullopt, 7},
      {"energy 07", std::nullopt, "none", std::nullopt, 7},
      {"energy (9)", std::nullopt, "none", std::nullopt, 9},
      {"energy 11", std::nullopt, "none", std::nullopt, std::nullopt},
      {"E0", std::nullopt, "none", std::nullopt, std::nullopt},
      {"energy:", std::nullopt, "none", std::nullopt, std::nullopt},
      {"energy 300", std::nullopt, "none", std::nullopt, std::nullopt},
      {"energy 12 - Energy 5", std::nullopt, "none", std::nullopt, 5},
      // A key tag wins over a Camelot key in the comment; only the first Camelot token counts.
      {"12B|Energy 9", "Am", "08A", "Am", 9},
      {"3B;4A,energy/2", std::nullopt, "03B", "03B", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment.value_or("<none>") + " / " + c.key.value_or("<none>"));
    const auto meta = parse_mixed_in_key_comment(c.comment, c.key);
    EXPECT_EQ(key_text(meta.camelot_key), c.camelot);
    EXPECT_EQ(meta.initial_key, c.initial_key);
    EXPECT_EQ(meta.energy ? std::optional<int>(*meta.energy) : std::nullopt, c.energy);
    EXPECT_FALSE(meta.bpm.has_value());
  }
  EXPECT_FALSE(parse_mixed_in_key_comment(" \t ", std::nullopt).comment.has_value());
  EXPECT_EQ(parse_mixed_in_key_comment("  8A - Energy 6 ", std::nullopt).comment, "8A - Energy 6");
}

TEST(MixedInKeyText, EncodedStrings) {
  // UTF-16 without a byte-order mark: encoding 1 little-endian, 2 big-endian; a mark overrides.
  EXPECT_EQ(decode_encoded_string(1, Bytes{'8', 0, 'A', 0}), "8A");
  EXPECT_EQ(decode_encoded_string(2, Bytes{0, '8', 0, 'A'}), "8A");
  EXPECT_EQ(decode_encoded_string(1, Bytes{0xFE, 0xFF, 0, '8', 0, 'A'}), "8A");
  // Stops at the first zero unit; an odd last byte is ignored.
  EXPECT_EQ(decode_encoded_string(1, Bytes{'a', 0, 0, 0, 'b', 0}), "a");
  EXPECT_EQ(decode_encoded_string(1, Bytes{'a', 0, 'b'}), "a");
  // A surrogate pair decodes; a lone surrogate becomes U+FFFD.
  EXPECT_EQ(decode_encoded_string(1, Bytes{0x3C, 0xD8, 0xB5, 0xDF}), "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(decode_encoded_string(1, Bytes{0x3C, 0xD8, 'x', 0}), "\xEF\xBF\xBDx");
  // Other encodings are UTF-8 with replacement, NULs trimmed at both ends.
  EXPECT_EQ(decode_encoded_string(3, Bytes{0, 'k', 0xFF, 0, 0}), "k\xEF\xBF\xBD");
  EXPECT_EQ(decode_id3_text(Bytes{3, 0, ' ', '9', 'B', ' ', 0}), "9B");
  EXPECT_FALSE(decode_id3_text(Bytes{3, 0, ' '}).has_value());
  EXPECT_FALSE(decode_id3_text(Bytes{}).has_value());
}

TEST(MixedInKeyId3, Mp3WithKeyCommentAndTempo) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    Bytes file = id3(major, {{"TKEY", id3_text("8A")},
                             {"COMM", comm("", "8A - Energy 6")},
                             {"TBPM", id3_text("124")}});
    file.insert(file.end(), 64, 0xFF);  // stands for the audio frames
    const auto meta = read_bytes_as_file("mik.mp3", file);
    EXPECT_EQ(meta.initial_key, "08A");
    EXPECT_EQ(key_text(meta.camelot_key), "08A");
    EXPECT_EQ(meta.energy, 6);
    EXPECT_EQ(meta.bpm, 124.0);
    EXPECT_EQ(meta.comment, "8A - Energy 6");
  }
}

TEST(MixedInKeyId3, FrameOrderAndLimits) {
  // The last non-blank COMM wins whatever its description; a blank one changes nothing.
  auto meta = parse_id3v2_tags(id3(4, {{"COMM", comm("first", "2B energy 3")},
                                       {"COMM", comm("second", "   ")}}));
  EXPECT_EQ(meta.comment, "2B energy 3");
  meta = parse_id3v2_tags(id3(4, {{"COMM", comm("first", "2B energy 3")},
                                  {"COMM", comm("other", "5A Energy 4")}}));
  EXPECT_EQ(meta.comment, "5A Energy 4");
  EXPECT_EQ(meta.energy, 4);

  // A UTF-16 COMM: the description ends at an aligned pair of zero bytes.
  Bytes utf16_comm{1};
  append(utf16_comm, "eng");
  append(utf16_comm, utf16le(u"d", true));
  append(utf16_comm, utf16le(u"11B - Energy 10", false));
  meta = parse_id3v2_tags(id3(3, {{"COMM", utf16_comm}}));
  EXPECT_EQ(meta.comment, "11B - Energy 10");
  EXPECT_EQ(key_text(meta.camelot_key), "11B");
  EXPECT_EQ(meta.energy, 10);

  // A zero or unreadable tempo after a valid one leaves no tempo.
  EXPECT_FALSE(parse_id3v2_tags(id3(4, {{"TBPM", id3_text("124")}, {"TBPM", id3_text("0")}})).bpm);
  EXPECT_FALSE(parse_id3v2_tags(id3(4, {{"TBPM", id3_text("124")}, {"TBPM", id3_text("fast")}})).bpm);
  EXPECT_EQ(parse_id3v2_tags(id3(4, {{"TBPM", id3_text(" 126.5 ")}})).bpm, 126.5);

  // A frame that runs past the tag ends the walk and keeps what came before it.
  Bytes cut = id3(4, {{"TKEY", id3_text("4A")}, {"COMM", comm("", "Energy 8")}});
  cut.resize(cut.size() - 3);
  meta = parse_id3v2_tags(cut);
  EXPECT_EQ(meta.initial_key, "04A");
  EXPECT_FALSE(meta.comment.has_value());

  // Frame sizes are plain 32-bit in version 3 and syncsafe from version 4 on.
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    EXPECT_EQ(parse_id3v2_tags(id3(major, {{"TXXX", Bytes(200, 'x')}, {"TKEY", id3_text("7B")}})).initial_key,
              "07B");
  }

  // Padding (a zero frame id) ends the walk.
  Bytes padded = id3(4, {{"TKEY", id3_text("4A")}}, 10);
  padded.insert(padded.end(), 10, 0);
  EXPECT_EQ(parse_id3v2_tags(padded).initial_key, "04A");
  EXPECT_FALSE(parse_id3v2_tags(text_bytes("ID3")).initial_key);
}

TEST(MixedInKeyId3, KeyPastTheReadLimitIsNotSeen) {
  // A large picture frame pushes TKEY past the first 512 KiB of the file.
  Frame picture{"APIC", Bytes(kMaxHeadBytes, 0x55)};
  const auto meta = read_bytes_as_file("big-tag.mp3", id3(4, {picture, {"TKEY", id3_text("6B")}}));
  EXPECT_FALSE(meta.initial_key.has_value());
  EXPECT_FALSE(meta.camelot_key.has_value());
}

Bytes flac_block(std::uint8_t type, bool last, const Bytes& body) {
  Bytes out{static_cast<std::uint8_t>(type | (last ? 0x80 : 0))};
  out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  append(out, body);
  return out;
}

Bytes vorbis_comments(const std::vector<Bytes>& entries) {
  Bytes out;
  le32(out, 6);
  append(out, "vendor");
  le32(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    le32(out, static_cast<std::uint32_t>(e.size()));
    append(out, e);
  }
  return out;
}

TEST(MixedInKeyFlac, VorbisCommentEntries) {
  Bytes file = text_bytes("fLaC");
  append(file, flac_block(0, false, Bytes(34, 0)));  // stream info
  append(file, flac_block(4, true, vorbis_comments({text_bytes("key=9B"), text_bytes("Comment=9B - Energy 4"),
                                                    Bytes{'C', 'O', 'M', 'M', 'E', 'N', 'T', '=', 0xFF},
                                                    text_bytes("BPM=126.5"), text_bytes("no separator")})));
  // A block after the last one is not read.
  append(file, flac_block(4, true, vorbis_comments({text_bytes("KEY=1A")})));
  auto meta = read_bytes_as_file("mik.flac", file);
  EXPECT_EQ(meta.initial_key, "09B");
  EXPECT_EQ(meta.comment, "9B - Energy 4");  // the invalid UTF-8 entry is skipped
  EXPECT_EQ(meta.energy, 4);
  EXPECT_EQ(meta.bpm, 126.5);

  // A later empty INITIALKEY clears the key.
  Bytes cleared = text_bytes("fLaC");
  append(cleared, flac_block(4, true, vorbis_comments({text_bytes("KEY=9B"), text_bytes("INITIALKEY=")})));
  meta = parse_flac_comments(cleared);
  EXPECT_FALSE(meta.initial_key.has_value());
  EXPECT_FALSE(meta.camelot_key.has_value());

  // An entry longer than its block ends the block but keeps what came before.
  Bytes body = vorbis_comments({text_bytes("KEY=3A")});
  le32(body, 1000);
  append(body, "BPM=99");
  Bytes truncated = text_bytes("fLaC");
  append(truncated, flac_block(4, true, body));
  meta = parse_flac_comments(truncated);
  EXPECT_EQ(meta.initial_key, "03A");
  EXPECT_FALSE(meta.bpm.has_value());
}

Bytes riff_chunk(std::string_view id, const Bytes& data) {
  Bytes out = text_bytes(id);
  le32(out, static_cast<std::uint32_t>(data.size()));
  append(out, data);
  if (data.size() % 2 == 1) out.push_back(0);
  return out;
}

TEST(MixedInKeyRiff, WavInfoChunk) {
  Bytes info = text_bytes("INFO");
  append(info, riff_chunk("INAM", text_bytes("odd")));  // odd size: a pad byte follows
  append(info, riff_chunk("IKEY", text_bytes("4A\0")));
  append(info, riff_chunk("ICMT", text_bytes(" Energy 8 ")));
  Bytes body = text_bytes("WAVE");
  append(body, riff_chunk("fmt ", Bytes(16, 0)));
  append(body, riff_chunk("data", Bytes(5, 0)));
  append(body, riff_chunk("LIST", info));
  Bytes file = text_bytes("RIFF");
  le32(file, static_cast<std::uint32_t>(body.size()));
  append(file, body);
  const auto meta = read_bytes_as_file("mik.wav", file);
  EXPECT_EQ(meta.initial_key, "04A");
  EXPECT_EQ(key_text(meta.camelot_key), "04A");
  EXPECT_EQ(meta.energy, 8);
  EXPECT_FALSE(meta.bpm.has_value());

  // A LIST chunk that claims more bytes than the file holds ends the walk.
  Bytes cut = file;
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(parse_riff_info_chunks(cut).initial_key.has_value());
}

Bytes mp4_atom(std::string_view type, const Bytes& body) {
  Bytes out;
  be32(out, static_cast<std::uint32_t>(body.size() + 8));
  append(out, type);
  append(out, body);
  return out;
}

Bytes mp4_data(std::string_view text) {
  Bytes body{0, 0, 0, 1, 0, 0, 0, 0};  // type UTF-8, locale
  append(body, text);
  return mp4_atom("data", body);
}

TEST(MixedInKeyMp4, CommentAndInitialKeyItems) {
  Bytes freeform = mp4_atom("mean", text_bytes("\0\0\0\0com.apple.iTunes"));
  append(freeform, mp4_atom("name", text_bytes(std::string("\0\0\0\0initialkey", 14))));
  append(freeform, mp4_data("5A"));
  Bytes ilst = mp4_atom("\xA9" "cmt", mp4_data("5A - Energy 5"));
  append(ilst, mp4_atom("----", freeform));
  Bytes file = mp4_atom("ftyp", text_bytes("M4A \0\0\0\0"));
  append(file, mp4_atom("moov", mp4_atom("udta", mp4_atom("meta", mp4_atom("ilst", ilst)))));
  const auto meta = read_bytes_as_file("mik.m4a", file);
  EXPECT_EQ(key_text(meta.camelot_key), "05A");
  EXPECT_EQ(meta.initial_key, "05A");
  EXPECT_EQ(meta.energy, 5);
  EXPECT_EQ(meta.comment, "5A - Energy 5");

  EXPECT_EQ(extract_mp4_data_atom(mp4_data("  8B  ")), "8B");
  EXPECT_FALSE(extract_mp4_data_atom(text_bytes("data")).has_value());  // no size before it
  EXPECT_FALSE(extract_mp4_data_atom(text_bytes("none here")).has_value());
}

TEST(MixedInKeyFile, ShortUnknownAndMissingFiles) {
  EXPECT_FALSE(read_bytes_as_file("nine.bin", text_bytes("ID3\4\0\0\0\0\0")).initial_key);
  const auto unknown = read_bytes_as_file("unknown.bin", Bytes(64, 'x'));
  EXPECT_FALSE(unknown.comment || unknown.initial_key || unknown.energy || unknown.bpm);
  const auto missing = read_mixed_in_key_from_file(fixture_path("missing.mp3"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().display().rfind("io error: ", 0), 0u);
}

TEST(MixedInKeyFile, FilesTaggedByFfmpeg) {
  // ffmpeg writes a "comment" into an MP3 as a TXXX frame, not as COMM, so only key and tempo
  // come through there.
  const std::string mp3 = make_fixture(
      "mik-tagged.mp3", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                         "-metadata", "TKEY=8A", "-metadata", "TBPM=124", "-metadata", "comment=8A - Energy 6",
                         "-c:a", "libmp3lame", "-b:a", "64k", "{out}"});
  auto read = read_mixed_in_key_from_file(mp3);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(key_text(read.value().camelot_key), "08A");
  EXPECT_FALSE(read.value().energy.has_value());
  EXPECT_EQ(read.value().bpm, 124.0);

  const std::string flac = make_fixture(
      "mik-tagged.flac", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                          "-metadata", "KEY=F#m", "-metadata", "COMMENT=Energy 3", "-metadata", "BPM=99",
                          "{out}"});
  read = read_mixed_in_key_from_file(flac);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().initial_key, "F#m");
  EXPECT_EQ(key_text(read.value().camelot_key), "11A");
  EXPECT_EQ(read.value().energy, 3);
  EXPECT_EQ(read.value().bpm, 99.0);
}

}  // namespace
}  // namespace kavrel::engine::imports::mixed_in_key
