#include "io/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "io/large_buffer.h"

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

// The taps for a fractional position f in [0, 1]: linear between the two nearest table phases.
template <class Taps>
void interpolate_taps(const KernelTable& table, double f, Taps& tap) {
  const double scaled = std::clamp(f, 0.0, 1.0) * kPhases;
  const int r = std::min(static_cast<int>(scaled), kPhases - 1);
  const float t = static_cast<float>(scaled - r);
  const auto& lo = table[r];
  const auto& hi = table[r + 1];
  for (int k = 0; k < kTaps; ++k) tap[k] = lo[k] + t * (hi[k] - lo[k]);
}

// Near the signal's ends the taps that fall outside it are dropped and the rest renormalised.
float edge_sample(std::span<const float> in, std::int64_t n, const float* tap) {
  const std::int64_t len = static_cast<std::int64_t>(in.size());
  float acc = 0.0f;
  float wsum = 0.0f;
  for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
    const std::int64_t idx = n + k;
    if (idx < 0 || idx >= len) continue;
    acc += tap[k + kHalfTaps] * in[static_cast<std::size_t>(idx)];
    wsum += tap[k + kHalfTaps];
  }
  return std::fabs(wsum) > 1e-6f ? acc / wsum : 0.0f;
}

// --- Fast form ---------------------------------------------------------------------------------
// Output frame j sits at source position j * S / T. With g = gcd(S, T) its fraction is
// (j * S mod T) / T, one of L = T / g values, so for the usual rate pairs (L = 160 for 44.1 to
// 48 kHz) the interpolated taps of every fraction are computed once into a table and the
// position advances in integers. Rate pairs with a very long cycle interpolate per frame.
constexpr std::size_t kMaxPhaseTable = 8192;
constexpr std::size_t kChunkFrames = 2048;
constexpr int kRowFloats = 24;  // 16 taps in two vectors of eight, the 17th, padding

struct alignas(32) TapRow {
  float v[kRowFloats];
};

using Vec8 = float __attribute__((vector_size(32)));

struct Stepper {
  std::int64_t n = 0;     // source frame at or before the output position
  std::uint64_t idx = 0;  // fraction in steps of 1 / L
  std::int64_t whole = 0;
  std::uint64_t frac = 0;
  std::uint64_t period = 1;  // L
  void advance() {
    n += whole;
    idx += frac;
    if (idx >= period) {
      idx -= period;
      ++n;
    }
  }
};

}  // namespace

// The interior dot products of one run of output frames for one or two channels. Written with
// eight-lane vectors and a fixed reduction order, so the AVX2 clone and the baseline one give
// the same bits.
__attribute__((target_clones("avx2", "default"))) void resample_interior_run(
    const float* const* ins, std::size_t channels, const TapRow* rows, std::size_t row_stride, const std::int64_t* first,
    const std::uint32_t* row_of, std::size_t count, float* const* outs) {
  for (std::size_t i = 0; i < count; ++i) {
    const float* tap = rows[row_stride == 0 ? i : row_of[i]].v;
    Vec8 t0, t1;
    std::memcpy(&t0, tap, sizeof t0);
    std::memcpy(&t1, tap + 8, sizeof t1);
    const float t16 = tap[16];
    for (std::size_t c = 0; c < channels; ++c) {
      const float* src = ins[c] + first[i];
      Vec8 s0, s1;
      std::memcpy(&s0, src, sizeof s0);
      std::memcpy(&s1, src + 8, sizeof s1);
      const Vec8 v = t0 * s0 + t1 * s1;
      const float y = (((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]))) + t16 * src[16];
      outs[c][i] = std::isfinite(y) ? y : 0.0f;
    }
  }
}

namespace {

void resample_fast(std::span<const std::span<const float>> ins, std::span<std::vector<float>> outs,
                   std::uint32_t source_rate, std::uint32_t target_rate, ResampleChunkSink* sink) {
  const std::size_t in_len = ins[0].size();
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const std::size_t out_len =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(in_len) * ratio)));
  KernelTable table;
  build_kernel(table, std::min(ratio, 1.0));

  const std::uint64_t g = std::gcd(source_rate, target_rate);
  Stepper step;
  step.period = target_rate / g;
  step.whole = source_rate / target_rate;
  step.frac = (source_rate % target_rate) / g;

  const bool tabled = step.period <= kMaxPhaseTable;
  std::vector<TapRow> rows(tabled ? step.period : kChunkFrames);
  if (tabled) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::fill(std::begin(rows[i].v), std::end(rows[i].v), 0.0f);
      interpolate_taps(table, static_cast<double>(i) / static_cast<double>(step.period), rows[i].v);
    }
  }

  // Each run of frames is made in a small buffer that stays in cache, shown to the sink and
  // then appended once to the reserved output (no zero-fill pass over the whole track).
  for (auto& out : outs) {
    out.clear();
    reserve_track_samples(out, out_len);
  }
  std::vector<float> scratch(2 * kChunkFrames);
  const std::int64_t len = static_cast<std::int64_t>(in_len);
  std::array<const float*, 2> in_ptrs{};
  for (std::size_t c = 0; c < ins.size(); ++c) in_ptrs[c] = ins[c].data();
  std::vector<std::int64_t> first(kChunkFrames);
  std::vector<std::uint32_t> row_of(kChunkFrames);

  for (std::size_t start = 0; start < out_len; start += kChunkFrames) {
    const std::size_t count = std::min(kChunkFrames, out_len - start);
    std::array<float*, 2> out_ptrs{};
    for (std::size_t c = 0; c < outs.size(); ++c) out_ptrs[c] = scratch.data() + c * kChunkFrames;
    // Runs of interior frames go through the vector loop; frames near the ends one by one.
    std::size_t run_begin = 0, run_len = 0;
    auto flush = [&] {
      if (run_len == 0) return;
      std::array<float*, 2> o{};
      for (std::size_t c = 0; c < outs.size(); ++c) o[c] = out_ptrs[c] + run_begin;
      resample_interior_run(in_ptrs.data(), ins.size(), rows.data(), tabled ? 1 : 0, first.data() + run_begin,
                            row_of.data() + run_begin, run_len, o.data());
      run_len = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
      const float* tap;
      if (tabled) {
        row_of[i] = static_cast<std::uint32_t>(step.idx);
        tap = rows[step.idx].v;
      } else {
        row_of[i] = static_cast<std::uint32_t>(i);
        std::fill(std::begin(rows[i].v), std::end(rows[i].v), 0.0f);
        interpolate_taps(table, static_cast<double>(step.idx) / static_cast<double>(step.period), rows[i].v);
        tap = rows[i].v;
      }
      const std::int64_t n = step.n;
      if (n >= kHalfTaps && n + kHalfTaps < len) {
        if (run_len == 0) run_begin = i;
        first[i] = n - kHalfTaps;
        ++run_len;
      } else {
        flush();
        for (std::size_t c = 0; c < ins.size(); ++c) {
          const float y = edge_sample(ins[c], n, tap);
          out_ptrs[c][i] = std::isfinite(y) ? y : 0.0f;
        }
      }
      step.advance();
    }
    flush();
    if (sink != nullptr && outs.size() == 2) sink->frames(out_ptrs[0], out_ptrs[1], count);
    for (std::size_t c = 0; c < outs.size(); ++c) outs[c].insert(outs[c].end(), out_ptrs[c], out_ptrs[c] + count);
  }
}

}  // namespace

std::vector<float> resample_windowed_sinc(std::span<const float> in, std::uint32_t source_rate,
                                          std::uint32_t target_rate) {
  if (in.empty()) return {};
  if (source_rate == target_rate || source_rate == 0 || target_rate == 0) return {in.begin(), in.end()};
  std::vector<float> out;
  const std::span<const float> ins[1] = {in};
  resample_fast(ins, std::span<std::vector<float>>(&out, 1), source_rate, target_rate, nullptr);
  return out;
}

void resample_windowed_sinc_stereo(std::span<const float> left, std::span<const float> right,
                                   std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                                   std::vector<float>& out_right, ResampleChunkSink* sink) {
  if (left.size() != right.size() || left.empty() || source_rate == target_rate || source_rate == 0 ||
      target_rate == 0) {
    out_left = resample_windowed_sinc(left, source_rate, target_rate);
    out_right = resample_windowed_sinc(right, source_rate, target_rate);
    if (sink != nullptr) {
      const std::size_t n = std::min(out_left.size(), out_right.size());
      for (std::size_t s = 0; s < n; s += kChunkFrames)
        sink->frames(out_left.data() + s, out_right.data() + s, std::min(kChunkFrames, n - s));
    }
    return;
  }
  const std::span<const float> ins[2] = {left, right};
  std::vector<float> outs[2];
  resample_fast(ins, outs, source_rate, target_rate, sink);
  out_left = std::move(outs[0]);
  out_right = std::move(outs[1]);
}

std::vector<float> resample_windowed_sinc_plain(std::span<const float> in, std::uint32_t source_rate,
                                                std::uint32_t target_rate) {
  if (in.empty()) return {};
  if (source_rate == target_rate || source_rate == 0 || target_rate == 0) return {in.begin(), in.end()};
  const std::size_t in_len = in.size();
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const std::size_t out_len =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(in_len) * ratio)));
  const double step = 1.0 / ratio;
  KernelTable table;
  build_kernel(table, std::min(ratio, 1.0));

  std::vector<float> out(out_len, 0.0f);
  const std::int64_t len = static_cast<std::int64_t>(in_len);
  std::array<float, kTaps> tap{};
  for (std::size_t j = 0; j < out_len; ++j) {
    const double position = static_cast<double>(j) * step;
    const double fl = std::floor(position);
    const std::int64_t n = static_cast<std::int64_t>(fl);
    interpolate_taps(table, position - fl, tap);
    float y;
    if (n >= kHalfTaps && n + kHalfTaps < len) {
      const float* src = in.data() + (n - kHalfTaps);
      float acc = 0.0f;
      for (int k = 0; k < kTaps; ++k) acc += tap[k] * src[k];
      y = acc;
    } else {
      y = edge_sample(in, n, tap.data());
    }
    out[j] = std::isfinite(y) ? y : 0.0f;
  }
  return out;
}

}  // namespace kavrel::engine::io
