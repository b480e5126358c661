// A KwvfData over bytes the test chooses: every level filled bin by bin from a function, so a
// column's result can be checked against the bins it covers.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "waveform/kwvf_reader.h"

namespace kavrel::app::test {

struct WaveBin {
  std::uint8_t pos = 0, neg = 0, rms = 0, low = 0, mid = 0, high = 0;
};

// bin(level rate, index) → bytes; rate 0 is the overview.
inline std::shared_ptr<KwvfData> syntheticWaveform(double seconds, const std::function<WaveBin(int, int)>& bin) {
  auto data = std::make_shared<KwvfData>();
  data->header.durationMs = static_cast<std::uint32_t>(std::lround(seconds * 1000));
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  const int rates[] = {0, 75, 150, 300};
  std::vector<std::size_t> starts, counts;
  for (int rate : rates) {
    const int n = rate == 0 ? 2200 : static_cast<int>(std::ceil(seconds * rate));
    starts.push_back(bytes->size());
    counts.push_back(static_cast<std::size_t>(n) * 6);
    for (int i = 0; i < n; ++i) {
      const WaveBin b = bin(rate, i);
      bytes->insert(bytes->end(), {b.pos, b.neg, b.rms, b.low, b.mid, b.high});
    }
  }
  const std::uint8_t* base = bytes->data();
  data->overview = {base + starts[0], counts[0]};
  data->detail75Hz = {base + starts[1], counts[1]};
  data->detail150Hz = {base + starts[2], counts[2]};
  data->detail300Hz = {base + starts[3], counts[3]};
  data->owner = bytes;
  return data;
}

inline std::shared_ptr<KwvfData> uniformWaveform(double seconds, WaveBin bin) {
  return syntheticWaveform(seconds, [bin](int, int) { return bin; });
}

}  // namespace kavrel::app::test
