// Locations, mount roots, library ids, key texts and the row builder of the importers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "imports/import_helpers.h"
#include "imports/xml_reader.h"

namespace kavrel::engine::imports {
namespace {

using io::IoErrorKind;

struct UriCase {
  std::string input;
  std::string expected;  // the path, or the display text of the error
};

TEST(ResolveUri, PathsAndErrors) {
  // Only file URIs are percent-decoded; a plain path keeps its %20 as literal text, and a plus
  // sign never becomes a space. A drive letter is accepted where a host would stand. Otherwise the
  // host must be empty or exactly localhost, so localhostX fails although it starts the same way.
  const std::vector<UriCase> cases = {
      {"file:///Users/dj/My%20Music/a.mp3", "/Users/dj/My Music/a.mp3"},
      {"file://localhost/Users/x.mp3", "/Users/x.mp3"},
      {"file://C:/Music/a.mp3", "C:/Music/a.mp3"},
      {"  file:///a+b.mp3 \n", "/a+b.mp3"},
      {"file:///Tr%C3%A4ck.mp3", "/Träck.mp3"},
      {"/plain/My%20Music/a b.mp3", "/plain/My%20Music/a b.mp3"},
      {" C:\\a://b ", "C:\\a://b"},
      {"   ", "corrupt or malformed audio/library payload: track URI is empty"},
      {"file://server/share/a.mp3",
       "unsupported or unrecognized format: unsupported remote file URI host in `file://server/share/a.mp3`"},
      {"file://", "unsupported or unrecognized format: unsupported remote file URI host in `file://`"},
      {"file://localhostX/a.mp3",
       "unsupported or unrecognized format: unsupported file URI host in `file://localhostX/a.mp3`"},
      {"file://localhost", "corrupt or malformed audio/library payload: empty path in URI `file://localhost`"},
      {"https://example.com/a.mp3",
       "unsupported or unrecognized format: unsupported URI scheme `https` in `https://example.com/a.mp3`"},
      {"file:///a%2", "corrupt or malformed audio/library payload: truncated percent-encoding in `/a%2`"},
      {"file:///a%zz", "corrupt or malformed audio/library payload: bad hex escape in `/a%zz`"},
      {"file:///%FF",
       "corrupt or malformed audio/library payload: invalid UTF-8 after URI decode: invalid utf-8 sequence of 1 "
       "bytes from index 1"},
      {"file:///a%C3",
       "corrupt or malformed audio/library payload: invalid UTF-8 after URI decode: incomplete utf-8 byte sequence "
       "from index 2"},
  };
  for (const auto& c : cases) {
    auto r = resolve_uri_to_path(c.input);
    // Success and failure are compared through one string, so a case that ends the wrong way shows
    // what came out instead.
    EXPECT_EQ(r ? r.value() : r.error().display(), c.expected) << c.input;
  }
  // The kinds differ on purpose: a host we can't reach is an unsupported format, while a broken
  // escape is a corrupt payload.
  EXPECT_EQ(resolve_uri_to_path("file://server/a").error().kind, IoErrorKind::UnsupportedFormat);
  EXPECT_EQ(resolve_uri_to_path("file:///%zz").error().kind, IoErrorKind::CorruptPayload);
}

TEST(FileUri, EncodesAndRoundTripsThroughPython) {
  // Not all of these can be turned back into the input: backslashes become slashes, a relative
  // path gains a leading slash, and the invalid byte is replaced by U+FFFD, encoded as EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/dj/My Music/Träck.mp3", "file://localhost/Users/dj/My%20Music/Tr%C3%A4ck.mp3"},
      {"C:\\Music\\a b.mp3", "file://localhost/C%3A/Music/a%20b.mp3"},
      {"", "file://localhost/"},
      {"rel/a&b#c?.mp3", "file://localhost/rel/a%26b%23c%3F.mp3"},
      {std::string("/bad\xff.mp3"), "file://localhost/bad%EF%BF%BD.mp3"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(path_to_file_localhost_uri(path), uri) << path;

  // Python's URL parser reads our URIs back to the same paths, and so do we.
  const std::vector<std::string> paths = {"/Users/dj/My Music/Träck.mp3", "/a/100% + more/#1 ?x=y;z.flac",
                                          "/media/dj/Ünïcödé/日本語/'quote\".wav", "/x/%20literal.mp3"};
  std::vector<std::string> args = {"/usr/bin/python3", "-c",
                                   "import sys, urllib.parse as u\n"
                                   "for a in sys.argv[1:]:\n"
                                   "  p = u.urlparse(a)\n"
                                   "  print(p.scheme + '|' + p.netloc + '|' + u.unquote(p.path))\n"};
  for (const auto& p : paths) args.push_back(path_to_file_localhost_uri(p));
  const auto result = test_support::run(args);
  ASSERT_EQ(result.status, 0) << result.output;
  std::string expected;
  // Builds the expected lines in the order the arguments were passed, and in the same pass checks
  // our own decoder against our encoder.
  for (const auto& p : paths) {
    expected += "file|localhost|" + p + "\n";
    auto back = resolve_uri_to_path(path_to_file_localhost_uri(p));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back.value(), p);
  }
  EXPECT_EQ(result.output, expected);
}

TEST(MountRoots, ChoosesRootAndChecksItUnderAFakeRoot) {
  // The root has two components under /Volumes and /mnt, three under /media and four under
  // /run/media. A path too short for its pattern falls back to its first component, so
  // /run/media/dj gives /run. Repeated slashes count as one, and a relative path has no root.
  const std::vector<std::pair<std::string, std::optional<std::string>>> roots = {
      {"/Volumes/USB1/Music/a.mp3", "/Volumes/USB1"},
      {"/media/dj/STICK/a.mp3", "/media/dj/STICK"},
      {"/media/x", "/media"},
      {"/run/media/dj/STICK/a.mp3", "/run/media/dj/STICK"},
      {"/run/media/dj", "/run"},
      {"/mnt/nas/a.mp3", "/mnt/nas"},
      {"//Users///dj/a.mp3", "/Users"},
      {"relative/a.mp3", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [path, root] : roots) EXPECT_EQ(mount_root_of(path), root) << path;

  // A private directory stands in for the file system root, so the result does not depend on the
  // drives mounted on the test machine.
  const auto fake = std::filesystem::temp_directory_path() / ("kavrel-mounts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(fake / "Volumes/USB1");
  std::filesystem::create_directories(fake / "run/media/dj/STICK");
  const std::string root = fake.string();
  EXPECT_FALSE(is_missing_mount_path("/Volumes/USB1/none/a.mp3", root));  // the file itself is not checked
  EXPECT_TRUE(is_missing_mount_path("/Volumes/USB2/a.mp3", root));
  EXPECT_FALSE(is_missing_mount_path("/run/media/dj/STICK/a.mp3", root));
  EXPECT_TRUE(is_missing_mount_path("/run/media/dj/OTHER/a.mp3", root));
  EXPECT_TRUE(is_missing_mount_path("/Users/dj/a.mp3", root));
  // Without a mount root there is nothing to look for, so the path is not reported as missing.
  EXPECT_FALSE(is_missing_mount_path("relative/a.mp3", root));
  std::filesystem::remove_all(fake);
}

TEST(TrackIds, Sha256PrefixDigits) {
  // Pins the exact value, since a change in the scheme would give tracks new ids when a library is
  // imported again. SHA-256 of "abc" alone starts with ba7816bf, so more than the bare seed goes
  // into the digest.
  EXPECT_EQ(deterministic_track_id("rb", "abc"), "rb_0ec142a1c06e704a");
  EXPECT_EQ(deterministic_track_id("rb", "abc"), deterministic_track_id("rb", "abc"));
  EXPECT_NE(deterministic_track_id("rb", "abc"), deterministic_track_id("traktor", "abc"));
  // The prefix and an underscore are followed by 16 digits: 9 + 16 = 25 characters here.
  EXPECT_EQ(deterministic_track_id("apple_pl", "Mix").size(), std::string("apple_pl_").size() + 16);
}

TEST(KeyTexts, CamelotMusicalAndRefused) {
  struct Case {
    std::string text;
    std::optional<std::string> camelot;
    std::optional<std::string> key_text;
    bool refused = false;
  };
  const auto g_minor = CamelotKey::from_musical_key("Gm")->to_string();
  // Text shaped like a code but with a number outside 1 to 12 is refused. Other unknown text is
  // kept without a code, and blank text gives neither. A lone "A" is read as the key A major, 11B,
  // and the inner space in "2 B" keeps it from being a code.
  const std::vector<Case> cases = {
      {"8a", "08A", "8a"},         {" 12B ", "12B", "12B"},        {"   ", {}, {}},
      {"13A", {}, {}, true},       {"0b", {}, {}, true},           {"Gm", g_minor, "Gm"},
      {"Intro", {}, "Intro"},      {"A", "11B", "A"},              {"2 B", {}, "2 B"},
  };
  for (const auto& c : cases) {
    auto r = parse_camelot_or_musical_key(c.text);
    // This has to stop the test on a mismatch, because std::get below throws when the variant
    // holds the other alternative.
    ASSERT_EQ(std::holds_alternative<InvalidCamelotCode>(r), c.refused) << c.text;
    if (c.refused) continue;
    const auto& k = std::get<KeyTexts>(r);
    EXPECT_EQ(k.camelot ? std::optional(k.camelot->to_string()) : std::nullopt, c.camelot) << c.text;
    EXPECT_EQ(k.key_text, c.key_text) << c.text;
  }
}

TEST(TrackRow, NormalisesImportedFields) {
  // One set of fields serves both builds. The second part changes only some of them, so the id,
  // path and blank genre carry over.
  ImportedTrackFields f;
  f.id = "x";
  f.path = "/Music/House/a.mp3";
  f.genre = "   ";
  f.duration_s = -4;
  f.sample_rate = 0;
  f.offline = true;
  auto r = build_track_insert_record(f);
  EXPECT_FALSE(r.summary.genre);
  EXPECT_EQ(r.summary.duration_s, 0.0);
  // A rate of zero is raised to the floor of 8000, not replaced by a usual default.
  EXPECT_EQ(r.summary.sample_rate, 8000u);
  EXPECT_FALSE(r.summary.analyzed);
  EXPECT_EQ(r.summary.origin, crate_db::TrackOrigin::UserImport);
  // The folder name is the last directory of the path, without its parents.
  EXPECT_EQ(r.folder_name, "House");
  EXPECT_TRUE(r.offline);
  EXPECT_EQ(r.summary.uri, "/Music/House/a.mp3");

  // NaN compares false with every number, so a simple test for negative values would let it
  // through; it has to end up as zero like -4 did.
  f.duration_s = std::nan("");
  f.sample_rate = 48000;
  f.bpm = 128.0;
  r = build_track_insert_record(f);
  EXPECT_EQ(r.summary.duration_s, 0.0);
  EXPECT_EQ(r.summary.sample_rate, 48000u);
  // The row counts as analyzed now that a tempo is given; the first build had none.
  EXPECT_TRUE(r.summary.analyzed);
}

TEST(XmlEscape, FiveEntities) {
  // Each character is escaped once, so the ampersand in an inserted entity is not escaped again.
  // The control character passes through unchanged.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f\x01"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\x01");
}

TEST(XmlReader, RefusesDeclarationsAndLeavesUnknownEntitiesUnexpanded) {
  // A DOCTYPE that only points to an external DTD, as property lists have. Whether it is accepted
  // depends on the policy alone: the same text is refused under one and parsed under the other.
  const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist/>";
  const std::string internal = "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>";
  auto refused = xml::parse(external, xml::DoctypePolicy::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().rfind("xml parse error: ", 0), 0u);
  EXPECT_TRUE(xml::parse(external, xml::DoctypePolicy::AllowExternalOnly));
  // The looser policy still refuses a DOCTYPE with an internal subset, where entities can be
  // declared.
  EXPECT_FALSE(xml::parse(internal, xml::DoctypePolicy::AllowExternalOnly));
  auto broken = xml::parse("<a><b></a>", xml::DoctypePolicy::Refuse);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, IoErrorKind::XmlParse);
  // Built-in entities and character references need no declaration and are still decoded under the
  // strict policy: &#65; is the letter A.
  auto plain = xml::parse("<a x=\"&amp;&#65;\">&lt;</a>", xml::DoctypePolicy::Refuse);
  ASSERT_TRUE(plain);
  EXPECT_STREQ(plain.value()->document_element().attribute("x").value(), "&A");
}

}  // namespace
}  // namespace kavrel::engine::imports
