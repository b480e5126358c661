// The export set, the active-loop and strict checks, and the free-space estimate against files the
// test lays out on a folder that stands in for the stick.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../fixture.h"
#include "club_usb/export/preflight.h"

namespace kavrel::engine::club_usb {
namespace preflight_test {
namespace {

using imports::ImportedPlaylist;
using imports::ImportedTrack;

// The title and artist are not just filler: the stick path of a copied track is built from them,
// as AudioBytesPerTrack expects. The title is made from the stored id, since the parameter has
// been moved from by then.
ImportedTrack track(std::string id, std::string uri = "", double duration = 0.0) {
  ImportedTrack t;
  t.record.summary.id = std::move(id);
  t.record.summary.uri = std::move(uri);
  t.record.summary.title = "Title " + t.record.summary.id;
  t.record.summary.artist = "Artist";
  t.record.summary.duration_s = duration;
  return t;
}

contracts::SavedLoop loop(std::string id, double start, double end) {
  contracts::SavedLoop l;
  l.id = std::move(id);
  l.start_s = start;
  l.end_s = end;
  return l;
}

// Flattens a set into one list, tracks first, in the order the set holds them. The "pl:" prefix
// keeps playlists apart from tracks, so one comparison covers membership, order and duplicates.
std::vector<std::string> ids(const ExportSet& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tracks) out.push_back(t.id());
  for (const auto& p : s.playlists) out.push_back("pl:" + p.id);
  return out;
}

TEST(ExportSelection, PlaylistsPickTracksInLibraryOrder) {
  const std::vector<ImportedTrack> tracks = {track("a"), track("b"), track("c")};
  const std::vector<ImportedPlaylist> playlists = {
      {"p1", "One", {"b", "a", "zz"}}, {"p2", "Two", {"a", "a"}}, {"p3", "Three", {"c"}}};
  // No wanted ids selects everything. "p1" lists b before a and an unknown "zz", yet gives a, b:
  // library order wins and the unknown id is dropped. Repeated playlists and repeated tracks
  // appear once, and "P1" matches nothing because ids are case-sensitive.
  const struct {
    std::vector<std::string> wanted;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {"a", "b", "c", "pl:p1", "pl:p2", "pl:p3"}},
      {{"p1"}, {"a", "b", "pl:p1"}},
      {{"p2", "p1", "p2"}, {"a", "b", "pl:p1", "pl:p2"}},
      {{"P1", "nope"}, {}},
  };
  for (const auto& c : cases) {
    ClubUsbExportOptions o;
    o.playlist_ids = c.wanted;
    const ExportSet set = select_export_set(tracks, playlists, o);
    EXPECT_EQ(ids(set), c.expected) << ::testing::PrintToString(c.wanted);
    // Strict copying is on by default, and an empty selection is what it objects to here. The same
    // set passes once the option is turned off below.
    EXPECT_EQ(check_strict(set, o).has_value(), c.expected.empty());
    o.strict_audio_copy = false;
    EXPECT_FALSE(check_strict(set, o));
  }
  ClubUsbExportOptions o;
  o.playlist_ids = {"none"};
  EXPECT_EQ(check_strict(select_export_set(tracks, playlists, o), o), "no tracks selected for strict club USB export");
}

TEST(ActiveLoops, RoundingValidityAndAmbiguity) {
  // Two refusals are told apart: this one names the track whose loop cannot be used, the next
  // rejects the request as a whole.
  const std::string bad = "Unknown, invalid or ambiguous active loop for track t";
  const std::string whole = "Active loops require a selected track and a Pioneer export profile.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Times are compared after rounding to milliseconds: 1.0 to 1.0006 becomes 1000 to 1001 and
  // passes, while 1.0 to 1.0004 becomes 1000 to 1000, has no length and is refused. Negative zero
  // counts as zero. Two loops with the wanted id are ambiguous even though one of them is invalid
  // by itself, and an empty id is refused even when a loop bears it.
  const struct {
    std::vector<contracts::SavedLoop> loops;
    std::string wanted;
    UsbTargetProfile profile;
    std::optional<std::string> expected;
  } cases[] = {
      {{loop("L", 1.0, 1.0006)}, "L", UsbTargetProfile::UniversalBoth, std::nullopt},
      {{loop("L", 1.0, 1.0004)}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{loop("L", -0.0, 2.0)}, "L", UsbTargetProfile::PioneerDualDb, std::nullopt},
      {{loop("L", -0.5, 2.0)}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{loop("L", 0.0, nan)}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{loop("L", 3.0, 2.0)}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{loop("M", 1.0, 2.0)}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{loop("L", 1.0, 2.0), loop("L", 5.0, 1.0)}, "L", UsbTargetProfile::UniversalBoth, bad},
      {{loop("", 1.0, 2.0)}, "", UsbTargetProfile::UniversalBoth, bad},
      {{loop("L", 1.0, 2.0)}, "L", UsbTargetProfile::DenonEngineDj, whole},
  };
  for (const auto& c : cases) {
    ImportedTrack t = track("t");
    t.saved_loops = c.loops;
    const ExportSet set{{t}, {}};
    EXPECT_EQ(check_active_loops({{"t", c.wanted}}, set, c.profile), c.expected) << c.wanted << " " << c.loops.size();
  }
  // An entry for a track that is not exported, an empty set, and a track id exported twice.
  ImportedTrack t = track("t");
  t.saved_loops = {loop("L", 1.0, 2.0)};
  // One entry for an unselected track refuses the whole request, although the entry for t is good.
  EXPECT_EQ(check_active_loops({{"t", "L"}, {"gone", "L"}}, ExportSet{{t}, {}}, UsbTargetProfile::UniversalBoth), whole);
  EXPECT_EQ(check_active_loops({{"t", "L"}}, ExportSet{}, UsbTargetProfile::UniversalBoth), whole);
  // The same track twice in the set makes the entry ambiguous, so the refusal names the track.
  EXPECT_EQ(check_active_loops({{"t", "L"}}, ExportSet{{t, t}, {}}, UsbTargetProfile::UniversalBoth), bad);
  // With no loops asked for there is nothing to check, so neither the empty set nor the Denon
  // profile matters.
  EXPECT_FALSE(check_active_loops({}, ExportSet{}, UsbTargetProfile::DenonEngineDj));
}

// A PCM WAV of exactly `total` bytes (header included) whose samples are all zero.
void write_wav(const fs::path& p, std::uint32_t rate, std::uint16_t bits, std::uint16_t channels, std::uint32_t total) {
  std::string h = "RIFF";
  // WAV fields are little-endian, so the lowest byte is appended first: 44 becomes 2C 00 00 00.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](std::uint16_t v) { h += static_cast<char>(v & 0xFF); h += static_cast<char>(v >> 8); };
  // The RIFF size leaves out its own eight leading bytes: a 20044-byte file stores 20036 here and
  // 20000 as its data size. The total has to be at least 44, or the unsigned subtractions wrap.
  u32(total - 8);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  h += "data";
  u32(total - 44);
  // 8-bit WAV samples are unsigned, so silence is 0x80, the middle of the range; wider samples are
  // signed and use 0.
  h.resize(total, bits == 8 ? '\x80' : '\0');
  test::write_file(p, h);
}

class FreeSpace : public test::ScratchTest {
 protected:
  fs::path stick() const { return dir_ / "stick"; }
  void SetUp() override {
    test::ScratchTest::SetUp();
    fs::create_directories(stick());
  }
};

// The need of an export with nothing in it and nothing to replace. Of it, 2097152 bytes are the
// base of the export itself, which leaves 17039360 for the margin.
constexpr std::uint64_t kEmptyRequirement = 19136512;

TEST_F(FreeSpace, EmptyExportNeedsTheBaseAndMarginAndExactlyEnoughPasses) {
  ClubUsbExportOptions o;
  o.strict_audio_copy = false;
  auto e = estimate_space(stick(), ExportSet{}, o);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->export_bytes, 2097152u);
  EXPECT_EQ(e->replaced_bytes, 0u);
  EXPECT_EQ(e->required_bytes, kEmptyRequirement);
  // The limit is inclusive: exactly the required number of bytes passes, and one byte less is
  // refused with both figures in the message.
  EXPECT_FALSE(check_free_space(stick(), ExportSet{}, o, kEmptyRequirement));
  EXPECT_EQ(check_free_space(stick(), ExportSet{}, o, kEmptyRequirement - 1),
            "not enough free space on the drive: about 19136512 bytes required (2097152 for the export, 0 for the "
            "backup of the existing library, plus a safety margin), 19136511 bytes available. Nothing was written");

  // Existing analysis slot 0, the manifest and a library database count; artwork is not probed
  // without tracks, and a Denon export probes no analysis files.
  test::write_file(stick() / "PIONEER/USBANLZ/P000/0000/ANLZ0000.DAT", std::string(1000, 'd'));
  // The sizes all differ, so the sum shows which files were counted.
  test::write_file(stick() / "PIONEER/USBANLZ/P000/0000/ANLZ0000.2EX", std::string(10, 'x'));
  test::write_file(stick() / ".kavrel_sync/library_manifest.json", std::string(500, 'm'));
  test::write_file(stick() / "PIONEER/Artwork/00001.jpg", std::string(7000, 'j'));
  test::write_file(stick() / "PIONEER/rekordbox/export.pdb", std::string(4096, 'p'));
  // The link adds nothing to the sum below: the 1000 bytes of its target are counted once, under
  // the .DAT name.
  fs::create_symlink(stick() / "PIONEER/USBANLZ/P000/0000/ANLZ0000.DAT",
                     stick() / "PIONEER/USBANLZ/P000/0000/ANLZ0000.EXT");
  e = estimate_space(stick(), ExportSet{}, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->replaced_bytes, 1000u + 10 + 500 + 4096);
  // Each of the four counted files adds 32768 bytes on top of its size, so the need is 19136512 +
  // 5606 + 131072 = 19273190.
  EXPECT_EQ(e->required_bytes, kEmptyRequirement + 5606 + 4 * 32768);
  o.target_profile = UsbTargetProfile::DenonEngineDj;
  e = estimate_space(stick(), ExportSet{}, o);
  ASSERT_TRUE(e);
  // Under this profile the manifest is left out as well as the analysis files, so export.pdb alone
  // remains, with a single per-file allowance.
  EXPECT_EQ(e->replaced_bytes, 4096u);
  EXPECT_EQ(e->required_bytes, kEmptyRequirement + 4096 + 32768);
}

TEST_F(FreeSpace, AudioBytesPerTrack) {
  // 1,000,000-byte 8-bit sources need transcoding; 10 s at 44.1 kHz (or less, raised) is 2,646,044 bytes.
  write_wav(dir_ / "src/eight.wav", 44100, 8, 1, 1000000);
  write_wav(dir_ / "src/slow.wav", 32000, 8, 1, 1000000);
  write_wav(dir_ / "src/plain.wav", 44100, 16, 2, 20044);
  // Ten seconds of stereo at 44.1 kHz and 3 bytes a sample, plus a 44-byte header, make 2646044
  // bytes. This source is larger than its converted form, and the larger of the two sizes is what
  // counts.
  write_wav(dir_ / "src/big.wav", 48000, 8, 2, 9000000);
  test::write_file(dir_ / "src/art.jpg", std::string(3000, 'j'));
  // Metadata for a 10-second track: 1536 bytes a second plus a fixed 327680, so 343040.
  const std::uint64_t meta10 = 10 * 1536 + 327680;
  const struct {
    ImportedTrack t;
    std::uint64_t audio;
  } cases[] = {
      {track("a", (dir_ / "src/eight.wav").string(), 10.0), 2646044},
      {track("b", "file://" + (dir_ / "src/slow.wav").string(), 10.0), 2646044},
      {track("c", (dir_ / "src/big.wav").string(), 10.0), 9000000},
      {track("d", (dir_ / "src/plain.wav").string(), 10.0), 20044},
      {track("e", (dir_ / "src/missing.wav").string(), 10.0), 0},
  };
  for (const auto& c : cases) {
    ClubUsbExportOptions o;
    auto e = estimate_space(stick(), ExportSet{{c.t}, {}}, o);
    ASSERT_TRUE(e) << e.error();
    // For track a this is 2097152 + 343040 + 2646044 = 5086236. The missing source of track e adds
    // no audio bytes and is not an error in the estimate.
    EXPECT_EQ(e->export_bytes, 2097152 + meta10 + c.audio) << c.t.id();
  }

  // A copied track whose file already stands at its stick path, same size, adds nothing; with
  // another size it counts in full. Artwork bytes and files are added.
  ImportedTrack plain = track("d", (dir_ / "src/plain.wav").string(), 0.0);
  plain.artwork_path = (dir_ / "src/art.jpg").string();
  // The path is made from artist and title, with "Singles" where the track has no album. If that
  // layout changed, the file written here would no longer be recognised as already copied.
  const fs::path at = stick() / "Contents/Artist/Singles/Title d.wav";
  write_wav(at, 44100, 16, 2, 20044);
  ClubUsbExportOptions o;
  auto e = estimate_space(stick(), ExportSet{{plain}, {}}, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->export_bytes, 2097152u + 327680 + 3000);
  write_wav(at, 44100, 16, 2, 20048);
  // Artwork held in memory takes precedence over the artwork path, which is still set: 11 bytes
  // are counted below, not 3000.
  plain.artwork_bytes = std::vector<std::uint8_t>(11, 1);
  e = estimate_space(stick(), ExportSet{{plain}, {}}, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->export_bytes, 2097152u + 327680 + 11 + 20044);

  // Stem edits: four times the metadata allowance and three converted copies (20 x the size
  // without a duration), and more files.
  o.include_stem_edits = true;
  e = estimate_space(stick(), ExportSet{{plain}, {}}, o);
  ASSERT_TRUE(e);
  // The stem copies come to 3 * 20 * 20044 = 1202640 bytes, which brings the total to 4630567.
  EXPECT_EQ(e->export_bytes, 2097152u + 4 * 327680 + 11 + 20044 + 3 * 20 * 20044);
}

TEST_F(FreeSpace, HugeDurationsSaturate) {
  write_wav(dir_ / "src/eight.wav", 44100, 8, 1, 100000);
  ClubUsbExportOptions o;
  o.include_stem_edits = true;
  // A duration of 1e300 s gives byte counts far beyond 64 bits, and converting such a double to an
  // integer is undefined in C++, so the estimate has to clamp first. Two such tracks then make the
  // sum saturate too, where plain addition would wrap to a small and passing figure.
  const ImportedTrack t = track("a", (dir_ / "src/eight.wav").string(), 1e300);
  auto e = estimate_space(stick(), ExportSet{{t, t}, {}}, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->required_bytes, std::numeric_limits<std::uint64_t>::max());
  // Even 2^62 bytes available is below the saturated need, so the export is refused.
  EXPECT_TRUE(check_free_space(stick(), ExportSet{{t}, {}}, o, 1ull << 62));
}

}  // namespace
}  // namespace preflight_test
}  // namespace kavrel::engine::club_usb
