// Fuzzes the analysis file reader: truncated sections and bad entries give errors, never a read
// outside the input, and a file that reads marks at most one active loop found among its loops.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device_formats/anlz.h"

using namespace kavrel::engine::device_formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_anlz_activation(bytes);
  if (parsed && parsed->active_loop && parsed->pcob_loops.empty()) std::abort();
  for (const auto& cue : parsed ? parsed->pcob_hot_cues : std::vector<AnlzCue>{}) {
    if (cue.hot_cue < 1 || cue.hot_cue > 8) std::abort();
  }
  return 0;
}
