#include "stems/hpss_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "dsp/analysis_kernels.h"
#include "core/numeric.h"

namespace kavrel::engine::stems {
namespace {

constexpr int kN = 4096;  // the engine's radix-2 transform size
constexpr int kHop = kN / 4;
constexpr int kBins = kN / 2 + 1;
constexpr int kHalfSpan = 5;  // the harmonic median spans 2 * kHalfSpan + 1 frames
constexpr int kSpan = 2 * kHalfSpan + 1;
constexpr int kHalfBins = 8;  // the percussive median spans 17 bins
constexpr int kLeadFrames = kN / kHop - 1;  // frames starting before the first sample

// Periodic Hann: four copies at a quarter-frame hop sum to exactly 2.
const std::array<float, kN>& hann() {
  static const std::array<float, kN> w = [] {
    std::array<float, kN> t{};
    for (int i = 0; i < kN; ++i) {
      t[static_cast<std::size_t>(i)] =
          static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kN));
    }
    return t;
  }();
  return w;
}


// Frame j covers samples (j - kLeadFrames) * kHop .. + kN; every sample lies in four frames.
std::ptrdiff_t frame_start(std::ptrdiff_t j) { return (j - kLeadFrames) * kHop; }
std::ptrdiff_t frame_count(std::size_t n) {
  return n == 0 ? 0 : static_cast<std::ptrdiff_t>((n - 1) / kHop) + kLeadFrames + 1;
}

struct Spectrum {
  std::vector<float> re = std::vector<float>(kN);  // transform of left + i * right
  std::vector<float> im = std::vector<float>(kN);
};

// The windowed samples of frame j: left in `re`, right in `im`.
void window_frame(std::span<const float> left, std::span<const float> right, std::ptrdiff_t j, Spectrum& s) {
  const auto& w = hann();
  const std::ptrdiff_t start = frame_start(j);
  const auto n = static_cast<std::ptrdiff_t>(left.size());
  for (std::ptrdiff_t i = 0; i < kN; ++i) {
    const std::ptrdiff_t at = start + i;
    const bool inside = at >= 0 && at < n;
    const auto k = static_cast<std::size_t>(i);
    s.re[k] = inside ? w[k] * finite_or_zero(left[static_cast<std::size_t>(at)]) : 0.0f;
    s.im[k] = inside ? w[k] * finite_or_zero(right[static_cast<std::size_t>(at)]) : 0.0f;
  }
}

void analyse(std::span<const float> left, std::span<const float> right, std::ptrdiff_t j, Spectrum& s) {
  window_frame(left, right, j, s);
  dsp::radix2_fft_4096(s.re.data(), s.im.data());
}

// Inverse transform in place: afterwards `re` holds the left frame and `im` the right.
void inverse(Spectrum& s) {
  for (float& x : s.im) x = -x;
  dsp::radix2_fft_4096(s.re.data(), s.im.data());
  constexpr float kScale = 1.0f / kN;
  for (float& x : s.re) x *= kScale;
  for (float& x : s.im) x *= -kScale;
}

// Adds a time-domain frame into both channels of `out`, halved for the window overlap.
void overlap_add(const Spectrum& frame, std::ptrdiff_t j, StemAudio& out) {
  const std::ptrdiff_t start = frame_start(j);
  const auto n = static_cast<std::ptrdiff_t>(out.left.size());
  const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, -start);
  const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(kN, n - start);
  for (std::ptrdiff_t i = lo; i < hi; ++i) {
    const auto at = static_cast<std::size_t>(start + i);
    out.left[at] += 0.5f * frame.re[static_cast<std::size_t>(i)];
    out.right[at] += 0.5f * frame.im[static_cast<std::size_t>(i)];
  }
}

float raised_cosine_fall(double f, double from, double to) {
  if (f <= from) return 1.0f;
  if (f >= to) return 0.0f;
  return static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * (f - from) / (to - from)));
}

// A sorted run of at most kMax values with insert, erase and median (sliding-window medians).
template <int kMax>
struct SortedWindow {
  std::array<float, kMax> v{};
  int n = 0;
  void insert(float x) {
    int i = n++;
    for (; i > 0 && v[static_cast<std::size_t>(i - 1)] > x; --i) v[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i - 1)];
    v[static_cast<std::size_t>(i)] = x;
  }
  // `x` must be a value inserted before (compared exactly: the values are never NaN).
  void erase(float x) {
    int i = 0;
    while (i < n - 1 && v[static_cast<std::size_t>(i)] != x) ++i;
    for (; i < n - 1; ++i) v[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i + 1)];
    --n;
  }
  float median() const { return v[static_cast<std::size_t>(n / 2)]; }
};

// One analysed frame: its spectrum, per-bin magnitude and centre measure.
struct Slot {
  Spectrum spectrum;
  std::vector<float> magnitude = std::vector<float>(kBins);
  std::vector<float> centre = std::vector<float>(kBins);
};

// Unpacks the two channels of each bin from the packed transform.
void measure(Slot& slot) {
  const auto& re = slot.spectrum.re;
  const auto& im = slot.spectrum.im;
  for (int k = 0; k < kBins; ++k) {
    const auto a = static_cast<std::size_t>(k);
    const auto b = static_cast<std::size_t>((kN - k) % kN);
    // L = (Z[k] + conj Z[N-k]) / 2, R = (Z[k] - conj Z[N-k]) / 2i
    const float lr = 0.5f * (re[a] + re[b]);
    const float li = 0.5f * (im[a] - im[b]);
    const float rr = 0.5f * (im[a] + im[b]);
    const float ri = -0.5f * (re[a] - re[b]);
    const float power = lr * lr + li * li + rr * rr + ri * ri;
    const float magnitude = std::sqrt(power);
    slot.magnitude[a] = std::isfinite(magnitude) ? magnitude : 0.0f;
    const float centre = power > 1e-20f ? 2.0f * (lr * rr + li * ri) / power : 0.0f;
    slot.centre[a] = std::isfinite(centre) ? centre : 0.0f;
  }
}

}  // namespace

std::vector<StemAudio> hpss_split(std::span<const float> left, std::span<const float> right,
                                  std::uint32_t sample_rate, HpssLayout layout) {
  const std::size_t n = std::min(left.size(), right.size());
  left = left.first(n);
  right = right.first(n);
  const bool four = layout == HpssLayout::FourWay;
  const std::size_t stem_count = four ? 4 : 2;
  std::vector<StemAudio> stems(stem_count);
  for (auto& s : stems) {
    s.left.assign(n, 0.0f);
    s.right.assign(n, 0.0f);
  }
  const std::ptrdiff_t frames = frame_count(n);
  if (frames == 0) return stems;

  // Frequency weights of the harmonic share.
  std::vector<float> bass_weight(kBins), vocal_weight(kBins);
  for (int k = 0; k < kBins; ++k) {
    const double f = static_cast<double>(k) * sample_rate / kN;
    const float b = raised_cosine_fall(f, 120.0, 180.0);
    bass_weight[static_cast<std::size_t>(k)] = b;
    vocal_weight[static_cast<std::size_t>(k)] = (1.0f - b) * raised_cosine_fall(f, 5000.0, 8000.0);
  }

  std::vector<Slot> ring(kSpan);
  std::vector<SortedWindow<kSpan>> across_time(kBins);  // per bin, frames t-5..t+5
  SortedWindow<2 * kHalfBins + 1> across_bins;
  std::vector<std::vector<float>> masks(stem_count, std::vector<float>(kBins));
  Spectrum work, rest;

  for (std::ptrdiff_t j = 0; j < frames + kHalfSpan; ++j) {
    // Frame j enters the time windows and frame j - 2 * kHalfSpan - 1 leaves them: they then hold
    // the frames around t = j - kHalfSpan.
    if (const std::ptrdiff_t gone = j - kSpan; gone >= 0) {
      const auto& m = ring[static_cast<std::size_t>(gone % kSpan)].magnitude;
      for (std::size_t k = 0; k < kBins; ++k) across_time[k].erase(m[k]);
    }
    if (j < frames) {
      Slot& slot = ring[static_cast<std::size_t>(j % kSpan)];
      analyse(left, right, j, slot.spectrum);
      measure(slot);
      for (std::size_t k = 0; k < kBins; ++k) across_time[k].insert(slot.magnitude[k]);
    }
    const std::ptrdiff_t t = j - kHalfSpan;
    if (t < 0) continue;
    const Slot& cur = ring[static_cast<std::size_t>(t % kSpan)];
    across_bins.n = 0;
    for (int b = 0; b <= std::min(kHalfBins, kBins - 1); ++b) across_bins.insert(cur.magnitude[static_cast<std::size_t>(b)]);
    for (int k = 0; k < kBins; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      if (k > 0) {
        if (k - kHalfBins - 1 >= 0) across_bins.erase(cur.magnitude[static_cast<std::size_t>(k - kHalfBins - 1)]);
        if (k + kHalfBins < kBins) across_bins.insert(cur.magnitude[static_cast<std::size_t>(k + kHalfBins)]);
      }
      const float h = across_time[kk].median();
      const float p = across_bins.median();
      const float h2 = h * h;
      const float total = h2 + p * p;
      const float harmonic = total > 0.0f ? h2 / total : 1.0f;
      if (four) {
        const float c = std::max(0.0f, cur.centre[kk]);
        const float c2 = c * c;
        const float c4 = c2 * c2;
        const float vocals = harmonic * vocal_weight[kk] * (c4 * c4);
        const float bass = harmonic * bass_weight[kk];
        masks[0][kk] = vocals;
        masks[1][kk] = 1.0f - harmonic;
        masks[2][kk] = bass;
      } else {
        masks[0][kk] = 1.0f - harmonic;
      }
    }
    // Every stem but the last is its mask's inverse transform; the last (melody, whose mask is one
    // minus the others) is the windowed frame less those, which is the same up to rounding.
    window_frame(left, right, t, rest);
    for (std::size_t s = 0; s + 1 < stem_count; ++s) {
      const auto& m = masks[s];
      for (int k = 0; k < kN; ++k) {
        const auto bin = static_cast<std::size_t>(k <= kN / 2 ? k : kN - k);
        work.re[static_cast<std::size_t>(k)] = cur.spectrum.re[static_cast<std::size_t>(k)] * m[bin];
        work.im[static_cast<std::size_t>(k)] = cur.spectrum.im[static_cast<std::size_t>(k)] * m[bin];
      }
      inverse(work);
      overlap_add(work, t, stems[s]);
      for (std::size_t i = 0; i < kN; ++i) {
        rest.re[i] -= work.re[i];
        rest.im[i] -= work.im[i];
      }
    }
    overlap_add(rest, t, stems[stem_count - 1]);
  }
  return stems;
}

StemAudio stft_identity_pass(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  StemAudio out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  Spectrum s;
  const std::ptrdiff_t frames = frame_count(n);
  for (std::ptrdiff_t j = 0; j < frames; ++j) {
    analyse(left.first(n), right.first(n), j, s);
    inverse(s);
    overlap_add(s, j, out);
  }
  return out;
}

}  // namespace kavrel::engine::stems
