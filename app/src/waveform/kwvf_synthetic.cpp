/*
 * Calls a bin function for each bin of the overview and the three detail levels, packs the results
 * into one buffer and points the views of a KwvfData into it. The header checks of
 * KwvfReader::parse are not run.
 */
#include "waveform/kwvf_synthetic.h"

#include <cmath>
#include <vector>

namespace kavrel::app {

std::shared_ptr<KwvfData> makeKwvfData(double seconds, const KwvfBinFn& bin) {
  auto data = std::make_shared<KwvfData>();
  data->header.durationMs = static_cast<std::uint32_t>(std::lround(seconds * 1000));
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  // Offsets are stored instead of pointers because growing the vector can move its bytes; base is
  // taken once it is complete.
  std::array<std::pair<std::size_t, std::size_t>, 4> spans{};
  const int rates[] = {0, 75, 150, 300};
  for (std::size_t level = 0; level < 4; ++level) {
    const int rate = rates[level];
    const std::size_t n = rate == 0 ? kKwvfOverviewBins : static_cast<std::size_t>(std::ceil(seconds * rate));
    spans[level] = {bytes->size(), n * kKwvfBinSize};
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = bin(rate, i);
      bytes->insert(bytes->end(), b.begin(), b.end());
    }
  }
  const std::uint8_t* base = bytes->data();
  data->overview = {base + spans[0].first, spans[0].second};
  data->detail75Hz = {base + spans[1].first, spans[1].second};
  data->detail150Hz = {base + spans[2].first, spans[2].second};
  data->detail300Hz = {base + spans[3].first, spans[3].second};
  data->owner = bytes;
  return data;
}

}  // namespace kavrel::app
