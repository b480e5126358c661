// Reading exported sticks back: a clean export passes for every profile (and the published Pioneer
// reader agrees with our counts), and sticks broken in the ways players trip over give the lines
// and counters the players' view implies.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "club_usb/export/driver.h"
#include "club_usb/verify/verify.h"
#include "device_formats/pdb.h"
#include "usb_library.h"

namespace kavrel::engine::club_usb::test {
namespace verify_test {

using kavrel::test_support::run;

// A failed open returns from this helper only, so the calling test carries on. sqlite3_open
// creates a missing file, so a mistyped path tends to show up as a "no such table" error from the
// exec.
void sql(const fs::path& db_path, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // `err` stays null when the statement succeeds, and sqlite3_free accepts null.
  sqlite3_free(err);
  sqlite3_close(db);
}

// A parse failure is recorded and an empty result returned, so callers that index with at() throw
// instead of reading past the end.
device_formats::ParsedPdb read_pdb(const fs::path& stick) {
  auto parsed = device_formats::parse_pdb(read_file(stick / "PIONEER/rekordbox/export.pdb"));
  EXPECT_TRUE(parsed);
  return parsed ? parsed.value() : device_formats::ParsedPdb{};
}

// `track_index` is the zero-based position in the parsed track list, not the track number in
// verifier messages: index 2 is reported as track 3. The leading slash is cut off because joining
// an absolute path would discard `stick`.
fs::path anlz_of(const fs::path& stick, std::size_t track_index, const std::string& ext = "DAT") {
  fs::path p = stick / read_pdb(stick).tracks.at(track_index).analyze_path.substr(1);
  p.replace_extension(ext);
  return p;
}

// Offsets come back in ascending order. The bytes are searched without parsing, so callers check
// how many hits they got before they patch anything.
std::vector<std::size_t> offsets_of(const std::string& bytes, std::string_view tag) {
  std::vector<std::size_t> out;
  for (std::size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 1)) out.push_back(at);
  return out;
}

// One export of a three-track library for all tests; each test works on its own copy.
class VerifyStick : public ScratchTest {
 protected:
  // The source WAVs sit beside "stick", not in it, so the per-test copies hold just the export.
  // Exporting with UniversalBoth puts both the Pioneer and the Engine databases on the stick,
  // which lets a single export serve each profile tested below.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "kavrel-verify-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own mutable buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    shared_ = tmpl;
    const auto lib = make_usb_library(shared_ / "src", 3);
    const auto out = run_export(shared_ / "stick", lib.tracks, lib.playlists,
                                usb_options(UsbTargetProfile::UniversalBoth), 3, {});
    ASSERT_EQ(out.transaction.status, UsbTransactionStatus::committed) << out.transaction.reason.value_or("");
  }
  // The error_code overload keeps a failed cleanup from throwing out of the teardown.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(shared_, ec);
  }

  void SetUp() override {
    ScratchTest::SetUp();
    stick_ = dir_ / "stick";
    fs::copy(shared_ / "stick", stick_, fs::copy_options::recursive);
  }

  ClubUsbVerifyReport verify(UsbTargetProfile profile) const { return verify_tree(VerifyRoots{stick_, nullptr}, profile); }

  // Set once for the suite and read by every test, so damage must go to `stick_` and not here.
  static inline fs::path shared_;
  fs::path stick_;
};

TEST_F(VerifyStick, CleanExportPassesForEveryProfile) {
  const auto both = verify(UsbTargetProfile::UniversalBoth);
  EXPECT_TRUE(both.passed) << (both.errors.empty() ? "" : both.errors.front());
  EXPECT_TRUE(both.warnings.empty()) << both.warnings.front();
  EXPECT_EQ(both.verified_tracks, 3u);
  EXPECT_EQ(both.verified_playlists, 2u);
  // Tracks 0 and 1 have two hot cues each and track 2 has none, which makes 4. Memory cues and
  // saved loops are not in this count.
  EXPECT_EQ(both.verified_hot_cues, 4u);
  EXPECT_TRUE(both.pioneer_ok && both.denon_ok);

  const auto denon = verify(UsbTargetProfile::DenonEngineDj);
  EXPECT_TRUE(denon.passed) << (denon.errors.empty() ? "" : denon.errors.front());
  EXPECT_EQ(denon.verified_tracks, 3u);
  EXPECT_EQ(denon.verified_playlists, 2u);
  // The same stick gives 4 under UniversalBoth: the Denon check leaves this counter at zero.
  EXPECT_EQ(denon.verified_hot_cues, 0u);

  // The Pioneer profile does not look at the Engine Library at all.
  fs::remove_all(stick_ / "Engine Library");
  const auto pioneer = verify(UsbTargetProfile::PioneerDualDb);
  EXPECT_TRUE(pioneer.passed) << (pioneer.errors.empty() ? "" : pioneer.errors.front());
  // A side the profile does not check keeps its flag true, even with its folder gone.
  EXPECT_TRUE(pioneer.denon_ok);
  // Position 1 is just after the opening brace, so this also pins denonOk as the first key.
  EXPECT_EQ(nlohmann::json(to_json_value(pioneer)).dump().find("\"denonOk\":true"), 1u);

  // The published Pioneer reader sees the same tracks, playlists and hot cues.
  const auto published = published_reader_counts(stick_);
  // Skipping ends the test, so this comparison comes after all the checks that need no extra
  // tools.
  if (!published) GTEST_SKIP() << "node or rekordbox-parser is not installed";
  EXPECT_EQ(published->tracks, both.verified_tracks);
  EXPECT_EQ(published->playlists, both.verified_playlists);
  EXPECT_EQ(published->hot_cues, both.verified_hot_cues);
}

struct BrokenCase {
  const char* name;
  UsbTargetProfile profile;
  std::function<void(const fs::path&)> damage;
  std::vector<std::string> errors;  // exactly these lines, in order
  std::uint64_t tracks;
  bool pioneer_ok;
  bool denon_ok;
};

TEST_F(VerifyStick, BrokenSticksGiveTheirLines) {
  const bool have_ffmpeg = run({"sh", "-c", "command -v ffmpeg"}).status == 0;
  const std::vector<BrokenCase> cases = {
      {"looping page chain", UsbTargetProfile::PioneerDualDb,
       [](const fs::path& s) {
         // Table 0 has its first page number at byte 36 and its last at byte 40. The last page is
         // changed too, so that the walk cannot end normally before it meets the loop.
         std::string pdb = read_file(s / "PIONEER/rekordbox/export.pdb");
         const std::uint32_t first = device_formats::get_u32le(pdb, 36);
         device_formats::set_u32le(pdb, 28 + 12, device_formats::get_u32le(pdb, 32));  // last: never reached
         // With first = 1 this writes at 1 * 4096 + 12 = 4108, the page's link to the next one, so
         // page 1 follows itself.
         device_formats::set_u32le(pdb, std::size_t{first} * 4096 + 12, first);
         write_file(s / "PIONEER/rekordbox/export.pdb", pdb);
       },
       {"export.pdb parse error: table 0 page chain loops back to page 1"}, 0, false, true},
      {"DAT with one PCOB", UsbTargetProfile::PioneerDualDb,
       [](const fs::path& s) {
         const fs::path dat = anlz_of(s, 2);
         std::string bytes = read_file(dat);
         const auto at = offsets_of(bytes, "PCOB");
         ASSERT_EQ(at.size(), 2u);
         // The new tag is also four bytes long, so no later offset or stored length shifts.
         bytes.replace(at[1], 4, "PCOX");
         write_file(dat, bytes);
       },
       {"Missing DAT cue lists for track 3"}, 3, false, true},
      {"hot cues in another order", UsbTargetProfile::PioneerDualDb,
       [](const fs::path& s) {
         const fs::path dat = anlz_of(s, 0);
         std::string bytes = read_file(dat);
         const auto at = offsets_of(bytes, "PCPT");
         ASSERT_GE(at.size(), 2u);
         // The gap between the first two tags serves as the entry length, which holds while the
         // entries are adjacent and equally long. Both are copied out before either is
         // overwritten. The EXT file keeps its order, so the two files disagree.
         const std::size_t len = at[1] - at[0];
         const std::string a = bytes.substr(at[0], len), b = bytes.substr(at[1], len);
         bytes.replace(at[0], len, b);
         bytes.replace(at[1], len, a);
         write_file(dat, bytes);
       },
       {"Missing, duplicated or mismatched DAT/EXT cues for track 1"}, 3, false, true},
      {"no djmdPlaylist table", UsbTargetProfile::PioneerDualDb,
       [](const fs::path& s) { sql(s / "PIONEER/rekordbox/exportLibrary.db", "DROP TABLE djmdPlaylist"); },
       {"exportLibrary.db djmdPlaylist count (-1) != export.pdb playlists (2)"}, 3, false, true},
      {"NULL p.db blob", UsbTargetProfile::DenonEngineDj,
       [](const fs::path& s) {
         // The row stays but is no longer counted, hence 2 against 3. MIN(trackId) picks a single
         // row without assuming its id.
         sql(s / "Engine Library/Database2/p.db",
             "UPDATE PerformanceData SET loops = NULL WHERE trackId = (SELECT MIN(trackId) FROM PerformanceData)");
       },
       {"Denon p.db PerformanceData count (2) != m.db Track count (3)"}, 3, true, false},
      {"m.db missing, Denon only", UsbTargetProfile::DenonEngineDj,
       [](const fs::path& s) { fs::remove(s / "Engine Library/Database2/m.db"); },
       {"missing Engine Library/Database2/m.db"}, 0, true, false},
      {"m.db missing, both sides", UsbTargetProfile::UniversalBoth,
       [](const fs::path& s) { fs::remove(s / "Engine Library/Database2/m.db"); },
       {"missing Engine Library/Database2/m.db", "Denon m.db track count (0) does not match Pioneer export.pdb (3)"}, 3,
       true, false},
      {"corrupt zlib blob", UsbTargetProfile::DenonEngineDj,
       [](const fs::path& s) {
         sql(s / "Engine Library/Database2/p.db",
             "UPDATE PerformanceData SET beatData = X'789C0102' WHERE trackId = (SELECT MIN(trackId) FROM PerformanceData)");
       },
       {"Denon p.db track 1 beatData zlib decompress failed: "}, 3, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not add up.
    fs::remove_all(stick_);
    fs::copy(shared_ / "stick", stick_, fs::copy_options::recursive);
    // An ASSERT that fails inside a damage function leaves only that function; the checks below
    // still run.
    c.damage(stick_);
    const auto r = verify(c.profile);
    ASSERT_EQ(r.errors.size(), c.errors.size()) << (r.errors.empty() ? "" : r.errors.front());
    // Each expected text need only start the reported line, which leaves library-specific endings
    // open, such as the zlib detail after the colon.
    for (std::size_t i = 0; i < c.errors.size(); ++i) EXPECT_EQ(r.errors[i].rfind(c.errors[i], 0), 0u) << r.errors[i];
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.verified_tracks, c.tracks);
    // With m.db missing under UniversalBoth, the track count mismatch counts against the Denon
    // side alone, so pioneer_ok stays true.
    EXPECT_EQ(r.pioneer_ok, c.pioneer_ok);
    EXPECT_EQ(r.denon_ok, c.denon_ok);
  }

  if (!have_ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  fs::remove_all(stick_);
  fs::copy(shared_ / "stick", stick_, fs::copy_options::recursive);
  const auto pdb = read_pdb(stick_);
  std::string art;
  for (const auto& a : pdb.artworks)
    if (a.id == pdb.tracks.at(0).artwork_id) art = a.path;
  ASSERT_FALSE(art.empty());
  // Drops the leading slash and the four characters of ".jpg": "/x/a1.jpg" has 9 characters,
  // substr(1, 4) gives "x/a1", and the thumbnail is "x/a1_m.jpg".
  const std::string thumb = art.substr(1, art.size() - 5) + "_m.jpg";
  fs::remove(stick_ / thumb);
  // A readable JPEG with the wrong height, so the size check is what fails, not the decoding.
  const auto made = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=240x180", "-frames:v", "1",
                         (stick_ / thumb).string()});
  ASSERT_EQ(made.status, 0) << made.output;
  const auto r = verify(UsbTargetProfile::PioneerDualDb);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Artwork thumbnail `" + thumb + "` expected 240x240, got 240x180"});
  EXPECT_EQ(r.verified_tracks, 3u);
}

TEST_F(VerifyStick, MissingSettingsFileWarnsOnly) {
  fs::remove(stick_ / "PIONEER/DEVSETTING.DAT");
  const auto r = verify(UsbTargetProfile::PioneerDualDb);
  EXPECT_TRUE(r.passed);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].rfind("missing PIONEER/DEVSETTING.DAT: ", 0), 0u);
}

TEST(VerifyPaths, PdbPathTextTest) {
  using sv = std::string_view;
  // Only a whole ".." component is refused: "a..b" and "..." are ordinary names, and doubled
  // slashes or "." are accepted.
  for (sv good : {sv("/Contents/a.mp3"), sv("//Contents/./b.mp3"), sv("a..b/c"), sv("/x/...")})
    EXPECT_TRUE(is_valid_pdb_path(good)) << good;
  // The explicit length 4 keeps the embedded NUL in the view; without it the text would end at
  // "/a".
  for (sv bad : {sv(""), sv("/Contents/../a.mp3"), sv("/a/.."), sv("C:/a"), sv("/a\\b"), sv("/a\0b", 4)})
    EXPECT_FALSE(is_valid_pdb_path(bad)) << bad;
}

}  // namespace verify_test
}  // namespace kavrel::engine::club_usb::test
