#pragma once
// A KwvfData made in memory from a bin function (screens that need a waveform without a file, and
// the tests and benchmarks of the painters). The data owns its bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "waveform/kwvf_reader.h"

namespace kavrel::app {

// bin(rate, index) gives the six bytes of one bin; rate 0 is the 2200-bin overview, else 75, 150
// or 300 bins a second over `seconds`.
using KwvfBinFn = std::function<std::array<std::uint8_t, 6>(int rate, std::size_t index)>;
std::shared_ptr<KwvfData> makeKwvfData(double seconds, const KwvfBinFn& bin);

}  // namespace kavrel::app
