// The ID3v2 tag walk and the SYLT content reader.

#include "fixture.h"
#include "lyrics/id3_frames.h"

namespace {

using namespace kavrel::engine;
using namespace kavrel::engine::lyrics;
using namespace lyrics_test;

// Most walk cases wrap these same bytes. An accepted case compares them byte for byte, so the walk
// must hand back the frame content with none of the surrounding header bytes left on it.
const Bytes kPayload = sylt_content(0, "eng", {{"hi", 1000}});

// A null `error` means that the walk must succeed. Whether a payload is then expected is not
// stored here, because the check loop works that out from the bytes of `file`.
struct WalkCase {
  const char* name;
  Bytes file;
  const char* error;  // unsupported detail, or null
};

// Runs the walk on a file holding `bytes`.
LyricsResult<Id3LyricsFrames> walk(const ScratchDir& dir, const Bytes& bytes) {
  // Each call uses the same file name, so write_file has to replace what the previous case left
  // there.
  const std::string path = dir / "track.mp3";
  write_file(path, bytes);
  return id3_frames::read(path);
}

// Builds a Bytes value that can stand as an operand of `+`, which a bare braced list cannot. Each
// value is cut to its low eight bits.
Bytes raw(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(Id3Frames, HeaderAndFrameRefusals) {
  ScratchDir dir;
  Bytes sylt3 = frame(3, "SYLT", kPayload);
  // In v2.3 the extended header size leaves out its own four bytes, so a size of 6 describes 4 + 6
  // = 10 bytes.
  Bytes ext3 = raw({0, 0, 0, 6, 0, 0, 0, 0, 0, 0});
  // Five bytes do follow the size field, so the refusal comes from the value 5 itself and not from
  // missing data.
  Bytes ext3_small = raw({0, 0, 0, 5, 0, 0, 0, 0, 0});
  // In v2.4 the extended header size is synchsafe and counts itself, so the same value 6 describes
  // 6 bytes in all. Mixing up the two rules would start the frame walk four bytes off.
  Bytes ext4 = raw({0, 0, 0, 6, 1, 0});
  // The last four bytes are the tag size. Synchsafe bytes carry seven bits each, so 0x80 in the
  // third of them can't be valid.
  Bytes size_bad = raw({'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0});
  // Six header bytes here, then put_synchsafe appends the four size bytes to complete the ten. No
  // body follows, so getting the 16 MiB message rather than the truncation one shows that the
  // limit is checked before the file length.
  Bytes too_big = raw({'I', 'D', '3', 4, 0, 0});
  put_synchsafe(too_big, kMaxId3TagSize + 1);
  // A complete ten-byte header that announces 100 bytes of body, with nothing behind it.
  Bytes truncated = raw({'I', 'D', '3', 3, 0, 0});
  put_synchsafe(truncated, 100);
  // The same flag bit is judged by version: 0x10 is the footer bit in v2.4 but unknown in v2.3.
  // Byte 4 of a tag is its revision. Byte 7 of a frame is the low byte of its size, so 0x7F there
  // claims far more than the short payload holds. The nonzero padding case puts its 1 after eight
  // zeros, so a walk that stopped at the first zero byte would miss it.
  const WalkCase cases[] = {
      {"not a tag", raw({'I', 'D', 'X', 3, 0, 0, 0, 0, 0, 0}), nullptr},
      {"two bytes", raw({'I', 'D'}), nullptr},
      {"short header", raw({'I', 'D', '3', 3, 0, 0}), "truncated ID3 header"},
      {"version 2", tag(2, sylt3), "ID3 version (only v2.3 and v2.4 are supported)"},
      {"version 5", tag(5, sylt3), "ID3 version (only v2.3 and v2.4 are supported)"},
      {"revision FF", [&] { Bytes t = tag(3, sylt3); t[4] = 0xFF; return t; }(), "ID3 version (only v2.3 and v2.4 are supported)"},
      {"v3 experimental", tag(3, sylt3, 0x20), nullptr},
      {"v4 footer", tag(4, frame(4, "SYLT", kPayload), 0x10), nullptr},
      {"v3 footer bit", tag(3, sylt3, 0x10), "unknown ID3 header flags"},
      {"v4 low bit", tag(4, frame(4, "SYLT", kPayload), 0x01), "unknown ID3 header flags"},
      {"unsynchronised", tag(3, sylt3, 0x80), "unsynchronised ID3 tag"},
      {"size byte with top bit", size_bad, "invalid ID3 synchsafe size"},
      {"tag above 16 MiB", too_big, "ID3 tag exceeds 16 MiB"},
      {"tag past the file", truncated, "truncated ID3 tag"},
      {"v3 extended header", tag(3, ext3 + sylt3, 0x40), nullptr},
      {"v3 extended header too small", tag(3, ext3_small + sylt3, 0x40), "invalid ID3 extended header size"},
      {"v4 extended header", tag(4, ext4 + frame(4, "SYLT", kPayload), 0x40), nullptr},
      {"v4 extended header too small", tag(4, raw({0, 0, 0, 5, 1}) + frame(4, "SYLT", kPayload), 0x40), "invalid ID3 extended header size"},
      {"extended header beyond body", tag(3, raw({0, 0, 0, 40}), 0x40), "invalid ID3 extended header size"},
      {"body shorter than extended size", tag(3, raw({0, 0}), 0x40), "truncated ID3 extended header"},
      {"lower-case frame id", tag(3, frame(3, "Sylt", kPayload)), "invalid or truncated ID3 frame header"},
      {"short frame header", tag(3, sylt3 + raw({'T', 'I', 'T'})), "invalid or truncated ID3 frame header"},
      {"frame past tag", [&] { Bytes b = sylt3; b[7] = 0x7F; return tag(3, b); }(), "ID3 frame extends past tag"},
      {"zero padding", tag(3, sylt3 + Bytes(64, 0)), nullptr},
      {"nonzero padding", tag(3, sylt3 + Bytes(8, 0) + raw({1}) + Bytes(3, 0)), "nonzero ID3 padding"},
      {"v3 grouping on empty SYLT", tag(3, frame(3, "SYLT", {}, 0x20)), "truncated SYLT grouping identity"},
      {"v4 length indicator mismatch", tag(4, frame(4, "SYLT", raw({0, 0, 0, 9}) + kPayload, 0x01)), "invalid SYLT data length indicator"},
      {"v4 length indicator short", tag(4, frame(4, "SYLT", raw({0, 0}), 0x01)), "invalid SYLT data length indicator"},
  };
  for (const auto& c : cases) {
    auto r = walk(dir, c.file);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      // Refusals of the content share one kind. Io is kept for failures to reach the file.
      EXPECT_EQ(r.error().kind, LyricsErrorKind::Unsupported) << c.name;
      EXPECT_EQ(r.error().text, c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      // Picks out the accepted files that hold a frame: longer than the ten-byte header and with
      // '3' as the third byte. The length test must come first, because the two-byte case has no
      // third byte to read. The "IDX" file is exactly ten bytes and so lands in the other branch.
      if (c.file.size() > 10 && c.file[2] == '3') {
        ASSERT_TRUE(r->sylt_payload) << c.name;
        EXPECT_EQ(*r->sylt_payload, kPayload) << c.name;
      } else {
        EXPECT_FALSE(r->sylt_payload) << c.name;
      }
    }
  }
}

TEST(Id3Frames, TagSizeLimitIsInclusive) {
  ScratchDir dir;
  // The body alone is as large as the limit, so the file is ten bytes larger still. The limit
  // therefore covers the size field's value and not the header.
  Bytes body(kMaxId3TagSize, 0);
  // Encoding 0, language, an empty descriptor ended by its zero, then the text "x".
  const Bytes f = frame(4, "USLT", raw({0, 'e', 'n', 'g', 0, 'x'}));
  // The frame is written over the first zeros instead of being appended, which keeps the body at
  // the exact limit. The remaining zeros then count as padding.
  std::copy(f.begin(), f.end(), body.begin());
  auto r = walk(dir, tag(4, body));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->has_uslt);
}

TEST(Id3Frames, WhichSyltFrameIsTaken) {
  ScratchDir dir;
  // Differs from kPayload in language, text and time, so the result shows which of the two frames
  // was taken.
  const Bytes second = sylt_content(0, "deu", {{"zwei", 5}});
  const Bytes uslt = frame(3, "USLT", raw({0, 'e', 'n', 'g', 0, 'x'}));

  // The USLT frame sits behind the first SYLT frame, so the walk has to carry on after it has its
  // payload. The second SYLT frame must neither replace that payload nor leave a note.
  auto two = walk(dir, tag(3, frame(3, "SYLT", kPayload) + uslt + frame(3, "SYLT", second)));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two->sylt_payload, kPayload);
  EXPECT_TRUE(two->has_uslt);
  EXPECT_FALSE(two->sylt_note);

  // In v2.3 the flag 0x80 marks a compressed frame. The first SYLT frame decides even when it
  // can't be used: the second one is readable, yet the result is a note and no payload.
  auto compressed = walk(dir, tag(3, frame(3, "SYLT", kPayload, 0x80) + frame(3, "SYLT", second)));
  ASSERT_TRUE(compressed);
  EXPECT_FALSE(compressed->sylt_payload);
  EXPECT_EQ(compressed->sylt_note, "unsupported SYLT compression, encryption, unsynchronisation or format flags");
  EXPECT_FALSE(compressed->has_uslt);

  // The extra bytes of a v2.4 frame come in this order: one group byte, then a four-byte synchsafe
  // length. The length counts only the content after these five bytes.
  Bytes grouped{7};
  put_synchsafe(grouped, static_cast<std::uint32_t>(kPayload.size()));
  // 0x41 is 0x40 for grouping plus 0x01 for the data length indicator, so both extras must be
  // removed before the payload matches.
  auto v4 = walk(dir, tag(4, frame(4, "SYLT", grouped + kPayload, 0x41)));
  ASSERT_TRUE(v4) << v4.error().display();
  EXPECT_EQ(*v4->sylt_payload, kPayload);

  // In v2.3 grouping is 0x20 and puts one byte, here 9, in front of the content.
  auto v3_grouped = walk(dir, tag(3, frame(3, "SYLT", raw({9}) + kPayload, 0x20)));
  ASSERT_TRUE(v3_grouped);
  EXPECT_EQ(*v3_grouped->sylt_payload, kPayload);

  // The v4 grouping bit means nothing in v3, where 0x40 is encryption.
  auto v3_encrypted = walk(dir, tag(3, frame(3, "SYLT", kPayload, 0x40)));
  ASSERT_TRUE(v3_encrypted);
  EXPECT_TRUE(v3_encrypted->sylt_note);
}

TEST(Id3Frames, OperatingSystemFailuresAreIo) {
  ScratchDir dir;
  auto missing = id3_frames::read(dir / "missing.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LyricsErrorKind::Io);
  // The folder exists, so this is a refusal of the kind of path and not a failed system call. That
  // is why the kind is Unsupported and not Io.
  auto folder = id3_frames::read(dir.path.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, LyricsErrorKind::Unsupported);
  EXPECT_EQ(folder.error().text, "trackPath must name a regular file");
}

// UTF-16 text with an optional mark, in the given order, terminated.
Bytes utf16(const std::u16string& s, bool little, bool mark) {
  Bytes out;
  if (mark) out = little ? raw({0xFF, 0xFE}) : raw({0xFE, 0xFF});
  // Works on single code units without looking at surrogates. A pair such as U+1F600 comes out as
  // two units, and a lone surrogate passes through unchanged, which the failure cases need.
  for (const char16_t c : s) {
    const auto hi = static_cast<std::uint8_t>(c >> 8);
    const auto lo = static_cast<std::uint8_t>(c & 0xFF);
    if (little) {
      out.push_back(lo);
      out.push_back(hi);
    } else {
      out.push_back(hi);
      out.push_back(lo);
    }
  }
  // The terminator is one whole zero code unit, so it takes two bytes and looks the same in either
  // byte order.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The time after each SYLT text is four big-endian bytes, whatever byte order the text itself
// uses.
Bytes be32(std::uint32_t v) {
  Bytes out;
  put_be32(out, v);
  return out;
}

// A flat copy of a line that can be compared with `==`. It has no word times because `parsed`
// checks those while copying.
struct Parsed {
  std::string text;
  std::uint64_t ms;
  std::vector<std::string> words;
  bool operator==(const Parsed&) const = default;
};

std::vector<Parsed> parsed(const std::vector<LyricLine>& lines) {
  std::vector<Parsed> out;
  for (const auto& l : lines) {
    Parsed p{l.text, l.start_ms, {}};
    for (const auto& w : l.words) {
      // SYLT stores one time per entry, so a word can only start when its line does.
      EXPECT_EQ(w.start_ms, l.start_ms);
      p.words.push_back(w.text);
    }
    out.push_back(p);
  }
  return out;
}

TEST(SyltContent, EncodingsAndByteOrder) {
  // Encoding 1 (UTF-16 with a mark), the language, time format 2 for milliseconds and content type
  // 1 for lyrics. head2 differs only in using encoding 2, UTF-16 big-endian.
  const Bytes head1 = raw({1, 'e', 'n', 'g', 2, 1});
  const Bytes head2 = raw({2, 'e', 'n', 'g', 2, 1});
  struct Case {
    const char* name;
    Bytes content;
    std::vector<Parsed> lines;
  };
  // A mark read on the descriptor stays in force for later texts that have none. Encoding 2 starts
  // as big-endian, but a mark on a text still overrides that. An entry gives a word only if it
  // holds a single one: "\nword" keeps its line break in the line text and yields "word", while
  // "two words" yields no word at all.
  const Case cases[] = {
      {"latin-1", raw({0, 'e', 'n', 'g', 2, 1, 0, 'c', 'a', 'f', 0xE9, 0}) + be32(10), {{"café", 10, {"café"}}}},
      {"utf-8", raw({3, 'e', 'n', 'g', 2, 2, 'd', 0}) + raw({0xE2, 0x82, 0xAC, 0}) + be32(20), {{"€", 20, {"€"}}}},
      {"utf-16 mark on the descriptor only", head1 + utf16(u"d", true, true) + utf16(u"hé", true, false) + be32(5) +
                                                 utf16(u"a b", true, false) + be32(6),
       {{"hé", 5, {"hé"}}, {"a b", 6, {}}}},
      {"utf-16 mark on every text", head1 + utf16(u"", false, true) + utf16(u"x", false, true) + be32(1), {{"x", 1, {"x"}}}},
      {"utf-16 big-endian without mark", head2 + utf16(u"", false, false) + utf16(u"\U0001F600", false, false) + be32(2),
       {{"\U0001F600", 2, {"\U0001F600"}}}},
      {"utf-16BE text with a little-endian mark", head2 + utf16(u"", false, false) + utf16(u"q", true, true) + be32(3),
       {{"q", 3, {"q"}}}},
      {"equal times and a line break", sylt_content(0, "eng", {{"one", 1000}, {"\nword", 1000}, {"two words", 1000}}),
       {{"one", 1000, {"one"}}, {"\nword", 1000, {"word"}}, {"two words", 1000, {}}}},
      {"nothing after the descriptor", sylt_content(0, "eng", {}), {}},
  };
  for (const auto& c : cases) {
    auto r = parse_id3_sylt(c.content);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_EQ(parsed(r.value()), c.lines) << c.name;
  }
}

TEST(SyltContent, Failures) {
  const Bytes head1 = raw({1, 'e', 'n', 'g', 2, 1});
  struct Case {
    const char* name;
    Bytes content;
    io::IoErrorKind kind;
    const char* message;
  };
  // The kind separates values that are well formed but not handled (encoding 4, time format 1,
  // content type 3) from damaged bytes. "Short time" has three of the four time bytes. 900 after
  // 1000 fails, although equal times pass above. Encoding 1 has no default byte order, so text
  // without any mark before it is refused.
  const Case cases[] = {
      {"six bytes", raw({0, 'e', 'n', 'g', 2, 1}), io::IoErrorKind::CorruptPayload, "ID3 SYLT payload too short"},
      {"encoding 4", sylt_content(4, "eng", {{"a", 1}}), io::IoErrorKind::UnsupportedFormat, "unsupported SYLT encoding"},
      {"time format 1", sylt_content(0, "eng", {{"a", 1}}, 1), io::IoErrorKind::UnsupportedFormat,
       "unsupported SYLT timestamp format 1 (expected 0x02 ms)"},
      {"content type 3", sylt_content(0, "eng", {{"a", 1}}, 2, 3), io::IoErrorKind::UnsupportedFormat,
       "SYLT content is not lyrics or text transcription"},
      {"unterminated descriptor", raw({0, 'e', 'n', 'g', 2, 1, 'd'}), io::IoErrorKind::CorruptPayload, "unterminated SYLT descriptor"},
      {"short time", raw({0, 'e', 'n', 'g', 2, 1, 0, 'a', 0, 0, 0}), io::IoErrorKind::CorruptPayload, "truncated SYLT text or timestamp"},
      {"unterminated entry", raw({0, 'e', 'n', 'g', 2, 1, 0, 'a'}), io::IoErrorKind::CorruptPayload, "truncated SYLT text or timestamp"},
      {"time goes back", sylt_content(0, "eng", {{"a", 1000}, {"b", 900}}), io::IoErrorKind::CorruptPayload, "non-monotonic SYLT timestamp"},
      {"utf-16 without any mark", head1 + utf16(u"d", true, false) + utf16(u"x", true, false) + be32(1),
       io::IoErrorKind::CorruptPayload, "invalid SYLT text encoding"},
      {"unpaired surrogate", head1 + utf16(u"", true, true) + utf16(std::u16string(1, char16_t(0xD800)), true, false) + be32(1),
       io::IoErrorKind::CorruptPayload, "invalid SYLT text encoding"},
      {"bad utf-8", raw({3, 'e', 'n', 'g', 2, 1, 0, 0xC3, 0}) + be32(1), io::IoErrorKind::CorruptPayload, "invalid SYLT text encoding"},
  };
  for (const auto& c : cases) {
    auto r = parse_id3_sylt(c.content);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  SyltByteOrder order = SyltByteOrder::unknown;
  // The literal is split because `a` is a hex digit and would otherwise become part of the \xFE
  // escape. The mark is read before the length is found to be odd, so `order` changes even though
  // the call fails.
  EXPECT_FALSE(decode_sylt_text(1, std::string("\xFF\xFE" "a", 3), order));  // odd length after the mark
  EXPECT_EQ(order, SyltByteOrder::little);
}

}  // namespace
