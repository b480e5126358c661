// Fuzzes the analysis file reader, on the input as a whole file and as patches (4-byte offset,
// 1 byte value) over a valid DAT, EXT or 2EX file chosen by the first byte. Truncated sections and
// bad entries give errors, never a read outside the input; a file that reads marks at most one
// active loop, found among its loops, and holds only hot cues numbered 1 to 8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device_formats/anlz.h"

using namespace kavrel::engine::device_formats;

namespace {

const std::string& reference_file(int which) {
  static const std::array<std::string, 3> files = [] {
    static const AnlzWaveforms waves = compute_anlz_waveforms(nullptr);
    AnlzInputs in;
    in.audio_path = "/Contents/a.mp3";
    in.beats_s = {0.5, 1.0, 1.5};
    in.hot_cues = {{0, 1.0, std::string("x"), std::nullopt}, {7, 2.0, std::nullopt, std::string("#00ff00")}};
    in.memory_cues = {{"m", 2.0, std::string("Memo"), std::nullopt}};
    in.saved_loops = {{"l", 3.0, 4.0, 4.0f, std::nullopt, std::nullopt}, {"k", 5.0, 6.0, 4.0f, std::nullopt, std::nullopt}};
    in.sections = {{"Intro", 0, 1, 0.5, std::nullopt}};
    in.waveforms = &waves;
    return std::array<std::string, 3>{build_anlz_dat_with_active_loop(in, std::string("l")),
                                      build_anlz_ext_with_active_loop(in, std::string("l")), build_anlz_2ex(in)};
  }();
  return files[which % 3];
}

void check(std::string_view bytes) {
  auto parsed = parse_anlz_activation(bytes);
  if (!parsed) return;
  if (parsed->active_loop && parsed->pcob_loops.empty()) std::abort();
  for (const auto& cue : parsed->pcob_hot_cues) {
    if (cue.hot_cue < 1 || cue.hot_cue > 8) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size == 0) return 0;
  std::string patched = reference_file(data[0]);
  for (std::size_t i = 1; i + 5 <= size; i += 5) {
    const std::uint32_t at = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (static_cast<std::uint32_t>(data[i + 3]) << 24);
    patched[at % patched.size()] = static_cast<char>(data[i + 4]);
  }
  check(patched);
  return 0;
}
