#pragma once
// Track artwork for the players: "PIONEER/Artwork/<number>.jpg" (the track's own JPEG, or a cover
// drawn from a digest of the artist and album) and "<number>_m.jpg", a 240 x 240 thumbnail drawn
// from the same digest.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_formats/byte_io.h"
#include "io/io_error.h"

namespace kavrel::engine::device_formats {

struct GeneratedArtwork {
  std::string db_path;  // "/PIONEER/Artwork/00001.jpg"
  std::filesystem::path full_path;
  std::filesystem::path thumb_path;
  std::string thumb_jpeg;
  std::uint32_t number = 0;
};

// Width and height of the first baseline, extended or progressive frame header.
FormatResult<std::pair<std::uint16_t, std::uint16_t>> parse_jpeg_dimensions(std::string_view bytes);

// A square cover of `size` pixels drawn from the 32-byte digest, as a JPEG.
std::string render_cover_jpeg(const std::array<std::uint8_t, 32>& digest, unsigned size);

// SHA-256 of `first` "::" `second`.
std::array<std::uint8_t, 32> artwork_seed(std::string_view first, std::string_view second);

io::IoResult<GeneratedArtwork> write_track_artwork(const std::filesystem::path& staging_root, std::uint32_t number,
                                                   std::string_view seed_artist, std::string_view seed_album_or_title,
                                                   const std::optional<std::filesystem::path>& artwork_path,
                                                   const std::optional<std::vector<std::uint8_t>>& embedded);

}  // namespace kavrel::engine::device_formats
