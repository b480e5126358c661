// Helpers of the MP3 recorder tests: walking the frames of a stream and reading their side
// information back bit by bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recording/mp3/huffman.h"

namespace kavrel::recording_test::mp3_frames {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t get(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct GranuleSide {
  std::uint32_t part2_3_length, big_values, global_gain, scalefac_compress, window_switching;
  std::uint32_t table_select[3], region0_count, region1_count, preflag, scalefac_scale, count1table_select;
};

struct Frame {
  std::size_t offset = 0, length = 0;
  std::uint32_t bitrate_index = 0, sfreq_index = 0, padding = 0, mode = 0, protection = 0, main_data_begin = 0;
  GranuleSide gr[4]{};  // granule 0 left, granule 0 right, granule 1 left, granule 1 right
};

// Splits a bare stream of MPEG-1 Layer III stereo frames; stops at the first byte that is not a
// frame header (tests compare the count and the end offset).
inline std::vector<Frame> parse_frames(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  std::vector<Frame> frames;
  std::size_t pos = 0;
  while (pos + 36 <= bytes.size()) {
    BitReader r(bytes.subspan(pos));
    Frame f;
    f.offset = pos;
    if (r.get(11) != 0x7FF || r.get(2) != 3 || r.get(2) != 1) break;
    f.protection = r.get(1);
    f.bitrate_index = r.get(4);
    f.sfreq_index = r.get(2);
    f.padding = r.get(1);
    r.get(1);
    f.mode = r.get(2);
    r.get(2 + 1 + 1 + 2);
    if (f.sfreq_index > 2 || f.bitrate_index == 0 || f.bitrate_index == 15) break;
    f.length = 144000u * engine::recording::mp3::kBitrateKbps[f.bitrate_index] / kRates[f.sfreq_index] + f.padding;
    f.main_data_begin = r.get(9);
    r.get(3 + 8);
    for (GranuleSide& g : f.gr) {
      g.part2_3_length = r.get(12);
      g.big_values = r.get(9);
      g.global_gain = r.get(8);
      g.scalefac_compress = r.get(4);
      g.window_switching = r.get(1);
      for (auto& t : g.table_select) t = r.get(5);
      g.region0_count = r.get(4);
      g.region1_count = r.get(3);
      g.preflag = r.get(1);
      g.scalefac_scale = r.get(1);
      g.count1table_select = r.get(1);
    }
    if (pos + f.length > bytes.size()) break;
    frames.push_back(f);
    pos += f.length;
  }
  return frames;
}

}  // namespace kavrel::recording_test::mp3_frames
