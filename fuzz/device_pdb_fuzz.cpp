// Fuzzes the device database page file reader: any bytes give a result or an error, never a read
// outside the input; a page file that reads is read the same way again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device_formats/pdb.h"

using namespace kavrel::engine::device_formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto first = parse_pdb(bytes);
  if (first) {
    auto second = parse_pdb(bytes);
    if (!second || second->tracks.size() != first->tracks.size() ||
        second->playlist_entries.size() != first->playlist_entries.size()) {
      std::abort();
    }
  }
  return 0;
}
