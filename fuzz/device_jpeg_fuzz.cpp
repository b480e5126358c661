// Fuzzes the JPEG frame header reader used on track artwork: any bytes give dimensions that are
// not zero, or an error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device_formats/artwork.h"

using namespace kavrel::engine::device_formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dims = parse_jpeg_dimensions(std::string_view(reinterpret_cast<const char*>(data), size));
  if (dims && (dims->first == 0 || dims->second == 0)) std::abort();
  return 0;
}
