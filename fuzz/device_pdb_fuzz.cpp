// Fuzzes the device database page file reader. The input is read twice: as a whole file, and as
// patches (4-byte offset, 1 byte value) laid over a valid page file the writer made, which reaches
// the rows and strings that random bytes rarely get to. Any bytes give a result or an error, never
// a read outside the input, and a file that reads is read the same way again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device_formats/pdb.h"

using namespace kavrel::engine::device_formats;

namespace {

const std::string& reference_file() {
  static const std::string bytes = [] {
    std::vector<PdbTrackInput> tracks;
    for (std::uint32_t i = 1; i <= 40; ++i) {
      PdbTrackInput t;
      t.id = i;
      t.title = i % 2 ? "Tïtle " + std::to_string(i) : std::string(200, 'x');
      t.file_path = "/Contents/a/b/" + std::to_string(i) + ".mp3";
      t.artist_id = t.album_id = 1;
      tracks.push_back(t);
    }
    return build_pdb_bytes(tracks, {{1, "Genre"}}, {{1, "Ärtist"}}, {{"Album", 1, 1}}, {{1, "08A"}}, {{1, "Pink"}},
                           {{"/PIONEER/Artwork/00001.jpg", 1}}, {{"List", 1, 0, 0, false}}, {{1, 1, 1}, {2, 2, 1}});
  }();
  return bytes;
}

void check(std::string_view bytes) {
  auto first = parse_pdb(bytes);
  if (!first) return;
  auto second = parse_pdb(bytes);
  if (!second || second->tracks.size() != first->tracks.size() ||
      second->playlist_entries.size() != first->playlist_entries.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string patched = reference_file();
  for (std::size_t i = 0; i + 5 <= size; i += 5) {
    const std::uint32_t at = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (static_cast<std::uint32_t>(data[i + 3]) << 24);
    patched[at % patched.size()] = static_cast<char>(data[i + 4]);
  }
  check(patched);
  return 0;
}
