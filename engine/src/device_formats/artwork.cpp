/*
 * Gives a track its full-size picture and its thumbnail as JPEG files under a staging root.
 * write_track_artwork hashes two texts with artwork_seed, keeps the track's own picture if
 * parse_jpeg_dimensions accepts it, and otherwise lets render_cover_jpeg draw one from the hash.
 * Drawn pixels depend on the digest and the size alone, so tracks with equal texts share a cover.
 * The JPEG library reports errors by a jump rather than a return value, and encode_rgb_jpeg turns
 * that into an empty string.
 */
#include "device_formats/artwork.h"

#include <openssl/evp.h>
// libjpeg needs size_t and FILE declared before its header.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "club_usb/stick_files.h"

namespace kavrel::engine::device_formats {

namespace fs = std::filesystem;

FormatResult<std::pair<std::uint16_t, std::uint16_t>> parse_jpeg_dimensions(std::string_view b) {
  if (b.size() < 4 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != 0xD8) return format_error("no JPEG start-of-image marker");
  if (byte_at(b, b.size() - 2) != 0xFF || byte_at(b, b.size() - 1) != 0xD9) {
    return format_error("no JPEG end-of-image marker");
  }
  std::size_t pos = 2;
  while (pos < b.size()) {
    if (byte_at(b, pos) != 0xFF) return format_error("JPEG segment marker expected at byte " + std::to_string(pos));
    while (pos < b.size() && byte_at(b, pos) == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) break;
    const std::uint8_t marker = byte_at(b, pos++);
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image or start of scan: no frame header came
    // Restart markers and 0x01 stand alone without a length field; reading a length here would
    // swallow the next marker.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (!in_bounds(b.size(), pos, 2)) return format_error("JPEG segment longer than the file");
    const std::size_t len = get_u16be(b, pos);
    if (len < 2 || !in_bounds(b.size(), pos, len)) return format_error("JPEG segment longer than the file");
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      if (len < 7) return format_error("JPEG frame header is too short");
      // From pos the segment holds length (2 bytes), precision (1), height (2) and width (2),
      // hence the minimum of 7. Height comes first in the file, width first in the result.
      const std::uint16_t height = get_u16be(b, pos + 3);
      const std::uint16_t width = get_u16be(b, pos + 5);
      if (width == 0 || height == 0) return format_error("JPEG frame header gives zero dimensions");
      return std::pair{width, height};
    }
    // The length counts its own two bytes but not the marker: a length of 16 at position 4 puts
    // the next marker at 20. The check for len < 2 keeps this step moving forward.
    pos += len;
  }
  return format_error("no JPEG frame header");
}

std::array<std::uint8_t, 32> artwork_seed(std::string_view first, std::string_view second) {
  std::array<std::uint8_t, 32> digest{};
  const std::string text = std::string(first) + "::" + std::string(second);
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, and on_jpeg_error casts that
// pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process. An error_exit handler must not
// return, so it jumps back into encode_rgb_jpeg.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Encodes packed RGB rows; an encoder failure (only memory exhaustion can cause one) gives empty bytes.
std::string encode_rgb_jpeg(const std::vector<std::uint8_t>& rgb, unsigned width, unsigned height) {
  // Zeroed so that jpeg_destroy_compress finds a null memory manager if creation itself fails.
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Armed before the first libjpeg call that can fail; a jump to an unset jmp_buf is undefined.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Reads in_color_space to choose its defaults, so the colour space has to be set first; the
  // quality call then adjusts the tables made here.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 88, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<std::size_t>(cinfo.next_scanline) * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and sets the final buffer and size, so the copy into `out` must come
  // after it. The memory destination allocates with malloc, hence std::free.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace

std::string render_cover_jpeg(const std::array<std::uint8_t, 32>& d, unsigned size) {
  // A diagonal blend of two digest colours, with three soft rings placed by further digest bytes.
  const float c0[3] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
  const float c1[3] = {static_cast<float>(d[3]), static_cast<float>(d[4]), static_cast<float>(d[5])};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
  for (unsigned y = 0; y < size; ++y) {
    for (unsigned x = 0; x < size; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(size), v = static_cast<float>(y) / static_cast<float>(size);
      const float t = 0.5f * (u + v);
      float px[3];
      for (int k = 0; k < 3; ++k) px[k] = c0[k] * (1 - t) + c1[k] * t;
      for (int ring = 0; ring < 3; ++ring) {
        // Each ring uses four digest bytes (centre x, centre y, radius, tone), so the three rings
        // read bytes 6 to 17. The radius runs from 0.1 to 0.45 of the cover's width.
        const float cx = static_cast<float>(d[6 + 4 * ring]) / 255.0f, cy = static_cast<float>(d[7 + 4 * ring]) / 255.0f;
        const float radius = 0.1f + static_cast<float>(d[8 + 4 * ring]) / 255.0f * 0.35f;
        const float dist = std::hypot(u - cx, v - cy);
        const float edge = std::fabs(dist - radius);
        if (edge < 0.04f) {
          // Opacity falls linearly from the ring's centre line: a distance of 0.01 gives 0.75, and
          // 0.04 or more leaves the pixel alone. Ring 0 forces red to 255, ring 1 green and ring 2
          // blue.
          const float a = 1.0f - edge / 0.04f;
          const float tone = static_cast<float>(d[9 + 4 * ring]);
          for (int k = 0; k < 3; ++k) px[k] = px[k] * (1 - a) + (k == ring ? 255.0f : tone) * a;
        }
      }
      std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * size + x) * 3];
      for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::clamp(px[k], 0.0f, 255.0f));
    }
  }
  return encode_rgb_jpeg(rgb, size, size);
}

io::IoResult<GeneratedArtwork> write_track_artwork(const fs::path& staging_root, std::uint32_t number,
                                                   std::string_view seed_artist, std::string_view seed_album_or_title,
                                                   const std::optional<fs::path>& artwork_path,
                                                   const std::optional<std::vector<std::uint8_t>>& embedded) {
  constexpr std::uintmax_t kLargestArtwork = 64u << 20;
  const auto digest = artwork_seed(seed_artist, seed_album_or_title);
  std::string full;
  // Embedded bytes take precedence even when they are no usable JPEG: artwork_path is then not
  // tried and the drawn cover is used.
  if (embedded) {
    std::string bytes(embedded->begin(), embedded->end());
    if (parse_jpeg_dimensions(bytes)) full = std::move(bytes);
  } else if (artwork_path) {
    std::error_code ec;
    if (fs::is_regular_file(*artwork_path, ec) && fs::file_size(*artwork_path, ec) <= kLargestArtwork && !ec) {
      std::ifstream in(*artwork_path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file that could not be opened has only its fail bit set, so neither test holds and the
      // drawn cover takes over.
      if (in.good() || in.eof()) {
        if (parse_jpeg_dimensions(bytes)) full = std::move(bytes);
      }
    }
  }
  if (full.empty()) full = render_cover_jpeg(digest, 500);
  std::string thumb = render_cover_jpeg(digest, 240);
  if (full.empty() || thumb.empty()) return io::IoError::os(std::make_error_code(std::errc::not_enough_memory), "JPEG encoder failed");

  char digits[16];
  // Pads to at least five digits: 42 gives "00042", while 123456 keeps its six.
  std::snprintf(digits, sizeof digits, "%05u", number);
  GeneratedArtwork out;
  out.number = number;
  out.db_path = std::string("/PIONEER/Artwork/") + digits + ".jpg";
  const fs::path folder = staging_root / "PIONEER" / "Artwork";
  out.full_path = folder / (std::string(digits) + ".jpg");
  out.thumb_path = folder / (std::string(digits) + "_m.jpg");
  if (auto w = club_usb::write_new_file_synced(out.full_path, full); !w) return w.take_error();
  if (auto w = club_usb::write_new_file_synced(out.thumb_path, thumb); !w) return w.take_error();
  out.thumb_jpeg = std::move(thumb);
  return out;
}

}  // namespace kavrel::engine::device_formats
