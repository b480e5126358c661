// Tag probing: text rules (cleaning, genre, rating, BPM), metadata precedence, ID3 frames, the
// file-name parse, and real tagged files checked against ffprobe.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "io/audio_tags.h"
#include "io/tag_text.h"

using namespace kavrel::engine::io;
using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::source_wav;

namespace {

// Lays out a frame as a four-character id, the size of the body alone, two zero flag bytes and the
// body. Version 4 stores the size with 7 bits to a byte, version 3 with 8: a body of 200 bytes is
// written as 00 00 01 48 in the first and 00 00 00 C8 in the second. Pass the same `major` here as
// to id3_tag, or a reader will take the sizes in the wrong form.
std::vector<std::uint8_t> id3_frame(const char* id, const std::vector<std::uint8_t>& body, int major = 3) {
  std::vector<std::uint8_t> f(id, id + 4);
  const auto n = static_cast<std::uint32_t>(body.size());
  if (major == 4) {
    for (int s : {21, 14, 7, 0}) f.push_back(static_cast<std::uint8_t>((n >> s) & 0x7F));
  } else {
    for (int s : {24, 16, 8, 0}) f.push_back(static_cast<std::uint8_t>(n >> s));
  }
  f.push_back(0);
  f.push_back(0);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// The encoding byte comes first and no terminator follows, so the frame size alone marks where the
// text ends.
std::vector<std::uint8_t> text_body(const std::string& text, std::uint8_t encoding = 0) {
  std::vector<std::uint8_t> b{encoding};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// Joins finished frames behind the 10-byte header. Unlike frame sizes, the tag size uses 7 bits to
// a byte in both versions, and it doesn't count the header itself.
std::vector<std::uint8_t> id3_tag(const std::vector<std::vector<std::uint8_t>>& frames, int major = 3) {
  std::vector<std::uint8_t> body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  std::vector<std::uint8_t> t{'I', 'D', '3', static_cast<std::uint8_t>(major), 0, 0};
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int s : {21, 14, 7, 0}) t.push_back(static_cast<std::uint8_t>((n >> s) & 0x7F));
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

// The body is an owner string ended by NUL, then the rating byte, then a four-byte play counter of
// 1. A reader has to find the NUL before it can locate the rating.
std::vector<std::uint8_t> popm(std::uint8_t rating) {
  std::vector<std::uint8_t> b{'a', '@', 'b', 0, rating, 0, 0, 0, 1};
  return b;
}

}  // namespace

TEST(TagText, RatingsGenresAndBpm) {
  struct Rating {
    const char* text;
    std::optional<int> stars;
  };
  // The expected stars fit three scales chosen by size: up to 5 is stars, up to 100 is percent, up
  // to 255 is a byte value, each rounded up. So "64" is 64 / 20 = 3.2 and gives 4, while "101" is
  // 101 / 51 = 1.98 and gives only 2. In a list, a zero or a word is passed over for the next
  // value ("0|3", "abc;5"), but "300 4" gives nothing.
  for (const Rating& c : {Rating{"4", 4}, Rating{"0.4", 1}, Rating{"80", 4}, Rating{"64", 4}, Rating{"196", 4},
                          Rating{"255", 5}, Rating{"300", std::nullopt}, Rating{"0|3", 3}, Rating{"abc", std::nullopt},
                          Rating{"  ", std::nullopt}, Rating{"2.5", 3}, Rating{"101", 2}, Rating{"abc;5", 5},
                          Rating{"300 4", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    const auto r = parse_rating_stars(c.text);
    EXPECT_EQ(r ? std::optional<int>(*r) : std::nullopt, c.stars);
  }
  struct Genre {
    const char* text;
    std::optional<std::string> genre;
  };
  // Leading numbers in parentheses are stripped, also when repeated, and a value that is only a
  // number counts as no genre instead of being looked up. "(RX)" holds no number, so it stays part
  // of the text.
  for (const Genre& c : {Genre{"(17)Rock", "Rock"}, Genre{"(17)", std::nullopt}, Genre{"17", std::nullopt},
                         Genre{"(RX)Remix", "(RX)Remix"}, Genre{"(12)(4)Disco", "Disco"}, Genre{"(12)", std::nullopt},
                         Genre{" \t Deep House\n", "Deep House"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_genre_value(c.text), c.genre);
  }
  // The explicit length is needed because the literal starts with a NUL, at which construction
  // from a plain pointer would stop. The ideographic space (U+3000) and the no-break space
  // (U+00A0) must be trimmed like ordinary blanks.
  EXPECT_EQ(clean_tag_value(std::string("\0 \xE3\x80\x80Name\xC2\xA0\0", 11)), "Name");
  EXPECT_EQ(clean_tag_value(std::string("\0\0", 2)), std::nullopt);
  EXPECT_EQ(parse_bpm_tag(" 128.5 "), 128.5);
  // A tempo outside the accepted range reads as absent and isn't clamped: 39.9 is too low, while
  // 240 is still accepted.
  EXPECT_EQ(parse_bpm_tag("39.9"), std::nullopt);
  EXPECT_EQ(parse_bpm_tag("240"), 240.0);
  EXPECT_EQ(parse_bpm_tag("fast"), std::nullopt);
}

TEST(TagText, PopmRatingBytesFollowThePlayerConvention) {
  struct Case {
    std::uint8_t byte;
    std::optional<int> stars;
  };
  // This scale is not the one used for rating text: byte 64 means 2 stars here, while the text
  // "64" means 4. Byte 0 means unrated, not zero stars, and only 255 reaches 5.
  for (const Case& c : {Case{0, std::nullopt}, Case{1, 1}, Case{63, 1}, Case{64, 2}, Case{128, 3}, Case{196, 4},
                        Case{254, 4}, Case{255, 5}}) {
    const auto s = popm_byte_to_stars(c.byte);
    // The cast makes a failure print the number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(s ? std::optional<int>(*s) : std::nullopt, c.stars) << int(c.byte);
  }
}

TEST(TagText, Id3TextEncodings) {
  auto dec = [](std::vector<std::uint8_t> b) { return decode_id3_frame_text(b); };
  EXPECT_EQ(dec({0, 'C', 'a', 'f', 0xE9}), "Caf\xC3\xA9");                  // ISO-8859-1
  EXPECT_EQ(dec({1, 'H', 0, 'i', 0}), "Hi");                                 // UTF-16 without BOM: little-endian
  EXPECT_EQ(dec({1, 0xFE, 0xFF, 0, 'H', 0, 'i', 0, 0, 0, 'x'}), "Hi");     // BOM big-endian, stops at zero unit
  EXPECT_EQ(dec({2, 0, 'O', 0, 'K', 0}), "OK");                              // UTF-16BE, odd last byte ignored
  // The expected literal is split in two because 'A' is a hex digit and would otherwise be read as
  // part of the \xBD escape.
  EXPECT_EQ(dec({1, 0xFF, 0xFE, 0x00, 0xD8, 'A', 0}), "\xEF\xBF\xBD" "A");  // unpaired surrogate
  EXPECT_EQ(dec({3, 'o', 0xFF, 'k'}), "o\xEF\xBF\xBDk");                   // invalid UTF-8 replaced
  EXPECT_EQ(dec({3, 'a', 0, 'b'}), std::string("a\0b", 3));                  // several values keep their NUL
  EXPECT_EQ(dec({0, ' ', ' '}), std::nullopt);
}

TEST(TagProbe, MetadataRevisionPrecedence) {
  AudioFileTags t;
  // Each field takes the first value that survives cleaning. BPM "300" is out of range and leaves
  // the field empty, so TBPM can still fill it; the blank standard title likewise makes way for
  // TIT2. ALBUMARTIST finds the artist already set and changes nothing.
  const std::vector<MetadataTag> first = {
      {std::nullopt, "ARTIST", "First Artist"},
      {std::nullopt, "ALBUMARTIST", "Album Artist"},
      {std::nullopt, "BPM", "300"},
      {std::nullopt, "TBPM", "128.5"},
      {std::nullopt, "initialkey", " 8A "},
      {std::nullopt, "RATING", "0|3"},
      {StandardTagKey::TrackTitle, "title", "  "},  // standard key, cleans to nothing: done
      {std::nullopt, "TIT2", "Raw Title"},
      {StandardTagKey::Genre, "genre", "(4)Disco"},
  };
  ingest_metadata_revision(first, t);
  // A later revision only fills gaps: its artist is ignored, while its album lands in a field that
  // is still empty.
  const std::vector<MetadataTag> later = {{StandardTagKey::Artist, "artist", "Later"},
                                          {StandardTagKey::Album, "album", "Album"}};
  ingest_metadata_revision(later, t);
  EXPECT_EQ(t.artist, "First Artist");
  EXPECT_EQ(t.bpm_tag, 128.5);
  EXPECT_EQ(t.initial_key, "8A");
  EXPECT_EQ(t.rating_stars, 3);
  EXPECT_EQ(t.title, "Raw Title");
  EXPECT_EQ(t.genre, "Disco");
  EXPECT_EQ(t.album, "Album");

  AudioFileTags u;
  // Neither artist key outranks the other. With the order reversed, the album artist comes first
  // and is kept.
  const std::vector<MetadataTag> album_artist_first = {{std::nullopt, "ALBUMARTIST", "AA"},
                                                       {std::nullopt, "ARTIST", "A"}};
  ingest_metadata_revision(album_artist_first, u);
  EXPECT_EQ(u.artist, "AA");
}

TEST(TagProbe, Id3ChunkFrames) {
  AudioFileTags t;
  // TPE2 stands before TPE1, so the same first-come rule gives "Band". The genre "(12)" and the
  // tempo 39.9 are well-formed frames whose text is rejected, and their fields must stay empty
  // without stopping the walk.
  parse_aiff_id3_chunk(id3_tag({id3_frame("TPE2", text_body("Band")), id3_frame("TPE1", text_body("Singer")),
                                id3_frame("TCON", text_body("(12)")), id3_frame("TBPM", text_body("39.9")),
                                id3_frame("POPM", popm(196)), id3_frame("TKEY", text_body("Am")),
                                id3_frame("TIT2", {1, 'H', 0, 'i', 0})}),
                       t);
  EXPECT_EQ(t.artist, "Band");
  EXPECT_EQ(t.genre, std::nullopt);
  EXPECT_EQ(t.bpm_tag, std::nullopt);
  EXPECT_EQ(t.rating_stars, 4);
  EXPECT_EQ(t.initial_key, "Am");
  EXPECT_EQ(t.title, "Hi");

  AudioFileTags v4;
  // A POPM byte of 0 leaves the rating unset, and the walk must still go on to the album frame
  // behind it.
  parse_aiff_id3_chunk(id3_tag({id3_frame("POPM", popm(0), 4), id3_frame("TALB", text_body("LP"), 4)}, 4), v4);
  EXPECT_EQ(v4.rating_stars, std::nullopt);
  EXPECT_EQ(v4.album, "LP");

  // A frame claiming more bytes than the tag holds ends the walk; earlier frames stay.
  auto tag = id3_tag({id3_frame("TIT2", text_body("Kept")), id3_frame("TALB", text_body("Lost"))});
  // The last frame ends with 5 body bytes (encoding plus "Lost") after 2 flag bytes, so the lowest
  // size byte is the 8th from the end. Its value changes from 5 to 127, far more than the tag
  // still holds.
  tag[tag.size() - 8] = 0x7F;  // TALB size
  AudioFileTags w;
  parse_aiff_id3_chunk(tag, w);
  EXPECT_EQ(w.title, "Kept");
  EXPECT_EQ(w.album, std::nullopt);
}

TEST(TagProbe, ArtistAndTitleFromFileNames) {
  struct Case {
    const char* path;
    std::optional<std::string> artist;
    std::string title;
  };
  // A leading number is dropped only when a separator such as " - ", ")" or "." follows it, so
  // "2024 Mix" and "123" stay whole. En and em dashes split artist from title just as a hyphen
  // does. With nothing before the dash there is no artist and the dash stays in the title. An
  // empty stem or invalid UTF-8 falls back to "Untitled Track".
  for (const Case& c : {Case{"/m/01 - Some Artist - Song_Title.wav", "Some Artist", "Song Title"},
                        Case{"03) Intro.mp3", std::nullopt, "Intro"}, Case{"2024 Mix.wav", std::nullopt, "2024 Mix"},
                        Case{"Artist \xE2\x80\x93 Title.flac", "Artist", "Title"},
                        Case{"A \xE2\x80\x94 B.flac", "A", "B"}, Case{".wav", std::nullopt, "Untitled Track"},
                        Case{"12. Track.mp3", std::nullopt, "Track"}, Case{"123", std::nullopt, "123"},
                        Case{"7 - Only.ogg", std::nullopt, "Only"}, Case{" - Title.mp3", std::nullopt, "- Title"},
                        Case{"Name\xFF.mp3", std::nullopt, "Untitled Track"}}) {
    SCOPED_TRACE(c.path);
    const auto r = parse_artist_title_from_filename(c.path);
    EXPECT_EQ(r.artist, c.artist);
    EXPECT_EQ(r.title, c.title);
  }
}

TEST(TagProbe, TaggedFilesAgreeWithFfprobe) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    std::vector<std::string> meta;
  };
  const std::vector<Case> cases = {
      {"tagged.mp3", {"-c:a", "libmp3lame"}, {"title=Song Title", "artist=The Artist", "album=An Album", "genre=Rock", "TBPM=128", "TKEY=8A"}},
      {"tagged.flac", {"-c:a", "flac"}, {"title=Flac T", "artist=FA", "BPM=124.5", "INITIALKEY=Am", "RATING=80"}},
      {"tagged.ogg", {"-c:a", "libvorbis"}, {"title=Ogg T", "ALBUMARTIST=AA", "genre=House"}},
      {"tagged.m4a", {"-c:a", "aac"}, {"title=M4A T", "artist=MA", "album=MAlb", "genre=Techno"}},
  };
  std::map<std::string, AudioFileTags> probed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", source_wav()};
    argv.insert(argv.end(), c.codec.begin(), c.codec.end());
    for (const auto& m : c.meta) argv.insert(argv.end(), {"-metadata", m});
    // ffmpeg applies options to the output named after them, so the path must follow the codec and
    // metadata arguments.
    argv.push_back("{out}");
    const std::string path = make_fixture(c.name, argv);
    const AudioFileTags t = probe_audio_tags(path);
    probed[c.name] = t;
    // One ffprobe call: "section.tags.key=\"value\"" lines; container tags before track tags.
    std::string flat;
    kavrel::test::run_program({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags:format=duration",
                               "-of", "flat", path},
                              &flat);
    std::map<std::string, std::string> ref;
    std::istringstream lines(flat);
    for (std::string line; std::getline(lines, line);) {
      // For format.tags.title="Song Title" the key is what lies between the last dot before '='
      // and the '=' itself. Searching backwards from '=' keeps dots inside a value, as in "124.5",
      // out of it. The value starts 2 past '=' and is size - eq - 3 long, which drops both quotes.
      const auto eq = line.find('=');
      const auto dot = line.rfind('.', eq);
      std::string key = line.substr(dot + 1, eq - dot - 1);
      // Containers differ in the case of their keys, so they are folded for lookup. The cast
      // matters because std::tolower is undefined for negative char values.
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::string value = line.substr(eq + 2, line.size() - eq - 3);
      // A container tag always overwrites, while a track tag is stored only if its key is new. Ogg
      // keeps its tags on the track, so without that second route its reference would be empty.
      if (line.rfind("format.", 0) == 0 || !ref.count(key)) ref[key] = value;
    }
    // Looking up a missing key in the map yields an empty string, which matches value_or(""), so a
    // tag absent on both sides counts as agreement.
    EXPECT_EQ(t.title.value_or(""), ref["title"]);
    EXPECT_EQ(t.artist.value_or(""), ref["artist"].empty() ? ref["album_artist"] : ref["artist"]);
    EXPECT_EQ(t.album.value_or(""), ref["album"]);
    EXPECT_EQ(t.genre.value_or(""), ref["genre"]);
    ASSERT_TRUE(t.duration_s);
    // The tolerance leaves room for codec padding: one MP3 frame of 1152 samples lasts about 26 ms
    // at 44.1 kHz.
    EXPECT_NEAR(*t.duration_s, std::stod(ref["duration"]), 0.06);
  }
  // Tempo, key and rating are compared with the values written above, not with ffprobe. The FLAC
  // rating "80" is read as a percentage and gives 4 stars.
  const AudioFileTags& flac = probed["tagged.flac"];
  EXPECT_EQ(flac.bpm_tag, 124.5);
  EXPECT_EQ(flac.initial_key, "Am");
  EXPECT_EQ(flac.rating_stars, 4);
  const AudioFileTags& mp3 = probed["tagged.mp3"];
  EXPECT_EQ(mp3.bpm_tag, 128.0);
  EXPECT_EQ(mp3.initial_key, "8A");
}

TEST(TagProbe, Mp3PopmRatingFromTheLeadingTag) {
  // The file is encoded without an ID3v2 tag and without a Xing header, so the tag put in front
  // below is the only leading one, and the duration has to be found without a stored frame count.
  const std::string bare = make_fixture("bare.mp3", {"ffmpeg", "-v", "error", "-i", source_wav(), "-c:a", "libmp3lame",
                                                     "-id3v2_version", "0", "-write_xing", "0", "{out}"});
  auto bytes = id3_tag({id3_frame("TIT2", text_body("Hand Title")), id3_frame("POPM", popm(1))});
  const auto audio = kavrel::test::read_bytes(bare);
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  const std::string path = fixture_path("popm.mp3");
  kavrel::test::write_bytes(path, bytes);
  const AudioFileTags t = probe_audio_tags(path);
  EXPECT_EQ(t.title, "Hand Title");
  EXPECT_EQ(t.rating_stars, 1);
  ASSERT_TRUE(t.duration_s);
  EXPECT_NEAR(*t.duration_s, 1.5, 0.1);
}

TEST(TagProbe, AiffChunksAndUnreadableFiles) {
  // AIFF with NAME, AUTH and an ID3 chunk: the ID3 title wins over NAME; AUTH fills the artist.
  const std::string plain = make_fixture("plain.aiff", {"sox", "-R", source_wav(), "{out}"});
  auto bytes = kavrel::test::read_bytes(plain);
  // Appends a chunk to whatever `bytes` holds at the time, since the vector is captured by
  // reference. The length is taken before padding: an odd payload gets one zero byte to keep
  // chunks on even offsets, and that byte must not be counted.
  auto add_chunk = [&bytes](const char* id, std::vector<std::uint8_t> payload) {
    bytes.insert(bytes.end(), id, id + 4);
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int s : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(n >> s));
    if (payload.size() % 2) payload.push_back(0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  };
  add_chunk("NAME", {'N', 'a', 'm', 'e'});
  add_chunk("AUTH", {'A', 'u', 't', 'h', 'o', 'r'});
  // The FORM size is left as sox wrote it in this first file, so the checks below need the reader
  // to go on past the end it states.
  add_chunk("ID3 ", id3_tag({id3_frame("TIT2", text_body("Id3 Title")), id3_frame("POPM", popm(255))}));
  const std::string path = fixture_path("named.aiff");
  kavrel::test::write_bytes(path, bytes);
  const AudioFileTags t = probe_audio_tags(path);
  EXPECT_EQ(t.title, "Id3 Title");
  EXPECT_EQ(t.artist, "Author");
  EXPECT_EQ(t.rating_stars, 5);
  ASSERT_TRUE(t.duration_s);
  // Uncompressed audio has an exact frame count, 66150 / 44100 = 1.5 s, so hardly any tolerance is
  // needed here.
  EXPECT_NEAR(*t.duration_s, 1.5, 1e-9);

  // An ID3 chunk in the three-letter frame layout of ID3v2.2 is beyond the own walk: the
  // library's reading of it fills the fields the walk left empty.
  bytes = kavrel::test::read_bytes(plain);
  // The last four header bytes hold the tag size. They stay zero until all frames are in place and
  // are filled in below.
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0};
  // Version 2.2 frames have a 6-byte header: three letters, a three-byte size and no flags. The
  // size includes the encoding byte, so "Lib Title" with its 9 characters is stored as 10.
  const auto frame22 = [&tag](const char* id, const std::string& text) {
    tag.insert(tag.end(), id, id + 3);
    const auto n = static_cast<std::uint32_t>(text.size() + 1);
    for (int s : {16, 8, 0}) tag.push_back(static_cast<std::uint8_t>(n >> s));
    tag.push_back(0);  // Latin-1
    tag.insert(tag.end(), text.begin(), text.end());
  };
  frame22("TT2", "Lib Title");
  frame22("TP1", "Lib Artist");
  frame22("TAL", "Lib Album");
  // The header's 10 bytes don't count. The three frames take 16 + 17 + 16 = 49 bytes, which fits
  // in the last size byte. This must run after the last frame is added and before the tag is
  // copied into its chunk.
  const auto body = static_cast<std::uint32_t>(tag.size() - 10);
  for (int k = 0; k < 4; ++k) tag[6 + k] = static_cast<std::uint8_t>((body >> (21 - 7 * k)) & 0x7F);
  add_chunk("ID3 ", tag);
  // The FORM size leaves out its own 8-byte header and uses full 8-bit bytes, unlike the tag size
  // above. It must be computed after add_chunk, so that it includes the pad byte behind the
  // 59-byte tag.
  const auto form = static_cast<std::uint32_t>(bytes.size() - 8);  // the FORM size covers the new chunk
  for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<std::uint8_t>(form >> (24 - 8 * k));
  const std::string old_id3 = fixture_path("id3v22.aiff");
  kavrel::test::write_bytes(old_id3, bytes);
  const AudioFileTags lib = probe_audio_tags(old_id3);
  EXPECT_EQ(lib.title, "Lib Title");
  EXPECT_EQ(lib.artist, "Lib Artist");
  EXPECT_EQ(lib.album, "Lib Album");

  // Unreadable and missing files give the empty record.
  EXPECT_FALSE(probe_audio_tags(fixture_path("missing.mp3")).title);
  // The extension promises Ogg, but the content is one repeated byte with no Ogg page in it. The
  // probe must return normally with no duration instead of relying on the name.
  const std::string junk = fixture_path("junk.ogg");
  kavrel::test::write_bytes(junk, std::vector<std::uint8_t>(100, 0x42));
  EXPECT_FALSE(probe_audio_tags(junk).duration_s);
}
