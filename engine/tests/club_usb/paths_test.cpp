/*
 * Checks the text rules for club USB paths: showing a path relative to the stick, taking the
 * stick's location out of error messages, turning tags into FAT32 names and laying those out below
 * /Contents. The paths are made up and no files are created. Names are cleaned and shortened
 * first, then joined into a path; the allocating variant also records names in a UsedRelPaths set
 * owned by the caller, so the order of calls on one set decides who gets which suffix.
 */
#include <gtest/gtest.h>

#include "club_usb/paths.h"

namespace kavrel::engine::club_usb {
namespace {

// The root must match whole components in the same case, so STICKY is not below STICK and
// "/volumes/stick" is foreign. A foreign path comes back in full.
TEST(StickRelativePath, Cases) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  // Backslashes become slashes even in a foreign path, and empty or "." parts vanish:
  // "//Contents/./x" gives "Contents/x". A ".." is kept and not resolved, and the root itself is
  // shown as ".".
  const Case cases[] = {
      {"/Volumes/STICK", "/Volumes/STICK/Contents/A/B/t.mp3", "Contents/A/B/t.mp3"},
      {"/Volumes/STICK", "/Volumes/STICK", "."},
      {"/Volumes/STICK", "/Volumes/STICK/.", "."},
      {"/Volumes/STICK/", "/Volumes/STICK//Contents/./x", "Contents/x"},
      {"/Volumes/STICK", "/Users/me/Music/t.mp3", "/Users/me/Music/t.mp3"},
      {"/Volumes/STICK", "/Volumes/STICKY/t.mp3", "/Volumes/STICKY/t.mp3"},
      {"/Volumes/STICK", "/volumes/stick/t.mp3", "/volumes/stick/t.mp3"},
      {"\\Volumes\\STICK", "\\Volumes\\STICK\\Contents\\t.mp3", "Contents/t.mp3"},
      {"/Volumes/STICK", "C:\\Music\\t.mp3", "C:/Music/t.mp3"},
      {"/Volumes/STICK", "/Volumes/STICK/../OTHER/x", "../OTHER/x"},
      {"", "/abs/x", "/abs/x"},
      {"", "rel/x", "rel/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(stick_relative_path(c.root, c.path), c.expected) << c.root << " | " << c.path;
  // Bytes that are not UTF-8 show as the replacement character.
  EXPECT_EQ(stick_relative_path("/s", "/s/a\xff"), "a\xEF\xBF\xBD");
}

// The file's full path is replaced by its relative form inside a longer message. The text overload
// returns a string, while stick_relative_io_error returns an error that callers can still test by
// kind.
TEST(StickRelativeError, RewritesTextsAndKeepsKinds) {
  const fs::path root = "/media/STICK";
  const fs::path file = "/media/STICK/PIONEER/rekordbox/export.pdb";
  // The path occurs twice, and both places must change.
  EXPECT_EQ(stick_relative_error(root, file, "cannot open /media/STICK/PIONEER/rekordbox/export.pdb twice: "
                                             "/media/STICK/PIONEER/rekordbox/export.pdb"),
            "cannot open PIONEER/rekordbox/export.pdb twice: PIONEER/rekordbox/export.pdb");

  const auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  io::IoError os = io::IoError::os(enoent, "failed to open /media/STICK/PIONEER/rekordbox/export.pdb");
  // Passing an error gives its display text, with the "io error: " prefix; the rewritten error
  // below keeps the bare message.
  EXPECT_EQ(stick_relative_error(root, file, os), "io error: failed to open PIONEER/rekordbox/export.pdb");
  const io::IoError rewritten = stick_relative_io_error(root, file, os);
  EXPECT_EQ(rewritten.kind, io::IoErrorKind::Io);
  // The system error code has to survive the rewrite, or callers could no longer tell a missing
  // file from other failures.
  EXPECT_TRUE(rewritten.is_not_found());
  EXPECT_EQ(rewritten.message, "failed to open PIONEER/rekordbox/export.pdb");

  const io::IoError untouched = stick_relative_io_error(root, file, io::IoError::os(enoent, "no path here"));
  EXPECT_TRUE(untouched.is_not_found());
  EXPECT_EQ(untouched.message, "no path here");

  const io::IoError corrupt = stick_relative_io_error(root, file, io::IoError::corrupt("bad /media/STICK/PIONEER/rekordbox/export.pdb"));
  EXPECT_EQ(corrupt.kind, io::IoErrorKind::CorruptPayload);
  // The message is stored without the kind's prefix, and display() adds it once.
  EXPECT_EQ(corrupt.display(), "corrupt or malformed audio/library payload: bad PIONEER/rekordbox/export.pdb");
  const io::IoError unsupported = stick_relative_io_error(root, file, io::IoError::unsupported("/media/STICK/PIONEER/rekordbox/export.pdb"));
  EXPECT_EQ(unsupported.kind, io::IoErrorKind::UnsupportedFormat);
  EXPECT_EQ(unsupported.message, "PIONEER/rekordbox/export.pdb");
  const io::IoError wav = stick_relative_io_error(root, file, io::IoError::wav("/media/STICK/PIONEER/rekordbox/export.pdb"));
  EXPECT_EQ(wav.kind, io::IoErrorKind::WavCodec);
  // The WAV codec kind is the exception: its message keeps the full path.
  EXPECT_EQ(wav.message, "/media/STICK/PIONEER/rekordbox/export.pdb");
}

// A run of blanks, control characters and forbidden characters becomes one character. In "AC/DC:
// Live?" the colon and the blank after it form one run, so they give a single underscore.
TEST(SanitizeFat32Component, Cases) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // Blanks and dots are trimmed from both ends. A replaced run at the start is dropped, as in ":
  // leading", but one at the end stays as "_", as in "Live?". With 78 x's and ". y", the cut at 80
  // leaves a dot and a blank, and both go.
  const Case cases[] = {
      {"AC/DC: Live?", 80, "AC_DC_Live_"},
      {"Hello   World", 80, "Hello World"},
      {"Tab\tName", 80, "Tab_Name"},
      {"...Hidden...", 80, "Hidden"},
      {": leading", 80, "leading"},
      {"a \t b", 80, "a b"},                         // a run takes the kind of its first member
      {"a\t  b", 80, "a_b"},
      {"a\xC2\xA0\xE3\x80\x80" "b", 80, "a b"},      // no-break and ideographic spaces
      {"a\xC2\x85" "b", 80, "a_b"},                  // C1 control
      {"a\x7F" "b", 80, "a_b"},
      {"__x__", 80, "__x__"},                         // underscores are kept at the ends
      {"Caf\xC3\xA9 \xE2\x99\xAA", 80, "Caf\xC3\xA9 \xE2\x99\xAA"},
      {"Con", 80, "Con"},                             // no reserved-name or case handling
      {std::string(100, 'x'), 80, std::string(80, 'x')},
      {std::string(79, 'x') + " y", 80, std::string(79, 'x')},  // a cut that leaves a space loses it
      {std::string(78, 'x') + ". y", 80, std::string(78, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_fat32_component(c.text, "Track", c.limit), c.expected) << c.text;

  std::string kana;
  for (int i = 0; i < 22; ++i) kana += "\xE3\x81\x82";  // 66 bytes
  // The limit counts bytes but never splits a character: 64 would fall inside the 22nd kana, so 21
  // * 3 = 63 bytes remain.
  const std::string cut = sanitize_fat32_component(kana, "Unknown Artist", 64);
  EXPECT_EQ(cut, kana.substr(0, 63));

  // Nothing usable is left of these inputs, so the caller's fallback is returned.
  for (const char* only : {"", "   ", "...", ". . .", "///", "?*", "\t\n"}) {
    EXPECT_EQ(sanitize_fat32_component(only, "Track", 80), "Track") << only;
    EXPECT_EQ(sanitize_fat32_component(only, "Unknown Artist", 64), "Unknown Artist");
  }
  // A slash in the fallback survives, so callers must pass a text that already works as one path
  // component.
  EXPECT_EQ(sanitize_fat32_component("?", "a/b", 80), "a/b");  // the fallback is taken as it is
}

// Empty parts fall back to Unknown Artist, Singles, Track and wav. The extension loses outer
// blanks and leading dots and is put in lower case.
TEST(ContentsPath, BuildsFat32SafeLayout) {
  EXPECT_EQ(build_usb_contents_rel_path("AC/DC", std::string_view("Live: 1991"), "Thunder?", "FLAC"),
            "/Contents/AC_DC/Live_1991/Thunder_.flac");
  EXPECT_EQ(build_usb_contents_rel_path("", std::nullopt, "", ""), "/Contents/Unknown Artist/Singles/Track.wav");
  // The album is present but consists of dots, which are trimmed away, so it counts as missing.
  EXPECT_EQ(build_usb_contents_rel_path("A", std::string_view("..."), "t", " .MP3 "), "/Contents/A/Singles/t.mp3");
  EXPECT_EQ(build_usb_contents_rel_path("A", std::nullopt, "t", "."), "/Contents/A/Singles/t.wav");
  EXPECT_EQ(build_usb_contents_rel_path("A", std::nullopt, "t", "..Mp3"), "/Contents/A/Singles/t.mp3");
  // The artist is cut to 64 bytes, not to the 80 used for titles.
  EXPECT_EQ(build_usb_contents_rel_path(std::string(70, 'a'), std::nullopt, "t", "mp3"),
            "/Contents/" + std::string(64, 'a') + "/Singles/t.mp3");
}

TEST(ContentsPath, UniqueAllocationFoldsOnlyAsciiCase) {
  UsedRelPaths used;
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::string_view("B"), "Intro", "mp3", used), "/Contents/A/B/Intro.mp3");
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::string_view("B"), "Intro", "mp3", used), "/Contents/A/B/Intro_2.mp3");
  // The lookup ignores ASCII case, so intro.mp3 and intro_2.mp3 are both taken and the third call
  // gets _3. The returned path keeps the case it was given.
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::string_view("B"), "INTRO", "MP3", used), "/Contents/A/B/INTRO_3.mp3");
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("a", std::string_view("b"), "intro", "mp3", used), "/Contents/a/b/intro_4.mp3");
  // Every candidate tried stays reserved, in lower-case form.
  EXPECT_EQ(used, (UsedRelPaths{"/contents/a/b/intro.mp3", "/contents/a/b/intro_2.mp3",
                                "/contents/a/b/intro_3.mp3", "/contents/a/b/intro_4.mp3"}));
  // Non-ASCII letters are not folded: "É" and "é" are different names.
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::nullopt, "\xC3\x89t\xC3\xA9", "mp3", used),
            "/Contents/A/Singles/\xC3\x89t\xC3\xA9.mp3");
  // If É and é were folded together, this second name would come back with "_2".
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::nullopt, "\xC3\xA9t\xC3\xA9", "mp3", used),
            "/Contents/A/Singles/\xC3\xA9t\xC3\xA9.mp3");
  // The same name with another extension does not collide.
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::string_view("B"), "Intro", "wav", used), "/Contents/A/B/Intro.wav");
}

TEST(ContentsPath, SuffixShortensLongTitlesByCharacters) {
  UsedRelPaths used;
  const std::string title(80, 't');
  allocate_unique_usb_contents_rel_path("A", std::nullopt, title, "mp3", used);
  // The suffix must fit within the 80 characters: 78 letters plus "_2".
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::nullopt, title, "mp3", used),
            "/Contents/A/Singles/" + std::string(78, 't') + "_2.mp3");
  // Seven calls use up _3 to _9, so the next suffix is "_10". It takes three characters and leaves
  // 77 for the title.
  for (int n = 3; n < 10; ++n) allocate_unique_usb_contents_rel_path("A", std::nullopt, title, "mp3", used);
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::nullopt, title, "mp3", used),
            "/Contents/A/Singles/" + std::string(77, 't') + "_10.mp3");

  // Three-byte characters are counted as characters; a short title ending in a dot loses it.
  std::string wide;
  // At 78 bytes the title passes the 80-byte cut whole, and with "_2" it has 28 characters, so it
  // needs no shortening.
  for (int i = 0; i < 26; ++i) wide += "\xE3\x81\x82";  // 78 bytes, 26 characters
  allocate_unique_usb_contents_rel_path("A", std::nullopt, wide, "mp3", used);
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::nullopt, wide, "mp3", used),
            "/Contents/A/Singles/" + wide + "_2.mp3");
  // 79 characters are cut to 78 to make room for "_2", which leaves the dot at the end. It is
  // trimmed, giving 77 letters plus the suffix.
  const std::string dotted = std::string(77, 'd') + ".x";
  allocate_unique_usb_contents_rel_path("A", std::nullopt, dotted, "mp3", used);
  EXPECT_EQ(allocate_unique_usb_contents_rel_path("A", std::nullopt, dotted, "mp3", used),
            "/Contents/A/Singles/" + std::string(77, 'd') + "_2.mp3");
}

}  // namespace
}  // namespace kavrel::engine::club_usb
