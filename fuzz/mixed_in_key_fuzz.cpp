// Fuzzes the Mixed In Key tag walks (ID3v2, FLAC, RIFF INFO, MP4) and the comment rules over
// arbitrary bytes held in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imports/mixed_in_key.h"

using namespace kavrel::engine::imports::mixed_in_key;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)parse_id3v2_tags(bytes);
  (void)parse_flac_comments(bytes);
  (void)parse_riff_info_chunks(bytes);
  (void)parse_mp4_ilst_tags(bytes);
  (void)extract_mp4_data_atom(bytes);
  (void)decode_id3_text(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto half = text.size() / 2;
  (void)parse_mixed_in_key_comment(text.substr(0, half), std::optional<std::string>(text.substr(half)));
  return 0;
}
