/*
 * Writes cover images into a temporary directory and checks them with the external tools ffprobe
 * and jpeginfo, which must be available, then tests the JPEG size parser on byte strings held in
 * memory. Track numbers matter in the first test: each write takes a new one, because the files
 * stay on disk and the final step reuses number 1 to provoke a refusal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "device_formats/artwork.h"
#include "device_formats/byte_io.h"
#include "fixture.h"

namespace kavrel::engine::device_formats {
namespace artwork_test {

namespace fs = std::filesystem;
using test_support::run;
using test_support::TempDir;

// Width x height as ffprobe reports it.
std::string probe_size(const fs::path& file) {
  // The csv options drop the section name and join the fields with 'x', giving text such as
  // "500x500" once the newline is stripped. A failed run is recorded but does not stop the test.
  auto r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                "csv=p=0:s=x", file.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

// Both the exit status and the text are checked, so a file reported with a warning fails even if
// the tool exits with 0.
void expect_valid_jpeg(const fs::path& file) {
  auto r = run({"jpeginfo", "-c", file.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" OK"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

TEST(TrackArtwork, DrawsCoversFromTheSeedAndKeepsRealJpegs) {
  TempDir root("kavrel-art");
  // Number 1 is padded to five digits. The database path starts at the root of the device with a
  // slash, while the other two paths include the temporary directory.
  auto drawn = write_track_artwork(root.path, 1, "Ana", "Blue", std::nullopt, std::nullopt);
  ASSERT_TRUE(drawn) << drawn.error().display();
  EXPECT_EQ(drawn.value().db_path, "/PIONEER/Artwork/00001.jpg");
  EXPECT_EQ(drawn.value().full_path, root.path / "PIONEER" / "Artwork" / "00001.jpg");
  EXPECT_EQ(drawn.value().thumb_path, root.path / "PIONEER" / "Artwork" / "00001_m.jpg");
  EXPECT_EQ(test_fixture::read_file(drawn.value().thumb_path), drawn.value().thumb_jpeg);
  for (const auto& f : {drawn.value().full_path, drawn.value().thumb_path}) expect_valid_jpeg(f);
  EXPECT_EQ(probe_size(drawn.value().full_path), "500x500");
  EXPECT_EQ(probe_size(drawn.value().thumb_path), "240x240");

  // The same seed draws the same picture; another seed another one.
  EXPECT_EQ(render_cover_jpeg(artwork_seed("Ana", "Blue"), 240), drawn.value().thumb_jpeg);
  EXPECT_NE(render_cover_jpeg(artwork_seed("Ana", "Red"), 240), drawn.value().thumb_jpeg);

  // Embedded JPEG bytes pass through unchanged; the thumbnail is still drawn.
  const std::string real = render_cover_jpeg(artwork_seed("x", "y"), 320);
  auto embedded = write_track_artwork(root.path, 2, "Ana", "Blue", std::nullopt,
                                      std::vector<std::uint8_t>(real.begin(), real.end()));
  ASSERT_TRUE(embedded) << embedded.error().display();
  EXPECT_EQ(test_fixture::read_file(embedded.value().full_path), real);
  EXPECT_EQ(probe_size(embedded.value().thumb_path), "240x240");

  // A JPEG file on disk is copied when no bytes are given.
  test_fixture::write_file(root.path / "cover.jpg", real);
  auto from_file = write_track_artwork(root.path, 3, "B", "C", root.path / "cover.jpg", std::nullopt);
  ASSERT_TRUE(from_file) << from_file.error().display();
  EXPECT_EQ(test_fixture::read_file(from_file.value().full_path), real);

  // Bytes that are no JPEG, a missing file and a file that is no JPEG all give a drawn cover.
  test_fixture::write_file(root.path / "cover.png", "\x89PNG\r\n\x1a\n");
  // None of these bad sources is an error; each falls back to a 500x500 drawing. Number 123456
  // also shows that padding to five digits does not cut longer numbers.
  auto png = write_track_artwork(root.path, 4, "B", "C", std::nullopt, std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
  auto missing = write_track_artwork(root.path, 5, "B", "C", root.path / "gone.jpg", std::nullopt);
  auto not_jpeg = write_track_artwork(root.path, 123456, "B", "C", root.path / "cover.png", std::nullopt);
  for (auto* r : {&png, &missing, &not_jpeg}) {
    ASSERT_TRUE(*r) << r->error().display();
    EXPECT_EQ(probe_size(r->value().full_path), "500x500");
  }
  EXPECT_EQ(not_jpeg.value().db_path, "/PIONEER/Artwork/123456.jpg");

  // An existing artwork file is never written over.
  auto again = write_track_artwork(root.path, 1, "Ana", "Blue", std::nullopt, std::nullopt);
  // The bytes from the first call are still in memory, so comparing them with the file shows that
  // the refused call left the thumbnail alone.
  ASSERT_FALSE(again);
  EXPECT_EQ(test_fixture::read_file(drawn.value().thumb_path), drawn.value().thumb_jpeg);
}

TEST(JpegDimensions, ReadsFrameHeadersAndRefusesBrokenFiles) {
  const std::string good = render_cover_jpeg(artwork_seed("a", "b"), 240);
  auto dims = parse_jpeg_dimensions(good);
  ASSERT_TRUE(dims) << dims.error().display();
  EXPECT_EQ(dims->first, 240);
  EXPECT_EQ(dims->second, 240);

  // A hand-made progressive frame of 640 x 360 after an APP0 segment.
  std::string progressive = "\xFF\xD8";
  // The explicit lengths are needed because the literals contain zero bytes, where a plain C
  // string would end. The segment length 4 counts its own two bytes, leaving two of payload.
  progressive += std::string("\xFF\xE0\x00\x04\x00\x00", 6);
  // After the marker come length 11, precision 8, then height before width: 0x0168 = 360 and
  // 0x0280 = 640. The parser returns the width first.
  progressive += std::string("\xFF\xC2\x00\x0B\x08\x01\x68\x02\x80\x01\x01\x11\x00", 13);
  progressive += "\xFF\xD9";
  dims = parse_jpeg_dimensions(progressive);
  ASSERT_TRUE(dims) << dims.error().display();
  EXPECT_EQ(dims->first, 640);
  EXPECT_EQ(dims->second, 360);

  struct Case {
    const char* name;
    std::string bytes;
    const char* message_part;
  };
  // The start marker takes 2 bytes and APP0 6, so the frame begins at 8 and its height at 8 + 5 =
  // 13. Clearing bytes 13 and 14 zeroes the height alone; the width stays 640, so one zero side is
  // enough for a refusal.
  std::string zero = progressive;
  zero[2 + 6 + 5] = 0;
  zero[2 + 6 + 6] = 0;
  // Each input breaks one rule. The overlong segment claims 0x7F00 = 32512 bytes in a string of
  // 10, and the cut one loses just its two-byte end marker.
  const Case cases[] = {
      {"empty", "", "start-of-image"},
      {"PNG", "\x89PNG\r\n\x1a\n", "start-of-image"},
      {"cut before the end", good.substr(0, good.size() - 2), "end-of-image"},
      {"no frame header", std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xD9", 10), "no JPEG frame header"},
      {"segment longer than the file", std::string("\xFF\xD8\xFF\xE0\x7F\x00\x00\x00\xFF\xD9", 10), "longer than the file"},
      {"zero dimensions", zero, "zero dimensions"},
  };
  // The message is checked too, so an input refused for another reason fails the test.
  for (const auto& c : cases) {
    auto r = parse_jpeg_dimensions(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().display().find(c.message_part), std::string::npos) << c.name << ": " << r.error().display();
  }
}

}  // namespace artwork_test
}  // namespace kavrel::engine::device_formats
