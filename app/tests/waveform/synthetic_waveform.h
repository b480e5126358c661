// A KwvfData over bytes the test chooses: every level filled bin by bin from a function, so a
// column's result can be checked against the bins it covers.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "waveform/kwvf_synthetic.h"

namespace kavrel::app::test {

struct WaveBin {
  std::uint8_t pos = 0, neg = 0, rms = 0, low = 0, mid = 0, high = 0;
};

// bin(level rate, index) → bytes; rate 0 is the overview.
inline std::shared_ptr<KwvfData> syntheticWaveform(double seconds, const std::function<WaveBin(int, int)>& bin) {
  return makeKwvfData(seconds, [&bin](int rate, std::size_t i) {
    const WaveBin b = bin(rate, static_cast<int>(i));
    return std::array<std::uint8_t, 6>{b.pos, b.neg, b.rms, b.low, b.mid, b.high};
  });
}

inline std::shared_ptr<KwvfData> uniformWaveform(double seconds, WaveBin bin) {
  return syntheticWaveform(seconds, [bin](int, int) { return bin; });
}

}  // namespace kavrel::app::test
