// Fuzzes the settings file readers: the device settings parser and the header, length and CRC
// check of the My Settings files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device_formats/settings.h"

using namespace kavrel::engine::device_formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto dev = parse_devsetting(bytes);
  if (dev && dev->body.size() != kDevSettingBody) std::abort();
  auto checked = devsetting::check(bytes, "PIONEER", kMySettingBody);
  if (checked && size != 148) std::abort();
  return 0;
}
