#include "io/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kavrel::engine::io {

namespace {
constexpr int kHalfTaps = 8;
constexpr int kTaps = 2 * kHalfTaps + 1;
constexpr int kPhases = 256;
using KernelTable = std::array<std::array<float, kTaps>, kPhases + 1>;

void build_kernel(KernelTable& table, double fc) {
  const double pi = std::numbers::pi;
  for (int i = 0; i <= kPhases; ++i) {
    const double p = static_cast<double>(i) / kPhases;
    std::array<double, kTaps> taps{};
    double sum = 0.0;
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
      const double x = p - k;
      const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(fc * pi * x) / (fc * pi * x);
      const double u = std::clamp((x + kHalfTaps) / (2.0 * kHalfTaps), 0.0, 1.0);
      const double window = 0.5 * (1.0 - std::cos(2.0 * pi * u));
      taps[k + kHalfTaps] = window * sinc;
      sum += window * sinc;
    }
    for (int k = 0; k < kTaps; ++k)
      table[i][k] = std::fabs(sum) > 1e-12 ? static_cast<float>(taps[k] / sum) : 0.0f;
  }
}
}  // namespace

namespace {

// Resamples channels of equal length together so that each output position's taps are
// interpolated once for all of them; the result per channel is that of the one-channel call.
void resample_channels(std::span<const std::span<const float>> ins, std::span<std::vector<float>> outs,
                       std::uint32_t source_rate, std::uint32_t target_rate) {
  const std::size_t in_len = ins[0].size();
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const std::size_t out_len =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(in_len) * ratio)));
  const double step = 1.0 / ratio;
  KernelTable table;
  build_kernel(table, std::min(ratio, 1.0));

  for (auto& out : outs) out.assign(out_len, 0.0f);
  const std::int64_t len = static_cast<std::int64_t>(in_len);
  std::array<float, kTaps> tap{};
  for (std::size_t j = 0; j < out_len; ++j) {
    const double position = static_cast<double>(j) * step;
    const double fl = std::floor(position);
    const std::int64_t n = static_cast<std::int64_t>(fl);
    const double f = std::clamp(position - fl, 0.0, 1.0);
    const double scaled = f * kPhases;
    const int r = std::min(static_cast<int>(scaled), kPhases - 1);
    const float t = static_cast<float>(scaled - r);
    const auto& lo = table[r];
    const auto& hi = table[r + 1];
    for (int k = 0; k < kTaps; ++k) tap[k] = lo[k] + t * (hi[k] - lo[k]);

    const bool interior = n >= kHalfTaps && n + kHalfTaps < len;
    for (std::size_t c = 0; c < ins.size(); ++c) {
      const std::span<const float> in = ins[c];
      float y;
      if (interior) {
        const float* src = in.data() + (n - kHalfTaps);
        float acc = 0.0f;
        for (int k = 0; k < kTaps; ++k) acc += tap[k] * src[k];
        y = acc;
      } else {
        float acc = 0.0f;
        float wsum = 0.0f;
        for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
          const std::int64_t idx = n + k;
          if (idx < 0 || idx >= len) continue;
          acc += tap[k + kHalfTaps] * in[static_cast<std::size_t>(idx)];
          wsum += tap[k + kHalfTaps];
        }
        y = std::fabs(wsum) > 1e-6f ? acc / wsum : 0.0f;
      }
      outs[c][j] = std::isfinite(y) ? y : 0.0f;
    }
  }
}

}  // namespace

std::vector<float> resample_windowed_sinc(std::span<const float> in, std::uint32_t source_rate,
                                          std::uint32_t target_rate) {
  if (in.empty()) return {};
  if (source_rate == target_rate || source_rate == 0 || target_rate == 0) return {in.begin(), in.end()};
  std::vector<float> out;
  const std::span<const float> ins[1] = {in};
  resample_channels(ins, std::span<std::vector<float>>(&out, 1), source_rate, target_rate);
  return out;
}

void resample_windowed_sinc_stereo(std::span<const float> left, std::span<const float> right,
                                   std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                                   std::vector<float>& out_right) {
  if (left.size() != right.size() || left.empty() || source_rate == target_rate || source_rate == 0 ||
      target_rate == 0) {
    out_left = resample_windowed_sinc(left, source_rate, target_rate);
    out_right = resample_windowed_sinc(right, source_rate, target_rate);
    return;
  }
  const std::span<const float> ins[2] = {left, right};
  std::vector<float> outs[2];
  resample_channels(ins, outs, source_rate, target_rate);
  out_left = std::move(outs[0]);
  out_right = std::move(outs[1]);
}

}  // namespace kavrel::engine::io
